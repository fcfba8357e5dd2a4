// The frame clock, the exit timer and the frame watchdog. Every RSX command of
// the title is decoded and rendered on the frame-clock thread; guest threads
// meet it only through the kick event, the flip state and the FIFO lock.
#include "src/frame_clock.h"

#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_fifo_kick.h"
#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/host/host_thread_sample.h"
#include "runtime/sysutil/sysutil_quit.h"
#include "src/launcher_log.h"
#include "src/title_port.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// fc_wd compares this only for inequality, so wrapping past the 32-bit limit does no harm.
std::atomic<uint32_t> g_fc_beat{0};
// Counts presents caused by a flip request; the keep-alive presents before the title's first flip
// are left out.
std::atomic<uint32_t> g_frames_presented{0};

namespace {

struct clock_switches {
    host_switch vblank_hz{"RT_VBLANK_HZ", host_switch_kind::text, host_floor::launcher, "59.94",
                          "the vblank rate in hertz, 10 to 1000 (fractions allowed)"};
    host_switch frame_wd{"FRAME_WD", host_switch_kind::integer, host_floor::launcher, "0",
                         "the milliseconds without frame-clock progress after which the watchdog reports; 0: none"};
};
HOST_SWITCHES(clock_switches) s_sw;

// At 59.94 Hz this is about four seconds of owed ticks.
constexpr uint32_t MAX_TICKS_PER_WAKE = 240;
// Bounds the sleep when no kick arrives, so vblank ticks still come due on time. At rates above
// 250 Hz one wait can span several ticks, which the burst loop in frame_clock_wake makes up.
constexpr uint32_t KICK_WAIT_MS = 4;
constexpr double DEFAULT_RATE_HZ = 59.94;
constexpr uint32_t WD_MAX_REPORTS = 400;
constexpr uint32_t WD_FRAMES = 32;
constexpr size_t WD_LINE = 2048;
constexpr size_t WD_LINE_LIMIT = 1968;

struct frame_clock_thread_state {
    frame_clock_config cfg;
    std::atomic<uint64_t> tid;   // the frame-clock thread, for the watchdog's samples
    std::atomic<uint32_t> hung_samples;
};
frame_clock_thread_state s_fc;

// The counters and the configuration as before the first start; the clock's
// thread runs only in a launched title, which never resets.
void frame_clock_reset()
{
    g_fc_beat.store(0);
    g_frames_presented.store(0);
    s_fc.cfg = frame_clock_config{};
    s_fc.tid.store(0);
    s_fc.hung_samples.store(0);
}

HOST_STATE_UNIT(frame_clock, host_floor::launcher, frame_clock_reset);

// Returns the configured rate, or the default when the text is empty, does not start with a number
// or lies outside 10 to 1000. "50" gives 50, "5" gives 59.94, and NaN fails both comparisons and
// also gives 59.94. Text after the number is ignored.
double vblank_rate()
{
    const char* v = s_sw.vblank_hz.live();
    if (!v || !*v)
        return DEFAULT_RATE_HZ;
    char* end = nullptr;
    const double hz = std::strtod(v, &end);
    return end != v && hz >= 10.0 && hz <= 1000.0 ? hz : DEFAULT_RATE_HZ;
}

void present_flip(frame_clock_loop* loop)
{
    // With the window gone the flip is still consumed and recorded below; only the drawing and the
    // count are left out.
    if (loop->window_alive) {
        loop->renderer.present();
        g_frames_presented.fetch_add(1, std::memory_order_acq_rel);
    }
    // Recording the current request count tells the end of frame_clock_wake that these flips have
    // been dealt with, so it presents again only for later ones.
    loop->flip_count = cellGcm_flip_request_count();
}

// The watchdog's report line: where the frame-clock thread is now.
void wd_report(uint64_t stalled_ms)
{
    uintptr_t frames[WD_FRAMES];
    const uint32_t n = host_thread_sample_stack(s_fc.tid.load(std::memory_order_acquire), frames, WD_FRAMES, 200);
    // No stack could be sampled, so no line is printed and the hung counter stays as it was.
    if (n == 0)
        return;
    const int hung = rsx_d3d12_frontend_get().window_not_responding();
    if (hung == 1)
        s_fc.hung_samples.fetch_add(1, std::memory_order_relaxed);
    char line[WD_LINE];
    int len = std::snprintf(line, sizeof line, "[FRAME-WD] frame thread stuck %" PRIu64 "ms (window-hung=%d):",
                            stalled_ms, hung);
    const uintptr_t program = host_program_base();
    // snprintf returns the length it wanted, which can exceed the buffer. Stopping at
    // WD_LINE_LIMIT means a next write starts only while len is below 1968, so sizeof line - len
    // stays at 81 or more and cannot wrap.
    for (uint32_t i = 0; i < n && len >= 0 && static_cast<size_t>(len) < WD_LINE_LIMIT; ++i) {
        char module[256];
        uintptr_t base = 0;
        // Addresses are printed relative to a load base so that they can be compared between runs:
        // the module's own base when it is known, otherwise the program's.
        if (host_module_of(frames[i], module, sizeof module, &base))
            len += std::snprintf(line + len, sizeof line - len, " %s+0x%llX", module,
                                 static_cast<unsigned long long>(frames[i] - base));
        else
            len += std::snprintf(line + len, sizeof line - len, " 0x%llX",
                                 static_cast<unsigned long long>(frames[i] - program));
    }
    host_log_raw(host_log_stream::err, "%s\n", line);
    host_log_flush(host_log_stream::err);
}

// Polls g_fc_beat and reports when it has not moved for m milliseconds, then again after each
// further m. With m = 100, a stall of 350 ms gives reports at about 100, 200 and 300 ms, then one
// resume line. The argument carries the milliseconds in the pointer itself, so nothing has to be
// freed.
void fc_wd(void* arg)
{
    const uint64_t m = reinterpret_cast<uintptr_t>(arg);
    // A short limit needs finer polling: a limit of 100 ms is checked every 25 ms, one of 2000 ms
    // every 100 ms.
    const uint64_t interval = m < 400 ? 25 : 100;
    uint32_t last_beat = g_fc_beat.load(std::memory_order_acquire);
    uint64_t t0 = host_clock_ms();
    uint64_t limit = m;
    host_log_first reports{WD_MAX_REPORTS};
    uint64_t longest = 0;
    for (;;) {
        host_sleep_ms(interval);
        const uint32_t beat = g_fc_beat.load(std::memory_order_acquire);
        const uint64_t now = host_clock_ms();
        if (beat != last_beat) {
            // limit rises above m only after a stall has reached the threshold, so ordinary
            // progress prints nothing.
            if (limit > m) {
                const uint64_t stall = now - t0;
                longest = std::max(longest, stall);
                host_log(k_log_frame_wd,
                         "frame thread resumed after %" PRIu64 "ms (longest %" PRIu64
                         "ms; window Not Responding samples so far: %d)\n",
                         stall, longest, static_cast<int>(s_fc.hung_samples.load(std::memory_order_relaxed)));
            }
            limit = m;
            last_beat = beat;
            t0 = now;
            continue;
        }
        if (now - t0 < limit)
            continue;
        // The take() budget caps the stack reports; limit advances either way, so the resume line
        // still appears once the budget is spent.
        if (reports.take())
            wd_report(now - t0);
        limit += m;
    }
}

void frame_clock_main(void*)
{
    // Published before the watchdog is created, so its first sample already has a thread to look
    // at.
    s_fc.tid.store(host_thread_current_id(), std::memory_order_release);
    const int64_t wd_ms = s_sw.frame_wd.int_or(10, 0);
    if (wd_ms > 0) {
        host_log(k_log_frame_wd, "frame thread watchdog armed: %dms\n", static_cast<int>(wd_ms));
        host_thread_options opt;
        opt.stack_size = 64 * 1024;
        opt.name = "fc_wd";
        host_thread_close(host_thread_create(fc_wd, reinterpret_cast<void*>(static_cast<uintptr_t>(wd_ms)), opt));
    }
    // The window-ghosting switch (RT_WINDOW_GHOSTING) has no counterpart on X11.
    frame_clock_loop loop;
    const rsx_d3d12_frontend& renderer = rsx_d3d12_frontend_get();
    // Initialisation, presenting and message pumping all run on this thread, as the loop that
    // calls them never leaves it.
    frame_clock_begin(&loop, s_fc.cfg, {renderer.init, title_port_present, renderer.pump_messages});
    for (;;)
        frame_clock_wake(&loop);
}

void exit_timer_main(void* arg)
{
    // The seconds arrive inside the pointer value; widening to 64 bits before multiplying keeps
    // long delays from overflowing.
    host_sleep_ms(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(arg)) * 1000);
    ps3_host_quit("--exit-after reached");
}

} // namespace

