/*
 * Answers the title's controller calls from four host pads, with the keyboard standing in for the
 * first. A poll, started by the calls themselves and held to one per 4 ms, reads the host source,
 * converts each slot and publishes all the records under a sequence count. GetData copies its
 * port's record without a lock and writes it to guest memory in big-endian form, while the info
 * calls report connections and their changes. Init must come first: it loads the source, takes a
 * first poll and sets the baseline that later connection changes are measured against.
 */
#include "runtime/sysutil/cell_pad.h"
#include "runtime/sysutil/cell_pad_hooks.h"
#include "runtime/sysutil/cell_pad_input.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_pad_source.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_window_keys.h"
#include "runtime/sysutil/sysutil_log.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/vm/vm_store_inline.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <emmintrin.h>
#include <mutex>

namespace {

struct pad_switches {
    host_switch no_keyboard{"PAD_NO_KEYBOARD", host_switch_kind::flag, host_floor::firmware, "off",
                            "port 0 takes no keyboard input when no controller is connected"};
    host_switch always_change{"PAD_ALWAYS_CHANGE", host_switch_kind::flag, host_floor::firmware, "off",
                              "every GetData reports fresh data, also when nothing changed since the last call"};
};
HOST_SWITCHES(pad_switches) s_sw;

constexpr uint64_t POLL_INTERVAL_MS = 4;
constexpr uint32_t DEVICE_CAPABILITY = 31;

// Host button word bits (digital 1 low byte, digital 2 high byte).
enum : uint16_t {
    btn_select = 0x0001, btn_l3 = 0x0002, btn_r3 = 0x0004, btn_start = 0x0008,
    btn_up = 0x0010, btn_right = 0x0020, btn_down = 0x0040, btn_left = 0x0080,
    btn_l2 = 0x0100, btn_r2 = 0x0200, btn_l1 = 0x0400, btn_r1 = 0x0800,
    btn_triangle = 0x1000, btn_circle = 0x2000, btn_cross = 0x4000, btn_square = 0x8000,
};

// Two locks with separate duties: poll_lock lets one poll or source load run at a time and covers
// empty_until, record_lock orders the publications. The flags are mailboxes: a poll raises
// data_fresh and port_changed, and the call that reports them takes them back to 0.
struct pad_state {
    std::atomic<uint8_t> initialized{0};
    std::atomic<uint32_t> max_connect{0};
    std::atomic<uint32_t> port_setting[CELL_PAD_PORTS] = {};
    // The host records: the writers (the poll, Init, the reset) publish them
    // whole under the lock and a sequence count, so that readers copy them
    // without taking the lock (an odd count: a publication in progress).
    std::mutex record_lock;
    std::atomic<uint32_t> record_seq{0};
    std::atomic<uint64_t> host[CELL_PAD_HOST_PADS][3] = {};
    // The tick before which an empty slot is not asked again; 0 when the slot answered last time.
    uint64_t empty_until[CELL_PAD_HOST_PADS] = {};   // poll lock
    std::atomic<uint32_t> data_fresh[CELL_PAD_HOST_PADS] = {};
    // The connection state as the last poll or Init saw it. A poll that finds another state raises
    // port_changed.
    std::atomic<uint32_t> port_reported[CELL_PAD_HOST_PADS] = {};
    std::atomic<uint32_t> port_changed[CELL_PAD_HOST_PADS] = {};
    std::atomic<uint32_t> poll_lock{0};
    // Null when no controller source could be had; polls still run then and can serve port 0 from
    // the keyboard.
    std::atomic<const host_pad_source*> source{nullptr};
    std::atomic<bool> source_tried{false};
    std::atomic<uint64_t> last_poll_ms{0};
    std::atomic<bool> polled_once{false};
    std::atomic<bool> keyboard_announced{false};
    std::atomic<bool> getdata_logged{false};
    host_log_first periph_logs{2};
};

pad_state s_pad;

cell_pad_host_record reset_record()
{
    cell_pad_host_record r{};
    // 128 is the middle of a stick's 0..255 range, so an all-zero record would mean both sticks
    // pushed fully left and up.
    r.left_x = r.left_y = r.right_x = r.right_y = 128;
    return r;
}

// publish_records and read_record move a record as three 64-bit words; with another size their
// memcpy calls would no longer cover exactly one record.
static_assert(sizeof(cell_pad_host_record) == 24, "a host record is three words");

// Publishes all four host records at once (the caller holds record_lock).
void publish_records(const cell_pad_host_record (&rec)[CELL_PAD_HOST_PADS])
{
    // A relaxed load will do, since record_lock keeps other writers out. From 6 the count goes to
    // 7 while the words change and to 8 when they are complete.
    const uint32_t seq = s_pad.record_seq.load(std::memory_order_relaxed);
    s_pad.record_seq.store(seq + 1, std::memory_order_relaxed);
    // Each word is a release store, so a reader that sees one of them sees the
    // odd count before it (plain stores on x86; no fence, which ThreadSanitizer
    // cannot follow).
    for (uint32_t i = 0; i < CELL_PAD_HOST_PADS; ++i) {
        uint64_t w[3];
        std::memcpy(w, &rec[i], sizeof w);
        for (int k = 0; k < 3; ++k)
            s_pad.host[i][k].store(w[k], std::memory_order_release);
    }
    s_pad.record_seq.store(seq + 2, std::memory_order_release);
}

// A consistent copy of host record `port` (0..3), taken without the lock.
__attribute__((always_inline)) inline cell_pad_host_record read_record(uint32_t port)
{
    uint64_t w[3];
    for (;;) {
        const uint32_t before = s_pad.record_seq.load(std::memory_order_acquire);
        // Acquire loads keep the second look at the count after them.
        for (int k = 0; k < 3; ++k)
            w[k] = s_pad.host[port][k].load(std::memory_order_acquire);
        // An odd count means the words were being written; a changed one, say 6 before and 8
        // after, means they may mix two publications. Both cases copy again. A writer needs only
        // twelve word stores, so the loop does not sleep.
        if ((before & 1) == 0 && s_pad.record_seq.load(std::memory_order_relaxed) == before)
            break;
    }
    cell_pad_host_record r;
    std::memcpy(&r, w, sizeof r);
    return r;
}

void publish_reset_records()
{
    cell_pad_host_record rec[CELL_PAD_HOST_PADS];
    for (auto& r : rec)
        r = reset_record();
    std::lock_guard<std::mutex> g(s_pad.record_lock);
    publish_records(rec);
}

// The acquire here pairs with the release in poll_unlock, so each holder sees the empty_until
// values the last one left, although they are not atomic.
bool poll_try_lock()
{
    uint32_t expected = 0;
    return s_pad.poll_lock.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

void poll_unlock()
{
    s_pad.poll_lock.store(0, std::memory_order_release);
}

// Waits for a poll in progress (End and the source load).
void poll_lock_wait()
{
    while (!poll_try_lock())
        host_sleep_ns(0);
}

bool initialized()
{
    return s_pad.initialized.load(std::memory_order_acquire) != 0;
}

void load_source()
{
    // The exchange makes this a single attempt until pad_reset. A failed attempt counts too:
    // source then stays null and controllers are not looked for again.
    if (s_pad.source_tried.exchange(true))
        return;
    char why[160] = {};
    const host_pad_source* src = host_pad_current(why, sizeof why);
    if (src)
        host_log(k_log_cell_pad, "pads from SDL2 game controllers\n");
    else
        host_log(k_log_cell_pad, "no SDL2 game controllers (%s): no controller pads\n", why);
    s_pad.source.store(src, std::memory_order_release);
}

void convert(const host_pad_state& x, cell_pad_host_record& r)
{
    struct map {
        uint16_t from, to;
    };
    static constexpr map k_map[] = {
        {host_pad_dpad_up, btn_up}, {host_pad_dpad_down, btn_down}, {host_pad_dpad_left, btn_left},
        {host_pad_dpad_right, btn_right}, {host_pad_start, btn_start}, {host_pad_back, btn_select},
        {host_pad_left_thumb, btn_l3}, {host_pad_right_thumb, btn_r3}, {host_pad_left_shoulder, btn_l1},
        {host_pad_right_shoulder, btn_r1}, {host_pad_a, btn_cross}, {host_pad_b, btn_circle},
        {host_pad_x, btn_square}, {host_pad_y, btn_triangle},
    };
    r = reset_record();
    r.connected = 1;
    for (const map& m : k_map)
        if (x.buttons & m.from)
            r.buttons |= m.to;
    // From 31 on the trigger also counts as a pressed button. At 30 only the analog value 30 is
    // passed on; at 31 the button bit is set, and fill_data_record then reports the pressure as
    // 255.
    if (x.left_trigger >= 31)
        r.buttons |= btn_l2;
    if (x.right_trigger >= 31)
        r.buttons |= btn_r2;
    // The Y axes grow upward on the controller and downward in the record.
    auto neg = [](int16_t v) { return v == -32768 ? 32767 : -static_cast<int32_t>(v); };
    r.left_x = cell_pad_stick_byte(x.left_x);
    r.left_y = cell_pad_stick_byte(neg(x.left_y));
    r.right_x = cell_pad_stick_byte(x.right_x);
    r.right_y = cell_pad_stick_byte(neg(x.right_y));
    r.left_trigger = x.left_trigger;
    r.right_trigger = x.right_trigger;
    // The order is that of words 8..17 in the data record; k_bit in fill_data_record must list the
    // buttons in the same order.
    static constexpr uint16_t k_pressure[10] = {btn_right, btn_left, btn_up, btn_down, btn_triangle,
                                                btn_circle, btn_cross, btn_square, btn_l1, btn_r1};
    for (int i = 0; i < 10; ++i)
        r.pressure[i] = (r.buttons & k_pressure[i]) ? 255 : 0;
}

// Record 0 from the keyboard of our window (only while slot 0 has no controller).
void keyboard_fallback(cell_pad_host_record& r)
{
    struct key {
        uint32_t vk;
        uint16_t bit;
    };
    static constexpr key k_keys[] = {
        {0x26, btn_up}, {0x28, btn_down}, {0x25, btn_left}, {0x27, btn_right},
        {'Z', btn_cross}, {'X', btn_circle}, {'A', btn_square}, {'S', btn_triangle},
        {'Q', btn_l1}, {'W', btn_r1}, {'1', btn_l2}, {'2', btn_r2},
        {0x0D, btn_start}, {0x09, btn_select},
    };
    constexpr uint32_t n = sizeof k_keys / sizeof k_keys[0];
    uint32_t vks[n];
    uint8_t down[n];
    for (uint32_t i = 0; i < n; ++i)
        vks[i] = k_keys[i].vk;
    const bool focused = host_window_keys_read(vks, n, down);
    // Port 0 counts as connected even when the window has no focus; the title then sees a pad at
    // rest, not one that was unplugged.
    r.connected = 1;
    // While the slot waits out its back-off, the record passed in still holds the previous poll's
    // keys, so it is cleared before the early return below.
    r.buttons = 0;
    r.left_x = r.left_y = r.right_x = r.right_y = 128;
    r.left_trigger = r.right_trigger = 0;
    if (!focused)
        return;
    for (uint32_t i = 0; i < n; ++i)
        if (down[i])
            r.buttons |= k_keys[i].bit;
    // The arrow keys move the left stick as well as the direction buttons. With opposite keys
    // held, left wins over right and up over down, though both button bits stay set.
    r.left_x = (r.buttons & btn_left) ? 0 : (r.buttons & btn_right) ? 255 : 128;
    r.left_y = (r.buttons & btn_up) ? 0 : (r.buttons & btn_down) ? 255 : 128;
    r.left_trigger = (r.buttons & btn_l2) ? 255 : 0;
    r.right_trigger = (r.buttons & btn_r2) ? 255 : 0;
    if (r.buttons && !s_pad.keyboard_announced.exchange(true)) {
        host_log(k_log_cell_pad, "keyboard fallback active on port 0 (no controller)\n");
        host_log_flush(host_log_stream::out);
    }
}

void store_u32(uint8_t* img, uint32_t off, uint32_t v)
{
    vm_put_be32(img + off, v);
}

bool store_record(uint32_t ea, const uint8_t* img, uint32_t n)
{
    // A null address and a failed store give the same answer, which the callers turn into
    // INVALID_PARAMETER.
    return ea != 0 && vm_rt_checked_store_bytes(ea, img, n);
}

// What a pad data record holds: nothing (an all-zero record), or the host
// record of its port with the port's setting and the lengths.
struct pad_data_fields {
    bool empty;
    // cfg is the full word count for the port's setting, and len is the count the title is told:
    // cfg for fresh data, else 0. They are kept apart because word 1 is built from cfg even when
    // len is 0.
    uint32_t setting, cfg, len;
    cell_pad_host_record h;
};

// Writes the fields into a zeroed 132-byte record: word i is big-endian at
// 4 + 2i, and every word but the sensor's fits its low byte, at 5 + 2i; words
// 24..63 stay 0.
__attribute__((always_inline)) inline void fill_data_record(uint8_t* img, const pad_data_fields& f)
{
    const cell_pad_host_record& h = f.h;
    vm_put_be32(img, f.len);
    // The low bits carry half the word count: 8 gives 0x74, 24 gives 0x7C and 28 gives 0x7E.
    img[5 + 2 * 1] = static_cast<uint8_t>(0x70 | (f.cfg / 2));
    img[5 + 2 * 2] = static_cast<uint8_t>(h.buttons & 0xFF);
    // Button bits from 0x0100 up land in word 3 moved down by eight: btn_cross, 0x4000, shows
    // there as 0x40.
    img[5 + 2 * 3] = static_cast<uint8_t>(h.buttons >> 8);
    img[5 + 2 * 4] = h.right_x;
    img[5 + 2 * 5] = h.right_y;
    img[5 + 2 * 6] = h.left_x;
    img[5 + 2 * 7] = h.left_y;
    if (f.setting & CELL_PAD_SETTING_PRESS) {
        // Words 8..19: the ten pressure bytes and the two triggers, each 255
        // while its button's bit is set in words 2 and 3 (a pressure word is a
        // byte, so always below 256).
        static constexpr uint16_t k_bit[12] = {
            btn_right, btn_left, btn_up, btn_down, btn_triangle, btn_circle,
            btn_cross, btn_square, btn_l1, btn_r1, btn_l2, btn_r2,
        };
        const uint8_t v[12] = {h.pressure[0], h.pressure[1], h.pressure[2], h.pressure[3],
                               h.pressure[4], h.pressure[5], h.pressure[6], h.pressure[7],
                               h.pressure[8], h.pressure[9], h.left_trigger, h.right_trigger};
#pragma GCC unroll 12
        // The button bit overrides the stored value. That matters for the keyboard, which sets
        // bits but no pressure bytes: a held Z has pressure 0 in the host record and still reads
        // 255 here.
        for (uint32_t i = 0; i < 12; ++i)
            img[5 + 2 * (8 + i)] = (h.buttons & k_bit[i]) ? 255 : v[i];
    }
    if (f.setting & CELL_PAD_SETTING_SENSOR) {
        const uint8_t sensor[8] = {0x02, 0x00, 0x01, 0x8F, 0x02, 0x00, 0x02, 0x00};   // 512, 399, 512, 512
        // Bytes 44..51, which are words 20..23. They are copied as pairs because 399 and 512 do
        // not fit in a low byte.
        std::memcpy(img + 4 + 2 * 20, sensor, sizeof sensor);
    }
}

// The pad data record of every GetData: written in place when no store into
// its bytes needs more than itself (outside the write watch, no reservation
// breaks, no line of it marked by an SPU), else built aside and stored through
// the runtime store sequence.
__attribute__((always_inline)) inline bool store_data_record(uint32_t ea, const pad_data_fields& f)
{
    static_assert(CELL_PAD_DATA_BYTES > 128 && CELL_PAD_DATA_BYTES <= 256);
    uint8_t* p = ea != 0 ? vm_span(ea, CELL_PAD_DATA_BYTES) : nullptr;
    if (!p)
        return false;
    if (vm_rt::span_is_bare(ea, 128) && vm_rt::span_is_bare(ea + 128, CELL_PAD_DATA_BYTES - 128)) [[likely]] {
        // Eight 16-byte stores and one of 4. The compiler turns a clear of
        // this size into a string store, slow to start, unless it cannot see
        // that the stored value is zero.
        __m128i zero = _mm_setzero_si128();
        asm("" : "+x"(zero));
        for (uint32_t k = 0; k < 128; k += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k), zero);
        // Taken from the same register, so the compiler cannot recognise the last 4 bytes as a
        // constant zero either. 128 + 4 makes the 132 bytes.
        const uint32_t tail = static_cast<uint32_t>(_mm_cvtsi128_si32(zero));
        std::memcpy(p + 128, &tail, 4);
        // The clear has to come first: fill_data_record writes only the bytes it has values for
        // and relies on zeros elsewhere. An empty record is finished at this point.
        if (!f.empty)
            fill_data_record(p, f);
        return true;
    }
    // This way the guest's bytes are touched by one complete store, so whatever watches them sees
    // the finished record.
    uint8_t img[CELL_PAD_DATA_BYTES] = {};
    if (!f.empty)
        fill_data_record(img, f);
    return vm_rt_checked_store_bytes(ea, img, CELL_PAD_DATA_BYTES);
}

// Port settings and connection state of the info records: fills the fields of
// GetInfo2 and PeriphGetInfo (the class arrays stay 0) and answers the count of
// connected ports.
uint32_t fill_info(uint8_t* img)
{
    const uint32_t max = s_pad.max_connect.load(std::memory_order_acquire);
    // Host pads exist for the first four ports only. With a max of 7, ports 4..6 keep status 0
    // from the zeroed image.
    const uint32_t host_ports = max < CELL_PAD_HOST_PADS ? max : CELL_PAD_HOST_PADS;
    uint32_t connected = 0;
    for (uint32_t i = 0; i < host_ports; ++i) {
        // Reading a change uses it up. GetInfo, GetInfo2 and PeriphGetInfo share the flag, so only
        // the first of them to run after a change reports it.
        const bool changed = s_pad.port_changed[i].exchange(0) != 0;
        // Port 0 is reported as connected whatever its record says, even with no controller and
        // the keyboard switched off.
        const bool on = i == 0 || cell_pad_host_record_of(i).connected;
        // Bit 0 is connected and bit 1 is changed: 3 for a pad that just arrived, 1 for one that
        // stays, 2 for one that just left, 0 for an empty port.
        uint32_t status = on ? (changed ? 3 : 1) : (changed ? 2 : 0);
        store_u32(img, 12 + 4 * i, status);
        if (!on)
            continue;
        ++connected;
        // The image is a run of arrays with seven 32-bit entries each, starting at 12, 40, 68 and
        // 96. Port 2 thus has its status at 20 and its setting at 48.
        store_u32(img, 40 + 4 * i, s_pad.port_setting[i].load(std::memory_order_relaxed));
        store_u32(img, 68 + 4 * i, DEVICE_CAPABILITY);
        store_u32(img, 96 + 4 * i, 0);
    }
    store_u32(img, 0, max);
    store_u32(img, 4, connected);
    return connected;
}

uint64_t info_call(uint32_t ea, uint32_t bytes)
{
    if (!initialized())
        return CELL_PAD_ERROR_UNINITIALIZED;
    if (ea == 0)
        return CELL_PAD_ERROR_INVALID_PARAMETER;
    pad_poll_backend();
    // Sized for PeriphGetInfo in both cases; `bytes` decides how much of the image reaches the
    // title.
    uint8_t img[CELL_PAD_PERIPH_INFO_BYTES] = {};
    fill_info(img);
    return store_record(ea, img, bytes) ? CELL_PAD_OK : CELL_PAD_ERROR_INVALID_PARAMETER;
}

// The port checks shared by the mode calls: UNINITIALIZED, then port > 6.
uint64_t port_check(uint32_t port)
{
    if (!initialized())
        return CELL_PAD_ERROR_UNINITIALIZED;
    // The bound is the seven ports there can be, not max_connect, so a mode may be set on a port
    // that GetData refuses. Callers test the answer as a truth value, which relies on CELL_PAD_OK
    // being 0.
    return port < CELL_PAD_PORTS ? CELL_PAD_OK : CELL_PAD_ERROR_INVALID_PARAMETER;
}

} // namespace

