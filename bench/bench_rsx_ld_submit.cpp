// The live-draw renderer's draw submission of a 3,000-vertex draw on the trace
// executor with its pipeline already built (fetch, triangle list, ring uploads,
// constants, targets, tables and the recorded calls), against the vertex fetch
// of the same draw alone, for two shapes: a grid of 3,000 indices (1,000
// triangles) over 561 shared vertices, and a list of 3,000 vertices drawn in
// order (1,000 triangles, no indices). The vertices have three interleaved
// attributes; the program pair reads all three. The recorded calls are dropped
// every 256 draws outside the timing; the rings flush when full, as they do in
// a run.
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_trace.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/rsx_alt/rsx_ld_draw.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"
#include "runtime/rsx_alt/rsx_live_draw.h"
#include "tests/kit/fp_asm.h"
#include "tests/kit/vp_asm.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t INDICES = 3000;
constexpr uint32_t STRIDE = 12 + 4 + 8;   // float3, ubyte4, float2 interleaved
constexpr uint32_t VERTS = 0x100000, INDEX_AT = 0x180000, FP_AT = 0x1C0000, COLOR = 0x200000;

struct guest {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x400000, 0);
    static const uint8_t* read(void* ctx, uint32_t, uint32_t offset, uint32_t length)
    {
        auto* g = static_cast<guest*>(ctx);
        return uint64_t{offset} + length <= g->bytes.size() ? g->bytes.data() + offset : nullptr;
    }
    void be32(uint32_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = uint8_t(v >> (24 - 8 * i));
    }
};

void method(uint32_t m, uint32_t v)
{
    rsx_live_draw_method(m, v);
}

// One group of the draw, as the sinks leave it.
enum class shape { grid, list };

void group(ld_draw_context& dc, shape sh)
{
    ld_draw_context_begin(dc);
    if (sh == shape::grid) {
        dc.index_ranges[0] = {0, INDICES};
        dc.index_range_count = 1;
    } else {
        dc.array_ranges[0] = {0, INDICES};
        dc.array_range_count = 1;
    }
    dc.draw_calls = 1;
}

// A started renderer (a fresh reset) with the scene drawn once, so its
// pipeline is built; stopped with the scene.
struct scene {
    guest mem;
    bool ok = false;

