// The draw engine's sinks and its shutdown (rsx_engine_sinks.h).
#include "runtime/rsx_alt/rsx_engine_sinks.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_alt/rsx_engine_backend.h"
#include "runtime/rsx_alt/rsx_engine_pipelines.h"
#include "runtime/rsx_alt/rsx_engine_state.h"
#include "runtime/rsx_alt/rsx_engine_textures.h"
#include "runtime/rsx_alt/rsx_vertex_fetch.h"
#include "runtime/rsx_shaders/rsx_alt_helpers.h"
#include "runtime/rsx_shaders/rsx_state_codes.h"
#include "runtime/rsx_shaders/rsx_vp_translate.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

struct sink_switches {
    // Matters only for a back end without set_depth_bounds; depth_bounds_prepare reads it for each
    // draw that gets that far.
    host_switch depth_bounds{"CORVANE_ENG_DEPTH_BOUNDS", host_switch_kind::integer, host_floor::renderer, "1",
                             "0 drops the draw engine's depth-bounds test where the back end has no bounds of "
                             "its own (otherwise a depth snapshot on a free texture unit stands in)"};
};
HOST_SWITCHES(sink_switches) s_sw;

struct sink_lines {
    host_log_first limited_clears{8};
    host_log_first depth_bounds{4};
};
sink_lines s_lines;

constexpr uint32_t MAX_RANGES = 256;
// Upper limit of vertices given one at a time; one more invalidates the whole draw.
constexpr uint32_t MAX_IMMEDIATE = 4096;

// For arrays a run of vertex numbers, for indices a run of positions in the index array.
struct range {
    uint32_t first, count;
};

// The open primitive's collection; the growable arrays only grow, so steady
// draws do not allocate.
struct eng_draw_collect {
    uint32_t primitive;
    range array_ranges[MAX_RANGES];
    uint32_t array_count;
    range index_ranges[MAX_RANGES];
    uint32_t index_count;
    // Counts draw commands, empty ones included. sink_end does nothing while it is 0.
    uint32_t draws;
    rsx_vertex_item* items;
    // Index and base of the vertices to fetch. After deduplication only the unique ones remain,
    // and item_count shrinks with them.
    uint32_t item_count, item_cap;
    // Vertices as the primitive sees them, before deduplication. Topology and index counts come
    // from this number, not from item_count.
    uint32_t vertex_count;
    // Set when at least one vertex was shared; map_used then leads from input position to unique
    // vertex.
    uint32_t remapped;
    rsx_vertex_remap remap;
    // The dense deduplication of draws whose indices lie close together:
    // (generation << 32 | number) per index above the lowest, and the map of
    // input positions to unique numbers.
    uint64_t* dense;
    uint32_t dense_cap;
    uint32_t dense_generation;
    uint32_t* map;
    uint32_t map_cap;
    const uint32_t* map_used;   // the map of the last deduplication
    // While gathering: the lowest and highest index and whether every item
    // has the same base (the dense deduplication's condition).
    uint32_t lo, hi;
    // Base of the first range noted; a later range with another base sets mixed_bases.
    int32_t first_base;
    uint32_t mixed_bases;
    // Each entry is the number of items gathered before a restart marker. The indices 0 1 2 R 3 4
    // 5, with R the marker, give six items and one entry, 3.
    uint32_t* restarts;
    uint32_t restart_count, restart_cap;
    uint8_t* vertices;
    uint64_t vertices_cap;
    uint32_t fetched;
    // One element is a whole vertex: 16 attributes of four floats, 256 bytes.
    float (*imm)[16][4];
    uint32_t imm_count, imm_cap;
    rsx_vertex_layout_plan layout;
    rsx_vertex_fetch_plan plan;
    // Cleared when the collection cannot be completed; the draw is then dropped as a whole instead
    // of being drawn in part.
    uint32_t valid;
    // Borrowed, not copied: the data has to stay in place until sink_end has fetched from it.
    const uint8_t* inline_data;
    uint32_t inline_len;
    // Count of inline overflows when the primitive opened; a different count at the end shows that
    // inline data was sent in between.
    uint32_t overflows_at_begin;
};
eng_draw_collect dc;

// The depth-bounds substitution of the current draw.
struct depth_bounds_sub {
    // Unit number plus 1, so the zeroed state means no substitution.
    uint32_t unit_plus1;
    uint32_t handle;
    float lower, upper;
};
depth_bounds_sub s_dbz;
eng_sink_stats s_stats;

// The final memset clears pointers and capacities together, so a second call frees nothing and the
// next draw starts allocating afresh.
void free_collection()
{
    std::free(dc.items);
    std::free(dc.restarts);
    std::free(dc.vertices);
    std::free(dc.imm);
    std::free(dc.dense);
    std::free(dc.map);
    rsx_vertex_remap_destroy(&dc.remap);
    std::memset(static_cast<void*>(&dc), 0, sizeof dc);
}

void sinks_reset()
{
    s_lines.limited_clears.reset();
    s_lines.depth_bounds.reset();
    free_collection();
    s_dbz = {};
    s_stats = {};
}

inline uint32_t reg(const rsx_dispatch_state* s, uint32_t m)
{
    return s->regs[m >> 2];
}

// The register holds the bits of a float, so they are reinterpreted and not converted.
inline float reg_float(const rsx_dispatch_state* s, uint32_t m)
{
    return std::bit_cast<float>(reg(s, m));
}

inline float no_nan(float v)
{
    return std::isnan(v) ? 0.0f : v;
}

// Grows a doubling array to hold at least n elements of `size` bytes.
template <typename T>
bool grow(T*& data, uint32_t& cap, uint64_t n, uint32_t initial)
{
    if (n <= cap)
        return true;
    uint64_t c = cap ? cap : initial;
    while (c < n)
        c *= 2;
    // The capacity is kept in 32 bits, so a larger doubling is refused.
    if (c > UINT32_MAX)
        return false;
    void* p = std::realloc(static_cast<void*>(data), size_t(c) * sizeof(T));
    if (!p)
        return false;
    data = static_cast<T*>(p);
    cap = uint32_t(c);
    return true;
}

