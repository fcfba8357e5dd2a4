// Non-indexed draw recording and what both draw slots share. A draw slot does
// not draw: it converts the draw's vertices into the batch's vertex buffers
// and appends a draw record, or extends the last one. Translated-program draws
// become triangle lists of packed vertices in the current half of vp_vb
// (quads, strips, fans, polygons and quad strips converted on the CPU);
// without a transform program the built-in pipelines draw 36-byte vertices of
// basic_vb. Frame-clock thread only, inside the FIFO drain.
#include "runtime/d3d12/d3d12_draw.h"

#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_counters.h"
#include "runtime/d3d12/d3d12_draw_cb.h"
#include "runtime/d3d12/d3d12_draw_shared.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_prepass.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_state_keys.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/d3d12/d3d12_tex_bind.h"
#include "runtime/d3d12/vtx_diag.h"
#include "runtime/d3d12/vtx_fetch.h"
#include "runtime/d3d12/vtx_path.h"
#include "runtime/d3d12/vtx_upload.h"
#include "runtime/gcm/gcm_switches.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_vs_cache.h"
#include "runtime/vm/vm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

// Read through d3d12_draw_strip_join_on(), which turns the join off when the value starts with
// '0'.
struct draw_switch_table {
    host_switch rsx_strip_join{"RSX_STRIP_JOIN", host_switch_kind::flag, host_floor::renderer, "on",
                               "0: a strip continued over several methods is not joined to its start"};
};
HOST_SWITCHES(draw_switch_table) s_switch;

constexpr uint32_t LIVE_FEED_PERIOD = 20000;
constexpr uint32_t SKIP_LINES = 3;
constexpr uint32_t BLEND_VALUES = 32;
constexpr uint32_t VBFULL_LINES = 12;
constexpr uint32_t IDXDBG_LINES = 12;
constexpr uint32_t DUCK_LINES = 6;
constexpr uint32_t DUMP_QUADS = 4;
constexpr uint32_t QUAD_WINDOW = 64;   // quads converted at once as a range
constexpr uint32_t DUMP_GBUF_VERTS = 30;
constexpr uint32_t GBUF_SURFACE = 0xCC0000;

// Switches, -1 until read.
struct draw_switches {
    int live_feed = -1;    // RSX_LIVE_FEED_DBG
    int strip_join = -1;   // RSX_STRIP_JOIN
    int perf = -1;         // PERF
    int dump = -1;         // VTX_DUMP
    // Signed and 64 bits wide so that every 32-bit value, 0xFFFFFFFF included, stays apart from
    // the -1 that means unread.
    int64_t idxdbg = -1;   // IDXDBG (hexadecimal)
    int64_t dbg_vtx = -1;  // RSX_DBG_VTX (hexadecimal)
};

// Everything here goes back to its initial value in one assignment in forget_draw_file(), so a new
// field needs only a default initialiser to be reset with the rest.
struct draw_file {
    draw_switches sw;
    uint64_t calls = 0;
    uint32_t blend_seen[BLEND_VALUES] = {};
    uint32_t blend_count = 0;
    uint32_t dumped_quads = 0;
    bool dumped_gbuf = false;
    // The packed vertices of the quads being converted as a range.
    alignas(16) uint8_t quad_window[4 * QUAD_WINDOW * 256] = {};
};
draw_file s_dr;

// First-N limiters of this file's lines.
host_log_first s_idxdbg_lines{IDXDBG_LINES};
host_log_first s_duck_lines{DUCK_LINES};
host_log_first s_vbfull_lines{VBFULL_LINES};
host_log_first s_skip_lines{SKIP_LINES};

// Parses a hexadecimal switch once. The mask keeps the cached value non-negative, so it is not
// taken for unread on the next call. A switch without a number gives 0, which the callers treat as
// off.
int64_t hex_once(int64_t* cached, const host_switch& sw)
{
    if (*cached < 0)
        *cached = static_cast<int64_t>(sw.uint_or(16, 0) & 0xFFFFFFFFu);
    return *cached;
}

// The quad path's blend report: each new (enable, key) pair, at most 32.
void blend_report(uint32_t enable, uint32_t key)
{
    if (!d3d12_switch_blenddbg().live())
        return;
    // The enable flag goes into bit 31 over the key, so one 32-bit word stands for the pair and a
    // linear search of at most 32 words finds a repeat.
    const uint32_t v = (enable ? 1u : 0u) << 31 | key;
    if (std::find(s_dr.blend_seen, s_dr.blend_seen + s_dr.blend_count, v) != s_dr.blend_seen + s_dr.blend_count ||
        s_dr.blend_count >= BLEND_VALUES)
        return;
    s_dr.blend_seen[s_dr.blend_count++] = v;
    host_log(d3d12_log_blend, "enable=%d key=0x%X%c", enable ? 1 : 0, key, 10);
}

