// The present gate and the flip-mark hook: which calls replay the batch, with
// which reason, and whether the replay presents.
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_frame_probe.h"
#include "runtime/d3d12/d3d12_hooks.h"
#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "tests/d3d12/d3d12_frame_fixture.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using GateTest = D3d12FrameTest;

// One gate call after an optional earlier presented picture. Records: 'd' a
// display draw, 'o' an offscreen draw, 'c' a clear record of the display,
// 'z' a depth-only translated-program draw of the display.
struct gate_case {
    const char* name;
    bool picture_before;   // an earlier flip presented a non-empty batch
    const char* records;
    const char* env;       // a switch set for the call, or null
    uint32_t composite_src;
    bool presented_by_clear;   // a clear or flip mark presented at this flip-request count
    bool ready;
    int replays;           // 0 or 1
    int present;           // the replay's present flag
};

const gate_case GATE[] = {
    {"first call with an empty batch shows the clear colour", false, "", nullptr, 0, false, true, 1, 1},
    {"empty batch after a picture keeps the picture", true, "", nullptr, 0, false, true, 0, 0},
    {"display draws present", true, "od", nullptr, 0, false, true, 1, 1},
    {"offscreen draws replay without presenting", true, "oo", nullptr, 0, false, true, 1, 0},
    {"clear records alone are no picture", true, "c", nullptr, 0, false, true, 1, 0},
    {"depth-only draws are no picture", true, "z", nullptr, 0, false, true, 1, 0},
    {"depth-only draws count with RSX_DEPTH_DISPLAY", true, "z", "RSX_DEPTH_DISPLAY", 0, false, true, 1, 1},
    {"guest frame buffer presents offscreen work", true, "o", "GCM_GUEST_FB", 0, false, true, 1, 1},
    {"guest frame buffer presents an empty batch", true, "", "GCM_GUEST_FB", 0, false, true, 1, 1},
    {"a composed offscreen target presents", true, "o", nullptr, 0x00200000, false, true, 1, 1},
    {"a flip already presented by a clear", true, "d", nullptr, 0, true, true, 0, 0},
    {"no replay while the back end is not ready", false, "d", nullptr, 0, false, false, 0, 0},
};

class GateReasons : public D3d12FrameTest, public ::testing::WithParamInterface<gate_case> {};

TEST_P(GateReasons, ReplayAndPresentAsTabled)
{
    const gate_case& c = GetParam();
    EnvGuard env;
    if (c.env)
        env.set(c.env, "1");
    flip_requested();
    if (c.picture_before) {
        add_display_draw();
        rsx_d3d12_backend_present();
        ASSERT_EQ(replays(), 1u);
        flip_requested();
    }
    if (c.presented_by_clear) {
        // A colour clear of the display after display draws ends the frame at
        // this flip-request count and presents it.
        add_display_draw();
        d3d12_clear(&d3d12_rd(), nullptr, 0xF0, 0xFF000000, 1.0f, 0);
        ASSERT_EQ(why(replays() - 1), "clear");
    }
    const uint32_t before = replays();
    const uint64_t frames = d3d12_rd().d3d.frame_count.load();
    for (const char* p = c.records; *p; ++p) {
        switch (*p) {
        case 'd': add_display_draw(); break;
        case 'o': add_offscreen_draw(); break;
        case 'c': {
            draw_record& r = add(0);
            r.vp = 1;
            r.is_clear = 1;
            break;
        }
        case 'z': {
            draw_record& r = add(0);
            r.vp = 1;
            r.depth_only = 1;
            break;
        }
        }
    }
    d3d12_gate_request_composite(c.composite_src);
    d3d12_rd().d3d.ready = c.ready ? 1 : 0;
    rsx_d3d12_backend_present();
    ASSERT_EQ(replays() - before, static_cast<uint32_t>(c.replays)) << c.name;
    EXPECT_EQ(d3d12_rd().d3d.frame_count.load() - frames, static_cast<uint64_t>(c.replays));
    if (c.replays) {
        EXPECT_EQ(why(before), "flip");
        EXPECT_EQ(replay(before).present, c.present) << c.name;
    }
    EXPECT_EQ(d3d12_gate_view().present_this_frame, 1);
}