bool grow_vertices(uint64_t bytes)
{
    if (bytes <= dc.vertices_cap)
        return true;
    // Starts at 1 MiB and doubles; the capacity is in bytes and 64 bits wide, unlike the arrays of
    // grow.
    uint64_t c = dc.vertices_cap ? dc.vertices_cap : (1u << 20);
    while (c < bytes)
        c *= 2;
    void* p = std::realloc(dc.vertices, size_t(c));
    if (!p)
        return false;
    dc.vertices = static_cast<uint8_t*>(p);
    dc.vertices_cap = c;
    return true;
}

bool push_restart()
{
    if (!grow(dc.restarts, dc.restart_cap, uint64_t(dc.restart_count) + 1, 1024))
        return false;
    dc.restarts[dc.restart_count++] = dc.item_count;
    return true;
}

void push_range(range* ranges, uint32_t& count, uint32_t first, uint32_t n)
{
    dc.draws++;
    if (count < MAX_RANGES)
        ranges[count++] = {first, n};
}

void clear_color_of(const rsx_dispatch_state* s, float out[4])
{
    // Alpha is in the top byte, then red, green and blue. 0xFF800000 gives about 0.502, 0, 0, 1.
    const uint32_t c = reg(s, 0x1D90);
    out[0] = float(c >> 16 & 0xFF) / 255.0f;
    out[1] = float(c >> 8 & 0xFF) / 255.0f;
    out[2] = float(c & 0xFF) / 255.0f;
    out[3] = float(c >> 24 & 0xFF) / 255.0f;
}

void stamp_targets(eng_state& g, const uint32_t* slots, uint32_t n)
{
    // The targets of one draw or clear share a single serial, since they were written together.
    const uint64_t serial = ++g.write_serial_counter;
    for (uint32_t i = 0; i < n; i++) {
        g.surfaces[slots[i]].write_serial = serial;
        g.surfaces[slots[i]].guest_stale = 1;
    }
}

// ---- The sinks ----

void sink_clear(void*, rsx_dispatch_state* s, uint32_t mask)
{
    eng_state& g = eng_g();
    if (!g.started)
        return;
    uint32_t slots[4];
    // Without a colour target set the whole clear is skipped, the depth part included.
    const uint32_t n = eng_current_target_set(slots);
    if (!n)
        return;
    rsx_dsp_surface surf;
    rsx_dsp_get_surface(s, &surf);
    if (pd_capturing()) {
        // The clear belongs to the pass of the depth buffer the registers
        // name, when there is one; noting it must not create one.
        uint32_t zeta = ENG_NO_SLOT;
        for (uint32_t i = 0; i < g.zeta_count && zeta == ENG_NO_SLOT; i++)
            if (g.zetas[i].depth && g.zetas[i].location == surf.zeta_in_main && g.zetas[i].offset == surf.zeta_offset)
                zeta = i;
        pd_note(slots, n, zeta, nullptr, 0, 0);
    }
    eng_backend* be = g.backend;
    if (mask & 0xF0) {
        float c[4];
        clear_color_of(s, c);
        bool cleared = false;
        for (uint32_t i = 0; i < n; i++) {
            const eng_surface& t = g.surfaces[slots[i]];
            eng_rect r{};
            // The result selects the clear: 0 leaves this target alone, 2 limits the clear to the
            // rectangle, and other values clear the target whole. It is asked per target because
            // their sizes can differ.
            const int kind = eng_clear_rect(&surf, t.width, t.height, &r);
            if (kind == 0)
                continue;
            // A back end without rectangle clears falls through to the whole clear.
            if (kind == 2 && be->clear_color_rect) {
                if (s_lines.limited_clears.take())
                    host_log(rsx_alt_log_engine, "%s clear limited to %u,%u %ux%u of a %ux%u target\n", "colour", r.x, r.y, r.w,
                             r.h, t.width, t.height);
                be->clear_color_rect(be->ctx, t.target, c[0], c[1], c[2], c[3], r.x, r.y, r.w, r.h);
            } else {
                be->clear_color(be->ctx, t.target, c[0], c[1], c[2], c[3]);
            }
            cleared = true;
        }
        // Serials change only if at least one target was really cleared.
        if (cleared)
            stamp_targets(g, slots, n);
    }
    if (!(mask & 3))
        return;
    const int32_t z = eng_zdepth_get(surf.zeta_in_main, surf.zeta_offset, surf.width, surf.height);
    if (z < 0)
        return;
    eng_zeta& zb = g.zetas[z];
    eng_rect r{};
    int kind = eng_clear_rect(&surf, zb.width, zb.height, &r);
    if (kind == 0)
        return;
    const uint32_t zs = reg(s, 0x1D8C);
    float value;
    uint32_t stencil;
    // In format 1 the depth is the low 16 bits, 0xFFFF being 1.0. Otherwise it is the top 24 bits
    // with the stencil below: 0xFFFFFF00 is depth 1.0 and stencil 0.
    if (surf.depth_format == 1) {
        value = float(zs & 0xFFFF) / 65535.0f;
        stencil = 0;
    } else {
        value = float(zs >> 8) / 16777215.0f;
        stencil = zs & 0xFF;
    }
    // A rectangle from the origin over everything drawn so far clears as much
    // as a whole clear does.
    if (kind == 2 && r.x == 0 && r.y == 0 && r.w >= zb.used_width && r.h >= zb.used_height)
        kind = 1;
    const uint32_t zmask = mask & 3;
    if (kind == 2 && be->clear_depth_rect) {
        if (s_lines.limited_clears.take())
            host_log(rsx_alt_log_engine, "%s clear limited to %u,%u %ux%u of a %ux%u target\n", "depth", r.x, r.y, r.w, r.h,
                     zb.width, zb.height);
        // A buffer that has not been cleared yet would keep undefined contents outside the
        // rectangle, so it first gets depth 1.0 and stencil 0 all over.
        if (!zb.cleared)
            be->clear_depth(be->ctx, zb.depth, ENG_CLEAR_DEPTH | ENG_CLEAR_STENCIL, 1.0f, 0);
        be->clear_depth_rect(be->ctx, zb.depth, zmask, value, stencil, r.x, r.y, r.w, r.h);
    } else {
        be->clear_depth(be->ctx, zb.depth, zmask, value, stencil);
        // After a whole depth clear nothing drawn is left in the buffer. A limited clear keeps the
        // flag.
        if (zmask & ENG_CLEAR_DEPTH)
            zb.written = 0;
    }
    zb.cleared = 1;
    if (zmask & ENG_CLEAR_DEPTH) {
        // An impossible serial, so the next bounds test takes a new snapshot instead of reusing
        // the one from before the clear.
        zb.bounds_serial = ~0ull;
        zb.write_serial = ++g.write_serial_counter;
        zb.guest_stale = 1;
        zb.depth_format = surf.depth_format;
        zb.pitch = surf.zeta_pitch;
        // A surface without a size falls back to the engine's own width and height.
        zb.written_width = surf.width ? surf.width : g.width;
        zb.written_height = surf.height ? surf.height : g.height;
    }
}

