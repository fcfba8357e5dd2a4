// The replay's first-phase diagnostics and debug selections: statistics lines
// about the batch and filters that cut, thin out or reorder it before the
// targets pass sees it. Everything is off unless its variable is set; each
// variable is read once. Frame-clock thread only.
#include "runtime/d3d12/d3d12_replay_debug.h"

#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/d3d12/vtx_diag.h"
#include "runtime/d3d12/vtx_upload.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_switches.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_switches.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct replay_debug_switch_table {
    host_switch rsx_zwatch{"RSX_ZWATCH", host_switch_kind::text, host_floor::renderer, "",
                           "\"zeta:count:depth\": watches the depth of this zeta offset"};
    host_switch rtt_pass{"RTT_PASS", host_switch_kind::integer, host_floor::renderer, "0",
                         "cuts the batch after N translated-program draws"};
    host_switch draw_skip_sweep{"DRAW_SKIP_SWEEP", host_switch_kind::text, host_floor::renderer, "",
                                "\"first:count:step:period\": skips a record that sweeps through the batch"};
    host_switch draw_keep_blend{"DRAW_KEEP_BLEND", host_switch_kind::integer, host_floor::renderer, "-1",
                                "with DRAW_KEEP_TEX: keeps only draws of this blend enable"};
    host_switch rsx_batchdbg{"RSX_BATCHDBG", host_switch_kind::integer, host_floor::renderer, "0",
                             "prints N \"[BATCH]\" lines about the replayed batches"};
    host_switch draw_limit{"DRAW_LIMIT", host_switch_kind::integer, host_floor::renderer, "0",
                           "replays only the first N records of every batch"};
    host_switch draw_keep_noclear{"DRAW_KEEP_NOCLEAR", host_switch_kind::integer, host_floor::renderer, "0",
                                  "with DRAW_KEEP_TEX: drops the clears too"};
    host_switch draw_skip_tex{"DRAW_SKIP_TEX", host_switch_kind::text, host_floor::renderer, "",
                              "drops the draws that sample this texture (hexadecimal, or \"du\")"};
    host_switch draw_keep_tex{"DRAW_KEEP_TEX", host_switch_kind::text, host_floor::renderer, "",
                              "replays only the draws that sample this texture (hexadecimal, or \"du\")"};
    host_switch draw_last_tex{"DRAW_LAST_TEX", host_switch_kind::text, host_floor::renderer, "",
                              "replays the draws that sample this texture last (hexadecimal, or \"du\")"};
};
// Switches that sw() parses once; RTT_DUMP, RTT_VIEWRT and the depth display and pack statistics
// switches come from other tables through accessor functions.
HOST_SWITCHES(replay_debug_switch_table) s_switch;

constexpr uint32_t VBPACK_PERIOD = 600;
// Frames dumped when RTT_DUMP is on but its number is below 2.
constexpr uint32_t RTT_DUMP_DEFAULT = 14;
constexpr int ZWATCH_CAP_DEFAULT = 3000;

// A texture selection: a hexadecimal offset, or the texture the texture cache
// tracks ("du...").
struct tex_pick {
    bool set = false;
    bool tracked = false;
    uint32_t value = 0;
    // Looked up anew at each call, so a "du" selection follows duck_raw as it changes from batch
    // to batch, while a hexadecimal one stays fixed.
    uint32_t now() const { return tracked ? s_rd.vtx.duck_raw : value; }
};

// Parsed values of the switches. The defaults are the "do nothing" values: a zero sweep_div or
// sweep_width disables the sweep, and a keep_blend below 0 sets no blend condition.
struct debug_switches {
    bool read = false;
    bool vbpack_stats = false;
    int batchdbg = 0;
    bool depth_display = false;
    bool zwatch = false;
    uint32_t zw_offset = 0;
    uint64_t zw_from_ms = 0;   // clock time from which the watch prints
    bool rtt_dump = false;
    uint32_t rtt_dump_n = 0;
    bool rtt_pass = false;
    int rtt_pass_n = 0;
    bool rtt_viewrt = false;
    int draw_limit = 0;
    // In the order DRAW_SKIP_SWEEP is scanned: frames per step, records per window, index of the
    // first window, and number of windows before wrapping (below 1: worked out from the batch
    // size).
    int sweep_div = 0, sweep_width = 0, sweep_base = 0, sweep_n = 0;
    tex_pick skip_tex, keep_tex, last_tex;
    int keep_noclear = 0;
    int keep_blend = -1;
};

