// The replay's sequence on the trace executor: its phases in order for each
// kind of batch, the keeping or clearing of the back buffer, the stage names,
// and the debug selections and statistics lines that act on the batch before
// the targets pass.
#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_frame_probe.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_replay_debug.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_targets.h"
#include "runtime/d3d12/vtx_path.h"
#include "tests/d3d12/d3d12_replay_fixture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using D3d12Replay = D3d12ReplayTest;

// Each call of a replay by the phase it belongs to, consecutive repeats joined:
// "reset" (allocator and list), "targets" (objects and barriers before the back
// buffer is bound), "back" (back buffer bound, cleared, viewport), "basic"
// (the built-in path), "copies" (the back buffer copied for later draws and
// frames: the kept display, the frame copy), "handover" (the back buffer to
// present), "exec", "present".
std::vector<std::string> phases(gpu_device* dev)
{
    // The trace names a resource by its id. Collecting both back buffers' ids up front lets a
    // barrier be recognised as one on a back buffer, whichever of the two the replay draws into.
    const uint32_t back[2] = {gpu_trace_id(d3d12_rd().d3d.back_buffers[0]),
                              gpu_trace_id(d3d12_rd().d3d.back_buffers[1])};
    std::vector<std::string> out;
    // Latches at the first barrier on a back buffer that is not a copy transition, and is not
    // cleared again. From then on the same operation counts towards another phase: a copy before
    // it is "targets", a copy after it "copies".
    bool back_bound = false;
    for (uint32_t i = 0; i < gpu_trace_call_count(dev); ++i) {
        const gpu_trace_call c = gpu_trace_call_at(dev, i);
        std::string p;
        switch (c.op) {
        case gpu_trace_op::allocator_reset:
        case gpu_trace_op::list_reset:
            p = "reset";
            break;
        case gpu_trace_op::copy_resource:
        case gpu_trace_op::copy_texture_region:
        case gpu_trace_op::create_committed_resource:
            p = back_bound ? "copies" : "targets";
            break;
        case gpu_trace_op::resource_barrier:
            // This test must come before the one for the back buffer's id. Copying the back buffer
            // moves it into the copy-source state and out again, and by its id alone those
            // barriers would read as "back" and split the "copies" phase.
            if (back_bound && (c.arg[1] == gpu_state_copy_source || c.arg[1] == gpu_state_copy_dest ||
                               c.arg[2] == gpu_state_copy_source || c.arg[2] == gpu_state_copy_dest)) {
                p = "copies";
            } else if (c.res[0] == back[0] || c.res[0] == back[1]) {
                // arg[2] is the state after the barrier. Going to present is the handover, and any
                // other target state means the buffer is being taken up for drawing.
                p = c.arg[2] == gpu_state_present ? "handover" : "back";
                back_bound = true;
            } else {
                // No expected list below contains "compose", so a barrier on some other resource
                // between the binding of the back buffer and its handover makes the comparison
                // fail.
                p = back_bound ? "compose" : "targets";
            }
            break;
        case gpu_trace_op::om_set_render_targets:
        case gpu_trace_op::clear_render_target_view:
        case gpu_trace_op::clear_depth_stencil_view:
        case gpu_trace_op::rs_set_viewports:
        case gpu_trace_op::rs_set_scissor_rects:
            p = back_bound ? "back" : "targets";
            break;
        case gpu_trace_op::set_graphics_root_signature:
        case gpu_trace_op::set_pipeline_state:
        case gpu_trace_op::set_descriptor_heaps:
        case gpu_trace_op::set_graphics_root_descriptor_table:
        case gpu_trace_op::set_graphics_root_32bit_constants:
        case gpu_trace_op::ia_set_primitive_topology:
        case gpu_trace_op::ia_set_vertex_buffers:
        case gpu_trace_op::draw_instanced:
            p = "basic";
            break;
        // The cases expect this ahead of "back", so a view created after the back buffer is bound
        // shows up as a second "prepass" in the wrong place.
        case gpu_trace_op::create_shader_resource_view:
            p = "prepass";
            break;
        case gpu_trace_op::list_close:
        case gpu_trace_op::execute_command_lists:
            p = "exec";
            break;
        case gpu_trace_op::present:
            p = "present";
            break;
        case gpu_trace_op::queue_signal:
            // Skips the push as well, so a fence signal neither appears as a phase nor splits two
            // runs of the same one.
            continue;
        default:
            p = back_bound ? "compose" : "targets";
        }
        // Compares with the last entry alone: a phase that returns after another has run is listed
        // a second time, which is how a wrong order becomes visible.
        if (out.empty() || out.back() != p)
            out.push_back(p);
    }
    return out;
}

