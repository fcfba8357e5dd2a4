// The frame clock with the live-draw renderer as its renderer (the tests'
// start; the launcher never starts it): the fixture turns the switch on, starts
// the renderer in an offscreen window of its own, presents each new flip once
// and stops it so that a second start begins clean. On the trace executor.
#include "src/frame_clock.h"

#include "runtime/gcm/gcm_display.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/rsx_alt/rsx_ld_present.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_live_draw.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/live_draw_renderer.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class FrameClockLiveDraw : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        gpu_set_executor(gpu_executor::trace);
        // The renderer's shutdown writes its timing file under scratch/ of the
        // working folder: a folder of the test's own.
        char buf[4096];
        before_ = getcwd(buf, sizeof buf) ? buf : "";
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override
    {
        live_draw_renderer_stop();
        gpu_set_executor(gpu_executor::vulkan);
        EXPECT_EQ(before_.empty() ? 0 : chdir(before_.c_str()), 0);
        GuestMemoryTest::TearDown();
    }
    TempDir dir_;
    std::string before_;
    EnvGuard env_{{"DISPLAY", nullptr}, {"GCM_FIFO_KICK", "0"}, {"RSX_LIVE_DRAW", nullptr}};
};

TEST_F(FrameClockLiveDraw, EachFlipIsPresentedOnceAndASecondStartBeginsClean)
{
    for (int run = 0; run < 2; ++run) {
        frame_clock_loop loop{};
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                    frame_clock_begin(&loop, frame_clock_config{}, live_draw_renderer());
                                    frame_clock_wake(&loop);   // the keep-alive present before the first flip
                                }).err;
        ASSERT_TRUE(loop.started) << err;
        ASSERT_TRUE(live_draw_renderer_running());
        ASSERT_NE(std::getenv("RSX_LIVE_DRAW"), nullptr);
        EXPECT_EQ(err.find("present skipped"), std::string::npos) << err;
        EXPECT_EQ(ld_present_total(), 0u) << "run " << run;
        EXPECT_EQ(ld_g().surface_count, 0u) << "run " << run;

        ASSERT_EQ(cellGcmSetDisplayBuffer(run, 0x100000, 5120, 1280, 720), 0);
        int slot = -1;
        {
            ld_guest_scope turn;
            slot = ld_surface_get(0, 0x100000, 1280, 720, gpu_format_r8g8b8a8_unorm);
        }
        ASSERT_GE(slot, 0);
        ASSERT_EQ(cellGcmSetFlipImmediate(run), 0);
        loop.renderer.present();
        loop.renderer.present();   // the same flip again, as the frame clock may ask
        EXPECT_EQ(ld_present_total(), 1u);
        EXPECT_EQ(ld_g().ctr.last_present_target, slot);
        ASSERT_EQ(cellGcmSetFlipImmediate(run), 0);
        loop.renderer.present();
        EXPECT_EQ(ld_present_total(), 2u);
        std::vector<uint8_t> rgb;
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(live_draw_renderer_picture(&rgb, &w, &h));
        EXPECT_EQ(w, 1280u);
        EXPECT_EQ(h, 720u);
        EXPECT_EQ(rgb.size(), size_t(1280) * 720 * 3);

        live_draw_renderer_stop();
        EXPECT_FALSE(live_draw_renderer_running());
        EXPECT_EQ(rsx_live_draw_started(), 0);
        EXPECT_EQ(std::getenv("RSX_LIVE_DRAW"), nullptr) << "the switch as it was";
        EXPECT_FALSE(live_draw_renderer_picture(&rgb, &w, &h));
    }
}

} // namespace
