// The fragment pipeline cache: a hit of vp_get_fp_pso (the program's digest,
// kept while its bytes stay the same, then the index beside the cache to the
// last of 128 entries) on the trace executor, against a std::unordered_map
// lookup of the same key bytes (the baseline); the index alone, and the scan
// of the entries in order that it stands in for.
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_env.h"
#include "runtime/rsx_shaders/rsx_fp_pipeline.h"
#include "runtime/rsx_shaders/rsx_gpu_context.h"
#include "runtime/rsx_shaders/rsx_shaders_probe.h"
#include "runtime/rsx_shaders/rsx_vp_default.h"
#include "runtime/vm/vm.h"
#include "tests/kit/fp_asm.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>

namespace {

constexpr uint32_t k_entries = 128;   // the hit is the last of them
constexpr uint32_t k_fp = 0x3000 | 1;

struct fp_bench_world {
    gpu_device* dev = nullptr;
    gpu_root_signature* root = nullptr;
    bool ok = false;
    pso_key hit{};
    std::unordered_map<std::string, gpu_pipeline_state*> map;

    fp_bench_world()
    {
        host_setenv("RSX_SHADER_CACHE", "0");
        host_setenv("RSX_SHADER_PAR", "0");
        if (!vm_base && !alloc_guest_vm())
            return;
        gpu_set_executor(gpu_executor::trace);
        if (gpu_failed(gpu_create_device(nullptr, gpu_feature_level_11_0, &dev)))
            return;
        gpu_root_signature_desc rsd;
        rsd.flags = gpu_root_signature_flag_allow_input_assembler_input_layout;
        gpu_blob* blob = nullptr;
        if (gpu_failed(gpu_serialize_root_signature(rsd, gpu_root_signature_version_1, &blob, nullptr)) ||
            gpu_failed(dev->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), &root)))
            return;
        blob->release();
        rsx_gpu_set_context({dev, root, nullptr, nullptr});
        gpu_blob* vs = nullptr;
        if (gpu_failed(gpu_create_blob(64, &vs)))
            return;
        rsx_vp_default_probe().vp_vs = vs;
        rsx_vp_default_probe().vp_gen = 1;
        // A 16-instruction program with a constant.
        fp_program p;
        p.add(fp_ins(RSX_FP_TEX).dst(1).tex(0).src(0, fp_input()).input(4));
        p.add(fp_ins(RSX_FP_MUL).src(0, fp_temp(1)).src(1, fp_const()).constant(0.5f, 0.5f, 0.5f, 1));
        p.add(fp_ins(RSX_FP_ADD).src(0, fp_temp(0)).src(1, fp_temp(1)), 14);
        const std::vector<uint8_t> b = p.bytes();
        memcpy(vm_base + 0xC0000000u + (k_fp & ~3u), b.data(), b.size());
        for (uint32_t i = 0; i < k_entries; i++)
            if (!lookup(i))
                return;
        const rsx_fp_pipelines& c = rsx_fp_pipelines_view();
        hit = c.pso_cache[k_entries - 1].key;
        for (int32_t i = 0; i < c.pso_count; i++) {
            const pso_key& k = c.pso_cache[i].key;
            map.emplace(std::string(reinterpret_cast<const char*>(&k), sizeof k), c.pso_cache[i].pso);
        }
        ok = true;
    }
    // The lookup of entry i's key (blend keys differ, blending off).
    static gpu_pipeline_state* lookup(uint32_t i)
    {
        return vp_get_fp_pso(-1, k_fp, i << 1, 1, gpu_format_r8g8b8a8_unorm, 0x40, 0xF, 0, 0, 0, nullptr, 0, 0);
    }
};

fp_bench_world& world()
{
    static fp_bench_world w;
    return w;
}

void BM_FpPsoCacheHit(benchmark::State& state)
{
    if (!world().ok) {
        state.SkipWithError("the pipelines did not build");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(fp_bench_world::lookup(k_entries - 1));
}
BENCHMARK(BM_FpPsoCacheHit);

void BM_FpPsoIndexAlone(benchmark::State& state)
{
    fp_bench_world& w = world();
    if (!w.ok) {
        state.SkipWithError("the pipelines did not build");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(fp_pso_cache_find(w.hit));
}
BENCHMARK(BM_FpPsoIndexAlone);

void BM_FpPsoScanAlone(benchmark::State& state)
{
    fp_bench_world& w = world();
    if (!w.ok) {
        state.SkipWithError("the pipelines did not build");
        return;
    }
    // The cache's own record, scanned in order to the first equal key.
    const rsx_fp_pipelines& c = rsx_fp_pipelines_view();
    for (auto _ : state) {
        gpu_pipeline_state* found = nullptr;
        for (int32_t i = 0; i < c.pso_count && !found; i++)
            if (pso_key_equal(c.pso_cache[i].key, w.hit))
                found = c.pso_cache[i].pso;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FpPsoScanAlone);

void BM_UnorderedMapOfTheKeyBytes(benchmark::State& state)
{
    fp_bench_world& w = world();
    if (!w.ok) {
        state.SkipWithError("the pipelines did not build");
        return;
    }
    const std::string key(reinterpret_cast<const char*>(&w.hit), sizeof w.hit);
    for (auto _ : state) {
        auto it = w.map.find(key);
        benchmark::DoNotOptimize(it);
    }
}
BENCHMARK(BM_UnorderedMapOfTheKeyBytes);

} // namespace
