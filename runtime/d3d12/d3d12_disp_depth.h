#pragma once
// The display-depth copies that draws sampling the display's depth read: copy
// 0 the bytes of a D24S8 pixel as A8R8G8B8, copy 1 the depth as R32_FLOAT.
// Frame-clock thread only.

#include <cstdint>

// At the start of every replay: counts the batch and prints the display-depth
// statistics line when it is due (RSX_DISPZ_DBG).
void d3d12_dispz_batch_start();

// Before a draw: refreshes each copy that disp_depth_mask names (bits 0-15
// copy 0, bits 16-31 copy 1) whose contents are older than marks.dispz_gen. The
// number of copies that were due; the caller restores its root signature,
// heaps and sampler tables when it is nonzero.
uint32_t d3d12_dispz_refresh(uint32_t disp_depth_mask);
