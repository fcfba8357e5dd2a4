// Offscreen colour targets, the main depth buffer's growth, depth-target slots
// and the targets pass on the trace executor: what each record of a batch gets,
// the first fill from guest memory, eviction, the shadow scale, the colour
// copies of sampled depth slots, and that nothing the GPU or the list being
// recorded may still use is released.
#include "tests/d3d12/d3d12_targets_fixture.h"

#include "runtime/d3d12/d3d12_ds_convert.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_io_map.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t RSX_ARGB8 = 8;      // surface format: A8R8G8B8, no depth
constexpr uint32_t RSX_HALF4 = 11;
constexpr uint32_t RSX_FLOAT4 = 12;
constexpr uint32_t RSX_FLOAT1 = 13;

uint32_t targets_in_use()
{
    uint32_t n = 0;
    for (const d3d12_off_rt& e : d3d12_rd().d3d.off_rt)
        n += e.resource != nullptr;
    return n;
}

uint32_t slots_in_use()
{
    uint32_t n = 0;
    for (const d3d12_ds_slot& s : d3d12_rd().d3d.ds_slot)
        n += s.resource != nullptr;
    return n;
}

int target_of(uint32_t offset)
{
    for (uint32_t i = 0; i < D3D12_OFFSCREEN_RTVS; ++i)
        if (d3d12_rd().d3d.off_rt[i].resource && d3d12_rd().d3d.off_rt[i].offset == offset)
            return int(i);
    return -1;
}

int slot_of(uint32_t zeta)
{
    for (uint32_t s = 0; s < D3D12_DS_SLOTS; ++s)
        if (d3d12_rd().d3d.ds_slot[s].resource && d3d12_rd().d3d.ds_slot[s].zeta == zeta)
            return int(s);
    return -1;
}

// ---- The format mapping.

struct format_case {
    uint32_t rsx;
    gpu_format dxgi;
};

TEST(D3d12RtFormat, TheLowFiveBitsChooseTheFormat)
{
    const format_case cases[] = {
        {11, gpu_format_r16g16b16a16_float}, {12, gpu_format_r32g32b32a32_float}, {13, gpu_format_r32_float},
        {0x2B, gpu_format_r16g16b16a16_float},   // depth-format bits above the colour format
        {0x6D, gpu_format_r32_float},         {8, gpu_format_r8g8b8a8_unorm},    {10, gpu_format_r8g8b8a8_unorm},
        {14, gpu_format_r8g8b8a8_unorm},      {0, gpu_format_r8g8b8a8_unorm},    {0x1F, gpu_format_r8g8b8a8_unorm},
    };
    for (const format_case& c : cases)
        EXPECT_EQ(d3d12_rt_format(c.rsx), c.dxgi) << "rsx format 0x" << std::hex << c.rsx;
}

// ---- What the records of a batch get.

TEST_F(D3d12TargetsTest, ADisplayRecordGetsNoTargetAndItsZetaASlotOnlyWhenDepthOnly)
{
    struct zeta_case {
        uint32_t depth_only;
        int slots;
    };
    for (const zeta_case c : {zeta_case{0, 0}, zeta_case{1, 1}}) {
        SCOPED_TRACE(c.depth_only);
        draw_record& r = add(0, 256, 256);
        r.zeta_offset = 0x00400000;
        r.has_zeta = 1;
        r.depth_only = c.depth_only;
        d3d12_targets_pass();
        EXPECT_EQ(targets_in_use(), 0u);
        EXPECT_EQ(d3d12_rd().d3d.depth_w, 64u);
        EXPECT_EQ(int(slots_in_use()), c.slots);
        d3d12_rd().d3d.record_count = 0;
    }
}

TEST_F(D3d12TargetsTest, AClearRecordCreatesItsTargetLikeADraw)
{
    draw_record& r = add(0x00200000, 128, 32);
    r.is_clear = 1;
    r.clear_mask = 0xF0;
    r.surface_format = RSX_FLOAT1;
    d3d12_targets_pass();
    const int t = target_of(0x00200000);
    ASSERT_GE(t, 0);
    EXPECT_EQ(d3d12_rd().d3d.off_rt[t].width, 128u);
    EXPECT_EQ(d3d12_rd().d3d.off_rt[t].height, 32u);
    EXPECT_EQ(d3d12_rd().d3d.off_rt[t].format, uint32_t(gpu_format_r32_float));
    EXPECT_EQ(d3d12_rd().d3d.off_rt[t].state, gpu_state_pixel_shader_resource);
    EXPECT_EQ(d3d12_rd().d3d.off_rt[t].used, 1u);
    // A display draw's own sizes of 0 mean the back buffer's.
    EXPECT_EQ(off_rt_get(0x00300000, 0, 0, RSX_ARGB8), uint32_t(t + 1));
    EXPECT_EQ(d3d12_rd().d3d.off_rt[t + 1].width, 1280u);
    EXPECT_EQ(d3d12_rd().d3d.off_rt[t + 1].height, 720u);
}

