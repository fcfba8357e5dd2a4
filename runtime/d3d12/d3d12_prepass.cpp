// The replay's prepass: texture housekeeping, the pipeline jobs of the workers
// and the prefetch of every draw's pipeline, then per record its descriptor
// window and its pipeline with the reuse stamp.
#include "runtime/d3d12/d3d12_prepass.h"

#include "runtime/d3d12/d3d12_counters.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay_phases.h"
#include "runtime/d3d12/d3d12_reports.h"
#include "runtime/d3d12/d3d12_srv_window.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_targets.h"
#include "runtime/d3d12/d3d12_tex_bind.h"
#include "runtime/d3d12/vtx_diag.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_fp_pipeline.h"
#include "runtime/rsx_shaders/rsx_pipeline_jobs.h"
#include "runtime/rsx_shaders/rsx_tex_dump_frame.h"
#include "runtime/rsx_shaders/rsx_tex_frame.h"
#include "runtime/rsx_shaders/rsx_vp_default.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct prepass_switch_table {
    host_switch rsx_pso_reuse{"RSX_PSO_REUSE", host_switch_kind::flag, host_floor::renderer, "on",
                              "0: no reuse of the previous draw's pipeline"};
    host_switch rsx_shader_par_pf{"RSX_SHADER_PAR_PF", host_switch_kind::integer, host_floor::renderer, "1",
                                  "0: no pipeline prefetch before the replay"};
    host_switch rsx_cube_tex{"RSX_CUBE_TEX", host_switch_kind::integer, host_floor::renderer, "1",
                             "0: cube textures are bound as plain 2D textures"};
};
HOST_SWITCHES(prepass_switch_table) s_switch;

constexpr uint64_t JOB_REPORT_BATCHES = 3000;

struct prepass_switches {
    int par_pf = -1;     // RSX_SHADER_PAR_PF, integer, default 1
    int cube_tex = -1;   // RSX_CUBE_TEX, integer, default 1
    int reuse = -1;      // RSX_PSO_REUSE
};

struct prepass_state {
    prepass_switches sw;
    uint64_t gc_last;    // pso_job_batch() at the last jobs report
    // The prefetched pipeline of every record and the key it was asked for.
    gpu_pipeline_state* pf_pso[D3D12_MAX_RECORDS];
    d3d12_fp_key pf_key[D3D12_MAX_RECORDS];
    // The key the last recorded draw asked for.
    d3d12_fp_key recorded_key;
    bool recorded_valid;
};
prepass_state s_pre;

struct prepass_seams {
    d3d12_fp_lookup_fn lookup = nullptr;
    d3d12_units_fn units = nullptr;
};
prepass_seams s_seams;

int int_switch(int* cached, const host_switch& sw, int fallback)
{
    if (*cached < 0) {
        const int64_t v = sw.int_or(10, fallback);
        *cached = v < 0 ? 0 : static_cast<int>(std::min<int64_t>(v, 1 << 30));
    }
    return *cached;
}

gpu_pipeline_state* lookup(const d3d12_fp_key& k)
{
    const d3d12_fp_lookup_fn f = s_seams.lookup ? s_seams.lookup : vp_get_fp_pso;
    return f(k.vs_slot, k.fp, k.blend, k.rt_count, k.rt_format, k.control, k.color_mask, k.flags, k.cube_mask, k.units,
             k.dims, k.zs, k.shadow);
}

bool translated_draw(const draw_record& r)
{
    return r.vp && !r.is_clear;
}

void jobs_report()
{
    if (!pso_job_stats().queued || pso_job_batch() - s_pre.gc_last < JOB_REPORT_BATCHES)
        return;
    s_pre.gc_last = pso_job_batch();
    host_log(d3d12_log_shader,
             "parallel pipelines after %llu batches: %u queued, %u used, %u dropped, %u built on the frame "
             "thread, frame thread waited %.0f ms in all%c",
             static_cast<unsigned long long>(pso_job_batch()), pso_job_stats().queued, pso_job_stats().used,
             pso_job_stats().dropped, pso_job_stats().inline_built, pso_job_stats().wait * 1000.0, 10);
}

