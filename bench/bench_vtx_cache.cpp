// The vertex cache: one draw of 10,000 vertices (float3, float2 and ubyte4
// attributes in RSX local memory, packed into 48 bytes a vertex) answered from
// its block (hit), converted into a new block because one guest byte changed
// (miss: signature, allocation, conversion and store), and converted with the
// cache off; beside them memcpy of the packed bytes. And rsx_hash64 over 1 MiB
// against memcpy of the same bytes.
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/vtx_cache.h"
#include "runtime/d3d12/vtx_fetch.h"
#include "runtime/d3d12/vtx_path.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/host_env.h"
#include "runtime/vm/vm.h"
#include "tests/d3d12/vtx_test_state.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kVerts = 10000;
constexpr uint32_t kPos = 0x00100000, kUv = 0x00200000, kColour = 0x00300000;   // local offsets
constexpr uint32_t kHashBytes = 1u << 20;

// The guest arrays, the state that describes them and the output buffer for one draw. The
// constructor leaves ok false when guest memory cannot be allocated, before any array is written,
// so a benchmark must test ok before it calls draw.
struct vtx_bench {
    std::unique_ptr<rsx_state> st = vtx_test::make_state();
    std::vector<uint8_t> out = std::vector<uint8_t>(uint64_t(kVerts) * 48);
    bool ok = false;

    // mode: the RSX_VTX_CACHE value, null for off.
    explicit vtx_bench(const char* mode)
    {
        if (!vm_base && !alloc_guest_vm())
            return;
        // The variable changes before the resets below, so that a setting read again after them is
        // the new one.
        if (mode)
            host_setenv("RSX_VTX_CACHE", mode);
        else
            host_unsetenv("RSX_VTX_CACHE");
        ps3_env_reset_for_tests();
        vtx_cache_reset_for_tests();
        vtx_fetch_reset_for_tests();
        // The strides equal the element sizes (12, 8 and 4 bytes), so each array is tightly
        // packed. The largest takes 120,000 bytes, well inside the 0x100000 between the offsets,
        // so none runs into the next.
        vtx_test::set_attr(st.get(), 0, 2, 3, 12, kPos);
        vtx_test::set_attr(st.get(), 1, 2, 2, 8, kUv);
        vtx_test::set_attr(st.get(), 3, 4, 4, 4, kColour);
        for (uint32_t i = 0; i < kVerts; ++i) {
            const float pos[3] = {float(i), float(i % 97), 0.5f}, uv[2] = {float(i % 13) / 13, 0.25f};
            for (int c = 0; c < 3; ++c)
                vtx_test::put_bef(GCM_LOCAL_ADDRESS + kPos + 12 * i + 4 * c, pos[c]);
            for (int c = 0; c < 2; ++c)
                vtx_test::put_bef(GCM_LOCAL_ADDRESS + kUv + 8 * i + 4 * c, uv[c]);
            // The multiplication repeats the low byte of i in all four bytes: i = 300 gives
            // 0x2C2C2C2C.
            vtx_test::put_be32(GCM_LOCAL_ADDRESS + kColour + 4 * i, (i & 0xFF) * 0x01010101u);
        }
        // Bits 0, 1 and 3, matching the three attributes set above. Each takes 16 packed bytes,
        // which makes the 48 bytes a vertex that out is sized for.
        vtx_test::set_pack_mask(0x000B);
        ok = true;
    }
    // The environment and the cache outlive this object, so both are put back for the next
    // benchmark. This also runs when the constructor returned early.
    ~vtx_bench()
    {
        host_unsetenv("RSX_VTX_CACHE");
        ps3_env_reset_for_tests();
        vtx_cache_reset_for_tests();
    }

    void draw()
    {
        d3d12_vtx_next_draw();
        // Describes vertices 0 to 9999, the same range the loop below reads, and has to come
        // before the first read. Vertex v lands at byte 48 * v of out.
        d3d12_vtx_set_draw({5, 0, kVerts, {}, 0});
        vtx_vec4 scratch[16];
        for (uint32_t v = 0; v < kVerts; ++v)
            read_vp_vertex_to(st.get(), v, scratch, out.data() + uint64_t(v) * 48);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
};

void report(benchmark::State& state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * kVerts);
    // Counts packed output bytes, not the 24 source bytes a vertex, so the rates compare directly
    // with the memcpy baseline. The cast comes first to keep the product in 64 bits: 10,000
    // iterations already make 4.8 billion bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * kVerts * 48);
}

void BM_VtxCacheHit(benchmark::State& state)
{
    vtx_bench b("1");
    if (!b.ok) {
        state.SkipWithError("no guest space");
        return;
    }
    b.draw();   // fills the block
    for (auto _ : state)
        b.draw();
    // With no hit counted, the loop would have timed conversions under the name of a hit, so the
    // result is turned into an error.
    if (d3d12_vtx_counters().vcache_stat[VCS_HIT] == 0)
        state.SkipWithError("the draw was not cached");
    report(state);
}
BENCHMARK(BM_VtxCacheHit);

void BM_VtxCacheMiss(benchmark::State& state)
{
    vtx_bench b("1");
    if (!b.ok) {
        state.SkipWithError("no guest space");
        return;
    }
    // Taken only after the ok test, since the constructor may be what allocates guest memory. It
    // points at the first colour byte of vertex 0; the next vtx_bench writes the whole array
    // again, so the changes made here do not carry over.
    uint8_t* colour = vm_base + GCM_LOCAL_ADDRESS + kColour;
    for (auto _ : state) {
        ++colour[0];   // a new signature: a new block, filled vertex by vertex
        d3d12_rd().d3d.frame_count.fetch_add(1, std::memory_order_relaxed);   // old blocks can go
        b.draw();
    }
    report(state);
}
BENCHMARK(BM_VtxCacheMiss);

void BM_VtxCacheOff(benchmark::State& state)
{
    vtx_bench b(nullptr);
    if (!b.ok) {
        state.SkipWithError("no guest space");
        return;
    }
    for (auto _ : state)
        b.draw();
    report(state);
}
BENCHMARK(BM_VtxCacheOff);

void BM_VtxPackedBytesMemcpy(benchmark::State& state)
{
    // Both buffers are filled here, so their pages are already touched when timing starts.
    std::vector<uint8_t> src(uint64_t(kVerts) * 48, 0x5A), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK(BM_VtxPackedBytesMemcpy);

void BM_RsxHash64_1MiB(benchmark::State& state)
{
    std::vector<uint8_t> src(kHashBytes);
    // The cast keeps the low 8 bits: i = 9 gives 279, stored as 23.
    for (uint32_t i = 0; i < kHashBytes; ++i)
        src[i] = static_cast<uint8_t>(i * 31);
    for (auto _ : state)
        benchmark::DoNotOptimize(rsx_hash64(src.data(), src.size(), 7));
    state.SetBytesProcessed(int64_t(state.iterations()) * kHashBytes);
}
BENCHMARK(BM_RsxHash64_1MiB);

void BM_Memcpy_1MiB(benchmark::State& state)
{
    std::vector<uint8_t> src(kHashBytes, 0x5A), dst(kHashBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kHashBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kHashBytes);
}
BENCHMARK(BM_Memcpy_1MiB);

} // namespace
