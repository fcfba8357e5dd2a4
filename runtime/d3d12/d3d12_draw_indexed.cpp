// Indexed draw recording. Triangle lists, strips, fans and polygons keep the
// title's index structure: each distinct guest index of an index-list run is
// converted once into the run's vertices, and the run's indices (vertex
// numbers relative to its first vertex) go to the current half of the index
// buffer; consecutive draws of one Begin/End group that continue each other
// extend one record. A run that repeats unchanged is replayed from the vertex
// cache's blobs. What the index-list path does not take is expanded into plain
// triangle-list vertices. Frame-clock thread only, inside the FIFO drain.
#include "runtime/d3d12/d3d12_draw.h"

#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_draw_shared.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/d3d12/vtx_cache.h"
#include "runtime/d3d12/vtx_diag.h"
#include "runtime/d3d12/vtx_fetch.h"
#include "runtime/d3d12/vtx_path.h"
#include "runtime/d3d12/vtx_upload.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_switches.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct draw_indexed_switch_table {
    host_switch vtx_list{"VTX_LIST", host_switch_kind::flag, host_floor::renderer, "off",
                         "indexed triangle lists do not take the index-list path"};
    host_switch rsx_strip_ix{"RSX_STRIP_IX", host_switch_kind::flag, host_floor::renderer, "on",
                             "0: indexed strips, fans and polygons do not take the index-list path"};
};
HOST_SWITCHES(draw_indexed_switch_table) s_switch;

constexpr uint32_t IX_TABLE = 1u << 20;   // guest indices a run can hold
constexpr uint32_t IX_PENDING = 512;      // new vertices a conversion lists before converting them
constexpr uint32_t CALL_LINES = 8;
constexpr uint32_t SKIP_LINES = 3;
constexpr uint32_t DUMP_QUADS = 6;

struct indexed_switches {
    int list = -1;         // index-list path: VTX_LIST unset
    int strip_ix = -1;     // RSX_STRIP_IX
    int fast = -1;         // RSX_VTX_FAST
    int dump = -1;         // VTX_DUMP
    int64_t speed = -1;    // RSX_SPEED_CHECK
};

// A per-index stamp table: an entry matches while its stamp is the current
// generation; a new generation costs one increment, a clear only at the wrap.
struct stamp_table {
    int32_t* stamp = nullptr;   // IX_TABLE entries, zeroed at allocation
    int32_t gen = 0;
};

struct indexed_file {
    indexed_switches sw;
    uint64_t calls = 0;
    uint32_t dumped_quads = 0;
    uint64_t speed_positions = 0;   // index positions seen by the strip check
    // The run.
    uint32_t vbyte = 0;      // its first vertex's byte in the current half
    uint32_t nverts = 0;     // distinct vertices converted so far
    stamp_table run;
    uint32_t* slot = nullptr;   // vertex number of each stamped index
    stamp_table distinct;       // VTX_STATS: distinct indices of a draw
    // The new vertices a conversion has listed and not converted yet, and
    // where each goes.
    uint32_t pend_vertex[IX_PENDING] = {};
    uint8_t* pend_out[IX_PENDING] = {};
};
indexed_file s_ix;

// First-N limiters of this file's lines.
host_log_first s_skip_lines{SKIP_LINES};

bool list_path_on()
{
    if (s_ix.sw.list < 0)
        s_ix.sw.list = s_switch.vtx_list.on() ? 0 : 1;
    return s_ix.sw.list != 0;
}

void next_gen(stamp_table* t)
{
    if (++t->gen == 0) {
        std::memset(t->stamp, 0, sizeof(int32_t) * IX_TABLE);
        t->gen = 1;
    }
}

bool table_ready(stamp_table* t)
{
    if (!t->stamp)
        t->stamp = static_cast<int32_t*>(std::calloc(IX_TABLE, sizeof(int32_t)));
    return t->stamp != nullptr;
}

