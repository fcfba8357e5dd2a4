#pragma once
// The one clock of the runtime: monotonic readings in ns/us/ms, the console's
// 79.8 MHz time base, sleeps, and the wall clock for log stamps. Monotonic
// readings and sleeps go through a replaceable source so that tests can run on a
// fake clock (tests/kit/fake_clock.h).

#include <cstdint>

inline constexpr uint64_t HOST_TIMEBASE_HZ = 79800000;

// Monotonic time (CLOCK_MONOTONIC, or the installed source).
uint64_t host_clock_ns();
uint64_t host_clock_us();
uint64_t host_clock_ms();
// Monotonic milliseconds from the kernel's tick-granular clock (a few ms
// coarse, no more than host_clock_ms, several times cheaper): for stamps that
// only reports read, such as the start of a system call in flight.
uint64_t host_clock_coarse_ms();

// The console's time base: 79,800,000 ticks per second since its origin. The
// origin is the first call (which answers 0); installing a source moves the
// origin to the next call, so that a fake clock starts its time base at 0 too.
uint64_t host_clock_timebase();

// Converts a monotonic nanosecond span to time-base ticks without overflowing.
constexpr uint64_t host_clock_ns_to_timebase(uint64_t ns)
{
    return (ns / 1000000000ull) * HOST_TIMEBASE_HZ + (ns % 1000000000ull) * HOST_TIMEBASE_HZ / 1000000000ull;
}

// Sleeps at least the given time (an interrupted sleep is resumed). A sleep of 0
// gives up the processor once.
void host_sleep_ns(uint64_t ns);
void host_sleep_us(uint64_t us);
void host_sleep_ms(uint64_t ms);

// Local wall-clock time of day.
struct host_local_time {
    uint32_t hour, minute, second, millisecond;
};
host_local_time host_clock_local_time();
// Calendar seconds since 1970 (UTC).
uint64_t host_clock_wall_seconds();
// Calendar nanoseconds since 1970 (UTC). Follows the system's calendar, which
// may be set back; callers that must not go backwards anchor it on the
// monotonic clock.
uint64_t host_clock_wall_ns();

// The test seam. The source must stay alive while installed; both functions may
// be called from any thread at once.
struct host_clock_source {
    uint64_t (*now_ns)(void* ctx);
    void (*sleep_ns)(void* ctx, uint64_t ns);
    void* ctx;
};
// Installs a source; null puts the real clock back.
void host_clock_set_source(const host_clock_source* src);
// The installed source, null while the real clock is in use.
const host_clock_source* host_clock_get_source();
