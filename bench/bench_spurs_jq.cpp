// SPURS job queues against their baselines:
//   - a push and a Wait of one job whose binary has no translation (the worker
//     wakes, finds no image, counts the job and wakes the waiter), against a
//     host_cond ping-pong: a request handed to a waiting thread under a
//     critical section and its answer waited for on the same condition;
//   - 10,000 trivial jobs pushed into one queue and waited for, against the
//     same job dispatches in a loop on the calling thread.
#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "runtime/spu/spu_elf.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/spurs/spurs_jq.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Below 0x10000000: the queue's worker runs no binary above it.
constexpr uint32_t kBin = 0x0E410000;       // the trivial job's binary
constexpr uint32_t kBinNone = 0x0E410100;   // a binary without a translation
constexpr uint32_t kDesc = 0x0E420000;
constexpr uint32_t kDescNone = 0x0E420100;
constexpr uint32_t kSpurs = 0x0E430000;
constexpr uint32_t kJq = 0x0E440000;
constexpr uint32_t kSeq = 0x0E450000;
constexpr uint32_t kJobs = 10000;

void trivial_job(spu_context*) {}

void put_desc(uint32_t desc, uint32_t bin)
{
    vm_put_be64(vm_base + desc, bin);
    vm_base[desc + 8] = 0;
    vm_base[desc + 9] = 4;   // 64 bytes
}

// Guest memory, quiet logs, fresh SPURS, SPU and kernel floors and one queue.
struct jq_bench_env {
    int saved_err = -1;
    jq_bench_env()
    {
        setenv("PS3_VERBOSE", "0", 1);
        ps3_env_reset_for_tests();
        ps3_log_verbose_reset_for_tests();
        if (!vm_base && !alloc_guest_vm())
            std::abort();
        host_state_reset_floor(host_floor::spurs);
        host_state_reset_floor(host_floor::firmware);
        host_state_reset_floor(host_floor::lv2);
        std::memset(vm_base + kBin, 0x4B, 64);
        std::memset(vm_base + kBinNone, 0x4C, 64);
        spu_workload_register_img(spu_workload_fingerprint(vm_base + kBin, 64), trivial_job, 0x5E000003,
                                  "bench queue job");
        put_desc(kDesc, kBin);
        put_desc(kDescNone, kBinNone);
        std::fflush(stderr);
        saved_err = dup(2);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        ::close(null);
        if (cellSpursCreateJobQueue(kSpurs, kJq, 0, 0, 0, 0, 0, 0) != 0)
            std::abort();
    }
    ~jq_bench_env()
    {
        cellSpursDestroyJobQueue(kJq, 0, 0, 0, 0, 0, 0, 0);
        std::fflush(stderr);
        dup2(saved_err, 2);
        ::close(saved_err);
        host_state_reset_floor(host_floor::spurs);
        host_state_reset_floor(host_floor::firmware);
        host_state_reset_floor(host_floor::lv2);
        ps3_env_reset_for_tests();
    }
};

uint32_t last_seq()
{
    return vm_be32_at(vm_base + kSeq);
}

void BM_SpursJqPushWaitNoImage(benchmark::State& state)
{
    jq_bench_env env;
    for (auto _ : state) {
        cellSpursJobQueuePush(kJq, kDescNone, 0, 0, kSeq, 0, 0, 0);
        benchmark::DoNotOptimize(cellSpursJobQueueWait(kJq, last_seq(), 0, 0, 0, 0, 0, 0));
    }
}
BENCHMARK(BM_SpursJqPushWaitNoImage)->UseRealTime();

// A request handed over and its answer waited for, both on one condition
// under one critical section, as a push and a Wait are.
void BM_SpursJqBaselineCondPingPong(benchmark::State& state)
{
    host_critical_section cs{};
    host_cond cv{};
    uint64_t asked = 0, answered = 0;
    bool quit = false;
    std::thread worker([&] {
        host_cs_enter(&cs);
        for (;;) {
            while (answered == asked && !quit)
                host_cond_wait_cs(&cv, &cs, 1000000);
            if (quit)
                break;
            host_cs_leave(&cs);
            benchmark::ClobberMemory();
            host_cs_enter(&cs);
            ++answered;
            host_cond_broadcast(&cv);
        }
        host_cs_leave(&cs);
    });
    for (auto _ : state) {
        host_cs_enter(&cs);
        const uint64_t want = ++asked;
        host_cond_broadcast(&cv);
        host_cs_leave(&cs);
        host_cs_enter(&cs);
        while (answered < want)
            host_cond_wait_cs(&cv, &cs, 1000000);
        host_cs_leave(&cs);
    }
    host_cs_enter(&cs);
    quit = true;
    host_cond_broadcast(&cv);
    host_cs_leave(&cs);
    worker.join();
}
BENCHMARK(BM_SpursJqBaselineCondPingPong)->UseRealTime();

void BM_SpursJq10000Jobs(benchmark::State& state)
{
    jq_bench_env env;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kJobs; ++i)
            cellSpursJobQueuePush(kJq, kDesc, 0, 0, kSeq, 0, 0, 0);
        benchmark::DoNotOptimize(cellSpursJobQueueWait(kJq, last_seq(), 0, 0, 0, 0, 0, 0));
    }
}
BENCHMARK(BM_SpursJq10000Jobs)->UseRealTime()->Unit(benchmark::kMillisecond);

// The queue's job calls without the queue: the dispatch by fingerprint and the runner.
void BM_SpursJqBaselineDispatchLoop(benchmark::State& state)
{
    jq_bench_env env;
    for (auto _ : state)
        for (uint32_t i = 0; i < kJobs; ++i)
            benchmark::DoNotOptimize(spu_workload_dispatch_job(vm_base + kBin, 64, kDesc, 256));
}
BENCHMARK(BM_SpursJqBaselineDispatchLoop)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