// Each row starts a renderer of its own, fills the batch, replays it once and compares the joined
// phases with the row's list. Starting afresh is what allows the frame count to be checked against
// 1 in every row.
TEST_F(D3d12Replay, PhasesRunInOrderForEachKindOfBatch)
{
    struct row {
        const char* batch;
        std::function<void()> fill;
        std::vector<std::string> want;
        // The number of draw_instanced calls in the trace, which differs from the number of
        // records: two clears, two offscreen draws and the indexed run all expect 0, and just the
        // two legacy draws reach it.
        size_t draws;
    };
    // Every replay ends with the frame copy.
    const std::vector<std::string> no_basic = {"reset", "back", "copies", "handover", "exec", "present"};
    // "basic" stands for the built-in path's calls of any kind, state setting included. That is
    // why the batch of two clears expects the phase while expecting no draw.
    const std::vector<std::string> with_basic = {"reset", "back", "basic", "copies", "handover", "exec", "present"};
    const row rows[] = {
        {"empty", [] {}, no_basic, 0},
        {"clears", [] { add_clear(); add_clear(0x03); }, with_basic, 0},
        {"display draws", [] { add_legacy(); add_legacy(4, 6, 3); }, with_basic, 2},
        {"offscreen draws", [] { add_vp(0x00100000); add_vp(0x00100000); },
         {"reset", "targets", "prepass", "back", "basic", "copies", "handover", "exec", "present"}, 0},
        {"indexed run", [] {
             // An indexed draw of 300 indices to the display. It needs the prepass but no
             // offscreen target, so its list has "prepass" directly after "reset" with no
             // "targets" between them.
             draw_record& r = add_vp();
             r.indexed = 1;
             r.index_count = 300;
         },
         {"reset", "prepass", "back", "basic", "copies", "handover", "exec", "present"}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.batch);
        started();
        r.fill();
        // Read before the replay, because the replay empties the batch and leaves record_count at
        // 0. dbg_last_draws must equal this number, which counts clears too: 2 for the row of two
        // clears, although nothing was drawn.
        const uint32_t records = d3d12_rd().d3d.record_count;
        const std::string out = replay();
        EXPECT_EQ(phases(dev), r.want);
        EXPECT_EQ(count(gpu_trace_op::draw_instanced), r.draws);
        EXPECT_EQ(gpu_trace_error_count(dev), 0u) << gpu_trace_error_at(dev, 0);
        EXPECT_EQ(d3d12_marks_view().dbg_last_draws, records);
        EXPECT_EQ(d3d12_rd().d3d.record_count, 0u);
        EXPECT_EQ(d3d12_rd().d3d.frame_count.load(), 1u);
        stop();
    }
}

