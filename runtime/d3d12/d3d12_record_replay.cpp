// The record replay: the translated-program draws and clears of a batch in
// record order into the replay's command list. Targets, sampler tables,
// vertex-buffer views and the index-buffer view are recorded only when they
// change; the pipeline comes from the record while its reuse stamp holds.
#include "runtime/d3d12/d3d12_aspect.h"
#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_counters.h"
#include "runtime/d3d12/d3d12_disp_copy.h"
#include "runtime/d3d12/d3d12_disp_depth.h"
#include "runtime/d3d12/d3d12_ds_convert.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_replay_phases.h"
#include "runtime/d3d12/d3d12_replay_viewport.h"
#include "runtime/d3d12/d3d12_reports.h"
#include "runtime/d3d12/d3d12_record_replay.h"
#include "runtime/d3d12/d3d12_sampler_slot.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/d3d12/d3d12_targets.h"
#include "runtime/d3d12/d3d12_tex_bind.h"
#include "runtime/d3d12/d3d12_prepass.h"
#include "runtime/d3d12/vtx_diag.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_fp_debug.h"
#include "runtime/rsx_shaders/rsx_switches.h"
#include "runtime/rsx_shaders/rsx_vp_default.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct record_replay_switch_table {
    host_switch rt_cleardbg{"RT_CLEARDBG", host_switch_kind::integer, host_floor::renderer, "0",
                            "nonzero: offscreen colour clears use magenta; above 1: newly bound targets too"};
    host_switch vp_testtri{"VP_TESTTRI", host_switch_kind::integer, host_floor::renderer, "0",
                           "draws a test triangle into offscreen targets"};
    host_switch drawargs{"DRAWARGS", host_switch_kind::integer, host_floor::renderer, "0",
                         "prints the arguments of the first N replayed draws (\"[DRAWARGS]\")"};
    host_switch rt_rebind{"RT_REBIND", host_switch_kind::integer, host_floor::renderer, "0",
                          "nonzero: binds the render targets again before every draw"};
    host_switch rsx_disp_depth_keep{"RSX_DISP_DEPTH_KEEP", host_switch_kind::flag, host_floor::renderer, "on",
                                    "0: clears the main depth buffer at every change of target"};
};
HOST_SWITCHES(record_replay_switch_table) s_switch;

constexpr uint32_t UNITS = 16;
constexpr uint32_t NO_SAMPLER = 0xFFFFFFFFu;
constexpr uint64_t IB_HALF_BYTES = D3D12_IB_BYTES / 2;
constexpr uint32_t DISPTEX_REPORTS = 3;
constexpr uint32_t TESTTRI_REPORTS = 3;
constexpr uint32_t DSCLEAR_REPORTS = 20;
constexpr uint32_t WPOS_REPORTS = 128;
constexpr uint32_t TESTTRI_VERTEX = 1000;
constexpr uint32_t UNPACKED_STRIDE = 256;

struct replay_switches {
    int vp_submit = -1, drawargs = -1, rt_rebind = -1, rt_cleardbg = -1, vp_testtri = -1;
    int disp_depth_keep = -1;
    int wpos_dbg = -1;
};

// Run-wide counters of the replay's messages.
struct replay_counters {
    uint32_t disptex, testtri, dsclear;
    // RSX_WPOS_DBG: the programs reported, with whether the draw was offscreen.
    uint32_t wpos_fp[WPOS_REPORTS];
    bool wpos_offscreen[WPOS_REPORTS];
    uint32_t wpos_n;
};

// What the draws of the pass set last, for the draws that follow: a draw
// records a pipeline, stencil reference, viewport, scissor or view table only
// when it differs. Anything else that records into the list between two draws
// (targets, clears, conversions, copies, another root signature) makes it
// forget all of it, so the list holds what it held before.
enum : uint32_t {
    BOUND_PSO = 1u << 0,
    BOUND_STENCIL = 1u << 1,
    BOUND_VIEWPORT = 1u << 2,
    BOUND_TABLE = 1u << 3,
};

struct draw_bound {
    uint32_t known;   // BOUND_* bits
    gpu_pipeline_state* pso;
    uint32_t stencil_ref;
    gpu_viewport viewport;
    gpu_rect scissor;
    uint64_t table;
};

// State of one pass, reset at its start.
struct replay_pass {
    int32_t color, mrt[3], ds;
    uint32_t depth_only;
    bool offscreen, rebind;
    uint32_t sampler[UNITS];
    bool samplers_disabled;   // sampler holds every unit's disabled slot
    uint32_t pack_mask;
    bool ib_bound;
    bool disp_stale;
    bool subvp_seen, frame_copy_made;
    bool last_offscreen;     // the last binding had an offscreen colour target
    bool blend_set;
    float blend[4];
    // The bound views, for clears and RT_REBIND.
    gpu_cpu_descriptor_handle rtv[4];
    uint32_t rtv_count;
    bool colour_views;
    gpu_cpu_descriptor_handle dsv;
    uint32_t target_w, target_h;
    gpu_pipeline_state* fallback;   // D
    gpu_vertex_buffer_view unpacked;
    uint32_t pack_stride;           // of pack_mask's views
    draw_bound bound;
    // Fixed for the pass: the heaps' and constant buffers' GPU addresses, the
    // sampler slot of a disabled unit, the fine profile.
    uint64_t srv_table0, sampler_table0, vs_cb_va, ps_cb_va;
    uint32_t disabled_sampler[UNITS];
    bool fine;
    bool rebind_always;             // RT_REBIND
    // The pipeline reuse stamp, read again after anything that may have built
    // or evicted a pipeline.
    uint32_t stamp;
    // The last draw's viewport and scissor and what they were made from: the
    // record's fields that d3d12_draw_viewport reads and the target. All else
    // it reads (back-buffer size, aspect and scale switches, the frame's
    // shadow scale and scaled zetas) holds for the whole pass.
    bool vp_memo_valid;
    uint32_t vp_memo_key[13];
    gpu_viewport vp_memo_viewport;
    gpu_rect vp_memo_scissor;
};

