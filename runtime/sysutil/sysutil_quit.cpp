// The host quit: the title's registered sysutil callbacks are asked to exit
// the game through the guest-call queue, the title gets its grace time, the
// save-data runs in progress are waited for (and no new one may start), then
// the process ends with code 0.
#include "runtime/sysutil/sysutil_quit.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_exit.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/ppu/ps3_exit_trace.h"
#include "runtime/sysutil/cell_savedata.h"
#include "runtime/sysutil/sysutil_events.h"
#include "runtime/sysutil/sysutil_log.h"
#include "runtime/sysutil/sysutil_quit_probe.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

struct quit_switches {
    host_switch grace_ms{"PS3_QUIT_GRACE_MS", host_switch_kind::integer, host_floor::firmware, "3000",
                         "the milliseconds a host quit waits for the title to end itself before the process ends; "
                         "below 1: no wait"};
};
HOST_SWITCHES(quit_switches) s_sw;

constexpr int64_t kDefaultGraceMs = 3000;
constexpr uint32_t kStepMs = 50;
constexpr uint32_t kSaveSteps = 200;   // 10 seconds

struct quit_state {
    std::atomic<bool> begun;
    std::atomic<uint32_t> requests;
    char reason[64];                      // written once, then `reason_set` is published
    std::atomic<bool> reason_set;
    std::atomic<sysutil_quit_exit_fn> exit_fn;
    std::atomic<bool> cancelled;          // tests: the quit thread stops where it is
    std::atomic<host_thread*> thread;
};

quit_state s_quit{};

// PS3_QUIT_GRACE_MS: unset or empty 3000, below 1 none.
uint32_t grace_ms()
{
    const char* v = s_sw.grace_ms.text();
    if (!v || !v[0])
        return kDefaultGraceMs;
    const int64_t ms = s_sw.grace_ms.int_or(10, kDefaultGraceMs);
    return ms < 1 ? 0 : static_cast<uint32_t>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms);
}

// Ends the process with code 0 (a test's exit function instead, which returns).
void end_process()
{
    std::fflush(nullptr);
    if (sysutil_quit_exit_fn fn = s_quit.exit_fn.load(std::memory_order_acquire)) {
        fn(0);
        return;
    }
    host_exit_now(0);
}

void host_quit_thread(void*)
{
    const uint32_t grace = grace_ms();
    sysutil_callback_slot slots[SYSUTIL_SLOTS];
    cellSysutil_callback_slots(slots);
    int count = 0;
    for (const sysutil_callback_slot& slot : slots) {
        if (!slot.active || !slot.func)
            continue;
        const uint64_t args[8] = {SYSUTIL_EVENT_REQUEST_EXITGAME, 0, slot.userdata, 0, 0, 0, 0, 0};
        cellSysutilQueueGuestCallbackArgs(slot.func, args);
        ++count;
    }
    host_log(k_log_quit,
             "REQUEST_EXITGAME to %d sysutil callback(s); waiting up to %u ms for the game\n", count,
             grace);
    host_log_flush(host_log_stream::out);
    for (uint32_t slept = 0; slept < grace; slept += kStepMs) {
        if (s_quit.cancelled.load(std::memory_order_acquire))
            return;
        host_sleep_ms(kStepMs);
    }
    if (s_quit.cancelled.load(std::memory_order_acquire))
        return;
    // From here on no save run may start: one the title began in reply to the
    // request is waited for, one it would begin after the wait could be cut off.
    bool gave_up = false;
    const uint32_t waited = ps3_savedata_end_runs(kSaveSteps, &gave_up);
    if (s_quit.cancelled.load(std::memory_order_acquire))
        return;
    host_log(k_log_quit,
             "the game did not exit on its own; ending it (save in flight: %s, waited %u ms) -> exit 0\n",
             gave_up ? "yes, gave up" : "no", waited);
    ps3_exit_trace("host quit: grace over, game did not exit; calling exit(0)");
    end_process();
}

} // namespace

void ps3_host_quit(const char* reason)
{
    s_quit.requests.fetch_add(1, std::memory_order_acq_rel);
    if (s_quit.begun.exchange(true, std::memory_order_acq_rel))
        return;
    const char* why = reason ? reason : "host";
    std::snprintf(s_quit.reason, sizeof s_quit.reason, "%s", why);
    s_quit.reason_set.store(true, std::memory_order_release);
    ps3_exit_trace("host quit requested (%s)", why);
    host_log(k_log_quit, "requested (%s)\n", why);
    host_log_flush(host_log_stream::out);
    host_thread_options opt;
    opt.name = "host_quit";
    host_thread* t = host_thread_create(host_quit_thread, nullptr, opt);
    if (!t) {
        end_process();
        return;
    }
    s_quit.thread.store(t, std::memory_order_release);
}

uint32_t sysutil_quit_requests()
{
    return s_quit.requests.load(std::memory_order_acquire);
}

const char* sysutil_quit_reason()
{
    return s_quit.reason_set.load(std::memory_order_acquire) ? s_quit.reason : nullptr;
}

void sysutil_quit_set_exit_for_tests(sysutil_quit_exit_fn fn)
{
    s_quit.exit_fn.store(fn, std::memory_order_release);
}

bool sysutil_quit_join_for_tests(int64_t timeout_us)
{
    host_thread* t = s_quit.thread.load(std::memory_order_acquire);
    return !t || host_thread_join(t, timeout_us);
}

namespace {

// The quit thread goes first: it would push into the event ring the resets
// below empty.
void quit_thread_stop()
{
    s_quit.cancelled.store(true, std::memory_order_release);
    if (host_thread* t = s_quit.thread.exchange(nullptr, std::memory_order_acq_rel)) {
        host_thread_join(t, -1);
        host_thread_close(t);
    }
}

void quit_request_reset()
{
    s_quit.reason_set.store(false);
    s_quit.reason[0] = '\0';
    s_quit.begun.store(false);
    s_quit.requests.store(0);
    s_quit.cancelled.store(false, std::memory_order_release);
}

} // namespace

HOST_STATE_UNIT_STOP(sysutil_quit, host_floor::firmware, quit_thread_stop, quit_request_reset);
