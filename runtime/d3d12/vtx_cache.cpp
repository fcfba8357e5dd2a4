// The vertex caches' table and keys: the renderer's hash, the block table with
// its budget and eviction, the draw signature over the guest bytes a draw
// reads, a draw's vertex answered from (or filled into) its block with the
// mode-2 verification, the blob store, the index replay's scratch and the
// fetch-plan sync of index-list draws. The per-draw cache of whole vertices is
// in vtx_cache_read.cpp.
//
// Every guest byte hashed here is read from mapped RSX memory through the
// checked span: a range that is not wholly in mapped memory (past the end of
// local memory, in an IO page that is not mapped, past the guest space) makes
// the draw uncacheable (counted as skipped) rather than being cut, so that no
// block is ever keyed by other bytes than the fetch reads, nor caches the
// zeros the fetch reads outside mapped memory.
#include "runtime/d3d12/vtx_cache.h"

#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct vtx_cache_switch_table {
    host_switch rsx_vtx_cache{"RSX_VTX_CACHE", host_switch_kind::integer, host_floor::renderer, "0",
                              "1: block cache and index replay of converted vertices; 2: the same, every reuse verified"};
    host_switch rsx_vtx_cache_mb{"RSX_VTX_CACHE_MB", host_switch_kind::integer, host_floor::renderer, "192",
                                 "MiB of the vertex block cache and index replay (default 192, at least 8)"};
    host_switch rsx_vtx_replay{"RSX_VTX_REPLAY", host_switch_kind::flag, host_floor::renderer, "on",
                               "0: no index replay with the vertex cache"};
};
HOST_SWITCHES(vtx_cache_switch_table) s_switch;

} // namespace

static_assert(std::endian::native == std::endian::little, "the hash reads its words in host order");

