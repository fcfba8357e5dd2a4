// A host fiber switch round trip (to a fiber and back) against the same round
// trip through swapcontext, which saves and restores the signal mask with a
// system call each way, and against a direct call through a function pointer,
// the cost of a switch-free hand-over. Then a cellFiber yield round trip: a fiber
// that yields and is picked again by its runner (lock, choice, two switches).
#include "runtime/host/host_fiber.h"
#include "runtime/lv2/sysprx/cell_fiber.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <ucontext.h>

namespace {

struct bounce {
    host_fiber* home;
    uint64_t count;
};

void bounce_body(void* arg)
{
    auto* b = static_cast<bounce*>(arg);
    for (;;) {
        ++b->count;
        host_fiber_switch(b->home);
    }
}

void BM_HostFiberSwitchRoundTrip(benchmark::State& state)
{
    bounce b{host_fiber_convert_thread(), 0};
    host_fiber* f = host_fiber_create(0x10000, bounce_body, &b);
    if (!f) {
        state.SkipWithError("no fiber");
        return;
    }
    for (auto _ : state)
        host_fiber_switch(f);
    benchmark::DoNotOptimize(b.count);
    host_fiber_delete(f);
}
BENCHMARK(BM_HostFiberSwitchRoundTrip);

ucontext_t s_uc_home;
ucontext_t s_uc_fiber;
uint64_t s_uc_count;

void uc_body()
{
    for (;;) {
        ++s_uc_count;
        swapcontext(&s_uc_fiber, &s_uc_home);
    }
}

void BM_SwapcontextRoundTrip(benchmark::State& state)
{
    static char stack[0x10000];
    getcontext(&s_uc_fiber);
    s_uc_fiber.uc_stack.ss_sp = stack;
    s_uc_fiber.uc_stack.ss_size = sizeof stack;
    s_uc_fiber.uc_link = nullptr;
    makecontext(&s_uc_fiber, uc_body, 0);
    for (auto _ : state)
        swapcontext(&s_uc_home, &s_uc_fiber);
    benchmark::DoNotOptimize(s_uc_count);
}
BENCHMARK(BM_SwapcontextRoundTrip);

__attribute__((noinline)) void bump(uint64_t* count)
{
    ++*count;
    asm volatile("" ::: "memory");
}

void BM_DirectCallRoundTrip(benchmark::State& state)
{
    void (*volatile fn)(uint64_t*) = bump;
    uint64_t count = 0;
    for (auto _ : state)
        fn(&count);
    benchmark::DoNotOptimize(count);
}
BENCHMARK(BM_DirectCallRoundTrip);

constexpr uint32_t kSched = 0x00400000;
constexpr uint32_t kFiber = 0x00400080;
constexpr uint32_t kOpd = 0x00400100;
constexpr uint32_t kCode = 0x00400200;
constexpr uint32_t kStack = 0x00410000;

benchmark::State* s_yield_state;

void yield_entry(ppu_context*)
{
    for (auto _ : *s_yield_state)
        cellFiberPpuYield(0, 0, 0, 0, 0, 0, 0, 0);
}

void BM_CellFiberYieldRoundTrip(benchmark::State& state)
{
    if (!vm_base && !alloc_guest_vm()) {
        state.SkipWithError("no guest space");
        return;
    }
    ppu_register_function(kCode, yield_entry);
    const uint32_t opd[2] = {__builtin_bswap32(kCode), 0};
    std::memcpy(vm_base + kOpd, opd, sizeof opd);
    s_yield_state = &state;
    cellFiberPpuInitializeScheduler(kSched, 0, 0, 0, 0, 0, 0, 0);
    cellFiberPpuCreateFiber(kSched, kFiber, kOpd, 0, 0, kStack, 0x10000, 0);
    cellFiberPpuRunFibers(kSched, 0, 0, 0, 0, 0, 0, 0);
    cellFiberPpuFinalizeScheduler(kSched, 0, 0, 0, 0, 0, 0, 0);
}
BENCHMARK(BM_CellFiberYieldRoundTrip);

} // namespace
