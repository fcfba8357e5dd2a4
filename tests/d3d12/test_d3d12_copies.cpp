// The copies that draws read in place of what the GPU drew, on the trace
// executor: the display-depth copies and their refresh, the conversion of depth
// slots into their colour copies, the display copy, the frame copy and its
// dump staging, the sub-viewport captures and the kept displays.
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_defer.h"
#include "runtime/d3d12/d3d12_disp_copy.h"
#include "runtime/d3d12/d3d12_disp_depth.h"
#include "runtime/d3d12/d3d12_ds_convert.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "tests/d3d12/d3d12_phases_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t RT_A = 0x00100000, ZETA_A = 0x00300000, ZETA_B = 0x00400000;

class D3d12Copies : public D3d12PhasesTest {
protected:
    void SetUp() override
    {
        D3d12PhasesTest::SetUp();
        for (const char* v : {"SUBVP_RTT", "SUBVP_DBG", "SCREEN_AS_TEX", "SCREENCOPY_DUMP", "RSX_DISPZ_DBG"})
            env_.unset(v);
        gpu_trace_clear_failures();
    }
    void TearDown() override
    {
        gpu_trace_clear_failures();
        D3d12PhasesTest::TearDown();
    }

    // The pipeline of every draw of the list, in order (trace ids).
    std::vector<uint64_t> draw_pipelines() const
    {
        std::vector<uint64_t> out;
        uint64_t pso = 0;
        for (uint32_t i = 0; i < gpu_trace_call_count(dev); ++i) {
            const gpu_trace_call c = gpu_trace_call_at(dev, i);
            if (c.op == gpu_trace_op::set_pipeline_state)
                pso = c.arg[0];
            else if (c.op == gpu_trace_op::draw_instanced)
                out.push_back(pso);
        }
        return out;
    }
    static uint64_t id(gpu_object* o) { return gpu_trace_id(o); }

    // Closes the list, runs it and waits for it.
    void run_list()
    {
        gpu_command_list* cl = d3d12_rd().d3d.cmd_list;
        ASSERT_EQ(cl->close(), gpu_ok);
        d3d12_rd().d3d.queue->execute_command_lists(1, &cl);
        ASSERT_TRUE(wait_for_gpu());
    }
    // Pixel (x, y) of a resource's first subresource (RGBA8).
    static uint32_t texel(gpu_resource* r, uint32_t x, uint32_t y)
    {
        uint64_t row = 0;
        uint32_t rows = 0;
        const uint8_t* p = gpu_trace_subresource_data(r, 0, &row, &rows);
        uint32_t v = 0;
        if (p && y < rows)
            std::memcpy(&v, p + y * row + x * 4, 4);
        return v;
    }
    // Back buffer 0 as a picture whose every pixel names its place.
    static uint32_t pattern(uint32_t x, uint32_t y) { return (x & 0xFF) | (y & 0xFF) << 8 | (x >> 8) << 16 | (y >> 8) << 24; }
    static void fill_back_buffer()
    {
        uint64_t row = 0;
        uint32_t rows = 0;
        uint8_t* p = gpu_trace_subresource_data(d3d12_rd().d3d.back_buffers[0], 0, &row, &rows);
        ASSERT_NE(p, nullptr);
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < d3d12_rd().d3d.width; ++x) {
                const uint32_t v = pattern(x, y);
                std::memcpy(p + y * row + x * 4, &v, 4);
            }
    }
    // A display draw whose units 0 and 1 sample the display's depth, unit 0
    // through the 8-bit copy, unit 1 through the float copy; a display draw
    // whose units sample the display. replay_masked gives them the masks the
    // binding would (after the prepass, which binds their units as unbound).
    draw_record& add_depth_sampler(uint32_t mask = 0x1 | (0x2 << 16))
    {
        depth_masks_.push_back({d3d12_rd().d3d.record_count, mask});
        return add(0);
    }
    draw_record& add_display_sampler(uint32_t units)
    {
        tex_masks_.push_back({d3d12_rd().d3d.record_count, units});
        return add(0);
    }
    // The targets pass, the prepass, the masks of the samplers above, the record replay.
    std::string replay_masked()
    {
        targets();
        const std::string out = phases_bound([&] {
            for (const auto& [i, m] : depth_masks_)
                d3d12_rd().d3d.records[i].disp_depth_mask = m;
            for (const auto& [i, m] : tex_masks_)
                d3d12_rd().d3d.records[i].disp_tex_mask = m;
        });
        depth_masks_.clear();
        tex_masks_.clear();
        return out;
    }
    std::vector<std::pair<uint32_t, uint32_t>> depth_masks_, tex_masks_;
};

