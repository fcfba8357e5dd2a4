// The live-draw renderer's method entry on the trace executor, on its plain
// road and on the guarded protocol (after a host presenter entered once),
// against the bare dispatcher fed the same methods into the same register file.
// Two floors beside them, fed the same: the dispatcher called from a function
// that still has a store to make after it (as any entry that must say when its
// method left does), and the same with an atomic increment before and a
// decrement after (the guarded protocol's two read-modify-writes).
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/rsx_alt/rsx_dispatch.h"
#include "runtime/rsx_alt/rsx_ld_draw.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_live_draw.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct method_word {
    uint32_t method, data;
};

// 10,000 methods of state and transform constants: no sink runs, so what is
// measured is the entry's own cost over the dispatcher's.
std::vector<method_word> state_methods()
{
    std::vector<method_word> f;
    uint32_t seed = 1;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    while (f.size() < 10000) {
        for (uint32_t i = 0; i < 12; ++i)
            f.push_back({0x0300 + 4 * (next() % 64), next()});
        f.push_back({0x1EFC, next() % 480});
        for (uint32_t i = 0; i < 32; ++i)
            f.push_back({0x1F00 + 4 * i, next()});
    }
    f.resize(10000);
    return f;
}

// A started renderer with the entry's plain road open (a fresh reset).
bool start_renderer()
{
    setenv("RSX_LIVE_DRAW", "1", 1);
    gpu_set_executor(gpu_executor::trace);
    host_state_reset_floor(host_floor::renderer);
    ps3_env_reset_for_tests();
    return rsx_live_draw_init(nullptr, 1280, 720, nullptr, nullptr) == 0 && rsx_live_draw_started();
}

void stop_renderer()
{
    host_state_reset_floor(host_floor::renderer);
    gpu_set_executor(gpu_executor::vulkan);
}

void BM_RsxLdBareDispatch(benchmark::State& state)
{
    const std::vector<method_word> f = state_methods();
    if (!start_renderer()) {
        state.SkipWithError("no renderer");
        return;
    }
    rsx_dispatch_state* d = &ld_g().dispatch;
    for (auto _ : state) {
        for (const method_word& m : f)
            rsx_dispatch_method(d, m.method, m.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(f.size()));
    stop_renderer();
}
BENCHMARK(BM_RsxLdBareDispatch);

void BM_RsxLdMethodPlain(benchmark::State& state)
{
    const std::vector<method_word> f = state_methods();
    if (!start_renderer()) {
        state.SkipWithError("no renderer");
        return;
    }
    for (auto _ : state) {
        for (const method_word& m : f)
            rsx_live_draw_method(m.method, m.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(f.size()));
    stop_renderer();
}
BENCHMARK(BM_RsxLdMethodPlain);

void BM_RsxLdMethodGuarded(benchmark::State& state)
{
    const std::vector<method_word> f = state_methods();
    if (!start_renderer()) {
        state.SkipWithError("no renderer");
        return;
    }
    // A presenter that came and went: every later method takes the protocol.
    ld_host_enter();
    ld_host_leave();
    for (auto _ : state) {
        for (const method_word& m : f)
            rsx_live_draw_method(m.method, m.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(f.size()));
    stop_renderer();
}
BENCHMARK(BM_RsxLdMethodGuarded);

rsx_dispatch_state* s_floor_state = nullptr;
std::atomic<uint32_t> s_floor_word{0};

[[gnu::noinline]] void floor_call_around(uint32_t method, uint32_t data)
{
    rsx_dispatch_method(s_floor_state, method, data);
    s_floor_word.store(0, std::memory_order_release);
}

[[gnu::noinline]] void floor_locked_pair(uint32_t method, uint32_t data)
{
    s_floor_word.fetch_add(1);
    rsx_dispatch_method(s_floor_state, method, data);
    s_floor_word.fetch_sub(1);
}

template <void (*Entry)(uint32_t, uint32_t)>
void run_floor(benchmark::State& state)
{
    const std::vector<method_word> f = state_methods();
    if (!start_renderer()) {
        state.SkipWithError("no renderer");
        return;
    }
    s_floor_state = &ld_g().dispatch;
    for (auto _ : state) {
        for (const method_word& m : f)
            Entry(m.method, m.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(f.size()));
    stop_renderer();
}

void BM_RsxLdFloorCallAround(benchmark::State& state)
{
    run_floor<floor_call_around>(state);
}
BENCHMARK(BM_RsxLdFloorCallAround);

void BM_RsxLdFloorLockedPair(benchmark::State& state)
{
    run_floor<floor_locked_pair>(state);
}
BENCHMARK(BM_RsxLdFloorLockedPair);

}   // namespace
