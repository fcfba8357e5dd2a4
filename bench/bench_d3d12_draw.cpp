// Recording cost of a draw against the fetch and conversion it contains: a
// non-indexed triangle list of 100 vertices with three attributes (float3
// position, unorm8 x4 colour, float2 texture coordinates; 24 interleaved
// bytes a vertex) recorded by d3d12_draw_arrays with the state unchanged
// between draws, against d3d12_read_vp_vertices_to converting the same 100 vertices
// into the same packed layout. Both start a new draw serial, so both rebuild
// the fetch plan once a draw.
#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_draw.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/vtx_fetch.h"
#include "runtime/d3d12/vtx_path.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"
#include "tests/d3d12/vtx_test_state.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t VERTICES = 100;
constexpr uint32_t STRIDE = 24;
constexpr uint32_t ARRAY = 0x00200000;   // local offset
constexpr uint32_t MASK = 0x0109;        // attributes 0, 3 and 8
constexpr uint32_t DRAWS_PER_BATCH = 4000;

int fixed_vs(const rsx_state*)
{
    return 0;
}
uint32_t fixed_mask(int)
{
    return MASK;
}
int one_entry()
{
    return 1;
}
const d3d12_vs_source k_fixed_vs{fixed_vs, fixed_mask, one_entry};

rsx_state* draw_state()
{
    static std::unique_ptr<rsx_state> s_st;
    if (s_st)
        return s_st.get();
    if (!vm_base && !alloc_guest_vm())
        return nullptr;
    s_st = vtx_test::make_state();
    for (uint32_t v = 0; v < VERTICES; ++v) {
        const uint32_t ea = GCM_LOCAL_ADDRESS + ARRAY + v * STRIDE;
        vtx_test::put_bef(ea, float(v));
        vtx_test::put_bef(ea + 4, float(v) * 0.5f);
        vtx_test::put_bef(ea + 8, -1.0f);
        vtx_test::put_be32(ea + 12, 0xFF8040C0u ^ v);
        vtx_test::put_bef(ea + 16, float(v) / 128.0f);
        vtx_test::put_bef(ea + 20, 0.25f);
    }
    vtx_test::set_attr(s_st.get(), 0, 2, 3, STRIDE, ARRAY);
    vtx_test::set_attr(s_st.get(), 3, 4, 4, STRIDE, ARRAY + 12);
    vtx_test::set_attr(s_st.get(), 8, 2, 2, STRIDE, ARRAY + 16);
    // A one-instruction transform program: the draws take the translated path.
    s_st->program_size = 16;
    s_st->begin_serial = 1;
    return s_st.get();
}

// The renderer fields the recording benchmark points at its own buffers.
struct d3d12_state_fields {
    uint8_t* vp_vb_map;
    uint8_t* basic_vb_map;
    gpu_root_signature* vp_root_sig;
    uint32_t pipeline_ready;
    const rsx_state* state;
};

d3d12_state_fields save_fields()
{
    return {d3d12_rd().d3d.vp_vb_map, d3d12_rd().d3d.basic_vb_map, d3d12_rd().d3d.vp_root_sig,
            d3d12_rd().d3d.pipeline_ready, d3d12_rd().d3d.state};
}

void restore_fields(const d3d12_state_fields& f)
{
    d3d12_rd().d3d.vp_vb_map = f.vp_vb_map;
    d3d12_rd().d3d.basic_vb_map = f.basic_vb_map;
    d3d12_rd().d3d.vp_root_sig = f.vp_root_sig;
    d3d12_rd().d3d.pipeline_ready = f.pipeline_ready;
    d3d12_rd().d3d.state = f.state;
}

void BM_D3d12DrawArraysRecord100Vertices(benchmark::State& state)
{
    rsx_state* st = draw_state();
    if (!st) {
        state.SkipWithError("no guest space");
        return;
    }
    vtx_test::set_pack_mask(MASK);
    const d3d12_state_fields saved = save_fields();
    const uint64_t half = uint64_t(DRAWS_PER_BATCH) * VERTICES * d3d12_vtx_view().pk.stride;
    std::vector<uint8_t> vb(2 * half), basic(D3D12_BASIC_VB_BYTES);
    int root_sig = 0;
    const d3d12_batch_state old_sizes = d3d12_batch_view();
    d3d12_batch_vertex_buffer_made(half, old_sizes.vp_cap, false);
    d3d12_rd().d3d.vp_vb_map = vb.data();
    d3d12_rd().d3d.basic_vb_map = basic.data();
    d3d12_rd().d3d.vp_root_sig = reinterpret_cast<gpu_root_signature*>(&root_sig);
    d3d12_rd().d3d.pipeline_ready = 1;
    d3d12_rd().d3d.state = st;
    d3d12_batch_set_vs_source_for_tests(&k_fixed_vs);
    // The call-count lines of the first draws go before the timing.
    for (int i = 0; i < 20; ++i)
        d3d12_draw_arrays(&d3d12_rd(), 5, 0, 0);
    for (auto _ : state) {
        if (d3d12_rd().d3d.record_count >= DRAWS_PER_BATCH)
            d3d12_batch_empty(false);
        d3d12_draw_arrays(&d3d12_rd(), 5, 0, VERTICES);
        benchmark::ClobberMemory();
    }
    d3d12_batch_set_vs_source_for_tests(nullptr);
    d3d12_batch_empty(false);
    restore_fields(saved);
    d3d12_batch_vertex_buffer_made(old_sizes.vp_half, old_sizes.vp_cap, false);
    vtx_test::set_pack_mask(0xFFFF);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_D3d12DrawArraysRecord100Vertices);

// Baseline: the fetch and conversion of the same draw alone.
void BM_D3d12DrawFetchOnly100Vertices(benchmark::State& state)
{
    rsx_state* st = draw_state();
    if (!st) {
        state.SkipWithError("no guest space");
        return;
    }
    vtx_test::set_pack_mask(MASK);
    std::vector<uint8_t> out(uint64_t(VERTICES) * d3d12_vtx_view().pk.stride);
    for (auto _ : state) {
        d3d12_vtx_next_draw();
        d3d12_read_vp_vertices_to(st, 0, VERTICES, out.data());
        benchmark::ClobberMemory();
    }
    vtx_test::set_pack_mask(0xFFFF);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_D3d12DrawFetchOnly100Vertices);

} // namespace
