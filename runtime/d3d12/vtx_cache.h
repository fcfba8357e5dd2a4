#pragma once
// The vertex caches: the per-draw cache of whole converted vertices, the block
// cache of packed vertex ranges keyed by a signature of their guest bytes, and
// the index replay's blobs; and the renderer's 64-bit hash.

#include "runtime/d3d12/vtx_fetch.h"

#include <cstdint>

struct vcache_entry;

// The renderer's seeded 64-bit hash (not XXH64's values).
uint64_t rsx_hash64(const void* data, uint64_t length, uint64_t seed);

// Per-draw cache: starts it for a draw (strip, fan, polygon, indexed triangles).
void vc_begin_draw();
// The draw's vertex as 16 float4, converted once per draw; null when the cache is off.
const vtx_vec4* vc_lookup(const rsx_state* state, uint32_t vertex);

// RSX_VTX_CACHE: 0 off, 1 on, 2 on with verification.
int rsx_vcache_mode();
uint64_t rsx_vcache_sig(const vtx_fetch_plan* plan, uint32_t mask, uint32_t stride, uint32_t lo, uint32_t hi);
vcache_entry* rsx_vcache_block(uint64_t key, uint32_t n, uint32_t mask, uint32_t stride, uint32_t lo, int32_t frame);
vcache_entry* rsx_vcache_begin(const vtx_fetch_plan* plan, uint32_t mask, uint32_t stride, uint32_t lo, uint32_t hi,
                               int32_t frame);
vcache_entry* vc_alloc(uint64_t key, uint64_t size, int32_t frame);
uint64_t rsx_vcache_plan_sig(const vtx_fetch_plan* plan, uint32_t mask, uint32_t stride);
uint64_t rsx_vcache_gather(const vtx_fetch_plan* plan, const uint32_t* vertices, uint32_t count);
uint8_t* rsx_vcache_blob_find(uint64_t key, int32_t frame, uint32_t* length);
uint8_t* rsx_vcache_blob_put(uint64_t key, uint32_t length, int32_t frame);

// The block path of read_vp_vertex_to. At a plan rebuild: the draw's block
// state is reset and, with the cache on, the draw's signature computed.
void vcb_plan_rebuilt(const rsx_state* state, const vtx_fetch_plan* plan);
// Answers the vertex from the draw's block (filling it when invalid); false
// when the draw has no block, or the vertex lies outside it, or the layout differs.
bool vcb_read(const rsx_state* state, uint32_t vertex, vtx_vec4* out, uint8_t* packed);

// Index replay.
void vtx_draw_sync_ix(const rsx_state* state);
int ixr_scratch(uint32_t count);
extern uint64_t s_ixr_psig;
extern uint64_t s_ixr_chain;

// The 17 counters of the "[RSX_CACHE]" report, in its order.
extern uint64_t rsx_vcache_stat[17];

void vtx_cache_reset_for_tests();
