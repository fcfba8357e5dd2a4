// Vertex upload by primitive: triangle strips, fans, polygons, quad strips,
// their continuation across draw commands, and indexed triangle lists, expanded
// into triangle-list vertices in the current half of the converted-vertex
// buffer. Room is counted in whole vertex slots (64-bit arithmetic); what does
// not fit is cut to whole triangles or quads.
#include "runtime/d3d12/vtx_upload.h"

#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/d3d12/vtx_cache.h"
#include "runtime/d3d12/vtx_diag.h"
#include "runtime/d3d12/vtx_path.h"
#include "runtime/d3d12/vtx_fetch.h"
#include "runtime/d3d12/vtx_upload_probe.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

constexpr uint32_t VBFULL_LINES = 12;
constexpr uint32_t INDEX_BOUND_LINES = 8;
constexpr uint32_t WINDOW = 258;   // converted vertices of a strip's window: 256 triangles

// The per-draw cache's slots and eviction (a vertex number owns slot
// number mod VC_SLOTS) holding packed vertices: what a draw that only packs its
// vertices reads in place of the cache of whole vertices.
constexpr uint32_t CHUNK = 1024;   // emitted vertices the packed road plans at once

// One slot's marks: the draw generation that filled it, the vertex number in
// it, and the chunk of the draw that last used it.
struct packed_mark {
    uint32_t gen, tag, used;
};

struct packed_cache {
    // VC_SLOTS packed vertices of up to 256 bytes, slot s at s x the draw's
    // stride; allocated on first use, freed by the reset.
    uint8_t* data = nullptr;
    packed_mark mark[VC_SLOTS] = {};
    uint32_t cur = 0;              // current draw generation
    // A chunk's plan: the slot of each emitted vertex, and the vertices to
    // convert with their slots.
    uint32_t chunk = 0;
    uint32_t slot_of[CHUNK] = {};
    uint32_t miss[CHUNK] = {};
    uint8_t* miss_out[CHUNK] = {};
};

struct upload_state {
    int perf = -1;                 // PERF (atoi)
    // A fan's centre, then the window of consecutive converted vertices.
    alignas(16) uint8_t window[(1 + WINDOW) * 256];
    packed_cache pc;
    vtx_upload_probe probe;
};
upload_state s_up;

// First-N limiters of this file's lines.
host_log_first s_vbfull_lines{VBFULL_LINES};
host_log_first s_index_bound_lines{INDEX_BOUND_LINES};

// Where the draw's vertices go: the next free slot of the current half and the
// whole slots left after it.
struct vtx_dest {
    uint8_t* base;
    uint64_t stride;
    uint64_t room;
    uint32_t index_off;    // the index array's RSX offset
    int32_t index_main;    // in main memory
    uint32_t index_len;    // 2 or 4 bytes an index
};

void report_index_unmapped(int32_t main_mem, uint32_t off, uint32_t len, uint32_t got)
{
    if (!s_index_bound_lines.take())
        return;
    host_log(d3d12_log_vtxbound,
             "index at %s offset 0x%08X: %u of its %u bytes lie outside mapped RSX memory: read as "
             "zero\n",
             main_mem ? "main" : "local", off, len - got, len);
}

// The state's index array: RSX offset, location and index size.
inline void index_array_of(const rsx_state* state, uint32_t* off, int32_t* main_mem, uint32_t* len)
{
    *len = (state->index_array_format >> 4 & 0xF) == 1 ? 2 : 4;
    *main_mem = (state->index_array_format & 0xF) != 0;
    *off = state->index_array_offset;
}

// An index not in one stretch of mapped memory: its mapped bytes, the rest zero.
__attribute__((noinline)) uint32_t index_read_gathered(uint32_t off, int32_t main_mem, uint32_t len)
{
    uint8_t buf[4] = {};
    if (vm_base) {
        const uint32_t got = vtx_mapped_gather(main_mem, off, len, buf);
        if (got < len)
            report_index_unmapped(main_mem, off, len, got);
    }
    return len == 2 ? vm_be16_at(buf) : vm_be32_at(buf);
}

