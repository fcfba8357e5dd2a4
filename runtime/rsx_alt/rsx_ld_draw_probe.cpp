// The draw submission's diagnostics: the probe camera's repair of the
// transform constants, the reference mesh's world-ready flag and geometry
// trace, the skip and trace gates before a draw is recorded, and the eager
// surface dump. All switches are read once and off by default.
//
// The probe flags are changed by the probe hooks on other threads: they are
// read and set through the hooks' atomics (rsx_ld_device.cpp); the rest runs on
// the thread that feeds the renderer.
#include "runtime/host/host_dir.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_alt/rsx_ld_blit.h"
#include "runtime/rsx_alt/rsx_ld_diag.h"
#include "runtime/rsx_alt/rsx_ld_draw.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_ld_textures.h"
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"
#include "runtime/rsx_alt/rsx_live_draw.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Watches draws on their way through submission and, where asked, prints, changes or drops them.
// ld_draw_diag_gates gives the verdict: false drops the draw. ld_a010_camera_repair overwrites
// damaged constants, and ld_a010_world_probe picks out one particular draw and calls
// ld_a010_set_world_ready for it; ld_a010_eager_dump takes its pictures once the world is reported
// ready. The counters in s_p limit how often the reports are printed, so a long run does not flood
// the log. The repair and the world-ready call depend on no switch in this struct.
struct probe_switches {
    host_switch skip_sampling{"LD_SKIP_SAMPLING", host_switch_kind::text, host_floor::renderer, "",
                              "hexadecimal texture offset: the live-draw renderer drops draws that sample it"};
    host_switch skip_pso{"LD_SKIP_PSO", host_switch_kind::text, host_floor::renderer, "",
                         "hexadecimal legacy pipeline key: the live-draw renderer drops draws with it"};
    host_switch force_va{"LD_FORCE_VA", host_switch_kind::flag, host_floor::renderer, "off",
                         "inline vertex colours whose alpha is 0 in every vertex become opaque"};
    host_switch trace_pso{"LD_TRACE_PSO", host_switch_kind::text, host_floor::renderer, "",
                          "hexadecimal legacy pipeline key: the inputs of its first three draws are printed"};
    host_switch trace_pso_from{"LD_TRACE_PSO_FROM", host_switch_kind::integer, host_floor::renderer, "0",
                               "the first frame LD_TRACE_PSO traces (decimal)"};
    host_switch a010_geom{"RSX_A010_GEOM", host_switch_kind::flag, host_floor::renderer, "off",
                          "the reference mesh's geometry and clip test for its first 8 draws"};
    host_switch a010_eager{"RSX_A010_EAGER_DUMP", host_switch_kind::flag, host_floor::renderer, "off",
                           "the reference surfaces pictured every 32 draws after the world is ready (4 times)"};
    host_switch units{"LD_UNITS", host_switch_kind::flag, host_floor::renderer, "off",
                      "live-draw renderer: the texture units of the first 8 kinds of draws sampling main memory "
                      "0x400000-0x47FFFF ([units])"};
    host_switch uvdbg{"LD_UVDBG", host_switch_kind::flag, host_floor::renderer, "off",
                      "live-draw renderer: the set-up of the first 4 units bound to the main-memory texture at "
                      "0x400000 ([uvdbg])"};
};
HOST_SWITCHES(probe_switches) s_sw;

// ld_a010_eager_dump pictures the surfaces that start at one of these offsets.
constexpr uint32_t A010_OFFSETS[5] = {0xE40000, 0x1440000, 0x1800000, 0x2710000, 0x2D10000};
// The world draw is recognised by all four values together: this key, the surface offset, the
// index count and the strip primitive. If one of them no longer fits, the draw is not recognised
// and ld_a010_set_world_ready is not called from here.
constexpr uint64_t A010_WORLD_KEY = 0x7D9F528329F20C52ull;
constexpr uint32_t A010_WORLD_SURFACE = 0x1800000;
constexpr uint32_t A010_WORLD_INDICES = 270;
constexpr uint32_t PRIMITIVE_TRIANGLE_STRIP = 6;

// The size of the table of reported unit sets, and so also the number of [units] lines between
// resets.
constexpr uint32_t UNITS_KEYS = 8;
constexpr uint32_t UVDBG_UNITS = 4;
// The range is half open: an offset of 0x47FFFF is inside and 0x480000 is outside.
constexpr uint32_t PICTURE_MEMORY = 0x400000;
constexpr uint32_t PICTURE_MEMORY_END = 0x480000;

