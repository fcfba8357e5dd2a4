// The replay's reports, each beside a baseline doing the same work:
//   - the four report steps a replay runs, every report off, against four
//     empty calls;
//   - a replay of 1,000 recorded legacy draws on lavapipe with RSX_PROF=1 (its
//     phases timed, the replay and the present counted, the report step asked
//     whether a period is over) against the same replay with RSX_PROF off.
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay_phases.h"
#include "runtime/d3d12/d3d12_reports.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_window.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t k_w = 1280;
constexpr uint32_t k_h = 720;
constexpr uint32_t k_draws = 1000;

__attribute__((noinline)) void empty_step(int which)
{
    benchmark::DoNotOptimize(which);
}

void reports_env(const char* prof)
{
    for (const char* v : {"PERF", "MEMPEEK", "VRAMSCAN", "FRAME_BUDGET", "RSX_DBG_TRACK", "D3D12_IQ", "RSX_HITCH_MS"})
        unsetenv(v);
    if (prof)
        setenv("RSX_PROF", prof, 1);
    else
        unsetenv("RSX_PROF");
    ps3_env_reset_for_tests();
    host_state_reset_floor(host_floor::renderer);
}

void BM_ReportStepsAllOff(benchmark::State& state)
{
    reports_env(nullptr);
    for (auto _ : state) {
        d3d12_report_after_replay();
        d3d12_report_info_queue();
        d3d12_report_hitch();
        d3d12_report_profile();
    }
}
BENCHMARK(BM_ReportStepsAllOff);

void BM_ReportStepsAllOffBaseline_FourEmptyCalls(benchmark::State& state)
{
    for (auto _ : state) {
        empty_step(0);
        empty_step(1);
        empty_step(2);
        empty_step(3);
    }
}
BENCHMARK(BM_ReportStepsAllOffBaseline_FourEmptyCalls);

// The renderer offscreen on Vulkan with 1,000 small triangles recorded as
// legacy draws; false when there is no Vulkan device.
bool renderer_up()
{
    gpu_set_executor(gpu_executor::vulkan);
    rsx_d3d12_backend_set_window_mode(0, 1);
    std::fflush(stderr);
    if (rsx_d3d12_backend_init(k_w, k_h, "bench") != 0 || !d3d12_rd().d3d.pipeline_ready ||
        !d3d12_rd().d3d.basic_vb_map)
        return false;
    for (uint32_t i = 0; i < k_draws; ++i) {
        const float x = -1.0f + 2.0f * float(i % 40) / 40.0f, y = -1.0f + 2.0f * float(i / 40) / 25.0f;
        const float tri[3][9] = {{x, y, 0.5f, 1, 0, 0, 1, 0, 0},
                                 {x + 0.04f, y, 0.5f, 0, 1, 0, 1, 0, 0},
                                 {x, y + 0.06f, 0.5f, 0, 0, 1, 1, 0, 0}};
        std::memcpy(d3d12_rd().d3d.basic_vb_map + size_t(i) * sizeof tri, tri, sizeof tri);
    }
    d3d12_rd().d3d.basic_vb_off = k_draws * 3 * D3D12_BASIC_VERTEX_BYTES;
    for (uint32_t i = 0; i < k_draws; ++i) {
        draw_record& r = d3d12_rd().d3d.records[i];
        r = draw_record{};
        r.topology = 4;
        r.vertex_count = 3;
        r.vb_offset = i * 3 * D3D12_BASIC_VERTEX_BYTES;
        r.color_mask = 0xF;
        r.dbg_slot = -1;
    }
    return true;
}

void replay_frames(benchmark::State& state, const char* prof)
{
    reports_env(prof);
    if (!renderer_up()) {
        state.SkipWithError("no Vulkan device or default pipeline for the renderer");
        rsx_d3d12_backend_shutdown();
        return;
    }
    for (auto _ : state) {
        d3d12_rd().d3d.record_count = k_draws;
        d3d12_replay("bench", 0);
    }
    wait_for_gpu();
    rsx_d3d12_backend_shutdown();
    reports_env(nullptr);
}

void BM_ReplayOf1000LegacyDrawsWithProfileAccounting(benchmark::State& state)
{
    replay_frames(state, "1");
}
BENCHMARK(BM_ReplayOf1000LegacyDrawsWithProfileAccounting)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ReplayOf1000LegacyDrawsWithProfileAccountingBaseline_Off(benchmark::State& state)
{
    replay_frames(state, nullptr);
}
BENCHMARK(BM_ReplayOf1000LegacyDrawsWithProfileAccountingBaseline_Off)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
