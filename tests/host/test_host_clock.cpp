/*
 * Checks the host clock's readings, sleeps and time base, first against a FakeClock that moves by
 * advance() and by the sleeps made on it, then against the real clock. While a FakeClock is in
 * scope it is the source behind the host_clock and host_sleep calls, so those tests do not wait in
 * real time. When it goes out of scope the source it replaced is back, which is why the real-clock
 * test can require a null source before it measures anything.
 */
#include "runtime/host/host_clock.h"
#include "tests/kit/fake_clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(HostClock, FakeClockDrivesReadingsAndSleeps)
{
    {
        FakeClock clock(5000000000ull);
        EXPECT_EQ(host_clock_ns(), 5000000000ull);
        EXPECT_EQ(host_clock_us(), 5000000ull);
        EXPECT_EQ(host_clock_ms(), 5000ull);

        clock.advance(1500);
        EXPECT_EQ(host_clock_ns(), 5000001500ull);
        // The reading rounds down: 5000001500 ns is 5000001.5 us and reads as 5000001.
        EXPECT_EQ(host_clock_us(), 5000001ull);

        host_sleep_us(250);
        host_sleep_ms(3);
        host_sleep_ns(0);
        EXPECT_EQ(clock.now_ns(), 5000001500ull + 250000 + 3000000);
        // The zero-length sleep adds no time but still counts as a call.
        EXPECT_EQ(clock.sleep_calls(), 3u);
        EXPECT_EQ(clock.slept_ns(), 3250000u);

        // A sleep too long to express in nanoseconds saturates instead of wrapping.
        uint64_t before = clock.slept_ns();
        host_sleep_ms(~0ull / 1000);
        // The total wraps here, from 3250000 to 3249999, and the unsigned subtraction still gives
        // the full ~0.
        EXPECT_EQ(clock.slept_ns() - before, ~0ull);
    }
    EXPECT_EQ(host_clock_get_source(), nullptr);
}

TEST(HostClock, NestedFakeClocksRestoreTheirPredecessor)
{
    FakeClock outer(100);
    {
        FakeClock inner(7000);
        EXPECT_EQ(host_clock_ns(), 7000u);
    }
    EXPECT_EQ(host_clock_ns(), 100u);
    outer.advance(5);
    EXPECT_EQ(host_clock_ns(), 105u);
}

TEST(HostClock, FakeClockSleepsFromManyThreadsAddUp)
{
    FakeClock clock(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i)
                host_sleep_us(1);
        });
    for (std::thread& th : threads)
        th.join();
    // 4 threads times 1000 sleeps of 1000 ns; an update lost between threads would leave the sum
    // short.
    EXPECT_EQ(clock.now_ns(), 4000u * 1000u);
    EXPECT_EQ(clock.sleep_calls(), 4000u);
}

TEST(HostClock, TimeBaseStartsAtZeroAndRunsAt79_8MHz)
{
    FakeClock clock(123456789);
    EXPECT_EQ(host_clock_timebase(), 0u);
    clock.advance(1000000000);
    EXPECT_EQ(host_clock_timebase(), HOST_TIMEBASE_HZ);
    clock.advance(1000000);
    EXPECT_EQ(host_clock_timebase(), HOST_TIMEBASE_HZ + 79800);
    host_sleep_ms(1000);
    EXPECT_EQ(host_clock_timebase(), 2 * HOST_TIMEBASE_HZ + 79800);

    // A new source starts a new origin.
    FakeClock other(1);
    EXPECT_EQ(host_clock_timebase(), 0u);
}

TEST(HostClock, NanosecondsToTimeBaseIsExactWithoutOverflow)
{
    const uint64_t cases[] = {0, 1, 12, 13, 999999999, 1000000000, 1000000001, 86400000000000ull,
                              1ull << 62, ~0ull - 1, ~0ull};
    for (uint64_t ns : cases) {
        // The product can need about 91 bits, so the reference value is worked out in 128 bits
        // before it is narrowed.
        unsigned __int128 exact = static_cast<unsigned __int128>(ns) * HOST_TIMEBASE_HZ / 1000000000u;
        EXPECT_EQ(host_clock_ns_to_timebase(ns), static_cast<uint64_t>(exact)) << ns;
    }
}

TEST(HostClock, RealClockIsMonotonicAndSleepsLastLongEnough)
{
    ASSERT_EQ(host_clock_get_source(), nullptr);
    uint64_t ns0 = host_clock_ns();
    uint64_t tb0 = host_clock_timebase();
    host_sleep_ms(5);
    uint64_t tb1 = host_clock_timebase();
    uint64_t ns1 = host_clock_ns();
    EXPECT_GE(ns1 - ns0, 5000000u);
    EXPECT_GE(tb1, tb0);
    // The time-base span lies within the nanosecond span read around it.
    EXPECT_LE(tb1 - tb0, host_clock_ns_to_timebase(ns1 - ns0) + 1);
    // Both time-base readings round down, so their difference can exceed the converted span by one
    // tick but cannot fall below it; the lower bound, 399000 ticks for 5 ms, needs no allowance.
    EXPECT_GE(tb1 - tb0, host_clock_ns_to_timebase(5000000));
    uint64_t us = host_clock_us();
    uint64_t ns = host_clock_ns();
    EXPECT_LE(us, ns / 1000);
}

TEST(HostClock, WallClockLooksLikeARealDate)
{
    EXPECT_GT(host_clock_wall_seconds(), 1577836800u);   // after 2020-01-01
    host_local_time t = host_clock_local_time();
    EXPECT_LT(t.hour, 24u);
    EXPECT_LT(t.minute, 60u);
    // A second of 60 is let through for a leap second.
    EXPECT_LT(t.second, 61u);
    EXPECT_LT(t.millisecond, 1000u);
}