// One renderer goes through a chain of replays in which each step relies on the gate state left by
// the one before: 0x200 is saved, 0x300 misses, 0x200 hits, and then a clear takes the keep away.
// The steps can't be reordered or run singly without changing the expected values.
TEST_F(D3d12Replay, TheBackBufferIsClearedKeptOrContinued)
{
    started();
    // Fractions that a float holds exactly, so the clear value in the trace can be compared with
    // EXPECT_EQ and needs no tolerance.
    const float colour[4] = {0.5f, 0.25f, 0.125f, 1.0f};
    std::copy(colour, colour + 4, d3d12_rd().d3d.display_clear);

    // A display draw on surface 0 and one on 0x200: the batch's display
    // surface is the first, the surface saved for a later keep the last.
    add_legacy().surface_offset = 0;
    add_legacy().surface_offset = 0x200;
    replay();
    auto clears = calls(gpu_trace_op::clear_render_target_view);
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].value[0], 0.5f);
    EXPECT_EQ(count(gpu_trace_op::clear_depth_stencil_view), 1u);
    EXPECT_EQ(d3d12_gate_view().keep_save_surf, 0x200u);
    EXPECT_EQ(d3d12_gate_view().disp_clear_pending, 1u) << "the next replay carries this picture over";
    EXPECT_EQ(d3d12_marks_view().shot_kept, 0u);

    // Without a kept copy of the display's picture the next one clears again.
    gpu_trace_clear_calls(dev);
    // A surface that no earlier replay has saved. The pending flag from the first replay is not
    // enough to skip the clear: the surface must also match a saved picture.
    add_legacy().surface_offset = 0x300;
    replay();
    EXPECT_EQ(count(gpu_trace_op::clear_render_target_view), 1u);
    EXPECT_EQ(d3d12_gate_view().keep_save_surf, 0x300u);
    EXPECT_EQ(d3d12_marks_view().shot_kept, 0u);

    // With one (0x200 was saved by the first replay) it starts from that picture.
    gpu_trace_clear_calls(dev);
    add_legacy().surface_offset = 0x200;
    const std::string kept = replay();
    EXPECT_EQ(count(gpu_trace_op::clear_render_target_view), 0u);
    EXPECT_EQ(d3d12_marks_view().shot_kept, 1u);
    EXPECT_EQ(lines(kept, "display 0x00000200 kept across a frame with no colour clear"), 1u) << kept;

    // A depth-only translated draw and an offscreen draw are no display draws.
    d3d12_gate_note_display_clear();   // a display clear takes the keep away
    // Depth-only work and offscreen work leave nothing that could be carried over, so after this
    // replay both the saved surface and the pending flag must be 0.
    add_vp().depth_only = 1;
    add_vp(0x00100000);
    replay();
    EXPECT_EQ(d3d12_gate_view().keep_save_surf, 0u);
    EXPECT_EQ(d3d12_gate_view().disp_clear_pending, 0u);

    // A full batch with display draws replays early without presenting; the
    // flip's replay then draws on into the same back buffer.
    gpu_trace_clear_calls(dev);
    // One display draw in the batch is what makes the split below keep the back buffer open. The
    // trace was emptied just above, so the counts that follow belong to the split alone.
    add_legacy();
    const uint32_t presents_before = static_cast<uint32_t>(count(gpu_trace_op::present));
    log_capture_run(LOG_CAPTURE_ERR, [] { batch_split(); });
    EXPECT_EQ(count(gpu_trace_op::present), presents_before) << "full-disp does not present";
    EXPECT_EQ(count(gpu_trace_op::clear_render_target_view), 1u);
    EXPECT_EQ(d3d12_gate_view().bb_continue, 1u);
    // Taken between the two replays, while frame_index still names the buffer the split drew into.
    // The flip's replay presents, after which the index may have moved on.
    const uint32_t back = gpu_trace_id(d3d12_rd().d3d.back_buffers[d3d12_rd().d3d.frame_index]);
    gpu_trace_clear_calls(dev);
    add_legacy();
    log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_replay("flip", 1); });
    EXPECT_EQ(count(gpu_trace_op::clear_render_target_view), 0u) << "neither cleared";
    EXPECT_EQ(count(gpu_trace_op::clear_depth_stencil_view), 0u);
    EXPECT_EQ(count(gpu_trace_op::present), 1u);
    // The flip's batch holds a single display draw and so has no target barriers in front. The
    // first barrier of the trace is therefore the one on the back buffer, and its id shows that
    // the replay continued in the same one.
    EXPECT_EQ(calls(gpu_trace_op::resource_barrier).front().res[0], back) << "the same back buffer";
    // The continuation holds for one replay: once the flip has presented, the next replay must
    // start a picture of its own.
    EXPECT_EQ(d3d12_gate_view().bb_continue, 0u);
}

// Replays the same surface three times, the case in which a kept picture would be found again.
// With the switch at 0 each replay clears, and neither a surface nor a pending flag is left
// behind.
TEST_F(D3d12Replay, WithoutKeepDisplayEveryReplayClearsAndNothingIsCarriedOver)
{
    EnvGuard env({{"RSX_KEEP_DISPLAY", "0"}});
    started();
    for (int i = 0; i < 3; ++i) {
        add_legacy().surface_offset = 0x300;
        replay();
    }
    // The trace is not emptied inside the loop, so the 3 is the sum over all three replays, one
    // clear each.
    EXPECT_EQ(count(gpu_trace_op::clear_render_target_view), 3u);
    EXPECT_EQ(d3d12_gate_view().disp_clear_pending, 0u);
    EXPECT_EQ(d3d12_gate_view().keep_save_surf, 0u);
}

