// The record replay on the trace executor: targets bound only when they
// change, conversions forcing a rebind, depth-only viewports, clears, packed
// vertex views, viewports scaled to the back buffer, the pipeline of a record,
// each draw's state recorded only when it changes, sampler tables, the blend
// factor, transitions, index-buffer views, the 4096-record limit and the
// emptying of the batch.
#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_record_replay.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_replay_viewport.h"
#include "runtime/d3d12/d3d12_sampler_slot.h"
#include "runtime/d3d12/vtx_path.h"
#include "tests/d3d12/d3d12_phases_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using D3d12RecordReplay = D3d12PhasesTest;

constexpr uint32_t RT_A = 0x00100000, RT_B = 0x00200000, ZETA_A = 0x00300000, ZETA_B = 0x00400000;
constexpr uint32_t UNITS = 16;

size_t lines(const std::string& text, const char* tag)
{
    size_t n = 0;
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1))
        n++;
    return n;
}


TEST_F(D3d12RecordReplay, ABatchOfLegacyDrawsSkipsThePass)
{
    add_legacy();
    add_legacy();
    replay();
    EXPECT_EQ(count(gpu_trace_op::set_graphics_root_signature), 0u);
    EXPECT_EQ(count(gpu_trace_op::draw_instanced), 0u);
}

TEST_F(D3d12RecordReplay, WithoutADefaultPipelineNothingIsReplayed)
{
    add(0);
    rsx_vp_default_probe().vp_ready = 0;
    replay();
    EXPECT_EQ(count(gpu_trace_op::draw_instanced), 0u);
}

// Two draws to one offscreen target and depth slot; the second one samples a
// depth slot that has changed since its last conversion, or does not.
TEST_F(D3d12RecordReplay, TargetsAreBoundOnceUnlessAConversionForcesARebind)
{
    for (const bool conversion : {false, true}) {
        SCOPED_TRACE(conversion ? "conversion" : "no conversion");
        TearDown();
        SetUp();
        draw_record& shadow = add(RT_B, 128, 128);   // a depth-only pass into slot of ZETA_B
        shadow.depth_only = 1;
        shadow.zeta_offset = ZETA_B;
        shadow.has_zeta = 1;
        for (int k = 0; k < 2; ++k) {
            draw_record& r = add(RT_A);
            r.zeta_offset = ZETA_A;
            r.has_zeta = 1;
        }
        targets();
        int32_t slot_b = -1;
        for (uint32_t s = 0; s < D3D12_DS_SLOTS; ++s)
            if (d3d12_rd().d3d.ds_slot[s].resource && d3d12_rd().d3d.ds_slot[s].zeta == ZETA_B)
                slot_b = int32_t(s);
        ASSERT_GE(slot_b, 0);
        phases_bound([&] {
            if (conversion) {
                d3d12_rd().d3d.records[2].tex_ds_slot[0] = slot_b;
                d3d12_rd().d3d.records[2].tex_rt[0] = rt_index(RT_A);
            }
        });
        EXPECT_EQ(errors(), "");
        // The conversion is a draw of its own (with its own target and root
        // signature) between the second record's draw and the third's.
        const uint32_t third = conversion ? 3 : 2;
        ASSERT_EQ(count(gpu_trace_op::draw_instanced), third + 1);
        EXPECT_EQ(calls_before_draw(gpu_trace_op::om_set_render_targets, 1).size(), 1u);
        if (conversion) {
            EXPECT_EQ(calls_before_draw(gpu_trace_op::om_set_render_targets, 2).size(), 1u);
            EXPECT_EQ(calls_before_draw(gpu_trace_op::set_graphics_root_signature, 2).size(), 1u);
        }
        EXPECT_EQ(calls_before_draw(gpu_trace_op::om_set_render_targets, third).size(), conversion ? 1u : 0u);
        EXPECT_EQ(calls_before_draw(gpu_trace_op::set_graphics_root_signature, third).size(), conversion ? 1u : 0u);
        size_t sampler_tables = 0;
        for (const gpu_trace_call& c : calls_before_draw(gpu_trace_op::set_graphics_root_descriptor_table, third))
            sampler_tables += c.arg[0] >= 3;
        EXPECT_EQ(sampler_tables, conversion ? 16u : 0u);
    }
}

