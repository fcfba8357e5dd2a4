// The replay's prepass on the trace executor: descriptor windows shared with
// the previous draw or through the memo, created per draw without staging,
// fixed windows and no pipeline for clears and legacy draws; and the rules of
// the prefetched pipelines and their stamps.
#include "runtime/d3d12/d3d12_counters.h"
#include "runtime/d3d12/d3d12_prepass.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_srv_window.h"
#include "runtime/rsx_shaders/rsx_fp_pipeline.h"
#include "runtime/rsx_shaders/rsx_pipeline_jobs.h"
#include "runtime/rsx_shaders/rsx_shader_cache.h"
#include "runtime/rsx_shaders/rsx_shaders_probe.h"
#include "tests/d3d12/d3d12_phases_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using D3d12Prepass = D3d12PhasesTest;

std::vector<uint64_t> view_indices(const std::vector<gpu_trace_call>& c)
{
    std::vector<uint64_t> out;
    for (const gpu_trace_call& v : c)
        out.push_back(v.arg[1]);
    return out;
}

TEST_F(D3d12Prepass, ConsecutiveDrawsWithTheSameViewsShareTheFirstWindow)
{
    add(0);
    add(0);
    draw_record& clear = add_clear(0, 0x03);
    clear.pso_stamp = 77;
    clear.fp_addr = 0x40;
    draw_record& legacy = add_legacy();
    legacy.fp_addr = 0x40;
    replay();
    EXPECT_EQ(d3d12_rd().d3d.records[0].srv_base, 256u);
    EXPECT_EQ(d3d12_rd().d3d.records[1].srv_base, 256u);
    EXPECT_EQ(view_indices(calls(gpu_trace_op::create_shader_resource_view)).size(), 16u);
    for (uint32_t r : {2u, 3u}) {
        EXPECT_EQ(d3d12_rd().d3d.records[r].srv_base, 256u + 16 * r) << r;
        EXPECT_EQ(d3d12_rd().d3d.records[r].pso_stamp, 0u) << r;
        EXPECT_EQ(d3d12_rd().d3d.records[r].pso, nullptr) << r;
    }
    EXPECT_EQ(errors(), "");
}

TEST_F(D3d12Prepass, WithoutStagingEveryDrawCreatesItsSixteenViewsInItsOwnWindow)
{
    env_.set("RSX_SRV_DEDUP", "0");
    add(0);
    add(0);
    replay();
    EXPECT_EQ(d3d12_rd().d3d.records[0].srv_base, 256u);
    EXPECT_EQ(d3d12_rd().d3d.records[1].srv_base, 272u);
    std::vector<uint64_t> want;
    for (uint64_t i = 256; i < 288; ++i)
        want.push_back(i);
    EXPECT_EQ(view_indices(calls(gpu_trace_op::create_shader_resource_view)), want);
}

// Windows staged by hand: 16 null views of one format, told apart by unit 0's.
uint32_t window(uint32_t index, uint32_t format0, bool complete = true)
{
    d3d12_srv_window_open(index, true);
    for (uint32_t u = 0; u < 16; ++u)
        if (u != 15 || complete)
            d3d12_srv_window_put(u, nullptr, gpu_default_shader_4_component_mapping,
                           u == 0 ? format0 : uint32_t(gpu_format_r8g8b8a8_unorm), 0, 1);
    return d3d12_srv_window_close();
}

TEST_F(D3d12Prepass, AWindowRepeatedAfterAnotherIsFoundInTheMemo)
{
    struct memo_case {
        const char* memo;
        uint32_t third, views;
    };
    for (const memo_case& c : {memo_case{nullptr, 256, 32}, memo_case{"0", 288, 48}}) {
        SCOPED_TRACE(c.memo ? c.memo : "memo on");
        d3d12_srv_window_reset_for_tests();
        if (c.memo)
            env_.set("RSX_SRV_MEMO", c.memo);
        d3d12_srv_windows_begin();
        EXPECT_EQ(window(0, gpu_format_r8g8b8a8_unorm), 256u);
        EXPECT_EQ(window(1, gpu_format_r32_float), 272u);
        EXPECT_EQ(window(2, gpu_format_r8g8b8a8_unorm), c.third);
        EXPECT_EQ(d3d12_counters_view().srv_views_made, c.views);
        // A new batch forgets the windows of the last one.
        d3d12_srv_windows_begin();
        EXPECT_EQ(window(3, gpu_format_r32_float), 304u);
    }
}

