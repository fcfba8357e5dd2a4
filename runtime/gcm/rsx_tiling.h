#pragma once
// RSX tiling: the tiled regions of main memory that the GCM library declares,
// and the copies between a linear buffer and memory that may be tiled, through
// the caller's memory callbacks. Location 1 is main memory, the only tiled one.

#include <cstdint>

inline constexpr uint32_t RSX_TILE_REGIONS = 15;

struct rsx_tile_region {
    uint32_t offset, size, pitch, bank;
};

// The caller's memory: `ptr` answers a host pointer to `length` bytes at
// (location, offset) or null; `store` writes `length` bytes to such a pointer
// (null: a plain copy).
struct rsx_tiling_mem {
    uint8_t* (*ptr)(void* user, uint32_t location, uint32_t offset, uint32_t length);
    void (*store)(void* user, uint8_t* dst, const uint8_t* src, uint32_t length);
    void* user;
};

// Sets tiled region `index` (0..14; others are ignored) to {offset, size, pitch,
// bank & 3} when location is 1 and size and pitch are not 0, else empties it.
void rsx_tiling_set(uint32_t index, uint32_t location, uint32_t offset, uint32_t size, uint32_t pitch,
                    uint32_t bank);
// 1 while any region is bound.
uint32_t rsx_tiling_active();
// 1 when location is 1, size is not 0 and a bound region overlaps
// [offset, offset + size): the one with the lowest offset goes to `out`.
uint32_t rsx_tiling_find(uint32_t location, uint32_t offset, uint32_t size, rsx_tile_region* out);
// Copies `length` bytes between `buffer` and (location, offset), tiled inside
// bound regions and linear elsewhere: 1 when every byte was copied, 0 when some
// could not be (a read zero-fills those, a write skips them).
uint32_t rsx_tiled_read(const rsx_tiling_mem* mem, uint32_t location, uint32_t offset, void* buffer,
                        uint32_t length);
uint32_t rsx_tiled_write(const rsx_tiling_mem* mem, uint32_t location, uint32_t offset, const void* buffer,
                         uint32_t length);
// The span of tiled memory that the main-memory range [offset, offset + size)
// touches, widened to the 64 KiB-aligned bands of 64 rows of each region: 1 when
// a region is touched; otherwise the span is the range itself and the answer 0.
uint32_t rsx_tiling_footprint(uint32_t location, uint32_t offset, uint32_t size, uint32_t* out_start,
                              uint32_t* out_length);
// 1 when the main-memory rectangle of size × max(rows, 1) bytes at offset
// (saturated to 32 bits) overlaps a bound region; 0 for local memory.
uint32_t gcm_rect_tiled(uint32_t is_local, uint32_t offset, uint32_t size, uint32_t rows);

// The pieces of the tiled mapping, for the tests: whether `pitch` is a tile
// pitch, and where the byte at linear offset `a` of `region` is stored.
bool rsx_tile_pitch_ok(uint32_t pitch);
uint64_t rsx_tiled_address(const rsx_tile_region& region, uint64_t a);