bool run_tables()
{
    if (!table_ready(&s_ix.run))
        return false;
    if (!s_ix.slot)
        s_ix.slot = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * IX_TABLE));
    return s_ix.slot != nullptr;
}

// The state's index array: indices from position `first` read through one
// checked span when they lie wholly in the guest space, else one by one
// (bytes past the top of the space read as zero).
struct index_reader {
    const rsx_state* st;
    const uint8_t* span;   // null: one by one
    uint32_t first, len;

    index_reader(const rsx_state* s, uint32_t from, uint32_t positions) : st(s), span(nullptr), first(from)
    {
        const uint32_t fmt = s->index_array_format;
        len = (fmt >> 4 & 0xF) == 1 ? 2 : 4;
        const uint64_t ea = uint64_t(cellGcmResolveLocated((fmt & 0xF) == 0, s->index_array_offset)) +
                            uint64_t(from) * len;
        span = vm_span(ea, uint64_t(positions) * len);
    }
    uint32_t at(uint32_t pos) const
    {
        if (!span)
            return vtx_index_at(st, pos);
        const uint8_t* p = span + uint64_t(pos - first) * len;
        return len == 2 ? vm_be16_at(p) : vm_be32_at(p);
    }
};

void distinct_stats(const rsx_state* st, uint32_t first, uint32_t count)
{
    if (!table_ready(&s_ix.distinct))
        return;
    next_gen(&s_ix.distinct);
    const index_reader ir(st, first, count);
    uint32_t lo = UINT32_MAX, hi = 0;
    uint64_t large = 0, distinct = 0;
    for (uint32_t p = first; p < first + count; ++p) {
        const uint32_t i = ir.at(p);
        lo = std::min(lo, i);
        hi = std::max(hi, i);
        if (i >= IX_TABLE) {
            ++large;
            continue;
        }
        if (s_ix.distinct.stamp[i] != s_ix.distinct.gen) {
            s_ix.distinct.stamp[i] = s_ix.distinct.gen;
            ++distinct;
        }
    }
    d3d12_vs_add(86, large);
    d3d12_vs_add(24, distinct);
    if (count)
        d3d12_vs_add(25, uint64_t(hi) - lo + 1);
}

uint32_t* index_half()
{
    d3d12_renderer& rd = s_rd;
    return reinterpret_cast<uint32_t*>(rd.d3d.ib_map) + uint64_t(rd.d3d.vb_parity & 1) * D3D12_IB_HALF_INDICES;
}

// Whether the draw continues the open index-list run.
bool run_continues(const rsx_state* st, uint32_t first)
{
    d3d12_renderer& rd = s_rd;
    if (!rd.vtx.ix_run_valid || !rd.d3d.run_open || rd.d3d.record_count == 0 || first != rd.d3d.run_next)
        return false;
    const draw_record& last = rd.d3d.records[std::min(rd.d3d.record_count, D3D12_MAX_RECORDS) - 1];
    return last.indexed == 1 && last.fp_addr == (st ? st->shader_program : 0) &&
           last.begin_serial == (st ? st->begin_serial : 0) &&
           uint64_t(last.index_first) + last.index_count == rd.d3d.ib_off && last.pack_mask == rd.vtx.pk.mask &&
           last.vb_offset == s_ix.vbyte &&
           uint64_t(s_ix.vbyte) + uint64_t(s_ix.nverts) * rd.vtx.pk.stride == rd.d3d.vp_vb_off;
}

// One index-list conversion: the run's new vertices and the draw's indices,
// written in place or, while a replay blob is recorded, into its scratch.
struct ix_conversion {
    const rsx_state* st;
    index_reader ir;
    uint8_t* run_base;     // the run's vertex 0
    uint32_t* index_dst;   // the draw's first index
    uint32_t nv0;          // the run's vertices before the draw
    bool recording;
    uint32_t written = 0;  // indices so far
    // New vertices not converted yet, and where each goes. With the indices in
    // one stretch of memory (no index read reports), the conversion only
    // writes their slots: they are converted as lists, in the order met.
    uint32_t pending = 0;   // in s_ix.pend_vertex and s_ix.pend_out

