// Replay of 1,000 recorded draws through the renderer's render_frame against
// the same 1,000 draws issued straight to the graphics layer by a minimal loop
// on the renderer's own device and objects (allocator and list reset, back
// buffer bound and cleared with the depth buffer, viewport, the draws'
// bindings, the draws, the barrier back, execution and a fence wait): legacy
// draws (small triangles of the basic vertex buffer, the built-in pipeline)
// through the basic pass, and translated-program records through the prepass
// and the record replay. Both run on the Vulkan executor into an offscreen
// window and present nothing, so the figure is the cost of the replay's phases
// over the draws. Then the record replay of the translated records with and
// without its steps before each draw's targets, and the sample title's whole
// frame against the layer's triangle frame, both presented.
#include "bench/bench_sample_frame.h"
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_record_replay.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_replay_phases.h"
#include "runtime/d3d12/d3d12_sampler_slot.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_window.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/host_event.h"
#include "runtime/rsx_shaders/rsx_vp_default.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"
#include "samples/sample_title.h"
#include "tests/kit/vp_asm.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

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
    return true;
}

void record_batch()
{
    for (uint32_t i = 0; i < k_draws; ++i) {
        draw_record& r = d3d12_rd().d3d.records[i];
        r = draw_record{};
        r.topology = 4;
        r.vertex_count = 3;
        r.vb_offset = i * 3 * D3D12_BASIC_VERTEX_BYTES;
        r.color_mask = 0xF;
        r.dbg_slot = -1;
    }
    d3d12_rd().d3d.record_count = k_draws;
}

void barrier(gpu_command_list* cl, gpu_resource* r, gpu_resource_states before, gpu_resource_states after)
{
    gpu_resource_barrier b;
    b.transition = {r, gpu_resource_barrier_all_subresources, before, after};
    cl->resource_barrier(1, &b);
}

