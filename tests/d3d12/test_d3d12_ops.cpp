// The back-end table: its slots, the logging operations and their limits, the
// present slot, the RSX_PROF wrappers, and the clear with its frame-boundary
// rules.
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_counters.h"
#include "runtime/d3d12/d3d12_draw.h"
#include "runtime/d3d12/d3d12_frame_probe.h"
#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/gcm/rsx_state.h"
#include "tests/d3d12/d3d12_frame_fixture.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <string>

namespace {

using OpsTest = D3d12FrameTest;

// Exercises the renderer's operation table and the functions behind its slots, and judges them by
// what they leave behind: the batch of draw records, the gate counters, the captured log text and
// the replays the fixture noted. The state sits in the shared d3d12_rd() and carries over from
// call to call, so the order of draws, flip requests and clears within a test decides the outcome.
// The clear tests build a batch, clear, and then look whether the batch was replayed and emptied
// or left standing. Tests that need a second fresh start call runtime_reset_for_tests() on the
// way.
std::unique_ptr<rsx_state> make_state()
{
    auto s = std::make_unique<rsx_state>();
    rsx_state_init(s.get());
    return s;
}

constexpr uint32_t COLOUR = 0xF0;   // red, green, blue and alpha
// The low two bits of the mask. A clear with these bits alone does not count as a colour clear, so
// it leaves disp_cclears and the display's clear colour as they were.
constexpr uint32_t DEPTH_STENCIL = 0x03;

// The decoder state is null here, and the callers set no render target themselves, so the clear
// counts as one of the display. The colour is packed with alpha on top: 0xFF204060 is alpha 0xFF,
// red 0x20, green 0x40 and blue 0x60.
void clear_display(uint32_t mask = COLOUR, uint32_t colour = 0xFF204060)
{
    d3d12_clear(&d3d12_rd(), nullptr, mask, colour, 1.0f, 0);
}

TEST_F(OpsTest, TheTableHoldsTheOperationsInSlotOrder)
{
    d3d12_ops_fill();
    const rsx_backend& b = d3d12_rd().table;
    EXPECT_EQ(b.context, &d3d12_rd());
    EXPECT_EQ(b.init, d3d12_init);
    EXPECT_EQ(b.shutdown, d3d12_shutdown);
    EXPECT_EQ(b.begin_frame, d3d12_begin_frame);
    EXPECT_EQ(b.end_frame, d3d12_end_frame);
    EXPECT_EQ(b.present, d3d12_present);
    EXPECT_EQ(b.set_render_target, d3d12_set_render_target);
    EXPECT_EQ(b.set_viewport, d3d12_set_viewport);
    EXPECT_EQ(b.set_blend, d3d12_set_blend);
    EXPECT_EQ(b.set_depth_stencil, d3d12_set_depth_stencil);
    // These two slots hold no operation, so a caller has to test them for null before calling
    // through the table.
    EXPECT_EQ(b.set_color_mask, nullptr);
    EXPECT_EQ(b.set_alpha_test, nullptr);
    EXPECT_EQ(b.set_shader, d3d12_set_shader);
    EXPECT_EQ(b.set_vertex_attribs, d3d12_set_vertex_attribs);
    EXPECT_EQ(b.clear, d3d12_clear);
    EXPECT_EQ(b.draw_arrays, d3d12_draw_arrays);
    EXPECT_EQ(b.draw_indexed, d3d12_draw_indexed);
    EXPECT_EQ(b.bind_texture, d3d12_bind_texture);
    // Init and shutdown go through the table with its own context, which shows that the stored
    // pointer is the one the operations expect. The whole text is compared, so an extra line from
    // either call fails the test.
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                EXPECT_EQ(b.init(b.context, 1280, 720), 0);
                                b.shutdown(b.context);
                            }).err;
    EXPECT_EQ(err, "[D3D12] Backend init(1280x720)\n[D3D12] Backend shutdown\n");
}

