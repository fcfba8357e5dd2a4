#pragma once
// The sampler of a texture unit: the slot of d3d.sampler_heap that holds the
// Direct3D 12 sampler for the unit's registers and mip skip. A disabled unit
// gets the default slot (0 for unit 0, 1 for the others). Each new state gets
// the next slot for the rest of the run; when the heap is full new states take
// the default slot. Frame-clock thread.

#include "runtime/host/gpu/gpu.h"

#include <cstdint>

struct bound_tex_unit;

// What a sampler is made from: the unit's wrap modes, filter, LOD limits and
// anisotropy (with the mip skip), and its border colour when a wrap mode uses it.
struct d3d12_sampler_key {
    uint32_t address;   // wrap modes of s, t, r (bits 0-3, 8-11, 16-19)
    uint32_t filter;    // LOD bias (bits 0-12), minification (16-18), magnification (24-26)
    uint32_t control;   // bit 31: guest LOD limits (19-30 min, 7-18 max), 4-6 anisotropy, 0-3 mip skip
    uint32_t border;    // ARGB, 0 unless a wrap mode is border
    bool operator==(const d3d12_sampler_key&) const = default;
};
static_assert(sizeof(d3d12_sampler_key) == 16);

// The bucket index over the heap's keys: twice the heap's slots, so it is never
// more than half full.
inline constexpr uint32_t D3D12_SAMPLER_BUCKETS = 4096;

uint32_t vp_sampler(const bound_tex_unit& tex, uint32_t mip_skip, uint32_t unit);

// The key of a unit's registers; `guest_mips` (RSX_GUEST_MIPS, which vp_sampler
// reads once per renderer) decides whether the LOD limits and the skip count.
d3d12_sampler_key d3d12_sampler_key_of(const bound_tex_unit& tex, uint32_t mip_skip, bool guest_mips);
// The sampler a key describes.
gpu_sampler_desc rsx_sampler_desc(const d3d12_sampler_key& key);