TEST_F(D3d12TargetsTest, EveryTargetGetsItsViewsInItsOwnDescriptors)
{
    add(0x00100000);
    add(0x00200000).mrt_offset[0] = 0x00280000;
    d3d12_targets_pass();
    ASSERT_EQ(targets_in_use(), 3u);
    uint32_t rtvs = 0, srvs = 0;
    for (uint32_t i = 0; i < gpu_trace_call_count(dev); ++i) {
        const gpu_trace_call c = gpu_trace_call_at(dev, i);
        if (c.op == gpu_trace_op::create_render_target_view) {
            EXPECT_EQ(c.arg[0], gpu_trace_id(d3d12_rd().d3d.offscreen_rtv_heap));
            EXPECT_EQ(c.arg[1], rtvs++);
        }
        if (c.op == gpu_trace_op::create_shader_resource_view) {
            EXPECT_EQ(c.arg[0], gpu_trace_id(d3d12_rd().d3d.srv_heap));
            EXPECT_EQ(c.arg[1], D3D12_SRV_OFF_RT_BASE + srvs++);
            EXPECT_EQ(c.arg[2], uint64_t(gpu_format_r8g8b8a8_unorm));
        }
    }
    EXPECT_EQ(rtvs, 3u);
    EXPECT_EQ(srvs, 3u);
}

TEST_F(D3d12TargetsTest, TheSameOffsetWithAnotherSizeIsRecreatedInPlaceAndRefilled)
{
    add(0x00100000, 16, 16);
    add(0x00500000, 16, 16);
    d3d12_targets_pass();
    next_frame();
    const uint32_t t = uint32_t(target_of(0x00500000));
    ASSERT_EQ(t, 1u);
    // The guest surface now holds a pattern; the old texture was filled with zeros.
    std::vector<uint8_t> argb(32 * 8 * 4);
    for (size_t i = 0; i < argb.size(); ++i)
        argb[i] = uint8_t(i * 7 + 1);
    poke_bytes(GCM_LOCAL_ADDRESS + 0x00500000, argb.data(), argb.size());
    add(0x00500000, 32, 8);
    d3d12_targets_pass();
    EXPECT_EQ(target_of(0x00500000), int(t));
    EXPECT_EQ(d3d12_rd().d3d.off_rt[t].width, 32u);
    EXPECT_EQ(d3d12_rd().d3d.off_rt[t].height, 8u);
    end_frame();
    ASSERT_EQ(errors(), "");
    uint64_t row_bytes = 0;
    const uint8_t* px = texels(t, &row_bytes);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[0], argb[1]);
    EXPECT_EQ(px[3], argb[0]);
    EXPECT_EQ(px[7 * row_bytes + 31 * 4 + 2], argb[(7 * 32 + 31) * 4 + 3]);
}

TEST_F(D3d12TargetsTest, A65thOffsetGetsNothingAndNextFrameEvictsTheLowestEntryNotYetUsed)
{
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (uint32_t i = 0; i < 65; ++i)
            add(0x01000000 + i * 0x10000, 8, 8);
        d3d12_targets_pass();
    });
    EXPECT_EQ(targets_in_use(), 64u);
    EXPECT_EQ(target_of(0x01000000 + 64 * 0x10000), -1);
    EXPECT_EQ(off_rt_get(0x02000000, 8, 8, RSX_ARGB8), OFF_RT_NONE);
    // The first 8 creations are reported.
    EXPECT_NE(text.err.find("[D3D12] offscreen RT 7: off=0x1070000 8x8 (render-to-texture)\n"), std::string::npos);
    EXPECT_EQ(text.err.find("offscreen RT 8:"), std::string::npos);
    next_frame();
    add(0x01000000, 8, 8);             // entry 0, used again
    add(0x01010000, 8, 8);             // entry 1
    add(0x01000000 + 64 * 0x10000, 8, 8);
    d3d12_targets_pass();
    EXPECT_EQ(target_of(0x01000000 + 64 * 0x10000), 2);
    EXPECT_EQ(target_of(0x01020000), -1);
    EXPECT_EQ(targets_in_use(), 64u);
    end_frame();
    EXPECT_EQ(errors(), "");
}

struct growth_case {
    const char* what;
    uint32_t w, h;
    uint32_t depth_w, depth_h;   // afterwards
};

TEST_F(D3d12TargetsTest, ALargerTargetGrowsTheDepthBufferUpTo16384)
{
    const growth_case cases[] = {
        {"4096 square", 4096, 4096, 4096, 4096},
        {"taller only", 32, 5000, 4096, 5000},
        {"smaller", 100, 100, 4096, 5000},
        {"20000 wide", 20000, 16, 4096, 5000},
    };
    for (const growth_case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t gen = d3d12_marks_view().dispz_gen;
        const bool grows = c.depth_w * c.depth_h != d3d12_rd().d3d.depth_w * d3d12_rd().d3d.depth_h;
        gpu_trace_clear_calls(dev);
        const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
            add(0x00100000, c.w, c.h);
            d3d12_targets_pass();
        });
        EXPECT_EQ(d3d12_rd().d3d.depth_w, c.depth_w);
        EXPECT_EQ(d3d12_rd().d3d.depth_h, c.depth_h);
        EXPECT_EQ(d3d12_marks_view().dispz_gen, gen + (grows ? 1 : 0));
        EXPECT_EQ(traced(dev, gpu_trace_op::clear_depth_stencil_view, gpu_trace_id(d3d12_rd().d3d.depth)), grows);
        EXPECT_EQ(traced(dev, gpu_trace_op::create_depth_stencil_view, gpu_trace_id(d3d12_rd().d3d.depth)), grows);
        const std::string grown = "[D3D12] depth buffer grown to " + std::to_string(c.depth_w) + "x" +
                                  std::to_string(c.depth_h) + " for a ";
        EXPECT_EQ(text.err.find(grown) != std::string::npos, grows);
        if (c.w > D3D12_DEPTH_MAX_DIM) {
            // The layer cannot make the target either.
            EXPECT_EQ(target_of(0x00100000), -1);
            EXPECT_NE(errors().find("texture 20000x16"), std::string::npos);
            gpu_trace_clear_errors(dev);
        }
        next_frame();
    }
    // Beyond the limit the buffer stays, even when the target could be made.
    EXPECT_FALSE(depth_ensure(20000, 16));
    EXPECT_TRUE(depth_ensure(4096, 16));
    EXPECT_EQ(d3d12_rd().d3d.depth_w, 4096u);
    EXPECT_EQ(errors(), "");
}

