// The vertex fetch planner's batch fetch against a copy of the source bytes,
// and its index remap against a hash-map pass.
#include "runtime/rsx_alt/rsx_vertex_fetch.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint32_t VERTICES = 100000;
// 24 bytes per vertex, with the attributes at offsets 0, 12 and 20.
constexpr uint32_t SOURCE_STRIDE = 12 + 8 + 4;   // float3, float2, ubyte4 interleaved

struct source {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(uint64_t{VERTICES} * SOURCE_STRIDE, 0x3F);
    // Returns null for a range past the end. The sum is 64-bit so a large offset cannot wrap: the
    // last vertex, 2,399,976 + 24 = 2,400,000, just fits.
    static const uint8_t* read(void* ctx, uint32_t, uint32_t offset, uint32_t length)
    {
        auto* s = static_cast<source*>(ctx);
        return uint64_t{offset} + length <= s->bytes.size() ? s->bytes.data() + offset : nullptr;
    }
};

void BM_RsxVertexFetchMany100kVertices(benchmark::State& state)
{
    // Static, so repeated entries reuse the buffers; the dispatch state is initialised afresh each
    // time.
    static source src;
    static auto s = std::make_unique<rsx_dispatch_state>();
    rsx_dispatch_init(s.get(), nullptr);
    // Each word packs the stride from bit 8, the component count from bit 4 and the type below:
    // the float3 is 24 << 8 | 3 << 4 | 2 = 0x1832.
    const uint32_t formats[3] = {SOURCE_STRIDE << 8 | 3 << 4 | 2, SOURCE_STRIDE << 8 | 2 << 4 | 2,
                                 SOURCE_STRIDE << 8 | 4 << 4 | 4};
    const uint32_t offsets[3] = {0, 12, 20};
    // Registers are 4 bytes apart per attribute, so attribute 2 writes 0x1748 and 0x1688.
    for (uint32_t a = 0; a < 3; ++a) {
        rsx_dispatch_method(s.get(), 0x1740 + 4 * a, formats[a]);
        rsx_dispatch_method(s.get(), 0x1680 + 4 * a, offsets[a]);
    }
    rsx_vertex_layout_plan layout{};
    // The mask 0x7 selects attributes 0 to 2. This must precede the sizing of out, which reads
    // out_stride.
    rsx_vertex_layout_plan_init(&layout, 0x7);
    std::vector<rsx_vertex_item> items(VERTICES);
    for (uint32_t i = 0; i < VERTICES; ++i)
        items[i] = {i, 0};
    std::vector<uint8_t> out(uint64_t{VERTICES} * layout.out_stride);
    rsx_vertex_fetch_plan plan{};
    for (auto _ : state) {
        // Planning and preparing are timed along with the fetch.
        rsx_vertex_fetch_plan_init(&plan, s.get(), &layout, source::read, &src);
        rsx_vertex_fetch_plan_prepare(&plan, items.data(), VERTICES);
        benchmark::DoNotOptimize(rsx_vertex_fetch_many(&plan, items.data(), VERTICES, out.data()));
        benchmark::ClobberMemory();
    }
    // Counts source bytes, not output bytes, so the rate compares directly with the memcpy below.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.bytes.size()));
}
BENCHMARK(BM_RsxVertexFetchMany100kVertices)->Unit(benchmark::kMicrosecond);

void BM_RsxVertexFetchSourceBytesMemcpy(benchmark::State& state)
{
    static source src;
    std::vector<uint8_t> out(src.bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), src.bytes.data(), src.bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.bytes.size()));
}
BENCHMARK(BM_RsxVertexFetchSourceBytesMemcpy)->Unit(benchmark::kMicrosecond);

// 65,536 items, each index used twice.
std::vector<rsx_vertex_item> remap_items()
{
    std::vector<rsx_vertex_item> items(65536);
    for (uint32_t i = 0; i < 65536; ++i)
        items[i] = {(i * 40503u) % 32768u, 0};
    return items;
}

void BM_RsxVertexRemapBuild64kHalfDuplicates(benchmark::State& state)
{
    const std::vector<rsx_vertex_item> input = remap_items();
    std::vector<rsx_vertex_item> items;
    rsx_vertex_remap r{};
    uint32_t unique = 0;
    for (auto _ : state) {
        // The build gets a writable array, so each iteration starts from a fresh copy; the
        // baseline pays for the same copy.
        items = input;
        benchmark::DoNotOptimize(rsx_vertex_remap_build(&r, items.data(), uint32_t(items.size()), &unique));
    }
    // The table is kept through the loop and freed once here.
    rsx_vertex_remap_destroy(&r);
}
BENCHMARK(BM_RsxVertexRemapBuild64kHalfDuplicates)->Unit(benchmark::kMicrosecond);

// The same pass with a hash map kept across draws, as the remap's table is.
void BM_RsxVertexRemapBaselineUnorderedMap(benchmark::State& state)
{
    const std::vector<rsx_vertex_item> input = remap_items();
    std::vector<rsx_vertex_item> items;
    std::vector<uint32_t> map(input.size());
    std::unordered_map<uint64_t, uint32_t> seen;
    // Room for 131072 entries keeps the map from rehashing inside the loop.
    seen.reserve(2 * input.size());
    for (auto _ : state) {
        items = input;
        seen.clear();
        uint32_t j = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            // Base fills the high half and index the low, so different pairs never share a key:
            // base -1 with index 5 gives 0xFFFFFFFF00000005.
            const uint64_t key = uint64_t{static_cast<uint32_t>(items[i].base)} << 32 | items[i].index;
            // A repeated key keeps the position stored at its first appearance, and j is ignored.
            auto [it, fresh] = seen.try_emplace(key, j);
            // Unique items are packed to the front in order of appearance. Since j never exceeds
            // i, no unread item is overwritten; here j ends at 32768.
            if (fresh)
                items[j++] = items[i];
            map[i] = it->second;
        }
        benchmark::DoNotOptimize(j);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RsxVertexRemapBaselineUnorderedMap)->Unit(benchmark::kMicrosecond);

} // namespace
