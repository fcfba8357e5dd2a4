// The vertex path's diagnostics, all off by default: the VTX_STATS counters and
// report, the VP_ATTRS layout print and dump, the speed check of the fast fetch
// against the reference path, the VTX_POS print and the hooks of the
// indexed-triangle upload (index ranges, object tracking, the position rescale
// and the selected object's report). Everything prints to standard error; every
// guest read goes through the checked span.
#include "runtime/d3d12/vtx_diag.h"
#include "runtime/d3d12/vtx_diag_probe.h"

#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/d3d12/vtx_upload.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_switches.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

// Only the switches private to this file. IDXDBG, RSX_DBG_VTX, RSX_DBG_TRACK, VTX_POS and
// RSX_SPEED_CHECK are reached through accessor functions instead.
struct vtx_diag_switch_table {
    host_switch mvp_base{"MVP_BASE", host_switch_kind::integer, host_floor::renderer, "256",
                         "first transform constant of the object-to-clip rows the vertex hooks read"};
    host_switch rsx_dbg_pick{"RSX_DBG_PICK", host_switch_kind::integer, host_floor::renderer, "-2",
                             "with RSX_DBG_VTX: only the draw with this first index position"};
    host_switch rsx_dbg_scale{"RSX_DBG_SCALE", host_switch_kind::text, host_floor::renderer, "",
                              "with RSX_DBG_VTX: scales the selected draws about their centre"};
    host_switch rsx_dbg_recenter{"RSX_DBG_RECENTER", host_switch_kind::integer, host_floor::renderer, "0",
                                 "with RSX_DBG_VTX: computes the centre anew for every selected draw"};
    host_switch rsx_dbg_shift{"RSX_DBG_SHIFT", host_switch_kind::text, host_floor::renderer, "",
                              "with RSX_DBG_VTX: \"x,y\" offset added after the scale"};
    host_switch idx_dbg{"IDX_DBG", host_switch_kind::integer, host_floor::renderer, "0",
                        "prints the first N indexed triangle lists (\"[IDX]\")"};
    host_switch vtx_stats{"VTX_STATS", host_switch_kind::flag, host_floor::renderer, "off",
                          "prints attribute and primitive statistics (\"[vtx-stats]\")"};
    host_switch vp_attrs{"VP_ATTRS", host_switch_kind::flag, host_floor::renderer, "off",
                         "prints the attribute layout of each distinct attribute mask (\"[VPATTR]\")"};
    host_switch vp_attrs_fp{"VP_ATTRS_FP", host_switch_kind::integer, host_floor::renderer, "0",
                            "with VP_ATTRS: only this shader program word"};
    host_switch vp_attrs_dump{"VP_ATTRS_DUMP", host_switch_kind::text, host_floor::renderer, "",
                              "\"attribute:count\": dumps that attribute's first entries (\"[VPDUMP]\")"};
};
HOST_SWITCHES(vtx_diag_switch_table) s_switch;

constexpr uint32_t ATTR_MASKS = 16;      // distinct enabled-attribute masks printed
constexpr uint32_t IDXDBG_LINES = 12;
constexpr uint32_t DUCK_REPORTS = 8;
constexpr uint32_t DUMP_MAX = 1u << 20;  // VP_ATTRS_DUMP entries read at most
constexpr uint64_t REPORT_NS = 5000000000ull;

// Values of the switches as last read. A -1 in vs, speed, pos, attrs or hooks means that group has
// not been read yet; it is read on first use and kept until forget_vtx_diag restores the -1.
struct diag_switches {
    int vs = -1;            // VTX_STATS
    int speed = -1;         // RSX_SPEED_CHECK above 0
    int every = 0;          // its period
    int pos = -1;           // VTX_POS count
    int attrs = -1;         // VP_ATTRS
    uint32_t attrs_fp = 0;  // VP_ATTRS_FP
    int hooks = -1;         // the upload hooks' switches were read
    uint32_t idxdbg = 0;    // IDXDBG
    uint32_t dbg_vtx = 0;   // RSX_DBG_VTX
    int mvp_base = 256;     // MVP_BASE
    int track = 0;          // RSX_DBG_TRACK
    int pick = -2;          // RSX_DBG_PICK
    double scale = 0.0;     // RSX_DBG_SCALE
    int recenter = 0;       // RSX_DBG_RECENTER
    double shift_x = 0.0, shift_y = 0.0;   // RSX_DBG_SHIFT
    int idx_dbg = 0;        // IDX_DBG
};

struct diag_state {
    diag_switches sw;
    uint32_t speed_vtx = 0;     // vertices seen by the speed check
    uint32_t masks[ATTR_MASKS] = {};
    uint32_t mask_count = 0;
    // Latches in wanted_offset and stays set until the diagnostics are forgotten.
    bool tracking_duck = false; // RSX_DBG_TRACK took over the wanted offset
    bool have_centre = false;
    double centre_x = 0.0, centre_y = 0.0;
};
diag_state s_dg;

