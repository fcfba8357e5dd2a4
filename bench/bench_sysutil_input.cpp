// The keyboard and mouse data calls through the firmware-import dispatcher
// (the initialised check, the port lock, the record built aside and stored
// through the checked span) against copies of records of the same sizes with
// byte swaps into guest memory: cellKbGetData of port 0 in held-key mode with
// no key down (136 bytes), cellMouseGetDataList of a connected port with one
// new entry (the count and one 8-byte entry, 12 bytes; the host move that
// makes the entry is in the loop) and with nothing new (the count alone).
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/sysutil/cell_kb.h"
#include "runtime/sysutil/cell_mouse.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

constexpr uint32_t kRec = 0x00A00000;
constexpr uint32_t kSp = 0x0FE80000;

ppu_context bench_context()
{
    ppu_context ctx{};
    ctx.gpr[1] = kSp;
    ctx.lr = 0x00012344;
    ctx.tid = 1;
    return ctx;
}

// Source words half a page away from the record's page offset, so that loads
// never wait for the stores into the record before them.
template <typename T>
T* source_words()
{
    alignas(4096) static uint8_t page[4096];
    return reinterpret_cast<T*>(page + 2048);
}

void BM_KbGetDataThroughTheDispatcher(benchmark::State& state)
{
    if (!vm_base && !alloc_guest_vm())
        return state.SkipWithError("no guest memory");
    ps3_hle_reset_for_tests();
    host_state_reset_floor(host_floor::firmware);
    const uint32_t nid = ps3_compute_nid("cellKbGetData");
    ps3_hle_register(nid, "cellKbGetData", cellKbGetData);
    cellKbInit(2, 0, 0, 0, 0, 0, 0, 0);
    ppu_context ctx = bench_context();
    for (auto _ : state) {
        ctx.gpr[3] = 0;
        ctx.gpr[4] = kRec;
        ps3_hle_call(nid, &ctx);
        benchmark::DoNotOptimize(ctx.gpr[3]);
    }
    host_state_reset_floor(host_floor::firmware);
}
BENCHMARK(BM_KbGetDataThroughTheDispatcher);

// Three words and 62 key codes, swapped into the record.
void BM_KbRecordCopyWithSwaps(benchmark::State& state)
{
    if (!vm_base && !alloc_guest_vm())
        return state.SkipWithError("no guest memory");
    uint32_t* words = source_words<uint32_t>();
    uint16_t* codes = reinterpret_cast<uint16_t*>(words + 3);
    for (int i = 0; i < 62; ++i)
        codes[i] = static_cast<uint16_t>(i * 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(words);
        benchmark::ClobberMemory();
        uint8_t* p = vm_base + kRec;
        for (int i = 0; i < 3; ++i) {
            const uint32_t be = __builtin_bswap32(words[i]);
            std::memcpy(p + 4 * i, &be, 4);
        }
        for (int i = 0; i < 62; ++i) {
            const uint16_t be = __builtin_bswap16(codes[i]);
            std::memcpy(p + 12 + 2 * i, &be, 2);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_KbRecordCopyWithSwaps);

// A connected port, with one new entry per read when `moving` (the host
// event that makes it is part of the loop) or none.
void mouse_list_reads(benchmark::State& state, bool moving)
{
    if (!vm_base && !alloc_guest_vm())
        return state.SkipWithError("no guest memory");
    ps3_hle_reset_for_tests();
    host_state_reset_floor(host_floor::firmware);
    const uint32_t nid = ps3_compute_nid("cellMouseGetDataList");
    ps3_hle_register(nid, "cellMouseGetDataList", cellMouseGetDataList);
    cellMouseInit(1, 0, 0, 0, 0, 0, 0, 0);
    cell_mouse_button_event(0, 1, true);   // connects the port
    ppu_context ctx = bench_context();
    for (auto _ : state) {
        if (moving)
            cell_mouse_move_event(0, 3, -2);
        ctx.gpr[3] = 0;
        ctx.gpr[4] = kRec;
        ps3_hle_call(nid, &ctx);
        benchmark::DoNotOptimize(ctx.gpr[3]);
    }
    host_state_reset_floor(host_floor::firmware);
}

void BM_MouseGetDataListThroughTheDispatcher(benchmark::State& state)
{
    mouse_list_reads(state, true);
}
BENCHMARK(BM_MouseGetDataListThroughTheDispatcher);

void BM_MouseGetDataListNothingNew(benchmark::State& state)
{
    mouse_list_reads(state, false);
}
BENCHMARK(BM_MouseGetDataListNothingNew);

// The count and one entry: a word and eight bytes.
void BM_MouseListCopyWithSwaps(benchmark::State& state)
{
    if (!vm_base && !alloc_guest_vm())
        return state.SkipWithError("no guest memory");
    uint32_t* words = source_words<uint32_t>();
    words[0] = 1;
    uint8_t* entry = reinterpret_cast<uint8_t*>(words + 1);
    for (int i = 0; i < 8; ++i)
        entry[i] = static_cast<uint8_t>(i);
    for (auto _ : state) {
        benchmark::DoNotOptimize(words);
        benchmark::ClobberMemory();
        uint8_t* p = vm_base + kRec;
        const uint32_t be = __builtin_bswap32(words[0]);
        std::memcpy(p, &be, 4);
        std::memcpy(p + 4, entry, 8);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MouseListCopyWithSwaps);

} // namespace