TEST_F(OpsTest, RsxProfSwapsInTheTimingWrappers)
{
    // The variable is set before the fill because the fill is what writes the slots compared
    // below.
    EnvGuard env{{"RSX_PROF", "3"}};
    FakeClock clock;
    d3d12_ops_fill();
    const rsx_backend& b = d3d12_rd().table;
    EXPECT_NE(b.present, d3d12_present);
    EXPECT_NE(b.clear, d3d12_clear);
    EXPECT_NE(b.draw_arrays, d3d12_draw_arrays);
    EXPECT_NE(b.draw_indexed, d3d12_draw_indexed);
    EXPECT_EQ(b.set_render_target, d3d12_set_render_target);
    EXPECT_EQ(b.bind_texture, d3d12_bind_texture);

    b.draw_arrays(b.context, 5, 0, 3);
    b.draw_indexed(b.context, 5, 0, 3);
    // Both kinds of draw share one counter. prof_full stays at 0 because neither draw found the
    // batch at its limit.
    EXPECT_EQ(d3d12_counters_view().prof_ndraw, 2u);
    EXPECT_EQ(d3d12_counters_view().prof_full, 0u);
    EXPECT_EQ(d3d12_counters_view().rp_tsc_on, 1u);
    // Forging the count brings about a full batch without making that many draws. The next draw
    // then raises prof_full to 1 and also prof_ndraw to 3, so a draw that finds no room is still
    // counted as a draw.
    d3d12_rd().d3d.record_count = D3D12_MAX_RECORDS;
    b.draw_arrays(b.context, 5, 0, 3);
    EXPECT_EQ(d3d12_counters_view().prof_full, 1u);
    EXPECT_EQ(d3d12_counters_view().prof_ndraw, 3u);
    // Back to an empty batch, which the present slot replays. The forged count would have
    // described records that no draw wrote.
    d3d12_rd().d3d.record_count = 0;

    // The present slot's replay runs inside the wrapper.
    b.present(b.context, 9);
    EXPECT_EQ(replays(), 1u);
    EXPECT_EQ(why(0), "present");
    // Present was called with 9 and the stored index is 1, so the argument is not kept as it came.
    // A small value such as the 3 in a later test is stored unchanged.
    EXPECT_EQ(d3d12_rd().d3d.display_buffer, 1u);
}

TEST_F(OpsTest, LoggingOperationsPrintTheirFirstFiveCalls)
{
    auto st = make_state();
    st->clip_width = 1280;
    st->clip_height = 720;
    st->blend_enable = 1;
    st->blend_src = 0x03020302;
    st->blend_dst = 0x03030303;
    st->depth_test_enable = 1;
    st->depth_func = 0x203;
    st->shader_program = 0x00012341;
    st->transform_load_slot = 4;
    st->vertex_output_mask = 0x4001;
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                // Seven rounds run past the limit of five. Each operation has its
                                // own allowance: with one shared between them, the later names
                                // would print fewer than five lines.
                                for (int i = 0; i < 7; ++i) {
                                    d3d12_set_render_target(&d3d12_rd(), st.get());
                                    d3d12_set_blend(&d3d12_rd(), st.get());
                                    d3d12_set_depth_stencil(&d3d12_rd(), st.get());
                                    d3d12_set_shader(&d3d12_rd(), st.get());
                                    d3d12_set_viewport(&d3d12_rd(), st.get());
                                }
                            }).err;
    EXPECT_EQ(kit_count_of(err, "[D3D12] set_render_target(1280x720)\n"), 5u);
    EXPECT_EQ(kit_count_of(err, "[D3D12] set_blend(enable=1, sfactor=0x3020302, dfactor=0x3030303)\n"), 5u);
    EXPECT_EQ(kit_count_of(err, "[D3D12] set_depth_stencil(depth=1, stencil=0, func=0x203)\n"), 5u);
    // The program word is printed as it stands, with its low bit still set, and padded to eight
    // digits. The blend factors above are printed without padding, so 0x03020302 appears as
    // 0x3020302.
    EXPECT_EQ(kit_count_of(err, "[D3D12] set_shader: fp_addr=0x00012341, vp_load=4, output_mask=0x00004001\n"), 5u);
    // Four operations with five lines each make 20, which also proves that set_viewport prints
    // nothing.
    EXPECT_EQ(kit_count_of(err, "\n"), 20u);
    // The renderer keeps the pointer and not a copy, so the state has to outlive the operations
    // that read it later.
    EXPECT_EQ(d3d12_rd().d3d.state, st.get());
}