// First-N limiters of the reports; VTX_POS and IDX_DBG set the limits of
// theirs when they are read.
host_log_first s_idxdbg_lines{IDXDBG_LINES};
host_log_first s_duck_reports{DUCK_REPORTS};
// These two limits are 0 until the switch is read, so the code that reads the switch must set the
// limit before the first take().
host_log_first s_idx_reports{0};
host_log_first s_pos_reports{0};

// Clamps in 64 bits before narrowing, so 5000000000 with an upper bound of 0x7FFFFFFF becomes
// 2147483647 instead of a truncated value.
int clamp_int(int64_t v, int64_t lo, int64_t hi)
{
    return static_cast<int>(std::min(std::max(v, lo), hi));
}

// Three big-endian floats at a guest address; zero for bytes outside the space.
void read3(uint32_t ea, float out[3])
{
    // The buffer starts zeroed and the read is cut at the end of the guest space: four bytes
    // before the end, only the first float is read and the other two are 0. When vm_span gives
    // null, all three are 0.
    uint8_t buf[12] = {};
    const uint64_t avail = std::min<uint64_t>(12, VM_GUEST_SPACE - ea);
    if (const uint8_t* p = vm_span(ea, avail))
        std::memcpy(buf, p, avail);
    for (int k = 0; k < 3; ++k) {
        // The word is byte-swapped first and its bits are then copied, not converted: 0x3F800000
        // becomes 1.0.
        const uint32_t u = vm_be32_at(buf + 4 * k);
        std::memcpy(&out[k], &u, 4);
    }
}

// Bit a stands for attribute a, so arrays 0 and 3 enabled give 0x9.
uint32_t enabled_mask(const rsx_state* st)
{
    uint32_t m = 0;
    for (int a = 0; a < 16; ++a)
        if (st->vertex_arrays[a].enabled)
            m |= 1u << a;
    return m;
}

void vp_attrs_dump(const rsx_state* st, const char* selection)
{
    // These defaults survive a partial parse: "3" dumps eight entries of attribute 3, and "3:20"
    // dumps twenty.
    int a = 0, n = 8;
    std::sscanf(selection, "%d:%d", &a, &n);
    if (a < 0 || a > 15)
        return;
    const rsx_vertex_array& r = st->vertex_arrays[a];
    if (!r.enabled || r.stride == 0)
        return;
    // A negative count becomes 0, which still prints the three address readings and the summary
    // lines; the upper bound keeps a mistyped count from running for very long.
    n = clamp_int(n, 0, DUMP_MAX);
    // The top bit of the offset selects the memory (clear means local) and the low 31 bits are the
    // offset within it.
    const bool local = !(r.offset >> 31);
    const uint32_t base = r.offset & 0x7FFFFFFFu;
    // A size of 0 is taken as three components and a size of 4 is cut to three. With size 2, the
    // third value is forced to 0 so that bytes of the next element don't show up as z.
    const uint32_t comps = r.size == 0 ? 3 : std::min<uint32_t>(r.size, 3);
    auto entry = [&](int i, float v[3]) {
        float raw[3];
        // The bytes are read as floats whatever the array's type says, so the printed values mean
        // something only for float attributes.
        read3(cellGcmResolveLocated(local, base + static_cast<uint32_t>(i) * r.stride), raw);
        for (uint32_t k = 0; k < 3; ++k)
            v[k] = k < comps ? raw[k] : 0.0f;
    };
    // Reads entry 0 of the same offset as local memory, as main memory and as a plain guest
    // address, so the print shows which of the three holds plausible data.
    float lo[3], mn[3], rw[3];
    read3(cellGcmResolveLocated(1, base), lo);
    read3(cellGcmResolveLocated(0, base), mn);
    read3(base, rw);
    host_log(d3d12_log_vpdump, "a%d off=0x%X  LOCAL@0x%X=(%g,%g,%g)  MAIN@0x%X=(%g,%g,%g)  RAW@0x%X=(%g,%g,%g)%c", a,
             base, cellGcmResolveLocated(1, base), lo[0], lo[1], lo[2], cellGcmResolveLocated(0, base), mn[0], mn[1],
             mn[2], base, rw[0], rw[1], rw[2], 10);
    uint32_t zero = 0, near = 0, differ = 0, finite = 0;
    float first[3] = {0.0f, 0.0f, 0.0f};
    float ext_lo[3] = {1e30f, 1e30f, 1e30f}, ext_hi[3] = {-1e30f, -1e30f, -1e30f};
    for (int i = 0; i < n; ++i) {
        float v[3];
        entry(i, v);
        if (i < 12)
            host_log(d3d12_log_vpdump, "a%d[%d] = (%g, %g, %g)%c", a, i, v[0], v[1], v[2], 10);
        if (v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f)
            ++zero;
        else if (v[2] < -0.9f && std::fabs(v[0]) < 0.1f)
            ++near;
        // Entry 0 is the reference, so at most n - 1 entries can differ. A NaN compares unequal to
        // everything and therefore counts as differing, even from a NaN in entry 0.
        if (i == 0)
            std::memcpy(first, v, sizeof first);
        else if (v[0] != first[0] || v[1] != first[1] || v[2] != first[2])
            ++differ;
        bool ok = true;
        for (int k = 0; k < 3; ++k) {
            // The running bound must stay the first argument: std::min and std::max then keep it
            // when the new value is NaN, so one NaN does not spoil the extent. Infinities do widen
            // it.
            ext_lo[k] = std::min(ext_lo[k], v[k]);
            ext_hi[k] = std::max(ext_hi[k], v[k]);
            // Magnitudes above 1e30 are also counted as not finite, so the "nan/inf" figure
            // includes a value such as 2e30.
            ok = ok && std::isfinite(v[k]) && std::fabs(v[k]) <= 1e30f;
        }
        finite += ok;
    }
    host_log(d3d12_log_vpdump, "a%d over %d verts: %u zero, %u near (0,0,-1)%c", a, n, zero, near, 10);
    host_log(d3d12_log_vpdump, "a%d: %u/%d entries differ from entry 0 (%g,%g,%g)%c", a, differ, n > 0 ? n - 1 : 0,
             first[0], first[1], first[2], 10);
    host_log(d3d12_log_vpdump, "a%d extent x[%g..%g] y[%g..%g] z[%g..%g]  finite=%u nan/inf=%u%c", a, ext_lo[0],
             ext_hi[0], ext_lo[1], ext_hi[1], ext_lo[2], ext_hi[2], finite, static_cast<uint32_t>(n) - finite, 10);
}

