// The counters and time sums of the recording and replay path: the one file
// that writes them. Frame-clock thread only.
#include "runtime/d3d12/d3d12_counters.h"

#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay_phases.h"
#include "runtime/rsx_shaders/rsx_fp_pipeline.h"
#include "runtime/host/host_state.h"

#include <algorithm>
#include <iterator>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

} // namespace

HOST_STATE_NONE(d3d12_counters, "only the renderer's address, taken once at load");

const d3d12_counters& d3d12_counters_view()
{
    return s_rd.counters;
}

void d3d12_prof_add(d3d12_prof_bucket bucket, double seconds)
{
    s_rd.counters.prof[bucket] += seconds;
}

void d3d12_rp_add(d3d12_rp_bucket bucket, double seconds)
{
    s_rd.counters.rp[bucket] += seconds;
}

void d3d12_prof_draw_level(int level)
{
    // Set anew on each call, so the flag follows the level of the latest draw: 3 turns it on, and
    // a later draw at level 2 turns it off again.
    s_rd.counters.rp_tsc_on = level >= 3 ? 1 : 0;
}

void d3d12_prof_draw_found_batch_full()
{
    ++s_rd.counters.prof_full;
}

void d3d12_prof_draw_recorded()
{
    ++s_rd.counters.prof_ndraw;
}

void d3d12_prof_replay_counted(uint32_t records)
{
    ++s_rd.counters.prof_rf;
    s_rd.counters.prof_rdraws += records;
}

void d3d12_prof_frame_presented()
{
    ++s_rd.counters.prof_presents;
}

void d3d12_perf_replay_started(double t0)
{
    // A time stamp, not a sum: each replay overwrites it, and neither take below clears it.
    s_rd.counters.rf_t0 = t0;
}

// The prepass's sums feed both the "[PERF]" line and the fine buckets of
// RSX_PROF 2, each report zeroing its own.
void d3d12_perf_add_prepass(double seconds)
{
    s_rd.counters.perf.pre += seconds;
    s_rd.counters.rp[RP_PRE] += seconds;
}

void d3d12_perf_add_srv(double seconds)
{
    s_rd.counters.perf.srv += seconds;
    s_rd.counters.rp[RP_SRV] += seconds;
}

void d3d12_perf_add_pso(double seconds)
{
    s_rd.counters.perf.pso += seconds;
    s_rd.counters.rp[RP_PSO] += seconds;
}

void d3d12_perf_add_record_replay(double seconds)
{
    s_rd.counters.perf.gpu += seconds;
    s_rd.counters.rp[RP_LOOP] += seconds;
}

void d3d12_perf_add_loop_pso(double seconds)
{
    // These seconds share perf.pso with d3d12_perf_add_pso, but their fine bucket is RP_LOOP_PSO,
    // not RP_PSO, and it is filled only from level 2 on.
    s_rd.counters.perf.pso += seconds;
    if (d3d12_prof_level() >= 2)
        s_rd.counters.rp[RP_LOOP_PSO] += seconds;
}

void d3d12_perf_add_rf(double seconds)
{
    s_rd.counters.perf.rf += seconds;
}

void d3d12_perf_add_frame(double seconds)
{
    s_rd.counters.perf.frame += seconds;
}

double d3d12_perf_tex_begin()
{
    // The negative value tells d3d12_perf_tex_end to skip the call, so the clock is not read while
    // fine timing is off.
    return pf2_on() ? perf_now() : -1.0;
}

void d3d12_perf_tex_end(double t0, uint32_t width, uint32_t height)
{
    if (t0 < 0)
        return;
    const double seconds = perf_now() - t0;
    // The fine bucket takes the time of every call that was timed; the "[PERF]" sums below also
    // need a nonzero PERF level.
    s_rd.counters.rp[RP_TEX] += seconds;
    if (d3d12_perf_level() == 0)
        return;
    s_rd.counters.perf.tex += seconds;
    ++s_rd.counters.perf.ntex;
    // Widened before multiplying: 32768 x 32768 x 4 is 4294967296, which would wrap to 0 in 32
    // bits.
    s_rd.counters.perf.texbytes += uint64_t(width) * height * 4;
}

d3d12_perf_sums d3d12_perf_take()
{
    d3d12_perf_sums p = s_rd.counters.perf;
    s_rd.counters.perf = d3d12_perf_sums{};
    // Fills the lookup counts straight into the returned copy, so it must come after the copy is
    // taken, which would otherwise overwrite them.
    rsx_fp_take_perf(&p.pso_calls, &p.pso_miss, &p.pso_hashbytes);
    return p;
}

d3d12_prof_sums d3d12_prof_take()
{
    // Copies first and zeroes afterwards, so each report covers only the time since the last take.
    // The "[PERF]" sums, the pipeline check counts and srv_views_made are left alone.
    d3d12_counters& c = s_rd.counters;
    d3d12_prof_sums p{};
    std::copy(std::begin(c.prof), std::end(c.prof), p.prof);
    std::copy(std::begin(c.rp), std::end(c.rp), p.rp);
    p.prof_ndraw = c.prof_ndraw;
    p.prof_full = c.prof_full;
    p.prof_rf = c.prof_rf;
    p.prof_presents = c.prof_presents;
    p.prof_rdraws = c.prof_rdraws;
    p.rp_srvw = c.rp_srvw;
    std::fill(std::begin(c.prof), std::end(c.prof), 0.0);
    std::fill(std::begin(c.rp), std::end(c.rp), 0.0);
    c.prof_ndraw = c.prof_full = c.prof_rf = c.prof_presents = 0;
    c.prof_rdraws = 0;
    c.rp_srvw = 0;
    return p;
}

void d3d12_pso_check_counted(bool same)
{
    ++s_rd.counters.pso_chk_n;
    s_rd.counters.pso_chk_bad += same ? 0 : 1;
}

void d3d12_srv_view_made()
{
    ++s_rd.counters.srv_views_made;
    // Counted twice because the resets differ: d3d12_prof_take zeroes rp_srvw for each report,
    // while srv_views_made runs on until d3d12_srv_views_forget.
    ++s_rd.counters.rp_srvw;
}

void d3d12_srv_views_forget()
{
    s_rd.counters.srv_views_made = 0;
}
