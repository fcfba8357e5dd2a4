#pragma once
// The renderer as one object: the record the back-end table carries as its
// context. Its groups are member records, each written by the file named
// beside it; the others read them through that file's view and change them
// through its operations. The record lives in one place for the whole
// process: start-up clears its device record, the renderer floor's reset
// rebuilds all of it in place, so its address is fixed and each file takes it
// once.
//
// Threads: as d3d12_state.h says of the device record; the stall group is the
// one the stall watch reads from its own thread.

#include "runtime/d3d12/d3d12_compose_probe.h"
#include "runtime/d3d12/d3d12_copies_state.h"
#include "runtime/d3d12/d3d12_draw_cb.h"
#include "runtime/d3d12/d3d12_draw_shared.h"
#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_present_probe.h"
#include "runtime/d3d12/d3d12_reports.h"
#include "runtime/d3d12/d3d12_startup.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_tex_bind.h"
#include "runtime/d3d12/vtx_cache.h"
#include "runtime/d3d12/vtx_fetch.h"
#include "runtime/d3d12/vtx_fetch_probe.h"
#include "runtime/gcm/rsx_state.h"

#include <atomic>
#include <cstdint>

struct gpu_resource;

// Which replay runs and why, and the frame boundaries taken by display clears
// and flip marks (written by the present gate, d3d12_present.cpp; the
// operation table, the batch, the replay and the composition go through its
// operations in d3d12_present.h).
struct d3d12_frame_gate {
    const char* rf_why = nullptr;            // reason of the replay in progress
    int present_this_frame = 1;              // the replay in progress ends with a Present
    uint32_t clear_presents = 0;             // replays started by a display clear or a flip mark
    uint32_t last_clear_presented_flip = 0;  // flip-request count at the last such replay
    uint32_t last_clear_boundary_flip = 0;   // flip-request count at the last clear/mark boundary
    uint32_t dbg_clears_since_present = 0;
    uint32_t disp_cclears = 0;               // display colour clears since the last replay
    uint8_t disp_clear_pending = 0;          // the next replay keeps the display picture
    uint32_t composite_src = 0;              // offscreen target the next replay composes (0: none)
    uint32_t keep_save_surf = 0;             // display surface the replay saves for a later keep (-1: offset 0)
    // After an early replay of a batch with display draws: the back buffer
    // already holds part of this frame, so the next replay draws on into it.
    // The replay reads it and sets it back to 0.
    uint8_t bb_continue = 0;
};

// What one replay leaves for the next and for the composition (written by the
// replay, d3d12_replay.cpp; the record replay, the targets and the
// display-depth pass go through its operations in d3d12_replay.h).
struct d3d12_replay_marks {
    uint32_t dbg_last_draws = 0;     // records of the batch just replayed
    int32_t last_drawn_slot = -1;    // off_rt index of the last offscreen colour target drawn (-1 none)
    uint32_t last_drawn_off = 0;     // and its RSX offset
    uint32_t shared_scratch = 0;     // a draw of a foreign depth used the main depth buffer
    uint8_t shot_kept = 0;           // this replay kept the display's old picture
    // Changes of the main depth buffer's contents, and whether the display-depth
    // pass has made its views 82 and 83 over the depth buffer (which a growth
    // then makes again).
    uint32_t dispz_gen = 0;
    uint8_t dispz_views = 0;
};

// The batch being recorded beyond its records: the vertex buffer's sizes and
// the replaced buffer (written by the batch, d3d12_batch.cpp, which start-up
// tells what it made).
struct d3d12_batch_state {
    uint64_t vp_half = 384ull << 20;   // half size of vp_vb
    uint64_t vp_cap = 384ull << 20;    // most the half may grow to
    uint8_t vp_grow_on = 0;
    // The vertex buffer a growth replaced while the GPU may still read it
    // (null when none); at most one.
    gpu_resource* vp_vb_old = nullptr;
};

// The vertex path's counters and time sums that the reports read. Each member
// has one writing file; the others count through its operations.
struct d3d12_vertex_counters {
    // vtx_fetch.cpp:
    uint64_t rp_conv = 0;              // vertices read
    uint64_t rp_range = 0;             // of those, vertices the range path converted over a range
    uint64_t rp_tsc[2] = {};           // ticks: fetch and decode, then writing the result
    // vtx_cache.cpp:
    uint64_t vc_tsc[4] = {};           // ns of vertices through a block (packed, full output), then their counts
    uint64_t vcache_stat[VCS_COUNT] = {};   // the "[RSX_CACHE]" report
    uint64_t ixt[IXT_SLOTS] = {};      // the index replay's phases and counts (RSX_PROF)
    // vtx_path.cpp (d3d12_vtx_draw_requested, _dropped, _timed):
    uint64_t req_verts = 0, req_draws = 0, drop_draws = 0;
    double perf_vtx = 0.0;
    uint64_t perf_nverts = 0;
    // vtx_diag.cpp (d3d12_vs_add, d3d12_vs_count_draw, d3d12_speed_chk_counted):
    uint64_t vs[89] = {};              // VTX_STATS counters
    uint64_t ck_n[5] = {}, ck_bad[5] = {};
};