TEST_F(D3d12Prepass, AWindowWithAnUnstagedUnitIsNeitherSharedNorRemembered)
{
    d3d12_srv_windows_begin();
    EXPECT_EQ(window(0, gpu_format_r8g8b8a8_unorm, false), 256u);
    EXPECT_EQ(window(1, gpu_format_r8g8b8a8_unorm, false), 272u);
    EXPECT_EQ(d3d12_counters_view().srv_views_made, 30u);
    EXPECT_EQ(window(2, gpu_format_r8g8b8a8_unorm), 288u);
    EXPECT_EQ(window(3, gpu_format_r8g8b8a8_unorm), 288u);
}

// A unit staged in an earlier window but not in this one leaves this one
// incomplete, though the earlier view is still at hand; a unit staged twice
// keeps its last view.
TEST_F(D3d12Prepass, OnlyTheUnitsStagedInThisWindowCount)
{
    d3d12_srv_windows_begin();
    EXPECT_EQ(window(0, gpu_format_r8g8b8a8_unorm), 256u);
    EXPECT_EQ(window(1, gpu_format_r8g8b8a8_unorm, false), 272u);
    EXPECT_EQ(d3d12_counters_view().srv_views_made, 31u);
    // Unit 0 staged as R32_FLOAT, then as RGBA8: the first window's views.
    d3d12_srv_window_open(2, true);
    d3d12_srv_window_put(0, nullptr, gpu_default_shader_4_component_mapping, gpu_format_r32_float, 0, 1);
    for (uint32_t u = 0; u < 16; ++u)
        d3d12_srv_window_put(u, nullptr, gpu_default_shader_4_component_mapping, gpu_format_r8g8b8a8_unorm, 0, 1);
    EXPECT_EQ(d3d12_srv_window_close(), 256u);
    EXPECT_EQ(d3d12_counters_view().srv_views_made, 31u);
}

// Null views put for a set of units in one call give the window that one put
// per unit in unit order gives: the same views, the same window, the same
// sharing, staged or not, with the other units' views before, after and
// between them, and a unit put again afterwards keeping its last view.
TEST_F(D3d12Prepass, NullViewsPutTogetherMakeTheWindowThatPutsOneByOneMake)
{
    struct row {
        uint32_t nulls;   // the units of the null views; the others get an R32_FLOAT view
        uint32_t again;   // units put again as R16G16B16A16_FLOAT afterwards
    };
    const row rows[] = {{0, 0},          {0xFFFF, 0},      {0x0001, 0},      {0x8000, 0},
                        {0x5555, 0},     {0x0FF0, 0},      {0xF00F, 0x0001}, {0xFFFF, 0x8001},
                        {0xFFFF0000u | 0x00FF, 0}};
    struct made {
        std::vector<gpu_trace_call> views;
        uint32_t windows[3];
        uint32_t count;
    };
    auto windows_of = [this](const row& c, bool stage, bool together) {
        d3d12_srv_window_reset_for_tests();
        gpu_trace_clear_calls(dev);
        d3d12_srv_windows_begin();
        made m{};
        // Three windows in a row: the second repeats the first and the third
        // differs, so sharing and new windows are both seen.
        for (uint32_t w = 0; w < 3; ++w) {
            d3d12_srv_window_open(w, stage);
            const uint32_t nulls = w == 2 ? c.nulls ^ 0x0002 : c.nulls;
            uint32_t run = 0;
            for (uint32_t u = 0; u <= 16; ++u) {
                const bool null_unit = u < 16 && (nulls >> u & 1);
                if (null_unit) {
                    if (!together)
                        d3d12_srv_window_put(u, nullptr, gpu_default_shader_4_component_mapping,
                                             gpu_format_r8g8b8a8_unorm, 0, 1);
                    run |= 1u << u;
                    continue;
                }
                if (together && run)
                    d3d12_srv_window_put_nulls(run | (nulls & 0xFFFF0000u));
                run = 0;
                if (u < 16)
                    d3d12_srv_window_put(u, nullptr, gpu_default_shader_4_component_mapping, gpu_format_r32_float,
                                         0, 1);
            }
            for (uint32_t a = c.again; a; a &= a - 1)
                d3d12_srv_window_put(uint32_t(__builtin_ctz(a)), nullptr, gpu_default_shader_4_component_mapping,
                                     gpu_format_r16g16b16a16_float, 0, 1);
            m.windows[w] = d3d12_srv_window_close();
        }
        m.views = calls(gpu_trace_op::create_shader_resource_view);
        m.count = d3d12_counters_view().srv_views_made;
        return m;
    };
    for (const row& c : rows)
        for (const bool stage : {true, false}) {
            SCOPED_TRACE(testing::Message() << "nulls 0x" << std::hex << c.nulls << " again 0x" << c.again
                                            << (stage ? " staged" : " created at once"));
            const made one = windows_of(c, stage, false);
            const made all = windows_of(c, stage, true);
            EXPECT_EQ(std::vector<uint32_t>(all.windows, all.windows + 3),
                      std::vector<uint32_t>(one.windows, one.windows + 3));
            EXPECT_EQ(all.count, one.count);
            ASSERT_EQ(all.views.size(), one.views.size());
            for (size_t i = 0; i < one.views.size(); ++i) {
                EXPECT_EQ(all.views[i].arg[1], one.views[i].arg[1]) << i;
                EXPECT_EQ(all.views[i].res[0], one.views[i].res[0]) << i;
                EXPECT_EQ(all.views[i].arg[2], one.views[i].arg[2]) << i;
                EXPECT_EQ(all.views[i].arg[5], one.views[i].arg[5]) << i;
            }
            if (stage) {
                EXPECT_EQ(one.windows[1], one.windows[0]) << "the repeated window is shared";
            }
        }
}

