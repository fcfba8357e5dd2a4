// The frame clock with the Direct3D 12 renderer's own entry points on the trace
// executor and without an X display: the renderer starts on an offscreen
// window, so the start line says the window is hidden and the loop drains,
// presents and pumps; a window that closes ends presenting with one host quit.
#include "src/frame_clock.h"

#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_window.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_window.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

class FrameClockRenderer : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        gpu_set_executor(gpu_executor::trace);
    }
    void TearDown() override
    {
        runtime_reset_for_tests();
        gpu_set_executor(gpu_executor::vulkan);
        GuestMemoryTest::TearDown();
    }
    EnvGuard env_{{"DISPLAY", nullptr}, {"GCM_FIFO_KICK", "0"}, {"RT_WINDOW_THREAD", "0"}, {"PS3_QUIT_GRACE_MS", "0"}};
};

TEST_F(FrameClockRenderer, WithoutADisplayTheRendererStartsHiddenAndTheLoopPumpsIt)
{
    frame_clock_loop loop{};
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                frame_clock_begin(&loop, frame_clock_config{},
                                                  {rsx_d3d12_backend_init, rsx_d3d12_backend_present,
                                                   rsx_d3d12_backend_pump_messages});
                            }).err;
    EXPECT_NE(err.find("[rsx] D3D12 backend init OK -- window hidden\n"), std::string::npos) << err;
    ASSERT_TRUE(loop.started);
    EXPECT_TRUE(gpu_window_get_info(d3d12_rd().d3d.hwnd).offscreen);
    EXPECT_EQ(d3d12_rd().d3d.width, 1280u);
    EXPECT_EQ(d3d12_rd().d3d.height, 720u);
    frame_clock_wake(&loop);
    frame_clock_wake(&loop);
    EXPECT_TRUE(loop.window_alive);

    // In a child: the host quit that a closed window starts ends the process
    // with code 0 (at once: no grace time, no save in progress).
    const log_capture_child child = log_capture_run_child([&] {
        gpu_window_post_message(d3d12_rd().d3d.hwnd, gpu_wm_close, 0, 0);
        frame_clock_wake(&loop);
        if (loop.window_alive)
            return 1;
        std::this_thread::sleep_for(std::chrono::seconds(5));
        return 2;   // the quit did not end the process
    }, true);
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 0) << "the loop no longer presents or pumps\n" << child.text.out;
    EXPECT_NE(child.text.out.find("WM_QUIT received by the message pump (wParam=0)"), std::string::npos)
        << child.text.out;
}

} // namespace