// Fills the loop state even when the renderer fails to start. Both started and window_alive then
// become false, and frame_clock_wake goes on ticking vblank and flip without rendering or draining
// the FIFO.
void frame_clock_begin(frame_clock_loop* loop, const frame_clock_config& cfg, const frame_clock_renderer& renderer)
{
    const char* title = cfg.title.empty() ? "corvane" : cfg.title.c_str();
    const bool ok = renderer.init(cfg.width, cfg.height, title) == 0;
    host_log(k_log_rsx, "%s backend init %s\n", "D3D12",
             !ok                                                      ? "FAILED"
             : cfg.hidden || rsx_d3d12_frontend_get().window_hidden() ? "OK -- window hidden"
                                                                      : "OK -- window open");
    const double rate = vblank_rate();
    host_log(k_log_rsx, "vblank ticker %.3f Hz\n", rate);
    *loop = frame_clock_loop{renderer, 1.0 / rate, host_clock_ns(), 0, 0, ok, ok};
}

// Runs one pass: wait, beat, owed ticks, flip, FIFO, window messages. The beat comes right after
// the wait, so a hang in any later step leaves g_fc_beat unchanged and the watchdog sees it.
void frame_clock_wake(frame_clock_loop* loop)
{
    cellGcm_fifo_kick_wait(KICK_WAIT_MS);
    g_fc_beat.fetch_add(1, std::memory_order_acq_rel);
    const double elapsed = static_cast<double>(host_clock_ns() - loop->start_ns) / 1e9;
    // Ticks follow the time since the start, so the rate does not drift; owed
    // ticks beyond one burst are dropped.
    if (elapsed >= static_cast<double>(loop->ticks) * loop->period_s) {
        // Tick k is due at k * period_s, so the first one is due at once. At 59.94 Hz a wake 50 ms
        // after the start runs ticks 0, 1 and 2 (due at 0, 16.7 and 33.4 ms); tick 3 waits until
        // 50.05 ms.
        uint32_t burst = 0;
        do {
            cellGcmTickVBlank();
            cellGcmTickFlip();
            if (loop->started) {
                // The pending flip is presented before the FIFO is drained, so commands that
                // follow the flip are not yet executed when the frame is shown.
                if (cellGcm_take_flip_pending())
                    present_flip(loop);
                cellGcm_rsx_process_fifo();
            }
            ++loop->ticks;
            ++burst;
        } while (elapsed >= static_cast<double>(loop->ticks) * loop->period_s && burst < MAX_TICKS_PER_WAKE);
        // After a full burst the count jumps to the next tick in the future. After a 10 s stall at
        // 59.94 Hz, 240 ticks run and ticks becomes 600, due at 10.01 s; the others are never
        // generated.
        if (burst == MAX_TICKS_PER_WAKE)
            loop->ticks = static_cast<uint64_t>(elapsed / loop->period_s) + 1;
    }
    if (!loop->started)
        return;
    // Repeated outside the tick loop because a kick can wake the thread when no tick is due, and
    // its commands should not wait for the next vblank.
    if (cellGcm_take_flip_pending())
        present_flip(loop);
    cellGcm_rsx_process_fifo();
    if (!loop->window_alive)
        return;
    if (loop->renderer.pump_messages() != 0) {
        ps3_host_quit("window closed");
        // Clearing this makes later wakes return before the pump, so the quit request is made
        // once, while ticks and FIFO draining continue for the guest.
        loop->window_alive = false;
        return;
    }
    const uint32_t n = cellGcm_flip_request_count();
    if (n != loop->flip_count) {
        // A flip requested during the drain, for example through a marker.
        loop->renderer.present();
        g_frames_presented.fetch_add(1, std::memory_order_acq_rel);
        loop->flip_count = n;
    } else if (loop->flip_count == 0) {
        loop->renderer.present();   // before the title's first flip: keep the window alive
    }
}

void frame_clock_start(const frame_clock_config& cfg)
{
    // Copied before the thread is created, because frame_clock_main reads it without a lock.
    s_fc.cfg = cfg;
    host_thread_options opt;
    opt.name = "frame_clock";
    host_thread_close(host_thread_create(frame_clock_main, nullptr, opt));
}

// The thread gets the number by value, and its handle is closed at once since nobody joins it.
void exit_timer_start(int32_t seconds)
{
    host_thread_options opt;
    opt.stack_size = 64 * 1024;
    opt.name = "exit_timer";
    host_thread_close(
        host_thread_create(exit_timer_main, reinterpret_cast<void*>(static_cast<uintptr_t>(seconds)), opt));
}

uint32_t ppu_boot_frames_presented()
{
    return g_frames_presented.load(std::memory_order_acquire);
}