// Gathers bit 0 of each byte of the guest's mask into four adjacent bits: bit 16 goes to bit 0,
// bit 8 to bit 1, bit 0 to bit 2 and bit 24 to bit 3. 0x01010101 gives 15, 0x00010000 gives 1 and
// 0x01000000 gives 8.
uint32_t color_mask_bits(uint32_t word)
{
    return (word >> 16 & 1) | (word >> 8 & 1) << 1 | (word & 1) << 2 | (word >> 24 & 1) << 3;
}

// Bit 0 is set when culling is enabled, bit 1 when the culled face is 0x0404 or 0x0408, bit 2 when
// front_face is 0x0901. The face counts only with culling enabled, while bit 2 is kept either way:
// enabled, face 0x0405 and front 0x0901 give 5.
uint32_t cull_bits(const rsx_state* s)
{
    uint32_t f = s->front_face == 0x0901 ? 4u : 0u;
    if (s->cull_enable)
        f |= 1u | (s->cull_face == 0x0404 || s->cull_face == 0x0408 ? 2u : 0u);
    return f;
}

// The first dump truncates the file, later ones append to it.
FILE* dump_open(bool first)
{
    return std::fopen("vtx_dump.txt", first ? "w" : "a");
}

// Writes attributes 0 and 8 of the four corners; each corner points at sixteen unpacked
// attributes. The file is opened and closed for each quad, so finished quads are on disk even if
// the run ends abruptly.
void dump_quad(const vtx_vec4* corner[4])
{
    if (d3d12_draw_switch_set(&s_dr.sw.dump, d3d12_switch_vtx_dump) == 0 || s_dr.dumped_quads >= DUMP_QUADS)
        return;
    FILE* f = dump_open(s_dr.dumped_quads == 0);
    if (!f)
        return;
    for (uint32_t c = 0; c < 4; ++c) {
        const float* a0 = corner[c][0];
        const float* a8 = corner[c][8];
        host_file_printf(f, "q%02d v%u a0=(%.3f,%.3f,%.3f,%.3f) a8=(%.3f,%.3f)\n", s_dr.dumped_quads, c, a0[0], a0[1],
                          a0[2], a0[3], a8[0], a8[1]);
    }
    std::fclose(f);
    // Counted only after a successful open: a quad whose file could not be opened does not use up
    // one of the DUMP_QUADS, and quads_as_ranges() goes on choosing the unpacked path until all of
    // them are written.
    ++s_dr.dumped_quads;
}