// ---- Display-depth copies.

TEST_F(D3d12Copies, EachDisplayDepthCopyIsRefreshedOncePerDepthChange)
{
    d3d12_dispz_view v8{}, vf{};
    ASSERT_TRUE(d3d12_dispz_copy_get(0x85, 1280, 720, &v8));
    ASSERT_TRUE(d3d12_dispz_copy_get(0x90, 640, 360, &vf));
    EXPECT_EQ(v8.format, uint32_t(gpu_format_r8g8b8a8_unorm));
    EXPECT_FALSE(v8.is_float);
    EXPECT_EQ(vf.format, uint32_t(gpu_format_r32_float));
    EXPECT_TRUE(vf.is_float);
    const d3d12_display_depth& dz = d3d12_dispz_copies_view();
    ASSERT_EQ(dz.copy[1].width, 640u);
    d3d12_marks_main_depth_changed();
    // Two units of one draw, a second draw without a depth write, a draw that
    // writes depth, then one more sampling draw.
    add_depth_sampler();
    add_depth_sampler();
    add(0).zs_key = 0x22;
    add_depth_sampler();
    replay_masked();
    EXPECT_EQ(errors(), "");
    const uint64_t p8 = id(dz.pso[0]), pf = id(dz.pso[1]), d = id(fallback);
    EXPECT_EQ(draw_pipelines(), (std::vector<uint64_t>{p8, pf, d, d, d, p8, pf, d}));
    // Each pass draws the copy at its own size, and the depth buffer goes back to depth writes.
    const std::vector<gpu_trace_call> vps = calls(gpu_trace_op::rs_set_viewports);
    ASSERT_GE(vps.size(), 2u);
    EXPECT_EQ(vps[1].value[2], 640.0f);
    EXPECT_EQ(gpu_trace_resource_state(d3d12_rd().d3d.depth, 0), gpu_state_depth_write);
    EXPECT_EQ(dz.copy[0].state, gpu_state_pixel_shader_resource);
    EXPECT_EQ(dz.conversions, 4u);

    // A later batch with the depth unchanged refreshes nothing.
    d3d12_batch_after_replay();
    gpu_trace_clear_calls(dev);
    add_depth_sampler();
    replay_masked();
    EXPECT_EQ(draw_pipelines(), (std::vector<uint64_t>{d}));
}

TEST_F(D3d12Copies, TheCopysLookupsScaleFromTheDisplaySurfaceToTheBackBuffer)
{
    struct row {
        uint32_t surface_w, surface_h;
        const char* vp_scale;
        float sx, sy;
    };
    for (const row& r : {row{640, 360, nullptr, 2.0f, 2.0f}, row{12, 12, nullptr, 1.0f, 1.0f},
                         row{640, 360, "0", 1.0f, 1.0f}, row{1280, 720, nullptr, 1.0f, 1.0f}}) {
        SCOPED_TRACE(std::to_string(r.surface_w) + "x" + std::to_string(r.surface_h));
        TearDown();
        SetUp();
        if (r.vp_scale)
            env_.set("RSX_VP_SCALE", r.vp_scale);
        draw_record& surface = add(0);
        surface.has_zeta = 1;
        surface.zeta_offset = ZETA_A;
        surface.clip_width = r.surface_w;
        surface.clip_height = r.surface_h;
        add_depth_sampler(1);
        d3d12_dispz_batch_start();
        d3d12_marks_main_depth_changed();
        d3d12_dispz_view v{};
        ASSERT_TRUE(d3d12_dispz_copy_get(0x85, 64, 64, &v));
        replay_masked();
        const std::vector<gpu_trace_call> k = calls(gpu_trace_op::set_graphics_root_32bit_constants);
        ASSERT_EQ(k.size(), 1u);
        float got[3];
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t w = uint32_t(k[0].arg[3 + i]);
            std::memcpy(&got[i], &w, 4);
        }
        EXPECT_EQ(got[0], r.sx);
        EXPECT_EQ(got[1], r.sy);
        EXPECT_EQ(got[2], 1279.0f);
    }
}