TEST_F(D3d12TargetsTest, AGrownDepthBufferGetsTheDisplayDepthViewsOnceThoseExist)
{
    d3d12_marks_display_depth_views_made();
    ASSERT_TRUE(depth_ensure(128, 128));
    std::vector<uint64_t> srvs;
    for (uint32_t i = 0; i < gpu_trace_call_count(dev); ++i) {
        const gpu_trace_call c = gpu_trace_call_at(dev, i);
        if (c.op == gpu_trace_op::create_shader_resource_view && c.res[0] == gpu_trace_id(d3d12_rd().d3d.depth)) {
            srvs.push_back(c.arg[1]);
            srvs.push_back(c.arg[2]);
            srvs.push_back(c.arg[4]);
        }
    }
    EXPECT_EQ(srvs, (std::vector<uint64_t>{D3D12_SRV_DEPTH, gpu_format_r24_unorm_x8_typeless, 0, D3D12_SRV_STENCIL,
                                           gpu_format_x24_typeless_g8_uint, 1}));
}

// ---- Depth slots and the shadow scale.

TEST_F(D3d12TargetsTest, DepthSlotsAreKeyedByZetaGrownInPlaceAndTakenWhenUnused)
{
    add(0x00100000, 256, 256).zeta_offset = 0x00800000;
    add_depth_only(0x00900000, 128, 64);
    add_depth_only(0x00900000, 64, 256);   // the same zeta, taller: grown in place to 128 x 256
    d3d12_targets_pass();
    ASSERT_EQ(slots_in_use(), 2u);
    EXPECT_EQ(slot_of(0x00800000), 0);
    const d3d12_ds_slot& s1 = d3d12_rd().d3d.ds_slot[1];
    EXPECT_EQ(s1.zeta, 0x00900000u);
    EXPECT_EQ(s1.width, 128u);
    EXPECT_EQ(s1.height, 256u);
    EXPECT_EQ(s1.state, gpu_state_depth_write);
    EXPECT_EQ(s1.conv_gen, -1);
    EXPECT_EQ(s1.last_frame, 0u);
    ASSERT_NE(d3d12_rd().d3d.ds_dsv_heap, nullptr);
    // Its views: depth-stencil view 1, depth and stencil at SRVs 72 and 73.
    bool dsv = false, depth = false, stencil = false;
    for (uint32_t i = 0; i < gpu_trace_call_count(dev); ++i) {
        const gpu_trace_call c = gpu_trace_call_at(dev, i);
        if (c.res[0] != gpu_trace_id(s1.resource))
            continue;
        dsv |= c.op == gpu_trace_op::create_depth_stencil_view && c.arg[1] == 1 &&
               c.arg[2] == gpu_format_d24_unorm_s8_uint;
        depth |= c.op == gpu_trace_op::create_shader_resource_view && c.arg[1] == 72 && c.arg[4] == 0;
        stencil |= c.op == gpu_trace_op::create_shader_resource_view && c.arg[1] == 73 && c.arg[4] == 1;
    }
    EXPECT_TRUE(dsv && depth && stencil);
    // Six zetas fill the slots; a seventh in the same frame gets none, the next
    // frame it takes the first slot that frame has not used.
    for (uint32_t z = 2; z < 7; ++z)
        add_depth_only(0x00800000 + z * 0x100000, 16, 16);
    d3d12_targets_pass();
    EXPECT_EQ(slots_in_use(), 6u);
    EXPECT_EQ(slot_of(0x00E00000), -1);
    next_frame();
    add_depth_only(0x00800000, 16, 16);
    add_depth_only(0x00E00000, 16, 16);
    d3d12_targets_pass();
    EXPECT_EQ(slot_of(0x00800000), 0);
    EXPECT_EQ(slot_of(0x00E00000), 1);
    EXPECT_EQ(d3d12_rd().d3d.ds_slot[1].last_frame, 1u);
    end_frame();
    EXPECT_EQ(errors(), "");
}