// The diagnostics of a converted triangle list of n vertices at `out`.
void list_diagnostics(const rsx_state* st, uint32_t first, uint32_t n, const uint8_t* out)
{
    d3d12_renderer& rd = s_rd;
    const rsx_vertex_array& a0 = st->vertex_arrays[0];
    // IDXDBG names a fragment program by address and RSX_DBG_VTX below names the offset of texture
    // unit 0. Zero means off for both, so neither can select an address or offset of 0.
    const int64_t idx = hex_once(&s_dr.sw.idxdbg, d3d12_switch_idxdbg());
    if (idx != 0 && uint32_t(idx) == st->shader_program && s_idxdbg_lines.take()) {
        host_log(d3d12_log_idxdbg, "tris first=%u count=%u a0off=0x%X stride=%u%c", first, n, a0.offset, a0.stride, 10);
    }
    const int64_t duck = hex_once(&s_dr.sw.dbg_vtx, d3d12_switch_rsx_dbg_vtx());
    if (duck != 0 && uint32_t(duck) == rd.d3d.tex_units[0].offset && s_duck_lines.take()) {
        char line[512];
        int at = std::snprintf(line, sizeof line, "[DUCKVTX] first=%u count=%u", first, n);
        for (uint32_t v = 0; v < std::min<uint32_t>(n, 4); ++v) {
            // Attributes are read back from the packed output, so the mask must be the one these
            // vertices were packed with.
            const float* p = pk_rec_attr(out, rd.vtx.pk.mask, v, 0);
            at += std::snprintf(line + at, sizeof line - at, "  v%u=(%.2f,%.2f,%.2f)", v, p[0], p[1], p[2]);
        }
        // Counts the constant slots with a component other than zero and keeps the first and last
        // of them; with none, the line reads 0 non-zero and slots -1..-1.
        int nonzero = 0, lo = -1, hi = -1;
        for (int k = 0; k < int(RSX_TRANSFORM_CONSTANTS); ++k) {
            const float* c = st->constants[k];
            if (c[0] != 0.0f || c[1] != 0.0f || c[2] != 0.0f || c[3] != 0.0f) {
                ++nonzero;
                lo = lo < 0 ? k : lo;
                hi = k;
            }
        }
        std::snprintf(line + at, sizeof line - at, "  | constants: %d non-zero, slots %d..%d", nonzero, lo, hi);
        host_log_raw(host_log_stream::err, "%s\n", line);
    }
    if (d3d12_draw_switch_set(&s_dr.sw.dump, d3d12_switch_vtx_dump) && !s_dr.dumped_gbuf && st->color_offset[0] == GBUF_SURFACE) {
        // Set before the file is opened, so this dump is tried once even if the open fails.
        s_dr.dumped_gbuf = true;
        if (FILE* f = dump_open(true)) {
            host_file_printf(f, "G-buffer draw surf0=0x%X count=%u first=%u\n", st->color_offset[0], n, first);
            for (uint32_t v = 0; v < std::min(n, DUMP_GBUF_VERTS); ++v) {
                const float* p0 = pk_rec_attr(out, rd.vtx.pk.mask, v, 0);
                const float* p2 = pk_rec_attr(out, rd.vtx.pk.mask, v, 2);
                const float* p9 = pk_rec_attr(out, rd.vtx.pk.mask, v, 9);
                host_file_printf(f, "v%02u a0=(%.3f,%.3f,%.3f) a2=(%.3f,%.3f,%.3f) a9=(%.4f,%.4f,%.4f,%.4f)\n", v,
                                  p0[0], p0[1], p0[2], p2[0], p2[1], p2[2], p9[0], p9[1], p9[2], p9[3]);
            }
            std::fclose(f);
        }
    }
}

// Whether the q quads from `first` may be converted packed as ranges: no quad
// dump wants whole vertices, the vertex numbers do not wrap, and the
// attributes outside the packed layout, which a packed conversion skips, would
// report nothing.
bool quads_as_ranges(const rsx_state* st, uint32_t first, uint64_t q)
{
    if (d3d12_draw_switch_set(&s_dr.sw.dump, d3d12_switch_vtx_dump) && s_dr.dumped_quads < DUMP_QUADS)
        return false;
    // Computed in 64 bits to see a wrap: first = 0xFFFFFFFC with one quad ends at 0xFFFFFFFF and
    // passes, first = 0xFFFFFFFD ends at 0x100000000 and is refused. q must not be 0 here, which
    // the caller tests first.
    const uint64_t last = uint64_t(first) + 4 * q - 1;
    return last <= 0xFFFFFFFFu && vtx_unpacked_attrs_quiet(st, first, static_cast<uint32_t>(last));
}