struct replay_file {
    replay_switches sw;
    replay_counters n;
    replay_pass p;
};
replay_file s_rr;

// The lines whose number a switch sets (DRAWARGS, VP_SUBMIT); each take sets
// the limit from the switch's cached value.
host_log_first s_drawargs_lines{0};
host_log_first s_submit_lines{0};
host_log_first s_pass_lines{0};

int int_switch(int* cached, const host_switch& sw)
{
    if (*cached < 0) {
        const int64_t v = sw.int_or(10, 0);
        *cached = v < 0 ? 0 : static_cast<int>(std::min<int64_t>(v, 1 << 30));
    }
    return *cached;
}

bool on_switch(int* cached, const host_switch& sw)
{
    if (*cached < 0)
        *cached = sw.first_char() != '0';
    return *cached != 0;
}

gpu_cpu_descriptor_handle cpu_at(gpu_descriptor_heap* heap, uint32_t index, uint32_t inc)
{
    gpu_cpu_descriptor_handle h = heap->get_cpu_descriptor_handle_for_heap_start();
    h.ptr += size_t(index) * inc;
    return h;
}

gpu_pipeline_state* default_pipeline()
{
    if (s_rd.d3d.atlas_bound && rsx_vp_default_view().vp_pso)
        return rsx_vp_default_view().vp_pso;
    const rsx_vp_pipelines& vp = rsx_vp_default_view();
    return vp.vp_pso_colour ? vp.vp_pso_colour : vp.vp_pso;
}

void set_heaps()
{
    d3d12_renderer& rd = s_rd;
    gpu_descriptor_heap* heaps[2] = {rd.d3d.srv_heap, rd.d3d.sampler_heap};
    rd.d3d.cmd_list->set_descriptor_heaps(rd.d3d.sampler_heap ? 2 : 1, heaps);
}

// Something other than a draw recorded into the list: the draws' state is
// set again in full, and the reuse stamp read again.
void forget_bound()
{
    s_rr.p.bound.known = 0;
    s_rr.p.stamp = d3d12_pso_reuse_stamp();
}

// After a pass of another root signature: ours again, our heaps, no sampler
// tables, and the targets bound again before the next draw.
void restore_pass()
{
    forget_bound();
    d3d12_renderer& rd = s_rd;
    rd.d3d.cmd_list->set_graphics_root_signature(rd.d3d.vp_root_sig);
    set_heaps();
    std::fill(std::begin(s_rr.p.sampler), std::end(s_rr.p.sampler), NO_SAMPLER);
    s_rr.p.samplers_disabled = false;
    s_rr.p.rebind = true;
}


int32_t find_rt(uint32_t offset)
{
    d3d12_renderer& rd = s_rd;
    for (uint32_t i = 0; i < D3D12_OFFSCREEN_RTVS; ++i)
        if (rd.d3d.off_rt[i].resource && rd.d3d.off_rt[i].offset == offset)
            return int32_t(i);
    return -1;
}

int32_t find_ds(uint32_t zeta)
{
    d3d12_renderer& rd = s_rd;
    for (uint32_t s = 0; s < D3D12_DS_SLOTS; ++s)
        if (rd.d3d.ds_slot[s].resource && rd.d3d.ds_slot[s].zeta == zeta)
            return int32_t(s);
    return -1;
}

void dsclear_line(uint32_t op, uint32_t zeta, const char* what, const draw_record* clear, uint32_t gen)
{
    const uint32_t z = dsconv_dbg_on();
    if (!z || z != zeta || s_rr.n.dsclear >= DSCLEAR_REPORTS)
        return;
    s_rr.n.dsclear++;
    const unsigned long long frame = s_rd.d3d.frame_count.load(std::memory_order_relaxed);
    if (!clear)
        host_log(d3d12_log_dsclear, "frame=%llu op %u ds 0x%08X %s%c", frame, op, zeta, what, 10);
    else
        host_log(d3d12_log_dsclear, "frame=%llu op %u ds 0x%08X mask=0x%X z=%f s=%u gen=%u%c", frame, op, zeta,
                 clear->clear_mask, double(clear->clear_depth), unsigned(clear->clear_stencil), gen, 10);
}

gpu_cpu_descriptor_handle offscreen_rtv(int32_t index)
{
    d3d12_renderer& rd = s_rd;
    d3d12_off_rt& t = rd.d3d.off_rt[index];
    d3d12_transition(t.resource, &t.state, gpu_state_render_target);
    return cpu_at(rd.d3d.offscreen_rtv_heap, uint32_t(index), rd.d3d.rtv_inc);
}

