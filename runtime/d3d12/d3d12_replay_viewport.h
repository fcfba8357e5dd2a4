#pragma once
// The viewport and scissor of a replayed draw: the guest viewport scaled from
// the surface clip to the back buffer, the shadow scale of depth-only passes,
// the target box when the guest viewport does not fit, and the full-width
// draws of the expand aspect mode. Frame-clock thread only.

#include "runtime/host/gpu/gpu.h"

#include <cstdint>

struct draw_record;

// What the draw is bound to: the back buffer (no offscreen colour target and
// not depth-only), else a target of width x height (the offscreen target's,
// the depth slot's for a depth-only pass, or the back buffer's without one);
// depth_slot is the bound slot, -1 the main depth buffer.
struct d3d12_draw_target {
    bool back_buffer;
    uint32_t width, height;
    int32_t depth_slot;
};

// The box a draw's viewport lies in: the whole target, or on the back buffer in
// the fit and expand modes the centred 16:9 box.
struct d3d12_target_box {
    float x, y, w, h;
};
d3d12_target_box d3d12_draw_target_box(const d3d12_draw_target& t);

void d3d12_draw_viewport(const draw_record& r, const d3d12_draw_target& t, gpu_viewport* viewport, gpu_rect* scissor);