// Resets the counts but keeps buffers and capacities, which the next draws reuse. The index bounds
// are reset later, in gather_items.
void sink_begin(void*, rsx_dispatch_state* s, uint32_t primitive)
{
    dc.primitive = primitive;
    dc.array_count = dc.index_count = dc.draws = 0;
    dc.item_count = dc.vertex_count = dc.remapped = dc.restart_count = dc.fetched = 0;
    dc.imm_count = 0;
    dc.valid = 1;
    dc.inline_data = nullptr;
    dc.inline_len = 0;
    dc.overflows_at_begin = s->inline_overflows;
    s_stats = {};
}

void sink_draw_arrays(void*, rsx_dispatch_state*, uint32_t first, uint32_t count)
{
    push_range(dc.array_ranges, dc.array_count, first, count);
}

void sink_draw_index(void*, rsx_dispatch_state*, uint32_t first, uint32_t count)
{
    push_range(dc.index_ranges, dc.index_count, first, count);
}

void sink_inline_array(void*, rsx_dispatch_state* s, const uint8_t* data, uint32_t length)
{
    // Recorded before the stride test, so sink_end sees inline data even when no range comes of
    // it.
    dc.inline_data = data;
    dc.inline_len = length;
    const uint32_t stride = rsx_vertex_inline_layout(s, nullptr);
    if (stride == 0 || stride > length)
        return;
    // Whole vertices only: 100 bytes at a stride of 24 give four, numbered from 0.
    push_range(dc.array_ranges, dc.array_count, 0, length / stride);
}

void sink_immediate_vertex(void*, rsx_dispatch_state* s)
{
    dc.draws++;
    if (!dc.valid)
        return;
    // The limit or a failed allocation invalidates the primitive; later vertices are still counted
    // but not stored.
    if (dc.imm_count >= MAX_IMMEDIATE || !grow(dc.imm, dc.imm_cap, uint64_t(dc.imm_count) + 1, 64)) {
        dc.valid = 0;
        return;
    }
    float (&v)[16][4] = dc.imm[dc.imm_count++];
    // Takes a copy of all 16 attributes from the registers, so one that was not sent again keeps
    // its last value. An attribute never written gets 0, 0, 0, 1.
    for (uint32_t a = 0; a < 16; a++) {
        const uint32_t m = 0x1C00 + 16 * a;
        const bool given = s->writes[m >> 2] || s->writes[(m + 4) >> 2] || s->writes[(m + 8) >> 2] ||
                           s->writes[(m + 12) >> 2];
        for (uint32_t c = 0; c < 4; c++)
            v[a][c] = given ? reg_float(s, m + 4 * c) : (c == 3 ? 1.0f : 0.0f);
    }
}

void sink_flip(void*, rsx_dispatch_state*, uint32_t data)
{
    eng_state& g = eng_g();
    // The image is stored before it is presented; both calls use the low three bits as the buffer
    // number.
    eng_flip_buffer_store(g, data & 7);
    eng_present(data & 7);
}

// The items of the draw from its array and index ranges; false drops it.
void note_bounds(uint32_t lo, uint32_t hi, int32_t base)
{
    // An empty interval (lowest above highest) means nothing was noted yet, so this base becomes
    // the one that later ranges are compared with.
    if (dc.item_count == 0 && dc.lo > dc.hi)
        dc.first_base = base;
    dc.mixed_bases |= base != dc.first_base;
    dc.lo = lo < dc.lo ? lo : dc.lo;
    dc.hi = hi > dc.hi ? hi : dc.hi;
}