namespace {

constexpr uint64_t P1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t P2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t VCACHE_HEADER = sizeof(vcache_entry);
constexpr uint64_t VCACHE_GROUP_MAX = 0x10000000;
constexpr uint32_t IO_PAGE = 0x100000;

struct vcache_switches {
    int mode = -1;          // RSX_VTX_CACHE
    int64_t budget = -1;    // RSX_VTX_CACHE_MB in bytes
    int replay = -1;        // RSX_VTX_REPLAY
};

struct vcache_table {
    vcache_entry* buckets[VCACHE_BUCKETS];
    uint32_t range_notes;   // "[RSX_CACHE]" lines about ranges past the guest space
};

vcache_switches s_sw;
vcache_table s_tab{};

inline uint64_t rd64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint32_t rd32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint32_t bucket_of(uint64_t key)
{
    return static_cast<uint32_t>((key >> 29) ^ key) & (VCACHE_BUCKETS - 1);
}

// Frames from `last` to `frame`, with wrap-around of the 32-bit frame number.
inline int32_t frame_age(int32_t frame, int32_t last)
{
    return static_cast<int32_t>(static_cast<uint32_t>(frame) - static_cast<uint32_t>(last));
}

inline uint64_t nonzero(uint64_t h)
{
    return h ? h : 1;
}

void note_range_skip(const char* what, uint64_t ea, uint64_t len)
{
    if (s_tab.range_notes >= 4)
        return;
    ++s_tab.range_notes;
    host_log(d3d12_log_rsx_cache, "%s 0x%llX+0x%llX lies outside mapped RSX memory: the draw is not cached%c", what,
             static_cast<unsigned long long>(ea), static_cast<unsigned long long>(len), '\n');
}

void skip()
{
    ++s_rd.vtx.counters.vcache_stat[VCS_SKIPPED];
}

// Bytes of one element of the entry's attribute.
uint32_t elem_bytes(const vtx_fetch_entry& e)
{
    return vtx_element_bytes(e.rec.type, e.rec.size);
}

// RSX offset of element x of the entry, as the fetch computes it (32-bit
// offset arithmetic, no frequency divider).
uint32_t elem_offset(const vtx_fetch_entry& e, uint32_t x)
{
    return e.offset + x * e.rec.stride;
}

// A byte range of one plan entry, in RSX offsets.
struct vcache_range {
    uint64_t start, end;
    uint32_t main;
    uint32_t entry;
};

void free_entry(vcache_entry** link)
{
    vcache_entry* e = *link;
    *link = e->next;
    s_rd.vtx.vc_bytes -= e->size;
    std::free(e);
}

// Frees every entry for which `stale` holds.
template <typename Pred>
void evict_if(Pred stale)
{
    for (vcache_entry*& head : s_tab.buckets) {
        vcache_entry** link = &head;
        while (*link) {
            if (stale(**link))
                free_entry(link);
            else
                link = &(*link)->next;
        }
    }
}

// Main memory: the group [start, end) is hashed piece by piece, cut at every
// IO page. An element that straddles a cut into a page that is not the next
// guest page is read by the fetch page by page; such draws are rare and are
// refused, so that every cached element is one stretch of the guest space.
bool main_group_pieces_ok(const vcache_range* recs, uint32_t nrec, uint64_t start, uint64_t end,
                          const vtx_fetch_plan* plan, uint32_t n)
{
    for (uint64_t cut = (start | (IO_PAGE - 1)) + 1; cut < end; cut += IO_PAGE) {
        const uint32_t before = cellGcmResolveLocated(0, static_cast<uint32_t>(cut - 1));
        if (cellGcmResolveLocated(0, static_cast<uint32_t>(cut)) == before + 1)
            continue;
        for (uint32_t r = 0; r < nrec; ++r) {
            if (recs[r].start >= cut || recs[r].end <= cut)
                continue;
            const vtx_fetch_entry& e = plan->entries[recs[r].entry];
            const uint64_t stride = e.rec.stride;
            uint64_t k = stride ? (cut - 1 - recs[r].start) / stride : 0;
            k = std::min<uint64_t>(k, n - 1);
            if (recs[r].start + k * stride + elem_bytes(e) > cut)
                return false;
        }
    }
    return true;
}

// The guest bytes of one group, piece by piece (local memory in one piece, main
// memory cut at every IO page): false when a piece is not wholly in mapped
// memory or the piece function refuses it.
template <typename Fn>
bool group_pieces(uint32_t main, uint64_t start, uint64_t end, Fn&& piece)
{
    for (uint64_t s = start; s < end;) {
        const uint64_t e = main ? std::min<uint64_t>(end, (s | (IO_PAGE - 1)) + 1) : end;
        uint32_t ea = 0;
        if (gcm_mapped_run(main ? 0 : 1, static_cast<uint32_t>(s), &ea) < e - s || !piece(ea, e - s, main != 0))
            return false;
        s = e;
    }
    return true;
}

uint32_t index_size(const rsx_state* state)
{
    return ((state->index_array_format >> 4) & 0xF) == 1 ? 2 : 4;
}

// The bytes of `positions` indices from position `first` of the state's index
// array when they lie wholly in one stretch of mapped memory, with no 32-bit
// wrap of their offsets; null (noted) otherwise.
const uint8_t* index_bytes(const rsx_state* state, uint32_t first, uint32_t positions)
{
    const uint32_t size = index_size(state);
    const int32_t main = (state->index_array_format & 0xF) != 0;
    const uint64_t off = uint64_t(state->index_array_offset) + uint64_t(first) * size;
    const uint64_t len = uint64_t(positions) * size;
    const uint8_t* p = off + len <= 0x100000000ull ? vtx_mapped_span(main, static_cast<uint32_t>(off), len) : nullptr;
    if (!p)
        note_range_skip(main ? "index array at main offset" : "index array at local offset", off, len);
    return p;
}

} // namespace

int32_t d3d12_vcache_frame()
{
    return static_cast<int32_t>(static_cast<uint32_t>(s_rd.d3d.frame_count.load(std::memory_order_relaxed)));
}

int rsx_vcache_mode()
{
    if (s_sw.mode < 0)
        s_sw.mode = static_cast<int>(std::clamp<int64_t>(s_switch.rsx_vtx_cache.int_or(10, 0), INT32_MIN, INT32_MAX));
    return s_sw.mode;
}

uint64_t vc_budget()
{
    if (s_sw.budget < 0) {
        // Values below 9 give 8; the top keeps the byte count far from overflow.
        // Read as atoi reads it: a value without digits is 0, and so 8.
        const int64_t v = s_switch.rsx_vtx_cache_mb.on() ? s_switch.rsx_vtx_cache_mb.int_or(10, 0) : 192;
        const int64_t mb = std::clamp<int64_t>(v, 8, int64_t(1) << 30);
        s_sw.budget = mb << 20;
    }
    return static_cast<uint64_t>(s_sw.budget);
}

int vtx_replay_on()
{
    if (s_sw.replay < 0)
        s_sw.replay = s_switch.rsx_vtx_replay.first_char() != '0' ? 1 : 0;
    return s_sw.replay;
}