// A depth-only pass into a slot, then draws that sample it: the first sampler
// finds the pass's slot still bound, which is not its own, so the slot is
// converted for it (the conversion's state is restored before its draw); a
// depth-only draw into the slot that samples it is never converted for.
TEST_F(D3d12RecordReplay, ASamplerRightAfterItsShadowPassConvertsTheSlot)
{
    struct row {
        const char* what;
        bool own;   // the sampling draw is a depth-only draw into the same slot
        size_t rebinds;
    };
    for (const row& c : {row{"colour draw", false, 1}, row{"depth-only draw into the slot", true, 0}}) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        draw_record& shadow = add(RT_B, 128, 128);
        shadow.depth_only = 1;
        shadow.zeta_offset = ZETA_B;
        shadow.has_zeta = 1;
        draw_record& r = add(c.own ? RT_B : RT_A, 128, 128);
        if (c.own) {
            r.depth_only = 1;
            r.zeta_offset = ZETA_B;
            r.has_zeta = 1;
        }
        targets();
        int32_t slot_b = -1;
        for (uint32_t s = 0; s < D3D12_DS_SLOTS; ++s)
            if (d3d12_rd().d3d.ds_slot[s].resource && d3d12_rd().d3d.ds_slot[s].zeta == ZETA_B)
                slot_b = int32_t(s);
        ASSERT_GE(slot_b, 0);
        phases_bound([&] {
            d3d12_rd().d3d.records[1].tex_ds_slot[0] = slot_b;
            d3d12_rd().d3d.records[1].tex_rt[0] = rt_index(RT_A);
        });
        EXPECT_EQ(errors(), "");
        // The conversion draws between the pass and the sampler.
        const uint32_t sampler_draw = uint32_t(1 + c.rebinds);
        ASSERT_EQ(count(gpu_trace_op::draw_instanced), sampler_draw + 1);
        EXPECT_EQ(calls_before_draw(gpu_trace_op::set_graphics_root_signature, sampler_draw).size(), c.rebinds);
    }
}

TEST_F(D3d12RecordReplay, ADepthOnlyDrawGetsTheViewportOfItsSlot)
{
    draw_record& r = add(RT_A, 256, 128);
    r.depth_only = 1;
    r.zeta_offset = ZETA_A;
    r.has_zeta = 1;
    replay();
    EXPECT_EQ(errors(), "");
    const std::vector<gpu_trace_call> bind = calls(gpu_trace_op::om_set_render_targets);
    ASSERT_GE(bind.size(), 1u);
    EXPECT_EQ(bind[0].arg[0], 0u);   // no colour view
    EXPECT_NE(bind[0].res[1], 0u);
    const std::vector<gpu_trace_call> vp = calls_before_draw(gpu_trace_op::rs_set_viewports, 0);
    ASSERT_FALSE(vp.empty());
    EXPECT_EQ(vp.back().value[2], 256.0f);
    EXPECT_EQ(vp.back().value[3], 128.0f);
}

struct clear_case {
    uint32_t mask;
    size_t depth_clears, colour_clears, display_copies;
    uint32_t dispz_gen;
};

class D3d12ClearMasks : public D3d12PhasesTest, public ::testing::WithParamInterface<clear_case> {};

// An offscreen draw that samples the display (making the display copy), a
// display clear, then a display draw that samples the display again.
TEST_P(D3d12ClearMasks, DepthClearsLeaveTheDisplayCopyFreshColourClearsMakeItStale)
{
    const clear_case& c = GetParam();
    add(RT_A);
    add_clear(0, c.mask);
    add(0);
    const uint32_t gen = d3d12_marks_view().dispz_gen;
    targets();
    // The masks the binding gives units that sample the display, set after
    // the prepass bound the (unbound) units.
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                d3d12_prepass();
                                d3d12_rd().d3d.records[0].disp_tex_mask = 1;
                                d3d12_rd().d3d.records[2].disp_tex_mask = 1;
                                d3d12_record_replay(views);
                            }).err;
    EXPECT_EQ(errors(), "");
    size_t depth = 0, colour = 0;
    for (const gpu_trace_call& k : calls(gpu_trace_op::clear_depth_stencil_view))
        depth += k.value[0] == 0.5f;
    for (const gpu_trace_call& k : calls(gpu_trace_op::clear_render_target_view))
        colour += k.value[0] == 0.25f;
    EXPECT_EQ(depth, c.depth_clears);
    EXPECT_EQ(colour, c.colour_clears);
    EXPECT_EQ(lines(err, "[DISPTEX]"), c.display_copies);
    EXPECT_EQ(d3d12_marks_view().dispz_gen, gen + c.dispz_gen);
}

// The offscreen draw's scratch use of the main depth and the return to the
// display each clear it; the depth clear of the record adds one.
INSTANTIATE_TEST_SUITE_P(Masks, D3d12ClearMasks,
                         ::testing::Values(clear_case{0x03, 1, 0, 1, 3}, clear_case{0xF0, 0, 1, 2, 2}),
                         [](const ::testing::TestParamInfo<clear_case>& i) {
                             return "mask_" + std::to_string(i.param.mask);
                         });

TEST_F(D3d12RecordReplay, ClearDebugColoursOnlyTheFirstOffscreenTarget)
{
    env_.set("RT_CLEARDBG", "1");
    draw_record& r = add_clear(RT_A, 0xF0);
    r.mrt_offset[0] = RT_B;
    replay();
    EXPECT_EQ(errors(), "");
    const std::vector<gpu_trace_call> c = calls(gpu_trace_op::clear_render_target_view);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].res[0], gpu_trace_id(d3d12_rd().d3d.off_rt[rt_index(RT_A)].resource));
    EXPECT_EQ((std::vector<float>{c[0].value[0], c[0].value[1], c[0].value[2], c[0].value[3]}),
              (std::vector<float>{1, 0, 1, 1}));
    EXPECT_EQ(c[1].res[0], gpu_trace_id(d3d12_rd().d3d.off_rt[rt_index(RT_B)].resource));
    EXPECT_EQ(c[1].value[0], 0.25f);
}

