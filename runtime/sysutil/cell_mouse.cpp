// cellMouse: two port records that host events fill and the title's data
// calls read, under one lock; the initialised flag and the port count are
// atomic so that the not-initialised answers take no lock.
#include "runtime/sysutil/cell_mouse.h"

#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/sysutil/sysutil_log.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/vm/vm_store_inline.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

namespace {

// Collects mouse input from the host and hands it to the title in fixed byte layouts. Host events
// go through port_event, which updates a port's button state and running movement totals; a data
// call turns the totals into one entry of signed bytes and clears them. GetData stores that entry
// directly, while GetDataList passes it through a small ring first. Init has to come first: until
// then events are dropped and the data calls refuse. End only lowers the flag, and the next Init
// wipes the port records.
inline constexpr host_log_channel k_log_cell_mouse{"cellMouse", host_log_stream::out};

// One report in the form the title reads. Movement is held in signed bytes here, while the port
// keeps 32-bit totals.
struct mouse_entry {
    uint8_t update, buttons;
    int8_t x, y, wheel;
};

struct mouse_port {
    bool connected = false;
    uint32_t tablet_mode = 0;   // stored only
    // The buttons held now; reading or clearing the data leaves them as they are.
    uint8_t buttons = 0;
    // Movement gathered since the last read or clear.
    int32_t x = 0, y = 0, wheel = 0;
    bool changed = false;
    mouse_entry ring[CELL_MOUSE_RING] = {};
    // head counts the entries written since the ring was last emptied and is reduced modulo the
    // ring size on use; count is how many are valid.
    uint32_t head = 0, count = 0;
};

struct mouse_state {
    std::atomic<bool> initialized{false};
    std::atomic<uint32_t> max_connect{0};
    std::mutex lock;   // the port records: host events and the title's reads
    mouse_port ports[CELL_MOUSE_PORTS];
};
mouse_state s_mouse;

void mouse_reset()
{
    std::lock_guard<std::mutex> g(s_mouse.lock);
    s_mouse.initialized.store(false, std::memory_order_relaxed);
    s_mouse.max_connect.store(0, std::memory_order_relaxed);
    for (mouse_port& p : s_mouse.ports)
        p = mouse_port{};
}

uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

bool initialized()
{
    // The acquire pairs with the release store in Init: a caller that sees true also sees the port
    // limit stored before it.
    return s_mouse.initialized.load(std::memory_order_acquire);
}


int8_t clamp8(int32_t v)
{
    // Clamping keeps the direction of a large movement: 300 becomes 127, where a plain cast would
    // wrap it to 44.
    return static_cast<int8_t>(std::clamp(v, -128, 127));
}

// The entry of the accumulated movement; the movement and the changed flag
// are then cleared (the caller holds the lock). Inlined: returned whole, the
// five bytes built one by one are read back as a word, and that read waits
// for the byte stores to drain.
__attribute__((always_inline)) inline mouse_entry take_entry(mouse_port& p)
{
    // The update byte is 1 only if an event arrived since the last read; the buttons are reported
    // in either case.
    const mouse_entry e{static_cast<uint8_t>(p.changed ? 1 : 0), p.buttons, clamp8(p.x), clamp8(p.y),
                        clamp8(p.wheel)};
    p.x = p.y = p.wheel = 0;
    p.changed = false;
    return e;
}

void put_entry(uint8_t* img, const mouse_entry& e)
{
    // Fills five bytes of an eight-byte record; the last three keep the zeros of the caller's
    // image.
    img[0] = e.update;
    img[1] = e.buttons;
    img[2] = static_cast<uint8_t>(e.x);
    img[3] = static_cast<uint8_t>(e.y);
    img[4] = static_cast<uint8_t>(e.wheel);
}

// Runs `fn` on a port's record under the lock, connecting it and marking it
// changed; nothing for ports 2 and above or while not initialised.
template <typename Fn>
void port_event(uint32_t port, Fn&& fn)
{
    if (port >= CELL_MOUSE_PORTS || !initialized())
        return;
    std::lock_guard<std::mutex> g(s_mouse.lock);
    mouse_port& p = s_mouse.ports[port];
    // Once set, this stays until a reset or the next Init; End and ClearBuf leave it.
    p.connected = true;
    p.changed = true;
    // Runs with the lock held, so the callable must not raise another port event: the mutex is not
    // recursive.
    fn(p);
}

// The checks the data calls share: 0 when the port and address may be read.
uint32_t data_check(uint32_t port, uint32_t ea, uint32_t n)
{
    if (!initialized())
        return CELL_MOUSE_ERROR_UNINITIALIZED;
    // The limit is the one given to Init, not the table size: after Init(1), port 1 is refused
    // here although host events for it are still recorded. Init accepts only 1 or 2, so a port
    // that passes is a valid index.
    if (ea == 0 || port >= s_mouse.max_connect.load(std::memory_order_relaxed) || !vm_span(ea, n))
        return CELL_MOUSE_ERROR_INVALID_PARAMETER;
    return 0;
}

} // namespace