struct debug_file {
    debug_switches sw;
    // "[VBPACK]" sums since the last line.
    uint32_t vb_batches = 0;
    uint64_t vb_vertices = 0, vb_bytes = 0, vb_whole = 0, vb_largest = 0;
    // Scratch for the selections that rebuild the batch (kept, moved), made on
    // first use.
    std::unique_ptr<draw_record[]> scratch;
};
debug_file s_dbg;
// The "[BATCH]" and "[ZWATCH]" lines; RSX_BATCHDBG and RSX_ZWATCH's cap set
// their limits when the switches are read.
host_log_first s_batch_lines{0};
host_log_first s_zw_lines{0};
// The "[RTT]" frame dumps; RTT_DUMP's count sets the limit.
host_log_first s_rtt_frames{0};

// Both a missing value and text that does not start with a number give 0.
int env_atoi(const host_switch& sw)
{
    const char* v = sw.text();
    return v ? std::atoi(v) : 0;
}

tex_pick read_tex_pick(const host_switch& sw)
{
    tex_pick p;
    const char* v = sw.text();
    if (!v)
        return p;
    p.set = true;
    // The prefix cannot be mistaken for an offset, because 'u' is not a hexadecimal digit. Any
    // other text goes through strtoul, and text without hexadecimal digits gives 0, which the
    // selections treat as nothing to select.
    if (v[0] == 'd' && v[1] == 'u')
        p.tracked = true;
    else
        p.value = static_cast<uint32_t>(std::strtoul(v, nullptr, 16));
    return p;
}

// Parses on the first call and returns the same struct afterwards. The RSX_ZWATCH delay therefore
// counts from the first replay that gets as far as these diagnostics, not from program start.
const debug_switches& sw()
{
    debug_switches& s = s_dbg.sw;
    if (s.read)
        return s;
    s.read = true;
    s.vbpack_stats = rsx_shaders_switch_rsx_vb_pack_stats().on();
    s.batchdbg = env_atoi(s_switch.rsx_batchdbg);
    s.depth_display = d3d12_switch_rsx_depth_display().on();
    // Clamped at 0 before the cast: a negative count would otherwise wrap to a huge unsigned
    // limit.
    s_batch_lines.set_limit(static_cast<uint32_t>(std::max(s.batchdbg, 0)));
    if (const char* v = s_switch.rsx_zwatch.text()) {
        unsigned off = 0;
        int cap = ZWATCH_CAP_DEFAULT;
        double secs = 0;
        // The offset alone is enough; fields that are absent keep their defaults. "C00000:50:10"
        // watches offset 0xC00000, prints at most 50 lines and starts 10 seconds from now;
        // "C00000" starts at once with a cap of 3000.
        if (std::sscanf(v, "%x:%d:%lf", &off, &cap, &secs) >= 1) {
            s.zwatch = true;
            s.zw_offset = off;
            s_zw_lines.set_limit(static_cast<uint32_t>(std::max(cap, 0)));
            s.zw_from_ms = host_clock_ms() + static_cast<uint64_t>(std::max(secs, 0.0) * 1000.0);
        }
    }
    s.rtt_dump = gcm_switch_rtt_dump().on();
    if (s.rtt_dump) {
        const int n = env_atoi(gcm_switch_rtt_dump());
        // A plain "1" only turns the dump on and gets the default of 14 frames; from 2 upwards the
        // number is the frame count itself.
        s.rtt_dump_n = n < 2 ? RTT_DUMP_DEFAULT : static_cast<uint32_t>(n);
        s_rtt_frames.set_limit(s.rtt_dump_n);
    }
    s.rtt_pass = s_switch.rtt_pass.on();
    s.rtt_pass_n = env_atoi(s_switch.rtt_pass);
    s.rtt_viewrt = d3d12_switch_rtt_viewrt().on();
    s.draw_limit = env_atoi(s_switch.draw_limit);
    if (const char* v = s_switch.draw_skip_sweep.text())
        std::sscanf(v, "%d:%d:%d:%d", &s.sweep_div, &s.sweep_width, &s.sweep_base, &s.sweep_n);
    s.skip_tex = read_tex_pick(s_switch.draw_skip_tex);
    s.keep_tex = read_tex_pick(s_switch.draw_keep_tex);
    s.last_tex = read_tex_pick(s_switch.draw_last_tex);
    s.keep_noclear = env_atoi(s_switch.draw_keep_noclear);
    if (s_switch.draw_keep_blend.on())
        s.keep_blend = env_atoi(s_switch.draw_keep_blend);
    return s;
}

