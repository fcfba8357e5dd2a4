#pragma once
// The SPU function registry (LS address and image id to translated function)
// and the per-thread lookup memo and dispatch cache over it.

#include "runtime/spu/spu_recomp.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// function (in an array beside the keys, so that one base register and the
// slot index reach both) and every key the full resolution depends on,
// packed into two 16-byte words so that a hit is two vector compares:
//   ctx_key  {ovl_image, dcache_id, ovl_gen, task_image}: the context's 16
//            bytes from `reloc_delta` on (one aligned load) with `ovl_image` in
//            place of `reloc_delta`, which is no key,
//   pc_key   {address, registry count + 1, image_id, 0}; the count word
//            carries SPU_DCACHE_RELOCATED for a slot that a relocated window
//            filled, which only the out-of-line path takes: it restores
//            `reloc_delta` from word 3, which holds it in such a slot.
// A slot is either all zero or filled with a non-null function: the count
// word of a filled slot is never 0, so equal keys imply a function.
struct alignas(32) spu_dcache_slot {
    uint32_t ctx_key[4];
    uint32_t pc_key[4];
};
inline constexpr uint32_t SPU_DCACHE_SLOTS = 512;
inline constexpr uint32_t SPU_DCACHE_RELOCATED = 0x80000000u;
inline constexpr size_t SPU_DCACHE_CTX_KEY_AT = offsetof(spu_context, reloc_delta);
static_assert(SPU_DCACHE_CTX_KEY_AT % 16 == 0 && alignof(spu_context) >= 16);
static_assert(offsetof(spu_context, dcache_id) == SPU_DCACHE_CTX_KEY_AT + 4 &&
              offsetof(spu_context, ovl_gen) == SPU_DCACHE_CTX_KEY_AT + 8 &&
              offsetof(spu_context, task_image) == SPU_DCACHE_CTX_KEY_AT + 12);
static_assert(SPU_FN_REGISTRY_MAX + 1 < SPU_DCACHE_RELOCATED);
struct spu_dcache_table {
    spu_dcache_slot slot[SPU_DCACHE_SLOTS];
    spu_fn fn[SPU_DCACHE_SLOTS];
};
extern constinit thread_local spu_dcache_table t_spu_dcache;
// Entries registered so far (also the generation of every memo slot).
extern constinit uint32_t g_spu_fn_registry_count;
// SPU_DISPATCH_CACHE: -1 unread, 0 off, 1 on, 2 shadow.
extern std::atomic<int> g_spu_dcache_mode;
// What a slot's count word must equal for the inline hit: the registry count
// + 1 while the mode is on, ~0 otherwise (no slot holds it), so the inline
// path needs no mode test and a registration invalidates every slot.
// It sits in the upper half of a 64-bit word, the lower half 0: or-ed with an
// address it is the first two words of `pc_key` in one register.
extern std::atomic<uint64_t> g_spu_dcache_gen;

inline uint32_t spu_dcache_index(const spu_context* ctx, uint32_t address)
{
    return ((address >> 2) ^ (ctx->dcache_id * 433u)) & (SPU_DCACHE_SLOTS - 1);
}

// The inline hit: every key equal to the current one, `gen` being
// g_spu_dcache_gen (so a function is there). A context without its id yet
// (dcache_id 0) never hits: slots are filled under nonzero ids only.
inline bool spu_dcache_fast_hit(const spu_dcache_slot& s, const spu_context* ctx, uint32_t address, uint64_t gen)
{
#if defined(__SSE2__) && defined(__x86_64__)
    const __m128 from_ctx = _mm_castsi128_ps(_mm_load_si128(
        reinterpret_cast<const __m128i*>(reinterpret_cast<const char*>(ctx) + SPU_DCACHE_CTX_KEY_AT)));
    const __m128i c = _mm_castps_si128(_mm_move_ss(from_ctx, _mm_castsi128_ps(_mm_cvtsi32_si128(ctx->ovl_image))));
    const __m128i p = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<int64_t>(gen | address)),
                                         _mm_cvtsi32_si128(ctx->image_id));
    const __m128i eq = _mm_and_si128(_mm_cmpeq_epi32(c, _mm_load_si128(reinterpret_cast<const __m128i*>(s.ctx_key))),
                                     _mm_cmpeq_epi32(p, _mm_load_si128(reinterpret_cast<const __m128i*>(s.pc_key))));
    return _mm_movemask_epi8(eq) == 0xFFFF;
#else
    const uint32_t differ = (s.ctx_key[0] ^ static_cast<uint32_t>(ctx->ovl_image)) | (s.ctx_key[1] ^ ctx->dcache_id) |
                            (s.ctx_key[2] ^ ctx->ovl_gen) | (s.ctx_key[3] ^ static_cast<uint32_t>(ctx->task_image)) |
                            (s.pc_key[0] ^ address) | (s.pc_key[1] ^ static_cast<uint32_t>(gen >> 32)) |
                            (s.pc_key[2] ^ static_cast<uint32_t>(ctx->image_id)) | s.pc_key[3];
    return differ == 0;
#endif
}

// Everything but a plain hit: the cache modes, the context's id, relocated
// slots, misses.
spu_fn spu_lifted_lookup_slow(spu_context* ctx, uint32_t address);

// The function for a running context through the per-thread dispatch cache;
// the hit is inline.
inline spu_fn spu_lifted_lookup(spu_context* ctx, uint32_t address)
{
    if (ctx) {
        const uint32_t i = spu_dcache_index(ctx, address);
        if (spu_dcache_fast_hit(t_spu_dcache.slot[i], ctx, address, g_spu_dcache_gen.load(std::memory_order_relaxed)))
            [[likely]] return t_spu_dcache.fn[i];
    }
    return spu_lifted_lookup_slow(ctx, address);
}
void spu_dcache_shadow_stats();

struct spu_dcache_counters {
    uint64_t hits, misses, mismatches;
};
spu_dcache_counters spu_dcache_shadow_counters();

// Tests only: empties the registry, and forgets the cache mode, the shadow
// counters, the cross-image reports and the calling thread's memo and cache
// (the last as every reset of the runtime does).
void spu_fn_registry_reset_for_tests();
// Tests only: the registry's entries as they stand, to put the start-up
// registrations back after a test that replaced them.
uint32_t spu_fn_registry_snapshot(spu_fn_registry_entry* out, uint32_t max);
