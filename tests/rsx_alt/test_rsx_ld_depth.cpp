// The live-draw renderer's zeta slots on the trace executor: the switch, the
// backing and snapshot sizes, growth and remaking, a full table and failed
// creations.
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_trace.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_live_draw.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Asks ld_zdepth_get for zeta slots on the trace executor and checks the answer, the printed
// lines, the slot's fields and the recorded descriptors. SetUp starts a 1280x720 renderer; get()
// makes one request with standard error captured, and at() reads back a descriptor, whose resource
// id is then compared with that of the slot's texture. An answer of 0 means the shared depth
// buffer, and n means g.zetas[n - 1], so the first slot answers 1. Slots live in the global
// ld_g(), so the tests depend on the reset before and after each of them.
class LiveDrawDepth : public ::testing::Test {
protected:
    void SetUp() override
    {
        gpu_set_executor(gpu_executor::trace);
        gpu_trace_clear_failures();
        runtime_reset_for_tests();
        // Starts at -1 so that a start-up that never stored its result could not pass for a
        // success.
        int r = -1;
        log_capture_run(LOG_CAPTURE_BOTH, [&] { r = rsx_live_draw_init(nullptr, 1280, 720, nullptr, nullptr); });
        ASSERT_EQ(r, 0);
    }
    void TearDown() override
    {
        // A failure that a test armed but did not use up must not reach the next test. The
        // executor goes back to Vulkan last, so the trace device is torn down while its own
        // executor is still selected.
        gpu_trace_clear_failures();
        runtime_reset_for_tests();
        gpu_set_executor(gpu_executor::vulkan);
    }
    // The answer and the lines of one call.
    uint32_t get(uint32_t location, uint32_t offset, uint32_t w, uint32_t h, std::string* lines = nullptr)
    {
        // Neither 0 nor a slot number, so an answer that was never stored cannot look like a real
        // one.
        uint32_t answer = ~0u;
        const log_capture_text t =
            log_capture_run(LOG_CAPTURE_ERR, [&] { answer = ld_zdepth_get(location, offset, w, h); });
        // Overwritten, not appended: an empty string after a call means that this very call
        // printed nothing.
        if (lines)
            *lines = t.err;
        return answer;
    }
    gpu_trace_descriptor at(gpu_cpu_descriptor_handle h)
    {
        gpu_trace_descriptor d;
        // An EXPECT, because the fatal ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(gpu_trace_descriptor_at(ld_g().device, h, &d));
        return d;
    }

    // As a member this is set before SetUp runs and undone after TearDown, so the start-up and
    // both resets see the same switches. A null value leaves the variable unset.
    EnvGuard env{{"RSX_LIVE_DRAW", "1"}, {"RSX_NO_ZETA_TRACK", nullptr}};
};

TEST_F(LiveDrawDepth, TheSwitchSetToAnyValueLeavesEveryZetaOnTheSharedBuffer)
{
    // The renderer is already running here, yet the switch still takes effect: the first zeta
    // request reads it, not the start-up. Even the value "0" turns tracking off, since being set
    // is what counts.
    EnvGuard off({{"RSX_NO_ZETA_TRACK", "0"}});
    std::string lines;
    EXPECT_EQ(get(0, 0x1000, 640, 360, &lines), 0u);
    EXPECT_EQ(lines, "[zetatrack] live per-zeta depth OFF (legacy shared target)\n");
    EXPECT_EQ(get(0, 0x2000, 640, 360, &lines), 0u);
    EXPECT_EQ(lines, "") << "read once";
    EXPECT_EQ(ld_g().zeta_count, 0u);
}

