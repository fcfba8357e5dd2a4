#pragma once
// cellMouse: up to two mice. A port connects only when a host move, button or
// wheel event arrives (host calls, and rows of their own names that no title
// import carries), so a title normally finds no mouse. Every entry point is a
// plain firmware handler that answers the library's result code.

#include <cstdint>

inline constexpr uint32_t CELL_MOUSE_ERROR_INVALID_PARAMETER = 0x80121302;
inline constexpr uint32_t CELL_MOUSE_ERROR_ALREADY_INITIALIZED = 0x80121303;
inline constexpr uint32_t CELL_MOUSE_ERROR_UNINITIALIZED = 0x80121304;
inline constexpr uint32_t CELL_MOUSE_ERROR_NO_DEVICE = 0x80121305;

inline constexpr uint32_t CELL_MOUSE_PORTS = 2;
inline constexpr uint32_t CELL_MOUSE_RING = 8;
inline constexpr uint32_t CELL_MOUSE_DATA_BYTES = 8;
inline constexpr uint32_t CELL_MOUSE_LIST_BYTES = 4 + CELL_MOUSE_RING * CELL_MOUSE_DATA_BYTES;
inline constexpr uint32_t CELL_MOUSE_INFO_BYTES = 647;

#define CELL_MOUSE_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_MOUSE_HANDLER(cellMouseInit);
CELL_MOUSE_HANDLER(cellMouseEnd);
CELL_MOUSE_HANDLER(cellMouseGetInfo);
CELL_MOUSE_HANDLER(cellMouseGetData);
CELL_MOUSE_HANDLER(cellMouseGetDataList);
CELL_MOUSE_HANDLER(cellMouseSetTabletMode);
CELL_MOUSE_HANDLER(cellMouseClearBuf);
// The event rows (port, then dx and dy / mask and down / delta); each answers 0.
CELL_MOUSE_HANDLER(cellMouse_moveEvent);
CELL_MOUSE_HANDLER(cellMouse_buttonEvent);
CELL_MOUSE_HANDLER(cellMouse_wheelEvent);

// Host intake: each connects its port and marks it changed; ignored for ports
// 2 and above and while the library is not initialised. Movement is taken as
// signed bytes and accumulates, saturating at the 32-bit limits, until a read.
void cell_mouse_move_event(uint32_t port, int8_t dx, int8_t dy);
void cell_mouse_button_event(uint32_t port, uint8_t mask, bool down);
void cell_mouse_wheel_event(uint32_t port, int8_t delta);
// One step of that accumulation: total + delta, held at the 32-bit limits.
int32_t cell_mouse_accumulate(int32_t total, int8_t delta);