// Translated-program quads: six packed vertices A, B, C, A, C, D per whole
// quad that fits the half.
void quads_vp(const rsx_state* st, uint32_t first, uint32_t count)
{
    d3d12_renderer& rd = s_rd;
    if (!st || !vm_base || !st->vertex_arrays[0].enabled)
        return;
    vp_attrs_dbg(st);
    // The division drops an incomplete last quad, and the clamp below keeps whole quads only. With
    // 16 vertices and room for 20, four quads would need 24, so q becomes 3 and 18 vertices are
    // written.
    uint64_t q = count / 4;
    const uint64_t room = d3d12_draw_vb_room();
    if (6 * q > room)
        q = room / 6;
    // Offsets are relative to the current half, which d3d12_draw_vb_at() adds. This one is kept
    // because the record needs where the draw starts, not where the cursor ends up.
    const uint32_t start = rd.d3d.vp_vb_off;
    // Two triangles sharing the diagonal from the first corner to the third, both in the quad's
    // own winding.
    static constexpr int order[6] = {0, 1, 2, 0, 2, 3};
    if (q > 0 && quads_as_ranges(st, first, q)) {
        // The quads' vertices are consecutive: converted packed as ranges of
        // whole quads into a window, each quad's six copied from it.
        const uint64_t stride = rd.vtx.pk.stride;
        // A window holds 64 quads, 256 vertices of up to 256 bytes each. For q = 100 the rounds
        // take 64 and 36 quads, and the second round writes from vertex 6 * 64 = 384 of the
        // output.
        for (uint64_t k0 = 0; k0 < q; k0 += QUAD_WINDOW) {
            const uint64_t n = std::min<uint64_t>(QUAD_WINDOW, q - k0);
            d3d12_read_vp_vertices_to(st, first + static_cast<uint32_t>(4 * k0), static_cast<uint32_t>(4 * n),
                                      s_dr.quad_window);
            // The corners are copied out of the window, so each guest vertex is converted once
            // although two of the four are written twice, and the mapped buffer is only written.
            for (uint64_t k = 0; k < n; ++k) {
                uint8_t* out = d3d12_draw_vb_at(start + 6 * (k0 + k) * stride);
                for (int j = 0; j < 6; ++j)
                    std::memcpy(out + uint64_t(j) * stride, s_dr.quad_window + (4 * k + order[j]) * stride, stride);
            }
        }
        rd.d3d.vp_vb_off = static_cast<uint32_t>(start + 6 * q * stride);
        d3d12_draw_write_vp_record(start, static_cast<uint32_t>(6 * q), true);
        return;
    }
    // The path for single quads: all sixteen attributes are read unpacked, so dump_quad() can
    // print attribute 8 even when the packed layout leaves it out, and packing comes last.
    vtx_vec4 v[4][16];
    const vtx_vec4* corner[4] = {v[0], v[1], v[2], v[3]};
    for (uint64_t k = 0; k < q; ++k) {
        for (uint32_t j = 0; j < 4; ++j)
            read_vp_vertex_to(st, first + static_cast<uint32_t>(4 * k) + j, v[j], nullptr);
        dump_quad(corner);
        uint8_t* out = d3d12_draw_vb_at(start + 6 * k * rd.vtx.pk.stride);
        for (int j = 0; j < 6; ++j)
            vtx_pack16(v[order[j]], out + uint64_t(j) * rd.vtx.pk.stride);
    }
    rd.d3d.vp_vb_off = static_cast<uint32_t>(start + 6 * q * rd.vtx.pk.stride);
    if (q > 0)
        d3d12_draw_write_vp_record(start, static_cast<uint32_t>(6 * q), true);
}

// Whole 36-byte vertices left in basic_vb. The comparison comes first because the subtraction is
// unsigned and would wrap to a huge room with the cursor past the end.
uint64_t basic_room()
{
    d3d12_renderer& rd = s_rd;
    return rd.d3d.basic_vb_off < D3D12_BASIC_VB_BYTES
               ? (D3D12_BASIC_VB_BYTES - rd.d3d.basic_vb_off) / D3D12_BASIC_VERTEX_BYTES
               : 0;
}

// `at` is a byte offset into the mapped buffer and is not checked here: callers must have limited
// their vertex count with basic_room().
void write_basic(const rsx_state* st, uint32_t vertex, uint64_t at)
{
    basic_vertex b;
    read_rsx_vertex(st, vertex, &b);
    std::memcpy(s_rd.d3d.basic_vb_map + at, &b, D3D12_BASIC_VERTEX_BYTES);
}

// Appends a record for the built-in pipelines. Clearing the record leaves vp at 0, which also
// keeps d3d12_draw_list_run_tail() from extending it. The texture slots and dbg_slot are set to -1
// because the clear would leave them at 0. The commit comes after the last field is filled.
void legacy_record(uint32_t vb_offset, uint32_t n, uint32_t topology, uint32_t textured)
{
    draw_record* r = d3d12_batch_append();
    if (!r)
        return;
    *r = draw_record{};
    r->vb_offset = vb_offset;
    r->vertex_count = n;
    r->topology = topology;
    r->textured = textured;
    r->dbg_slot = -1;
    std::fill(std::begin(r->tex_rt), std::end(r->tex_rt), -1);
    std::fill(std::begin(r->tex_ds_slot), std::end(r->tex_ds_slot), -1);
    d3d12_batch_commit();
}

// The quads of the built-in path: six vertices of 36 bytes, so 216 bytes a quad. Corners are read
// from guest memory for each of the six slots, with no window between.
void quads_legacy(const rsx_state* st, uint32_t first, uint32_t count)
{
    d3d12_renderer& rd = s_rd;
    uint64_t q = count / 4;
    if (6 * q > basic_room())
        q = basic_room() / 6;
    const uint32_t start = rd.d3d.basic_vb_off;
    static constexpr int order[6] = {0, 1, 2, 0, 2, 3};
    for (uint64_t k = 0; k < q; ++k)
        for (int j = 0; j < 6; ++j)
            write_basic(st, first + static_cast<uint32_t>(4 * k) + order[j], start + (6 * k + j) * 36);
    rd.d3d.basic_vb_off = static_cast<uint32_t>(start + 216 * q);
    if (q > 0)
        legacy_record(start, static_cast<uint32_t>(6 * q), 4, rd.d3d.atlas_bound);
}