TEST_F(OpsTest, VertexAttribsDumpTheEnabledArraysByTypeName)
{
    auto st = make_state();
    // 6 and 9 have no name in the dump and come out as a question mark. The other six values each
    // have their own type name.
    const uint32_t types[] = {1, 2, 3, 4, 5, 6, 7, 9};
    for (uint32_t i = 0; i < 8; ++i) {
        // Only even slots are enabled, so the odd ones must be missing from the dump and the
        // printed index must be the slot number, not a running count. Stride and offset differ per
        // slot to catch values taken from a neighbour.
        rsx_vertex_array& a = st->vertex_arrays[2 * i];
        a.type = types[i];
        a.size = 4;
        a.stride = 16 + i;
        a.offset = 0x1000 * i;
        a.enabled = 1;
    }
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { d3d12_set_vertex_attribs(&d3d12_rd(), st.get()); }).err;
    EXPECT_EQ(err,
              "[D3D12] set_vertex_attribs:\n"
              "  attrib[0]: snorm16 x4, stride=16, offset=0x0\n"
              "  attrib[2]: float32 x4, stride=17, offset=0x1000\n"
              "  attrib[4]: float16 x4, stride=18, offset=0x2000\n"
              "  attrib[6]: ubyte x4, stride=19, offset=0x3000\n"
              "  attrib[8]: s16 x4, stride=20, offset=0x4000\n"
              "  attrib[10]: ? x4, stride=21, offset=0x5000\n"
              "  attrib[12]: ubyte256 x4, stride=22, offset=0x6000\n"
              "  attrib[14]: ? x4, stride=23, offset=0x7000\n");
    EXPECT_EQ(d3d12_rd().d3d.state, st.get());
    err = log_capture_run(LOG_CAPTURE_ERR, [&] {
              for (int i = 0; i < 6; ++i)
                  d3d12_set_vertex_attribs(&d3d12_rd(), st.get());
          }).err;
    // One dump was printed above, so these six calls have four left of the limit of five.
    EXPECT_EQ(kit_count_of(err, "set_vertex_attribs:"), 4u);

    // The five dumps are used up by now, and the output would be empty even without the variable.
    // The reset gives the limit back, so the silence below comes from RSX_VTXDBG=0.
    runtime_reset_for_tests();
    EnvGuard env{{"RSX_VTXDBG", "0"}};
    EXPECT_EQ(log_capture_run(LOG_CAPTURE_ERR, [&] { d3d12_set_vertex_attribs(&d3d12_rd(), st.get()); }).err, "");
}

TEST_F(OpsTest, ThePresentSlotReplaysOnlyEmptyOrDisplayBatches)
{
    EnvGuard env{{"DRAVELIN_BLINKDBG", "1"}};
    add_offscreen_draw();
    // A forged count that the log line has to show as clears_since_last=2 and that the present
    // then sets back to 0.
    d3d12_gate_probe().dbg_clears_since_present = 2;
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_present(&d3d12_rd(), 3); }).err;
    EXPECT_EQ(err, "[PRESENT] draws=1 clears_since_last=2\n");
    EXPECT_EQ(replays(), 0u);
    // The batch held just an offscreen draw, so nothing was replayed, yet the display buffer is
    // stored and the clear count restarts. This bookkeeping does not depend on a replay.
    EXPECT_EQ(d3d12_rd().d3d.display_buffer, 3u);
    EXPECT_EQ(d3d12_gate_view().dbg_clears_since_present, 0u);
    // The batch now holds the offscreen draw and a display draw. One display draw is enough for
    // the present to replay it.
    add_display_draw();
    d3d12_gate_probe().present_this_frame = 0;
    log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_present(&d3d12_rd(), 0); });
    ASSERT_EQ(replays(), 1u);
    EXPECT_EQ(why(0), "present");
    EXPECT_EQ(replay(0).present, 0);   // as the flag stood
    // The replay saw the flag at 0 and it is 1 afterwards, so the slot raises it after the replay
    // and not before.
    EXPECT_EQ(d3d12_gate_view().present_this_frame, 1);
    // With the back end not ready the present replays nothing, and the count stays at the one
    // replay from before.
    d3d12_rd().d3d.ready = 0;
    log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_present(&d3d12_rd(), 0); });
    EXPECT_EQ(replays(), 1u);
}

