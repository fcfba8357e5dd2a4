// The display-depth copies: the main depth buffer (D24S8) cannot be bound as
// the texture a translated fragment program samples, so draws that read the
// display's depth read one of two colour copies instead, refreshed by a
// full-screen pass whenever the depth has changed since the copy's last
// refresh. Copy 0 holds the bytes of a D24S8 pixel as the title reads them
// through A8R8G8B8, copy 1 the depth as a float.
#include "runtime/d3d12/d3d12_disp_depth.h"

#include "runtime/d3d12/d3d12_defer.h"
#include "runtime/d3d12/d3d12_fullscreen_pass.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/d3d12/d3d12_targets.h"
#include "runtime/d3d12/d3d12_tex_bind.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"

#include <algorithm>
#include <cstdio>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct dispz_switch_table {
    host_switch rsx_dispz_dbg{"RSX_DISPZ_DBG", host_switch_kind::flag, host_floor::renderer, "off",
                              "prints the first display-depth binding of each program and the copies' "
                              "statistics once a second (\"[DISPZ]\")"};
};
HOST_SWITCHES(dispz_switch_table) s_switch;

constexpr uint32_t MAX_SIDE = 4096;
constexpr uint32_t MIN_SURFACE = 16;
constexpr double STATS_SECONDS = 1.0;
constexpr uint32_t BINDING_PROGRAMS = 32;

const char PS_BYTES[] = R"(cbuffer dispz_k : register(b0)
{
    float4 k;
};
Texture2D<float> depth_tex : register(t0);
Texture2D<uint2> stencil_tex : register(t1);
float4 main(float4 pos : SV_Position) : SV_Target
{
    int2 p = int2(min(floor(pos.xy) * k.xy, k.zw));
    uint d = uint(round(saturate(depth_tex.Load(int3(p, 0))) * 16777215.0));
    uint s = stencil_tex.Load(int3(p, 0)).y;
    return float4(float((d >> 8) & 255), float(d & 255), float(s & 255), float(d >> 16)) / 255.0;
}
)";

const char PS_FLOAT[] = R"(cbuffer dispz_k : register(b0)
{
    float4 k;
};
Texture2D<float> depth_tex : register(t0);
float main(float4 pos : SV_Position) : SV_Target
{
    int2 p = int2(min(floor(pos.xy) * k.xy, k.zw));
    return saturate(depth_tex.Load(int3(p, 0)));
}
)";

const gpu_format COPY_FORMAT[2] = {gpu_format_r8g8b8a8_unorm, gpu_format_r32_float};

struct dispz_file {
    int dbg = -1;   // RSX_DISPZ_DBG set at all
    int vp_scale = -1;   // RSX_VP_SCALE: on unless it starts with '0'
    // The programs whose binding RSX_DISPZ_DBG has named.
    uint32_t named_fp[BINDING_PROGRAMS] = {};
    uint32_t named_n = 0;
};
dispz_file s_dz;
host_log_first s_made_lines{4};
host_log_first s_refresh_lines{4};

bool dbg_on()
{
    if (s_dz.dbg < 0)
        s_dz.dbg = s_switch.rsx_dispz_dbg.on() ? 1 : 0;
    return s_dz.dbg != 0;
}

bool vp_scale_on()
{
    if (s_dz.vp_scale < 0)
        s_dz.vp_scale = d3d12_switch_rsx_vp_scale().first_char() != '0' ? 1 : 0;
    return s_dz.vp_scale != 0;
}

uint64_t frames_now()
{
    return s_rd.d3d.frame_count.load(std::memory_order_relaxed);
}

template <class T>
void release(T*& o)
{
    if (o)
        o->release();
    o = nullptr;
}

// Whatever the creation made so far goes; the pass stays off for the run.
void release_pass_objects()
{
    d3d12_display_depth& dz = s_rd.dispz;
    release(dz.pso[0]);
    release(dz.pso[1]);
    release(dz.rs);
    release(dz.rtv);
    dz.ready = 0;
}

