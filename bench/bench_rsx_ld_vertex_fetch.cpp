// The live-draw renderer's compact vertex fetch of a 30,000-index draw (index
// read, fetch list, merge, plan and batch fetch) against the planner's batch
// fetch of the same items with the same plan work, for three index orders:
// every index distinct in order, every index distinct but scattered, and a
// grid mesh whose vertices are shared by up to six triangles.
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"
#include "tests/kit/vp_asm.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr uint32_t INDICES = 30000;
constexpr uint32_t STRIDE = 12 + 8 + 4;   // float3, float2, ubyte4 interleaved
constexpr uint32_t INDEX_AT = 0x100000;

struct guest {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x200000, 0x3F);
    static const uint8_t* read(void* ctx, uint32_t, uint32_t offset, uint32_t length)
    {
        auto* g = static_cast<guest*>(ctx);
        return uint64_t{offset} + length <= g->bytes.size() ? g->bytes.data() + offset : nullptr;
    }
};

enum class order { in_order, scattered, grid };

std::vector<uint32_t> index_values(order o)
{
    std::vector<uint32_t> v(INDICES);
    if (o == order::grid) {
        // 100 x 50 quads over 101 x 51 vertices, two triangles each.
        uint32_t n = 0;
        for (uint32_t y = 0; y < 50; y++)
            for (uint32_t x = 0; x < 100; x++) {
                const uint32_t a = y * 101 + x, b = a + 1, c = a + 101, d = c + 1;
                for (uint32_t i : {a, b, c, b, d, c})
                    v[n++] = i;
            }
        return v;
    }
    for (uint32_t i = 0; i < INDICES; i++)
        v[i] = o == order::in_order ? i : (i * 7919u) % INDICES;   // 7919 is prime to 30,000
    return v;
}

struct scene {
    guest mem;
    std::unique_ptr<ld_state> g = std::make_unique<ld_state>();
    std::vector<rsx_vertex_item> items;

    explicit scene(order o)
    {
        rsx_dispatch_init(&g->dispatch, nullptr);
        const uint32_t formats[3] = {STRIDE << 8 | 3 << 4 | 2, STRIDE << 8 | 2 << 4 | 2, STRIDE << 8 | 4 << 4 | 4};
        const uint32_t offsets[3] = {0, 12, 20};
        for (uint32_t a = 0; a < 3; ++a) {
            rsx_dispatch_method(&g->dispatch, 0x1740 + 4 * a, formats[a]);
            rsx_dispatch_method(&g->dispatch, 0x1680 + 4 * a, offsets[a]);
        }
        vp_program p;
        for (uint32_t a = 0; a < 3; a++)
            p.add(vp_ins().vec(VP_MOV, "xyzw").out(a).src(0, vp_in()).input(a));
        const std::vector<uint32_t> w = p.words();
        rsx_dispatch_seed_transform_program(&g->dispatch, w.data(), uint32_t(w.size()));
        rsx_dispatch_method(&g->dispatch, 0x181C, INDEX_AT);
        rsx_dispatch_method(&g->dispatch, 0x1820, 0x10);   // 16-bit, local memory
        g->guest_read = guest::read;
        g->guest_read_ctx = &mem;
        g->vertex_features = 7;
        const std::vector<uint32_t> v = index_values(o);
        for (uint32_t i = 0; i < INDICES; i++) {
            mem.bytes[INDEX_AT + 2 * i] = uint8_t(v[i] >> 8);
            mem.bytes[INDEX_AT + 2 * i + 1] = uint8_t(v[i]);
            items.push_back({v[i], 0});
        }
    }
};

scene* scene_of(order o)
{
    static std::unique_ptr<scene> scenes[3];
    std::unique_ptr<scene>& s = scenes[int(o)];
    if (!s)
        s = std::make_unique<scene>(o);
    return s.get();
}

void compact_fetch(benchmark::State& state, order o)
{
    scene* sc = scene_of(o);
    ld_draw_context& dc = ld_dc();
    for (auto _ : state) {
        ld_draw_context_begin(dc);
        dc.index_ranges[0] = {0, INDICES};
        dc.index_range_count = 1;
        benchmark::DoNotOptimize(ld_fetch_vertices(*sc->g, dc));
        benchmark::ClobberMemory();
    }
    state.counters["fetched"] = dc.fetched_count;
}

// The planner alone: the same layout, plan, windows and batch fetch over the
// draw's 30,000 items, without the index read, the list or the merge.
void fetch_many(benchmark::State& state, order o)
{
    scene* sc = scene_of(o);
    rsx_vertex_layout_plan layout{};
    rsx_vertex_layout_plan_init(&layout, 0x7);
    std::vector<uint8_t> out(uint64_t{INDICES} * layout.out_stride);
    rsx_vertex_fetch_plan plan{};
    for (auto _ : state) {
        rsx_vertex_fetch_plan_init(&plan, &sc->g->dispatch, &layout, guest::read, &sc->mem);
        rsx_vertex_fetch_plan_set_inline(&plan, &sc->g->dispatch, nullptr, 0);
        rsx_vertex_fetch_plan_prepare(&plan, sc->items.data(), INDICES);
        benchmark::DoNotOptimize(rsx_vertex_fetch_many(&plan, sc->items.data(), INDICES, out.data()));
        benchmark::ClobberMemory();
    }
}

void BM_LdCompactFetch30kIndicesInOrder(benchmark::State& state)
{
    compact_fetch(state, order::in_order);
}
void BM_LdBaselineFetchMany30kIndicesInOrder(benchmark::State& state)
{
    fetch_many(state, order::in_order);
}
void BM_LdCompactFetch30kIndicesScattered(benchmark::State& state)
{
    compact_fetch(state, order::scattered);
}
void BM_LdBaselineFetchMany30kIndicesScattered(benchmark::State& state)
{
    fetch_many(state, order::scattered);
}
void BM_LdCompactFetch30kIndicesGridMesh(benchmark::State& state)
{
    compact_fetch(state, order::grid);
}
void BM_LdBaselineFetchMany30kIndicesGridMesh(benchmark::State& state)
{
    fetch_many(state, order::grid);
}
BENCHMARK(BM_LdCompactFetch30kIndicesInOrder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LdBaselineFetchMany30kIndicesInOrder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LdCompactFetch30kIndicesScattered)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LdBaselineFetchMany30kIndicesScattered)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LdCompactFetch30kIndicesGridMesh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LdBaselineFetchMany30kIndicesGridMesh)->Unit(benchmark::kMicrosecond);

} // namespace