bool gather_items(const rsx_dispatch_state* s)
{
    dc.lo = UINT32_MAX;
    dc.hi = 0;
    dc.first_base = 0;
    dc.mixed_bases = 0;
    for (uint32_t r = 0; r < dc.array_count; r++) {
        const range a = dc.array_ranges[r];
        if (!a.count)
            continue;
        if (!grow(dc.items, dc.item_cap, uint64_t(dc.item_count) + a.count, 4096))
            return false;
        // Taken after grow, which may have moved the array.
        rsx_vertex_item* out = dc.items + dc.item_count;
        for (uint32_t i = 0; i < a.count; i++)
            out[i] = {a.first + i, 0};
        const uint32_t last = a.first + (a.count - 1);
        // A range that wraps past 2^32 indices spans everything.
        note_bounds(last < a.first ? 0 : a.first, last < a.first ? UINT32_MAX : last, 0);
        dc.item_count += a.count;
    }
    if (!dc.index_count)
        return true;
    rsx_dsp_index_array ia;
    rsx_dsp_get_index_array(s, &ia);
    const uint32_t location = ia.location == 1 ? 1 : 0;
    const int32_t base = int32_t(rsx_dsp_vertex_data_base_index(s));
    const uint32_t size = ia.is32 ? 4 : 2;
    const bool restart = rsx_dsp_restart_index_enabled(s, ia.is32) != 0;
    const uint32_t restart_index = rsx_dsp_restart_index(s);
    for (uint32_t r = 0; r < dc.index_count; r++) {
        const range x = dc.index_ranges[r];
        if (!x.count)
            continue;
        // Worked out in 64 bits, so an offset plus a large first index cannot wrap round to a low
        // address.
        const uint64_t start = uint64_t(ia.offset) + uint64_t(x.first) * size;
        const uint64_t bytes = uint64_t(x.count) * size;
        // Every index makes at most one item: room for all of them at once.
        if (!grow(dc.items, dc.item_cap, uint64_t(dc.item_count) + x.count, 4096))
            return false;
        // One fetch for the whole run when it fits in the 32-bit address space. If it does not, or
        // the fetch gives null, the loop below fetches index by index.
        const uint8_t* whole = nullptr;
        if (start <= UINT32_MAX && bytes <= UINT32_MAX && start + bytes <= (1ull << 32))
            whole = eng_fetch_ptr(nullptr, location, uint32_t(start), uint32_t(bytes));
        // The common case: no marker to look for, so the bounds are kept in locals and noted once
        // for the run.
        if (whole && !restart) {
            rsx_vertex_item* out = dc.items + dc.item_count;
            uint32_t lo = UINT32_MAX, hi = 0;
            if (size == 2) {
                for (uint32_t i = 0; i < x.count; i++) {
                    // Guest indices are big-endian: the bytes 01 02 are index 258.
                    const uint32_t v = uint32_t(whole[2 * i]) << 8 | whole[2 * i + 1];
                    out[i] = {v, base};
                    lo = v < lo ? v : lo;
                    hi = v > hi ? v : hi;
                }
            } else {
                for (uint32_t i = 0; i < x.count; i++) {
                    const uint32_t v = uint32_t(whole[4 * i]) << 24 | uint32_t(whole[4 * i + 1]) << 16 |
                                       uint32_t(whole[4 * i + 2]) << 8 | whole[4 * i + 3];
                    out[i] = {v, base};
                    lo = v < lo ? v : lo;
                    hi = v > hi ? v : hi;
                }
            }
            note_bounds(lo, hi, base);
            dc.item_count += x.count;
            continue;
        }
        for (uint32_t i = 0; i < x.count; i++) {
            const uint8_t* p;
            if (whole) {
                p = whole + uint64_t(i) * size;
            } else {
                const uint64_t at = start + uint64_t(i) * size;
                // An index that ends past 2^32 or cannot be fetched fails the gathering, and
                // sink_end drops the draw.
                p = at + size <= (1ull << 32) ? eng_fetch_ptr(nullptr, location, uint32_t(at), size) : nullptr;
                if (!p)
                    return false;
            }
            const uint32_t index = size == 4 ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                                             : uint32_t(p[0]) << 8 | p[1];
            // A marker makes no item; it only records where the next strip or fan begins.
            if (restart && index == restart_index) {
                if (!push_restart())
                    return false;
            } else {
                note_bounds(index, index, base);
                dc.items[dc.item_count++] = {index, base};
            }
        }
    }
    return true;
}

// Deduplicates the items in place (unique ones first, in order of first use),
// as rsx_vertex_remap_build does, with a table indexed by the index itself
// when every item has the same base and the indices lie within a small span:
// no hashing and a table that stays in cache. False leaves the items as they
// were.
bool dedup(uint32_t* unique)
{
    const uint32_t n = dc.item_count;
    const uint32_t lo = dc.lo;
    // In 64 bits because the range from 0 to 0xFFFFFFFF has 2^32 values.
    const uint64_t span = uint64_t(dc.hi) - lo + 1;
    // The table may be as long as twice the item count plus 65,536: 300 items allow a span of
    // 66,136. Mixed bases, an empty interval or a wider span go to the hashing version.
    if (dc.mixed_bases || dc.lo > dc.hi || span > 2ull * n + 65536) {
        if (!rsx_vertex_remap_build(&dc.remap, dc.items, n, unique))
            return false;
        dc.map_used = dc.remap.map;
        return true;
    }
    if (!grow(dc.map, dc.map_cap, n, 4096))
        return false;
    if (span > dc.dense_cap) {
        // A new zeroed table instead of a realloc, as the old entries are worthless. Generation 0
        // is never used for a lookup, so zeroed entries cannot match.
        void* t = std::calloc(size_t(span), sizeof(uint64_t));
        if (!t)
            return false;
        std::free(dc.dense);
        dc.dense = static_cast<uint64_t*>(t);
        dc.dense_cap = uint32_t(span);
        dc.dense_generation = 0;
    }
    // A new generation makes the old entries stale without clearing the table. When the counter
    // wraps to 0, entries from long ago could match again, so the table is cleared and counting
    // restarts at 1.
    if (++dc.dense_generation == 0) {
        std::memset(dc.dense, 0, size_t(dc.dense_cap) * sizeof(uint64_t));
        dc.dense_generation = 1;
    }
    const uint64_t gen = uint64_t(dc.dense_generation) << 32;
    uint32_t j = 0;
    for (uint32_t i = 0; i < n; i++) {
        const rsx_vertex_item it = dc.items[i];
        // Indices 7, 9, 7 have the lowest 7: entry 0 gets number 0, entry 2 gets number 1, and the
        // third item finds entry 0. The map is 0, 1, 0 with two unique items.
        uint64_t& e = dc.dense[it.index - lo];
        if ((e & ~0xFFFFFFFFull) == gen) {
            dc.map[i] = uint32_t(e);
        } else {
            e = gen | j;
            // Compacting in place works because j never passes i: the slot written has already
            // been read.
            dc.items[j] = it;
            dc.map[i] = j++;
        }
    }
    dc.map_used = dc.map;
    *unique = j;
    return true;
}

