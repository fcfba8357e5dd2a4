// The SPU function registry, its per-thread lookup memo and the per-thread
// dispatch cache. The registry is constinit storage: the static constructors
// of translated units fill it before main, and no later initialiser of this
// file can wipe what they registered.
#include "runtime/spu/spu_fn_registry.h"

#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_overlay.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Maps an SPU local-store address and an image id to a translated function, with two per-thread
// caches in front of the shared table. Translated units name their image with spu_begin_image,
// then spu_register_function appends each function to a hash chain and raises the registry count.
// A running context's lookup tries the inline cache hit, then spu_lifted_lookup_slow, then
// spu_lifted_lookup_full, which picks the image and asks the memo, and last the chain walk in
// spu_lookup. Both caches keep the count plus one as a generation, so a registration makes older
// slots stale without touching them.
struct registry_switches {
    host_switch dispatch_cache{"SPU_DISPATCH_CACHE", host_switch_kind::text, host_floor::firmware, "on",
                               "the per-thread cache of lifted-function lookups: 0 or off, shadow (checked against "
                               "the full lookup), or on"};
};
HOST_SWITCHES(registry_switches) s_sw;

// Bucket and memo slot counts must stay powers of two: the index is cut down with a mask of count
// - 1, not a division.
constexpr uint32_t kBuckets = 131072;
constexpr uint32_t kMemoSlots = 512;
constexpr uint32_t kCrossMax = 64;

// One image mismatch already reported: the address, the image asked for and the image whose
// function was served. Kept so that a repeat of the same three values stays out of the log.
struct spu_cross_triple {
    uint32_t address;
    uint32_t requested;
    int32_t serving;
};

// The all-zero state is an empty registry, because links hold index + 1 and 0 ends a chain. That
// lets registration work before any constructor of this unit could have run.
struct spu_fn_registry_state {
    spu_fn_registry_entry entries[SPU_FN_REGISTRY_MAX];
    uint32_t next[SPU_FN_REGISTRY_MAX];   // index + 1 of the next entry of the chain, 0 = end
    uint32_t head[kBuckets];              // index + 1, 0 = empty
    uint32_t tail[kBuckets];
    int32_t current_image;
    int full_reported;
    host_critical_section cross_lock;   // lookups on any SPU thread report through it
    spu_cross_triple cross[kCrossMax];
    uint32_t cross_n;
};
constinit spu_fn_registry_state s_reg{};

// Cache mode: -1 unread, 0 off, 1 on, 2 shadow. Shared counters of the shadow mode.
struct spu_dcache_state {
    // The last context id handed out; 0 is kept to mean that a context has none yet.
    std::atomic<uint32_t> next_id{0};
    std::atomic<uint64_t> hits{0};
    std::atomic<uint64_t> misses{0};
    std::atomic<uint64_t> mismatches{0};
    host_log_first mismatch_prints{16};
};
constinit spu_dcache_state s_dc{};

// A zeroed slot can never match, since the generation compared with it is the registry count + 1
// and so at least 1.
struct spu_memo_slot {
    uint32_t address;
    uint32_t generation;
    uint32_t image;
    spu_fn fn;
};
constinit thread_local spu_memo_slot t_lookup_memo[kMemoSlots]{};


uint32_t bucket_of(uint32_t address)
{
    // Drops the two low address bits and multiplies by an odd number, which keeps word addresses
    // below 0x80000 in separate buckets; a chain then holds the same code address under different
    // images. Example: 0x100 gives 64 * 96689 = 6188096, and the mask leaves bucket 27712.
    return ((address >> 2) * 96689u) & (kBuckets - 1);
}

void report_cross(uint32_t address, uint32_t requested, int32_t serving)
{
    host_cs_enter(&s_reg.cross_lock);
    for (uint32_t i = 0; i < s_reg.cross_n; ++i) {
        const spu_cross_triple& t = s_reg.cross[i];
        if (t.address == address && t.requested == requested && t.serving == serving) {
            host_cs_leave(&s_reg.cross_lock);
            return;
        }
    }
    // A full table stops remembering, not logging: a triple beyond the 64th is reported again each
    // time spu_lookup meets it.
    if (s_reg.cross_n < kCrossMax)
        s_reg.cross[s_reg.cross_n++] = {address, requested, serving};
    // The lock is released before the log call, so other SPU threads never wait on log output.
    host_cs_leave(&s_reg.cross_lock);
    host_log(k_log_spu,
             "CROSS-IMAGE dispatch: LS 0x%05X requested by image %d, served by image %d's function (id-0 "
             "wildcard). If this job was loaded at a runtime-chosen base, it may be running the WRONG program "
             "-- see issue #59.\n",
             address, static_cast<int32_t>(requested), serving);
}

