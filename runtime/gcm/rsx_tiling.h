#pragma once
// RSX tiling: the tiled regions the CPU paths address through.

#include <cstdint>

// Sets tiled region `index` (0..14); a size of 0 empties it.
void rsx_tiling_set(uint32_t index, uint32_t location, uint32_t offset, uint32_t size, uint32_t pitch,
                    uint32_t bank);
