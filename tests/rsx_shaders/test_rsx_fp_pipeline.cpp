// The fragment pipeline cache on the trace executor: hits, misses, what the
// key leaves out (the program's address, dims without units), eviction with
// the deferred release of the evicted pipeline, the colour-target counts, the
// description, prefetch with the worker jobs, the default vertex shader and
// the failures.
#include "runtime/rsx_shaders/rsx_fp_pipeline.h"

#include "runtime/host/gpu/gpu_trace.h"
#include "runtime/rsx_shaders/rsx_fp_fixups.h"
#include "runtime/rsx_shaders/rsx_fp_format.h"
#include "runtime/rsx_shaders/rsx_fp_translate.h"
#include "runtime/rsx_shaders/rsx_pipeline_jobs.h"
#include "runtime/rsx_shaders/rsx_shader_defer.h"
#include "runtime/rsx_shaders/rsx_shaders_probe.h"
#include "runtime/rsx_shaders/rsx_vp_default.h"
#include "runtime/rsx_shaders/rsx_vs_cache.h"
#include "runtime/vm/vm.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fp_asm.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/rsx_shaders/rsx_gpu_fixture.h"

#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr uint32_t k_local = 0xC0000000u;

// r0 = tex0(tc0) * k: a texture, a constant and the window position.
fp_program sample_program(float k = 0.5f)
{
    fp_program p;
    p.add(fp_ins(RSX_FP_TEX).dst(1).tex(0).src(0, fp_input()).input(4));
    p.add(fp_ins(RSX_FP_MUL).src(0, fp_temp(1)).src(1, fp_const()).constant(k, k, k, 1));
    p.add(fp_ins(RSX_FP_ADD).src(0, fp_temp(0)).src(1, fp_input("xxxx")).input(0));
    return p;
}

// The arguments of one lookup, in vp_get_fp_pso's order.
struct fp_args {
    int32_t vs_slot = -1;
    uint32_t fp = 0x1000 | 1;
    uint32_t blend = 0;
    int32_t rt_count = 1;
    uint32_t rt_format = gpu_format_r8g8b8a8_unorm;
    uint32_t control = 0x40;
    uint32_t color_mask = 0xF;
    uint32_t flags = 0;
    uint32_t cube_mask = 0;
    uint32_t units = 0;
    rsx_pso_dims dims[16] = {};
    uint64_t zs = 0;
    uint64_t shadow = 0;
};

class FpPipeline : public RsxGpuTest {
protected:
    EnvGuard env{{"RSX_SHADER_CACHE", "0"}, {"RSX_SHADER_PAR", "0"}};
    gpu_blob* vs = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(kit_guest_memory_ensure());
        RsxGpuTest::SetUp();
        // The default vertex shader: any code will do on the trace executor.
        ASSERT_EQ(gpu_create_blob(64, &vs), gpu_ok);
        memset(vs->get_buffer_pointer(), 0x5A, 64);
        rsx_vp_default_probe().vp_vs = vs;   // the record owns this reference
        rsx_vp_default_probe().vp_gen = 1;
        place(0x1000, sample_program());
    }

    static void place(uint32_t offset, const fp_program& p)
    {
        const std::vector<uint8_t> b = p.bytes();
        memcpy(vm_base + k_local + offset, b.data(), b.size());
    }
    static gpu_pipeline_state* get(const fp_args& a)
    {
        return vp_get_fp_pso(a.vs_slot, a.fp, a.blend, a.rt_count, a.rt_format, a.control, a.color_mask, a.flags,
                             a.cube_mask, a.units, a.dims, a.zs, a.shadow);
    }
    uint32_t creates()
    {
        uint32_t n = 0;
        for (uint32_t i = 0; i < gpu_trace_call_count(dev); i++)
            n += gpu_trace_call_at(dev, i).op == gpu_trace_op::create_graphics_pipeline_state;
        return n;
    }
    // The last pipeline creation's call.
    gpu_trace_call last_create()
    {
        gpu_trace_call c;
        for (uint32_t i = 0; i < gpu_trace_call_count(dev); i++)
            if (gpu_trace_call_at(dev, i).op == gpu_trace_op::create_graphics_pipeline_state)
                c = gpu_trace_call_at(dev, i);
        return c;
    }
    static uint32_t refs(gpu_object* o)
    {
        o->add_ref();
        return o->release();
    }
};

