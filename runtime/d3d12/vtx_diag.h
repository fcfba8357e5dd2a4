#pragma once
// The vertex path's diagnostics (all off by default): VTX_STATS, VP_ATTRS,
// the speed check, VTX_POS and the hooks of the indexed-triangle upload.

#include "runtime/d3d12/vtx_fetch.h"

#include <cstdint>

int d3d12_vs_on();                   // VTX_STATS set (vtx.counters.vs)
void vs_report();
void vp_attrs_dbg(const rsx_state* state);
int speed_chk();               // RSX_SPEED_CHECK above 0
// The speed check's period test for the next vertex.
bool d3d12_speed_chk_vertex_due();
void rsx_vtx_pos_dbg(const rsx_state* state, const vtx_vec4* vertex);
// The hooks at the end of upload_tris_vp_indexed over its emitted vertices.
void vtx_tris_indexed_hooks(const rsx_state* state, uint32_t first, uint32_t count, uint8_t* emitted);
