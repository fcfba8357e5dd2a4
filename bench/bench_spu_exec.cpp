// SPU execution against plain baselines: a trampoline hop and a call with its
// drain against a direct call, a dispatch-cache hit against a table load,
// local-store quadword moves against memcpy, and the fingerprint of 256 KiB
// against memcpy of the same bytes.
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_fn_registry.h"
#include "runtime/spu/spu_program_registry.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Times pieces of SPU execution next to plain host code that does comparable work. The call,
// trampoline, lookup and quadword benchmarks run on a context built by fresh, whose image id
// matches the one register_table registers under. Small noinline callees do almost nothing, so the
// timing is mostly the cost of getting to them. Register 3 carries the count that the callees
// change, and in the chain benchmarks it must be refilled before each pass.
constexpr int32_t kImage = 0x7E000501;
// One iteration of a chain benchmark makes this many calls, which spreads the cost of entering and
// leaving the driver thinly over them.
constexpr uint64_t kChain = 1000000;

std::unique_ptr<spu_context> fresh()
{
    auto ctx = std::make_unique<spu_context>();
    ctx->ls_ptr = ctx->ls;
    ctx->image_id = kImage;
    return ctx;
}

__attribute__((noinline)) void leaf(spu_context* ctx)
{
    ++ctx->gpr[3].w[0];
}

void hop_b(spu_context* ctx);

// Each hop posts the other as the next function instead of calling it, so the host stack does not
// grow. With a count of 1000000 there are 999999 hand-offs; the call that reaches zero posts
// nothing, and the chain ends.
__attribute__((noinline)) void hop_a(spu_context* ctx)
{
    if (--ctx->gpr[3].w[0]) {
        ctx->pc = 0x110;
        g_spu_trampoline_fn = hop_b;
    }
}

__attribute__((noinline)) void hop_b(spu_context* ctx)
{
    if (--ctx->gpr[3].w[0]) {
        ctx->pc = 0x100;
        g_spu_trampoline_fn = hop_a;
    }
}

__attribute__((noinline)) void countdown(spu_context* ctx)
{
    --ctx->gpr[3].w[0];
}

void BM_SpuDirectCall(benchmark::State& state)
{
    auto ctx = fresh();
    spu_fn fn = leaf;
    for (auto _ : state) {
        // Hides the pointer's value from the compiler, so the call stays indirect and leaf cannot
        // be folded into the loop.
        benchmark::DoNotOptimize(fn);
        fn(ctx.get());
    }
    benchmark::DoNotOptimize(ctx->gpr[3].w[0]);
}

// A translated call: link, depth, the callee, the drain, the image restore.
void BM_SpuCallAndDrain(benchmark::State& state)
{
    auto ctx = fresh();
    spu_fn fn = leaf;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn);
        spu_set_link(&ctx->gpr[0], 0x104);
        const int32_t saved = ctx->image_id;
        spu_call_enter(ctx.get());
        fn(ctx.get());
        // leaf never touches pc, so the return address is stored by hand; it has to equal the link
        // set above and the address given to the drain.
        ctx->pc = 0x104;
        spu_drain_call(ctx.get(), 0x104);
        // Balances spu_call_enter; otherwise the depth would climb with each iteration.
        --ctx->call_depth;
        spu_img_restore(ctx.get(), saved);
    }
    benchmark::DoNotOptimize(ctx->gpr[3].w[0]);
}

void BM_SpuDirectCallChain(benchmark::State& state)
{
    auto ctx = fresh();
    spu_fn fn = countdown;
    for (auto _ : state) {
        ctx->gpr[3].w[0] = kChain;
        for (uint64_t i = 0; i < kChain; ++i) {
            benchmark::DoNotOptimize(fn);
            fn(ctx.get());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kChain));
}

// The same number of hops through the driver's trampoline.
void BM_SpuTrampolineHops(benchmark::State& state)
{
    auto ctx = fresh();
    for (auto _ : state) {
        // The previous pass left the count at zero, and a decrement from there would wrap to
        // 0xFFFFFFFF and run about four billion hops.
        ctx->gpr[3].w[0] = kChain;
        ctx->pc = 0x100;
        spu_run_with_halt(hop_a, ctx.get());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kChain));
}

