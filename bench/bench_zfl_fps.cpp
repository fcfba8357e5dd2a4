// The frame-rate patch's cost on the title's hot paths: cellPadGetData through
// the dispatcher with the patches' hooks installed and the patch off against
// the same read without the hooks; the same read with the patch on at 60 Hz
// (the pacer stepping every read, its words, the 132-byte filter copy) against
// the patch off; an indirect call at a site that is not skipped with
// interpolation on against the same call with it off.
#include "runtime/host/host_env.h"
#include "runtime/host/host_pad_source.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_hooks.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/sysutil/cell_pad.h"
#include "runtime/sysutil/cell_pad_hooks.h"
#include "runtime/vm/vm.h"
#include "src/patches/zfl_fps_internal.h"
#include "src/patches/zfl_patches.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

constexpr uint32_t kRec = 0x00A00000, kSp = 0x0FE80000, kSeqObj = 0x00E00000, kRateObj = 0x00E01000;

bool one_pad(void*, uint32_t slot, host_pad_state* out)
{
    if (slot != 0)
        return false;
    out->buttons = host_pad_a;
    return true;
}
bool no_rumble(void*, uint32_t, uint16_t, uint16_t) { return false; }
const host_pad_source k_pad = {one_pad, no_rumble, nullptr};

void put32(uint32_t ea, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(vm_base + ea, &v, 4);
}

// The supported build's words, on a course at 30 Hz, and a fresh pad library.
bool prepare(bool patch_on)
{
    if (!vm_base && !alloc_guest_vm())
        return false;
    host_state_reset_all();
    ps3_hle_reset_for_tests();
    std::memset(vm_base + kZflKWord, 0, 16);
    put32(kZflDivisorWord, 2);
    put32(kZflSequencePtr, kSeqObj);
    put32(kSeqObj + 12, kZflCourseSequence);
    put32(kZflRateObjectPtr, kRateObj);
    put32(kRateObj + 0x260, 30);
    zfl_install_hooks();
    if (patch_on) {
        host_setenv("ZFL_FPS", "60");
        host_setenv("ZFL_FPS_PACE", "frames");
        ps3_env_reset_for_tests();
        zfl_fps_boot();
        host_unsetenv("ZFL_FPS");
        host_unsetenv("ZFL_FPS_PACE");
        ps3_env_reset_for_tests();
    }
    ps3_hle_register(ps3_compute_nid("cellPadGetData"), "cellPadGetData", cellPadGetData);
    host_pad_set_source_for_tests(&k_pad);
    cellPadInit(7, 0, 0, 0, 0, 0, 0, 0);
    return true;
}

void run_reads(benchmark::State& state, bool advance_flip)
{
    const uint32_t nid = ps3_compute_nid("cellPadGetData");
    ppu_context ctx{};
    ctx.gpr[1] = kSp;
    ctx.lr = 0x00012344;
    ctx.tid = 1;
    uint32_t flip = 0;
    for (auto _ : state) {
        if (advance_flip) {
            put32(kZflFlipWord, ++flip);
            put32(kZflPhaseWord, flip);
        }
        ctx.gpr[3] = 0;
        ctx.gpr[4] = kRec;
        ps3_hle_call(nid, &ctx);
        benchmark::DoNotOptimize(ctx.gpr[3]);
    }
    cellPadEnd(0, 0, 0, 0, 0, 0, 0, 0);
    host_pad_set_source_for_tests(nullptr);
}

void BM_PadReadPatchHooksPatchOff(benchmark::State& state)
{
    if (!prepare(false))
        return state.SkipWithError("no guest memory");
    run_reads(state, true);
}
BENCHMARK(BM_PadReadPatchHooksPatchOff);

void BM_PadReadWithoutPatchHooks(benchmark::State& state)
{
    if (!prepare(false))
        return state.SkipWithError("no guest memory");
    const cell_pad_hooks saved = cell_pad_installed_hooks();
    cell_pad_set_hooks({});
    run_reads(state, true);
    cell_pad_set_hooks(saved);
}
BENCHMARK(BM_PadReadWithoutPatchHooks);

void BM_PadReadPatchOnAtSixty(benchmark::State& state)
{
    if (!prepare(true))
        return state.SkipWithError("no guest memory");
    run_reads(state, true);
    host_state_reset_all();
}
BENCHMARK(BM_PadReadPatchOnAtSixty);

__attribute__((noinline)) void callee(ppu_context* ctx)
{
    ++ctx->gpr[3];
}

void run_icalls(benchmark::State& state, bool interpolating)
{
    host_state_reset_all();
    zfl_install_hooks();
    ppu_register_function(0x00010100, callee);
    ppu_context ctx{};
    ctx.ctr = 0x00010100;
    ctx.lr = 0x00012000;   // not one of the skipped sites
    ps3_indirect_call(&ctx);
    g_zfl_fps.store(interpolating ? 1 : 0);
    for (auto _ : state)
        ps3_indirect_call(&ctx);
    g_zfl_fps.store(0);
    benchmark::DoNotOptimize(ctx.gpr[3]);
}

void BM_IndirectCallInterpolating(benchmark::State& state)
{
    run_icalls(state, true);
}
BENCHMARK(BM_IndirectCallInterpolating);

void BM_IndirectCallNotInterpolating(benchmark::State& state)
{
    run_icalls(state, false);
}
BENCHMARK(BM_IndirectCallNotInterpolating);

} // namespace