// RSX_DISPZ_DBG names a program's first display-depth binding with the
// record's target fields, for the first 32 programs; bindings of no draw and
// runs without the switch print nothing.
TEST_F(D3d12Copies, TheDebugLineNamesEachProgramsFirstDisplayDepthBinding)
{
    struct row {
        const char* what;
        const char* dbg;       // RSX_DISPZ_DBG
        uint32_t programs;     // distinct programs, each binding twice
        bool with_record;
        size_t lines;
    };
    const row rows[] = {
        {"switch unset", nullptr, 3, true, 0},
        {"no record", "1", 3, false, 0},
        {"three programs", "1", 3, true, 3},
        {"the first 32 of 40", "1", 40, true, 32},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        env_.set("RSX_DISPZ_DBG", c.dbg);
        draw_record r{};
        r.rt_offset = 0;
        r.zeta_offset = ZETA_A;
        r.zs_key = 0x1234500000ull;
        r.color_mask = 0xB;
        r.vertex_count = 6;
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
            for (uint32_t round = 0; round < 2; ++round)
                for (uint32_t k = 0; k < c.programs; ++k) {
                    r.fp_addr = 0x1000 * (k + 1) + 1;
                    d3d12_dispz_view v{};
                    ASSERT_TRUE(d3d12_dispz_copy_get(k & 1 ? 0x90 : 0x85, 64, 32, &v, c.with_record ? &r : nullptr,
                                                     k % 16));
                }
        }).err;
        size_t n = 0;
        for (size_t at = err.find("[DISPZ] fp="); at != std::string::npos; at = err.find("[DISPZ] fp=", at + 1))
            ++n;
        EXPECT_EQ(n, c.lines) << err;
        if (c.lines) {
            EXPECT_NE(err.find("[DISPZ] fp=0x00001001 unit 0 fmt=0x85 64x32 -> rt=0x0 zeta=0x300000 zs=0x1234500000 "
                               "cmask=B n=6\n"),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find("[DISPZ] fp=0x00002001 unit 1 fmt=0x90 64x32"), std::string::npos) << err;
        }
    }
}

TEST_F(D3d12Copies, ACopyIsMadeOnlyForSizesFromOneTo4096)
{
    struct row {
        uint32_t w, h;
        bool made;
    };
    for (const row& r : {row{8192, 8192, false}, row{4097, 16, false}, row{16, 4097, false}, row{0, 16, false},
                         row{16, 0, false}, row{4096, 1, true}, row{1, 4096, true}, row{1, 1, true}}) {
        d3d12_dispz_view v{};
        EXPECT_EQ(d3d12_dispz_copy_get(0x85, r.w, r.h, &v), r.made) << r.w << "x" << r.h;
        d3d12_dispz_batch_start();   // each row in a batch of its own, so the copy may be resized
    }
}

// Another size in a later batch replaces the copy; the old one may still be
// read by a list the GPU is running, so it waits in the deferred queue. In the
// batch that bound it, another size keeps it as it is.
TEST_F(D3d12Copies, AResizedCopyHandsTheOldOneToTheDeferredQueue)
{
    d3d12_dispz_view v{};
    ASSERT_TRUE(d3d12_dispz_copy_get(0x85, 64, 64, &v));
    gpu_resource* first = v.resource;
    ASSERT_TRUE(d3d12_dispz_copy_get(0x85, 128, 32, &v));
    EXPECT_EQ(v.resource, first) << "same batch";
    EXPECT_EQ(d3d12_dispz_copies_view().copy[0].width, 64u);

    d3d12_dispz_batch_start();
    gpu_trace_hold_fence(d3d12_rd().d3d.fence, true);   // a GPU that has not finished
    const uint32_t queued = d3d12_defer_count();
    ASSERT_TRUE(d3d12_dispz_copy_get(0x85, 128, 32, &v));
    gpu_trace_hold_fence(d3d12_rd().d3d.fence, false);
    EXPECT_NE(v.resource, first);
    EXPECT_EQ(d3d12_dispz_copies_view().copy[0].width, 128u);
    EXPECT_EQ(d3d12_defer_count(), queued + 1);
    EXPECT_EQ(errors(), "");
}

// Each creation of the pass failing in turn: no copy, nothing refreshed, no
// trace error, and none of the pass's objects left behind for a later user.
TEST_F(D3d12Copies, AFailedCreationOfTheDisplayDepthPassLeavesNothingBehind)
{
    struct row {
        const char* what;
        gpu_trace_op op;
        uint32_t nth;
        bool pass_ready;
    };
    for (const row& r : {row{"root signature", gpu_trace_op::create_root_signature, 1, false},
                         row{"8-bit pipeline", gpu_trace_op::create_graphics_pipeline_state, 1, false},
                         row{"float pipeline", gpu_trace_op::create_graphics_pipeline_state, 2, false},
                         row{"view heap", gpu_trace_op::create_descriptor_heap, 1, false},
                         row{"copy", gpu_trace_op::create_committed_resource, 1, true}}) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        gpu_trace_fail_call(r.op, r.nth, gpu_e_outofmemory);
        d3d12_dispz_view v{};
        EXPECT_FALSE(d3d12_dispz_copy_get(0x85, 64, 64, &v));
        const d3d12_display_depth& dz = d3d12_dispz_copies_view();
        EXPECT_EQ(dz.ready != 0, r.pass_ready);
        if (!r.pass_ready) {
            EXPECT_EQ(dz.rs, nullptr);
            EXPECT_EQ(dz.pso[0], nullptr);
            EXPECT_EQ(dz.pso[1], nullptr);
            EXPECT_EQ(dz.rtv, nullptr);
        }
        // Never tried again; a copy that failed alone is made at the next need.
        gpu_trace_clear_calls(dev);
        EXPECT_EQ(d3d12_dispz_copy_get(0x90, 64, 64, &v), r.pass_ready);
        if (!r.pass_ready) {
            EXPECT_EQ(count(gpu_trace_op::create_graphics_pipeline_state), 0u);
        }
        d3d12_marks_main_depth_changed();
        add_depth_sampler();
        replay_masked();
        EXPECT_EQ(errors(), "");
        EXPECT_EQ(draw_pipelines().size(), r.pass_ready ? 2u : 1u);
    }
}

