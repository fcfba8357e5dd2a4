// SPURS tasks on host threads against their baseline:
//   - one dispatch of a trivial registered task in a taskset, until its
//     exit is reported, against host_thread_create (the same 256 MiB
//     reservation) and a join of a thread that loads the same ELF and makes
//     the two 256 KiB copies every task run makes (the local store into its
//     context and back).
#include "bench/bench_spu_elf.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_thread.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "runtime/spu/spu_dispatch.h"
#include "runtime/spu/spu_elf.h"
#include "runtime/spu/spu_neighbour_hooks.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t kTaskset = 0x10400000;
constexpr uint32_t kElf = 0x10410000;
constexpr uint64_t kStack = 256ull << 20;

void trivial_task(spu_context*) {}

host_event s_exited;

// Guest memory, quiet logs (standard error to /dev/null: each dispatch logs
// its lines) and a fresh SPU floor; the task's ELF registered by fingerprint
// and its taskset in guest memory.
struct bench_env {
    int saved_err = -1;
    uint32_t size = 0;
    bench_env()
    {
        setenv("PS3_VERBOSE", "0", 1);
        ps3_env_reset_for_tests();
        ps3_log_verbose_reset_for_tests();
        if (!vm_base && !alloc_guest_vm())
            std::abort();
        host_state_reset_floor(host_floor::firmware);
        const std::vector<uint8_t> elf = bench_spu_elf(13);
        size = static_cast<uint32_t>(elf.size());
        std::memcpy(vm_base + kElf, elf.data(), elf.size());
        spu_workload_register_img(spu_workload_fingerprint(elf.data(), elf.size()), trivial_task, 0x5E000101,
                                  "bench task");
        vm_put_be64(vm_base + kTaskset + 0x80 + 16, kElf);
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
        host_state_reset_floor(host_floor::firmware);
    }
};

void BM_SpuTaskDispatchUntilItsEnd(benchmark::State& state)
{
    bench_env env;
    const spu_neighbour_hooks saved = g_spu_neighbour_hooks;
    g_spu_neighbour_hooks.task_mark = nullptr;
    g_spu_neighbour_hooks.task_not_started = nullptr;
    g_spu_neighbour_hooks.task_exited = [](uint32_t, uint32_t) { host_event_set(&s_exited); };
    host_event_init(&s_exited, false, false);
    for (auto _ : state) {
        if (spu_workload_dispatch_task(vm_base + kElf, env.size, 0, kTaskset, 0) != 1) {
            state.SkipWithError("the task did not start");
            break;
        }
        host_event_wait(&s_exited, -1);
    }
    host_thread_reap_closed(-1);
    g_spu_neighbour_hooks = saved;
}
BENCHMARK(BM_SpuTaskDispatchUntilItsEnd)->UseRealTime();

struct baseline_work {
    const uint8_t* elf;
    uint32_t size;
    uint8_t* ls;
    uint8_t* ctx_ls;
};

void BM_SpuTaskBaselineThreadElfAndCopies(benchmark::State& state)
{
    bench_env env;
    auto ls = std::make_unique<uint8_t[]>(SPU_LS_SIZE);
    auto ctx_ls = std::make_unique<uint8_t[]>(SPU_LS_SIZE);
    baseline_work w{vm_base + kElf, env.size, ls.get(), ctx_ls.get()};
    host_thread_options opt;
    opt.stack_size = kStack;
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
BENCHMARK(BM_SpuTaskBaselineThreadElfAndCopies)->UseRealTime();

} // namespace