TEST_F(OpsTest, ThePresentSlotCountsFramesPerSecondEachSecond)
{
    FakeClock clock;
    // Starts the measured second at the current tick, so that 999 ms falls just short of it and
    // one more millisecond completes it.
    d3d12_rd().d3d.fps_t0 = d3d12_tick_ms();
    d3d12_rd().d3d.frame_count = 40;
    clock.advance_ms(999);
    d3d12_present(&d3d12_rd(), 0);   // one replay: 41 frames
    EXPECT_EQ(d3d12_rd().d3d.fps, 0u);
    clock.advance_ms(1);
    d3d12_present(&d3d12_rd(), 0);   // 42 frames
    EXPECT_EQ(d3d12_rd().d3d.fps, 42u);
    EXPECT_EQ(d3d12_rd().d3d.fps_t0, d3d12_tick_ms());
    // The next present makes this 73. The rate is the growth since the last reckoning, which stood
    // at 42 frames: 73 - 42 = 31. Dividing the running total by the time would give 73.
    d3d12_rd().d3d.frame_count = 72;
    clock.advance_ms(1000);
    d3d12_present(&d3d12_rd(), 0);
    EXPECT_EQ(d3d12_rd().d3d.fps, 31u);
}

// ---- The clear

TEST_F(OpsTest, ADisplayColourClearWithOnlyOffscreenDrawsSetsTheColourAndLeavesTheBatch)
{
    add_offscreen_draw();
    add_offscreen_draw();
    flip_requested();
    d3d12_gate_back_buffer_bound(true);   // an earlier replay drew to the display
    // 0x80FF0000 is stored in the order red, green, blue, alpha: red 0xFF becomes 1.0, green and
    // blue 0, and alpha 0x80 becomes 128 / 255, about 0.502.
    clear_display(COLOUR, 0x80FF0000);
    EXPECT_EQ(replays(), 0u);
    EXPECT_EQ(d3d12_rd().d3d.record_count, 2u);
    EXPECT_FLOAT_EQ(d3d12_rd().d3d.display_clear[0], 1.0f);
    EXPECT_FLOAT_EQ(d3d12_rd().d3d.display_clear[1], 0.0f);
    EXPECT_FLOAT_EQ(d3d12_rd().d3d.display_clear[2], 0.0f);
    EXPECT_FLOAT_EQ(d3d12_rd().d3d.display_clear[3], 128.0f / 255.0f);
    // The clear is counted although it cut nothing. Whether the batch is cut depends on its
    // display draws, and it has none here, even with a flip requested and the back buffer bound.
    EXPECT_EQ(d3d12_gate_view().disp_cclears, 1u);
    EXPECT_EQ(d3d12_gate_view().disp_clear_pending, 0u);
    EXPECT_EQ(d3d12_stall_view().stage.load(), std::string("init"));   // RSX_STALL_DBG is off
}

