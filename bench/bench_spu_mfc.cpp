// The MFC against plain baselines doing the same copies: GET and PUT of 16 KiB
// and of 128 bytes against memcpy, a list of 16 x 1 KiB against 16 memcpys,
// GETLLAR+PUTLLC against two line copies, a compare and a compare-and-swap,
// and four threads committing to one line against four threads incrementing
// one std::atomic. Transfers alternate between two local-store addresses, as
// do the baselines, so that the repeat guard never sees one transfer twice in
// a row.
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kGuest = 0x10100000;
constexpr uint32_t kLine = 0x10200000;

std::unique_ptr<spu_context> fresh()
{
    auto ctx = std::make_unique<spu_context>();
    ctx->ls_ptr = ctx->ls;
    ctx->status.store(SPU_STATUS_RUNNING);
    return ctx;
}

bool guest()
{
    return vm_base || alloc_guest_vm();
}

inline void wr(spu_context* ctx, uint32_t ch, uint32_t v)
{
    const spu_reg r{{v, 0, 0, 0}};
    spu_wrch(ctx, ch, &r);
}

inline void command(spu_context* ctx, uint32_t cmd, uint32_t lsa, uint32_t ea, uint32_t size)
{
    wr(ctx, 16, lsa);
    wr(ctx, 17, 0);
    wr(ctx, 18, ea);
    wr(ctx, 19, size);
    wr(ctx, 20, 1);
    wr(ctx, 21, cmd);
}

void transfer(benchmark::State& state, uint32_t cmd)
{
    if (!guest())
        return state.SkipWithError("no guest memory");
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    auto ctx = fresh();
    uint32_t lsa = 0x10000;
    for (auto _ : state) {
        command(ctx.get(), cmd, lsa, kGuest, size);
        lsa ^= 0x8000;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    spu_context_release(ctx.get());
}

void baseline_copy(benchmark::State& state, bool get)
{
    if (!guest())
        return state.SkipWithError("no guest memory");
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    auto ctx = fresh();
    uint32_t lsa = 0x10000;
    for (auto _ : state) {
        if (get)
            std::memcpy(ctx->ls + lsa, vm_base + kGuest, size);
        else
            std::memcpy(vm_base + kGuest, ctx->ls + lsa, size);
        lsa ^= 0x8000;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void BM_SpuMfcGet(benchmark::State& state)
{
    transfer(state, 0x40);
}
BENCHMARK(BM_SpuMfcGet)->Arg(128)->Arg(16384);

void BM_SpuMfcGetBaselineMemcpy(benchmark::State& state)
{
    baseline_copy(state, true);
}
BENCHMARK(BM_SpuMfcGetBaselineMemcpy)->Arg(128)->Arg(16384);

void BM_SpuMfcPut(benchmark::State& state)
{
    transfer(state, 0x20);
}
BENCHMARK(BM_SpuMfcPut)->Arg(128)->Arg(16384);

void BM_SpuMfcPutBaselineMemcpy(benchmark::State& state)
{
    baseline_copy(state, false);
}
BENCHMARK(BM_SpuMfcPutBaselineMemcpy)->Arg(128)->Arg(16384);

// 16 elements of 1 KiB from consecutive guest blocks.
void BM_SpuMfcList16x1K(benchmark::State& state)
{
    if (!guest())
        return state.SkipWithError("no guest memory");
    auto ctx = fresh();
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t w[2] = {__builtin_bswap32(1024), __builtin_bswap32(kGuest + 1024 * i)};
        std::memcpy(ctx->ls + 0x100 + 8 * i, w, 8);
    }
    uint32_t lsa = 0x10000;
    for (auto _ : state) {
        command(ctx.get(), 0x44, lsa, 0x100, 16 * 8);
        lsa ^= 0x8000;
        benchmark::ClobberMemory();
    }
    spu_context_release(ctx.get());
}
BENCHMARK(BM_SpuMfcList16x1K);

void BM_SpuMfcList16x1KBaselineMemcpys(benchmark::State& state)
{
    if (!guest())
        return state.SkipWithError("no guest memory");
    auto ctx = fresh();
    uint32_t lsa = 0x10000;
    for (auto _ : state) {
        for (uint32_t i = 0; i < 16; ++i)
            std::memcpy(ctx->ls + lsa + 1024 * i, vm_base + kGuest + 1024 * i, 1024);
        lsa ^= 0x8000;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SpuMfcList16x1KBaselineMemcpys);

// One increment of the line's first word: GETLLAR, add, PUTLLC until it commits.
inline void line_increment(spu_context* ctx)
{
    for (;;) {
        command(ctx, 0xD0, 0x1000, kLine, 128);
        uint32_t v;
        std::memcpy(&v, ctx->ls + 0x1000, 4);
        v = __builtin_bswap32(__builtin_bswap32(v) + 1);
        std::memcpy(ctx->ls + 0x1000, &v, 4);
        wr(ctx, 21, 0xB4);
        if (ctx->atomic_status == 0)
            return;
    }
}

void BM_SpuGetllarPutllc(benchmark::State& state)
{
    if (!guest())
        return state.SkipWithError("no guest memory");
    auto ctx = fresh();
    for (auto _ : state)
        line_increment(ctx.get());
    spu_context_release(ctx.get());
}
BENCHMARK(BM_SpuGetllarPutllc)->Threads(1)->Threads(4)->UseRealTime();

// The same work by hand: the line to the local store and to a copy, the
// compare against the line, and the word's compare-and-swap.
void BM_SpuGetllarPutllcBaseline(benchmark::State& state)
{
    if (!guest())
        return state.SkipWithError("no guest memory");
    auto ctx = fresh();
    uint32_t* word = reinterpret_cast<uint32_t*>(vm_base + kLine + 0x40 * state.thread_index());
    for (auto _ : state) {
        for (;;) {
            std::memcpy(ctx->ls + 0x1000, vm_base + kLine, 128);
            std::memcpy(ctx->resv_data, ctx->ls + 0x1000, 128);
            benchmark::DoNotOptimize(std::memcmp(ctx->resv_data, vm_base + kLine, 128));
            uint32_t v = __atomic_load_n(word, __ATOMIC_RELAXED);
            if (__atomic_compare_exchange_n(word, &v, v + 1, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
                break;
        }
    }
}
BENCHMARK(BM_SpuGetllarPutllcBaseline)->Threads(1)->UseRealTime();

std::atomic<uint32_t> s_counter{0};

void BM_SpuLineBaselineAtomicIncrement(benchmark::State& state)
{
    for (auto _ : state) {
        uint32_t v = s_counter.load(std::memory_order_relaxed);
        while (!s_counter.compare_exchange_weak(v, v + 1, std::memory_order_seq_cst, std::memory_order_relaxed)) {
        }
    }
}
BENCHMARK(BM_SpuLineBaselineAtomicIncrement)->Threads(4)->UseRealTime();

} // namespace
