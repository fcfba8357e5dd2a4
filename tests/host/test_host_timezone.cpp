// The host's time zone, calendar nanoseconds and timer precision.
#include "runtime/host/host_clock.h"
#include "runtime/host/host_timer_slack.h"
#include "runtime/host/host_timezone.h"
#include "tests/kit/env_guard.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

// Each row sets TZ anew in the same process, so a host layer that kept the zone it read first
// would fail from the second row on.
TEST(HostTimezone, FollowsTheZoneSettingsAsTheyChange)
{
    const struct {
        const char* tz;
        // Minutes east of UTC, the opposite sign to a POSIX TZ string: NST3:30 lies west and gives
        // -210. Summer is the extra on top of standard, so CCC-1DDD-3 gives 60 and 180 - 60 = 120.
        int32_t standard, summer;
    } cases[] = {
        {"UTC0", 0, 0},
        {"NST3:30", -210, 0},
        {"JST-9", 540, 0},
        {"AAA-10BBB-11,J1/0,J365/24", 600, 60},   // summer time all year
        {"CCC-1DDD-3,J1/0,J365/24", 60, 120},     // two hours of summer time
    };
    for (const auto& c : cases) {
        EnvGuard env{{"TZ", c.tz}};
        // Starts at -1 so that the UTC0 row cannot pass on fields the query left unwritten.
        host_timezone tz{-1, -1};
        ASSERT_TRUE(host_timezone_query(&tz)) << c.tz;
        EXPECT_EQ(tz.standard_minutes, c.standard) << c.tz;
        EXPECT_EQ(tz.summer_minutes, c.summer) << c.tz;
    }
    // The last guard's scope has ended here, so the C library rereads TZ as it now stands.
    tzset();
}

TEST(HostClock, WallNanosecondsAreTheCalendar)
{
    const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
    const uint64_t ns = host_clock_wall_ns();
    const uint64_t after = static_cast<uint64_t>(std::time(nullptr));
    EXPECT_GE(ns / 1000000000ull, before);
    EXPECT_LE(ns / 1000000000ull, after);
}

TEST(HostTimerSlack, ThreadsInheritTheKeptPrecision)
{
    // Timer slack belongs to a thread, so the change is made on a short-lived one and the test
    // runner's own thread keeps its precision.
    std::thread([] {
        ASSERT_TRUE(host_keep_timer_precision());
        EXPECT_EQ(host_timer_slack_ns(), 1u);
        unsigned long long child = 0;
        std::thread([&child] { child = host_timer_slack_ns(); }).join();
        EXPECT_EQ(child, 1u);
    }).join();
}