// The pipeline lookup as the tests see it: calls counted in and after the
// prefetch, an eviction during the prefetch on request, and a pipeline that
// tells which key it was built for.
struct lookup_probe {
    uint32_t in_prefetch = 0, after = 0;
    bool evict = false;
    bool units_after_binding = false;
};
lookup_probe s_probe;

gpu_pipeline_state* tag(uint32_t units, bool prefetch)
{
    return reinterpret_cast<gpu_pipeline_state*>(uintptr_t(0x1000) + (units ? 0x100 : 0) + (prefetch ? 0x10 : 0));
}

gpu_pipeline_state* probe_lookup(int32_t, uint32_t, uint32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                 uint32_t units, const rsx_pso_dims*, uint64_t, uint64_t)
{
    const bool pf = rsx_fp_pipelines_view().s_fp_prefetch != 0;
    (pf ? s_probe.in_prefetch : s_probe.after)++;
    if (pf && s_probe.evict)
        rsx_fp_pipelines_probe().s_fp_evictions++;
    return tag(units, pf);
}

// Before the units are bound no unit samples a sub-rectangle; afterwards unit 0 does.
uint32_t probe_units(const draw_record*, rsx_pso_dims* dims)
{
    if (!s_probe.units_after_binding || rsx_fp_pipelines_view().s_fp_prefetch)
        return 0;
    dims[0] = {256, 256, (1280u << 16) + 720};
    return 1u << 16;
}

struct prefetch_case {
    const char* name;
    const char* par_pf;       // RSX_SHADER_PAR_PF
    const char* reuse;        // RSX_PSO_REUSE
    bool evict, units_after_binding;
    uint32_t in_prefetch, after;
    gpu_pipeline_state* pso;
    bool stamped;
};

class D3d12PrefetchRules : public D3d12PhasesTest, public ::testing::WithParamInterface<prefetch_case> {};

