// The live-draw renderer's CSV draw log: one row per draw that reaches the
// pipeline stage of the draw submission, so that two runs (or a run and a
// reference) can be compared draw by draw. A row hashes the register file, the
// transform program and constants and every vertex attribute, and spells out
// the render state, viewport, surfaces and textures. The blits', resolves' and
// clears' "#" lines go into the same file while its gate is open.
//
// The switches are read once; the gate file is polled on the first call and
// then every 512th. A file that cannot be opened is reported once and the log
// stays off.
#include "runtime/host/host_dir.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_alt/rsx_ld_blit.h"
#include "runtime/rsx_alt/rsx_ld_diag.h"
#include "runtime/rsx_alt/rsx_ld_draw_log.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_ld_textures.h"
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"
#include "runtime/spu/spu_validation_marks.h"

#include <cstdio>
#include <cstring>
#include <string>

// Writes one text row for each draw that passes the gates in ld_draw_csv_emit, and lends the same
// open file to the "#" lines through ld_draw_log_file. Emit tests the gates, tries once to open
// the file, looks up the colour surface, may save a picture, then hashes the draw's inputs and
// prints them. The state is shared in s_l, whose file and gate_open decide what ld_draw_log_file
// and ld_draw_csv_clear can use. The column order below has to match the prints at the end of
// emit: 38 fields, 16 attribute hashes, two masks and the tex text.
const char* const LD_DRAW_CSV_HEADER =
    "draw,frame,outcome,surf,prim,verts,source_verts,decoded_hash,pso_key,regs_hash,vp_hash,const_hash,blend,dtest,"
    "dwrite,dfunc,cull,cullface,frontface,cmask,vpx,vpy,vpw,vph,sclx,scly,sclz,trnx,trny,trnz,clipw,cliph,zeta_off,"
    "zeta_pitch,zeta_loc,seen_vtex,seen_vtxfmt,seen_freqdiv,attr0_hash,attr1_hash,attr2_hash,attr3_hash,attr4_hash,"
    "attr5_hash,attr6_hash,attr7_hash,attr8_hash,attr9_hash,attr10_hash,attr11_hash,attr12_hash,attr13_hash,"
    "attr14_hash,attr15_hash,active_attr_mask,used_attr_mask,tex\n";

