// Frame captures (RSX_CAP): after a chosen replay, a folder with a text
// manifest of every record of the batch, the raw data of the textures it
// sampled and bitmaps of the back buffer and of every offscreen target. The
// capture reads the batch after it was emptied: the records, constant blocks
// and converted vertices of the last batch are still in place until the next
// recording overwrites them.
#include "runtime/d3d12/d3d12_dumps.h"

#include "runtime/d3d12/d3d12_draw_cb.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_switches.h"
#include "runtime/rsx_shaders/rsx_tex_layout.h"
#include "runtime/rsx_shaders/rsx_vs_cache.h"
#include "runtime/vm/vm.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The capture reads the records, the mapped constant and vertex buffers and the target tables of
// this renderer in place and copies none of them first, so it has to run before the next batch is
// recorded.
d3d12_renderer& s_rd = d3d12_rd();

struct capture_switch_table {
    host_switch cap_mindraws{"RSX_CAP_MINDRAWS", host_switch_kind::integer, host_floor::renderer, "1",
                             "frame captures skip batches with fewer records"};
    host_switch cap_nodisp{"RSX_CAP_NODISP", host_switch_kind::flag, host_floor::renderer, "off",
                           "a batch with a display draw is not captured"};
    host_switch cap_secs{"RSX_CAP_SECS", host_switch_kind::text, host_floor::renderer, "",
                         "count capture frames from the first replay after the process ran this many seconds"};
    host_switch surf_log{"RSX_SURF_LOG", host_switch_kind::flag, host_floor::renderer, "off",
                         "one line per new surface and viewport combination of the captures' batches"};
    host_switch cap_newvp{"RSX_CAP_NEWVP", host_switch_kind::flag, host_floor::renderer, "off",
                          "with RSX_SURF_LOG: capture only batches that showed a new combination"};
    host_switch cap_surf{"RSX_CAP_SURF", host_switch_kind::text, host_floor::renderer, "",
                         "hexadecimal colour surface offset: capture only batches drawing to it"};
    host_switch cap_srcblend{"RSX_CAP_SRCBLEND", host_switch_kind::integer, host_floor::renderer, "-1",
                             "capture batches with a blended draw of this blend key (bits 1-5) and the next"};
    host_switch cap_cb{"RSX_CAP_CB", host_switch_kind::text, host_floor::renderer, "",
                       "\"display\" or a hexadecimal texture offset word: the draws whose constants and "
                       "vertices the manifest lists"};
    host_switch cap_tex{"RSX_CAP_TEX", host_switch_kind::flag, host_floor::renderer, "off",
                        "frame captures also write the raw data of the textures the batch sampled"};
};
HOST_SWITCHES(capture_switch_table) s_switch;

// Bounds the records listed in a manifest; its first line still gives the full count.
constexpr uint32_t MANIFEST_OPS = 4096;
constexpr uint32_t SURF_KEYS = 512;
// Counts the distinct addresses looked at in one capture, including those whose data is then
// skipped.
constexpr uint32_t TEX_PER_CAPTURE = 96;
// 16 MiB, or 16,777,216 bytes; a larger texture is left out rather than cut.
constexpr uint64_t TEX_MAX_BYTES = 16ull << 20;

// One combination of surface, target and viewport. The viewport's four values are packed into 64
// bits so that one comparison covers them.
struct surf_key {
    uint32_t surface, target;
    uint64_t viewport;
};

// The switches as parsed at the first use, together with the progress of the captures. Parsing
// happens once, so a switch held here that changes later has no effect until reset_capture.
struct capture_state {
    bool read = false;
    bool on = false;
    uint32_t start = 200, count = 1, stride = 1;
    int mindraws = 1;
    bool secs_on = false;
    double secs = 0;
    bool surf_on = false;
    uint32_t surf = 0;
    int srcblend = -1;
    int cb_mode = 0;          // 0 none, 1 display draws, 2 a texture offset word
    uint32_t cb_word = 0;
    // Captures made so far. It is the number of the next folder and also moves the target frame on
    // by one stride each time.
    uint32_t taken = 0;
    // With RSX_CAP_SECS, set once the time has passed; f0 then stays fixed as the frame from which
    // captures are counted.
    bool f0_latched = false;
    uint64_t f0 = 0;
    // The last frame in which a draw matched RSX_CAP_SRCBLEND; the frame after it qualifies too.
    uint64_t srcblend_frame = ~0ull;
    uint32_t surf_n = 0;
    surf_key surf_keys[SURF_KEYS];
};
capture_state s_cap;