// Gathering and deduplication in one pass, for a list-type primitive drawn
// from 16-bit indices alone without restarts: the table is indexed by the
// index itself, so neither a span nor the duplicates need a pass of their
// own. The same items, order and map as gather_items and dedup give.
bool gather_dedup16(const rsx_dispatch_state* s)
{
    rsx_dsp_index_array ia;
    rsx_dsp_get_index_array(s, &ia);
    const uint32_t location = ia.location == 1 ? 1 : 0;
    const int32_t base = int32_t(rsx_dsp_vertex_data_base_index(s));
    uint64_t total = 0;
    for (uint32_t r = 0; r < dc.index_count; r++)
        total += dc.index_ranges[r].count;
    // The items get room for the case without duplicates and the map one slot per index, so the
    // loop below needs no checks.
    if (total > UINT32_MAX || !grow(dc.items, dc.item_cap, total, 4096) || !grow(dc.map, dc.map_cap, total, 4096))
        return false;
    // 65,536 entries cover any 16-bit index, so the lowest index need not be known. The table is
    // shared with dedup, and the new generation below keeps its entries, which count from another
    // origin, from matching.
    if (dc.dense_cap < 65536) {
        void* t = std::calloc(65536, sizeof(uint64_t));
        if (!t)
            return false;
        // The old table is released only once its replacement exists, so a failed allocation
        // leaves it usable.
        std::free(dc.dense);
        dc.dense = static_cast<uint64_t*>(t);
        dc.dense_cap = 65536;
        dc.dense_generation = 0;
    }
    if (++dc.dense_generation == 0) {
        std::memset(dc.dense, 0, size_t(dc.dense_cap) * sizeof(uint64_t));
        dc.dense_generation = 1;
    }
    const uint64_t gen = uint64_t(dc.dense_generation) << 32;
    uint64_t* dense = dc.dense;
    uint32_t* map = dc.map;
    rsx_vertex_item* items = dc.items;
    // j numbers the unique vertices, k the input positions.
    uint32_t j = 0, k = 0;
    for (uint32_t r = 0; r < dc.index_count; r++) {
        const range x = dc.index_ranges[r];
        if (!x.count)
            continue;
        const uint64_t start = uint64_t(ia.offset) + uint64_t(x.first) * 2;
        const uint64_t bytes = uint64_t(x.count) * 2;
        const uint8_t* whole = nullptr;
        if (start <= UINT32_MAX && bytes <= UINT32_MAX && start + bytes <= (1ull << 32))
            whole = eng_fetch_ptr(nullptr, location, uint32_t(start), uint32_t(bytes));
        for (uint32_t i = 0; i < x.count; i++) {
            const uint8_t* p = whole ? whole + 2 * uint64_t(i) : nullptr;
            if (!p) {
                const uint64_t at = start + uint64_t(i) * 2;
                p = at + 2 <= (1ull << 32) ? eng_fetch_ptr(nullptr, location, uint32_t(at), 2) : nullptr;
                if (!p)
                    return false;
            }
            const uint32_t v = uint32_t(p[0]) << 8 | p[1];
            const uint64_t e = dense[v];
            if ((e & ~0xFFFFFFFFull) == gen) {
                map[k++] = uint32_t(e);
            } else {
                dense[v] = gen | j;
                // Stored at its first use, so the unique vertices keep the order in which the draw
                // names them.
                items[j] = {v, base};
                map[k++] = j++;
            }
        }
    }
    // sink_end skips its own vertex count and deduplication after this path, so they are set here.
    // Without duplicates j equals k, and the draw needs no map.
    dc.vertex_count = k;
    dc.item_count = j;
    dc.remapped = j < k;
    dc.map_used = map;
    return true;
}

// Step 7: the bounds test as a fragment-program rewrite against a depth
// snapshot on a free texture unit. -1 when the draw goes without.
int32_t depth_bounds_prepare(eng_state& g, const eng_render_state& rs, int32_t zeta, uint32_t sampled)
{
    eng_backend* be = g.backend;
    // Skipped when the back end tests bounds itself, cannot take a snapshot, or there is no depth
    // buffer or no enabled test.
    if (be->set_depth_bounds || !be->depth_snapshot || zeta < 0 || !rs.depth_bounds ||
        s_sw.depth_bounds.int_or(10, 1) == 0)
        return -1;
    const rsx_dispatch_state* s = &g.dispatch;
    // A NaN counts as 0 and other values are held to 0..1.
    auto clamp01 = [](float v) { return std::isnan(v) ? 0.0f : v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; };
    const float lower = clamp01(reg_float(s, 0x0384)), upper = clamp01(reg_float(s, 0x0388));
    // Bounds over the full range pass any depth, so the snapshot and rewrite are saved.
    if (lower <= 0.0f && upper >= 1.0f)
        return -1;
    int32_t unit = -1;
    // Searches from the top unit down: with units 0 and 15 sampled, unit 14 is the first tried.
    for (int32_t u = 15; u >= 0; u--) {
        if (sampled >> u & 1)
            continue;
        rsx_dsp_texture t;
        rsx_dsp_get_texture(s, uint32_t(u), &t);
        // analyse marks enabled cube and volume units for the translator even if the program does
        // not sample them, while the snapshot is a flat texture; such units are passed over.
        if (t.enabled && (t.cube || t.dimension == 3))
            continue;
        unit = u;
        break;
    }
    eng_zeta& z = g.zetas[zeta];
    if (unit < 0 || !z.depth) {
        if (s_lines.depth_bounds.take())
            host_log(rsx_alt_log_engine, "depth bounds %.4f..%.4f not applied: %s\n", double(lower), double(upper),
                     unit < 0 ? "no free texture unit" : "no depth target");
        return -1;
    }
    uint32_t handle = z.bounds_snapshot;
    // The snapshot is reused until the buffer changes size or its write serial moves, so several
    // tested draws without depth writes share one copy.
    if (!handle || z.bounds_width != z.width || z.bounds_height != z.height || z.bounds_serial != z.write_serial) {
        const uint32_t fresh = be->depth_snapshot(be->ctx, z.depth, z.width, z.height);
        // Released unless the back end handed back the same handle.
        if (z.bounds_snapshot && z.bounds_snapshot != fresh)
            be->texture_release(be->ctx, z.bounds_snapshot);
        z.bounds_snapshot = handle = fresh;
        z.bounds_width = z.width;
        z.bounds_height = z.height;
        z.bounds_serial = z.write_serial;
    }
    // A failed snapshot is remembered as handle 0, which makes the next draw try again.
    if (!handle)
        return -1;
    s_dbz = {uint32_t(unit) + 1, handle, lower, upper};
    return unit;
}