vcache_entry* vc_alloc(uint64_t key, uint64_t size, int32_t frame)
{
    d3d12_renderer& rd = s_rd;
    const uint64_t budget = vc_budget();
    if (rd.vtx.vc_bytes + size > budget) {
        evict_if([frame](const vcache_entry& e) { return frame_age(frame, e.last_frame) >= 2; });
        if (rd.vtx.vc_bytes + size > budget)
            evict_if([frame](const vcache_entry& e) { return frame_age(frame, e.last_frame) > 0; });
        if (rd.vtx.vc_bytes + size > budget) {
            skip();
            return nullptr;
        }
    }
    auto* e = static_cast<vcache_entry*>(std::malloc(size));
    if (!e)
        return nullptr;
    std::memset(e, 0, VCACHE_HEADER);
    e->key = key;
    e->size = size;
    e->last_frame = frame;
    e->data = reinterpret_cast<uint8_t*>(e) + VCACHE_HEADER;
    vcache_entry*& head = s_tab.buckets[bucket_of(key)];
    e->next = head;
    head = e;
    rd.vtx.vc_bytes += size;
    rd.vtx.counters.vcache_stat[VCS_RESIDENT] = rd.vtx.vc_bytes;
    return e;
}

uint64_t rsx_vcache_sig(const vtx_fetch_plan* plan, uint32_t mask, uint32_t stride, uint32_t lo, uint32_t hi)
{
    d3d12_renderer& rd = s_rd;
    if (!vm_base || stride == 0 || hi < lo)
        return 0;
    const uint64_t n = uint64_t(hi) - lo + 1;
    if (n * stride > vc_budget() / 4 || n > UINT32_MAX) {
        skip();
        return 0;
    }
    const uint64_t t0 = host_clock_ns();

    // The byte range each entry reads, and the refusals, before anything is hashed.
    vcache_range recs[16];
    const uint32_t nrec = static_cast<uint32_t>(std::clamp(plan->count, 0, 16));
    for (uint32_t i = 0; i < nrec; ++i) {
        const vtx_fetch_entry& e = plan->entries[i];
        if (e.freq_mode != 0) {
            skip();
            return 0;
        }
        const uint64_t start = uint64_t(e.rec.stride) * lo + e.offset;
        const uint64_t end = uint64_t(e.rec.stride) * hi + elem_bytes(e) + e.offset;
        if (end > 0xFFFFFFFFull) {
            skip();
            return 0;
        }
        recs[i] = {start, end, e.main_mem ? 1u : 0u, i};
    }
    // Stable sort by (location, start).
    for (uint32_t i = 1; i < nrec; ++i) {
        const vcache_range r = recs[i];
        uint32_t j = i;
        while (j > 0 && (recs[j - 1].main > r.main || (recs[j - 1].main == r.main && recs[j - 1].start > r.start))) {
            recs[j] = recs[j - 1];
            --j;
        }
        recs[j] = r;
    }
    // Groups of touching or overlapping ranges of one location.
    struct group {
        uint64_t start, end;
        uint32_t main, first, count;
    } groups[16];
    uint32_t ng = 0;
    for (uint32_t i = 0; i < nrec; ++i) {
        group* g = ng ? &groups[ng - 1] : nullptr;
        if (g && g->main == recs[i].main && recs[i].start <= g->end) {
            g->end = std::max(g->end, recs[i].end);
            ++g->count;
        } else {
            groups[ng++] = {recs[i].start, recs[i].end, recs[i].main, i, 1};
        }
    }
    for (uint32_t gi = 0; gi < ng; ++gi) {
        const group& g = groups[gi];
        bool inside = g.end - g.start <= VCACHE_GROUP_MAX;
        if (inside) {
            inside = group_pieces(g.main, g.start, g.end,
                                  [](uint32_t ea, uint64_t len, bool) { return vm_span(ea, len) != nullptr; });
            if (!inside)
                note_range_skip(g.main ? "attribute bytes at main offset" : "attribute bytes at local offset", g.start,
                                g.end - g.start);
        }
        if (inside && g.main &&
            !main_group_pieces_ok(recs + g.first, g.count, g.start, g.end, plan, static_cast<uint32_t>(n))) {
            note_range_skip("an element across an IO page at", g.start, g.end - g.start);
            inside = false;
        }
        if (!inside) {
            skip();
            return 0;
        }
    }

    uint64_t h = rsx_hash64(plan->constants, sizeof(plan->constants), uint64_t(mask) << 32 | stride);
    h ^= n * 0x9E3779B97F4A7C15ull;
    for (uint32_t gi = 0; gi < ng; ++gi) {
        const group& g = groups[gi];
        for (uint32_t r = g.first; r < g.first + g.count; ++r) {
            const vtx_fetch_entry& e = plan->entries[recs[r].entry];
            const uint64_t k[3] = {
                uint64_t(e.attr & 15) << 56 | uint64_t(recs[r].main) << 48 | uint64_t(gi) << 32 |
                    (recs[r].start - g.start),
                uint64_t(e.rec.size) | uint64_t(e.rec.type) << 32 | uint64_t(e.rec.frequency) << 40,
                e.rec.stride};
            h = rsx_hash64(k, sizeof(k), h);
        }
        group_pieces(g.main, g.start, g.end, [&h](uint32_t ea, uint64_t len, bool main) {
            h = rsx_hash64(vm_span(ea, len), len, main ? h ^ len : h);
            return true;
        });
        rd.vtx.counters.vcache_stat[VCS_HASH_BYTES] += g.end - g.start;
    }
    rd.vtx.counters.vcache_stat[VCS_HASH_TICKS] += host_clock_ns() - t0;
    return nonzero(h);
}

