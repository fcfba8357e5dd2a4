// A replay of an empty batch: the back buffer bound with the main depth
// buffer, both cleared (the back buffer with the display's clear colour), the
// whole back buffer as viewport, the Present when the gate asks for it, then
// the next back buffer; on the trace executor and on the Vulkan executor
// (lavapipe), with the picture read back from the offscreen window. A GPU wait
// that fails leaves the allocator and the parity half alone.
#include "runtime/d3d12/d3d12_aspect.h"
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_disp_copy.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_present_probe.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/host/gpu/gpu_trace.h"
#include "runtime/host/gpu/gpu_window.h"
#include "tests/d3d12/d3d12_fixture.h"
#include "tests/d3d12/d3d12_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

uint8_t unorm8(float v)
{
    return static_cast<uint8_t>(std::lround(v * 255.0f));
}

// The display's clear colour over the whole back buffer, also around a boxed
// display rectangle: at the corners, the centre and the rectangle's edges.
void expect_display_picture(const picture& p, const float colour[4])
{
    ASSERT_EQ(p.px.size(), size_t(p.w) * p.h * 4) << "nothing was presented";
    float x = 0, y = 0, w = 0, h = 0;
    display_rect(&x, &y, &w, &h);
    const int l = int(std::lround(x)), t = int(std::lround(y)), r = int(std::lround(x + w)), b = int(std::lround(y + h));
    const rgba inside = {unorm8(colour[0]), unorm8(colour[1]), unorm8(colour[2]), unorm8(colour[3])};
    for (const auto& [px, py] : {std::pair{0, 0}, {int(p.w) - 1, int(p.h) - 1}, {l, t}, {r - 1, b - 1},
                                 {(l + r) / 2, (t + b) / 2}, {std::max(l - 1, 0), t}})
        EXPECT_EQ(p.at(px, py), inside) << px << "," << py;
}

std::vector<std::string> ops_of(gpu_device* dev)
{
    std::vector<std::string> ops;
    for (uint32_t i = 0; i < gpu_trace_call_count(dev); ++i)
        ops.push_back(gpu_trace_op_name(gpu_trace_call_at(dev, i).op));
    return ops;
}

using D3d12Frame = d3d12_trace_test;

TEST_F(D3d12Frame, AnEmptyBatchBindsAndClearsTheBackBufferThenPresents)
{
    // A 16:9 buffer and a 4:3 one with the picture boxed: either way the whole
    // back buffer takes the display's clear colour and the depth buffer 1.0.
    struct row {
        uint32_t w, h;
        const char* aspect;
    };
    for (const row& r : {row{320, 180, nullptr}, row{320, 240, "fit"}}) {
        EnvGuard env({{"RSX_ASPECT", r.aspect}});
        ASSERT_EQ(start(r.w, r.h), 0) << err;
        gpu_device* dev = d3d12_rd().d3d.device;
        const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
        std::copy(colour, colour + 4, d3d12_rd().d3d.display_clear);
        gpu_trace_clear_calls(dev);
        render_frame();
        // Before the hand-over the frame is copied for draws of later replays
        // (the copy made on first need): two barriers, the copy, two back.
        const std::vector<std::string> want = {"allocator_reset",          "list_reset",
                                               "resource_barrier",         "om_set_render_targets",
                                               "clear_render_target_view", "clear_depth_stencil_view",
                                               "rs_set_viewports",         "rs_set_scissor_rects",
                                               "create_committed_resource", "resource_barrier",
                                               "resource_barrier",         "copy_resource",
                                               "resource_barrier",         "resource_barrier",
                                               "resource_barrier",         "list_close",
                                               "execute_command_lists",    "present"};
        std::vector<std::string> got = ops_of(dev);
        // The fence waits add their signals; the replay's own calls keep their order.
        std::erase(got, "queue_signal");
        EXPECT_EQ(got, want) << r.w << "x" << r.h;
        EXPECT_EQ(gpu_trace_error_count(dev), 0u) << gpu_trace_error_at(dev, 0);
        for (uint32_t i = 0; i < gpu_trace_call_count(dev); ++i) {
            const gpu_trace_call c = gpu_trace_call_at(dev, i);
            if (c.op == gpu_trace_op::present) {
                EXPECT_EQ(c.arg[0], 1u) << "vertical blank by default";
            }
            if (c.op == gpu_trace_op::resource_barrier && c.res[0] != gpu_trace_id(d3d12_screen_copy_get())) {
                EXPECT_EQ(c.res[0], gpu_trace_id(d3d12_rd().d3d.back_buffers[0]));
            }
        }
        EXPECT_EQ(d3d12_rd().d3d.frame_count.load(), 1u);
        EXPECT_EQ(d3d12_rd().d3d.vb_parity, 1u);
        expect_display_picture(presented(d3d12_rd().d3d.hwnd), colour);

        // The next replay draws into the other back buffer.
        gpu_trace_clear_calls(dev);
        render_frame();
        for (uint32_t i = 0; i < gpu_trace_call_count(dev); ++i) {
            const gpu_trace_call c = gpu_trace_call_at(dev, i);
            if (c.op == gpu_trace_op::resource_barrier && c.res[0] != gpu_trace_id(d3d12_screen_copy_get())) {
                EXPECT_EQ(c.res[0], gpu_trace_id(d3d12_rd().d3d.back_buffers[1]));
            }
        }
        EXPECT_EQ(d3d12_rd().d3d.vb_parity, 0u);
        EXPECT_EQ(gpu_window_presents(d3d12_rd().d3d.hwnd), 2u);
        stop();
    }
}

