// The frame-rate patch's set-up and hooks: the boot check and K words, the
// guard that switches interpolation on and off, the three skipped call sites,
// the pad filter that freezes input on in-between frames, the vblank period and
// the logic-flip count. The per-frame pacer is zfl_fps_pacer.cpp.
#include "src/patches/zfl_fps_internal.h"
#include "src/patches/zfl_patches.h"

#include "runtime/gcm/gcm_display.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/vm/vm_guest_words.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>

zfl_fps_settings g_zfl_fps_settings;
// True while an in-between frame is being produced; the pad filter then replays old input and the
// skipped call sites stay quiet.
std::atomic<bool> g_zfl_fps_hold{false};
// Number of flips that belong to in-between frames; zfl_fps_logic_flips subtracts it from the
// total.
std::atomic<uint32_t> g_zfl_fps_between{0};

namespace {

struct fps_switches {
    host_switch fps{"ZFL_FPS", host_switch_kind::integer, host_floor::launcher, "",
                    "60, 90 or 120: the title draws 2, 3 or 4 interpolated frames per 30 Hz logic step; 30: the "
                    "stock title with the frame log only"};
    host_switch log{"ZFL_FPS_LOG", host_switch_kind::text, host_floor::launcher, "",
                    "path of the frame-rate patch's CSV frame log, one line per frame"};
    host_switch pace{"ZFL_FPS_PACE", host_switch_kind::text, host_floor::launcher, "",
                     "'frames': fixed cadence instead of the host-clock pacer"};
    host_switch menus{"ZFL_FPS_MENUS", host_switch_kind::flag, host_floor::launcher, "off",
                      "'1': interpolate in every sequence, not only on a course"};
    host_switch ui{"ZFL_FPS_UI", host_switch_kind::text, host_floor::launcher, "",
                   "'frames': keep the three skipped call sites running on every frame"};
    host_switch debug{"ZFL_FPS_DEBUG", host_switch_kind::flag, host_floor::launcher, "off",
                      "'1': print six of the title's objects when interpolation switches on"};
};
HOST_SWITCHES(fps_switches) s_sw;

constexpr uint32_t kPadPorts = 8;
constexpr uint32_t kPadRecordBytes = 132;

// The frame-rate patch's own words: the divisor saved at the guard's switch-on
// and the pad filter's copies, one lock per port (any thread may read a port).
struct fps_state {
    std::atomic<uint32_t> stock_div{0};
    struct saved_record {
        std::mutex lock;
        bool have = false;
        uint8_t bytes[kPadRecordBytes] = {};
    } pads[kPadPorts];
};
fps_state s_fps;

// Returns the patch to its off state. The saved pad bytes may stay, because have = false keeps
// them from being replayed.
void fps_reset()
{
    g_zfl_fps.store(0, std::memory_order_relaxed);
    g_zfl_fps_settings.n.store(0, std::memory_order_relaxed);
    g_zfl_fps_settings.k.store(0, std::memory_order_relaxed);
    g_zfl_fps_settings.fixed.store(false, std::memory_order_relaxed);
    g_zfl_fps_settings.menus.store(false, std::memory_order_relaxed);
    g_zfl_fps_settings.ui.store(false, std::memory_order_relaxed);
    g_zfl_fps_hold.store(false, std::memory_order_relaxed);
    g_zfl_fps_between.store(0, std::memory_order_relaxed);
    s_fps.stock_div.store(0, std::memory_order_relaxed);
    for (auto& p : s_fps.pads) {
        std::lock_guard hold(p.lock);
        p.have = false;
    }
}

// Writes the float's bit pattern as a 32-bit word: 12.0 is stored as 0x41400000.
void store_f32(uint32_t ea, float v)
{
    vm_rt_checked32(ea, std::bit_cast<uint32_t>(v));
}

// The six objects ZFL_FPS_DEBUG prints: {slot, offset into the method table}.
constexpr uint32_t kDebugObjects[6][2] = {
    {0x018A414C, 12}, {0x018A4154, 12}, {0x0185EFE0, 16}, {0x018A7104, 64}, {0x018A7100, 64}, {0x018A7128, 64},
};

void print_debug_objects()
{
    // Follows slot, object, method table, descriptor and code address, testing each pointer before
    // reading through it. A broken link prints as 0 and does not stop the remaining objects.
    for (const auto& [slot, offset] : kDebugObjects) {
        const uint32_t obj = vm_checked_load32(slot);
        const uint32_t table = zfl_pointer_valid(obj) ? vm_checked_load32(obj) : 0;
        uint32_t code = 0;
        if (zfl_pointer_valid(table)) {
            const uint32_t desc = vm_checked_load32(table + offset);
            code = zfl_pointer_valid(desc) ? vm_checked_load32(desc) : 0;
        }
        host_log(k_log_fps, "[0x%X] obj 0x%X vtable 0x%X +0x%X -> 0x%X\n", slot, obj, table, offset, code);
    }
}

bool in_between_and_skipping()
{
    return g_zfl_fps_hold.load(std::memory_order_acquire) && !g_zfl_fps_settings.ui.load(std::memory_order_relaxed);
}

} // namespace

