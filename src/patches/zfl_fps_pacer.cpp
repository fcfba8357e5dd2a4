// The frame-rate patch's pacer: once for every frame the title runs (each
// change of its logic-flip word) it decides whether interpolation may run, where
// in the 30 Hz logic step the frame lies, writes the phase and fraction words,
// counts, reports every 10 s and writes the frame log. Pad reads of port 0 and
// the skip site 0x009D58BC enter it from whatever threads the title uses: a
// frame's step runs under one lock, and a second thread that finds the word
// already handled returns once the first is done, with this frame's flags.
#include "src/patches/zfl_fps_internal.h"
#include "src/patches/zfl_patches.h"

#include "runtime/gcm/gcm_display.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

constexpr double kStepMs = 33.333333333333336;
constexpr double kReportMs = 10000.0;

struct pacer_state {
    std::mutex lock;
    uint32_t last_flip = 0xFFFFFFFFu;
    double step_t0 = 0;
    double prev_ms = 0;
    double dt = 0;
    bool slow_host = false;
    int32_t prev_s = -1;
    int32_t prev_d = 0;
    uint64_t frames = 0;
    uint64_t steps = 0;
    double last_m = 0;
    bool have_ref = false;
    double rep_t = 0, rep_rc = 0;
    uint64_t rep_f = 0, rep_s = 0;
    std::FILE* log = nullptr;
    uint32_t log_lines = 0;
    // Whether a log is open, for the look before the lock: with the patch off
    // and no log every pad read passes by without taking it.
    std::atomic<bool> log_open{false};
};
pacer_state s_pace;

void pacer_reset()
{
    std::lock_guard hold(s_pace.lock);
    std::FILE* log = s_pace.log;
    s_pace.last_flip = 0xFFFFFFFFu;
    s_pace.step_t0 = s_pace.prev_ms = s_pace.dt = 0;
    s_pace.slow_host = false;
    s_pace.prev_s = -1;
    s_pace.prev_d = 0;
    s_pace.frames = s_pace.steps = 0;
    s_pace.last_m = 0;
    s_pace.have_ref = false;
    s_pace.rep_t = s_pace.rep_rc = 0;
    s_pace.rep_f = s_pace.rep_s = 0;
    s_pace.log = nullptr;
    s_pace.log_lines = 0;
    s_pace.log_open.store(false, std::memory_order_relaxed);
    if (log)
        std::fclose(log);
}

// The host-clock pacer and the frame log want the fine clock; with fixed
// cadence only the 10 s line reads the time, and the coarse clock serves it at
// a fraction of the cost of every pad read.
double now_ms(bool fine)
{
    return fine ? static_cast<double>(host_clock_ns()) / 1e6 : static_cast<double>(host_clock_coarse_ms());
}

float guest_f32(uint32_t ea)
{
    return std::bit_cast<float>(vm_checked_load32(ea));
}

// The sub-step of this frame by the host clock (the pacer's lock held).
int32_t host_clock_substep(double now, int32_t d, int32_t k)
{
    const double p = kStepMs * d / k;
    if (s_pace.prev_ms != 0) {
        const double dt = now - s_pace.prev_ms;
        s_pace.dt = s_pace.dt == 0 ? dt : s_pace.dt + 0.25 * (dt - s_pace.dt);
    }
    if (s_pace.dt > 35.0)
        s_pace.slow_host = true;
    else if (s_pace.dt < 31.0)
        s_pace.slow_host = false;

    if (s_pace.slow_host && s_pace.step_t0 != 0 && d == s_pace.prev_d) {
        int32_t s = std::max(s_pace.prev_s, 0) + k;
        if (s >= d)
            s = 0;
        s_pace.step_t0 = now - (static_cast<double>(s) / d) * p;
        return s;
    }
    if (s_pace.step_t0 == 0) {
        s_pace.step_t0 = now;
        return 0;
    }
    if (now + s_pace.dt / 2 >= s_pace.step_t0 + p) {
        const double next = s_pace.step_t0 + p;
        s_pace.step_t0 = now - next > 2 * p ? now : next;
        return 0;
    }
    int32_t s = static_cast<int32_t>(std::trunc((now - s_pace.step_t0) / p * d));
    if (s_pace.prev_s > 0 && d == s_pace.prev_d)
        s = std::max(s, s_pace.prev_s);
    return std::clamp(s, 1, std::max(d - 1, 1));
}

struct frame_view {
    int32_t s = -1, d = 0;
    float m = 0;
    uint32_t seq = 0, rfps = 0;
    float rclock = 0, phase = 0;
    uint8_t mode = 0;
};

// Reads the title's objects for the log and the guard (absent ones read 0).
void read_objects(frame_view& f, bool* seq_valid, bool* rate_valid)
{
    const uint32_t seq_obj = vm_checked_load32(kZflSequencePtr);
    *seq_valid = zfl_pointer_valid(seq_obj);
    f.seq = *seq_valid ? vm_checked_load32(seq_obj + 12) : 0;
    const uint32_t rate_obj = vm_checked_load32(kZflRateObjectPtr);
    *rate_valid = zfl_pointer_valid(rate_obj);
    if (*rate_valid) {
        f.rfps = vm_checked_load32(rate_obj + 0x260);
        f.rclock = guest_f32(rate_obj + 0x280);
        f.phase = guest_f32(rate_obj + 0x59C);
    }
    vm_checked_load_bytes(&f.mode, kZflModeByte, 1);
}

