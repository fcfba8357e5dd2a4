// cellKey2Char: the four contexts under one lock; every entry that takes a
// handle refuses one that is out of range or not open before it touches the
// table.
#include "runtime/sysutil/cell_key2char.h"

#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/sysutil/sysutil_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <mutex>

namespace {

// Turns USB HID key codes into characters for a title that holds an open handle. Open takes the
// first free slot of a small table and stores its index as the handle, Close frees the slot, and
// the calls between them look the handle up through one helper under the lock. The conversion
// depends on the key code, shift and caps lock alone, so a context matters to it only by being
// open. A key without a character is a success with a count of zero, not an error.
inline constexpr host_log_channel k_log_cell_key2char{"cellKey2char", host_log_stream::out};

struct k2c_context {
    bool open = false;
    uint32_t arrangement = 0;   // kept, never consulted: one layout
    uint32_t mode = 0;          // kept, never consulted
};

struct k2c_state {
    std::mutex lock;
    k2c_context contexts[CELL_K2C_CONTEXTS];
};
k2c_state s_k2c;

void k2c_reset()
{
    // The contexts are reset one by one because a struct that holds a mutex cannot be assigned as
    // a whole.
    std::lock_guard<std::mutex> g(s_k2c.lock);
    for (k2c_context& c : s_k2c.contexts)
        c = k2c_context{};
}

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

// The open context of a handle, or null (the caller holds the lock).
k2c_context* context_of(uint32_t handle)
{
    // The range test comes first, so the open flag is read only for an index inside the table.
    if (handle >= CELL_K2C_CONTEXTS || !s_k2c.contexts[handle].open)
        return nullptr;
    return &s_k2c.contexts[handle];
}

// The character of a key code, or -1 for a code without one.
int32_t code_to_char(uint32_t code, bool shift, bool caps)
{
    // Letters: shift and caps lock cancel each other out. Code 4 gives 97 ('a') when both or
    // neither are on, and 65 ('A') when just one is.
    if (code >= 4 && code <= 29)
        return shift == caps ? static_cast<int32_t>(code + 93) : static_cast<int32_t>(code + 61);
    // The digit row runs 1 to 9 and then 0: code 30 gives 49 ('1'), but 39 would give 58, so zero
    // has its own case. Caps lock has no effect here.
    if (code >= 30 && code <= 39)
        return shift ? k_key2char_shifted_digits[code - 30] : (code == 39 ? 0x30 : static_cast<int32_t>(code + 19));
    // Enter, escape, backspace, tab and space, whatever the shift state.
    if (code >= 40 && code <= 44) {
        static constexpr uint8_t k_controls[5] = {10, 27, 8, 9, 32};
        return k_controls[code - 40];
    }
    if (code >= 45 && code <= 56)
        return k_key2char_symbols[shift ? 1 : 0][code - 45];
    return -1;
}

} // namespace

HOST_STATE_UNIT(cell_key2char, host_floor::firmware, k2c_reset);

uint64_t cellKey2CharOpen(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t arrangement = lo32(r3), ea = lo32(r4);
    host_log(k_log_cell_key2char, "Open(arrangement=%u)\n", arrangement);
    // A handle word that cannot be stored is refused before a context is taken.
    if (ea == 0 || !vm_span(ea, 4))
        return answer(CELL_K2C_ERROR_NULL_POINTER);
    std::lock_guard<std::mutex> g(s_k2c.lock);
    // The lowest free index wins, so the next Open can hand out a handle that was just closed.
    for (uint32_t h = 0; h < CELL_K2C_CONTEXTS; ++h) {
        k2c_context& c = s_k2c.contexts[h];
        if (c.open)
            continue;
        c = k2c_context{true, arrangement, 0};
        vm_rt_checked32(ea, h);
        return 0;
    }
    return answer(CELL_K2C_ERROR_NO_FREE_CONTEXT);
}

uint64_t cellKey2CharClose(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t handle = lo32(r3);
    host_log(k_log_cell_key2char, "Close(handle=%u)\n", handle);
    std::lock_guard<std::mutex> g(s_k2c.lock);
    k2c_context* c = context_of(handle);
    if (!c)
        return answer(CELL_K2C_ERROR_BAD_HANDLE);
    *c = k2c_context{};
    return 0;
}

uint64_t cellKey2CharSetMode(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    std::lock_guard<std::mutex> g(s_k2c.lock);
    k2c_context* c = context_of(lo32(r3));
    if (!c)
        return answer(CELL_K2C_ERROR_BAD_HANDLE);
    c->mode = lo32(r4);
    return 0;
}

uint64_t cellKey2CharGetMode(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t ea = lo32(r4);
    uint32_t mode;
    {
        std::lock_guard<std::mutex> g(s_k2c.lock);
        const k2c_context* c = context_of(lo32(r3));
        if (!c)
            return answer(CELL_K2C_ERROR_BAD_HANDLE);
        // Copied out so that the write to the title's memory happens after the lock is released.
        mode = c->mode;
    }
    if (ea == 0 || !vm_rt_checked32(ea, mode))
        return answer(CELL_K2C_ERROR_NULL_POINTER);
    return 0;
}

uint64_t cellKey2CharKeyCodeToChar(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                   uint64_t, uint64_t)
{
    const uint32_t modifiers = lo32(r4), led = lo32(r5), code = lo32(r6);
    const uint32_t char_ea = lo32(r7), count_ea = lo32(r8);
    {
        // Nothing is read from the context beyond its being open, so the lock ends before the
        // conversion.
        std::lock_guard<std::mutex> g(s_k2c.lock);
        if (!context_of(lo32(r3)))
            return answer(CELL_K2C_ERROR_BAD_HANDLE);
    }
    if (char_ea == 0 || count_ea == 0 || !vm_span(char_ea, 2) || !vm_span(count_ea, 4))
        return answer(CELL_K2C_ERROR_NULL_POINTER);
    // The count is cleared first: a code without a character then leaves 0 here and the character
    // word untouched.
    vm_rt_checked32(count_ea, 0);
    const int32_t ch =
        code_to_char(code, (modifiers & CELL_KB_MKEY_SHIFT) != 0, (led & CELL_KB_LED_CAPS_LOCK) != 0);
    if (ch < 0)
        return 0;
    vm_rt::vm_write16(char_ea, static_cast<uint16_t>(ch));
    vm_rt_checked32(count_ea, 1);
    return 0;
}