void sink_end(void*, rsx_dispatch_state* s)
{
    eng_state& g = eng_g();
    if (!g.started || dc.draws == 0 || !dc.valid)
        return;
    eng_arena_reset();
    // Immediate vertices mixed with arrays, indices or inline data have no single source to draw
    // from, so the draw is dropped.
    if (dc.imm_count && (dc.array_count || dc.index_count || dc.inline_data ||
                         s->inline_overflows != dc.overflows_at_begin))
        return;

    // Topology.
    const uint32_t prim = dc.primitive;
    uint32_t topology;
    int list = 0, expand = 0;
    // Codes 9 and 10 are always turned into an indexed triangle list; for 5 to 8 the plan decides,
    // and codes outside 1 to 10 draw nothing.
    if (prim == 9 || prim == 10) {
        list = 1;
        expand = 1;
    } else if (prim >= 5 && prim <= 8) {
        list = rsx_vertex_topology_plan(prim, 0, &expand);
    } else if (prim < 1 || prim > 4) {
        return;
    }
    topology = list ? ENG_TOPOLOGY_TRIANGLES : prim == 1 ? ENG_TOPOLOGY_POINTS
                                           : prim == 2   ? ENG_TOPOLOGY_LINES
                                                         : ENG_TOPOLOGY_LINE_STRIP;

    // Attributes.
    const uint32_t* vp;
    const uint8_t* fp;
    uint32_t vp_instrs = 0, fp_size = 0;
    const int guest = eng_guest_programs(&vp, &vp_instrs, &fp, &fp_size);
    // Fetches all 16 attributes unless the analysis covered the whole program and found both of
    // its results non-zero.
    uint32_t mask = 0xFFFF;
    if (guest) {
        int32_t r[2] = {0, 0};
        if (rsx_vp_analyze_inputs(vp, vp_instrs * 16, r) == int32_t(vp_instrs) && r[0] && r[1])
            mask = uint32_t(r[0]);
    }
    rsx_vertex_layout_plan_init(&dc.layout, mask);
    const uint32_t stride = dc.layout.out_stride;

    // Vertices.
    if (dc.imm_count) {
        dc.vertex_count = dc.fetched = dc.imm_count;
        if (!grow_vertices(uint64_t(dc.imm_count) * stride))
            return;
        // Vertices are packed: column k takes 16 bytes and holds attribute order[k], the same
        // layout the pipeline is built with.
        for (uint32_t v = 0; v < dc.imm_count; v++)
            for (uint32_t k = 0; k < dc.layout.count; k++)
                std::memcpy(dc.vertices + uint64_t(v) * stride + 16 * k, dc.imm[v][dc.layout.order[k]], 16);
    } else {
        rsx_dsp_index_array ia;
        rsx_dsp_get_index_array(s, &ia);
        // The one-pass route fits a list drawn from 16-bit indices only, without restarts;
        // anything else gathers first and deduplicates afterwards.
        const bool fused = list && !dc.array_count && dc.index_count && !ia.is32 && !dc.inline_data &&
                           !rsx_dsp_restart_index_enabled(s, 0);
        if (fused ? !gather_dedup16(s) : !gather_items(s)) {
            dc.valid = 0;
            return;
        }
        if (!fused)
            dc.vertex_count = dc.item_count;
        if (!fused && list && dc.item_count >= 2) {
            uint32_t unique = dc.item_count;
            // A failed deduplication is not fatal: the items are unchanged, remapped stays 0, and
            // the draw fetches its vertices with repeats.
            if (dedup(&unique)) {
                dc.remapped = unique < dc.item_count;
                dc.item_count = unique;
            }
        }
        // With shared vertices the input order is no longer the buffer order, so the plan is asked
        // again whether an index buffer is needed.
        if (dc.remapped && prim >= 5 && prim <= 8)
            rsx_vertex_topology_plan(prim, 1, &expand);
        rsx_vertex_fetch_plan_init(&dc.plan, s, &dc.layout, eng_fetch_ptr, nullptr);
        rsx_vertex_fetch_plan_set_inline(&dc.plan, s, dc.inline_data, dc.inline_len);
        // Prepared after deduplication, so only unique vertices are fetched.
        rsx_vertex_fetch_plan_prepare(&dc.plan, dc.items, dc.item_count);
        if (!grow_vertices(uint64_t(dc.item_count) * stride) ||
            !rsx_vertex_fetch_many(&dc.plan, dc.items, dc.item_count, dc.vertices)) {
            dc.valid = 0;
            return;
        }
        dc.fetched = dc.item_count;
    }
    s_stats = {dc.fetched, dc.vertex_count, dc.remapped, dc.restart_count};
    if (!dc.fetched)
        return;

    // Index count.
    uint32_t count;
    // An unindexed list is cut to whole triangles: seven vertices draw six. The other topologies
    // draw the count as it is.
    if (expand)
        count = rsx_draw_engine_topology_index_count(prim, dc.vertex_count, dc.restarts, dc.restart_count);
    else if (list)
        count = dc.vertex_count / 3 * 3;
    else
        count = dc.vertex_count;
    if (!count)
        return;

    // State and targets.
    eng_render_state rs;
    rsx_draw_engine_decode_render_state(s, &rs);
    uint32_t slots[4];
    const uint32_t targets = eng_current_target_set(slots);
    if (!targets)
        return;
    rsx_dsp_surface surf;
    rsx_dsp_get_surface(s, &surf);
    rsx_dsp_viewport view;
    rsx_dsp_get_viewport(s, &view);
    const int32_t zeta = eng_zdepth_get(surf.zeta_in_main, surf.zeta_offset, surf.width, surf.height);
    const uint32_t format = eng_format_of_color(surf.color_format);

    // The bounds substitution must pick a unit the program leaves free, so
    // it looks at the program's units before the pipeline is known.
    s_dbz = {};
    // Also decides the pipeline key, so it comes before eng_pipeline_get. The built-in shaders
    // have no bounds rewrite and pass -1.
    const int32_t dbz_unit = guest ? depth_bounds_prepare(g, rs, zeta, rsx_fp_texture_units(fp, fp_size)) : -1;

    eng_pipeline_result pipe;
    // Leaves the fragment constants of this draw in the engine state, where the upload below takes
    // them.
    eng_pipeline_get(&rs, &dc.layout, targets, format, &surf, dbz_unit, &pipe);
    if (!pipe.handle)
        return;
    if (pipe.fp_hash && eng_debug_fp(pipe.fp_hash, pipe.handle))
        return;

    uint32_t handles[16] = {};
    eng_sampler samplers[16] = {};
    // The unit of the snapshot is kept out of the guest's bindings, which would otherwise put a
    // guest texture there.
    const uint32_t units = pipe.samplers & ~(dbz_unit >= 0 ? 1u << dbz_unit : 0u);
    uint32_t bound = sink_bind_textures(slots, targets, zeta, units, handles, samplers);
    if (bound == UINT32_MAX)
        return;
    // The bit is missing when the rewrite failed; the draw then runs without the bounds test and
    // the unit is not bound.
    if (dbz_unit >= 0 && (pipe.samplers >> dbz_unit & 1)) {
        handles[dbz_unit] = s_dbz.handle;
        samplers[dbz_unit] = eng_sampler{};
        bound |= 1u << dbz_unit;
    }
    uint32_t vhandles[4] = {};
    eng_sampler vsamplers[4] = {};
    const uint32_t vbound = sink_bind_vertex_textures(eng_vtex_mask(), vhandles, vsamplers);
    if (expand) {
        if (!dc_reserve_indices(count))
            return;
        // A deduplicated triangle list's indices are the map itself.
        if (prim == 5 && dc.remapped)
            std::memcpy(g.index_buf, dc.map_used, size_t(count) * 4);
        else
            rsx_draw_engine_write_topology_indices(prim, dc.vertex_count, dc.restarts, dc.restart_count,
                                                   dc.remapped ? dc.map_used : nullptr, g.index_buf);
    }

    // Vertex constants.
    const uint32_t W = surf.width ? surf.width : g.width, H = surf.height ? surf.height : g.height;
    std::memcpy(g.vc_block, g.dispatch.constants, 8192);
    rsx_alt_viewport_xform xf;
    rsx_alt_viewport_transform(&view, W, H, surf.sample_h, surf.sample_v, &xf);
    // The scale and offset follow the 512 constant rows, where the vertex shader expects them.
    std::memcpy(g.vc_block + 8192, xf.scale, 16);
    std::memcpy(g.vc_block + 8208, xf.offset, 16);

    // Pixel constants.
    const uint32_t n = g.fp_const_count, m = n ? n : 1;
    // Constants, then the alpha row, then the bounds row if used. Three constants take 48 + 16 =
    // 64 bytes, or 80 with bounds.
    const uint32_t pc_bytes = m * 16 + 16 + (dbz_unit >= 0 ? 16 : 0);
    if (pc_bytes > g.pc_cap) {
        // On failure the old block stays owned by the engine state and only this draw is lost.
        void* p = std::realloc(g.pc_block, pc_bytes);
        if (!p)
            return;
        g.pc_block = static_cast<uint8_t*>(p);
        g.pc_cap = pc_bytes;
    }
    std::memset(g.pc_block, 0, m * 16);
    std::memcpy(g.pc_block, g.fp_consts.k, size_t(n) * 16);
    float alpha[4];
    rsx_fp_alpha_row(rs.alpha_ref, rs.color_format, reg(s, 0x1D88), alpha);
    std::memcpy(g.pc_block + m * 16, alpha, 16);
    if (dbz_unit >= 0) {
        const float bounds[4] = {s_dbz.lower, s_dbz.upper, 0.0f, 0.0f};
        std::memcpy(g.pc_block + m * 16 + 16, bounds, 16);
    }

    pd_note(slots, targets, zeta < 0 ? ENG_NO_SLOT : uint32_t(zeta), &rs, pipe.handle, bound);

    eng_backend* be = g.backend;
    eng_zeta* zb = zeta >= 0 ? &g.zetas[zeta] : nullptr;
    // First use of the buffer: it starts from depth 1.0 and stencil 0 before anything tests
    // against it.
    if (zb && !zb->cleared) {
        be->clear_depth(be->ctx, zb->depth, ENG_CLEAR_DEPTH | ENG_CLEAR_STENCIL, 1.0f, 0);
        zb->cleared = 1;
    }

    uint32_t target_handles[4];
    for (uint32_t i = 0; i < targets; i++)
        target_handles[i] = g.surfaces[slots[i]].target;
    be->set_targets(be->ctx, target_handles, targets, zb ? zb->depth : 0);
    be->bind_pipeline(be->ctx, pipe.handle);
    be->vertex_constants(be->ctx, g.vc_block, ENG_VC_BLOCK_BYTES);
    be->pixel_constants(be->ctx, g.pc_block, pc_bytes);
    be->bind_textures(be->ctx, handles, samplers, bound);
    be->bind_vertex_textures(be->ctx, vhandles, vsamplers, vbound);
    // Covers the whole surface, because the guest's viewport is already applied through the
    // position scale and offset in the vertex constants.
    be->set_viewport(be->ctx, 0.0f, 0.0f, float(W), float(H));
    const eng_surface& first = g.surfaces[slots[0]];
    eng_rect sc{};
    eng_scissor_rect(&surf, first.width, first.height, &sc);
    be->set_scissor(be->ctx, sc.x, sc.y, sc.w, sc.h);
    be->set_stencil_ref(be->ctx, reg(s, 0x0334) & 0xFF);
    float blend[4];
    if (be->set_blend_color && eng_blend_constant(&rs, reg(s, 0x0314), reg(s, 0x0318), reg(s, 0x031C), blend))
        be->set_blend_color(be->ctx, blend[0], blend[1], blend[2], blend[3]);
    if (be->set_depth_bounds)
        be->set_depth_bounds(be->ctx, reg_float(s, 0x0384), reg_float(s, 0x0388));
    if (be->set_depth_bias) {
        // Offset is enabled by a separate register for points, lines and filled triangles, so the
        // topology picks which one counts.
        const uint32_t enable = topology == ENG_TOPOLOGY_POINTS  ? 0x0A60
                                : topology == ENG_TOPOLOGY_TRIANGLES ? 0x0A68
                                                                     : 0x0A64;
        float factor = 0.0f, units_ = 0.0f;
        if (eng_poly_offset_on() && (reg(s, enable) & 1)) {
            // A NaN would reach the back end as a bias, so it becomes 0.
            factor = no_nan(reg_float(s, 0x0A78));
            units_ = no_nan(reg_float(s, 0x0A7C));
        }
        be->set_depth_bias(be->ctx, factor, units_, surf.depth_format == 1 ? 16 : 24);
    }
    // Indexed draws pass the unique vertices with the index count; the others pass the vertices in
    // drawing order and no indices.
    if (expand)
        be->draw(be->ctx, topology, dc.vertices, dc.fetched, stride, g.index_buf, count);
    else
        be->draw(be->ctx, topology, dc.vertices, count, stride, nullptr, 0);

    if (pipe.guest)
        g.frame_draws++;
    // With no colour channel written the targets keep their serials, so copies made from them
    // remain current.
    if (rs.color_mask)
        stamp_targets(g, slots, targets);
    // Depth counts as written only if both the test and the write are on. The new serial makes the
    // bounds snapshot outdated, and the flag below does the same for the other one.
    if (zb && rs.depth_test && rs.depth_write) {
        zb->written = 1;
        zb->write_serial = ++g.write_serial_counter;
        zb->guest_stale = 1;
        zb->depth_format = surf.depth_format;
        zb->pitch = surf.zeta_pitch;
        zb->written_width = W;
        zb->written_height = H;
        zb->snapshot_valid = 0;
    }
}

}   // namespace

