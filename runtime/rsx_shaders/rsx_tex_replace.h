#pragma once
// Replacement textures in the texture cache: a slot whose texture has an
// entry in the pack index gets the entry's image instead, loaded by
// background threads (TEX_REPLACE_ASYNC, 2 by default) while the guest
// texture is shown, fitted to the texture's mips, refused when its aspect
// differs or the slots' replacement bytes would pass TEX_REPLACE_MB, and kept
// in a RAM cache (TEX_REPLACE_RAM_MB) for textures that come back. An entry
// that fails for any reason is marked for good and the guest texture stays.
//
// The job table, the RAM cache and the slots belong to the frame-clock
// thread; the loaders touch only the queue, their job and the done count.
// Replaced resources and upload buffers go through the renderer's deferred
// release; one it has no room for is kept here and offered again.

#include <cstdint>

struct tex_cache_slot;
struct trp_entry;

// Up to this many background loads are in flight; more load on the frame thread.
inline constexpr uint32_t TEXREP_JOBS = 192;
// Frames an unclaimed finished load waits before its image moves to the RAM cache.
inline constexpr uint64_t TEXREP_JOB_KEEP_FRAMES = 600;

// 1 when `slot` now holds the entry's image, 0 when it does not (yet). `levels`
// is the guest texture's mip count.
int texrep_apply(tex_cache_slot& slot, trp_entry* entry, uint32_t width, uint32_t height, uint32_t levels);

struct texrep_stats {
    uint32_t ram_hits, ram_loads;   // RAM cache hits; images loaded from files
    uint32_t ram_entries;
    uint64_t ram_bytes;
    uint32_t queued, applied, sync; // background jobs; applied from them; loaded on the frame thread (table full)
    uint32_t jobs;                  // in the table now
    uint32_t loaders;               // threads running; -1 before the first application as 0
    int32_t mode;                   // -1 before the first application, 1 background, 0 on the frame thread
    uint32_t done;                  // finished background loads
    uint32_t kept;                  // objects the deferred release had no room for
    double apply_seconds;           // time in texrep_apply
    uint32_t apply_calls;
};
texrep_stats texrep_stats_now();
