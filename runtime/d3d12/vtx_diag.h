#pragma once
// The vertex path's diagnostics (all off by default): VTX_STATS, VP_ATTRS,
// the speed check, VTX_POS and the hooks of the indexed-triangle upload.

#include "runtime/d3d12/vtx_fetch.h"

#include <cstdint>

int d3d12_vs_on();                   // VTX_STATS set (vtx.counters.vs)
void vs_report();
// n into VTX_STATS counter `counter` (0-87; the report's order).
void d3d12_vs_add(uint32_t counter, uint64_t n);
// A draw's VTX_STATS counters: by primitive, index references or array
// vertices, and its enabled attributes by type and size class.
void d3d12_vs_count_draw(const rsx_state* state, uint32_t primitive, uint32_t count, uint32_t indexed);
void vp_attrs_dbg(const rsx_state* state);
int speed_chk();               // RSX_SPEED_CHECK above 0
// The speed check's period test for the next vertex.
bool d3d12_speed_chk_vertex_due();
// A speed check of `kind` (0: a fetched vertex, 4: a vertex of an index-list
// strip) compared the fast road's vertex with the reference; `same` when they agreed.
void d3d12_speed_chk_counted(uint32_t kind, bool same);
void rsx_vtx_pos_dbg(const rsx_state* state, const vtx_vec4* vertex);
// The hooks at the end of upload_tris_vp_indexed over its emitted vertices.
// The tracked draws of the last period: their count and coordinate sums, and
// (when there were any) their mean published as the tracked position; the
// sums start again.
struct d3d12_lock_sums {
    uint32_t n;
    double sx, sy;
};
d3d12_lock_sums d3d12_vtx_lock_publish();
void vtx_tris_indexed_hooks(const rsx_state* state, uint32_t first, uint32_t count, uint8_t* emitted);
