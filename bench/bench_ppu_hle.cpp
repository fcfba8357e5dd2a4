// The firmware-import dispatcher against a direct call of the same handler:
// the fast table with a trivial fast handler (TOC spill included), and the full
// road with a trivial plain handler (pump, stamp, per-thread cache, r2 restore).
#include "runtime/ppu/ppu_hle.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

namespace {

// Times two handlers, each reached once through ps3_hle_call and once through a function pointer,
// so the difference within a pair is the dispatcher's cost. The dispatcher pair calls prepare
// first, for guest memory and the registrations; the direct pair skips it, since the handlers
// touch no guest memory. All four start from the context that guest builds.
constexpr uint32_t kFastNid = 0x6A4C1E00;
constexpr uint32_t kPlainNid = 0x6A4C1E01;
constexpr uint32_t kSp = 0x0FE80000;

int trivial_fast(ppu_context* ctx)
{
    ctx->gpr[3] = 0;
    return 1;
}

uint64_t trivial_plain(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return r3 + 1;
}

bool prepare()
{
    if (!vm_base && !alloc_guest_vm())
        return false;
    // The library may run a benchmark function several times to settle its iteration count, so the
    // table is reset before the same ids are registered again.
    ps3_hle_reset_for_tests();
    ps3_hle_register_fast(kFastNid, trivial_fast);
    ps3_hle_register(kPlainNid, "trivial_plain", trivial_plain);
    return true;
}

ppu_context guest()
{
    ppu_context ctx{};
    ctx.gpr[1] = kSp;
    ctx.gpr[2] = 0x00ABC000;
    ctx.lr = 0x00012344;
    ctx.tid = 1;
    return ctx;
}

void BM_HleFastPathCall(benchmark::State& state)
{
    if (!prepare())
        return state.SkipWithError("no guest memory");
    ppu_context ctx = guest();
    for (auto _ : state) {
        ps3_hle_call(kFastNid, &ctx);
        benchmark::DoNotOptimize(ctx.gpr[3]);
    }
}
BENCHMARK(BM_HleFastPathCall);

void BM_HleFastHandlerDirect(benchmark::State& state)
{
    ppu_context ctx = guest();
    ps3_hle_fast_fn fn = trivial_fast;
    for (auto _ : state) {
        // Hides the pointer's value from the compiler, which could otherwise inline the handler
        // and leave no call to time.
        benchmark::DoNotOptimize(fn);
        benchmark::DoNotOptimize(fn(&ctx));
    }
}
BENCHMARK(BM_HleFastHandlerDirect);

void BM_HleFullPathPlainCall(benchmark::State& state)
{
    if (!prepare())
        return state.SkipWithError("no guest memory");
    ppu_context ctx = guest();
    for (auto _ : state) {
        ps3_hle_call(kPlainNid, &ctx);
        benchmark::DoNotOptimize(ctx.gpr[3]);
    }
}
BENCHMARK(BM_HleFullPathPlainCall);

void BM_HlePlainHandlerDirect(benchmark::State& state)
{
    ppu_context ctx = guest();
    ps3_hle_fn fn = trivial_plain;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn);
        const uint64_t* g = ctx.gpr;
        // The result feeds the next call's first argument, so from a zeroed gpr[3] three
        // iterations leave 3.
        ctx.gpr[3] = fn(g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10]);
        benchmark::DoNotOptimize(ctx.gpr[3]);
    }
}
BENCHMARK(BM_HlePlainHandlerDirect);

} // namespace
