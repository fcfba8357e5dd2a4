// What the frontier trace ring costs: an append while armed beside an atomic
// fetch-and-add and a 56-byte store into a ring of the same size; an append
// while not armed beside one relaxed atomic load; a binary dump beside one
// write of as many bytes into a file of the same folder.
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/spu/spu_frontier.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

std::string scratch_prefix()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/tovarin_bench_frontier_" + std::to_string(getpid());
}

void reset_ring()
{
    host_state_for_each(
        [](const host_state_unit& u, void*) {
            if (std::strcmp(u.name, "spu_frontier") == 0 && u.reset)
                u.reset();
        },
        nullptr);
}

// Configures the ring (mode 1) with its dumps under the scratch prefix; the
// configuration line goes to standard error once per benchmark.
void configure(bool armed)
{
    host_setenv("PS3_FRONTIER_RING", "1");
    host_setenv("PS3_FRONTIER_RING_PATH", scratch_prefix().c_str());
    ps3_env_reset_for_tests();
    reset_ring();
    kq_frontier_trace_init();
    if (armed)
        kq_frontier_trace_arm(0, 0, 0, 0, 0, 0);
}

void BM_FrontierEmitArmed(benchmark::State& state)
{
    configure(true);
    uint32_t i = 0;
    for (auto _ : state) {
        kq_frontier_trace_emit(6, 3, i, i, 1, 2, 3, 4, 5);
        ++i;
    }
    reset_ring();
}
BENCHMARK(BM_FrontierEmitArmed);

// The baseline: a slot claimed by fetch-and-add and a 56-byte record stored.
void BM_FrontierEmitArmedBaseline(benchmark::State& state)
{
    auto ring = std::make_unique<kq_frontier_record[]>(kq_frontier_capacity);
    std::atomic<uint64_t> count{0};
    uint32_t i = 0;
    for (auto _ : state) {
        const uint64_t n = count.fetch_add(1, std::memory_order_relaxed);
        kq_frontier_record r{n + 1, n, 6, 3, i, {i, 1, 2, 3, 4, 5}, 0};
        std::memcpy(&ring[n % kq_frontier_capacity], &r, sizeof r);
        benchmark::ClobberMemory();
        ++i;
    }
}
BENCHMARK(BM_FrontierEmitArmedBaseline);

void BM_FrontierEmitNotArmed(benchmark::State& state)
{
    configure(false);
    uint32_t i = 0;
    for (auto _ : state) {
        kq_frontier_trace_emit(6, 3, i, i, 1, 2, 3, 4, 5);
        benchmark::ClobberMemory();
        ++i;
    }
    reset_ring();
}
BENCHMARK(BM_FrontierEmitNotArmed);

void BM_FrontierEmitNotArmedBaseline(benchmark::State& state)
{
    std::atomic<int32_t> armed{0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(armed.load(std::memory_order_relaxed));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrontierEmitNotArmedBaseline);

// A full ring dumped (binary only: numbered mode without the text file).
void BM_FrontierBinaryDump(benchmark::State& state)
{
    host_setenv("PS3_FRONTIER_RING", "2");
    host_setenv("PS3_FRONTIER_RING_PATH", scratch_prefix().c_str());
    ps3_env_reset_for_tests();
    for (auto _ : state) {
        state.PauseTiming();
        reset_ring();
        kq_frontier_trace_init();
        for (uint32_t i = 0; i < kq_frontier_capacity; ++i)
            kq_frontier_trace_emit(6, 3, i, i, 1, 2, 3, 4, 5);
        state.ResumeTiming();
        benchmark::DoNotOptimize(kq_frontier_trace_dump(3));
    }
    std::remove((scratch_prefix() + "_d1.bin").c_str());
    host_unsetenv("PS3_FRONTIER_RING");
    reset_ring();
}
BENCHMARK(BM_FrontierBinaryDump)->Unit(benchmark::kMillisecond);

void BM_FrontierBinaryDumpBaseline(benchmark::State& state)
{
    const size_t bytes = kq_frontier_header_bytes + size_t(kq_frontier_capacity) * kq_frontier_record_bytes;
    std::unique_ptr<uint8_t[]> data(new uint8_t[bytes]());
    const std::string name = scratch_prefix() + "_base.bin";
    for (auto _ : state) {
        std::FILE* f = std::fopen(name.c_str(), "wb");
        benchmark::DoNotOptimize(std::fwrite(data.get(), 1, bytes, f));
        std::fclose(f);
    }
    std::remove(name.c_str());
}
BENCHMARK(BM_FrontierBinaryDumpBaseline)->Unit(benchmark::kMillisecond);

}   // namespace