void register_table()
{
    // The static initialiser runs once per process, however often the library re-enters the
    // benchmark while choosing its iteration count.
    static const bool done = [] {
        spu_begin_image(kImage);
        for (uint32_t a = 0; a < 0x1000; a += 4)
            spu_register_function(0x8000 + a, leaf);
        spu_begin_image(0);
        return true;
    }();
    (void)done;
}

void BM_SpuTableLoad(benchmark::State& state)
{
    static spu_fn table[0x10000];
    for (uint32_t a = 0; a < 0x1000; a += 4)
        table[(0x8000 + a) >> 2] = leaf;
    uint32_t pc = 0x8000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pc);
        spu_fn fn = table[pc >> 2];
        benchmark::DoNotOptimize(fn);
        // The mask also strips the 0x8000 base, which is why it is added back: 0x8FFC + 4 = 0x9000
        // masks to 0 and gives 0x8000 again, a cycle of 1024 entries.
        pc = 0x8000 + ((pc + 4) & 0xFFC);
    }
}

void BM_SpuDispatchCacheHit(benchmark::State& state)
{
    register_table();
    auto ctx = fresh();
    for (uint32_t a = 0; a < 0x1000; a += 4)
        spu_lifted_lookup(ctx.get(), 0x8000 + a);   // warm
    uint32_t pc = 0x8000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pc);
        spu_fn fn = spu_lifted_lookup(ctx.get(), pc);
        benchmark::DoNotOptimize(fn);
        pc = 0x8000 + ((pc + 4) & 0x7FC);   // within the cache's 512 slots
    }
}

void BM_SpuMemcpy16(benchmark::State& state)
{
    alignas(16) uint8_t src[4096], dst[16];
    std::memset(src, 1, sizeof src);
    uint32_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(at);
        std::memcpy(dst, src + at, 16);
        benchmark::DoNotOptimize(dst);
        // Flipping bit 0x800 sends the copy to the other half of the buffer, so 0x10 is written to
        // 0x810 and the source half is never overwritten.
        std::memcpy(src + (at ^ 0x800), dst, 16);
        at = (at + 16) & 0x7F0;
        benchmark::ClobberMemory();
    }
}

// The quadword load and store's own work without the diagnostic words: two
// 16-byte copies with the bytes of each word reversed, at masked addresses of
// the context's local store.
void BM_SpuSwappedCopy16(benchmark::State& state)
{
    auto ctx = fresh();
    spu_reg r{};
    uint32_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(at);
        spu_qword_swap(&r, ctx->ls_ptr + (at & SPU_LS_QUAD_MASK));
        benchmark::DoNotOptimize(r);
        spu_qword_swap(ctx->ls_ptr + ((at ^ 0x800) & SPU_LS_QUAD_MASK), &r);
        // Wraps within the lower 2 KiB: 0x7F0 + 16 = 0x800 masks to 0, so 128 quadwords are
        // visited in turn.
        at = (at + 16) & 0x7F0;
        benchmark::ClobberMemory();
    }
}

void BM_SpuQuadLoadStore(benchmark::State& state)
{
    auto ctx = fresh();
    spu_reg r{};
    uint32_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(at);
        spu_lq(ctx.get(), at, &r);
        benchmark::DoNotOptimize(r);
        spu_stq(ctx.get(), at ^ 0x800, &r);
        at = (at + 16) & 0x7F0;
        benchmark::ClobberMemory();
    }
}

void BM_SpuMemcpy256K(benchmark::State& state)
{
    // Both vectors are filled before timing starts, so first-touch page faults stay out of the
    // loop.
    std::vector<uint8_t> src(0x40000, 3), dst(0x40000);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}

void BM_SpuFingerprint256K(benchmark::State& state)
{
    // Same size and fill as the memcpy source, so the two bytes-per-second figures compare
    // directly.
    std::vector<uint8_t> src(0x40000, 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(spu_workload_fingerprint(src.data(), src.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}

BENCHMARK(BM_SpuDirectCall);
BENCHMARK(BM_SpuCallAndDrain);
BENCHMARK(BM_SpuDirectCallChain);
BENCHMARK(BM_SpuTrampolineHops);
BENCHMARK(BM_SpuTableLoad);
BENCHMARK(BM_SpuDispatchCacheHit);
BENCHMARK(BM_SpuMemcpy16);
BENCHMARK(BM_SpuSwappedCopy16);
BENCHMARK(BM_SpuQuadLoadStore);
BENCHMARK(BM_SpuMemcpy256K);
BENCHMARK(BM_SpuFingerprint256K);

} // namespace
