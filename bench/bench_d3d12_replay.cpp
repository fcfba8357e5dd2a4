// Replay of 1,000 recorded legacy draws (small triangles of the basic vertex
// buffer) through the renderer's render_frame, against the same 1,000 draws
// issued straight to the graphics layer by a minimal loop on the renderer's
// own device, root signature, pipeline and vertex buffer (allocator and list
// reset, back buffer bound and cleared with the depth buffer, viewport, the
// built-in state, the draws, the barrier back, execution and a fence wait).
// Both run on the Vulkan executor into an offscreen window and present
// nothing, so the figure is the cost of the replay's phases over the draws.
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_window.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_event.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t k_w = 1280;
constexpr uint32_t k_h = 720;
constexpr uint32_t k_draws = 1000;

// Starts the renderer offscreen on Vulkan with 1,000 small triangles in the
// basic vertex buffer; false when there is no Vulkan device.
bool renderer_up()
{
    gpu_set_executor(gpu_executor::vulkan);
    rsx_d3d12_backend_set_window_mode(0, 1);
    std::fflush(stderr);
    if (rsx_d3d12_backend_init(k_w, k_h, "bench") != 0 || !s_d3d.pipeline_ready || !s_d3d.basic_vb_map)
        return false;
    for (uint32_t i = 0; i < k_draws; ++i) {
        const float x = -1.0f + 2.0f * float(i % 40) / 40.0f, y = -1.0f + 2.0f * float(i / 40) / 25.0f;
        const float tri[3][9] = {{x, y, 0.5f, 1, 0, 0, 1, 0, 0},
                                 {x + 0.04f, y, 0.5f, 0, 1, 0, 1, 0, 0},
                                 {x, y + 0.06f, 0.5f, 0, 0, 1, 1, 0, 0}};
        std::memcpy(s_d3d.basic_vb_map + size_t(i) * sizeof tri, tri, sizeof tri);
    }
    s_d3d.basic_vb_off = k_draws * 3 * D3D12_BASIC_VERTEX_BYTES;
    return true;
}

void record_batch()
{
    for (uint32_t i = 0; i < k_draws; ++i) {
        draw_record& r = s_d3d.records[i];
        r = draw_record{};
        r.topology = 4;
        r.vertex_count = 3;
        r.vb_offset = i * 3 * D3D12_BASIC_VERTEX_BYTES;
        r.color_mask = 0xF;
        r.dbg_slot = -1;
    }
    s_d3d.record_count = k_draws;
}

void barrier(gpu_command_list* cl, gpu_resource* r, gpu_resource_states before, gpu_resource_states after)
{
    gpu_resource_barrier b;
    b.transition = {r, gpu_resource_barrier_all_subresources, before, after};
    cl->resource_barrier(1, &b);
}

// The minimal loop: one frame of the same draws through the layer.
bool layer_frame(uint64_t* fence_value)
{
    const uint32_t fi = s_d3d.frame_index & 1;
    gpu_command_list* cl = s_d3d.cmd_list;
    if (gpu_failed(s_d3d.allocators[fi]->reset()) || gpu_failed(cl->reset(s_d3d.allocators[fi], nullptr)))
        return false;
    gpu_cpu_descriptor_handle rtv = s_d3d.rtv_heap->get_cpu_descriptor_handle_for_heap_start();
    rtv.ptr += size_t(s_d3d.rtv_inc) * fi;
    const gpu_cpu_descriptor_handle dsv = s_d3d.dsv_heap->get_cpu_descriptor_handle_for_heap_start();
    barrier(cl, s_d3d.back_buffers[fi], gpu_state_present, gpu_state_render_target);
    cl->om_set_render_targets(1, &rtv, false, &dsv);
    cl->clear_render_target_view(rtv, s_d3d.display_clear, 0, nullptr);
    cl->clear_depth_stencil_view(dsv, gpu_clear_flag_depth | gpu_clear_flag_stencil, 1.0f, 0, 0, nullptr);
    gpu_viewport vp;
    vp.width = float(k_w);
    vp.height = float(k_h);
    cl->rs_set_viewports(1, &vp);
    gpu_rect sc;
    sc.right = int32_t(k_w);
    sc.bottom = int32_t(k_h);
    cl->rs_set_scissor_rects(1, &sc);
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    cl->set_graphics_root_signature(s_d3d.basic_root_sig);
    cl->ia_set_vertex_buffers(0, 1, &s_d3d.basic_vb_view);
    cl->set_graphics_root_32bit_constants(0, 16, identity, 0);
    cl->set_pipeline_state(s_d3d.pso_triangle);
    cl->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
    for (uint32_t i = 0; i < k_draws; ++i)
        cl->draw_instanced(3, 1, 3 * i, 0);
    barrier(cl, s_d3d.back_buffers[fi], gpu_state_render_target, gpu_state_present);
    if (gpu_failed(cl->close()))
        return false;
    s_d3d.queue->execute_command_lists(1, &cl);
    // The fence value stays above the renderer's own, which the start-up left at 0.
    const uint64_t v = ++*fence_value;
    s_d3d.queue->signal(s_d3d.fence, v);
    host_event_reset(&s_d3d.fence_event);
    if (s_d3d.fence->get_completed_value() < v) {
        if (gpu_failed(s_d3d.fence->set_event_on_completion(v, &s_d3d.fence_event)))
            return false;
        return host_event_wait(&s_d3d.fence_event, 10000000);
    }
    return true;
}

void BM_LayerMinimalLoopOf1000Draws(benchmark::State& state)
{
    if (!renderer_up()) {
        state.SkipWithError("no Vulkan device for the renderer");
        rsx_d3d12_backend_shutdown();
        return;
    }
    uint64_t fence_value = 1ull << 40;
    for (auto _ : state)
        if (!layer_frame(&fence_value)) {
            state.SkipWithError("a frame failed");
            break;
        }
    state.counters["draws/frame"] = k_draws;
    rsx_d3d12_backend_shutdown();
}
BENCHMARK(BM_LayerMinimalLoopOf1000Draws)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ReplayOf1000RecordedLegacyDraws(benchmark::State& state)
{
    if (!renderer_up()) {
        state.SkipWithError("no Vulkan device for the renderer");
        rsx_d3d12_backend_shutdown();
        return;
    }
    // The replay leaves the records readable: each frame replays them again.
    record_batch();
    for (auto _ : state) {
        s_d3d.record_count = k_draws;
        s_present_this_frame = 0;
        render_frame();
    }
    s_present_this_frame = 1;
    wait_for_gpu();
    state.counters["draws/frame"] = k_draws;
    rsx_d3d12_backend_shutdown();
}
BENCHMARK(BM_ReplayOf1000RecordedLegacyDraws)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