// A translated-program triangle list: vertex first + l straight into slot l.
uint32_t list_vp(const rsx_state* st, uint32_t first, uint32_t count)
{
    d3d12_renderer& rd = s_rd;
    // Counted before the early return, so a draw refused for want of state or an enabled attribute
    // 0 still shows as requested.
    d3d12_vtx_draw_requested(count);
    if (!st || !vm_base || !st->vertex_arrays[0].enabled)
        return 0;
    vp_attrs_dbg(st);
    const uint64_t room = d3d12_draw_vb_room();
    uint32_t n = count;
    if (count > room) {
        // A draw that is merely cut short counts as dropped too.
        d3d12_vtx_draw_dropped();
        if (d3d12_switch_vbfull().live() && s_vbfull_lines.take()) {
            host_log(d3d12_log_vbfull, "fp=0x%X wanted %u verts, room for %u%c", st->shader_program, count,
                     static_cast<uint32_t>(room), 10);
        }
        // Rounded down to whole triangles: with room for 100 vertices 99 are kept. A count that
        // fits is left as it is, even if it is no multiple of 3, because a following method may
        // supply the rest of the last triangle.
        n = static_cast<uint32_t>(room / 3 * 3);
    }
    if (s_dr.sw.perf < 0)
        s_dr.sw.perf = d3d12_switch_perf().int_or(10, 0) != 0 ? 1 : 0;
    const double t0 = s_dr.sw.perf ? perf_now() : 0.0;
    uint8_t* out = d3d12_draw_vb_at(rd.d3d.vp_vb_off);
    d3d12_read_vp_vertices_to(st, first, n, out);
    if (s_dr.sw.perf)
        d3d12_vtx_draw_timed(perf_now() - t0, n);
    // Must come before another draw can write on: it reads the vertices just converted at `out`,
    // with the pack mask still that of this draw.
    list_diagnostics(st, first, n, out);
    rd.d3d.vp_vb_off = static_cast<uint32_t>(rd.d3d.vp_vb_off + uint64_t(n) * rd.vtx.pk.stride);
    return n;
}

// Strips, fans, polygons, quad strips and triangle lists of the translated path.
void lists_vp(const rsx_state* st, uint32_t primitive, uint32_t first, uint32_t count)
{
    d3d12_renderer& rd = s_rd;
    // Taken before the converters run, since it is both the record's offset and the point where an
    // open list run must end to be extended.
    const uint32_t start = rd.d3d.vp_vb_off;
    uint32_t n;
    if (primitive == 5) {
        n = list_vp(st, first, count);
        if (n == 0)
            return;
        // A list sent in several methods continues in the same record. Pieces of 256 and 44
        // vertices become one list of 300, 100 triangles; as two records the triangle spanning
        // vertices 255 to 257 would be lost, since 256 is no multiple of 3. No new record or
        // constants are written, and the run stays open at the new end.
        if (draw_record* last = d3d12_draw_list_run_tail(first, start)) {
            last->vertex_count += n;
            rd.d3d.run_next = first + count;
            return;
        }
    } else {
        // A base other than `first` means this call continues a strip, fan or polygon begun by an
        // earlier method, so the conversion also needs the vertices before `first`.
        const uint32_t b = d3d12_draw_strip_base(st, primitive, first, count, 0);
        if (b != first)
            n = upload_strip_join_vp(st, primitive, 0, b, first, first + count);
        else if (primitive == 9)
            n = upload_quad_strip_vp(st, first, count);
        else
            n = upload_strip_vp(st, first, count, primitive == 7 || primitive == 10 ? 1 : 0);
        if (n == 0)
            return;
    }
    if (d3d12_draw_write_vp_record(start, n, false)) {
        // Converted strips and fans are triangle lists as well and look the same in a record; only
        // this flag keeps a later list from being appended to them. If no record could be written,
        // the run fields stay as they were.
        rd.d3d.run_open = primitive == 5 ? 1 : 0;
        rd.d3d.run_next = first + count;
    }
}