// Bounds the loops by the record limit, which is also the size of scratch(), so a selection can
// never copy out more records than the scratch holds.
uint32_t batch_size()
{
    return std::min(s_rd.d3d.record_count, D3D12_MAX_RECORDS);
}

bool is_vp_draw(const draw_record& r)
{
    return r.vp && !r.is_clear;
}

// One buffer shared by keep_tex and last_tex. It still holds the previous user's records, so each
// must fill what it reads and copy it back before the next selection runs.
draw_record* scratch()
{
    if (!s_dbg.scratch)
        s_dbg.scratch = std::make_unique<draw_record[]>(D3D12_MAX_RECORDS);
    return s_dbg.scratch.get();
}

// Keeps the records for which keep(record, index) holds, in their order.
template <class Keep>
void keep_records(Keep keep)
{
    d3d12_renderer& rd = s_rd;
    const uint32_t n = batch_size();
    uint32_t out = 0;
    // Compacts in place: out never passes i, so a write cannot reach a record that is still to be
    // tested. Keeping 0, 2 and 3 of four records copies 2 to 1 and 3 to 2 and leaves a count of 3.
    // The predicate is called once per record in rising order, before that record's slot can be
    // overwritten; last_tex depends on this.
    for (uint32_t i = 0; i < n; ++i) {
        if (!keep(rd.d3d.records[i], i))
            continue;
        if (out != i)
            rd.d3d.records[out] = rd.d3d.records[i];
        ++out;
    }
    rd.d3d.record_count = out;
}

// A clear is recognised first, whatever its vp says. The names are padded to four characters to
// keep the columns of the dump aligned.
const char* record_kind(const draw_record& r)
{
    if (r.is_clear)
        return "CLR ";
    return r.vp ? "draw" : "leg ";
}

void rtt_dump(const debug_switches& s)
{
    d3d12_renderer& rd = s_rd;
    // The empty batch is ruled out before take(), so it does not use up one of the limited frames.
    if (!s.rtt_dump || rd.d3d.record_count == 0 || !s_rtt_frames.take())
        return;
    host_log(d3d12_log_rtt, "frame %d: %u ops\n", static_cast<int>(s_rtt_frames.taken()), rd.d3d.record_count);
    const uint32_t n = batch_size();
    for (uint32_t i = 0; i < n; ++i) {
        const draw_record& r = rd.d3d.records[i];
        host_log(d3d12_log_rtt,
                 " op%02u %s rt=0x%X mrt=0x%X/0x%X/0x%X t0=0x%X fp=0x%X n=%u cmask=%X vp=%u,%u %ux%u "
                 "blend=%d\n",
                 i, record_kind(r), r.rt_offset, r.mrt_offset[0], r.mrt_offset[1], r.mrt_offset[2], r.tex[0].offset,
                 r.fp_addr, r.vertex_count, r.color_mask, r.viewport[0], r.viewport[1], r.viewport[2], r.viewport[3],
                 static_cast<int>(r.blend_enable));
    }
}

