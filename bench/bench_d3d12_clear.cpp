// The renderer's clear operation recording a clear of an offscreen target (a
// clear record appended to the batch) against a plain append of a record of
// the same bytes to a reserved std::vector (the baseline). Both start over
// after 4096 records, the batch's size; one item per clear.
#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/gcm/rsx_state.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr uint32_t CLEAR_ALL = 0xF3;   // colour, depth and stencil

void BM_RecordedOffscreenClear(benchmark::State& st)
{
    d3d12_state_clear();
    auto rsx = std::make_unique<rsx_state>();
    rsx_state_init(rsx.get());
    rsx->surface_format = 0x25;
    rsx->color_target = 1;
    rsx->color_offset[0] = 0x00100000;
    rsx->zeta_offset = 0x00400000;
    rsx->clip_width = 1280;
    rsx->clip_height = 720;
    d3d12_set_render_target(&d3d12_rd(), rsx.get());
    uint32_t colour = 0xFF000000;
    for (auto _ : st) {
        d3d12_clear(&d3d12_rd(), nullptr, CLEAR_ALL, colour++, 1.0f, 0);
        if (d3d12_rd().d3d.record_count >= D3D12_MAX_RECORDS)
            d3d12_rd().d3d.record_count = 0;
    }
    benchmark::DoNotOptimize(d3d12_rd().d3d.records[0]);
    st.SetItemsProcessed(st.iterations());
    d3d12_rd().d3d.record_count = 0;
    d3d12_rd().d3d.state = nullptr;
}

void BM_BaselineVectorAppend(benchmark::State& st)
{
    std::vector<draw_record> batch;
    batch.reserve(D3D12_MAX_RECORDS);
    draw_record r{};
    r.vp = 1;
    r.is_clear = 1;
    r.dbg_slot = -1;
    r.rt_offset = 0x00100000;
    r.clear_mask = CLEAR_ALL;
    r.clear_depth = 1.0f;
    uint32_t colour = 0xFF000000;
    for (auto _ : st) {
        r.clear_color[2] = static_cast<float>(colour++ & 0xFF) / 255.0f;
        batch.push_back(r);
        if (batch.size() >= D3D12_MAX_RECORDS)
            batch.clear();
    }
    benchmark::DoNotOptimize(batch.data());
    st.SetItemsProcessed(st.iterations());
}

BENCHMARK(BM_RecordedOffscreenClear);
BENCHMARK(BM_BaselineVectorAppend);

} // namespace
