// cellPadGetData through the firmware-import dispatcher (the poll gate, the
// host record copy, the record built and stored through the checked span)
// against a 132-byte copy with byte swaps into guest memory.
#include "runtime/host/host_env.h"
#include "runtime/host/host_pad_source.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/sysutil/cell_pad.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

constexpr uint32_t kRec = 0x00A00000;
constexpr uint32_t kSp = 0x0FE80000;

bool one_pad(void*, uint32_t slot, host_pad_state* out)
{
    if (slot != 0)
        return false;
    out->buttons = host_pad_a;
    out->left_x = 20000;
    return true;
}
bool no_rumble(void*, uint32_t, uint16_t, uint16_t) { return false; }
const host_pad_source k_pad = {one_pad, no_rumble, nullptr};

void BM_PadGetDataThroughTheDispatcher(benchmark::State& state)
{
    if (!vm_base && !alloc_guest_vm())
        return state.SkipWithError("no guest memory");
    ps3_hle_reset_for_tests();
    const uint32_t nid = ps3_compute_nid("cellPadGetData");
    ps3_hle_register(nid, "cellPadGetData", cellPadGetData);
    host_pad_set_source_for_tests(&k_pad);
    host_state_reset_floor(host_floor::firmware);
    cellPadInit(7, 0, 0, 0, 0, 0, 0, 0);
    cellPadSetPortSetting(0, CELL_PAD_SETTING_PRESS, 0, 0, 0, 0, 0, 0);
    ppu_context ctx{};
    ctx.gpr[1] = kSp;
    ctx.lr = 0x00012344;
    ctx.tid = 1;
    for (auto _ : state) {
        ctx.gpr[3] = 0;
        ctx.gpr[4] = kRec;
        ps3_hle_call(nid, &ctx);
        benchmark::DoNotOptimize(ctx.gpr[3]);
    }
    cellPadEnd(0, 0, 0, 0, 0, 0, 0, 0);
    host_pad_set_source_for_tests(nullptr);
}
BENCHMARK(BM_PadGetDataThroughTheDispatcher);

// The same read with a 256-event script (every event still ahead) and the
// stick override in force.
void BM_PadGetDataScripted(benchmark::State& state)
{
    std::string script;
    for (int i = 0; i < 256; ++i)
        script += "100000:0x40,";
    host_setenv("PAD_SCRIPT", script.c_str());
    host_setenv("PAD_STICK", "128,0,128,128,0,1e30");
    ps3_env_reset_for_tests();
    BM_PadGetDataThroughTheDispatcher(state);
    host_unsetenv("PAD_SCRIPT");
    host_unsetenv("PAD_STICK");
    ps3_env_reset_for_tests();
    host_state_reset_floor(host_floor::firmware);
}
BENCHMARK(BM_PadGetDataScripted);

void BM_PadRecordCopyWithSwaps(benchmark::State& state)
{
    if (!vm_base && !alloc_guest_vm())
        return state.SkipWithError("no guest memory");
    // The source words sit half a page away from the record's page offset: a
    // source on the stack could share the record's low 12 address bits, and
    // then every load waits for the stores before it (how long depended on
    // where the stack happened to lie).
    alignas(4096) static uint16_t page[4096 / 2];
    uint16_t* words = page + 2048 / 2;
    for (int i = 0; i < 66; ++i)
        words[i] = static_cast<uint16_t>(i * 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(words);
        benchmark::ClobberMemory();
        uint8_t* p = vm_base + kRec;
        for (int i = 0; i < 66; ++i) {
            const uint16_t be = __builtin_bswap16(words[i]);
            std::memcpy(p + 2 * i, &be, 2);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PadRecordCopyWithSwaps);

} // namespace