    // Converts the listed new vertices.
    void flush()
    {
        d3d12_read_vp_vertex_list_to(st, s_ix.pend_vertex, pending, s_ix.pend_out);
        pending = 0;
    }

    // Converts position p's index (when new to the run) and writes its
    // vertex number; false gives the draw up (the vertices listed so far
    // converted, as they would have been one by one).
    bool put(uint32_t p)
    {
        const bool ok = put_one(p);
        if (!ok && pending)
            flush();
        return ok;
    }

    bool put_one(uint32_t p)
    {
        const uint32_t i = ir.at(p);
        if (i >= IX_TABLE)
            return false;
        const uint64_t stride = s_rd.vtx.pk.stride;
        if ((uint64_t(s_ix.nverts) + 1) * stride + s_ix.vbyte > s_rd.batch.vp_half)
            return false;
        uint32_t v;
        if (s_ix.run.stamp[i] == s_ix.run.gen) {
            v = s_ix.slot[i];
        } else {
            v = s_ix.nverts++;
            s_ix.run.stamp[i] = s_ix.run.gen;
            s_ix.slot[i] = v;
            uint8_t* dst =
                recording ? s_rd.vtx.ixr.vb + uint64_t(v - nv0) * stride : run_base + uint64_t(v) * stride;
            if (recording)
                s_rd.vtx.ixr.uniq[v - nv0] = i;
            if (ir.span) {
                s_ix.pend_vertex[pending] = i;
                s_ix.pend_out[pending++] = dst;
                if (pending == IX_PENDING)
                    flush();
            } else {
                vtx_vec4 scratch[16];
                read_vp_vertex_to(st, i, scratch, dst);
            }
        }
        (recording ? s_rd.vtx.ixr.ib : index_dst)[written++] = v;
        return true;
    }
};

// The strip check: every n-th index position's vertex converted again and
// compared with the run's copy.
void strip_speed_check(const rsx_state* st, const ix_conversion& c, uint32_t first, uint32_t count)
{
    d3d12_renderer& rd = s_rd;
    if (s_ix.sw.speed < 0)
        s_ix.sw.speed = std::max<int64_t>(rsx_shaders_switch_rsx_speed_check().int_or(10, 0), 0);
    if (s_ix.sw.speed <= 0)
        return;
    const uint64_t period = s_ix.sw.speed >= 2 ? uint64_t(s_ix.sw.speed) : 1;
    for (uint32_t p = first; p < first + count; ++p) {
        if (++s_ix.speed_positions % period != 0)
            continue;
        const uint32_t i = c.ir.at(p);
        if (i >= IX_TABLE || s_ix.run.stamp[i] != s_ix.run.gen)
            continue;
        uint8_t again[256];
        vtx_vec4 scratch[16];
        read_vp_vertex_to(st, i, scratch, again);
        d3d12_speed_chk_counted(4, std::memcmp(again, c.run_base + uint64_t(s_ix.slot[i]) * rd.vtx.pk.stride,
                                               rd.vtx.pk.stride) == 0);
    }
}