TEST_F(FpPipeline, AMissBuildsAndTheSameKeyHitsAlsoForTheSameCodeElsewhere)
{
    fp_args a;
    gpu_pipeline_state* p = get(a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(rsx_fp_pipelines_view().pso_count, 1);
    EXPECT_EQ(rsx_fp_pipelines_view().s_perf_pso_calls, 1u);
    EXPECT_EQ(rsx_fp_pipelines_view().s_perf_pso_miss, 1u);
    EXPECT_EQ(rsx_fp_pipelines_view().s_perf_pso_hashbytes, 64u);   // three instructions and a constant
    EXPECT_EQ(creates(), 1u);
    EXPECT_EQ(get(a), p);
    // The same code (other constants) at another address shares the pipeline;
    // the cache keeps the first address.
    place(0x8000, sample_program(0.25f));
    a.fp = 0x8000 | 1;
    EXPECT_EQ(get(a), p);
    EXPECT_EQ(rsx_fp_pipelines_view().pso_cache[0].key.fp, 0x1000u | 1);
    EXPECT_EQ(rsx_fp_pipelines_view().s_perf_pso_miss, 1u);
    EXPECT_EQ(creates(), 1u);
    // Any other key field builds another.
    a.blend = 1 | gpu_blend_src_alpha << 1 | gpu_blend_inv_src_alpha << 6;
    gpu_pipeline_state* q = get(a);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_EQ(rsx_fp_pipelines_view().pso_count, 2);
    EXPECT_EQ(creates(), 2u);
    // The buffered translation with every fix-up compiled.
    const std::string t = fp_pso_text();
    for (const char* part : {"float4 rsx_alphatest;", "_rsx_akill(0u, ", "_rsx_wpos(_rsx_wpos_s(input.position))",
                             "fp_constants[0]"})
        EXPECT_NE(t.find(part), std::string::npos) << part;
}

// Without buffered constants the text carries the program's constants as
// literals: the key is the hash of the program's bytes, so programs of one size
// with other code or other constants get pipelines of their own, while the same
// bytes at another address still share one.
TEST_F(FpPipeline, WithLiteralConstantsTheKeyHashesTheProgramsBytes)
{
    EnvGuard literal{{"FP_CONSTBUF", "0"}};
    rsx_fp_fixups_reset_for_tests();
    fp_args a;
    gpu_pipeline_state* p = get(a);
    ASSERT_NE(p, nullptr);
    place(0x8000, sample_program(0.25f));   // same size, another constant
    fp_args b = a;
    b.fp = 0x8000 | 1;
    gpu_pipeline_state* q = get(b);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p) << "a program of the same size took another program's pipeline";
    EXPECT_NE(rsx_fp_pipelines_view().pso_cache[1].key.ucode_hash, rsx_fp_pipelines_view().pso_cache[0].key.ucode_hash);
    place(0x9000, sample_program());   // the first program's bytes elsewhere
    b.fp = 0x9000 | 1;
    EXPECT_EQ(get(b), p);
    EXPECT_EQ(rsx_fp_pipelines_view().pso_count, 2);
    rsx_fp_fixups_reset_for_tests();
}

TEST_F(FpPipeline, DimsCountOnlyWithUnits)
{
    fp_args a;
    a.dims[0] = {64, 64, 64u << 16 | 64};
    gpu_pipeline_state* p = get(a);
    a.dims[0] = {128, 32, 128u << 16 | 32};
    EXPECT_EQ(get(a), p);
    EXPECT_EQ(rsx_fp_pipelines_view().pso_count, 1);
    EXPECT_EQ(rsx_fp_pipelines_view().pso_cache[0].key.dims[0].width, 0u);   // kept zero without units
    a.units = 1;
    gpu_pipeline_state* u1 = get(a);
    a.dims[0] = {64, 64, 64u << 16 | 64};
    gpu_pipeline_state* u2 = get(a);
    EXPECT_NE(u1, p);
    EXPECT_NE(u2, u1);
    EXPECT_EQ(rsx_fp_pipelines_view().pso_count, 3);
    EXPECT_NE(std::string(fp_pso_text()).find(" * float2(0.015625, 0.015625)"), std::string::npos);
}

// The 257th pipeline evicts entry 0, whose pipeline a recorded draw or the GPU
// may still use: it is released only after the next GPU wait.
TEST_F(FpPipeline, The257thEvictsEntryZeroReleasedAfterTheGpuWait)
{
    fp_args a;
    std::vector<gpu_pipeline_state*> built;
    for (uint32_t i = 0; i < RSX_PSO_CACHE_SIZE; i++) {
        a.blend = i << 1;   // blending off: one description, 256 keys
        built.push_back(get(a));
        ASSERT_NE(built.back(), nullptr);
    }
    EXPECT_EQ(rsx_fp_pipelines_view().pso_count, 256);
    EXPECT_EQ(rsx_fp_pipelines_view().s_fp_evictions, 0u);
    gpu_pipeline_state* first = built[0];
    first->add_ref();   // the test's own reference, to see the cache's go
    a.blend = 256u << 1;
    gpu_pipeline_state* p = get(a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(rsx_fp_pipelines_view().s_fp_evictions, 1u);
    EXPECT_EQ(rsx_fp_pipelines_view().pso_count, 256);
    EXPECT_EQ(rsx_fp_pipelines_view().pso_cache[0].pso, built[1]);
    EXPECT_EQ(rsx_fp_pipelines_view().pso_cache[255].pso, p);
    EXPECT_EQ(refs(first), 2u) << "the evicted pipeline was released at once";
    EXPECT_EQ(rsx_defer_count(), 1u);
    rsx_defer_collect();   // nothing replayed since the eviction: no wait, still held
    EXPECT_EQ(refs(first), 2u);
    fake_renderer::frames++;
    fake_renderer::wait_ok = false;
    rsx_defer_collect();   // a failed wait keeps it
    EXPECT_EQ(refs(first), 2u);
    fake_renderer::wait_ok = true;
    rsx_defer_collect();
    EXPECT_EQ(rsx_defer_count(), 0u);
    EXPECT_EQ(first->release(), 0u);
    // The evicted key builds again.
    a.blend = 0;
    EXPECT_NE(get(a), nullptr);
    EXPECT_EQ(rsx_fp_pipelines_view().s_fp_evictions, 2u);
}

TEST_F(FpPipeline, ColourTargetCountsAreClampedToFourAndZeroIsDepthOnly)
{
    fp_args a;
    a.rt_count = 6;
    a.rt_format = gpu_format_r16g16b16a16_float;
    ASSERT_NE(get(a), nullptr);
    EXPECT_EQ(rsx_fp_pipelines_view().pso_cache[0].key.rt_count, 4);
    gpu_trace_call c = last_create();
    EXPECT_EQ(c.arg[1], 4u);
    EXPECT_EQ(c.arg[2], uint64_t(gpu_format_r16g16b16a16_float));
    EXPECT_EQ(c.arg[3], uint64_t(gpu_format_d24_unorm_s8_uint));
    a.rt_count = 4;
    EXPECT_EQ(get(a), rsx_fp_pipelines_view().pso_cache[0].pso);   // 6 and 4 are one key
    a.rt_count = 0;
    ASSERT_NE(get(a), nullptr);
    c = last_create();
    EXPECT_EQ(c.arg[1], 0u);
    EXPECT_EQ(rsx_fp_pipelines_view().pso_count, 2);

    gpu_graphics_pipeline_state_desc d;
    gpu_input_element_desc el[RSX_INPUT_ELEMENTS];
    pso_key k{};
    k.rt_count = 4;
    k.rt_format = gpu_format_r16g16b16a16_float;
    k.color_mask = 0x5;
    k.blend = 1 | gpu_blend_blend_factor << 1 | gpu_blend_inv_blend_factor << 6;
    fp_pso_describe(k, 6, vs, &d, el);
    EXPECT_EQ(d.num_render_targets, 4u);
    for (uint32_t i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.rtv_formats[i], i < 4 ? gpu_format_r16g16b16a16_float : gpu_format_unknown);
        EXPECT_EQ(d.blend_state.render_target[i].blend_enable, i < 4);
        EXPECT_EQ(d.blend_state.render_target[i].render_target_write_mask, i < 4 ? 0x5 : 0xF);
    }
    EXPECT_EQ(d.blend_state.render_target[3].src_blend, gpu_blend_blend_factor);
    EXPECT_EQ(d.blend_state.render_target[3].dest_blend, gpu_blend_inv_blend_factor);
    k.rt_count = 0;
    fp_pso_describe(k, 0, vs, &d, el);
    EXPECT_EQ(d.num_render_targets, 0u);
    EXPECT_EQ(d.blend_state.render_target[0].render_target_write_mask, 0xF);
    EXPECT_EQ(d.blend_state.render_target[1].blend_enable, false);
}

