// The copies draws read, on the Vulkan executor (lavapipe), each beside a
// baseline that records the same barriers into the same kind of list and runs
// it the same way (reset, record, close, execute, GPU wait):
//   - the refresh of a 1280x720 display-depth copy against a clear of that copy;
//   - the conversion of a 1024x1024 depth slot against a clear of its copy;
//   - the display copy of the back buffer against copy_resource between two
//     plain textures of its size;
//   - a kept-display restore against a clear of the back buffer.
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_disp_copy.h"
#include "runtime/d3d12/d3d12_disp_depth.h"
#include "runtime/d3d12/d3d12_ds_convert.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_startup.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_targets.h"
#include "runtime/d3d12/d3d12_window.h"
#include "runtime/host/gpu/gpu.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <utility>

namespace {

constexpr uint32_t k_w = 1280;
constexpr uint32_t k_h = 720;
constexpr uint32_t k_slot_side = 1024;
constexpr uint32_t k_zeta = 0x00300000;

d3d12_renderer& rd()
{
    return d3d12_rd();
}

// The renderer started on lavapipe in an offscreen window; stopped at the end.
struct started_renderer {
    bool ok = false;
    started_renderer()
    {
        // The executor and the window mode are set before init so that they are in force when the
        // renderer starts.
        gpu_set_executor(gpu_executor::vulkan);
        rsx_d3d12_backend_set_window_mode(0, 1);
        ok = rsx_d3d12_backend_init(k_w, k_h, "bench") == 0;
    }
    ~started_renderer()
    {
        // Shuts down only what init brought up. Each benchmark function holds its own
        // started_renderer, so every run has a fresh renderer, and anything made from it must be
        // released before this object goes out of scope.
        if (ok)
            rsx_d3d12_backend_shutdown();
    }
};

// Nothing tracks the state here: `before` must be the state the resource is really in, so each
// caller pairs a barrier with its reverse. d3d12_transition, used for the depth slots, updates a
// stored state instead.
void barrier(gpu_resource* r, gpu_resource_states before, gpu_resource_states after)
{
    gpu_resource_barrier b;
    b.transition = {r, gpu_resource_barrier_all_subresources, before, after};
    rd().d3d.cmd_list->resource_barrier(1, &b);
}

// One list on back buffer 0: reset, what `record` records, close, execute, wait.
bool run_list(const std::function<void()>& record)
{
    d3d12_state& d = rd().d3d;
    // Pins the frame to 0 so that it agrees with allocator 0 and with the back buffer 0 that the
    // callers name.
    d.frame_index = 0;
    // An allocator may be reset only when the GPU has finished with the lists recorded from it;
    // the wait that ends the previous call provides for that.
    if (gpu_failed(d.allocators[0]->reset()) || gpu_failed(d.cmd_list->reset(d.allocators[0], nullptr)))
        return false;
    record();
    if (gpu_failed(d.cmd_list->close()))
        return false;
    d.queue->execute_command_lists(1, &d.cmd_list);
    // Waiting here puts the GPU's work inside the measured time and leaves allocator 0 free for
    // the next pass.
    return wait_for_gpu();
}

// Steps through the heap by the descriptor size: index 3 with an increment of 32 is 96 bytes past
// the start. The index is widened first so that the product is not cut to 32 bits.
gpu_cpu_descriptor_handle at(gpu_descriptor_heap* heap, uint32_t index, uint32_t inc)
{
    gpu_cpu_descriptor_handle h = heap->get_cpu_descriptor_handle_for_heap_start();
    h.ptr += size_t(index) * inc;
    return h;
}

void loop(benchmark::State& st, const std::function<void()>& record)
{
    // A list that fails stops the run at once, so no time is reported for work that was not done.
    for (auto _ : st) {
        if (!run_list(record)) {
            st.SkipWithError("the list did not run");
            break;
        }
    }
    st.SetItemsProcessed(st.iterations());
}

// ---- Display-depth copy.

void dispz_bench(benchmark::State& st, bool refresh)
{
    started_renderer r;
    d3d12_dispz_view v{};
    // Fetching the copy before the loop keeps its creation out of the timing, and v.resource gives
    // the baseline the texture it has to transition.
    if (!r.ok || !d3d12_dispz_copy_get(0x85, k_w, k_h, &v)) {
        st.SkipWithError("no renderer on lavapipe");
        return;
    }
    const d3d12_display_depth& dz = d3d12_dispz_copies_view();
    const float black[4] = {0, 0, 0, 0};
    loop(st, [&] {
        if (refresh) {
            // The main depth is marked as changed on every pass, so each refresh, not just the
            // first, follows a new change.
            d3d12_marks_main_depth_changed();
            d3d12_dispz_refresh(1);
            return;
        }
        gpu_resource_barrier b[2];
        b[0].transition = {rd().d3d.depth, gpu_resource_barrier_all_subresources, gpu_state_depth_write,
                           gpu_state_pixel_shader_resource};
        b[1].transition = {v.resource, gpu_resource_barrier_all_subresources, gpu_state_pixel_shader_resource,
                           gpu_state_render_target};
        rd().d3d.cmd_list->resource_barrier(2, b);
        rd().d3d.cmd_list->clear_render_target_view(at(dz.rtv, 0, rd().d3d.rtv_inc), black, 0, nullptr);
        // Swapping before and after turns the same two barriers into their reverse. Both resources
        // end the pass in the states the next pass names as its starting point.
        std::swap(b[0].transition.state_before, b[0].transition.state_after);
        std::swap(b[1].transition.state_before, b[1].transition.state_after);
        rd().d3d.cmd_list->resource_barrier(2, b);
    });
}

void BM_DisplayDepthCopyRefresh(benchmark::State& st)
{
    dispz_bench(st, true);
}

void BM_BaselineDisplayDepthCopyClear(benchmark::State& st)
{
    dispz_bench(st, false);
}

// ---- Depth-slot conversion.

void dsconv_bench(benchmark::State& st, bool convert)
{
    started_renderer r;
    if (!r.ok) {
        st.SkipWithError("no renderer on lavapipe");
        return;
    }
    // A depth-only pass into the slot and a draw that samples it: the targets
    // pass makes the slot and its RGBA8 copy.
    d3d12_state& d = rd().d3d;
    d.record_count = 2;
    draw_record& pass = d.records[0];
    pass = draw_record{};
    pass.vp = 1;
    // The colour target sits at 0x00310000, away from the depth at 0x00300000, so the search for
    // an offscreen target at k_zeta below cannot match it by mistake.
    pass.rt_offset = k_zeta + 0x10000;
    pass.rt_width = pass.rt_height = k_slot_side;
    pass.depth_only = 1;
    pass.zeta_offset = k_zeta;
    pass.has_zeta = 1;
    draw_record& sampler = d.records[1];
    sampler = draw_record{};
    sampler.vp = 1;
    sampler.rt_offset = 0x00100000;
    sampler.rt_width = sampler.rt_height = 64;
    sampler.tex[0].enabled = 1;
    // The texture offset equals the first record's zeta_offset; this is what ties the sampling
    // draw to the depth slot.
    sampler.tex[0].offset = k_zeta;
    sampler.tex[0].format = 0x85;
    int32_t slot = -1, copy = -1;
    // The lambda runs before run_list returns, so it can fill slot and copy by reference. They
    // stay -1 if the pass made no such target, and that is tested below.
    run_list([&] {
        d3d12_targets_pass();
        for (uint32_t s = 0; s < D3D12_DS_SLOTS; ++s)
            if (d.ds_slot[s].resource && d.ds_slot[s].zeta == k_zeta)
                slot = int32_t(s);
        for (uint32_t t = 0; t < D3D12_OFFSCREEN_RTVS; ++t)
            if (d.off_rt[t].resource && d.off_rt[t].offset == k_zeta)
                copy = int32_t(t);
        // Done through the tracked state, so the conversion and the clear both enter the loop with
        // the copy as a render target.
        if (copy >= 0)
            d3d12_transition(d.off_rt[copy].resource, &d.off_rt[copy].state, gpu_state_render_target);
    });
    // The two records were needed only to make the targets; the batch is emptied so that they are
    // not taken for real draws later.
    d.record_count = 0;
    if (slot < 0 || copy < 0) {
        st.SkipWithError("no depth slot");
        return;
    }
    d3d12_ds_slot& s = d.ds_slot[slot];
    d3d12_off_rt& t = d.off_rt[copy];
    const float black[4] = {0, 0, 0, 0};
    loop(st, [&] {
        if (convert) {
            d3d12_ds_convert(uint32_t(slot), uint32_t(copy));
            return;
        }
        // The baseline takes the slot to shader resource and back to depth write without reading
        // it, so its cost is the barriers plus one clear of the copy.
        d3d12_transition(s.resource, &s.state, gpu_state_pixel_shader_resource);
        d3d12_transition(t.resource, &t.state, gpu_state_render_target);
        d.cmd_list->clear_render_target_view(at(d.offscreen_rtv_heap, uint32_t(copy), d.rtv_inc), black, 0, nullptr);
        d3d12_transition(s.resource, &s.state, gpu_state_depth_write);
    });
}

void BM_DepthSlotConversion(benchmark::State& st)
{
    dsconv_bench(st, true);
}

void BM_BaselineDepthSlotCopyClear(benchmark::State& st)
{
    dsconv_bench(st, false);
}

// ---- Display copy and kept display.

gpu_resource* plain_texture(gpu_resource_states state)
{
    // The caller owns the returned texture and must release it; null means creation failed. The
    // render-target flag is needed because the baseline puts its source through that state.
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_texture2d;
    d.width = k_w;
    d.height = k_h;
    d.format = gpu_format_r8g8b8a8_unorm;
    d.flags = gpu_resource_flag_allow_render_target;
    gpu_resource* r = nullptr;
    if (gpu_failed(rd().d3d.device->create_committed_resource({gpu_heap_type_default}, gpu_heap_flag_none, d, state,
                                                             nullptr, &r)))
        return nullptr;
    return r;
}

void BM_DisplayCopyOfTheBackBuffer(benchmark::State& st)
{
    started_renderer r;
    // Called once before the loop, so any set-up it does is not timed.
    if (!r.ok || !d3d12_disp_copy_for_sampling()) {
        st.SkipWithError("no renderer on lavapipe");
        return;
    }
    gpu_resource* back = rd().d3d.back_buffers[0];
    // The back buffer rests in the present state between lists, so each pass brings it to render
    // target for the copy and then returns it.
    loop(st, [&] {
        barrier(back, gpu_state_present, gpu_state_render_target);
        d3d12_disp_copy_make(0);
        barrier(back, gpu_state_render_target, gpu_state_present);
    });
}

// Two plain textures: the source stands in for the back buffer (present ->
// target, target -> copy source and back, target -> present), the
// destination for the copy (pixel-shader resource <-> copy destination).
void BM_BaselineCopyResourceOfPlainTextures(benchmark::State& st)
{
    started_renderer r;
    // Created in the common state although the first barrier names present: in Direct3D 12 the two
    // are the same state.
    gpu_resource* src = r.ok ? plain_texture(gpu_state_common) : nullptr;
    gpu_resource* dst = r.ok ? plain_texture(gpu_state_pixel_shader_resource) : nullptr;
    if (!src || !dst) {
        st.SkipWithError("no renderer on lavapipe");
        // Either texture may exist without the other, so each is tested and released by itself.
        if (src)
            src->release();
        if (dst)
            dst->release();
        return;
    }
    loop(st, [&] {
        gpu_command_list* cl = rd().d3d.cmd_list;
        barrier(src, gpu_state_present, gpu_state_render_target);
        gpu_resource_barrier b[2];
        b[0].transition = {src, gpu_resource_barrier_all_subresources, gpu_state_render_target, gpu_state_copy_source};
        b[1].transition = {dst, gpu_resource_barrier_all_subresources, gpu_state_pixel_shader_resource,
                           gpu_state_copy_dest};
        cl->resource_barrier(2, b);
        cl->copy_resource(dst, src);
        std::swap(b[0].transition.state_before, b[0].transition.state_after);
        std::swap(b[1].transition.state_before, b[1].transition.state_after);
        cl->resource_barrier(2, b);
        barrier(src, gpu_state_render_target, gpu_state_present);
    });
    // One more wait before the release, as the loop may have stopped early and the GPU must not
    // still be using the textures. Both are released before r shuts the renderer down.
    wait_for_gpu();
    src->release();
    dst->release();
}

void kept_bench(benchmark::State& st, bool restore)
{
    started_renderer r;
    gpu_resource* back = r.ok ? rd().d3d.back_buffers[0] : nullptr;
    bool saved = false;
    if (back) {
        // Saves the display once under the key 0x100 with a last argument of 1; the timed loop
        // passes 0 with the same key to bring it back.
        run_list([&] {
            barrier(back, gpu_state_present, gpu_state_render_target);
            saved = keep_disp_copy(0, 0x100, 1) == 1;
            barrier(back, gpu_state_render_target, gpu_state_present);
        });
    }
    // Covers both failures, since saved also stays false when the renderer did not start and back
    // is null.
    if (!saved) {
        st.SkipWithError("no renderer on lavapipe");
        return;
    }
    // The first descriptor in the heap, used with back buffer 0; it is fetched once so that the
    // lookup is not timed.
    const gpu_cpu_descriptor_handle rtv = rd().d3d.rtv_heap->get_cpu_descriptor_handle_for_heap_start();
    const float grey[4] = {0.25f, 0.25f, 0.25f, 1.0f};
    loop(st, [&] {
        barrier(back, gpu_state_present, gpu_state_render_target);
        if (restore)
            keep_disp_copy(0, 0x100, 0);
        else
            rd().d3d.cmd_list->clear_render_target_view(rtv, grey, 0, nullptr);
        barrier(back, gpu_state_render_target, gpu_state_present);
    });
}

void BM_KeptDisplayRestore(benchmark::State& st)
{
    kept_bench(st, true);
}

void BM_BaselineBackBufferClear(benchmark::State& st)
{
    kept_bench(st, false);
}

// Measured in wall-clock time because the calling thread spends part of each pass waiting for the
// GPU, which its own CPU time would leave out.
BENCHMARK(BM_DisplayDepthCopyRefresh)->UseRealTime();
BENCHMARK(BM_BaselineDisplayDepthCopyClear)->UseRealTime();
BENCHMARK(BM_DepthSlotConversion)->UseRealTime();
BENCHMARK(BM_BaselineDepthSlotCopyClear)->UseRealTime();
BENCHMARK(BM_DisplayCopyOfTheBackBuffer)->UseRealTime();
BENCHMARK(BM_BaselineCopyResourceOfPlainTextures)->UseRealTime();
BENCHMARK(BM_KeptDisplayRestore)->UseRealTime();
BENCHMARK(BM_BaselineBackBufferClear)->UseRealTime();

} // namespace
