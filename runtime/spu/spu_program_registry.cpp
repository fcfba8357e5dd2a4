// The SPU program registry. The table is constinit storage so that the static
// constructors of translated units, which fill it before main, can never be
// undone by a later initialiser.
#include "runtime/spu/spu_program_registry.h"

#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/spu/spu_log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

struct workload_switches {
    host_switch miss_fatal{"SPU_MISS_FATAL", host_switch_kind::flag, host_floor::firmware, "off",
                           "1: a dispatch of an SPU program without a translated image aborts the process"};
};
HOST_SWITCHES(workload_switches) s_sw;

constexpr uint32_t kCacheSlots = 8;
constexpr uint32_t kSeenMax = 64;

// A slot matches only when address, length and quick hash all agree. The quick hash is what
// notices that a buffer at the same address now holds another program, so an address match alone
// must never return the fingerprint.
struct spu_fp_slot {
    const void* bytes;
    uint64_t length;
    uint64_t quick;
    uint64_t fingerprint;
};

// The cache and the miss list each have their own lock, and no function holds both at once. The
// registry and its count have none: registration and lookup touch them directly.
struct spu_program_state {
    spu_workload_img registry[SPU_WORKLOAD_MAX];
    uint32_t count;
    // The fingerprint cache, under its spin lock.
    std::atomic<int> fp_lock;
    spu_fp_slot fp[kCacheSlots];
    // Counts up without being reduced; the slot is this modulo 8. Wrapping at 2^32 keeps the
    // rotation intact because 8 divides 2^32.
    uint32_t fp_next;
    std::atomic<uint64_t> fp_hits;
    // The miss list, under its spin flag.
    std::atomic<int> miss_lock;
    uint64_t seen[kSeenMax];
    uint32_t nseen;
};
constinit spu_program_state s_prog{};

