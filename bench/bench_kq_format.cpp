// The guest printf engine on "%d %s %f" (three host snprintf calls on
// rebuilt conversion directives, a guest string measured first) against one host
// snprintf of the same format.
#include "runtime/lv2/sysprx/kq_format.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t BENCH_STRING = 0x00F00000;
constexpr double BENCH_DOUBLE = 3.14159;

void BM_KqFormat(benchmark::State& state)
{
    if (!vm_base && !alloc_guest_vm()) {
        state.SkipWithError("no guest space");
        return;
    }
    std::memcpy(vm_base + BENCH_STRING, "hello", 6);
    const uint64_t slots[] = {12345, BENCH_STRING, std::bit_cast<uint64_t>(BENCH_DOUBLE)};
    char out[256];
    for (auto _ : state) {
        kq_args args{slots, 3, 1, 0};
        benchmark::DoNotOptimize(kq_format(out, sizeof out, "%d %s %f", &args));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_KqFormat);

void BM_HostSnprintf(benchmark::State& state)
{
    char out[256];
    int n = 12345;
    const char* s = "hello";
    double d = BENCH_DOUBLE;
    for (auto _ : state) {
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(d);
        benchmark::DoNotOptimize(std::snprintf(out, sizeof out, "%d %s %f", n, s, d));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HostSnprintf);

} // namespace
