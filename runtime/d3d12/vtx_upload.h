#pragma once
// Vertex upload by primitive: strips, fans, polygons, quad strips and indexed
// triangle lists expanded into triangle-list vertices of the converted-vertex
// buffer's current half. Each returns the vertices emitted.

#include <cstdint>

struct rsx_state;

uint32_t upload_strip_vp(const rsx_state* state, uint32_t first, uint32_t count, int fan);
uint32_t upload_strip_vp_indexed(const rsx_state* state, uint32_t first, uint32_t count, int fan);
uint32_t upload_quad_strip_vp(const rsx_state* state, uint32_t first, uint32_t count);
uint32_t upload_quad_strip_vp_indexed(const rsx_state* state, uint32_t first, uint32_t count);
uint32_t upload_strip_join_vp(const rsx_state* state, uint32_t prim, int indexed, uint32_t start, uint32_t from,
                              uint32_t to);
uint32_t upload_tris_vp_indexed(const rsx_state* state, uint32_t first, uint32_t count);
// The index at position `pos` of the state's index array (bounded: 0 outside the guest space).
uint32_t vtx_index_at(const rsx_state* state, uint32_t pos);
