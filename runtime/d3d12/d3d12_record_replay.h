#pragma once
// What the record replay offers beyond its phase (d3d12_replay_phases.h): the
// packed vertex-buffer views and the speed check's pipeline counts
// (RSX_SPEED_CHECK), read by the reports.

#include "runtime/host/gpu/gpu.h"

#include <cstdint>

struct d3d12_replay_views;
struct draw_record;

// The 16 vertex-buffer views of a packed mask (bit a: attribute a stored) over
// the current half at base: used attributes at 16 bytes times their rank, the
// others at the half's start; the stride, 16 per stored attribute (16 when none).
uint32_t d3d12_packed_views(uint32_t mask, uint64_t base, gpu_vertex_buffer_view views[16]);

// The record replay (d3d12_record_replay, d3d12_replay_phases.h) in its
// steps, for a caller that replays records into a list it set up itself, as
// the replay does: the pass's start, false when the pass does not run; per
// record of the translated path, the steps before its targets (the display
// copy, depth conversions, display-depth copies, sub-viewport captures), then
// its targets and its clear or draw; the pass's end, the back buffer bound
// again after offscreen targets.
bool d3d12_record_pass_begin(const d3d12_replay_views& views);
void d3d12_record_before_targets(const draw_record& r, uint32_t op, const d3d12_replay_views& views);
void d3d12_record_draw(const draw_record& r, uint32_t op, const d3d12_replay_views& views);
void d3d12_record_pass_end(const d3d12_replay_views& views);