// Viewport and scissor of a whole width x height target, depth 0 to 1.
void whole_target(uint32_t width, uint32_t height)
{
    d3d12_renderer& rd = s_rd;
    gpu_viewport v;
    v.width = float(width);
    v.height = float(height);
    const gpu_rect sc{0, 0, int32_t(width), int32_t(height)};
    rd.d3d.cmd_list->rs_set_viewports(1, &v);
    rd.d3d.cmd_list->rs_set_scissor_rects(1, &sc);
}

void test_triangle(int32_t color)
{
    d3d12_renderer& rd = s_rd;
    if (!rd.d3d.vp_vb_map || vb_pack_on())
        return;
    static const float pos[3][4] = {{-2, -2, 0, 1}, {2, -2, 0, 1}, {0, 2, 0, 1}};
    uint8_t* half = rd.d3d.vp_vb_map + uint64_t(rd.d3d.vb_parity & 1) * rd.batch.vp_half;
    for (uint32_t v = 0; v < 3; ++v)
        std::memcpy(half + uint64_t(TESTTRI_VERTEX + v) * UNPACKED_STRIDE, pos[v], sizeof pos[v]);
    rd.d3d.cmd_list->draw_instanced(3, 1, TESTTRI_VERTEX, 0);
    if (s_rr.n.testtri++ < TESTTRI_REPORTS)
        host_log(d3d12_log_testtri, "issued on rt=%d off=0x%08X%c", color, rd.d3d.off_rt[color].offset, 10);
}

void bind_targets(const draw_record& r, uint32_t op, const d3d12_replay_views& views, int32_t color,
                  const int32_t mrt[3], int32_t ds)
{
    d3d12_renderer& rd = s_rd;
    replay_pass& p = s_rr.p;
    gpu_command_list* cl = rd.d3d.cmd_list;
    forget_bound();
    p.target_w = rd.d3d.width;
    p.target_h = rd.d3d.height;
    if (p.offscreen) {
        p.rtv[0] = offscreen_rtv(color);
        p.target_w = rd.d3d.off_rt[color].width;
        p.target_h = rd.d3d.off_rt[color].height;
    } else {
        p.rtv[0] = views.back_rtv;
    }
    p.rtv_count = 1;
    for (uint32_t k = 0; k < 3 && mrt[k] >= 0; ++k) {
        p.rtv[k + 1] = offscreen_rtv(mrt[k]);
        p.rtv_count = k + 2;
    }
    p.colour_views = !r.depth_only;
    if (ds >= 0) {
        d3d12_ds_slot& s = rd.d3d.ds_slot[ds];
        d3d12_transition(s.resource, &s.state, gpu_state_depth_write);
        p.dsv = cpu_at(rd.d3d.ds_dsv_heap, uint32_t(ds),
                       rd.d3d.device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_dsv));
        if (r.depth_only) {
            p.target_w = s.width;
            p.target_h = s.height;
        }
    } else {
        p.dsv = views.main_dsv;
    }
    cl->om_set_render_targets(p.colour_views ? p.rtv_count : 0, p.colour_views ? p.rtv : nullptr, false, &p.dsv);
    whole_target(p.target_w, p.target_h);
    // The main depth buffer serves the display and, for offscreen draws without
    // a slot, as scratch: switching between the two starts from a cleared one.
    if (ds >= 0) {
        d3d12_ds_slot& s = rd.d3d.ds_slot[ds];
        if (!s.cleared) {
            cl->clear_depth_stencil_view(p.dsv, gpu_clear_flag_depth | gpu_clear_flag_stencil, 1.0f, 0, 0, nullptr);
            s.cleared = 1;
            s.gen += 1;
            dsclear_line(op, s.zeta, "first bind -> 1.0", nullptr, s.gen);
        }
    } else if (!p.rebind) {
        uint32_t disp_zeta = 0;
        const bool known = d3d12_dr_disp_zeta(&disp_zeta);
        const bool foreign = r.has_zeta ? (!known || r.zeta_offset != disp_zeta) : p.offscreen;
        if (foreign || !on_switch(&s_rr.sw.disp_depth_keep, s_switch.rsx_disp_depth_keep) ||
            d3d12_marks_view().shared_scratch) {
            cl->clear_depth_stencil_view(p.dsv, gpu_clear_flag_depth | gpu_clear_flag_stencil, 1.0f, 0, 0, nullptr);
            d3d12_marks_main_depth_changed();
        }
        d3d12_marks_main_depth_bound(foreign);
    }
    if (int_switch(&s_rr.sw.rt_cleardbg, s_switch.rt_cleardbg) > 1 && p.offscreen) {
        const float magenta[4] = {1, 0, 1, 1};
        cl->clear_render_target_view(p.rtv[0], magenta, 0, nullptr);
    }
    if (int_switch(&s_rr.sw.vp_testtri, s_switch.vp_testtri) && p.offscreen)
        test_triangle(color);
    p.color = color;
    std::copy(mrt, mrt + 3, p.mrt);
    p.ds = ds;
    p.depth_only = r.depth_only;
    p.rebind = false;
    p.last_offscreen = p.offscreen;
}

