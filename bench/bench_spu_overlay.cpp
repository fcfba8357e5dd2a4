// What the overlay and stack-reset tables cost the roads that consult them,
// each beside the same work with the tables empty: an MFC GET of 4 KiB with a
// signature source registered that the GET does not match, and a million
// trampoline hops one call deep whose targets' hint bytes are 0 with
// stack-reset entries registered. Transfers alternate between two local-store
// addresses in both, so the repeat guard never sees one transfer twice.
#include "runtime/host/host_state.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_overlay.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kGuest = 0x10100000;
constexpr uint64_t kChain = 1000000;
constexpr int32_t kImage = 0x7E000511;

std::unique_ptr<spu_context> fresh()
{
    auto ctx = std::make_unique<spu_context>();
    ctx->ls_ptr = ctx->ls;
    ctx->image_id = kImage;
    ctx->status.store(SPU_STATUS_RUNNING);
    return ctx;
}

// Empties the overlay unit's tables (sources, stack-reset entries).
void empty_tables()
{
    host_state_for_each(
        [](const host_state_unit& u, void*) {
            if (std::strcmp(u.name, "spu_overlay") == 0 && u.reset)
                u.reset();
        },
        nullptr);
}

inline void wr(spu_context* ctx, uint32_t ch, uint32_t v)
{
    const spu_reg r{{v, 0, 0, 0}};
    spu_wrch(ctx, ch, &r);
}

void gets_4k(benchmark::State& state, bool with_sig)
{
    if (!vm_base && !alloc_guest_vm())
        return state.SkipWithError("no guest memory");
    empty_tables();
    if (with_sig) {
        uint8_t sig[16];
        for (int i = 0; i < 16; ++i)
            sig[i] = static_cast<uint8_t>(0xF0 ^ i);
        spu_overlay_register_sig(sig, kImage);
    }
    std::memset(vm_base + kGuest, 0x11, 4096);
    auto ctx = fresh();
    uint32_t lsa = 0x10000;
    for (auto _ : state) {
        wr(ctx.get(), 16, lsa);
        wr(ctx.get(), 17, 0);
        wr(ctx.get(), 18, kGuest);
        wr(ctx.get(), 19, 4096);
        wr(ctx.get(), 20, 1);
        wr(ctx.get(), 21, 0x40);
        lsa ^= 0x8000;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
    spu_context_release(ctx.get());
    empty_tables();
}

void BM_SpuMfcGet4KWithASignatureSource(benchmark::State& state)
{
    gets_4k(state, true);
}
BENCHMARK(BM_SpuMfcGet4KWithASignatureSource);

void BM_SpuMfcGet4KBaselineEmptyTables(benchmark::State& state)
{
    gets_4k(state, false);
}
BENCHMARK(BM_SpuMfcGet4KBaselineEmptyTables);

void hop_b(spu_context* ctx);

// One call deep, as translated code that hops inside a callee: the hop loop
// then asks about stack-reset entries at every hop.
__attribute__((noinline)) void hop_a(spu_context* ctx)
{
    ctx->call_depth = 1;
    if (--ctx->gpr[3].w[0]) {
        ctx->pc = 0x100;
        g_spu_trampoline_fn = hop_b;
    }
}

__attribute__((noinline)) void hop_b(spu_context* ctx)
{
    ctx->call_depth = 1;
    if (--ctx->gpr[3].w[0]) {
        ctx->pc = 0x110;
        g_spu_trampoline_fn = hop_a;
    }
}

void hops(benchmark::State& state, bool with_entries)
{
    empty_tables();
    if (with_entries)
        for (uint32_t i = 0; i < SPU_STACK_RESET_MAX; ++i)
            spu_register_stack_reset_entry(0x2000 + 0x1000 * i, kImage);   // hint slot 0
    auto ctx = fresh();
    for (auto _ : state) {
        ctx->gpr[3].w[0] = kChain;
        ctx->pc = 0x110;
        spu_run_with_halt(hop_a, ctx.get());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kChain));
    empty_tables();
}

void BM_SpuHopsWithStackResetEntries(benchmark::State& state)
{
    hops(state, true);
}
BENCHMARK(BM_SpuHopsWithStackResetEntries);

void BM_SpuHopsBaselineNoStackResetEntries(benchmark::State& state)
{
    hops(state, false);
}
BENCHMARK(BM_SpuHopsBaselineNoStackResetEntries);

} // namespace
