// Simple-heap allocation: a batch of 256 blocks through cellSheapAllocate's
// handler (the table's lock, the rounding, the entry written) on one thread,
// then the heap made again, against an atomic fetch-add bump handing out the
// same offsets and starting over.
#include "runtime/host/host_state.h"
#include "runtime/sysutil/cell_sheap.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

constexpr uint32_t kBase = 0x00B00000;
constexpr uint32_t kHeapSize = 0x10000;
constexpr uint32_t kBlock = 40;   // rounds to 48 at the default alignment

void BM_SheapAllocateBatch(benchmark::State& state)
{
    if (!vm_base && !alloc_guest_vm()) {
        state.SkipWithError("no guest space");
        return;
    }
    host_state_reset_floor(host_floor::firmware);
    uint32_t id = 0;
    if (cell_sheap_make(kBase, kHeapSize, 16, &id) != 0) {
        state.SkipWithError("no heap");
        return;
    }
    for (auto _ : state) {
        for (uint32_t i = 0; i < SHEAP_ENTRIES; ++i)
            benchmark::DoNotOptimize(cellSheapAllocate(id, kBlock, 0, 0, 0, 0, 0, 0));
        cell_sheap_drop(id);
        cell_sheap_make(kBase, kHeapSize, 16, &id);
    }
    state.SetItemsProcessed(state.iterations() * SHEAP_ENTRIES);
    host_state_reset_floor(host_floor::firmware);
}
BENCHMARK(BM_SheapAllocateBatch);

void BM_AtomicBumpBatch(benchmark::State& state)
{
    std::atomic<uint64_t> top{0};
    const uint32_t alignment = 16;
    for (auto _ : state) {
        for (uint32_t i = 0; i < SHEAP_ENTRIES; ++i) {
            const uint64_t length = (uint64_t{kBlock} + alignment - 1) & ~uint64_t{alignment - 1};
            benchmark::DoNotOptimize(kBase + top.fetch_add(length, std::memory_order_acq_rel));
        }
        top.store(0, std::memory_order_release);
    }
    state.SetItemsProcessed(state.iterations() * SHEAP_ENTRIES);
}
BENCHMARK(BM_AtomicBumpBatch);

} // namespace