TEST_F(D3d12Replay, TheClearOfTheBackBufferResetsTheSharedDepthFlagAndBumpsTheDepthGeneration)
{
    started();
    d3d12_marks_main_depth_bound(true);   // a display draw of a foreign depth surface
    // Read just before the replay and compared as a difference, so the test does not depend on how
    // often the start itself has raised the generation.
    const uint32_t gen = d3d12_marks_view().dispz_gen;
    // The batch is empty. The back buffer's clear alone must reset the flag and raise the
    // generation, without help from any draw.
    replay();
    EXPECT_EQ(d3d12_marks_view().shared_scratch, 0u);
    EXPECT_EQ(d3d12_marks_view().dispz_gen, gen + 1);
}

TEST_F(D3d12Replay, NamesItsStagesForTheStallWatch)
{
    EnvGuard env({{"RSX_STALL_DBG", "5"}});
    started();
    replay();
    // The stage is overwritten as the replay advances, so what can be read after it returns is the
    // last name set. The heartbeat in hb only has to have left 0.
    EXPECT_STREQ(d3d12_stall_view().stage.load(), "rf:tail");
    EXPECT_NE(d3d12_stall_view().hb.load(), 0u);
}

TEST_F(D3d12Replay, DumpsReadbackBufferIsMadeWhenDumpsAreAsked)
{
    TempDir dir;   // the replay's dump goes there, not into the working folder
    EnvGuard env({{"DRAVELIN_DUMP", "3"}, {"DRAVELIN_DUMP_DIR", dir.path().c_str()}});
    // The width is chosen so that a row is not already a multiple of 256 bytes: 300 x 4 is 1200,
    // and the next multiple is 1280. A width of 320 would give 1280 with or without the rounding.
    started(300, 20);
    replay();
    ASSERT_NE(d3d12_rd().d3d.dump_readback, nullptr);
    EXPECT_EQ(d3d12_rd().d3d.dump_pitch, 1280u) << "300 x 4 rounded up to 256";
    // The buffer must hold whole padded rows, the last one included: 1280 x 20 is 25600 bytes.
    EXPECT_EQ(d3d12_rd().d3d.dump_readback->get_desc().width, 1280u * 20);
}

// ---- Debug selections and statistics, on the batch alone.

class D3d12ReplaySelections : public RuntimeTest {
protected:
    // Records tagged by vertex count; clears by a count from 1000.
    static void batch(const char* kinds)
    {
        // Builds the batch from one letter a record: c is a clear, l a legacy draw, v a translated
        // draw to the display, o an offscreen draw with two targets, t a display draw with a
        // texture. Anything left from an earlier batch is discarded first.
        d3d12_rd().d3d.record_count = 0;
        for (const char* k = kinds; *k; ++k) {
            draw_record& r = d3d12_rd().d3d.records[d3d12_rd().d3d.record_count];
            r = draw_record{};
            // The record's index serves as its tag, so after filtering and reordering the
            // remaining vertex counts tell which records survived and in what order.
            r.vertex_count = d3d12_rd().d3d.record_count;
            // A clear has vp set as well, just like the translated draws, so code that counts
            // translated draws has to look at is_clear too.
            r.vp = *k != 'l';
            r.is_clear = *k == 'c';
            r.rt_offset = *k == 'o' ? 0x100000 : 0;
            r.mrt_offset[0] = *k == 'o' ? 0x200000 : 0;
            r.tex[0].offset = *k == 't' ? 0xABC : 0;
            // Blending depends on the position: textured records at odd indices blend, those at
            // even ones do not. In "tvctc" the textured records are 0 and 3, and just 3 has
            // blending.
            r.blend_enable = *k == 't' && (d3d12_rd().d3d.record_count & 1);
            // Raised last, since the tag and the blending above both read the count as the index
            // of the record being filled.
            ++d3d12_rd().d3d.record_count;
        }
    }
    static std::vector<uint32_t> tags()
    {
        std::vector<uint32_t> t;
        // Stops at record_count. A filter that cuts the batch leaves the old records in the array
        // behind it, and these must not be listed.
        for (uint32_t i = 0; i < d3d12_rd().d3d.record_count; ++i)
            t.push_back(d3d12_rd().d3d.records[i].vertex_count);
        return t;
    }
    static std::string select()
    {
        return log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_rf_debug_selections(); }).err;
    }
};