TEST_F(FpPipeline, TheDescriptionFollowsTheKeysAndItsSwitches)
{
    gpu_graphics_pipeline_state_desc d;
    gpu_input_element_desc el[RSX_INPUT_ELEMENTS];
    pso_key k{};
    k.rt_count = 1;
    k.rt_format = gpu_format_b8g8r8a8_unorm;
    // Blend: every field as the key gives it.
    k.blend = 1 | gpu_blend_src_alpha << 1 | gpu_blend_inv_src_alpha << 6 | gpu_blend_one << 11 |
              gpu_blend_blend_factor << 16 | gpu_blend_op_rev_subtract << 21 | gpu_blend_op_max << 24;
    // Depth less-equal with write, stencil on: front equal/incr/decr/replace, back
    // never/keep/zero/invert, masks 0x3C and 0xC3 (fields are the enumeration - 1).
    k.zs = 1 | 2 | uint64_t(gpu_comparison_func_less_equal - 1) << 2 | 1u << 5 |
           uint64_t(gpu_comparison_func_equal - 1) << 6 | uint64_t(gpu_stencil_op_incr_sat - 1) << 9 |
           uint64_t(gpu_stencil_op_decr_sat - 1) << 12 | uint64_t(gpu_stencil_op_replace - 1) << 15 |
           uint64_t(gpu_comparison_func_never - 1) << 18 | uint64_t(gpu_stencil_op_keep - 1) << 21 |
           uint64_t(gpu_stencil_op_zero - 1) << 24 | uint64_t(gpu_stencil_op_invert - 1) << 27 | 0x3Cull << 32 |
           0xC3ull << 40;
    k.flags = 1 | 4;   // cull back faces, front faces counter-clockwise
    k.color_mask = 0x7;
    fp_pso_describe(k, 1, vs, &d, el);
    const gpu_render_target_blend_desc& b = d.blend_state.render_target[0];
    EXPECT_TRUE(b.blend_enable);
    EXPECT_EQ(b.src_blend, gpu_blend_src_alpha);
    EXPECT_EQ(b.dest_blend, gpu_blend_inv_src_alpha);
    EXPECT_EQ(b.src_blend_alpha, gpu_blend_one);
    EXPECT_EQ(b.dest_blend_alpha, gpu_blend_blend_factor);
    EXPECT_EQ(b.blend_op, gpu_blend_op_rev_subtract);
    EXPECT_EQ(b.blend_op_alpha, gpu_blend_op_max);
    EXPECT_EQ(b.render_target_write_mask, 0x7);
    const gpu_depth_stencil_desc& z = d.depth_stencil_state;
    EXPECT_TRUE(z.depth_enable);
    EXPECT_EQ(z.depth_write_mask, gpu_depth_write_mask_all);
    EXPECT_EQ(z.depth_func, gpu_comparison_func_less_equal);
    EXPECT_TRUE(z.stencil_enable);
    EXPECT_EQ(z.front_face.stencil_func, gpu_comparison_func_equal);
    EXPECT_EQ(z.front_face.stencil_fail_op, gpu_stencil_op_incr_sat);
    EXPECT_EQ(z.front_face.stencil_depth_fail_op, gpu_stencil_op_decr_sat);
    EXPECT_EQ(z.front_face.stencil_pass_op, gpu_stencil_op_replace);
    EXPECT_EQ(z.back_face.stencil_func, gpu_comparison_func_never);
    EXPECT_EQ(z.back_face.stencil_fail_op, gpu_stencil_op_keep);
    EXPECT_EQ(z.back_face.stencil_depth_fail_op, gpu_stencil_op_zero);
    EXPECT_EQ(z.back_face.stencil_pass_op, gpu_stencil_op_invert);
    EXPECT_EQ(z.stencil_read_mask, 0x3C);
    EXPECT_EQ(z.stencil_write_mask, 0xC3);
    EXPECT_EQ(d.rasterizer_state.cull_mode, gpu_cull_mode_back);
    EXPECT_TRUE(d.rasterizer_state.front_counter_clockwise);
    EXPECT_FALSE(d.rasterizer_state.depth_clip_enable);
    EXPECT_EQ(d.input_layout.num_elements, 16u);
    EXPECT_EQ(el[15].input_slot, 15u);
    EXPECT_EQ(d.root_signature, root);
    EXPECT_EQ(d.sample_desc.count, 1u);
    EXPECT_EQ(d.ps.bytecode_length, 0u);

    // Blending off: one, zero, add.
    pso_key off = k;
    off.blend = gpu_blend_src_alpha << 1;
    off.flags = 1 | 2;
    fp_pso_describe(off, 1, vs, &d, el);
    EXPECT_FALSE(d.blend_state.render_target[0].blend_enable);
    EXPECT_EQ(d.blend_state.render_target[0].src_blend, gpu_blend_one);
    EXPECT_EQ(d.blend_state.render_target[0].dest_blend, gpu_blend_zero);
    EXPECT_EQ(d.rasterizer_state.cull_mode, gpu_cull_mode_front);

    EnvGuard sw{{"CULL_OFF", "1"}, {"CULL_FLIP", "1"}, {"CMASK_FORCE", "1"}, {"DEPTH_OFF", "1"}, {"RSX_VB_PACK", "0"}};
    rsx_fp_pipelines_reset_for_tests();
    rsx_fp_debug_reset_for_tests();
    rsx_pso_key_reset_for_tests();
    fp_pso_describe(k, 1, vs, &d, el);
    EXPECT_EQ(d.rasterizer_state.cull_mode, gpu_cull_mode_none);
    EXPECT_FALSE(d.rasterizer_state.front_counter_clockwise);
    EXPECT_EQ(d.blend_state.render_target[0].render_target_write_mask, 0xF);
    EXPECT_FALSE(d.depth_stencil_state.depth_enable);
    EXPECT_EQ(d.depth_stencil_state.depth_write_mask, gpu_depth_write_mask_zero);
    EXPECT_EQ(el[15].input_slot, 0u);
    EXPECT_EQ(el[15].aligned_byte_offset, 240u);
}

