/*
 * Declares the handlers and result codes of a sub-display library that has no device behind it.
 * Init opens the gate that Start, Stop, GetTouchData and IsConnected check, and End closes it;
 * GetRequiredMemory answers at any time.
 */
#pragma once
// cellSubdisplay: no remote-play sub-display is ever connected.

#include <cstdint>

inline constexpr uint32_t CELL_SUBDISPLAY_ERROR_NOT_INIT = 0x80029501;
inline constexpr uint32_t CELL_SUBDISPLAY_ERROR_ALREADY_INIT = 0x80029502;
inline constexpr uint32_t CELL_SUBDISPLAY_ERROR_PARAM = 0x80029503;
// 1 MiB, stored as it stands at the title's address.
inline constexpr uint32_t SUBDISPLAY_REQUIRED_MEMORY = 0x00100000;
inline constexpr uint32_t SUBDISPLAY_TOUCH_DATA_BYTES = 36;

#define CELL_SUBDISPLAY_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_SUBDISPLAY_HANDLER(cellSubdisplayInit);
CELL_SUBDISPLAY_HANDLER(cellSubdisplayEnd);
CELL_SUBDISPLAY_HANDLER(cellSubdisplayStart);
CELL_SUBDISPLAY_HANDLER(cellSubdisplayStop);
CELL_SUBDISPLAY_HANDLER(cellSubdisplayGetRequiredMemory);
CELL_SUBDISPLAY_HANDLER(cellSubdisplayGetTouchData);
CELL_SUBDISPLAY_HANDLER(cellSubdisplayIsConnected);