vcache_entry* rsx_vcache_block(uint64_t key, uint32_t n, uint32_t mask, uint32_t stride, uint32_t lo, int32_t frame)
{
    d3d12_renderer& rd = s_rd;
    for (vcache_entry* e = s_tab.buckets[bucket_of(key)]; e; e = e->next) {
        if (e->key == key && e->n == n && e->stride == stride && e->mask == mask) {
            e->lo = lo;
            e->last_frame = frame;
            ++rd.vtx.counters.vcache_stat[VCS_FOUND];
            return e;
        }
    }
    const uint64_t bytes = uint64_t(n) * stride;
    vcache_entry* e = vc_alloc(key, bytes + n + VCACHE_HEADER, frame);
    if (!e)
        return nullptr;
    e->lo = lo;
    e->n = n;
    e->stride = stride;
    e->mask = mask;
    e->valid = e->data + bytes;
    std::memset(e->valid, 0, n);
    ++rd.vtx.counters.vcache_stat[VCS_NEW];
    return e;
}

vcache_entry* rsx_vcache_begin(const vtx_fetch_plan* plan, uint32_t mask, uint32_t stride, uint32_t lo, uint32_t hi,
                               int32_t frame)
{
    const uint64_t key = rsx_vcache_sig(plan, mask, stride, lo, hi);
    return key ? rsx_vcache_block(key, hi - lo + 1, mask, stride, lo, frame) : nullptr;
}

void d3d12_vcb_plan_rebuilt(const rsx_state* state, const vtx_fetch_plan* plan)
{
    d3d12_renderer& rd = s_rd;
    rd.vtx.vcb_draw = vcb_draw_state{};
    rd.vtx.vcb_draw.plan = plan;
    if (rsx_vcache_mode() == 0 || rd.vtx.dd_cur.count == 0)
        return;
    uint32_t lo, hi;
    const uint32_t count = rd.vtx.dd_cur.count;
    if (!rd.vtx.dd_cur.indexed) {
        const uint64_t last = uint64_t(rd.vtx.dd_cur.first) + count - 1;
        if (last > 0xFFFFFFFFull) {
            skip();
            return;
        }
        lo = rd.vtx.dd_cur.first;
        hi = static_cast<uint32_t>(last);
    } else {
        if (!state)
            return;
        // The whole index range must lie in mapped memory: indices that read
        // as zero would give a range the fetch does not use.
        const uint32_t size = index_size(state);
        const uint8_t* p = index_bytes(state, rd.vtx.dd_cur.first, count);
        if (!p) {
            skip();
            return;
        }
        lo = UINT32_MAX;
        hi = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t v = size == 2 ? vm_be16_at(p + 2 * i) : vm_be32_at(p + 4 * i);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        if (hi - lo >= uint64_t(count) * 8 + 256) {
            skip();
            return;
        }
    }
    const uint64_t sig = rsx_vcache_sig(plan, rd.vtx.pk.mask, rd.vtx.pk.stride, lo, hi);
    if (sig) {
        rd.vtx.vcb_draw.sig = sig;
        rd.vtx.vcb_draw.lo = lo;
        rd.vtx.vcb_draw.n = hi - lo + 1;
    }
}

uint64_t rsx_vcache_plan_sig(const vtx_fetch_plan* plan, uint32_t mask, uint32_t stride)
{
    uint64_t h = rsx_hash64(plan->constants, sizeof(plan->constants), uint64_t(mask) << 32 | stride);
    const int32_t count = std::clamp(plan->count, 0, 16);
    for (int32_t i = 0; i < count; ++i) {
        const vtx_fetch_entry& e = plan->entries[i];
        if (e.freq_mode != 0)
            return 0;
        const uint64_t k[2] = {uint64_t(e.rec.size) | uint64_t(e.rec.type) << 32 | uint64_t(e.attr & 15) << 56,
                               uint64_t(e.rec.stride) | uint64_t(e.rec.frequency) << 32};
        h = rsx_hash64(k, sizeof(k), h);
    }
    return nonzero(h);
}