// Mostly budgets that count up to a fixed limit. They start at zero and are given back by
// probe_reset, after which the reports can appear again.
struct probe_state {
    uint64_t repairs;
    // The hashes of the unit sets already reported; the first unit_key_count entries are valid.
    uint32_t unit_keys[UNITS_KEYS];
    uint32_t unit_key_count;
    uint32_t uvdbg_units;
    uint32_t geom_traces;
    uint32_t pso_traces;
    // Counts the matching draws that come after the three full traces and carry at least 20 inline
    // bytes.
    uint64_t pso_matches;
    // Needed because 0 is a possible draw count and cannot stand for "not yet taken".
    bool eager_origin_known;
    uint64_t eager_origin;
    uint32_t eager_samples;
};
probe_state s_p;

void probe_reset()
{
    s_p = probe_state{};
}

HOST_STATE_UNIT(rsx_ld_draw_probe, host_floor::renderer, probe_reset);

using ull = unsigned long long;

// A hexadecimal switch; 0 when unset or unreadable.
uint64_t hex_value(const host_switch& sw)
{
    // Callers treat 0 as off, so a texture at offset 0 or a pipeline key of 0 cannot be selected.
    return sw.uint_or(16, 0);
}

float as_float(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Attribute a of fetched record r, as the road holds it.
void fetched_attr(const ld_state& g, const ld_draw_context& dc, uint32_t r, uint32_t a, float out[4])
{
    // The record number is not checked here. Callers must keep r below fetched_count, as both
    // loops in geometry_trace do.
    if (g.vertex_features & 4) {
        const uint8_t slot = dc.layout.slot[a];
        if (slot != 0xFF && dc.packed) {
            std::memcpy(out, dc.packed + uint64_t(r) * dc.layout.out_stride + uint64_t(slot) * 16, 16);
            return;
        }
        // An attribute missing from the packed record is given its default; unlike the draw log's
        // version, nothing is fetched again.
        std::memcpy(out, dc.fetch_plan.attrs[a].dflt, 16);
        return;
    }
    if (dc.vertices) {
        std::memcpy(out, dc.vertices[r].attr[a], 16);
        return;
    }
    std::memset(out, 0, 16);
}

template <class... A>
void add(std::string& s, const char* fmt, A... a)
{
    // Text longer than 191 characters is cut, so long lines are built from many small calls.
    char buf[192];
    const int n = std::snprintf(buf, sizeof buf, fmt, a...);
    if (n > 0)
        s.append(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

float dot4(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

// Prints the decoded positions' range and hash, the arrays and constants the draw was set up with,
// and then a transform of every vertex on the CPU. Comparing these shows whether a mesh missing
// from the screen had bad input, a bad matrix or positions outside the viewport. It reads the draw
// and changes nothing in it.
void geometry_trace(ld_state& g, const ld_draw_context& dc)
{
    const rsx_dispatch_state& d = g.dispatch;
    // Starting from infinities lets the first real value replace both ends. If a component has no
    // usable value, its range is printed inverted, from inf to -inf.
    float lo[4] = {INFINITY, INFINITY, INFINITY, INFINITY}, hi[4] = {-INFINITY, -INFINITY, -INFINITY, -INFINITY};
    uint32_t nans = 0;
    for (uint32_t r = 0; r < dc.fetched_count; ++r) {
        float p[4];
        fetched_attr(g, dc, r, 0, p);
        for (int c = 0; c < 4; ++c) {
            // NaNs are counted by component, so one vertex can add up to four. They are kept out
            // of the range.
            if (std::isnan(p[c])) {
                ++nans;
                continue;
            }
            lo[c] = p[c] < lo[c] ? p[c] : lo[c];
            hi[c] = p[c] > hi[c] ? p[c] : hi[c];
        }
    }
    // The hash covers the stored bytes as they are laid out. Packed and full records of the same
    // mesh therefore hash differently, and two runs can be compared only if they use the same
    // layout.
    uint64_t hash = RSX_ALT_FNV_BASIS;
    if (g.vertex_features & 4) {
        if (dc.packed)
            hash = rsx_alt_fnv1a_bytes(dc.packed, size_t(dc.fetched_count) * dc.layout.out_stride, hash);
    } else if (dc.vertices) {
        // A full record is 256 bytes: 16 attributes of four floats.
        hash = rsx_alt_fnv1a_bytes(reinterpret_cast<const uint8_t*>(dc.vertices), size_t(dc.fetched_count) * 256, hash);
    }
    host_log(rsx_alt_log_a010_geom,
             "match=%u frame=%u fetched=%u expanded=%u cuts=%u pos=[%.6g %.6g %.6g %.6g]-[%.6g %.6g %.6g %.6g] "
             "nan=%u decoded_hash=%016llx\n",
             s_p.geom_traces, g.ctr.frames, dc.fetched_count, A010_WORLD_INDICES, dc.cut_count, double(lo[0]),
             double(lo[1]), double(lo[2]), double(lo[3]), double(hi[0]), double(hi[1]), double(hi[2]), double(hi[3]),
             nans, ull(hash));
    rsx_dsp_index_array ia;
    rsx_dsp_get_index_array(&d, &ia);
    rsx_dsp_vertex_attr a0, a7;
    rsx_dsp_get_vertex_attr(&d, 0, &a0);
    rsx_dsp_get_vertex_attr(&d, 7, &a7);
    // The index line shows the first range alone, or zeros when the draw has none.
    const bool ranges = dc.index_range_count != 0;
    host_log(rsx_alt_log_a010_geom,
             "base=0x%X base_index=%u idx(loc=%u off=0x%X u32=%u first=%u count=%u) a0(type=%u size=%u stride=%u "
             "loc=%u off=0x%X freq=%u) a7(type=%u size=%u stride=%u loc=%u off=0x%X freq=%u)\n",
             rsx_dsp_vertex_data_base_offset(&d), rsx_dsp_vertex_data_base_index(&d), ia.location, ia.offset, ia.is32,
             ranges ? dc.index_ranges[0].first : 0, ranges ? dc.index_ranges[0].count : 0, a0.type, a0.size, a0.stride,
             a0.location, a0.offset, a0.frequency, a7.type, a7.size, a7.stride, a7.location, a7.offset, a7.frequency);
    // The constants are kept as 32-bit words; this copy gives the same bits as floats for the
    // printing and the arithmetic below.
    float c[RSX_DSP_CONSTANTS][4];
    std::memcpy(c, d.constants, sizeof c);
    for (uint32_t k = 108; k <= 115; ++k)
        host_log(rsx_alt_log_a010_geom, "c%u=(%.6g %.6g %.6g %.6g) raw=%08X/%08X/%08X/%08X\n", k, double(c[k][0]),
                 double(c[k][1]), double(c[k][2]), double(c[k][3]), d.constants[k][0], d.constants[k][1],
                 d.constants[k][2], d.constants[k][3]);
    host_log(rsx_alt_log_a010_geom, "c467=(%.6g %.6g %.6g %.6g)\n", double(c[467][0]), double(c[467][1]),
             double(c[467][2]), double(c[467][3]));
    // The clip test on the CPU: four bones from attribute 7, weights from attribute 1.
    rsx_dsp_viewport vp;
    rsx_dsp_get_viewport(&d, &vp);
    // Each count is a subset of the one before: finite vertices, those with a positive w, and
    // those inside the viewport. The first count that drops shows at which stage vertices are
    // lost.
    uint32_t finite = 0, front = 0, view = 0;
    float sx0 = INFINITY, sy0 = INFINITY, sx1 = -INFINITY, sy1 = -INFINITY, w0 = INFINITY, w1 = -INFINITY;
    for (uint32_t r = 0; r < dc.fetched_count; ++r) {
        float p[4], a1[4], a7v[4];
        fetched_attr(g, dc, r, 0, p);
        fetched_attr(g, dc, r, 1, a1);
        fetched_attr(g, dc, r, 7, a7v);
        // A position w of zero is taken as 1, so that the translation in the matrices still
        // applies.
        if (p[3] == 0.0f)
            p[3] = 1.0f;
        // The first weight is what the other three leave of c467.y. If that is 1 and the others
        // are 0.25, 0.25 and 0, the first weight is 0.5.
        const float weight[4] = {c[467][1] - (a1[1] + a1[2] + a1[3]), a1[1], a1[2], a1[3]};
        float rows[3][4] = {};
        for (int k = 0; k < 4; ++k) {
            // Attribute 7 scaled by c467.x gives the offset of the bone's first row. A component
            // of 4 and a scale of 3 give 12, so the rows are c124, c125 and c126.
            const int index = int(a7v[k] * c[467][0]);
            for (int row = 0; row < 3; ++row) {
                // The mask wraps the index into the constant array, which keeps the read in
                // bounds. It relies on RSX_DSP_CONSTANTS being a power of two.
                const uint32_t at = uint32_t(index + 112 + row) & (RSX_DSP_CONSTANTS - 1);
                // Sums the four bones' rows by weight into one 3x4 matrix, so each position is
                // transformed once and not four times.
                for (int e = 0; e < 4; ++e)
                    rows[row][e] += weight[k] * c[at][e];
            }
        }
        const float q[4] = {dot4(p, rows[0]), dot4(p, rows[1]), dot4(p, rows[2]),
                            (p[0] + p[1] + p[2]) * c[467][2] + p[3]};
        // The projection uses rows c108, c109 and c111. The depth row c110 is left out, as the
        // test looks at screen position and w alone.
        const float cx = dot4(c[108], q), cy = dot4(c[109], q), cw = dot4(c[111], q);
        // A w of zero is dropped here because the screen position divides by it.
        if (std::isnan(cx) || std::isnan(cy) || std::isinf(cx) || std::isinf(cy) || cw == 0.0f || std::isnan(cw))
            continue;
        ++finite;
        // The w range is taken before the test for a positive w, so it also shows how far vertices
        // lie behind the eye.
        w0 = cw < w0 ? cw : w0;
        w1 = cw > w1 ? cw : w1;
        // With a negative w the division would mirror the point onto the screen, so such vertices
        // do not count towards the screen range.
        if (cw <= 0.0f)
            continue;
        ++front;
        // Divides by w and applies the viewport. With cx 1, cw 2 and a scale and offset of 640, x
        // is 0.5 * 640 + 640 = 960.
        const float x = cx / cw * as_float(vp.scale[0]) + as_float(vp.offset[0]);
        const float y = cy / cw * as_float(vp.scale[1]) + as_float(vp.offset[1]);
        sx0 = x < sx0 ? x : sx0;
        sy0 = y < sy0 ? y : sy0;
        sx1 = x > sx1 ? x : sx1;
        sy1 = y > sy1 ? y : sy1;
        // The right and bottom edges are outside: in a viewport 1280 wide, x = 1280 is not
        // counted.
        if (x >= 0.0f && y >= 0.0f && x < float(vp.width) && y < float(vp.height))
            ++view;
    }
    host_log(rsx_alt_log_a010_clip,
             "frame=%u finite=%u/%u front=%u view=%u screen=[%.3f %.3f]-[%.3f %.3f] w=[%.6g %.6g] viewport=%ux%u\n",
             g.ctr.frames, finite, dc.fetched_count, front, view, double(sx0), double(sy0), double(sx1), double(sy1),
             double(w0), double(w1), vp.width, vp.height);
}

// Prints a draw's raw inputs: inline vertices, arrays, constants, attribute defaults, the start of
// the fragment program and the first two textures. Guest memory is read through g.guest_read, and
// when that is unset or returns null, the bytes are left out and the rest is still printed.
void trace_draw(ld_state& g, const ld_draw_context& dc)
{
    const rsx_dispatch_state& d = g.dispatch;
    std::string line;
    add(line, "inline stride=%u bytes=%u:", dc.inline_stride, dc.inline_bytes);
    // Prints up to six vertices and stops before an incomplete one: 64 bytes at a stride of 24
    // give two.
    if (dc.inline_data && dc.inline_stride)
        for (uint32_t v = 0; v < 6 && uint64_t(v + 1) * dc.inline_stride <= dc.inline_bytes; ++v) {
            line += " |";
            for (uint32_t b = 0; b < dc.inline_stride; ++b)
                add(line, "%s%02X", b ? "" : " ", dc.inline_data[uint64_t(v) * dc.inline_stride + b]);
        }
    host_log(rsx_alt_log_pso_trace, "%s\n", line.c_str());
    for (uint32_t a = 0; a < 16; ++a) {
        rsx_dsp_vertex_attr at;
        rsx_dsp_get_vertex_attr(&d, a, &at);
        if (!at.type)
            continue;
        line.clear();
        add(line, "attr%u type=%u size=%u stride=%u loc=%u off=0x%X:", a, at.type, at.size, at.stride, at.location,
            at.offset);
        for (uint32_t e = 0; e < 6 && g.guest_read; ++e) {
            // The address is the attribute's own offset plus whole strides. The base offset is not
            // added in; it is printed on its own line further down.
            const uint64_t addr = uint64_t(e) * at.stride + at.offset;
            // All 16 bytes must end within the 32-bit address space, otherwise the narrowing cast
            // would wrap the address to a low one. An element that cannot be read leaves an empty
            // group after its bar.
            const uint8_t* src =
                addr + 16 <= (uint64_t(1) << 32) ? g.guest_read(g.guest_read_ctx, at.location, uint32_t(addr), 16)
                                                 : nullptr;
            line += " |";
            for (uint32_t b = 0; src && b < 16; ++b)
                add(line, "%s%02X", b ? "" : " ", src[b]);
        }
        host_log(rsx_alt_log_pso_trace, "%s\n", line.c_str());
    }
    host_log(rsx_alt_log_pso_trace, "vdata base_offset=0x%X base_index=%u raw attr0 off=0x%08X fmt=0x%08X\n",
             rsx_dsp_vertex_data_base_offset(&d), rsx_dsp_vertex_data_base_index(&d), d.regs[0x1680 / 4],
             d.regs[0x1740 / 4]);
    float a3[4];
    rsx_dsp_vertex_default(&d, 3, a3);
    host_log(rsx_alt_log_pso_trace, "attr3 const=%g %g %g %g\n", double(a3[0]), double(a3[1]), double(a3[2]),
             double(a3[3]));
    for (uint32_t k = 0; k < RSX_DSP_CONSTANTS; ++k) {
        const uint32_t* w = d.constants[k];
        // The test is on bits, so constants of all zeros are skipped while a negative zero is
        // still printed.
        if (w[0] | w[1] | w[2] | w[3])
            host_log(rsx_alt_log_pso_const, "%u %08X %08X %08X %08X\n", k, w[0], w[1], w[2], w[3]);
    }
    for (uint32_t a = 0; a < 16; ++a) {
        float v[4];
        rsx_dsp_vertex_default(&d, a, v);
        host_log(rsx_alt_log_pso_vdef, "%u %g %g %g %g\n", a, double(v[0]), double(v[1]), double(v[2]), double(v[3]));
    }
    uint32_t fp_main = 0;
    const uint32_t fp = rsx_dsp_fragment_program(&d, &fp_main);
    line.clear();
    add(line, "fp %u:0x%X:", fp_main, fp);
    if (const uint8_t* p = g.guest_read ? g.guest_read(g.guest_read_ctx, fp_main, fp, 256) : nullptr)
        for (uint32_t b = 0; b < 256; ++b)
            add(line, " %02X", p[b]);
    host_log(rsx_alt_log_pso_trace, "%s\n", line.c_str());
    rsx_dsp_texture t0, t1;
    rsx_dsp_get_texture(&d, 0, &t0);
    rsx_dsp_get_texture(&d, 1, &t1);
    line.clear();
    add(line, "outmask=0x%X inmask=0x%X tex0 fmt=0x%X remap=0x%X wrap=0x%X border=0x%08X filter=0x%X tex1 remap=0x%X "
              "wrap=0x%X:",
        d.regs[0x1FF4 / 4], d.regs[0x1FF0 / 4], t0.format, t0.control1, t0.address, t0.border_color, t0.filter,
        t1.control1, t1.address);
    if (const uint8_t* p = g.guest_read ? g.guest_read(g.guest_read_ctx, t0.in_main, t0.offset, 32) : nullptr)
        for (uint32_t b = 0; b < 32; ++b)
            add(line, " %02X", p[b]);
    host_log(rsx_alt_log_pso_trace, "%s\n", line.c_str());
}

// LD_UNITS: the enabled units of a draw sampling the picture memory, once per
// distinct set of units.
void units_report(const rsx_dsp_texture tex[16])
{
    bool samples = false;
    uint32_t h = 0;
    for (uint32_t u = 0; u < 16; ++u) {
        const rsx_dsp_texture& t = tex[u];
        if (!t.enabled)
            continue;
        // One matching unit is enough for a report, but the line then lists every enabled unit of
        // the draw.
        samples |= t.in_main && t.offset >= PICTURE_MEMORY && t.offset < PICTURE_MEMORY_END;
        // The hash takes in the unit number, offset and format of each enabled unit. Unit 0 at
        // offset 0x400000 with format 0xA5 contributes 0x40A500. Size and pitch are not included,
        // so sets that differ in those alone count as one.
        h = h * 31 + (t.offset ^ (u << 24) ^ (t.format << 8));
    }
    // Once the table is full nothing more is reported, and this check also keeps the append below
    // inside the array.
    if (!samples || s_p.unit_key_count >= UNITS_KEYS)
        return;
    for (uint32_t i = 0; i < s_p.unit_key_count; ++i)
        if (s_p.unit_keys[i] == h)
            return;
    s_p.unit_keys[s_p.unit_key_count++] = h;
    std::string line = "draw sampling PS1 VRAM:";
    for (uint32_t u = 0; u < 16; ++u) {
        const rsx_dsp_texture& t = tex[u];
        if (t.enabled)
            add(line, " u%u[%u:0x%08X fmt=0x%02X %ux%u p=%u]", u, t.in_main, t.offset, t.format, t.width, t.height,
                t.pitch);
    }
    host_log(rsx_alt_log_units, "%s\n", line.c_str());
}

// The vertex v of the draw as the fetch met it: the array ranges' first
// elements, else the fetch list's; false when the draw has no such vertex.
bool draw_vertex(const ld_draw_context& dc, uint32_t v, uint32_t* index, int32_t* base)
{
    // Looks at the first array range alone. With first 100 and count 3, vertex 2 is element 102,
    // while vertex 3 is not found in it. Array elements have no base index to add.
    if (dc.array_range_count && dc.array_ranges[0].count > v) {
        *index = dc.array_ranges[0].first + v;
        *base = 0;
        return true;
    }
    // Each fetch-list entry carries its own base, which is handed back separately for
    // ld_fetch_attr to use.
    if (dc.index_range_count && dc.fetch_list && dc.fetch_count > v) {
        *index = dc.fetch_list[v].index;
        *base = dc.fetch_list[v].base;
        return true;
    }
    return false;
}

// LD_UVDBG: the set-up of a draw binding the main-memory texture at the start
// of the picture memory, for its first few units.
void uvdbg_report(const ld_state& g, const ld_draw_context& dc, const rsx_dsp_texture tex[16], int32_t target_slot)
{
    const rsx_dispatch_state& d = g.dispatch;
    // The budget counts units, not draws: one draw that binds the texture to two units uses up two
    // of the four reports.
    for (uint32_t u = 0; u < 16 && s_p.uvdbg_units < UVDBG_UNITS; ++u) {
        const rsx_dsp_texture& t = tex[u];
        // Unlike the range test in units_report, the offset has to be exactly the start of the
        // picture memory.
        if (!t.enabled || !t.in_main || t.offset != PICTURE_MEMORY)
            continue;
        ++s_p.uvdbg_units;
        host_log(rsx_alt_log_uvdbg, "unit=%u ps1fb %ux%u pitch=%u fmt=0x%02X base=0x%X target=%u\n", u, t.width,
                 t.height, t.pitch, t.format, t.offset, uint32_t(target_slot));
        rsx_dsp_viewport vp;
        rsx_dsp_get_viewport(&d, &vp);
        rsx_dsp_surface sf;
        rsx_dsp_get_surface(&d, &sf);
        ld_render_state rs;
        ld_decode_render_state(d, &rs);
        // Each scissor register holds its start in the low 16 bits and its extent in the high 16:
        // 0x02D00000 is printed as 0+720.
        const uint32_t sh = d.regs[0x08C0 / 4], sv = d.regs[0x08C4 / 4];
        host_log(rsx_alt_log_uvdbg,
                 "  vp=(%u,%u %ux%u) scale=(%.2f %.2f) xlate=(%.2f %.2f) scissor=(%u+%u, %u+%u) depth_test=%u "
                 "zwrite=%u zfunc=0x%X colmask=0x%08X blend=%u cull=%u/%u surf=%ux%u\n",
                 vp.x, vp.y, vp.width, vp.height, double(as_float(vp.scale[0])), double(as_float(vp.scale[1])),
                 double(as_float(vp.offset[0])), double(as_float(vp.offset[1])), sh & 0xFFFF, sh >> 16, sv & 0xFFFF,
                 sv >> 16, rs.depth_test, rs.depth_write, rs.depth_func, rs.colour_mask, rs.blend, rs.cull,
                 rs.cull_face, sf.width, sf.height);
        const rsx_fp_constant_list& k = ld_fragment_constants();
        // Starts as zeros so that a program with fewer than two constants prints zeros; the count
        // on the same line tells them from real ones.
        float c[2][4] = {};
        for (uint32_t i = 0; i < 2 && i < k.count; ++i)
            std::memcpy(c[i], k.k[i], sizeof c[i]);
        host_log(rsx_alt_log_uvdbg,
                 "  fp_const count=%u mode=%c c0=(%.6f %.6f %.6f %.6f) c1=(%.6f %.6f %.6f %.6f)\n", k.count,
                 g.fp_constant_mode, double(c[0][0]), double(c[0][1]), double(c[0][2]), double(c[0][3]),
                 double(c[1][0]), double(c[1][1]), double(c[1][2]), double(c[1][3]));
        const uint32_t base_offset = rsx_dsp_vertex_data_base_offset(&d);
        for (uint32_t v = 0; v < 4; ++v) {
            float pos[4] = {}, tc[4] = {};
            uint32_t index = 0;
            int32_t base = 0;
            const bool have = draw_vertex(dc, v, &index, &base);
            // Without a vertex, have is false and the fetch is skipped. The line then shows "!"
            // for both values, as it does for one whose fetch fails.
            const bool pos_ok = have && ld_fetch_attr(g, dc, 0, base_offset, index, base, pos);
            const bool tc_ok = have && ld_fetch_attr(g, dc, 8, base_offset, index, base, tc);
            host_log(rsx_alt_log_uvdbg, "  v%u pos%s(%.1f %.1f) tc%s(%.4f %.4f)\n", v, pos_ok ? "" : "!",
                     double(pos[0]), double(pos[1]), tc_ok ? "" : "!", double(tc[0]), double(tc[1]));
        }
    }
}

} // namespace

// Returns early with both switches off, so that ordinary draws do not pay for decoding 16
// textures. When both are on, the two reports share one decoded set.
void ld_draw_unit_reports(const ld_draw_context& dc, int32_t target_slot)
{
    const bool units = s_sw.units.on(), uvdbg = s_sw.uvdbg.on();
    if (!units && !uvdbg)
        return;
    const ld_state& g = ld_g();
    rsx_dsp_texture tex[16];
    for (uint32_t u = 0; u < 16; ++u)
        rsx_dsp_get_texture(&g.dispatch, u, &tex[u]);
    if (units)
        units_report(tex);
    if (uvdbg)
        uvdbg_report(g, dc, tex, target_slot);
}

// Replaces the four projection rows c108 to c111 with the probe camera's matrix when one of them
// contains a NaN. It writes into the dispatch state itself, so it must run before the draw's
// constants are used.
void ld_a010_camera_repair(rsx_dispatch_state& d)
{
    float camera[16];
    if (!rsx_live_draw_a010_camera_matrix(camera))
        return;
    bool nan = false;
    for (uint32_t k = 108; k <= 111; ++k)
        for (uint32_t e = 0; e < 4; ++e)
            nan |= std::isnan(as_float(d.constants[k][e]));
    // A set of rows without a NaN is left untouched, even though a probe camera is available.
    if (!nan)
        return;
    // Copies 16 floats over four consecutive constants. All four rows are replaced even if a
    // single component was bad, so that rows of two matrices are never mixed.
    std::memcpy(d.constants[108], camera, sizeof camera);
    const uint64_t n = ++s_p.repairs;
    // Logs the first 16 repairs and after that the counts that are powers of two: 32, 64, 128. A
    // lasting fault stays visible without a line for each draw.
    if (n <= 16 || (n & (n - 1)) == 0)
        host_log(rsx_alt_log_camera_repair, "n=%llu frame=%u c108=%08X/%08X/%08X/%08X\n", ull(n), ld_g().ctr.frames,
                 d.constants[108][0], d.constants[108][1], d.constants[108][2], d.constants[108][3]);
}

void ld_a010_world_probe(uint32_t primitive, uint32_t expanded, uint64_t pso_key)
{
    // The two cheap comparisons come first and spare nearly unrelated draws the surface lookup
    // below.
    if (primitive != PRIMITIVE_TRIANGLE_STRIP || expanded != A010_WORLD_INDICES)
        return;
    ld_state& g = ld_g();
    rsx_dsp_surface sf;
    rsx_dsp_get_surface(&g.dispatch, &sf);
    const int slot = ld_surface_get(sf.color_in_main[0] ? 1 : 0, sf.color_offset[0], sf.width, sf.height,
                                    sf.color_format == 11 ? gpu_format_r16g16b16a16_float : gpu_format_r8g8b8a8_unorm);
    if (slot < 0)
        return;
    // The pitch is stored for any strip with the right index count, before the offset and the key
    // have been checked.
    g.surfaces[slot].pitch = sf.color_pitch[0];
    if (g.surfaces[slot].offset != A010_WORLD_SURFACE || pso_key != A010_WORLD_KEY)
        return;
    // The line is logged when the call answers true; the geometry trace below does not depend on
    // that answer.
    if (ld_a010_set_world_ready())
        host_log(rsx_alt_log_world_ready, "frame=%u surface=0x%X pso=%016llx vertices=%u\n", g.ctr.frames,
                 g.surfaces[slot].offset, ull(pso_key), expanded);
    if (s_sw.a010_geom.on() && s_p.geom_traces < 8) {
        // Counted before the trace, so the printed match numbers run from 1 to 8.
        ++s_p.geom_traces;
        geometry_trace(g, ld_dc());
    }
}

// Tells whether a switch that compares the pipeline key is set. LD_SKIP_SAMPLING and LD_FORCE_VA
// work without the key and do not count here.
bool ld_draw_diag_keyed()
{
    return hex_value(s_sw.trace_pso) || hex_value(s_sw.skip_pso);
}

// Returns false when the draw is to be dropped. The order of the steps shows in the results: a
// draw dropped by its texture is not traced, while one dropped by its key has already been traced
// and had its alpha changed.
bool ld_draw_diag_gates(uint64_t pso_key)
{
    ld_state& g = ld_g();
    ld_draw_context& dc = ld_dc();
    if (const uint64_t skip = hex_value(s_sw.skip_sampling)) {
        for (uint32_t u = 0; u < 16; ++u) {
            rsx_dsp_texture t;
            rsx_dsp_get_texture(&g.dispatch, u, &t);
            // Compares the offset alone, so a texture at that offset matches in either memory.
            if (t.enabled && t.offset == skip)
                return false;
        }
    }
    const uint64_t trace = hex_value(s_sw.trace_pso);
    if (trace && pso_key == trace && g.ctr.frames >= uint64_t(s_sw.trace_pso_from.int_or(10, 0))) {
        // The first three matches get a full trace. After those, one match in 60 prints bytes 16
        // to 19 of the inline data, hence the demand for at least 20 bytes.
        if (s_p.pso_traces < 3) {
            ++s_p.pso_traces;
            trace_draw(g, dc);
        } else if (dc.inline_data && dc.inline_bytes >= 20 && s_p.pso_matches++ % 60 == 0) {
            host_log(rsx_alt_log_pso_trace, "frame=%u col=%02X%02X%02X%02X\n", g.ctr.frames, dc.inline_data[16],
                     dc.inline_data[17], dc.inline_data[18], dc.inline_data[19]);
        }
    }
    // Runs after the trace, so the traced bytes are the ones from before this change.
    if (s_sw.force_va.on() && dc.inline_data && dc.inline_stride) {
        rsx_dsp_vertex_attr a3;
        rsx_dsp_get_vertex_attr(&g.dispatch, 3, &a3);
        if (a3.type == 4 && a3.size == 4) {
            // The inline bytes are the dispatcher's buffer of this draw.
            uint8_t* bytes = const_cast<uint8_t*>(dc.inline_data);
            const uint32_t n = dc.inline_bytes / dc.inline_stride;
            // A single vertex with a nonzero alpha leaves the whole draw alone. So does a draw
            // without one complete vertex.
            bool all_zero = n != 0;
            for (uint32_t i = 0; i < n && all_zero; ++i) {
                // The fourth byte of attribute 3 in vertex i. With a stride of 24 and an offset of
                // 16 these are bytes 19, 43, 67 and so on.
                const uint64_t at = uint64_t(i) * dc.inline_stride + dc.inline_offsets[3] + 3;
                // A byte beyond the inline data counts as zero here and is skipped in the loop
                // that writes.
                all_zero = at >= dc.inline_bytes || bytes[at] == 0;
            }
            for (uint32_t i = 0; i < n && all_zero; ++i) {
                const uint64_t at = uint64_t(i) * dc.inline_stride + dc.inline_offsets[3] + 3;
                if (at < dc.inline_bytes)
                    bytes[at] = 0xFF;
            }
        }
    }
    const uint64_t skip_pso = hex_value(s_sw.skip_pso);
    return !(skip_pso && pso_key == skip_pso);
}

// Takes up to four sets of pictures, spaced by the number of executed draws and counted from the
// first call after the world is ready.
void ld_a010_eager_dump(uint64_t executed_draws)
{
    if (!s_sw.a010_eager.on() || !rsx_live_draw_a010_world_ready() || s_p.eager_samples >= 4)
        return;
    ld_state& g = ld_g();
    if (!s_p.eager_origin_known) {
        s_p.eager_origin_known = true;
        s_p.eager_origin = executed_draws;
    }
    // With an origin of 100 the samples fall due at 100, 132, 164 and 196 draws.
    if (executed_draws < s_p.eager_origin + 32ull * s_p.eager_samples)
        return;
    // The parent folder is made first, since the second one lies inside it.
    host_dir_make("scratch");
    host_dir_make("scratch/a010_probe");
    uint32_t dumped = 0;
    for (uint32_t i = 0; i < g.surface_count && i < LD_SURFACES; ++i) {
        const ld_surface& sf = g.surfaces[i];
        bool wanted = false;
        for (uint32_t off : A010_OFFSETS)
            wanted |= sf.texture && sf.offset == off;
        if (!wanted)
            continue;
        char path[160];
        std::snprintf(path, sizeof path, "scratch/a010_probe/eager_%03u_group_%08llu_surface_%02u_off_%08X.ppm",
                      s_p.eager_samples, ull(executed_draws), i, sf.offset);
        ld_dump_surface_ppm(path, &sf);
        ++dumped;
    }
    host_log(rsx_alt_log_a010_eager, "sample=%u groups=%llu surfaces=%u\n", s_p.eager_samples, ull(executed_draws),
             dumped);
    // The sample counts even if no surface matched, so the dumps end after four tries.
    ++s_p.eager_samples;
}
