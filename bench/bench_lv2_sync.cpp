// An uncontended kernel mutex lock and unlock through the system-call handlers
// (and through the table dispatch), against std::mutex: what the ID check, the
// owner bookkeeping and the waiter count add to the host lock underneath.
#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_mutex.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "runtime/ppu/ppu_recomp.h"

#include <benchmark/benchmark.h>

#include <mutex>

namespace {

// A fresh mutex table with one mutex (recursive or not); its ID.
uint32_t one_mutex()
{
    host_state_reset_floor(host_floor::lv2);
    static lv2_syscall_fn table[LV2_SYSCALL_COUNT];
    sys_mutex_init(table);
    ppu_context ctx{};
    ctx.tid = 1;
    sys_mutex_create(&ctx);   // no attribute, no out-pointer: ID 1
    return 1;
}

ppu_context caller(uint32_t id)
{
    ppu_context ctx{};
    ctx.tid = 1;
    ctx.gpr[3] = id;
    return ctx;
}

void BM_Lv2MutexLockUnlock(benchmark::State& state)
{
    const uint32_t id = one_mutex();
    ppu_context ctx = caller(id);
    for (auto _ : state) {
        ctx.gpr[3] = id;
        ctx.gpr[4] = 0;
        benchmark::DoNotOptimize(sys_mutex_lock(&ctx));
        ctx.gpr[3] = id;
        benchmark::DoNotOptimize(sys_mutex_unlock(&ctx));
    }
}
BENCHMARK(BM_Lv2MutexLockUnlock);

void BM_Lv2MutexTrylockUnlock(benchmark::State& state)
{
    const uint32_t id = one_mutex();
    ppu_context ctx = caller(id);
    for (auto _ : state) {
        ctx.gpr[3] = id;
        benchmark::DoNotOptimize(sys_mutex_trylock(&ctx));
        ctx.gpr[3] = id;
        benchmark::DoNotOptimize(sys_mutex_unlock(&ctx));
    }
}
BENCHMARK(BM_Lv2MutexTrylockUnlock);

// The same pair as the guest issues it: numbers 102 and 104 through the table.
void BM_Lv2MutexLockUnlockViaTable(benchmark::State& state)
{
    lv2_register_all_syscalls(g_lv2_syscalls);
    const uint32_t id = one_mutex();
    ppu_context ctx = caller(id);
    for (auto _ : state) {
        ctx.gpr[11] = 102;
        ctx.gpr[3] = id;
        ctx.gpr[4] = 0;
        lv2_try_syscall(&ctx);
        ctx.gpr[11] = 104;
        ctx.gpr[3] = id;
        lv2_try_syscall(&ctx);
        benchmark::DoNotOptimize(ctx.gpr[3]);
    }
}
BENCHMARK(BM_Lv2MutexLockUnlockViaTable);

// Baseline: the standard library's mutex, uncontended.
void BM_StdMutexLockUnlock(benchmark::State& state)
{
    std::mutex m;
    for (auto _ : state) {
        m.lock();
        benchmark::DoNotOptimize(&m);
        m.unlock();
    }
}
BENCHMARK(BM_StdMutexLockUnlock);

} // namespace
