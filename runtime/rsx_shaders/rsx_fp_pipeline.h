#pragma once
// Fragment pipelines of the translated-program path: the draw's vertex shader,
// its guest fragment program translated and fixed up, and the fixed-function
// state of the draw, built once per pso_key and kept in a 256-entry cache.
// Frame-clock thread only; the pipeline workers see only the copies in a job.

#include "runtime/host/gpu/gpu.h"
#include "runtime/rsx_shaders/rsx_pso_key.h"

#include <cstdint>

inline constexpr uint32_t RSX_PSO_CACHE_SIZE = 256;

struct pso_cache_entry {
    pso_key key;                 // fp: the first program word it was built for
    gpu_pipeline_state* pso;     // owned by the entry
};

// The cache, the prefetch flag and the counters the replay and the reports read.
struct rsx_fp_pipelines {
    pso_cache_entry pso_cache[RSX_PSO_CACHE_SIZE];
    int32_t pso_count;
    uint32_t s_fp_prefetch;       // nonzero: answer from the cache only, queue misses on the workers;
                                  // 2: also leave a draw whose vertex shader is still compiling
    uint32_t s_fp_evictions;      // cache evictions so far
    uint32_t s_perf_pso_calls;    // lookups
    uint32_t s_perf_pso_miss;     // lookups that had to build
    uint64_t s_perf_pso_hashbytes;
};
// The cache and its counters, as the last lookup left them.
[[gnu::const]] const rsx_fp_pipelines& rsx_fp_pipelines_view();
// The "[PERF]" line's lookups, misses and hashed bytes since the last call.
void rsx_fp_take_perf(uint32_t* calls, uint32_t* misses, uint64_t* hashbytes);
// The replay's prefetch: while on, lookups answer from the cache only and
// queue their misses on the workers.
void rsx_fp_set_prefetch(bool on);
// The prefetch of a draw as it is recorded, which gives the workers the time
// until the replay: as the replay's prefetch, except that a draw whose vertex
// shader is still compiling is left to the replay's prefetch, never waited for.
void rsx_fp_set_record_prefetch(bool on);

// The pipeline of a draw (owned by the cache), or null. Arguments in the order
// of pso_key; dims points to 16 triples, read only when units is nonzero.
gpu_pipeline_state* vp_get_fp_pso(int32_t vs_slot, uint32_t fp, uint32_t blend, int32_t rt_count, uint32_t rt_format,
                                  uint32_t control, uint32_t color_mask, uint32_t flags, uint32_t cube_mask,
                                  uint32_t units, const rsx_pso_dims* dims, uint64_t zs, uint64_t shadow);

// Appends a pipeline built by a worker (takes ownership). A full cache evicts
// entry 0; an evicted pipeline is released only once no recorded or executing
// command list can use it.
void fp_pso_cache_insert(const pso_key& key, gpu_pipeline_state* pso);
// The first entry whose key is equal to key (pso_key_equal), or -1: what a
// scan of the entries in order finds, answered through the index beside them.
int32_t fp_pso_cache_find(const pso_key& key);

// The description of a pipeline of key (its pixel shader left empty) with the
// caller's colour target count before clamping, vertex shader code vs and the
// 16 input elements written to elements.
void fp_pso_describe(const pso_key& key, int32_t rt_count, gpu_blob* vs, gpu_graphics_pipeline_state_desc* desc,
                     gpu_input_element_desc elements[RSX_INPUT_ELEMENTS]);

// Declares the units of cube_mask (0..3) that the text declares one by one as
// 2D textures as cube textures, in place (the declaration keeps its length).
// The number of units of the mask the text then declares as cube textures.
int32_t fp_apply_cube_units(char* text, uint32_t cube_mask);

// The fragment text of the last build.
const char* fp_pso_text();

// Shutdown, after the renderer's last GPU wait: releases every cached pipeline.
void rsx_fp_pipelines_release_all();
