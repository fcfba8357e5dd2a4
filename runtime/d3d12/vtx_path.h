#pragma once
// The vertex path's per-draw state as the rest of the renderer sets it: the
// packed layout of the next draw, the serial of draw-slot calls, the draw being
// recorded and the end of an index-list run.

#include "runtime/d3d12/d3d12_state.h"

#include <cstdint>

// Lays out vtx.pk for the attributes of `wanted` (attribute 0 alone when none).
void d3d12_vtx_choose_layout(uint32_t wanted);
// A draw-slot call begins: the next vertex read rebuilds the fetch plan.
void d3d12_vtx_next_draw();
// The draw being recorded, whose range the block cache takes.
void d3d12_vtx_set_draw(const d3d12_draw_desc& dd);
// The batch was emptied: the next indexed draw starts a run of its own.
void d3d12_vtx_forget_index_run();
// The texture binding bound the texture the texture cache's content test
// identified with this unit word, which RSX_DBG_TRACK then follows.
void d3d12_vtx_note_duck_raw(uint32_t raw);
