#pragma once
// What the walker's units share: the command-word classes, the word reader
// through the IO map, the 3D method entry and the resync's replay.

#include "runtime/gcm/gcm_fifo.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

struct rsx_state;

inline constexpr uint32_t GCM_FIFO_PAGE_SHIFT = 20;
inline constexpr uint32_t GCM_FIFO_PAGE_MASK = 0xFFFFF;
inline constexpr uint32_t GCM_FIFO_JUMP_TARGET = 0x1FFFFFFC;
inline constexpr uint32_t GCM_FIFO_JUMP_FLAG = 0x20000000;
inline constexpr uint32_t GCM_FIFO_RETURN = 0x00020000;
inline constexpr uint32_t GCM_FIFO_FLIP_MARKER = 0xFEAD0100;

inline bool gcm_fifo_is_flip_word(uint32_t w)
{
    return (w & 0xFFFF0000) == 0xFEAD0000;
}
inline bool gcm_fifo_is_flip_marker(uint32_t w)
{
    return (w & 0xFFFFFF00) == GCM_FIFO_FLIP_MARKER;
}
inline bool gcm_fifo_is_jump(uint32_t w)
{
    return (w & 0xE0000003) == 0x00000001 || (w & 0xE0000000) == GCM_FIFO_JUMP_FLAG;
}
inline bool gcm_fifo_is_call(uint32_t w)
{
    return (w & 3) == 2;
}
// Bit 31 or bit 29 set (after the flip, jump and call tests): not a header.
inline bool gcm_fifo_is_unknown(uint32_t w)
{
    return (w & 0xA0000000) != 0;
}
inline uint32_t gcm_fifo_count(uint32_t w)
{
    return (w >> 18) & 0x7FF;
}
inline uint32_t gcm_fifo_method(uint32_t w)
{
    return w & 0x1FFC;
}
inline uint32_t gcm_fifo_subchannel(uint32_t w)
{
    return (w >> 13) & 7;
}
inline bool gcm_fifo_non_incrementing(uint32_t w)
{
    return (w >> 29) != 0;
}

// The host bytes of the `bytes` (at most to the end of the page) at IO offset
// `io`, through the IO map and the checked span; null when the page is unmapped.
inline const uint8_t* gcm_fifo_span(uint32_t io, uint32_t bytes)
{
    const uint32_t ea = gcm_io_offset_to_ea(io);
    return ea != 0 ? vm_span(ea, bytes) : nullptr;
}

// The big-endian word at IO offset `io`; false when it is unmapped.
inline bool gcm_fifo_word_at(uint32_t io, uint32_t* out)
{
    const uint8_t* p = gcm_fifo_span(io, 4);
    if (!p)
        return false;
    *out = vm_be32_at(p);
    return true;
}

// The count of zero words at p (the first known to be zero), at most `max`: whole
// kilobytes through libc's vector compare, then eight words at a time.
inline uint32_t gcm_fifo_zero_words(const uint8_t* p, uint32_t max)
{
    static constexpr uint32_t BLOCK_WORDS = 256;
    static const uint8_t s_zero_block[BLOCK_WORDS * 4] = {};
    uint32_t i = 1;
    while (i + BLOCK_WORDS <= max && std::memcmp(p + 4 * static_cast<size_t>(i), s_zero_block, sizeof s_zero_block) == 0)
        i += BLOCK_WORDS;
    while (i + 8 <= max) {
        uint64_t q[4];
        std::memcpy(q, p + 4 * static_cast<size_t>(i), sizeof q);
        if ((q[0] | q[1] | q[2] | q[3]) != 0)
            break;
        i += 8;
    }
    while (i < max && vm_be32_at(p + 4 * static_cast<size_t>(i)) == 0)
        ++i;
    return i;
}

// The walker's entry for a 3D method (subchannel 0, and 1 unless it goes to the
// 2D engine); `get` is the IO offset of the method's header.
void gcm_3d_method(rsx_state* state, uint32_t method, uint32_t data, bool decode_all, uint32_t get);

// The resync: logs, chooses the landing offset (put, or the start of an SPU
// command block that ends just before it), replays the fences, flip markers,
// releases and label writes between the replay start and the landing offset,
// and returns the landing offset. `get` and `last_ring_off` are the walker's.
uint32_t gcm_fifo_resync_replay(const char* reason, uint32_t get, uint32_t last_ring_off, uint32_t put);
