#pragma once
// cellDmux: the title's demultiplexer, without parsing the multiplex: every
// chunk given to SetStream becomes one access unit (AU) covering the whole
// chunk in every enabled elementary stream (ES) of that demuxer, its time
// stamp counting frames at 29.97 per second. Eight demuxers share sixteen ES
// records. Callbacks run on the calling guest thread, the ES callbacks in
// handle order, then the demuxer's; one that closes the demuxer or disables or
// re-enables an ES stops what would have been sent to the records that went.
// GetAu hands out the address of an AU record in the runtime-owned guest area.

#include "runtime/media/media_handler.h"

#include <cstdint>

inline constexpr uint32_t CELL_DMUX_ERROR_ARG = 0x80610201;
inline constexpr uint32_t CELL_DMUX_ERROR_BUSY = 0x80610203;
inline constexpr uint32_t CELL_DMUX_ERROR_EMPTY = 0x80610204;

inline constexpr uint32_t CELL_DMUX_DEMUXERS = 8;
inline constexpr uint32_t CELL_DMUX_ES = 16;
inline constexpr uint32_t CELL_DMUX_MSG_AU_FOUND = 0;
inline constexpr uint32_t CELL_DMUX_MSG_FLUSH_DONE = 1;
inline constexpr uint64_t CELL_DMUX_PTS_STEP = 3003;

// ES e's AU record at AU_AREA + e x AU_STRIDE of the runtime-owned area (after
// the audio decoder's PCM blocks), big-endian: +0 AU address u32, +4 AU size
// u32, +8 PTS u64, +16 DTS u64, +24 user data u64, +32 random-access flag u32.
inline constexpr uint32_t CELL_DMUX_AU_AREA = 0xC0000;
inline constexpr uint32_t CELL_DMUX_AU_STRIDE = 64;

MEDIA_HANDLER(cellDmuxOpen);
MEDIA_HANDLER(cellDmuxClose);
MEDIA_HANDLER(cellDmuxEnableEs);
MEDIA_HANDLER(cellDmuxDisableEs);
MEDIA_HANDLER(cellDmuxSetStream);
MEDIA_HANDLER(cellDmuxResetStream);
MEDIA_HANDLER(cellDmuxResetStreamAndWaitDone);
MEDIA_HANDLER(cellDmuxGetAu);
MEDIA_HANDLER(cellDmuxPeekAu);
MEDIA_HANDLER(cellDmuxReleaseAu);
MEDIA_HANDLER(cellDmuxFlushEs);
