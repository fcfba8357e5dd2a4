// cellImeJp: four handles, each a buffer of up to 255 character codes and an
// input mode. The title's threads may share handles, so the table is locked;
// guest memory is written after the lock is let go, from a copy.
#include "runtime/sysutil/cell_ime_jp.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr host_log_channel k_log_ime{"cellImeJp", host_log_stream::out};

// Only the first `count` entries of `chars` are text. Reset and Backspace just lower the count, so
// old codes stay behind it.
struct ime_slot {
    bool open;
    uint32_t mode;
    uint16_t chars[IMEJP_MAX_CHARS + 1];
    uint32_t count;   // at most IMEJP_MAX_CHARS
};

// Guards every field of s_slots; a slot pointer is good only while this is held.
std::mutex s_lock;
ime_slot s_slots[IMEJP_HANDLES];

void ime_reset()
{
    std::lock_guard<std::mutex> g(s_lock);
    for (ime_slot& s : s_slots)
        s = {};
}

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

// The open slot of a handle, or null; the caller holds the lock.
ime_slot* open_slot(uint64_t handle)
{
    // Only the low 32 bits of the register count. The range test must come before the table is
    // indexed.
    const uint32_t h = lo32(handle);
    return h < IMEJP_HANDLES && s_slots[h].open ? &s_slots[h] : nullptr;
}

// Runs `fn` on the handle's open slot under the lock: its answer, or the
// bad-handle code.
template <typename Fn>
uint64_t with_slot(uint64_t handle, Fn&& fn)
{
    // Held while `fn` runs, so `fn` must not take s_lock again: the mutex is not recursive.
    std::lock_guard<std::mutex> g(s_lock);
    ime_slot* s = open_slot(handle);
    return s ? fn(*s) : answer(CELL_IMEJP_ERROR_PARAM);
}

// `length` works both ways: it gives the room in characters and receives the number copied. With
// 10 characters typed and a length of 4, 8 bytes are stored and the length stays 4; with a length
// of 20, 20 bytes are stored and it becomes 10. No terminating zero is added.
uint64_t read_string(uint64_t handle, uint32_t buffer, uint32_t length)
{
    if (buffer == 0 || length == 0)
        return answer(CELL_IMEJP_ERROR_PARAM);
    // Large enough for a full slot, since n never exceeds the slot's count and that stops at 255.
    uint8_t be[IMEJP_MAX_CHARS * 2];
    uint32_t n = 0;
    {
        std::lock_guard<std::mutex> g(s_lock);
        const ime_slot* s = open_slot(handle);
        if (!s)
            return answer(CELL_IMEJP_ERROR_PARAM);
        const uint8_t* len = vm_span(length, 4);
        if (!len)
            return answer(CELL_IMEJP_ERROR_PARAM);
        n = std::min(s->count, vm_be32_at(len));
        for (uint32_t i = 0; i < n; ++i) {
            // Guest order is high byte first: 0x3042 is stored as 30 42.
            be[2 * i] = static_cast<uint8_t>(s->chars[i] >> 8);
            be[2 * i + 1] = static_cast<uint8_t>(s->chars[i]);
        }
    }
    // The text goes first, so when this store fails the title's length word is unchanged.
    if (!vm_rt_checked_store_bytes(buffer, be, 2ull * n))
        return answer(CELL_IMEJP_ERROR_PARAM);
    vm_rt_checked32(length, n);
    return 0;
}

} // namespace

HOST_STATE_UNIT(cell_ime_jp, host_floor::firmware, ime_reset);

// These lists name only the registers a handler reads; the others stay unnamed.
#define ARG3 uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG34 uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG345 uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t

uint64_t cellImeJpOpen(ARG34)
{
    host_log(k_log_ime, "Open()\n");
    const uint32_t mode_ea = lo32(r3), handle_ea = lo32(r4);
    // Checked before a slot is taken; otherwise a bad pointer would use up a handle the title
    // never learns.
    if (handle_ea == 0 || !vm_span(handle_ea, 4))
        return answer(CELL_IMEJP_ERROR_PARAM);
    // A null mode pointer is allowed and means mode 0.
    const uint32_t mode = mode_ea ? vm_checked_load32(mode_ea) : 0;
    uint32_t h = 0;
    {
        std::lock_guard<std::mutex> g(s_lock);
        // The lowest free slot wins, so a closed handle number is given out again.
        while (h < IMEJP_HANDLES && s_slots[h].open)
            ++h;
        if (h == IMEJP_HANDLES)
            return answer(CELL_IMEJP_ERROR_FULL);
        s_slots[h] = {};
        s_slots[h].open = true;
        s_slots[h].mode = mode;
    }
    vm_rt_checked32(handle_ea, h);
    return 0;
}

// Clearing the slot also clears `open`, so a second Close of the same handle answers the
// bad-handle code.
uint64_t cellImeJpClose(ARG3)
{
    host_log(k_log_ime, "Close(%u)\n", lo32(r3));
    return with_slot(r3, [](ime_slot& s) -> uint64_t {
        s = {};
        return 0;
    });
}

// Drops the text but keeps the handle open and its input mode.
uint64_t cellImeJpReset(ARG3)
{
    return with_slot(r3, [](ime_slot& s) -> uint64_t {
        s.count = 0;
        return 0;
    });
}

uint64_t cellImeJpSetInputMode(ARG34)
{
    return with_slot(r3, [mode = lo32(r4)](ime_slot& s) -> uint64_t {
        s.mode = mode;
        return 0;
    });
}

uint64_t cellImeJpGetInputMode(ARG34)
{
    const uint32_t out = lo32(r4);
    // Copied out under the lock, so that the guest store below runs without it.
    uint32_t mode = 0;
    const uint64_t r = with_slot(r3, [&](ime_slot& s) -> uint64_t {
        mode = s.mode;
        return 0;
    });
    if (r != 0)
        return r;
    return out && vm_rt_checked32(out, mode) ? 0 : answer(CELL_IMEJP_ERROR_PARAM);
}

uint64_t cellImeJpAddChar(ARG34)
{
    // Keeps the low 16 bits of the register: 0x13042 is added as 0x3042. At 255 characters the
    // call answers full and the text is unchanged.
    return with_slot(r3, [code = static_cast<uint16_t>(r4)](ime_slot& s) -> uint64_t {
        if (s.count >= IMEJP_MAX_CHARS)
            return answer(CELL_IMEJP_ERROR_FULL);
        s.chars[s.count++] = code;
        return 0;
    });
}

uint64_t cellImeJpBackspace(ARG3)
{
    return with_slot(r3, [](ime_slot& s) -> uint64_t {
        // Backspace on an empty buffer still answers 0; the test keeps the unsigned count from
        // wrapping.
        if (s.count)
            --s.count;
        return 0;
    });
}

// Only checks the handle; the text stays in the slot and can still be read or extended.
uint64_t cellImeJpConfirm(ARG3)
{
    return with_slot(r3, [](ime_slot&) -> uint64_t { return 0; });
}

uint64_t cellImeJpGetInputString(ARG345)
{
    return read_string(r3, lo32(r4), lo32(r5));
}

// Same read as the input string, and like it leaves the slot's text in place.
uint64_t cellImeJpGetConvertedString(ARG345)
{
    return read_string(r3, lo32(r4), lo32(r5));
}
