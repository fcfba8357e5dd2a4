// Depth-target conversion: a zeta surface that the title samples as a texture
// (a shadow map) lives in a D24S8 depth slot, which the translated fragment
// program cannot read the way the guest does; before a draw samples it, a
// full-screen pass writes the slot into its colour copy (an offscreen target of
// RGBA8, the bytes of a D24S8 pixel read as A8R8G8B8, or R32_FLOAT, the depth).
// A slot sampled both ways has both copies. The slot's generations and the
// generation each copy holds keep the pass to once per copy and change of the
// slot's depth.
#include "runtime/d3d12/d3d12_ds_convert.h"

#include "runtime/d3d12/d3d12_fullscreen_pass.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_targets.h"
#include "runtime/host/host_state.h"

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

constexpr uint32_t DSCONV_REPORTS = 300;

const char PS_BYTES[] = R"(Texture2D<float> depth_tex : register(t0);
Texture2D<uint2> stencil_tex : register(t1);
float4 main(float4 pos : SV_Position) : SV_Target
{
    int3 p = int3(int2(pos.xy), 0);
    uint d = uint(round(saturate(depth_tex.Load(p)) * 16777215.0));
    uint s = stencil_tex.Load(p).y;
    return float4(float((d >> 8) & 255), float(d & 255), float(s & 255), float(d >> 16)) / 255.0;
}
)";

const char PS_FLOAT[] = R"(Texture2D<float> depth_tex : register(t0);
float main(float4 pos : SV_Position) : SV_Target
{
    return saturate(depth_tex.Load(int3(int2(pos.xy), 0)));
}
)";

host_log_first s_dsconv_lines{DSCONV_REPORTS};

template <class T>
void release(T*& o)
{
    if (o)
        o->release();
    o = nullptr;
}

// The conversion's objects, on the first conversion; a failure is final for
// the run (what was made goes again). The float pipeline may fail alone: then
// only R32_FLOAT copies stay unconverted.
bool dsconv_init()
{
    d3d12_renderer& rd = s_rd;
    d3d12_depth_conversion& dc = rd.dsconv;
    if (dc.pso)
        return true;
    if (dc.failed || !rd.d3d.device)
        return false;
    dc.failed = 1;
    gpu_blob* why = nullptr;
    gpu_blob* vs = d3d12_fullscreen_compile(D3D12_FULLSCREEN_VS, "dsconv_vs", "vs_5_0", &why);
    gpu_blob* ps = vs ? d3d12_fullscreen_compile(PS_BYTES, "dsconv_ps", "ps_5_0", &why) : nullptr;
    if (!vs || !ps) {
        host_log(d3d12_log_out, "depth copy shader: %s%c",
                 why ? static_cast<const char*>(why->get_buffer_pointer()) : "?", 10);
        release(why);
        release(vs);
        return false;
    }
    dc.rs = d3d12_fullscreen_root_signature(rd.d3d.device, 0);
    if (dc.rs)
        dc.pso = d3d12_fullscreen_pipeline(rd.d3d.device, dc.rs, vs, ps, gpu_format_r8g8b8a8_unorm);
    release(ps);
    if (dc.pso) {
        gpu_blob* psf = d3d12_fullscreen_compile(PS_FLOAT, "dsconv_psf", "ps_5_0", &why);
        release(why);
        if (psf)
            dc.pso_f = d3d12_fullscreen_pipeline(rd.d3d.device, dc.rs, vs, psf, gpu_format_r32_float);
        release(psf);
        dc.failed = 0;
    } else {
        release(dc.rs);
    }
    release(vs);
    return dc.pso != nullptr;
}

// 1 for the copy a depth texture format reads (the depth as a float), 0 for
// the bytes.
uint32_t copy_kind(uint32_t tex_format)
{
    return (tex_format & 0x9C) == 0x90 ? 1 : 0;
}

// Whether the copy is still the entry it was when the targets pass found or
// made it for the slot as the slot is now.
bool copy_current(const d3d12_depth_copy& c, const d3d12_ds_slot& s)
{
    if (c.rt >= D3D12_OFFSCREEN_RTVS || !s.resource)
        return false;
    const d3d12_off_rt& e = s_rd.d3d.off_rt[c.rt];
    return e.resource && e.offset == s.zeta && e.format == c.format && e.width == s.width && e.height == s.height;
}

} // namespace