// Clears `read`, so the switches are parsed again at the next use, and starts the folder numbers
// and the list of known surfaces afresh.
void reset_capture()
{
    s_cap = capture_state{};
}

HOST_STATE_UNIT(d3d12_dumps_capture, host_floor::renderer, reset_capture);

uint64_t frames()
{
    return s_rd.d3d.frame_count.load(std::memory_order_relaxed);
}

// Fills s_cap from the switches. Both public entry points call it before anything else when `read`
// is not set, because selected() and blend_match() depend on the parsed values.
void read_switches()
{
    capture_state& c = s_cap;
    c.read = true;
    const char* spec = d3d12_switch_rsx_cap().text();
    c.on = spec != nullptr;
    if (spec) {
        unsigned a = 0, b = 0, s = 0;
        // The form is start:count:stride, and parts that are missing stay 0 and take their
        // defaults. "300:5:10" captures at frames 300, 310, 320, 330 and 340 if no filter delays
        // it; "300" alone captures once. An explicit 0 also means the default, so a start of 0
        // becomes 200.
        std::sscanf(spec, "%u:%u:%u", &a, &b, &s);
        c.start = a ? a : 200;
        c.count = b ? b : 1;
        c.stride = s ? s : 1;
    }
    c.mindraws = int(std::clamp<int64_t>(s_switch.cap_mindraws.int_or(10, 1), INT32_MIN, INT32_MAX));
    if (const char* t = s_switch.cap_secs.text()) {
        c.secs = std::atof(t);
        // A negative time turns the option off. Text that is not a number reads as 0, which counts
        // from the first replay.
        c.secs_on = c.secs >= 0;
    }
    if (const char* t = s_switch.cap_surf.text()) {
        c.surf_on = true;
        // Base 16 accepts the offset with or without a leading 0x.
        c.surf = uint32_t(std::strtoul(t, nullptr, 16));
    }
    // -1 stands for no blend filter. blend_match yields keys from 0 to 31, so it cannot equal -1.
    c.srcblend = s_switch.cap_srcblend.on() ? int(s_switch.cap_srcblend.int_or(10, 0)) : -1;
    if (const char* t = s_switch.cap_cb.text()) {
        if (std::strcmp(t, "display") == 0) {
            // The word "display" selects by kind of draw; other text is read as a hexadecimal
            // offset word and compared with the texture units.
            c.cb_mode = 1;
        } else {
            c.cb_mode = 2;
            c.cb_word = uint32_t(std::strtoul(t, nullptr, 16));
        }
    }
}

// Keeps loops inside the records array when the reported count exceeds its capacity.
uint32_t batch_records(uint32_t records)
{
    return std::min(records, D3D12_MAX_RECORDS);
}

// A draw that can change a colour surface: clears, depth-only draws and draws with an empty colour
// mask say nothing about the surface bound at the time.
bool colour_draw(const draw_record& r)
{
    return !r.is_clear && !r.depth_only && r.color_mask != 0;
}

// Bit 0 of the key must be set, and bits 1 to 5 are compared. A key of 0x0D has bit 0 set and
// gives (0x0D >> 1) & 0x1F = 6, so it matches a switch value of 6.
bool blend_match(const draw_record& r)
{
    return !r.is_clear && (r.blend_key & 1) && int((r.blend_key >> 1) & 0x1F) == s_cap.srcblend;
}