// A slot made while its zeta was an offscreen pass's (an earlier batch's) goes
// when a display draw names that zeta as the display's depth, unless a record
// of the same batch draws into it; other uses of the zeta keep it.
TEST_F(D3d12TargetsTest, ASlotWhoseZetaBecomesTheDisplaysGoesUnlessTheBatchDrawsIntoIt)
{
    constexpr uint32_t ZETA = 0x00500000;
    struct display_case {
        const char* what;
        uint32_t rt_offset, zeta, has_zeta, depth_only, is_clear;
        int pass;   // an offscreen pass into ZETA before (-1) or after (1) the display draw; 0 none
        bool kept;
    };
    const display_case cases[] = {
        {"a display draw with the zeta", 0, ZETA, 1, 0, 0, 0, false},
        {"an offscreen pass into it before the display draw", 0, ZETA, 1, 0, 0, -1, true},
        {"an offscreen pass into it after the display draw", 0, ZETA, 1, 0, 0, 1, true},
        {"a display draw with another zeta", 0, ZETA + 0x100000, 1, 0, 0, 0, true},
        {"a display draw without a depth surface", 0, ZETA, 0, 0, 0, 0, true},
        {"a depth-only pass into it", 0, ZETA, 1, 1, 0, 0, true},
        {"a display clear", 0, ZETA, 1, 0, 1, 0, true},
        {"an offscreen draw with the zeta", 0x00200000, ZETA, 1, 0, 0, 0, true},
    };
    for (const display_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The graphics pass of an earlier batch: an offscreen surface with the zeta.
        log_capture_run(LOG_CAPTURE_ERR, [] {
            add(0x00100000, 64, 64).zeta_offset = ZETA;
            d3d12_targets_pass();
        });
        ASSERT_EQ(slot_of(ZETA), 0);
        gpu_resource* old = d3d12_rd().d3d.ds_slot[0].resource;
        old->add_ref();
        next_frame();
        log_capture_run(LOG_CAPTURE_ERR, [&] {
            if (c.pass < 0)
                add(0x00100000, 64, 64).zeta_offset = ZETA;
            draw_record& r = add(c.rt_offset, 64, 64);
            r.zeta_offset = c.zeta;
            r.has_zeta = c.has_zeta;
            r.depth_only = c.depth_only;
            r.is_clear = c.is_clear;
            if (c.pass > 0)
                add(0x00100000, 64, 64).zeta_offset = ZETA;
            d3d12_targets_pass();
        });
        EXPECT_EQ(slot_of(ZETA), c.kept ? 0 : -1);
        EXPECT_EQ(d3d12_rd().d3d.ds_slot[0].resource, c.kept ? old : nullptr);
        // The GPU had finished with it: a dropped slot is released at once.
        EXPECT_EQ(refs_of(old), c.kept ? 2u : 1u);
        old->release();
        next_frame();
        d3d12_targets_release_all();
    }
    EXPECT_EQ(errors(), "");
}

TEST_F(D3d12TargetsTest, EveryRecordsDepthSlotUnitsStartUnset)
{
    draw_record& legacy = add(0);
    legacy.vp = 0;
    for (int32_t& s : legacy.tex_ds_slot)
        s = 3;
    draw_record& draw = add(0x00100000);
    for (int32_t& s : draw.tex_ds_slot)
        s = 5;
    d3d12_targets_pass();
    for (uint32_t i = 0; i < 2; ++i)
        for (int32_t s : d3d12_rd().d3d.records[i].tex_ds_slot)
            EXPECT_EQ(s, -1);
}

// The shadow scale needs no device.
class D3d12ShadowTest : public RuntimeTest {};

struct shadow_case {
    const char* scale;
    const char* from_flip;
    uint32_t flips;
    uint32_t slot_dim;
};

TEST_F(D3d12ShadowTest, TheShadowScaleMultipliesDepthOnlyPasses)
{
    const shadow_case cases[] = {
        {nullptr, nullptr, 0, 1024}, {"2", nullptr, 0, 2048},  {"9", nullptr, 0, 4096},
        {"1", nullptr, 0, 1024},     {"2", "100", 99, 1024},   {"2", "100", 100, 2048},
        {"3", "0", 0, 3072},
    };
    for (const shadow_case& c : cases) {
        SCOPED_TRACE(std::string(c.scale ? c.scale : "unset") + " from " + (c.from_flip ? c.from_flip : "unset") +
                     " at " + std::to_string(c.flips));
        runtime_reset_for_tests();
        EnvGuard env{{"RSX_SHADOW_SCALE", c.scale}, {"RSX_SHADOW_FROM_FLIP", c.from_flip}};
        for (uint32_t i = 0; i < c.flips; ++i)
            gcm_flip_marker_reached(0);
        draw_record r{};
        r.zeta_offset = 0x00900000;
        r.depth_only = 1;
        r.rt_width = r.rt_height = 1024;
        log_capture_run(LOG_CAPTURE_ERR, [&] {
            EXPECT_EQ(shadow_ds_dim(&r, 1024), c.slot_dim);
            EXPECT_EQ(shadow_ds_dim(&r, 0), 0u);
            // Only depth-only passes with a zeta are scaled.
            draw_record colour = r;
            colour.depth_only = 0;
            EXPECT_EQ(shadow_ds_dim(&colour, 1024), 1024u);
        });
    }
}

TEST_F(D3d12ShadowTest, TheShadowScaleIsDecidedPerFrameAndReportedWhenItChanges)
{
    EnvGuard env{{"RSX_SHADOW_SCALE", "2"}, {"RSX_SHADOW_FROM_FLIP", "2"}, {"RSX_SHADOW_LOG", ""}};
    std::string err;
    draw_record r{};
    r.zeta_offset = 0x00900000;
    r.depth_only = 1;
    r.rt_width = 512;
    r.rt_height = 256;
    err += log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(shadow_scale(), 1u); }).err;
    gcm_flip_marker_reached(0);
    gcm_flip_marker_reached(0);
    // The same frame keeps its scale.
    err += log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(shadow_scale(), 1u); }).err;
    d3d12_rd().d3d.frame_count.store(1);
    err += log_capture_run(LOG_CAPTURE_ERR, [&] {
               EXPECT_EQ(shadow_scale(), 2u);
               EXPECT_EQ(shadow_ds_dim(&r, 512), 1024u);
               EXPECT_EQ(shadow_ds_dim(&r, 256), 512u);
           }).err;
    EXPECT_EQ(err, "[SHADOW] depth-only passes at 2x\n"
                   "[SHADOW] scale 2 from flip 2 frame 1\n"
                   "[SHADOW] depth 0x00900000 guest 512x256 -> 1024x512\n");
}