gpu_cpu_descriptor_handle srv_cpu(uint32_t index)
{
    gpu_cpu_descriptor_handle h = s_rd.d3d.srv_heap->get_cpu_descriptor_handle_for_heap_start();
    h.ptr += size_t(index) * s_rd.d3d.srv_inc;
    return h;
}

gpu_cpu_descriptor_handle rtv_cpu(uint32_t j)
{
    gpu_cpu_descriptor_handle h = s_rd.dispz.rtv->get_cpu_descriptor_handle_for_heap_start();
    h.ptr += size_t(j) * s_rd.d3d.rtv_inc;
    return h;
}

// The depth view (R24_UNORM_X8) and the stencil view (X24_G8, plane 1) of the
// main depth buffer at SRVs 82 and 83.
void make_depth_views()
{
    d3d12_renderer& rd = s_rd;
    gpu_shader_resource_view_desc d;
    d.format = gpu_format_r24_unorm_x8_typeless;
    d.view_dimension = gpu_srv_dimension_texture2d;
    d.texture2d.mip_levels = 1;
    rd.d3d.device->create_shader_resource_view(rd.d3d.depth, &d, srv_cpu(D3D12_SRV_DEPTH));
    d.format = gpu_format_x24_typeless_g8_uint;
    d.texture2d.plane_slice = 1;
    rd.d3d.device->create_shader_resource_view(rd.d3d.depth, &d, srv_cpu(D3D12_SRV_STENCIL));
}

// The pass's objects, made together on the first unit that needs a copy and
// never again; any failure takes back all that was made, so a user finds
// either the whole set or none of it.
bool dispz_init()
{
    d3d12_renderer& rd = s_rd;
    d3d12_display_depth& dz = rd.dispz;
    if (dz.ready)
        return true;
    if (dz.tried || !rd.d3d.device || !rd.d3d.srv_heap || !rd.d3d.depth)
        return false;
    dz.tried = 1;
    gpu_blob* why = nullptr;
    gpu_blob* vs = d3d12_fullscreen_compile(D3D12_FULLSCREEN_VS, "dispz_vs", "vs_5_0", &why);
    gpu_blob* ps[2] = {};
    if (vs)
        ps[0] = d3d12_fullscreen_compile(PS_BYTES, "dispz_ps8", "ps_5_0", &why);
    if (ps[0])
        ps[1] = d3d12_fullscreen_compile(PS_FLOAT, "dispz_psf", "ps_5_0", &why);
    bool ok = vs && ps[0] && ps[1];
    if (!ok)
        host_log(d3d12_log, "display depth copy shader: %s%c",
                 why ? static_cast<const char*>(why->get_buffer_pointer()) : "?", 10);
    release(why);
    if (ok)
        ok = (dz.rs = d3d12_fullscreen_root_signature(rd.d3d.device, 4)) != nullptr;
    for (uint32_t j = 0; j < 2 && ok; ++j)
        ok = (dz.pso[j] = d3d12_fullscreen_pipeline(rd.d3d.device, dz.rs, vs, ps[j], COPY_FORMAT[j])) != nullptr;
    release(vs);
    release(ps[0]);
    release(ps[1]);
    if (ok) {
        gpu_descriptor_heap_desc hd;
        hd.type = gpu_descriptor_heap_type_rtv;
        hd.num_descriptors = 2;
        if (gpu_failed(rd.d3d.device->create_descriptor_heap(hd, &dz.rtv))) {
            dz.rtv = nullptr;
            ok = false;
        }
    }
    if (!ok) {
        release_pass_objects();
        return false;
    }
    make_depth_views();
    d3d12_marks_display_depth_views_made();
    dz.ready = 1;
    return true;
}

} // namespace