void draw_legacy(const rsx_state* st, uint32_t primitive, uint32_t first, uint32_t count)
{
    d3d12_renderer& rd = s_rd;
    static constexpr uint32_t topology[11] = {0, 1, 2, 3, 3, 4, 5, 4, 0, 4, 4};
    // Keeps the index inside the eleven entries of the table. Primitive 8 does not arrive here
    // from d3d12_draw_arrays(), which sends it to the quad functions.
    if (primitive == 0 || primitive > 10 || primitive == 8) {
        if (s_skip_lines.take()) {
            host_log(d3d12_log_out, "draw_arrays: skipping prim=%u (needs index conversion)\n", primitive);
        }
        return;
    }
    // Clipped to the vertices that fit, not to whole primitives.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, basic_room()));
    const uint32_t start = rd.d3d.basic_vb_off;
    for (uint32_t l = 0; l < n; ++l)
        write_basic(st, first + l, start + uint64_t(l) * 36);
    rd.d3d.basic_vb_off = start + n * 36;
    if (n > 0)
        legacy_record(start, n, topology[primitive], 0);
}

} // namespace

// For switches that are off by default. The caller owns the cache, which must start at -1; after
// the first read a change of the switch has no effect until the cache is set back.
int d3d12_draw_switch_set(int* cached, const host_switch& sw)
{
    if (*cached < 0)
        *cached = sw.on() ? 1 : 0;
    return *cached;
}

// For switches that are on by default: only a value starting with '0' gives 0, so "0" and "01"
// turn it off and "no" does not.
int d3d12_draw_switch_on(int* cached, const host_switch& sw)
{
    if (*cached < 0)
        *cached = sw.first_char() == '0' ? 0 : 1;
    return *cached;
}

// The calls are counted from 1 by d3d12_draw_arrays(), so the first line comes at call 20000, not
// at the first draw. The flush makes the line appear at once.
void d3d12_draw_live_feed(const char* slot, uint64_t calls, uint32_t primitive, uint32_t count)
{
    if (d3d12_draw_switch_set(&s_dr.sw.live_feed, gcm_switch_rsx_live_feed_dbg) && calls % LIVE_FEED_PERIOD == 0) {
        host_log(d3d12_log_backend_out, "%s callbacks=%lld (prim=%u count=%u)\n", slot, static_cast<long long>(calls),
                 primitive, count);
        host_log_flush(host_log_stream::out);
    }
}

int d3d12_draw_strip_join_on()
{
    return d3d12_draw_switch_on(&s_dr.sw.strip_join, s_switch.rsx_strip_join);
}

bool d3d12_draw_prof_fine()
{
    return d3d12_prof_level() >= 2;
}

// Address in the half that the low bit of vb_parity selects: an even parity gives vp_vb_map +
// offset, an odd one vp_half bytes further. The offset is not checked; d3d12_draw_vb_room() tells
// beforehand how many vertices fit.
uint8_t* d3d12_draw_vb_at(uint64_t offset)
{
    d3d12_renderer& rd = s_rd;
    return rd.d3d.vp_vb_map + uint64_t(rd.d3d.vb_parity & 1) * rd.batch.vp_half + offset;
}

// Whole packed vertices left in the current half: 1000 free bytes at a stride of 48 give 20. A
// cursor at or past the end, or a stride of 0, gives 0 instead of an unsigned wrap or a division
// by zero.
uint64_t d3d12_draw_vb_room()
{
    d3d12_renderer& rd = s_rd;
    return rd.d3d.vp_vb_off < rd.batch.vp_half && rd.vtx.pk.stride
               ? (rd.batch.vp_half - rd.d3d.vp_vb_off) / rd.vtx.pk.stride
               : 0;
}

// What both draw slots do before converting. It has to run before any room is computed or vertex
// written.
void d3d12_draw_begin(uint32_t primitive, uint32_t first, uint32_t count, uint32_t indexed)
{
    d3d12_renderer& rd = s_rd;
    const rsx_state* st = rd.d3d.state;
    vp_pack_begin(st);
    const bool fine = d3d12_draw_prof_fine();
    const double t0 = fine ? perf_now() : 0.0;
    // 3 * count covers the largest expansion of a single call: a strip or fan of 100 vertices
    // becomes 98 triangles, 294 vertices, a quad strip of 100 also 294, while 25 quads take 150
    // and a list 100.
    batch_room(3 * count);
    if (fine)
        d3d12_rp_add(RP_BATCH, perf_now() - t0);
    d3d12_vtx_set_draw(d3d12_draw_desc{primitive, first, count, {0, 0, 0, 0}, indexed});
    if (d3d12_vs_on() && st) {
        vs_report();
        d3d12_vs_count_draw(st, primitive, count, indexed);
    }
}