TEST_F(D3d12ShadowTest, OnlyTheFirstEightScaledZetasAreScaled)
{
    EnvGuard env{{"RSX_SHADOW_SCALE", "2"}};
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (uint32_t z = 1; z <= 9; ++z) {
            draw_record r{};
            r.zeta_offset = z << 20;
            r.depth_only = 1;
            EXPECT_EQ(shadow_ds_dim(&r, 100), z <= 8 ? 200u : 100u) << z;
        }
    });
}

// ---- Colour copies of sampled depth slots.

struct copy_case {
    uint32_t tex_format;
    gpu_format copy;
};

TEST_F(D3d12TargetsTest, ASampledDepthSlotGetsAColourCopyOfItsFormatAndSize)
{
    const copy_case cases[] = {
        {0x90, gpu_format_r32_float}, {0x91, gpu_format_r32_float}, {0x92, gpu_format_r32_float},
        {0x93, gpu_format_r32_float}, {0xB0, gpu_format_r32_float}, {0xB3, gpu_format_r32_float},
        {0x85, gpu_format_r8g8b8a8_unorm}, {0xA5, gpu_format_r8g8b8a8_unorm},
    };
    EnvGuard env{{"RSX_SHADOW_SCALE", "2"}};
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.tex_format);
        log_capture_run(LOG_CAPTURE_ERR, [&] {
            add_depth_only(0x00900000, 128, 64);
            draw_record& sample = add(0);
            sample.tex[2].enabled = 1;
            sample.tex[2].offset = 0x00900000;
            sample.tex[2].format = c.tex_format;
            d3d12_targets_pass();
        });
        // (The copies of the other format that earlier cases made stay beside it.)
        const int t = d3d12_ds_copy_of(uint32_t(slot_of(0x00900000)), c.tex_format);
        ASSERT_GE(t, 0);
        EXPECT_EQ(d3d12_rd().d3d.off_rt[t].offset, 0x00900000u);
        EXPECT_EQ(d3d12_rd().d3d.off_rt[t].format, uint32_t(c.copy));
        EXPECT_EQ(d3d12_rd().d3d.off_rt[t].width, 256u);   // the scaled slot's size
        EXPECT_EQ(d3d12_rd().d3d.off_rt[t].height, 128u);
        next_frame();
    }
    // A disabled unit, or one sampling an offset no slot has, gets no copy.
    d3d12_targets_release_all();
    add_depth_only(0x00900000, 128, 64);
    draw_record& sample = add(0);
    sample.tex[0].offset = 0x00900000;
    sample.tex[0].format = 0x90;
    sample.tex[1].enabled = 1;
    sample.tex[1].offset = 0x00A00000;
    d3d12_targets_pass();
    EXPECT_EQ(targets_in_use(), 0u);
    EXPECT_EQ(errors(), "");
}

// Three depth-only passes take slots 0, 1 and 2; draws before and after them
// sample the middle one's and the last one's zeta: each copy has the size of
// the slot it samples, and a copy is made for a slot a later record made.
TEST_F(D3d12TargetsTest, EachSampledDepthSlotsCopyHasThatSlotsSize)
{
    draw_record& early = add(0);
    early.tex[5].enabled = 1;
    early.tex[5].offset = 0x00B00000;
    add_depth_only(0x00900000, 32, 16);
    add_depth_only(0x00A00000, 48, 24);
    add_depth_only(0x00B00000, 96, 80);
    draw_record& late = add(0);
    late.tex[15].enabled = 1;
    late.tex[15].offset = 0x00A00000;
    late.tex[15].format = 0x90;
    log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_targets_pass(); });
    ASSERT_EQ(slots_in_use(), 3u);
    struct want_copy {
        uint32_t zeta, width, height;
        gpu_format format;
    };
    for (const want_copy& w : {want_copy{0x00A00000, 48, 24, gpu_format_r32_float},
                               want_copy{0x00B00000, 96, 80, gpu_format_r8g8b8a8_unorm}}) {
        SCOPED_TRACE(w.zeta);
        const int t = target_of(w.zeta);
        ASSERT_GE(t, 0);
        EXPECT_EQ(d3d12_rd().d3d.off_rt[t].width, w.width);
        EXPECT_EQ(d3d12_rd().d3d.off_rt[t].height, w.height);
        EXPECT_EQ(d3d12_rd().d3d.off_rt[t].format, uint32_t(w.format));
    }
    EXPECT_EQ(target_of(0x00900000), -1);
    EXPECT_EQ(targets_in_use(), 2u);
    EXPECT_EQ(errors(), "");
}

// ---- The first fill from guest memory.

struct fill_case {
    const char* what;
    uint32_t rsx_format;
    std::vector<uint8_t> guest;   // the first pixel's bytes as the guest stores them
    std::vector<uint8_t> texel;   // the texture's first texel
};

