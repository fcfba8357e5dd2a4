// The guest's clocks: the time base, the deadline helpers, the calendar time,
// the time-zone and frequency calls, and the start-up anchor.
#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "runtime/lv2/kernel/lv2_time.h"
#include "runtime/host/host_timer_slack.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>
#include <vector>

namespace {

// Guest address where the calls put their results: two 64-bit words at kOut and kOut + 8 for the
// current time, two 32-bit words at kOut and kOut + 4 for the time zone.
constexpr uint32_t kOut = 0x00200000;

// Calls the handlers directly, without the system-call table, and reads their results back from
// guest memory. Tests that need exact numbers put a FakeClock under the counter; the others run on
// the real clock and allow a tolerance.
class Lv2Time : public GuestMemoryTest {
protected:
    // Guest memory is big-endian, hence the swap. memcpy keeps the read valid for any alignment;
    // the address itself is not checked, so all eight bytes must lie inside the guest space.
    static uint64_t peek_be64(uint32_t ea)
    {
        uint64_t v;
        std::memcpy(&v, vm_base + ea, 8);
        return __builtin_bswap64(v);
    }
    // Each call gets a fresh context, and the result is the handler's return value, not r3 of that
    // context.
    static int64_t call(int64_t (*fn)(ppu_context*), uint64_t r3 = 0, uint64_t r4 = 0)
    {
        ppu_context ctx = PpuContextBuilder().r(3, r3).r(4, r4).build();
        return fn(&ctx);
    }
    // Calendar nanoseconds as the guest reads them.
    uint64_t guest_now_ns()
    {
        EXPECT_EQ(call(sys_time_get_current_time, kOut, kOut + 8), 0);
        return peek_be64(kOut) * 1000000000ull + peek_be64(kOut + 8);
    }
};

TEST_F(Lv2Time, TimeBaseStartsAtZeroAndRunsAt79_8MHz)
{
    EXPECT_EQ(call(sys_time_get_timebase_frequency), 79800000);

    FakeClock clock(123456789);
    EXPECT_EQ(ppu_timebase_now(), 0u) << "the first reading on a fresh clock fixes the origin";
    // The advances add up, and ticks is the total since the origin, rounded down. The last row
    // guards the arithmetic: nanoseconds times 79,800,000 overflows 64 bits after about 231
    // seconds, so a plain multiplication would fail long before a year.
    const struct {
        uint64_t advance_ns;
        uint64_t ticks;
    } steps[] = {
        {1000000000ull, 79800000ull},            // one second
        {500000000ull, 119700000ull},            // one and a half
        {1, 119700000ull},                       // a nanosecond is not a whole tick
        {12, 119700001ull},                      // 13 ns: 1.0374 ticks
        {86400ull * 1000000000ull * 365, 79800000ull * 86400ull * 365 + 119700001ull},   // a year: no overflow
    };
    for (const auto& s : steps) {
        clock.advance(s.advance_ns);
        EXPECT_EQ(ppu_timebase_now(), s.ticks) << s.advance_ns;
    }
}

TEST_F(Lv2Time, TimeBaseFollowsTheRealClock)
{
    // Both ends read the time base first and the counter second, so the delay between the two
    // readings largely cancels out.
    const uint64_t tb0 = ppu_timebase_now();
    const uint64_t ns0 = lv2_counter_now();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint64_t tb1 = ppu_timebase_now();
    const uint64_t ns1 = lv2_counter_now();
    const double rate = static_cast<double>(tb1 - tb0) / (static_cast<double>(ns1 - ns0) / 1e9);
    // One percent of a 30 ms sleep is 0.3 ms, which is the room left for a thread switch between
    // paired readings.
    EXPECT_NEAR(rate, 79.8e6, 79.8e6 * 0.01);
}

TEST_F(Lv2Time, DeadlinesCountInCounterTicks)
{
    FakeClock clock(5000000000ull);
    // The counter runs in nanoseconds, so 1500 microseconds become 1,500,000 ticks on top of the
    // current reading.
    const uint64_t d = lv2_usec_deadline(1500);
    EXPECT_EQ(d, 5000000000ull + 1500000ull);
    EXPECT_EQ(lv2_deadline_passed(d), 0);
    EXPECT_EQ(lv2_deadline_remaining_us(d), 1500u);
    // Leaves 999 ns. Rounding down would report 0 remaining while the deadline has not passed, and
    // a waiter using that as its timeout would spin.
    clock.advance(1499001);
    EXPECT_EQ(lv2_deadline_remaining_us(d), 1u) << "rounded up, never 0 before the deadline";
    EXPECT_EQ(lv2_deadline_passed(d), 0);
    // Lands exactly on the deadline, which already counts as passed.
    clock.advance(999);
    EXPECT_EQ(lv2_deadline_passed(d), 1);
    EXPECT_EQ(lv2_deadline_remaining_us(d), 0u);
    // Well past the deadline the unsigned difference would wrap to a huge wait; it must stay 0.
    clock.advance(1000000);
    EXPECT_EQ(lv2_deadline_remaining_us(d), 0u);
    // The largest timeout callers may ask for still fits.
    EXPECT_EQ(lv2_usec_deadline(LV2_DEADLINE_MAX_US) - lv2_counter_now(), LV2_DEADLINE_MAX_US * 1000);
    EXPECT_EQ(lv2_counter_us(), (5000000000ull + 1500000ull + 1000000ull) / 1000);
}

TEST_F(Lv2Time, CurrentTimeIsCalendarTime)
{
    const uint64_t wall_before = static_cast<uint64_t>(std::time(nullptr));
    EXPECT_EQ(call(sys_time_get_current_time, kOut, kOut + 8), 0);
    const uint64_t wall_after = static_cast<uint64_t>(std::time(nullptr));
    // The calendar is driven by the counter and may differ slightly from the host's wall clock,
    // hence two seconds of slack. Adding 2 on this side avoids an unsigned subtraction.
    EXPECT_GE(peek_be64(kOut) + 2, wall_before) << "seconds since 1970, not since the counter's origin";
    EXPECT_LE(peek_be64(kOut), wall_after + 2);
    EXPECT_LT(peek_be64(kOut + 8), 1000000000u);

    // Either pointer may be 0; the other is still written.
    std::memset(vm_base + kOut, 0xEE, 16);
    EXPECT_EQ(call(sys_time_get_current_time, 0, kOut + 8), 0);
    // The 0xEE fill is intact, so the call with a zero seconds pointer wrote nothing here.
    EXPECT_EQ(peek_be64(kOut), 0xEEEEEEEEEEEEEEEEull);
    EXPECT_LT(peek_be64(kOut + 8), 1000000000u);
    EXPECT_EQ(call(sys_time_get_current_time, kOut, 0), 0);
    EXPECT_GE(peek_be64(kOut) + 2, wall_before);
}

TEST_F(Lv2Time, CurrentTimeMovesWithTheCounterOnly)
{
    FakeClock clock;
    // Must follow the FakeClock: the anchor ties calendar time to a counter reading, and one taken
    // from the real counter would not fit the fake one.
    lv2_time_reanchor_for_tests();
    const uint64_t t0 = guest_now_ns();
    EXPECT_EQ(guest_now_ns(), t0) << "a stopped counter stops the calendar";
    clock.advance(1500000123ull);
    EXPECT_EQ(guest_now_ns(), t0 + 1500000123ull);
    // Both advances make 2,500,000,122 ns. Adding 999,999,999 carries into the seconds unless the
    // fraction was exactly 0.
    clock.advance(999999999ull);
    EXPECT_EQ(guest_now_ns(), t0 + 2500000122ull) << "nanoseconds carry into seconds";
}

// Each thread compares a reading only with its own previous one, while three others read at the
// same time. Order between threads is not checked.
TEST_F(Lv2Time, CurrentTimeNeverGoesBackwardsAcrossThreads)
{
    lv2_time_reanchor_for_tests();
    std::vector<std::thread> threads;
    std::atomic<int> backwards{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&backwards] {
            uint64_t last = 0;
            for (int i = 0; i < 20000; ++i) {
                const uint64_t now = lv2_time_calendar_ns();
                if (now < last)
                    backwards.fetch_add(1);
                last = now;
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(backwards.load(), 0);
}

// TZ strings count hours west of Greenwich as positive, while the call reports minutes east, so
// EST5 gives -300 and IST-5:30 gives 330. Summer time is reported apart: AAA-3BBB-4 yields 180 and
// 60, not 240. A rule covering the whole year keeps the result independent of the date the test
// runs.
TEST_F(Lv2Time, TimeZoneReportsStandardOffsetAndSummerTime)
{
    const struct {
        const char* tz;
        uint32_t zone;
        uint32_t summer;
    } cases[] = {
        {"UTC0", 0, 0},
        {"EST5", static_cast<uint32_t>(-300), 0},
        {"IST-5:30", 330, 0},
        // Summer time all year: standard +3 h, summer time one hour more.
        {"AAA-3BBB-4,J1/0,J365/24", 180, 60},
        {"CCC+2DDD+1,J1/0,J365/24", static_cast<uint32_t>(-120), 60},
    };
    for (const auto& c : cases) {
        EnvGuard env{{"TZ", c.tz}};
        std::memset(vm_base + kOut, 0xEE, 8);
        EXPECT_EQ(call(sys_time_get_timezone, kOut, kOut + 4), 0) << c.tz;
        EXPECT_EQ(peek_be32(kOut), c.zone) << c.tz;
        EXPECT_EQ(peek_be32(kOut + 4), c.summer) << c.tz;
    }
    // The guards ended with the loop, so the C library has to read TZ again or later tests would
    // keep the last zone.
    tzset();
}

TEST_F(Lv2Time, TimeZoneRefusesBadPointers)
{
    // Each output needs four bytes inside the 32-bit space: 0xFFFFFFFD leaves three, 0xFFFFFFFC
    // exactly four.
    const struct {
        uint64_t zone_out, summer_out;
        uint32_t code;
    } cases[] = {
        {0, kOut + 4, LV2_EFAULT},
        {0xFFFFFFFD, kOut + 4, LV2_EFAULT},
        {0xFFFFFFFF, kOut + 4, LV2_EFAULT},
        {kOut, 0, LV2_EFAULT},
        {kOut, 0xFFFFFFFE, LV2_EFAULT},
        {0xFFFFFFFC, kOut, LV2_OK},   // the last four bytes of the space are fine
    };
    for (const auto& c : cases) {
        std::memset(vm_base + kOut, 0xEE, 8);
        EXPECT_EQ(call(sys_time_get_timezone, c.zone_out, c.summer_out), lv2_error(c.code))
            << std::hex << c.zone_out << " " << c.summer_out;
        // In the rows where only the second pointer is bad, the untouched word shows that both are
        // checked before either is written.
        if (c.code != LV2_OK) {
            EXPECT_EQ(peek_be32(kOut), 0xEEEEEEEEu) << "nothing written on a refusal";
        }
    }
}

TEST(Lv2TimeStartUp, SystemCallSetUpFixesTheTimeBaseOrigin)
{
    // A fresh process: the origin is the start-up, not the first guest reading.
    log_capture_child child = log_capture_run_child([] {
        // Order matters: reset the state, install the fake clock, then initialise, so that the
        // origin is taken from the fake reading of 7 s.
        host_state_reset_floor(host_floor::lv2);
        FakeClock clock(7000000000ull);
        lv2_init_syscalls();
        clock.advance(2000000000ull);
        // Two seconds after set-up give 159,600,000 ticks; an origin fixed by this first reading
        // would give 0.
        if (ppu_timebase_now() != 2 * 79800000ull)
            return 10;
        const uint64_t cal0 = lv2_time_calendar_ns();
        clock.advance(250000000ull);
        if (lv2_time_calendar_ns() - cal0 != 250000000ull)
            return 11;
        // The exit code names the first failing call: 70 returns 90 and 141 returns 61. No two
        // listed numbers share a code, and none collides with 10 or 11.
        for (uint32_t n : {70u, 71u, 73u, 74u, 75u, 76u, 141u, 142u, 144u, 145u, 147u})
            if (lv2_syscall_coverage(n) != 2)
                return 20 + static_cast<int>(n % 100);
        return 0;
    });
    // An exit code means something only if the child ended normally, so this is checked first.
    ASSERT_TRUE(child.exited) << child.text.err;
    EXPECT_EQ(child.exit_code, 0) << child.text.err;
}

TEST(Lv2TimeStartUp, ProcessKeepsFullTimerPrecision)
{
    // Set before main by the kernel's time unit; threads inherit it.
    unsigned long long slack = 0;
    // The join must come before slack is read, because the thread writes it by reference.
    std::thread([&slack] { slack = host_timer_slack_ns(); }).join();
    EXPECT_EQ(slack, 1u);
}

} // namespace
