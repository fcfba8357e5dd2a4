// SPURS tasks against their baselines:
//   - a signal round trip between two tasks (each waits for its SIGNALLED bit
//     and then signals the other), against a host_cond ping-pong of the same
//     shape: a turn handed to the other thread under a critical section and
//     waited for on one condition;
//   - the check after a committed lock-line store on a line of no taskset, with
//     32 tasksets registered and no task parked, against an empty call that is
//     not inlined (both through a function pointer, as the MFC calls it).
#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "runtime/spurs/spurs_signal.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t kTaskset = 0x0E480000;
constexpr uint32_t kTasksets = 0x0E500000;   // 32 more, 0x4000 apart

// Guest memory, quiet logs and a fresh SPURS floor.
struct task_bench_env {
    int saved_err = -1;
    task_bench_env()
    {
        setenv("PS3_VERBOSE", "0", 1);
        ps3_env_reset_for_tests();
        ps3_log_verbose_reset_for_tests();
        if (!vm_base && !alloc_guest_vm())
            std::abort();
        host_state_reset_floor(host_floor::spurs);
        std::memset(vm_base + kTaskset, 0, 0x2000);
        std::fflush(stderr);
        saved_err = dup(2);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        ::close(null);
    }
    ~task_bench_env()
    {
        std::fflush(stderr);
        dup2(saved_err, 2);
        ::close(saved_err);
        host_state_reset_floor(host_floor::spurs);
        ps3_env_reset_for_tests();
    }
};

void BM_SpursTaskSignalRoundTrip(benchmark::State& state)
{
    task_bench_env env;
    std::atomic<bool> quit{false};
    // Task 1 answers every signal with one to task 0.
    std::thread peer([&] {
        for (;;) {
            spu_taskset_wait_signal(kTaskset, 1);
            if (quit.load(std::memory_order_acquire))
                break;
            spu_taskset_signal_task(kTaskset, 0);
        }
    });
    for (auto _ : state) {
        spu_taskset_signal_task(kTaskset, 1);
        spu_taskset_wait_signal(kTaskset, 0);
    }
    quit.store(true, std::memory_order_release);
    spu_taskset_signal_task(kTaskset, 1);
    peer.join();
}
BENCHMARK(BM_SpursTaskSignalRoundTrip)->UseRealTime();

// The same two hand-overs on one condition under one critical section.
void BM_SpursTaskBaselineCondPingPong(benchmark::State& state)
{
    host_critical_section cs{};
    host_cond cv{};
    uint64_t sent = 0, answered = 0;
    bool quit = false;
    std::thread peer([&] {
        host_cs_enter(&cs);
        for (uint64_t seen = 0;;) {
            while (sent == seen && !quit)
                host_cond_wait_cs(&cv, &cs, 1000000);
            if (quit)
                break;
            seen = sent;
            ++answered;
            host_cond_broadcast(&cv);
        }
        host_cs_leave(&cs);
    });
    for (auto _ : state) {
        host_cs_enter(&cs);
        const uint64_t want = ++sent;
        host_cond_broadcast(&cv);
        while (answered < want)
            host_cond_wait_cs(&cv, &cs, 1000000);
        host_cs_leave(&cs);
    }
    host_cs_enter(&cs);
    quit = true;
    host_cond_broadcast(&cv);
    host_cs_leave(&cs);
    peer.join();
}
BENCHMARK(BM_SpursTaskBaselineCondPingPong)->UseRealTime();

// Lines of no taskset, spread over guest memory as commits are.
constexpr uint32_t kLines = 1024;
uint32_t line_at(uint32_t i)
{
    return 0x10000000u + (i * 0x9E3779B1u & 0x0FFFFF80u);
}

__attribute__((noinline)) void empty_commit_check(uint32_t line)
{
    benchmark::DoNotOptimize(line);
}

void BM_SpursTaskLineCommittedNoTaskset(benchmark::State& state)
{
    task_bench_env env;
    for (uint32_t i = 0; i < SPURS_TASKSET_LIST_MAX; ++i)
        spu_taskset_register(kTasksets + 0x4000 * i);
    void (*volatile check)(uint32_t) = spu_taskset_line_committed;
    uint32_t i = 0;
    for (auto _ : state)
        check(line_at(i++ & (kLines - 1)));
}
BENCHMARK(BM_SpursTaskLineCommittedNoTaskset);

void BM_SpursTaskBaselineEmptyCall(benchmark::State& state)
{
    void (*volatile check)(uint32_t) = empty_commit_check;
    uint32_t i = 0;
    for (auto _ : state)
        check(line_at(i++ & (kLines - 1)));
}
BENCHMARK(BM_SpursTaskBaselineEmptyCall);

} // namespace