// The minimal loop: one frame of `draws` of the legacy triangles through the
// layer, then what `more` records, presented when `present` is set.
bool layer_frame(uint64_t* fence_value, uint32_t draws = k_draws, bool present = false,
                 const std::function<void(gpu_command_list*)>& more = {})
{
    const uint32_t fi = d3d12_rd().d3d.frame_index & 1;
    gpu_command_list* cl = d3d12_rd().d3d.cmd_list;
    if (gpu_failed(d3d12_rd().d3d.allocators[fi]->reset()) ||
        gpu_failed(cl->reset(d3d12_rd().d3d.allocators[fi], nullptr)))
        return false;
    gpu_cpu_descriptor_handle rtv = d3d12_rd().d3d.rtv_heap->get_cpu_descriptor_handle_for_heap_start();
    rtv.ptr += size_t(d3d12_rd().d3d.rtv_inc) * fi;
    const gpu_cpu_descriptor_handle dsv = d3d12_rd().d3d.dsv_heap->get_cpu_descriptor_handle_for_heap_start();
    barrier(cl, d3d12_rd().d3d.back_buffers[fi], gpu_state_present, gpu_state_render_target);
    cl->om_set_render_targets(1, &rtv, false, &dsv);
    cl->clear_render_target_view(rtv, d3d12_rd().d3d.display_clear, 0, nullptr);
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
    cl->set_graphics_root_signature(d3d12_rd().d3d.basic_root_sig);
    cl->ia_set_vertex_buffers(0, 1, &d3d12_rd().d3d.basic_vb_view);
    cl->set_graphics_root_32bit_constants(0, 16, identity, 0);
    cl->set_pipeline_state(d3d12_rd().d3d.pso_triangle);
    cl->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
    for (uint32_t i = 0; i < draws; ++i)
        cl->draw_instanced(3, 1, 3 * i, 0);
    if (more)
        more(cl);
    barrier(cl, d3d12_rd().d3d.back_buffers[fi], gpu_state_render_target, gpu_state_present);
    if (gpu_failed(cl->close()))
        return false;
    d3d12_rd().d3d.queue->execute_command_lists(1, &cl);
    // The fence value stays above the renderer's own, which the start-up left at 0.
    const uint64_t v = ++*fence_value;
    d3d12_rd().d3d.queue->signal(d3d12_rd().d3d.fence, v);
    host_event_reset(&d3d12_rd().d3d.fence_event);
    if (d3d12_rd().d3d.fence->get_completed_value() < v) {
        if (gpu_failed(d3d12_rd().d3d.fence->set_event_on_completion(v, &d3d12_rd().d3d.fence_event)) ||
            !host_event_wait(&d3d12_rd().d3d.fence_event, 10000000))
            return false;
    }
    if (present) {
        if (gpu_failed(d3d12_rd().d3d.swap_chain->present(1, 0)))
            return false;
        d3d12_rd().d3d.frame_index = d3d12_rd().d3d.swap_chain->get_current_back_buffer_index();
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

// The renderer's replay of the recorded batch, frame after frame: the replay
// empties the batch into the other half but leaves the records readable, so
// each frame replays them again. `up` is false when the renderer did not start.
void replay_frames(benchmark::State& state, bool up, void (*record)())
{
    if (!up) {
        state.SkipWithError("no Vulkan device or default pipeline for the renderer");
        rsx_d3d12_backend_shutdown();
        return;
    }
    record();
    for (auto _ : state) {
        d3d12_rd().d3d.record_count = k_draws;
        d3d12_replay("bench", 0);
    }
    wait_for_gpu();
    state.counters["draws/frame"] = k_draws;
    rsx_d3d12_backend_shutdown();
}

void BM_ReplayOf1000RecordedLegacyDraws(benchmark::State& state)
{
    replay_frames(state, renderer_up(), record_batch);
}
BENCHMARK(BM_ReplayOf1000RecordedLegacyDraws)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// ---- The same 1,000 triangles as translated-program records (the default
// pipeline of a two-instruction program that passes position and colour on,
// attributes 0 and 3 packed, constants of a slot each) through render_frame's
// prepass and record replay; against the layer loop that binds what the
// replay binds for such a batch: the root signature, heaps, the views of the
// batch's one window and its table, the sampler tables, the pipeline, the
// packed vertex views once, and each draw's two constant views.

constexpr uint32_t k_pack_mask = 0x0009;
constexpr uint32_t k_packed_stride = 32;

// The default pipelines built from the program, and the triangles written
// into both halves of the converted-vertex buffer; false without them.
bool translated_up(rsx_state* st)
{
    if (!renderer_up())
        return false;
    vp_program prog;
    prog.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0));
    prog.add(vp_ins().vec(VP_MOV, "xyzw").out(1).src(0, vp_in()).input(3));
    const std::vector<uint32_t> words = prog.words();
    std::memset(st, 0, sizeof *st);
    std::memcpy(st->program, words.data(), words.size() * 4);
    st->program_size = uint32_t(words.size() * 4);
    compile_vp(st);
    if (!rsx_vp_default_view().vp_pso_colour || !d3d12_rd().d3d.vp_vb_map)
        return false;
    for (uint64_t half = 0; half < 2; ++half)
        for (uint32_t i = 0; i < 3 * k_draws; ++i) {
            const uint32_t t = i / 3, c = i % 3;
            const float x = -1.0f + 2.0f * float(t % 40) / 40.0f + (c == 1 ? 0.04f : 0.0f);
            const float y = -1.0f + 2.0f * float(t / 40) / 25.0f + (c == 2 ? 0.06f : 0.0f);
            const float v[8] = {x, y, 0.5f, 1, c == 0 ? 1.0f : 0, c == 1 ? 1.0f : 0, c == 2 ? 1.0f : 0, 1};
            std::memcpy(d3d12_rd().d3d.vp_vb_map + half * d3d12_rd().batch.vp_half + uint64_t(i) * k_packed_stride, v,
                        sizeof v);
        }
    return true;
}

void record_translated_batch()
{
    for (uint32_t i = 0; i < k_draws; ++i) {
        draw_record& r = d3d12_rd().d3d.records[i];
        r = draw_record{};
        r.vp = 1;
        r.color_mask = 0xF;
        r.dbg_slot = -1;
        r.cb_slot = i;
        r.vertex_count = 3;
        r.vb_offset = i * 3 * k_packed_stride;
        r.vs_index = uint32_t(-1);
        r.pack_mask = k_pack_mask;
        r.viewport[2] = k_w;
        r.viewport[3] = k_h;
        r.clip_width = k_w;
        r.clip_height = k_h;
        std::fill(std::begin(r.tex_rt), std::end(r.tex_rt), -1);
        std::fill(std::begin(r.tex_ds_slot), std::end(r.tex_ds_slot), -1);
    }
    d3d12_rd().d3d.record_count = k_draws;
}

