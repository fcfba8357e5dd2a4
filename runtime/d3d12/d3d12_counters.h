#pragma once
// The counters and time sums of the recording and replay path (counters in
// d3d12_renderer.h) are written here alone: the steps that time or count
// themselves add to them through these operations, and the reports read them
// through the view. Frame-clock thread only.

#include "runtime/d3d12/d3d12_ops.h"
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
// RSX_SPEED_CHECK: a draw's stored pipeline was checked against a fresh
// lookup; `same`: the lookup gave it again.
void d3d12_pso_check_counted(bool same);
// A descriptor window made a view; the windows' own reset for tests forgets
// the count with them.
void d3d12_srv_view_made();
void d3d12_srv_views_forget();