TEST_F(D3d12RecordReplay, PackedViewsPlaceEachStoredAttributeAtItsRank)
{
    struct pack_case {
        uint32_t mask, stride;
        uint64_t offsets[4];   // of attributes 0..3
    };
    for (const pack_case& c : {pack_case{0xFFFF, 256, {0, 16, 32, 48}}, pack_case{0x0005, 32, {0, 0, 16, 0}},
                               pack_case{0x10000, 16, {0, 0, 0, 0}}}) {
        gpu_vertex_buffer_view v[16];
        EXPECT_EQ(d3d12_packed_views(c.mask, 0x1000, v), c.stride) << c.mask;
        for (uint32_t a = 0; a < 4; ++a) {
            EXPECT_EQ(v[a].buffer_location, 0x1000 + c.offsets[a]) << c.mask << " attribute " << a;
            EXPECT_EQ(v[a].stride_in_bytes, c.stride);
            EXPECT_EQ(v[a].size_in_bytes, d3d12_batch_view().vp_half - c.offsets[a]);
        }
    }
}

TEST_F(D3d12RecordReplay, VertexViewsAreSetWhenThePackMaskChanges)
{
    add(0).pack_mask = 0;        // all 16: stride 256
    add(0).pack_mask = 0;
    draw_record& r = add(0);
    r.pack_mask = 0x0005;        // stride 32
    r.vb_offset = 3200;
    replay();
    EXPECT_EQ(errors(), "");
    const std::vector<gpu_trace_call> v = calls(gpu_trace_op::ia_set_vertex_buffers);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].arg[1], 16u);
    EXPECT_EQ(v[0].arg[4], 256u);
    EXPECT_EQ(v[1].arg[4], 32u);
    const std::vector<gpu_trace_call> d = calls(gpu_trace_op::draw_instanced);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[1].arg[2], 768u * 1 / 256);
    EXPECT_EQ(d[2].arg[2], 100u);
}

struct viewport_case {
    const char* name;
    bool back_buffer;
    uint32_t vp[4], clip[2];
    float want[4];
};

class D3d12DrawViewport : public D3d12PhasesTest, public ::testing::WithParamInterface<viewport_case> {};

TEST_P(D3d12DrawViewport, GuestViewportsScaleToTheBackBufferOrFallBackToTheBox)
{
    const viewport_case& c = GetParam();
    d3d12_rd().d3d.width = 1920;
    d3d12_rd().d3d.height = 1080;
    draw_record r{};
    std::copy(c.vp, c.vp + 4, r.viewport);
    r.clip_width = c.clip[0];
    r.clip_height = c.clip[1];
    r.rt_offset = c.back_buffer ? 0 : RT_A;
    gpu_viewport v;
    gpu_rect sc;
    d3d12_draw_viewport(r, {c.back_buffer, c.back_buffer ? 1920u : 512u, c.back_buffer ? 1080u : 256u, -1}, &v, &sc);
    EXPECT_EQ((std::vector<float>{v.top_left_x, v.top_left_y, v.width, v.height}),
              (std::vector<float>{c.want[0], c.want[1], c.want[2], c.want[3]}));
    EXPECT_EQ(sc.left, int32_t(c.want[0]));
    EXPECT_EQ(sc.right, int32_t(c.want[0] + c.want[2]));
    EXPECT_EQ(sc.bottom, int32_t(c.want[1] + c.want[3]));
}

INSTANTIATE_TEST_SUITE_P(
    Stretch, D3d12DrawViewport,
    ::testing::Values(viewport_case{"scaled", true, {0, 0, 1280, 720}, {1280, 720}, {0, 0, 1920, 1080}},
                      viewport_case{"scaled_quarter", true, {640, 360, 640, 360}, {1280, 720}, {960, 540, 960, 540}},
                      viewport_case{"beyond_the_box", true, {100, 0, 1280, 720}, {1280, 720}, {0, 0, 1920, 1080}},
                      viewport_case{"empty", true, {0, 0, 0, 0}, {1280, 720}, {0, 0, 1920, 1080}},
                      viewport_case{"offscreen_unscaled", false, {0, 0, 256, 128}, {1280, 720}, {0, 0, 256, 128}},
                      viewport_case{"offscreen_too_big", false, {0, 0, 1280, 720}, {1280, 720}, {0, 0, 512, 256}}),
    [](const ::testing::TestParamInfo<viewport_case>& i) { return std::string(i.param.name); });

