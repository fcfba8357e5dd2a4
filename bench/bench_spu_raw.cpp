// Raw SPUs through their register windows, each beside a baseline doing the
// same work: a guest load of SPU_Mbox_Stat against a slow-path load of plain
// memory, a mailbox round trip through the window (In_Mbox store, the SPU's
// read and write, Out_Mbox load) against the SPU thread mailbox round trip of
// bench_spu_channels.cpp (BM_SpuMailboxRoundTripBlocking), and a proxy GET of
// 16 KiB against memcpy. Proxy GETs alternate between two local-store
// addresses, as the baseline's copies do.
#include "runtime/host/host_clock.h"
#include "runtime/ppu/ppu_kernel_abi.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/spu/spu_raw.h"
#include "runtime/spu/spu_syscalls.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

constexpr uint32_t kGuest = 0x10100000;
constexpr uint32_t kOut = 0x10000000;
constexpr uint32_t kProgram = 0x10200000;
constexpr uint32_t kProgramBytes = 0x1000;
constexpr uint32_t kQuit = 0xFFFFFFFFu;

constexpr uint32_t kLsa = 0x43004, kEal = 0x4300C, kSizeTag = 0x43010, kCmd = 0x43014;
constexpr uint32_t kOutMbox = 0x44004, kInMbox = 0x4400C, kMboxStat = 0x44014, kRunCntl = 0x4401C;
constexpr uint32_t kStatus = 0x44024;

// Each inbound word comes back on the outbound mailbox, until the quit word.
void raw_echo(spu_context* ctx)
{
    for (;;) {
        spu_reg v;
        spu_rdch(&v, ctx, 29);
        if (v.w[0] == kQuit)
            break;
        spu_wrch(ctx, 28, &v);
    }
    spu_set_stop(ctx, 0x3010);
    spu_stop(ctx);
}

lv2_syscall_fn s_table[1024];

int64_t sc(int num, uint64_t r3, uint64_t r4 = 0)
{
    ppu_context ctx{};
    ctx.gpr[3] = r3;
    ctx.gpr[4] = r4;
    return s_table[num](&ctx);
}

// A created raw SPU (id 0 when the benchmarks run alone); with `run` its echo
// program runs, started through the window as a title starts it.
struct raw_spu {
    uint32_t window = 0;
    bool ok = false;

    explicit raw_spu(bool run)
    {
        if (!vm_base && !alloc_guest_vm())
            return;
        if (!s_table[160])
            sys_raw_spu_init(s_table);
        if (sc(160, kOut) != 0)
            return;
        const uint32_t id = __builtin_bswap32(*reinterpret_cast<uint32_t*>(vm_base + kOut));
        window = SPU_RAW_BASE + id * SPU_RAW_WINDOW;
        ok = true;
        if (!run)
            return;
        for (uint32_t i = 0; i < kProgramBytes; ++i)
            vm_base[kProgram + i] = static_cast<uint8_t>(i * 7 + 0x5B);
        spu_workload_register(spu_workload_fingerprint(vm_base + kProgram, kProgramBytes), raw_echo, "bench echo");
        vm_write32(window + kLsa, 0);
        vm_write32(window + kEal, kProgram);
        vm_write32(window + kSizeTag, kProgramBytes << 16);
        vm_write32(window + kCmd, 0x40);
        vm_write32(window + kRunCntl, 1);
        for (int i = 0; i < 5000 && !running(); ++i)
            host_sleep_ms(1);
        ok = running();
    }
    // Running, or waiting in a channel read.
    bool running() const { return (vm_read32(window + kStatus) & (SPU_STATUS_RUNNING | SPU_STATUS_CHANNEL_WAIT)) != 0; }
    ~raw_spu()
    {
        if (!window)
            return;
        if (running()) {
            vm_write32(window + kInMbox, kQuit);
            for (int i = 0; i < 5000 && running(); ++i)
                host_sleep_ms(1);
        }
        sc(161, (window - SPU_RAW_BASE) / SPU_RAW_WINDOW);
        // Raw SPU starts make every channel read block; the other benchmarks
        // choose for themselves.
        g_spu_force_ch_block.store(0);
    }
};

void BM_SpuRawMboxStatLoad(benchmark::State& state)
{
    raw_spu raw(true);
    if (!raw.ok)
        return state.SkipWithError("no raw SPU");
    for (auto _ : state)
        benchmark::DoNotOptimize(vm_read32(raw.window + kMboxStat));
}
BENCHMARK(BM_SpuRawMboxStatLoad);

void BM_SpuRawMboxStatBaselineRead32(benchmark::State& state)
{
    if (!vm_base && !alloc_guest_vm())
        return state.SkipWithError("no guest memory");
    for (auto _ : state)
        benchmark::DoNotOptimize(vm_read32(kGuest));
}
BENCHMARK(BM_SpuRawMboxStatBaselineRead32);

void BM_SpuRawMailboxRoundTrip(benchmark::State& state)
{
    raw_spu raw(true);
    if (!raw.ok)
        return state.SkipWithError("no raw SPU");
    uint32_t n = 0;
    for (auto _ : state) {
        vm_write32(raw.window + kInMbox, ++n & 0xFFFF);
        while ((vm_read32(raw.window + kMboxStat) & 0xFF) == 0) {
        }
        benchmark::DoNotOptimize(vm_read32(raw.window + kOutMbox));
    }
}
BENCHMARK(BM_SpuRawMailboxRoundTrip)->UseRealTime();

void BM_SpuRawProxyGet16K(benchmark::State& state)
{
    raw_spu raw(false);
    if (!raw.ok)
        return state.SkipWithError("no raw SPU");
    std::memset(vm_base + kGuest, 0x22, 16384);
    uint32_t lsa = 0x10000;
    for (auto _ : state) {
        vm_write32(raw.window + kLsa, lsa);
        vm_write32(raw.window + kEal, kGuest);
        vm_write32(raw.window + kSizeTag, 16384u << 16);
        vm_write32(raw.window + kCmd, 0x40);
        lsa ^= 0x8000;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16384);
}
BENCHMARK(BM_SpuRawProxyGet16K);

void BM_SpuRawProxyGet16KBaselineMemcpy(benchmark::State& state)
{
    raw_spu raw(false);
    if (!raw.ok)
        return state.SkipWithError("no raw SPU");
    std::memset(vm_base + kGuest, 0x22, 16384);
    uint32_t lsa = 0x10000;
    for (auto _ : state) {
        std::memcpy(vm_base + raw.window + lsa, vm_base + kGuest, 16384);
        lsa ^= 0x8000;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16384);
}
BENCHMARK(BM_SpuRawProxyGet16KBaselineMemcpy);

} // namespace
