// The fence waits on the trace executor, whose fences a test can hold back
// (a GPU that does not finish), and on lavapipe with real GPU work.
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_trace.h"
#include "runtime/host/gpu/gpu_window.h"
#include "runtime/host/host_event.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/text.h"
#include "tests/kit/x_display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Checks that wait_for_gpu() and move_to_next_frame() wait for the right fence value, report a GPU
// that stalls, and return false in the end instead of hanging. PacingTest::make() puts a device,
// queue, fence and swap chain into the shared d3d12_rd(), where both functions find them. A full
// wait raises the current buffer's value by one and signals it, while a move gives the next buffer
// the signalled value plus one. Holding the trace fence keeps the completed value back; the last
// test runs real frames instead.
constexpr uint32_t STEP_MS = 20;

// d3d's device, queue, fence and swap chain on the chosen executor, as
// start-up leaves them (fence at 0, the first back buffer's value 1).
class PacingTest : public RuntimeTest {
protected:
    // On Vulkan the swap chain needs a window: a hidden one on the test display.
    void make(gpu_executor e)
    {
        if (e == gpu_executor::vulkan) {
            KIT_REQUIRE_X_DISPLAY();
            gpu_window_desc wd;
            wd.width = 64;
            wd.height = 64;
            wd.hidden = true;
            window = gpu_window_create(wd);
            ASSERT_NE(window, nullptr);
        }
        gpu_set_executor(e);
        gpu_result r = gpu_create_factory(&factory);
        if (gpu_failed(r)) {
            // A missing driver counts as a failure in CI, where a skip could go unnoticed, and as
            // a skip on other machines.
            if (std::getenv("CI"))
                GTEST_FAIL() << "no Vulkan driver in CI";
            GTEST_SKIP() << "no Vulkan driver";
        }
        ASSERT_EQ(gpu_create_device(nullptr, gpu_feature_level_11_0, &d3d12_rd().d3d.device), gpu_ok);
        ASSERT_EQ(d3d12_rd().d3d.device->create_command_queue({}, &d3d12_rd().d3d.queue), gpu_ok);
        ASSERT_EQ(d3d12_rd().d3d.device->create_fence(0, 0, &d3d12_rd().d3d.fence), gpu_ok);
        host_event_init(&d3d12_rd().d3d.fence_event, false, false);
        gpu_swap_chain_desc sd;
        sd.width = 64;
        sd.height = 64;
        ASSERT_EQ(factory->create_swap_chain_for_window(d3d12_rd().d3d.queue, window, sd, &d3d12_rd().d3d.swap_chain),
                  gpu_ok);
        // The fence itself starts at 0. A full wait raises this value first, so the first one asks
        // for 2, which is the number in the expected reports.
        d3d12_rd().d3d.fence_values[0] = 1;
        // Shortens each wait step so that the stall tests finish quickly. The reports still say
        // 2s, 4s and 6s, because they count steps and do not measure time.
        d3d12_fence_wait_step_ms(STEP_MS);
    }
    void TearDown() override
    {
        // Lets go of a held fence while it still exists; the loop below releases it. The hold
        // belongs to the trace executor, hence the check of the device.
        if (d3d12_rd().d3d.fence && gpu_trace_is_device(d3d12_rd().d3d.device))
            gpu_trace_hold_fence(d3d12_rd().d3d.fence, false);
        // Releases in the reverse order of creation, with the device after the objects made from
        // it. Entries can be null when a test made no device or make() stopped halfway.
        for (gpu_object* o :
             {static_cast<gpu_object*>(d3d12_rd().d3d.swap_chain), static_cast<gpu_object*>(d3d12_rd().d3d.fence),
              static_cast<gpu_object*>(d3d12_rd().d3d.queue), static_cast<gpu_object*>(d3d12_rd().d3d.device),
              static_cast<gpu_object*>(factory)})
            if (o)
                o->release();
        // The swap chain was made for this window, so the window goes after it.
        if (window)
            gpu_window_release(window);
        // The executor and the wait step are global settings and would otherwise carry over into
        // the next test.
        gpu_set_executor(gpu_executor::vulkan);
        d3d12_fence_wait_step_ms(D3D12_FENCE_WAIT_STEP_MS);
        RuntimeTest::TearDown();
    }
    // Whether the trace recorded a call of `op` since the last clear.
    static bool traced(gpu_trace_op op)
    {
        for (uint32_t i = 0; i < gpu_trace_call_count(d3d12_rd().d3d.device); ++i)
            if (gpu_trace_call_at(d3d12_rd().d3d.device, i).op == op)
                return true;
        return false;
    }