// Jobs collected, then every draw's pipeline asked for from the cache only, so
// that the misses build on the workers at once. The prefetch stamp, 0 when the
// prefetched pipelines are not to be used.
uint32_t jobs_and_prefetch(uint32_t n)
{
    const int pf = int_switch(&s_pre.sw.par_pf, s_switch.rsx_shader_par_pf, 1);
    if (pf == 0 || !pso_par_on())
        return 0;
    s_pre.recorded_valid = false;
    pso_job_next_batch();
    pso_job_gc(rsx_vp_default_view().vp_gen, fp_pso_cache_insert);
    jobs_report();
    // Taken before the lookups: an eviction during the prefetch may take a
    // pipeline prefetched for an earlier record, so it makes the stamp stale.
    const uint32_t stamp = d3d12_pso_reuse_stamp();
    rsx_fp_set_prefetch(true);
    for (uint32_t i = 0; i < n; ++i) {
        draw_record& r = s_rd.d3d.records[i];
        s_pre.pf_pso[i] = nullptr;
        if (!translated_draw(r) || !r.fp_addr)
            continue;
        if (!r.tex_summary.valid)
            d3d12_tex_summarize(&r);
        rsx_pso_dims dims[16];
        const uint32_t units = d3d12_key_units(&r, dims);
        s_pre.pf_key[i] = d3d12_dr_fp_key(&r, units, dims);
        s_pre.pf_pso[i] = lookup(s_pre.pf_key[i]);
    }
    rsx_fp_set_prefetch(false);
    return pf == 1 ? stamp : 0;
}

} // namespace

void d3d12_prefetch_recorded(const draw_record& r)
{
    if (!translated_draw(r) || !r.fp_addr)
        return;
    if (int_switch(&s_pre.sw.par_pf, s_switch.rsx_shader_par_pf, 1) == 0 || !pso_par_on())
        return;
    rsx_pso_dims dims[16];
    const uint32_t units = d3d12_key_units(&r, dims);
    const d3d12_fp_key key = d3d12_dr_fp_key(&r, units, dims);
    // Draws in a row mostly share one pipeline: it is asked for once.
    if (s_pre.recorded_valid && d3d12_fp_key_equal(key, s_pre.recorded_key))
        return;
    s_pre.recorded_key = key;
    s_pre.recorded_valid = true;
    rsx_fp_set_record_prefetch(true);
    lookup(key);
    rsx_fp_set_record_prefetch(false);
}

namespace {

// The pipeline of record i after its units were bound: the prefetched one
// while the stamp holds and the key it was asked for is the draw's key now.
gpu_pipeline_state* record_pso(uint32_t i, const draw_record& r, uint32_t pf_stamp)
{
    if (!r.fp_addr)
        return nullptr;
    rsx_pso_dims dims[16];
    const uint32_t units = d3d12_key_units(&r, dims);
    const d3d12_fp_key key = d3d12_dr_fp_key(&r, units, dims);
    if (pf_stamp && s_pre.pf_pso[i] && d3d12_pso_reuse_stamp() == pf_stamp && !speed_chk() &&
        d3d12_fp_key_equal(key, s_pre.pf_key[i]))
        return s_pre.pf_pso[i];
    return lookup(key);
}

// The binding writes the record's views and masks and reads the registers of
// the units its summary names enabled (every unit's without a summary); a
// batch is larger than the core's cache, so those lines of the record two
// ahead are asked for.
void prefetch_record(const draw_record& r)
{
    const char* at = reinterpret_cast<const char*>(&r);
    if (!r.tex_summary.valid) {
        for (size_t off = 0; off < sizeof r; off += 64)
            __builtin_prefetch(at + off, 1);
        return;
    }
    for (size_t off = 0; off < offsetof(draw_record, tex); off += 64)
        __builtin_prefetch(at + off, 1);
    for (uint32_t m = r.tex_summary.enabled; m; m &= m - 1) {
        const bound_tex_unit& t = r.tex[__builtin_ctz(m)];
        __builtin_prefetch(&t);
        __builtin_prefetch(reinterpret_cast<const char*>(&t) + sizeof t - 1);
    }
}

} // namespace

uint32_t d3d12_key_units(const draw_record* r, rsx_pso_dims* dims)
{
    std::memset(dims, 0, sizeof(rsx_pso_dims) * 16);
    return s_seams.units ? s_seams.units(r, dims) : dr_unnorm_units(r, dims);
}

uint32_t dr_cube_mask(const draw_record* r)
{
    if (int_switch(&s_pre.sw.cube_tex, s_switch.rsx_cube_tex, 1) == 0)
        return 0;
    if (r->tex_summary.valid)
        return r->tex_summary.cube & 0xFu;
    uint32_t m = 0;
    for (uint32_t u = 0; u < 4; ++u)
        if (r->tex[u].enabled && r->tex[u].cube)
            m |= 1u << u;
    return m;
}

bool pso_reuse_on()
{
    if (s_pre.sw.reuse < 0)
        s_pre.sw.reuse = s_switch.rsx_pso_reuse.first_char() != '0';
    return s_pre.sw.reuse != 0;
}

