// Store-conditional against std::atomic on one word: uncontended (one thread,
// with 1, 16 and 128 registered contexts; and 8 threads with 128 registered
// contexts, each on a word of its own line), and 8 threads incrementing one word
// through lwarx/stwcx. loops against 8 threads doing fetch_add or a
// compare-exchange loop.
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/ppu/ppu_resv.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kWord = 0x10030000;
constexpr int kThreads = 8;

ppu_context s_ctxs[PPU_RESV_MAX_CTXS];

// Registers the first n contexts (once per benchmark; thread 0 of a run calls it
// before the timed loop, whose start is a barrier for every thread).
void prepare(uint32_t n)
{
    if (!vm_base && !alloc_guest_vm())
        return;
    ppu_resv_reset_for_tests();
    std::memset(s_ctxs, 0, sizeof s_ctxs);
    for (uint32_t i = 0; i < n; ++i)
        ppu_resv_register(&s_ctxs[i]);
    std::memset(vm_base + kWord, 0, 4);
}

void BM_AtomicCompareExchange(benchmark::State& state)
{
    std::atomic<uint32_t> word{0};
    uint32_t v = 0;
    for (auto _ : state) {
        uint32_t expected = v;
        benchmark::DoNotOptimize(word.compare_exchange_strong(expected, v + 1));
        ++v;
    }
}
BENCHMARK(BM_AtomicCompareExchange);

// Thread i uses context i and a word on a line of its own, 16 KiB + 256 bytes
// apart, so that the threads share no stripe and no cache line of the stripe
// table (16 stripes apart) either.
void BM_StwcxUncontended(benchmark::State& state)
{
    if (state.thread_index() == 0)
        prepare(static_cast<uint32_t>(state.range(0)));
    ppu_context* ctx = nullptr;
    uint32_t word = 0;
    uint32_t v = 0;
    for (auto _ : state) {
        if (!ctx) [[unlikely]] {
            ctx = &s_ctxs[state.thread_index()];
            g_active_ctx = ctx;
            word = kWord + 0x4100 * static_cast<uint32_t>(state.thread_index());
            v = ppu_lwarx(ctx, ppu_mm_take(), word);   // lists the context as a holder of the line
        }
        ppu_resv_addr_store(ctx, word);   // as the translated stwcx. finds it after lwarx
        benchmark::DoNotOptimize(ppu_stwcx32(word, v, v + 1));
        ++v;
    }
    g_active_ctx = nullptr;
    state.SetLabel("registered contexts: " + std::to_string(state.range(0)));
}
BENCHMARK(BM_StwcxUncontended)->Arg(1)->Arg(16)->Arg(128);
BENCHMARK(BM_StwcxUncontended)->Arg(128)->Threads(kThreads)->UseRealTime();

// One thread's lwarx/stwcx. increments alternating between two words on
// different lines (as counters of different objects are), with 1 or 128
// registered contexts.
void BM_LwarxStwcxAlternatingLines(benchmark::State& state)
{
    prepare(static_cast<uint32_t>(state.range(0)));
    ppu_context* ctx = &s_ctxs[0];
    g_active_ctx = ctx;
    const ppu_mm mm = ppu_mm_take();
    uint32_t n = 0;
    for (auto _ : state) {
        const uint32_t word = kWord + ((n++ & 1) ? 0x100 : 0);
        uint32_t v = ppu_lwarx(ctx, mm, word);
        ppu_stwcx(ctx, word, v + 1);
        benchmark::DoNotOptimize(ctx->cr);
    }
    g_active_ctx = nullptr;
    state.SetLabel("registered contexts: " + std::to_string(state.range(0)));
}
BENCHMARK(BM_LwarxStwcxAlternatingLines)->Arg(1)->Arg(128);

std::atomic<uint32_t> s_shared_word{0};

void BM_AtomicFetchAdd8Threads(benchmark::State& state)
{
    for (auto _ : state)
        s_shared_word.fetch_add(1, std::memory_order_seq_cst);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AtomicFetchAdd8Threads)->Threads(kThreads)->UseRealTime();

void BM_AtomicCasLoop8Threads(benchmark::State& state)
{
    for (auto _ : state) {
        uint32_t v = s_shared_word.load(std::memory_order_relaxed);
        while (!s_shared_word.compare_exchange_weak(v, v + 1)) {
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AtomicCasLoop8Threads)->Threads(kThreads)->UseRealTime();

void BM_LwarxStwcxLoop8Threads(benchmark::State& state)
{
    if (state.thread_index() == 0)
        prepare(kThreads);
    ppu_context* ctx = nullptr;
    uint64_t retries = 0;
    for (auto _ : state) {
        if (!ctx) [[unlikely]] {
            ctx = &s_ctxs[state.thread_index()];
            g_active_ctx = ctx;
        }
        const ppu_mm mm = ppu_mm_take();
        for (;;) {
            uint32_t v = ppu_lwarx(ctx, mm, kWord);
            ppu_stwcx(ctx, kWord, v + 1);
            if (ctx->cr & PPU_CR0_EQ)
                break;
            ++retries;
        }
    }
    g_active_ctx = nullptr;
    state.SetItemsProcessed(state.iterations());
    state.counters["retries/op"] = benchmark::Counter(static_cast<double>(retries) / static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_LwarxStwcxLoop8Threads)->Threads(kThreads)->UseRealTime();

} // namespace
