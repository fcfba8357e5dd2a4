// A lightweight mutex lock and unlock as the title issues them, through the
// firmware dispatcher's fast table (lock: a compare-and-swap of the guest owner
// word and a store of the count; unlock: a store of the count, an exchange of
// the owner word and a look at the sleep mark), against the bare host primitives: a
// std::atomic compare-and-swap plus store, the same guest-word operations
// without the handlers' checks, and std::mutex. Then four threads
// contending for one mutex against four threads on one std::mutex.
#include "runtime/lv2/sysprx/lv2_lwmutex.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_store_inline.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>

namespace {

constexpr uint32_t kMutexEa = 0x00200000;
constexpr uint32_t kStackEa = 0x00300000;   // per-thread stack pointers, 64 KiB apart
constexpr int kThreads = 4;

uint32_t s_lock_nid;
uint32_t s_unlock_nid;

// Guest space, the handlers in the tables (again, when another benchmark
// emptied them), and a created mutex. False without a guest space.
bool prepare()
{
    if (!vm_base && !alloc_guest_vm())
        return false;
    s_lock_nid = ps3_compute_nid("sys_lwmutex_lock");
    s_unlock_nid = ps3_compute_nid("sys_lwmutex_unlock");
    if (!ps3_hle_has(s_lock_nid)) {
        ps3_hle_register_ctx(s_lock_nid, "sys_lwmutex_lock", sys_lwmutex_lock);
        ps3_hle_register_ctx(s_unlock_nid, "sys_lwmutex_unlock", sys_lwmutex_unlock);
    }
    ps3_hle_register_fast(s_lock_nid, sys_lwmutex_lock_fast);
    ps3_hle_register_fast(s_unlock_nid, sys_lwmutex_unlock_fast);
    ppu_context ctx{};
    ctx.tid = 1;
    ctx.gpr[3] = kMutexEa;
    sys_lwmutex_create(&ctx);
    return true;
}

void lock_unlock_loop(benchmark::State& state)
{
    ppu_context ctx{};
    ctx.tid = 2 + static_cast<uint64_t>(state.thread_index());
    ctx.gpr[1] = kStackEa + 0x10000 * static_cast<uint32_t>(state.thread_index());
    for (auto _ : state) {
        ctx.gpr[3] = kMutexEa;
        ctx.gpr[4] = 0;
        ps3_hle_call(s_lock_nid, &ctx);
        ctx.gpr[3] = kMutexEa;
        ps3_hle_call(s_unlock_nid, &ctx);
    }
    benchmark::DoNotOptimize(ctx.gpr[3]);
}

void BM_LwMutexLockUnlockHle(benchmark::State& state)
{
    if (!prepare()) {
        state.SkipWithError("no guest space");
        return;
    }
    lock_unlock_loop(state);
}
BENCHMARK(BM_LwMutexLockUnlockHle);

// The same pair calling the fast handlers directly: what the dispatcher adds.
void BM_LwMutexLockUnlockFastHandlers(benchmark::State& state)
{
    if (!prepare()) {
        state.SkipWithError("no guest space");
        return;
    }
    ppu_context ctx{};
    ctx.tid = 2;
    for (auto _ : state) {
        ctx.gpr[3] = kMutexEa;
        ctx.gpr[4] = 0;
        benchmark::DoNotOptimize(sys_lwmutex_lock_fast(&ctx));
        ctx.gpr[3] = kMutexEa;
        benchmark::DoNotOptimize(sys_lwmutex_unlock_fast(&ctx));
    }
}
BENCHMARK(BM_LwMutexLockUnlockFastHandlers);

void BM_LwMutexBaselineAtomicCasStore(benchmark::State& state)
{
    std::atomic<int32_t> word{0};
    for (auto _ : state) {
        int32_t expected = 0;
        benchmark::DoNotOptimize(word.compare_exchange_strong(expected, 1, std::memory_order_acquire));
        word.store(0, std::memory_order_release);
    }
}
BENCHMARK(BM_LwMutexBaselineAtomicCasStore);

// The guest-word operations of an uncontended lock and unlock alone, as the
// handlers make them once their checks passed: the floor under the handlers.
void BM_LwMutexBaselineGuestWordOps(benchmark::State& state)
{
    if (!vm_base && !alloc_guest_vm()) {
        state.SkipWithError("no guest space");
        return;
    }
    constexpr uint32_t word = kMutexEa + 0x100;
    for (auto _ : state) {
        uint32_t expected = 0;
        benchmark::DoNotOptimize(vm_rt::vm_cas32_bare(word, &expected, 2));
        vm_store_bare_be(word + 12, 1u);
        benchmark::ClobberMemory();
        vm_store_bare_be(word + 12, 0u);
        benchmark::DoNotOptimize(vm_rt::vm_exchange32_bare(word, 0));
    }
}
BENCHMARK(BM_LwMutexBaselineGuestWordOps);

void BM_LwMutexBaselineStdMutex(benchmark::State& state)
{
    std::mutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(BM_LwMutexBaselineStdMutex);

void BM_LwMutexContendedHle(benchmark::State& state)
{
    if (state.thread_index() == 0 && !prepare()) {
        state.SkipWithError("no guest space");
        return;
    }
    lock_unlock_loop(state);
}
BENCHMARK(BM_LwMutexContendedHle)->Threads(kThreads)->UseRealTime();

std::mutex s_contended;

void BM_LwMutexBaselineStdMutexContended(benchmark::State& state)
{
    for (auto _ : state) {
        s_contended.lock();
        s_contended.unlock();
    }
}
BENCHMARK(BM_LwMutexBaselineStdMutexContended)->Threads(kThreads)->UseRealTime();

} // namespace