TEST_F(FpPipeline, ADrawWithoutItsVertexShaderUsesTheDefaultOneUntilTheGenerationChanges)
{
    fp_args a;
    a.vs_slot = 7;   // no such entry
    gpu_pipeline_state* p = get(a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(rsx_fp_pipelines_view().pso_cache[0].key.vs_slot, -1);
    EXPECT_EQ(rsx_fp_pipelines_view().pso_cache[0].key.vs_hash, 0u);
    EXPECT_EQ(rsx_fp_pipelines_view().pso_cache[0].key.gen, 1u);
    EXPECT_EQ(get(a), p);
    rsx_vp_default_probe().vp_gen = 2;   // the default pipelines were rebuilt
    gpu_pipeline_state* q = get(a);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_EQ(rsx_fp_pipelines_view().pso_count, 2);
    // Without any vertex shader there is no pipeline.
    rsx_vp_default_probe().vp_vs = nullptr;
    vs->release();
    a.blend = 2;
    EXPECT_EQ(get(a), nullptr);
}

TEST_F(FpPipeline, FailuresLeaveTheCacheAsItWas)
{
    fp_args a;
    a.fp = 0;
    EXPECT_EQ(get(a), nullptr);
    a.fp = 0x1000 | 1;
    log_capture cap;
    log_capture_start(&cap, LOG_CAPTURE_OUT);
    gpu_trace_fail_call(gpu_trace_op::create_graphics_pipeline_state, 1, gpu_e_outofmemory);
    EXPECT_EQ(get(a), nullptr);
    const std::string out = log_capture_stop(&cap).out;
    EXPECT_NE(out.find("[FP] PSO FAIL (fp=0x00001001, 0x8007000E)\n"), std::string::npos) << out;
    EXPECT_EQ(rsx_fp_pipelines_view().pso_count, 0);
    EXPECT_NE(get(a), nullptr);   // builds again
    EXPECT_EQ(rsx_fp_pipelines_view().pso_count, 1);
    {
        EnvGuard off{{"FP_OFF", "1"}};
        rsx_fp_pipelines_reset_for_tests();
        rsx_fp_debug_reset_for_tests();
        EXPECT_EQ(get(a), nullptr);
    }
    // No renderer: nothing.
    rsx_fp_pipelines_reset_for_tests();
    rsx_fp_debug_reset_for_tests();
    rsx_gpu_context no_device = rsx_gpu();
    no_device.device = nullptr;
    rsx_gpu_set_context(no_device);
    EXPECT_EQ(get(a), nullptr);
}

// Cube units are declared by the translation itself; the declaration rewrite
// turns the assembly's per-unit 2D declarations (padded to the cube's width)
// into cube ones in place.
TEST_F(FpPipeline, CubeUnitsAreCubeTexturesSampledWithThreeComponents)
{
    fp_args a;
    a.cube_mask = 1;
    log_capture cap;
    log_capture_start(&cap, LOG_CAPTURE_ERR);
    ASSERT_NE(get(a), nullptr);
    EXPECT_NE(log_capture_stop(&cap).err.find("[CUBE] fp=0x1001 compiled with cube units mask 0x1\n"), std::string::npos);
    const std::string t = fp_pso_text();
    EXPECT_NE(t.find("TextureCube rsx_tex0 : register(t0);"), std::string::npos);
    EXPECT_NE(t.find("rsx_tex0.Sample(rsx_samp[0], ((input.tc0).xyzw).xyz)"), std::string::npos) << t;
    EXPECT_EQ(rsx_fp_pipelines_view().pso_count, 1);

    // Real translator output with unit 1 a cube: unit 0 is declared 2D one by one.
    const std::vector<uint8_t> b = sample_program().bytes();
    std::vector<char> text(RSX_FP_TEXT_BYTES);
    ASSERT_EQ(rsx_fp_decompile_internal(b.data(), uint32_t(b.size()), 0x40, 2, 0, 1, nullptr, nullptr, nullptr,
                                        text.data(), RSX_FP_TEXT_BYTES, nullptr),
              3u);
    const std::string before = text.data();
    ASSERT_NE(before.find("Texture2D   rsx_tex0 : register(t0);"), std::string::npos);
    EXPECT_EQ(fp_apply_cube_units(text.data(), 0x3), 2);
    const std::string after = text.data();
    EXPECT_EQ(after.size(), before.size());
    EXPECT_NE(after.find("TextureCube rsx_tex0 : register(t0);"), std::string::npos);
    EXPECT_NE(after.find("Texture2D   rsx_tex2 : register(t2);"), std::string::npos);
    EXPECT_EQ(fp_apply_cube_units(text.data(), 0x10), 0);   // units 0..3 only
    EXPECT_EQ(std::string(text.data()), after);
}

TEST_F(FpPipeline, PipelinesAreNamedForCaptures)
{
    static std::string name;
    name.clear();
    rsx_gpu_context named = rsx_gpu();
    named.rdoc_name = [](gpu_object*, const char* n) { name = n; };
    rsx_gpu_set_context(named);
    fp_args a;
    ASSERT_NE(get(a), nullptr);
    char want[96];
    snprintf(want, sizeof want, "pso fp 0x00001001 ucode %08X vs -1",
             rsx_fp_pipelines_view().pso_cache[0].key.ucode_hash);
    EXPECT_EQ(name, want);
}

// The debugging replacements give texts that still compile (each build is a
// pipeline), and the miss report names the fields that differ.
TEST_F(FpPipeline, DebugSwitchesReplaceTheOutputAndReportMisses)
{
    struct row {
        const char* var;
        const char* value;
        const char* in_text;
        const char* in_err;
    };
    const row rows[] = {
        {"FP_KILL", "1001", "{\ndiscard; ", "[FPKILL] fp=0x1001 discards\n"},
        {"FP_SHOW", "input.col0", "_rsx_out = float4((input.col0).xyz, 1.0);", "[FPSHOW] fp=0x1001 output replaced"},
        {"FP_IDCOLOR", "1", "_rsx_out = float4(", "[FPID] fp=0x1001 -> rgb("},
        {"FP_TEX", "2", "_rsx_out = rsx_tex[2].Sample(rsx_samp[2], input.tc0.xy * rsx_texscale[2].xy);",
         "[FP_TEX] program 0x1001 rewritten to sample unit 2"},
        {"FP_FORCE", "1", "_rsx_out = float4(1,0,1,1);", ""},
        {"FP_LIST", "1", "", "[FPLIST] fp=0x00001001 instrs=3 hlsl="},
    };
    fp_args a;
    for (const row& r : rows) {
        SCOPED_TRACE(r.var);
        rsx_fp_pipelines_reset_for_tests();
        rsx_fp_debug_reset_for_tests();
        EnvGuard e{{r.var, r.value}};
        log_capture cap;
        log_capture_start(&cap, LOG_CAPTURE_ERR);
        EXPECT_NE(get(a), nullptr);
        const std::string err = log_capture_stop(&cap).err;
        EXPECT_NE(std::string(fp_pso_text()).find(r.in_text), std::string::npos) << fp_pso_text();
        EXPECT_NE(err.find(r.in_err), std::string::npos) << err;
    }
    EnvGuard e{{"PSOMISSDBG", "1"}};
    rsx_fp_pipelines_reset_for_tests();
    rsx_fp_debug_reset_for_tests();
    ASSERT_NE(get(a), nullptr);
    a.blend = 2;
    a.rt_count = 2;
    log_capture cap;
    log_capture_start(&cap, LOG_CAPTURE_ERR);
    ASSERT_NE(get(a), nullptr);
    EXPECT_NE(log_capture_stop(&cap).err.find("[PSOMISS] fp=0x1001 differs: blend nrt\n"), std::string::npos);
}

// A pipeline object that only counts references: the cache's insertions and
// evictions without a device.
struct counted_pso final : gpu_ref_counted<gpu_pipeline_state> {
    void set_name(const char*) override {}
};

// The first entry equal to key by a scan of the entries in order, or -1.
int32_t scan_in_order(const pso_key& key)
{
    const rsx_fp_pipelines& c = rsx_fp_pipelines_view();
    for (int32_t i = 0; i < c.pso_count; i++)
        if (pso_key_equal(c.pso_cache[i].key, key))
            return i;
    return -1;
}

// The index beside the cache answers as the scan of its entries in order does,
// at every step of 330 insertions: keys that differ from one another in one
// compared field each, keys equal but for fp or for dims without units, a key
// inserted twice (the earlier entry answers until it is evicted), and from the
// 257th insertion on, each insertion evicting entry 0.
TEST_F(FpPipeline, TheIndexBesideTheCacheFindsWhatTheScanInOrderFinds)
{
    pso_key base{};
    base.vs_slot = -1;
    base.gen = 1;
    base.fp = 0x1000 | 1;
    base.rt_count = 1;
    base.rt_format = gpu_format_r8g8b8a8_unorm;
    base.control = 0x40;
    base.ucode_hash = 0x12345678;
    base.color_mask = 0xF;
    using edit = void (*)(pso_key&);
    const edit variants[] = {
        [](pso_key& k) { k.vs_slot = 3; },
        [](pso_key& k) { k.vs_hash = 9; },
        [](pso_key& k) { k.gen = 2; },
        [](pso_key& k) { k.blend = 1; },
        [](pso_key& k) { k.rt_count = 2; },
        [](pso_key& k) { k.rt_format = gpu_format_b8g8r8a8_unorm; },
        [](pso_key& k) { k.control = 0x41; },
        [](pso_key& k) { k.ucode_hash ^= 1; },
        [](pso_key& k) { k.color_mask = 0x7; },
        [](pso_key& k) { k.flags = 1; },
        [](pso_key& k) { k.cube_mask = 1; },
        [](pso_key& k) { k.zs = 1ull << 40; },
        [](pso_key& k) { k.shadow = 0x10; },
        [](pso_key& k) { k.units = 1, k.dims[0] = {64, 64, 64u << 16 | 64}; },
        [](pso_key& k) { k.units = 1, k.dims[15] = {64, 32, 64u << 16 | 32}; },
        [](pso_key& k) { k.units = 1u << 16, k.dims[0] = {64, 64, 64u << 16 | 64}; },
        [](pso_key& k) { k.fp = 0x8000 | 1; },                           // equal to base
        [](pso_key& k) { k.dims[3] = {16, 16, 16u << 16 | 16}; },       // equal to base: no units
    };
    std::vector<pso_key> keys;   // the queries: every key inserted, in order, and the variants
    for (const edit e : variants) {
        pso_key k = base;
        e(k);
        keys.push_back(k);
    }
    const size_t n_variants = keys.size();
    pso_key twice = base;
    twice.blend = 0x3FF << 1;

    auto insert = [&](const pso_key& k) {
        fp_pso_cache_insert(k, new counted_pso);
        for (size_t q = 0; q < keys.size(); q++) {
            const int32_t indexed = fp_pso_cache_find(keys[q]), scanned = scan_in_order(keys[q]);
            if (indexed != scanned)
                ADD_FAILURE() << "query " << q << " after " << rsx_fp_pipelines_view().s_fp_evictions
                              << " evictions: the index gives " << indexed << ", the scan " << scanned;
        }
    };
    keys.push_back(twice);
    for (uint32_t i = 0; i < 330; i++) {
        if (i < n_variants) {
            insert(keys[i]);
            continue;
        }
        pso_key k = base;
        k.blend = i << 1;
        k.vs_hash = i % 7;
        keys.push_back(k);
        insert(k);
        if (i == 40 || i == 60)
            insert(twice);
    }
    EXPECT_EQ(rsx_fp_pipelines_view().pso_count, 256);
    EXPECT_EQ(rsx_fp_pipelines_view().s_fp_evictions, 330u + 2 - 256);

    // The same answers spelled out at the first eviction.
    rsx_fp_pipelines_reset_for_tests();
    for (uint32_t i = 0; i < RSX_PSO_CACHE_SIZE; i++)
        fp_pso_cache_insert(keys[n_variants + 1 + i], new counted_pso);
    EXPECT_EQ(fp_pso_cache_find(keys[n_variants + 1]), 0);
    EXPECT_EQ(fp_pso_cache_find(keys[n_variants + 1 + 255]), 255);
    fp_pso_cache_insert(keys[n_variants + 1 + 256], new counted_pso);   // the 257th
    EXPECT_EQ(fp_pso_cache_find(keys[n_variants + 1]), -1);
    EXPECT_EQ(fp_pso_cache_find(keys[n_variants + 2]), 0);
    EXPECT_EQ(fp_pso_cache_find(keys[n_variants + 1 + 256]), 255);
    // Equal keys: the earlier entry answers, then the later one once it is gone.
    rsx_fp_pipelines_reset_for_tests();
    fp_pso_cache_insert(twice, new counted_pso);
    fp_pso_cache_insert(base, new counted_pso);
    fp_pso_cache_insert(twice, new counted_pso);
    EXPECT_EQ(fp_pso_cache_find(twice), 0);
    for (uint32_t i = 0; i < RSX_PSO_CACHE_SIZE - 2; i++)
        fp_pso_cache_insert(keys[n_variants + 1 + i], new counted_pso);
    EXPECT_EQ(fp_pso_cache_find(twice), 1);
    EXPECT_EQ(fp_pso_cache_find(base), 0);
}

// The entry that holds pipeline p, or null.
const pso_cache_entry* entry_of(const gpu_pipeline_state* p)
{
    const rsx_fp_pipelines& c = rsx_fp_pipelines_view();
    for (int32_t i = 0; i < c.pso_count; i++)
        if (c.pso_cache[i].pso == p)
            return &c.pso_cache[i];
    return nullptr;
}

// A lookup keeps the digest of a program's bytes for the next lookup at that
// address; whatever is written there meanwhile, the key is the hash of the
// bytes there now. Each row rewrites the program at 0x1000 in place: its
// pipeline is the one of the row named, or a new one, and its key's hash is the
// full hash of the bytes (without the inline constants, or of every byte with
// literal constants).
TEST_F(FpPipeline, AProgramRewrittenInPlaceIsKeyedByTheBytesThereNow)
{
    auto with_third = [](uint32_t op) {
        fp_program p = sample_program();
        p.ins[2] = fp_ins(op).src(0, fp_temp(0)).src(1, fp_input("xxxx")).input(0);
        return p;
    };
    auto longer = [] { return sample_program().add(fp_ins(RSX_FP_MOV).src(0, fp_temp(0))); };
    struct row {
        const char* what;
        std::vector<uint8_t> bytes;
        bool literal;   // FP_CONSTBUF=0
        int same_as;    // the row whose pipeline it takes, or -1 for a new one
    };
    // The end flag on the second instruction, the third left behind it.
    std::vector<uint8_t> shorter = sample_program().bytes(false);
    const std::vector<uint8_t> head = sample_program().bytes();
    {
        fp_program two;
        two.add(sample_program().ins[0]).add(sample_program().ins[1]);
        const std::vector<uint8_t> b = two.bytes();
        std::copy(b.begin(), b.end(), shorter.begin());
    }
    const row rows[] = {
        {"the program", sample_program().bytes(), false, -1},
        {"the same bytes", sample_program().bytes(), false, 0},
        {"another constant", sample_program(0.25f).bytes(), false, 0},
        {"another instruction of the same size", with_third(RSX_FP_MUL).bytes(), false, -1},
        {"the program again", head, false, 0},
        {"one instruction more", longer().bytes(), false, -1},
        {"the end one instruction sooner", shorter, false, -1},
        {"the program once more", head, false, 0},
        {"with literal constants", sample_program().bytes(), true, -1},
        {"another constant, literal", sample_program(0.25f).bytes(), true, -1},
        {"the program, literal", sample_program().bytes(), true, 8},
    };
    const uint8_t* at = vm_base + k_local + 0x1000;
    std::vector<gpu_pipeline_state*> got;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EnvGuard literal{{"FP_CONSTBUF", r.literal ? "0" : nullptr}};
        rsx_fp_fixups_reset_for_tests();
        memcpy(vm_base + k_local + 0x1000, r.bytes.data(), r.bytes.size());
        const uint64_t hashed = rsx_fp_pipelines_view().s_perf_pso_hashbytes;
        gpu_pipeline_state* p = get(fp_args{});
        ASSERT_NE(p, nullptr);
        const uint32_t size = rsx_fp_program_size(at, RSX_FP_PROGRAM_BYTES);
        EXPECT_EQ(rsx_fp_pipelines_view().s_perf_pso_hashbytes - hashed, size);
        uint32_t full = 0x811C9DC5u;
        for (uint32_t i = 0; i < size; i++)
            full = (full ^ at[i]) * 0x01000193u;
        const pso_cache_entry* e = entry_of(p);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->key.ucode_hash, r.literal ? full : rsx_fp_code_hash(at, RSX_FP_PROGRAM_BYTES));
        if (r.same_as >= 0)
            EXPECT_EQ(p, got[size_t(r.same_as)]);
        else
            for (gpu_pipeline_state* q : got)
                EXPECT_NE(p, q);
        got.push_back(p);
    }
    rsx_fp_fixups_reset_for_tests();
}