// RSX_SURF_LOG: remembers and prints each new combination; true when one was new.
bool log_surfaces(uint32_t n)
{
    bool any_new = false;
    for (uint32_t j = 0; j < n; ++j) {
        const draw_record& r = s_rd.d3d.records[j];
        if (!colour_draw(r))
            continue;
        // Each value is masked to 16 bits so that none spills into its neighbour. A viewport of
        // 0,0,1280x720 packs to 0x02D0050000000000.
        const uint64_t vp = uint64_t(r.viewport[0] & 0xFFFF) | uint64_t(r.viewport[1] & 0xFFFF) << 16 |
                            uint64_t(r.viewport[2] & 0xFFFF) << 32 | uint64_t(r.viewport[3] & 0xFFFF) << 48;
        const surf_key k{r.surface_offset, r.rt_offset, vp};
        bool seen = false;
        for (uint32_t i = 0; i < s_cap.surf_n && !seen; ++i)
            seen = s_cap.surf_keys[i].surface == k.surface && s_cap.surf_keys[i].target == k.target &&
                   s_cap.surf_keys[i].viewport == k.viewport;
        // Once the table is full, further combinations are neither printed nor reported as new, so
        // RSX_CAP_NEWVP then lets no more batches through.
        if (seen || s_cap.surf_n >= SURF_KEYS)
            continue;
        s_cap.surf_keys[s_cap.surf_n++] = k;
        any_new = true;
        host_log_raw(host_log_stream::err,
                     "[SURFLOG] frame=%llu op%u surf=0x%08X rt=0x%08X vp=%u,%u,%ux%u clip=%ux%u fp=0x%08X n=%u%c",
                     static_cast<unsigned long long>(frames()), j, r.surface_offset, r.rt_offset, r.viewport[0],
                     r.viewport[1], r.viewport[2], r.viewport[3], r.clip_width, r.clip_height, r.fp_addr,
                     r.vertex_count, 10);
    }
    return any_new;
}

// The packed layout of a record's vertices: slot of attribute a and the stride.
struct record_pack {
    // Bit a is set when attribute a is stored. Stored attributes lie next to each other in rising
    // order, 16 bytes apiece.
    uint32_t mask;
    uint32_t stride;
    int slot(uint32_t a) const
    {
        if (!(mask >> a & 1))
            return -1;
        // The slot is the number of stored attributes below a. With mask 0x109 (attributes 0, 3
        // and 8), attribute 3 is in slot 1 and attribute 8 in slot 2, and the stride is 48 bytes.
        return std::popcount(mask & ((1u << a) - 1));
    }
};

record_pack pack_of(const draw_record& r)
{
    // A mask of 0 means that all sixteen attributes are stored, which gives a stride of 256 bytes.
    const uint32_t m = r.pack_mask ? (r.pack_mask & 0xFFFF) : 0xFFFF;
    return {m, 16u * uint32_t(std::popcount(m))};
}

// The converted vertices of the last batch: the half opposite to the current
// parity. Every read is bounded by the end of that half: an indexed record's
// vertex count is not the number of vertices uploaded for it.
struct vertex_half {
    // Null when the vertex buffer is not mapped; has_vertex and attr then answer false.
    const uint8_t* base = nullptr;
    uint64_t size = 0;
    // Whether vertex i of the record lies wholly inside the half.
    bool has_vertex(const draw_record& r, uint32_t i) const
    {
        const record_pack p = pack_of(r);
        // Computed in 64 bits so that a large index cannot wrap round and pass. With offset 0,
        // stride 48 and a half of 4800 bytes, vertex 99 ends exactly at 4800 and is accepted, and
        // vertex 100 is not.
        return base && uint64_t(r.vb_offset) + (uint64_t(i) + 1) * p.stride <= size;
    }
    // Attribute `a` of vertex i, false when it is not stored or lies past the half.
    bool attr(const draw_record& r, uint32_t i, uint32_t a, float out[4]) const
    {
        const record_pack p = pack_of(r);
        const int s = p.slot(a);
        if (!base || s < 0)
            return false;
        const uint64_t at = uint64_t(r.vb_offset) + uint64_t(i) * p.stride + uint64_t(s) * 16;
        // On false `out` is left untouched, which is why the callers zero their arrays first.
        if (at + 16 > size)
            return false;
        std::memcpy(out, base + at, 16);
        return true;
    }
};

// Picks the half the last batch was written to, on the understanding that the parity has flipped
// since: a parity of 1 now selects the lower half, a parity of 0 the upper.
vertex_half last_half()
{
    vertex_half h;
    const d3d12_state& d = s_rd.d3d;
    if (!d.vp_vb_map)
        return h;
    h.size = s_rd.batch.vp_half;
    h.base = d.vp_vb_map + uint64_t((d.vb_parity ^ 1) & 1) * h.size;
    return h;
}

