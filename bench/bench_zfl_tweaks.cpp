// What the tweak file costs the pad read: a tick without a file beside an
// empty call, and a tick of 64 frame tweaks (half of them conditional, each
// address one dereference) and 16 watches, all settled (the words already hold
// their targets), beside the same loads and compares written by hand.
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"
#include "src/patches/zfl_patches.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr uint32_t kPointers = 0x00E00000;   // 64 pointers, one per tweak
constexpr uint32_t kObjects = 0x00E10000;    // the objects they point at, 16 bytes apart
constexpr uint32_t kCond = 0x00E20000;       // the conditions' word
constexpr uint32_t kWatched = 0x00E30000;    // 16 watched pointers
constexpr int kTweaks = 64;
constexpr int kWatches = 16;

void reset_tweaks()
{
    host_state_for_each(
        [](const host_state_unit& u, void*) {
            if (std::strcmp(u.name, "zfl_tweaks") == 0 && u.reset)
                u.reset();
        },
        nullptr);
}

void lay_out()
{
    for (int i = 0; i < kTweaks; ++i)
        vm_rt_checked32(kPointers + 4 * i, kObjects + 16 * i);
    for (int i = 0; i < kWatches; ++i)
        vm_rt_checked32(kWatched + 4 * i, kObjects + 16 * i);
    vm_rt_checked32(kCond, 1);
}

[[gnu::noinline]] void empty_call()
{
    asm volatile("");
}

void BM_TweakTickWithoutAFile(benchmark::State& state)
{
    host_unsetenv("ZFL_TWEAKS");
    ps3_env_reset_for_tests();
    reset_tweaks();
    for (auto _ : state)
        zfl_tweaks_tick();
}
BENCHMARK(BM_TweakTickWithoutAFile);

void BM_TweakTickWithoutAFileBaseline(benchmark::State& state)
{
    for (auto _ : state)
        empty_call();
}
BENCHMARK(BM_TweakTickWithoutAFileBaseline);

void BM_TweakTickOf64TweaksAnd16Watches(benchmark::State& state)
{
    if (!vm_base && !alloc_guest_vm())
        return state.SkipWithError("no guest memory");
    lay_out();
    const char* tmp = std::getenv("TMPDIR");
    const std::string path =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/tovarin_bench_tweaks_" + std::to_string(getpid()) + ".json";
    {
        std::ofstream f(path);
        f << "{\"tweaks\": [\n";
        for (int i = 0; i < kTweaks; ++i) {
            char line[200];
            std::snprintf(line, sizeof line, "{\"addr\": \"[0x%X] + 4\", \"value\": %d%s},\n", kPointers + 4 * i,
                          i + 1, i % 2 ? ", \"if\": {\"addr\": \"0xE20000\", \"eq\": 1}" : "");
            f << line;
        }
        f << "], \"watch\": [\n";
        for (int i = 0; i < kWatches; ++i)
            f << "{\"addr\": \"[0x" << std::hex << kWatched + 4 * i << "] + 4\"},\n";
        f << "]}\n";
    }
    host_setenv("ZFL_TWEAKS", path.c_str());
    ps3_env_reset_for_tests();
    reset_tweaks();
    zfl_tweaks_tick();   // loads, lists and writes each target once (the lines go to standard error)
    for (auto _ : state)
        zfl_tweaks_tick();
    std::remove(path.c_str());
    host_unsetenv("ZFL_TWEAKS");
    ps3_env_reset_for_tests();
    reset_tweaks();
}
BENCHMARK(BM_TweakTickOf64TweaksAnd16Watches);

// The same work by hand: each tweak's pointer and word read, the conditional
// half's condition read and compared, the word compared with its target (a
// store when it differs, which never happens once settled); each watch's
// pointer and word read and compared with the last value.
void BM_TweakTickOf64TweaksAnd16WatchesBaseline(benchmark::State& state)
{
    if (!vm_base && !alloc_guest_vm())
        return state.SkipWithError("no guest memory");
    lay_out();
    for (int i = 0; i < kTweaks; ++i)
        vm_rt_checked32(kObjects + 16 * i + 4, static_cast<uint32_t>(i + 1));
    uint32_t last[kWatches] = {};
    for (int i = 0; i < kWatches; ++i)
        last[i] = vm_checked_load32(kObjects + 16 * i + 4);
    for (auto _ : state) {
        for (int i = 0; i < kTweaks; ++i) {
            if (i % 2 && vm_checked_load32(kCond) != 1)
                continue;
            const uint32_t p = vm_checked_load32(kPointers + 4 * i);
            if (p == 0)
                continue;
            const uint32_t ea = p + 4;
            if (vm_checked_load32(ea) != static_cast<uint32_t>(i + 1))
                vm_rt_checked32(ea, static_cast<uint32_t>(i + 1));
        }
        for (int i = 0; i < kWatches; ++i) {
            const uint32_t p = vm_checked_load32(kWatched + 4 * i);
            if (p == 0)
                continue;
            const uint32_t v = vm_checked_load32(p + 4);
            if (v != last[i])
                last[i] = v;
        }
        benchmark::DoNotOptimize(last);
    }
}
BENCHMARK(BM_TweakTickOf64TweaksAnd16WatchesBaseline);

}   // namespace