// Finds the record's targets and binds them when they differ from the bound ones.
void targets(const draw_record& r, uint32_t op, const d3d12_replay_views& views)
{
    replay_pass& p = s_rr.p;
    int32_t color = -1;
    p.offscreen = false;
    if (r.rt_offset && !r.depth_only) {
        color = find_rt(r.rt_offset);
        if (color >= 0) {
            p.offscreen = true;
            d3d12_marks_offscreen_drawn(color, r.rt_offset);
        }
    }
    int32_t mrt[3];
    for (uint32_t k = 0; k < 3; ++k)
        mrt[k] = r.mrt_offset[k] && !r.depth_only ? find_rt(r.mrt_offset[k]) : -1;
    const int32_t ds = r.zeta_offset && (p.offscreen || r.depth_only) ? find_ds(r.zeta_offset) : -1;
    if (!p.rebind && color == p.color && std::equal(mrt, mrt + 3, p.mrt) && ds == p.ds && r.depth_only == p.depth_only)
        return;
    bind_targets(r, op, views, color, mrt, ds);
}

void clear_record(const draw_record& r, uint32_t op)
{
    d3d12_renderer& rd = s_rd;
    replay_pass& p = s_rr.p;
    gpu_command_list* cl = rd.d3d.cmd_list;
    forget_bound();
    const gpu_clear_flags flags = r.clear_mask & 3;
    if (flags) {
        cl->clear_depth_stencil_view(p.dsv, flags, r.clear_depth, r.clear_stencil, 0, nullptr);
        if (p.ds < 0) {
            d3d12_marks_main_depth_changed();
        } else {
            d3d12_ds_slot& s = rd.d3d.ds_slot[p.ds];
            s.cleared = 1;
            s.gen += 1;
            dsclear_line(op, s.zeta, nullptr, &r, s.gen);
        }
    }
    if ((r.clear_mask & 0xFF) >= 16 && !r.depth_only) {
        if (p.color < 0)
            p.disp_stale = true;
        static const float magenta[4] = {1, 0, 1, 1};
        const bool dbg = int_switch(&s_rr.sw.rt_cleardbg, s_switch.rt_cleardbg) != 0 && p.offscreen;
        cl->clear_render_target_view(p.rtv[0], dbg ? magenta : r.clear_color, 0, nullptr);
        for (uint32_t k = 1; k < p.rtv_count; ++k)
            cl->clear_render_target_view(p.rtv[k], r.clear_color, 0, nullptr);
    }
}

// Whether a blend key uses the blend factor (14) or its inverse (15) for any
// of its colour or alpha factors.
bool blend_uses_factor(uint32_t key)
{
    if (!(key & 1))
        return false;
    for (uint32_t shift : {1u, 6u, 11u, 16u}) {
        const uint32_t f = (key >> shift) & 31;
        if (f == 14 || f == 15)
            return true;
    }
    return false;
}

// The RSX blend colour (A8R8G8B8) as the blend factor, set when it changed.
void blend_factor(const draw_record& r)
{
    if (!blend_uses_factor(r.blend_key))
        return;
    const uint32_t c = r.blend_color;
    const float f[4] = {float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f,
                        float(c >> 24) / 255.0f};
    replay_pass& p = s_rr.p;
    if (p.blend_set && std::memcmp(f, p.blend, sizeof f) == 0)
        return;
    std::memcpy(p.blend, f, sizeof f);
    p.blend_set = true;
    s_rd.d3d.cmd_list->om_set_blend_factor(f);
}

gpu_pipeline_state* draw_pipeline(const draw_record& r)
{
    replay_pass& p = s_rr.p;
    const double t0 = p.fine ? perf_now() : 0.0;
    gpu_pipeline_state* pso = nullptr;
    const bool stamp_holds = r.pso_stamp && r.pso_stamp == p.stamp;
    if (stamp_holds && !speed_chk()) {
        // The prepass found this pipeline from the record as it is now, units
        // included, so they are not worked out again.
        pso = r.pso;
    } else {
        // Worked out even without a program: the units' diagnostic lines
        // (RT_SUBRECT_DBG) name such draws too.
        rsx_pso_dims dims[16];
        const uint32_t units = d3d12_key_units(&r, dims);
        if (r.fp_addr) {
            pso = d3d12_dr_fp_pso(&r, units, dims);
            p.stamp = d3d12_pso_reuse_stamp();
            if (speed_chk() && stamp_holds) {
                d3d12_pso_check_counted(pso == r.pso);
            }
        }
    }
    if (p.fine)
        d3d12_perf_add_loop_pso(perf_now() - t0);
    return pso;
}

// RSX_WPOS_DBG: a draw of a program that reads the window position, once per
// program for offscreen and once for back-buffer draws.
void wpos_line(const draw_record& r, const d3d12_draw_target& t)
{
    replay_counters& n = s_rr.n;
    if (n.wpos_n == WPOS_REPORTS)
        return;
    const rsx_fp_wpos_list& w = rsx_fp_wpos_view();
    if (std::find(w.fp, w.fp + w.count, r.fp_addr) == w.fp + w.count)
        return;
    const bool offscreen = !t.back_buffer;
    for (uint32_t i = 0; i < n.wpos_n; ++i)
        if (n.wpos_fp[i] == r.fp_addr && n.wpos_offscreen[i] == offscreen)
            return;
    n.wpos_fp[n.wpos_n] = r.fp_addr;
    n.wpos_offscreen[n.wpos_n++] = offscreen;
    const d3d12_target_box box = d3d12_draw_target_box(t);
    const bound_tex_unit& t8 = r.tex[8];
    host_log(d3d12_log_wpos, "draw fp=0x%08X rt=%d target %.0fx%.0f guest surf %ux%u vp %u,%u %ux%u frame %llu "
             "t8=0x%08X %ux%u%c",
             r.fp_addr, s_rr.p.color, double(box.w), double(box.h), r.clip_width, r.clip_height, r.viewport[0],
             r.viewport[1], r.viewport[2], r.viewport[3],
             (unsigned long long)s_rd.d3d.frame_count.load(std::memory_order_relaxed), t8.enabled ? t8.offset : 0u,
             t8.width, t8.height, 10);
}