uint64_t rsx_vcache_gather(const vtx_fetch_plan* plan, const uint32_t* vertices, uint32_t count)
{
    d3d12_renderer& rd = s_rd;
    const uint64_t t0 = host_clock_ns();
    uint64_t h = count ^ 0x6A7Eull;
    const int32_t entries = std::clamp(plan->count, 0, 16);
    for (int32_t i = 0; i < entries; ++i) {
        const vtx_fetch_entry& e = plan->entries[i];
        const uint32_t eb = elem_bytes(e);
        uint64_t a = h + P1, b = h ^ P2;
        for (uint32_t j = 0; j < count; ++j) {
            // An element outside one stretch of mapped memory reads (partly) as
            // zero in the fetch: such a draw keeps no blob.
            const uint8_t* p = vtx_mapped_span(e.main_mem, elem_offset(e, vertices[j]), eb);
            if (!p) {
                note_range_skip(e.main_mem ? "an element at main offset" : "an element at local offset",
                                elem_offset(e, vertices[j]), eb);
                skip();
                return 0;
            }
            uint8_t w[16] = {};
            std::memcpy(w, p, eb);
            a = std::rotl(a + rd64(w) * P2, 31) * P1;
            b = std::rotl(b + rd64(w + 8) * P2, 31) * P1;
        }
        h = (std::rotl(a, 7) ^ std::rotl(b, 19) ^ (uint64_t(i) | uint64_t(eb) << 40)) * P1;
        rd.vtx.counters.vcache_stat[VCS_HASH_BYTES] += uint64_t(eb) * count;
    }
    rd.vtx.counters.vcache_stat[VCS_HASH_TICKS] += host_clock_ns() - t0;
    if (h == 0)
        return 1;
    const uint64_t g = (h ^ (h >> 29)) * P2;
    return nonzero(g ^ (g >> 32));
}

uint8_t* rsx_vcache_blob_find(uint64_t key, int32_t frame, uint32_t* length)
{
    const uint64_t t0 = d3d12_ixt_start();
    uint8_t* found = nullptr;
    for (vcache_entry* e = s_tab.buckets[bucket_of(key)]; e; e = e->next) {
        if (e->key == key && e->mask == VCACHE_BLOB_MASK) {
            e->last_frame = frame;
            if (length)
                *length = e->n;
            found = e->data;
            break;
        }
    }
    d3d12_ixt_lap(t0, IXT_FIND);
    return found;
}

uint8_t* rsx_vcache_blob_put(uint64_t key, uint32_t length, int32_t frame)
{
    vcache_entry* e = vc_alloc(key, uint64_t(length) + VCACHE_HEADER, frame);
    if (!e)
        return nullptr;
    e->n = length;
    e->mask = VCACHE_BLOB_MASK;
    return e->data;
}

bool d3d12_ixr_blob_parse(const uint8_t* blob, uint32_t length, uint32_t stride, ixr_blob_view* out)
{
    if (!blob || length < 16)
        return false;
    const uint32_t u = rd32(blob), c = rd32(blob + 4);
    if (uint64_t(u) * stride + uint64_t(u) * 4 + uint64_t(c) * 4 + 16 != length)
        return false;
    out->unique = u;
    out->index_count = c;
    out->gather = rd64(blob + 8);
    out->vertices = blob + 16;
    out->indices = out->vertices + uint64_t(u) * 4;
    out->packed = out->indices + uint64_t(c) * 4;
    return true;
}

uint64_t d3d12_ixr_key(const rsx_state* state, bool continuing, uint64_t w2, uint64_t w3, uint32_t first,
                 uint32_t positions)
{
    d3d12_renderer& rd = s_rd;
    const uint64_t t0 = d3d12_ixt_start();
    if (t0)
        ++rd.vtx.counters.ixt[IXT_BATCHES];
    if (!rd.vtx.ixr_psig || (continuing && !rd.vtx.ixr_chain) || !state)
        return 0;
    const uint64_t len = uint64_t(positions) * index_size(state);
    const uint8_t* p = index_bytes(state, first, positions);
    if (!p)
        return 0;
    const uint64_t rec[4] = {continuing ? rd.vtx.ixr_chain : 0x5EEDull, rd.vtx.ixr_psig, w2, w3};
    const uint64_t seed = rsx_hash64(rec, sizeof(rec), 7518);
    rd.vtx.ixr_chain = 0;
    const uint64_t key = nonzero(rsx_hash64(p, len, seed));
    d3d12_ixt_lap(t0, IXT_FIND);
    return key;
}

namespace {
bool ixr_replay_blob(const vtx_fetch_plan* plan, const uint8_t* blob, uint32_t length, uint32_t count, uint32_t vbyte,
                     uint32_t nverts, uint8_t* run_base, uint32_t* index_dst, ixr_blob_view* view);
} // namespace