// The vertex constants of the record's slot in the last batch, found with the same flipped parity
// as last_half. This points into the mapped buffer and is valid until that half is recorded again;
// null when nothing is mapped.
const float* vs_block(const draw_record& r)
{
    const d3d12_state& d = s_rd.d3d;
    if (!d.vs_cb_map)
        return nullptr;
    return reinterpret_cast<const float*>(d.vs_cb_map + d3d12_cb_slot_offset((d.vb_parity ^ 1) & 1, r.cb_slot,
                                                                             D3D12_VS_CB_SLOT_BYTES));
}

// The same lookup for the fragment constants, with their own slot size.
const float* ps_block(const draw_record& r)
{
    const d3d12_state& d = s_rd.d3d;
    if (!d.ps_cb_map)
        return nullptr;
    return reinterpret_cast<const float*>(d.ps_cb_map + d3d12_cb_slot_offset((d.vb_parity ^ 1) & 1, r.cb_slot,
                                                                             D3D12_PS_CB_SLOT_BYTES));
}

// Ids count from the cache's first_id, so with first_id 100 the id 103 is entry 3. An id outside
// the cached range gives 0 instead of a read past the array.
uint32_t vs_hash(int32_t id)
{
    const rsx_vs_cache& c = rsx_vs_cache_view();
    const int32_t pos = id - c.first_id;
    if (id < 0 || pos < 0 || pos >= c.vs_count)
        return 0;
    return c.vs_cache[pos].hash;
}

// Chooses the draws whose constants and vertices are listed in full. A draw that matches
// RSX_CAP_SRCBLEND is chosen whatever RSX_CAP_CB says; with neither switch set, none is.
bool selected(const draw_record& r)
{
    if (s_cap.srcblend >= 0 && blend_match(r))
        return true;
    if (s_cap.cb_mode == 1)
        return dr_is_display_draw(&r);
    if (s_cap.cb_mode == 2) {
        for (const bound_tex_unit& u : r.tex)
            if (u.enabled && u.offset == s_cap.cb_word)
                return true;
    }
    return false;
}