TEST_F(D3d12RecordReplay, TheRecordsPipelineIsUsedWhileItsStampHolds)
{
    gpu_pipeline_state* own = make_pipeline();
    ASSERT_NE(own, nullptr);
    gpu_trace_clear_calls(dev);
    add(0).fp_addr = 0x101;
    add(0).fp_addr = 0x201;
    targets();
    log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_prepass(); });
    for (uint32_t i = 0; i < 2; ++i) {
        d3d12_rd().d3d.records[i].pso = own;
        d3d12_rd().d3d.records[i].pso_stamp = d3d12_pso_reuse_stamp();
    }
    d3d12_rd().d3d.records[1].pso_stamp ^= 2;   // stale: looked up again, none built, D
    log_capture_run(LOG_CAPTURE_ERR, [&] { d3d12_record_replay(views); });
    EXPECT_EQ(errors(), "");
    ASSERT_EQ(calls_before_draw(gpu_trace_op::set_pipeline_state, 0).size(), 2u);
    EXPECT_EQ(calls_before_draw(gpu_trace_op::set_pipeline_state, 0)[1].arg[0], gpu_trace_id(own));
    ASSERT_EQ(calls_before_draw(gpu_trace_op::set_pipeline_state, 1).size(), 1u);
    EXPECT_EQ(calls_before_draw(gpu_trace_op::set_pipeline_state, 1)[0].arg[0], gpu_trace_id(fallback));
    own->release();
}

// What the list holds at each draw, as the executor sees it: the last value
// of each state recorded before the draw; root arguments (tables by root
// index) only from after the last root signature.
struct draw_sees {
    uint64_t pipeline = 0, stencil_ref = ~0ull;
    float viewport[4] = {-1, -1, -1, -1};
    int64_t scissor[4] = {-1, -1, -1, -1};
    std::map<uint64_t, uint64_t> table_slot;
};

std::vector<draw_sees> what_draws_see(gpu_device* dev)
{
    std::vector<draw_sees> out;
    draw_sees now;
    for (uint32_t i = 0; i < gpu_trace_call_count(dev); ++i) {
        const gpu_trace_call c = gpu_trace_call_at(dev, i);
        switch (c.op) {
        case gpu_trace_op::set_pipeline_state: now.pipeline = c.arg[0]; break;
        case gpu_trace_op::om_set_stencil_ref: now.stencil_ref = c.arg[0]; break;
        case gpu_trace_op::rs_set_viewports: std::copy(c.value, c.value + 4, now.viewport); break;
        case gpu_trace_op::rs_set_scissor_rects:
            for (int k = 0; k < 4; ++k)
                now.scissor[k] = int64_t(c.arg[1 + k]);
            break;
        case gpu_trace_op::set_graphics_root_signature: now.table_slot.clear(); break;
        case gpu_trace_op::set_graphics_root_descriptor_table: now.table_slot[c.arg[0]] = c.arg[2]; break;
        case gpu_trace_op::draw_instanced:
        case gpu_trace_op::draw_indexed_instanced: out.push_back(now); break;
        default: break;
        }
    }
    return out;
}

// A draw's own state: its pipeline (or the default one), stencil reference,
// viewport rectangle (inside its 1280x720 or 64x64 target, so as given) and
// descriptor window.
struct own_state {
    bool own_pipeline;
    uint32_t stencil_ref;
    uint32_t viewport[4];
    uint32_t rt_offset;
    bool clear_before;
};

