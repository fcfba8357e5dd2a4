#pragma once
// The graphics layer's codes of the RSX's fixed-function blend and stencil
// values, and the constant blend colour, shared by every renderer that turns
// RSX state into layer pipelines.

#include "runtime/host/gpu/gpu.h"

#include <cstdint>

struct rsx_state;

// The layer's blend factor of an RSX blend factor (one half of register 0x0314
// or 0x0318): its colour form, or its alpha form when `alpha` is set, where
// colour factors read their alpha. Unknown values (1 among them) give one.
gpu_blend rsx_blend_factor_code(uint32_t factor, bool alpha);
// The layer's blend operation of an RSX blend equation (one half of 0x0320);
// unknown values give add.
gpu_blend_op rsx_blend_op_code(uint32_t equation);
// The layer's stencil operation of an RSX stencil operation; unknown values
// (0x1E00 among them) keep.
gpu_stencil_op rsx_stencil_op_code(uint32_t op);

// The blend colour (A8R8G8B8) a layer pipeline's blend factor takes, from the
// blend factor registers 0x0314 and 0x0318 and the constant colour 0x031C.
// The layer has one factor for the RSX's constant colour and constant alpha:
// when the colour factors use the constant alpha and not the constant colour,
// its alpha stands in all four channels.
uint32_t rsx_blend_constant_color(uint32_t src_factors, uint32_t dst_factors, uint32_t color);
// The same of a command-processor state; 0 without state.
uint32_t rsx_blend_factor_color(const rsx_state* state);
// An A8R8G8B8 word as R, G, B, A in [0, 1].
void rsx_blend_color_floats(uint32_t argb, float rgba[4]);