// The index-list path of a triangle list (b = first) or of a strip, fan or
// polygon whose join base is b; true when it recorded the draw.
bool index_list(const rsx_state* st, uint32_t primitive, uint32_t b, uint32_t first, uint32_t count)
{
    d3d12_renderer& rd = s_rd;
    const bool list = primitive == 5;
    uint64_t t0 = 0, t1 = 0;
    if (!list) {
        t0 = first >= uint64_t(b) + 3 ? first - b - 2 : 0;
        t1 = uint64_t(first) + count >= uint64_t(b) + 3 ? uint64_t(first) + count - b - 2 : 0;
        if (t1 <= t0)
            return false;
    }
    const uint64_t indices = list ? count : 3 * (t1 - t0);
    if (!st || !rd.d3d.vp_vb_map || !rd.d3d.ib_map || !vm_base || !st->vertex_arrays[0].enabled ||
        rd.d3d.ib_off + indices > D3D12_IB_HALF_INDICES || !run_tables())
        return false;
    const bool continuing = run_continues(st, first);
    if (!continuing) {
        next_gen(&s_ix.run);
        s_ix.vbyte = rd.d3d.vp_vb_off;
        s_ix.nverts = 0;
    }
    if (d3d12_draw_switch_on(&s_ix.sw.fast, d3d12_switch_rsx_vtx_fast) &&
        (rd.vtx.fplan_serial != rd.vtx.serial || rd.vtx.fplan_st != st))
        vtx_draw_sync_ix(st);
    const uint32_t nv0 = s_ix.nverts;
    const uint32_t ib0 = rd.d3d.ib_off;
    uint8_t* run_base = d3d12_draw_vb_at(s_ix.vbyte);
    uint32_t* index_dst = index_half() + ib0;

    // The replay key and blob.
    const uint64_t kind = list ? 0 : (primitive == 6 ? 1ull : 2ull) << 56;
    const uint64_t w2 = ((uint64_t(nv0) << 24) | kind) ^ rd.vtx.pk.mask;
    const uint64_t w3 = list ? uint64_t(count) << 32 : (uint64_t(first - b) << 32) | (uint64_t(first) + count - b);
    const uint64_t key = d3d12_ixr_key(st, continuing, w2, w3, b, list ? count : first + count - b);
    uint8_t* found = nullptr;
    uint32_t found_length = 0;
    uint64_t g = 0;
    bool replayed = false, recording = false;
    if (key) {
        found = rsx_vcache_blob_find(key, d3d12_vcache_frame(), &found_length);
        ixr_blob_view view;
        if (d3d12_ixr_replay(&rd.vtx.fplan, found, found_length, static_cast<uint32_t>(indices), s_ix.vbyte, nv0,
                             run_base, index_dst, &view)) {
            const auto* listed = reinterpret_cast<const uint32_t*>(view.vertices);
            for (uint32_t j = 0; j < view.unique; ++j) {
                if (listed[j] < IX_TABLE) {
                    s_ix.run.stamp[listed[j]] = s_ix.run.gen;
                    s_ix.slot[listed[j]] = nv0 + j;
                }
            }
            s_ix.nverts = nv0 + view.unique;
            g = view.gather;
            replayed = true;
        } else {
            recording = ixr_scratch(static_cast<uint32_t>(indices)) != 0;
        }
    }
    if (!replayed) {
        const uint64_t walk0 = d3d12_ixt_start();
        ix_conversion c{st, index_reader(st, b, list ? count : first + count - b), run_base, index_dst, nv0,
                        recording};
        bool ok = true;
        if (list) {
            for (uint32_t p = first; ok && p < first + count; ++p)
                ok = c.put(p);
        } else {
            const bool fan = primitive != 6;
            for (uint64_t t = t0; ok && t < t1; ++t) {
                const uint32_t tt = static_cast<uint32_t>(t);
                const bool swap = !fan && (tt & 1);
                ok = c.put(fan ? b : b + tt) && c.put(b + tt + (swap ? 2 : 1)) && c.put(b + tt + (swap ? 1 : 2));
            }
        }
        if (!ok) {
            d3d12_vtx_forget_index_run();
            next_gen(&s_ix.run);
            return false;
        }
        c.flush();
        d3d12_ixt_lap(walk0, IXT_WALK);
        if (recording)
            g = ixr_finish(&rd.vtx.fplan, key, found, found_length, nv0, s_ix.nverts, static_cast<uint32_t>(indices),
                           run_base, index_dst);
        if (!list)
            strip_speed_check(st, c, first, count);
    }
    d3d12_ixr_chain_next(key, g);
    rd.d3d.vp_vb_off = static_cast<uint32_t>(s_ix.vbyte + uint64_t(s_ix.nverts) * rd.vtx.pk.stride);
    rd.d3d.ib_off = static_cast<uint32_t>(ib0 + indices);
    d3d12_vtx_index_run_open();
    if (d3d12_vs_on())
        d3d12_vs_add(27, s_ix.nverts - nv0);
    if (continuing) {
        draw_record& last = rd.d3d.records[std::min(rd.d3d.record_count, D3D12_MAX_RECORDS) - 1];
        last.index_count += static_cast<uint32_t>(indices);
        last.vertex_count = s_ix.nverts;
        rd.d3d.run_next = first + count;
        return true;
    }
    if (d3d12_draw_write_vp_record(s_ix.vbyte, s_ix.nverts, false, 1, ib0, static_cast<uint32_t>(indices))) {
        rd.d3d.run_open = 1;
        rd.d3d.run_next = first + count;
    }
    return true;
}