// Shutdown takes the passes down with their failures: a later start-up in the
// same process makes them anew.
TEST_F(D3d12Copies, ALaterStartUpMakesThePassesAnew)
{
    gpu_trace_fail_call(gpu_trace_op::create_root_signature, 1, gpu_e_outofmemory);
    d3d12_dispz_view v{};
    EXPECT_FALSE(d3d12_dispz_copy_get(0x85, 64, 64, &v));
    log_capture_run(LOG_CAPTURE_ERR, [] { rsx_d3d12_backend_shutdown(); });
    EXPECT_EQ(d3d12_dispz_copies_view().tried, 0u);
    ASSERT_EQ(start(1280, 720), 0) << err;
    EXPECT_TRUE(d3d12_dispz_copy_get(0x85, 64, 64, &v));
    EXPECT_EQ(d3d12_dispz_copies_view().ready, 1u);
}

// ---- Depth-slot conversion.

// A depth-only pass into slot ZETA_B, then draws into RT_A whose units 0 and 3
// sample ZETA_B through its colour copy (`format` picks RGBA8 or R32F).
class D3d12DepthConversion : public D3d12Copies {
protected:
    void shadow_pass()
    {
        draw_record& s = add(ZETA_B + 0x10000, 128, 128);
        s.depth_only = 1;
        s.zeta_offset = ZETA_B;
        s.has_zeta = 1;
        s.zs_key = 0x22;
    }
    draw_record& sampler(uint32_t format = 0x85)
    {
        draw_record& r = add(RT_A);
        for (uint32_t u : {0u, 3u}) {
            r.tex[u].enabled = 1;
            r.tex[u].offset = ZETA_B;
            r.tex[u].format = format;
        }
        return r;
    }
    // After the targets pass: what the binding writes into the sampling records.
    void bind_samplers()
    {
        int32_t slot = -1;
        for (uint32_t s = 0; s < D3D12_DS_SLOTS; ++s)
            if (d3d12_rd().d3d.ds_slot[s].resource && d3d12_rd().d3d.ds_slot[s].zeta == ZETA_B)
                slot = int32_t(s);
        ASSERT_GE(slot, 0);
        slot_ = slot;
        copy_ = -1;
        for (uint32_t i = 0; i < d3d12_rd().d3d.record_count; ++i) {
            draw_record& r = d3d12_rd().d3d.records[i];
            for (uint32_t u = 0; u < 16; ++u)
                if (r.tex[u].enabled && r.tex[u].offset == ZETA_B) {
                    r.tex_ds_slot[u] = slot;
                    r.tex_rt[u] = d3d12_ds_copy_of(uint32_t(slot), r.tex[u].format);
                    ASSERT_GE(r.tex_rt[u], 0);
                    copy_ = r.tex_rt[u];
                }
        }
    }
    // The next batch: the last one emptied, the frame counted, the calls forgotten.
    void next_batch()
    {
        d3d12_batch_after_replay();
        d3d12_rd().d3d.frame_count.fetch_add(1);
        gpu_trace_clear_calls(dev);
    }
    void replay_bound()
    {
        targets();
        bind_samplers();
        phases();
    }
    size_t conversions() const
    {
        const d3d12_depth_conversion& dc = d3d12_dsconv_view();
        size_t n = 0;
        for (uint64_t p : draw_pipelines())
            n += p && (p == id(dc.pso) || p == id(dc.pso_f));
        return n;
    }
    // The draws' pipelines as letters: 'b' the bytes conversion, 'f' the float
    // one, '.' any other draw.
    std::string conversion_draws() const
    {
        const d3d12_depth_conversion& dc = d3d12_dsconv_view();
        std::string out;
        for (uint64_t p : draw_pipelines())
            out += p && p == id(dc.pso) ? 'b' : p && p == id(dc.pso_f) ? 'f' : '.';
        return out;
    }
    int32_t slot_ = -1, copy_ = -1;
};