// Each row applies its switches to a batch of letters and compares the tags that remain. Since the
// comparison is ordered, it covers the filters that remove records as well as those that move
// them.
TEST_F(D3d12ReplaySelections, FiltersCutThinAndReorderTheBatch)
{
    struct row {
        std::vector<std::pair<const char*, const char*>> env;
        const char* kinds;
        std::vector<uint32_t> want;
    };
    // RTT_PASS counts translated draws from 0. In "cvlvov" record 1 is draw 0 and record 3 is draw
    // 1, so a value of 1 keeps records 0 to 3, and 9 lies beyond the last draw and cuts nothing.
    // Texture offsets are read as hexadecimal in either case, with or without 0x. A limit of 0 or
    // a skipped texture of 0 means off, although untextured records do have offset 0.
    const row rows[] = {
        // Cut after the second translated-program draw (clears and legacy draws
        // do not count), which then draws to the display.
        {{{"RTT_PASS", "1"}}, "cvlvov", {0, 1, 2, 3}},
        // With RTT_VIEWRT the next display draw after the cut is kept behind it.
        {{{"RTT_PASS", "1"}, {"RTT_VIEWRT", "100000"}}, "voolv", {0, 1, 4}},
        {{{"RTT_PASS", "9"}}, "vvv", {0, 1, 2}},
        {{{"DRAW_LIMIT", "0"}}, "vvvv", {0, 1, 2, 3}},
        {{{"DRAW_LIMIT", "10"}}, "vvvv", {0, 1, 2, 3}},
        {{{"DRAW_LIMIT", "2"}}, "vvvv", {0, 1}},
        {{{"DRAW_SKIP_TEX", "abc"}}, "tvctv", {1, 2, 4}},
        // Clears first, then the draws of the texture, both in record order.
        {{{"DRAW_KEEP_TEX", "ABC"}}, "tvctc", {2, 4, 0, 3}},
        {{{"DRAW_KEEP_TEX", "ABC"}, {"DRAW_KEEP_BLEND", "1"}}, "tvctc", {2, 4, 3}},
        {{{"DRAW_KEEP_TEX", "DEF"}}, "tvctc", {2, 4}},
        {{{"DRAW_KEEP_TEX", "DEF"}, {"DRAW_KEEP_NOCLEAR", "1"}}, "tvctc", {}},
        {{{"DRAW_LAST_TEX", "0xABC"}}, "tvctv", {1, 2, 4, 0, 3}},
        {{{"DRAW_LAST_TEX", "ABC"}}, "t", {0}},
        {{{"DRAW_SKIP_TEX", "0"}}, "tv", {0, 1}},
    };
    for (const row& r : rows) {
        // Comes before the row's variables are set, so that a switch value already read for the
        // previous row is not used again for this one.
        runtime_reset_for_tests();
        EnvGuard env;
        std::string name;
        for (const auto& [k, v] : r.env) {
            env.set(k, v);
            name += std::string(k) + "=" + v + " ";
        }
        SCOPED_TRACE(name + r.kinds);
        batch(r.kinds);
        select();
        EXPECT_EQ(tags(), r.want);
    }
}

TEST_F(D3d12ReplaySelections, RttPassSendsTheCutDrawToTheDisplay)
{
    // The first translated draw is the offscreen one, and a cut after draw 0 leaves it alone in
    // the batch. Both of its target offsets were non-zero, so both zeros below are the
    // redirection's work.
    EnvGuard env({{"RTT_PASS", "0"}});
    batch("ov");
    select();
    ASSERT_EQ(d3d12_rd().d3d.record_count, 1u);
    EXPECT_EQ(d3d12_rd().d3d.records[0].rt_offset, 0u);
    EXPECT_EQ(d3d12_rd().d3d.records[0].mrt_offset[0], 0u);
}