// Reads the hooks' switches once. It must run before the hooks, which use the stored values
// without checking that they were read.
void read_hook_switches()
{
    if (s_dg.sw.hooks >= 0)
        return;
    s_dg.sw.hooks = 1;
    s_dg.sw.idxdbg = static_cast<uint32_t>(d3d12_switch_idxdbg().uint_or(16, 0));
    s_dg.sw.dbg_vtx = static_cast<uint32_t>(d3d12_switch_rsx_dbg_vtx().uint_or(16, 0));
    s_dg.sw.mvp_base = clamp_int(s_switch.mvp_base.int_or(10, 256), -1, 0x7FFFFFFF);
    s_dg.sw.track = clamp_int(d3d12_switch_rsx_dbg_track().int_or(10, 0), -0x7FFFFFFF, 0x7FFFFFFF);
    s_dg.sw.pick = clamp_int(s_switch.rsx_dbg_pick.int_or(10, -2), -0x7FFFFFFF, 0x7FFFFFFF);
    // Text that is not a number gives 0, which leaves the rescale off.
    if (const char* v = s_switch.rsx_dbg_scale.text())
        s_dg.sw.scale = std::atof(v);
    s_dg.sw.recenter = clamp_int(s_switch.rsx_dbg_recenter.int_or(10, 0), -0x7FFFFFFF, 0x7FFFFFFF);
    // With only "x" given, the y shift keeps its 0.
    if (const char* v = s_switch.rsx_dbg_shift.text())
        std::sscanf(v, "%lf,%lf", &s_dg.sw.shift_x, &s_dg.sw.shift_y);
    s_dg.sw.idx_dbg = clamp_int(s_switch.idx_dbg.int_or(10, 0), 0, 0x7FFFFFFF);
    s_idx_reports.set_limit(static_cast<uint32_t>(s_dg.sw.idx_dbg));
}

// Position (attribute 0) of emitted vertex k; null when the layout lacks it.
float* position_of(uint8_t* emitted, uint32_t k)
{
    d3d12_renderer& rd = s_rd;
    const int slot = rd.vtx.pk.slot_of_attr[0];
    if (slot < 0)
        return nullptr;
    // Each packed attribute takes 16 bytes at its slot: with slot 2 and a stride of 48, vertex 5
    // has its position at byte 5 * 48 + 32 = 272. The pointer leads into the emitted vertices
    // themselves, so writing through it changes what is drawn.
    return reinterpret_cast<float*>(emitted + uint64_t(k) * rd.vtx.pk.stride + 16u * static_cast<uint32_t>(slot));
}

// Copies instead of pointing, and gives zeros when the layout has no position, so the reporting
// hooks need no null test.
void position_at(uint8_t* emitted, uint32_t k, float out[4])
{
    if (const float* p = position_of(emitted, k))
        std::memcpy(out, p, 16);
    else
        std::fill(out, out + 4, 0.0f);
}