d3d12_fp_key d3d12_dr_fp_key(const draw_record* r, uint32_t units, const rsx_pso_dims* dims)
{
    d3d12_fp_key k;
    std::memset(&k, 0, sizeof k);
    k.vs_slot = static_cast<int32_t>(r->vs_index);
    k.fp = r->fp_addr;
    k.blend = r->blend_key;
    if (r->depth_only)
        k.rt_count = 0;
    else
        k.rt_count = !r->mrt_offset[0] ? 1 : !r->mrt_offset[1] ? 2 : !r->mrt_offset[2] ? 3 : 4;
    k.rt_format = r->rt_offset ? static_cast<uint32_t>(d3d12_rt_format(r->surface_format))
                               : static_cast<uint32_t>(gpu_format_r8g8b8a8_unorm);
    k.control = r->fp_control;
    k.color_mask = r->color_mask;
    k.flags = r->cull_flags;
    k.cube_mask = dr_cube_mask(r);
    k.units = units;
    if (units && dims)
        std::copy(dims, dims + 16, k.dims);
    k.zs = r->zs_key;
    k.shadow = dr_shadow_key(r);
    return k;
}

bool d3d12_fp_key_equal(const d3d12_fp_key& a, const d3d12_fp_key& b)
{
    if (a.vs_slot != b.vs_slot || a.fp != b.fp || a.blend != b.blend || a.rt_count != b.rt_count ||
        a.rt_format != b.rt_format || a.control != b.control || a.color_mask != b.color_mask || a.flags != b.flags ||
        a.cube_mask != b.cube_mask || a.units != b.units || a.zs != b.zs || a.shadow != b.shadow)
        return false;
    if (!a.units)
        return true;
    for (uint32_t u = 0; u < 16; ++u)
        if (a.dims[u].width != b.dims[u].width || a.dims[u].height != b.dims[u].height ||
            a.dims[u].packed != b.dims[u].packed)
            return false;
    return true;
}

uint32_t d3d12_pso_reuse_stamp()
{
    return (rsx_fp_pipelines_view().s_fp_evictions * 0x9E3779B1u ^ rsx_vp_default_view().vp_gen) | 1u;
}

gpu_pipeline_state* d3d12_dr_fp_pso(const draw_record* r, uint32_t units, const rsx_pso_dims* dims)
{
    if (!r->fp_addr)
        return nullptr;
    return lookup(d3d12_dr_fp_key(r, units, dims));
}

void d3d12_prepass()
{
    d3d12_renderer& rd = s_rd;
    const bool fine = pf2_on();
    const uint64_t frame = rd.d3d.frame_count.load(std::memory_order_relaxed);
    tex_cache_frame_begin(frame);
    trp_dump_frame(frame);
    d3d12_srv_windows_begin();
    const uint32_t n = std::min(rd.d3d.record_count, D3D12_MAX_RECORDS);
    const uint32_t pf_stamp = jobs_and_prefetch(n);
    const bool dedup = d3d12_srv_dedup_on();
    const bool reuse = pso_reuse_on();
    for (uint32_t i = 0; i < n; ++i) {
        draw_record& r = rd.d3d.records[i];
        if (i + 2 < n)
            prefetch_record(rd.d3d.records[i + 2]);
        r.srv_base = D3D12_SRV_WINDOW_BASE + D3D12_SRV_WINDOW_UNITS * i;
        r.pso_stamp = 0;
        r.pso = nullptr;
        if (!translated_draw(r))
            continue;
        const double ts = fine ? perf_now() : 0.0;
        d3d12_srv_window_open(i, dedup);
        d3d12_dr_bind_units(&r, i);
        r.srv_base = d3d12_srv_window_close();
        const double tp = fine ? perf_now() : 0.0;
        r.pso = record_pso(i, r, pf_stamp);
        if (r.fp_addr && r.pso && reuse)
            r.pso_stamp = d3d12_pso_reuse_stamp();
        if (fine) {
            const double te = perf_now();
            d3d12_perf_add_srv(tp - ts);
            d3d12_perf_add_pso(te - tp);
        }
    }
}

void d3d12_prepass_set_seams_for_tests(d3d12_fp_lookup_fn lookup_fn, d3d12_units_fn units)
{
    s_seams.lookup = lookup_fn;
    s_seams.units = units;
}

namespace {

// The prepass's switches and pipeline memory.
void forget_prepass()
{
    s_pre.sw = prepass_switches{};
    s_pre.gc_last = 0;
    std::fill(std::begin(s_pre.pf_pso), std::end(s_pre.pf_pso), nullptr);
    s_pre.recorded_valid = false;
}

} // namespace

HOST_STATE_UNIT(d3d12_prepass, host_floor::renderer, forget_prepass);