// Values from -7849 to 7849 are the dead zone and give 128. Beyond it the scale starts again from
// zero, so leaving the zone causes no jump: 20308 gives 12459 / 24918 = 0.5, then 64, then 192.
uint8_t cell_pad_stick_byte(int32_t a)
{
    float v = 0.0f;
    if (a >= 7850)
        v = static_cast<float>(a - 7849) / 24918.0f;
    else if (a <= -7850)
        v = static_cast<float>(a + 7849) / 24918.0f;
    v *= 128.0f;
    // The two ends are not symmetric around 128. 32767 scales to exactly 128 and is held at 127,
    // giving 255; -32768 falls just below -128 and is held there, giving 0.
    if (v < -128.0f)
        v = -128.0f;
    if (v > 127.0f)
        v = 127.0f;
    return static_cast<uint8_t>(static_cast<int32_t>(v) + 128);
}

cell_pad_host_record cell_pad_host_record_of(uint32_t port)
{
    return read_record(port);
}

namespace {

// One poll; `gated` polls skip when the last one ran less than 4 ms ago. The
// gate reads the kernel's tick clock: a read that finds the gate closed costs
// no more than that, and a millisecond tick is all the gate and the empty
// slots' back-off need.
void poll(bool gated)
{
    const uint64_t now = host_clock_coarse_ms();
    // polled_once is needed beside the time: before the first poll last_poll_ms is 0 and says
    // nothing about a real poll.
    if (gated && s_pad.polled_once.load(std::memory_order_acquire) &&
        now - s_pad.last_poll_ms.load(std::memory_order_relaxed) < POLL_INTERVAL_MS)
        return;
    // When another thread is polling, this one returns at once and its caller works with the
    // records already published, so a title thread never waits here.
    if (!poll_try_lock())
        return;
    s_pad.last_poll_ms.store(now, std::memory_order_relaxed);
    const bool first = !s_pad.polled_once.exchange(true, std::memory_order_acq_rel);
    // Raised by every poll, whether the input changed or not: each port gets one GetData with a
    // non-zero length per poll.
    for (auto& f : s_pad.data_fresh)
        f.store(1, std::memory_order_relaxed);
    cell_pad_host_record rec[CELL_PAD_HOST_PADS];
    // Starts from the published records, so a slot skipped by the back-off below keeps its values
    // and only loses its connected mark.
    for (uint32_t i = 0; i < CELL_PAD_HOST_PADS; ++i)
        rec[i] = cell_pad_host_record_of(i);
    const host_pad_source* src = s_pad.source.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < CELL_PAD_HOST_PADS; ++i) {
        if (s_pad.empty_until[i] != 0 && now < s_pad.empty_until[i]) {
            rec[i].connected = 0;
            continue;
        }
        host_pad_state x;
        if (!src || !src->get_state(src->ctx, i, &x)) {
            rec[i] = reset_record();
            // Empty slots are asked again after 1000, 1250, 1500 and 1750 ms for slots 0..3, which
            // spreads the attempts over different polls. With now at 5000, slot 2 waits until
            // 6500, so a pad plugged in meanwhile shows up only then.
            s_pad.empty_until[i] = now + 1000 + 250 * i;
            continue;
        }
        s_pad.empty_until[i] = 0;
        convert(x, rec[i]);
    }
    // Has to follow the loop, which is what decides whether slot 0 has a controller. It also runs
    // during that slot's back-off, so the keyboard is read on every poll.
    if (!rec[0].connected && !s_sw.no_keyboard.on())
        keyboard_fallback(rec[0]);
    {
        std::lock_guard<std::mutex> g(s_pad.record_lock);
        publish_records(rec);
    }
    if (first) {
        // Port 0 is always present to the title, so its arrival is announced once, by the first
        // poll, and the loop below leaves it out. When that first poll is Init's own, Init clears
        // the mark again.
        s_pad.port_reported[0].store(1, std::memory_order_relaxed);
        s_pad.port_changed[0].store(1, std::memory_order_release);
    }
    for (uint32_t i = 1; i < CELL_PAD_HOST_PADS; ++i) {
        const uint32_t on = rec[i].connected ? 1 : 0;
        // The exchange returns the former state, so the flag goes up only on a difference. A pad
        // that leaves and returns between two info calls is reported as connected and changed.
        if (s_pad.port_reported[i].exchange(on) != on)
            s_pad.port_changed[i].store(1, std::memory_order_release);
    }
    poll_unlock();
}

} // namespace

