#pragma once
// cellPad: up to four host game controllers (the pad source of
// runtime/host/host_pad_source.h) and, while the first slot is empty, a fixed
// keyboard layout of our own window, turned into the title's pad records.
// Every entry point is a plain firmware handler; each returns the library's
// result code. The host records are polled at most every 4 ms.

#include <cstdint>

inline constexpr uint32_t CELL_PAD_OK = 0;
inline constexpr uint32_t CELL_PAD_ERROR_INVALID_PARAMETER = 0x80121102;
inline constexpr uint32_t CELL_PAD_ERROR_ALREADY_INITIALIZED = 0x80121103;
inline constexpr uint32_t CELL_PAD_ERROR_UNINITIALIZED = 0x80121104;

inline constexpr uint32_t CELL_PAD_PORTS = 7;        // ports the title may ask for
inline constexpr uint32_t CELL_PAD_HOST_PADS = 4;    // host records, ports 0..3
inline constexpr uint32_t CELL_PAD_DATA_BYTES = 132;
inline constexpr uint32_t CELL_PAD_INFO2_BYTES = 124;
inline constexpr uint32_t CELL_PAD_PERIPH_INFO_BYTES = 180;
inline constexpr uint32_t CELL_PAD_INFO_BYTES = 647;
inline constexpr uint32_t CELL_PAD_SETTING_PRESS = 0x2;
inline constexpr uint32_t CELL_PAD_SETTING_SENSOR = 0x4;

#define CELL_PAD_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_PAD_HANDLER(cellPadInit);
CELL_PAD_HANDLER(cellPadEnd);
CELL_PAD_HANDLER(cellPad_poll);
CELL_PAD_HANDLER(cellPadGetData);
CELL_PAD_HANDLER(cellPadGetInfo);
CELL_PAD_HANDLER(cellPadGetInfo2);
CELL_PAD_HANDLER(cellPadPeriphGetInfo);
CELL_PAD_HANDLER(cellPadSetPortSetting);
CELL_PAD_HANDLER(cellPadInfoPressMode);
CELL_PAD_HANDLER(cellPadSetPressMode);
CELL_PAD_HANDLER(cellPadInfoSensorMode);
CELL_PAD_HANDLER(cellPadSetSensorMode);
CELL_PAD_HANDLER(cellPadGetCapabilityInfo);
CELL_PAD_HANDLER(cellPadSetActDirect);
CELL_PAD_HANDLER(cellPadClearBuf);

// One host pad record (host memory): the poll writes it, cellPadGetData reads it.
struct cell_pad_host_record {
    int32_t connected;
    uint16_t buttons;   // digital 1 in bits 0..7, digital 2 in bits 8..15
    uint8_t left_x, left_y, right_x, right_y;   // 128 centre, Y grows downward
    uint8_t left_trigger, right_trigger;
    uint8_t pressure[10];   // Right, Left, Up, Down, Triangle, Circle, Cross, Square, L1, R1
};

// The poll (Init, GetData and the info calls run it).
void pad_poll_backend();
// A consistent copy of host record 0..3.
cell_pad_host_record cell_pad_host_record_of(uint32_t port);
// A stick axis (16-bit signed, Y already negated) through the dead zone to a byte.
uint8_t cell_pad_stick_byte(int32_t a);