HOST_STATE_UNIT(rsx_engine_sinks, host_floor::renderer, sinks_reset);

void rsx_alt_viewport_transform(const rsx_dsp_viewport* viewport, uint32_t width, uint32_t height,
                                uint32_t sample_h, uint32_t sample_v, rsx_alt_viewport_xform* out)
{
    *out = {{1.0f, 1.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}};
    const float sx = std::bit_cast<float>(viewport->scale[0]), ox = std::bit_cast<float>(viewport->offset[0]);
    // A viewport without horizontal scale and offset is taken as not set, and the identity
    // prepared above stays.
    if (sx == 0.0f && ox == 0.0f)
        return;
    const float sy = std::bit_cast<float>(viewport->scale[1]), sz = std::bit_cast<float>(viewport->scale[2]);
    const float oy = std::bit_cast<float>(viewport->offset[1]), oz = std::bit_cast<float>(viewport->offset[2]);
    // Half the width in guest pixels, with a sample factor of 0 read as 1. For 1280 by 720, a
    // scale of 640, -360 and an offset of 640, 360 come out as scale 1, 1 and offset 0, 0; y is
    // negated because window coordinates run downwards.
    const float hw = float(width) / float(sample_h ? sample_h : 1) / 2.0f;
    const float hh = float(height) / float(sample_v ? sample_v : 1) / 2.0f;
    *out = {{sx / hw, -sy / hh, sz, 0.0f}, {(ox - hw) / hw, (hh - oy) / hh, oz, 0.0f}};
}