bool d3d12_ixr_replay(const vtx_fetch_plan* plan, const uint8_t* blob, uint32_t length, uint32_t count, uint32_t vbyte,
                uint32_t nverts, uint8_t* run_base, uint32_t* index_dst, ixr_blob_view* view)
{
    const uint64_t t0 = d3d12_ixt_start();
    const bool replayed = ixr_replay_blob(plan, blob, length, count, vbyte, nverts, run_base, index_dst, view);
    if (t0) {
        d3d12_ixt_lap(t0, IXT_REPLAY);
        s_rd.vtx.counters.ixt[IXT_REPLAYED] += replayed ? 1 : 0;
    }
    return replayed;
}

namespace {

bool ixr_replay_blob(const vtx_fetch_plan* plan, const uint8_t* blob, uint32_t length, uint32_t count, uint32_t vbyte,
                     uint32_t nverts, uint8_t* run_base, uint32_t* index_dst, ixr_blob_view* view)
{
    d3d12_renderer& rd = s_rd;
    if (!blob) {
        ++rd.vtx.counters.vcache_stat[VCS_REPLAY_MISS];
        return false;
    }
    const uint32_t stride = rd.vtx.pk.stride;
    if (rsx_vcache_mode() != 1 || !d3d12_ixr_blob_parse(blob, length, stride, view) || view->index_count != count ||
        uint64_t(vbyte) + (uint64_t(nverts) + view->unique) * stride > rd.batch.vp_half)
        return false;
    // The payload follows a 64-byte header: its u32 arrays are aligned.
    const auto* listed = reinterpret_cast<const uint32_t*>(view->vertices);
    const uint64_t g = rsx_vcache_gather(plan, listed, view->unique);
    if (g == 0)
        return false;   // not wholly in mapped memory: skipped
    if (g != view->gather) {
        ++rd.vtx.counters.vcache_stat[VCS_STALE];
        return false;
    }
    std::memcpy(index_dst, view->indices, uint64_t(count) * 4);
    std::memcpy(run_base + uint64_t(nverts) * stride, view->packed, uint64_t(view->unique) * stride);
    ++rd.vtx.counters.vcache_stat[VCS_REPLAY_HIT];
    return true;
}

} // namespace

uint64_t d3d12_ixt_start()
{
    return d3d12_prof_level() ? host_clock_ns() : 0;
}

void d3d12_ixt_lap(uint64_t t0, d3d12_ixt_slot phase)
{
    if (t0)
        s_rd.vtx.counters.ixt[phase] += host_clock_ns() - t0;
}

void d3d12_vcache_take(uint64_t stat[VCS_COUNT], uint64_t vc_tsc[4], uint64_t ixt[IXT_SLOTS])
{
    d3d12_vertex_counters& c = s_rd.vtx.counters;
    std::copy(std::begin(c.vcache_stat), std::end(c.vcache_stat), stat);
    std::copy(std::begin(c.vc_tsc), std::end(c.vc_tsc), vc_tsc);
    std::copy(std::begin(c.ixt), std::end(c.ixt), ixt);
    // The resident bytes and the two pairs of verification counts are
    // cumulative: the line prints them as totals of the run.
    for (int k = 0; k < VCS_COUNT; ++k) {
        if (k != VCS_RESIDENT && k != VCS_CHECKED && k != VCS_MISMATCHED && k != VCS_BLOB_CHECKED &&
            k != VCS_BLOB_MISMATCHED)
            c.vcache_stat[k] = 0;
    }
    std::fill(std::begin(c.vc_tsc), std::end(c.vc_tsc), 0);
    std::fill(std::begin(c.ixt), std::end(c.ixt), 0);
}

void d3d12_ixr_chain_next(uint64_t key, uint64_t g)
{
    const uint64_t rec[2] = {key, g};
    s_rd.vtx.ixr_chain = g ? nonzero(rsx_hash64(rec, sizeof(rec), 0xC4A1)) : 0;
}

int ixr_scratch(uint32_t count)
{
    d3d12_renderer& rd = s_rd;
    if (rd.vtx.ixr.cap >= count)
        return 1;
    std::free(rd.vtx.ixr.uniq);
    std::free(rd.vtx.ixr.ib);
    std::free(rd.vtx.ixr.vb);
    const uint64_t cap = std::max<uint32_t>(count, 4096);
    rd.vtx.ixr.uniq = static_cast<uint32_t*>(std::malloc(cap * 4));
    rd.vtx.ixr.ib = static_cast<uint32_t*>(std::malloc(cap * 4));
    rd.vtx.ixr.vb = static_cast<uint8_t*>(std::malloc(cap * 256));
    if (!rd.vtx.ixr.uniq || !rd.vtx.ixr.ib || !rd.vtx.ixr.vb) {
        std::free(rd.vtx.ixr.uniq);
        std::free(rd.vtx.ixr.ib);
        std::free(rd.vtx.ixr.vb);
        rd.vtx.ixr = ixr_state{};
        return 0;
    }
    rd.vtx.ixr.cap = static_cast<uint32_t>(cap);
    return 1;
}