// The index at position pos of an array at RSX offset base (32-bit offset
// arithmetic), read from mapped RSX memory only.
inline uint32_t index_read(uint32_t base, int32_t main_mem, uint32_t len, uint32_t pos)
{
    const uint32_t off = base + pos * len;
    if (const uint8_t* p = vtx_mapped_span(main_mem, off, len)) {
        if (len == 2)
            return vm_be16_at(p);
        return vm_be32_at(p);
    }
    return index_read_gathered(off, main_mem, len);
}

bool dest_of(const rsx_state* state, vtx_dest* d)
{
    d3d12_renderer& rd = s_rd;
    if (!rd.d3d.vp_vb_map || !state || !vm_base || !state->vertex_arrays[0].enabled || rd.vtx.pk.stride == 0)
        return false;
    d->stride = rd.vtx.pk.stride;
    d->base = rd.d3d.vp_vb_map + uint64_t(rd.d3d.vb_parity) * rd.batch.vp_half + rd.d3d.vp_vb_off;
    d->room = rd.d3d.vp_vb_off < rd.batch.vp_half ? (rd.batch.vp_half - rd.d3d.vp_vb_off) / d->stride : 0;
    index_array_of(state, &d->index_off, &d->index_main, &d->index_len);
    return true;
}

uint32_t finish(const vtx_dest& d, uint64_t emitted)
{
    d3d12_renderer& rd = s_rd;
    rd.d3d.vp_vb_off = static_cast<uint32_t>(rd.d3d.vp_vb_off + emitted * d.stride);
    return static_cast<uint32_t>(emitted);
}

// ---- The packed road of indexed draws. Through the per-draw cache a vertex
// is converted whole and packed at every use; a draw whose output is all that
// the conversion leaves behind gets the same conversions in the same order
// (the same slots, tags and evictions) with each vertex converted straight into
// the packed layout once and copied at every use. That holds while the cache
// converts once, nothing is profiled, the indices lie in one stretch of mapped
// memory (none is reported), and every fetched attribute outside the packed
// layout reads the draw's vertices without a report (the packed fetch skips
// those attributes; the whole fetch would read them).

// The big-endian indices of an index array in host memory.
struct index_run {
    const uint8_t* p;
    uint32_t len;   // 2 or 4
    uint32_t at(uint32_t i) const
    {
        return len == 2 ? vm_be16_at(p + 2 * uint64_t(i)) : vm_be32_at(p + 4 * uint64_t(i));
    }
};

// The draw's indices from position `first` on, `n` of them, when the packed
// road may take the draw (after vc_begin_draw); p is null when it may not.
index_run packed_road(const rsx_state* state, const vtx_dest& d, uint32_t first, uint64_t n)
{
    const d3d12_renderer& rd = s_rd;
    index_run run{nullptr, d.index_len};
    if (n == 0 || s_up.probe.packed_off || !d3d12_vc_converts_once() || rd.counters.rp_tsc_on)
        return run;
    // Positions past 2^32 / len wrap in the index arithmetic: left to the road of single reads.
    const uint64_t off = uint64_t(d.index_off) + uint64_t(first) * d.index_len;
    if (off + n * d.index_len > 0xFFFFFFFFull + 1)
        return run;
    const uint8_t* p = vtx_mapped_span(d.index_main, static_cast<uint32_t>(off), n * d.index_len);
    if (!p)
        return run;
    index_run idx{p, d.index_len};
    uint32_t lo = ~0u, hi = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t v = idx.at(static_cast<uint32_t>(i));
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    if (!vtx_unpacked_attrs_quiet(state, lo, hi))
        return run;
    packed_cache& pc = s_up.pc;
    if (!pc.data) {
        pc.data = static_cast<uint8_t*>(std::malloc(uint64_t(VC_SLOTS) * 256));
        if (!pc.data)
            return run;
    }
    if (++pc.cur == 0) {
        for (packed_mark& m : pc.mark)
            m.gen = 0;
        pc.cur = 1;
    }
    ++s_up.probe.packed_draws;
    return idx;
}

