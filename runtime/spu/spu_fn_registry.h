#pragma once
// The SPU function registry (LS address and image id to translated function)
// and the per-thread lookup memo and dispatch cache over it.

#include "runtime/spu/spu_recomp.h"

#include <atomic>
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
// The per-thread dispatch cache: a slot per (address, context id) holding the
// function and every key the full resolution depends on.
struct spu_dcache_slot {
    spu_fn fn;
    uint32_t ctx_id;
    uint32_t address;
    uint32_t reg_count;
    uint32_t ovl_gen;
    uint32_t image_id;
    uint32_t ovl_image;
    uint32_t task_image;
    uint32_t relocated;
    int32_t reloc_delta;
};
inline constexpr uint32_t SPU_DCACHE_SLOTS = 512;
extern constinit thread_local spu_dcache_slot t_spu_dcache[SPU_DCACHE_SLOTS];
// Entries registered so far (also the generation of every memo slot).
extern constinit uint32_t g_spu_fn_registry_count;
// SPU_DISPATCH_CACHE: -1 unread, 0 off, 1 on, 2 shadow.
extern std::atomic<int> g_spu_dcache_mode;

inline spu_dcache_slot& spu_dcache_slot_of(const spu_context* ctx, uint32_t address)
{
    return t_spu_dcache[((address >> 2) ^ (ctx->dcache_id * 433u)) & (SPU_DCACHE_SLOTS - 1)];
}

// All eight keys in one test: a hit costs one branch.
inline bool spu_dcache_hit(const spu_dcache_slot& s, const spu_context* ctx, uint32_t address)
{
    const uint32_t differ = (s.ctx_id ^ ctx->dcache_id) | (s.address ^ address) |
                            (s.reg_count ^ g_spu_fn_registry_count) | (s.ovl_gen ^ ctx->ovl_gen) |
                            (s.image_id ^ static_cast<uint32_t>(ctx->image_id)) |
                            (s.ovl_image ^ static_cast<uint32_t>(ctx->ovl_image)) |
                            (s.task_image ^ static_cast<uint32_t>(ctx->task_image));
    return differ == 0 && s.fn != nullptr;
}

// Everything but a plain hit: the cache modes, the context's id, misses.
spu_fn spu_lifted_lookup_slow(spu_context* ctx, uint32_t address);

// The function for a running context through the per-thread dispatch cache;
// the hit is inline.
inline spu_fn spu_lifted_lookup(spu_context* ctx, uint32_t address)
{
    if (ctx && ctx->dcache_id != 0 && g_spu_dcache_mode.load(std::memory_order_relaxed) == 1) {
        const spu_dcache_slot& s = spu_dcache_slot_of(ctx, address);
        if (spu_dcache_hit(s, ctx, address) && !s.relocated)
            return s.fn;
    }
    return spu_lifted_lookup_slow(ctx, address);
}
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
