// The two sleep system calls and the idle strategy of the short sleep.
//
// A sleep below 1 ms is the guest's polling primitive. A thread that polls
// spins (yielding) for the first RT_IDLE_SPIN_US of each polling episode, which
// keeps polling loops responsive; after that it waits for its deadline on the
// process-wide wake event, so the core idles, and a producer that calls
// rt_idle_wake ends one such wait early. The timed wait on the event is both
// the high-resolution timer and the wake: whichever comes first ends it.
#include "runtime/lv2/kernel/lv2_sleep.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/lv2/kernel/lv2_time.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_event.h"
#include "runtime/lv2/kernel/lv2_sleep_diag.h"
#include "runtime/ppu/ppu_thread.h"
#include "runtime/host/host_env.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>

namespace {

struct sleep_switches {
    host_switch idle_spin_us{"RT_IDLE_SPIN_US", host_switch_kind::integer, host_floor::lv2, "default",
                             "how long a short sleep spins before it waits, in microseconds"};
    host_switch idle_wait{"RT_IDLE_WAIT", host_switch_kind::flag, host_floor::lv2, "on",
                          "short sleeps wait on a timer and the wake event ('0' spins instead)"};
};
HOST_SWITCHES(sleep_switches) s_sw;

} // namespace

lv2_sleep_stats g_lv2_sleep_stats{};
std::atomic<rt_usleep_kick_fn> g_rt_usleep_kick{nullptr};

namespace {

constexpr uint64_t k_short_sleep_us = 1000;    // below: the short sleep
constexpr uint64_t k_idle_wait_cap_us = 100000;
constexpr uint64_t k_default_spin_us = 200;
constexpr uint32_t k_wait_lines = 60;

struct sleep_state {
    host_log_first wait_lines{k_wait_lines};   // the "[WAIT]" lines
    std::atomic<int32_t> decided;         // the first short sleep has read the switches
    std::atomic<int32_t> idle_wait;       // the idle wait is on
    std::atomic<uint64_t> spin_ticks;     // the spin threshold in counter ticks
    std::atomic<int32_t> idle_sleepers;   // threads inside the idle wait
    host_event idle_wake_ev;              // auto-reset; all-zero is a valid one, never closed
};
sleep_state s_sleep;

// The calling thread's polling episode.
struct poll_episode {
    uint64_t start;      // counter at the start of the current episode
    uint64_t last_end;   // counter at the end of the last short sleep (0: none yet)
};
thread_local poll_episode t_poll{0, 0};

void decide_once()
{
    if (s_sleep.decided.load(std::memory_order_acquire))
        return;
    // Concurrent first sleeps compute the same values.
    int64_t spin_us = static_cast<int64_t>(k_default_spin_us);
    if (!s_sw.idle_spin_us.decimal(&spin_us) || spin_us < 0)
        spin_us = static_cast<int64_t>(k_default_spin_us);
    s_sleep.spin_ticks.store(static_cast<uint64_t>(spin_us) * (LV2_COUNTER_HZ / 1000000), std::memory_order_relaxed);
    s_sleep.idle_wait.store(s_sw.idle_wait.first_char() != '0' ? 1 : 0, std::memory_order_relaxed);
    s_sleep.decided.store(1, std::memory_order_release);
}

// Yields until the counter reaches the deadline, at least once.
void spin_to(uint64_t deadline)
{
    do {
        host_sleep_ns(0);
    } while (lv2_counter_now() < deadline);
    g_lv2_sleep_stats.spins.fetch_add(1, std::memory_order_relaxed);
}

// Waits for the deadline or the wake event, whichever comes first; false when
// the wait reached its cap first, so the caller spins the rest.
bool idle_wait_until(uint64_t deadline)
{
    uint64_t us = lv2_deadline_remaining_us(deadline);
    if (us > k_idle_wait_cap_us)
        us = k_idle_wait_cap_us;
    s_sleep.idle_sleepers.fetch_add(1, std::memory_order_acq_rel);
    const bool woken = host_event_wait(&s_sleep.idle_wake_ev, static_cast<int64_t>(us));
    s_sleep.idle_sleepers.fetch_sub(1, std::memory_order_acq_rel);
    g_lv2_sleep_stats.idle_waits.fetch_add(1, std::memory_order_relaxed);
    if (woken)
        g_lv2_sleep_stats.idle_woken.fetch_add(1, std::memory_order_relaxed);
    return woken || us < k_idle_wait_cap_us;
}

void short_sleep(uint64_t us)
{
    const uint64_t now = lv2_counter_now();
    const uint64_t deadline = now + us * (LV2_COUNTER_HZ / 1000000);
    decide_once();
    if (!s_sleep.idle_wait.load(std::memory_order_relaxed)) {
        spin_to(deadline);
        return;
    }
    const uint64_t threshold = s_sleep.spin_ticks.load(std::memory_order_relaxed);
    if (t_poll.last_end == 0 || now - t_poll.last_end > threshold) {
        t_poll.start = now;
        g_lv2_sleep_stats.episodes.fetch_add(1, std::memory_order_relaxed);
        if (rt_usleep_kick_fn kick = g_rt_usleep_kick.load(std::memory_order_acquire))
            kick();
    }
    if (now - t_poll.start < threshold || !idle_wait_until(deadline))
        spin_to(deadline);
    t_poll.last_end = lv2_counter_now();
}

} // namespace

void rt_idle_wake()
{
    if (s_sleep.idle_sleepers.load(std::memory_order_acquire) > 0)
        host_event_set(&s_sleep.idle_wake_ev);
}

int64_t sys_timer_usleep(ppu_context* ctx)
{
    const uint64_t us = ctx->gpr[3];
    ppu_thread_note_block(ctx->tid);
    if (s_sleep.wait_lines.take())
        host_log(lv2_log_wait, "t=%lluus timer_usleep(%llu us) lr=0x%08llX cia=0x%08llX\n",
                 static_cast<unsigned long long>(lv2_counter_us()), static_cast<unsigned long long>(us),
                 static_cast<unsigned long long>(ctx->lr), static_cast<unsigned long long>(ctx->cia));
    lv2_sleep_diagnostics(ctx, us);
    if (us == 0)
        return 0;
    if (us >= k_short_sleep_us) {
        g_lv2_sleep_stats.long_sleeps.fetch_add(1, std::memory_order_relaxed);
        host_sleep_us(us);
        return 0;
    }
    short_sleep(us);
    return 0;
}

int64_t sys_timer_sleep(ppu_context* ctx)
{
    ppu_thread_note_block(ctx->tid);
    const uint32_t ms = static_cast<uint32_t>(ctx->gpr[3]) * 1000u;
    host_sleep_ms(ms);
    return 0;
}

namespace {

// The sleeps' switch decisions, message counts and statistics as a fresh
// process has them (the busy-wait hook stays as its installer left it).
void sleep_reset()
{
    s_sleep.wait_lines.reset();
    s_sleep.decided.store(0, std::memory_order_release);
    host_event_reset(&s_sleep.idle_wake_ev);
    g_lv2_sleep_stats.spins.store(0);
    g_lv2_sleep_stats.idle_waits.store(0);
    g_lv2_sleep_stats.idle_woken.store(0);
    g_lv2_sleep_stats.episodes.store(0);
    g_lv2_sleep_stats.long_sleeps.store(0);
}

} // namespace

HOST_STATE_UNIT(lv2_sleep, host_floor::lv2, sleep_reset);
