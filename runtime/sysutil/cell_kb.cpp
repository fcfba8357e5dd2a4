// cellKb: two keyboard port records that host key events fill and the title's
// data calls read, under one lock; the initialised flag and the port count are
// atomic so that the not-initialised answers take no lock.
#include "runtime/sysutil/cell_kb.h"
#include "runtime/sysutil/cell_key2char.h"

#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/sysutil/sysutil_log.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/vm/vm_store_inline.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

inline constexpr host_log_channel k_log_cell_kb{"cellKb", host_log_stream::out};

// A port keeps its keys in two forms: `down` is the state of each key now, and `events` lists
// presses in order. build_data reports one or the other, depending on `read_mode`. Both hold raw
// key codes; conversion to characters happens at the read.
struct kb_port {
    bool connected = false;
    uint32_t read_mode = 0;
    uint32_t code_type = 0;
    uint32_t modifiers = 0;
    uint32_t led = 0;            // never set: no host key event carries the lock keys' lights
    uint64_t down[4] = {};       // one bit per key code 0..255
    uint16_t events[CELL_KB_MAX_KEYCODES] = {};
    uint32_t event_count = 0;
};

// The atomics are read without the lock, but the port records need it. Init stores the flag last,
// so whoever sees it set also sees that Init's max_connect.
struct kb_state {
    std::atomic<bool> initialized{false};
    std::atomic<uint32_t> max_connect{0};
    std::mutex lock;   // the port records: host events and the title's reads
    kb_port ports[CELL_KB_PORTS];
};
kb_state s_kb;

void kb_reset()
{
    std::lock_guard<std::mutex> g(s_kb.lock);
    s_kb.initialized.store(false, std::memory_order_relaxed);
    s_kb.max_connect.store(0, std::memory_order_relaxed);
    for (kb_port& p : s_kb.ports)
        p = kb_port{};
}

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

// Acquire pairs with the release store at the end of cellKbInit.
bool initialized()
{
    return s_kb.initialized.load(std::memory_order_acquire);
}


// Conversion uses the modifiers as they stand at the read, not at the press: with shift down at
// the read, code 4 is reported as 65, otherwise as 97.
uint16_t reported_code(const kb_port& p, uint32_t code)
{
    if (p.code_type != CELL_KB_CODE_TYPE_ASCII)
        return static_cast<uint16_t>(code);
    return static_cast<uint16_t>(cell_kb_code_to_ascii(code, (p.modifiers & CELL_KB_MKEY_SHIFT) != 0));
}

// The 136-byte data record of a port (the caller holds the lock): the lights,
// the modifiers, then the queued or the held keys.
void build_data(kb_port& p, uint8_t* img)
{
    // Big-endian layout: lights at 0, modifiers at 4, key count at 8, then 16-bit codes from 12.
    // The caller has zeroed the record, so unused code places stay 0.
    vm_put_be32(img + 0, p.led);
    vm_put_be32(img + 4, p.modifiers);
    uint32_t n = 0;
    auto put = [&](uint32_t code) {
        // Swapped because the guest reads these halfwords high byte first.
        const uint16_t be = __builtin_bswap16(reported_code(p, code));
        std::memcpy(img + 12 + 2 * n++, &be, 2);
    };
    if (p.read_mode == CELL_KB_READ_MODE_EVENTS) {
        const uint32_t count = std::min(p.event_count, CELL_KB_MAX_KEYCODES);
        for (uint32_t i = 0; i < count; ++i)
            put(p.events[i]);
        // Reading empties the queue, so each press is reported once. The held-key branch changes
        // nothing, and a key appears there in each read until it is released.
        p.event_count = 0;
    } else {
        // Takes the lowest set bit of each word in turn, and `bits &= bits - 1` clears it, so
        // codes come out in ascending order: bit 33 of word 3 is 64 * 3 + 33 = 225. The key limit
        // is tested in both loops so that no code is put past the list.
        for (uint32_t w = 0; w < 4 && n < CELL_KB_MAX_KEYCODES; ++w)
            for (uint64_t bits = p.down[w]; bits && n < CELL_KB_MAX_KEYCODES; bits &= bits - 1)
                put(64 * w + static_cast<uint32_t>(__builtin_ctzll(bits)));
    }
    // Written last, because the count is known only after the keys are placed.
    vm_put_be32(img + 8, n);
}

