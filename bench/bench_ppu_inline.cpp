// Translated code's inline guest accesses (vm_read32_mm / vm_write32_mm through
// the entry snapshot) streaming over 64 MiB of guest memory, against a plain
// byte-swapped load/store loop over a host array of the same size (the
// baseline). Stores run with the coherence bitmap unpublished and published
// with the lines clear: each inline store tests the store switches and the
// line's bit.
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kBase = 0x10000000;        // user memory
constexpr uint32_t kBytes = 64u << 20;         // 64 MiB
constexpr uint32_t kWords = kBytes / 4;

enum coh_mode { COH_UNPUBLISHED = 0, COH_PUBLISHED_CLEAR = 1 };

uint8_t* s_bitmap = nullptr;

bool prepare(coh_mode mode)
{
    if (!vm_base && !alloc_guest_vm())
        return false;
    static bool touched = false;
    if (!touched) {
        // Commit the window before timing; first touch would dominate otherwise.
        for (uint32_t i = 0; i < kWords; ++i) {
            uint32_t v = __builtin_bswap32(i);
            std::memcpy(vm_base + kBase + 4 * i, &v, 4);
        }
        touched = true;
    }
    if (mode == COH_PUBLISHED_CLEAR && !s_bitmap) {
        spu_coh_mark_line(0xBFFFFF80);   // publishes the bitmap far from the window
        s_bitmap = g_spu_coh_bits.load();
    }
    if (s_bitmap)
        std::memset(s_bitmap + (kBase >> 10), 0, kBytes >> 10);
    g_spu_coh_bits.store(mode == COH_PUBLISHED_CLEAR ? s_bitmap : nullptr);
    return vm_inline_ok && vm_inline_st_ok;
}

void set_counters(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
    state.counters["per_word"] =
        benchmark::Counter(kWords, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::vector<uint32_t>& host_array()
{
    static std::vector<uint32_t> host = [] {
        std::vector<uint32_t> v(kWords);
        for (uint32_t i = 0; i < kWords; ++i)
            v[i] = __builtin_bswap32(i);
        return v;
    }();
    return host;
}

void BM_HostArrayRead32(benchmark::State& state)
{
    const uint32_t* p = host_array().data();
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < kWords; ++i) {
            uint32_t v;
            std::memcpy(&v, p + i, 4);
            sum += __builtin_bswap32(v);
        }
        benchmark::DoNotOptimize(sum);
    }
    set_counters(state);
}

void BM_InlineRead32(benchmark::State& state)
{
    if (!prepare(COH_UNPUBLISHED)) {
        state.SkipWithError("guest memory or inline accesses unavailable");
        return;
    }
    for (auto _ : state) {
        const ppu_mm mm = ppu_mm_take();
        uint32_t sum = 0;
        for (uint32_t ea = kBase; ea < kBase + kBytes; ea += 4)
            sum += vm_read32_mm(mm, ea);
        benchmark::DoNotOptimize(sum);
    }
    set_counters(state);
}

void BM_HostArrayWrite32(benchmark::State& state)
{
    uint32_t* p = host_array().data();
    for (auto _ : state) {
        for (uint32_t i = 0; i < kWords; ++i) {
            uint32_t v = __builtin_bswap32(i);
            std::memcpy(p + i, &v, 4);
        }
        benchmark::ClobberMemory();
    }
    set_counters(state);
}

void BM_InlineWrite32(benchmark::State& state)
{
    if (!prepare(static_cast<coh_mode>(state.range(0)))) {
        state.SkipWithError("guest memory or inline accesses unavailable");
        return;
    }
    state.SetLabel(state.range(0) == COH_UNPUBLISHED ? "bitmap unpublished" : "bitmap published, lines clear");
    for (auto _ : state) {
        const ppu_mm mm = ppu_mm_take();
        uint32_t i = 0;
        for (uint32_t ea = kBase; ea < kBase + kBytes; ea += 4)
            vm_write32_mm(mm, ea, i++);
        benchmark::ClobberMemory();
    }
    set_counters(state);
    g_spu_coh_bits.store(nullptr);
}

} // namespace

BENCHMARK(BM_HostArrayRead32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InlineRead32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostArrayWrite32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InlineWrite32)->Arg(COH_UNPUBLISHED)->Arg(COH_PUBLISHED_CLEAR)->Unit(benchmark::kMillisecond);