// What the lookup's extraction of the constants does besides counting them
// happens at every lookup, kept digest or not: the FP_KDBG report of the first
// three extractions, the count of sanitised components.
TEST_F(FpPipeline, TheConstantsReportOfTheFirstThreeLookupsIsPrinted)
{
    EnvGuard kdbg{{"FP_KDBG", "1"}};
    fp_args a;
    log_capture cap;
    log_capture_start(&cap, LOG_CAPTURE_ERR);
    for (int i = 0; i < 4; i++)
        ASSERT_NE(get(a), nullptr);
    const std::string err = log_capture_stop(&cap).err;
    size_t reports = 0;
    for (size_t at = err.find("[FPK] 1 consts\n"); at != std::string::npos; at = err.find("[FPK] 1 consts\n", at + 1))
        reports++;
    EXPECT_EQ(reports, 3u) << err;
}

TEST_F(FpPipeline, SanitisedConstantsAreCountedAtEveryLookup)
{
    fp_args a;
    ASSERT_NE(get(a), nullptr);
    place(0x1000, sample_program(std::numeric_limits<float>::infinity()));
    ASSERT_NE(get(a), nullptr);
    const uint64_t before = rsx_fp_nonfinite_constants();
    float k[4 * 76];
    rsx_fp_extract_consts(vm_base + k_local + 0x1000, RSX_FP_PROGRAM_BYTES, k, 76);
    const uint64_t per_extraction = rsx_fp_nonfinite_constants() - before;
    ASSERT_EQ(per_extraction, 3u);
    for (int i = 0; i < 2; i++)
        ASSERT_NE(get(a), nullptr);
    EXPECT_EQ(rsx_fp_nonfinite_constants() - before, 3 * per_extraction);
}