// Transform constant k of the state; zero outside the 512.
const float* constant_row(const rsx_state* st, int64_t k)
{
    static const float s_zero[4] = {};
    return k >= 0 && k < static_cast<int64_t>(RSX_TRANSFORM_CONSTANTS) ? st->constants[k] : s_zero;
}

// Callers pass w = 1 to transform a point, and w = 0 to transform an extent so that the row's
// translation drops out.
double dot4(const float* row, double x, double y, double z, double w)
{
    return row[0] * x + row[1] * y + row[2] * z + row[3] * w;
}

void idxdbg_hook(const rsx_state* st, uint32_t first, uint32_t count)
{
    // take() stands last so that draws of other shader programs do not use up the limited reports.
    if (s_dg.sw.idxdbg == 0 || s_dg.sw.idxdbg != st->shader_program || !s_idxdbg_lines.take())
        return;
    // An empty draw leaves these start values and prints the range as [4294967295..0].
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (uint32_t l = 0; l < count; ++l) {
        const uint32_t i = vtx_index_at(st, first + l);
        lo = std::min(lo, i);
        hi = std::max(hi, i);
    }
    const rsx_vertex_array& a0 = st->vertex_arrays[0];
    host_log(d3d12_log_idxdbg, "first=%u count=%u idx=[%u..%u] dma=0x%X a0off=0x%X stride=%u%c", first, count, lo, hi,
             st->index_array_format, a0.offset, a0.stride, 10);
}

// The wanted texture offset of the selection (RSX_DBG_VTX, or the tracked texture).
uint32_t wanted_offset()
{
    d3d12_renderer& rd = s_rd;
    // Once a tracked offset has been seen, the selection follows duck_raw for good. If duck_raw
    // later returns to 0, nothing is selected, and RSX_DBG_VTX does not take over again.
    if (s_dg.sw.track != 0 && rd.vtx.duck_raw != 0)
        s_dg.tracking_duck = true;
    return s_dg.tracking_duck ? rd.vtx.duck_raw : s_dg.sw.dbg_vtx;
}

// Divides by count, so count must not be 0; both callers run only for a selected draw, which has
// at least one vertex. Without a position in the layout, the mean is the origin.
void mean_xy(uint8_t* emitted, uint32_t count, double* mx, double* my, double* mz)
{
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (uint32_t k = 0; k < count; ++k) {
        float p[4];
        position_at(emitted, k, p);
        sx += p[0];
        sy += p[1];
        sz += p[2];
    }
    *mx = sx / count;
    *my = sy / count;
    *mz = sz / count;
}

void tracking_hook(const rsx_state* st, uint32_t first, uint32_t count, uint8_t* emitted, bool selected)
{
    d3d12_renderer& rd = s_rd;
    // A pick of -2 accepts every selected draw. The first index is widened to 64 bits so that a
    // value above 0x7FFFFFFF cannot match a negative pick.
    if (!selected || (s_dg.sw.pick != -2 && static_cast<int64_t>(first) != s_dg.sw.pick))
        return;
    double x, y, z;
    mean_xy(emitted, count, &x, &y, &z);
    // Held in 64 bits so that adding the row number to the largest MVP_BASE cannot overflow;
    // constant_row answers rows out of range with zeros.
    const int64_t m = s_dg.sw.mvp_base;
    const double w = dot4(constant_row(st, m + 3), x, y, z, 1.0);
    // Rejects a mean at or behind the eye plane before the division. Written as a negated
    // comparison, the test also rejects NaN.
    if (!(w > 1e-6))
        return;
    const double sx = dot4(constant_row(st, m), x, y, z, 1.0) / w;
    const double sy = dot4(constant_row(st, m + 1), x, y, z, 1.0) / w;
    // On-screen coordinates lie within -1..1; the limit of 2 still accepts a draw whose mean is
    // somewhat off screen and drops far outliers that would pull the average away.
    if (!(std::fabs(sx) < 2.0 && std::fabs(sy) < 2.0))
        return;
    // The sums gather samples until d3d12_vtx_lock_publish averages and clears them.
    rd.vtx.lock_sx += sx;
    rd.vtx.lock_sy += sy;
    ++rd.vtx.lock_n;
    // The first sample is used as the lock position at once, so there is one before the first
    // publish; later samples reach it only through the average.
    if (!rd.vtx.lock_valid) {
        rd.vtx.lock_x = static_cast<float>(sx);
        rd.vtx.lock_y = static_cast<float>(sy);
        rd.vtx.lock_valid = 1;
    }
}