TEST_F(D3d12TargetsTest, TheFirstFillConvertsGuestPixels)
{
    const fill_case cases[] = {
        {"ARGB8 to RGBA8", RSX_ARGB8, {0xA0, 0x11, 0x22, 0x33}, {0x11, 0x22, 0x33, 0xA0}},
        {"halves swap their bytes", RSX_HALF4, {0x3C, 0x00, 0xC0, 0x00, 0x38, 0x01, 0x00, 0x7B},
         {0x00, 0x3C, 0x00, 0xC0, 0x01, 0x38, 0x7B, 0x00}},
        {"four floats reverse their bytes", RSX_FLOAT4,
         {0x3F, 0x80, 0, 0, 0xC0, 0, 0, 0, 0x3F, 0, 0, 0, 0x12, 0x34, 0x56, 0x78},
         {0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0, 0x3F, 0x78, 0x56, 0x34, 0x12}},
        {"one float reverses its bytes", RSX_FLOAT1, {0x3F, 0x40, 0x00, 0x01}, {0x01, 0x00, 0x40, 0x3F}},
    };
    uint32_t offset = 0x00100000;
    for (const fill_case& c : cases) {
        SCOPED_TRACE(c.what);
        offset += 0x100000;
        // Two rows of three pixels; the first pixel of the second row repeats the pattern.
        const size_t bpp = c.guest.size();
        std::vector<uint8_t> surface(bpp * 6, 0x55);
        std::copy(c.guest.begin(), c.guest.end(), surface.begin());
        std::copy(c.guest.begin(), c.guest.end(), surface.begin() + 3 * bpp);
        poke_bytes(GCM_LOCAL_ADDRESS + offset, surface.data(), surface.size());
        const uint32_t t = off_rt_get(offset, 3, 2, c.rsx_format);
        ASSERT_NE(t, OFF_RT_NONE);
        EXPECT_EQ(d3d12_rd().d3d.off_rt[t].upload->get_desc().width, 256u * 2);   // row pitch 256
        next_frame();
        ASSERT_EQ(errors(), "");
        uint64_t row_bytes = 0;
        const uint8_t* px = texels(t, &row_bytes);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(px, px + bpp), c.texel);
        EXPECT_EQ(std::vector<uint8_t>(px + row_bytes, px + row_bytes + bpp), c.texel);
    }
}

TEST_F(D3d12TargetsTest, RtForceRgba8MakesEveryTargetRgba8)
{
    EnvGuard env{{"RT_FORCE_RGBA8", "1"}};
    const uint32_t t = off_rt_get(0x00100000, 4, 4, RSX_FLOAT4);
    ASSERT_NE(t, OFF_RT_NONE);
    EXPECT_EQ(d3d12_rd().d3d.off_rt[t].format, uint32_t(gpu_format_r8g8b8a8_unorm));
}

TEST_F(D3d12TargetsTest, DsconvDbgTracesTheCopyAndTheSlotOfItsZeta)
{
    EnvGuard env{{"DSCONV_DBG", "900000"}};
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        add_depth_only(0x00900000, 32, 16);
        draw_record& sample = add(0);
        sample.tex[0].enabled = 1;
        sample.tex[0].offset = 0x00900000;
        sample.tex[0].format = 0x85;
        d3d12_targets_pass();
    });
    EXPECT_NE(text.err.find("[DSNEW] frame=0 slot 0 ds 0x00900000 32x16\n"), std::string::npos);
    EXPECT_NE(text.err.find("[DSNEW] frame=0 colour copy rt 0 0x00900000 32x16 dxgi=28\n"), std::string::npos);
}

// ---- Barriers.

TEST_F(D3d12TargetsTest, ATransitionIsRecordedOnlyWhenTheStateDiffers)
{
    // One barrier at creation, however many records name the target, and none
    // in a later frame that only looks it up.
    for (int i = 0; i < 3; ++i)
        add(0x00100000, 32, 32);
    d3d12_targets_pass();
    const uint32_t t = uint32_t(target_of(0x00100000));
    const uint32_t id = gpu_trace_id(d3d12_rd().d3d.off_rt[t].resource);
    EXPECT_EQ(traced_count(dev, gpu_trace_op::resource_barrier, id), 1u);
    next_frame();
    gpu_trace_clear_calls(dev);
    add(0x00100000, 32, 32);
    d3d12_targets_pass();
    EXPECT_EQ(traced_count(dev, gpu_trace_op::resource_barrier), 0u);

    d3d12_off_rt& e = d3d12_rd().d3d.off_rt[t];
    EXPECT_FALSE(d3d12_transition(e.resource, &e.state, gpu_state_pixel_shader_resource));
    EXPECT_TRUE(d3d12_transition(e.resource, &e.state, gpu_state_render_target));
    EXPECT_FALSE(d3d12_transition(e.resource, &e.state, gpu_state_render_target));
    EXPECT_EQ(e.state, gpu_state_render_target);
    ASSERT_EQ(traced_count(dev, gpu_trace_op::resource_barrier), 1u);
    for (uint32_t i = 0; i < gpu_trace_call_count(dev); ++i) {
        const gpu_trace_call c = gpu_trace_call_at(dev, i);
        if (c.op == gpu_trace_op::resource_barrier) {
            EXPECT_EQ(c.arg[0], gpu_resource_barrier_all_subresources);
            EXPECT_EQ(c.arg[1], gpu_state_pixel_shader_resource);
            EXPECT_EQ(c.arg[2], gpu_state_render_target);
        }
    }
    end_frame();
    EXPECT_EQ(errors(), "");
}

