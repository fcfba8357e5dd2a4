#pragma once
// Offscreen colour targets and depth targets: before a batch is replayed, the
// targets pass makes sure that every colour surface, zeta surface and sampled
// depth target the batch names exists as a resource. Colour targets (64, keyed
// by RSX offset) are filled once from guest memory when created and evicted by
// a use-this-frame rule; the main depth buffer grows to the largest offscreen
// target; six depth-target slots hold the zeta surfaces of offscreen and
// depth-only passes, optionally at an integer shadow scale. A resource that the
// command list being recorded or unfinished GPU work may still use is never
// released at once: it goes through the deferred-release queue.
// Frame-clock thread only, inside the replay.

#include "runtime/host/gpu/gpu.h"

#include <cstdint>

struct draw_record;

inline constexpr uint32_t OFF_RT_NONE = 0xFFFFFFFFu;   // off_rt_get: no target
inline constexpr uint32_t D3D12_SRV_OFF_RT_BASE = 5;    // SRV 5 + i: offscreen target i
inline constexpr uint32_t D3D12_SRV_DS_SLOT_BASE = 70;  // SRVs 70 + 2s, 71 + 2s: slot s depth, stencil
inline constexpr uint32_t D3D12_SRV_DEPTH = 82;         // the main depth buffer's depth view
inline constexpr uint32_t D3D12_SRV_STENCIL = 83;       // and its stencil view
inline constexpr uint32_t D3D12_DEPTH_MAX_DIM = 16384;  // the depth buffer grows to at most this

// The DXGI format of an RSX colour surface format (its low 5 bits): 11 four
// halves, 12 four floats, 13 one float, anything else RGBA8.
gpu_format d3d12_rt_format(uint32_t rsx_format);

// The offscreen target for an RSX offset, created (and filled from guest
// memory) or re-created in place for another size or format; width or height 0
// means the back buffer's. Its index 0..63, or OFF_RT_NONE when the offset is
// 0, the heaps are missing, creation failed or all 64 are in use this frame.
// With `by_format` the format is a part of the key (a depth slot's colour
// copies share its offset, one of each format); *made tells whether the entry
// was made (or made again) by this call.
uint32_t off_rt_get(uint32_t offset, int32_t width, int32_t height, uint32_t rsx_format, bool by_format = false,
                    bool* made = nullptr);

// Grows the main depth buffer to cover a width x height target (each at most
// 16384); true when it covers it afterwards.
bool depth_ensure(uint32_t width, uint32_t height);

// The integer scale 1..4 of depth-only passes in the current frame
// (RSX_SHADOW_SCALE, RSX_SHADOW_FROM_FLIP).
uint32_t shadow_scale();
// The dimension to use for a record's depth target: times the scale when the
// record's zeta is one of the (first 8) scaled depth-only passes.
uint32_t shadow_ds_dim(const draw_record* r, uint32_t dimension);
// Whether a zeta offset is one of the scaled depth-only passes of this run.
bool d3d12_shadow_zeta_listed(uint32_t zeta);

// The targets pass of the replay, after the debug selections and before the
// prepass: colour targets, depth growth and depth slots of every
// translated-program record and clear, the records' depth-slot units reset,
// then the colour copies of the depth slots that draws sample.
void d3d12_targets_pass();

// Records a transition of all subresources to `want` when *state differs, and
// keeps the new state; false when nothing was recorded.
bool d3d12_transition(gpu_resource* resource, uint32_t* state, uint32_t want);

// DSCONV_DBG: the zeta offset whose depth targets and conversions are traced
// (hexadecimal, read once; 0 = off).
uint32_t dsconv_dbg_on();

// Shutdown, after the last GPU wait: releases every target, slot and the slots'
// view heap.
void d3d12_targets_release_all();