// Writes the text of one draw: its state, its enabled texture units, the constants and first
// vertices if it is selected, then the position bounds, the call's debug words and some fragment
// constants. `j` must be the record's index in the batch, since it also finds the debug words.
void write_draw(std::FILE* f, uint32_t j, const draw_record& r, const vertex_half& vh)
{
    host_file_printf(f,
                     "op%03u DRAW  rt=0x%08X mrt=0x%X/0x%X/0x%X vp=%u,%u,%ux%u fp=0x%08X vs=%d n=%u cmask=%X "
                     "blend=%d bk=0x%X t0=0x%08X t1=0x%08X t2=0x%08X t3=0x%08X\n",
                     j, r.rt_offset, r.mrt_offset[0], r.mrt_offset[1], r.mrt_offset[2], r.viewport[0], r.viewport[1],
                     r.viewport[2], r.viewport[3], r.fp_addr, int(r.vs_index), r.vertex_count, r.color_mask,
                     int(r.blend_enable), r.blend_key, r.tex[0].offset, r.tex[1].offset, r.tex[2].offset,
                     r.tex[3].offset);
    host_file_printf(f,
                     "      at=0x%05X zs=0x%llX cull=%X fpctrl=0x%X zeta=0x%08X nocolor=%d disp=%d surf=0x%08X "
                     "disptex=0x%X\n",
                     r.alpha_key, static_cast<unsigned long long>(r.zs_key), r.cull_flags, r.fp_control,
                     r.zeta_offset, int(r.depth_only), dr_is_display_draw(&r) ? 1 : 0, r.surface_offset,
                     r.disp_tex_mask);
    for (uint32_t u = 0; u < 16; ++u) {
        const bound_tex_unit& t = r.tex[u];
        if (!t.enabled)
            continue;
        // Bit 0x20 of the format prints LN, otherwise SZ, and bit 0x40 adds NR.
        host_file_printf(f, "      t%u off=0x%08X fmt=0x%02X (%s%s) %ux%u remap=0x%04X c0=0x%08X filt=0x%08X addr=0x%08X\n",
                         u, t.address, t.format & 0xFF, (t.format & 0x20) ? "LN" : "SZ", (t.format & 0x40) ? ",NR" : "",
                         t.width, t.height, t.remap, t.control0, t.filter, t.address_modes);
    }
    // The vertex listing and the position bounds are limited to records with vp equal to 1 that
    // are not clears.
    const bool translated = r.vp == 1 && !r.is_clear;
    if (selected(r) && s_rd.d3d.vs_cb_map) {
        host_file_printf(f, "      vshash=0x%08X%c", vs_hash(int32_t(r.vs_index)), 10);
        const float* c = vs_block(r);
        for (uint32_t v = 0; v < 514 && c; ++v) {
            const float* q = c + 4 * v;
            // Registers that are wholly zero are left out, so one missing from a selected draw's
            // list holds zeros.
            if (q[0] != 0 || q[1] != 0 || q[2] != 0 || q[3] != 0)
                host_file_printf(f, "      c[%3d] = %g %g %g %g%c", int(v), q[0], q[1], q[2], q[3], 10);
        }
        if (translated && vh.base) {
            const uint32_t n24 = std::min<uint32_t>(r.vertex_count, 24);
            // The loop stops at the first vertex that is not wholly inside the half, because
            // vertex_count may exceed what was uploaded.
            for (uint32_t i = 0; i < n24 && vh.has_vertex(r, i); ++i) {
                // Zeroed for each vertex: an attribute that is not stored prints as 0 and not as
                // the previous vertex's value.
                float a[4][4] = {};
                for (uint32_t k = 0; k < 4; ++k)
                    vh.attr(r, i, k, a[k]);
                host_file_printf(f, "      v%u: a0=(%g %g %g %g) a1=(%g %g %g %g) a2=(%g %g %g %g) a3=(%g %g %g %g)%c", i,
                                 a[0][0], a[0][1], a[0][2], a[0][3], a[1][0], a[1][1], a[1][2], a[1][3], a[2][0],
                                 a[2][1], a[2][2], a[2][3], a[3][0], a[3][1], a[3][2], a[3][3], 10);
            }
            const uint32_t n4 = std::min<uint32_t>(r.vertex_count, 4);
            for (uint32_t i = 0; i < n4 && vh.has_vertex(r, i); ++i) {
                float a8[4] = {};
                vh.attr(r, i, 8, a8);
                host_file_printf(f, "      v%u: a8=(%g %g %g %g)%c", i, a8[0], a8[1], a8[2], a8[3], 10);
            }
        }
    }
    // The bounds start inverted so that the first vertex sets both ends. If no vertex was read
    // they stay so, and the manifest shows 1e+30..-1e+30, which marks the absence of data.
    float lo[4] = {1e30f, 1e30f, 1e30f, 1e30f}, hi[4] = {-1e30f, -1e30f, -1e30f, -1e30f};
    if (translated && vh.base) {
        // Bounds the scan of a huge draw; the printed range then covers the first 65536 vertices.
        const uint32_t n = std::min<uint32_t>(r.vertex_count, 65536);
        for (uint32_t i = 0; i < n && vh.has_vertex(r, i); ++i) {
            float a[4] = {};
            vh.attr(r, i, 0, a);
            for (int k = 0; k < 4; ++k) {
                lo[k] = std::min(lo[k], a[k]);
                hi[k] = std::max(hi[k], a[k]);
            }
        }
    }
    // The debug words are stored by record index, in parallel with the records. They are printed
    // in another order than they are stored: the index flag, for one, is word 7 but comes fourth.
    const uint32_t* dd = s_rd.vtx.drawdbg[j];
    host_file_printf(f,
                     "      call prim=%u first=%u count=%u ix=%d ixoff=0x%X ixdma=0x%X vpstart=%u brb=0x%X a0 off=0x%X "
                     "stride=%u type=%u size=%u pos=[%.3g..%.3g, %.3g..%.3g, %.3g..%.3g, %.3g..%.3g] zraw=0x%X "
                     "sfmt=0x%X ctgt=%u%c",
                     dd[0], dd[1], dd[2], int(dd[7]), dd[5], dd[6], dd[3], dd[4], dd[8], dd[9], dd[10], dd[11], lo[0],
                     hi[0], lo[1], hi[1], lo[2], hi[2], lo[3], hi[3], dd[12], dd[13], dd[14], 10);
    if (const float* k = s_rd.d3d.ps_cb_map ? ps_block(r) : nullptr) {
        host_file_printf(f, "      k:");
        // Six vectors of four floats, from float 20 to float 43 of the block.
        for (int i = 0; i < 6; ++i)
            host_file_printf(f, " (%.3g %.3g %.3g %.3g)", k[20 + 4 * i], k[21 + 4 * i], k[22 + 4 * i], k[23 + 4 * i]);
        host_file_printf(f, "\n");
    }
}