// Emitted vertices 0 .. n - 1 into output slots 0 .. n - 1, vertex k being
// vertex_of(k), chunk by chunk: a chunk first replays the cache's lookups (a
// miss takes the slot), then converts its misses as one list straight into
// their slots, then copies every emitted vertex out of its slot. A chunk ends
// before a miss on a slot that it has already used, so that no slot is
// refilled while a vertex of the chunk still has to be copied from it.
template <class VertexOf>
void emit_packed(const rsx_state* state, const vtx_dest& d, uint64_t n, VertexOf vertex_of)
{
    packed_cache& pc = s_up.pc;
    for (uint64_t k0 = 0; k0 < n;) {
        if (++pc.chunk == 0) {
            for (packed_mark& m : pc.mark)
                m.used = 0;
            pc.chunk = 1;
        }
        uint32_t misses = 0;
        uint64_t k = k0;
        for (; k < n && k - k0 < CHUNK; ++k) {
            const uint32_t v = vertex_of(k);
            const uint32_t s = v & (VC_SLOTS - 1);
            packed_mark& m = pc.mark[s];
            if (m.gen != pc.cur || m.tag != v) {
                if (m.used == pc.chunk)
                    break;
                m.gen = pc.cur;
                m.tag = v;
                pc.miss[misses] = v;
                pc.miss_out[misses++] = pc.data + uint64_t(s) * d.stride;
            }
            m.used = pc.chunk;
            pc.slot_of[k - k0] = s;
        }
        d3d12_read_vp_vertex_list_to(state, pc.miss, misses, pc.miss_out);
        for (uint64_t j = k0; j < k; ++j) {
            const uint8_t* c = pc.data + uint64_t(pc.slot_of[j - k0]) * d.stride;
            uint8_t* out = d.base + j * d.stride;
            for (uint64_t o = 0; o < d.stride; o += 16)
                std::memcpy(out + o, c + o, 16);
        }
        k0 = k;
    }
}

// Vertex v into slot k: through the per-draw cache when it runs, else fetched
// straight into the slot.
inline void emit(const rsx_state* state, const vtx_dest& d, uint64_t k, uint32_t v)
{
    uint8_t* slot = d.base + k * d.stride;
    if (const vtx_vec4* c = vc_lookup(state, v)) {
        vtx_pack16(c, slot);
        return;
    }
    vtx_vec4 scratch[16];
    read_vp_vertex_to(state, v, scratch, slot);
}

inline uint32_t vertex_at(const vtx_dest& d, int indexed, uint32_t pos)
{
    return indexed ? index_read(d.index_off, d.index_main, d.index_len, pos) : pos;
}

// Triangle i of a strip or fan that begins at `first`.
inline void emit_triangle(const rsx_state* state, const vtx_dest& d, uint64_t k, int indexed, uint32_t first,
                          uint32_t i, int fan)
{
    const uint32_t p0 = fan ? first : first + i;
    const bool swap = !fan && (i & 1);
    const uint32_t p1 = first + i + (swap ? 2 : 1);
    const uint32_t p2 = first + i + (swap ? 1 : 2);
    emit(state, d, k, vertex_at(d, indexed, p0));
    emit(state, d, k + 1, vertex_at(d, indexed, p1));
    emit(state, d, k + 2, vertex_at(d, indexed, p2));
}

// Quad q of a quad strip that begins at `first`: a, b, d, a, d, c. The four
// vertices are read whole and packed, without the per-draw cache.
void emit_quad(const rsx_state* state, const vtx_dest& d, uint64_t k, int indexed, uint32_t first, uint32_t q)
{
    static constexpr int order[6] = {0, 1, 3, 0, 3, 2};
    vtx_vec4 v[4][16];
    for (uint32_t j = 0; j < 4; ++j)
        read_vp_vertex_to(state, vertex_at(d, indexed, first + 2 * q + j), v[j], nullptr);
    for (int j = 0; j < 6; ++j)
        vtx_pack16(v[order[j]], d.base + (k + j) * d.stride);
}

