#pragma once
// What the replay's prepass offers beyond its phase (d3d12_replay_phases.h):
// the fragment pipeline key of a record, the cube mask, and the test seams of
// the pipeline lookup and of the units part of the key. Frame-clock thread only.

#include "runtime/rsx_shaders/rsx_pso_key.h"

#include <cstdint>

struct draw_record;

// The arguments of vp_get_fp_pso for a record, in their order.
struct d3d12_fp_key {
    int32_t vs_slot;
    uint32_t fp, blend;
    int32_t rt_count;
    uint32_t rt_format, control, color_mask, flags, cube_mask, units;
    rsx_pso_dims dims[16];   // all zero when units is 0
    uint64_t zs, shadow;
};
d3d12_fp_key d3d12_dr_fp_key(const draw_record* r, uint32_t units, const rsx_pso_dims* dims);
bool d3d12_fp_key_equal(const d3d12_fp_key& a, const d3d12_fp_key& b);

// A draw just recorded: its pipeline, when neither the cache nor a pending job
// has it, is queued on the workers at once, so that it is built by the time
// the replay asks for it (as the replay's prefetch does, which asks again).
void d3d12_prefetch_recorded(const draw_record& r);

// Bit u (u = 0..3) for an enabled cube-map unit; 0 when RSX_CUBE_TEX is 0.
uint32_t dr_cube_mask(const draw_record* r);
// RSX_PSO_REUSE: on unless its first character is '0'.
bool pso_reuse_on();

// Test seams (null: the real function); they stay across the reset.
using d3d12_fp_lookup_fn = gpu_pipeline_state* (*)(int32_t, uint32_t, uint32_t, int32_t, uint32_t, uint32_t, uint32_t,
                                                   uint32_t, uint32_t, uint32_t, const rsx_pso_dims*, uint64_t,
                                                   uint64_t);
using d3d12_units_fn = uint32_t (*)(const draw_record*, rsx_pso_dims*);
void d3d12_prepass_set_seams_for_tests(d3d12_fp_lookup_fn lookup, d3d12_units_fn units);
// The units part of a record's key, through the seam.
uint32_t d3d12_key_units(const draw_record* r, rsx_pso_dims* dims);