// Draws record a state only when it differs from the last draw's; whatever
// comes between two draws (a clear, a change of target, a depth conversion,
// RT_REBIND) makes the next draw record all of it. Either way every draw must
// find exactly its own state in the list.
TEST_F(D3d12RecordReplay, EveryDrawFindsItsOwnStateThoughRepeatsAreNotRecorded)
{
    const own_state draws[] = {
        {false, 0, {0, 0, 1280, 720}, 0, false},     {false, 0, {0, 0, 1280, 720}, 0, false},
        {true, 0x1FF, {0, 0, 1280, 720}, 0, false},  {true, 0xFF, {0, 0, 1280, 720}, 0, false},
        {true, 0xFF, {10, 20, 300, 200}, 0, false},  {true, 0xFF, {10, 20, 300, 200}, 0, true},
        {false, 3, {0, 0, 64, 64}, RT_A, false},     {false, 3, {0, 0, 64, 64}, RT_A, false},
        {false, 3, {0, 0, 32, 64}, RT_A, false},     {false, 3, {0, 0, 1280, 720}, 0, false},
        {false, 3, {0, 0, 1280, 720}, 0, true},      {true, 3, {0, 0, 1280, 720}, 0, false},
    };
    struct run_case {
        const char* name;
        const char* dedup;      // RSX_SRV_DEDUP: 0 gives every draw its own window
        const char* rebind;     // RT_REBIND
        bool conversion;        // the fourth draw samples a depth slot that changed
    };
    for (const run_case& c : {run_case{"shared_windows", nullptr, nullptr, false},
                              run_case{"own_windows", "0", nullptr, false},
                              run_case{"rebind_always", nullptr, "1", false},
                              run_case{"conversion", nullptr, nullptr, true}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.dedup)
            env_.set("RSX_SRV_DEDUP", c.dedup);
        if (c.rebind)
            env_.set("RT_REBIND", c.rebind);
        gpu_pipeline_state* own = make_pipeline();
        ASSERT_NE(own, nullptr);
        draw_record& shadow = add(RT_B, 128, 128);   // a depth-only pass into the slot of ZETA_B
        shadow.depth_only = 1;
        shadow.zeta_offset = ZETA_B;
        shadow.has_zeta = 1;
        std::vector<uint32_t> index;
        for (const own_state& d : draws) {
            if (d.clear_before)
                add_clear(d.rt_offset, 0x03);
            index.push_back(d3d12_rd().d3d.record_count);
            draw_record& r = add(d.rt_offset);
            r.fp_addr = d.own_pipeline ? 0x101 : 0;
            r.stencil_ref = d.stencil_ref;
            std::copy(d.viewport, d.viewport + 4, r.viewport);
            r.clip_width = d.rt_offset ? 64 : 1280;
            r.clip_height = d.rt_offset ? 64 : 720;
            if (d.rt_offset) {
                r.zeta_offset = ZETA_A;
                r.has_zeta = 1;
            }
        }
        targets();
        if (c.conversion) {
            for (uint32_t s = 0; s < D3D12_DS_SLOTS; ++s)
                if (d3d12_rd().d3d.ds_slot[s].resource && d3d12_rd().d3d.ds_slot[s].zeta == ZETA_B)
                    d3d12_rd().d3d.records[index[3]].tex_ds_slot[0] = int32_t(s);
            d3d12_rd().d3d.records[index[3]].tex_rt[0] = rt_index(RT_A);
        }
        log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_prepass(); });
        for (uint32_t i : index)
            if (d3d12_rd().d3d.records[i].fp_addr) {
                d3d12_rd().d3d.records[i].pso = own;
                d3d12_rd().d3d.records[i].pso_stamp = d3d12_pso_reuse_stamp();
            }
        gpu_trace_clear_calls(dev);
        log_capture_run(LOG_CAPTURE_ERR, [&] { d3d12_record_replay(views); });
        EXPECT_EQ(errors(), "");
        const std::vector<draw_sees> seen = what_draws_see(dev);
        ASSERT_EQ(seen.size(), std::size(draws) + 1);   // the depth-only pass first
        for (size_t k = 0; k < std::size(draws); ++k) {
            SCOPED_TRACE(k);
            const own_state& d = draws[k];
            const draw_sees& v = seen[k + 1];
            EXPECT_EQ(v.pipeline, gpu_trace_id(d.own_pipeline ? own : fallback));
            EXPECT_EQ(v.stencil_ref, d.stencil_ref & 0xFF);
            EXPECT_EQ((std::vector<float>(v.viewport, v.viewport + 4)),
                      (std::vector<float>{float(d.viewport[0]), float(d.viewport[1]), float(d.viewport[2]),
                                          float(d.viewport[3])}));
            EXPECT_EQ((std::vector<int64_t>(v.scissor, v.scissor + 4)),
                      (std::vector<int64_t>{d.viewport[0], d.viewport[1], d.viewport[0] + d.viewport[2],
                                            d.viewport[1] + d.viewport[3]}));
            ASSERT_EQ(v.table_slot.count(1), 1u);
            EXPECT_EQ(v.table_slot.at(1), d3d12_rd().d3d.records[index[k]].srv_base);
        }
        if (!c.rebind && !c.conversion) {
            // The first two draws are alike: the second records none of the
            // four (its window, when it has its own, aside).
            for (gpu_trace_op op : {gpu_trace_op::set_pipeline_state, gpu_trace_op::om_set_stencil_ref,
                                    gpu_trace_op::rs_set_viewports, gpu_trace_op::set_graphics_root_descriptor_table})
                EXPECT_EQ(calls_before_draw(op, 2).size(),
                          c.dedup && op == gpu_trace_op::set_graphics_root_descriptor_table ? 1u : 0u)
                    << gpu_trace_op_name(op);
        }
        own->release();
    }
}