// A cut notes the number of the flip request it belongs to. While that number has not moved on, a
// further display clear leaves its draws in the batch, so one flip period does not show two half
// pictures.
TEST_F(OpsTest, TwoDisplayClearsInOneFlipPeriodCutTheFrameOnce)
{
    flip_requested();
    add_display_draws(5);
    d3d12_gate_back_buffer_bound(true);   // an earlier replay drew to the display
    clear_display();
    ASSERT_EQ(replays(), 1u);
    EXPECT_EQ(why(0), "clear");
    EXPECT_EQ(replay(0).present, 1);
    EXPECT_EQ(replay(0).disp_clear_pending, 1u);   // the replay keeps the picture it carried
    // The flag was still 1 during the replay and is dropped after it. Dropping it earlier would
    // change what the replay sees.
    EXPECT_EQ(d3d12_gate_view().disp_clear_pending, 0u);
    EXPECT_EQ(d3d12_gate_view().clear_presents, 1u);
    EXPECT_EQ(d3d12_gate_view().last_clear_boundary_flip, 1u);
    EXPECT_EQ(d3d12_gate_view().last_clear_presented_flip, 1u);
    // The clear that made the cut counts as the first one after that present.
    EXPECT_EQ(d3d12_gate_view().dbg_clears_since_present, 1u);
    EXPECT_EQ(d3d12_rd().d3d.record_count, 0u);

    add_display_draws(5);
    clear_display();
    EXPECT_EQ(replays(), 1u);
    // The request number is still 1, the same as the last boundary, so these five draws wait. The
    // clear itself is counted all the same.
    EXPECT_EQ(d3d12_rd().d3d.record_count, 5u);
    EXPECT_EQ(d3d12_gate_view().disp_cclears, 2u);
    // The flip's gate call finds the picture presented by the clear.
    rsx_d3d12_backend_present();
    EXPECT_EQ(replays(), 1u);
}

// With no flip requested, the request number and the last boundary are both 0. The rule of one cut
// per request would then block every clear, so it does not apply until the first request.
TEST_F(OpsTest, BeforeTheFirstFlipRequestEveryDisplayClearIsABoundary)
{
    for (int i = 0; i < 3; ++i) {
        add_display_draws(30);
        clear_display();
    }
    EXPECT_EQ(replays(), 3u);
    EXPECT_EQ(d3d12_gate_view().last_clear_boundary_flip, 0u);
}

// A batch is small when it has fewer draws than a quarter of the largest one. A small batch is
// held back one flip request after the last boundary, but not two, so its draws cannot wait for
// ever.
TEST_F(OpsTest, ASmallBatchCutsOnlyTwoFlipRequestsAfterTheLastBoundary)
{
    flip_requested();
    add_display_draws(100);
    clear_display();
    ASSERT_EQ(replays(), 1u);

    flip_requested();   // one request later: 20 < 100 / 4 stays in the batch
    add_display_draws(20);
    clear_display();
    EXPECT_EQ(replays(), 1u);
    EXPECT_EQ(d3d12_rd().d3d.record_count, 20u);

    // No draws are added: the same 20 are still waiting. The request number is now 3 and the last
    // boundary was 1, so the distance of two overrides the size rule.
    flip_requested();   // two requests later it cuts
    clear_display();
    EXPECT_EQ(replays(), 2u);
    EXPECT_EQ(d3d12_gate_view().last_clear_boundary_flip, 3u);

    // The largest batch is now 20: a batch of 20 one request later is not small.
    flip_requested();
    // The boundary was at request 3 and this is request 4, so size decides again: 20 is not below
    // 20 / 4 = 5, and the clear cuts. Measured against the old 100 it would have been held back.
    add_display_draws(20);
    clear_display();
    EXPECT_EQ(replays(), 3u);
}

// By the quarter rule alone the second batch would be small, since 1 is below 16 / 4 = 4. It is
// cut one request later all the same, because a largest batch of 16 is too little to judge by.
TEST_F(OpsTest, BatchesBelowSeventeenAreNeverSmall)
{
    flip_requested();
    add_display_draws(16);
    clear_display();
    flip_requested();
    add_display_draws(1);
    clear_display();
    EXPECT_EQ(replays(), 2u);
}