void dump_index_quad(const rsx_state* st, const uint32_t idx[4], const vtx_vec4* corner[4])
{
    if (!d3d12_draw_switch_set(&s_ix.sw.dump, d3d12_switch_vtx_dump) || s_ix.dumped_quads >= DUMP_QUADS)
        return;
    FILE* f = std::fopen("vtx_dump.txt", s_ix.dumped_quads == 0 ? "w" : "a");
    if (!f)
        return;
    host_file_printf(f, "iq%02d vp_scale=(%.1f,%.1f,%.3f) vp_off=(%.1f,%.1f,%.3f)\n", s_ix.dumped_quads,
                      st->viewport_scale[0], st->viewport_scale[1], st->viewport_scale[2], st->viewport_offset[0],
                      st->viewport_offset[1], st->viewport_offset[2]);
    for (int c = 464; c <= 467; ++c)
        host_file_printf(f, "  c[%d]=(%.3f,%.3f,%.3f,%.3f)\n", c, st->constants[c][0], st->constants[c][1],
                          st->constants[c][2], st->constants[c][3]);
    for (uint32_t k = 0; k < 4; ++k)
        host_file_printf(f, "  v%u i%u a0=(%.3f,%.3f,%.3f,%.3f) a8=(%.3f,%.3f)\n", k, idx[k], corner[k][0][0],
                          corner[k][0][1], corner[k][0][2], corner[k][0][3], corner[k][8][0], corner[k][8][1]);
    std::fclose(f);
    ++s_ix.dumped_quads;
}

// Indexed quads: six packed vertices A, B, C, A, C, D per whole quad that fits.
uint32_t index_quads(const rsx_state* st, uint32_t first, uint32_t count)
{
    d3d12_renderer& rd = s_rd;
    if (!st || !vm_base || !rd.d3d.vp_vb_map || !st->vertex_arrays[0].enabled)
        return 0;
    uint64_t q = count / 4;
    const uint64_t room = d3d12_draw_vb_room();
    if (6 * q > room)
        q = room / 6;
    vc_begin_draw();
    const index_reader ir(st, first, static_cast<uint32_t>(4 * q));
    static constexpr int order[6] = {0, 1, 2, 0, 2, 3};
    vtx_vec4 local[4][16];
    const uint64_t start = rd.d3d.vp_vb_off;
    for (uint64_t k = 0; k < q; ++k) {
        uint32_t idx[4];
        const vtx_vec4* corner[4];
        for (uint32_t j = 0; j < 4; ++j) {
            idx[j] = ir.at(first + static_cast<uint32_t>(4 * k) + j);
            corner[j] = vc_lookup(st, idx[j]);
            if (!corner[j]) {
                read_vp_vertex_to(st, idx[j], local[j], nullptr);
                corner[j] = local[j];
            }
        }
        dump_index_quad(st, idx, corner);
        uint8_t* out = d3d12_draw_vb_at(start + 6 * k * rd.vtx.pk.stride);
        for (int j = 0; j < 6; ++j)
            vtx_pack16(corner[order[j]], out + uint64_t(j) * rd.vtx.pk.stride);
    }
    rd.d3d.vp_vb_off = static_cast<uint32_t>(start + 6 * q * rd.vtx.pk.stride);
    return static_cast<uint32_t>(6 * q);
}

} // namespace

