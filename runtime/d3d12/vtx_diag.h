#pragma once
// The vertex path's diagnostics (all off by default): VTX_STATS, VP_ATTRS,
// the speed check, VTX_POS and the hooks of the indexed-triangle upload.

#include "runtime/d3d12/vtx_fetch.h"

#include <cstdint>

extern uint64_t s_vs[89];      // VTX_STATS counters
int vs_on();                   // VTX_STATS set
void vs_report();
void vp_attrs_dbg(const rsx_state* state);
int speed_chk();               // RSX_SPEED_CHECK above 0
// The speed check's period test for the next vertex.
bool speed_chk_vertex_due();
extern uint64_t s_ck_n[5], s_ck_bad[5];
void rsx_vtx_pos_dbg(const rsx_state* state, const vtx_vec4* vertex);
// The hooks at the end of upload_tris_vp_indexed over its emitted vertices.
void vtx_tris_indexed_hooks(const rsx_state* state, uint32_t first, uint32_t count, uint8_t* emitted);

extern double s_lock_sx, s_lock_sy;
extern uint32_t s_lock_n;
extern float s_lock_x, s_lock_y;
extern uint8_t s_lock_valid;
// The texture word that the texture cache's tracking follows (0: none); with
// RSX_DBG_TRACK it replaces RSX_DBG_VTX as the selection of the hooks.
extern uint32_t s_duck_raw;

void vtx_diag_reset_for_tests();
