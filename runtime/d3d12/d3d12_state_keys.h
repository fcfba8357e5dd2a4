#pragma once
// The render-state keys and targets of a draw, read from the register state
// through d3d.state.

#include "runtime/rsx_shaders/rsx_state_codes.h"   // rsx_blend_factor_color

#include <cstdint>

struct rsx_state;
struct draw_record;

inline constexpr uint32_t RSX_BLEND_KEY_DEFAULT = 0x0126118B;

// The 32-bit blend key; 0 when blending is off. `enable` is the state's blend
// enable, or 1 when there is no state.
uint32_t rsx_blend_key(const rsx_state* state, uint32_t enable);
// The 64-bit depth-stencil key.
uint64_t rsx_zs_key(const rsx_state* state);
// The colour target's RSX offset (0 for the display) with its size and the
// further targets; each output may be null.
uint32_t current_rt_off(uint32_t* width, uint32_t* height, uint32_t mrt[3]);
// Fills the record's depth-surface and clip fields.
void rec_zeta(draw_record* r);
// The same two of a given state (null: none) instead of d3d.state: a clear
// carries the decoder's state, which no draw may have handed over yet.
uint32_t d3d12_rt_off_of(const rsx_state* state, uint32_t* width, uint32_t* height, uint32_t mrt[3]);
void d3d12_rec_zeta_of(const rsx_state* state, draw_record* r);
// RSX_DEPTH_TEX, read once: 1 unless it starts with "0".
int rsx_depth_tex_on();
