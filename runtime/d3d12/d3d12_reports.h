#pragma once
// The replay's statistics and profiling reports: the sums the replay's phases
// add to, and the report steps render_frame runs at its fixed points.
// Frame-clock thread only.

#include <cstdint>

// Sums of the "[PERF]" line and of the fine profile, in seconds and counts.
struct d3d12_perf_sums {
    double frame;      // between the "[PERF]" time stamps of successive replays
    double rf;         // render_frame from its start to the end of the record replay
    double gpu;        // record replays under fine timing (zeroed with the line, not printed)
    double pre;        // prepass
    double srv;        // descriptor staging of the units
    double pso;        // pipeline choice
    uint32_t pso_calls, pso_miss;
    uint64_t pso_hashbytes;
    double tex;        // texture upload calls
    uint32_t ntex;
    uint64_t texbytes;
};

// After the record replay: "[PERF]" timing, MEMPEEK, VRAMSCAN, FRAME_BUDGET,
// RSX_DBG_TRACK.
void d3d12_report_after_replay();
// After the command list was executed: the debug layer's messages.
void d3d12_report_info_queue();
// After the Present: the hitch report.
void d3d12_report_hitch();
// Before the advance to the next frame: profile accounting and its reports.
void d3d12_report_profile();

// The rate the reports take for the tick sums of the vertex cache, the
// texture checks and the index replay: they are host-clock nanoseconds.
inline constexpr double D3D12_REPORT_TICK_MHZ = 1000.0;

// Index-replay phases timed for the "[RSX_CACHE3]" line (nanoseconds while
// RSX_PROF is on), then its two counts.
enum d3d12_ixt_slot { IXT_SYNC, IXT_FIND, IXT_REPLAY, IXT_WALK, IXT_BATCHES, IXT_REPLAYED, IXT_SLOTS };
