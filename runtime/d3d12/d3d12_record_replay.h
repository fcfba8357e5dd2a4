#pragma once
// What the record replay offers beyond its phase (d3d12_replay_phases.h): the
// packed vertex-buffer views and the speed check's pipeline counts
// (RSX_SPEED_CHECK), read by the reports.

#include "runtime/host/gpu/gpu.h"

#include <cstdint>

// The 16 vertex-buffer views of a packed mask (bit a: attribute a stored) over
// the current half at base: used attributes at 16 bytes times their rank, the
// others at the half's start; the stride, 16 per stored attribute (16 when none).
uint32_t d3d12_packed_views(uint32_t mask, uint64_t base, gpu_vertex_buffer_view views[16]);
