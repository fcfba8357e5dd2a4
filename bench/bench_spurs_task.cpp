// SPURS tasks against their baselines:
//   - a signal round trip between two tasks (each waits for its SIGNALLED bit
//     and then signals the other), against a host_cond ping-pong of the same
//     shape: a turn handed to the other thread under a critical section and
//     waited for on one condition;
//   - CreateTask of a trivial registered task and the JoinTask that waits for
//     its exit step, against host_thread_create (the same 256 MiB
//     reservation) and a join of a thread that loads the same ELF and makes
//     the two 256 KiB copies every task run makes;
//   - the check after a committed lock-line store on a line of no taskset, with
//     32 tasksets registered and no task parked, against an empty call that is
//     not inlined (both through a function pointer, as the MFC calls it).
#include "bench/bench_cond_ping_pong.h"
#include "bench/bench_spu_elf.h"
#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "runtime/host/host_thread.h"
#include "runtime/spu/spu_elf.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/spurs/spurs_instance.h"
#include "runtime/spurs/spurs_kernel.h"
#include "runtime/spurs/spurs_signal.h"
#include "runtime/spurs/spurs_taskset.h"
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
    bench_cond_ping_pong(state);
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

constexpr uint32_t kSpurs = 0x0E600000;
constexpr uint32_t kCreateTaskset = 0x0E610000;
constexpr uint32_t kElf = 0x0E620000;
constexpr uint32_t kIdOut = 0x0E630000;

void trivial_task(spu_context*) {}

void BM_SpursTaskCreateUntilItsExit(benchmark::State& state)
{
    task_bench_env env;
    host_state_reset_floor(host_floor::firmware);
    spurs_kernel_threads_for_tests(false);
    const std::vector<uint8_t> elf = bench_spu_elf(29);
    std::memcpy(vm_base + kElf, elf.data(), elf.size());
    spu_workload_register_img(spu_workload_fingerprint(elf.data(), elf.size()), trivial_task, 0x5E000147,
                              "bench taskset task");
    if (spurs_initialize_common(kSpurs, 1, nullptr, 4096) != 0 ||
        cellSpursCreateTaskset(kSpurs, kCreateTaskset, 0, 0, 0, 0, 0, 0) != 0) {
        state.SkipWithError("no taskset");
        return;
    }
    for (auto _ : state) {
        if (cellSpursCreateTask(kCreateTaskset, kIdOut, kElf, 0, 0, 0, 0, 0) != 0) {
            state.SkipWithError("no task");
            break;
        }
        cellSpursJoinTask(kCreateTaskset, vm_be32_at(vm_base + kIdOut), 0, 0, 0, 0, 0, 0);
    }
    host_thread_reap_closed(-1);
    cellSpursFinalize(kSpurs, 0, 0, 0, 0, 0, 0, 0);
    host_state_reset_floor(host_floor::firmware);
}
BENCHMARK(BM_SpursTaskCreateUntilItsExit)->UseRealTime();

struct baseline_work {
    const uint8_t* elf;
    uint32_t size;
    uint8_t* ls;
    uint8_t* ctx_ls;
};

void BM_SpursTaskBaselineThreadElfAndCopies(benchmark::State& state)
{
    const std::vector<uint8_t> elf = bench_spu_elf(29);
    auto ls = std::make_unique<uint8_t[]>(SPU_LS_SIZE);
    auto ctx_ls = std::make_unique<uint8_t[]>(SPU_LS_SIZE);
    baseline_work w{elf.data(), static_cast<uint32_t>(elf.size()), ls.get(), ctx_ls.get()};
    host_thread_options opt;
    opt.stack_size = 256ull << 20;
    for (auto _ : state) {
        host_thread* t = host_thread_create(
            [](void* p) {
                auto* b = static_cast<baseline_work*>(p);
                spu_elf_load_to_ls(b->elf, b->size, b->ls, nullptr);
                std::memcpy(b->ctx_ls, b->ls, SPU_LS_SIZE);
                benchmark::ClobberMemory();
                std::memcpy(b->ls, b->ctx_ls, SPU_LS_SIZE);
                benchmark::ClobberMemory();
            },
            &w, opt);
        if (!t) {
            state.SkipWithError("no thread");
            break;
        }
        host_thread_join(t, -1);
        host_thread_close(t);
    }
}
BENCHMARK(BM_SpursTaskBaselineThreadElfAndCopies)->UseRealTime();

} // namespace