// Makes the translated-program draw with index RTT_PASS, counted from 0, the last one of the
// batch, so that its result can be looked at. With RTT_PASS=2 the third such draw ends the batch.
// A batch with too few of them is left whole.
void rtt_pass(const debug_switches& s)
{
    d3d12_renderer& rd = s_rd;
    if (!s.rtt_pass || s.rtt_pass_n < 0)
        return;
    const uint32_t n = batch_size();
    int seen = 0;
    uint32_t at = n;
    // The && order matters: seen advances only on translated-program draws, so clears and legacy
    // draws before the cut are kept but not counted.
    for (uint32_t i = 0; i < n && at == n; ++i)
        if (is_vp_draw(rd.d3d.records[i]) && seen++ == s.rtt_pass_n)
            at = i;
    if (at == n)
        return;
    uint32_t count = at + 1;
    // Without RTT_VIEWRT the chosen draw itself is sent to the display, by zeroing its colour
    // target and the extra targets. With it, the draw keeps its own target and the next
    // translated-program draw to offset 0 is kept behind it.
    if (!s.rtt_viewrt) {
        draw_record& r = rd.d3d.records[at];
        r.rt_offset = 0;
        std::fill(std::begin(r.mrt_offset), std::end(r.mrt_offset), 0u);
    } else {
        for (uint32_t j = at + 1; j < n; ++j) {
            if (is_vp_draw(rd.d3d.records[j]) && rd.d3d.records[j].rt_offset == 0) {
                // The slot written is at + 1, which is never beyond j, so nothing still needed is
                // lost. If no such draw follows, the batch simply ends at the chosen one.
                rd.d3d.records[count++] = rd.d3d.records[j];
                break;
            }
        }
    }
    rd.d3d.record_count = count;
}

// Counts records of every kind, clears included, and counts them in what rtt_pass left. The test
// for a positive limit comes first so that the cast is only made on a positive number.
void draw_limit(const debug_switches& s)
{
    d3d12_renderer& rd = s_rd;
    if (s.draw_limit > 0 && static_cast<uint32_t>(s.draw_limit) < rd.d3d.record_count)
        rd.d3d.record_count = static_cast<uint32_t>(s.draw_limit);
}

// Leaves out a window of sweep_width records that moves on by its own width every sweep_div frames
// and wraps after n positions. With "30:4:0:0" and 10 records, n is (10 + 3) / 4 = 3; at frame 65
// the step is 65 / 30 = 2, so the window is 8 to 11 and records 8 and 9 are skipped. At frame 90
// it is back at 0.
void skip_sweep(const debug_switches& s)
{
    d3d12_renderer& rd = s_rd;
    if (s.sweep_div <= 0 || s.sweep_width <= 0)
        return;
    const uint64_t width = static_cast<uint64_t>(s.sweep_width);
    const uint32_t before = rd.d3d.record_count;
    // Rounded up so that the last, partly filled window is visited too, and at least 1 because an
    // empty batch would otherwise make the modulo below divide by zero.
    uint64_t n = s.sweep_n < 1 ? std::max<uint64_t>((before + width - 1) / width, 1) : uint64_t(s.sweep_n);
    const uint64_t frame = rd.d3d.frame_count.load(std::memory_order_relaxed);
    // Signed 64-bit, so that a negative base can place the window partly or wholly before record
    // 0.
    const int64_t start = int64_t(s.sweep_base) + int64_t(width * ((frame / uint64_t(s.sweep_div)) % n));
    const int64_t end = start + int64_t(width);
    if (frame % uint64_t(s.sweep_div) == 0)
        host_log(d3d12_log_sweep, "frame=%llu draws=%u skip=%u-%u%c", static_cast<unsigned long long>(frame), before,
                 static_cast<uint32_t>(start), static_cast<uint32_t>(end - 1), 10);
    // Clears inside the window stay, but they still take up positions: i is the index before
    // anything is removed.
    keep_records([&](const draw_record& r, uint32_t i) { return r.is_clear || int64_t(i) < start || int64_t(i) >= end; });
}

void skip_tex(const debug_switches& s)
{
    // Zero means no texture: an unset selection, or a tracked texture whose offset is 0, must not
    // match the draws whose unit 0 has offset 0. Only texture unit 0 is compared.
    const uint32_t v = s.skip_tex.now();
    if (!s.skip_tex.set || v == 0)
        return;
    keep_records([&](const draw_record& r, uint32_t) { return r.is_clear || r.tex[0].offset != v; });
}