class FpPrefetch : public FpPipeline {
protected:
    EnvGuard par{{"RSX_SHADER_PAR", "2"}};
};

// A prefetch only queues: it never returns a pipeline, not even a cached one,
// queues a key once, and queues nothing more with 256 jobs pending.
TEST_F(FpPrefetch, PrefetchQueuesMissesAndAnswersOnlyFromTheCache)
{
    fp_args a;
    rsx_fp_set_prefetch(true);
    EXPECT_EQ(get(a), nullptr);
    EXPECT_EQ(pso_job_pending_count(), 1u);
    EXPECT_EQ(get(a), nullptr);   // already on its way
    EXPECT_EQ(pso_job_pending_count(), 1u);
    EXPECT_EQ(rsx_fp_pipelines_view().s_perf_pso_miss, 1u);
    // The draw collects it.
    rsx_fp_set_prefetch(false);
    gpu_pipeline_state* p = get(a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pso_job_pending_count(), 0u);
    EXPECT_EQ(rsx_fp_pipelines_view().pso_count, 1);
    EXPECT_EQ(rsx_fp_pipelines_view().s_perf_pso_miss, 1u);
    // A later prefetch of the same key answers from the cache and builds nothing.
    rsx_fp_set_prefetch(true);
    EXPECT_EQ(get(a), p) << "a prefetch missed the cached pipeline";
    EXPECT_EQ(pso_job_pending_count(), 0u);
    EXPECT_EQ(rsx_fp_pipelines_view().s_perf_pso_miss, 1u);
    // Fill the pending jobs.
    for (uint32_t i = 1; pso_job_pending_count() < RSX_PJ_PENDING; i++) {
        a.blend = i << 1;
        ASSERT_EQ(get(a), nullptr);
    }
    const uint32_t queued = pso_job_stats().queued, misses = rsx_fp_pipelines_view().s_perf_pso_miss;
    a.blend = 4096u << 1;
    EXPECT_EQ(get(a), nullptr);
    EXPECT_EQ(pso_job_pending_count(), RSX_PJ_PENDING);
    EXPECT_EQ(pso_job_stats().queued, queued);
    EXPECT_EQ(rsx_fp_pipelines_view().s_perf_pso_miss, misses) << "a build started with 256 jobs pending";
}