// The vertex path's state. Each member has one writing file, named beside it;
// the others read it through d3d12_vtx_view() (or their own read of the
// record) and change it through that file's operations.
struct d3d12_vertex_path {
    // vtx_path.cpp (vtx_path.h): the packed layout, the draw serial, the draw
    // being recorded and the index-list run (and the tracked texture word below).
    vtx_pack_layout pk = {0xFFFF, 16, 256,
                          {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                          {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
    uint32_t serial = 0;               // +1 at the start of every draw-slot call
    d3d12_draw_desc dd_cur = {};       // the draw being recorded
    // 1 while the last record is an index-list run that the next indexed draw
    // may continue; every emptying of the batch clears it.
    uint8_t ix_run_valid = 0;
    // d3d12_draw.cpp: where the last strip-class draw ended.
    d3d12_strip_memory strip = {};
    // d3d12_draw_cb.cpp: the per-draw debug record of frame captures (RSX_CAP).
    uint32_t drawdbg[D3D12_MAX_RECORDS][D3D12_DRAWDBG_WORDS] = {};
    // vtx_fetch.cpp: the plan of the draw being recorded, and the draw serial
    // and state it was built from.
    vtx_fetch_plan fplan = {};
    uint32_t fplan_serial = 0;
    const rsx_state* fplan_st = nullptr;
    // vtx_cache_read.cpp: the per-draw cache of whole vertices.
    vc_state vc = {};
    // vtx_cache.cpp: the bytes of the block table, the draw's block and the
    // index replay (the scratch arrays' contents are filled by the index-list
    // draw while it records).
    uint64_t vc_bytes = 0;             // bytes held by all block-cache entries
    vcb_draw_state vcb_draw = {};
    ixr_state ixr = {};
    uint64_t ixr_psig = 0;             // fetch-plan signature of the draw, 0 = replay off
    uint64_t ixr_chain = 0;            // chain value of the run's previous draw, 0 none
    // vtx_diag.cpp: the tracked object's screen position (RSX_DBG_VTX).
    double lock_sx = 0.0, lock_sy = 0.0;
    uint32_t lock_n = 0;
    float lock_x = 0.0f, lock_y = 0.0f;
    uint8_t lock_valid = 0;
    // vtx_path.cpp (d3d12_vtx_note_duck_raw, which the texture binding calls):
    // the texture word that the texture cache's tracking follows (0: none);
    // with RSX_DBG_TRACK it replaces RSX_DBG_VTX as the selection of the hooks.
    uint32_t duck_raw = 0;
    d3d12_vertex_counters counters;
};

// The counters and time sums of the recording and replay path that the
// reports read (and the profile report zeroes), written by d3d12_counters.cpp
// (its operations in d3d12_counters.h); the vertex path keeps its own.
struct d3d12_counters {
    double prof[PROF_BUCKETS] = {};    // RSX_PROF buckets, seconds
    double rp[RP_BUCKETS] = {};        // fine recording buckets of RSX_PROF 2
    uint32_t prof_ndraw = 0;           // draws recorded
    uint32_t prof_full = 0;            // draws that found the batch full
    uint32_t rp_tsc_on = 0;            // RSX_PROF 3 or more: conversion profiling
    d3d12_perf_sums perf = {};
    uint32_t prof_rf = 0;              // replays counted by RSX_PROF
    uint64_t prof_rdraws = 0;          // and the records they replayed
    uint32_t prof_presents = 0;        // frames presented while RSX_PROF is on
    double rf_t0 = 0.0;                // start of the replay in seconds (PERF)
    uint32_t pso_chk_n = 0;            // draws whose stored pipeline was checked
    uint32_t pso_chk_bad = 0;          // and whose lookup gave another pipeline
    uint64_t srv_views_made = 0;       // views created by the descriptor windows
    uint64_t rp_srvw = 0;              // and those since the last profile report
};

// The stall watch's view of the frame-clock thread: its last stage and a
// heartbeat (written by d3d12_stall_mark in d3d12_state.cpp). A mark reads no
// clock: the watch times each heartbeat from the wake-up that first saw it.
struct d3d12_stall_marks {
    std::atomic<const char*> stage{"init"};
    std::atomic<uint64_t> hb{0};       // +1 at every mark; 0 until the first
    // The batch's record count at the last marker: the watch's copy of a word
    // that only the frame-clock thread may read directly.
    std::atomic<uint32_t> records{0};
};

// RenderDoc: the loaded table (null unless RENDERDOC_DLL named a library that
// gave it) and RENDERDOC_MAX, the most captures taken.
struct d3d12_rdoc {
    rdoc_api_1_6_0* api = nullptr;
    int max = 0;
};

// What the tests observe of the composition, the replays and the range path.
struct d3d12_probes {
    d3d12_compose_probe compose = {};
    d3d12_replay_probe replays = {};
    vtx_fetch_probe fetch = {};
};

struct d3d12_renderer {
    rsx_backend table = {};            // the back end's operations (the operation table)
    d3d12_state d3d;                   // the device record and its groups (start-up, then the files its groups name)
    char title_base[128] = "corvane";  // window title text (start-up; the composition reads it)
    d3d12_frame_gate gate;
    d3d12_replay_marks marks;
    d3d12_batch_state batch;
    d3d12_vertex_path vtx;
    d3d12_tex_binding texbind;         // the texture binding (d3d12_tex_bind.cpp)
    d3d12_counters counters;
    d3d12_stall_marks stall;
    d3d12_rdoc rdoc;
    d3d12_probes probes;
    d3d12_display_depth dispz;         // d3d12_disp_depth.cpp
    d3d12_depth_conversion dsconv;     // d3d12_ds_convert.cpp
    d3d12_back_buffer_copies copies;   // d3d12_disp_copy.cpp
};

// The renderer. Its address never changes.
[[gnu::const]] d3d12_renderer& d3d12_rd();
// The vertex path's state and its counters, for the reports and the tests.
const d3d12_vertex_path& d3d12_vtx_view();
const d3d12_vertex_counters& d3d12_vtx_counters();
// The renderer behind a back-end table's context.
inline d3d12_renderer& d3d12_rd(void* ctx)
{
    return *static_cast<d3d12_renderer*>(ctx);
}