void d3d12_draw_indexed(void* ctx, uint32_t primitive, uint32_t first, uint32_t count)
{
    d3d12_renderer& rd = d3d12_rd(ctx);
    d3d12_vtx_next_draw();
    const uint64_t n = s_ix.calls++;
    d3d12_draw_live_feed("indexed", n + 1, primitive, count);
    if (n < CALL_LINES)
        host_log(d3d12_log, "draw_indexed(prim=%u, first=%u, count=%u)\n", primitive, first, count);
    if (count == 0 || count > D3D12_DRAW_MAX_COUNT || !rd.d3d.pipeline_ready || !rd.d3d.vp_vb_map ||
        !rd.d3d.vp_root_sig)
        return;
    d3d12_draw_begin(primitive, first, count, 1);
    const rsx_state* st = rd.d3d.state;
    if (d3d12_vs_on() && st)
        distinct_stats(st, first, count);
    const uint32_t start = rd.d3d.vp_vb_off;
    const bool strip_class = primitive == 6 || primitive == 7 || primitive == 9 || primitive == 10;
    const uint32_t b = strip_class ? d3d12_draw_strip_base(st, primitive, first, count, 1) : first;
    if (primitive == 5 && list_path_on() && index_list(st, 5, first, first, count))
        return;
    if ((primitive == 6 || primitive == 7 || primitive == 10) && list_path_on() &&
        d3d12_draw_switch_on(&s_ix.sw.strip_ix, s_switch.rsx_strip_ix) && index_list(st, primitive, b, first, count))
        return;
    uint32_t emitted;
    if (primitive == 5) {
        emitted = upload_tris_vp_indexed(st, first, count);
    } else if (b != first) {
        emitted = upload_strip_join_vp(st, primitive, 1, b, first, first + count);
    } else if (primitive == 8) {
        emitted = index_quads(st, first, count);
    } else if (primitive == 6 || primitive == 7 || primitive == 10) {
        emitted = upload_strip_vp_indexed(st, first, count, primitive == 6 ? 0 : 1);
    } else if (primitive == 9) {
        emitted = upload_quad_strip_vp_indexed(st, first, count);
    } else {
        if (s_skip_lines.take()) {
            host_log(d3d12_log_out, "draw_indexed: skipping prim=%u (not wired)\n", primitive);
        }
        return;
    }
    if (emitted == 0)
        return;
    if (d3d12_vs_on())
        d3d12_vs_add(27, emitted);
    if (primitive == 5) {
        if (draw_record* last = d3d12_draw_list_run_tail(first, start)) {
            last->vertex_count += emitted;
            rd.d3d.run_next = first + count;
            return;
        }
    }
    if (d3d12_draw_write_vp_record(start, emitted, false)) {
        rd.d3d.run_open = primitive == 5 ? 1 : 0;
        rd.d3d.run_next = first + count;
    }
}

namespace {

// The indexed slot's switches and counts.
void forget_indexed_file()
{
    // The tables stay allocated, their stamps cleared so that no stale
    // generation of an earlier test matches.
    stamp_table run = s_ix.run, distinct = s_ix.distinct;
    uint32_t* slot = s_ix.slot;
    for (stamp_table* t : {&run, &distinct}) {
        if (t->stamp)
            std::memset(t->stamp, 0, sizeof(int32_t) * IX_TABLE);
        t->gen = 0;
    }
    s_ix = indexed_file{};
    s_ix.run = run;
    s_ix.distinct = distinct;
    s_ix.slot = slot;
    s_skip_lines.reset();
}

} // namespace

HOST_STATE_UNIT(d3d12_draw_indexed, host_floor::renderer, forget_indexed_file);