void d3d12_dispz_batch_start()
{
    d3d12_renderer& rd = s_rd;
    d3d12_display_depth& dz = rd.dispz;
    ++dz.batch;
    if (!dbg_on())
        return;
    const double now = perf_now();
    if (dz.stats_t0 == 0.0)
        dz.stats_t0 = now;
    if (now - dz.stats_t0 < STATS_SECONDS)
        return;
    host_log(d3d12_log_dispz, "per %.1fs: conversions=%u copies made=%u draws bound=%u frame=%llu%c",
             now - dz.stats_t0, dz.conversions, dz.copies_made, dz.units_bound,
             (unsigned long long)frames_now(), 10);
    dz.conversions = dz.copies_made = dz.units_bound = 0;
    dz.stats_t0 = now;
}

namespace {

// RSX_DISPZ_DBG: the first binding of each of the first 32 programs.
void binding_line(const draw_record& r, uint32_t unit, uint32_t tex_format, uint32_t width, uint32_t height)
{
    dispz_file& f = s_dz;
    if (f.named_n == BINDING_PROGRAMS || std::find(f.named_fp, f.named_fp + f.named_n, r.fp_addr) != f.named_fp + f.named_n)
        return;
    f.named_fp[f.named_n++] = r.fp_addr;
    host_log(d3d12_log_dispz, "fp=0x%08X unit %d fmt=0x%02X %ux%u -> rt=0x%X zeta=0x%X zs=0x%llX cmask=%X n=%u%c",
             r.fp_addr, int(unit), tex_format, width, height, r.rt_offset, r.zeta_offset,
             static_cast<unsigned long long>(r.zs_key), r.color_mask, r.vertex_count, 10);
}

} // namespace

bool d3d12_dispz_copy_get(uint32_t tex_format, uint32_t width, uint32_t height, d3d12_dispz_view* out,
                          const draw_record* record, uint32_t unit)
{
    d3d12_renderer& rd = s_rd;
    d3d12_display_depth& dz = rd.dispz;
    if (width < 1 || width > MAX_SIDE || height < 1 || height > MAX_SIDE || !dispz_init())
        return false;
    const uint32_t j = (tex_format & 0x9C) == 0x90 ? 1 : 0;
    d3d12_dispz_copy& c = dz.copy[j];
    if (c.resource && c.width == width && c.height == height) {
        c.batch = dz.batch;
    } else if (c.resource && c.batch == dz.batch) {
        // Another unit of this batch samples it at its size: it stays as it is.
    } else {
        // The old copy may still be read by an earlier list the GPU is running
        // (a failed wait leaves it so): it goes through the deferred queue.
        if (c.resource) {
            if (!d3d12_defer_release(c.resource, frames_now()))
                return false;
            c = d3d12_dispz_copy{};
        }
        gpu_resource_desc d;
        d.dimension = gpu_resource_dimension_texture2d;
        d.width = width;
        d.height = height;
        d.format = COPY_FORMAT[j];
        d.flags = gpu_resource_flag_allow_render_target;
        gpu_resource* r = nullptr;
        if (gpu_failed(rd.d3d.device->create_committed_resource({gpu_heap_type_default}, gpu_heap_flag_none, d,
                                                               gpu_state_pixel_shader_resource, nullptr, &r)) ||
            !r)
            return false;
        char name[64];
        std::snprintf(name, sizeof name, "display depth copy %u %ux%u", j, width, height);
        r->set_name(name);
        ++dz.copies_made;
        c.resource = r;
        c.width = width;
        c.height = height;
        c.format = COPY_FORMAT[j];
        c.gen = 0;
        c.batch = dz.batch;
        c.state = gpu_state_pixel_shader_resource;
        gpu_render_target_view_desc rv;
        rv.format = COPY_FORMAT[j];
        rd.d3d.device->create_render_target_view(r, &rv, rtv_cpu(j));
        if (s_made_lines.take()) {
            uint32_t zeta = 0;
            d3d12_dr_disp_zeta(&zeta);
            host_log(d3d12_log, "display depth 0x%X read as a texture: %s copy %ux%u%c", zeta,
                     j ? "R32F" : "D24S8-bytes", width, height, 10);
        }
    }
    ++dz.units_bound;
    if (record && dbg_on())
        binding_line(*record, unit, tex_format, width, height);
    out->resource = c.resource;
    out->format = c.format;
    out->is_float = j == 1;
    return true;
}

