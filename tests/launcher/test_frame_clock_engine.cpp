// The frame clock with the draw engine as its renderer (the tests' start; the
// launcher never starts the engine): without an X display the engine comes up
// on the layer back end in an offscreen window of its own and answers as the
// command processor's renderer until it is stopped.
#include "src/frame_clock.h"

#include "runtime/host/gpu/gpu.h"
#include "runtime/rsx_alt/rsx_alt_entry.h"
#include "tests/kit/draw_engine_renderer.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class FrameClockEngine : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        gpu_set_executor(gpu_executor::vulkan);
    }
    void TearDown() override
    {
        draw_engine_renderer_stop();
        GuestMemoryTest::TearDown();
    }
    EnvGuard env_{{"DISPLAY", nullptr}, {"GCM_FIFO_KICK", "0"}, {"RSX_ENGINE", nullptr}};
};

TEST_F(FrameClockEngine, TheFixtureStartsTheEngineOnTheLayerBackEnd)
{
    EXPECT_EQ(rsx_draw_engine_enabled(), 0) << "nothing installed yet";
    frame_clock_loop loop{};
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                frame_clock_begin(&loop, frame_clock_config{}, draw_engine_renderer());
                            }).err;
    if (!loop.started && !std::getenv("CI"))
        GTEST_SKIP() << "no Vulkan device\n" << err;
    ASSERT_TRUE(loop.started) << err;
    EXPECT_NE(err.find("register-file draw engine up (1280x720)\n"), std::string::npos) << err;
    ASSERT_NE(draw_engine_renderer_backend(), nullptr);
    EXPECT_EQ(rsx_draw_engine_enabled(), 1);
    frame_clock_wake(&loop);   // a present before the first flip and a pump
    EXPECT_TRUE(loop.window_alive);
    draw_engine_renderer_stop();
    EXPECT_EQ(draw_engine_renderer_backend(), nullptr);
}

} // namespace
