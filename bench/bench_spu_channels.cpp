// SPU channels against plain baselines: the count of an empty mailbox against a
// call that reads one atomic, and mailbox round trips to an SPU thread, blocking
// against a condition-variable ping-pong and polling against an atomic
// ping-pong. In both round trips the answer comes back the same way (the PPU
// side spins on one word), so the pairs differ only in the forward path.
#include "runtime/host/host_cond.h"
#include "runtime/host/host_rwlock.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_recomp.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

std::unique_ptr<spu_context> fresh()
{
    auto ctx = std::make_unique<spu_context>();
    ctx->ls_ptr = ctx->ls;
    ctx->status.store(SPU_STATUS_RUNNING);
    return ctx;
}

__attribute__((noinline)) uint32_t read_one_atomic(spu_context* ctx)
{
    return ctx->in_mbox.count.load(std::memory_order_acquire);
}

void BM_SpuRchcntEmptyMailbox(benchmark::State& state)
{
    auto ctx = fresh();
    for (auto _ : state)
        benchmark::DoNotOptimize(spu_rchcnt(ctx.get(), 29));
}
BENCHMARK(BM_SpuRchcntEmptyMailbox);

void BM_SpuRchcntBaselineAtomicLoad(benchmark::State& state)
{
    auto ctx = fresh();
    for (auto _ : state)
        benchmark::DoNotOptimize(read_one_atomic(ctx.get()));
}
BENCHMARK(BM_SpuRchcntBaselineAtomicLoad);

constexpr uint32_t kQuit = 0xFFFFFFFFu;

// The SPU side of a mailbox echo: each inbound word comes back on the outbound
// mailbox, until the quit word.
void echo(spu_context* ctx, bool poll)
{
    for (;;) {
        if (poll)
            while (spu_rchcnt(ctx, 29) == 0) {
            }
        spu_reg v;
        spu_rdch(&v, ctx, 29);
        if (v.w[0] == kQuit)
            return;
        spu_wrch(ctx, 28, &v);
    }
}

void mailbox_round_trips(benchmark::State& state, bool poll)
{
    g_spu_force_ch_block.store(poll ? 0 : 1);
    auto ctx = fresh();
    std::thread spu([&] { echo(ctx.get(), poll); });
    uint32_t n = 0;
    for (auto _ : state) {
        spu_in_mbox_write(ctx.get(), ++n & 0xFFFF);
        while (ctx->out_mbox.count.load(std::memory_order_acquire) == 0) {
        }
        benchmark::DoNotOptimize(spu_channel_read(&ctx->out_mbox));
    }
    spu_in_mbox_write(ctx.get(), kQuit);
    spu.join();
    g_spu_force_ch_block.store(0);
}

void BM_SpuMailboxRoundTripBlocking(benchmark::State& state)
{
    mailbox_round_trips(state, false);
}
BENCHMARK(BM_SpuMailboxRoundTripBlocking)->UseRealTime();

void BM_SpuMailboxRoundTripPolling(benchmark::State& state)
{
    mailbox_round_trips(state, true);
}
BENCHMARK(BM_SpuMailboxRoundTripPolling)->UseRealTime();

// Baselines: a word handed forward under a reader-writer lock and condition
// (the waiter re-checks, waits at most 10 ms), or through an atomic; the answer
// comes back through an atomic in both.
struct ping_pong {
    host_rwlock lock{};
    host_cond cv{};
    std::atomic<uint32_t> forward{0};
    std::atomic<uint32_t> back{0};
};

void baseline_round_trips(benchmark::State& state, bool poll)
{
    ping_pong p;
    std::thread other([&] {
        for (uint32_t seen = 0;;) {
            uint32_t v;
            if (poll) {
                while ((v = p.forward.load(std::memory_order_acquire)) == seen) {
                }
            } else {
                while ((v = p.forward.load(std::memory_order_acquire)) == seen) {
                    host_rwlock_lock_exclusive(&p.lock);
                    if (p.forward.load(std::memory_order_acquire) == seen)
                        host_cond_wait_rw(&p.cv, &p.lock, 10000);
                    host_rwlock_unlock_exclusive(&p.lock);
                }
            }
            seen = v;
            if (v == kQuit)
                return;
            p.back.store(v, std::memory_order_release);
        }
    });
    uint32_t n = 0;
    for (auto _ : state) {
        const uint32_t v = ++n & 0xFFFF ? n & 0xFFFF : ++n & 0xFFFF;
        p.forward.store(v, std::memory_order_release);
        if (!poll) {
            host_rwlock_lock_exclusive(&p.lock);
            host_rwlock_unlock_exclusive(&p.lock);
            host_cond_broadcast(&p.cv);
        }
        while (p.back.load(std::memory_order_acquire) != v) {
        }
    }
    p.forward.store(kQuit, std::memory_order_release);
    host_rwlock_lock_exclusive(&p.lock);
    host_rwlock_unlock_exclusive(&p.lock);
    host_cond_broadcast(&p.cv);
    other.join();
}

void BM_SpuMailboxBaselineCondPingPong(benchmark::State& state)
{
    baseline_round_trips(state, false);
}
BENCHMARK(BM_SpuMailboxBaselineCondPingPong)->UseRealTime();

void BM_SpuMailboxBaselineAtomicPingPong(benchmark::State& state)
{
    baseline_round_trips(state, true);
}
BENCHMARK(BM_SpuMailboxBaselineAtomicPingPong)->UseRealTime();

} // namespace
