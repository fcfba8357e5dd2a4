// A SPURS queue's size query against its baseline: cellSpursQueueSize of an
// initialised queue (its log lines spent) reads the two indices and the ring
// word and stores the count, against two checked guest loads of the same
// indices (and, for scale, the store of the count alone).
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/spurs/spurs_queue.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t kQueue = 0x10500000;
constexpr uint32_t kBuffer = 0x10501000;
constexpr uint32_t kOut = 0x10502040;   // not 4 KiB apart from the queue's words

// Guest memory, a fresh SPURS floor, a queue of depth 4 holding 3 entries;
// the size query's lines are spent before the timing starts.
struct bench_env {
    bench_env()
    {
        if (!vm_base && !alloc_guest_vm())
            std::abort();
        host_state_reset_floor(host_floor::spurs);
        _cellSpursQueueInitialize(0, 0x10400000, kQueue, kBuffer, 16, 4, 1, 0);
        vm_rt::vm_write32(kQueue + SPURS_QUEUE_POP, 1);
        vm_rt::vm_write32(kQueue + SPURS_QUEUE_PUSH, 4);
        std::fflush(stderr);
        const int saved = dup(2);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        for (int i = 0; i < 100; ++i)
            cellSpursQueueSize(kQueue, kOut, 0, 0, 0, 0, 0, 0);
        std::fflush(stderr);
        dup2(saved, 2);
        ::close(null);
        ::close(saved);
    }
};

void BM_SpursQueueSize(benchmark::State& state)
{
    static bench_env env;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cellSpursQueueSize(kQueue, kOut, 0, 0, 0, 0, 0, 0));
        benchmark::ClobberMemory();
    }
    if (vm_checked_load32(kOut) != 3)
        state.SkipWithError("wrong count");
}
BENCHMARK(BM_SpursQueueSize);

void BM_SpursQueueSizeBaselineTwoCheckedLoads(benchmark::State& state)
{
    static bench_env env;
    uint32_t q = kQueue;
    for (auto _ : state) {
        benchmark::DoNotOptimize(q);
        const uint32_t pop = vm_checked_load32(q + SPURS_QUEUE_POP);
        const uint32_t push = vm_checked_load32(q + SPURS_QUEUE_PUSH);
        benchmark::DoNotOptimize(push - pop);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SpursQueueSizeBaselineTwoCheckedLoads);

// The count's store through the runtime store sequence alone (the write
// watch, the coherence bitmap and the reservation breaks it tests), the part
// of the query that no load can stand in for.
void BM_SpursQueueSizeStoreSequenceAlone(benchmark::State& state)
{
    static bench_env env;
    for (auto _ : state) {
        vm_rt::vm_write32(kOut, 3);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SpursQueueSizeStoreSequenceAlone);

} // namespace