// d3d12_draw_viewport, or the last draw's answer when this draw gives it the same.
void draw_viewport(const draw_record& r, const d3d12_draw_target& t, gpu_viewport* v, gpu_rect* sc)
{
    replay_pass& p = s_rr.p;
    const uint32_t key[13] = {
        r.viewport[0], r.viewport[1], r.viewport[2], r.viewport[3], r.clip_width, r.clip_height, r.rt_offset,
        r.depth_only, r.full_width, uint32_t(t.back_buffer), t.width, t.height, uint32_t(t.depth_slot)};
    static_assert(sizeof key == sizeof p.vp_memo_key);
    if (p.vp_memo_valid && std::memcmp(key, p.vp_memo_key, sizeof key) == 0) {
        *v = p.vp_memo_viewport;
        *sc = p.vp_memo_scissor;
        return;
    }
    d3d12_draw_viewport(r, t, v, sc);
    std::memcpy(p.vp_memo_key, key, sizeof key);
    p.vp_memo_viewport = *v;
    p.vp_memo_scissor = *sc;
    p.vp_memo_valid = true;
}

void draw_state(const draw_record& r)
{
    d3d12_renderer& rd = s_rd;
    replay_pass& p = s_rr.p;
    gpu_command_list* cl = rd.d3d.cmd_list;
    draw_bound& b = p.bound;
    gpu_pipeline_state* pso = draw_pipeline(r);
    gpu_pipeline_state* const use = pso ? pso : p.fallback;
    if (!(b.known & BOUND_PSO) || use != b.pso) {
        cl->set_pipeline_state(use);
        b.pso = use;
        b.known |= BOUND_PSO;
    }
    const uint32_t ref = r.stencil_ref & 0xFF;
    if (!(b.known & BOUND_STENCIL) || ref != b.stencil_ref) {
        cl->om_set_stencil_ref(ref);
        b.stencil_ref = ref;
        b.known |= BOUND_STENCIL;
    }
    blend_factor(r);
    if (r.zs_key & 0x22) {
        if (p.ds >= 0)
            rd.d3d.ds_slot[p.ds].gen += 1;
        else
            d3d12_marks_main_depth_changed();
    }
    d3d12_draw_target t;
    t.back_buffer = !p.offscreen && !r.depth_only;
    t.width = p.target_w;
    t.height = p.target_h;
    t.depth_slot = p.ds;
    gpu_viewport v;
    gpu_rect sc;
    draw_viewport(r, t, &v, &sc);
    // Compared as bytes: a value that only compares equal (0 and -0) is set again.
    if (!(b.known & BOUND_VIEWPORT) || std::memcmp(&v, &b.viewport, sizeof v) != 0 ||
        std::memcmp(&sc, &b.scissor, sizeof sc) != 0) {
        cl->rs_set_viewports(1, &v);
        cl->rs_set_scissor_rects(1, &sc);
        b.viewport = v;
        b.scissor = sc;
        b.known |= BOUND_VIEWPORT;
    }
    if (s_rr.sw.wpos_dbg < 0)
        s_rr.sw.wpos_dbg = rsx_shaders_switch_rsx_wpos_dbg().on();
    if (s_rr.sw.wpos_dbg)
        wpos_line(r, t);
    s_drawargs_lines.set_limit(uint32_t(int_switch(&s_rr.sw.drawargs, s_switch.drawargs)));
    if (s_drawargs_lines.take()) {
        host_log(d3d12_log_drawargs,
                 "verts=%u start=%u rt=%d rec=0x%08X bound=0x%08X tex0=0x%08X texrt=%d dvp=%.0f,%.0f "
                 "%.0fx%.0f%c",
                 r.vertex_count, r.vb_offset >> 8, p.color, r.rt_offset,
                 p.color >= 0 ? rd.d3d.off_rt[p.color].offset : 0u, r.tex[0].offset, r.tex_rt[0], double(v.top_left_x),
                 double(v.top_left_y), double(v.width), double(v.height), 10);
    }
}

uint32_t vertex_buffers(const draw_record& r)
{
    replay_pass& p = s_rr.p;
    if (!vb_pack_on())
        return UNPACKED_STRIDE;
    const uint32_t m = r.pack_mask ? r.pack_mask : 0xFFFF;
    if (m == p.pack_mask)
        return p.pack_stride;
    gpu_vertex_buffer_view views[16];
    p.pack_stride = d3d12_packed_views(m, p.unpacked.buffer_location, views);
    s_rd.d3d.cmd_list->ia_set_vertex_buffers(0, 16, views);
    p.pack_mask = m;
    return p.pack_stride;
}