void pad_poll_backend()
{
    poll(true);
}

uint64_t cellPadInit(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t max = lo32(r3);
    host_log(k_log_cell_pad, "Init(max_connect=%u)\n", max);
    if (initialized())
        return CELL_PAD_ERROR_ALREADY_INITIALIZED;
    if (max == 0 || max > 127)
        return CELL_PAD_ERROR_INVALID_PARAMETER;
    uint8_t expected = 0;
    // Two threads can both pass the test above; this exchange lets one of them go on and gives the
    // other the same error as a late caller.
    if (!s_pad.initialized.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
        return CELL_PAD_ERROR_ALREADY_INITIALIZED;
    // Values up to 127 are accepted but stored as at most 7, the number of ports there are.
    s_pad.max_connect.store(max < CELL_PAD_PORTS ? max : CELL_PAD_PORTS, std::memory_order_release);
    for (auto& s : s_pad.port_setting)
        s.store(0, std::memory_order_relaxed);
    // Drops what an earlier session left, so that sticks and buttons from before the last End
    // cannot show up.
    publish_reset_records();
    if (!s_pad.source_tried.load(std::memory_order_acquire)) {
        // The load runs under the poll lock, so no poll is under way while the source is being set
        // up. load_source checks source_tried again itself, in case another thread got there
        // first.
        poll_lock_wait();
        load_source();
        poll_unlock();
    }
    // The records were just reset: this poll runs even within 4 ms of the last.
    poll(false);
    // Pads that are already plugged in when the title starts are not news: the first GetInfo2
    // reports them with status 1, not 3. The stores below record their state for the next poll to
    // compare with.
    for (auto& c : s_pad.port_changed)
        c.store(0, std::memory_order_relaxed);
    s_pad.port_reported[0].store(1, std::memory_order_relaxed);
    for (uint32_t i = 1; i < CELL_PAD_HOST_PADS; ++i)
        s_pad.port_reported[i].store(cell_pad_host_record_of(i).connected ? 1 : 0, std::memory_order_relaxed);
    return CELL_PAD_OK;
}

uint64_t cellPadEnd(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log_cell_pad, "End()\n");
    if (!initialized())
        return CELL_PAD_ERROR_UNINITIALIZED;
    // Taking the lock and giving it straight back lets a running poll finish before the library is
    // marked as ended. The source stays loaded, so the next Init goes on using it.
    poll_lock_wait();
    poll_unlock();
    s_pad.initialized.store(0, std::memory_order_release);
    s_pad.max_connect.store(0, std::memory_order_release);
    return CELL_PAD_OK;
}

