// The stall watch's thread and its reports. The watch only reads what the
// frame-clock thread publishes (the stall marks, the frame and flip counts)
// and signals threads briefly to sample their stacks; it changes nothing.
#include "runtime/d3d12/d3d12_stall.h"

#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_module_path.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_thread.h"
#include "runtime/host/host_thread_sample.h"
#include "runtime/host/host_thread_suspend.h"
#include "runtime/vm/vm.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Runs a watcher thread that wakes every 500 ms, compares the published heartbeat and the guest's
// flip count with what it saw before, and writes status lines and sampled stacks to the error log.
// Start-up fills the shared state and creates the thread last; the thread then loops over one step
// function, which decides what is due and hands the printing to helpers. The step's memory is
// plain data owned by whoever runs the step, while the thread ids and the stop flag are atomic
// because other threads touch them. Stopping raises the flag, wakes the thread and joins it.
d3d12_renderer& s_rd = d3d12_rd();

constexpr uint64_t WAKE_MS = 500;
constexpr uint64_t STATUS_MS = 5000;
constexpr uint64_t NO_FLIP_MS = 10000;
constexpr uint32_t FRAME_STACK = 40;
constexpr uint32_t THREAD_STACK = 24;
constexpr uint32_t MAX_THREADS = 1024;
constexpr uint32_t SAMPLE_TIMEOUT_MS = 200;

// What the watch remembers between wake-ups (its own thread only, or the
// test's while no thread runs).
struct watch_memory {
    bool started = false;
    uint32_t last_flips = 0;
    uint64_t last_change_ms = 0;
    // The flip count at which all threads were last dumped. A title stuck at 120 flips is dumped
    // once; it must reach another count and stall there to be dumped again.
    uint32_t dumped_flips = 0;
    // Makes the first step print a status line at once instead of after STATUS_MS.
    bool status_due_now = true;
    uint64_t last_status_ms = 0;
    // The heartbeat whose stack was already printed, so one stuck stage gives one report.
    uint64_t reported_hb = 0;
    uint64_t seen_hb = 0;        // the last heartbeat seen
    uint64_t seen_hb_ms = 0;     // the wake-up that first saw it
};

struct stall_state {
    std::atomic<uint64_t> frame_tid{0};
    std::atomic<uint64_t> watch_tid{0};
    host_thread* thread = nullptr;
    host_event stop{};
    std::atomic<bool> stopping{false};
    watch_memory mem;
    // A plain string: it is written before the thread is created and only read by the watch
    // afterwards.
    std::string program;   // the executable's file name, for module-relative addresses
};
stall_state s_st;

// Prints offsets from a load base where one is known, so the addresses can be compared between
// runs: frame 0x140001234 with base 0x140000000 becomes +0x1234. The program itself is tried
// second, and only for addresses that have a known function start; what is left is printed raw.
void print_stack(const uintptr_t* frames, uint32_t n)
{
    const uintptr_t program_base = host_program_base();
    for (uint32_t i = 0; i < n; ++i) {
        char name[256];
        uintptr_t base = 0;
        uintptr_t start = 0;
        if (host_module_of(frames[i], name, sizeof name, &base)) {
            host_log_raw(host_log_stream::err, "[STALL]   #%02d %s+0x%llX%c", int(i), name,
                         static_cast<unsigned long long>(frames[i] - base), 10);
        } else if (program_base && frames[i] >= program_base && host_unwind_function_start(frames[i], &start)) {
            host_log_raw(host_log_stream::err, "[STALL]   #%02d %s+0x%llX%c", int(i), s_st.program.c_str(),
                         static_cast<unsigned long long>(frames[i] - program_base), 10);
        } else {
            host_log_raw(host_log_stream::err, "[STALL]   #%02d 0x%llX%c", int(i),
                         static_cast<unsigned long long>(frames[i]), 10);
        }
    }
}

void dump_all_threads()
{
    // Static to keep 8 KiB of ids off the stack, so two threads must not run this at once.
    static uint64_t tids[MAX_THREADS];
    const uint32_t n = host_thread_list(tids, MAX_THREADS);
    const uint64_t self = host_thread_current_id();
    for (uint32_t i = 0; i < n; ++i) {
        if (tids[i] == self)
            continue;
        char name[96] = "";
        if (!host_thread_name_of(tids[i], name, sizeof name))
            name[0] = '\0';
        uintptr_t frames[THREAD_STACK];
        // The timeout applies per thread: 20 threads that do not answer can hold the watch for
        // about 4 s.
        const uint32_t got = host_thread_sample_stack(tids[i], frames, THREAD_STACK, SAMPLE_TIMEOUT_MS);
        host_log_raw(host_log_stream::err, "[STALL] thread %lu '%s':%c", static_cast<unsigned long>(tids[i]), name, 10);
        print_stack(frames, got);
    }
    host_log_flush(host_log_stream::err);
}

