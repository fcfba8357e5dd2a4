#pragma once
// The SPU function registry (LS address and image id to translated function)
// and the per-thread lookup memo and dispatch cache over it.

#include "runtime/spu/spu_recomp.h"

#include <cstdint>

struct spu_fn_registry_entry {
    uint32_t address;
    spu_fn fn;
    int32_t image_id;   // 0: untagged, serves any image
};

inline constexpr uint32_t SPU_FN_REGISTRY_MAX = 262144;

// The function registered for `address` under `image_id` (0 matches any), or null.
spu_fn spu_lookup(uint32_t address, uint32_t image_id);
// Image id of the first entry for the address, -1 when none.
int32_t spu_image_of_function(uint32_t address);
// 1 when the first entry for the address has a non-negative image id.
int spu_have_function(uint32_t address);
uint32_t spu_registry_size();
// 0 past the end; else fills the given outputs and answers 1.
int spu_registry_entry(uint32_t index, spu_fn* fn, uint32_t* address);
// The function for a running context (overlay windows, task image, overlay
// image, own image), through the per-thread memo; `relocated` is set when a
// relocated window served it.
spu_fn spu_lifted_lookup_full(spu_context* ctx, uint32_t address, uint32_t* relocated);
// The same through the per-thread dispatch cache.
spu_fn spu_lifted_lookup(spu_context* ctx, uint32_t address);
void spu_dcache_shadow_stats();

struct spu_dcache_counters {
    uint64_t hits, misses, mismatches;
};
spu_dcache_counters spu_dcache_shadow_counters();

// Tests only: empties the registry, then as spu_dcache_reset_for_tests.
void spu_fn_registry_reset_for_tests();
// Tests only: forgets the cache mode, the shadow counters, the cross-image
// reports and the calling thread's memo and cache.
void spu_dcache_reset_for_tests();
// Tests only: the registry's entries as they stand, to put the start-up
// registrations back after a test that replaced them.
uint32_t spu_fn_registry_snapshot(spu_fn_registry_entry* out, uint32_t max);