uint64_t ixr_finish(const vtx_fetch_plan* plan, uint64_t key, const uint8_t* found, uint32_t found_length,
                    uint32_t first_new, uint32_t total, uint32_t index_count, uint8_t* run_base, uint32_t* index_dst)
{
    d3d12_renderer& rd = s_rd;
    const uint32_t fresh = total >= first_new ? total - first_new : 0;
    if (!rd.vtx.ixr.uniq || fresh > rd.vtx.ixr.cap || index_count > rd.vtx.ixr.cap)
        return 0;   // no scratch was granted: the conversion wrote in place
    const uint32_t stride = rd.vtx.pk.stride;
    const uint64_t vbytes = uint64_t(fresh) * stride;
    const uint64_t ibytes = uint64_t(index_count) * 4;
    std::memcpy(run_base + uint64_t(first_new) * stride, rd.vtx.ixr.vb, vbytes);
    std::memcpy(index_dst, rd.vtx.ixr.ib, ibytes);
    const uint64_t g = rsx_vcache_gather(plan, rd.vtx.ixr.uniq, fresh);
    if (g == 0)
        return 0;   // an element outside mapped memory: no blob
    const uint64_t length = vbytes + ibytes + uint64_t(fresh) * 4 + 16;

    if (rsx_vcache_mode() == 2 && found && found_length >= 16 && rd64(found + 8) == g) {
        ++rd.vtx.counters.vcache_stat[VCS_BLOB_CHECKED];
        ixr_blob_view v;
        const bool same =
            found_length == length && d3d12_ixr_blob_parse(found, found_length, stride, &v) && v.unique == fresh &&
            v.index_count == index_count && std::memcmp(v.vertices, rd.vtx.ixr.uniq, uint64_t(fresh) * 4) == 0 &&
            std::memcmp(v.indices, rd.vtx.ixr.ib, ibytes) == 0 && std::memcmp(v.packed, rd.vtx.ixr.vb, vbytes) == 0;
        if (!same)
            ++rd.vtx.counters.vcache_stat[VCS_BLOB_MISMATCHED];
        return g;
    }
    if (length > UINT32_MAX)
        return g;
    uint8_t* blob = rsx_vcache_blob_put(key, static_cast<uint32_t>(length), d3d12_vcache_frame());
    if (!blob)
        return g;
    const uint32_t head[2] = {fresh, index_count};
    std::memcpy(blob, head, 8);
    std::memcpy(blob + 8, &g, 8);
    std::memcpy(blob + 16, rd.vtx.ixr.uniq, uint64_t(fresh) * 4);
    std::memcpy(blob + 16 + uint64_t(fresh) * 4, rd.vtx.ixr.ib, ibytes);
    std::memcpy(blob + 16 + uint64_t(fresh) * 4 + ibytes, rd.vtx.ixr.vb, vbytes);
    ++rd.vtx.counters.vcache_stat[VCS_REPLAY_STORE];
    return g;
}

