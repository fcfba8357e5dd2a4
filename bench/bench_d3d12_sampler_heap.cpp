// The sampler slot of a unit whose state is already in the heap (vp_sampler's
// hit) against a std::unordered_map lookup of the same 16-byte key with the
// same hash. Both build the key from the unit's registers (guest mips on); 64 states, looked
// up in turn as the 16 units of successive draws would.
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_sampler_slot.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/rsx_shaders/rsx_samplers.h"
#include "runtime/rsx_shaders/rsx_tex_unit.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint32_t STATES = 64;

struct key_hash {
    size_t operator()(const d3d12_sampler_key& k) const
    {
        const uint32_t h = k.address * 0x9E3779B1u ^ k.filter * 0x85EBCA77u ^ k.control * 0xC2B2AE3Du ^
                           k.border * 0x27D4EB2Fu;
        return (h >> 15) ^ h;
    }
};

std::vector<bound_tex_unit> units()
{
    std::vector<bound_tex_unit> out(STATES);
    for (uint32_t i = 0; i < STATES; ++i) {
        bound_tex_unit& t = out[i];
        t.enabled = 1;
        t.address_modes = 0x010101 + (i & 3) * 0x010101;
        t.filter = (2u << 24) | (((i >> 2) & 7) << 16) | (i * 17 & 0xFF);
        t.control0 = (i >> 5) << 4;
        t.border_colour = 0xFF000000u | i;
    }
    return out;
}

// The sampler heap on the trace executor, as start-up leaves it.
struct heap_setup {
    gpu_device* dev = nullptr;
    gpu_descriptor_heap* heap = nullptr;
    heap_setup()
    {
        gpu_set_executor(gpu_executor::trace);
        gpu_create_device(nullptr, gpu_feature_level_11_0, &dev);
        gpu_descriptor_heap_desc hd;
        hd.type = gpu_descriptor_heap_type_sampler;
        hd.num_descriptors = D3D12_SAMPLER_HEAP_SIZE;
        hd.flags = gpu_descriptor_heap_flag_shader_visible;
        dev->create_descriptor_heap(hd, &heap);
        auto& d = d3d12_rd().d3d;
        std::fill(std::begin(d.sampler_buckets), std::end(d.sampler_buckets), uint16_t(0));
        d.device = dev;
        d.sampler_heap = heap;
        d.sampler_inc = dev->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_sampler);
        d.sampler_count = vp_sampler_defaults(dev, heap, d.sampler_inc);
    }
    ~heap_setup()
    {
        auto& d = d3d12_rd().d3d;
        d.device = nullptr;
        d.sampler_heap = nullptr;
        heap->release();
        dev->release();
        gpu_set_executor(gpu_executor::vulkan);
    }
};

void BM_VpSamplerHit(benchmark::State& state)
{
    heap_setup setup;
    const std::vector<bound_tex_unit> u = units();
    for (uint32_t i = 0; i < STATES; ++i)
        vp_sampler(u[i], 0, i & 15);
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vp_sampler(u[i], 0, i & 15));
        i = (i + 1) & (STATES - 1);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_VpSamplerHit);

void BM_VpSamplerUnorderedMap(benchmark::State& state)
{
    const std::vector<bound_tex_unit> u = units();
    std::unordered_map<d3d12_sampler_key, uint32_t, key_hash> map;
    for (uint32_t i = 0; i < STATES; ++i)
        map.emplace(d3d12_sampler_key_of(u[i], 0, true), 2 + i);
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(d3d12_sampler_key_of(u[i], 0, true))->second);
        i = (i + 1) & (STATES - 1);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_VpSamplerUnorderedMap);

} // namespace
