#pragma once
// The vertex caches: the per-draw cache of whole converted vertices, the block
// cache of packed vertex ranges keyed by a signature of their guest bytes, and
// the index replay's blobs; and the renderer's 64-bit hash.
//
// Blocks and blobs share one table of 4096 buckets, one byte budget and one
// eviction rule; both are off unless RSX_VTX_CACHE is set. Everything runs on
// the frame-clock thread, unlocked.

#include "runtime/d3d12/d3d12_reports.h"
#include "runtime/d3d12/vtx_fetch.h"

#include <cstdint>

// The caches' seeded 64-bit hash lives with the shader code, below the renderer.
#include "runtime/rsx_shaders/rsx_hash.h"

// One entry of the block table: a 64-byte header, then the payload. A block's
// payload is n x stride bytes of packed vertices and n valid flags; a blob's
// (mask 0xFFFFFFFF) is n bytes laid out as ixr_blob_view describes.
struct vcache_entry {
    uint64_t key;          // signature, never 0
    uint32_t lo;           // first vertex number of a block (0 for a blob)
    uint32_t n;            // vertices of a block; bytes of a blob
    uint32_t stride;       // bytes per packed vertex (0 for a blob)
    uint32_t mask;         // packed layout mask; VCACHE_BLOB_MASK marks a blob
    int32_t last_frame;    // low 32 bits of d3d.frame_count at the last use
    uint8_t* data;         // the payload, right after the header
    uint8_t* valid;        // n per-vertex flags after a block's vertices (null for a blob)
    uint64_t size;         // bytes allocated, header included
    vcache_entry* next;    // next entry of the bucket
};
static_assert(sizeof(vcache_entry) == 64, "the payload follows a 64-byte header");

inline constexpr uint32_t VCACHE_BUCKETS = 4096;
inline constexpr uint32_t VCACHE_BLOB_MASK = 0xFFFFFFFF;
inline constexpr uint32_t VC_SLOTS = 8192;          // per-draw cache slots of 256 bytes

// ---- Per-draw cache: within one draw, a vertex referenced several times is
// converted once.
struct vc_state {
    vtx_vec4* slots;       // VC_SLOTS whole vertices; allocated on first use, never freed
    uint32_t gen[VC_SLOTS];   // draw generation that filled each slot
    uint32_t tag[VC_SLOTS];   // vertex number in each slot
    uint32_t cur;          // current draw generation, 0 = off
    int on = -1;           // VTX_NOCACHE unset; -1 until read
    int check = -1;        // VTX_CACHE_CHECK set; -1 until read
    uint64_t hits, bad;    // self-check lookups and mismatches
};

// Starts the cache for a draw (strips, fans, polygons, indexed triangles and quads).
void vc_begin_draw();
// The draw's vertex as 16 float4, converted once per draw; null when the cache is off.
const vtx_vec4* vc_lookup(const rsx_state* state, uint32_t vertex);
// The cache runs for the current draw without its VTX_CACHE_CHECK self-check:
// each vertex the draw reads is converted once.
bool d3d12_vc_converts_once();
// Tests: the per-draw cache's switches, generation and counts forgotten (its
// slots stay); the generation set to `cur`, as after that many draws.
void vc_reset_for_tests();
void vc_probe_generation(uint32_t cur);

// ---- Block cache.
// RSX_VTX_CACHE: 0 off, 1 on, 2 on with verification of every reuse.
int rsx_vcache_mode();
// The frame number of entries' last use: the low 32 bits of d3d.frame_count.
int32_t d3d12_vcache_frame();
// The byte budget of blocks and blobs (RSX_VTX_CACHE_MB MiB; 192 MiB by default).
uint64_t vc_budget();
// Signature of vertices lo..hi of the plan in the packed layout (mask, stride);
// 0 when the range cannot be cached (counted as skipped where refused).
uint64_t rsx_vcache_sig(const vtx_fetch_plan* plan, uint32_t mask, uint32_t stride, uint32_t lo, uint32_t hi);
// The block of that key and layout, made (all vertices invalid) when missing.
vcache_entry* rsx_vcache_block(uint64_t key, uint32_t n, uint32_t mask, uint32_t stride, uint32_t lo, int32_t frame);
// The signature and the block in one call; null when the range is not cacheable.
vcache_entry* rsx_vcache_begin(const vtx_fetch_plan* plan, uint32_t mask, uint32_t stride, uint32_t lo, uint32_t hi,
                               int32_t frame);
// An entry of `size` bytes (header included) within the budget, evicting first
// what is two frames old, then what was not used in `frame`; null when refused.
vcache_entry* vc_alloc(uint64_t key, uint64_t size, int32_t frame);

// The draw's block state, reset at every plan rebuild.
struct vcb_draw_state {
    uint64_t sig;          // 0: the draw has no block
    uint32_t lo, n;
    uint8_t tried;         // the block lookup was made
    vcache_entry* cur;
    const vtx_fetch_plan* plan;   // the plan the signature was taken from
};

// The block path of read_vp_vertex_to. At a plan rebuild: the draw's block
// state is reset and, with the cache on, the draw's range (from vtx.dd_cur and,
// for indexed draws, the index array) and its signature are taken.
void d3d12_vcb_plan_rebuilt(const rsx_state* state, const vtx_fetch_plan* plan);
// Answers the vertex from the draw's block (filling it when invalid); false
// when the draw has no block, or the vertex lies outside it, or the layout differs.
bool d3d12_vcb_read(const rsx_state* state, uint32_t vertex, vtx_vec4* out, uint8_t* packed);