TEST_P(D3d12PrefetchRules, DrawsTakeThePrefetchedPipelineOnlyWhileStampAndKeyHold)
{
    const prefetch_case& c = GetParam();
    env_.set("RSX_SHADER_PAR", "1");
    if (c.par_pf)
        env_.set("RSX_SHADER_PAR_PF", c.par_pf);
    if (c.reuse)
        env_.set("RSX_PSO_REUSE", c.reuse);
    s_probe = lookup_probe{};
    s_probe.evict = c.evict;
    s_probe.units_after_binding = c.units_after_binding;
    d3d12_prepass_set_seams_for_tests(probe_lookup, probe_units);
    add(0).fp_addr = 0x1001;
    add(0).fp_addr = 0x2001;
    add(0);   // no program: no pipeline
    log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_prepass(); });
    EXPECT_EQ(s_probe.in_prefetch, c.in_prefetch);
    EXPECT_EQ(s_probe.after, c.after);
    for (uint32_t r = 0; r < 2; ++r) {
        EXPECT_EQ(d3d12_rd().d3d.records[r].pso, c.pso) << r;
        EXPECT_EQ(d3d12_rd().d3d.records[r].pso_stamp, c.stamped ? d3d12_pso_reuse_stamp() : 0u) << r;
    }
    EXPECT_EQ(d3d12_rd().d3d.records[2].pso, nullptr);
    EXPECT_EQ(d3d12_rd().d3d.records[2].pso_stamp, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, D3d12PrefetchRules,
    ::testing::Values(prefetch_case{"prefetched", nullptr, nullptr, false, false, 2, 0, tag(0, true), true},
                      prefetch_case{"warm_only", "2", nullptr, false, false, 2, 2, tag(0, false), true},
                      prefetch_case{"no_prefetch", "0", nullptr, false, false, 0, 2, tag(0, false), true},
                      prefetch_case{"evicted_meanwhile", nullptr, nullptr, true, false, 2, 2, tag(0, false), true},
                      prefetch_case{"key_changed_by_binding", nullptr, nullptr, false, true, 2, 2, tag(1, false), true},
                      prefetch_case{"no_reuse", nullptr, "0", false, false, 2, 0, tag(0, true), false}),
    [](const ::testing::TestParamInfo<prefetch_case>& i) { return std::string(i.param.name); });

TEST_F(D3d12Prepass, TheReuseStampFollowsEvictionsAndTheGeneration)
{
    rsx_fp_pipelines_probe().s_fp_evictions = 0;
    rsx_vp_default_probe().vp_gen = 4;
    EXPECT_EQ(d3d12_pso_reuse_stamp(), 5u);
    rsx_fp_pipelines_probe().s_fp_evictions = 1;
    EXPECT_EQ(d3d12_pso_reuse_stamp(), (0x9E3779B1u ^ 4u) | 1u);
    rsx_fp_pipelines_probe().s_fp_evictions = 3;
    rsx_vp_default_probe().vp_gen = 0;
    EXPECT_EQ(d3d12_pso_reuse_stamp(), (3u * 0x9E3779B1u) | 1u);
}

// Finished pipeline jobs of earlier batches go to the pipeline cache when they
// were built for the current generation, and are dropped otherwise.
TEST_F(D3d12Prepass, FinishedPipelineJobsOfTheGenerationGoToTheCache)
{
    env_.set("RSX_SHADER_PAR", "1");
    env_.set("RSX_SHADER_CACHE", "0");
    ASSERT_EQ(log_capture_run(LOG_CAPTURE_ERR, [] { pso_par_on(); }).err.empty(), false);
    static const char vs_text[] = "float4 main(float4 p : ATTR0) : SV_Position { return p; }\n";
    static const char ps_text[] = "float4 main(float4 p : SV_Position) : SV_Target0 { return float4(1, 0, 0, 1); }\n";
    gpu_blob* vs = nullptr;
    ASSERT_EQ(rsx_compile_cached_ex(vs_text, sizeof vs_text - 1, "vs", "vs_5_0", &vs, 1), gpu_ok);
    gpu_input_element_desc el[RSX_INPUT_ELEMENTS];
    rsx_input_layout(el, false);
    const gpu_graphics_pipeline_state_desc d = pipeline_desc(vs->get_buffer_pointer(), vs->get_buffer_size());
    rsx_vp_default_probe().vp_gen = 7;
    for (const uint32_t gen : {7u, 6u}) {
        pso_key k{};
        k.vs_slot = -1;
        k.fp = 0x100 + gen;
        k.gen = gen;
        ASSERT_TRUE(pso_job_queue(k, ps_text, sizeof ps_text - 1, d, el, vs));
    }
    vs->release();
    for (int waited = 0; waited < 1000; ++waited) {
        bool done = true;
        for (uint32_t i = 0; i < pso_job_pending_count(); ++i)
            done = done && pso_job_pending(i)->state.load(std::memory_order_acquire) == RSX_JOB_DONE;
        if (done)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const uint32_t dropped = pso_job_stats().dropped;
    log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_prepass(); });
    EXPECT_EQ(pso_job_pending_count(), 0u);
    EXPECT_EQ(pso_job_stats().dropped, dropped + 1) << "only the older generation's pipeline is dropped";
}

} // namespace