spu_fn memo_lookup(uint32_t address, uint32_t image)
{
    // Mixing in the image keeps one address under several images apart. Example: 0x1000 under
    // image 3 gives 0x400 ^ 1299 = 0x513 ^ 0x400 = 0x113, slot 275.
    spu_memo_slot& s = t_lookup_memo[((address >> 2) ^ (image * 433u)) & (kMemoSlots - 1)];
    const uint32_t gen = g_spu_fn_registry_count + 1;
    if (s.generation == gen && s.address == address && s.image == image)
        return s.fn;
    const spu_fn fn = spu_lookup(address, image);
    // A null answer is stored too, so repeated misses skip the chain walk until the next
    // registration changes the generation. A memo hit also skips the cross-image report.
    s = {address, gen, image, fn};
    return fn;
}

// Follows the mode and the registry count (see g_spu_dcache_gen).
void publish_dcache_gen()
{
    const bool on = g_spu_dcache_mode.load(std::memory_order_relaxed) == 1;
    // With 9 entries and the mode on, the word published is 10 << 32. Shadow mode, off and unread
    // all publish ~0, which sends each inline lookup to the slow path, where the mode is examined.
    const uint64_t gen = on ? g_spu_fn_registry_count + 1 : ~0u;
    g_spu_dcache_gen.store(gen << 32, std::memory_order_relaxed);
}

int dcache_mode()
{
    int m = g_spu_dcache_mode.load(std::memory_order_relaxed);
    if (m < 0) {
        const char* v = s_sw.dispatch_cache.text();
        // An unset or unknown value means on; only 0, off and shadow select something else.
        m = 1;
        if (v && (std::strcmp(v, "0") == 0 || std::strcmp(v, "off") == 0))
            m = 0;
        else if (v && std::strcmp(v, "shadow") == 0)
            m = 2;
        // The mode has to be stored before publishing, because publish_dcache_gen reads it back to
        // decide whether inline hits are allowed.
        g_spu_dcache_mode.store(m, std::memory_order_relaxed);
        publish_dcache_gen();
    }
    return m;
}

void print_stats_if_due()
{
    const uint64_t h = s_dc.hits.load(std::memory_order_relaxed);
    const uint64_t m = s_dc.misses.load(std::memory_order_relaxed);
    const uint64_t n = h + m;
    // Due when the total is a multiple of 2^24 (16777216) lookups. The two counters are read
    // separately, so with several threads counting a multiple can be stepped over.
    if (n != 0 && (n & ((1ull << 24) - 1)) == 0)
        host_log(k_log_spu_dcache, "hits=%llu misses=%llu shadow_mismatches=%llu\n",
                 static_cast<unsigned long long>(h), static_cast<unsigned long long>(m),
                 static_cast<unsigned long long>(s_dc.mismatches.load(std::memory_order_relaxed)));
}

// The hit of every mode, on all keys (relocated slots included).
bool slot_matches(uint32_t i, const spu_context* ctx, uint32_t address)
{
    // Unlike the inline test, this one masks the relocated bit out of the count word, so slots
    // filled through a relocated window match here and only here. The caller must then restore
    // reloc_delta.
    const spu_dcache_slot& s = t_spu_dcache.slot[i];
    return t_spu_dcache.fn[i] != nullptr && s.ctx_key[0] == static_cast<uint32_t>(ctx->ovl_image) && s.ctx_key[1] == ctx->dcache_id &&
           s.ctx_key[2] == ctx->ovl_gen && s.ctx_key[3] == static_cast<uint32_t>(ctx->task_image) &&
           s.pc_key[0] == address && (s.pc_key[1] & ~SPU_DCACHE_RELOCATED) == g_spu_fn_registry_count + 1 &&
           s.pc_key[2] == static_cast<uint32_t>(ctx->image_id);
}

} // namespace

