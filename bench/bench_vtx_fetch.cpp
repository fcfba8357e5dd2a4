// The vertex path's CPU cost against memory bandwidth: fetch and conversion of
// 100,000 interleaved vertices (float3 position, unorm8 x4 colour, float2
// texture coordinates; 24 source bytes each) into packed float4 slots, vertex
// by vertex and as one range (through the SSSE3 row kernel, and through the
// column kernels of a processor without SSSE3) and as a list of vertex numbers,
// against memcpy of the same source bytes; and the
// expansion of an indexed triangle strip and fan of 100,000 indices into
// triangle-list vertices, against a copy of the bytes they write (and a plain
// copy of the 100,000 big-endian indices).
#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/vtx_fetch.h"
#include "runtime/d3d12/vtx_fetch_probe.h"
#include "runtime/d3d12/vtx_path.h"
#include "runtime/d3d12/vtx_upload.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t VERTICES = 100000;
constexpr uint32_t STRIDE = 24;
constexpr uint32_t ARRAY = 0x00100000;   // local offsets
constexpr uint32_t INDEX = 0x00800000;

void set_attr(rsx_state* st, int a, uint32_t type, uint32_t size, uint32_t offset)
{
    rsx_vertex_array& r = st->vertex_arrays[a];
    r.format = type | size << 4 | STRIDE << 8;
    r.offset = offset;
    r.stride = STRIDE;
    r.size = size;
    r.type = type;
    r.frequency = 0;
    r.enabled = 1;
}

void set_pack_mask(uint32_t mask)
{
    d3d12_vtx_choose_layout(mask);
}

// The guest arrays and the state that reads them, made once.
rsx_state* bench_state()
{
    static std::unique_ptr<rsx_state> s_st;
    if (s_st)
        return s_st.get();
    if (!vm_base && !alloc_guest_vm())
        return nullptr;
    s_st = std::make_unique<rsx_state>();
    std::memset(s_st.get(), 0, sizeof(rsx_state));
    uint8_t* src = vm_span(GCM_LOCAL_ADDRESS + ARRAY, uint64_t(VERTICES) * STRIDE);
    for (uint32_t v = 0; v < VERTICES; ++v) {
        uint8_t* p = src + v * STRIDE;
        const float f[5] = {float(v), float(v) * 0.5f, -1.0f, float(v & 255) / 256.0f, 0.25f};
        for (int k = 0; k < 3; ++k)
            vm_put_be32(p + 4 * k, std::bit_cast<uint32_t>(f[k]));
        vm_put_be32(p + 12, 0xFF8040C0u ^ v);
        vm_put_be32(p + 16, std::bit_cast<uint32_t>(f[3]));
        vm_put_be32(p + 20, std::bit_cast<uint32_t>(f[4]));
    }
    uint8_t* idx = vm_span(GCM_LOCAL_ADDRESS + INDEX, uint64_t(VERTICES) * 4);
    for (uint32_t i = 0; i < VERTICES; ++i)
        vm_put_be32(idx + 4 * i, (i * 7) % VERTICES);
    set_attr(s_st.get(), 0, 2, 3, ARRAY);
    set_attr(s_st.get(), 3, 4, 4, ARRAY + 12);
    set_attr(s_st.get(), 8, 2, 2, ARRAY + 16);
    s_st->index_array_offset = INDEX;
    s_st->index_array_format = 0;   // local, 32-bit
    return s_st.get();
}

