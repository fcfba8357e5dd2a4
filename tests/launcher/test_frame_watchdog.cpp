// The frame watchdog (FRAME_WD) over a frame clock that stops making progress:
// a report every threshold of the stall, then one line when the clock resumes.
// The frame clock runs for real on the renderer's trace executor, held in its
// first drain by the FIFO lock; the watchdog's polls run on a clock the test
// lets forward one poll at a time, so the stall lengths are exact.
#include "src/frame_clock.h"

#include "runtime/gcm/gcm_fifo.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_exit.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kPollNs = 100'000'000;   // the watchdog's poll at thresholds from 400 ms

// Time moves only by the watchdog's polls, each let through by the test. Every
// other sleep (the frame clock's kick wait) passes no time and waits until the
// watchdog is in its first poll, so that the watchdog reads the beat before
// the frame clock's first wake-up.
struct gated_clock {
    std::atomic<uint64_t> now{1'000'000'000};
    std::atomic<uint32_t> allowed{0};   // polls let through so far
    std::atomic<uint32_t> entered{0};   // polls begun
    host_clock_source source{source_now, source_sleep, this};

    static uint64_t source_now(void* ctx) { return static_cast<gated_clock*>(ctx)->now.load(); }
    static void source_sleep(void* ctx, uint64_t ns)
    {
        auto* c = static_cast<gated_clock*>(ctx);
        if (ns != kPollNs) {
            wait_for([c] { return c->entered.load() != 0; });
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            return;
        }
        const uint32_t n = c->entered.fetch_add(1) + 1;
        wait_for([c, n] { return c->allowed.load() >= n; });
        c->now.fetch_add(ns);
    }
    // Lets `polls` more polls through and waits until the watchdog has done
    // their work and waits in the next one.
    bool run_polls(uint32_t polls)
    {
        const uint32_t target = allowed.fetch_add(polls) + polls;
        return wait_for([this, target] { return entered.load() == target + 1; });
    }
    // A bounded wait in real time: the test never hangs.
    template <typename F>
    static bool wait_for(F done)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }
};

std::vector<std::string> watchdog_lines(const std::string& err)
{
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = err.find("[FRAME-WD] ", at)) != std::string::npos) {
        const size_t end = err.find('\n', at);
        out.push_back(err.substr(at, end - at));
        at = end;
    }
    return out;
}

TEST(FrameWatchdog, AStallIsReportedEveryThresholdAndItsEndOnce)
{
    const log_capture_child child = log_capture_run_child(
        []() -> int {
            EnvGuard env{{"FRAME_WD", "500"},
                         {"DISPLAY", nullptr},
                         {"GCM_FIFO_KICK", "0"},
                         {"RT_WINDOW_THREAD", "0"}};
            gpu_set_executor(gpu_executor::trace);
            static gated_clock clock;
            host_clock_set_source(&clock.source);
            // The frame clock's first drain waits here: no beat after the first.
            gcm_fifo_lock();
            frame_clock_start(frame_clock_config{});
            if (!gated_clock::wait_for([] { return g_fc_beat.load() != 0; }))
                host_exit_now(10);
            // A stall of 1.7 s: the watchdog saw the first beat at its first poll.
            if (!clock.run_polls(17))
                host_exit_now(11);
            gcm_fifo_unlock();
            const uint32_t stalled = g_fc_beat.load();
            if (!gated_clock::wait_for([stalled] { return g_fc_beat.load() != stalled; }))
                host_exit_now(12);
            // The poll that sees the clock going again, and two more.
            if (!clock.run_polls(3))
                host_exit_now(13);
            host_exit_now(0);
        },
        false, 60000);
    ASSERT_TRUE(child.exited) << child.text.err;
    ASSERT_EQ(child.exit_code, 0) << child.text.err;
    const std::vector<std::string> lines = watchdog_lines(child.text.err);
    ASSERT_EQ(lines.size(), 5u) << child.text.err;
    EXPECT_EQ(lines[0], "[FRAME-WD] frame thread watchdog armed: 500ms");
    const char* stalls[] = {"500", "1000", "1500"};
    for (int i = 0; i < 3; ++i) {
        const std::string head = std::string("[FRAME-WD] frame thread stuck ") + stalls[i] + "ms (window-hung=";
        EXPECT_EQ(lines[1 + i].compare(0, head.size(), head), 0) << lines[1 + i];
        // Where the frame clock is stuck: at least one return address.
        EXPECT_NE(lines[1 + i].find("):", head.size()), std::string::npos) << lines[1 + i];
        EXPECT_GT(lines[1 + i].size(), lines[1 + i].find("):") + 3) << lines[1 + i];
    }
    EXPECT_EQ(lines[4].rfind("[FRAME-WD] frame thread resumed after 1700ms (longest 1700ms; window Not Responding "
                             "samples so far: ",
                             0),
              0u)
        << lines[4];
}

// FRAME_WD that is not a positive number arms nothing and says nothing.
TEST(FrameWatchdog, WithoutAPositiveThresholdThereIsNoWatchdog)
{
    for (const char* value : {"0", "-5", "abc"}) {
        const log_capture_child child = log_capture_run_child(
            [value]() -> int {
                EnvGuard env{{"FRAME_WD", value},
                             {"DISPLAY", nullptr},
                             {"GCM_FIFO_KICK", "0"},
                             {"RT_WINDOW_THREAD", "0"}};
                gpu_set_executor(gpu_executor::trace);
                frame_clock_start(frame_clock_config{});
                if (!gated_clock::wait_for([] { return g_fc_beat.load() > 2; }))
                    host_exit_now(10);
                host_exit_now(0);
            },
            false, 60000);
        ASSERT_TRUE(child.exited) << value << "\n" << child.text.err;
        EXPECT_EQ(child.exit_code, 0) << value << "\n" << child.text.err;
        EXPECT_EQ(child.text.err.find("[FRAME-WD]"), std::string::npos) << value << "\n" << child.text.err;
    }
}

} // namespace
