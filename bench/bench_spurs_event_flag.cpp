// SPURS event flags against their baselines:
//   - a Set that a PPU waiter returns from, and the waiter's Set back that
//     the first thread waits for in turn, against a host_cond ping-pong of the
//     same shape (two hand-overs under a critical section on one condition);
//   - a satisfied TryWait (clear mode 1, so the bits stay) against a 16-bit
//     read-modify-write of a guest word under the lock line;
//   - the commit hook's event-flag half with all 64 sync slots bound, on lines
//     of no flag, with no PPU waiter and with one waiting on another line,
//     against an empty call that is not inlined (all through a function
//     pointer, as the MFC calls it).
#include "bench/bench_cond_ping_pong.h"
#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "runtime/spurs/spurs_event_flag.h"
#include "runtime/spurs/spurs_event_flag_wake.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_guest_words.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t kFlagA = 0x0E700000;
constexpr uint32_t kFlagB = 0x0E700100;
constexpr uint32_t kPatternA = 0x0E701000;
constexpr uint32_t kPatternB = 0x0E701010;
constexpr uint32_t kFlags = 0x0E710000;   // 64 more, 0x100 apart

// Guest memory, quiet logs and a fresh SPURS floor.
struct ef_bench_env {
    int saved_err = -1;
    ef_bench_env()
    {
        setenv("PS3_VERBOSE", "0", 1);
        ps3_env_reset_for_tests();
        ps3_log_verbose_reset_for_tests();
        if (!vm_base && !alloc_guest_vm())
            std::abort();
        host_state_reset_floor(host_floor::spurs);
        std::memset(vm_base + kFlagA, 0, 0x2000);
        std::fflush(stderr);
        saved_err = dup(2);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        ::close(null);
    }
    ~ef_bench_env()
    {
        std::fflush(stderr);
        dup2(saved_err, 2);
        ::close(saved_err);
        host_state_reset_floor(host_floor::spurs);
        ps3_env_reset_for_tests();
    }
};

void put_be16(uint32_t ea, uint16_t v)
{
    vm_base[ea] = static_cast<uint8_t>(v >> 8);
    vm_base[ea + 1] = static_cast<uint8_t>(v);
}

uint64_t ef_wait(uint32_t flag, uint32_t pattern_ea)
{
    put_be16(pattern_ea, 0x0001);
    return cellSpursEventFlagWait(flag, pattern_ea, 1, 0, 0, 0, 0, 0);
}

void BM_SpursEfSetUntilAWaiterReturns(benchmark::State& state)
{
    ef_bench_env env;
    cellSpursEventFlagInitialize(0, kFlagA, 0, 0, 0, 0, 0, 0);
    cellSpursEventFlagInitialize(0, kFlagB, 0, 0, 0, 0, 0, 0);
    std::atomic<bool> quit{false};
    // The peer answers every set of A with one of B.
    std::thread peer([&] {
        for (;;) {
            ef_wait(kFlagA, kPatternB);
            if (quit.load(std::memory_order_acquire))
                break;
            cellSpursEventFlagSet(kFlagB, 1, 0, 0, 0, 0, 0, 0);
        }
    });
    for (auto _ : state) {
        cellSpursEventFlagSet(kFlagA, 1, 0, 0, 0, 0, 0, 0);
        ef_wait(kFlagB, kPatternA);
    }
    quit.store(true, std::memory_order_release);
    cellSpursEventFlagSet(kFlagA, 1, 0, 0, 0, 0, 0, 0);
    peer.join();
}
BENCHMARK(BM_SpursEfSetUntilAWaiterReturns)->UseRealTime();

void BM_SpursEfBaselineCondPingPong(benchmark::State& state)
{
    bench_cond_ping_pong(state);
}
BENCHMARK(BM_SpursEfBaselineCondPingPong)->UseRealTime();

void BM_SpursEfTryWaitSatisfied(benchmark::State& state)
{
    ef_bench_env env;
    cellSpursEventFlagInitialize(0, kFlagA, 1, 0, 0, 0, 0, 0);
    cellSpursEventFlagSet(kFlagA, 0x0003, 0, 0, 0, 0, 0, 0);
    put_be16(kPatternA, 0x0001);
    for (auto _ : state)
        benchmark::DoNotOptimize(cellSpursEventFlagTryWait(kFlagA, kPatternA, 2, 0, 0, 0, 0, 0));
}
BENCHMARK(BM_SpursEfTryWaitSatisfied);

void BM_SpursEfBaselineLockedRmw16(benchmark::State& state)
{
    ef_bench_env env;
    uint16_t* word = reinterpret_cast<uint16_t*>(vm_base + kFlagA);
    for (auto _ : state) {
        spu_lockline_lock();
        const uint16_t v = __builtin_bswap16(__atomic_load_n(word, __ATOMIC_ACQUIRE));
        __atomic_store_n(word, __builtin_bswap16(static_cast<uint16_t>(v | 1)), __ATOMIC_RELEASE);
        if (spu_coh_is_reserved(kFlagA))
            spu_coh_notify_write(kFlagA);
        spu_lockline_unlock();
    }
}
BENCHMARK(BM_SpursEfBaselineLockedRmw16);

// Lines of no flag, spread over guest memory as commits are.
constexpr uint32_t kLines = 1024;
uint32_t line_at(uint32_t i)
{
    return 0x10000000u + (i * 0x9E3779B1u & 0x0FFFFF80u);
}

__attribute__((noinline)) void empty_commit_check(uint32_t line)
{
    benchmark::DoNotOptimize(line);
}

void bind_64()
{
    for (uint32_t i = 0; i < SPURS_EF_SYNC_SLOTS; ++i)
        cellSpursEventFlagInitialize(0, kFlags + 0x100 * i, 0, 0, 0, 0, 0, 0);
}

void BM_SpursEfCommitHook64SlotsNoWaiter(benchmark::State& state)
{
    ef_bench_env env;
    bind_64();
    void (*volatile check)(uint32_t) = spurs_event_flags_line_committed;
    uint32_t i = 0;
    for (auto _ : state)
        check(line_at(i++ & (kLines - 1)));
}
BENCHMARK(BM_SpursEfCommitHook64SlotsNoWaiter);

void BM_SpursEfCommitHook64SlotsWaiterElsewhere(benchmark::State& state)
{
    ef_bench_env env;
    bind_64();
    // One PPU thread waits on the first bound flag, a line no commit here hits.
    std::thread waiter([] { ef_wait(kFlags, kPatternA); });
    while (spurs_ef_ppu_waiters() == 0)
        std::this_thread::yield();
    void (*volatile check)(uint32_t) = spurs_event_flags_line_committed;
    uint32_t i = 0;
    for (auto _ : state)
        check(line_at(i++ & (kLines - 1)));
    cellSpursEventFlagSet(kFlags, 1, 0, 0, 0, 0, 0, 0);
    waiter.join();
}
BENCHMARK(BM_SpursEfCommitHook64SlotsWaiterElsewhere);

void BM_SpursEfBaselineEmptyCall(benchmark::State& state)
{
    void (*volatile check)(uint32_t) = empty_commit_check;
    uint32_t i = 0;
    for (auto _ : state)
        check(line_at(i++ & (kLines - 1)));
}
BENCHMARK(BM_SpursEfBaselineEmptyCall);

} // namespace