// Returns the vertex at which the strip began, or `first` when this call starts a new one. To
// continue, a call must have the same begin_serial, primitive and index source and start exactly
// where the last ended. After 0..255, a call with first = 256 and count = 44 gets base 0, and the
// remembered end becomes 300; first = 260 would get 260.
uint32_t d3d12_draw_strip_base(const rsx_state* st, uint32_t primitive, uint32_t first, uint32_t count, uint8_t indexed)
{
    d3d12_renderer& rd = s_rd;
    const uint32_t m = st ? st->begin_serial : 0;
    // Held at 0 for non-indexed draws, so a change of the index array between two methods does not
    // break their strip.
    const uint32_t ioff = indexed && st ? st->index_array_offset : 0;
    const uint32_t ifmt = indexed && st ? st->index_array_format : 0;
    uint32_t b = first;
    if (d3d12_draw_strip_join_on() && rd.vtx.strip.valid && rd.vtx.strip.indexed == indexed &&
        rd.vtx.strip.begin_serial == m && rd.vtx.strip.primitive == primitive && rd.vtx.strip.end == first &&
        rd.vtx.strip.index_offset == ioff && rd.vtx.strip.index_format == ifmt)
        b = rd.vtx.strip.base;
    // Rewritten on every call, joined or not. The base is carried along, so a third piece still
    // finds the start of the first.
    rd.vtx.strip = d3d12_strip_memory{1, indexed, m, primitive, b, first + count, ioff, ifmt};
    return b;
}

// Appends one translated-program triangle list and snapshots the state it needs, because the
// replay runs after the guest may have changed that state. Returns null, with nothing committed,
// when no record is available; the vertices must already be in the buffer at vb_offset.
draw_record* d3d12_draw_write_vp_record(uint32_t vb_offset, uint32_t vertex_count, bool quad, uint32_t indexed,
                                  uint32_t index_first, uint32_t index_count)
{
    d3d12_renderer& rd = s_rd;
    draw_record* r = d3d12_batch_append();
    if (!r)
        return nullptr;
    const rsx_state* s = rd.d3d.state;
    *r = draw_record{};
    r->vb_offset = vb_offset;
    r->vertex_count = vertex_count;
    r->topology = 4;
    r->textured = rd.d3d.atlas_bound;
    r->vp = 1;
    r->pack_mask = rd.vtx.pk.mask;
    r->indexed = indexed;
    r->index_first = index_first;
    r->index_count = index_count;
    // Values for a draw without state; with state, the block below replaces them.
    r->fp_control = 0x40;
    r->color_mask = 15;
    if (s) {
        r->fp_addr = s->shader_program;
        // Keeps bits 1, 2, 3 and 6 of the control word; the default 0x40 above is bit 6 alone.
        r->fp_control = s->shader_control & 0x4E;
        r->cull_flags = cull_bits(s);
        r->stencil_ref = s->stencil_ref;
        r->begin_serial = s->begin_serial;
        r->color_mask = color_mask_bits(s->color_mask);
        // Enable in bit 16, the low byte of the function in bits 8-15, the low byte of the
        // reference in bits 0-7. Enabled, function 0x0204 and reference 0x80 give 0x10480.
        r->alpha_key = (s->alpha_test_enable != 0 ? 1u : 0u) << 16 | ((s->alpha_func << 8) & 0xFFFF) |
                       (s->alpha_ref & 0xFF);
    }
    r->zs_key = rsx_zs_key(s);
    // Copied by value: later texture changes must not reach a record already written.
    std::copy(std::begin(rd.d3d.tex_units), std::end(rd.d3d.tex_units), r->tex);
    // Summarised while the units are still in the core's cache: the replay's
    // passes then read the summary and only the units it names enabled.
    d3d12_tex_summarize(r);
    std::fill(std::begin(r->tex_rt), std::end(r->tex_rt), -1);
    std::fill(std::begin(r->tex_ds_slot), std::end(r->tex_ds_slot), -1);
    r->dbg_slot = -1;
    const int vs = vp_get_vs(s);
    r->vs_index = static_cast<uint32_t>(vs);
    r->blend_enable = s ? s->blend_enable : 1;
    r->blend_key = rsx_blend_key(s, r->blend_enable);
    r->blend_color = rsx_blend_factor_color(s);
    if (quad)
        blend_report(r->blend_enable, r->blend_key);
    r->rt_offset = current_rt_off(&r->rt_width, &r->rt_height, r->mrt_offset);
    rec_zeta(r);
    if (s) {
        r->surface_format = s->surface_format;
        r->viewport[0] = s->viewport_x;
        r->viewport[1] = s->viewport_y;
        r->viewport[2] = s->viewport_width;
        r->viewport[3] = s->viewport_height;
    }
    // The constant slot has the record's own number, so the count is read before the commit.
    // vp_record_cb() gets the same program index that was stored in vs_index.
    r->cb_slot = rd.d3d.record_count;
    vp_record_cb(r->cb_slot, vs, r);
    d3d12_prefetch_recorded(*r);
    d3d12_batch_commit();
    return r;
}

