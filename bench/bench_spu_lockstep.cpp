// What a lockstep hand-over costs: two contexts on two threads at quantum 1,
// each tick handing the token to the other, beside a ping-pong of two threads
// through a host_cond under one critical section. One iteration is two
// hand-overs in both.
#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/spu/spu_lockstep.h"
#include "runtime/spu/spu_recomp.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace {

void reset_lockstep()
{
    host_state_for_each(
        [](const host_state_unit& u, void*) {
            if (std::strcmp(u.name, "spu_lockstep") == 0 && u.reset)
                u.reset();
        },
        nullptr);
}

void BM_LockstepHandOverQuantum1(benchmark::State& state)
{
    host_setenv("SPU_LOCKSTEP", "1");
    host_setenv("SPU_LOCKSTEP_QUANTUM", "1");
    ps3_env_reset_for_tests();
    reset_lockstep();
    auto a = std::make_unique<spu_context>();
    auto b = std::make_unique<spu_context>();
    kq_lockstep_register(a.get());
    std::atomic<bool> stop{false};
    std::thread other([&] {
        kq_lockstep_register(b.get());
        while (!stop.load(std::memory_order_relaxed))
            kq_lockstep_tick(b.get());
        kq_lockstep_unregister(b.get());
    });
    // The other thread is in the ring once the first tick hands over.
    for (auto _ : state)
        kq_lockstep_tick(a.get());
    stop = true;
    kq_lockstep_unregister(a.get());
    other.join();
    host_unsetenv("SPU_LOCKSTEP");
    host_unsetenv("SPU_LOCKSTEP_QUANTUM");
    ps3_env_reset_for_tests();
    reset_lockstep();
}
BENCHMARK(BM_LockstepHandOverQuantum1)->UseRealTime();

void BM_LockstepHandOverBaseline(benchmark::State& state)
{
    host_critical_section cs{};
    host_cond cv{};
    int turn = 0;   // 0: this thread's, 1: the other's, 2: stop
    std::thread other([&] {
        host_cs_enter(&cs);
        for (;;) {
            while (turn == 0)
                host_cond_wait_cs(&cv, &cs, -1);
            if (turn == 2)
                break;
            turn = 0;
            host_cond_broadcast(&cv);
        }
        host_cs_leave(&cs);
    });
    host_cs_enter(&cs);
    for (auto _ : state) {
        turn = 1;
        host_cond_broadcast(&cv);
        while (turn == 1)
            host_cond_wait_cs(&cv, &cs, -1);
    }
    turn = 2;
    host_cond_broadcast(&cv);
    host_cs_leave(&cs);
    other.join();
}
BENCHMARK(BM_LockstepHandOverBaseline)->UseRealTime();

}   // namespace