    explicit scene(shape sh)
    {
        setenv("RSX_LIVE_DRAW", "1", 1);
        gpu_set_executor(gpu_executor::trace);
        host_state_reset_floor(host_floor::renderer);
        ps3_env_reset_for_tests();
        if (rsx_live_draw_init(nullptr, 1280, 720, guest::read, &mem) != 0)
            return;
        // The target: 1280 x 720 A8R8G8B8 in local memory, depth tested.
        method(0x0194, 0xFEED0000u);
        method(0x0198, 0xFEED0000u);
        method(0x0208, 8 | 2 << 5 | 1 << 8);
        method(0x0200, 1280u << 16);
        method(0x0204, 720u << 16);
        method(0x0210, COLOR);
        method(0x020C, 1280 * 4);
        method(0x0214, COLOR + 0x400000);
        method(0x0A74, 1);
        method(0x0A70, 1);
        const uint32_t formats[3] = {STRIDE << 8 | 3 << 4 | 2, STRIDE << 8 | 4 << 4 | 4, STRIDE << 8 | 2 << 4 | 2};
        const uint32_t inputs[3] = {0, 3, 8};
        const uint32_t offsets[3] = {0, 12, 16};
        vp_program vp;
        for (uint32_t a = 0; a < 3; ++a) {
            method(0x1740 + 4 * inputs[a], formats[a]);
            method(0x1680 + 4 * inputs[a], VERTS + offsets[a]);
            vp.add(vp_ins().vec(VP_MOV, "xyzw").out(a).src(0, vp_in()).input(inputs[a]));
        }
        const std::vector<uint32_t> words = vp.words();
        rsx_live_draw_seed_transform_program(words.data(), uint32_t(words.size()));
        method(0x1EA0, 0);
        fp_program fp;
        fp.add(fp_ins(RSX_FP_MOV).dst(0).src(0, fp_input()).input(1));
        const std::vector<uint8_t> program = fp.bytes();
        std::memcpy(&mem.bytes[FP_AT], program.data(), program.size());
        method(0x08E4, FP_AT | 1);
        // The grid: 51 x 11 vertices, 50 x 10 quads of two triangles each; the
        // list: 3,000 vertices, the grid's first.
        for (uint32_t v = 0; v < INDICES; ++v) {
            const float f[3] = {float(v % 51) / 50.0f, float(v / 51) / 10.0f, 0.5f};
            for (uint32_t c = 0; c < 3; ++c) {
                uint32_t bits;
                std::memcpy(&bits, &f[c], 4);
                mem.be32(VERTS + STRIDE * v + 4 * c, bits);
            }
            mem.be32(VERTS + STRIDE * v + 12, 0xFF8040FFu);
            mem.be32(VERTS + STRIDE * v + 16, 0x3F000000u);
            mem.be32(VERTS + STRIDE * v + 20, 0x3E800000u);
        }
        uint32_t n = 0;
        for (uint32_t y = 0; y < 10; ++y)
            for (uint32_t x = 0; x < 50; ++x) {
                const uint32_t a = y * 51 + x, b = a + 1, c = a + 51, d = c + 1;
                for (uint32_t i : {a, b, c, b, d, c}) {
                    mem.bytes[INDEX_AT + 2 * n] = uint8_t(i >> 8);
                    mem.bytes[INDEX_AT + 2 * n + 1] = uint8_t(i);
                    ++n;
                }
            }
        method(0x181C, INDEX_AT);
        method(0x1820, 0x10);   // 16-bit, local memory
        method(0x1808, 5);
        group(ld_dc(), sh);
        method(0x1808, 0);   // the first draw builds the pipeline
        ok = ld_g().ctr.stats[LD_STAT_EXEC] == 1;
        // Draws until the rings start again, so the timed draws find their
        // pages in memory as a running title does.
        for (uint32_t i = 0; ok && i < 4200; ++i) {
            group(ld_dc(), sh);
            ld_sink_end_impl();
            if (i % 256 == 0)
                gpu_trace_clear_calls(ld_g().device);
        }
        ok = ok && ld_g().ctr.stats[LD_STAT_EXEC] == 4201;
        gpu_trace_clear_calls(ld_g().device);
    }
    ~scene()
    {
        host_state_reset_floor(host_floor::renderer);
        gpu_set_executor(gpu_executor::vulkan);
    }
};

void submit(benchmark::State& state, shape sh)
{
    scene s(sh);
    if (!s.ok) {
        state.SkipWithError("the renderer did not draw");
        return;
    }
    ld_draw_context& dc = ld_dc();
    const uint64_t before = ld_g().ctr.stats[LD_STAT_EXEC];
    uint32_t n = 0;
    for (auto _ : state) {
        group(dc, sh);
        ld_sink_end_impl();
        if (++n % 256 == 0) {
            state.PauseTiming();
            gpu_trace_clear_calls(ld_g().device);
            state.ResumeTiming();
        }
    }
    if (ld_g().ctr.stats[LD_STAT_EXEC] - before != n)
        state.SkipWithError("a draw was dropped");
    state.counters["fetched"] = dc.fetched_count;
}

// The same group's fetch alone, on the same renderer.
void fetch(benchmark::State& state, shape sh)
{
    scene s(sh);
    if (!s.ok) {
        state.SkipWithError("the renderer did not draw");
        return;
    }
    ld_draw_context& dc = ld_dc();
    for (auto _ : state) {
        group(dc, sh);
        benchmark::DoNotOptimize(ld_fetch_vertices(ld_g(), dc));
        benchmark::ClobberMemory();
    }
    state.counters["fetched"] = dc.fetched_count;
}

void BM_LdSubmit3000IndexGrid(benchmark::State& state)
{
    submit(state, shape::grid);
}
void BM_LdSubmitBaselineFetchOf3000IndexGrid(benchmark::State& state)
{
    fetch(state, shape::grid);
}
void BM_LdSubmit3000VertexList(benchmark::State& state)
{
    submit(state, shape::list);
}
void BM_LdSubmitBaselineFetchOf3000VertexList(benchmark::State& state)
{
    fetch(state, shape::list);
}
BENCHMARK(BM_LdSubmit3000IndexGrid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LdSubmitBaselineFetchOf3000IndexGrid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LdSubmit3000VertexList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LdSubmitBaselineFetchOf3000VertexList)->Unit(benchmark::kMicrosecond);

}   // namespace