bool eng_blend_constant(const eng_render_state* rs, uint32_t src_factors, uint32_t dst_factors, uint32_t color,
                        float out[4])
{
    if (!rs->blend)
        return false;
    bool constant = false;
    for (const uint32_t f : {rs->blend_src_rgb, rs->blend_dst_rgb, rs->blend_src_alpha, rs->blend_dst_alpha})
        constant = constant || (f >= 0x8001 && f <= 0x8004);
    if (!constant)
        return false;
    rsx_blend_color_floats(rsx_blend_constant_color(src_factors, dst_factors, color), out);
    return true;
}

// Figures of the last primitive. sink_begin clears them, so a draw dropped before its vertices
// were fetched reads as zeros.
eng_sink_stats eng_sinks_last()
{
    return s_stats;
}

void eng_sinks_fill(rsx_dispatch_sinks* out)
{
    *out = {};
    out->clear = sink_clear;
    out->begin = sink_begin;
    out->end = sink_end;
    out->draw_arrays = sink_draw_arrays;
    out->draw_index = sink_draw_index;
    out->inline_array = sink_inline_array;
    out->flip = sink_flip;
    out->immediate_vertex = sink_immediate_vertex;
}

void rsx_draw_engine_shutdown()
{
    eng_state& g = eng_g();
    eng_backend* be = g.backend;
    if (!be)
        return;
    // Comes before the releases, so that they happen after the back end has been told to finish.
    if (g.started && be->finish)
        be->finish(be->ctx, ENG_FINISH_SHUTDOWN);
    // Textures and pipelines are released through g.backend, so this has to precede the back end's
    // shutdown and the reset of the state below.
    eng_textures_release_all();
    eng_pipelines_release_all();
    for (uint32_t i = 0; i < g.surface_count; i++) {
        eng_surface& sf = g.surfaces[i];
        // A zero handle means the object was never made; only existing ones are released.
        if (sf.copy)
            be->texture_release(be->ctx, sf.copy);
        if (sf.target)
            be->target_release(be->ctx, sf.target);
    }
    for (uint32_t i = 0; i < g.zeta_count; i++) {
        eng_zeta& z = g.zetas[i];
        if (z.colour_view)
            be->texture_release(be->ctx, z.colour_view);
        if (z.bounds_snapshot)
            be->texture_release(be->ctx, z.bounds_snapshot);
        if (z.snapshot)
            be->texture_release(be->ctx, z.snapshot);
        if (z.depth)
            be->depth_release(be->ctx, z.depth);
    }
    // Last call into the back end, after its objects were handed back.
    if (g.started && be->shutdown)
        be->shutdown(be->ctx);
    rsx_draw_engine_set_guest_memory(nullptr, nullptr);
    free_collection();
    s_dbz = {};
    std::free(g.decode_buf);
    std::free(g.vc_block);
    std::free(g.pc_block);
    std::free(g.index_buf);
    // Everything but the installed table goes back to its start; the display
    // buffers too, as a fresh start-up replays them from the GCM runtime.
    std::memset(static_cast<void*>(&g), 0, sizeof g);
    // The memset erased the table as well; it is put back so that the engine can start again
    // without installing it anew.
    g.backend = be;
}