INSTANTIATE_TEST_SUITE_P(PresentGate, GateReasons, ::testing::ValuesIn(GATE),
                         [](const ::testing::TestParamInfo<gate_case>& info) {
                             return d3d12_case_name(info.param.name);
                         });

TEST_F(GateTest, UntilTheFirstDrawEveryCallShowsTheClearColour)
{
    for (int i = 0; i < 3; ++i)
        rsx_d3d12_backend_present();
    ASSERT_EQ(replays(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(replay(i).present, 1);
    // Offscreen work does not count as a picture: the empty batch after it still presents.
    add_offscreen_draw();
    rsx_d3d12_backend_present();
    rsx_d3d12_backend_present();
    ASSERT_EQ(replays(), 5u);
    EXPECT_EQ(replay(3).present, 0);
    EXPECT_EQ(replay(4).present, 1);
}

TEST_F(GateTest, OneFlipMarkerPresentsAndTheGateSkipsItsFlip)
{
    add_display_draws(3);
    flip_requested();
    d3d12_flip_passed(0);
    ASSERT_EQ(replays(), 1u);
    EXPECT_EQ(why(0), "flipmark");
    EXPECT_EQ(replay(0).present, 1);
    EXPECT_EQ(d3d12_rd().d3d.record_count, 0u);
    EXPECT_EQ(d3d12_gate_view().clear_presents, 1u);
    EXPECT_EQ(d3d12_gate_view().last_clear_presented_flip, cellGcm_flip_request_count());
    EXPECT_EQ(d3d12_gate_view().last_clear_boundary_flip, cellGcm_flip_request_count());
    // The frame clock's gate call at the same count replays nothing, even with new draws.
    add_display_draw();
    rsx_d3d12_backend_present();
    EXPECT_EQ(replays(), 1u);
    EXPECT_EQ(d3d12_rd().d3d.record_count, 1u);
}

TEST_F(GateTest, ThreeFlipMarkersInOneDrainPresentOnlyTheFirst)
{
    add_display_draw();
    rsx_d3d12_backend_present();   // a picture was shown: empty batches keep it
    for (uint32_t m = 0; m < 3; ++m) {
        add_display_draws(2);
        flip_requested();
        d3d12_flip_passed(m);
    }
    ASSERT_EQ(replays(), 4u);
    EXPECT_EQ(why(1), "flipmark");
    EXPECT_EQ(replay(1).present, 1);
    EXPECT_EQ(why(2), "flipmark-skip");
    EXPECT_EQ(replay(2).present, 0);
    EXPECT_EQ(why(3), "flipmark-skip");
    EXPECT_EQ(replay(3).present, 0);
    EXPECT_EQ(d3d12_gate_view().clear_presents, 1u);
    EXPECT_EQ(d3d12_gate_view().present_this_frame, 1);
    // The count moved past the first marker's: the gate goes on and finds an empty batch.
    EXPECT_NE(d3d12_gate_view().last_clear_presented_flip, cellGcm_flip_request_count());
    rsx_d3d12_backend_present();
    EXPECT_EQ(replays(), 4u);
    // Records made after the last marker are any flip's batch.
    add_display_draw();
    rsx_d3d12_backend_present();
    ASSERT_EQ(replays(), 5u);
    EXPECT_EQ(why(4), "flip");
    EXPECT_EQ(replay(4).present, 1);
}

TEST_F(GateTest, FlipMarkersNeedTheSwitchAReadyBackEndAndADisplayDraw)
{
    EnvGuard env{{"RSX_FLIP_MARK", "0"}};
    add_display_draw();
    flip_requested();
    d3d12_flip_passed(0);
    EXPECT_EQ(replays(), 0u);
    EXPECT_EQ(d3d12_rd().d3d.record_count, 1u);
    // The gate replays that frame instead.
    rsx_d3d12_backend_present();
    ASSERT_EQ(replays(), 1u);
    EXPECT_EQ(why(0), "flip");
    EXPECT_EQ(replay(0).present, 1);

    env.set("RSX_FLIP_MARK", "1");
    runtime_reset_for_tests();
    d3d12_rd().d3d.ready = 1;
    d3d12_flip_passed(0);   // empty batch
    add_offscreen_draw();
    d3d12_flip_passed(0);   // no display draw
    add_display_draw();
    d3d12_rd().d3d.ready = 0;
    d3d12_flip_passed(0);   // not ready
    EXPECT_EQ(replays(), 0u);
    EXPECT_EQ(d3d12_rd().d3d.record_count, 2u);
}

TEST_F(GateTest, TheGateFeedsTheExpandFactorToTheCullingPatch)
{
    static float s_seen = 0;
    const d3d12_hooks saved = d3d12_hooks_get();
    d3d12_hooks_install({[](float k) {
        s_seen = k;
        return k;
    }});
    EnvGuard env{{"RSX_ASPECT", "expand"}};
    d3d12_rd().d3d.width = 2560;
    d3d12_rd().d3d.height = 1080;
    log_capture_run(LOG_CAPTURE_ERR, [] { rsx_d3d12_backend_present(); });
    EXPECT_FLOAT_EQ(s_seen, 1.3333334f);
    d3d12_hooks_install(saved);
}

TEST_F(GateTest, VpSubmitReportsTheFirstFlipsWithRecords)
{
    EnvGuard env{{"VP_SUBMIT", "1"}};
    rsx_d3d12_backend_present();   // empty: no report
    draw_record& a = add(0);
    a.vp = 1;
    draw_record& b = add(0);
    b.vp = 1;
    add(0x00100000).vp = 0;
    add(0x00300000).vp = 1;
    add(0x00100000).vp = 1;
    draw_record& c = add(0);
    c.vp = 1;
    c.is_clear = 1;
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [] { rsx_d3d12_backend_present(); }).err;
    EXPECT_EQ(err,
              "[PRESENTGATE] is_vp=4 not_vp=1\n"
              "[PRESENTGATE] targets: 0x00000000 x2 0x00100000 x2 0x00300000 x1\n"
              "[PRESENTGATE] records=6 onscreen=2 offscreen=3 clears=1 has_display=1 seen_content=1 -> "
              "render_frame=YES\n");
    add_offscreen_draw();
    EXPECT_EQ(log_capture_run(LOG_CAPTURE_ERR, [] { rsx_d3d12_backend_present(); }).err, "");
}

TEST_F(GateTest, VpSubmitReportSaysSkippedAndListsAtMostEightTargets)
{
    EnvGuard env{{"VP_SUBMIT", "2"}};
    add_display_draw();
    rsx_d3d12_backend_present();   // the first picture
    for (uint32_t t = 1; t <= 10; ++t)
        add_offscreen_draw(t << 20);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [] { rsx_d3d12_backend_present(); }).err;
    EXPECT_NE(err.find("[PRESENTGATE] targets: 0x00100000 x1 0x00200000 x1 0x00300000 x1 0x00400000 x1 0x00500000 x1 "
                       "0x00600000 x1 0x00700000 x1 0x00800000 x1\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("has_display=0 seen_content=1 -> render_frame=SKIPPED\n"), std::string::npos) << err;
}

TEST_F(GateTest, BlinkDebugLogsEachGateCall)
{
    EnvGuard env{{"DRAVELIN_BLINKDBG", "1"}};
    add_display_draws(2);
    d3d12_gate_probe().dbg_clears_since_present = 3;
    d3d12_gate_probe().clear_presents = 1;
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [] { rsx_d3d12_backend_present(); }).err;
    EXPECT_EQ(err, "[PRESENT] draws=2 clears_since_last=3 clear_presents=1\n");
    EXPECT_EQ(d3d12_gate_view().dbg_clears_since_present, 0u);
}

} // namespace