void status_line(uint64_t hb, uint64_t now)
{
    const uint32_t ctrl = cellGcm_control_guest_addr();
    // Both words, put at +0 and get at +4, must be readable; otherwise the line shows 0 for each.
    const bool readable = ctrl != 0 && vm_span(ctrl, 8) != nullptr;
    const uint32_t put = readable ? vm_read32(ctrl) : 0;
    const uint32_t get = readable ? vm_read32(ctrl + 4) : 0;
    char flip[400] = "";
    cellGcm_flip_debug(flip, sizeof flip);
    const d3d12_stall_marks& m = d3d12_stall_view();
    host_log_raw(host_log_stream::err,
                 "[STALL] status stage=%s hb_age=%llu flips=%u frames=%llu pending=%u put=0x%08X get=0x%08X %s%c",
                 m.stage.load(std::memory_order_relaxed), static_cast<unsigned long long>(hb ? now - hb : 0),
                 cellGcm_flip_request_count(), static_cast<unsigned long long>(d3d12_frame_count()),
                 m.records.load(std::memory_order_relaxed), put, get, flip, 10);
    host_log_flush(host_log_stream::err);
}

void watch_main(void*)
{
    s_st.watch_tid.store(host_thread_current_id(), std::memory_order_relaxed);
    for (;;) {
        host_event_wait(&s_st.stop, int64_t(WAKE_MS) * 1000);
        // A timeout and a set event both arrive here; the flag alone tells a stop from a normal
        // wake-up.
        if (s_st.stopping.load(std::memory_order_acquire))
            return;
        d3d12_stall_watch_step();
    }
}

void stop_watch()
{
    if (!s_st.thread)
        return;
    // The flag goes up before the event, or the woken thread could miss it and go on for another
    // round.
    s_st.stopping.store(true, std::memory_order_release);
    host_event_set(&s_st.stop);
    host_thread_join(s_st.thread, -1);
    host_thread_close(s_st.thread);
    s_st.thread = nullptr;
}

// Expects the watch thread to be gone already, since it writes the step's memory without a lock.
void reset_watch()
{
    s_st.frame_tid.store(0);
    s_st.watch_tid.store(0);
    s_st.stopping.store(false);
    s_st.mem = watch_memory{};
    s_st.program.clear();
}

} // namespace

HOST_STATE_UNIT_STOP(d3d12_stall, host_floor::renderer, stop_watch, reset_watch);

void d3d12_stall_watch_step()
{
    watch_memory& w = s_st.mem;
    const uint64_t beat = d3d12_stall_view().hb.load(std::memory_order_acquire);
    const uint64_t now = host_clock_ms();
    // hb: when the current heartbeat was first seen (0 before the first mark).
    if (beat != w.seen_hb) {
        w.seen_hb = beat;
        w.seen_hb_ms = now;
    }
    // The age counts from the wake-up that first saw the beat, so it can fall short of the true
    // age by up to one wake-up interval.
    const uint64_t hb = beat ? w.seen_hb_ms : 0;
    const uint32_t f = cellGcm_flip_request_count();
    if (!w.started) {
        w.started = true;
        w.last_flips = f;
        w.last_change_ms = now;
    }
    if (f != w.last_flips) {
        w.last_flips = f;
        w.last_change_ms = now;
    } else if (f != 0 && f != w.dumped_flips && now - w.last_change_ms >= NO_FLIP_MS) {
        host_log_raw(host_log_stream::err, "[STALL] no guest flip for %llu ms at flips=%u: all threads%c",
                     static_cast<unsigned long long>(now - w.last_change_ms), f, 10);
        dump_all_threads();
        w.dumped_flips = f;   // one stall, one dump, also when no snapshot could be taken
    }
    if (w.status_due_now || now - w.last_status_ms >= STATUS_MS) {
        w.status_due_now = false;
        w.last_status_ms = now;
        status_line(hb, now);
    }
    const uint64_t limit = uint64_t(d3d12_stall_dbg_seconds()) * 1000;
    // With a limit of 3 s and a beat first seen at 10000 ms, the report comes at the first wake-up
    // at or after 13000 ms.
    if (beat != 0 && beat != w.reported_hb && now - hb >= limit) {
        uintptr_t frames[FRAME_STACK];
        const uint64_t tid = s_st.frame_tid.load(std::memory_order_relaxed);
        // Without a registered thread the heading is still printed, followed by an empty stack.
        const uint32_t n = tid ? host_thread_sample_stack(tid, frames, FRAME_STACK, SAMPLE_TIMEOUT_MS) : 0;
        host_log_raw(host_log_stream::err, "[STALL] frame-clock thread at '%s' for %llu ms, stack:%c",
                     d3d12_stall_view().stage.load(std::memory_order_relaxed),
                     static_cast<unsigned long long>(now - hb), 10);
        print_stack(frames, n);
        host_log_flush(host_log_stream::err);
        w.reported_hb = beat;
    }
}

void d3d12_stall_watch_set_frame_thread(uint64_t tid)
{
    s_st.frame_tid.store(tid, std::memory_order_relaxed);
}

bool d3d12_stall_watch_running()
{
    return s_st.thread != nullptr;
}

void d3d12_stall_watch_start()
{
    if (d3d12_stall_dbg_seconds() == 0 || s_st.thread)
        return;
    d3d12_stall_mark("init");
    d3d12_stall_watch_set_frame_thread(host_thread_current_id());
    const std::string path = host_module_path();
    const size_t slash = path.find_last_of('/');
    s_st.program = slash == std::string::npos ? path : path.substr(slash + 1);
    host_event_init(&s_st.stop, false, false);
    s_st.stopping.store(false, std::memory_order_relaxed);
    host_thread_options opt;
    opt.name = "stall watch";
    // Created last, because the new thread reads the event, the flag and the program name straight
    // away.
    s_st.thread = host_thread_create(watch_main, nullptr, opt);
    if (!s_st.thread)
        host_log(d3d12_log, "stall watch: the thread could not be started\n");
}