HOST_STATE_UNIT(zfl_fps, host_floor::launcher, fps_reset);

// Reads the switches, checks the guest words and publishes the settings. Interpolation itself
// stays off until zfl_fps_set_guard(true); a nonzero n only marks the patch as configured.
void zfl_fps_boot()
{
    if (!s_sw.fps.nonempty())
        return;
    const char* text = s_sw.fps.text();
    // Text that is not a number gives 0 and is refused below; "60fps" gives 60.
    const int v = std::atoi(text);
    const bool known = v == 30 || v == 60 || v == 90 || v == 120;
    // The log opens for 30 too, which is how the stock title can be recorded. An unknown rate is
    // refused first, so no log is opened for it.
    if (s_sw.log.nonempty()) {
        if (!known) {
            host_log(k_log_fps, "ZFL_FPS=%s ignored (use 60, 90 or 120)\n", text);
            return;
        }
        zfl_fps_log_open(s_sw.log.text());
    }
    if (v != 60 && v != 90 && v != 120) {
        if (v != 30)
            host_log(k_log_fps, "ZFL_FPS=%s ignored (use 60, 90 or 120)\n", text);
        else if (zfl_fps_log_is_open())
            host_log(k_log_fps, "ZFL_FPS=30: stock route, frame log only\n");
        return;
    }
    // These words must hold their expected starting values, 0, 0, 0 and 2. Anything else means the
    // addresses do not fit the loaded program, and writing to them would damage unrelated data.
    if (vm_checked_load32(kZflKWord) != 0 || vm_checked_load32(kZflKIntWord) != 0 ||
        vm_checked_load32(kZflFractionWord) != 0 || vm_checked_load32(kZflDivisorWord) != 2) {
        host_log(k_log_fps, "guest words at 0x%08X are not this build's layout; ZFL_FPS off\n", kZflKWord);
        return;
    }
    const bool fixed = s_sw.pace.on() && std::strcmp(s_sw.pace.text(), "frames") == 0;
    const bool menus = s_sw.menus.first_char() == '1';
    const bool ui = s_sw.ui.on() && std::strcmp(s_sw.ui.text(), "frames") == 0;
    // Gives the frames per logic step, v / 30, in integer arithmetic: 60 * 137 = 8220, shifted
    // right by 12, is 2; 90 gives 12330 and 3; 120 gives 16440 and 4.
    const int32_t n = ((v * 137) % 65536) >> 12;
    // With the fixed cadence K equals the frame count, so 90 gives K = 3; with the host clock K is
    // 12 at all three rates.
    const int32_t k = fixed ? n : 12;
    g_zfl_fps_settings.fixed.store(fixed, std::memory_order_relaxed);
    g_zfl_fps_settings.menus.store(menus, std::memory_order_relaxed);
    g_zfl_fps_settings.ui.store(ui, std::memory_order_relaxed);
    g_zfl_fps_settings.k.store(k, std::memory_order_relaxed);
    // Stored last and with release, so a thread that reads a nonzero n with acquire also sees the
    // four settings above.
    g_zfl_fps_settings.n.store(n, std::memory_order_release);
    store_f32(kZflKWord, static_cast<float>(k));
    vm_rt_checked32(kZflKIntWord, static_cast<uint32_t>(k));
    store_f32(kZflFractionWord, static_cast<float>(k));
    host_log(k_log_fps, "ZFL_FPS=%d: logic 30 Hz, frames interpolated (%s, K=%d)%s\n", v,
        fixed ? "fixed cadence" : "host clock", k, menus ? ", menus too" : ", course only");
}

