#pragma once
// Conversion of a depth-target slot into the colour copy that draws sample
// (an offscreen target), recorded into the replay's command list. It changes
// the root signature, heaps and targets: the caller restores its own after it.

#include <cstdint>

// Converts slot `slot` into off_rt entry `rt`; the slot's conv_gen follows its gen.
void d3d12_ds_convert(uint32_t slot, uint32_t rt);

// The conversion's pipelines (dsconv in d3d12_renderer.h), for the tests.
struct d3d12_depth_conversion;
const d3d12_depth_conversion& d3d12_dsconv_view();
// Shutdown, after the last GPU wait: releases the conversion's objects.
void d3d12_dsconv_release_all();
