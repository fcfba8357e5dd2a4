// The binding of one draw's 16 units, four of them textures the cache already
// holds this frame and twelve disabled, against the sixteen descriptor-window
// puts of the same views that the binding ends in. Both stage into the same
// window of the same record between the same open and close, on the trace
// executor (staging creates no views, and the window repeats the previous
// one, so the close shares it), so the figure is what the unit tests and the
// cache's repeat requests add over the puts.
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_srv_window.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_tex_bind.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/rsx_shaders/rsx_tex_cache.h"
#include "runtime/rsx_shaders/rsx_tex_format.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t BIND_TEX_EA = 0x10000000;
constexpr uint32_t BIND_TEXTURES = 4;

struct staged_view {
    gpu_resource* resource;
    uint32_t mapping, format, cube, levels;
};

// The renderer on the trace executor with its list open, and a draw whose
// first four units sample 64-square A8R8G8B8 textures in guest memory, bound
// once so that the cache holds them. False when any of it fails.
bool bind_setup(staged_view views[16])
{
    static bool ok = [] {
        if (!vm_base && !alloc_guest_vm())
            return false;
        gpu_set_executor(gpu_executor::trace);
        rsx_d3d12_frontend_get().set_window_mode(0, 1);
        std::fflush(stderr);
        if (rsx_d3d12_backend_init(1280, 720, "bench") != 0)
            return false;
        d3d12_state& d = d3d12_rd().d3d;
        if (gpu_failed(d.allocators[0]->reset()) || gpu_failed(d.cmd_list->reset(d.allocators[0], nullptr)))
            return false;
        draw_record& r = d.records[0];
        r = draw_record{};
        r.vp = 1;
        r.color_mask = 0xF;
        r.dbg_slot = -1;
        for (uint32_t u = 0; u < BIND_TEXTURES; ++u) {
            const uint32_t ea = BIND_TEX_EA + u * 0x10000;
            std::memset(vm_base + ea, int(0x40 + u), 64 * 64 * 4);
            bound_tex_unit& t = r.tex[u];
            t.offset = 0x00F00000 + u * 0x10000;
            t.address = ea;
            t.width = t.height = 64;
            t.format = 0x85;
            t.remap = 0xAAE4;
            t.levels = 1;
            t.enabled = 1;
        }
        d.record_count = 1;
        d3d12_srv_windows_begin();
        d3d12_srv_window_open(0, true);
        d3d12_dr_bind_units(&r, 0);
        d3d12_srv_window_close();
        return true;
    }();
    if (!ok)
        return false;
    const draw_record& r = d3d12_rd().d3d.records[0];
    for (uint32_t u = 0; u < 16; ++u)
        views[u] = {nullptr, gpu_default_shader_4_component_mapping, gpu_format_r8g8b8a8_unorm, 0, 1};
    for (uint32_t u = 0; u < BIND_TEXTURES; ++u) {
        const bound_tex_unit& t = r.tex[u];
        const uint32_t slot = vp_upload_tex_slot(t.address, t.width, t.height, t.format, 0, t.levels, t.pitch);
        if (slot >= RSX_TEX_CACHE_SLOTS)
            return false;
        views[u] = {rsx_tex_cache_view().slots[slot].resource,
                    uint32_t(rsx_remap_to_d3d(int(t.remap), t.format & 0x9F)), uint32_t(vp_tex_dxgi(t.format)), 0,
                    1};
    }
    return true;
}

void BM_BindUnitsOfFourCachedTextures(benchmark::State& state)
{
    staged_view views[16];
    if (!bind_setup(views)) {
        state.SkipWithError("no renderer on the trace executor");
        return;
    }
    draw_record& r = d3d12_rd().d3d.records[0];
    for (auto _ : state) {
        d3d12_srv_window_open(0, true);
        d3d12_dr_bind_units(&r, 0);
        benchmark::DoNotOptimize(d3d12_srv_window_close());
    }
}
BENCHMARK(BM_BindUnitsOfFourCachedTextures);

void BM_SixteenWindowPutsOfTheSameViews(benchmark::State& state)
{
    staged_view views[16];
    if (!bind_setup(views)) {
        state.SkipWithError("no renderer on the trace executor");
        return;
    }
    for (auto _ : state) {
        d3d12_srv_window_open(0, true);
        for (uint32_t u = 0; u < 16; ++u) {
            const staged_view& v = views[u];
            d3d12_srv_window_put(u, v.resource, v.mapping, v.format, v.cube, v.levels);
        }
        benchmark::DoNotOptimize(d3d12_srv_window_close());
    }
}
BENCHMARK(BM_SixteenWindowPutsOfTheSameViews);

} // namespace