// Writes the frame line, the live offscreen targets and depth slots, one entry per record up to
// MANIFEST_OPS, and last a summary of the vertex constants of a few offscreen draws. It reads
// state and changes none.
void write_manifest(std::FILE* f, uint32_t records)
{
    const d3d12_state& d = s_rd.d3d;
    host_file_printf(f, "frame_count=%llu draws=%u backbuffer=%ux%u present=%d\n",
                     static_cast<unsigned long long>(frames()), records, d.width, d.height,
                     d3d12_gate_view().present_this_frame);
    for (uint32_t i = 0; i < D3D12_OFFSCREEN_RTVS; ++i) {
        const d3d12_off_rt& t = d.off_rt[i];
        if (t.resource)
            host_file_printf(f, "offrt[%d] off=0x%08X %ux%u dxgi=%u\n", int(i), t.offset, t.width, t.height, t.format);
    }
    for (uint32_t i = 0; i < D3D12_DS_SLOTS; ++i) {
        const d3d12_ds_slot& s = d.ds_slot[i];
        if (s.resource)
            host_file_printf(f, "offds[%d] off=0x%08X %ux%u gen=%u conv_gen=%u cleared=%d last=%llu%c", int(i), s.zeta,
                             s.width, s.height, s.gen, uint32_t(s.conv_gen), int(s.cleared),
                             static_cast<unsigned long long>(s.last_frame), 10);
    }
    host_file_printf(f, "--- ops ---\n");
    const uint32_t n = std::min(records, MANIFEST_OPS);
    // Looked up once, since all records of the batch share the same half.
    const vertex_half vh = last_half();
    for (uint32_t j = 0; j < n; ++j) {
        const draw_record& r = d.records[j];
        if (r.is_clear) {
            host_file_printf(f,
                             "op%03u CLEAR rt=0x%08X mrt=0x%X/0x%X/0x%X cc=(%.3f,%.3f,%.3f,%.3f) mask=0x%X z=%g "
                             "zeta=0x%08X nocolor=%d\n",
                             j, r.rt_offset, r.mrt_offset[0], r.mrt_offset[1], r.mrt_offset[2], r.clear_color[0],
                             r.clear_color[1], r.clear_color[2], r.clear_color[3], r.clear_mask, r.clear_depth,
                             r.zeta_offset, int(r.depth_only));
        } else {
            write_draw(f, j, r, vh);
        }
    }
    // From here on vs_block cannot return null, so the loop below reads its result without a
    // check.
    if (!d.vs_cb_map)
        return;
    host_file_printf(f, "--- vp constants (first offscreen geometry draws) ---\n");
    uint32_t shown = 0;
    for (uint32_t j = 0; j < n && shown < 4; ++j) {
        const draw_record& r = d.records[j];
        // A target offset of 0 is passed over here, as are clears; neither counts towards the four
        // draws shown.
        if (r.is_clear || r.rt_offset == 0)
            continue;
        const float* c = vs_block(r);
        float maxabs = 0;
        int last = -1;
        // Walks 2048 floats, which is 512 registers of four, and keeps the largest magnitude and
        // the index of the last float above 1e-9.
        for (int i = 0; i < 2048; ++i) {
            const float a = std::fabs(c[i]);
            maxabs = std::max(maxabs, a);
            if (a > 1e-9f)
                last = i;
        }
        // From float index to register: a last value at float 1030 gives register 257. A block
        // without such values reports 0.
        const int last_slot = last < 0 ? 0 : last / 4;
        host_file_printf(f, "op%03u vs=%d lastNZslot=%d maxabs=%.3f\n", j, int(r.vs_index), last_slot, maxabs);
        // The registers are listed for the first such draw alone; the others get just the summary
        // line.
        if (shown == 0) {
            for (int v = 0; v <= last_slot; ++v) {
                const float* q = c + 4 * v;
                if (q[0] != 0 || q[1] != 0 || q[2] != 0 || q[3] != 0)
                    host_file_printf(f, "   c[%3d] = %9.4f %9.4f %9.4f %9.4f\n", v, q[0], q[1], q[2], q[3]);
            }
        }
        ++shown;
    }
}

