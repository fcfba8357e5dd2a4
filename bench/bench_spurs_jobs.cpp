// SPURS jobs and job chains against their baselines:
//   - a trivial job through spu_run_spurs_job, against the context clear and
//     the 256 KiB local-store copy that every job costs;
//   - 10,000 trivial jobs in a chain on 1 lane, against the same job
//     dispatches in a loop; the same chain on 4 lanes, against 1 lane, and
//     the lanes' floor: the clear and copy of 10,000 jobs on 4 threads
//     against 1;
//   - jc_signal_done, against sys_event_queue_push_by_id (both drain the
//     queue the same way every 100 events);
//   - a parked chain resumed by a rewrite of its word and a kick, against a
//     host_cond wake of a waiting thread (both wait for the answer the same way).
#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/lv2/kernel/lv2_event_receive.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "runtime/spu/spu_elf.h"
#include "runtime/spu/spu_job_runner.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/spurs/spurs_instance.h"
#include "runtime/spurs/spurs_jc_internal.h"
#include "runtime/spurs/spurs_job_chain.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t kBin = 0x10010000;
constexpr uint32_t kDesc = 0x10020000;
constexpr uint32_t kList = 0x10100000;
constexpr uint32_t kSpurs = 0x10300000;
constexpr uint32_t kPort = 0x10302000;
constexpr uint32_t kJc = 0x10310000;
constexpr uint32_t kEvents = 0x10320000;
constexpr uint32_t kNumber = 0x1032F000;
constexpr uint32_t kJobs = 10000;

void trivial_job(spu_context*) {}

void put_be64(uint32_t ea, uint64_t v)
{
    vm_put_be64(vm_base + ea, v);
}

// Guest memory, quiet logs and fresh SPU, SPURS and kernel floors; the job
// binary registered by fingerprint and its descriptor in guest memory.
struct bench_env {
    int saved_err = -1;
    explicit bench_env(const char* lanes = "1")
    {
        setenv("PS3_VERBOSE", "0", 1);
        setenv("JC_PARALLEL", lanes, 1);
        ps3_env_reset_for_tests();
        ps3_log_verbose_reset_for_tests();
        if (!vm_base && !alloc_guest_vm())
            std::abort();
        host_state_reset_floor(host_floor::spurs);
        host_state_reset_floor(host_floor::firmware);
        host_state_reset_floor(host_floor::lv2);
        std::memset(vm_base + kBin, 0x4A, 64);
        spu_workload_register_img(spu_workload_fingerprint(vm_base + kBin, 64), trivial_job, 0x5E000002, "bench job");
        put_be64(kDesc, kBin);
        vm_base[kDesc + 8] = 0;
        vm_base[kDesc + 9] = 4;
        std::fflush(stderr);
        saved_err = dup(2);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        ::close(null);
    }
    ~bench_env()
    {
        std::fflush(stderr);
        dup2(saved_err, 2);
        ::close(saved_err);
        host_state_reset_floor(host_floor::spurs);
        host_state_reset_floor(host_floor::firmware);
        host_state_reset_floor(host_floor::lv2);
        unsetenv("JC_PARALLEL");
        ps3_env_reset_for_tests();
    }
};

void BM_SpursJobTrivial(benchmark::State& state)
{
    bench_env env;
    for (auto _ : state)
        benchmark::DoNotOptimize(spu_run_spurs_job(trivial_job, 1, kDesc, 256));
}
BENCHMARK(BM_SpursJobTrivial);

