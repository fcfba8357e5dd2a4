// The sysutil pump as the title calls it once a frame with nothing queued (the
// three ticks, the guest-call list's lock, the ring's lock and index test),
// beside a direct call of an empty function plus one uncontended std::mutex
// lock and unlock.
#include "runtime/ppu/ppu_process.h"
#include "runtime/sysutil/sysutil_events.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>

namespace {

uint64_t no_guest(uint32_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return 0;
}

__attribute__((noinline)) int32_t empty_call()
{
    benchmark::ClobberMemory();
    return 0;
}

void BM_SysutilPumpEmpty(benchmark::State& state)
{
    const ps3_guest_caller_fn saved = g_ps3_guest_caller;
    g_ps3_guest_caller = no_guest;
    cellSysutilCheckCallback();   // the first pump's line, before the timing
    std::fflush(stdout);
    for (auto _ : state)
        benchmark::DoNotOptimize(cellSysutilCheckCallback());
    g_ps3_guest_caller = saved;
}

void BM_DirectCallPlusLock(benchmark::State& state)
{
    std::mutex m;
    for (auto _ : state) {
        benchmark::DoNotOptimize(empty_call());
        m.lock();
        benchmark::ClobberMemory();
        m.unlock();
    }
}

} // namespace

BENCHMARK(BM_SysutilPumpEmpty);
BENCHMARK(BM_DirectCallPlusLock);