// The raw bytes of a sampled texture: the layout's size, or for a linear
// format whose pitch is wider than its rows, pitch x height, in 64 bits. A
// range that runs past the end of the guest space is cut at its end.
uint64_t raw_texture_bytes(const bound_tex_unit& t)
{
    rsx_tex_layout l;
    rsx_texture_layout(t.format & 0xFF, t.width, t.height, &l);
    uint64_t size = l.byte_size;
    // Block-compressed textures keep the layout's size, because their rows are rows of blocks and
    // pitch x height would count texel rows. For another linear texture with a pitch of 512 wider
    // than its row and a height of 64, the size is 32768.
    if ((t.format & 0x20) && !l.block_compressed && t.pitch > l.row_pitch)
        size = uint64_t(t.pitch) * t.height;
    return size;
}

// Writes the sampled textures' guest memory as it is now, with no conversion. That is later than
// the draw, so data the guest has changed since appears in its new form.
void write_textures(const char* sub, uint32_t records)
{
    if (!s_switch.cap_tex.on() || !vm_base)
        return;
    uint32_t written[TEX_PER_CAPTURE];
    uint32_t nw = 0;
    const uint32_t n = batch_records(records);
    for (uint32_t j = 0; j < n && nw < TEX_PER_CAPTURE; ++j) {
        const draw_record& r = s_rd.d3d.records[j];
        if (r.is_clear)
            continue;
        for (uint32_t u = 0; u < 16 && nw < TEX_PER_CAPTURE; ++u) {
            const bound_tex_unit& t = r.tex[u];
            // Textures are told apart by address alone: a second unit that reads the same address
            // with another format or size adds no file.
            if (!t.enabled || t.address == 0 || std::find(written, written + nw, t.address) != written + nw)
                continue;
            // Noted before the size and memory checks, so a texture that fails them is not tried
            // again for later draws.
            written[nw++] = t.address;
            uint64_t size = raw_texture_bytes(t);
            if (size == 0 || size > TEX_MAX_BYTES)
                continue;
            // The size limit is tested on the full size above, before this cut, so a texture that
            // is too large is not let in by lying near the end of the space.
            size = std::min<uint64_t>(size, VM_GUEST_SPACE - t.address);
            const uint8_t* src = vm_span(t.address, size);
            if (!src)
                continue;
            char path[1024];
            // The name carries address, format, size and pitch, which the raw file itself does not
            // hold.
            std::snprintf(path, sizeof path, "%s/tex_%08X_%02X_%ux%u_p%u.raw", sub, t.address, t.format & 0xFF,
                          t.width, t.height, t.pitch);
            host_file* f = host_file_open(path, HOST_FILE_WRITE | HOST_FILE_CREATE | HOST_FILE_TRUNCATE);
            if (!f)
                continue;
            host_file_write(f, src, size_t(size));
            host_file_close(f);
        }
    }
}

