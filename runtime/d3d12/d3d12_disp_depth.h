#pragma once
// The display-depth copies that draws sampling the display's depth read: copy
// 0 the bytes of a D24S8 pixel as A8R8G8B8, copy 1 the depth as R32_FLOAT.
// Frame-clock thread only.

#include <cstdint>

struct draw_record;
struct gpu_resource;

// At the start of every replay: counts the batch and prints the display-depth
// statistics line when it is due (RSX_DISPZ_DBG).
void d3d12_dispz_batch_start();

// Before a draw: refreshes each copy that disp_depth_mask names (bits 0-15
// copy 0, bits 16-31 copy 1) whose contents are older than marks.dispz_gen. The
// number of copies that were due; the caller restores its root signature,
// heaps and sampler tables when it is nonzero.
uint32_t d3d12_dispz_refresh(uint32_t disp_depth_mask);

// The copy a unit of texture format `tex_format` and size width x height
// samples: the float copy when (tex_format & 0x9C) = 0x90, else the 8-bit copy,
// made or resized to that size. False when the copies cannot be made or the
// size is outside 1..4096. `record` and `unit` name the binding that asks, for
// RSX_DISPZ_DBG's line of the first binding of each of the first 32 programs;
// callers that bind no draw pass none.
struct d3d12_dispz_view {
    gpu_resource* resource;
    uint32_t format;   // DXGI
    bool is_float;
};
bool d3d12_dispz_copy_get(uint32_t tex_format, uint32_t width, uint32_t height, d3d12_dispz_view* out,
                          const draw_record* record = nullptr, uint32_t unit = 0);

// The copies and the pass's objects (dispz in d3d12_renderer.h), for the
// reports and the tests.
struct d3d12_display_depth;
const d3d12_display_depth& d3d12_dispz_copies_view();
// Shutdown, after the last GPU wait: releases the copies and the pass's objects.
void d3d12_dispz_release_all();