// Draws that give the viewport the same fields and target take the last
// draw's answer: over a table of switches and of draws (display and
// offscreen, scaled and not, full width and not, repeated in a row and apart)
// every draw must see what d3d12_draw_viewport gives for it.
TEST_F(D3d12RecordReplay, EveryDrawSeesTheViewportItsFieldsAndTargetGive)
{
    struct vp_draw {
        uint32_t rt_offset, vp[4], clip[2];
        uint32_t depth_only, full_width;
    };
    const vp_draw table[] = {
        {0, {0, 0, 1280, 720}, {1280, 720}, 0, 0},    {0, {0, 0, 1280, 720}, {1280, 720}, 0, 0},
        {0, {0, 0, 640, 360}, {640, 360}, 0, 0},      {0, {0, 0, 640, 360}, {640, 360}, 0, 1},
        {0, {320, 180, 320, 180}, {640, 360}, 0, 0},  {RT_A, {0, 0, 640, 360}, {640, 360}, 0, 0},
        {RT_A, {8, 8, 32, 32}, {64, 64}, 0, 0},       {RT_A, {8, 8, 32, 32}, {64, 64}, 0, 0},
        {0, {8, 8, 32, 32}, {64, 64}, 0, 0},          {0, {0, 0, 1280, 720}, {1280, 720}, 0, 0},
        {0, {100, 0, 1280, 720}, {1280, 720}, 0, 0},  {0, {0, 0, 0, 0}, {1280, 720}, 0, 0},
        {0, {0, 0, 640, 360}, {640, 360}, 0, 0},
    };
    struct switch_case {
        const char* name;
        const char* scale;    // RSX_VP_SCALE
        const char* aspect;   // RSX_ASPECT
    };
    for (const switch_case& c : {switch_case{"defaults", nullptr, nullptr}, switch_case{"unscaled", "0", nullptr},
                                 switch_case{"fit", nullptr, "fit"}, switch_case{"expand", nullptr, "expand"}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.scale)
            env_.set("RSX_VP_SCALE", c.scale);
        if (c.aspect)
            env_.set("RSX_ASPECT", c.aspect);
        d3d12_rd().d3d.width = 1600;   // wider than 16:9, so that the aspect modes move the box
        for (const vp_draw& d : table) {
            draw_record& r = add(d.rt_offset);
            std::copy(d.vp, d.vp + 4, r.viewport);
            r.clip_width = d.clip[0];
            r.clip_height = d.clip[1];
            r.full_width = d.full_width;
        }
        replay();
        EXPECT_EQ(errors(), "");
        const std::vector<draw_sees> seen = what_draws_see(dev);
        ASSERT_EQ(seen.size(), std::size(table));
        for (size_t k = 0; k < std::size(table); ++k) {
            SCOPED_TRACE(k);
            const bool offscreen = table[k].rt_offset != 0;
            gpu_viewport v;
            gpu_rect sc;
            d3d12_draw_viewport(d3d12_rd().d3d.records[k],
                                {!offscreen, offscreen ? 64u : d3d12_rd().d3d.width,
                                 offscreen ? 64u : d3d12_rd().d3d.height, -1},
                                &v, &sc);
            EXPECT_EQ((std::vector<float>(seen[k].viewport, seen[k].viewport + 4)),
                      (std::vector<float>{v.top_left_x, v.top_left_y, v.width, v.height}));
            EXPECT_EQ((std::vector<int64_t>(seen[k].scissor, seen[k].scissor + 4)),
                      (std::vector<int64_t>{sc.left, sc.top, sc.right, sc.bottom}));
        }
    }
}

// A unit's sampler table: disabled units take the pass's slot for their unit,
// enabled ones the sampler heap's slot for their state; both must name what
// the sampler heap gives for the unit's registers.
TEST_F(D3d12RecordReplay, EveryUnitsSamplerTableIsTheHeapsSlotForItsRegisters)
{
    struct unit_case {
        uint32_t enabled, address_modes, filter, control0, border;
        uint8_t mip_skip;
    };
    const unit_case units[] = {
        {0, 0, 0, 0, 0, 0},                               {0, 0x30303, 0x2021000, 0x80000070, 0xFF00FF00, 3},
        {1, 0x10101, 0x2020000, 0, 0, 0},                 {1, 0x40404, 0x2020000, 0, 0xFF112233, 0},
        {1, 0x30303, 0x4040000, 0x7FF80070, 0, 2},        {0, 0x40404, 0x4040000, 0x10, 0xFFFFFFFF, 1},
    };
    for (uint32_t k = 0; k < 3; ++k) {
        draw_record& r = add(0);
        for (uint32_t u = 0; u < UNITS; ++u) {
            const unit_case& c = units[(u + 2 * k) % std::size(units)];
            r.tex[u].enabled = c.enabled;
            r.tex[u].address_modes = c.address_modes;
            r.tex[u].filter = c.filter;
            r.tex[u].control0 = c.control0;
            r.tex[u].border_colour = c.border;
            r.tex_mip_skip[u] = c.mip_skip;
        }
    }
    replay();
    EXPECT_EQ(errors(), "");
    const std::vector<draw_sees> seen = what_draws_see(dev);
    ASSERT_EQ(seen.size(), 3u);
    for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t u = 0; u < UNITS; ++u) {
            SCOPED_TRACE(testing::Message() << "draw " << k << " unit " << u);
            const draw_record& r = d3d12_rd().d3d.records[k];
            ASSERT_EQ(seen[k].table_slot.count(3 + u), 1u);
            EXPECT_EQ(seen[k].table_slot.at(3 + u), vp_sampler(r.tex[u], r.tex_mip_skip[u], u));
        }
}

