// The system-call front end with an empty handler installed at a free number,
// against a direct call of that handler: what the switch, the in-flight record,
// the milestone and frame-trace checks, the sampler stamp and the table
// dispatch cost per sc.
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "runtime/ppu/ppu_recomp.h"

#include <benchmark/benchmark.h>

namespace {

constexpr uint32_t kNum = 500;   // an empty slot of the kernel table

int64_t empty_handler(ppu_context*)
{
    return 0;
}

ppu_context guest()
{
    ppu_context ctx{};
    ctx.gpr[11] = kNum;
    ctx.gpr[3] = 1;
    ctx.lr = 0x00012344;
    ctx.tid = 1;
    return ctx;
}

void BM_Lv2SyscallEmptyHandler(benchmark::State& state)
{
    lv2_register_all_syscalls(g_lv2_syscalls);
    g_lv2_syscalls[kNum] = empty_handler;
    ppu_context ctx = guest();
    for (auto _ : state) {
        lv2_syscall(&ctx);
        benchmark::DoNotOptimize(ctx.gpr[3]);
    }
}
BENCHMARK(BM_Lv2SyscallEmptyHandler);

void BM_Lv2EmptyHandlerDirect(benchmark::State& state)
{
    ppu_context ctx = guest();
    lv2_syscall_fn fn = empty_handler;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn);
        ctx.gpr[3] = static_cast<uint64_t>(fn(&ctx));
        benchmark::DoNotOptimize(ctx.gpr[3]);
    }
}
BENCHMARK(BM_Lv2EmptyHandlerDirect);

} // namespace
