// The upload of a changed 1024x1024 linear A8R8G8B8 texture through the
// texture cache on the Vulkan executor (the content check that finds the
// change, the decode into the upload ring, the refill in place with its two
// barriers, the list run and a fence wait) against the layer's own copy of the
// same 4 MiB into a texture of the same shape (a memcpy into a mapped upload
// buffer, the same two barriers and one region copy, the list run and the
// wait). Both iterations change one word of the guest texture first.
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_event.h"
#include "runtime/rsx_shaders/rsx_gpu_context.h"
#include "runtime/rsx_shaders/rsx_tex_cache.h"
#include "runtime/rsx_shaders/rsx_tex_frame.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

namespace {

// Used as an offset from vm_base; the 4 MiB texture covers guest addresses 0x30000000 to
// 0x303FFFFF.
constexpr uint32_t UPLOAD_EA = 0x30000000;
constexpr uint32_t SIDE = 1024;
constexpr uint32_t LINEAR_ARGB8 = 0xA5;

// Lives outside the benchmark so that frame numbers keep rising when the library enters the
// function again with another iteration count.
uint64_t s_upload_frames = 0;
uint64_t upload_frames()
{
    return s_upload_frames;
}
// Returns true without waiting for anything; in this benchmark run() does the waiting, on the
// fence after each list.
bool upload_wait_ok()
{
    return true;
}

// Owns the GPU objects for one benchmark entry, built and torn down outside the timed loop. The
// constructor returns at the first failure and sets ok only at its very end, so callers must test
// ok before using the other fields; those not reached stay null.
struct vk_upload_setup {
    gpu_device* dev = nullptr;
    gpu_command_queue* queue = nullptr;
    gpu_command_allocator* alloc = nullptr;
    gpu_command_list* list = nullptr;
    gpu_descriptor_heap* heap = nullptr;
    gpu_fence* fence = nullptr;
    host_event done;
    // The last fence value signalled. The fence starts at 0 and run() raises this first, so the
    // first run waits for 1.
    uint64_t value = 0;
    bool ok = false;

