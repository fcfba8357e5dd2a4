// The frame clock's wake-ups on a fake clock with a fake renderer: the vblank
// rate, the 240-tick cap after a stall, presents before and after the first
// flip, the window closing, and the exit timer.
#include "src/frame_clock.h"

#include "runtime/gcm/gcm_display.h"
#include "runtime/sysutil/sysutil_quit_probe.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

struct fake_renderer {
    int init_result = 0;
    int presents = 0;
    int pumps = 0;
    int close_at_pump = -1;   // the pump that reports the window closed
};
fake_renderer s_r;

int fake_init(int, int, const char*)
{
    return s_r.init_result;
}
void fake_present()
{
    ++s_r.presents;
}
int fake_pump()
{
    return ++s_r.pumps == s_r.close_at_pump ? 1 : 0;
}

class FrameClockTest : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        env_.set("GCM_FIFO_KICK", "0");   // the kick wait sleeps on the fake clock
        runtime_reset_for_tests();
        s_r = fake_renderer{};
        g_frames_presented.store(0);
        // The quit these tests start ends in this function, not in the end of the process.
        sysutil_quit_set_exit_for_tests([](int) {});
    }
    void TearDown() override
    {
        runtime_reset_for_tests();
        sysutil_quit_set_exit_for_tests(nullptr);
        GuestMemoryTest::TearDown();
    }

    std::string begin(const frame_clock_config& cfg = {})
    {
        return log_capture_run(LOG_CAPTURE_ERR, [&] {
                   frame_clock_begin(&loop_, cfg, {fake_init, fake_present, fake_pump});
               }).err;
    }

    EnvGuard env_;
    FakeClock clock_;
    frame_clock_loop loop_{};
};

TEST_F(FrameClockTest, VBlankRateComesFromTheSwitchWithinItsRange)
{
    struct rate_case {
        const char* value;
        const char* line;
    };
    for (const rate_case& c : {rate_case{"120", "[rsx] vblank ticker 120.000 Hz\n"},
                               rate_case{"5", "[rsx] vblank ticker 59.940 Hz\n"},
                               rate_case{"2000", "[rsx] vblank ticker 59.940 Hz\n"},
                               rate_case{"fast", "[rsx] vblank ticker 59.940 Hz\n"}}) {
        env_.set("RT_VBLANK_HZ", c.value);
        const std::string err = begin();
        EXPECT_NE(err.find(c.line), std::string::npos) << c.value << ": " << err;
    }
    frame_clock_config hidden;
    hidden.hidden = true;
    EXPECT_NE(begin(hidden).find("[rsx] D3D12 backend init OK -- window hidden\n"), std::string::npos);
    s_r.init_result = -1;
    EXPECT_NE(begin().find("[rsx] D3D12 backend init FAILED\n"), std::string::npos);
}

TEST_F(FrameClockTest, AStallRunsAtMost240TicksThenTheScheduleRestarts)
{
    begin();
    frame_clock_wake(&loop_);
    const uint32_t v0 = gcm_vblank_count();
    clock_.advance_ms(10000);
    frame_clock_wake(&loop_);
    EXPECT_EQ(gcm_vblank_count() - v0, 240u) << "about 359 ticks owed are dropped";
    // From then on the schedule runs from the present: 100 ms of wake-ups (4 ms
    // kick waits) tick about six times, not the dropped ticks.
    const uint32_t v1 = gcm_vblank_count();
    for (int i = 0; i < 25; ++i)
        frame_clock_wake(&loop_);
    EXPECT_GE(gcm_vblank_count() - v1, 5u);
    EXPECT_LE(gcm_vblank_count() - v1, 7u);
}

TEST_F(FrameClockTest, BeforeTheFirstFlipEveryWakeUpPresentsWithoutCounting)
{
    begin();
    for (int i = 0; i < 3; ++i)
        frame_clock_wake(&loop_);
    EXPECT_EQ(s_r.presents, 3);
    EXPECT_EQ(g_frames_presented.load(), 0u);
    EXPECT_EQ(s_r.pumps, 3);

    // A direct flip: presented once, counted; later wake-ups present only on flips.
    ASSERT_EQ(cellGcmSetDisplayBuffer(0, 0, 5120, 1280, 720), 0);
    ASSERT_EQ(cellGcmSetFlipCommand(0), 0);
    frame_clock_wake(&loop_);
    EXPECT_EQ(s_r.presents, 4);
    EXPECT_EQ(g_frames_presented.load(), 1u);
    frame_clock_wake(&loop_);
    EXPECT_EQ(s_r.presents, 4);

    // A flip requested without the pending flag (as one reached during the
    // drain is counted) is presented after the pump of the same wake-up.
    ASSERT_EQ(cellGcmSetPrepareFlip(0, 0), 0);
    frame_clock_wake(&loop_);
    EXPECT_EQ(s_r.presents, 5);
    EXPECT_EQ(g_frames_presented.load(), 2u);
}

TEST_F(FrameClockTest, AClosedWindowQuitsOnceAndStopsPresentingAndPumping)
{
    begin();
    s_r.close_at_pump = 2;
    for (int i = 0; i < 5; ++i)
        frame_clock_wake(&loop_);
    EXPECT_EQ(s_r.pumps, 2);
    EXPECT_EQ(s_r.presents, 1) << "only the wake-up before the close";
    EXPECT_EQ(sysutil_quit_requests(), 1u);
    EXPECT_STREQ(sysutil_quit_reason(), "window closed");
    const uint32_t v = gcm_vblank_count();
    clock_.advance_ms(100);
    frame_clock_wake(&loop_);
    EXPECT_GT(gcm_vblank_count(), v) << "ticks go on";
}

TEST_F(FrameClockTest, WithoutARendererOnlyTheTicksRun)
{
    s_r.init_result = -1;
    begin();
    clock_.advance_ms(50);
    frame_clock_wake(&loop_);
    EXPECT_GT(gcm_vblank_count(), 0u);
    EXPECT_EQ(s_r.presents, 0);
    EXPECT_EQ(s_r.pumps, 0);
}

TEST_F(FrameClockTest, ExitTimerAsksTheHostToQuit)
{
    exit_timer_start(5);
    for (int i = 0; i < 2000 && sysutil_quit_requests() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(sysutil_quit_requests(), 1u);
    EXPECT_STREQ(sysutil_quit_reason(), "--exit-after reached");
    EXPECT_GE(clock_.slept_ns(), 5000000000ull);
}

} // namespace
