// A guest heap allocation and free through the firmware handlers (bin pop or
// push under the heap lock, a three-word header) against glibc malloc/free
// of the same size.
#include "runtime/host/host_state.h"
#include "runtime/lv2/sysprx/lv2_heap.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void BM_GuestHeapMallocFree(benchmark::State& state)
{
    if (!vm_base && !alloc_guest_vm()) {
        state.SkipWithError("no guest space");
        return;
    }
    host_state_reset_floor(host_floor::lv2);
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        const uint64_t p = _sys_malloc(size, 0, 0, 0, 0, 0, 0, 0);
        benchmark::DoNotOptimize(p);
        _sys_free(p, 0, 0, 0, 0, 0, 0, 0);
    }
}
BENCHMARK(BM_GuestHeapMallocFree)->Arg(16)->Arg(1000);

void BM_GlibcMallocFree(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_GlibcMallocFree)->Arg(16)->Arg(1000);

} // namespace