constinit uint32_t g_spu_fn_registry_count = 0;
std::atomic<int> g_spu_dcache_mode{-1};
// Starts at the value no slot holds, so the first lookup of a run reaches the slow path and reads
// the switch.
constinit std::atomic<uint64_t> g_spu_dcache_gen{uint64_t{~0u} << 32};
constinit thread_local spu_dcache_table t_spu_dcache{};

void spu_begin_image(int32_t image_id)
{
    // Tags every later registration until the next call, so it has to run before the functions of
    // its image are registered.
    s_reg.current_image = image_id;
}

void spu_register_function(uint32_t address, spu_fn fn)
{
    // A full registry drops the function and keeps what it has. The report is made once, since
    // each later registration would otherwise repeat it.
    if (g_spu_fn_registry_count >= SPU_FN_REGISTRY_MAX) {
        if (!s_reg.full_reported) {
            s_reg.full_reported = 1;
            host_log(k_log_spu,
                     "FATAL: SPU function registry full at %u entries (SPU_FN_REGISTRY_MAX=%u) -- image %d "
                     "function 0x%05X and all later registrations DROPPED. Raise SPU_FN_REGISTRY_MAX.\n",
                     g_spu_fn_registry_count, SPU_FN_REGISTRY_MAX, s_reg.current_image, address);
            host_log_flush(host_log_stream::err);
        }
        return;
    }
    const uint32_t i = g_spu_fn_registry_count;
    s_reg.entries[i] = {address, fn, s_reg.current_image};
    s_reg.next[i] = 0;
    const uint32_t b = bucket_of(address);
    // Appending at the tail keeps registration order, which decides the winner in spu_lookup.
    // Example: entry 0 opens a bucket with head = tail = 1; entry 7 in the same bucket sets
    // next[0] = 8 and tail = 8.
    if (s_reg.tail[b] != 0)
        s_reg.next[s_reg.tail[b] - 1] = i + 1;
    else
        s_reg.head[b] = i + 1;
    s_reg.tail[b] = i + 1;
    // The count goes up only after the entry is linked, and before publishing, which derives the
    // new generation from it.
    g_spu_fn_registry_count = i + 1;
    publish_dcache_gen();
}

spu_fn spu_lookup(uint32_t address, uint32_t image_id)
{
    const int32_t want = static_cast<int32_t>(image_id);
    for (uint32_t link = s_reg.head[bucket_of(address)]; link != 0; link = s_reg.next[link - 1]) {
        const spu_fn_registry_entry& e = s_reg.entries[link - 1];
        if (e.address != address)
            continue;
        // Id 0 is a wildcard on both sides: a request for 0 takes any entry, and an entry tagged 0
        // serves any request. The first acceptable entry wins, even when an exact match stands
        // later in the chain.
        if (want != 0 && e.image_id != 0 && e.image_id != want)
            continue;
        // Any served id other than the requested one is reported, including a request for 0 that
        // lands on a tagged entry.
        if (e.image_id != want)
            report_cross(address, image_id, e.image_id);
        return e.fn;
    }
    return nullptr;
}

int32_t spu_image_of_function(uint32_t address)
{
    // Looks at the address alone, in registration order. An answer of 0 means an untagged entry,
    // which is why absence is -1.
    for (uint32_t link = s_reg.head[bucket_of(address)]; link != 0; link = s_reg.next[link - 1])
        if (s_reg.entries[link - 1].address == address)
            return s_reg.entries[link - 1].image_id;
    return -1;
}

int spu_have_function(uint32_t address)
{
    // The first entry for the address decides; later ones under other images are not examined.
    for (uint32_t link = s_reg.head[bucket_of(address)]; link != 0; link = s_reg.next[link - 1])
        if (s_reg.entries[link - 1].address == address)
            return s_reg.entries[link - 1].image_id >= 0 ? 1 : 0;
    return 0;
}

uint32_t spu_registry_size()
{
    return g_spu_fn_registry_count;
}