// Rebuilds the batch in two passes, the clears first and then the matching draws, so a clear moves
// ahead of draws recorded before it: draw A, clear, draw B becomes clear, A, B.
void keep_tex(const debug_switches& s)
{
    d3d12_renderer& rd = s_rd;
    const uint32_t v = s.keep_tex.now();
    if (!s.keep_tex.set || v == 0)
        return;
    // Built aside, not in place: moving the clears to the front could overwrite draws the second
    // pass has yet to read. Each record passes at most one of the two loops, so out stays within
    // n.
    draw_record* kept = scratch();
    const uint32_t n = batch_size();
    uint32_t out = 0;
    if (s.keep_noclear == 0)
        for (uint32_t i = 0; i < n; ++i)
            if (rd.d3d.records[i].is_clear)
                kept[out++] = rd.d3d.records[i];
    for (uint32_t i = 0; i < n; ++i) {
        const draw_record& r = rd.d3d.records[i];
        if (!r.is_clear && r.tex[0].offset == v &&
            (s.keep_blend < 0 || r.blend_enable == static_cast<uint32_t>(s.keep_blend)))
            kept[out++] = r;
    }
    std::copy(kept, kept + out, rd.d3d.records);
    rd.d3d.record_count = out;
}

void last_tex(const debug_switches& s)
{
    d3d12_renderer& rd = s_rd;
    const uint32_t v = s.last_tex.now();
    if (!s.last_tex.set || v == 0 || rd.d3d.record_count < 2)
        return;
    draw_record* moved = scratch();
    uint32_t m = 0;
    // The predicate also collects: it copies a matching record out before keep_records can write
    // over its slot.
    keep_records([&](const draw_record& r, uint32_t) {
        if (r.is_clear || r.tex[0].offset != v)
            return true;
        moved[m++] = r;
        return false;
    });
    // record_count is now the number of records kept, and the moved ones fill exactly the slots
    // freed behind them. X A X B becomes A B X X; both groups keep their own order.
    std::copy(moved, moved + m, rd.d3d.records + rd.d3d.record_count);
    rd.d3d.record_count += m;
}

// Attributes stored for each vertex of the draw, one per set bit in the low 16 bits of pack_mask.
// A mask of 0x0109 gives 3; an empty mask, or packing switched off, means all 16.
uint32_t stored_attributes(const draw_record& r)
{
    const uint32_t mask = r.pack_mask & 0xFFFF;
    if (mask == 0 || !vb_pack_on())
        return 16;
    return static_cast<uint32_t>(std::popcount(mask));
}

// The record classes of the "[BATCH]" line, the first that fits.
enum batch_class { BC_DISPLAY, BC_DEPTHONLY, BC_OFFSCREEN, BC_MASKED, BC_CLEAR, BC_COUNT };

// The order of the tests decides: a depth-only draw to an offscreen target counts as offscreen,
// not as depth-only. At offset 0, legacy draws are display draws whatever their mask, and the
// depth display switch makes every draw there one.
batch_class classify(const draw_record& r, bool depth_display)
{
    if (r.is_clear)
        return BC_CLEAR;
    if (r.rt_offset != 0)
        return BC_OFFSCREEN;
    if (!r.vp || depth_display)
        return BC_DISPLAY;
    if (r.depth_only)
        return BC_DEPTHONLY;
    return r.color_mask != 0 ? BC_DISPLAY : BC_MASKED;
}