uint64_t cellPad_poll(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    // Before Init this does nothing and still answers OK.
    if (initialized())
        pad_poll_backend();
    return CELL_PAD_OK;
}

namespace {

cell_pad_hooks s_hooks;

// The record is written: the title patches' filter sees it before the title does.
uint64_t stored(uint32_t port, uint32_t ea, bool ok)
{
    if (!ok)
        return CELL_PAD_ERROR_INVALID_PARAMETER;
    // The filter gets the guest address and runs only after a successful store. That includes
    // empty records, so it cannot count on a connected pad.
    if (s_hooks.filter)
        s_hooks.filter(port, ea);
    return CELL_PAD_OK;
}

} // namespace

HOST_STATE_NONE(cell_pad_hooks, "start-up wiring");

void cell_pad_set_hooks(const cell_pad_hooks& hooks)
{
    // Replaces the whole set: a hook left empty in the new one is gone, and the callers test each
    // before using it.
    s_hooks = hooks;
}

cell_pad_hooks cell_pad_installed_hooks()
{
    return s_hooks;
}

uint64_t cellPadGetData(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t port = lo32(r3);
    const uint32_t ea = lo32(r4);
    // The title's per-frame heartbeat: the patches run first, whatever the checks answer.
    if (s_hooks.tweak_tick)
        s_hooks.tweak_tick();
    if (s_hooks.pace)
        s_hooks.pace(port);
    // The plain load comes first so that later calls skip the locked exchange; the exchange then
    // picks one thread to write the line.
    if (!s_pad.getdata_logged.load(std::memory_order_relaxed) && !s_pad.getdata_logged.exchange(true))
        host_log(k_log_cell_pad, "GetData polling begins (port %u)\n", port);
    if (!initialized())
        return CELL_PAD_ERROR_UNINITIALIZED;
    // The bound is what Init stored: after Init with 1, port 1 is refused here although the mode
    // calls accept it.
    if (ea == 0 || port >= s_pad.max_connect.load(std::memory_order_acquire))
        return CELL_PAD_ERROR_INVALID_PARAMETER;
    pad_poll_backend();
    pad_data_fields f{};
    f.empty = true;
    // Ports 4..6 have no host pad behind them. They answer OK with an all-zero record, and this
    // must come before read_record, which indexes four records.
    if (port >= CELL_PAD_HOST_PADS)
        return stored(port, ea, store_data_record(ea, f));
    // A private copy for this call: the published record stays as the poll made it for other
    // readers.
    f.h = read_record(port);
    cell_pad_input_inject(port, f.h);
    // Port 0 goes on even when not connected, and the title then gets a pad at rest.
    if (port != 0 && !f.h.connected)
        return stored(port, ea, store_data_record(ea, f));
    f.empty = false;
    f.setting = s_pad.port_setting[port].load(std::memory_order_relaxed);
    // The sensor setting wins: with it the length is 28 even without the press setting, and words
    // 8..19 are then zeros.
    f.cfg = (f.setting & CELL_PAD_SETTING_SENSOR) ? 28 : (f.setting & CELL_PAD_SETTING_PRESS) ? 24 : 8;
    f.len = f.cfg;
    // The flag is exchanged only when set: a read between two polls costs no
    // locked instruction.
    if (!s_sw.always_change.on() && (s_pad.data_fresh[port].load(std::memory_order_relaxed) == 0 ||
                                     s_pad.data_fresh[port].exchange(0) == 0))
        f.len = 0;
    cell_pad_input_apply(port, f.h, f.len);
    return stored(port, ea, store_data_record(ea, f));
}