TEST_F(D3d12Frame, PresentsOnlyWhenAskedAndWithoutVsyncWhenSwitchedOff)
{
    EnvGuard env({{"D3D12_VSYNC", "0"}});
    ASSERT_EQ(start(320, 180), 0) << err;
    gpu_device* dev = d3d12_rd().d3d.device;
    gpu_trace_clear_calls(dev);
    d3d12_replay("flip", 0);
    std::vector<std::string> got = ops_of(dev);
    EXPECT_EQ(std::count(got.begin(), got.end(), "present"), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), "execute_command_lists"), 1);
    EXPECT_EQ(d3d12_rd().d3d.frame_count.load(), 1u);
    EXPECT_EQ(d3d12_rd().d3d.vb_parity, 1u);

    gpu_trace_clear_calls(dev);
    d3d12_replay("flip", 1);
    bool presented_once = false;
    for (uint32_t i = 0; i < gpu_trace_call_count(dev); ++i) {
        const gpu_trace_call c = gpu_trace_call_at(dev, i);
        if (c.op == gpu_trace_op::present) {
            EXPECT_EQ(c.arg[0], 0u) << "D3D12_VSYNC=0 presents without waiting";
            presented_once = true;
        }
    }
    EXPECT_TRUE(presented_once);
}

TEST_F(D3d12Frame, WithoutAStartedRendererTheBatchIsDropped)
{
    d3d12_rd().d3d.record_count = 5;
    render_frame();
    EXPECT_EQ(d3d12_rd().d3d.record_count, 0u);
    EXPECT_EQ(d3d12_rd().d3d.frame_count.load(), 1u);
}

// The fault: after a GPU wait that gave up, the last list may still run. The
// replay must not reset its allocator or write the parity half it reads.
TEST_F(D3d12Frame, AFailedGpuWaitSkipsTheFrameAndTouchesNoAllocator)
{
    ASSERT_EQ(start(320, 180), 0) << err;
    gpu_device* dev = d3d12_rd().d3d.device;
    // A removed device whose fence never completes: the wait gives up.
    gpu_trace_remove_device(dev, gpu_dxgi_error_device_hung);
    gpu_trace_fail_call(gpu_trace_op::queue_signal, 1, gpu_dxgi_error_device_removed);
    bool waited = true;
    log_capture_run(LOG_CAPTURE_BOTH, [&] { waited = wait_for_gpu(); });
    gpu_trace_clear_failures();
    ASSERT_FALSE(waited) << "the wait must give up on a fence that never completes";
    gpu_trace_fail_call(gpu_trace_op::queue_signal, 1, gpu_dxgi_error_device_removed);
    d3d12_rd().d3d.record_count = 3;
    gpu_trace_clear_calls(dev);
    const std::string out = log_capture_run(LOG_CAPTURE_BOTH, [] { render_frame(); }, true).out;
    gpu_trace_clear_failures();
    const std::vector<std::string> got = ops_of(dev);
    EXPECT_EQ(std::count(got.begin(), got.end(), "allocator_reset"), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), "list_reset"), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), "execute_command_lists"), 0);
    EXPECT_EQ(d3d12_rd().d3d.vb_parity, 0u) << "the half the GPU may read is not handed to recording";
    EXPECT_EQ(d3d12_rd().d3d.record_count, 0u);
    EXPECT_EQ(d3d12_rd().d3d.frame_count.load(), 0u);
    EXPECT_NE(out.find("[D3D12] replay skipped: the GPU has not finished the previous one\n"), std::string::npos)
        << out;
}