// ---- Index replay.
// Signature of the attribute layout alone; 0 when a frequency divider is in use.
uint64_t rsx_vcache_plan_sig(const vtx_fetch_plan* plan, uint32_t mask, uint32_t stride);
// Signature of the guest bytes of the listed vertices' elements; 0 (counted as
// skipped) when an element does not lie wholly in mapped RSX memory.
uint64_t rsx_vcache_gather(const vtx_fetch_plan* plan, const uint32_t* vertices, uint32_t count);
// The blob of `key` (its last use set to `frame`, its byte length in *length), or null.
uint8_t* rsx_vcache_blob_find(uint64_t key, int32_t frame, uint32_t* length);
// A new blob of `length` bytes for `key`, or null when refused.
uint8_t* rsx_vcache_blob_put(uint64_t key, uint32_t length, int32_t frame);

// A blob's payload: u32 unique count, u32 index count, u64 gather signature,
// then the vertex numbers, the remapped indices and the packed vertices.
struct ixr_blob_view {
    uint32_t unique, index_count;
    uint64_t gather;
    const uint8_t* vertices;   // u32[unique] guest vertex numbers, first use first
    const uint8_t* indices;    // u32[index_count] remapped indices
    const uint8_t* packed;     // unique x stride bytes
};
// Reads a blob of `length` bytes; false when its counts do not add up to the
// length with this stride.
bool d3d12_ixr_blob_parse(const uint8_t* blob, uint32_t length, uint32_t stride, ixr_blob_view* out);

// The replay key of an index-list draw: the 32-byte seed record {the run's
// chain when `continuing`, else 0x5EED; vtx.ixr_psig; w2; w3} and the draw's
// index bytes (`positions` indices from position `first` of the state's index
// array). 0 (no key) when vtx.ixr_psig is 0, when a continued run has no chain,
// or when the index bytes do not lie wholly in mapped RSX memory; a key resets
// vtx.ixr_chain.
uint64_t d3d12_ixr_key(const rsx_state* state, bool continuing, uint64_t w2, uint64_t w3, uint32_t first,
                 uint32_t positions);
// Replays the blob found for a key (null: none, counted as a miss) when it is usable (mode 1, `count` indices,
// a consistent length, room for its vertices after the run's `nverts` at byte
// `vbyte` of the half, and unchanged guest bytes): its indices to index_dst,
// its vertices to run vertex nverts on at run_base; *view describes it for the
// caller's run map. False (counted as stale when only the guest bytes changed,
// as skipped when they are not wholly in mapped memory) when the draw is to be
// converted.
bool d3d12_ixr_replay(const vtx_fetch_plan* plan, const uint8_t* blob, uint32_t length, uint32_t count, uint32_t vbyte,
                uint32_t nverts, uint8_t* run_base, uint32_t* index_dst, ixr_blob_view* view);
// The run's chain after a draw of `key` whose gather signature is g (0: none).
void d3d12_ixr_chain_next(uint64_t key, uint64_t g);

// Rebuilds the fetch plan for an index-list draw (no draw signature) and sets
// vtx.ixr_psig.
void vtx_draw_sync_ix(const rsx_state* state);
// 1 when the scratch arrays hold at least `count` entries (growing them), 0 when
// they cannot: the draw then stores no blob.
int ixr_scratch(uint32_t count);
// Moves a recorded conversion into place: the new vertices (first_new..total-1)
// to the run's vertex slots at run_base, the indices to index_dst; stores the
// blob of `key` (or, in mode 2, compares it with the blob found) and answers the
// gather signature of the new vertices. The plan is the draw's (vtx.fplan).
uint64_t ixr_finish(const vtx_fetch_plan* plan, uint64_t key, const uint8_t* found, uint32_t found_length,
                    uint32_t first_new, uint32_t total, uint32_t index_count, uint8_t* run_base, uint32_t* index_dst);

struct ixr_state {
    uint32_t* uniq;        // guest vertex numbers of the new vertices
    uint32_t* ib;          // remapped indices
    uint8_t* vb;           // packed new vertices, 256 bytes an entry
    uint32_t cap;          // entries of each array
};
// RSX_VTX_REPLAY: on unless it starts with '0'.
int vtx_replay_on();

// The 17 counters of the "[RSX_CACHE]" report, in its order (the hashing time
// in nanoseconds).
enum rsx_vcache_counter {
    VCS_HIT, VCS_STORE, VCS_UNCACHED, VCS_FOUND, VCS_NEW, VCS_SKIPPED, VCS_HASH_BYTES, VCS_HASH_TICKS,
    VCS_CHECKED, VCS_MISMATCHED, VCS_RESIDENT, VCS_REPLAY_HIT, VCS_REPLAY_STORE, VCS_REPLAY_MISS,
    VCS_BLOB_CHECKED, VCS_BLOB_MISMATCHED, VCS_STALE, VCS_COUNT
};

void vtx_cache_reset_for_tests();

// The index replay's phase clock, on while RSX_PROF is: a start time (0 while
// off), then the nanoseconds since it into `phase` of the "[RSX_CACHE3]" sums.
// The replay's key and find, its blob replay and the plan sync time
// themselves; the index-list draw times its conversion walk.
uint64_t d3d12_ixt_start();
void d3d12_ixt_lap(uint64_t t0, d3d12_ixt_slot phase);
// The "[RSX_CACHE]" counters, the cached paths' ticks and calls and the index
// replay's sums since the last take, zeroed except the resident bytes and the
// verification counts, which the line prints as totals.
void d3d12_vcache_take(uint64_t stat[VCS_COUNT], uint64_t vc_tsc[4], uint64_t ixt[IXT_SLOTS]);