// Port and value arguments that must each be 0 or 1.
uint64_t set_port_word(uint32_t port, uint32_t value, uint32_t kb_port::*field)
{
    // Shared by SetReadMode and SetCodeType, which pass the member to change as `field`.
    if (!initialized())
        return answer(CELL_KB_ERROR_UNINITIALIZED);
    // Tests the port against the two records, not against the count given to Init, so port 1 can
    // be set up even when that count was 1.
    if (port >= CELL_KB_PORTS || value > 1)
        return answer(CELL_KB_ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(s_kb.lock);
    s_kb.ports[port].*field = value;
    return 0;
}

} // namespace

HOST_STATE_UNIT(cell_kb, host_floor::firmware, kb_reset);

uint32_t cell_kb_code_to_ascii(uint32_t code, bool shift)
{
    // Letters are consecutive in both codings, so one offset serves them all: code 4 becomes 65
    // 'A' with shift and 97 'a' without.
    if (code >= 4 && code <= 29)
        return shift ? code + 61 : code + 93;
    // Code 30 becomes 49 '1' and 38 becomes 57 '9'. Code 39 is the 0 key, which follows 9 here but
    // comes before 1 in ASCII, so it is handled apart: 39 + 19 would give 58, a colon.
    if (code >= 30 && code <= 39)
        return shift ? k_key2char_shifted_digits[code - 30] : (code == 39 ? 0x30 : code + 19);
    // Newline, escape, backspace, tab and space, whatever the shift state. Other codes pass
    // through unchanged.
    switch (code) {
    case 40: return 10;
    case 41: return 27;
    case 42: return 8;
    case 43: return 9;
    case 44: return 32;
    default: return code;
    }
}

// Host side of the port records. Events before Init or for a port above 1 are dropped; an accepted
// event, even a release, marks its port as connected.
void cell_kb_key_event(uint32_t port, uint32_t code, bool down)
{
    if (port >= CELL_KB_PORTS || !initialized())
        return;
    std::lock_guard<std::mutex> g(s_kb.lock);
    kb_port& p = s_kb.ports[port];
    p.connected = true;
    // The bitmap covers 256 codes, so a larger one must not index it. Code 225 is word 3, bit 33.
    if (code <= 255) {
        const uint64_t bit = uint64_t{1} << (code % 64);
        if (down)
            p.down[code / 64] |= bit;
        else
            p.down[code / 64] &= ~bit;
    }
    // The eight modifier keys map to bits 0 to 7 of the modifier word, so code 225 sets bit 1.
    // They are also ordinary keys in the bitmap and the queue.
    if (code >= 224 && code <= 231) {
        const uint32_t bit = 1u << (code - 224);
        p.modifiers = down ? (p.modifiers | bit) : (p.modifiers & ~bit);
    }
    // Only presses are queued, and only in event mode. When the queue is full the new press is
    // dropped and the older ones stay.
    if (down && p.read_mode == CELL_KB_READ_MODE_EVENTS && p.event_count < CELL_KB_MAX_KEYCODES)
        p.events[p.event_count++] = static_cast<uint16_t>(code);
}

uint64_t cellKbInit(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t max = lo32(r3);
    host_log(k_log_cell_kb, "Init(max_connect=%u)\n", max);
    // A quick answer without the lock; it also comes before the range test, so a second Init with
    // a bad count answers already initialised.
    if (initialized())
        return answer(CELL_KB_ERROR_ALREADY_INITIALIZED);
    if (max != 1 && max != 2)
        return answer(CELL_KB_ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(s_kb.lock);
    // Under the lock, so that two threads initialising at once answer 0 only once.
    if (s_kb.initialized.load(std::memory_order_relaxed))
        return answer(CELL_KB_ERROR_ALREADY_INITIALIZED);
    // End leaves the ports alone, so held keys, queued presses and modes of an earlier session are
    // dropped here.
    for (kb_port& p : s_kb.ports)
        p = kb_port{};
    // Port 0 counts as connected before any key event and starts with ASCII codes. Port 1 stays
    // disconnected until its first event and starts with code type 0.
    s_kb.ports[0].connected = true;
    s_kb.ports[0].code_type = CELL_KB_CODE_TYPE_ASCII;
    s_kb.max_connect.store(max, std::memory_order_relaxed);
    // Stored last, so that whoever sees the flag finds the ports and the count ready.
    s_kb.initialized.store(true, std::memory_order_release);
    return 0;
}

uint64_t cellKbEnd(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log_cell_kb, "End()\n");
    // The exchange tests and clears in one step, so of two threads ending at once only one answers
    // 0.
    if (!s_kb.initialized.exchange(false, std::memory_order_acq_rel))
        return answer(CELL_KB_ERROR_UNINITIALIZED);
    return 0;
}