uint64_t cellPadGetInfo2(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return info_call(lo32(r3), CELL_PAD_INFO2_BYTES);
}

uint64_t cellPadPeriphGetInfo(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint64_t rc = info_call(lo32(r3), CELL_PAD_PERIPH_INFO_BYTES);
    // The values for the log are read back from the title's record, which is sound only after OK,
    // when the store is known to have worked.
    if (rc == CELL_PAD_OK && s_pad.periph_logs.take()) {
        const uint32_t ea = lo32(r3);
        host_log(k_log_cell_pad, "PeriphGetInfo(max=%u now=%u) -> STANDARD class\n", vm_checked_load32(ea),
                 vm_checked_load32(ea + 4));
    }
    return rc;
}

uint64_t cellPadGetInfo(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t ea = lo32(r3);
    if (!initialized())
        return CELL_PAD_ERROR_UNINITIALIZED;
    if (ea == 0)
        return CELL_PAD_ERROR_INVALID_PARAMETER;
    pad_poll_backend();
    const uint32_t max = s_pad.max_connect.load(std::memory_order_acquire);
    uint8_t img[CELL_PAD_INFO_BYTES] = {};
    uint32_t connected = 0;
    for (uint32_t i = 0; i < CELL_PAD_PORTS; ++i) {
        // The range tests come before the record lookup because the loop runs over seven ports and
        // only four have records.
        const bool on = i < max && i < CELL_PAD_HOST_PADS && (i == 0 || cell_pad_host_record_of(i).connected);
        const bool changed = i < CELL_PAD_HOST_PADS && s_pad.port_changed[i].exchange(0) != 0;
        if (on) {
            ++connected;
            // This layout has room for 127 entries per array: two-byte entries from 12 and from
            // 266, then one-byte states from 520. Port 1 uses bytes 14, 268 and 521.
            img[12 + 2 * i] = 0x05;
            img[13 + 2 * i] = 0x4C;
            img[266 + 2 * i] = 0x02;
            img[267 + 2 * i] = 0x68;
        }
        // The same two bits as the status in fill_info, here in one byte per port.
        img[520 + i] = static_cast<uint8_t>((on ? 1 : 0) | (changed ? 2 : 0));
    }
    store_u32(img, 0, max);
    store_u32(img, 4, connected);
    return store_record(ea, img, sizeof img) ? CELL_PAD_OK : CELL_PAD_ERROR_INVALID_PARAMETER;
}

