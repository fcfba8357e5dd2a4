#pragma once
// The guest's clocks: the 79.8 MHz time base read by mftb, the deadline helpers
// every timed kernel wait uses, and the time-zone, current-time and
// time-base-frequency calls. The sleeps are in lv2_sleep.h, the timers in
// lv2_timer.h.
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
// Registrar: installs the handlers of the
// timers (lv2_timer.h), the sleeps (lv2_sleep.h) and the clocks.
void sys_timer_init(lv2_syscall_fn* table);

// System calls (installed by sys_timer_init)

int64_t sys_time_get_timezone(ppu_context* ctx);              // 144: r3 zone out, r4 summer time out
int64_t sys_time_get_current_time(ppu_context* ctx);          // 145: r3 seconds out, r4 nanoseconds out
int64_t sys_time_get_timebase_frequency(ppu_context* ctx);    // 147

// ---------------------------------------------------------------------------
// Tests

// Re-anchors the calendar time and the time base on the clock source installed now.
void lv2_time_reanchor_for_tests();