void batch_line(const debug_switches& s)
{
    d3d12_renderer& rd = s_rd;
    const d3d12_frame_gate& gate = d3d12_gate_view();
    if (!s_batch_lines.take())
        return;
    uint32_t counts[BC_COUNT] = {};
    const uint32_t n = batch_size();
    for (uint32_t i = 0; i < n; ++i)
        ++counts[classify(rd.d3d.records[i], s.depth_display)];
    uint32_t scanout = 0;
    cellGcm_current_scanout(&scanout, nullptr, nullptr, nullptr);
    const uint32_t first = n ? rd.d3d.records[0].surface_offset : 0;
    const uint32_t last = n ? rd.d3d.records[n - 1].surface_offset : 0;
    // Dividing by 256 turns bytes into whole vertices of 16 attributes of 16 bytes, so vbverts
    // shows the use of the vertex half against its capacity in that unit, even when the draws are
    // packed.
    host_log(d3d12_log_batch,
             "#%d why=%s flips=%u ops=%u disp=%u depthonly=%u offscreen=%u masked=%u clears=%u present=%d "
             "first_surf=0x%X last_surf=0x%X scanout=0x%X dispclr=%u vbdrop=%llu vbverts=%u/%u%c",
             static_cast<int>(s_batch_lines.taken()), gate.rf_why ? gate.rf_why : "?", cellGcm_flip_request_count(),
             rd.d3d.record_count, counts[BC_DISPLAY], counts[BC_DEPTHONLY], counts[BC_OFFSCREEN], counts[BC_MASKED],
             counts[BC_CLEAR], gate.present_this_frame, first, last, scanout, gate.disp_cclears,
             static_cast<unsigned long long>(d3d12_vtx_counters().drop_draws), rd.d3d.vp_vb_off / 256,
             static_cast<uint32_t>(rd.batch.vp_half / 256), 10);
}

// The header and the record lines draw on the same cap.
bool zwatch_line()
{
    return s_zw_lines.take();
}

void zwatch(const debug_switches& s)
{
    d3d12_renderer& rd = s_rd;
    const d3d12_frame_gate& gate = d3d12_gate_view();
    if (!s.zwatch || host_clock_ms() < s.zw_from_ms)
        return;
    const uint32_t z = s.zw_offset;
    const uint32_t n = batch_size();
    bool header = false;
    for (uint32_t i = 0; i < n && s_zw_lines.taken() < s_zw_lines.limit(); ++i) {
        const draw_record& r = rd.d3d.records[i];
        bool touches = r.rt_offset == z || r.zeta_offset == z || r.surface_offset == z;
        int unit = -1;
        // Textures are looked at for draws only. There is no early exit, so when several enabled
        // units sample the offset the highest one is reported.
        if (!r.is_clear)
            for (int u = 0; u < 16; ++u)
                if (r.tex[u].enabled && r.tex[u].offset == z)
                    unit = u;
        touches = touches || unit >= 0;
        if (!touches)
            continue;
        // Printed only once a record touches the offset, so batches that never use it cost no
        // lines.
        if (!header) {
            header = true;
            if (!zwatch_line())
                return;
            host_log(d3d12_log_zwatch, "batch frame=%llu why=%s ops=%u present=%d dispclr=%d%c",
                     static_cast<unsigned long long>(rd.d3d.frame_count.load(std::memory_order_relaxed)),
                     gate.rf_why ? gate.rf_why : "?", rd.d3d.record_count, gate.present_this_frame,
                     1 - (gate.disp_clear_pending & 1), 10);
        }
        if (!zwatch_line())
            return;
        if (r.is_clear) {
            host_log(d3d12_log_zwatch, " op%u CLEAR rt=0x%X zeta=0x%X mask=0x%X z=%g s=%u%c", i, r.rt_offset,
                     r.zeta_offset, r.clear_mask, static_cast<double>(r.clear_depth),
                     static_cast<unsigned>(r.clear_stencil), 10);
        } else {
            // A draw that has the offset only as a target or surface prints tex_unit=-1 with
            // format and remap 0.
            const uint32_t fmt = unit >= 0 ? r.tex[unit].format & 0xFF : 0;
            const uint32_t remap = unit >= 0 ? r.tex[unit].remap & 0xFFFF : 0;
            host_log(d3d12_log_zwatch,
                     " op%u DRAW rt=0x%X zeta=0x%X surf=0x%X zs=0x%llX cmask=%X fpctrl=0x%X fp=0x%08X n=%u "
                     "tex_unit=%d fmt=0x%02X remap=0x%04X%c",
                     i, r.rt_offset, r.zeta_offset, r.surface_offset, static_cast<unsigned long long>(r.zs_key),
                     r.color_mask, r.fp_control, r.fp_addr, r.vertex_count, unit, fmt, remap, 10);
        }
    }
}

} // namespace

