#pragma once
// The counters and time sums of the recording and replay path (counters in
// d3d12_renderer.h) are written here alone: the steps that time or count
// themselves add to them through these operations, and the reports read them
// through the view. Frame-clock thread only.

#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_reports.h"
#include "runtime/d3d12/d3d12_state.h"

#include <cstdint>

struct d3d12_counters;
const d3d12_counters& d3d12_counters_view();

// Seconds into an RSX_PROF bucket, or into a fine recording bucket of RSX_PROF 2.
void d3d12_prof_add(d3d12_prof_bucket bucket, double seconds);
void d3d12_rp_add(d3d12_rp_bucket bucket, double seconds);
// A draw is recorded under RSX_PROF `level`: from 3 on, the vertex conversion
// times itself finely (counters.rp_tsc_on).
void d3d12_prof_draw_level(int level);
// A draw under RSX_PROF found the batch full before it was recorded; a draw
// under RSX_PROF was recorded.
void d3d12_prof_draw_found_batch_full();
void d3d12_prof_draw_recorded();
// A replay of `records` records under RSX_PROF.
void d3d12_prof_replay_counted(uint32_t records);
// A frame presented under RSX_PROF.
void d3d12_prof_frame_presented();
// The replay starts at `t0` seconds (PERF; 0 while it is off).
void d3d12_perf_replay_started(double t0);
// Seconds of the prepass, of the descriptor staging of the units and of the
// pipeline choice, into the "[PERF]" sums.
void d3d12_perf_add_prepass(double seconds);
void d3d12_perf_add_srv(double seconds);
void d3d12_perf_add_pso(double seconds);
// Seconds of one record replay under fine timing (into the "[PERF]" sums and
// the loop bucket), of one pipeline lookup of the record replay (also into
// the loop-pso bucket), and of render_frame up to the end of its record
// replay; the time between two "[PERF]" time stamps.
void d3d12_perf_add_record_replay(double seconds);
void d3d12_perf_add_loop_pso(double seconds);
void d3d12_perf_add_rf(double seconds);
void d3d12_perf_add_frame(double seconds);
// A texture upload call of the prepass: the start time to hand to the end
// (negative while fine timing is off), then its time and, with PERF, the call
// and width x height x 4 bytes.
double d3d12_perf_tex_begin();
void d3d12_perf_tex_end(double t0, uint32_t width, uint32_t height);
// The "[PERF]" sums since the last take (the pipeline lookup counts are the
// shader floor's), zeroed.
d3d12_perf_sums d3d12_perf_take();

// What the profile report reads and zeroes of the replay path's counters.
struct d3d12_prof_sums {
    double prof[PROF_BUCKETS];
    double rp[RP_BUCKETS];
    uint32_t prof_ndraw, prof_full, prof_rf, prof_presents;
    uint64_t prof_rdraws;
    uint64_t rp_srvw;   // descriptor views the windows made
};
d3d12_prof_sums d3d12_prof_take();

// RSX_SPEED_CHECK: a draw's stored pipeline was checked against a fresh
// lookup; `same`: the lookup gave it again.
void d3d12_pso_check_counted(bool same);
// A descriptor window made a view; the windows' own reset for tests forgets
// the count with them.
void d3d12_srv_view_made();
void d3d12_srv_views_forget();