HOST_STATE_UNIT(cell_mouse, host_floor::firmware, mouse_reset);

int32_t cell_mouse_accumulate(int32_t total, int8_t delta)
{
    // The sum is formed in 64 bits, so INT32_MAX plus 5 is held at INT32_MAX instead of
    // overflowing.
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{total} + delta, INT32_MIN, INT32_MAX));
}

void cell_mouse_move_event(uint32_t port, int8_t dx, int8_t dy)
{
    port_event(port, [&](mouse_port& p) {
        p.x = cell_mouse_accumulate(p.x, dx);
        p.y = cell_mouse_accumulate(p.y, dy);
    });
}

void cell_mouse_button_event(uint32_t port, uint8_t mask, bool down)
{
    // The mask may carry several bits. With buttons at 3, releasing mask 1 leaves 2.
    port_event(port, [&](mouse_port& p) { p.buttons = down ? (p.buttons | mask) : (p.buttons & ~mask); });
}

void cell_mouse_wheel_event(uint32_t port, int8_t delta)
{
    port_event(port, [&](mouse_port& p) { p.wheel = cell_mouse_accumulate(p.wheel, delta); });
}

uint64_t cellMouseInit(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t max = lo32(r3);
    host_log(k_log_cell_mouse, "Init(max_connect=%u)\n", max);
    if (initialized())
        return answer(CELL_MOUSE_ERROR_ALREADY_INITIALIZED);
    if (max != 1 && max != 2)
        return answer(CELL_MOUSE_ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(s_mouse.lock);
    // Tested again under the lock, because two callers can both pass the first test; the second
    // one must not wipe ports already in use.
    if (s_mouse.initialized.load(std::memory_order_relaxed))
        return answer(CELL_MOUSE_ERROR_ALREADY_INITIALIZED);
    // Records of an earlier session end here, since End leaves them in place.
    for (mouse_port& p : s_mouse.ports)
        p = mouse_port{};
    s_mouse.max_connect.store(max, std::memory_order_relaxed);
    // Raised last, with release order, so a thread that sees the flag also sees the new limit.
    s_mouse.initialized.store(true, std::memory_order_release);
    return 0;
}

uint64_t cellMouseEnd(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log_cell_mouse, "End()\n");
    // The exchange lets just one of two racing End calls succeed.
    if (!s_mouse.initialized.exchange(false, std::memory_order_acq_rel))
        return answer(CELL_MOUSE_ERROR_UNINITIALIZED);
    return 0;
}

uint64_t cellMouseGetInfo(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t ea = lo32(r3);
    if (!initialized())
        return answer(CELL_MOUSE_ERROR_UNINITIALIZED);
    if (ea == 0 || !vm_span(ea, CELL_MOUSE_INFO_BYTES))
        return answer(CELL_MOUSE_ERROR_INVALID_PARAMETER);
    const uint32_t max = s_mouse.max_connect.load(std::memory_order_relaxed);
    uint8_t img[CELL_MOUSE_INFO_BYTES] = {};
    uint32_t connected = 0;
    {
        std::lock_guard<std::mutex> g(s_mouse.lock);
        // A port above the Init limit is left out even if events have connected it.
        for (uint32_t i = 0; i < max && i < CELL_MOUSE_PORTS; ++i) {
            if (!s_mouse.ports[i].connected)
                continue;
            ++connected;
            // For port 1 the status byte is at 521, the vendor at 14 and 15 with the high byte
            // first, and the low product byte at 269. The offsets fit arrays of 127 entries: 12 +
            // 254 = 266, 266 + 254 = 520, and 520 + 127 = 647, the size of the record.
            img[520 + i] = 1;
            img[12 + 2 * i] = 0x05;   // vendor 0x054C
            img[13 + 2 * i] = 0x4C;
            img[267 + 2 * i] = 1;     // product 1
        }
    }
    vm_put_be32(img + 0, max);
    vm_put_be32(img + 4, connected);
    vm_rt::store_record(ea, img, CELL_MOUSE_INFO_BYTES);
    return 0;
}

