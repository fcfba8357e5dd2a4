#pragma once
// The sampler of a texture unit: the slot of d3d.sampler_heap that holds the
// Direct3D 12 sampler for the unit's registers and mip skip. A disabled unit
// gets the default slot (0 for unit 0, 1 for the others). Frame-clock thread.

#include <cstdint>

struct bound_tex_unit;

uint32_t vp_sampler(const bound_tex_unit& tex, uint32_t mip_skip, uint32_t unit);