// Switches interpolation on or off by rescaling the title's divisor word, then publishes the state
// in g_zfl_fps. How the divisor is scaled depends on the mode byte at the time of the call.
void zfl_fps_set_guard(bool on)
{
    // A repeated call must do nothing. With K = 12 and a nonzero mode, a second switch-on would
    // save the scaled divisor 24 as the stock value and write 288.
    if ((g_zfl_fps.load(std::memory_order_relaxed) != 0) == on)
        return;
    const uint32_t d = vm_checked_load32(kZflDivisorWord);
    uint8_t mode = 0;
    vm_checked_load_bytes(&mode, kZflModeByte, 1);
    const uint32_t k = static_cast<uint32_t>(g_zfl_fps_settings.k.load(std::memory_order_relaxed));
    if (on) {
        s_fps.stock_div.store(d, std::memory_order_relaxed);
        // For a stock divisor of 2 and K = 12, a nonzero mode gives 24 and mode 0 gives 12.
        vm_rt_checked32(kZflDivisorWord, mode ? k * d : k);
        vm_rt_checked32(kZflPhaseWord, 0);
        zfl_fps_pacer_reset_step();
    } else if (mode == 0) {
        vm_rt_checked32(kZflDivisorWord, s_fps.stock_div.load(std::memory_order_relaxed));
    } else {
        // Undoes the multiplication by K, so 24 / 12 gives 2 again. A value below K would divide
        // to 0, so 1 is used.
        vm_rt_checked32(kZflDivisorWord, d < k ? 1 : d / k);
        vm_rt_checked32(kZflPhaseWord, 0);
    }
    // The guest words are complete before this release store, so a thread that sees the guard on
    // also sees the new divisor.
    g_zfl_fps.store(on ? 1 : 0, std::memory_order_release);
    if (on && s_sw.debug.first_char() == '1')
        print_debug_objects();
    const uint32_t seq_obj = vm_checked_load32(kZflSequencePtr);
    const uint32_t seq = zfl_pointer_valid(seq_obj) ? vm_checked_load32(seq_obj + 12) : 0;
    const uint32_t rate_obj = vm_checked_load32(kZflRateObjectPtr);
    const uint32_t fps = zfl_pointer_valid(rate_obj) ? vm_checked_load32(rate_obj + 0x260) : 0;
    host_log(k_log_fps, "seq=0x%X fps=%u: interpolation %s\n", seq, fps, on ? "on" : "off");
}

// Tells the caller whether to leave out the call that returns to return_address: 1 skips it, 0
// lets it run. Addresses not listed run as usual, and with the guard off so do the listed ones.
int zfl_fps_skip_icall(uint32_t return_address, uint64_t* r4)
{
    if (!g_zfl_fps.load(std::memory_order_acquire))
        return 0;
    switch (return_address) {
    case 0x009D58BC:
        zfl_fps_poll(0);
        // The guard is read again because the poll just above may have switched it. This call is
        // never skipped; on an in-between frame only its r4 argument is cleared.
        if (g_zfl_fps.load(std::memory_order_acquire) && in_between_and_skipping() && r4)
            *r4 = 0;
        return 0;
    case 0x0001AFF0:
    case 0x0001B078:
    case 0x0001B0A4:
        return in_between_and_skipping() ? 1 : 0;
    default:
        return 0;
    }
}

// Freezes input between logic steps: on an in-between frame the port's record is overwritten with
// the last saved one, otherwise the fresh record is saved. A button pressed during an in-between
// frame thus shows up at the next read outside one.
void zfl_fps_pad_filter(uint32_t port, uint32_t record)
{
    if (record == 0 || port >= kPadPorts || g_zfl_fps_settings.n.load(std::memory_order_acquire) == 0)
        return;
    uint8_t* guest = vm_span(record, kPadRecordBytes);
    if (!guest)
        return;
    auto& saved = s_fps.pads[port];
    // Held through the copy in either direction, so two threads reading the same port cannot mix
    // halves of two records.
    std::lock_guard hold(saved.lock);
    // Without a saved record there is nothing to replay, so a port's first read passes through and
    // is saved even on an in-between frame.
    if (g_zfl_fps.load(std::memory_order_acquire) && g_zfl_fps_hold.load(std::memory_order_acquire) && saved.have) {
        vm_block_store(record, saved.bytes, kPadRecordBytes);   // one block write, as the record itself
        return;
    }
    std::memcpy(saved.bytes, guest, kPadRecordBytes);
    saved.have = true;
}

double zfl_fps_vblank_ms()
{
    const int32_t n = g_zfl_fps_settings.n.load(std::memory_order_relaxed);
    // Returns 0, meaning no period of its own, while the guard is off and for 30 and 60.
    if (!g_zfl_fps.load(std::memory_order_relaxed) || n <= 2)
        return 0;
    // n = 3 gives 11.11 ms (90 Hz) and n = 4 gives 8.33 ms (120 Hz).
    return 1000.0 / (30.0 * n);
}

uint32_t zfl_fps_logic_flips()
{
    // With 300 flips, 200 of them in-between, the result is 100 logic flips.
    return cellGcm_flip_request_count() - g_zfl_fps_between.load(std::memory_order_relaxed);
}
