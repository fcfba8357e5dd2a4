// Present of a cleared 1280x720 frame through the renderer (its replay of an
// empty batch: the back buffer cleared, the display rectangle cleared, the
// list executed, Present, the next back buffer) against the graphics layer's
// own clear-and-present path on a device of its own (barrier, the back buffer
// and a depth buffer of the renderer's size bound and cleared, barrier,
// execute, fence wait, Present). Both present into an offscreen window on the
// Vulkan executor, so the figure is the renderer's overhead over the layer.
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_startup.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_window.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_window.h"
#include "runtime/host/host_event.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>

namespace {

constexpr uint32_t k_w = 1280;
constexpr uint32_t k_h = 720;

// The layer's loop, as its window test drives it.
struct layer_frames {
    // Set by the constructor's last step, so it is true only when everything before it succeeded.
    bool ok = false;
    gpu_factory* factory = nullptr;
    gpu_device* device = nullptr;
    gpu_command_queue* queue = nullptr;
    gpu_command_allocator* alloc = nullptr;
    gpu_command_list* list = nullptr;
    gpu_fence* fence = nullptr;
    gpu_descriptor_heap* rtv_heap = nullptr;
    gpu_descriptor_heap* dsv_heap = nullptr;
    gpu_resource* depth = nullptr;
    gpu_swap_chain* swap = nullptr;
    gpu_resource* back[2] = {};
    gpu_window* window = nullptr;
    host_event done{};
    // The last value signalled. The fence starts at 0 and the value is raised before each signal,
    // so the first frame waits for 1.
    uint64_t fence_value = 0;
    uint32_t rtv_inc = 0;
    uint32_t depth_w = 0, depth_h = 0;

    // Creates the objects in the order they depend on each other and returns at the first failure.
    // Pointers not reached stay null, which the destructor skips, so a half-built object can still
    // be destroyed.
    layer_frames()
    {
        gpu_set_executor(gpu_executor::vulkan);
        if (gpu_failed(gpu_create_factory(&factory)) ||
            gpu_failed(gpu_create_device(nullptr, gpu_feature_level_11_0, &device)) ||
            gpu_failed(device->create_command_queue({}, &queue)) ||
            gpu_failed(device->create_command_allocator(gpu_command_list_type_direct, &alloc)) ||
            gpu_failed(device->create_command_list(0, gpu_command_list_type_direct, alloc, nullptr, &list)) ||
            gpu_failed(device->create_fence(0, 0, &fence)) ||
            gpu_failed(device->create_descriptor_heap({gpu_descriptor_heap_type_rtv, 2}, &rtv_heap)) ||
            gpu_failed(device->create_descriptor_heap({gpu_descriptor_heap_type_dsv, 1}, &dsv_heap)))
            return;
        // The renderer clears its depth buffer with the back buffer every frame: the same here.
        gpu_resource_desc dd;
        dd.dimension = gpu_resource_dimension_texture2d;
        // The size comes from the renderer's own function rather than from the window, so both
        // benchmarks clear a depth buffer of the same size.
        d3d12_depth_size(k_w, k_h, &depth_w, &depth_h);
        dd.width = depth_w;
        dd.height = depth_h;
        // The resource is typeless, while the clear value and the view below name the concrete
        // depth-stencil format, because neither can be typeless in D3D12.
        dd.format = gpu_format_r24g8_typeless;
        dd.flags = gpu_resource_flag_allow_depth_stencil;
        gpu_clear_value clear;
        clear.format = gpu_format_d24_unorm_s8_uint;
        // The same depth and stencil that frame() clears to. In D3D12 a clear that matches the
        // value given at creation can take the fast path; change both together.
        clear.depth_stencil = {1.0f, 0};
        if (gpu_failed(device->create_committed_resource({gpu_heap_type_default}, gpu_heap_flag_none, dd,
                                                         gpu_state_depth_write, &clear, &depth)))
            return;
        gpu_depth_stencil_view_desc dsv;
        dsv.format = gpu_format_d24_unorm_s8_uint;
        dsv.view_dimension = gpu_dsv_dimension_texture2d;
        device->create_depth_stencil_view(depth, &dsv, dsv_heap->get_cpu_descriptor_handle_for_heap_start());
        gpu_window_desc wd;
        wd.width = k_w;
        wd.height = k_h;
        wd.offscreen = true;
        window = gpu_window_create(wd);
        gpu_swap_chain_desc sd;
        sd.width = k_w;
        sd.height = k_h;
        if (!window || gpu_failed(factory->create_swap_chain_for_window(queue, window, sd, &swap)))
            return;
        // Must be read before the loop below calls rtv(). While it is still 0, both views would
        // land on the first descriptor.
        rtv_inc = device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_rtv);
        for (uint32_t i = 0; i < 2; ++i) {
            if (gpu_failed(swap->get_buffer(i, &back[i])))
                return;
            device->create_render_target_view(back[i], nullptr, rtv(i));
        }
        host_event_init(&done, false, false);
        // A new D3D12 command list starts open, but frame() begins by resetting it, which needs a
        // closed list. It is therefore closed here with nothing recorded.
        ok = gpu_succeeded(list->close());
    }
    // Releases the objects roughly in reverse order of creation: the back buffers before their
    // swap chain, and the device and factory at the end. The window goes after the swap chain that
    // was made for it.
    ~layer_frames()
    {
        for (gpu_object* o : std::initializer_list<gpu_object*>{back[0], back[1], swap, depth, dsv_heap, rtv_heap, fence, list, alloc,
                                                                queue, device, factory})
            if (o)
                o->release();
        gpu_window_release(window);
    }
    // The descriptor of back buffer i, which must be 0 or 1 because the heap holds two. With an
    // increment of 32, for example, index 1 lies 32 bytes after the heap's start.
    gpu_cpu_descriptor_handle rtv(uint32_t i)
    {
        gpu_cpu_descriptor_handle h = rtv_heap->get_cpu_descriptor_handle_for_heap_start();
        h.ptr += size_t(i) * rtv_inc;
        return h;
    }
    // Records a transition of the whole resource. The before state must be the one the resource is
    // really in at that point of the list.
    void barrier(gpu_resource* r, gpu_resource_states before, gpu_resource_states after)
    {
        gpu_resource_barrier b;
        b.transition = {r, gpu_resource_barrier_all_subresources, before, after};
        list->resource_barrier(1, &b);
    }
    // Records, submits and presents one frame, and returns false at the first failure. The caller
    // should then stop, since the list may be left open or the GPU still busy.
    bool frame(const float colour[4])
    {
        // Asked anew each frame, because Present moves on to another buffer.
        const uint32_t i = swap->get_current_back_buffer_index();
        // One allocator is enough because the previous frame waited on its fence before returning.
        // Without that wait, this reset could take memory from commands still being executed.
        if (gpu_failed(alloc->reset()) || gpu_failed(list->reset(alloc, nullptr)))
            return false;
        gpu_cpu_descriptor_handle h = rtv(i);
        const gpu_cpu_descriptor_handle d = dsv_heap->get_cpu_descriptor_handle_for_heap_start();
        barrier(back[i], gpu_state_present, gpu_state_render_target);
        list->om_set_render_targets(1, &h, false, &d);
        list->clear_render_target_view(h, colour, 0, nullptr);
        list->clear_depth_stencil_view(d, gpu_clear_flag_depth | gpu_clear_flag_stencil, 1.0f, 0, 0, nullptr);
        // The buffer has to be back in the present state before Present, and this also matches the
        // first barrier when its turn comes again.
        barrier(back[i], gpu_state_render_target, gpu_state_present);
        if (gpu_failed(list->close()))
            return false;
        queue->execute_command_lists(1, &list);
        // Waits on the CPU for this frame's own value, so no two frames overlap on the GPU. The
        // event is registered after the signal is queued; a value already reached still sets it. A
        // wait that fails ends the frame without a Present.
        if (gpu_failed(queue->signal(fence, ++fence_value)) ||
            gpu_failed(fence->set_event_on_completion(fence_value, &done)) || !host_event_wait(&done, 10000000))
            return false;
        return gpu_succeeded(swap->present(1, 0));
    }
};

