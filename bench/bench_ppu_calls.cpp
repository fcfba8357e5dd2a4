// Indirect calls of translated code on a cache hit against a direct call of the
// same function through a function pointer (the baseline) and against the
// floor of an out-of-line dispatcher (a call that only calls on), and a chain of tail
// branches through the trampoline against a loop of direct calls.
#include "runtime/ppu/ppu_registry.h"

#include <benchmark/benchmark.h>

namespace {

constexpr uint32_t kCallee = 0x00010100;
constexpr uint32_t kHop = 0x00010200;
constexpr uint64_t kChain = 1000000;

__attribute__((noinline)) void callee(ppu_context* ctx)
{
    ++ctx->gpr[3];
}

void hop_b(ppu_context* ctx);

__attribute__((noinline)) void hop_a(ppu_context* ctx)
{
    if (--ctx->gpr[3])
        g_trampoline_fn = hop_b;
}

__attribute__((noinline)) void hop_b(ppu_context* ctx)
{
    if (--ctx->gpr[3])
        g_trampoline_fn = hop_a;
}

__attribute__((noinline)) void countdown(ppu_context* ctx)
{
    --ctx->gpr[3];
}

void BM_DirectCallThroughPointer(benchmark::State& state)
{
    ppu_context ctx{};
    ppu_recomp_fn fn = callee;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn);
        fn(&ctx);
    }
    benchmark::DoNotOptimize(ctx.gpr[3]);
}

// The floor of any out-of-line indirect call: a call into a function that
// only makes the call through the pointer it is given.
__attribute__((noinline)) void dispatch_only(ppu_context* ctx, ppu_recomp_fn fn)
{
    fn(ctx);
}

void BM_OutOfLineDispatchThroughPointer(benchmark::State& state)
{
    ppu_context ctx{};
    ppu_recomp_fn fn = callee;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn);
        dispatch_only(&ctx, fn);
    }
    benchmark::DoNotOptimize(ctx.gpr[3]);
}

void BM_IndirectCallCacheHit(benchmark::State& state)
{
    ppu_register_function(kCallee, callee);
    ppu_context ctx{};
    ctx.ctr = kCallee;
    ps3_indirect_call(&ctx);   // fills the cache
    for (auto _ : state)
        ps3_indirect_call(&ctx);
    benchmark::DoNotOptimize(ctx.gpr[3]);
}

void BM_DirectCallLoop1M(benchmark::State& state)
{
    ppu_context ctx{};
    ppu_recomp_fn fn = countdown;
    for (auto _ : state) {
        ctx.gpr[3] = kChain;
        for (uint64_t i = 0; i < kChain; ++i) {
            benchmark::DoNotOptimize(fn);
            fn(&ctx);
        }
    }
    benchmark::DoNotOptimize(ctx.gpr[3]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kChain));
}

void BM_TrampolineChain1M(benchmark::State& state)
{
    ppu_register_function(kHop, hop_a);
    ppu_context ctx{};
    for (auto _ : state) {
        ctx.gpr[3] = kChain;
        ctx.ctr = kHop;
        ps3_indirect_call(&ctx);   // hop_a, then the dispatch drains the chain
    }
    benchmark::DoNotOptimize(ctx.gpr[3]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kChain));
}

} // namespace

BENCHMARK(BM_DirectCallThroughPointer);
BENCHMARK(BM_OutOfLineDispatchThroughPointer);
BENCHMARK(BM_IndirectCallCacheHit);
BENCHMARK(BM_DirectCallLoop1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrampolineChain1M)->Unit(benchmark::kMillisecond);