// Converts the 100,000 vertices once an iteration: per vertex through
// read_vp_vertex_to, or as one range through d3d12_read_vp_vertices_to.
void fetch_100k(benchmark::State& state, bool range)
{
    rsx_state* st = bench_state();
    if (!st) {
        state.SkipWithError("no guest space");
        return;
    }
    set_pack_mask(0x0109);
    std::vector<uint8_t> out(uint64_t(VERTICES) * d3d12_vtx_view().pk.stride);
    vtx_vec4 scratch[16];
    for (auto _ : state) {
        d3d12_vtx_next_draw();
        if (range) {
            d3d12_read_vp_vertices_to(st, 0, VERTICES, out.data());
        } else {
            uint8_t* slot = out.data();
            for (uint32_t v = 0; v < VERTICES; ++v, slot += 48)
                read_vp_vertex_to(st, v, scratch, slot);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * VERTICES * STRIDE);
}

void BM_VtxFetch100kFloat3Ubyte4Float2(benchmark::State& state)
{
    fetch_100k(state, false);
}
BENCHMARK(BM_VtxFetch100kFloat3Ubyte4Float2);

// The same vertices as a list of vertex numbers, as the indexed uploads
// convert the vertices their indices name.
void BM_VtxFetchList100kFloat3Ubyte4Float2(benchmark::State& state)
{
    rsx_state* st = bench_state();
    if (!st) {
        state.SkipWithError("no guest space");
        return;
    }
    set_pack_mask(0x0109);
    const uint32_t stride = d3d12_vtx_view().pk.stride;
    std::vector<uint8_t> out(uint64_t(VERTICES) * stride);
    std::vector<uint32_t> vertices(VERTICES);
    std::vector<uint8_t*> outs(VERTICES);
    for (uint32_t v = 0; v < VERTICES; ++v) {
        vertices[v] = v;
        outs[v] = out.data() + uint64_t(v) * stride;
    }
    for (auto _ : state) {
        d3d12_vtx_next_draw();
        d3d12_read_vp_vertex_list_to(st, vertices.data(), VERTICES, outs.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * VERTICES * STRIDE);
}
BENCHMARK(BM_VtxFetchList100kFloat3Ubyte4Float2);

void BM_VtxFetchRange100kFloat3Ubyte4Float2(benchmark::State& state)
{
    fetch_100k(state, true);
}
BENCHMARK(BM_VtxFetchRange100kFloat3Ubyte4Float2);

void BM_VtxFetchRangeNoSsse3100kFloat3Ubyte4Float2(benchmark::State& state)
{
    vtx_fetch_probe_no_ssse3(1);
    fetch_100k(state, true);
    vtx_fetch_probe_no_ssse3(0);
}
BENCHMARK(BM_VtxFetchRangeNoSsse3100kFloat3Ubyte4Float2);

// The baseline copies exactly the fetch's source, the 2.4 MB of guest vertex
// arrays (several times a core's second-level cache), so that neither side runs
// from a cache the other does not get.
void BM_VtxFetchSourceBytesMemcpy(benchmark::State& state)
{
    if (!bench_state()) {
        state.SkipWithError("no guest space");
        return;
    }
    const uint64_t bytes = uint64_t(VERTICES) * STRIDE;
    const uint8_t* src = vm_span(GCM_LOCAL_ADDRESS + ARRAY, bytes);
    std::vector<uint8_t> out(bytes);
    for (auto _ : state) {
        std::memcpy(out.data(), src, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_VtxFetchSourceBytesMemcpy);

// An indexed strip (fan = 0) or fan (fan = 1) of 100,000 indices, position only.
void expand(benchmark::State& state, int fan)
{
    rsx_state* st = bench_state();
    if (!st) {
        state.SkipWithError("no guest space");
        return;
    }
    set_pack_mask(0x0001);
    std::vector<uint8_t> vb(2 * 3 * uint64_t(VERTICES) * 16);
    d3d12_rd().d3d.vp_vb_map = vb.data();
    d3d12_batch_vertex_buffer_made(vb.size() / 2, d3d12_batch_view().vp_cap, false);
    d3d12_rd().d3d.vb_parity = 0;
    for (auto _ : state) {
        d3d12_vtx_next_draw();
        d3d12_rd().d3d.vp_vb_off = 0;
        benchmark::DoNotOptimize(upload_strip_vp_indexed(st, 0, VERTICES, fan));
        benchmark::ClobberMemory();
    }
    d3d12_rd().d3d.vp_vb_map = nullptr;
    state.SetItemsProcessed(int64_t(state.iterations()) * VERTICES);
}

void BM_VtxStripExpand100kIndices(benchmark::State& state)
{
    expand(state, 0);
}
BENCHMARK(BM_VtxStripExpand100kIndices);

void BM_VtxFanExpand100kIndices(benchmark::State& state)
{
    expand(state, 1);
}
BENCHMARK(BM_VtxFanExpand100kIndices);

// The bytes an expansion writes, copied: 3 x 99,998 packed position vertices
// of 16 bytes from a buffer of their size into the same converted-vertex
// buffer the expansions write.
void BM_VtxExpandOutputMemcpy(benchmark::State& state)
{
    const uint64_t bytes = 3 * uint64_t(VERTICES - 2) * 16;
    std::vector<uint8_t> src(bytes, 0x5A);
    std::vector<uint8_t> vb(2 * 3 * uint64_t(VERTICES) * 16);
    for (auto _ : state) {
        std::memcpy(vb.data(), src.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * VERTICES);
}
BENCHMARK(BM_VtxExpandOutputMemcpy);

void BM_VtxIndexCopy100k(benchmark::State& state)
{
    if (!bench_state()) {
        state.SkipWithError("no guest space");
        return;
    }
    const uint8_t* src = vm_span(GCM_LOCAL_ADDRESS + INDEX, uint64_t(VERTICES) * 4);
    std::vector<uint32_t> out(VERTICES);
    for (auto _ : state) {
        for (uint32_t i = 0; i < VERTICES; ++i)
            out[i] = vm_be32_at(src + 4 * i);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * VERTICES);
}
BENCHMARK(BM_VtxIndexCopy100k);

} // namespace
