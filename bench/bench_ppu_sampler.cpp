// The sampling profiler's cost to the code it samples: a CPU-bound translated
// loop (guest loads and stores through the slow-path accessors and arithmetic on
// the context) alone, and the same loop while a profiler thread samples every
// thread of the process at the default interval of 5 ms.
#include "runtime/host/host_thread.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/diag/ppu_sampler.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr uint32_t kLoopFn = 0x00300000;
constexpr uint32_t kData = 0x00380000;
constexpr uint32_t kIterations = 1u << 16;

bool guest_space()
{
    return vm_base || alloc_guest_vm();
}

__attribute__((noinline)) void guest_loop(ppu_context* ctx)
{
    for (uint32_t i = 0; i < kIterations; ++i) {
        const uint32_t ea = kData + ((i * 4) & 0xFFC);
        const uint32_t v = vm_read32(ea);
        ctx->gpr[3] = (ctx->gpr[3] * 31 + v) ^ (ctx->gpr[3] >> 7);
        vm_write32(ea, static_cast<uint32_t>(ctx->gpr[3]));
    }
}

void run_loop(benchmark::State& state)
{
    ppu_context ctx{};
    for (auto _ : state) {
        guest_loop(&ctx);
        benchmark::DoNotOptimize(ctx.gpr[3]);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kIterations);
}

void BM_SamplerBaselineGuestLoop(benchmark::State& state)
{
    if (!guest_space()) {
        state.SkipWithError("no guest space");
        return;
    }
    run_loop(state);
}
BENCHMARK(BM_SamplerBaselineGuestLoop)->UseRealTime()->MinTime(1.0);

// The loop's function in the registry and the profiler's map built from it.
bool sampler_ready(benchmark::State& state)
{
    if (!guest_space()) {
        state.SkipWithError("no guest space");
        return false;
    }
    ppu_register_function(kLoopFn, guest_loop);
    ppu_samp_init();
    return true;
}

void BM_SamplerGuestLoopSampledEvery5ms(benchmark::State& state)
{
    if (!sampler_ready(state))
        return;
    std::atomic<bool> stop{false};
    std::thread sampler([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            ppu_samp_round();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    run_loop(state);
    stop.store(true);
    sampler.join();
    state.counters["samples"] = static_cast<double>(ppu_samp_probe_read().samples);
}
BENCHMARK(BM_SamplerGuestLoopSampledEvery5ms)->UseRealTime()->MinTime(1.0);

// One sample of a thread running the loop: an upper bound of how long the
// sampled thread stands still per sample (held, registers read, map searched,
// released); divided by the 5 ms interval it bounds the sampler's share of a
// sampled thread's time.
void BM_SamplerOneSampleOfABusyThread(benchmark::State& state)
{
    if (!sampler_ready(state))
        return;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> tid{0};
    std::thread busy([&] {
        tid.store(host_thread_current_id());
        ppu_context ctx{};
        while (!stop.load(std::memory_order_relaxed))
            guest_loop(&ctx);
    });
    while (tid.load() == 0)
        std::this_thread::yield();
    for (auto _ : state)
        benchmark::DoNotOptimize(ppu_samp_take(tid.load()));
    stop.store(true);
    busy.join();
}
BENCHMARK(BM_SamplerOneSampleOfABusyThread)->UseRealTime();

} // namespace