// The translated draws' bindings of one frame, between layer_frame's set-up
// and its barrier back. The descriptors are the replay's too: the 16 null
// views of the batch's first window written anew (the replay's windows last
// one batch), that window as the view table, and each unit's sampler table
// at the slot of a disabled unit.
void layer_translated_draws(gpu_command_list* cl, uint32_t parity)
{
    d3d12_renderer& rd = d3d12_rd();
    gpu_cpu_descriptor_handle view = rd.d3d.srv_heap->get_cpu_descriptor_handle_for_heap_start();
    view.ptr += size_t(D3D12_SRV_WINDOW_BASE) * rd.d3d.srv_inc;
    for (uint32_t u = 0; u < D3D12_SRV_WINDOW_UNITS; ++u, view.ptr += rd.d3d.srv_inc) {
        gpu_shader_resource_view_desc d;
        d.format = gpu_format_r8g8b8a8_unorm;
        d.shader_4_component_mapping = gpu_default_shader_4_component_mapping;
        d.view_dimension = gpu_srv_dimension_texture2d;
        d.texture2d.mip_levels = 1;
        rd.d3d.device->create_shader_resource_view(nullptr, &d, view);
    }
    cl->set_graphics_root_signature(rd.d3d.vp_root_sig);
    cl->set_pipeline_state(rsx_vp_default_view().vp_pso_colour);
    cl->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
    gpu_descriptor_heap* heaps[] = {rd.d3d.srv_heap, rd.d3d.sampler_heap};
    cl->set_descriptor_heaps(rd.d3d.sampler_heap ? 2 : 1, heaps);
    gpu_gpu_descriptor_handle table = rd.d3d.srv_heap->get_gpu_descriptor_handle_for_heap_start();
    table.ptr += uint64_t(D3D12_SRV_WINDOW_BASE) * rd.d3d.srv_inc;
    cl->set_graphics_root_descriptor_table(1, table);
    if (rd.d3d.sampler_heap)
        for (uint32_t u = 0; u < 16; ++u) {
            gpu_gpu_descriptor_handle s = rd.d3d.sampler_heap->get_gpu_descriptor_handle_for_heap_start();
            s.ptr += uint64_t(vp_sampler(bound_tex_unit{}, 0, u)) * rd.d3d.sampler_inc;
            cl->set_graphics_root_descriptor_table(3 + u, s);
        }
    gpu_vertex_buffer_view views[16];
    d3d12_packed_views(k_pack_mask, d3d12_rd().d3d.vp_vb->get_gpu_virtual_address() + parity * d3d12_rd().batch.vp_half,
                       views);
    cl->ia_set_vertex_buffers(0, 16, views);
    const uint64_t vs = d3d12_rd().d3d.vs_cb->get_gpu_virtual_address(),
                   ps = d3d12_rd().d3d.ps_cb->get_gpu_virtual_address();
    for (uint32_t i = 0; i < k_draws; ++i) {
        const uint64_t slot = uint64_t(parity) * D3D12_MAX_RECORDS + i;
        cl->set_graphics_root_constant_buffer_view(0, vs + slot * D3D12_VS_CB_SLOT_BYTES);
        cl->set_graphics_root_constant_buffer_view(2, ps + slot * D3D12_PS_CB_SLOT_BYTES);
        cl->draw_instanced(3, 1, 3 * i, 0);
    }
}

void BM_LayerMinimalLoopOf1000TranslatedDraws(benchmark::State& state)
{
    auto st = std::make_unique<rsx_state>();
    if (!translated_up(st.get())) {
        state.SkipWithError("no Vulkan device or default pipeline for the renderer");
        rsx_d3d12_backend_shutdown();
        return;
    }
    uint64_t fence_value = 1ull << 40;
    uint32_t parity = 0;
    for (auto _ : state)
        if (!layer_frame(&fence_value, 0, false, [&](gpu_command_list* cl) { layer_translated_draws(cl, parity); })) {
            state.SkipWithError("a frame failed");
            break;
        } else {
            parity ^= 1;
        }
    state.counters["draws/frame"] = k_draws;
    rsx_d3d12_backend_shutdown();
}
BENCHMARK(BM_LayerMinimalLoopOf1000TranslatedDraws)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ReplayOf1000TranslatedProgramRecords(benchmark::State& state)
{
    auto st = std::make_unique<rsx_state>();
    replay_frames(state, translated_up(st.get()), record_translated_batch);
}
BENCHMARK(BM_ReplayOf1000TranslatedProgramRecords)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// ---- The record replay's steps before a draw's targets (the display copy,
// depth conversions, display-depth copies, sub-viewport captures) for draws
// that need none of them: the 1,000 translated-program records, bound by one
// replay, replayed step by step into the layer loop's frame, with those steps
// and without them.