uint64_t cellKbGetInfo(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t ea = lo32(r3);
    if (!initialized())
        return answer(CELL_KB_ERROR_UNINITIALIZED);
    if (ea == 0)
        return answer(CELL_KB_ERROR_INVALID_PARAMETER);
    const uint32_t max = s_kb.max_connect.load(std::memory_order_relaxed);
    // Three header words, the third left zero, then one status byte for each port.
    uint8_t img[12 + CELL_KB_PORTS] = {};
    uint32_t connected = 0;
    {
        std::lock_guard<std::mutex> g(s_kb.lock);
        // Only ports below the title's maximum are counted: with a maximum of 1, a connected port
        // 1 is left out and 13 bytes are stored.
        for (uint32_t i = 0; i < max && i < CELL_KB_PORTS; ++i) {
            img[12 + i] = s_kb.ports[i].connected ? 1 : 0;
            connected += img[12 + i];
        }
    }
    vm_put_be32(img + 0, max);
    vm_put_be32(img + 4, connected);
    // The status bytes of the ports below the maximum; the rest of the record is the title's.
    if (!vm_rt::store_record(ea, img, 12 + std::min(max, CELL_KB_PORTS)))
        return answer(CELL_KB_ERROR_INVALID_PARAMETER);
    return 0;
}

uint64_t cellKbGetData(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t port = lo32(r3), ea = lo32(r4);
    if (!initialized())
        return answer(CELL_KB_ERROR_UNINITIALIZED);
    // The whole record is checked before the queue is touched, so a bad address does not lose
    // queued presses.
    if (ea == 0 || port >= s_kb.max_connect.load(std::memory_order_relaxed) || !vm_span(ea, CELL_KB_DATA_BYTES))
        return answer(CELL_KB_ERROR_INVALID_PARAMETER);
    // Built in place when no store into the record needs more than itself,
    // else aside and stored through the runtime store sequence.
    static_assert(CELL_KB_DATA_BYTES > 128 && CELL_KB_DATA_BYTES <= 256);
    uint8_t* in_place = vm_rt::span_is_bare(ea, 128) && vm_rt::span_is_bare(ea + 128, CELL_KB_DATA_BYTES - 128)
                            ? vm_span(ea, CELL_KB_DATA_BYTES)
                            : nullptr;
    uint8_t aside[CELL_KB_DATA_BYTES];
    uint8_t* img = in_place ? in_place : aside;
    // Needed in both cases: the local array starts undefined, and guest memory may hold the
    // previous record.
    std::memset(img, 0, CELL_KB_DATA_BYTES);
    bool connected;
    {
        // Held while the record is built, so a host event cannot change the keys or the queue
        // halfway through.
        std::lock_guard<std::mutex> g(s_kb.lock);
        kb_port& p = s_kb.ports[port];
        connected = p.connected;
        if (connected)
            build_data(p, img);
    }
    // A disconnected port also gets its record stored, all zero, before the no-device answer.
    if (!in_place)
        vm_rt_checked_store_bytes(ea, img, CELL_KB_DATA_BYTES);
    return connected ? 0 : answer(CELL_KB_ERROR_NO_DEVICE);
}

uint64_t cellKbSetReadMode(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log_cell_kb, "SetReadMode(port=%u, rmode=%u)\n", lo32(r3), lo32(r4));
    // Queued presses survive a mode change and are reported at the next read in event mode.
    return set_port_word(lo32(r3), lo32(r4), &kb_port::read_mode);
}

uint64_t cellKbSetCodeType(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log_cell_kb, "SetCodeType(port=%u, codetype=%u)\n", lo32(r3), lo32(r4));
    return set_port_word(lo32(r3), lo32(r4), &kb_port::code_type);
}

// Clears held keys as well as queued presses, so a key still held is not reported again until
// another press event arrives. Modifiers and modes are kept.
uint64_t cellKbClearBuf(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t port = lo32(r3);
    if (!initialized())
        return answer(CELL_KB_ERROR_UNINITIALIZED);
    if (port >= CELL_KB_PORTS)
        return answer(CELL_KB_ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(s_kb.lock);
    kb_port& p = s_kb.ports[port];
    std::memset(p.down, 0, sizeof p.down);
    p.event_count = 0;
    return 0;
}

// Lets a key event arrive through the guest call registers, with any non-zero r5 meaning down. It
// answers 0 even when the event is dropped.
uint64_t cellKb_keyEvent(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    cell_kb_key_event(lo32(r3), lo32(r4), lo32(r5) != 0);
    return 0;
}
