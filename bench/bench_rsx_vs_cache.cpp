// The vertex-shader cache: a hit of vp_get_vs on a 64-instruction program
// (the memo's byte comparison of the program, 1 KiB), against the FNV-1a hash
// over the same bytes that a lookup without the memo starts with, and a plain
// memcmp of them (the baselines).
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/host_env.h"
#include "runtime/rsx_shaders/rsx_vs_cache.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// A program of 64 MAD instructions, the last with the end bit.
struct program_state {
    std::unique_ptr<rsx_state> st = std::make_unique<rsx_state>();
    std::vector<uint32_t> copy;
    program_state()
    {
        memset(st.get(), 0, sizeof(rsx_state));
        for (uint32_t i = 0; i < 64; i++) {
            // MAD r1, v0, c[i], r1: vector op 4, input 0, constant i, temporary sources.
            uint32_t* d = st->program + 4 * i;
            d[0] = 1u << 15 | 7u << 10 | 0x1Bu << 2;
            d[1] = 4u << 22 | i << 12 | 0x2u << 0;
            d[2] = 0x1Bu << 23 | (3u | 0x1Bu << 8) << 6;
            d[3] = 31u << 2 | 63u << 7 | 0xFu << 13 | (i == 63 ? 1u : 0u);
        }
        st->program_size = 64 * 16;
        copy.assign(st->program, st->program + 64 * 4);
    }
};

const program_state& program()
{
    static program_state p = [] {
        host_setenv("RSX_SHADER_CACHE", "0");
        host_setenv("RSX_SHADER_PAR", "0");
        return program_state();
    }();
    return p;
}

void BM_VsCacheHit(benchmark::State& state)
{
    const program_state& p = program();
    if (vp_get_vs(p.st.get()) < 0) {
        state.SkipWithError("the program did not build");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(vp_get_vs(p.st.get()));
}
BENCHMARK(BM_VsCacheHit);

void BM_Fnv1aOverTheProgram(benchmark::State& state)
{
    const program_state& p = program();
    const auto* b = reinterpret_cast<const uint8_t*>(p.st->program);
    for (auto _ : state) {
        uint32_t h = 0x811C9DC5u;
        for (uint32_t i = 0; i < p.st->program_size; i++)
            h = (h ^ b[i]) * 0x01000193u;
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_Fnv1aOverTheProgram);

void BM_MemcmpOfTheProgram(benchmark::State& state)
{
    const program_state& p = program();
    for (auto _ : state) {
        benchmark::DoNotOptimize(memcmp(p.st->program, p.copy.data(), p.st->program_size));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcmpOfTheProgram);

} // namespace