TEST_F(OpsTest, ClearRgbReplacesTheColourButNotAlpha)
{
    EnvGuard env{{"CLEAR_RGB", "1,0,0"}};
    clear_display(COLOUR, 0x80000000);
    EXPECT_FLOAT_EQ(d3d12_rd().d3d.display_clear[0], 1.0f);
    EXPECT_FLOAT_EQ(d3d12_rd().d3d.display_clear[1], 0.0f);
    EXPECT_FLOAT_EQ(d3d12_rd().d3d.display_clear[2], 0.0f);
    // Alpha comes from the clear itself: 0x80 is 128 / 255, about 0.502. The variable has no part
    // for it.
    EXPECT_NEAR(d3d12_rd().d3d.display_clear[3], 0.502f, 1e-3f);

    runtime_reset_for_tests();
    env.set("CLEAR_RGB", "1,0");   // only two parse: the title's colour stays
    clear_display(COLOUR, 0xFF336699);
    // 0x33 is 51 / 255 = 0.2 and 0x99 is 153 / 255 = 0.6. Had the incomplete value been used in
    // part, red would be 1.
    EXPECT_FLOAT_EQ(d3d12_rd().d3d.display_clear[0], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(d3d12_rd().d3d.display_clear[2], 0x99 / 255.0f);
}

// The same flip request and five display draws make a clear cut in the flip period test above.
// Here the draws stay in the batch, while the clear colour is still taken over.
TEST_F(OpsTest, AccumFrameNeverCutsAtDisplayClears)
{
    EnvGuard env{{"RSX_ACCUM_FRAME", "1"}};
    flip_requested();
    add_display_draws(5);
    clear_display(COLOUR, 0xFF00FF00);
    EXPECT_EQ(replays(), 0u);
    EXPECT_EQ(d3d12_rd().d3d.record_count, 5u);
    EXPECT_FLOAT_EQ(d3d12_rd().d3d.display_clear[1], 1.0f);
}

TEST_F(OpsTest, BlinkDebugNamesTheBoundary)
{
    EnvGuard env{{"DRAVELIN_BLINKDBG", "1"}};
    // No flip was requested, so the clear is a boundary. The line has to give the 7 draws held
    // before the batch is emptied.
    add_display_draws(7);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [] { clear_display(); }).err;
    EXPECT_EQ(err, "[CLEAR] presenting 7 accumulated draws at frame boundary\n");
}

TEST_F(OpsTest, ABoundaryWithoutAReadyBackEndEmptiesTheBatchWithoutAReplay)
{
    d3d12_rd().d3d.ready = 0;
    add_display_draws(4);
    // Taken before the clear to show that a batch which is thrown away does not switch the buffer
    // half.
    const uint8_t parity = d3d12_rd().d3d.vb_parity;
    clear_display();
    EXPECT_EQ(replays(), 0u);
    EXPECT_EQ(d3d12_rd().d3d.record_count, 0u);
    EXPECT_EQ(d3d12_rd().d3d.vb_parity, parity);
    // Nothing reached the screen, so no present is counted, but the clear itself still is.
    EXPECT_EQ(d3d12_gate_view().clear_presents, 0u);
    EXPECT_EQ(d3d12_gate_view().dbg_clears_since_present, 1u);
}

TEST_F(OpsTest, DepthAndStencilClearsOfTheDisplayAreNoBoundary)
{
    add_display_draws(3);
    clear_display(DEPTH_STENCIL);
    EXPECT_EQ(replays(), 0u);
    EXPECT_EQ(d3d12_gate_view().disp_cclears, 0u);
    // The default colour's blue, 0x60, would give about 0.376 here. The 0 shows that a depth and
    // stencil clear ignores the colour it is sent.
    EXPECT_FLOAT_EQ(d3d12_rd().d3d.display_clear[2], 0.0f);
}

// ---- Clear records