void draw_resources(const draw_record& r)
{
    d3d12_renderer& rd = s_rd;
    replay_pass& p = s_rr.p;
    gpu_command_list* cl = rd.d3d.cmd_list;
    for (uint32_t u = 0; u < UNITS; ++u) {
        const int32_t t = r.tex_rt[u];
        if (t < 0 || t >= int32_t(D3D12_OFFSCREEN_RTVS) || !rd.d3d.off_rt[t].resource || t == p.color ||
            t == p.mrt[0] || t == p.mrt[1] || t == p.mrt[2])
            continue;
        d3d12_transition(rd.d3d.off_rt[t].resource, &rd.d3d.off_rt[t].state, gpu_state_pixel_shader_resource);
    }
    const uint64_t table = p.srv_table0 + uint64_t(r.srv_base) * rd.d3d.srv_inc;
    if (!(p.bound.known & BOUND_TABLE) || table != p.bound.table) {
        cl->set_graphics_root_descriptor_table(1, gpu_gpu_descriptor_handle{table});
        p.bound.table = table;
        p.bound.known |= BOUND_TABLE;
    }
    const uint32_t enabled = rd.d3d.sampler_heap ? d3d12_dr_enabled_units(&r) : 0;
    // A draw without enabled units after another leaves every table as it is.
    if (rd.d3d.sampler_heap && (enabled != 0 || !p.samplers_disabled)) {
        p.samplers_disabled = enabled == 0;
        for (uint32_t u = 0; u < UNITS; ++u) {
            // A disabled unit's slot depends on the unit alone: taken from the pass.
            const uint32_t slot =
                enabled >> u & 1 ? vp_sampler(r.tex[u], r.tex_mip_skip[u], u) : p.disabled_sampler[u];
            if (slot == p.sampler[u])
                continue;
            cl->set_graphics_root_descriptor_table(
                3 + u, gpu_gpu_descriptor_handle{p.sampler_table0 + uint64_t(slot) * rd.d3d.sampler_inc});
            p.sampler[u] = slot;
        }
    }
    const uint64_t cb = uint64_t(rd.d3d.vb_parity & 1) * D3D12_MAX_RECORDS + r.cb_slot;
    if (rd.d3d.vs_cb)
        cl->set_graphics_root_constant_buffer_view(0, p.vs_cb_va + cb * D3D12_VS_CB_SLOT_BYTES);
    if (rd.d3d.ps_cb)
        cl->set_graphics_root_constant_buffer_view(2, p.ps_cb_va + cb * D3D12_PS_CB_SLOT_BYTES);
    const uint32_t stride = vertex_buffers(r);
    if (r.indexed) {
        if (!p.ib_bound && rd.d3d.ib) {
            gpu_index_buffer_view ibv;
            ibv.buffer_location = rd.d3d.ib->get_gpu_virtual_address() + uint64_t(rd.d3d.vb_parity & 1) * IB_HALF_BYTES;
            ibv.size_in_bytes = static_cast<uint32_t>(IB_HALF_BYTES);
            ibv.format = gpu_format_r32_uint;
            cl->ia_set_index_buffer(&ibv);
            p.ib_bound = true;
        }
        cl->draw_indexed_instanced(r.index_count, 1, r.index_first, int32_t(r.vb_offset / stride), 0);
    } else {
        cl->draw_instanced(r.vertex_count, 1, r.vb_offset / stride, 0);
    }
    if (!p.offscreen && !r.depth_only && r.color_mask)
        p.disp_stale = true;
}

// A batch is larger than the core's cache, so a record's lines are asked for
// early: the fields and per-unit arrays of the record two draws ahead, and the
// registers of the enabled units of the next one (its summary, among the lines
// asked for a draw ago, names them), the only units a draw reads.
void prefetch_record(const draw_record& r)
{
    const char* at = reinterpret_cast<const char*>(&r);
    for (size_t off = 0; off < offsetof(draw_record, tex); off += 64)
        __builtin_prefetch(at + off);
}

void prefetch_units(const draw_record& r)
{
    if (!r.tex_summary.valid)
        return;
    for (uint32_t m = r.tex_summary.enabled; m; m &= m - 1) {
        const bound_tex_unit& t = r.tex[__builtin_ctz(m)];
        __builtin_prefetch(&t);
        __builtin_prefetch(reinterpret_cast<const char*>(&t) + sizeof t - 1);
    }
}

void submit_line(const draw_record& r, uint32_t op)
{
    s_submit_lines.set_limit(uint32_t(int_switch(&s_rr.sw.vp_submit, d3d12_switch_vp_submit())));
    if (!s_submit_lines.take())
        return;
    host_log(d3d12_log_vpsubmit, "draw[%u] verts=%u pso=%s vp=%ux%u tex0=0x%X(set=%d) tex1=0x%X slot=%d fp=0x%X%c", op,
             r.vertex_count, r.pso ? "guest-fp" : "fallback", r.viewport[2], r.viewport[3], r.tex[0].offset,
             int(r.tex[0].enabled), r.tex[1].offset, r.dbg_slot, r.fp_addr, 10);
    host_log_raw(host_log_stream::err, "            vs_idx=%d cb_slot=%u vbofs=%u cull=%u blend=%d%c", int(r.vs_index),
                 r.cb_slot, r.vb_offset >> 8, r.cull_flags, int(r.blend_enable), 10);
}