void rescale_hook(uint32_t count, uint8_t* emitted, bool selected)
{
    // The negated comparison keeps the hook off for a scale of 0, a negative one or NaN. One null
    // test on vertex 0 covers the loop below, since the slot is the same for every vertex.
    if (!(s_dg.sw.scale > 0.0) || !selected || !position_of(emitted, 0))
        return;
    // Without RSX_DBG_RECENTER, the centre of the first selected draw is kept for all later ones,
    // so the parts of an object drawn in several calls keep their places relative to each other.
    // The mean z is not used.
    if (!s_dg.have_centre || s_dg.sw.recenter != 0) {
        double z;
        mean_xy(emitted, count, &s_dg.centre_x, &s_dg.centre_y, &z);
        s_dg.have_centre = true;
    }
    for (uint32_t k = 0; k < count; ++k) {
        float* p = position_of(emitted, k);
        // The centre is not added back, so it lands on the shift: with centre 10, scale 2 and
        // shift 1, an x of 12 becomes (12 - 10) * 2 + 1 = 5. Depth and w stay as they were.
        p[0] = static_cast<float>((p[0] - s_dg.centre_x) * s_dg.sw.scale + s_dg.sw.shift_x);
        p[1] = static_cast<float>((p[1] - s_dg.centre_y) * s_dg.sw.scale + s_dg.sw.shift_y);
    }
}

void duck_hook(const rsx_state* st, uint32_t first, uint32_t count, uint8_t* emitted)
{
    d3d12_renderer& rd = s_rd;
    // Compares with RSX_DBG_VTX itself, not with the tracked offset, so this report ignores the
    // tracking that steers the other hooks.
    const uint32_t want = s_dg.sw.dbg_vtx;
    if (want == 0 || want != rd.d3d.tex_units[0].offset || !s_duck_reports.take())
        return;
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (uint32_t k = 0; k < count; ++k) {
        float p[4];
        position_at(emitted, k, p);
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], p[i]);
            hi[i] = std::max(hi[i], p[i]);
        }
    }
    double c[3], h[3];
    for (int i = 0; i < 3; ++i) {
        // Centre and half extent of the object-space box; the projection below uses both.
        c[i] = (static_cast<double>(lo[i]) + hi[i]) * 0.5;
        h[i] = (static_cast<double>(hi[i]) - lo[i]) * 0.5;
    }
    const rsx_vertex_array& a3 = st->vertex_arrays[3];
    float col[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const int slot3 = rd.vtx.pk.slot_of_attr[3];
    // Takes attribute 3 of the first vertex only, hence no stride in the offset. When the layout
    // lacks it, the report shows zeros.
    if (count > 0 && slot3 >= 0 && (rd.vtx.pk.mask >> 3 & 1))
        std::memcpy(col, emitted + 16u * static_cast<uint32_t>(slot3), 16);
    host_log(d3d12_log_duckvtx,
             "a3(en=%d type=%u size=%u stride=%u off=0x%08X freq=%u) -> col0 v0=(%.3f %.3f %.3f %.3f)%c",
             static_cast<int>(a3.enabled), a3.type, a3.size, a3.stride, a3.offset, a3.frequency, col[0], col[1], col[2],
             col[3], 10);
    const rsx_vertex_array& a0 = st->vertex_arrays[0];
    host_log(d3d12_log_duckvtx,
             "first=%u count=%u a0(type=%u size=%u stride=%u off=0x%08X) obj-bbox x[%.3f,%.3f] "
             "y[%.3f,%.3f] z[%.3f,%.3f]%c",
             first, count, a0.type, a0.size, a0.stride, a0.offset, lo[0], hi[0], lo[1], hi[1], lo[2], hi[2], 10);
    // Both slots stay -1 when every constant is zero; the listing below then starts at constant 0.
    int nonzero = 0, slot_lo = -1, slot_hi = -1;
    for (int k = 0; k < static_cast<int>(RSX_TRANSFORM_CONSTANTS); ++k) {
        const float* r = st->constants[k];
        if (r[0] != 0.0f || r[1] != 0.0f || r[2] != 0.0f || r[3] != 0.0f) {
            ++nonzero;
            if (slot_lo < 0)
                slot_lo = k;
            slot_hi = k;
        }
    }
    char line[512];
    int at = std::snprintf(line, sizeof line, "[DUCKVTX]   constants: %d non-zero, slots %d..%d;", nonzero, slot_lo,
                           slot_hi);
    for (int k = std::max(slot_lo, 0); k < std::max(slot_lo, 0) + 4 && k < static_cast<int>(RSX_TRANSFORM_CONSTANTS);
         ++k) {
        const float* r = st->constants[k];
        at += std::snprintf(line + at, sizeof line - at, " c%d=(%.3f %.3f %.3f %.3f)", k, r[0], r[1], r[2], r[3]);
    }
    host_log_raw(host_log_stream::err, "%s%c", line, 10);
    const int64_t m = s_dg.sw.mvp_base;
    const float* r0 = constant_row(st, m);
    const float* r1 = constant_row(st, m + 1);
    double clip[4];
    // Projects the centre of the box as a point, using four consecutive rows from MVP_BASE on.
    for (int i = 0; i < 4; ++i)
        clip[i] = dot4(constant_row(st, m + i), c[0], c[1], c[2], 1.0);
    at = std::snprintf(line, sizeof line, "[DUCKVTX]   mvp0=(%.3f %.3f %.3f %.3f) clip=(%.3f %.3f %.3f w=%.3f)", r0[0],
                       r0[1], r0[2], r0[3], clip[0], clip[1], clip[2], clip[3]);
    if (clip[3] > 1e-6) {
        // The half extent goes in with w = 0 and is divided by the centre's w. Normalized
        // coordinates span two units, so 640 and 360 give pixels of a 1280 x 720 picture: a
        // projected half extent of 1 at w = 4 is 0.25 * 640 = 160 pixels.
        const double ex = dot4(r0, h[0], h[1], h[2], 0.0) / clip[3] * 640.0;
        const double ey = dot4(r1, h[0], h[1], h[2], 0.0) / clip[3] * 360.0;
        std::snprintf(line + at, sizeof line - at, " ndc=(%.4f %.4f) half-extent-px=(%.2f %.2f)", clip[0] / clip[3],
                      clip[1] / clip[3], ex, ey);
    }
    host_log_raw(host_log_stream::err, "%s%c", line, 10);
}