TEST_F(OpsTest, ADepthOnlyClearOfTheDisplayIsRecordedLikeAnOffscreenClear)
{
    auto st = make_state();
    st->surface_format = 0x25;   // colour format 5, depth format 1
    st->color_target = 1;
    st->zeta_offset = 0x00400000;
    st->clip_width = 1280;
    st->clip_height = 720;
    d3d12_set_render_target(&d3d12_rd(), st.get());
    // This draw takes record 0, so the clear must land behind it as record 1 and keep its place in
    // the order of the batch.
    add_display_draw();
    d3d12_clear(&d3d12_rd(), nullptr, DEPTH_STENCIL, 0xFF000000, 0.5f, 7);
    EXPECT_EQ(replays(), 0u);
    ASSERT_EQ(d3d12_rd().d3d.record_count, 2u);
    const draw_record& r = d3d12_rd().d3d.records[1];
    EXPECT_EQ(r.vp, 1u);
    EXPECT_EQ(r.is_clear, 1u);
    EXPECT_EQ(r.dbg_slot, -1);
    // An rt_offset of 0 marks the display as the target. Offscreen targets carry their colour
    // offset here.
    EXPECT_EQ(r.rt_offset, 0u);
    EXPECT_EQ(r.clear_mask, DEPTH_STENCIL);
    EXPECT_FLOAT_EQ(r.clear_depth, 0.5f);
    EXPECT_EQ(r.clear_stencil, 7u);
    EXPECT_EQ(r.surface_format, 0x25u);
    EXPECT_EQ(r.has_zeta, 1u);
    EXPECT_EQ(r.zeta_offset, 0x00400000u);
    EXPECT_EQ(r.clip_width, 1280u);
    EXPECT_EQ(r.tex_rt[0], 0);   // a clear record's texture fields stay zero
    EXPECT_EQ(d3d12_gate_view().disp_cclears, 0u);
}