// Steps before the targets: the display copy, depth conversions, display-depth
// copies and the sub-viewport captures.
void before_targets(const draw_record& r, uint32_t op, const d3d12_replay_views& views)
{
    d3d12_renderer& rd = s_rd;
    replay_pass& p = s_rr.p;
    const uint32_t fi = rd.d3d.frame_index;
    if (!r.is_clear && r.disp_tex_mask && p.disp_stale) {
        forget_bound();
        d3d12_disp_copy_make(fi);
        p.disp_stale = false;
        if (s_rr.n.disptex++ < DISPTEX_REPORTS)
            host_log(d3d12_log_disptex, "op %u fp=0x%X samples display buffer (units 0x%X) -> backbuffer copy%c", op,
                     r.fp_addr, r.disp_tex_mask, 10);
    }
    // The draw's own depth slot, as targets() will bind it (what is bound now
    // is the previous draw's: a shadow pass right before its first sampler);
    // looked up only when a unit samples a slot that changed.
    int32_t own_ds = -2;
    for (uint32_t u = 0; u < UNITS; ++u) {
        const int32_t s = r.tex_ds_slot[u];
        if (s < 0 || s >= int32_t(D3D12_DS_SLOTS) || !d3d12_ds_convert_due(uint32_t(s), r.tex_rt[u]))
            continue;
        if (own_ds == -2) {
            const bool own_offscreen = r.rt_offset && !r.depth_only && find_rt(r.rt_offset) >= 0;
            own_ds = r.zeta_offset && (own_offscreen || r.depth_only) ? find_ds(r.zeta_offset) : -1;
        }
        if (s == own_ds)
            continue;
        if (r.tex_rt[u] >= 0 && r.tex_rt[u] < int32_t(D3D12_OFFSCREEN_RTVS))
            d3d12_ds_convert(uint32_t(s), uint32_t(r.tex_rt[u]));
        restore_pass();
    }
    if (r.disp_depth_mask) {
        forget_bound();
        if (d3d12_dispz_refresh(r.disp_depth_mask))
            restore_pass();
    }
    if (r.is_clear)
        return;
    const uint32_t vw = r.viewport[2], vh = r.viewport[3];
    if (vw != 0 && vw < rd.d3d.width) {
        p.subvp_seen = true;
        if (vh >= 1 && vh <= rd.d3d.height) {
            forget_bound();
            d3d12_subvp_capture_add(r.viewport[0], r.viewport[1], vw, vh);
        }
    } else if (p.subvp_seen && !p.frame_copy_made && vw == rd.d3d.width && r.rt_offset == 0) {
        forget_bound();
        screen_copy_capture(fi);
        d3d12_subvp_captures_make(fi);
        rd.d3d.cmd_list->om_set_render_targets(1, &views.back_rtv, false, &views.main_dsv);
        p.frame_copy_made = true;
    }
}

// VP_SUBMIT's line of a ready path with a batch, then whether the pass runs:
// some record of the translated path and a default pipeline.
bool pass_runs(uint32_t n)
{
    d3d12_renderer& rd = s_rd;
    if (!rsx_vp_default_view().vp_ready || n == 0 || !rd.d3d.cmd_list || !rd.d3d.vp_root_sig || !rd.d3d.srv_heap)
        return false;
    uint32_t vps = 0, clears = 0;
    for (uint32_t i = 0; i < n; ++i) {
        vps += rd.d3d.records[i].vp != 0;
        clears += rd.d3d.records[i].is_clear != 0;
    }
    s_pass_lines.set_limit(uint32_t(int_switch(&s_rr.sw.vp_submit, d3d12_switch_vp_submit())));
    if (s_pass_lines.take()) {
        host_log(d3d12_log_vppass, "records=%u is_vp=%u clears=%u any=%d vpso=%p rootsig=%p\n", rd.d3d.record_count,
                 vps, clears, vps != 0 ? 1 : 0, static_cast<void*>(default_pipeline()),
                 static_cast<void*>(rd.d3d.vp_root_sig));
    }
    return vps != 0 && default_pipeline() != nullptr;
}

