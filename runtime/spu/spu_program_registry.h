#pragma once
// The SPU program registry: SPU program fingerprints (FNV-1a with the
// registry's own basis, plain and masked), the translated units' entries by
// fingerprint, the fingerprint cache and the once-per-program miss report.

#include "runtime/spu/spu_recomp.h"

#include <cstdint>

inline constexpr uint64_t SPU_FP_BASIS = 0x14650FB0739D0383ull;
inline constexpr uint64_t SPU_FP_PRIME = 0x100000001B3ull;
inline constexpr uint32_t SPU_WORKLOAD_MAX = 256;

struct spu_workload_img {
    uint64_t fingerprint;
    spu_fn entry;
    int32_t image_id;
    const char* name;
    uint32_t image_size;    // masked entries: the exact image length
    uint32_t mask_offset;
    uint32_t mask_length;   // 0: a plain entry
};

uint64_t spu_workload_fingerprint(const void* bytes, uint64_t length);
uint64_t spu_workload_fingerprint_masked(const void* bytes, uint64_t length, uint32_t offset, uint32_t mask_length);
uint64_t spu_workload_fingerprint_cached(const void* bytes, uint64_t length);
void spu_workload_register(uint64_t fingerprint, spu_fn entry, const char* name);
void spu_workload_register_img_masked(uint64_t fingerprint, spu_fn entry, int32_t image_id, const char* name,
                                      uint32_t image_size, uint32_t mask_offset, uint32_t mask_length);
spu_fn spu_workload_find(uint64_t fingerprint);
spu_fn spu_workload_find_img(uint64_t fingerprint, int32_t* image_id);
spu_fn spu_workload_find_img_masked(const void* bytes, uint64_t length, uint64_t* fingerprint, int32_t* image_id);
uint32_t spu_workload_count();
// The entry at `index` in registration order, null past the end.
const spu_workload_img* spu_workload_at(uint32_t index);
void spu_workload_report_miss(const char* kind, uint64_t fingerprint, uint32_t size, uint32_t owner);

// Tests only: the cache's hits since start (or the last reset) and a reset of
// the cache and the miss list; `drop_from` forgets the entries registered
// after the first `drop_from` (the start-up registrations stay).
uint64_t spu_workload_cache_hits();
void spu_workload_reset_for_tests(uint32_t drop_from);