// The prefetch of a draw as it is recorded leaves a draw whose vertex shader is
// still compiling, without waiting for it; the replay's prefetch waits and queues.
TEST_F(FpPrefetch, ARecordPrefetchLeavesADrawWhoseVertexShaderIsStillCompiling)
{
    static const char text[] = "float4 main(float4 p : POSITION) : SV_Position { return p; }";
    rsx_vs_cache& c = rsx_vs_cache_probe();
    c.first_id = 0;
    c.vs_count = 1;
    c.vs_cache[0] = vs_cache_entry{};
    c.vs_cache[0].hash = 0x5EED;
    c.vs_cache[0].job = vs_job_queue(text, sizeof text - 1, 0x5EED);
    ASSERT_NE(c.vs_cache[0].job, nullptr);
    fp_args a;
    a.vs_slot = 0;
    rsx_fp_set_record_prefetch(true);
    EXPECT_EQ(get(a), nullptr);
    EXPECT_EQ(pso_job_pending_count(), 0u);
    EXPECT_NE(rsx_vs_cache_view().vs_cache[0].job, nullptr) << "the vertex shader was waited for";
    rsx_fp_set_prefetch(true);
    EXPECT_EQ(get(a), nullptr);
    EXPECT_EQ(rsx_vs_cache_view().vs_cache[0].job, nullptr);
    ASSERT_EQ(pso_job_pending_count(), 1u);
    EXPECT_EQ(pso_job_pending(0)->key.vs_hash, 0x5EEDu);
    rsx_fp_set_prefetch(false);
}

