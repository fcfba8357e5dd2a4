#pragma once
// The two sleep system calls and the idle strategy of the short sleep.

#include <atomic>
#include <cstdint>

struct ppu_context;

// Ends one thread's idle wait inside a short sleep early, when any thread is
// waiting. Producers call it when work becomes ready; any host thread may.
void rt_idle_wake();

// Called once at the start of every polling episode of a short sleep when set;
// the job-chain runtime installs its kick here. Null by default.
using rt_usleep_kick_fn = void (*)();
extern std::atomic<rt_usleep_kick_fn> g_rt_usleep_kick;

// System calls (installed by sys_timer_init, lv2_time.h)
int64_t sys_timer_usleep(ppu_context* ctx);                   // 141: r3 microseconds
int64_t sys_timer_sleep(ppu_context* ctx);                    // 142: r3 seconds

// What the short sleeps of the process did.
struct lv2_sleep_stats {
    std::atomic<uint64_t> spins;         // short sleeps that spun to their deadline
    std::atomic<uint64_t> idle_waits;    // short sleeps that waited on the timer or the wake event
    std::atomic<uint64_t> idle_woken;    // idle waits ended early by rt_idle_wake
    std::atomic<uint64_t> episodes;      // polling episodes begun
    std::atomic<uint64_t> long_sleeps;   // sleeps of 1000 us or more
};
extern lv2_sleep_stats g_lv2_sleep_stats;