TEST_F(D3d12ReplaySelections, SkipTexFollowsTheTrackedTexture)
{
    EnvGuard env({{"DRAW_SKIP_TEX", "duck"}});
    batch("tvt");
    // With "duck" the texture to skip is not in the variable but is the one noted last by the
    // vertex path. Both textured records carry 0xABC, so record 1 alone remains.
    d3d12_vtx_note_duck_raw(0xABC);
    select();
    EXPECT_EQ(tags(), (std::vector<uint32_t>{1}));
}

// Thirty-five draws in windows of 10 make four windows, and the frame number modulo 4 picks the
// one to skip. Frame 4 repeats frame 0, which shows the wrap.
TEST_F(D3d12ReplaySelections, SweepSkipsOneWindowPerFrameAndSaysWhich)
{
    EnvGuard env({{"DRAW_SKIP_SWEEP", "1:10:0:0"}});
    const std::string kinds(35, 'v');
    for (uint32_t frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE(frame);
        d3d12_rd().d3d.frame_count.store(frame);
        batch(kinds.c_str());
        const std::string out = select();
        const uint32_t start = 10 * (frame % 4);
        // The last window runs from 30 to 39, but the batch ends at 34. It removes 5 draws and
        // leaves 30, where the full windows leave 25.
        const uint32_t left = frame % 4 == 3 ? 30 : 25;
        EXPECT_EQ(d3d12_rd().d3d.record_count, left);
        for (uint32_t t : tags())
            EXPECT_TRUE(t < start || t >= start + 10) << t;
        char line[96];
        // The logged range is the window itself and is not cut to the batch: frame 3 reports 30-39
        // for a batch of 35.
        std::snprintf(line, sizeof line, "[SWEEP] frame=%u draws=35 skip=%u-%u\n", frame, start, start + 9);
        EXPECT_EQ(out, line);
    }
}

TEST_F(D3d12ReplaySelections, RttDumpListsTheFirstNonEmptyBatches)
{
    // Two values of the switch with the number of dumps each gives: 1 yields 14 and 20 yields 20.
    for (const auto& [value, dumps] : {std::pair{"1", 14}, {"20", 20}}) {
        runtime_reset_for_tests();
        EnvGuard env({{"RTT_DUMP", value}});
        std::string out;
        for (int i = 0; i < 50; ++i) {
            // Half of the 50 batches are empty. The other 25 exceed both limits, so it is the
            // limit that ends the output. If empty batches used it up as well, a limit of 20 would
            // print just 10 dumps.
            batch(i % 2 ? "clvo" : "");
            out += select();
        }
        EXPECT_EQ(d3d12_occurrences(out, "[RTT] frame "), size_t(dumps)) << value;
        EXPECT_NE(out.find("[RTT] frame 1: 4 ops\n[RTT]  op00 CLR  rt=0x0 "), std::string::npos) << out.substr(0, 300);
        EXPECT_NE(out.find("[RTT]  op01 leg  rt=0x0 "), std::string::npos);
        EXPECT_NE(out.find("[RTT]  op03 draw rt=0x100000 mrt=0x200000/0x0/0x0 t0=0x0 fp=0x0 n=3 cmask=0 vp=0,0 0x0 "
                           "blend=0\n"),
                  std::string::npos);
    }
}

TEST_F(D3d12ReplaySelections, BatchLineCountsTheRecordClasses)
{
    EnvGuard env({{"RSX_BATCHDBG", "2"}});
    // Every record falls into one class. The clear is 1, the legacy draw is disp, the depth-only
    // draw 1, the two offscreen draws 2, and the record appended below is masked. Together these
    // are the 6 ops of the line.
    batch("clvoo");
    d3d12_rd().d3d.records[2].depth_only = 1;          // a depth-only draw
    d3d12_rd().d3d.records[0].surface_offset = 0x40;   // first and last surfaces
    d3d12_rd().d3d.records[4].surface_offset = 0x80;
    // Appended by hand because no letter stands for it: a translated draw to the display with no
    // colour mask set. Being the last record, it also replaces 0x80 as the last surface, so the
    // line ends at 0x90.
    draw_record& masked = d3d12_rd().d3d.records[d3d12_rd().d3d.record_count++];
    masked = draw_record{};
    masked.vp = 1;
    masked.surface_offset = 0x90;
    d3d12_gate_probe().rf_why = "flip";
    for (int i = 0; i < 3; ++i)
        d3d12_gate_note_display_clear();
    std::string out;
    // Called three times with the switch at 2, so that the third call shows the limit: two lines
    // are expected in total.
    for (int i = 0; i < 3; ++i)
        out += log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_rf_batch_lines(); }).err;
    EXPECT_EQ(d3d12_occurrences(out, "[BATCH] #"), 2u);
    EXPECT_NE(out.find("[BATCH] #1 why=flip flips=0 ops=6 disp=1 depthonly=1 offscreen=2 masked=1 clears=1 present=1 "
                       "first_surf=0x40 last_surf=0x90 scanout=0x0 dispclr=3 vbdrop=0 vbverts=0/1572864\n"),
              std::string::npos)
        << out;
}

