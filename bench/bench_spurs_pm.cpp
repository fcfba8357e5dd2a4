// SPURS workloads and the policy-module runner against their baselines:
//   - a ready count stored until the policy module's entry runs on a worker
//     (the kernel woken, the worker woken), against a host_cond wake of a
//     waiting thread (both wait for the answer the same way);
//   - a run on a reused context, against spu_run_with_halt of the same entry
//     on a context set up once;
//   - a run on a fresh context, against the context cleared and the image
//     copied before the same spu_run_with_halt.
#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_indirect.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/spurs/spurs_instance.h"
#include "runtime/spurs/spurs_pm.h"
#include "runtime/spurs/spurs_scheduler.h"
#include "runtime/spurs/spurs_workload.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t kSpurs = 0x10400000;
constexpr uint32_t kPm = 0x10410000;
constexpr uint32_t kPmSize = 0x4000;
constexpr uint32_t kOut = 0x10420000;

std::atomic<uint64_t> g_ran{0};

// The policy module: counts its run and returns to the kernel's exit entry.
void bench_pm(spu_context* ctx)
{
    g_ran.fetch_add(1, std::memory_order_release);
    ctx->pc = ctx->gpr[0].w[0];
    g_spu_trampoline_fn = spu_indirect_branch;
}

template <typename F>
void wait_until(F done)
{
    while (!done())
        std::this_thread::yield();
}

// Guest memory, quiet logs, fresh SPU and SPURS floors; the module's image
// registered by fingerprint. Idle workloads are polled as rarely as allowed.
struct bench_env {
    int saved_err = -1;
    bench_env()
    {
        setenv("PS3_VERBOSE", "0", 1);
        setenv("SPURS_IDLE_MAX", "8", 1);
        ps3_env_reset_for_tests();
        ps3_log_verbose_reset_for_tests();
        if (!vm_base && !alloc_guest_vm())
            std::abort();
        host_state_reset_floor(host_floor::spurs);
        host_state_reset_floor(host_floor::firmware);
        for (uint32_t i = 0; i < kPmSize; ++i)
            vm_base[kPm + i] = static_cast<uint8_t>(i * 13 + 5);
        spu_workload_register_img(spu_workload_fingerprint(vm_base + kPm, kPmSize), bench_pm, 91, "bench pm");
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
        unsetenv("SPURS_IDLE_MAX");
        ps3_env_reset_for_tests();
    }
};

void BM_SpursReadyCountStoreToEntry(benchmark::State& state)
{
    bench_env env;
    if (spurs_initialize_common(kSpurs, 1, nullptr, 4096) != 0)
        std::abort();
    cellSpursAddWorkload(kSpurs, kOut, kPm, kPmSize, 0, 0, 1, 1);
    const uint32_t wid = __builtin_bswap32(*reinterpret_cast<uint32_t*>(vm_base + kOut));
    for (auto _ : state) {
        const uint64_t before = g_ran.load(std::memory_order_acquire);
        cellSpursReadyCountStore(kSpurs, wid, 1, 0, 0, 0, 0, 0);
        wait_until([&] { return g_ran.load(std::memory_order_acquire) != before; });
    }
    // The worker may still be accounting for the last run.
    while (cellSpursRemoveWorkload(kSpurs, wid, 0, 0, 0, 0, 0, 0) != 0)
        std::this_thread::yield();
    cellSpursFinalize(kSpurs, 0, 0, 0, 0, 0, 0, 0);
}
BENCHMARK(BM_SpursReadyCountStoreToEntry)->UseRealTime();

void BM_SpursReadyBaselineCondWake(benchmark::State& state)
{
    host_critical_section cs{};
    host_cond cv{};
    uint32_t flag = 0;
    bool quit = false;
    std::thread waiter([&] {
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
            g_ran.fetch_add(1, std::memory_order_release);
        }
    });
    for (auto _ : state) {
        const uint64_t before = g_ran.load(std::memory_order_acquire);
        host_cs_enter(&cs);
        flag = 1;
        host_cond_signal(&cv);
        host_cs_leave(&cs);
        wait_until([&] { return g_ran.load(std::memory_order_acquire) != before; });
    }
    host_cs_enter(&cs);
    quit = true;
    host_cond_broadcast(&cv);
    host_cs_leave(&cs);
    waiter.join();
}
BENCHMARK(BM_SpursReadyBaselineCondWake)->UseRealTime();

void BM_SpursPmRunReused(benchmark::State& state)
{
    bench_env env;
    for (auto _ : state)
        benchmark::DoNotOptimize(spu_run_policy_module(bench_pm, 91, vm_base + kPm, kPmSize, 5, 0, kSpurs, 0));
    spurs_policy_release_instance(kSpurs);
}
BENCHMARK(BM_SpursPmRunReused);

void BM_SpursPmRunBaselineDriver(benchmark::State& state)
{
    bench_env env;
    auto ctx = std::unique_ptr<spu_context>(new spu_context());
    ctx->ls_ptr = ctx->ls;
    ctx->pm_mode = 1;
    ctx->image_id = 91;
    for (auto _ : state) {
        ctx->pc = 0xA00;
        ctx->gpr[0].w[0] = 0x9C0;
        ctx->status.store(SPU_STATUS_RUNNING, std::memory_order_relaxed);
        benchmark::DoNotOptimize(spu_run_with_halt(bench_pm, ctx.get()));
    }
    spu_context_release(ctx.get());
}
BENCHMARK(BM_SpursPmRunBaselineDriver);

void BM_SpursPmRunFresh(benchmark::State& state)
{
    bench_env env;
    setenv("SPURS_PM_FRESH", "1", 1);
    ps3_env_reset_for_tests();
    for (auto _ : state)
        benchmark::DoNotOptimize(spu_run_policy_module(bench_pm, 91, vm_base + kPm, kPmSize, 5, 0, kSpurs, 0));
    spurs_policy_release_instance(kSpurs);
    unsetenv("SPURS_PM_FRESH");
}
BENCHMARK(BM_SpursPmRunFresh);

void BM_SpursPmRunBaselineClearCopyDriver(benchmark::State& state)
{
    bench_env env;
    auto ctx = std::unique_ptr<spu_context>(new spu_context());
    for (auto _ : state) {
        spu_context_release(ctx.get());
        ctx->~spu_context();
        new (ctx.get()) spu_context();
        ctx->ls_ptr = ctx->ls;
        ctx->pm_mode = 1;
        ctx->image_id = 91;
        std::memcpy(ctx->ls + 0xA00, vm_base + kPm, kPmSize);
        ctx->pc = 0xA00;
        ctx->gpr[0].w[0] = 0x9C0;
        ctx->status.store(SPU_STATUS_RUNNING, std::memory_order_relaxed);
        benchmark::DoNotOptimize(spu_run_with_halt(bench_pm, ctx.get()));
    }
    spu_context_release(ctx.get());
}
BENCHMARK(BM_SpursPmRunBaselineClearCopyDriver);

} // namespace