uint32_t d3d12_ds_copy_get(uint32_t slot, uint32_t tex_format)
{
    d3d12_renderer& rd = s_rd;
    if (slot >= D3D12_DS_SLOTS || !rd.d3d.ds_slot[slot].resource)
        return OFF_RT_NONE;
    const d3d12_ds_slot& s = rd.d3d.ds_slot[slot];
    const uint32_t kind = copy_kind(tex_format);
    d3d12_depth_copy& c = rd.dsconv.copies[slot][kind];
    bool made = false;
    const uint32_t rt = off_rt_get(s.zeta, int32_t(s.width), int32_t(s.height), kind ? 13 : 8, true, &made);
    if (rt == OFF_RT_NONE) {
        c = d3d12_depth_copy{};
        return OFF_RT_NONE;
    }
    // A copy made now, or another entry than the last one, holds no conversion.
    if (made || c.rt != rt)
        c.gen = -1;
    c.rt = rt;
    c.format = rd.d3d.off_rt[rt].format;
    return rt;
}

int32_t d3d12_ds_copy_of(uint32_t slot, uint32_t tex_format)
{
    if (slot >= D3D12_DS_SLOTS)
        return -1;
    const d3d12_depth_copy& c = s_rd.dsconv.copies[slot][copy_kind(tex_format)];
    return copy_current(c, s_rd.d3d.ds_slot[slot]) ? int32_t(c.rt) : -1;
}

bool d3d12_ds_convert_due(uint32_t slot, int32_t rt)
{
    if (slot >= D3D12_DS_SLOTS)
        return false;
    const d3d12_ds_slot& s = s_rd.d3d.ds_slot[slot];
    // A slot never converted since it was made: no copy holds its depth.
    if (s.conv_gen < 0)
        return true;
    for (const d3d12_depth_copy& c : s_rd.dsconv.copies[slot])
        if (rt >= 0 && c.rt == uint32_t(rt) && copy_current(c, s))
            return c.gen != int64_t(s.gen);
    return int64_t(s.gen) != int64_t(s.conv_gen);
}

void d3d12_ds_convert(uint32_t slot, uint32_t rt)
{
    d3d12_renderer& rd = s_rd;
    if (slot >= D3D12_DS_SLOTS || rt >= D3D12_OFFSCREEN_RTVS || !rd.d3d.cmd_list || !rd.d3d.srv_heap ||
        !rd.d3d.offscreen_rtv_heap)
        return;
    d3d12_ds_slot& s = rd.d3d.ds_slot[slot];
    d3d12_off_rt& t = rd.d3d.off_rt[rt];
    if (!s.resource || !t.resource || !dsconv_init())
        return;
    d3d12_depth_conversion& dc = rd.dsconv;
    if (dsconv_dbg_on() && dsconv_dbg_on() == s.zeta && s_dsconv_lines.take())
        host_log(d3d12_log_dsconv, "frame=%llu ds 0x%08X gen=%u conv_gen=%u cleared=%d -> rt %d dxgi=%u%c",
                 (unsigned long long)rd.d3d.frame_count.load(std::memory_order_relaxed), s.zeta, s.gen,
                 uint32_t(s.conv_gen), int(s.cleared), int(rt), t.format, 10);
    gpu_pipeline_state* pso = t.format == gpu_format_r32_float ? dc.pso_f : dc.pso;
    if (!pso)
        return;
    d3d12_transition(s.resource, &s.state, gpu_state_pixel_shader_resource);
    d3d12_transition(t.resource, &t.state, gpu_state_render_target);
    gpu_cpu_descriptor_handle target = rd.d3d.offscreen_rtv_heap->get_cpu_descriptor_handle_for_heap_start();
    target.ptr += size_t(rt) * rd.d3d.rtv_inc;
    gpu_gpu_descriptor_handle views = rd.d3d.srv_heap->get_gpu_descriptor_handle_for_heap_start();
    views.ptr += uint64_t(D3D12_SRV_DS_SLOT_BASE + 2 * slot) * rd.d3d.srv_inc;
    d3d12_fullscreen_draw(rd.d3d.cmd_list, target, t.width, t.height, dc.rs, pso, rd.d3d.srv_heap, views, nullptr);
    d3d12_transition(s.resource, &s.state, gpu_state_depth_write);
    // The first conversion since the slot was made: what its copies were
    // marked with was an earlier slot's.
    if (s.conv_gen < 0)
        for (d3d12_depth_copy& c : dc.copies[slot])
            c.gen = -1;
    for (d3d12_depth_copy& c : dc.copies[slot])
        if (c.rt == rt)
            c.gen = int64_t(s.gen);
    s.conv_gen = int32_t(s.gen);
    ++dc.conversions;
}

const d3d12_depth_conversion& d3d12_dsconv_view()
{
    return s_rd.dsconv;
}

void d3d12_dsconv_release_all()
{
    d3d12_depth_conversion& dc = s_rd.dsconv;
    release(dc.pso_f);
    release(dc.pso);
    release(dc.rs);
    dc = d3d12_depth_conversion{};   // a later start-up makes them anew
}

namespace {

void forget_dsconv_lines()
{
    s_dsconv_lines.reset();
}

} // namespace

HOST_STATE_UNIT(d3d12_ds_convert, host_floor::renderer, forget_dsconv_lines);