// One frame's step (the pacer's lock held): the guard, the sub-step, the words.
void step(frame_view& f, bool seq_valid, bool rate_valid, double now)
{
    const int32_t k = g_zfl_fps_settings.k.load(std::memory_order_relaxed);
    const bool menus = g_zfl_fps_settings.menus.load(std::memory_order_relaxed);
    if ((!menus && (!seq_valid || f.seq != kZflCourseSequence)) || !rate_valid || f.rfps != 30) {
        zfl_fps_set_guard(false);
        g_zfl_fps_hold.store(false, std::memory_order_release);
        return;
    }
    zfl_fps_set_guard(true);
    const uint32_t dw = vm_checked_load32(kZflDivisorWord);
    const int32_t d = dw >= 1 && dw <= 100000 ? static_cast<int32_t>(dw) : k;
    int32_t s;
    if (g_zfl_fps_settings.fixed.load(std::memory_order_relaxed)) {
        // The phase word + 1 in 64 bits: the title's counter may sit at the top of its range.
        const int64_t phase = static_cast<int32_t>(vm_checked_load32(kZflPhaseWord));
        const int64_t r = (phase + 1) % d;
        s = r < 0 ? 0 : static_cast<int32_t>(r);
    } else {
        s = host_clock_substep(now, d, k);
        vm_rt_checked32(kZflPhaseWord, static_cast<uint32_t>((d + s - 1) % d));
    }
    const int32_t x = s_pace.prev_s == -1 || d != s_pace.prev_d ? 1 : (s > 0 ? s : d) - s_pace.prev_s;
    const float m = static_cast<float>(1.0 / std::max(static_cast<double>(x) / d, 1.0 / 1024));
    vm_rt_checked32(kZflFractionWord, std::bit_cast<uint32_t>(m));

    s_pace.prev_ms = now;
    s_pace.prev_s = s;
    s_pace.prev_d = d;
    ++s_pace.frames;
    g_zfl_fps_hold.store(s != 0, std::memory_order_release);
    if (s != 0)
        g_zfl_fps_between.fetch_add(1, std::memory_order_relaxed);
    else
        ++s_pace.steps;

    const double rc = rate_valid ? f.rclock : 0;
    if (!s_pace.have_ref) {
        s_pace.have_ref = true;
        s_pace.rep_t = now, s_pace.rep_f = s_pace.frames, s_pace.rep_s = s_pace.steps, s_pace.rep_rc = rc;
    } else if (now - s_pace.rep_t >= kReportMs) {
        const double secs = (now - s_pace.rep_t) / 1000.0;
        host_log(k_log_fps, "%.1f frames/s, %.2f logic steps/s, renderer clock %.3f s/s (D=%d)\n",
            static_cast<double>(s_pace.frames - s_pace.rep_f) / secs,
            static_cast<double>(s_pace.steps - s_pace.rep_s) / secs, (rc - s_pace.rep_rc) / secs, d);
        s_pace.rep_t = now, s_pace.rep_f = s_pace.frames, s_pace.rep_s = s_pace.steps, s_pace.rep_rc = rc;
    }
    s_pace.last_m = m;
    f.s = s;
    f.d = d;
    f.m = m;
}

} // namespace

HOST_STATE_UNIT(zfl_fps_pacer, host_floor::launcher, pacer_reset);

void zfl_fps_pacer_reset_step()
{
    s_pace.step_t0 = 0;
    s_pace.prev_s = -1;
}

void zfl_fps_log_open(const char* path)
{
    std::lock_guard hold(s_pace.lock);
    if (s_pace.log)
        return;
    s_pace.log = std::fopen(path, "w");
    if (s_pace.log)
        host_file_printf(s_pace.log, "ms,flip,logic_flips,S,D,M,seq,rclock,rfps,slow,phase\n");
    s_pace.log_open.store(s_pace.log != nullptr, std::memory_order_release);
}

bool zfl_fps_log_is_open()
{
    std::lock_guard hold(s_pace.lock);
    return s_pace.log != nullptr;
}

void zfl_fps_poll(uint32_t port)
{
    if (port != 0)
        return;
    const bool patch_on = g_zfl_fps_settings.n.load(std::memory_order_acquire) != 0;
    if (!patch_on && !s_pace.log_open.load(std::memory_order_acquire))
        return;
    std::lock_guard hold(s_pace.lock);
    const uint32_t flips = cellGcm_flip_request_count();
    const uint32_t word = vm_checked_load32(kZflFlipWord);
    if (word == s_pace.last_flip)
        return;
    s_pace.last_flip = word;
    const double now = now_ms(!g_zfl_fps_settings.fixed.load(std::memory_order_relaxed) || s_pace.log);
    frame_view f;
    bool seq_valid = false, rate_valid = false;
    read_objects(f, &seq_valid, &rate_valid);
    if (patch_on)
        step(f, seq_valid, rate_valid, now);
    if (!g_zfl_fps.load(std::memory_order_relaxed))
        f.s = -1, f.d = 0, f.m = 0;
    if (s_pace.log) {
        host_file_printf(s_pace.log, "%.3f,%u,%u,%d,%d,%.4f,%u,%.4f,%u,%u,%.4f\n", now, flips,
            flips - g_zfl_fps_between.load(std::memory_order_relaxed), f.s, f.d, static_cast<double>(f.m), f.seq,
            static_cast<double>(f.rclock), f.rfps, f.mode, static_cast<double>(f.phase));
        if (++s_pace.log_lines % 32 == 0)
            std::fflush(s_pace.log);
    }
}

zfl_fps_counts zfl_fps_counts_now()
{
    std::lock_guard hold(s_pace.lock);
    return {s_pace.frames, s_pace.steps, g_zfl_fps_between.load(std::memory_order_relaxed),
        g_zfl_fps.load(std::memory_order_relaxed) != 0, g_zfl_fps_hold.load(std::memory_order_relaxed), s_pace.slow_host};
}
