#pragma once
// The guest's clocks and sleeps: the 79.8 MHz time base read by mftb, the
// deadline helpers every timed kernel wait uses, the two sleep system calls with
// the idle strategy of the short sleep, the time-zone, current-time and
// time-base-frequency calls, and the 64 lv2 timers, each running on a host
// thread of its own and sending periodic events to an event queue.
//
// All readings come from the one host clock (runtime/host/host_clock.h), whose
// monotonic nanoseconds are the kernel's counter: counter values, deadlines and
// frequencies below are in those units.

#include "runtime/host/host_clock.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"

#include <atomic>
#include <cstdint>

struct ppu_context;

// ---------------------------------------------------------------------------
// Start-up

// Fixes the time base's origin (time base 0 is this moment) and the calendar
// anchor of the current time. Called once at start-up by lv2_init_syscalls,
// before any guest thread runs; later calls change nothing.
void lv2_time_init();

// ---------------------------------------------------------------------------
// Counter, deadlines and the time base

inline constexpr uint64_t LV2_COUNTER_HZ = 1000000000ull;   // the counter's frequency
inline constexpr uint64_t LV2_TIMEBASE_HZ = HOST_TIMEBASE_HZ;   // 79,800,000

// The counter now.
uint64_t lv2_counter_now();
// The counter value `us` microseconds from now. Callers clamp us to at most
// 2^40 (LV2_DEADLINE_MAX_US) first.
inline constexpr uint64_t LV2_DEADLINE_MAX_US = 1ull << 40;
uint64_t lv2_usec_deadline(uint64_t us);
// Nonzero once the counter has reached the deadline.
int lv2_deadline_passed(uint64_t deadline);
// Microseconds left until the deadline, rounded up; 0 once it has passed. A
// timed wait that wakes early waits again for this, never for its whole timeout.
uint64_t lv2_deadline_remaining_us(uint64_t deadline);

// The counter clock in microseconds (what the timers' expiries count in).
uint64_t lv2_counter_us();

// mftb (declared for translated code in runtime/ppu/ppu_recomp.h): ticks of
// LV2_TIMEBASE_HZ since the origin that lv2_time_init fixed.
uint64_t ppu_timebase_now();

// Calendar time: nanoseconds since 1970 (UTC) of the calendar at start-up plus
// the counter time elapsed since; never goes backwards.
uint64_t lv2_time_calendar_ns();

// ---------------------------------------------------------------------------
// Short-sleep idle strategy

// Ends one thread's idle wait inside a short sleep early, when any thread is
// waiting. Producers call it when work becomes ready; any host thread may.
void rt_idle_wake();

// Called once at the start of every polling episode of a short sleep when set;
// the job-chain runtime installs its kick here. Null by default.
using rt_usleep_kick_fn = void (*)();
extern std::atomic<rt_usleep_kick_fn> g_rt_usleep_kick;

// ---------------------------------------------------------------------------
// System calls (installed by sys_timer_init, runtime/lv2/kernel/lv2_syscall_table.h)

int64_t sys_timer_usleep(ppu_context* ctx);                   // 141: r3 microseconds
int64_t sys_timer_sleep(ppu_context* ctx);                    // 142: r3 seconds
int64_t sys_time_get_timezone(ppu_context* ctx);              // 144: r3 zone out, r4 summer time out
int64_t sys_time_get_current_time(ppu_context* ctx);          // 145: r3 seconds out, r4 nanoseconds out
int64_t sys_time_get_timebase_frequency(ppu_context* ctx);    // 147
int64_t sys_timer_create(ppu_context* ctx);                   // 70: r3 ID out
int64_t sys_timer_destroy(ppu_context* ctx);                  // 71: r3 ID
int64_t sys_timer_start(ppu_context* ctx);                    // 73: r3 ID, r4 base time (unused), r5 period us
int64_t sys_timer_stop(ppu_context* ctx);                     // 74: r3 ID
int64_t sys_timer_connect_event_queue(ppu_context* ctx);      // 75: r3 ID, r4 queue, r5 source, r6 data1, r7 data2
int64_t sys_timer_disconnect_event_queue(ppu_context* ctx);   // 76: r3 ID

inline constexpr uint32_t LV2_TIMER_COUNT = 64;   // timer IDs 1..64

// ---------------------------------------------------------------------------
// Tests

// What the short sleeps of the process did.
struct lv2_sleep_stats {
    std::atomic<uint64_t> spins;         // short sleeps that spun to their deadline
    std::atomic<uint64_t> idle_waits;    // short sleeps that waited on the timer or the wake event
    std::atomic<uint64_t> idle_woken;    // idle waits ended early by rt_idle_wake
    std::atomic<uint64_t> episodes;      // polling episodes begun
    std::atomic<uint64_t> long_sleeps;   // sleeps of 1000 us or more
};
extern lv2_sleep_stats g_lv2_sleep_stats;

// Forgets the sleep decisions (idle-wait switch, spin threshold, diagnostic
// switches, message counts), the statistics and the start-up anchor (the next
// lv2_time_init sets it again). Not safe while threads sleep.
void lv2_time_reset_for_tests();
// Re-anchors the calendar time and the time base on the clock source installed now.
void lv2_time_reanchor_for_tests();