TEST_F(D3d12ReplaySelections, ZetaWatchReportsTheRecordsThatTouchTheOffset)
{
    // A hexadecimal offset and the number of lines that may be printed. The heading counts as one
    // of them, so heading, op0 and op2 use up the 3.
    EnvGuard env({{"RSX_ZWATCH", "5000:3"}});
    batch("cvvv");
    d3d12_rd().d3d.records[0].zeta_offset = 0x5000;
    d3d12_rd().d3d.records[0].clear_mask = 3;
    d3d12_rd().d3d.records[0].clear_depth = 1.0f;
    // The same offset is met in different roles: as the depth surface of the clear in record 0 and
    // here as a texture read by unit 1. The line names the unit, the format and the remap.
    d3d12_rd().d3d.records[2].tex[1] = {};
    d3d12_rd().d3d.records[2].tex[1].enabled = 1;
    d3d12_rd().d3d.records[2].tex[1].offset = 0x5000;
    d3d12_rd().d3d.records[2].tex[1].format = 0x85;
    d3d12_rd().d3d.records[2].tex[1].remap = 0xAAE4;
    d3d12_rd().d3d.records[3].rt_offset = 0x5000;
    d3d12_gate_probe().rf_why = "clear";
    const std::string out = log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_rf_batch_lines(); }).err;
    EXPECT_EQ(out, "[zwatch] batch frame=0 why=clear ops=4 present=1 dispclr=1\n"
                   "[zwatch]  op0 CLEAR rt=0x0 zeta=0x5000 mask=0x3 z=1 s=0\n"
                   "[zwatch]  op2 DRAW rt=0x0 zeta=0x0 surf=0x0 zs=0x0 cmask=0 fpctrl=0x0 fp=0x00000000 n=2 tex_unit=1 "
                   "fmt=0x85 remap=0xAAE4\n");
    // The cap of 3 lines is reached: nothing more.
    EXPECT_EQ(log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_rf_batch_lines(); }).err, "");
}

// Each batch has 10 vertices at 2 x 16 = 32 bytes and 30 vertices at 16 x 16 = 256 bytes. That is
// 8000 bytes over 40 vertices, or 200 a vertex, with 30 of 40 stored whole, or 75%. Over 600
// batches this gives the 24000 vertices of the line, so the legacy record is not counted.
TEST_F(D3d12ReplaySelections, VbPackLineEverySixHundredBatches)
{
    EnvGuard env({{"RSX_VB_PACK_STATS", "1"}});
    std::string out;
    for (int i = 0; i < 600; ++i) {
        batch("vvl");
        d3d12_rd().d3d.records[0].vertex_count = 10;
        d3d12_rd().d3d.records[0].pack_mask = 0x3;      // 2 attributes: 32 bytes a vertex
        d3d12_rd().d3d.records[1].vertex_count = 30;
        d3d12_rd().d3d.records[1].pack_mask = 0;        // all 16 stored whole
        // One batch in the middle of the run uses 12288 bytes and the others 1024. The 12 KB in
        // the line is therefore the maximum over the period, not the value of the last batch.
        d3d12_rd().d3d.vp_vb_off = i == 7 ? 4096 * 3 : 1024;
        out += log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_rf_vbpack_stats(); }).err;
        // Checked in every round, so a line printed too early fails at the batch that caused it
        // and not at the final comparison.
        if (i < 599) {
            ASSERT_EQ(out, "") << i;
        }
    }
    EXPECT_EQ(out, "[VBPACK] 600 batches: 200.0 bytes/vertex, 75.0% of 24000 vertices stored whole, largest batch 12 "
                   "KB of 393216 KB\n");
}

} // namespace