// ---- Fault: the first fill reads only mapped RSX memory inside the guest space.

// A pattern that is nonzero everywhere, so that a zero byte was not read.
void fill_pattern(uint32_t ea, size_t n, uint8_t seed)
{
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i)
        p[i] = uint8_t((seed + i % 251) | 1);
    std::memcpy(vm_base + ea, p.data(), n);
}

bool row_is_zero(const uint8_t* row, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (row[i])
            return false;
    return true;
}

TEST_F(D3d12TargetsTest, AFillNearTheEndOfLocalMemoryReadsZeroPastIt)
{
    // 4 rows of 256 bytes lie in local memory, the other 60 past its end, where
    // guest memory holds data that the RSX does not see.
    const uint32_t offset = GCM_LOCAL_SIZE - 4 * 256;
    fill_pattern(GCM_LOCAL_ADDRESS + offset, 64 * 256, 3);
    uint32_t t = OFF_RT_NONE;
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] { t = off_rt_get(offset, 64, 64, RSX_ARGB8); });
    ASSERT_NE(t, OFF_RT_NONE);
    next_frame();
    uint64_t row_bytes = 0;
    const uint8_t* px = texels(t, &row_bytes);
    ASSERT_NE(px, nullptr);
    for (uint32_t y = 0; y < 64; ++y)
        EXPECT_EQ(row_is_zero(px + y * row_bytes, 256), y >= 4) << "row " << y;
    EXPECT_NE(text.err.find("[D3D12] offscreen RT 0: off=0xF8FFC00 64x64 reaches outside mapped RSX memory: 15360 of "
                            "16384 bytes read as zero\n"),
              std::string::npos);
}

TEST_F(D3d12TargetsTest, AFillAtAnOffsetBeyondLocalMemoryReadsZeroAndNothingPastTheGuestSpace)
{
    // Unmapped and not local: local base + offset would run past 4 GiB.
    const uint32_t offset = 0x3FF00000;
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        const uint32_t t = off_rt_get(offset, 1024, 512, RSX_ARGB8);
        ASSERT_NE(t, OFF_RT_NONE);
        next_frame();
        uint64_t row_bytes = 0;
        const uint8_t* px = texels(t, &row_bytes);
        ASSERT_NE(px, nullptr);
        EXPECT_TRUE(row_is_zero(px, row_bytes * 512));
    });
}

TEST_F(D3d12TargetsTest, AFillInMainMemoryFollowsTheIoPagesAndReadsZeroWhereNoneIsMapped)
{
    // IO page 0 -> guest 0x20000000, page 1 -> guest 0x30000000, page 2 unmapped.
    cellGcm_syscall_iomap(0x20000000, 0x00000000, 0x100000);
    cellGcm_syscall_iomap(0x30000000, 0x00100000, 0x100000);
    fill_pattern(0x200FFF00, 0x100, 0x10);   // the end of page 0
    fill_pattern(0x20100000, 0x100, 0x20);   // guest memory after it, not what IO page 1 maps
    fill_pattern(0x30000000, 0x100000, 0x30);
    fill_pattern(0x30100000, 0x100, 0x40);   // guest memory after page 1's, not mapped at IO page 2
    // Rows of 256 bytes from 256 bytes before the end of IO page 0: row 0 from
    // page 0, rows 1 to 4096 from page 1, the last row in page 2.
    const uint32_t offset = 0x000FFF00;
    uint32_t t = OFF_RT_NONE;
    log_capture_run(LOG_CAPTURE_ERR, [&] { t = off_rt_get(offset, 64, 4098, RSX_ARGB8); });
    ASSERT_NE(t, OFF_RT_NONE);
    next_frame();
    uint64_t row_bytes = 0;
    const uint8_t* px = texels(t, &row_bytes);
    ASSERT_NE(px, nullptr);
    // Row 0 byte 0 is the guest's A,R,G,B pixel turned R,G,B,A.
    EXPECT_EQ(px[3], vm_base[0x200FFF00]);
    EXPECT_EQ(px[row_bytes + 3], vm_base[0x30000000]);
    EXPECT_EQ(px[row_bytes * 4096 + 3], vm_base[0x300FFF00]);
    EXPECT_TRUE(row_is_zero(px + row_bytes * 4097, 256));
}

// ---- Fault: nothing the list being recorded or the GPU may use is released.

TEST_F(D3d12TargetsTest, ATargetRecreatedInTheSameBatchKeepsWhatTheListUsesUntilTheGpuIsDone)
{
    add(0x00100000, 32, 32);
    add(0x00100000, 64, 16);   // the same surface drawn at another size in the same batch
    add(0x00100000, 32, 32);
    log_capture_run(LOG_CAPTURE_ERR, [&] { d3d12_targets_pass(); });
    EXPECT_EQ(d3d12_rd().d3d.off_rt[0].width, 32u);
    EXPECT_EQ(d3d12_defer_count(), 4u);   // two textures and their upload buffers
    end_frame();
    EXPECT_EQ(errors(), "");
    ASSERT_TRUE(begin_frame());
    EXPECT_EQ(d3d12_defer_count(), 0u);
}