// Draws without an enabled unit in a row leave the tables alone, but every
// draw, whatever came before it, sees for each unit the slot of its registers:
// runs of such draws before, between and after draws with units enabled.
TEST_F(D3d12RecordReplay, DrawsWithoutEnabledUnitsSeeTheDisabledSlotsAfterAnyDraw)
{
    // 'o': no unit enabled; 'e': units 1, 6 and 15 enabled with the draw's own registers.
    for (const char* order : {"ooo", "oeo", "eoo", "eoeo", "ooeeoo", "eeo"}) {
        SCOPED_TRACE(order);
        TearDown();
        SetUp();
        const uint32_t n = uint32_t(std::strlen(order));
        for (uint32_t k = 0; k < n; ++k) {
            draw_record& r = add(0);
            if (order[k] != 'e')
                continue;
            for (uint32_t u : {1u, 6u, 15u}) {
                r.tex[u].enabled = 1;
                r.tex[u].address_modes = 0x10101u * (1 + (k + u) % 4);
                r.tex[u].filter = 0x2020000;
            }
        }
        replay();
        EXPECT_EQ(errors(), "");
        const std::vector<draw_sees> seen = what_draws_see(dev);
        ASSERT_EQ(seen.size(), n);
        for (uint32_t k = 0; k < n; ++k)
            for (uint32_t u = 0; u < UNITS; ++u) {
                SCOPED_TRACE(testing::Message() << "draw " << k << " unit " << u);
                const draw_record& r = d3d12_rd().d3d.records[k];
                ASSERT_EQ(seen[k].table_slot.count(3 + u), 1u);
                EXPECT_EQ(seen[k].table_slot.at(3 + u), vp_sampler(r.tex[u], r.tex_mip_skip[u], u));
            }
    }
}

TEST_F(D3d12RecordReplay, DrawsWithAConstantBlendFactorSetTheRsxBlendColour)
{
    // Source colour factor 14 (blend factor), destination 15 (its inverse).
    const uint32_t constant = 1u | 14u << 1 | 15u << 6 | 5u << 11 | 6u << 16 | 1u << 21 | 1u << 24;
    const uint32_t plain = 1u | 5u << 1 | 6u << 6 | 5u << 11 | 6u << 16 | 1u << 21 | 1u << 24;
    struct blend_draw {
        uint32_t key, colour;
    };
    for (const blend_draw& b : {blend_draw{constant, 0x80FF4000}, blend_draw{constant, 0x80FF4000},
                                blend_draw{plain, 0x11223344}, blend_draw{constant, 0xFF000000}}) {
        draw_record& r = add(0);
        r.blend_enable = 1;
        r.blend_key = b.key;
        r.blend_color = b.colour;
    }
    replay();
    EXPECT_EQ(errors(), "");
    const std::vector<gpu_trace_call> f = calls(gpu_trace_op::om_set_blend_factor);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ((std::vector<float>{f[0].value[0], f[0].value[1], f[0].value[2], f[0].value[3]}),
              (std::vector<float>{1.0f, 64 / 255.0f, 0.0f, 128 / 255.0f}));
    EXPECT_EQ((std::vector<float>{f[1].value[0], f[1].value[1], f[1].value[2], f[1].value[3]}),
              (std::vector<float>{0, 0, 0, 1}));
    EXPECT_EQ(calls_before_draw(gpu_trace_op::om_set_blend_factor, 0).size(), 1u);
    EXPECT_EQ(calls_before_draw(gpu_trace_op::om_set_blend_factor, 3).size(), 1u);
}

TEST_F(D3d12RecordReplay, SampledTargetsChangeStateOnlyWhenTheStateDiffers)
{
    add(RT_A);
    for (int k = 0; k < 2; ++k)
        add(RT_B);
    targets();
    const int32_t a = rt_index(RT_A);
    // Units that name target A's offset sample it.
    for (auto [record, unit] : {std::pair{1, 0}, std::pair{2, 0}, std::pair{2, 5}}) {
        bound_tex_unit& t = d3d12_rd().d3d.records[record].tex[unit];
        t.offset = RT_A;
        t.width = t.height = 64;
        t.format = 0x85;
        t.enabled = 1;
    }
    gpu_trace_clear_calls(dev);
    phases();
    EXPECT_EQ(errors(), "");
    const uint32_t id = gpu_trace_id(d3d12_rd().d3d.off_rt[a].resource);
    std::vector<uint64_t> to;
    for (const gpu_trace_call& b : calls(gpu_trace_op::resource_barrier))
        if (b.res[0] == id)
            to.push_back(b.arg[2]);
    EXPECT_EQ(to, (std::vector<uint64_t>{gpu_state_render_target, gpu_state_pixel_shader_resource}));
}