    // Owned by the fixture: make() fills it and TearDown() releases it.
    gpu_factory* factory = nullptr;
    // Stays null on the trace executor, whose swap chain is created without a window.
    gpu_window* window = nullptr;
};

// The value goes from 1 to 2, is signalled and completes at once; the second wait does the same
// with 3. Each wait thus has a value of its own and cannot pass on an older one.
TEST_F(PacingTest, AFinishedGpuPassesAtOnce)
{
    make(gpu_executor::trace);
    EXPECT_TRUE(wait_for_gpu());
    EXPECT_EQ(d3d12_rd().d3d.fence_values[0], 2u);
    EXPECT_EQ(d3d12_rd().d3d.fence->get_completed_value(), 2u);
    EXPECT_TRUE(wait_for_gpu());
    EXPECT_EQ(d3d12_rd().d3d.fence->get_completed_value(), 3u);
}

TEST_F(PacingTest, AHungGpuIsReportedThreeTimesAndTheWaitGivesUpWithoutResettingAnything)
{
    make(gpu_executor::trace);
    gpu_trace_hold_fence(d3d12_rd().d3d.fence, true);
    // Empties the trace after set-up, so the checks below see just the calls made by this wait.
    gpu_trace_clear_calls(d3d12_rd().d3d.device);
    bool ok = true;
    const log_capture_text text = log_capture_run(LOG_CAPTURE_BOTH, [&] { ok = wait_for_gpu(); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(text.out,
              "[D3D12] wait_for_gpu STUCK 2s: want 2 got 0 removed=0x00000000\n"
              "[D3D12] wait_for_gpu STUCK 4s: want 2 got 0 removed=0x00000000\n"
              "[D3D12] wait_for_gpu STUCK 6s: want 2 got 0 removed=0x00000000\n");
    EXPECT_TRUE(traced(gpu_trace_op::queue_signal));
    // The signal went out, but its value was not reached. The GPU may still be reading the
    // recorded commands, so giving up must not reset the allocator or the list.
    EXPECT_FALSE(traced(gpu_trace_op::allocator_reset));
    EXPECT_FALSE(traced(gpu_trace_op::list_reset));
    // Once the GPU finishes, the next wait passes.
    gpu_trace_hold_fence(d3d12_rd().d3d.fence, false);
    EXPECT_TRUE(wait_for_gpu());
}

TEST_F(PacingTest, AWaitAfterAnEarlierGiveUpDoesNotPassOnTheOldCompletion)
{
    make(gpu_executor::trace);
    gpu_trace_hold_fence(d3d12_rd().d3d.fence, true);
    log_capture_run(LOG_CAPTURE_BOTH, [&] { EXPECT_FALSE(wait_for_gpu()); });
    // The value the first wait asked for completes late and sets the event;
    // the next wait finds its own value done without waiting.
    gpu_trace_hold_fence(d3d12_rd().d3d.fence, false);
    EXPECT_TRUE(wait_for_gpu());
    // The event may still be set from the late completion of the first value. This wait asks for a
    // newer value, so waking up is not enough: the completed value has to be compared again.
    gpu_trace_hold_fence(d3d12_rd().d3d.fence, true);
    bool ok = true;
    const log_capture_text text = log_capture_run(LOG_CAPTURE_BOTH, [&] { ok = wait_for_gpu(); });
    EXPECT_FALSE(ok) << "the late completion of an earlier value ended the wait";
    EXPECT_EQ(kit_count_of(text.out, "wait_for_gpu STUCK"), 3u);
}

TEST_F(PacingTest, ARemovedDeviceEndsTheWaitAtTheFirstReportWithAnExitTraceLine)
{
    // Null removes the variable from the environment, so the exit trace line is expected with no
    // setting at all.
    EnvGuard env{{"RT_EXIT_TRACE", nullptr}};
    make(gpu_executor::trace);
    gpu_trace_hold_fence(d3d12_rd().d3d.fence, true);
    gpu_trace_remove_device(d3d12_rd().d3d.device, gpu_dxgi_error_device_hung);
    bool ok = true;
    const log_capture_text text = log_capture_run(LOG_CAPTURE_BOTH, [&] { ok = wait_for_gpu(); });
    EXPECT_FALSE(ok);
    // A removed device will not finish its work, so the wait stops after one report instead of
    // three. The reason printed is the one given to gpu_trace_remove_device().
    EXPECT_EQ(text.out, "[D3D12] wait_for_gpu STUCK 2s: want 2 got 0 removed=0x887A0006\n");
    EXPECT_NE(text.err.find("D3D12 device removed reason=0x887A0006 (wait_for_gpu)"), std::string::npos) << text.err;
}

TEST_F(PacingTest, TheNextFrameFollowsTheSwapChainAndItsStallIsReportedOnce)
{
    make(gpu_executor::trace);
    ASSERT_TRUE(wait_for_gpu());   // fence 2
    ASSERT_EQ(d3d12_rd().d3d.swap_chain->present(1, 0), gpu_ok);
    EXPECT_TRUE(move_to_next_frame());
    EXPECT_EQ(d3d12_rd().d3d.frame_index, 1u);
    // The full wait signalled 2 for buffer 0, so buffer 1 gets 2 + 1 = 3. Values keep rising
    // across both buffers, which lets one fence serve them.
    EXPECT_EQ(d3d12_rd().d3d.fence_values[1], 3u);
    ASSERT_TRUE(wait_for_gpu());   // fence 4
    ASSERT_EQ(d3d12_rd().d3d.swap_chain->present(1, 0), gpu_ok);
    EXPECT_TRUE(move_to_next_frame());
    EXPECT_EQ(d3d12_rd().d3d.frame_index, 0u);
    EXPECT_EQ(d3d12_rd().d3d.fence_values[0], 5u);

    // Without a present the index stays; the buffer's value 5 is still ahead.
    gpu_trace_hold_fence(d3d12_rd().d3d.fence, true);
    bool ok = true;
    const log_capture_text text = log_capture_run(LOG_CAPTURE_BOTH, [&] { ok = move_to_next_frame(); });
    EXPECT_FALSE(ok);
    // The move gives up after one report on the error stream, unlike the full wait with its three
    // on standard output.
    EXPECT_EQ(text.err, "[D3D12] FENCE STUCK 2s: want 5 got 4 removed=0x00000000\n");
    // The value moves on to 5 + 1 even though the wait failed, so the next signal does not repeat
    // a value already sent.
    EXPECT_EQ(d3d12_rd().d3d.fence_values[0], 6u);
}

// make() is not called, so there is no device or fence. Both functions return true, and callers
// can use them before start-up has made a device.
TEST_F(PacingTest, NoDeviceMeansNothingToWaitFor)
{
    EXPECT_TRUE(wait_for_gpu());
    EXPECT_TRUE(move_to_next_frame());
}

TEST_F(PacingTest, PerfNowIsTheHostClockInSeconds)
{
    // The fake clock counts in nanoseconds: 5,000,000,000 is 5 seconds, and 250 ms more gives
    // 5.25.
    FakeClock clock(5'000'000'000ull);
    EXPECT_DOUBLE_EQ(perf_now(), 5.0);
    clock.advance_ms(250);
    EXPECT_DOUBLE_EQ(perf_now(), 5.25);
}

// Frames on lavapipe: each frame clears its back buffer, executes, presents
// and moves on; the full wait at the start of the next frame sees the fence
// pass the value it signalled, and the frame index follows the swap chain.
TEST_F(PacingTest, FramesOnLavapipePaceOnTheFence)
{
    make(gpu_executor::vulkan);
    gpu_device* dev = d3d12_rd().d3d.device;
    // One allocator per back buffer, since an allocator may be reset only when the GPU has
    // finished the commands recorded from it.
    gpu_command_allocator* alloc[2] = {};
    for (auto*& a : alloc)
        ASSERT_EQ(dev->create_command_allocator(gpu_command_list_type_direct, &a), gpu_ok);
    gpu_command_list* list = nullptr;
    ASSERT_EQ(dev->create_command_list(0, gpu_command_list_type_direct, alloc[0], nullptr, &list), gpu_ok);
    // A new list starts out open for recording. Closing it here lets the first turn of the loop
    // begin with a reset like the others.
    ASSERT_EQ(list->close(), gpu_ok);
    gpu_descriptor_heap* rtv = nullptr;
    ASSERT_EQ(dev->create_descriptor_heap({gpu_descriptor_heap_type_rtv, 2}, &rtv), gpu_ok);
    const uint32_t inc = dev->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_rtv);
    gpu_resource* back[2] = {};
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(d3d12_rd().d3d.swap_chain->get_buffer(i, &back[i]), gpu_ok);
        gpu_cpu_descriptor_handle h = rtv->get_cpu_descriptor_handle_for_heap_start();
        h.ptr += size_t(i) * inc;
        dev->create_render_target_view(back[i], nullptr, h);
    }
    for (int frame = 0; frame < 6; ++frame) {
        // This wait comes before the allocator reset below, which needs the buffer's earlier
        // commands to be finished.
        ASSERT_TRUE(wait_for_gpu());
        const uint32_t fi = d3d12_rd().d3d.frame_index;
        EXPECT_GE(d3d12_rd().d3d.fence->get_completed_value(), d3d12_rd().d3d.fence_values[fi]);
        EXPECT_EQ(fi, d3d12_rd().d3d.swap_chain->get_current_back_buffer_index());
        ASSERT_EQ(alloc[fi]->reset(), gpu_ok);
        ASSERT_EQ(list->reset(alloc[fi], nullptr), gpu_ok);
        gpu_resource_barrier b;
        b.transition = {back[fi], gpu_resource_barrier_all_subresources, gpu_state_present, gpu_state_render_target};
        list->resource_barrier(1, &b);
        gpu_cpu_descriptor_handle h = rtv->get_cpu_descriptor_handle_for_heap_start();
        h.ptr += size_t(fi) * inc;
        const float colour[4] = {0.1f * float(frame), 0, 0, 1};
        list->clear_render_target_view(h, colour, 0, nullptr);
        // The same barrier is used again with its states swapped, because the back buffer must be
        // back in the present state before it is presented.
        b.transition.state_before = gpu_state_render_target;
        b.transition.state_after = gpu_state_present;
        list->resource_barrier(1, &b);
        ASSERT_EQ(list->close(), gpu_ok);
        d3d12_rd().d3d.queue->execute_command_lists(1, &list);
        ASSERT_EQ(d3d12_rd().d3d.swap_chain->present(0, 0), gpu_ok);
        // Comes after the present, which is what makes the swap chain's index advance; the move
        // then reads the new index.
        EXPECT_TRUE(move_to_next_frame());
        EXPECT_EQ(d3d12_rd().d3d.frame_index, fi ^ 1u);
    }
    // The GPU may still be working on the last frame. The views, buffers and allocators released
    // below must be out of use first.
    ASSERT_TRUE(wait_for_gpu());
    EXPECT_EQ(d3d12_rd().d3d.fence->get_completed_value(), d3d12_rd().d3d.fence_values[d3d12_rd().d3d.frame_index]);
    for (gpu_object* o : {static_cast<gpu_object*>(back[0]), static_cast<gpu_object*>(back[1]),
                          static_cast<gpu_object*>(rtv), static_cast<gpu_object*>(list),
                          static_cast<gpu_object*>(alloc[0]), static_cast<gpu_object*>(alloc[1])})
        o->release();
}

} // namespace