TEST_F(LiveDrawDepth, ASmallZetaGetsADisplaySizedBackingAndASnapshotOfItsOwnSize)
{
    ld_state& g = ld_g();
    // Drops the start-up's calls, so that the clears counted below come from this request alone.
    gpu_trace_clear_calls(g.device);
    std::string lines;
    ASSERT_EQ(get(0, 0x1000, 640, 360, &lines), 1u);
    EXPECT_EQ(lines, "[zetatrack] live per-zeta depth ON\n"
                     "[zetatrack] live new #0 0:0x1000 backing=1280x720 clip=640x360 canvas=1280x720\n");
    const ld_zeta& z = g.zetas[0];
    ASSERT_TRUE(z.depth && z.snapshot);
    EXPECT_EQ(z.depth->get_desc().format, gpu_format_r32g8x24_typeless);
    EXPECT_EQ(z.depth->get_desc().width, 1280u);
    EXPECT_EQ(z.depth->get_desc().height, 720u);
    EXPECT_EQ(z.snapshot->get_desc().format, gpu_format_r32_float);
    EXPECT_EQ(z.snapshot_width, 640u);
    EXPECT_EQ(z.snapshot_height, 360u);
    EXPECT_EQ(z.snapshot_state, gpu_state_render_target);
    EXPECT_EQ(z.cleared, 1u);
    EXPECT_EQ(gpu_trace_resource_state(z.snapshot, 0), gpu_state_render_target);

    // The texture is typeless so that two views can read it differently: the depth-stencil view
    // tests and writes depth, while the shader view sees the depth plane as a plain float.
    const gpu_trace_descriptor dsv = at(ld_dsv(g, LD_DSV_ZETA + 0));
    EXPECT_EQ(dsv.res, gpu_trace_id(z.depth));
    EXPECT_EQ(dsv.format, gpu_format_d32_float_s8x24_uint);
    const gpu_trace_descriptor depth_view = at(ld_srv_cpu(g, LD_SRV_ZETA_DEPTH + 0));
    EXPECT_EQ(depth_view.res, gpu_trace_id(z.depth));
    EXPECT_EQ(depth_view.format, gpu_format_r32_float_x8x24_typeless);
    const gpu_trace_descriptor snap_view = at(ld_srv_cpu(g, LD_SRV_SNAPSHOT + 0));
    EXPECT_EQ(snap_view.res, gpu_trace_id(z.snapshot));
    EXPECT_EQ(snap_view.mapping, gpu_encode_shader_4_component_mapping(0, 0, 0, 5)) << "red into green and blue, alpha 1";
    EXPECT_EQ(at(ld_rtv(g, LD_RTV_SNAPSHOT + 0)).res, gpu_trace_id(z.snapshot));
    EXPECT_EQ(at(ld_srv_cpu(g, LD_SRV_SNAPSHOT_UAV + 0)).kind, 0u) << "no unordered-access view";

    // The new backing must be cleared exactly once, to depth 1 and with both planes in the same
    // call. Matching on the resource id leaves out clears of other depth buffers.
    uint32_t clears = 0;
    for (uint32_t i = 0; i < gpu_trace_call_count(g.device); i++) {
        const gpu_trace_call c = gpu_trace_call_at(g.device, i);
        if (c.op == gpu_trace_op::clear_depth_stencil_view && c.res[0] == gpu_trace_id(z.depth) && c.value[0] == 1.0f &&
            c.arg[0] == (gpu_clear_flag_depth | gpu_clear_flag_stencil))
            clears++;
    }
    EXPECT_EQ(clears, 1u);
    // Submits the recorded creation work, so that the error count below also covers the
    // submission.
    ld_flush();
    EXPECT_EQ(gpu_trace_error_count(g.device), 0u) << gpu_trace_error_at(g.device, 0);

    // The same address answers the same slot; another location is another slot.
    EXPECT_EQ(get(0, 0x1000, 640, 360, &lines), 1u);
    EXPECT_EQ(lines, "");
    EXPECT_EQ(get(1, 0x1000, 640, 360), 2u);
    EXPECT_EQ(g.zeta_count, 2u);
}