void idx_hook(const rsx_state* st, uint32_t first, uint32_t count, uint8_t* emitted)
{
    // The report prints three indices and the first position, so shorter draws are passed over
    // without using up a report.
    if (count <= 2 || !s_idx_reports.take())
        return;
    const rsx_vertex_array& a0 = st->vertex_arrays[0];
    const uint32_t addr = cellGcmResolveOffset(a0.offset & 0x7FFFFFFFu);
    // Samples 142 bytes, 29 apart, the last at offset 4089, to show cheaply whether the first 4
    // KiB of the array hold any data. Each byte has its own span check, so one that cannot be read
    // counts as zero and the others are still sampled.
    uint32_t nz = 0;
    for (uint32_t k = 0; k < 142; ++k)
        if (const uint8_t* p = vm_span(uint64_t(addr) + 29 * k, 1))
            nz += *p != 0;
    float p[4];
    position_at(emitted, 0, p);
    host_log(d3d12_log_idx,
             "idxoff=0x%X idx: %u %u %u | a0 off=0x%08X(->0x%08X nz=%u/142) stride=%u size=%u type=%u  "
             "pos0=(%g %g %g)%c",
             st->index_array_offset, vtx_index_at(st, first), vtx_index_at(st, first + 1), vtx_index_at(st, first + 2),
             a0.offset, addr, nz, a0.stride, a0.size, a0.type, p[0], p[1], p[2], 10);
}

} // namespace

int d3d12_vs_on()
{
    if (s_dg.sw.vs < 0)
        s_dg.sw.vs = s_switch.vtx_stats.on() ? 1 : 0;
    return s_dg.sw.vs;
}

// The counter number is not checked here, so it must be a valid index of vs. Slot 88 holds the
// start time of the report's interval and is not a count.
void d3d12_vs_add(uint32_t counter, uint64_t n)
{
    s_rd.vtx.counters.vs[counter] += n;
}

void d3d12_vs_count_draw(const rsx_state* st, uint32_t primitive, uint32_t count, uint32_t indexed)
{
    uint64_t* vs = s_rd.vtx.counters.vs;
    // Slots 0..10 count indexed draws by primitive and 11..21 array draws, so an array draw of
    // primitive 5 goes to slot 16. A primitive above 10 has no slot, but its indices or vertices
    // are still added below.
    if (primitive <= 10)
        ++vs[(indexed ? 0 : 11) + primitive];
    if (indexed)
        vs[22] += count;
    else
        vs[23] += count;
    uint32_t n = 0;
    for (int a = 0; a < 16; ++a) {
        const rsx_vertex_array& r = st->vertex_arrays[a];
        if (!r.enabled || r.stride == 0)
            continue;
        ++n;
        // Five slots per type from 28 on: type 2 with size 3 goes to 28 + 10 + 3 = 41. A size of 0
        // or above 3 shares the type's last slot, so the highest possible one is 28 + 35 + 4 = 67,
        // just below the counts by number of arrays.
        ++vs[28 + 5 * (r.type & 7) + (r.size >= 1 && r.size <= 3 ? r.size : 4)];
        if (r.frequency > 1)
            ++vs[85];
    }
    // With 0 to 16 arrays in use, this covers slots 68..84.
    ++vs[68 + n];
}

void d3d12_speed_chk_counted(uint32_t kind, bool same)
{
    ++s_rd.vtx.counters.ck_n[kind];
    if (!same)
        ++s_rd.vtx.counters.ck_bad[kind];
}

