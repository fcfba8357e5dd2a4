// The counters and time sums of the recording and replay path: the one file
// that writes them. Frame-clock thread only.
#include "runtime/d3d12/d3d12_counters.h"

#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/host/host_state.h"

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
    s_rd.counters.rf_t0 = t0;
}

void d3d12_perf_add_prepass(double seconds)
{
    s_rd.counters.perf.pre += seconds;
}

void d3d12_perf_add_srv(double seconds)
{
    s_rd.counters.perf.srv += seconds;
}

void d3d12_perf_add_pso(double seconds)
{
    s_rd.counters.perf.pso += seconds;
}

void d3d12_pso_check_counted(bool same)
{
    ++s_rd.counters.pso_chk_n;
    s_rd.counters.pso_chk_bad += same ? 0 : 1;
}

void d3d12_srv_view_made()
{
    ++s_rd.counters.srv_views_made;
}

void d3d12_srv_views_forget()
{
    s_rd.counters.srv_views_made = 0;
}