uint64_t cellPadSetPortSetting(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t port = lo32(r3);
    const uint32_t setting = lo32(r4);
    host_log(k_log_cell_pad, "SetPortSetting(port=%u, setting=0x%X)\n", port, setting);
    if (const uint64_t rc = port_check(port))
        return rc;
    // Replaces the whole word, so it also overrides what SetPressMode and SetSensorMode did
    // before.
    s_pad.port_setting[port].store(setting, std::memory_order_relaxed);
    return CELL_PAD_OK;
}

uint64_t cellPadSetPressMode(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t port = lo32(r3);
    if (const uint64_t rc = port_check(port))
        return rc;
    // The atomic or and and change this one bit only, so a SetSensorMode running on another thread
    // is not lost.
    if (lo32(r4))
        s_pad.port_setting[port].fetch_or(CELL_PAD_SETTING_PRESS);
    else
        s_pad.port_setting[port].fetch_and(~CELL_PAD_SETTING_PRESS);
    return CELL_PAD_OK;
}

uint64_t cellPadSetSensorMode(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t port = lo32(r3);
    if (const uint64_t rc = port_check(port))
        return rc;
    const bool on = lo32(r4) != 0;
    const uint32_t before = on ? s_pad.port_setting[port].fetch_or(CELL_PAD_SETTING_SENSOR)
                               : s_pad.port_setting[port].fetch_and(~CELL_PAD_SETTING_SENSOR);
    // Logs real changes only: a title that turns the sensor on every frame leaves one line.
    if (((before & CELL_PAD_SETTING_SENSOR) != 0) != on)
        host_log(k_log_cell_pad, "SetSensorMode(port %u) -> %s\n", port, on ? "on" : "off");
    return CELL_PAD_OK;
}