void pass_start(const d3d12_replay_views& views)
{
    d3d12_renderer& rd = s_rd;
    replay_pass& p = s_rr.p;
    gpu_command_list* cl = rd.d3d.cmd_list;
    p = replay_pass{};
    p.color = p.mrt[0] = p.mrt[1] = p.mrt[2] = p.ds = -1;
    std::fill(std::begin(p.sampler), std::end(p.sampler), NO_SAMPLER);
    p.disp_stale = true;
    p.fallback = default_pipeline();
    // What render_frame bound before the pass: the back buffer and the main depth.
    p.rtv[0] = views.back_rtv;
    p.rtv_count = 1;
    p.colour_views = true;
    p.dsv = views.main_dsv;
    p.target_w = rd.d3d.width;
    p.target_h = rd.d3d.height;
    p.fine = pf2_on();
    p.srv_table0 = rd.d3d.srv_heap->get_gpu_descriptor_handle_for_heap_start().ptr;
    p.sampler_table0 = rd.d3d.sampler_heap ? rd.d3d.sampler_heap->get_gpu_descriptor_handle_for_heap_start().ptr : 0;
    p.vs_cb_va = rd.d3d.vs_cb ? rd.d3d.vs_cb->get_gpu_virtual_address() : 0;
    p.ps_cb_va = rd.d3d.ps_cb ? rd.d3d.ps_cb->get_gpu_virtual_address() : 0;
    if (rd.d3d.sampler_heap) {
        const bound_tex_unit disabled{};
        for (uint32_t u = 0; u < UNITS; ++u)
            p.disabled_sampler[u] = vp_sampler(disabled, 0, u);
    }
    p.stamp = d3d12_pso_reuse_stamp();
    cl->set_graphics_root_signature(rd.d3d.vp_root_sig);
    cl->set_pipeline_state(p.fallback);
    cl->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
    if (rd.d3d.vs_cb)
        cl->set_graphics_root_constant_buffer_view(0, p.vs_cb_va);
    set_heaps();
    cl->set_graphics_root_descriptor_table(1, gpu_gpu_descriptor_handle{p.srv_table0});
    p.bound.known = BOUND_PSO | BOUND_TABLE;
    p.bound.pso = p.fallback;
    p.bound.table = p.srv_table0;
    if (rd.d3d.vp_vb) {
        p.unpacked.buffer_location =
            rd.d3d.vp_vb->get_gpu_virtual_address() + uint64_t(rd.d3d.vb_parity & 1) * rd.batch.vp_half;
        p.unpacked.size_in_bytes = static_cast<uint32_t>(rd.batch.vp_half);
        p.unpacked.stride_in_bytes = UNPACKED_STRIDE;
        if (!vb_pack_on())
            cl->ia_set_vertex_buffers(0, 1, &p.unpacked);
    }
}

} // namespace

uint32_t d3d12_packed_views(uint32_t mask, uint64_t base, gpu_vertex_buffer_view views[16])
{
    const uint32_t used = mask & 0xFFFF;
    const uint32_t bits = static_cast<uint32_t>(__builtin_popcount(used));
    const uint32_t stride = bits ? 16 * bits : 16;
    uint32_t rank = 0;
    for (uint32_t a = 0; a < 16; ++a) {
        const bool is_used = used ? (used >> a) & 1 : a == 0;
        const uint64_t at = is_used ? 16ull * rank++ : 0;
        views[a].buffer_location = base + at;
        views[a].size_in_bytes = static_cast<uint32_t>(s_rd.batch.vp_half - at);
        views[a].stride_in_bytes = stride;
    }
    return stride;
}

bool d3d12_record_pass_begin(const d3d12_replay_views& views)
{
    d3d12_renderer& rd = s_rd;
    if (!pass_runs(std::min(rd.d3d.record_count, D3D12_MAX_RECORDS)))
        return false;
    pass_start(views);
    s_rr.p.rebind_always = int_switch(&s_rr.sw.rt_rebind, s_switch.rt_rebind) != 0;
    return true;
}

void d3d12_record_before_targets(const draw_record& r, uint32_t op, const d3d12_replay_views& views)
{
    before_targets(r, op, views);
}

void d3d12_record_draw(const draw_record& r, uint32_t op, const d3d12_replay_views& views)
{
    d3d12_renderer& rd = s_rd;
    replay_pass& p = s_rr.p;
    targets(r, op, views);
    if (r.is_clear) {
        clear_record(r, op);
        return;
    }
    submit_line(r, op);
    if (p.rebind_always) {
        forget_bound();
        rd.d3d.cmd_list->om_set_render_targets(p.colour_views ? p.rtv_count : 0, p.colour_views ? p.rtv : nullptr,
                                              false, &p.dsv);
    }
    draw_state(r);
    draw_resources(r);
}

void d3d12_record_pass_end(const d3d12_replay_views& views)
{
    d3d12_renderer& rd = s_rd;
    if (s_rr.p.last_offscreen) {
        rd.d3d.cmd_list->om_set_render_targets(1, &views.back_rtv, false, &views.main_dsv);
        whole_target(rd.d3d.width, rd.d3d.height);
    }
}

void d3d12_record_replay(const d3d12_replay_views& views)
{
    d3d12_renderer& rd = s_rd;
    if (!d3d12_record_pass_begin(views))
        return;
    const uint32_t n = std::min(rd.d3d.record_count, D3D12_MAX_RECORDS);
    for (uint32_t i = 0; i < n; ++i) {
        const draw_record& r = rd.d3d.records[i];
        if (i + 2 < n)
            prefetch_record(rd.d3d.records[i + 2]);
        if (i + 1 < n)
            prefetch_units(rd.d3d.records[i + 1]);
        if (!r.vp)
            continue;
        d3d12_record_before_targets(r, i, views);
        d3d12_record_draw(r, i, views);
    }
    d3d12_record_pass_end(views);
}

void d3d12_batch_after_replay()
{
    d3d12_marks_batch_replayed(s_rd.d3d.record_count);
    // Write offsets, the indexed flags of the replayed records, the count, the
    // index-list run; the next batch writes the other parity half.
    d3d12_batch_empty(true);
}

namespace {

// The record replay's switches and counts.
void forget_record_replay()
{
    s_rr = replay_file{};
    for (host_log_first* lines : {&s_drawargs_lines, &s_submit_lines, &s_pass_lines}) {
        lines->reset();
        lines->set_limit(0);
    }
}

} // namespace

HOST_STATE_UNIT(d3d12_record_replay, host_floor::renderer, forget_record_replay);
