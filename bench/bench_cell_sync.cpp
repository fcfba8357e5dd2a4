// cellSync as the title calls it, uncontended on one thread, beside the host
// primitive each stands for: the mutex's lock and unlock (a ticket taken and
// served by compare-and-swap) against a std::atomic compare-and-swap plus store
// and against two compare-and-swaps,
// and the queue's push and pop of a 16-byte element (two lock-line steps and a
// copy each) against a std::deque push and pop under a std::mutex.
#include "runtime/lv2/sysprx/cell_sync.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <deque>
#include <mutex>

namespace {

constexpr uint32_t kMutexEa = 0x00280000;
constexpr uint32_t kQueueEa = 0x00280100;
constexpr uint32_t kBufferEa = 0x00281000;
constexpr uint32_t kElementEa = 0x00282000;

bool guest_space()
{
    return vm_base || alloc_guest_vm();
}

void BM_CellSyncMutexLockUnlock(benchmark::State& state)
{
    if (!guest_space()) {
        state.SkipWithError("no guest space");
        return;
    }
    cellSyncMutexInitialize(kMutexEa, 0, 0, 0, 0, 0, 0, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cellSyncMutexLock(kMutexEa, 0, 0, 0, 0, 0, 0, 0));
        benchmark::DoNotOptimize(cellSyncMutexUnlock(kMutexEa, 0, 0, 0, 0, 0, 0, 0));
    }
}
BENCHMARK(BM_CellSyncMutexLockUnlock);

// Baseline: the least a lock and unlock can cost.
void BM_CellSyncBaselineAtomicCasStore(benchmark::State& state)
{
    std::atomic<uint32_t> word{0};
    for (auto _ : state) {
        uint32_t expected = 0;
        benchmark::DoNotOptimize(word.compare_exchange_strong(expected, 1));
        word.store(0, std::memory_order_release);
    }
}
BENCHMARK(BM_CellSyncBaselineAtomicCasStore);

// Second baseline: two compare-and-swaps, the least a ticket lock's take and serve
// can cost (each changes one half of a word the other side also changes).
void BM_CellSyncBaselineTwoCas(benchmark::State& state)
{
    std::atomic<uint32_t> word{0};
    for (auto _ : state) {
        uint32_t expected = word.load();
        benchmark::DoNotOptimize(word.compare_exchange_strong(expected, expected + 1));
        expected = word.load();
        benchmark::DoNotOptimize(word.compare_exchange_strong(expected, expected + 0x10000));
    }
}
BENCHMARK(BM_CellSyncBaselineTwoCas);

void BM_CellSyncQueuePushPop(benchmark::State& state)
{
    if (!guest_space()) {
        state.SkipWithError("no guest space");
        return;
    }
    cellSyncQueueInitialize(kQueueEa, kBufferEa, 16, 64, 0, 0, 0, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cellSyncQueuePush(kQueueEa, kElementEa, 0, 0, 0, 0, 0, 0));
        benchmark::DoNotOptimize(cellSyncQueuePop(kQueueEa, kElementEa, 0, 0, 0, 0, 0, 0));
    }
}
BENCHMARK(BM_CellSyncQueuePushPop);

// Baseline: a locked host queue of the same 16-byte elements.
void BM_CellSyncBaselineLockedDeque(benchmark::State& state)
{
    using element = std::array<uint8_t, 16>;
    std::mutex lock;
    std::deque<element> queue;
    element e{};
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> hold(lock);
            queue.push_back(e);
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            e = queue.front();
            queue.pop_front();
        }
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(BM_CellSyncBaselineLockedDeque);

} // namespace