// Finds the record that a list starting at vertex `first` and buffer offset `start` may extend, or
// null. The guest vertices must continue the run, and the packed bytes must continue the record.
draw_record* d3d12_draw_list_run_tail(uint32_t first, uint32_t start)
{
    d3d12_renderer& rd = s_rd;
    if (!rd.d3d.run_open || rd.d3d.record_count == 0 || first != rd.d3d.run_next)
        return nullptr;
    // The clamp keeps the index inside the record array if the count has gone past its size.
    draw_record* last = &rd.d3d.records[std::min(rd.d3d.record_count, D3D12_MAX_RECORDS) - 1];
    const rsx_state* s = rd.d3d.state;
    // One record has one program, one state snapshot and one vertex layout, so all three must
    // match. The byte test demands that nothing lies between: 300 vertices of stride 32 from
    // offset 0 end at 9600, and only start = 9600 continues them.
    if (last->vp != 1 || last->indexed != 0 || last->topology != 4 || last->fp_addr != (s ? s->shader_program : 0) ||
        last->begin_serial != (s ? s->begin_serial : 0) || last->pack_mask != rd.vtx.pk.mask ||
        uint64_t(last->vb_offset) + uint64_t(last->vertex_count) * rd.vtx.pk.stride != start)
        return nullptr;
    return last;
}

// The non-indexed draw slot: checks the call, prepares the batch, then sends the primitive to the
// translated or the built-in path.
void d3d12_draw_arrays(void* ctx, uint32_t primitive, uint32_t first, uint32_t count)
{
    d3d12_renderer& rd = d3d12_rd(ctx);
    d3d12_vtx_next_draw();
    // Counts refused calls too, so the numbers in the log are those of the guest's calls, not of
    // the records.
    const uint64_t n = s_dr.calls++;
    d3d12_draw_live_feed("arrays", n + 1, primitive, count);
    if (n < 20 || n % 1000 == 0)
        host_log(d3d12_log, "draw_arrays #%llu prim=%u first=%u count=%u\n", static_cast<unsigned long long>(n),
                 primitive, first, count);
    // basic_vb_map is required even for draws that take the translated path. The upper limit on
    // count also bounds the 3 * count asked for in d3d12_draw_begin().
    if (count == 0 || count > D3D12_DRAW_MAX_COUNT || !rd.d3d.pipeline_ready || !rd.d3d.basic_vb_map)
        return;
    d3d12_draw_begin(primitive, first, count, 0);
    const rsx_state* st = rd.d3d.state;
    const bool vp_path = rd.d3d.vp_vb_map && rd.d3d.vp_root_sig;
    const bool fine = d3d12_draw_prof_fine();
    const double t0 = fine ? perf_now() : 0.0;
    // Shader and constant time booked while vertices are converted is taken off the vertex time,
    // so it is not counted twice. If 100 us pass and RP_VS and RP_CB grow by 30, RP_VTX gets 70.
    const double booked0 = s_rd.counters.rp[RP_VS] + s_rd.counters.rp[RP_CB];
    bool timed = true;
    if (primitive == 8) {
        if (vp_path)
            quads_vp(st, first, count);
        else
            quads_legacy(st, first, count);
        // Only the translated path is booked as vertex time.
        timed = vp_path;
    } else if (vp_path && st && st->program_size >= 16 &&
               (primitive == 5 || primitive == 6 || primitive == 7 || primitive == 9 || primitive == 10)) {
        lists_vp(st, primitive, first, count);
    } else {
        timed = false;
        // The built-in path writes other vertices to another buffer, so a following list must not
        // continue the run.
        rd.d3d.run_open = 0;
        draw_legacy(st, primitive, first, count);
    }
    if (fine && timed)
        d3d12_rp_add(RP_VTX, perf_now() - t0 - (s_rd.counters.rp[RP_VS] + s_rd.counters.rp[RP_CB] - booked0));
}

namespace {

// The draw slot's switches and counts.
void forget_draw_file()
{
    // Switches return to -1 and are read again at their next use, and the dump counts restart, so
    // the next quad dump truncates the file. The line limiters are separate objects and need their
    // own resets.
    s_dr = draw_file{};
    s_idxdbg_lines.reset();
    s_duck_lines.reset();
    s_vbfull_lines.reset();
    s_skip_lines.reset();
}

} // namespace

HOST_STATE_UNIT(d3d12_draw, host_floor::renderer, forget_draw_file);