uint64_t cellPadInfoPressMode(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint64_t rc = port_check(lo32(r3));
    // A non-zero check result is the error itself; a valid port answers 1, whatever mode is set on
    // it.
    return rc ? rc : 1;
}

uint64_t cellPadInfoSensorMode(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint64_t rc = port_check(lo32(r3));
    return rc ? rc : 1;
}

uint64_t cellPadClearBuf(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    // Only the checks matter here: GetData hands out the newest record, and no queue of older ones
    // exists to be emptied.
    return port_check(lo32(r3));
}

uint64_t cellPadGetCapabilityInfo(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                  uint64_t)
{
    if (const uint64_t rc = port_check(lo32(r3)))
        return rc;
    const uint32_t ea = lo32(r4);
    uint8_t img[256] = {};
    store_u32(img, 0, DEVICE_CAPABILITY);
    // A null address is not tested before this point; store_record refuses it and the call answers
    // INVALID_PARAMETER.
    return store_record(ea, img, sizeof img) ? CELL_PAD_OK : CELL_PAD_ERROR_INVALID_PARAMETER;
}

uint64_t cellPadSetActDirect(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t port = lo32(r3);
    const uint32_t ea = lo32(r4);
    if (const uint64_t rc = port_check(port))
        return rc;
    // All 8 bytes must be readable, though only the first two are used.
    const uint8_t* act = ea ? vm_span(ea, 8) : nullptr;
    if (!act)
        return CELL_PAD_ERROR_INVALID_PARAMETER;
    const host_pad_source* src = s_pad.source.load(std::memory_order_acquire);
    // With no pad to shake, the request is dropped and the title still gets OK.
    if (port < CELL_PAD_HOST_PADS && src && cell_pad_host_record_of(port).connected) {
        // Multiplying by 257 spreads 0..255 over the whole 16-bit range: 128 becomes 32896 and 255
        // becomes 65535. The other motor has no steps, so any non-zero byte means full strength.
        const uint16_t low = static_cast<uint16_t>(act[1] * 257u);
        const uint16_t high = act[0] ? 65535 : 0;
        src->set_rumble(src->ctx, port, low, high);
    }
    return CELL_PAD_OK;
}

namespace {

void pad_reset()
{
    s_pad.initialized.store(0);
    s_pad.max_connect.store(0);
    for (auto& s : s_pad.port_setting)
        s.store(0);
    // Goes through the normal publication, so record_seq counts on and is not set back to 0; a
    // reader in the middle of a copy notices the change and tries again.
    publish_reset_records();
    for (uint32_t i = 0; i < CELL_PAD_HOST_PADS; ++i) {
        s_pad.empty_until[i] = 0;
        s_pad.data_fresh[i].store(0);
        s_pad.port_reported[i].store(0);
        s_pad.port_changed[i].store(0);
    }
    s_pad.poll_lock.store(0);
    s_pad.source.store(nullptr);
    // Lets the next Init look for controllers again, which it otherwise does only once.
    s_pad.source_tried.store(false);
    s_pad.last_poll_ms.store(0);
    // The next poll then counts as a first one: it passes the gate and marks port 0 as changed.
    s_pad.polled_once.store(false);
    s_pad.keyboard_announced.store(false);
    s_pad.getdata_logged.store(false);
    s_pad.periph_logs.reset();
}

} // namespace

HOST_STATE_UNIT(cell_pad, host_floor::firmware, pad_reset);
