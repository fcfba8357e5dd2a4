#pragma once
// Conversion of a depth-target slot into the colour copies that draws sample
// (offscreen targets sharing the slot's zeta offset, one of each format),
// recorded into the replay's command list. It changes the root signature,
// heaps and targets: the caller restores its own after it.

#include <cstdint>

// The colour copy that a unit of texture format `tex_format` reads of depth
// slot `slot`, found or made (at the slot's size) by the targets pass: R32_FLOAT
// for the depth formats ((tex_format & 0x9C) = 0x90), RGBA8 (the bytes of a
// D24S8 pixel) otherwise. Both may exist for one slot at once. Its off_rt index,
// or OFF_RT_NONE when the slot is free or the copy cannot be made.
uint32_t d3d12_ds_copy_get(uint32_t slot, uint32_t tex_format);
// The copy of that slot and format as the targets pass last found or made it;
// -1 when there is none (any more).
int32_t d3d12_ds_copy_of(uint32_t slot, uint32_t tex_format);
// Whether off_rt entry `rt` misses the slot's current depth: when it is one of
// the slot's copies, it holds an older generation (or none); for any other
// entry, when the slot's gen differs from its conv_gen.
bool d3d12_ds_convert_due(uint32_t slot, int32_t rt);
// Converts slot `slot` into off_rt entry `rt`: the entry then holds the slot's
// gen, and the slot's conv_gen follows its gen.
void d3d12_ds_convert(uint32_t slot, uint32_t rt);

// The conversion's pipelines (dsconv in d3d12_renderer.h), for the tests.
struct d3d12_depth_conversion;
const d3d12_depth_conversion& d3d12_dsconv_view();
// Shutdown, after the last GPU wait: releases the conversion's objects.
void d3d12_dsconv_release_all();