namespace {

// RSX_DRAW_CSV alone turns the log on. The other switches narrow which draws get a row or add
// pictures, and have no effect without it.
struct draw_log_switches {
    host_switch csv{"RSX_DRAW_CSV", host_switch_kind::text, host_floor::renderer, "",
                    "path of the live-draw renderer's CSV draw log (one row per draw)"};
    host_switch from{"RSX_DRAW_CSV_FROM", host_switch_kind::integer, host_floor::renderer, "0",
                     "the first frame the draw log writes rows for (decimal)"};
    host_switch gate{"RSX_DRAW_CSV_GATE", host_switch_kind::text, host_floor::renderer, "",
                     "file: the draw log writes rows only while it exists (polled every 512 draws)"};
    host_switch a010_only{"RSX_DRAW_CSV_A010_ONLY", host_switch_kind::flag, host_floor::renderer, "off",
                          "the draw log writes rows only while the reference mesh's validation mark is set"};
    host_switch draw_dump{"LD_DRAW_DUMP", host_switch_kind::text, host_floor::renderer, "",
                          "folder: the draw log's colour surface pictured every LD_DRAW_DUMP_EVERY rows of one frame"};
    host_switch draw_dump_every{"LD_DRAW_DUMP_EVERY", host_switch_kind::integer, host_floor::renderer, "10",
                                "rows between LD_DRAW_DUMP pictures (decimal; 0 or unreadable: 10)"};
};
HOST_SWITCHES(draw_log_switches) s_sw;

// The all-zero value is the starting state, so a new field must mean "nothing done yet" when it is
// zero.
struct draw_log_state {
    std::FILE* file;
    bool tried;            // the one attempt to open the file was made
    // Rows written since the last reset, printed as the draw column. It runs on across frames,
    // while row_index starts again at 0 in each frame.
    uint64_t rows;
    uint64_t gate_calls;
    // The result of the last poll, kept for the calls between polls and read by ld_draw_log_file.
    bool gate_open;
    uint32_t row_frame;
    bool row_frame_known;
    uint32_t row_index;
    // Set with the first picture; from then on picture_frame is the one frame that gets pictures.
    bool picture_frame_known;
    uint32_t picture_frame;
};
draw_log_state s_l;

// The file has to be closed before the state is overwritten, or its handle would be lost. Clearing
// tried as well lets the next logged draw open the path again, and that open truncates the earlier
// log.
void draw_log_reset()
{
    if (s_l.file)
        std::fclose(s_l.file);
    s_l = draw_log_state{};
}

HOST_STATE_UNIT(rsx_ld_draw_log, host_floor::renderer, draw_log_reset);

using ull = unsigned long long;

// Reinterprets the register's bits and does not convert the number: 0x3F800000 gives 1.0.
float as_float(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Passing an earlier result as h continues that hash, which is how emit builds one hash over many
// vertices without gathering them in a buffer first.
uint64_t fnv(const void* p, size_t n, uint64_t h = RSX_ALT_FNV_BASIS)
{
    return rsx_alt_fnv1a_bytes(static_cast<const uint8_t*>(p), n, h);
}

// Adds up the write counters of a run of registers. Both bounds are byte offsets and inclusive,
// one register every 4 bytes: 0x1740 to 0x177C covers 16 counters. The sum wraps at 32 bits.
uint32_t write_sum(const rsx_dispatch_state& d, uint32_t first_method, uint32_t last_method)
{
    uint32_t sum = 0;
    for (uint32_t m = first_method; m <= last_method; m += 4)
        sum += d.writes[m / 4];
    return sum;
}

// The unconditional swap assumes a little-endian host: bytes 3F 80 00 00 give 0x3F800000. The copy
// allows p to be unaligned, as inline vertex data may be.
uint32_t be32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

// The 16 bytes of attribute j of record r (step 8 of the row).
void vertex_value(const ld_state& g, const ld_draw_context& dc, uint32_t r, uint32_t j, float out[4])
{
    // Bit 2 of vertex_features selects the packed records; without it the records hold all 16
    // attributes.
    const bool compact = (g.vertex_features & 4) != 0;
    const rsx_vertex_fetch_attr& at = dc.fetch_plan.attrs[j];
    if (compact) {
        // Slot 0xFF marks an attribute that was left out of the packed record.
        const uint8_t slot = dc.layout.slot[j];
        // The end of the value is checked in 64 bits before the copy. With a stride of 48, record
        // 2 and slot 1 the value occupies bytes 112 to 127, so the capacity must be at least 128.
        if (slot != 0xFF && r < dc.fetched_count && dc.packed &&
            uint64_t(r) * dc.layout.out_stride + uint64_t(slot) * 16 + 16 <= dc.packed_capacity) {
            std::memcpy(out, dc.packed + uint64_t(r) * dc.layout.out_stride + uint64_t(slot) * 16, 16);
            return;
        }
        // An attribute without a packed copy starts as its default and is replaced when it can be
        // fetched again from its source. This way the log still shows attributes that the packed
        // layout leaves out.
        std::memcpy(out, at.dflt, 16);
        if (at.type == 0 || at.size == 0 || at.elem_bytes == 0 || r >= dc.fetched_count || r >= dc.fetch_count ||
            !dc.fetch_list)
            return;
        float v[4];
        if (rsx_vertex_fetch_attr_value(&dc.fetch_plan, j, &dc.fetch_list[r], v))
            std::memcpy(out, v, 16);
        return;
    }
    // A record outside the decoded array is logged as zeros, so the hashes stay defined for it.
    if (dc.vertices && r < dc.fetched_count && r < dc.vertices_capacity)
        std::memcpy(out, dc.vertices[r].attr[j], 16);
    else
        std::memset(out, 0, 16);
}

// Appends printf text to a string.
template <class... A>
void add(std::string& s, const char* fmt, A... a)
{
    // One call adds at most 159 characters; longer text is cut. snprintf returns the length it
    // wanted to write, hence the comparison with the buffer size. A negative result adds nothing.
    char buf[160];
    const int n = std::snprintf(buf, sizeof buf, fmt, a...);
    if (n > 0)
        s.append(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

// Builds the last column as tokens that each end in a space. Several tokens appear only when their
// state is on, so a reader should find them by prefix and not by position.
std::string tex_tokens(const ld_state& g, const ld_draw_context& dc, const uint32_t* rs)
{
    const rsx_dispatch_state& d = g.dispatch;
    std::string t;
    for (uint32_t u = 0; u < 16; ++u) {
        rsx_dsp_texture tx;
        rsx_dsp_get_texture(&d, u, &tx);
        if (tx.enabled)
            add(t, "%u:%u:%X:%02X:%ux%u ", u, tx.in_main, tx.offset, tx.format, tx.width, tx.height);
    }
    if (rs[4])
        add(t, "bf=%X/%X/%X/%X eq=%X/%X ", rs[5], rs[6], rs[7], rs[8], rs[9], rs[10]);
    add(t, "at=%u/0x%X/0x%X ", rs[0], rs[1], rs[2]);
    add(t, "sc=%08X/%08X ", d.regs[0x08C0 / 4], d.regs[0x08C4 / 4]);
    if (rs[20])
        add(t, "st=%X/%X/%X/%X/%X/%X ref=%X ", rs[22], rs[23], rs[24], rs[25], rs[26], rs[27], d.regs[0x0334 / 4]);
    // A stride of zero is excluded here because the vertex count below divides by it.
    if (dc.inline_data && dc.inline_stride) {
        // Whole vertices only: 100 bytes at a stride of 24 give 4, and the remaining 4 bytes are
        // ignored.
        const uint32_t n = dc.inline_bytes / dc.inline_stride;
        rsx_dsp_vertex_attr a3, a0;
        rsx_dsp_get_vertex_attr(&d, 3, &a3);
        rsx_dsp_get_vertex_attr(&d, 0, &a0);
        // With type 4 and size 4, attribute 3 is read as four single bytes. The token gives the
        // largest fourth byte over the vertices, so va=0 means that none of the bytes read was
        // above zero.
        if (a3.type == 4 && a3.size == 4) {
            uint32_t va = 0;
            for (uint32_t i = 0; i < n; ++i) {
                const uint64_t at = uint64_t(i) * dc.inline_stride + dc.inline_offsets[3] + 3;
                if (at < dc.inline_bytes && dc.inline_data[at] > va)
                    va = dc.inline_data[at];
            }
            add(t, "va=%u ", va);
        }
        // Type 2 is read as big-endian 32-bit floats, and the first two become a bounding box. The
        // token contains commas of its own, so a reader must take everything after the 56th comma
        // of a row as the tex column.
        if (a0.type == 2 && a0.size >= 2) {
            // If no vertex has a complete position, the box stays inverted, from 1000000000 to
            // -1000000000. A NaN fails each comparison and leaves the box as it was.
            float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
            for (uint32_t i = 0; i < n; ++i) {
                const uint64_t at = uint64_t(i) * dc.inline_stride + dc.inline_offsets[0];
                if (at + 8 > dc.inline_bytes)
                    continue;
                const float x = as_float(be32(dc.inline_data + at)), y = as_float(be32(dc.inline_data + at + 4));
                x0 = x < x0 ? x : x0;
                y0 = y < y0 ? y : y0;
                x1 = x > x1 ? x : x1;
                y1 = y > y1 ? y : y1;
            }
            add(t, "bb=%.0f,%.0f-%.0f,%.0f ", double(x0), double(y0), double(x1), double(y1));
        }
    }
    rsx_dsp_surface sf;
    rsx_dsp_get_surface(&d, &sf);
    add(t, "A=%u:%X/%u fmt=%u rt=%u ", sf.color_in_main[0], sf.color_offset[0], sf.color_pitch[0], sf.color_format,
        sf.surface_type);
    add(t, "ct=0x%X B=%u:%X C=%u:%X D=%u:%X ", sf.color_target, sf.color_in_main[1], sf.color_offset[1],
        sf.color_in_main[2], sf.color_offset[2], sf.color_in_main[3], sf.color_offset[3]);
    return t;
}

} // namespace

// These strings are the values of the outcome column, so renaming one makes new logs differ from
// old ones. A value outside the enumeration gives "unknown".
const char* ld_draw_outcome_name(ld_draw_outcome outcome)
{
    switch (outcome) {
    case ld_draw_outcome::execute:
        return "execute";
    case ld_draw_outcome::drop_vbring_oversize:
        return "drop_vbring_oversize";
    case ld_draw_outcome::drop_pso:
        return "drop_pso";
    case ld_draw_outcome::drop_cbring_invalid:
        return "drop_cbring_invalid";
    case ld_draw_outcome::drop_ps_cbring:
        return "drop_ps_cbring";
    case ld_draw_outcome::drop_surface:
        return "drop_surface";
    }
    return "unknown";
}

// Both conditions matter: the file stays open while the gate is closed, and the gate may open
// before the file does. The gate is as fresh as the last call of ld_draw_csv_emit that reached it.
std::FILE* ld_draw_log_file()
{
    return s_l.file && s_l.gate_open ? s_l.file : nullptr;
}

// Before the attempt to open, the answer comes from the switch; afterwards it depends on whether
// the file did open. A closed gate does not change it.
bool ld_draw_csv_wanted()
{
    return s_l.tried ? s_l.file != nullptr : s_sw.csv.nonempty();
}

// All the gates come before the open, so no file is created or truncated until a draw passes them.
void ld_draw_csv_emit(const ld_draw_csv_draw& draw)
{
    ld_state& g = ld_g();
    // 1-3: the frame, file and validation gates.
    int64_t from = 0;
    // Frames before the starting one return here, ahead of the poll counter, and so do not use up
    // polls.
    if (s_sw.from.decimal(&from) && int64_t(g.ctr.frames) < from)
        return;
    const char* gate = s_sw.gate.text();
    if (gate && *gate) {
        // Polls at counts 0, 512, 1024 and so on. A gate file that appears just after a poll goes
        // unnoticed for the next 511 calls.
        if ((s_l.gate_calls++ & 0x1FF) == 0) {
            host_file_info info;
            s_l.gate_open = host_file_stat(gate, &info);
        }
        if (!s_l.gate_open)
            return;
    } else {
        // Without a gate file the flag still has to be set, since ld_draw_log_file tests it.
        s_l.gate_open = true;
    }
    // This gate holds back rows but leaves gate_open alone, so "#" lines can still be written to a
    // file that is already open.
    if (s_sw.a010_only.on() && !kq_a010_root_active())
        return;
    // 4: the one attempt to open the file.
    if (!s_l.tried) {
        // Set before the open so that a failure is not retried and reported again on every draw.
        s_l.tried = true;
        const char* path = s_sw.csv.text();
        if (path && *path) {
            s_l.file = std::fopen(path, "wb");
            if (s_l.file) {
                host_file_printf(s_l.file, "%s", LD_DRAW_CSV_HEADER);
                host_log(rsx_alt_log_live_diff, "RSX_DRAW_CSV armed: %s\n", path);
            } else {
                host_log(rsx_alt_log_live_diff, "cannot open RSX_DRAW_CSV: %s\n", path);
            }
        }
    }
    if (!s_l.file)
        return;
    const rsx_dispatch_state& d = g.dispatch;
    // 5: the colour surface.
    rsx_dsp_surface sf;
    rsx_dsp_get_surface(&d, &sf);
    // Colour format 11 is looked up as a half-float surface and every other value as 8-bit RGBA. A
    // negative slot leaves surf at 0 and rules out a picture.
    const int slot = ld_surface_get(sf.color_in_main[0] ? 1 : 0, sf.color_offset[0], sf.width, sf.height,
                                    sf.color_format == 11 ? gpu_format_r16g16b16a16_float : gpu_format_r8g8b8a8_unorm);
    uint32_t surf = 0;
    if (slot >= 0) {
        // The current pitch is stored in the renderer's own surface entry, so this step changes
        // shared state.
        g.surfaces[slot].pitch = sf.color_pitch[0];
        surf = g.surfaces[slot].offset;
    }
    // 6: the picture, every N rows of one frame.
    if (!s_l.row_frame_known || s_l.row_frame != g.ctr.frames) {
        s_l.row_frame_known = true;
        s_l.row_frame = g.ctr.frames;
        s_l.row_index = 0;
    }
    const char* folder = s_sw.draw_dump.text();
    if (folder && *folder && slot >= 0 && (!s_l.picture_frame_known || s_l.picture_frame == g.ctr.frames)) {
        // An unreadable, zero or negative interval falls back to 10, which also keeps the
        // remainder below from dividing by zero. Rows 0, 10, 20 and so on of the frame are then
        // pictured.
        int64_t every = 10;
        if (!s_sw.draw_dump_every.decimal(&every) || every <= 0)
            every = 10;
        if (s_l.row_index % uint64_t(every) == 0) {
            s_l.picture_frame_known = true;
            s_l.picture_frame = g.ctr.frames;
            host_dir_make(folder);
            char name[64];
            // Frame 12, row 20 and surface 0x1800000 give /draw_f000012_i0020_01800000.ppm. The
            // leading slash joins the name to the folder.
            std::snprintf(name, sizeof name, "/draw_f%06u_i%04u_%08X.ppm", g.ctr.frames, s_l.row_index, surf);
            ld_dump_surface_ppm((std::string(folder) + name).c_str(), &g.surfaces[slot]);
        }
    }
    ++s_l.row_index;
    // 7-9: the hashes and masks.
    const uint64_t regs_hash = fnv(d.regs, sizeof d.regs);
    const uint64_t vp_hash = fnv(d.program, sizeof d.program);
    const uint64_t const_hash = fnv(d.constants, sizeof d.constants);
    const ld_draw_context& dc = ld_dc();
    const uint32_t v = dc.source_count ? dc.source_count : dc.fetched_count;
    uint64_t attr_hash[16];
    for (uint64_t& h : attr_hash)
        h = RSX_ALT_FNV_BASIS;
    uint64_t decoded = RSX_ALT_FNV_BASIS;
    for (uint32_t i = 0; i < v; ++i) {
        // Hashing goes by source vertex, not by stored record. If vertices 0, 1, 2 share records
        // 0, 1, 0, record 0 is hashed twice, so merging equal vertices does not by itself change
        // the hash.
        const uint32_t r = dc.deduplicated ? rsx_vertex_remap_index(&dc.remap, i) : i;
        float values[16][4];
        for (uint32_t j = 0; j < 16; ++j) {
            vertex_value(g, dc, r, j, values[j]);
            attr_hash[j] = fnv(values[j], 16, attr_hash[j]);
        }
        decoded = fnv(values, sizeof values, decoded);
    }
    // Bit j is set when attribute j has both a type and a size: attributes 0 and 3 give 0x0009.
    // The mask printed after it comes from the layout instead.
    uint32_t active = 0;
    for (uint32_t j = 0; j < 16; ++j)
        if (dc.fetch_plan.attrs[j].type && dc.fetch_plan.attrs[j].size)
            active |= 1u << j;
    // Stands in for a missing render state, which is then logged as zeros. A caller's array needs
    // at least 28 words, as tex_tokens reads up to index 27.
    static const uint32_t no_state[32] = {};
    const uint32_t* rs = draw.render_state ? draw.render_state : no_state;
    // The viewport's scale and offset are raw float bits, so they go through as_float before they
    // are printed.
    rsx_dsp_viewport vp;
    rsx_dsp_get_viewport(&d, &vp);
    // 10: the row.
    host_file_printf(s_l.file,
                     "%llu,%u,%s,0x%X,%u,%u,%u,%016llx,%016llx,%016llx,%016llx,%016llx,%u,%u,%u,0x%X,%u,0x%X,0x%X,"
                     "0x%08X,%u,%u,%u,%u,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%u,%u,0x%X,%u,%u,%u,%u,%u",
                     ull(s_l.rows++), g.ctr.frames, ld_draw_outcome_name(draw.outcome), surf, draw.primitive,
                     draw.vertices, dc.source_count, ull(decoded), ull(draw.pso_key), ull(regs_hash), ull(vp_hash),
                     ull(const_hash), rs[4], rs[11], rs[12], rs[13], rs[14], rs[15], rs[16], rs[17], vp.x, vp.y,
                     vp.width, vp.height, double(as_float(vp.scale[0])), double(as_float(vp.scale[1])),
                     double(as_float(vp.scale[2])), double(as_float(vp.offset[0])), double(as_float(vp.offset[1])),
                     double(as_float(vp.offset[2])), sf.width, sf.height, sf.zeta_offset, sf.zeta_pitch,
                     sf.zeta_in_main, write_sum(d, 0x0900, 0x097C), write_sum(d, 0x1740, 0x177C),
                     d.writes[0x1FC0 / 4]);
    for (uint64_t h : attr_hash)
        host_file_printf(s_l.file, ",%016llx", ull(h));
    host_file_printf(s_l.file, ",0x%04X,0x%04X,%s\n", active, dc.layout.mask, tex_tokens(g, dc, rs).c_str());
    // Flushing each row hands it to the system at once, so rows already written survive a later
    // crash of the process.
    std::fflush(s_l.file);
}

// Adds a "#clear" line without advancing the draw number, so clears do not shift the numbering of
// the rows. It does not open the file, and therefore clears ahead of the first opened log leave no
// line.
void ld_draw_csv_clear(uint32_t mask, uint32_t scissor_h, uint32_t scissor_v, uint32_t color_mask, uint32_t argb)
{
    std::FILE* f = ld_draw_log_file();
    if (!f)
        return;
    rsx_dsp_surface sf;
    rsx_dsp_get_surface(&ld_g().dispatch, &sf);
    host_file_printf(f, "#clear,%u,0x%X,mask=0x%02X,scissor=0x%08X/0x%08X,cmask=0x%08X,argb=0x%08X\n", ld_g().ctr.frames,
                     sf.color_offset[0], mask, scissor_h, scissor_v, color_mask, argb);
    std::fflush(f);
}