TEST_F(LiveDrawDepth, ALargerClipGrowsTheSnapshotAndABiggerZetaRemakesTheSlot)
{
    ld_state& g = ld_g();
    ASSERT_EQ(get(0, 0x1000, 640, 360), 1u);
    // A second slot, so that the count further down can tell a slot remade in place from one that
    // was appended.
    ASSERT_EQ(get(0, 0x9000, 0, 0), 2u);
    EXPECT_EQ(g.zetas[1].snapshot_width, 1280u) << "0 asks for the backing size";
    ld_zeta& z = g.zetas[0];
    gpu_resource* depth = z.depth;
    gpu_resource* snap = z.snapshot;
    // Set by hand, as if a snapshot had been taken, to see that growing throws the mark away.
    z.snapshot_valid = 1;
    const uint32_t retired = g.retired_count;

    std::string lines;
    EXPECT_EQ(get(0, 0x1000, 0, 0, &lines), 1u);
    EXPECT_EQ(lines, "") << "0 asks for no size: nothing grows";
    // Each side keeps the larger of old and new: max(640, 1000) = 1000 and max(360, 200) = 360.
    // The 1280x720 backing covers 1000x200, so just the snapshot is replaced.
    EXPECT_EQ(get(0, 0x1000, 1000, 200, &lines), 1u);
    EXPECT_EQ(lines, "[zetatrack] snapshot 0:0x1000 grown 640x360 -> 1000x360\n");
    EXPECT_EQ(z.depth, depth) << "the backing already covers the clip";
    EXPECT_NE(z.snapshot, snap);
    EXPECT_EQ(z.snapshot_height, 360u) << "a side never shrinks";
    EXPECT_EQ(z.depth_written, 1u) << "the new snapshot must be filled again";
    EXPECT_EQ(z.snapshot_valid, 0u);
    // The old snapshot is retired, not released, because recorded work may still use it. While it
    // waits there its memory stays taken, which is also why the pointer comparison above is
    // reliable.
    ASSERT_EQ(g.retired_count, retired + 1);
    EXPECT_EQ(g.retired[retired], snap);
    EXPECT_EQ(at(ld_srv_cpu(g, LD_SRV_SNAPSHOT + 0)).res, gpu_trace_id(z.snapshot));
    EXPECT_EQ(at(ld_rtv(g, LD_RTV_SNAPSHOT + 0)).res, gpu_trace_id(z.snapshot));

    snap = z.snapshot;
    z.draws = 7;
    // A width of 1920 is more than the backing's 1280, so the depth texture has to be remade too.
    // The backing becomes max(1280, 1920) x max(720, 700) = 1920x720, while the snapshot follows
    // the clip at 1920x700.
    EXPECT_EQ(get(0, 0x1000, 1920, 700, &lines), 1u);
    EXPECT_EQ(lines, "[zetatrack] live zeta 0:0x1000 outgrown 1280x720 -> 1920x720\n"
                     "[zetatrack] live new #0 0:0x1000 backing=1920x720 clip=1920x700 canvas=1280x720\n");
    EXPECT_NE(z.depth, depth);
    EXPECT_EQ(z.width, 1920u);
    EXPECT_EQ(z.snapshot_width, 1920u);
    EXPECT_EQ(z.snapshot_height, 700u);
    EXPECT_EQ(z.draws, 7u) << "the draw counters stay with the slot";
    EXPECT_EQ(g.zeta_count, 2u) << "remade in place";
    // One entry from the growth above plus two from the remake, the depth before its snapshot.
    ASSERT_EQ(g.retired_count, retired + 3);
    EXPECT_EQ(g.retired[retired + 1], depth);
    EXPECT_EQ(g.retired[retired + 2], snap);
    EXPECT_EQ(at(ld_dsv(g, LD_DSV_ZETA + 0)).res, gpu_trace_id(z.depth));
}

TEST_F(LiveDrawDepth, The65thZetaAndFailedCreationsFallBackToTheSharedBuffer)
{
    // A small display keeps the 64 backings small.
    runtime_reset_for_tests();
    int r = -1;
    log_capture_run(LOG_CAPTURE_BOTH, [&] { r = rsx_live_draw_init(nullptr, 64, 64, nullptr, nullptr); });
    ASSERT_EQ(r, 0);
    // Fills the table with offsets 0x10000 to 0x400000 and answers 1 to LD_ZETAS. The 0x8000000
    // asked for below matches none of them, so it needs a slot of its own.
    for (uint32_t i = 0; i < LD_ZETAS; i++)
        ASSERT_EQ(get(0, 0x10000 * (i + 1), 64, 64), i + 1);
    std::string lines;
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(get(0, 0x8000000, 64, 64, &lines), 0u);
        EXPECT_EQ(lines, "[zetatrack] live cache full; shared fallback\n") << "each time";
    }

    runtime_reset_for_tests();
    log_capture_run(LOG_CAPTURE_BOTH, [&] { r = rsx_live_draw_init(nullptr, 1280, 720, nullptr, nullptr); });
    ASSERT_EQ(r, 0);
    get(0, 0x100, 0, 0);   // the switch line
    // Counted from here, the first committed resource of a request is the depth texture. Without
    // it there is no slot, so the count stays at the one slot that 0x100 took.
    gpu_trace_fail_call(gpu_trace_op::create_committed_resource, 1, gpu_e_outofmemory);
    EXPECT_EQ(get(0, 0x1000, 64, 64, &lines), 0u);
    EXPECT_EQ(lines, "[zetatrack] live create failed 0:0x1000 hr=0x8007000E; shared fallback\n");
    EXPECT_EQ(ld_g().zeta_count, 1u);
    // Now the depth texture succeeds and the second resource, the snapshot, fails. Asking for
    // 0x1000 again also shows that the earlier failure was not remembered: the address gets slot 1
    // and answers 2.
    gpu_trace_fail_call(gpu_trace_op::create_committed_resource, 2, gpu_e_outofmemory);
    EXPECT_EQ(get(0, 0x1000, 64, 64, &lines), 2u) << "a slot without a snapshot still tests depth";
    EXPECT_EQ(lines, "[zetatrack] live snapshot create failed 0:0x1000 64x64 hr=0x8007000E; guest fallback\n"
                     "[zetatrack] live new #1 0:0x1000 backing=1280x720 clip=64x64 canvas=1280x720\n");
    EXPECT_EQ(ld_g().zetas[1].snapshot, nullptr);
    EXPECT_NE(ld_g().zetas[1].depth, nullptr);
}

}  // namespace
