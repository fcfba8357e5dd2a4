// The command FIFO walker against plain loops over the same guest words: a ring
// of typical method runs (state methods, program and constant uploads, texture
// and attribute set-up, draws) drained by the walker vs a plain big-endian parse
// loop that hands every data word to the same decoder; and a megabyte of NOPs
// skipped by the walker vs a libc compare of the same bytes against zeros.
#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kRingEa = 0x30000000;
constexpr uint32_t kPage = 0x100000;
constexpr uint32_t kRingBytes = 0x40000;  // 256 KiB of commands

uint32_t header(uint32_t method, uint32_t count, bool non_inc = false)
{
    return (non_inc ? 0x40000000u : 0u) | count << 18 | method;
}

// One draw's worth of commands, as a title's command writer lays them out.
void append_draw(std::vector<uint32_t>& w, uint32_t i)
{
    auto run = [&w](uint32_t method, std::initializer_list<uint32_t> data) {
        w.push_back(header(method, static_cast<uint32_t>(data.size())));
        w.insert(w.end(), data);
    };
    run(0x208, {0x121});                                         // surface format
    run(0x210, {0x1000, 0x2000});                                // colour offset A, zeta offset
    run(0xA00, {1280u << 16, 720u << 16});                       // viewport
    run(0x310, {1, 0x03020302, 0x03030303});                     // blend
    run(0xA6C, {0x203, 1, 1});                                   // depth
    run(0x1D90, {0xFF000000 | i});                               // clear colour
    run(0x1E9C, {0});                                            // program load slot
    w.push_back(header(0xB80, 32));                              // program upload: 8 instructions
    for (uint32_t k = 0; k < 32; ++k)
        w.push_back(0x401F9C6C + k);
    run(0x1EFC, {i & 63});                                       // constant load slot
    w.push_back(header(0x1F00, 32));                             // 8 constants
    for (uint32_t k = 0; k < 32; ++k)
        w.push_back(0x3F800000 + k);
    w.push_back(header(0x1A00, 8));                              // texture unit 0
    for (uint32_t k = 0; k < 8; ++k)
        w.push_back(0x100 * k);
    w.push_back(header(0x1740, 4));                              // attribute formats
    for (uint32_t k = 0; k < 4; ++k)
        w.push_back(0x1022 + k);
    w.push_back(header(0x1680, 4));                              // attribute offsets
    for (uint32_t k = 0; k < 4; ++k)
        w.push_back(0x10000 * k);
    run(0x1808, {5});                                            // BEGIN_END triangles
    run(0x1814, {(2u << 24) | 0});                               // DRAW_ARRAYS 3 vertices
    run(0x1808, {0});
}

// The ring in guest memory at IO offset 0, ending with a jump back to 0; returns
// the byte size of its commands (the jump sits there).
uint32_t build_ring(bool nops)
{
    static bool s_up = false;
    if (!vm_base && !alloc_guest_vm())
        return 0;
    if (!s_up) {
        cellGcm_syscall_bringup(0);
        cellGcm_syscall_iomap(kRingEa, 0, 2 * kPage);
        s_up = true;
    }
    std::vector<uint32_t> w;
    uint32_t bytes = kPage;
    if (nops) {
        w.assign(kPage / 4, 0);
    } else {
        for (uint32_t i = 0; w.size() * 4 + 0x400 < kRingBytes; ++i)
            append_draw(w, i);
        bytes = static_cast<uint32_t>(w.size() * 4);
    }
    w.push_back(0x20000000);  // jump back to 0
    uint8_t* p = vm_span(kRingEa, w.size() * 4);
    for (size_t k = 0; k < w.size(); ++k)
        vm_put_be32(p + 4 * k, w[k]);
    return bytes;
}

// Walks 0 -> `bytes`, then takes the jump back to 0 (a one-word drain).
void drain_ring(uint32_t bytes)
{
    gcm_control_store(GCM_CONTROL_PUT, bytes);
    cellGcm_rsx_process_fifo();
    gcm_control_store(GCM_CONTROL_PUT, 0);
    cellGcm_rsx_process_fifo();
}

void BM_FifoWalkerMethodRuns(benchmark::State& state)
{
    const uint32_t bytes = build_ring(false);
    if (bytes == 0) {
        state.SkipWithError("no guest memory");
        return;
    }
    for (auto _ : state)
        drain_ring(bytes);
    if (gcm_fifo_view_now().get != 0)
        state.SkipWithError("the walker did not come round");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (bytes / 4 + 1));
}

// The baseline: the same words parsed by a plain loop, every data word decoded.
void BM_PlainParseLoopMethodRuns(benchmark::State& state)
{
    const uint32_t bytes = build_ring(false);
    if (bytes == 0) {
        state.SkipWithError("no guest memory");
        return;
    }
    auto rsx = std::make_unique<rsx_state>();
    rsx_state_init(rsx.get());
    const uint8_t* p = vm_span(kRingEa, bytes);
    for (auto _ : state) {
        for (uint32_t i = 0; i < bytes / 4;) {
            const uint32_t w = vm_be32_at(p + 4 * i);
            const uint32_t n = (w >> 18) & 0x7FF;
            const uint32_t method = w & 0x1FFC;
            const bool non_inc = (w >> 29) != 0;
            for (uint32_t k = 0; k < n; ++k)
                rsx_process_method(rsx.get(), non_inc ? method : method + 4 * k, vm_be32_at(p + 4 * (i + 1 + k)));
            i += n + 1;
        }
        benchmark::DoNotOptimize(rsx->clear_color);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (bytes / 4 + 1));
}

void BM_FifoWalkerNopRun1MiB(benchmark::State& state)
{
    const uint32_t bytes = build_ring(true);
    if (bytes == 0) {
        state.SkipWithError("no guest memory");
        return;
    }
    for (auto _ : state)
        drain_ring(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

// The baseline: libc's vector compare of the same megabyte against a zero block.
void BM_MemcmpScanZeros1MiB(benchmark::State& state)
{
    const uint32_t bytes = build_ring(true);
    if (bytes == 0) {
        state.SkipWithError("no guest memory");
        return;
    }
    static const uint8_t s_zeros[4096] = {};
    const uint8_t* p = vm_span(kRingEa, bytes);
    for (auto _ : state) {
        uint32_t at = 0;
        while (at < bytes && std::memcmp(p + at, s_zeros, sizeof s_zeros) == 0)
            at += sizeof s_zeros;
        benchmark::DoNotOptimize(at);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

BENCHMARK(BM_FifoWalkerMethodRuns);
BENCHMARK(BM_PlainParseLoopMethodRuns);
BENCHMARK(BM_FifoWalkerNopRun1MiB);
BENCHMARK(BM_MemcmpScanZeros1MiB);

} // namespace