// Makes the folder, then writes the manifest, the textures and the bitmaps. A part that fails is
// skipped and the rest still follow, so the closing log line does not prove that all files exist.
void capture_frame(uint32_t back_buffer_index, uint32_t records, uint32_t number)
{
    const d3d12_state& d = s_rd.d3d;
    const char* dir_sw = rsx_shaders_switch_rsx_cap_dir().text();
    const char* dir = dir_sw && *dir_sw ? dir_sw : "rsxcap";
    // The outer folder has to exist before the numbered one can be made inside it.
    host_dir_make(dir);
    char sub[512];
    std::snprintf(sub, sizeof sub, "%s/frame_%02u", dir, number);
    host_dir_make(sub);
    char path[1024];
    std::snprintf(path, sizeof path, "%s/manifest.txt", sub);
    if (std::FILE* f = std::fopen(path, "w")) {
        write_manifest(f, records);
        std::fclose(f);
    }
    write_textures(sub, records);
    std::snprintf(path, sizeof path, "%s/backbuffer.bmp", sub);
    // The back buffer is declared to be in the common state, so the caller must have returned it
    // there first; the readback puts it back in that state.
    d3d12_cap_readback_write(d.back_buffers[back_buffer_index & 1], d.width, d.height, gpu_format_r8g8b8a8_unorm,
                             gpu_state_common, back_buffer_index, path);
    for (uint32_t i = 0; i < D3D12_OFFSCREEN_RTVS; ++i) {
        const d3d12_off_rt& t = d.off_rt[i];
        if (!t.resource)
            continue;
        std::snprintf(path, sizeof path, "%s/rt_%08X.bmp", sub, t.offset);
        // The readback returns the target to t.state, so the renderer's tracked state stays right
        // without being written here. Each target costs its own submission and GPU waits, which
        // makes a captured frame slow.
        d3d12_cap_readback_write(t.resource, t.width, t.height, gpu_format(t.format), t.state, back_buffer_index, path);
    }
    host_log_raw(host_log_stream::err, "[RSXCAP] frame %llu -> %s (%u ops)\n",
                 static_cast<unsigned long long>(frames()), sub, records);
}

} // namespace

void d3d12_capture_after_exec(uint32_t back_buffer_index, uint32_t records)
{
    // Read on the first call and not at load, and before the test of `on`, which is false until
    // then.
    if (!s_cap.read)
        read_switches();
    capture_state& c = s_cap;
    if (!c.on || c.taken >= c.count)
        return;
    // The earliest frame for the next capture: with start 300 and stride 10, the third capture
    // (taken = 2) waits for frame 320.
    uint64_t target = uint64_t(c.start) + uint64_t(c.stride) * c.taken;
    if (c.secs_on) {
        if (!c.f0_latched) {
            if (d3d12_process_seconds() < c.secs)
                return;
            c.f0_latched = true;
            // Counting starts with the following frame, and RSX_CAP's start value is no longer
            // used; count and stride still apply.
            c.f0 = frames() + 1;
        }
        target = c.f0 + uint64_t(c.stride) * c.taken;
    }
    // The batch was emptied: its records are looked at with the count it had.
    const uint32_t n = batch_records(records);
    if (s_switch.cap_nodisp.on()) {
        for (uint32_t j = 0; j < n; ++j)
            if (dr_is_display_draw(&s_rd.d3d.records[j]))
                return;
    }
    if (s_switch.surf_log.on()) {
        // Runs before the test of the target frame, so combinations are logged and remembered from
        // batches that are not captured as well. With RSX_CAP_NEWVP, one seen before the target
        // frame no longer counts as new.
        const bool any_new = log_surfaces(n);
        if (s_switch.cap_newvp.on() && !any_new)
            return;
    }
    if (c.surf_on) {
        bool found = false;
        for (uint32_t j = 0; j < n && !found; ++j)
            found = colour_draw(s_rd.d3d.records[j]) && s_rd.d3d.records[j].surface_offset == c.surf;
        if (!found)
            return;
    }
    // A match at frame 500 lets frames 500 and 501 through, so the effect of the blended draw on
    // the next frame can be captured too.
    if (c.srcblend >= 0) {
        bool match = false;
        for (uint32_t j = 0; j < n && !match; ++j)
            match = blend_match(s_rd.d3d.records[j]);
        if (match)
            c.srcblend_frame = frames();
        else if (frames() != c.srcblend_frame + 1)
            return;
    }
    // The target is a lower bound: a batch held back by a filter delays the capture to a later
    // frame and does not lose it. An empty batch is refused even when the minimum is 0 or less.
    if (frames() < target || records == 0 || int64_t(records) < c.mindraws)
        return;
    capture_frame(back_buffer_index, records, c.taken);
    // Raised after the capture, so the folder numbers start at 0.
    ++c.taken;
}

void d3d12_capture_frame(uint32_t back_buffer_index, uint32_t records, uint32_t number)
{
    // The filters and the count are passed over, but the switches are still needed, because the
    // manifest uses them to choose which draws to list in full. `taken` stays as it is, so these
    // captures do not use up RSX_CAP's count.
    if (!s_cap.read)
        read_switches();
    capture_frame(back_buffer_index, records, number);
}