// Triangles i0 .. i1 - 1 of a strip or fan without an index array that begins
// at `start`, emitted from slot 0: their vertices are consecutive, so they are
// converted as ranges (each once, as the per-draw cache would) into a window,
// and the triangles copy them from it.
void emit_triangles_from_ranges(const rsx_state* state, const vtx_dest& d, uint32_t start, uint64_t i0, uint64_t i1,
                                int fan)
{
    uint64_t k = 0;
    uint8_t* centre = s_up.window;
    uint8_t* win = s_up.window + 256;
    if (fan)
        d3d12_read_vp_vertices_to(state, start, 1, centre);
    // A chunk of triangles [c0, c1) uses positions lo .. lo + n - 1; the first
    // `carried` of them are the previous chunk's last.
    const uint32_t shared = fan ? 1 : 2;
    uint32_t carried = 0, prev_n = 0;
    for (uint64_t c0 = i0; c0 < i1;) {
        const uint64_t c1 = i1 - c0 < WINDOW - 2 ? i1 : c0 + (WINDOW - 2);
        const uint32_t lo = start + static_cast<uint32_t>(c0) + (fan ? 1 : 0);
        const uint32_t n = static_cast<uint32_t>(c1 - c0) + shared;
        if (carried)
            std::memmove(win, win + (prev_n - carried) * d.stride, carried * d.stride);
        d3d12_read_vp_vertices_to(state, lo + carried, n - carried, win + carried * d.stride);
        auto vertex = [&](uint32_t pos) { return fan && pos == start ? centre : win + (pos - lo) * d.stride; };
        for (uint64_t i = c0; i < c1; ++i, k += 3) {
            const uint32_t t = static_cast<uint32_t>(i);
            const bool swap = !fan && (t & 1);
            std::memcpy(d.base + k * d.stride, vertex(fan ? start : start + t), d.stride);
            std::memcpy(d.base + (k + 1) * d.stride, vertex(start + t + (swap ? 2 : 1)), d.stride);
            std::memcpy(d.base + (k + 2) * d.stride, vertex(start + t + (swap ? 1 : 2)), d.stride);
        }
        carried = shared;
        prev_n = n;
        c0 = c1;
    }
}

uint32_t upload_strip(const rsx_state* state, uint32_t first, uint32_t count, int fan, int indexed)
{
    vtx_dest d;
    if (!dest_of(state, &d) || count <= 2)
        return 0;
    uint64_t t = count - 2;
    if (3 * t > d.room)
        t = d.room / 3;
    vc_begin_draw();
    if (!indexed && d3d12_vc_converts_once()) {
        emit_triangles_from_ranges(state, d, first, 0, t, fan);
        return finish(d, 3 * t);
    }
    if (indexed) {
        if (const index_run idx = packed_road(state, d, first, t + 2); idx.p) {
            // Corner j of triangle i, as emit_triangle orders them.
            emit_packed(state, d, 3 * t, [&idx, fan](uint64_t k) {
                const uint32_t i = static_cast<uint32_t>(k / 3), j = static_cast<uint32_t>(k % 3);
                if (j == 0)
                    return idx.at(fan ? 0 : i);
                const bool swap = !fan && (i & 1);
                return idx.at(i + ((j == 1) != swap ? 1 : 2));
            });
            return finish(d, 3 * t);
        }
    }
    for (uint64_t i = 0; i < t; ++i)
        emit_triangle(state, d, 3 * i, indexed, first, static_cast<uint32_t>(i), fan);
    return finish(d, 3 * t);
}

uint32_t upload_quad_strip(const rsx_state* state, uint32_t first, uint32_t count, int indexed)
{
    vtx_dest d;
    if (!dest_of(state, &d) || count <= 3)
        return 0;
    uint64_t q = (count - 2) / 2;
    if (6 * q > d.room)
        q = d.room / 6;
    for (uint64_t i = 0; i < q; ++i)
        emit_quad(state, d, 6 * i, indexed, first, static_cast<uint32_t>(i));
    return finish(d, 6 * q);
}

} // namespace

uint32_t vtx_index_at(const rsx_state* state, uint32_t pos)
{
    uint32_t off, len;
    int32_t main_mem;
    index_array_of(state, &off, &main_mem, &len);
    return index_read(off, main_mem, len, pos);
}

uint32_t upload_strip_vp(const rsx_state* state, uint32_t first, uint32_t count, int fan)
{
    return upload_strip(state, first, count, fan, 0);
}

uint32_t upload_strip_vp_indexed(const rsx_state* state, uint32_t first, uint32_t count, int fan)
{
    return upload_strip(state, first, count, fan, 1);
}