uint32_t d3d12_dispz_refresh(uint32_t disp_depth_mask)
{
    d3d12_renderer& rd = s_rd;
    d3d12_display_depth& dz = rd.dispz;
    if (!dz.ready || !rd.d3d.cmd_list)
        return 0;
    gpu_command_list* cl = rd.d3d.cmd_list;
    const uint32_t gen = d3d12_marks_view().dispz_gen;
    uint32_t refreshed = 0;
    for (uint32_t j = 0; j < 2; ++j) {
        d3d12_dispz_copy& c = dz.copy[j];
        const uint32_t units = j ? disp_depth_mask >> 16 : disp_depth_mask & 0xFFFF;
        if (!units || !c.resource || c.gen == gen)
            continue;
        gpu_resource_barrier b[2];
        b[0].transition = {rd.d3d.depth, gpu_resource_barrier_all_subresources, gpu_state_depth_write,
                           gpu_state_pixel_shader_resource};
        uint32_t nb = 1;
        if (c.state != gpu_state_render_target)
            b[nb++].transition = {c.resource, gpu_resource_barrier_all_subresources, c.state, gpu_state_render_target};
        cl->resource_barrier(nb, b);
        c.state = gpu_state_render_target;
        // Guest texel lookups scale from the guest surface to the back buffer
        // the display's depth was drawn at.
        float sx = 1.0f, sy = 1.0f;
        const d3d12_tex_binding& tb = d3d12_tex_bind_view();
        if (vp_scale_on() && tb.dispz_sw >= MIN_SURFACE && tb.dispz_sh >= MIN_SURFACE) {
            sx = float(rd.d3d.width) / float(tb.dispz_sw);
            sy = float(rd.d3d.height) / float(tb.dispz_sh);
        }
        const float k[4] = {sx, sy, float(rd.d3d.width) - 1.0f, float(rd.d3d.height) - 1.0f};
        gpu_gpu_descriptor_handle views = rd.d3d.srv_heap->get_gpu_descriptor_handle_for_heap_start();
        views.ptr += uint64_t(D3D12_SRV_DEPTH) * rd.d3d.srv_inc;
        d3d12_fullscreen_draw(cl, rtv_cpu(j), c.width, c.height, dz.rs, dz.pso[j], rd.d3d.srv_heap, views, k);
        b[0].transition = {rd.d3d.depth, gpu_resource_barrier_all_subresources, gpu_state_pixel_shader_resource,
                           gpu_state_depth_write};
        b[1].transition = {c.resource, gpu_resource_barrier_all_subresources, gpu_state_render_target,
                           gpu_state_pixel_shader_resource};
        cl->resource_barrier(2, b);
        c.state = gpu_state_pixel_shader_resource;
        c.gen = gen;
        ++dz.conversions;
        ++refreshed;
        if (s_refresh_lines.take())
            host_log(d3d12_log, "display depth copy %u refreshed (frame %llu, scale %.3f,%.3f)%c", j,
                     (unsigned long long)frames_now(), double(sx), double(sy), 10);
    }
    return refreshed;
}

const d3d12_display_depth& d3d12_dispz_copies_view()
{
    return s_rd.dispz;
}

void d3d12_dispz_release_all()
{
    d3d12_display_depth& dz = s_rd.dispz;
    for (d3d12_dispz_copy& c : dz.copy)
        release(c.resource);
    release_pass_objects();
    // A later start-up in this process makes the pass anew.
    dz = d3d12_display_depth{};
}

namespace {

void forget_dispz_file()
{
    s_dz = dispz_file{};
    s_made_lines.reset();
    s_refresh_lines.reset();
}

} // namespace

HOST_STATE_UNIT(d3d12_disp_depth, host_floor::renderer, forget_dispz_file);
