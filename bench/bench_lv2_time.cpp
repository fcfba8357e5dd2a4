// The guest's polling sleep and its time base against their host baselines:
// sys_timer_usleep(100) in a loop (CPU seconds per wall second and how late
// each sleep ends, p50 and p99) against clock_nanosleep of 100 us, and a time
// base reading against clock_gettime(CLOCK_MONOTONIC).
#include "runtime/host/host_state.h"
#include "runtime/host/host_env.h"
#include "runtime/lv2/kernel/lv2_sleep.h"
#include "runtime/lv2/kernel/lv2_time.h"
#include "runtime/ppu/ppu_recomp.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <functional>
#include <vector>

namespace {

constexpr uint64_t kSleepUs = 100;

uint64_t ns_of(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Runs `sleep` once per iteration and reports CPU per wall second and the
// lateness percentiles in microseconds.
void measure_sleeps(benchmark::State& state, const std::function<void()>& sleep)
{
    std::vector<uint64_t> late_ns;
    late_ns.reserve(1 << 16);
    const uint64_t cpu0 = ns_of(CLOCK_THREAD_CPUTIME_ID);
    const uint64_t wall0 = ns_of(CLOCK_MONOTONIC);
    for (auto _ : state) {
        const uint64_t t0 = ns_of(CLOCK_MONOTONIC);
        sleep();
        const uint64_t d = ns_of(CLOCK_MONOTONIC) - t0;
        late_ns.push_back(d > kSleepUs * 1000 ? d - kSleepUs * 1000 : 0);
    }
    const double cpu = static_cast<double>(ns_of(CLOCK_THREAD_CPUTIME_ID) - cpu0);
    const double wall = static_cast<double>(ns_of(CLOCK_MONOTONIC) - wall0);
    std::sort(late_ns.begin(), late_ns.end());
    auto pct = [&](double p) {
        return late_ns.empty() ? 0.0 : static_cast<double>(late_ns[static_cast<size_t>(p * (late_ns.size() - 1))]) / 1000.0;
    };
    state.counters["cpu_per_wall"] = cpu / wall;
    state.counters["late_p50_us"] = pct(0.50);
    state.counters["late_p99_us"] = pct(0.99);
}

// Applies the idle-wait switch for the next sleeps (read at the first short sleep).
void idle_wait_switch(const char* value)
{
    if (value)
        host_setenv("RT_IDLE_WAIT", value);
    else
        host_unsetenv("RT_IDLE_WAIT");
    ps3_env_reset_for_tests();
    host_state_reset_floor(host_floor::lv2);
}

void usleep_bench(benchmark::State& state, const char* idle_wait)
{
    idle_wait_switch(idle_wait);
    ppu_context ctx{};
    ctx.lr = 0x00012344;
    ctx.tid = 1;
    // The first calls of the process write a line each; keep them out of the timing.
    std::fflush(stderr);
    const int saved = dup(2);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0)
        dup2(null_fd, 2);
    for (int i = 0; i < 60; ++i) {
        ctx.gpr[3] = 0;
        sys_timer_usleep(&ctx);
    }
    std::fflush(stderr);
    if (saved >= 0)
        dup2(saved, 2);
    for (int fd : {saved, null_fd})
        if (fd >= 0)
            close(fd);
    measure_sleeps(state, [&ctx] {
        ctx.gpr[3] = kSleepUs;
        sys_timer_usleep(&ctx);
    });
    idle_wait_switch(nullptr);
}

void BM_Lv2Usleep100(benchmark::State& state)
{
    usleep_bench(state, nullptr);
}
BENCHMARK(BM_Lv2Usleep100)->UseRealTime()->MinTime(2.0);

// The same with the idle wait switched off: every short sleep spins.
void BM_Lv2Usleep100Spin(benchmark::State& state)
{
    usleep_bench(state, "0");
}
BENCHMARK(BM_Lv2Usleep100Spin)->UseRealTime()->MinTime(2.0);

void BM_Nanosleep100(benchmark::State& state)
{
    measure_sleeps(state, [] {
        struct timespec ts{0, static_cast<long>(kSleepUs * 1000)};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
    });
}
BENCHMARK(BM_Nanosleep100)->UseRealTime()->MinTime(2.0);

void BM_Lv2TimebaseRead(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ppu_timebase_now());
}
BENCHMARK(BM_Lv2TimebaseRead);

void BM_ClockGettimeMonotonic(benchmark::State& state)
{
    for (auto _ : state) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        benchmark::DoNotOptimize(ts);
    }
}
BENCHMARK(BM_ClockGettimeMonotonic);

} // namespace