TEST_F(D3d12RecordReplay, IndexedDrawsSetTheIndexBufferViewOnce)
{
    for (uint32_t k = 0; k < 2; ++k) {
        draw_record& r = add(0);
        r.indexed = 1;
        r.index_first = 30 * k;
        r.index_count = 30;
        r.vb_offset = 256 * 40 * k;
    }
    replay();
    EXPECT_EQ(errors(), "");
    const std::vector<gpu_trace_call> ib = calls(gpu_trace_op::ia_set_index_buffer);
    ASSERT_EQ(ib.size(), 1u);
    EXPECT_EQ(ib[0].arg[0], 8388608ull * (d3d12_rd().d3d.vb_parity & 1));
    EXPECT_EQ(ib[0].arg[1], 8388608u);
    const std::vector<gpu_trace_call> d = calls(gpu_trace_op::draw_indexed_instanced);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ((std::vector<uint64_t>{d[1].arg[0], d[1].arg[1], d[1].arg[2], d[1].arg[3]}),
              (std::vector<uint64_t>{30, 1, 30, 40}));
}

// DRAWARGS and VP_SUBMIT name how many lines the record replay prints in the
// whole run, across replays; unset, none.
TEST_F(D3d12RecordReplay, DrawArgsAndSubmitLinesStopAtTheirSwitchesCounts)
{
    struct lines_case {
        const char* drawargs;
        const char* vp_submit;
        size_t draw_lines, submit_lines, pass_lines;
    };
    const lines_case cases[] = {
        {nullptr, nullptr, 0, 0, 0},
        {"2", "1", 2, 1, 1},
        {"5", "3", 4, 3, 2},
        {"-1", "0", 0, 0, 0},
    };
    for (const lines_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "DRAWARGS " << (c.drawargs ? c.drawargs : "unset") << ", VP_SUBMIT "
                                        << (c.vp_submit ? c.vp_submit : "unset"));
        TearDown();
        SetUp();
        for (const auto& [name, value] : {std::pair{"DRAWARGS", c.drawargs}, std::pair{"VP_SUBMIT", c.vp_submit}})
            if (value)
                env_.set(name, value);
        std::string err;
        for (int replay_no = 0; replay_no < 2; ++replay_no) {
            add(0);
            add(RT_A);
            err += replay();
            d3d12_batch_after_replay();
        }
        EXPECT_EQ(lines(err, "[DRAWARGS] verts="), c.draw_lines) << err;
        EXPECT_EQ(lines(err, "[VPSUBMIT] draw["), c.submit_lines) << err;
        EXPECT_EQ(lines(err, "[VPPASS] records="), c.pass_lines) << err;
    }
}

TEST_F(D3d12RecordReplay, RecordsBeyondTheFirst4096AreNotReplayed)
{
    for (uint32_t i = 0; i < D3D12_MAX_RECORDS; ++i)
        add(0).vb_offset = 0;
    d3d12_rd().d3d.record_count = 5000;
    replay();
    EXPECT_EQ(count(gpu_trace_op::draw_instanced), size_t(D3D12_MAX_RECORDS));
    d3d12_batch_after_replay();
    EXPECT_EQ(d3d12_marks_view().dbg_last_draws, 5000u);
    EXPECT_EQ(d3d12_rd().d3d.record_count, 0u);
}

TEST_F(D3d12RecordReplay, TheBatchIsEmptiedIntoTheOtherHalf)
{
    for (uint32_t i = 0; i < 3; ++i)
        add(0).indexed = 1;
    d3d12_rd().d3d.vp_vb_off = 4096;
    d3d12_rd().d3d.ib_off = 64;
    d3d12_rd().d3d.basic_vb_off = 36;
    d3d12_vtx_index_run_open();
    const uint8_t parity = d3d12_rd().d3d.vb_parity;
    d3d12_batch_after_replay();
    EXPECT_EQ(d3d12_marks_view().dbg_last_draws, 3u);
    EXPECT_EQ(d3d12_rd().d3d.record_count, 0u);
    EXPECT_EQ(d3d12_rd().d3d.vb_parity, parity ^ 1);
    EXPECT_EQ(d3d12_rd().d3d.vp_vb_off + d3d12_rd().d3d.ib_off + d3d12_rd().d3d.basic_vb_off, 0u);
    EXPECT_EQ(d3d12_vtx_view().ix_run_valid, 0);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(d3d12_rd().d3d.records[i].indexed, 0u);
}

TEST_F(D3d12RecordReplay, AReplayFromAnOffscreenTargetEndsOnTheBackBuffer)
{
    add(0);
    add(RT_A);
    replay();
    EXPECT_EQ(errors(), "");
    const std::vector<gpu_trace_call> bind = calls(gpu_trace_op::om_set_render_targets);
    ASSERT_EQ(bind.size(), 2u);
    EXPECT_EQ(bind[0].res[0], gpu_trace_id(d3d12_rd().d3d.off_rt[rt_index(RT_A)].resource));
    EXPECT_EQ(bind[1].res[0], gpu_trace_id(d3d12_rd().d3d.back_buffers[0]));
    EXPECT_EQ(calls(gpu_trace_op::rs_set_viewports).back().value[2], 1280.0f);
}

} // namespace
