// The register-file dispatcher over a frame of methods against the bare work
// of its register file: each word stored at its offset.
#include "runtime/rsx_alt/rsx_dispatch.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct method_word {
    uint32_t method, data;
};

// A frame of 100,000 methods in the shape titles send: state runs, constant
// bursts, immediate vertices inside begin/end, and draws.
std::vector<method_word> frame_methods()
{
    std::vector<method_word> f;
    f.reserve(100000);
    uint32_t seed = 1;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    while (f.size() < 100000) {
        for (uint32_t i = 0; i < 12; ++i)   // state
            f.push_back({0x0300 + 4 * (next() % 64), next()});
        f.push_back({0x1EFC, next() % 480});
        for (uint32_t i = 0; i < 32; ++i)   // a burst of eight constants
            f.push_back({0x1F00 + 4 * i, next()});
        f.push_back({0x1808, 5});
        for (uint32_t v = 0; v < 6; ++v) {
            f.push_back({0x1E44, next()});   // one-float attribute 1
            f.push_back({0x1880, next()});   // two-float attribute 0, completing the vertex
            f.push_back({0x1884, next()});
        }
        f.push_back({0x1808, 0});
        f.push_back({0x1814, (2u << 24) | (next() & 0xFFFF)});
    }
    f.resize(100000);
    return f;
}

void count_vertex(void* ctx, rsx_dispatch_state*)
{
    ++*static_cast<uint64_t*>(ctx);
}

void count_draw(void* ctx, rsx_dispatch_state*, uint32_t, uint32_t count)
{
    *static_cast<uint64_t*>(ctx) += count;
}

void BM_RsxDispatchFrameOf100kMethods(benchmark::State& state)
{
    const std::vector<method_word> frame = frame_methods();
    static auto s = std::make_unique<rsx_dispatch_state>();
    uint64_t seen = 0;
    rsx_dispatch_sinks sinks{};
    sinks.ctx = &seen;
    sinks.immediate_vertex = count_vertex;
    sinks.draw_arrays = count_draw;
    rsx_dispatch_init(s.get(), &sinks);
    for (auto _ : state) {
        for (const method_word& w : frame)
            rsx_dispatch_method(s.get(), w.method, w.data);
        benchmark::DoNotOptimize(seen);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(BM_RsxDispatchFrameOf100kMethods)->Unit(benchmark::kMicrosecond);

// The baseline: the same words stored at their offsets in a register file of
// the same size, one out-of-line call per method as the dispatcher takes.
__attribute__((noinline)) void store_word(uint32_t* regs, uint32_t method, uint32_t data)
{
    regs[(method & 0xFFFCu) >> 2] = data;
}

void BM_RsxDispatchBaselineStoreEachWord(benchmark::State& state)
{
    const std::vector<method_word> frame = frame_methods();
    static auto regs = std::make_unique<uint32_t[]>(RSX_DSP_REGS);
    for (auto _ : state) {
        for (const method_word& w : frame)
            store_word(regs.get(), w.method, w.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(BM_RsxDispatchBaselineStoreEachWord)->Unit(benchmark::kMicrosecond);

} // namespace