TEST_F(OpsTest, AnOffscreenColourClearIsRecordedWithItsTargets)
{
    auto st = make_state();
    st->surface_format = 0x05;
    st->color_target = 0x17;   // A, B and C
    st->color_offset[0] = 0x00100000;
    st->color_offset[1] = 0x00200000;
    st->color_offset[2] = 0x00300000;
    st->clip_width = 512;
    st->clip_height = 256;
    d3d12_set_render_target(&d3d12_rd(), st.get());
    d3d12_clear(&d3d12_rd(), nullptr, COLOUR, 0x40FF8000, 1.0f, 0);
    ASSERT_EQ(d3d12_rd().d3d.record_count, 1u);
    const draw_record& r = d3d12_rd().d3d.records[0];
    EXPECT_EQ(r.rt_offset, 0x00100000u);
    EXPECT_EQ(r.rt_width, 512u);
    EXPECT_EQ(r.rt_height, 256u);
    // The first colour target goes to rt_offset and the others move down one place: B is
    // mrt_offset[0] and C is mrt_offset[1]. The last entry stays 0 because a fourth target is not
    // selected.
    EXPECT_EQ(r.mrt_offset[0], 0x00200000u);
    EXPECT_EQ(r.mrt_offset[1], 0x00300000u);
    EXPECT_EQ(r.mrt_offset[2], 0u);
    EXPECT_FLOAT_EQ(r.clear_color[0], 1.0f);
    EXPECT_FLOAT_EQ(r.clear_color[1], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(r.clear_color[2], 0.0f);
    EXPECT_FLOAT_EQ(r.clear_color[3], 64.0f / 255.0f);
    EXPECT_EQ(d3d12_gate_view().disp_cclears, 0u);
}

// Before the first draw no state reached the renderer: the clear's target comes
// from the surface registers of the decoder that sends it. A clear of a surface
// that is no display buffer is recorded for that target and leaves the
// display's clear colour alone.
TEST_F(OpsTest, AClearBeforeTheFirstDrawTakesItsTargetFromTheDecodersSurface)
{
    struct clear_case {
        const char* name;
        bool surface_is_display;
        uint32_t mask;
        uint32_t records;      // clear records made
        uint32_t rt_offset;    // of the record
        uint32_t disp_cclears;
    };
    // The mask 0xF3 asks for colour, depth and stencil together. For a display buffer the colour
    // bits decide, so the clear sets the display's colour and makes no record; with 0x03 alone it
    // is recorded against target 0.
    const clear_case cases[] = {
        {"colour clear of an offscreen surface", false, 0xF3, 1, 0x00100000, 0},
        {"colour clear of a display buffer", true, 0xF3, 0, 0, 1},
        {"depth clear of a display buffer", true, 0x03, 1, 0, 0},
    };
    for (const clear_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a reset runtime, so the ready flag, the display buffer and the
        // table are set up again before the decoder is used.
        runtime_reset_for_tests();
        d3d12_rd().d3d.ready = 1;
        if (c.surface_is_display)
            log_capture_run(LOG_CAPTURE_BOTH, [] { cellGcmSetDisplayBuffer(0, 0x00100000, 5120, 1280, 720); });
        d3d12_ops_fill();
        rsx_set_backend(&d3d12_rd().table);
        auto st = make_state();
        const float before = d3d12_rd().d3d.display_clear[2];
        log_capture_run(LOG_CAPTURE_BOTH, [&] {
            // The order matters: the clear acts on the registers as they stand when its method
            // arrives, so surface, clip and colour come first. Width and height travel in the
            // upper half of their words.
            const std::pair<uint32_t, uint32_t> methods[] = {
                {0x0208, 0x25},         // colour and depth formats
                {0x0210, 0x00100000},   // colour offset A
                {0x0220, 1},            // colour target A
                {0x0200, 1280u << 16},  // clip width
                {0x0204, 720u << 16},   // clip height
                {0x1D90, 0xFF203040},   // clear colour
                {0x1D94, c.mask},       // clear
            };
            for (const auto& [method, data] : methods)
                EXPECT_EQ(rsx_process_method(st.get(), method, data), 0) << std::hex << method;
        });
        rsx_set_backend(nullptr);
        // No state was handed to the renderer, so the target can only have come from the state the
        // decoder passed with the clear.
        EXPECT_EQ(d3d12_rd().d3d.state, nullptr);
        ASSERT_EQ(d3d12_rd().d3d.record_count, c.records);
        if (c.records) {
            const draw_record& r = d3d12_rd().d3d.records[0];
            EXPECT_EQ(r.is_clear, 1u);
            EXPECT_EQ(r.rt_offset, c.rt_offset);
            // A record for the display has no target size of its own. The clip and surface fields
            // below still hold the decoder's values in both cases.
            EXPECT_EQ(r.rt_width, c.rt_offset ? 1280u : 0u);
            EXPECT_EQ(r.rt_height, c.rt_offset ? 720u : 0u);
            EXPECT_EQ(r.surface_format, 0x25u);
            EXPECT_EQ(r.surface_offset, 0x00100000u);
            EXPECT_EQ(r.clip_width, 1280u);
            EXPECT_EQ(r.clear_mask, c.mask);
        }
        EXPECT_EQ(d3d12_gate_view().disp_cclears, c.disp_cclears);
        // The colour 0xFF203040 has blue 0x40, about 0.251. It may appear only when the clear
        // counted as a display colour clear; otherwise the earlier value must still be there.
        EXPECT_FLOAT_EQ(d3d12_rd().d3d.display_clear[2], c.disp_cclears ? 0x40 / 255.0f : before);
    }
}

TEST_F(OpsTest, AClearFindingTheBatchFullIsDroppedSilently)
{
    auto st = make_state();
    st->color_target = 1;
    st->color_offset[0] = 0x00100000;
    d3d12_set_render_target(&d3d12_rd(), st.get());
    // Pretends the batch is full. A clear recorded anyway would take the count past the limit, so
    // the count must stay exactly where it is.
    d3d12_rd().d3d.record_count = D3D12_MAX_RECORDS;
    const log_capture_text text =
        log_capture_run(LOG_CAPTURE_BOTH, [] { d3d12_clear(&d3d12_rd(), nullptr, COLOUR, 0, 1.0f, 0); });
    EXPECT_EQ(text.out + text.err, "");
    EXPECT_EQ(d3d12_rd().d3d.record_count, D3D12_MAX_RECORDS);
}

} // namespace