// Adds each batch to running sums and prints one line every VBPACK_PERIOD batches. It runs before
// the debug selections, so it measures the batch as recorded, and only translated-program draws
// are counted.
void d3d12_rf_vbpack_stats()
{
    d3d12_renderer& rd = s_rd;
    if (!sw().vbpack_stats)
        return;
    const uint32_t n = batch_size();
    for (uint32_t i = 0; i < n; ++i) {
        const draw_record& r = rd.d3d.records[i];
        if (!is_vp_draw(r))
            continue;
        const uint32_t stored = stored_attributes(r);
        s_dbg.vb_vertices += r.vertex_count;
        // Each attribute takes 16 bytes: 1000 vertices with 3 stored attributes add 48000 bytes,
        // against 256000 stored whole.
        s_dbg.vb_bytes += uint64_t(r.vertex_count) * 16 * stored;
        if (stored == 16)
            s_dbg.vb_whole += r.vertex_count;
    }
    s_dbg.vb_largest = std::max<uint64_t>(s_dbg.vb_largest, rd.d3d.vp_vb_off);
    if (++s_dbg.vb_batches < VBPACK_PERIOD)
        return;
    // Zero when the whole period held no translated-program draws; the ratios below then print 0
    // instead of dividing by it.
    const double verts = static_cast<double>(s_dbg.vb_vertices);
    host_log(d3d12_log_vbpack,
             "%u batches: %.1f bytes/vertex, %.1f%% of %llu vertices stored whole, largest batch %llu KB "
             "of %llu KB%c",
             s_dbg.vb_batches, verts > 0 ? static_cast<double>(s_dbg.vb_bytes) / verts : 0.0,
             verts > 0 ? 100.0 * static_cast<double>(s_dbg.vb_whole) / verts : 0.0,
             static_cast<unsigned long long>(s_dbg.vb_vertices),
             static_cast<unsigned long long>(s_dbg.vb_largest / 1024),
             static_cast<unsigned long long>(rd.batch.vp_half / 1024), 10);
    s_dbg.vb_batches = 0;
    s_dbg.vb_vertices = s_dbg.vb_bytes = s_dbg.vb_whole = s_dbg.vb_largest = 0;
}

// Called during set-up, ahead of d3d12_rf_debug_selections, so both kinds of line describe the
// batch before any filter has cut it.
void d3d12_rf_batch_lines()
{
    const debug_switches& s = sw();
    batch_line(s);
    zwatch(s);
}

// Each selection works on what the one before it left, so the order is part of the result: with
// DRAW_LIMIT=10 and DRAW_KEEP_TEX, only matches among the first 10 records survive. The dump comes
// first to show the uncut batch.
void d3d12_rf_debug_selections()
{
    const debug_switches& s = sw();
    rtt_dump(s);
    rtt_pass(s);
    draw_limit(s);
    skip_sweep(s);
    skip_tex(s);
    keep_tex(s);
    last_tex(s);
}

namespace {

// The debug selections and their counts.
void forget_debug_switches()
{
    // This also clears the read flag, so the next sw() parses every switch again. The scratch
    // buffer is kept, as nothing in it is carried from one batch to the next.
    s_dbg.sw = debug_switches{};
    s_dbg.vb_batches = 0;
    s_dbg.vb_vertices = s_dbg.vb_bytes = s_dbg.vb_whole = s_dbg.vb_largest = 0;
    for (host_log_first* lines : {&s_batch_lines, &s_zw_lines, &s_rtt_frames}) {
        lines->reset();
        // Back to a limit of 0, as at start-up; sw() raises it again only for the diagnostics that
        // are switched on.
        lines->set_limit(0);
    }
}

} // namespace

HOST_STATE_UNIT(d3d12_replay_debug, host_floor::renderer, forget_debug_switches);