    vk_upload_setup()
    {
        host_event_init(&done, false, false);
        // Guest memory is allocated by the first setup and kept by the destructor, so later setups
        // find vm_base already set.
        if (!vm_base && !alloc_guest_vm())
            return;
        gpu_set_executor(gpu_executor::vulkan);
        if (gpu_failed(gpu_create_device(nullptr, gpu_feature_level_11_0, &dev)))
            return;
        gpu_descriptor_heap_desc hd;
        hd.num_descriptors = 16;
        hd.flags = gpu_descriptor_heap_flag_shader_visible;
        // The order matters: the list is created on the allocator, and the chain stops at the
        // first failure.
        if (gpu_failed(dev->create_command_queue(gpu_command_queue_desc{}, &queue)) ||
            gpu_failed(dev->create_command_allocator(gpu_command_list_type_direct, &alloc)) ||
            gpu_failed(dev->create_command_list(0, gpu_command_list_type_direct, alloc, nullptr, &list)) ||
            gpu_failed(dev->create_descriptor_heap(hd, &heap)) || gpu_failed(dev->create_fence(0, 0, &fence)))
            return;
        rsx_gpu_context g{dev, nullptr, &upload_wait_ok, &upload_frames};
        g.cmd_list = list;
        g.srv_heap = heap;
        rsx_gpu_set_context(g);
        // Without the shifted term the bytes would repeat every 256 and all rows would be alike.
        // With it each 4096-byte row starts 4 higher than the one before: byte 0 is 0, byte 4096
        // is 28672 + 4, which is 4 in its low eight bits.
        for (uint32_t i = 0; i < SIDE * SIDE * 4; ++i)
            vm_base[UPLOAD_EA + i] = uint8_t(i * 7 + (i >> 10));
        ok = true;
    }
    // Runs the list, waits for it and opens it again.
    bool run()
    {
        // The list must be open for recording on entry, and is open again only when this returns
        // true.
        if (gpu_failed(list->close()))
            return false;
        queue->execute_command_lists(1, &list);
        queue->signal(fence, ++value);
        fence->set_event_on_completion(value, &done);
        host_event_wait(&done, -1);
        // Resetting the allocator reuses the memory behind the recorded commands, so it has to
        // come after the wait, and before the list is reopened on it.
        return !gpu_failed(alloc->reset()) && !gpu_failed(list->reset(alloc, nullptr));
    }
    ~vk_upload_setup()
    {
        // The cache lets go of its textures while the context and device still exist. The context
        // is then cleared, since it points at the list, heap and device released below.
        tex_cache_release_all();
        rsx_gpu_set_context(rsx_gpu_context{});
        // The device goes last, after the objects created from it. Null entries come from a
        // constructor that stopped early.
        for (gpu_object* o : {static_cast<gpu_object*>(list), static_cast<gpu_object*>(alloc),
                              static_cast<gpu_object*>(queue), static_cast<gpu_object*>(heap),
                              static_cast<gpu_object*>(fence), static_cast<gpu_object*>(dev)})
            if (o)
                o->release();
    }
};

void BM_TexCacheUpload1024OnVulkan(benchmark::State& state)
{
    vk_upload_setup s;
    if (!s.ok) {
        state.SkipWithError("no guest memory or Vulkan device");
        return;
    }
    // The first upload stays outside the timing, so the loop measures refills of a texture the
    // cache already holds.
    if (vp_upload_tex_slot(UPLOAD_EA, SIDE, SIDE, LINEAR_ARGB8, 0, 1, SIDE * 4) == RSX_TEX_NO_SLOT || !s.run()) {
        state.SkipWithError("the first upload failed");
        return;
    }
    uint32_t n = 0;
    for (auto _ : state) {
        // The counter differs from the word left by the previous iteration, so the contents change
        // each time. The first value, 1, also differs from the fill's opening bytes 0, 7, 14, 21.
        std::memcpy(vm_base + UPLOAD_EA, &++n, 4);
        // Raised before the call, so the number passed here is the one upload_frames() reports
        // during the upload.
        tex_cache_frame_begin(++s_upload_frames);
        if (vp_upload_tex_slot(UPLOAD_EA, SIDE, SIDE, LINEAR_ARGB8, 0, 1, SIDE * 4) == RSX_TEX_NO_SLOT || !s.run()) {
            state.SkipWithError("an upload failed");
            return;
        }
    }
    // Fewer uploads than iterations would mean that some changed textures were not uploaded, and
    // the time would not be that of an upload.
    if (rsx_tex_cache_view().stats.uploads < uint64_t(state.iterations()))
        state.SkipWithError("the change was not seen");
    state.SetBytesProcessed(int64_t(state.iterations()) * SIDE * SIDE * 4);
}
BENCHMARK(BM_TexCacheUpload1024OnVulkan)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_LayerCopyOf4MiBIntoATextureOnVulkan(benchmark::State& state)
{
    vk_upload_setup s;
    if (!s.ok) {
        state.SkipWithError("no guest memory or Vulkan device");
        return;
    }
    gpu_resource_desc td;
    td.dimension = gpu_resource_dimension_texture2d;
    td.width = SIDE;
    td.height = SIDE;
    td.format = gpu_format_r8g8b8a8_unorm;
    gpu_resource* tex = nullptr;
    gpu_resource* buf = nullptr;
    gpu_resource_desc bd;
    bd.dimension = gpu_resource_dimension_buffer;
    bd.width = uint64_t(SIDE) * SIDE * 4;
    bd.layout = gpu_texture_layout_row_major;
    void* map = nullptr;
    // The texture starts in the state that the loop's first barrier names as its old state and its
    // second one restores, so each iteration finds it the same.
    if (gpu_failed(s.dev->create_committed_resource({gpu_heap_type_default}, 0, td, gpu_state_pixel_shader_resource,
                                                    nullptr, &tex)) ||
        gpu_failed(s.dev->create_committed_resource({gpu_heap_type_upload}, 0, bd, gpu_state_generic_read, nullptr,
                                                    &buf)) ||
        gpu_failed(buf->map(0, nullptr, &map))) {
        state.SkipWithError("no texture or upload buffer");
        return;
    }
    gpu_placed_subresource_footprint fp{};
    s.dev->get_copyable_footprints(td, 0, 1, 0, &fp, nullptr, nullptr, nullptr);
    uint32_t n = 0;
    for (auto _ : state) {
        std::memcpy(vm_base + UPLOAD_EA, &++n, 4);
        // One block copy is enough only while the footprint's row pitch equals the guest's 1024 *
        // 4 = 4096 bytes; a wider pitch would need a copy per row. The mapped buffer can be
        // overwritten here because run() has waited for the previous copy.
        std::memcpy(map, vm_base + UPLOAD_EA, size_t(SIDE) * SIDE * 4);
        gpu_resource_barrier b;
        b.transition = {tex, gpu_resource_barrier_all_subresources, gpu_state_pixel_shader_resource,
                        gpu_state_copy_dest};
        s.list->resource_barrier(1, &b);
        gpu_texture_copy_location dst;
        dst.resource = tex;
        dst.type = gpu_texture_copy_type_subresource_index;
        dst.subresource_index = 0;
        gpu_texture_copy_location src;
        src.resource = buf;
        src.type = gpu_texture_copy_type_placed_footprint;
        src.placed_footprint = fp;
        // The null box takes the whole source, placed at the texture's origin.
        s.list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
        b.transition = {tex, gpu_resource_barrier_all_subresources, gpu_state_copy_dest,
                        gpu_state_pixel_shader_resource};
        s.list->resource_barrier(1, &b);
        if (!s.run()) {
            state.SkipWithError("a copy failed");
            // Leaves the loop instead of returning, so the unmap and releases below still run.
            break;
        }
    }
    // Both resources are released here, before the destructor of s releases the device.
    buf->unmap(0, nullptr);
    buf->release();
    tex->release();
    state.SetBytesProcessed(int64_t(state.iterations()) * SIDE * SIDE * 4);
}
BENCHMARK(BM_LayerCopyOf4MiBIntoATextureOnVulkan)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace
