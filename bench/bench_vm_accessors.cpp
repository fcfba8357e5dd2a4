// Slow-path guest accessors and the runtime store writer against a plain
// byte-swapped load/store on a host array (the baseline) and against the floor
// of an out-of-line accessor (a call that only stores, and one that stores
// between two locked exchanges as a store into a marked line must), with the coherence
// bitmap unpublished, published but clear for the line, and the line marked;
// and the slow-path accessors with the memory diagnostics attached to their
// observation points as at start-up with every switch off, in their common case
// and on the full path that an accessor limit forces (bounds test, watches,
// null area, value diagnostics, each found off), and that full path again with
// every observation point detached.
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_observe.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kBase = 0x10010000;
constexpr uint32_t kWindow = 0x10000;   // 64 KiB of guest memory, 16 Ki words

enum coh_mode { COH_UNPUBLISHED = 0, COH_PUBLISHED_CLEAR = 1, COH_MARKED = 2 };

uint8_t* s_bitmap = nullptr;

void prepare(coh_mode mode)
{
    if (!vm_base && !alloc_guest_vm())
        return;
    if (!s_bitmap) {
        spu_coh_mark_line(0xBFFFFF80);   // publishes the bitmap far from the window
        s_bitmap = g_spu_coh_bits.load();
    }
    g_spu_coh_bits.store(mode == COH_UNPUBLISHED ? nullptr : s_bitmap);
    uint8_t fill = mode == COH_MARKED ? 0xFF : 0x00;
    std::memset(s_bitmap + (kBase >> 10), fill, kWindow >> 10);
}

const char* mode_label(int64_t m)
{
    static const char* const labels[] = {"bitmap unpublished", "bitmap published, line clear", "line marked"};
    return labels[m];
}

void BM_HostArrayLoadBswap(benchmark::State& state)
{
    std::vector<uint32_t> host(kWindow / 4, 0x01020304u);
    uint32_t i = 0, sum = 0;
    for (auto _ : state) {
        uint32_t v;
        std::memcpy(&v, &host[i], 4);
        sum += __builtin_bswap32(v);
        i = (i + 1) & (kWindow / 4 - 1);
        benchmark::DoNotOptimize(sum);
    }
}

void BM_HostArrayStoreBswap(benchmark::State& state)
{
    std::vector<uint32_t> host(kWindow / 4);
    uint32_t i = 0;
    for (auto _ : state) {
        uint32_t v = __builtin_bswap32(i);
        std::memcpy(&host[i & (kWindow / 4 - 1)], &v, 4);
        benchmark::ClobberMemory();
        ++i;
    }
}

// The floor of any out-of-line accessor: a call that makes the same store into
// guest memory and checks nothing.
__attribute__((noinline)) void store_bswap_call(uint32_t ea, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(vm_base + ea, &v, 4);
}

void BM_OutOfLineStoreBswap(benchmark::State& state)
{
    prepare(COH_UNPUBLISHED);
    uint32_t off = 0;
    for (auto _ : state) {
        store_bswap_call(kBase + off, off);
        off = (off + 4) & (kWindow - 1);
    }
}

// The floor of a store into a marked line: the same call, with the store
// between the two locked exchanges that take and give back a lock word.
std::atomic<uint8_t> s_lock_word{0};

__attribute__((noinline)) void locked_store_bswap_call(uint32_t ea, uint32_t v)
{
    while (s_lock_word.exchange(1, std::memory_order_acquire) != 0) {
    }
    v = __builtin_bswap32(v);
    std::memcpy(vm_base + ea, &v, 4);
    s_lock_word.exchange(0, std::memory_order_seq_cst);
}

void BM_OutOfLineLockedStoreBswap(benchmark::State& state)
{
    prepare(COH_UNPUBLISHED);
    uint32_t off = 0;
    for (auto _ : state) {
        locked_store_bswap_call(kBase + off, off);
        off = (off + 4) & (kWindow - 1);
    }
}