uint64_t cellMouseGetData(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t port = lo32(r3), ea = lo32(r4);
    if (const uint32_t code = data_check(port, ea, CELL_MOUSE_DATA_BYTES))
        return answer(code);
    // An unconnected port still has this zeroed record stored, along with the no-device answer.
    uint8_t img[CELL_MOUSE_DATA_BYTES] = {};
    bool connected;
    {
        std::lock_guard<std::mutex> g(s_mouse.lock);
        mouse_port& p = s_mouse.ports[port];
        // A connected port with nothing new also succeeds: its record has update 0, no movement
        // and the held buttons.
        connected = p.connected;
        if (connected)
            put_entry(img, take_entry(p));
    }
    vm_rt::store_record(ea, img, CELL_MOUSE_DATA_BYTES);
    return connected ? 0 : answer(CELL_MOUSE_ERROR_NO_DEVICE);
}

uint64_t cellMouseGetDataList(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t port = lo32(r3), ea = lo32(r4);
    if (const uint32_t code = data_check(port, ea, CELL_MOUSE_LIST_BYTES))
        return answer(code);
    uint8_t img[CELL_MOUSE_LIST_BYTES] = {};
    uint32_t count = 0;
    bool connected;
    {
        std::lock_guard<std::mutex> g(s_mouse.lock);
        mouse_port& p = s_mouse.ports[port];
        connected = p.connected;
        if (connected) {
            // Only a change adds an entry, so a list read without new events reports a count of 0.
            if (p.changed) {
                p.ring[p.head % CELL_MOUSE_RING] = take_entry(p);
                ++p.head;
                p.count = std::min(p.count + 1, CELL_MOUSE_RING);
            }
            count = p.count;
            // Below 8 writes nothing has wrapped and slot 0 is the oldest. After 10 writes, slots
            // 0 and 1 have been overwritten, so the oldest is 10 % 8 = 2.
            const uint32_t oldest = p.head < CELL_MOUSE_RING ? 0 : p.head % CELL_MOUSE_RING;
            for (uint32_t i = 0; i < count; ++i)
                put_entry(img + 4 + CELL_MOUSE_DATA_BYTES * i, p.ring[(oldest + i) % CELL_MOUSE_RING]);
            // Every list read empties the ring, and entries are added nowhere else, which is what
            // holds the count to 0 or 1.
            p.head = 0;
            p.count = 0;
        }
    }
    vm_put_be32(img, count);
    // The count and the entries it reports; the rest of the list is the title's.
    // A read reports at most the entry it added: sizes the copy can inline.
    if (count == 0)
        vm_rt::store_record(ea, img, 4);
    else if (count == 1)
        vm_rt::store_record(ea, img, 4 + CELL_MOUSE_DATA_BYTES);
    else
        vm_rt::store_record(ea, img, 4 + CELL_MOUSE_DATA_BYTES * count);
    return connected ? 0 : answer(CELL_MOUSE_ERROR_NO_DEVICE);
}

uint64_t cellMouseSetTabletMode(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t port = lo32(r3), mode = lo32(r4);
    host_log(k_log_cell_mouse, "SetTabletMode(port=%u, mode=%u)\n", port, mode);
    if (!initialized())
        return answer(CELL_MOUSE_ERROR_UNINITIALIZED);
    // Checked against the table size, so port 1 is accepted here even after Init(1).
    if (port >= CELL_MOUSE_PORTS)
        return answer(CELL_MOUSE_ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(s_mouse.lock);
    s_mouse.ports[port].tablet_mode = mode;
    return 0;
}

uint64_t cellMouseClearBuf(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t port = lo32(r3);
    if (!initialized())
        return answer(CELL_MOUSE_ERROR_UNINITIALIZED);
    if (port >= CELL_MOUSE_PORTS)
        return answer(CELL_MOUSE_ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(s_mouse.lock);
    mouse_port& p = s_mouse.ports[port];
    // Drops unread movement and entries but keeps the held buttons, the connection and the tablet
    // mode.
    p.head = p.count = 0;
    p.x = p.y = p.wheel = 0;
    p.changed = false;
    return 0;
}

uint64_t cellMouse_moveEvent(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    // The casts keep the low byte of each register, so 0xFF is a movement of -1.
    cell_mouse_move_event(lo32(r3), static_cast<int8_t>(r4), static_cast<int8_t>(r5));
    return 0;
}

uint64_t cellMouse_buttonEvent(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    cell_mouse_button_event(lo32(r3), static_cast<uint8_t>(r4), lo32(r5) != 0);
    return 0;
}

uint64_t cellMouse_wheelEvent(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    cell_mouse_wheel_event(lo32(r3), static_cast<int8_t>(r4));
    return 0;
}