// Turns the samples gathered since the last publish into the lock position. Without samples, the
// old position stays in force and the result has n = 0.
d3d12_lock_sums d3d12_vtx_lock_publish()
{
    d3d12_renderer& rd = s_rd;
    // Copied before the sums are cleared, because the caller receives the sums and not the
    // average.
    const d3d12_lock_sums s{rd.vtx.lock_n, rd.vtx.lock_sx, rd.vtx.lock_sy};
    if (s.n) {
        rd.vtx.lock_x = static_cast<float>(s.sx / s.n);
        rd.vtx.lock_y = static_cast<float>(s.sy / s.n);
        rd.vtx.lock_valid = 1;
        rd.vtx.lock_sx = rd.vtx.lock_sy = 0.0;
        rd.vtx.lock_n = 0;
    }
    return s;
}

// Sets the lock position directly and leaves the gathered sums alone, so the next publish that has
// samples replaces it.
void vtx_diag_probe_lock(float x, float y)
{
    s_rd.vtx.lock_valid = 1;
    s_rd.vtx.lock_x = x;
    s_rd.vtx.lock_y = y;
}

void vs_report()
{
    d3d12_renderer& rd = s_rd;
    const uint64_t now = host_clock_ns();
    // Slot 88 is 0 until the first call, which only starts the interval; a clock reading of 0 is
    // stored as 1 so that it does not look unstarted. Counts made before that call stay and enter
    // the first report.
    if (rd.vtx.counters.vs[88] == 0) {
        rd.vtx.counters.vs[88] = now ? now : 1;
        return;
    }
    if (now - rd.vtx.counters.vs[88] < REPORT_NS)
        return;
    const double s = static_cast<double>(now - rd.vtx.counters.vs[88]) * 1e-9;
    // Divides by the measured interval, not by the nominal five seconds, since the report is
    // printed at the first call after they have passed.
    auto rate = [s, &rd](int i) { return static_cast<double>(rd.vtx.counters.vs[i]) / s; };
    char line[2048];
    int at = std::snprintf(line, sizeof line, "[vtx-stats] %.1f s; indexed draws/s:", s);
    for (int p = 0; p <= 10; ++p)
        if (rd.vtx.counters.vs[p])
            at += std::snprintf(line + at, sizeof line - at, " prim%d=%.0f", p, rate(p));
    at += std::snprintf(line + at, sizeof line - at, "; array draws/s:");
    for (int p = 0; p <= 10; ++p)
        if (rd.vtx.counters.vs[11 + p])
            at += std::snprintf(line + at, sizeof line - at, " prim%d=%.0f", p, rate(11 + p));
    host_log_raw(host_log_stream::err, "%s\n", line);
    // Counter 87 is in nanoseconds, so its rate times 1e-6 is milliseconds per second.
    host_log(d3d12_log_vtx_stats,
             "  per s: index refs %.0f, distinct %.0f, index range %.0f, array verts %.0f, conversions "
             "%.0f, vertices written %.0f; indexed upload %.1f ms/s%c",
             rate(22), rate(24), rate(25), rate(23), rate(26), rate(27), rate(87) * 1e-6, 10);
    at = std::snprintf(line, sizeof line, "[vtx-stats]   attributes (type x size, per s):");
    // Undoes the slot formula of d3d12_vs_count_draw: slot 41 is 13 past the start, which prints
    // as t2x3.
    for (int i = 28; i <= 67; ++i)
        if (rd.vtx.counters.vs[i])
            at += std::snprintf(line + at, sizeof line - at, " t%dx%d=%.0f", (i - 28) / 5, (i - 28) % 5, rate(i));
    at += std::snprintf(line + at, sizeof line - at, "; draws by enabled count:");
    for (int i = 68; i <= 84; ++i)
        if (rd.vtx.counters.vs[i])
            at += std::snprintf(line + at, sizeof line - at, " %d:%.0f", i - 68, rate(i));
    host_log_raw(host_log_stream::err, "%s; freq-divided %.0f, indices >= 2^20 %.0f%c", line, rate(85), rate(86), 10);
    // Clears slots 0..87 only; the interval start in slot 88 is then moved to the time of this
    // report.
    std::fill(rd.vtx.counters.vs, rd.vtx.counters.vs + 88, 0);
    rd.vtx.counters.vs[88] = now;
}