TEST_F(D3d12DepthConversion, ASlotIsConvertedOncePerChangeOfItsDepth)
{
    shadow_pass();
    sampler();   // two units: one conversion
    sampler();   // no depth change between: none
    replay_bound();
    EXPECT_EQ(errors(), "");
    const d3d12_depth_conversion& dc = d3d12_dsconv_view();
    EXPECT_EQ(draw_pipelines(), (std::vector<uint64_t>{id(fallback), id(dc.pso), id(fallback), id(fallback)}));
    const d3d12_ds_slot& s = d3d12_rd().d3d.ds_slot[slot_];
    EXPECT_EQ(s.conv_gen, int32_t(s.gen));
    EXPECT_EQ(s.state, gpu_state_depth_write);
    // The conversion draws the copy target alone at its size, from the slot's views.
    bool views = false;
    for (const gpu_trace_call& c : calls(gpu_trace_op::set_graphics_root_descriptor_table))
        views |= c.arg[0] == 0 && c.arg[2] == D3D12_SRV_DS_SLOT_BASE + 2u * uint32_t(slot_);
    EXPECT_TRUE(views);

    // A later replay of draws that sample the unchanged slot converts nothing.
    d3d12_batch_after_replay();
    gpu_trace_clear_calls(dev);
    sampler();
    replay_bound();
    EXPECT_EQ(conversions(), 0u);

    // A depth write into the slot makes the next sampling draw convert again.
    d3d12_batch_after_replay();
    gpu_trace_clear_calls(dev);
    shadow_pass();
    sampler();
    replay_bound();
    EXPECT_EQ(conversions(), 1u);
    EXPECT_EQ(errors(), "");
}

TEST_F(D3d12DepthConversion, TheDrawsOwnBoundDepthSlotIsNotConverted)
{
    shadow_pass();
    // A depth-only draw into the same slot that samples it.
    draw_record& own = add(ZETA_B + 0x10000, 128, 128);
    own.depth_only = 1;
    own.zeta_offset = ZETA_B;
    own.has_zeta = 1;
    own.tex[0].enabled = 1;
    own.tex[0].offset = ZETA_B;
    own.tex[0].format = 0x85;
    replay_bound();
    EXPECT_EQ(errors(), "");
    EXPECT_EQ(conversions(), 0u);
}

TEST_F(D3d12DepthConversion, FloatCopiesUseTheFloatPipeline)
{
    shadow_pass();
    sampler(0x90);
    replay_bound();
    EXPECT_EQ(errors(), "");
    EXPECT_EQ(d3d12_rd().d3d.off_rt[copy_].format, uint32_t(gpu_format_r32_float));
    EXPECT_EQ(draw_pipelines()[1], id(d3d12_dsconv_view().pso_f));
}

