#pragma once
// The vertex path's per-draw state as the rest of the renderer sets it: the
// packed layout of the next draw, the serial of draw-slot calls, the draw being
// recorded, the index-list run and the counts of requested and dropped draws.

#include "runtime/d3d12/d3d12_state.h"

#include <cstdint>

// Lays out vtx.pk for the attributes of `wanted` (attribute 0 alone when none).
void d3d12_vtx_choose_layout(uint32_t wanted);
// A draw-slot call begins: the next vertex read rebuilds the fetch plan.
void d3d12_vtx_next_draw();
// The draw being recorded, whose range the block cache takes.
void d3d12_vtx_set_draw(const d3d12_draw_desc& dd);
// The batch was emptied, or an index-list draw gave up: the next indexed draw
// starts a run of its own.
void d3d12_vtx_forget_index_run();
// The texture binding bound the texture the texture cache's content test
// identified with this unit word, which RSX_DBG_TRACK then follows.
void d3d12_vtx_note_duck_raw(uint32_t raw);
// An index-list draw was recorded: the next one may continue its run.
void d3d12_vtx_index_run_open();
// A translated-program draw asks for `count` vertices; it did not find room
// for all of them; its conversion took `seconds` for `vertices` (PERF).
void d3d12_vtx_draw_requested(uint32_t count);
void d3d12_vtx_draw_dropped();
void d3d12_vtx_draw_timed(double seconds, uint32_t vertices);
// The "[BUDGET]" counts since the last take (vertices and draws requested,
// draws cut short), and the "[PERF]" conversion time and vertices; zeroed.
void d3d12_vtx_take_requests(uint64_t* verts, uint64_t* draws, uint64_t* dropped);
void d3d12_vtx_take_perf(double* seconds, uint64_t* vertices);