int spu_registry_entry(uint32_t index, spu_fn* fn, uint32_t* address)
{
    // Indexes follow registration order, so a caller can walk from 0 until the answer is 0. Either
    // output pointer may be null.
    if (index >= g_spu_fn_registry_count)
        return 0;
    if (fn)
        *fn = s_reg.entries[index].fn;
    if (address)
        *address = s_reg.entries[index].address;
    return 1;
}

spu_fn spu_lifted_lookup_full(spu_context* ctx, uint32_t address, uint32_t* relocated)
{
    // Without a context there is no image to prefer, so id 0 accepts the first entry at the
    // address.
    if (!ctx)
        return memo_lookup(address, 0);
    for (int i = 0; i < 4; ++i) {
        spu_ovl_window& w = ctx->ovl_win[i];
        // The end is computed in 64 bits so that a base plus size past 4 GiB cannot wrap and
        // exclude the address. Window id 0 marks an unused window.
        if (w.image_id == 0 || address < w.ls_base || uint64_t(address) >= uint64_t(w.ls_base) + w.size)
            continue;
        // State 1 asks for a check, made at the first lookup that falls in the window; the result
        // stays as 2 (passed) or 3 (failed). State 0 is served without one.
        if (w.verify_state == 1)
            w.verify_state = spu_ovl_window_verify(ctx, i) ? 2 : 3;
        // The window that covers an address answers for it alone: a failed check or a missing
        // function gives null, never a function of the task, overlay or own image at the same
        // address.
        if (w.verify_state != 0 && w.verify_state != 2)
            return nullptr;
        const uint32_t image = static_cast<uint32_t>(w.image_id);
        if (w.reloc_base != 0) {
            // The functions are registered at reloc_base addresses while the code lies at ls_base.
            // Example: ls_base 0x8000, reloc_base 0x3000 and address 0x8100 look up 0x3100 and set
            // reloc_delta to 0x5000.
            const spu_fn fn = memo_lookup(address + w.reloc_base - w.ls_base, image);
            if (!fn)
                return nullptr;
            ctx->reloc_delta = static_cast<int32_t>(w.ls_base - w.reloc_base);
            if (relocated)
                *relocated = 1;
            return fn;
        }
        return memo_lookup(address, image);
    }
    // A zero id is skipped here and for the overlay, because spu_lookup would take it as a
    // wildcard and hide the images tried after it.
    if (ctx->task_image != 0)
        if (const spu_fn fn = memo_lookup(address, static_cast<uint32_t>(ctx->task_image)))
            return fn;
    if (ctx->ovl_image != 0)
        if (const spu_fn fn = memo_lookup(address, static_cast<uint32_t>(ctx->ovl_image)))
            return fn;
    return memo_lookup(address, static_cast<uint32_t>(ctx->image_id));
}