// What every job costs at least: the context cleared, the local store saved.
void BM_SpursJobBaselineClearAndCopy(benchmark::State& state)
{
    bench_env env;
    auto ctx = std::make_unique<spu_context>();
    auto saved = std::make_unique<uint8_t[]>(SPU_LS_SIZE);
    for (auto _ : state) {
        std::memset(static_cast<void*>(ctx.get()), 0, sizeof(spu_context));
        benchmark::ClobberMemory();
        std::memcpy(saved.get(), ctx->ls, SPU_LS_SIZE);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SpursJobBaselineClearAndCopy);

void chain_of_jobs()
{
    for (uint32_t i = 0; i < kJobs; ++i)
        put_be64(kList + 8 * i, kDesc);
    put_be64(kList + 8 * kJobs, 0x7F);
    cellSpursCreateJobChain(kSpurs, kJc, kList, 256, 1, 0, 1, 0);
}

void run_chain(benchmark::State& state, const char* lanes)
{
    bench_env env(lanes);
    chain_of_jobs();
    for (auto _ : state) {
        cellSpursRunJobChain(kJc, 0, 0, 0, 0, 0, 0, 0);
        cellSpursJoinJobChain(kJc, 0, 0, 0, 0, 0, 0, 0);
    }
}

void BM_SpursChain10000Jobs1Lane(benchmark::State& state)
{
    run_chain(state, "1");
}
BENCHMARK(BM_SpursChain10000Jobs1Lane)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SpursChain10000Jobs4Lanes(benchmark::State& state)
{
    run_chain(state, "4");
}
BENCHMARK(BM_SpursChain10000Jobs4Lanes)->UseRealTime()->Unit(benchmark::kMillisecond);

// The chain's job calls without the chain: the dispatch by fingerprint and the runner.
void BM_SpursChainBaselineDispatchLoop(benchmark::State& state)
{
    bench_env env;
    for (auto _ : state)
        for (uint32_t i = 0; i < kJobs; ++i)
            benchmark::DoNotOptimize(spu_workload_dispatch_job(vm_base + kBin, 64, kDesc, 256));
}
BENCHMARK(BM_SpursChainBaselineDispatchLoop)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor of the lanes: what every job costs at least (the context
// cleared, the local store saved), 10,000 times, on one thread or split over
// four, each with its own context and saved copy as the lanes have. The
// ratio of the two is what this machine's memory gives four lanes.
void clear_and_copy_on(uint32_t threads, uint32_t jobs)
{
    std::vector<std::thread> pool;
    for (uint32_t t = 0; t < threads; ++t)
        pool.emplace_back([jobs, threads] {
            auto ctx = std::make_unique<spu_context>();
            auto saved = std::make_unique<uint8_t[]>(SPU_LS_SIZE);
            for (uint32_t i = 0; i < jobs / threads; ++i) {
                std::memset(static_cast<void*>(ctx.get()), 0, sizeof(spu_context));
                benchmark::ClobberMemory();
                std::memcpy(saved.get(), ctx->ls, SPU_LS_SIZE);
                benchmark::ClobberMemory();
            }
        });
    for (std::thread& t : pool)
        t.join();
}

void BM_SpursLaneFloorClearAndCopy10000On1Thread(benchmark::State& state)
{
    for (auto _ : state)
        clear_and_copy_on(1, kJobs);
}
BENCHMARK(BM_SpursLaneFloorClearAndCopy10000On1Thread)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SpursLaneFloorClearAndCopy10000On4Threads(benchmark::State& state)
{
    for (auto _ : state)
        clear_and_copy_on(4, kJobs);
}
BENCHMARK(BM_SpursLaneFloorClearAndCopy10000On4Threads)->UseRealTime()->Unit(benchmark::kMillisecond);

uint32_t attach_queue()
{
    cellSpursInitialize(kSpurs, 1, 0, 0, 0, 0, 0, 0);
    const uint32_t q = sys_event_queue_create_direct(0xBE, 127);
    cellSpursAttachLv2EventQueue(kSpurs, q, kPort, 1, 0, 0, 0, 0);
    return q;
}

void drain(uint32_t q)
{
    ppu_context ctx{};
    ctx.gpr[3] = q;
    ctx.gpr[4] = kEvents;
    ctx.gpr[5] = 127;
    ctx.gpr[6] = kNumber;
    sys_event_queue_tryreceive(&ctx);
}

void BM_SpursJcSignalDone(benchmark::State& state)
{
    bench_env env;
    const uint32_t q = attach_queue();
    cellSpursCreateJobChain(kSpurs, kJc, kList, 256, 1, 0, 1, 0);
    uint32_t n = 0;
    for (auto _ : state) {
        jc_signal_done(kJc, 1);
        if (++n % 100 == 0)
            drain(q);
    }
}
BENCHMARK(BM_SpursJcSignalDone);

void BM_SpursJcSignalBaselinePush(benchmark::State& state)
{
    bench_env env;
    const uint32_t q = attach_queue();
    uint32_t n = 0;
    for (auto _ : state) {
        sys_event_queue_push_by_id(q, 0, kJc, 1, 0);
        if (++n % 100 == 0)
            drain(q);
    }
}
BENCHMARK(BM_SpursJcSignalBaselinePush);

// The answer both resumes wait for: a yield loop on a word.
template <typename F>
void wait_until(F done)
{
    while (!done())
        std::this_thread::yield();
}

// A chain parked on A (jump to itself) moves to B by a rewrite of A and a kick,
// and back by a rewrite of B; each word is set back while the chain parks on the other.
void BM_SpursParkedChainResume(benchmark::State& state)
{
    bench_env env;
    const uint32_t a = kList, b = kList + 8;
    put_be64(a, a | 1);
    put_be64(b, b | 1);
    cellSpursCreateJobChain(kSpurs, kJc, kList, 256, 1, 0, 1, 0);
    cellSpursRunJobChain(kJc, 0, 0, 0, 0, 0, 0, 0);
    jc_slot* slot = jc_slot_at(0);
    wait_until([&] { return slot->pc.load() == a && slot->state.load() == JC_PARKED; });
    bool at_a = true;
    uint32_t moves = 0;
    for (auto _ : state) {
        // 4096 commands without a job end a chain as malformed: start it anew
        // well before, outside the timing.
        if (++moves == 4000) {
            state.PauseTiming();
            cellSpursShutdownJobChain(kJc, 0, 0, 0, 0, 0, 0, 0);
            cellSpursJoinJobChain(kJc, 0, 0, 0, 0, 0, 0, 0);
            put_be64(a, a | 1);
            put_be64(b, b | 1);
            cellSpursCreateJobChain(kSpurs, kJc, kList, 256, 1, 0, 1, 0);
            cellSpursRunJobChain(kJc, 0, 0, 0, 0, 0, 0, 0);
            wait_until([&] { return slot->pc.load() == a && slot->state.load() == JC_PARKED; });
            at_a = true;
            moves = 1;
            state.ResumeTiming();
        }
        const uint32_t from = at_a ? a : b, to = at_a ? b : a;
        vm_rt::vm_write64(from, to | 1);
        jc_kick();
        wait_until([&] { return slot->pc.load() == to && slot->state.load() == JC_PARKED; });
        vm_rt::vm_write64(from, from | 1);
        at_a = !at_a;
    }
    cellSpursShutdownJobChain(kJc, 0, 0, 0, 0, 0, 0, 0);
    cellSpursJoinJobChain(kJc, 0, 0, 0, 0, 0, 0, 0);
}
BENCHMARK(BM_SpursParkedChainResume)->UseRealTime();

void BM_SpursParkedBaselineCondWake(benchmark::State& state)
{
    host_critical_section cs{};
    host_cond cv{};
    uint32_t flag = 0;
    bool quit = false;
    std::atomic<uint64_t> ack{0};
    std::thread waiter([&] {
        uint64_t seen = 0;
        for (;;) {
            host_cs_enter(&cs);
            while (!flag && !quit)
                host_cond_wait_cs(&cv, &cs, -1);
            if (quit) {
                host_cs_leave(&cs);
                return;
            }
            flag = 0;
            host_cs_leave(&cs);
            ack.store(++seen, std::memory_order_release);
        }
    });
    uint64_t seq = 0;
    for (auto _ : state) {
        host_cs_enter(&cs);
        flag = 1;
        host_cond_signal(&cv);
        host_cs_leave(&cs);
        ++seq;
        wait_until([&] { return ack.load(std::memory_order_acquire) == seq; });
    }
    host_cs_enter(&cs);
    quit = true;
    host_cond_broadcast(&cv);
    host_cs_leave(&cs);
    waiter.join();
}
BENCHMARK(BM_SpursParkedBaselineCondWake)->UseRealTime();

} // namespace
