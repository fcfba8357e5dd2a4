// An uncontended kernel semaphore post and wait through their system-call
// handlers, against std::counting_semaphore release and acquire: the cost of
// the ID check, the slot's critical section and the wait's bookkeeping (thread
// block note, SPU hook, switch check) when no thread ever has to sleep.
#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_semaphore.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "runtime/host/host_env.h"
#include "runtime/ppu/ps3_log_verbose.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <semaphore>

namespace {

ppu_context guest(uint32_t id)
{
    ppu_context ctx{};
    ctx.gpr[3] = id;
    ctx.lr = 0x00012344;
    ctx.tid = 1;
    return ctx;
}

// A fresh table with one semaphore (ID 1, value 0, maximum 1000); verbose
// logging off so that each wait does not write a line.
uint32_t bench_semaphore()
{
    setenv("PS3_VERBOSE", "0", 1);
    ps3_env_reset_for_tests();
    ps3_log_verbose_reset_for_tests();
    host_state_reset_floor(host_floor::lv2);
    static lv2_syscall_fn table[LV2_SYSCALL_COUNT];
    sys_semaphore_init(table);
    ppu_context ctx = guest(0);
    ctx.gpr[5] = 0;
    ctx.gpr[6] = 1000;
    sys_semaphore_create(&ctx);
    return 1;
}

void BM_Lv2SemaphorePostWait(benchmark::State& state)
{
    const uint32_t id = bench_semaphore();
    ppu_context post = guest(id);
    ppu_context wait = guest(id);
    // The first posts of a process are logged; get them out of the way.
    for (int i = 0; i < 64; ++i) {
        post.gpr[4] = 1;
        sys_semaphore_post(&post);
        wait.gpr[4] = 0;
        sys_semaphore_wait(&wait);
    }
    for (auto _ : state) {
        post.gpr[3] = id;
        post.gpr[4] = 1;
        benchmark::DoNotOptimize(sys_semaphore_post(&post));
        wait.gpr[3] = id;
        wait.gpr[4] = 0;
        benchmark::DoNotOptimize(sys_semaphore_wait(&wait));
    }
}
BENCHMARK(BM_Lv2SemaphorePostWait);

void BM_StdCountingSemaphoreReleaseAcquire(benchmark::State& state)
{
    std::counting_semaphore<1000> sem(0);
    for (auto _ : state) {
        sem.release();
        sem.acquire();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StdCountingSemaphoreReleaseAcquire);

} // namespace
