/*
 * Answers time queries and sleeps through one switch point: s_clock may hold a replacement source,
 * which monotonic readings and sleeps consult first, falling back to the kernel's clock when it is
 * null. Coarser units and the time base are derived from the nanosecond reading, and sleeps in
 * longer units are converted to nanoseconds. The wall-clock functions bypass the source and read
 * the system calendar.
 */
#include "runtime/host/host_clock.h"

#include "runtime/host/host_state.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <sched.h>

namespace {

// Marks a time base that has not started; the next time-base reading replaces it with its own
// time.
constexpr uint64_t NO_ORIGIN = ~0ull;

struct clock_state {
    std::atomic<const host_clock_source*> source{nullptr};
    std::atomic<uint64_t> timebase_origin{NO_ORIGIN};
};
clock_state s_clock;

uint64_t real_now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void real_sleep_ns(uint64_t ns)
{
    if (ns == 0) {
        sched_yield();
        return;
    }
    // An absolute deadline, so that a signal in the middle does not stretch the sleep.
    uint64_t now = real_now_ns();
    // Capped at the largest value: for a huge ns the plain sum would wrap to a deadline already
    // past, and the sleep would return at once.
    uint64_t deadline = ns > ~0ull - now ? ~0ull : now + ns;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(deadline / 1000000000ull);
    ts.tv_nsec = static_cast<long>(deadline % 1000000000ull);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Multiplies, stopping at the largest 64-bit value. With m = 1000000 the limit for v is
// 18,446,744,073,709; anything above gives ~0, a practically endless sleep instead of a wrapped,
// shorter one.
uint64_t mul_sat(uint64_t v, uint64_t m)
{
    return v > ~0ull / m ? ~0ull : v * m;
}

} // namespace

uint64_t host_clock_ns()
{
    const host_clock_source* src = s_clock.source.load(std::memory_order_acquire);
    return src ? src->now_ns(src->ctx) : real_now_ns();
}

uint64_t host_clock_us()
{
    return host_clock_ns() / 1000;
}

uint64_t host_clock_ms()
{
    return host_clock_ns() / 1000000;
}

uint64_t host_clock_coarse_ms()
{
    if (const host_clock_source* src = s_clock.source.load(std::memory_order_acquire))
        return src->now_ns(src->ctx) / 1000000;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

uint64_t host_clock_timebase()
{
    uint64_t now = host_clock_ns();
    uint64_t origin = s_clock.timebase_origin.load(std::memory_order_relaxed);
    if (origin == NO_ORIGIN) {
        if (s_clock.timebase_origin.compare_exchange_strong(origin, now, std::memory_order_relaxed))
            return 0;
        // Another thread set the origin first; origin now holds its value.
    }
    // A thread that lost the race may have read now before the winner's origin; the unsigned
    // difference would wrap, so it answers 0. Otherwise a span of 1.5 s gives 79,800,000 +
    // 39,900,000 = 119,700,000 ticks.
    return now > origin ? host_clock_ns_to_timebase(now - origin) : 0;
}

void host_sleep_ns(uint64_t ns)
{
    const host_clock_source* src = s_clock.source.load(std::memory_order_acquire);
    if (src)
        src->sleep_ns(src->ctx, ns);
    else
        real_sleep_ns(ns);
}

void host_sleep_us(uint64_t us)
{
    host_sleep_ns(mul_sat(us, 1000));
}

void host_sleep_ms(uint64_t ms)
{
    host_sleep_ns(mul_sat(ms, 1000000));
}

host_local_time host_clock_local_time()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm_local;
    time_t secs = ts.tv_sec;
    host_local_time out{0, 0, 0, 0};
    if (!localtime_r(&secs, &tm_local))
        return out;
    out.hour = static_cast<uint32_t>(tm_local.tm_hour);
    out.minute = static_cast<uint32_t>(tm_local.tm_min);
    out.second = static_cast<uint32_t>(tm_local.tm_sec);
    out.millisecond = static_cast<uint32_t>(ts.tv_nsec / 1000000);
    return out;
}

uint64_t host_clock_wall_seconds()
{
    time_t t = time(nullptr);
    return t < 0 ? 0 : static_cast<uint64_t>(t);
}

uint64_t host_clock_wall_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Seconds before 1970 are negative and would become a huge number in the unsigned cast.
    if (ts.tv_sec < 0)
        return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void host_clock_set_source(const host_clock_source* src)
{
    // Release pairs with the readers' acquire loads: a thread that sees the new pointer also sees
    // the fields filled in before the install.
    s_clock.source.store(src, std::memory_order_release);
    s_clock.timebase_origin.store(NO_ORIGIN, std::memory_order_relaxed);
}

const host_clock_source* host_clock_get_source()
{
    return s_clock.source.load(std::memory_order_acquire);
}

HOST_STATE_NONE(host_clock, "the clock source is wiring that a test swaps and puts back itself; the timebase origin is taken once per process, as the guest's time base starts once");