// Acquire here pairs with the release in spin_unlock, so the next holder sees all writes of the
// last one. Not recursive: taking the same lock twice on one thread would spin forever.
void spin_lock(std::atomic<int>& lock)
{
    while (lock.exchange(1, std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

void spin_unlock(std::atomic<int>& lock)
{
    lock.store(0, std::memory_order_release);
}

// FNV-1a from a given state `h`, so a hash can be continued over a further range; quick_hash uses
// that for its tail.
uint64_t fnv_bytes(uint64_t h, const uint8_t* p, uint64_t n)
{
    for (uint64_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * SPU_FP_PRIME;
    return h;
}

// Reads every byte, so a change anywhere counts, but multiplies once per 8 bytes instead of once
// per byte. With n = 100, three blocks cover 96 bytes and fnv_bytes takes the last 4. The result
// serves only as a cache key and is never compared with a registered fingerprint.
uint64_t quick_hash(const uint8_t* p, uint64_t n)
{
    if (n < 32)
        return fnv_bytes(n ^ 0xAF4D1B3F837D0A46ull, p, n);
    uint64_t lane[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull};
    const uint64_t blocks = n / 32;
    for (uint64_t b = 0; b < blocks; ++b) {
        for (int k = 0; k < 4; ++k) {
            uint64_t word;
            std::memcpy(&word, p + 32 * b + 8 * k, 8);   // little-endian read on this host
            lane[k] = (lane[k] ^ word) * SPU_FP_PRIME;
            // A multiplication carries only towards higher bits; the shift brings the high bits
            // down so that they affect the low ones in the next round.
            lane[k] ^= lane[k] >> 29;
        }
    }
    // The differing multipliers make the lanes' order matter; a plain XOR would give the same
    // value for swapped lanes.
    const uint64_t q = lane[0] ^ n ^ (lane[1] * 3) ^ (lane[2] * 5) ^ (lane[3] * 7);
    return fnv_bytes(q, p + 32 * blocks, n - 32 * blocks);
}

spu_workload_img* find_entry(uint64_t fingerprint)
{
    for (uint32_t i = 0; i < s_prog.count; ++i)
        if (s_prog.registry[i].fingerprint == fingerprint)
            return &s_prog.registry[i];
    return nullptr;
}

// Plain registration steps: update, refuse when full, append.
spu_workload_img* register_plain(uint64_t fingerprint, spu_fn entry, int32_t image_id, const char* name)
{
    // Updating in place keeps fingerprints unique and the entry's index stable. It comes before
    // the capacity check, so a known program can still be changed when the table is full.
    if (spu_workload_img* e = find_entry(fingerprint)) {
        e->entry = entry;
        e->image_id = image_id;
        e->name = name;
        return e;
    }
    if (s_prog.count >= SPU_WORKLOAD_MAX) {
        host_log(k_log_spu_workload, "registry full (%u); dropping '%s'\n", SPU_WORKLOAD_MAX, name ? name : "?");
        return nullptr;
    }
    // The trailing zeros are the image size and the mask; a mask length of 0 marks an entry that
    // the masked search skips.
    spu_workload_img* e = &s_prog.registry[s_prog.count++];
    *e = {fingerprint, entry, image_id, name, 0, 0, 0};
    return e;
}

} // namespace

uint64_t spu_workload_fingerprint(const void* bytes, uint64_t length)
{
    return fnv_bytes(SPU_FP_BASIS, static_cast<const uint8_t*>(bytes), length);
}

// Masked bytes count as zeros: the XOR is skipped but the multiplication stays, so later bytes
// keep their positions' weight. With offset 16 and mask length 4, bytes 16 to 19 have no
// influence. A mask length of 0 gives the same value as spu_workload_fingerprint.
uint64_t spu_workload_fingerprint_masked(const void* bytes, uint64_t length, uint32_t offset, uint32_t mask_length)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    // Summed in 64 bits, so a large offset plus length cannot wrap to a small end.
    const uint64_t end = uint64_t(offset) + mask_length;
    uint64_t h = SPU_FP_BASIS;
    for (uint64_t i = 0; i < length; ++i) {
        if (i < offset || i >= end)
            h ^= p[i];
        h *= SPU_FP_PRIME;
    }
    return h;
}

uint64_t spu_workload_fingerprint_cached(const void* bytes, uint64_t length)
{
    const uint64_t q = quick_hash(static_cast<const uint8_t*>(bytes), length);
    spin_lock(s_prog.fp_lock);
    for (const spu_fp_slot& s : s_prog.fp) {
        if (s.bytes == bytes && s.length == length && s.quick == q) {
            const uint64_t fp = s.fingerprint;
            spin_unlock(s_prog.fp_lock);
            s_prog.fp_hits.fetch_add(1, std::memory_order_relaxed);
            return fp;
        }
    }
    spin_unlock(s_prog.fp_lock);
    // Hashed outside the lock so that other threads' lookups need not wait. Two threads missing on
    // the same bytes both compute and store the same value, which costs only a slot.
    const uint64_t fp = spu_workload_fingerprint(bytes, length);
    spin_lock(s_prog.fp_lock);
    // Replacement is round robin: the ninth miss overwrites the first slot, however recently that
    // one was hit.
    s_prog.fp[s_prog.fp_next++ % kCacheSlots] = {bytes, length, q, fp};
    spin_unlock(s_prog.fp_lock);
    return fp;
}

void spu_workload_register_img(uint64_t fingerprint, spu_fn entry, int32_t image_id, const char* name)
{
    if (entry)
        register_plain(fingerprint, entry, image_id, name);
}

void spu_workload_register(uint64_t fingerprint, spu_fn entry, const char* name)
{
    spu_workload_register_img(fingerprint, entry, 0, name);
}

void spu_workload_register_img_masked(uint64_t fingerprint, spu_fn entry, int32_t image_id, const char* name,
                                      uint32_t image_size, uint32_t mask_offset, uint32_t mask_length)
{
    // The offset is checked first, so the subtraction cannot wrap. Size 0x100 with area 0xF0+0x20
    // fails because 0x20 exceeds the remaining 0x10.
    if (image_size == 0 || mask_length == 0 || mask_offset > image_size || mask_length > image_size - mask_offset ||
        !entry) {
        host_log(k_log_spu_workload, "bad masked registration '%s' (size 0x%X, area 0x%X+0x%X)\n",
                 name ? name : "?", image_size, mask_offset, mask_length);
        return;
    }
    // Null means the table was full and nothing was added, so there is no mask to fill in.
    if (spu_workload_img* e = register_plain(fingerprint, entry, image_id, name)) {
        e->image_size = image_size;
        e->mask_offset = mask_offset;
        e->mask_length = mask_length;
    }
}

spu_fn spu_workload_find(uint64_t fingerprint)
{
    const spu_workload_img* e = find_entry(fingerprint);
    return e ? e->entry : nullptr;
}

spu_fn spu_workload_find_img(uint64_t fingerprint, int32_t* image_id)
{
    const spu_workload_img* e = find_entry(fingerprint);
    // A miss writes 0, which is also the ID spu_workload_register gives; only the returned
    // function tells the two apart.
    if (image_id)
        *image_id = e ? e->image_id : 0;
    return e ? e->entry : nullptr;
}

// Each masked entry has its own area, so the bytes are hashed anew for every candidate; comparing
// sizes first avoids most needless passes. On a miss `image_id` becomes 0 but `fingerprint` is
// left untouched.
spu_fn spu_workload_find_img_masked(const void* bytes, uint64_t length, uint64_t* fingerprint, int32_t* image_id)
{
    for (uint32_t i = 0; i < s_prog.count; ++i) {
        const spu_workload_img& e = s_prog.registry[i];
        if (e.mask_length == 0 || e.image_size != length)
            continue;
        const uint64_t fp = spu_workload_fingerprint_masked(bytes, length, e.mask_offset, e.mask_length);
        if (fp == e.fingerprint) {
            if (fingerprint)
                *fingerprint = fp;
            if (image_id)
                *image_id = e.image_id;
            return e.entry;
        }
    }
    if (image_id)
        *image_id = 0;
    return nullptr;
}

uint32_t spu_workload_count()
{
    return s_prog.count;
}

const spu_workload_img* spu_workload_at(uint32_t index)
{
    return index < s_prog.count ? &s_prog.registry[index] : nullptr;
}

void spu_workload_report_miss(const char* kind, uint64_t fingerprint, uint32_t size, uint32_t owner)
{
    spin_lock(s_prog.miss_lock);
    bool fresh = true;
    for (uint32_t i = 0; i < s_prog.nseen; ++i)
        if (s_prog.seen[i] == fingerprint)
            fresh = false;
    // Once 64 fingerprints are held, a further one is not recorded and so counts as fresh at each
    // miss.
    if (fresh && s_prog.nseen < kSeenMax)
        s_prog.seen[s_prog.nseen++] = fingerprint;
    spin_unlock(s_prog.miss_lock);
    const bool fatal = s_sw.miss_fatal.first_char() == '1';
    // A fatal miss is logged even when already seen, so the abort below always has its reason in
    // the log.
    if (fresh || fatal) {
        host_log(k_log_spu_workload,
                 "ERROR: %s dispatch of an SPU program with no lifted image (fp=0x%016llX size=%u "
                 "owner=0x%08X) -- the program is DROPPED and will never run; anything waiting on it stalls. Lift "
                 "and register this image (build_spu_workloads --input). Reported once per program; "
                 "SPU_MISS_FATAL=1 aborts.\n",
                 kind, static_cast<unsigned long long>(fingerprint), size, owner);
        host_log_flush(host_log_stream::err);
    }
    if (fatal)
        std::abort();
}

uint64_t spu_workload_cache_hits()
{
    return s_prog.fp_hits.load(std::memory_order_relaxed);
}

void spu_workload_reset_for_tests(uint32_t drop_from)
{
    // Keeps the entries below `drop_from`; a value at or above the count keeps them all. Dropped
    // entries are not cleared, since lookups stop at the count and an append overwrites them.
    if (drop_from < s_prog.count)
        s_prog.count = drop_from;
    spin_lock(s_prog.fp_lock);
    std::memset(s_prog.fp, 0, sizeof s_prog.fp);
    s_prog.fp_next = 0;
    spin_unlock(s_prog.fp_lock);
    s_prog.fp_hits.store(0, std::memory_order_relaxed);
    spin_lock(s_prog.miss_lock);
    s_prog.nseen = 0;
    spin_unlock(s_prog.miss_lock);
}

namespace {

// The cache and the miss list forgotten; the start-up registrations stay.
void workload_reset()
{
    // The count can never exceed UINT32_MAX, so no registration is dropped.
    spu_workload_reset_for_tests(UINT32_MAX);
}

} // namespace

HOST_STATE_UNIT(spu_workload, host_floor::firmware, workload_reset);
