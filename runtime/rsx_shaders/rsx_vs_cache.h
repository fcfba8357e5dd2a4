#pragma once
// The vertex-shader cache: each guest vertex program gets a compiled vertex
// shader in one of 128 entries, built on the frame-clock thread at draw
// recording (or compiled by a pipeline worker, collected by vs_finish).
//
// A draw keeps the id that vp_get_vs returned. Ids are stable: an entry keeps
// its id while the table shifts down at an eviction, and an evicted entry
// stays readable under its id until the batch it was evicted in has been
// replayed (the renderer's frame count has moved past it), so a draw recorded
// before the eviction still reads its own shader. Until the first eviction an
// id is the entry's position in the table. The compiled code of a shader is
// host memory (pipelines keep their own copies), so it goes with its entry.

#include "runtime/host/gpu/gpu.h"

#include <cstdint>

struct rsx_state;
struct vs_job;

inline constexpr int RSX_VS_CACHE_ENTRIES = 128;
// Evicted entries kept readable until their batch is replayed.
inline constexpr int RSX_VS_RETIRED = 4096;

struct vs_cache_entry {
    uint32_t hash;           // program hash, the only key
    gpu_blob* blob;          // compiled code, owned; null while a job is pending and after a failed one
    int32_t reads_c0_3;      // the text mentions vp_c[0] .. vp_c[3]
    int32_t reads_mask;      // inputs the compiled shader reads (bit n: ATTRn), 0xFFFF while unknown
    int32_t pos_x_row;       // constant row whose dot with ATTR0 gives the position's x, or -1
    int32_t pos_w_row;       // the same for w, or -1
    vs_job* job;             // pending compile or null
    int32_t analysis_mask;   // inputs of the instruction analysis, 0xFFFF when inexact
    int32_t analysis_exact;  // the analysis succeeded and was exact
    int32_t id;              // stable id
    uint64_t retired_frame;  // frame count when evicted
};

struct rsx_vs_cache {
    vs_cache_entry vs_cache[RSX_VS_CACHE_ENTRIES];   // positions 0 .. vs_count - 1 hold ids first_id ..
    int32_t vs_count;
    int32_t first_id;   // id of position 0
    vs_cache_entry retired[RSX_VS_RETIRED];   // oldest first
    int32_t retired_n;
};
// The table, as the last lookup left it.
[[gnu::const]] const rsx_vs_cache& rsx_vs_cache_view();

// The id of the state's vertex program (building it on a miss), or -1 when
// there is none or it cannot be built.
int vp_get_vs(const rsx_state* state);
// The entry of an id (live, or evicted in a batch not replayed yet), or null.
const vs_cache_entry* vp_vs_entry(int id);
// Completes the pending compile of an id's entry, if any.
void vs_finish(int id);
// The input attributes (bit i: ATTRi) that the shader of an id reads; 0xFFFF
// when unknown or for an id that names no entry.
uint32_t vp_vs_input_mask(int id);
// Entries in use.
int vp_vs_count();

// The ATTR input mask of compiled code's input signature, or -1.
int dxbc_attr_mask(const void* code, size_t size);

struct rsx_vs_totals {
    // Seconds the frame-clock thread waited for vertex-shader jobs, and the
    // jobs' compile seconds.
    double wait, compile;
    // RSX_SPEED_CHECK: memo hits checked against a lookup without the memo,
    // and the checks whose answers differed (the renderer's speed-check report).
    uint64_t speed_checks, speed_mismatches;
};
[[gnu::const]] const rsx_vs_totals& rsx_vs_cache_totals();