void BM_LayerClearAndPresent1280x720(benchmark::State& state)
{
    // The device, window and swap chain are made before the loop, so only the frames are timed.
    layer_frames f;
    if (!f.ok) {
        state.SkipWithError("no Vulkan device with a swap chain");
        return;
    }
    const float colour[4] = {0.125f, 0.1875f, 0.25f, 1.0f};
    for (auto _ : state)
        if (!f.frame(colour)) {
            // SkipWithError marks the run as failed but does not leave the loop, hence the break.
            state.SkipWithError("a frame failed");
            break;
        }
}
// Runs for at least a second, so that the average rests on many frames.
BENCHMARK(BM_LayerClearAndPresent1280x720)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_RendererPresentOfAClearedFrame1280x720(benchmark::State& state)
{
    gpu_set_executor(gpu_executor::vulkan);
    rsx_d3d12_backend_set_window_mode(0, 1);   // offscreen, like the baseline's window
    std::fflush(stderr);
    if (rsx_d3d12_backend_init(k_w, k_h, "bench") != 0) {
        state.SkipWithError("the renderer did not start");
        return;
    }
    // The baseline's clear colour, set after init so that the start-up cannot replace it.
    d3d12_rd().d3d.display_clear[0] = 0.125f;
    d3d12_rd().d3d.display_clear[1] = 0.1875f;
    d3d12_rd().d3d.display_clear[2] = 0.25f;
    for (auto _ : state)
        d3d12_replay("present", 1);
    // Read before the shutdown. It is the renderer's own count of frames, to set beside the number
    // of iterations.
    state.counters["frames"] = double(d3d12_rd().d3d.frame_count.load());
    rsx_d3d12_backend_shutdown();
}
BENCHMARK(BM_RendererPresentOfAClearedFrame1280x720)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
