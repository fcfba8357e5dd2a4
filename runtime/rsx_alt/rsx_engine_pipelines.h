#pragma once
// The draw engine's pipeline cache: for each draw one back-end pipeline, built
// from the guest's vertex and fragment programs translated and adjusted for
// the fixed-function state, keyed by a 64-bit hash of everything that shapes
// it. A failed build is kept too (handle 0), so a program that cannot be
// translated costs one attempt; the cache only grows, up to 8,192 entries.
//
// Runs on the command processor's thread with the rest of the engine.

#include "runtime/rsx_alt/rsx_dispatch.h"
#include "runtime/rsx_alt/rsx_vertex_fetch.h"

#include <cstdint>

struct eng_render_state;

inline constexpr uint64_t ENG_HASH_SEED = 0x14650FB0739D0383ull;

// What the draw sink gets for one draw.
struct eng_pipeline_result {
    uint32_t handle = 0;      // 0: drop the draw
    uint32_t samplers = 0;    // units the pixel shader samples
    uint64_t fp_hash = 0;
    uint32_t guest = 0;       // 1 when built from the guest's programs
    uint32_t number = 0;      // entry number plus 1, 0 when nothing was cached
};

// The pipeline of a draw. `depth_bounds_unit` is the texture unit of the
// depth-bounds substitution, or -1. The fragment constants are left in the
// engine's fp_consts / fp_const_count.
void eng_pipeline_get(const eng_render_state* rs, const rsx_vertex_layout_plan* layout, uint32_t target_count,
                      uint32_t format, const rsx_dsp_surface* surface, int32_t depth_bounds_unit,
                      eng_pipeline_result* out);

// The vertex program's hash: FNV-1a from ENG_HASH_SEED a 32-bit word a step,
// memoised for the 8 most recent programs of at most 8,704 bytes by pointer,
// length and content.
uint64_t eng_pipeline_vp_hash(const uint32_t* words, uint32_t bytes);
// The same without the memo.
uint64_t eng_pipeline_vp_hash_plain(const uint32_t* words, uint32_t bytes);

// 1 when an instruction up to the end bit transfers control to a target
// (BRA, BRI, CAL, CLI, BRB, CLB): its translation depends on the start slot.
int eng_vp_has_branch_targets(const uint32_t* words, uint32_t bytes);

// The bucket a key starts its probe at.
uint32_t eng_pipeline_bucket(uint64_t key);

// Releases every pipeline through the back end and empties the cache.
void eng_pipelines_release_all();
