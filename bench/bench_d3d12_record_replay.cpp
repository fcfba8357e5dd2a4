// CPU time per replayed draw: a batch of 4,096 translated-program draws to the
// display (the same state each, as a title's run of similar draws) through the
// replay's prepass and record replay into the renderer's command list on the
// Vulkan executor, then executed; against the graphics layer's own per-draw
// cost of the same shape (bench_gpu_draws.cpp, BM_GpuDrawsThroughLayer).
// Recording, translation and submission are timed; the GPU wait is not.
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_window.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_replay_phases.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_targets.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/rsx_shaders/rsx_vp_default.h"
#include "tests/kit/vp_asm.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t k_draws = D3D12_MAX_RECORDS;

void fill_batch()
{
    d3d12_rd().d3d.record_count = k_draws;
    for (uint32_t i = 0; i < k_draws; ++i) {
        draw_record& r = d3d12_rd().d3d.records[i];
        r = draw_record{};
        r.vp = 1;
        r.color_mask = 0xF;
        r.dbg_slot = -1;
        r.cb_slot = i;
        r.vertex_count = 3;
        r.vb_offset = 0;
        r.vs_index = uint32_t(-1);
        r.pack_mask = 0x0009;
        r.viewport[2] = 1280;
        r.viewport[3] = 720;
        r.clip_width = 1280;
        r.clip_height = 720;
        std::fill(std::begin(r.tex_rt), std::end(r.tex_rt), -1);
        std::fill(std::begin(r.tex_ds_slot), std::end(r.tex_ds_slot), -1);
    }
}

void BM_D3d12ReplayPerDraw(benchmark::State& state)
{
    gpu_set_executor(gpu_executor::vulkan);
    rsx_d3d12_backend_set_window_mode(0, 1);
    std::fflush(stderr);
    if (rsx_d3d12_backend_init(1280, 720, "bench") != 0) {
        state.SkipWithError("the renderer did not start");
        return;
    }
    auto st = std::make_unique<rsx_state>();
    std::memset(st.get(), 0, sizeof(rsx_state));
    // o[0] = v[0], o[1] = v[3]: position and colour passed on.
    vp_program prog;
    prog.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0));
    prog.add(vp_ins().vec(VP_MOV, "xyzw").out(1).src(0, vp_in()).input(3));
    const std::vector<uint32_t> words = prog.words();
    std::memcpy(st->program, words.data(), words.size() * 4);
    st->program_size = uint32_t(words.size() * 4);
    compile_vp(st.get());
    if (!rsx_vp_default_view().vp_pso_colour) {
        state.SkipWithError("no default pipeline");
        rsx_d3d12_backend_shutdown();
        return;
    }
    fill_batch();
    d3d12_replay_views views;
    views.back_rtv = d3d12_rd().d3d.rtv_heap->get_cpu_descriptor_handle_for_heap_start();
    views.main_dsv = d3d12_rd().d3d.dsv_heap->get_cpu_descriptor_handle_for_heap_start();
    gpu_resource* back = d3d12_rd().d3d.back_buffers[0];
    d3d12_rd().d3d.frame_index = 0;
    for (auto _ : state) {
        d3d12_rd().d3d.allocators[0]->reset();
        d3d12_rd().d3d.cmd_list->reset(d3d12_rd().d3d.allocators[0], nullptr);
        gpu_resource_barrier b;
        b.transition = {back, gpu_resource_barrier_all_subresources, gpu_state_present, gpu_state_render_target};
        d3d12_rd().d3d.cmd_list->resource_barrier(1, &b);
        d3d12_rd().d3d.cmd_list->om_set_render_targets(1, &views.back_rtv, false, &views.main_dsv);
        d3d12_prepass();
        d3d12_record_replay(views);
        std::swap(b.transition.state_before, b.transition.state_after);
        d3d12_rd().d3d.cmd_list->resource_barrier(1, &b);
        d3d12_rd().d3d.cmd_list->close();
        gpu_command_list* lists[] = {d3d12_rd().d3d.cmd_list};
        d3d12_rd().d3d.queue->execute_command_lists(1, lists);
        state.PauseTiming();
        wait_for_gpu();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * k_draws);
    d3d12_rd().d3d.record_count = 0;
    rsx_d3d12_backend_shutdown();
}
BENCHMARK(BM_D3d12ReplayPerDraw)->Unit(benchmark::kMillisecond);

} // namespace