TEST_F(D3d12TargetsTest, AfterAFailedGpuWaitReplacedTargetsSlotsAndTheDepthBufferWaitInTheQueue)
{
    add(0x00100000, 32, 32);
    add(0x00200000, 32, 32);
    add_depth_only(0x00900000, 32, 32);
    d3d12_targets_pass();
    next_frame();
    gpu_resource* target = d3d12_rd().d3d.off_rt[0].resource;
    gpu_resource* upload = d3d12_rd().d3d.off_rt[0].upload;
    gpu_resource* slot = d3d12_rd().d3d.ds_slot[0].resource;
    gpu_resource* depth = d3d12_rd().d3d.depth;
    for (gpu_object* o : std::initializer_list<gpu_object*>{target, upload, slot, depth})
        o->add_ref();
    // The GPU does not finish: every replacement has to wait.
    gpu_trace_hold_fence(d3d12_rd().d3d.fence, true);
    log_capture_text text = log_capture_run(LOG_CAPTURE_BOTH, [&] {
        add(0x00100000, 48, 48);            // re-created in place
        add_depth_only(0x00900000, 64, 64); // the slot grows
        add(0x00200000, 128, 128);          // re-created, and the depth buffer grows
        d3d12_targets_pass();
    });
    EXPECT_EQ(d3d12_rd().d3d.off_rt[0].width, 48u);
    EXPECT_EQ(d3d12_rd().d3d.ds_slot[0].width, 64u);
    EXPECT_EQ(d3d12_rd().d3d.depth_w, 128u);
    // One wait gave up; the later replacements did not wait again.
    EXPECT_EQ(text.out, "[D3D12] wait_for_gpu STUCK 2s: want 3 got 2 removed=0x00000000\n"
                        "[D3D12] wait_for_gpu STUCK 4s: want 3 got 2 removed=0x00000000\n"
                        "[D3D12] wait_for_gpu STUCK 6s: want 3 got 2 removed=0x00000000\n");
    EXPECT_EQ(d3d12_defer_count(), 6u);
    for (gpu_object* o : std::initializer_list<gpu_object*>{target, upload, slot, depth})
        EXPECT_EQ(refs_of(o), 2u);
    // A drain after a failed wait releases nothing.
    end_frame();
    log_capture_run(LOG_CAPTURE_BOTH, [&] { EXPECT_FALSE(begin_frame()); });
    EXPECT_EQ(d3d12_defer_count(), 6u);
    gpu_trace_hold_fence(d3d12_rd().d3d.fence, false);
    EXPECT_TRUE(begin_frame());
    EXPECT_EQ(d3d12_defer_count(), 0u);
    for (gpu_object* o : std::initializer_list<gpu_object*>{target, upload, slot, depth}) {
        EXPECT_EQ(refs_of(o), 1u);
        o->release();
    }
    EXPECT_EQ(errors(), "");
}

TEST_F(D3d12TargetsTest, AnEvictionAfterAFailedWaitDefersTheVictim)
{
    for (uint32_t i = 0; i < 64; ++i)
        add(0x01000000 + i * 0x10000, 8, 8);
    log_capture_run(LOG_CAPTURE_ERR, [&] { d3d12_targets_pass(); });
    next_frame();
    gpu_resource* victim = d3d12_rd().d3d.off_rt[0].resource;
    victim->add_ref();
    gpu_trace_hold_fence(d3d12_rd().d3d.fence, true);
    log_capture_run(LOG_CAPTURE_BOTH, [&] {
        add(0x02000000, 8, 8);
        d3d12_targets_pass();
    });
    EXPECT_EQ(target_of(0x02000000), 0);
    EXPECT_EQ(refs_of(victim), 2u);
    EXPECT_EQ(d3d12_defer_count(), 2u);
    gpu_trace_hold_fence(d3d12_rd().d3d.fence, false);
    next_frame();
    EXPECT_EQ(refs_of(victim), 1u);
    victim->release();
}

TEST_F(D3d12TargetsTest, TheDepthBufferGrownTwiceInOneBatchKeepsTheClearedOneForTheList)
{
    add(0x00100000, 128, 128);
    add(0x00200000, 256, 256);
    log_capture_run(LOG_CAPTURE_ERR, [&] { d3d12_targets_pass(); });
    EXPECT_EQ(d3d12_rd().d3d.depth_w, 256u);
    EXPECT_EQ(traced_count(dev, gpu_trace_op::clear_depth_stencil_view), 2u);
    // The 128 buffer's clear is in the list: it waits; the start-up buffer goes at once.
    EXPECT_EQ(d3d12_defer_count(), 1u);
    end_frame();
    EXPECT_EQ(errors(), "");
    ASSERT_TRUE(begin_frame());
    EXPECT_EQ(d3d12_defer_count(), 0u);
}

TEST_F(D3d12TargetsTest, AFullDeferredQueueKeepsTheTargetInsteadOfReleasingIt)
{
    struct inert : gpu_object {
        uint32_t add_ref() override { return 1; }
        uint32_t release() override { return 0; }
        void set_name(const char*) override {}
    } filler;
    while (d3d12_defer_room() > 1)
        d3d12_defer_release(&filler, 0);
    add(0x00100000, 32, 32);
    add(0x00100000, 64, 64);
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] { d3d12_targets_pass(); });
    EXPECT_EQ(d3d12_rd().d3d.off_rt[0].width, 32u);   // kept, not re-created
    EXPECT_NE(text.err.find("[D3D12] offscreen RT 0x100000 kept: the GPU may still use it and the deferred-release "
                            "queue is full\n"),
              std::string::npos);
    end_frame();
    EXPECT_EQ(errors(), "");
    d3d12_defer_reset_for_tests();
}

} // namespace