void vp_attrs_dbg(const rsx_state* state)
{
    if (s_dg.sw.attrs < 0) {
        s_dg.sw.attrs = s_switch.vp_attrs.on() ? 1 : 0;
        s_dg.sw.attrs_fp = static_cast<uint32_t>(s_switch.vp_attrs_fp.uint_or(0, 0));
    }
    // The program filter comes before the mask is recorded; otherwise a mask first used by another
    // program would count as printed and never appear for the chosen one.
    if (!s_dg.sw.attrs || !state || (s_dg.sw.attrs_fp != 0 && state->shader_program != s_dg.sw.attrs_fp))
        return;
    const uint32_t mask = enabled_mask(state);
    // Only the filled part of the table is searched, because the unused entries are 0 and would
    // match a state with no enabled array. After 16 masks, nothing more is printed.
    if (s_dg.mask_count >= ATTR_MASKS || std::find(s_dg.masks, s_dg.masks + s_dg.mask_count, mask) !=
                                             s_dg.masks + s_dg.mask_count)
        return;
    s_dg.masks[s_dg.mask_count++] = mask;
    host_log(d3d12_log_vpattr, "--- fp=0x%X ---%c", state->shader_program, 10);
    host_log(d3d12_log_vpattr, "divider_op=0x%08X\n", state->frequency_divider_op);
    for (int a = 0; a < 16; ++a) {
        const rsx_vertex_array& r = state->vertex_arrays[a];
        if (r.enabled)
            host_log(d3d12_log_vpattr, "a%d off=0x%X stride=%u size=%u type=%u freq=%u fmt=0x%08X\n", a, r.offset,
                     r.stride, r.size, r.type, r.frequency, r.format);
    }
    if (const char* selection = s_switch.vp_attrs_dump.live())
        vp_attrs_dump(state, selection);
}

// Reads the switch on first use. A period of 0 or below turns the check off, so the period is at
// least 1 whenever this answers 1.
int speed_chk()
{
    if (s_dg.sw.speed < 0) {
        const int64_t v = rsx_shaders_switch_rsx_speed_check().int_or(10, 0);
        s_dg.sw.every = clamp_int(v, 0, 0x7FFFFFFF);
        s_dg.sw.speed = v > 0 ? 1 : 0;
    }
    return s_dg.sw.speed;
}

bool d3d12_speed_chk_vertex_due()
{
    if (!speed_chk())
        return false;
    // Vertices are counted only while the check is on. A period of 5 checks vertices 0, 5, 10 and
    // so on; a period of 1 checks each one.
    const uint32_t c = s_dg.speed_vtx++;
    return s_dg.sw.every < 2 || c % static_cast<uint32_t>(s_dg.sw.every) == 0;
}

void rsx_vtx_pos_dbg(const rsx_state* state, const vtx_vec4* vertex)
{
    if (s_dg.sw.pos < 0) {
        // The limit must be set before the take() below, since it starts at 0. A null state is
        // turned away first and uses up no report.
        s_dg.sw.pos = clamp_int(d3d12_switch_vtx_pos().int_or(10, 0), 0, 0x7FFFFFFF);
        s_pos_reports.set_limit(static_cast<uint32_t>(s_dg.sw.pos));
    }
    if (!state || !s_pos_reports.take())
        return;
    const rsx_vertex_array& a0 = state->vertex_arrays[0];
    host_log(d3d12_log_vtxpos, "a0 off=0x%X stride=%u size=%u type=%u -> (%g, %g, %g, %g)\n", a0.offset, a0.stride,
             a0.size, a0.type, vertex[0][0], vertex[0][1], vertex[0][2], vertex[0][3]);
}

// The order matters: tracking reads the positions before the rescale changes them in place, while
// the two reports after it show the rescaled positions.
void vtx_tris_indexed_hooks(const rsx_state* state, uint32_t first, uint32_t count, uint8_t* emitted)
{
    read_hook_switches();
    idxdbg_hook(state, first, count);
    const uint32_t want = wanted_offset();
    // The test for a non-zero count protects the division in mean_xy, and a wanted offset of 0
    // means no selection, even when texture unit 0 has offset 0.
    const bool selected = want != 0 && want == s_rd.d3d.tex_units[0].offset && count != 0;
    tracking_hook(state, first, count, emitted, selected);
    rescale_hook(count, emitted, selected);
    duck_hook(state, first, count, emitted);
    idx_hook(state, first, count, emitted);
}

namespace {

// The diagnostics' switches and counts.
void forget_vtx_diag()
{
    // A fresh state puts the switch fields back to -1, so every switch is read again on its next
    // use, and drops the seen masks and the kept centre.
    s_dg = diag_state{};
    s_idxdbg_lines.reset();
    s_duck_reports.reset();
    s_idx_reports.reset();
    // The limits of these two come from switches that now count as unread, so they return to 0
    // until the switches are read again. The other two limiters have fixed limits and only restart
    // their counts.
    s_idx_reports.set_limit(0);
    s_pos_reports.reset();
    s_pos_reports.set_limit(0);
}

} // namespace

HOST_STATE_UNIT(vtx_diag, host_floor::renderer, forget_vtx_diag);