uint32_t upload_quad_strip_vp(const rsx_state* state, uint32_t first, uint32_t count)
{
    return upload_quad_strip(state, first, count, 0);
}

uint32_t upload_quad_strip_vp_indexed(const rsx_state* state, uint32_t first, uint32_t count)
{
    return upload_quad_strip(state, first, count, 1);
}

uint32_t upload_strip_join_vp(const rsx_state* state, uint32_t prim, int indexed, uint32_t start, uint32_t from,
                              uint32_t to)
{
    vtx_dest d;
    if (!dest_of(state, &d))
        return 0;
    // Positions as 64-bit numbers: a range near the top of the 32-bit space does not wrap.
    const uint64_t s = start, f = from, e = to;
    uint64_t h = 0;
    if (prim == 6 || prim == 7 || prim == 10) {
        if (e < s + 3)
            return 0;
        const int fan = prim != 6;
        vc_begin_draw();
        const uint64_t i0 = f >= s + 3 ? f - s - 2 : 0;
        if (!indexed && d3d12_vc_converts_once()) {
            // The triangles that fit: those before e - s - 2 with their three vertices in the room.
            const uint64_t want = i0 < e - s - 2 ? e - s - 2 - i0 : 0;
            const uint64_t n = want < d.room / 3 ? want : d.room / 3;
            emit_triangles_from_ranges(state, d, start, i0, i0 + n, fan);
            return finish(d, 3 * n);
        }
        for (uint64_t i = i0; i < e - s - 2 && h + 3 <= d.room; ++i, h += 3)
            emit_triangle(state, d, h, indexed, start, static_cast<uint32_t>(i), fan);
    } else if (prim == 9) {
        if (e < s + 4 || d.room < 6)
            return 0;
        for (uint64_t q = f >= s + 4 ? (f - s - 2) / 2 : 0; q < (e - s - 2) / 2 && h + 6 <= d.room; ++q, h += 6)
            emit_quad(state, d, h, indexed, start, static_cast<uint32_t>(q));
    }
    return finish(d, h);
}

uint32_t upload_tris_vp_indexed(const rsx_state* state, uint32_t first, uint32_t count)
{
    vtx_dest d;
    if (!dest_of(state, &d))
        return 0;
    d3d12_vtx_draw_requested(count);
    vp_attrs_dbg(state);
    if (d.room < count) {
        d3d12_vtx_draw_dropped();
        if (d3d12_switch_vbfull().live() && s_vbfull_lines.take()) {
            host_log(d3d12_log_vbfull, "fp=0x%X wanted %u verts, room for %u%c", state->shader_program, count,
                     static_cast<uint32_t>(d.room), 10);
        }
        count = static_cast<uint32_t>(d.room / 3 * 3);
    }
    if (s_up.perf < 0)
        s_up.perf = static_cast<int>(d3d12_switch_perf().int_or(10, 0) > 0);
    const uint64_t t0 = s_up.perf ? host_clock_ns() : 0;
    vc_begin_draw();
    if (const index_run idx = packed_road(state, d, first, count); idx.p) {
        emit_packed(state, d, count, [&idx](uint64_t k) { return idx.at(static_cast<uint32_t>(k)); });
    } else {
        for (uint32_t l = 0; l < count; ++l)
            emit(state, d, l, index_read(d.index_off, d.index_main, d.index_len, first + l));
    }
    if (s_up.perf)
        d3d12_vtx_draw_timed(static_cast<double>(host_clock_ns() - t0) * 1e-9, count);
    vtx_tris_indexed_hooks(state, first, count, d.base);
    return finish(d, count);
}

namespace {

// The upload's switches and counts.
void forget_upload_state()
{
    std::free(s_up.pc.data);
    s_up = upload_state{};
    s_vbfull_lines.reset();
    s_index_bound_lines.reset();
}

} // namespace

HOST_STATE_UNIT(vtx_upload, host_floor::renderer, forget_upload_state);

const vtx_upload_probe& vtx_upload_probe_view()
{
    return s_up.probe;
}

void vtx_upload_probe_packed_off(int on)
{
    s_up.probe.packed_off = on;
}
