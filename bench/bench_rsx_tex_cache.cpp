// The texture cache's two hot paths on the trace executor, each beside the
// work it cannot avoid:
//  - a repeat request within a frame (16 textures asked for in turn, as the
//    16 units of successive draws) against a std::unordered_map lookup of the
//    same six-field keys with the same hash;
//  - the first check in a frame of an unchanged 1024x1024 A8R8G8B8 texture
//    (the frame step that clears the validated flags, the lookup and the
//    sparse hash) against the sparse hash of the same bytes alone.
#include "runtime/host/gpu/gpu.h"
#include "runtime/rsx_shaders/rsx_gpu_context.h"
#include "runtime/rsx_shaders/rsx_tex_cache.h"
#include "runtime/rsx_shaders/rsx_tex_frame.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace {

constexpr uint32_t TEXTURES = 16;
constexpr uint32_t BASE = 0x10000000;
constexpr uint32_t BIG = 0x20000000;

uint64_t s_frames = 0;
uint64_t frames()
{
    return s_frames;
}
bool wait_ok()
{
    return true;
}

// A device, a list and a view heap in the shader code's context, guest memory
// with 16 small textures and one 1024-square one.
struct cache_setup {
    gpu_device* dev = nullptr;
    gpu_command_queue* queue = nullptr;
    gpu_command_allocator* alloc = nullptr;
    gpu_command_list* list = nullptr;
    gpu_descriptor_heap* heap = nullptr;
    bool ok = false;
    cache_setup()
    {
        if (!vm_base && !alloc_guest_vm())
            return;
        gpu_set_executor(gpu_executor::trace);
        if (gpu_failed(gpu_create_device(nullptr, gpu_feature_level_11_0, &dev)))
            return;
        dev->create_command_queue(gpu_command_queue_desc{}, &queue);
        dev->create_command_allocator(gpu_command_list_type_direct, &alloc);
        dev->create_command_list(0, gpu_command_list_type_direct, alloc, nullptr, &list);
        gpu_descriptor_heap_desc hd;
        hd.num_descriptors = 16;
        hd.flags = gpu_descriptor_heap_flag_shader_visible;
        dev->create_descriptor_heap(hd, &heap);
        rsx_gpu_context g{dev, nullptr, &wait_ok, &frames};
        g.cmd_list = list;
        g.srv_heap = heap;
        rsx_gpu_set_context(g);
        for (uint32_t i = 0; i < TEXTURES * 0x4000; ++i)
            vm_base[BASE + i] = uint8_t(i * 131 + (i >> 12));
        for (uint32_t i = 0; i < 1024 * 1024 * 4; ++i)
            vm_base[BIG + i] = uint8_t(i * 7 + (i >> 10));
        ok = true;
    }
    void submit()
    {
        list->close();
        queue->execute_command_lists(1, &list);
        list->reset(alloc, nullptr);
    }
    ~cache_setup()
    {
        tex_cache_release_all();
        rsx_gpu_set_context(rsx_gpu_context{});
        for (gpu_object* o : {static_cast<gpu_object*>(list), static_cast<gpu_object*>(alloc),
                              static_cast<gpu_object*>(queue), static_cast<gpu_object*>(heap),
                              static_cast<gpu_object*>(dev)})
            if (o)
                o->release();
        gpu_set_executor(gpu_executor::vulkan);
    }
};

uint32_t small_address(uint32_t i)
{
    return BASE + i * 0x4000;
}

void BM_TexCacheRepeatRequest(benchmark::State& state)
{
    cache_setup s;
    if (!s.ok) {
        state.SkipWithError("no guest memory or device");
        return;
    }
    for (uint32_t i = 0; i < TEXTURES; ++i)
        vp_upload_tex_slot(small_address(i), 64, 64, 0x85, 0, 1, 0);
    s.submit();
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vp_upload_tex_slot(small_address(i), 64, 64, 0x85, 0, 1, 0));
        i = (i + 1) & (TEXTURES - 1);
    }
}
BENCHMARK(BM_TexCacheRepeatRequest);

struct request_key {
    uint32_t address, width, height, format, cube, pitch;
    bool operator==(const request_key&) const = default;
};
struct request_hash {
    size_t operator()(const request_key& k) const
    {
        return ((k.address * 0x9E3779B1u) ^ (k.width * 0x85EBCA77u) ^ (k.height * 0xC2B2AE3Du) ^ k.format) >> 22;
    }
};

void BM_TexCacheRepeatUnorderedMap(benchmark::State& state)
{
    std::unordered_map<request_key, uint32_t, request_hash> map;
    for (uint32_t i = 0; i < TEXTURES; ++i)
        map.emplace(request_key{small_address(i), 64, 64, 0x85, 0, 0}, i);
    uint32_t i = 0;
    for (auto _ : state) {
        const auto it = map.find(request_key{small_address(i), 64, 64, 0x85, 0, 0});
        benchmark::DoNotOptimize(it == map.end() ? RSX_TEX_NO_SLOT : it->second);
        i = (i + 1) & (TEXTURES - 1);
    }
}
BENCHMARK(BM_TexCacheRepeatUnorderedMap);

void BM_TexCacheFirstCheck1024(benchmark::State& state)
{
    cache_setup s;
    if (!s.ok) {
        state.SkipWithError("no guest memory or device");
        return;
    }
    if (vp_upload_tex_slot(BIG, 1024, 1024, 0x85, 0, 1, 0) == RSX_TEX_NO_SLOT) {
        state.SkipWithError("upload failed");
        return;
    }
    s.submit();
    for (auto _ : state) {
        ++s_frames;
        tex_cache_frame_begin(s_frames);
        benchmark::DoNotOptimize(vp_upload_tex_slot(BIG, 1024, 1024, 0x85, 0, 1, 0));
    }
    if (rsx_tex_cache_view().stats.uploads != 1)
        state.SkipWithError("the unchanged texture was uploaded again");
}
BENCHMARK(BM_TexCacheFirstCheck1024);

void BM_TexCacheSparseHash1024(benchmark::State& state)
{
    cache_setup s;
    if (!s.ok) {
        state.SkipWithError("no guest memory or device");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(tex_csum_sparse(vm_span(BIG, 1024 * 1024 * 4), 1024 * 1024 * 4));
}
BENCHMARK(BM_TexCacheSparseHash1024);

} // namespace