// One slot read as a depth texture and as its bytes in one batch: a copy of
// each format, each converted once for its own reads, and a later batch finds
// both as they are (nothing made again, nothing waited for).
TEST_F(D3d12DepthConversion, ASlotSampledBothWaysInOneBatchHasACopyOfEachFormat)
{
    shadow_pass();
    sampler(0x90);
    sampler(0x85);
    sampler(0x90);
    replay_bound();
    EXPECT_EQ(errors(), "");
    const int32_t f = d3d12_ds_copy_of(uint32_t(slot_), 0x90), b = d3d12_ds_copy_of(uint32_t(slot_), 0x85);
    ASSERT_GE(f, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(f, b);
    const d3d12_state& d = d3d12_rd().d3d;
    EXPECT_EQ(d.off_rt[f].format, uint32_t(gpu_format_r32_float));
    EXPECT_EQ(d.off_rt[b].format, uint32_t(gpu_format_r8g8b8a8_unorm));
    for (int32_t t : {f, b}) {
        EXPECT_EQ(d.off_rt[t].offset, ZETA_B);
        EXPECT_EQ(d.off_rt[t].width, 128u);
    }
    // Each sampling draw reads its own copy.
    for (uint32_t i = 1; i < 4; ++i)
        EXPECT_EQ(d.records[i].tex_rt[0], i == 2 ? b : f) << i;
    EXPECT_EQ(conversion_draws(), ".f.b..");

    next_batch();
    sampler(0x85);
    sampler(0x90);
    replay_bound();
    EXPECT_EQ(d3d12_ds_copy_of(uint32_t(slot_), 0x90), f);
    EXPECT_EQ(d3d12_ds_copy_of(uint32_t(slot_), 0x85), b);
    EXPECT_EQ(calls(gpu_trace_op::create_committed_resource).size(), 0u);
    EXPECT_EQ(calls(gpu_trace_op::queue_signal).size(), 0u);
    EXPECT_EQ(conversion_draws(), "..");

    // A depth write: both are converted again, once each.
    next_batch();
    shadow_pass();
    sampler(0x85);
    sampler(0x90);
    sampler(0x85);
    replay_bound();
    EXPECT_EQ(conversion_draws(), ".b.f..");
    EXPECT_EQ(errors(), "");
}

// A copy first asked for while its slot's depth is unchanged, and the copies
// of a slot made again, hold no conversion yet: their first reads convert.
TEST_F(D3d12DepthConversion, ACopyNewToItsSlotsDepthIsConvertedBeforeItsFirstRead)
{
    shadow_pass();
    sampler(0x90);
    replay_bound();
    EXPECT_EQ(conversion_draws(), ".f.");

    next_batch();
    sampler(0x85);   // the bytes copy is new; the slot's depth is not
    replay_bound();
    EXPECT_EQ(conversion_draws(), "b.");

    // A display draw names the zeta: the slot goes. The next shadow pass makes
    // it again (the same size, the same slot) and writes the same number of
    // depth changes: the copies that stayed hold the old slot's depth.
    next_batch();
    draw_record& display = add(0);
    display.has_zeta = 1;
    display.zeta_offset = ZETA_B;
    targets();
    EXPECT_EQ(d3d12_rd().d3d.ds_slot[slot_].resource, nullptr);
    next_batch();
    shadow_pass();
    sampler(0x90);
    sampler(0x85);
    replay_bound();
    EXPECT_EQ(conversion_draws(), ".f.b.");
    EXPECT_EQ(errors(), "");
}

// Each creation failing in turn: the copies it could not fill stay as they
// are, and the replay's own root signature and sampler tables come back.
TEST_F(D3d12DepthConversion, AFailedCreationConvertsNothingAndTheReplaysStateComesBack)
{
    struct row {
        const char* what;
        gpu_trace_op op;
        uint32_t nth;
        uint32_t format;
        size_t converted;
    };
    for (const row& r : {row{"root signature", gpu_trace_op::create_root_signature, 1, 0x85, 0},
                         row{"RGBA8 pipeline", gpu_trace_op::create_graphics_pipeline_state, 1, 0x85, 0},
                         row{"float pipeline, RGBA8 copy", gpu_trace_op::create_graphics_pipeline_state, 2, 0x85, 1},
                         row{"float pipeline, float copy", gpu_trace_op::create_graphics_pipeline_state, 2, 0x90, 0}}) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        shadow_pass();
        sampler(r.format);
        targets();
        bind_samplers();
        gpu_trace_fail_call(r.op, r.nth, gpu_e_outofmemory);
        phases();
        EXPECT_EQ(errors(), "");
        EXPECT_EQ(conversions(), r.converted);
        const std::vector<uint64_t> pipelines = draw_pipelines();
        EXPECT_EQ(pipelines.size(), 2 + r.converted);
        EXPECT_EQ(pipelines.back(), id(fallback));
        // The sampling draw runs under the replay's root signature with its sampler tables set again.
        const uint32_t last = uint32_t(pipelines.size() - 1);
        const std::vector<gpu_trace_call> rs = calls_before_draw(gpu_trace_op::set_graphics_root_signature, last);
        ASSERT_FALSE(rs.empty());
        EXPECT_EQ(rs.back().arg[0], id(d3d12_rd().d3d.vp_root_sig));
        size_t tables = 0;
        for (const gpu_trace_call& c : calls_before_draw(gpu_trace_op::set_graphics_root_descriptor_table, last))
            tables += c.arg[0] >= 3;
        EXPECT_EQ(tables, 16u);
    }
}

// ---- Back-buffer copies.

TEST_F(D3d12Copies, TheDisplayCopyIsMadeBeforeTheFirstSamplingDrawAfterAColourWrite)
{
    // The sampling draws write no colour themselves (one that does makes the
    // copy stale for the next).
    const auto sampling = [&](uint32_t units) { add_display_sampler(units).color_mask = 0; };
    add(0);
    sampling(1);   // copy
    sampling(1);   // none
    add(0).color_mask = 0;
    sampling(1);   // none
    add(0);
    sampling(2);   // copy
    replay_masked();
    EXPECT_EQ(errors(), "");
    gpu_resource* copy = d3d12_disp_copy_for_sampling();
    ASSERT_NE(copy, nullptr);
    std::vector<uint32_t> before;   // the draw each copy precedes
    uint32_t draws = 0;
    for (uint32_t i = 0; i < gpu_trace_call_count(dev); ++i) {
        const gpu_trace_call c = gpu_trace_call_at(dev, i);
        if (c.op == gpu_trace_op::draw_instanced)
            ++draws;
        else if (c.op == gpu_trace_op::copy_resource && c.res[0] == id(copy))
            before.push_back(draws);
    }
    EXPECT_EQ(before, (std::vector<uint32_t>{1, 6}));
    EXPECT_EQ(gpu_trace_resource_state(copy, 0), gpu_state_pixel_shader_resource);
}

// Rectangles as the record replay hands them over, in order; then the
// captures of back buffer 0 (1280 x 720) whose every pixel names its place.
TEST_F(D3d12Copies, SubViewportRectanglesAreRememberedMovedClippedOrSkipped)
{
    env_.set("SUBVP_RTT", "1");
    struct rect {
        uint32_t x, y, w, h;
    };
    for (const rect& r : {rect{100, 50, 64, 32}, rect{10, 20, 128, 64},
                          rect{1250, 700, 64, 32},              // a known size moves, clipped at the edge
                          rect{1300, 10, 16, 16},               // past the right edge: skipped
                          rect{0xFFFFFF00u, 5, 0x200, 16},      // x + width wraps in 32 bits: skipped
                          rect{0, 0, 8, 8}})                    // a fifth size is forgotten
        d3d12_subvp_capture_add(r.x, r.y, r.w, r.h);
    fill_back_buffer();
    d3d12_subvp_captures_make(0);
    run_list();
    EXPECT_EQ(errors(), "");
    ASSERT_EQ(d3d12_subvp_count(), 4u);
    d3d12_subvp_view v[4];
    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_TRUE(d3d12_subvp_at(i, &v[i]));
    EXPECT_FALSE(d3d12_subvp_at(4, &v[0]));
    EXPECT_EQ(d3d12_copies_view().subvp[0].x, 1250u);
    EXPECT_EQ(count(gpu_trace_op::copy_texture_region), 2u);
    ASSERT_NE(v[0].resource, nullptr);
    ASSERT_NE(v[1].resource, nullptr);
    EXPECT_EQ(v[2].resource, nullptr);
    EXPECT_EQ(v[3].resource, nullptr);
    EXPECT_EQ(texel(v[0].resource, 0, 0), pattern(1250, 700));
    EXPECT_EQ(texel(v[0].resource, 29, 19), pattern(1279, 719));
    EXPECT_EQ(texel(v[1].resource, 0, 0), pattern(10, 20));
    EXPECT_EQ(texel(v[1].resource, 127, 63), pattern(137, 83));
    EXPECT_EQ(gpu_trace_resource_state(d3d12_rd().d3d.back_buffers[0], 0), gpu_state_render_target);
}

TEST_F(D3d12Copies, WithoutSubViewportCapturesNothingIsCopied)
{
    d3d12_subvp_capture_add(100, 50, 64, 32);
    d3d12_subvp_captures_make(0);
    EXPECT_EQ(count(gpu_trace_op::copy_texture_region), 0u);
}

// Five display surfaces in rotation: saving the fifth evicts the picture
// whose last save or restore is oldest, through the deferred queue.
TEST_F(D3d12Copies, AFifthKeptDisplayEvictsTheLeastRecentlyUsed)
{
    std::atomic<uint64_t>& frame = d3d12_rd().d3d.frame_count;
    for (uint32_t s : {0x100u, 0x200u, 0x300u, 0x400u}) {
        frame.fetch_add(1);
        EXPECT_EQ(keep_disp_copy(0, s, 1), 1);
    }
    frame.fetch_add(1);
    EXPECT_EQ(keep_disp_copy(0, 0x100, 0), 1);   // 0x100 is used again: 0x200 is now the oldest
    const d3d12_back_buffer_copies& c = d3d12_copies_view();
    gpu_resource* oldest = nullptr;
    for (const d3d12_kept_display& e : c.kept)
        if (e.surface == 0x200)
            oldest = e.resource;
    ASSERT_NE(oldest, nullptr);
    frame.fetch_add(1);
    const uint32_t queued = d3d12_defer_count();
    EXPECT_EQ(keep_disp_copy(0, 0x500, 1), 1);
    EXPECT_EQ(d3d12_defer_count(), queued + 1);
    std::vector<uint32_t> kept;
    for (const d3d12_kept_display& e : c.kept) {
        EXPECT_NE(e.resource, oldest);
        kept.push_back(e.surface);
    }
    EXPECT_EQ(kept, (std::vector<uint32_t>{0x100, 0x500, 0x300, 0x400}));
    EXPECT_EQ(keep_disp_copy(0, 0x200, 0), 0);
    EXPECT_EQ(errors(), "");
}

TEST_F(D3d12Copies, ARestoreOfASurfaceNeverSavedRecordsNothing)
{
    EXPECT_EQ(keep_disp_copy(0, 0x100, 1), 1);
    gpu_trace_clear_calls(dev);
    EXPECT_EQ(keep_disp_copy(0, 0x200, 0), 0);
    EXPECT_EQ(keep_disp_copy(0, 0xFFFFFFFFu, 0), 0);
    EXPECT_EQ(gpu_trace_call_count(dev), 0u);
    // A saved one copies into the back buffer and leaves it a target again.
    EXPECT_EQ(keep_disp_copy(0, 0x100, 0), 1);
    const std::vector<gpu_trace_call> copies = calls(gpu_trace_op::copy_resource);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].res[0], id(d3d12_rd().d3d.back_buffers[0]));
    run_list();
    EXPECT_EQ(gpu_trace_resource_state(d3d12_rd().d3d.back_buffers[0], 0), gpu_state_render_target);
    EXPECT_EQ(errors(), "");
}

// The frame copy staged for its dump goes into a readback buffer of its own:
// the back-buffer dump of the same replay writes the dump readback buffer.
TEST_F(D3d12Copies, TheFrameCopysDumpKeepsItsPictureWhenTheBackBufferIsDumped)
{
    env_.set("SCREENCOPY_DUMP", "1");
    d3d12_renderer& rd = d3d12_rd();
    const uint32_t pitch = (rd.d3d.width * 4 + 255) & ~255u;
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_buffer;
    d.width = uint64_t(pitch) * rd.d3d.height;
    d.layout = gpu_texture_layout_row_major;
    ASSERT_EQ(dev->create_committed_resource({gpu_heap_type_readback}, gpu_heap_flag_none, d, gpu_state_copy_dest,
                                             nullptr, &rd.d3d.dump_readback),
              gpu_ok);
    rd.d3d.dump_pitch = pitch;
    fill_back_buffer();
    screen_copy_capture(0);
    // The back-buffer dump, later in the replay, of a picture drawn since.
    const float red[4] = {1, 0, 0, 1};
    rd.d3d.cmd_list->clear_render_target_view(views.back_rtv, red, 0, nullptr);
    gpu_resource_barrier b;
    b.transition = {rd.d3d.back_buffers[0], gpu_resource_barrier_all_subresources, gpu_state_render_target,
                    gpu_state_copy_source};
    rd.d3d.cmd_list->resource_barrier(1, &b);
    gpu_texture_copy_location dst;
    dst.resource = rd.d3d.dump_readback;
    dst.type = gpu_texture_copy_type_placed_footprint;
    dst.placed_footprint.footprint = {gpu_format_r8g8b8a8_unorm, rd.d3d.width, rd.d3d.height, 1, pitch};
    gpu_texture_copy_location src;
    src.resource = rd.d3d.back_buffers[0];
    rd.d3d.cmd_list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
    std::swap(b.transition.state_before, b.transition.state_after);
    rd.d3d.cmd_list->resource_barrier(1, &b);
    run_list();
    EXPECT_EQ(errors(), "");

    const d3d12_back_buffer_copies& c = d3d12_copies_view();
    EXPECT_EQ(c.sc_dump_pending, 1u);
    ASSERT_NE(c.sc_readback, nullptr);
    EXPECT_NE(c.sc_readback, rd.d3d.dump_readback);
    void* p = nullptr;
    ASSERT_EQ(c.sc_readback->map(0, nullptr, &p), gpu_ok);
    for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{1279u, 0u}, std::pair{640u, 360u}, std::pair{1279u, 719u}}) {
        uint32_t v = 0;
        std::memcpy(&v, static_cast<uint8_t*>(p) + size_t(y) * c.sc_pitch + x * 4, 4);
        EXPECT_EQ(v, pattern(x, y)) << x << "," << y;
    }
    c.sc_readback->unmap(0, nullptr);
    d3d12_screen_copy_dump_written();
    EXPECT_EQ(c.sc_dump_pending, 0u);
    rd.d3d.dump_readback->release();
    rd.d3d.dump_readback = nullptr;
}

TEST_F(D3d12Copies, WithScreenAsTexOffNoFrameCopyIsMade)
{
    env_.set("SCREEN_AS_TEX", "0");
    screen_copy_capture(0);
    EXPECT_EQ(d3d12_screen_copy_get(), nullptr);
    EXPECT_EQ(gpu_trace_call_count(dev), 0u);
}

} // namespace
