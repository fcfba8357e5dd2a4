#pragma once
// The vertex-shader cache: each guest vertex program gets a compiled vertex
// shader in one of 128 slots.

#include <cstdint>

struct rsx_state;

inline constexpr int RSX_VS_CACHE_ENTRIES = 128;

// The cache slot of the state's vertex program (building it on a miss), or -1.
int vp_get_vs(const rsx_state* state);
// The input attributes (bit i: ATTRi) that the shader of a slot reads.
uint32_t vp_vs_input_mask(int index);
// Slots in use.
int vp_vs_count();