void BM_VmRead32(benchmark::State& state)
{
    prepare(COH_UNPUBLISHED);
    uint32_t off = 0, sum = 0;
    for (auto _ : state) {
        sum += vm_read32(kBase + off);
        off = (off + 4) & (kWindow - 1);
        benchmark::DoNotOptimize(sum);
    }
}

void BM_VmWrite32(benchmark::State& state)
{
    prepare(static_cast<coh_mode>(state.range(0)));
    state.SetLabel(mode_label(state.range(0)));
    uint32_t off = 0;
    for (auto _ : state) {
        vm_write32(kBase + off, off);
        off = (off + 4) & (kWindow - 1);
    }
    prepare(COH_UNPUBLISHED);
}

void BM_RuntimeWrite32(benchmark::State& state)
{
    prepare(static_cast<coh_mode>(state.range(0)));
    state.SetLabel(mode_label(state.range(0)));
    uint32_t off = 0;
    for (auto _ : state) {
        vm_rt::vm_write32(kBase + off, off);
        off = (off + 4) & (kWindow - 1);
    }
    prepare(COH_UNPUBLISHED);
}

constexpr uint32_t kFullPathLimit = 0xF0000000;   // nonzero: every access takes the full path

void BM_DiagOffVmRead32(benchmark::State& state)
{
    prepare(COH_UNPUBLISHED);
    ppu_vm_size = static_cast<uint32_t>(state.range(0));
    state.SetLabel(state.range(0) ? "full path" : "common case");
    uint32_t off = 0, sum = 0;
    for (auto _ : state) {
        sum += vm_read32(kBase + off);
        off = (off + 4) & (kWindow - 1);
        benchmark::DoNotOptimize(sum);
    }
    ppu_vm_size = 0;
}

void BM_DiagOffVmWrite32(benchmark::State& state)
{
    prepare(COH_UNPUBLISHED);
    ppu_vm_size = static_cast<uint32_t>(state.range(0));
    state.SetLabel(state.range(0) ? "full path" : "common case");
    uint32_t off = 0;
    for (auto _ : state) {
        vm_write32(kBase + off, off);
        off = (off + 4) & (kWindow - 1);
    }
    ppu_vm_size = 0;
}

// The full path with no observer: what the observation points cost by
// themselves, beside BM_DiagOffVmRead32's full path with the diagnostics attached.
void BM_DetachedVmRead32(benchmark::State& state)
{
    prepare(COH_UNPUBLISHED);
    const vm_access_observers attached = g_vm_observers;
    g_vm_observers = {};
    ppu_vm_size = kFullPathLimit;
    uint32_t off = 0, sum = 0;
    for (auto _ : state) {
        sum += vm_read32(kBase + off);
        off = (off + 4) & (kWindow - 1);
        benchmark::DoNotOptimize(sum);
    }
    ppu_vm_size = 0;
    g_vm_observers = attached;
}

} // namespace

BENCHMARK(BM_HostArrayLoadBswap);
BENCHMARK(BM_HostArrayStoreBswap);
BENCHMARK(BM_OutOfLineStoreBswap);
BENCHMARK(BM_OutOfLineLockedStoreBswap);
BENCHMARK(BM_VmRead32);
BENCHMARK(BM_VmWrite32)->Arg(COH_UNPUBLISHED)->Arg(COH_PUBLISHED_CLEAR)->Arg(COH_MARKED);
BENCHMARK(BM_RuntimeWrite32)->Arg(COH_UNPUBLISHED)->Arg(COH_PUBLISHED_CLEAR)->Arg(COH_MARKED);
BENCHMARK(BM_DiagOffVmRead32)->Arg(0)->Arg(kFullPathLimit);
BENCHMARK(BM_DiagOffVmWrite32)->Arg(0)->Arg(kFullPathLimit);
BENCHMARK(BM_DetachedVmRead32);