namespace {

// The draw's block, looked up at its first vertex.
__attribute__((noinline)) vcache_entry* vcb_first_lookup()
{
    d3d12_renderer& rd = s_rd;
    rd.vtx.vcb_draw.tried = 1;
    rd.vtx.vcb_draw.cur = rsx_vcache_block(rd.vtx.vcb_draw.sig, rd.vtx.vcb_draw.n, rd.vtx.pk.mask, rd.vtx.pk.stride,
                                           rd.vtx.vcb_draw.lo, d3d12_vcache_frame());
    return rd.vtx.vcb_draw.cur;
}

// Mode 2: a reused vertex is converted again; a slot that differs takes the fresh bytes.
__attribute__((noinline)) void vcb_verify(const vtx_fetch_plan* plan, uint32_t vertex, uint8_t* slot, uint32_t stride)
{
    d3d12_renderer& rd = s_rd;
    vtx_vec4 fresh[16];
    uint8_t again[256];
    rsx_fetch_vertex16(plan, vertex, fresh);
    vtx_pack16(fresh, again);
    ++rd.vtx.counters.vcache_stat[VCS_CHECKED];
    if (std::memcmp(again, slot, stride) != 0) {
        ++rd.vtx.counters.vcache_stat[VCS_MISMATCHED];
        std::memcpy(slot, again, stride);
    }
}

// Packed vertices are whole 16-byte vectors: copied vector by vector, inline.
inline void copy_vectors(uint8_t* dst, const uint8_t* src, uint32_t stride)
{
    for (uint32_t off = 0; off < stride; off += 16)
        std::memcpy(dst + off, src + off, 16);
}

// A vertex inside the block: answered from its slot, or converted into it.
inline void vcb_answer(vcache_entry* b, uint32_t rel, uint32_t vertex, vtx_vec4* out, uint8_t* packed)
{
    const vtx_fetch_plan* plan = s_rd.vtx.vcb_draw.plan;
    const uint32_t stride = b->stride;
    uint8_t* slot = b->data + uint64_t(rel) * stride;
    if (b->valid[rel]) {
        ++s_rd.vtx.counters.vcache_stat[VCS_HIT];
        if (rsx_vcache_mode() == 2)
            vcb_verify(plan, vertex, slot, stride);
        if (!packed) {
            std::memcpy(out, plan->constants, sizeof(plan->constants));
            for (uint32_t j = 0; j < s_rd.vtx.pk.count && j < 16; ++j)
                std::memcpy(out[s_rd.vtx.pk.attr_of_slot[j] & 15], slot + 16 * j, 16);
        }
    } else {
        rsx_fetch_vertex16(plan, vertex, out);
        vtx_pack16(out, slot);
        b->valid[rel] = 1;
        ++s_rd.vtx.counters.vcache_stat[VCS_STORE];
    }
    if (packed)
        copy_vectors(packed, slot, stride);
}

} // namespace

bool d3d12_vcb_read(const rsx_state*, uint32_t vertex, vtx_vec4* out, uint8_t* packed)
{
    d3d12_renderer& rd = s_rd;
    if (!rd.vtx.vcb_draw.sig)
        return false;
    vcache_entry* b = rd.vtx.vcb_draw.tried ? rd.vtx.vcb_draw.cur : vcb_first_lookup();
    if (!b)
        return false;
    const uint32_t rel = vertex - b->lo;
    if (rel >= b->n || b->mask != rd.vtx.pk.mask || b->stride != rd.vtx.pk.stride) {
        ++rd.vtx.counters.vcache_stat[VCS_UNCACHED];
        return false;
    }
    if (!rd.counters.rp_tsc_on) {
        vcb_answer(b, rel, vertex, out, packed);
        return true;
    }
    const uint64_t t0 = host_clock_ns();
    vcb_answer(b, rel, vertex, out, packed);
    const int k = packed ? 0 : 1;
    rd.vtx.counters.vc_tsc[k] += host_clock_ns() - t0;
    ++rd.vtx.counters.vc_tsc[2 + k];
    return true;
}

void vtx_draw_sync_ix(const rsx_state* state)
{
    d3d12_renderer& rd = s_rd;
    const uint64_t t0 = d3d12_ixt_start();
    const vtx_fetch_plan* plan = vtx_plan_take(state);
    rd.vtx.vcb_draw = vcb_draw_state{};
    rd.vtx.vcb_draw.plan = plan;
    rd.vtx.ixr_psig =
        rsx_vcache_mode() > 0 && vtx_replay_on() ? rsx_vcache_plan_sig(plan, rd.vtx.pk.mask, rd.vtx.pk.stride) : 0;
    d3d12_ixt_lap(t0, IXT_SYNC);
}

namespace {

// Every block and blob, and the switches; the byte count with them.
void empty_block_table()
{
    evict_if([](const vcache_entry&) { return true; });
    s_tab = vcache_table{};
    // The per-draw cache keeps its slots (allocated once per process).
    s_sw = vcache_switches{};
    s_rd.vtx.vc_bytes = 0;
}

} // namespace

HOST_STATE_UNIT(vtx_cache, host_floor::renderer, empty_block_table);

void vtx_cache_reset_for_tests()
{
    d3d12_renderer& rd = s_rd;
    evict_if([](const vcache_entry&) { return true; });
    s_tab = vcache_table{};
    rd.vtx.vc_bytes = 0;
    vc_reset_for_tests();
    rd.vtx.vcb_draw = vcb_draw_state{};
    std::fill(std::begin(rd.vtx.counters.vc_tsc), std::end(rd.vtx.counters.vc_tsc), 0);
    std::free(rd.vtx.ixr.uniq);
    std::free(rd.vtx.ixr.ib);
    std::free(rd.vtx.ixr.vb);
    rd.vtx.ixr = ixr_state{};
    rd.vtx.ixr_psig = 0;
    rd.vtx.ixr_chain = 0;
    std::fill(std::begin(rd.vtx.counters.vcache_stat), std::end(rd.vtx.counters.vcache_stat), 0);
    s_sw = vcache_switches{};
}