spu_fn spu_lifted_lookup_slow(spu_context* ctx, uint32_t address)
{
    const int mode = dcache_mode();
    if (mode == 0 || !ctx)
        return spu_lifted_lookup_full(ctx, address, nullptr);
    if (ctx->dcache_id == 0) {
        uint32_t id = s_dc.next_id.fetch_add(1, std::memory_order_relaxed) + 1;
        // The counter wraps after 2^32 - 1 ids; the second draw steps over 0, which would look
        // like a context without an id.
        if (id == 0)
            id = s_dc.next_id.fetch_add(1, std::memory_order_relaxed) + 1;
        ctx->dcache_id = id;
    }
    // Computed only after the id is assigned, since the id is part of the index.
    const uint32_t i = spu_dcache_index(ctx, address);
    spu_dcache_slot& s = t_spu_dcache.slot[i];
    spu_fn& cached = t_spu_dcache.fn[i];
    if (slot_matches(i, ctx, address)) {
        // A hit skips the full lookup that normally sets reloc_delta, so the value saved in the
        // slot is put back.
        if (s.pc_key[1] & SPU_DCACHE_RELOCATED)
            ctx->reloc_delta = static_cast<int32_t>(s.pc_key[3]);
        if (mode == 1)
            return cached;
        s_dc.hits.fetch_add(1, std::memory_order_relaxed);
        // Shadow mode repeats the full resolution on each hit and trusts its answer over the
        // cached one when they differ.
        const spu_fn full = spu_lifted_lookup_full(ctx, address, nullptr);
        if (full != cached) {
            s_dc.mismatches.fetch_add(1, std::memory_order_relaxed);
            if (s_dc.mismatch_prints.take())
                host_log(k_log_spu_dcache,
                         "shadow mismatch img=%d ovl=%d task=%d lsa=0x%05X cached=%p full=%p\n",
                         ctx->image_id, ctx->ovl_image, ctx->task_image, address, reinterpret_cast<void*>(cached),
                         reinterpret_cast<void*>(full));
            s = {};   // the function cleared, and with it the keys (no keys without a function)
            cached = nullptr;
            return full;
        }
        spu_dcache_shadow_stats();
        return cached;
    }
    if (mode == 2) {
        s_dc.misses.fetch_add(1, std::memory_order_relaxed);
        print_stats_if_due();
    }
    uint32_t relocated = 0;
    const spu_fn fn = spu_lifted_lookup_full(ctx, address, &relocated);
    // Misses are not cached here, since a filled slot promises a non-null function. The memo still
    // shortens the next attempt.
    if (fn) {
        // Example with 9 entries: a plain slot stores count word 10, a relocated one 0x8000000A,
        // which never equals the published generation. Word 3 must be 0 in a plain slot, because
        // the inline test compares it with 0.
        s = {{static_cast<uint32_t>(ctx->ovl_image), ctx->dcache_id, ctx->ovl_gen, static_cast<uint32_t>(ctx->task_image)},
             {address, (g_spu_fn_registry_count + 1) | (relocated ? SPU_DCACHE_RELOCATED : 0u),
              static_cast<uint32_t>(ctx->image_id), relocated ? static_cast<uint32_t>(ctx->reloc_delta) : 0u}};
        cached = fn;
    }
    return fn;
}

void spu_dcache_shadow_stats()
{
    print_stats_if_due();
}

spu_dcache_counters spu_dcache_shadow_counters()
{
    // Only shadow mode moves these counters, and the three loads are separate, so a reading taken
    // during a run need not add up exactly.
    return {s_dc.hits.load(std::memory_order_relaxed), s_dc.misses.load(std::memory_order_relaxed),
            s_dc.mismatches.load(std::memory_order_relaxed)};
}

uint32_t spu_fn_registry_snapshot(spu_fn_registry_entry* out, uint32_t max)
{
    // The output must have room for the smaller of max and the registry count; entries come in
    // registration order.
    const uint32_t n = g_spu_fn_registry_count < max ? g_spu_fn_registry_count : max;
    std::memcpy(out, s_reg.entries, n * sizeof(spu_fn_registry_entry));
    return n;
}

namespace {

// The cache mode read anew, its counters and reports and the calling thread's
// memo and cache forgotten; the registrations stay.
void dcache_reset()
{
    host_cs_enter(&s_reg.cross_lock);
    s_reg.cross_n = 0;
    host_cs_leave(&s_reg.cross_lock);
    // Set to unread before publishing, so the published word refuses inline hits until the switch
    // is read again.
    g_spu_dcache_mode.store(-1, std::memory_order_relaxed);
    publish_dcache_gen();
    s_dc.hits.store(0, std::memory_order_relaxed);
    s_dc.misses.store(0, std::memory_order_relaxed);
    s_dc.mismatches.store(0, std::memory_order_relaxed);
    s_dc.mismatch_prints.reset();
    // Memo generations and cache keys use the count: a refill to the same count
    // must not meet the calling thread's old slots.
    std::memset(t_lookup_memo, 0, sizeof t_lookup_memo);
    std::memset(&t_spu_dcache, 0, sizeof t_spu_dcache);
}

} // namespace

HOST_STATE_UNIT(spu_dcache, host_floor::firmware, dcache_reset);

void spu_fn_registry_reset_for_tests()
{
    // Clearing heads and tails is enough to empty the chains: old entries become unreachable, and
    // registration rewrites both an entry and its link before using them.
    std::memset(s_reg.head, 0, sizeof s_reg.head);
    std::memset(s_reg.tail, 0, sizeof s_reg.tail);
    g_spu_fn_registry_count = 0;
    s_reg.current_image = 0;
    s_reg.full_reported = 0;
    dcache_reset();
}