template <bool before_targets>
void record_pass(gpu_command_list*)
{
    d3d12_renderer& rd = d3d12_rd();
    const uint32_t fi = rd.d3d.frame_index & 1;
    d3d12_replay_views views;
    views.back_rtv = rd.d3d.rtv_heap->get_cpu_descriptor_handle_for_heap_start();
    views.back_rtv.ptr += size_t(rd.d3d.rtv_inc) * fi;
    views.main_dsv = rd.d3d.dsv_heap->get_cpu_descriptor_handle_for_heap_start();
    rd.d3d.record_count = k_draws;
    if (!d3d12_record_pass_begin(views))
        return;
    for (uint32_t i = 0; i < k_draws; ++i) {
        const draw_record& r = rd.d3d.records[i];
        if constexpr (before_targets)
            d3d12_record_before_targets(r, i, views);
        d3d12_record_draw(r, i, views);
    }
    d3d12_record_pass_end(views);
}

template <bool before_targets>
void record_pass_frames(benchmark::State& state)
{
    auto st = std::make_unique<rsx_state>();
    if (!translated_up(st.get())) {
        state.SkipWithError("no Vulkan device or default pipeline for the renderer");
        rsx_d3d12_backend_shutdown();
        return;
    }
    record_translated_batch();
    d3d12_replay("bench", 0);   // the prepass binds the records' windows and pipelines
    wait_for_gpu();
    uint64_t fence_value = 1ull << 40;
    for (auto _ : state)
        if (!layer_frame(&fence_value, 0, false, record_pass<before_targets>)) {
            state.SkipWithError("a frame failed");
            break;
        }
    state.counters["draws/frame"] = k_draws;
    rsx_d3d12_backend_shutdown();
}

void BM_RecordReplayWithoutTheStepsBeforeTargets(benchmark::State& state)
{
    record_pass_frames<false>(state);
}
BENCHMARK(BM_RecordReplayWithoutTheStepsBeforeTargets)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_RecordReplayWithTheStepsBeforeTargets(benchmark::State& state)
{
    record_pass_frames<true>(state);
}
BENCHMARK(BM_RecordReplayWithTheStepsBeforeTargets)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// ---- The sample title's whole frame: its commands (the display's clear, the
// inset drawn offscreen, the depth-tested pair and the blended triangle)
// decoded into records, the replay with the inset composed, and Present;
// against the layer's triangle frame (a clear, one large triangle, Present)
// on the same device, window and swap chain.

constexpr uint32_t k_warm_frames = 3;   // the first frames translate and compile the programs

void BM_SampleWholeFrame(benchmark::State& state)
{
    if (!renderer_up() || !bench_sample_frame_memory(k_w, k_h)) {
        state.SkipWithError("no Vulkan device for the renderer, or no guest memory");
        rsx_d3d12_backend_shutdown();
        return;
    }
    bench_sample_frames_main_timed(state, k_warm_frames);
}
BENCHMARK(BM_SampleWholeFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_LayerTriangleFrame(benchmark::State& state)
{
    if (!renderer_up()) {
        state.SkipWithError("no Vulkan device for the renderer");
        rsx_d3d12_backend_shutdown();
        return;
    }
    const float tri[3][9] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0, 1, 0, 0},
                             {0.5f, -0.5f, 0.5f, 0, 1, 0, 1, 0, 0},
                             {0.0f, 0.5f, 0.5f, 0, 0, 1, 1, 0, 0}};
    std::memcpy(d3d12_rd().d3d.basic_vb_map, tri, sizeof tri);
    uint64_t fence_value = 1ull << 40;
    for (auto _ : state)
        if (!layer_frame(&fence_value, 1, true)) {
            state.SkipWithError("a frame failed");
            break;
        }
    rsx_d3d12_backend_shutdown();
}
BENCHMARK(BM_LayerTriangleFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