// With the vertex shader ready it queues as the replay's prefetch does.
TEST_F(FpPrefetch, ARecordPrefetchQueuesADrawWhoseVertexShaderIsReady)
{
    fp_args a;
    rsx_fp_set_record_prefetch(true);
    EXPECT_EQ(get(a), nullptr);
    EXPECT_EQ(pso_job_pending_count(), 1u);
    EXPECT_EQ(get(a), nullptr);
    EXPECT_EQ(pso_job_pending_count(), 1u);
    rsx_fp_set_record_prefetch(false);
    EXPECT_NE(get(a), nullptr);
    EXPECT_EQ(pso_job_pending_count(), 0u);
}

// A job queued for an older generation is not taken for the draw's newer key.
TEST_F(FpPrefetch, AJobOfAStaleKeyIsNeverBoundToADrawWhoseKeyDiffers)
{
    fp_args a;
    rsx_fp_set_prefetch(true);
    EXPECT_EQ(get(a), nullptr);
    ASSERT_EQ(pso_job_pending_count(), 1u);
    rsx_fp_set_prefetch(false);
    rsx_vp_default_probe().vp_gen = 2;
    gpu_pipeline_state* p = get(a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pso_job_pending_count(), 1u);   // the stale job is still pending
    EXPECT_EQ(rsx_fp_pipelines_view().pso_cache[0].key.gen, 2u);
    // The sweep drops it rather than caching it under the current generation.
    pso_job_next_batch();
    // Timeouts are in microseconds: allow the build up to 20 s on a loaded machine.
    for (int i = 0; i < 2000 && pso_job_pending(0)->state.load() != RSX_JOB_DONE; i++)
        host_event_wait(&pso_job_pending(0)->event, 10'000);
    ASSERT_EQ(pso_job_pending(0)->state.load(), RSX_JOB_DONE);
    pso_job_gc(rsx_vp_default_view().vp_gen, fp_pso_cache_insert);
    EXPECT_EQ(pso_job_pending_count(), 0u);
    EXPECT_EQ(rsx_fp_pipelines_view().pso_count, 1);
    EXPECT_EQ(get(a), p);
}

} // namespace
