#pragma once
// The live-draw renderer's 2D engine on the GPU: copies at scale 1, scaled
// draws and box-filter downsamples between colour surfaces (the public entry
// points are in rsx_live_draw.h), and the surface read-back that writes a
// surface as a PPM picture. Every copy and draw is only recorded; it reaches
// the GPU at the next flush.
//
// The entry points take the renderer as the method entry does (the exclusion
// of rsx_ld_state.h), so a host thread presenting movie frames never records
// into the command list with them. Offsets plus pitch x rows and source steps
// times sizes are summed in 64 bits.

#include "runtime/rsx_alt/rsx_ld_state.h"

#include <cstddef>
#include <cstdint>

// Both surfaces' textures needed. The source rectangle in texels (floats), the
// destination's in pixels. 1 drawn, 0 not.
int ld_scaled_blit(uint32_t src_slot, float src_x, float src_y, float src_w, float src_h, uint32_t dst_slot,
                   uint32_t dst_x, uint32_t dst_y, uint32_t dst_w, uint32_t dst_h);
// The same into any render target view of `dst_format` (the back buffer at a
// present); the caller puts the target in the render-target state and marks it.
int ld_scaled_blit_to(uint32_t src_slot, float src_x, float src_y, float src_w, float src_h,
                      gpu_cpu_descriptor_handle dst_rtv, uint32_t dst_format, uint32_t dst_x, uint32_t dst_y,
                      uint32_t dst_w, uint32_t dst_h);
// Each destination pixel the average of factor x factor source texels. 1 drawn,
// 0 not (the caller marks the destination).
int ld_downsample(uint32_t src_slot, uint32_t src_x, uint32_t src_y, uint32_t factor, uint32_t dst_slot,
                  uint32_t dst_x, uint32_t dst_y, uint32_t width, uint32_t height);
// Writes the surface to `path` as a binary PPM (flushing to read it back):
// the texels with a nonzero red, green or blue, or -1.
int64_t ld_dump_surface_ppm(const char* path, const ld_surface* surface);
// The same picture handed to `write` in pieces (a false answer stops the
// writes, not the read-back).
using ld_ppm_writer = bool (*)(void* ctx, const void* data, size_t n);
int64_t ld_dump_surface_ppm_to(const ld_surface* surface, ld_ppm_writer write, void* ctx);
// The surface slot at `location` that starts at or below `offset` and holds the
// rectangle of width x height pixels at the offset's column and row of
// `pitch`; -1 none. *x and *y the rectangle's corner in the slot.
int32_t ld_find_surface_rect(uint32_t location, uint32_t offset, uint32_t pitch, uint32_t width, uint32_t height,
                             uint32_t* x, uint32_t* y);
// Marks a slot as written by a GPU copy.
void ld_mark_copy(uint32_t slot);