// A replay that a failed GPU wait skipped drew and presented nothing: an early
// replay of display draws leaves the back buffer to be cleared as usual, and a
// display clear or a flip mark does not count its flip as presented, so the
// gate's next call still replays and presents.
TEST_F(D3d12Frame, ASkippedReplayNeitherContinuesTheBackBufferNorCountsAsPresented)
{
    struct skip_case {
        const char* name;
        void (*replay)();   // the replay the failed wait skips, with display draws in the batch
    };
    const skip_case cases[] = {
        {"early replay of a full batch", [] { batch_split(); }},
        {"display colour clear",
         [] { d3d12_rd().table.clear(d3d12_rd().table.context, nullptr, 0xF0, 0xFF336699u, 1.0f, 0); }},
        {"flip mark", [] {
             gcm_flip_marker_reached(0);
             d3d12_flip_passed(0);
         }},
    };
    for (const skip_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(start(320, 180), 0) << err;
        gpu_device* dev = d3d12_rd().d3d.device;
        d3d12_fence_wait_step_ms(1);
        for (int i = 0; i < 3; ++i) {
            draw_record& r = d3d12_rd().d3d.records[d3d12_rd().d3d.record_count++];
            r = draw_record{};
            r.color_mask = 0xF;
            r.dbg_slot = -1;
        }
        ASSERT_TRUE(d3d12_batch_has_display_draw());
        gpu_trace_hold_fence(d3d12_rd().d3d.fence, true);
        const std::string out = log_capture_run(LOG_CAPTURE_BOTH, c.replay, true).out;
        gpu_trace_hold_fence(d3d12_rd().d3d.fence, false);
        EXPECT_NE(out.find("[D3D12] replay skipped: the GPU has not finished the previous one\n"), std::string::npos)
            << out;
        EXPECT_EQ(d3d12_rd().d3d.record_count, 0u);
        EXPECT_EQ(d3d12_gate_view().bb_continue, 0);
        EXPECT_EQ(d3d12_gate_view().clear_presents, 0u);

        // The flip's gate call replays, clears the back buffer and presents.
        const uint32_t replays = d3d12_replay_probe_view().count;
        gpu_trace_clear_calls(dev);
        log_capture_run(LOG_CAPTURE_BOTH, [] { rsx_d3d12_backend_present(); });
        EXPECT_EQ(d3d12_replay_probe_view().count, replays + 1);
        const std::vector<std::string> got = ops_of(dev);
        EXPECT_EQ(std::count(got.begin(), got.end(), "clear_render_target_view"), 1);
        EXPECT_EQ(std::count(got.begin(), got.end(), "present"), 1);
        d3d12_fence_wait_step_ms(D3D12_FENCE_WAIT_STEP_MS);
        stop();
    }
}

// On the Vulkan executor: lavapipe is the CPU driver, WARP's part here.
class D3d12FrameVulkan : public d3d12_trace_test {
protected:
    gpu_executor executor() const override { return gpu_executor::vulkan; }
    void start_or_skip(uint32_t w, uint32_t h)
    {
        const int r = start(w, h);
        if (r != 0 && err.find("CreateDXGIFactory1 failed") != std::string::npos) {
            if (std::getenv("CI"))
                GTEST_FAIL() << "no Vulkan driver in CI\n" << err;
            GTEST_SKIP() << "no Vulkan driver";
        }
        ASSERT_EQ(r, 0) << err;
    }
};

TEST_F(D3d12FrameVulkan, StartsOnWarpWhenForcedAndPresentsAClearedFrame)
{
    EnvGuard env({{"RSX_D3D12_WARP", "1"}});
    start_or_skip(1280, 720);
    if (HasFatalFailure() || IsSkipped())
        return;
    EXPECT_NE(err.find("[D3D12] device (d3d12 backend, WARP, RSX_D3D12_WARP=1): \""), std::string::npos) << err;
    EXPECT_NE(err.find(" software=1 "), std::string::npos) << err;
    EXPECT_EQ(d3d12_rd().d3d.pipeline_ready, 1u);
    EXPECT_NE(d3d12_rd().d3d.pso_textured, nullptr);
    EXPECT_NE(d3d12_rd().d3d.vp_root_sig, nullptr);
    const float colour[4] = {32 / 255.0f, 48 / 255.0f, 64 / 255.0f, 1.0f};
    std::copy(colour, colour + 4, d3d12_rd().d3d.display_clear);
    render_frame();
    render_frame();   // both back buffers
    expect_display_picture(presented(d3d12_rd().d3d.hwnd), colour);
    EXPECT_EQ(gpu_window_presents(d3d12_rd().d3d.hwnd), 2u);
    EXPECT_EQ(d3d12_rd().d3d.device->get_device_removed_reason(), gpu_ok);
}

} // namespace
