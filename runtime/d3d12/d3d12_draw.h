#pragma once
// The draw slots of the back-end table and texture binding.

#include <cstdint>

struct rsx_texture_unit;

void d3d12_draw_arrays(void* ctx, uint32_t primitive, uint32_t first, uint32_t count);
void d3d12_draw_indexed(void* ctx, uint32_t primitive, uint32_t first, uint32_t count);
void d3d12_bind_texture(void* ctx, uint32_t unit, const rsx_texture_unit* texture);
