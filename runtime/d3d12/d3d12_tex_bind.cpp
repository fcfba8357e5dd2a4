// Texture binding in the replay's prepass: each unit of a translated-program
// draw resolved, in a fixed order of tests, to the one resource it samples,
// and the parts of the pipeline key the units decide. The order puts the
// resources only the GPU holds (the display, its depth, depth targets, the
// frame copies, offscreen targets) before the texture cache, since their
// guest memory does not hold what an earlier draw of the frame rendered.
#include "runtime/d3d12/d3d12_tex_bind.h"

#include "runtime/d3d12/d3d12_disp_copy.h"
#include "runtime/d3d12/d3d12_disp_depth.h"
#include "runtime/d3d12/d3d12_counters.h"
#include "runtime/d3d12/d3d12_ds_convert.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_prepass.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_srv_window.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_state_keys.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/d3d12/d3d12_targets.h"
#include "runtime/d3d12/vtx_path.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_fp_format.h"
#include "runtime/rsx_shaders/rsx_pso_key.h"
#include "runtime/rsx_shaders/rsx_tex_cache.h"
#include "runtime/rsx_shaders/rsx_tex_format.h"
#include "runtime/vm/vm.h"

#include <algorithm>
#include <cstring>

namespace {

// Bound during static initialisation, so d3d12_rd() has to be callable before the replay starts.
// The helpers below reach the renderer's state through this one reference.
d3d12_renderer& s_rd = d3d12_rd();

struct tex_bind_switches {
    host_switch disp_tex{"RSX_DISP_TEX", host_switch_kind::integer, host_floor::renderer, "1",
                         "0: units naming a display buffer do not sample the display copy"};
    host_switch disp_depth_tex{"RSX_DISP_DEPTH_TEX", host_switch_kind::flag, host_floor::renderer, "on",
                               "0: units naming the display's zeta do not sample the display-depth copies"};
    host_switch tex_binddbg{"TEX_BINDDBG", host_switch_kind::integer, host_floor::renderer, "0",
                            "prints the first N enabled units that get the null view (\"[TEXBIND]\")"};
    host_switch rt_subrect{"RSX_RT_SUBRECT", host_switch_kind::integer, host_floor::renderer, "1",
                           "0: no unit samples a sub-rectangle of a larger target; 2: only in even frames"};
    host_switch rt_subrect_dbg{"RSX_RT_SUBRECT_DBG", host_switch_kind::integer, host_floor::renderer, "0",
                               "N > 0 prints the first N sub-rectangle units, N < 0 up to -N candidates "
                               "(\"[SUBRECT]\")"};
    host_switch depth_remap{"RSX_DEPTH_REMAP", host_switch_kind::flag, host_floor::renderer, "on",
                            "0: A8R8G8B8 units reading the depth bytes ignore their remap"};
    host_switch emptytex{"EMPTYTEX", host_switch_kind::integer, host_floor::renderer, "0",
                         "prints units whose texture memory reads empty, with scans around it (\"[EMPTYTEX]\")"};
    host_switch screentex{"SCREENTEX", host_switch_kind::integer, host_floor::renderer, "0",
                          "prints units of the back buffer's size (\"[SCREENTEX]\")"};
};
HOST_SWITCHES(tex_bind_switches) s_sw;

// The switches as read once (-1: not yet).
struct bind_switch_values {
    int64_t disp_tex = -1;
    int dispz = -1;
    int64_t screen_as_tex = -1;
    int subvp_dbg = -1;
    int64_t binddbg = -1;
    int64_t subrect = -1;
    int64_t subrect_dbg = -1;
    int depth_remap = -1;
    int64_t emptytex = -1;
    int64_t screentex = -1;
    int shadow_log = -1;
    int64_t viewrt = -1;   // RTT_VIEWRT: -1 not read, -2 unset, else the offset
};

// These three sizes bound the diagnostics' lists. When a list is full its output stops, because
// remembered() then reports every key as already printed.
constexpr uint32_t EMPTYTEX_PROGRAMS = 24;
constexpr uint32_t SCREENTEX_PROGRAMS = 16;
constexpr uint32_t SUBRECT_CANDIDATES = 512;

// The diagnostics' memory: programs and candidates already printed.
struct bind_diag {
    uint32_t empty_fp[EMPTYTEX_PROGRAMS];
    uint32_t empty_n;
    uint32_t screen_fp[SCREENTEX_PROGRAMS];
    uint32_t screen_n;
    uint32_t candidates[SUBRECT_CANDIDATES];
    uint32_t candidate_n;
};

// The view format and mapping of a cached texture, by the remap and format
// each unit last bound, so that a draw repeating its units works neither out
// again.
struct unit_view_memo {
    uint32_t remap;
    uint32_t format;   // the RSX format byte; 0: empty
    uint32_t dxgi;
    uint32_t mapping;
};

// What the file keeps between draws, held in one struct so that a single assignment puts it back
// to its initial state. The line limiters stay outside it, since they have their own starting
// limits.
struct bind_file {
    bind_switch_values sw;
    bind_diag diag;
    unit_view_memo views[16];
    d3d12_tex_bind_copies copies;   // the tests' copies (members null: the renderer's)
};
bind_file s_bf{};

host_log_first s_screen_bound{3};
host_log_first s_subvp_lines{8};
// Starts with a limit of 0, so nothing is printed until bind_unit sets the limit from TEX_BINDDBG.
// The limiter of the sub-rectangle lines works the same way with RSX_RT_SUBRECT_DBG.
host_log_first s_null_lines{0};
host_log_first s_dsbind_lines{300};
host_log_first s_shadow_lines{8};
host_log_first s_subrect_lines{0};
host_log_first s_depthtex_lines{4};

// Makes the next use read the switches again, empties the view memo and drops copies installed by
// a test. The limiters are not part of bind_file, so each is reset by name; a new limiter has to
// join this list or it stays exhausted.
void bind_file_forget()
{
    s_bf = bind_file{};
    for (host_log_first* f : {&s_screen_bound, &s_subvp_lines, &s_null_lines, &s_dsbind_lines, &s_shadow_lines,
                              &s_subrect_lines, &s_depthtex_lines})
        f->reset();
}

// Reads the switch at first use and keeps the result, clamped to 32 bits signed so that the later
// casts to uint32_t of positive values lose nothing. A switch set to -1 looks the same as one not
// read yet, so it is parsed again at each call and gives -1 each time.
int64_t int_once(int64_t* cached, const host_switch& sw, int64_t fallback)
{
    if (*cached == -1)
        *cached = std::clamp<int64_t>(sw.int_or(10, fallback), -(int64_t(1) << 31), (int64_t(1) << 31) - 1);
    return *cached;
}

// A value that begins with the character 0 turns the switch off, and any other value leaves it on.
// set_once below asks the switch's own on() instead, so the two are not interchangeable.
int flag_once(int* cached, const host_switch& sw)
{
    if (*cached < 0)
        *cached = sw.first_char() != '0' ? 1 : 0;
    return *cached;
}

int set_once(int* cached, const host_switch& sw)
{
    if (*cached < 0)
        *cached = sw.on() ? 1 : 0;
    return *cached;
}

// RTT_VIEWRT's offset, or -2 while it is unset.
int64_t viewrt()
{
    if (s_bf.sw.viewrt == -1) {
        const host_switch& sw = d3d12_switch_rtt_viewrt();
        // The mask and the widening to 64 bits keep a given offset at 0 or above, even 0xFFFFFFFF,
        // so it cannot collide with -2 for unset and callers can test for >= 0.
        s_bf.sw.viewrt = sw.on() ? int64_t(sw.uint_or(16, 0) & 0xFFFFFFFFu) : -2;
    }
    return s_bf.sw.viewrt;
}

// Nonzero bytes among every `step`th of the first `bytes` bytes from ea; bytes
// outside the guest space read as zero.
uint32_t nonzero_every(uint64_t ea, uint64_t bytes, uint64_t step)
{
    // Without guest memory the count is 0, so a caller that tests for emptiness sees the range as
    // empty.
    if (!vm_base)
        return 0;
    uint32_t n = 0;
    const uint64_t end = std::min<uint64_t>(ea + bytes, VM_GUEST_SPACE);
    for (uint64_t at = ea; at < end; at += step)
        n += vm_base[at] != 0;
    return n;
}

// The size the empty and blank tests sample: width x height x 4, at most 128 KiB.
uint64_t sampled_bytes(const bound_tex_unit& t)
{
    // Counts 4 bytes a texel whatever the format is, so this is a sample size and not the
    // texture's real size. A 256 x 128 texture gives exactly 131072, and larger ones are cut to
    // that; at a step of 997 the tests then read at most 132 bytes.
    return std::min<uint64_t>(uint64_t(t.width) * t.height * 4, 131072);
}

// False just once for each key, at the call that adds it, which is the caller's sign to print.
bool remembered(uint32_t* list, uint32_t* n, uint32_t cap, uint32_t key)
{
    if (std::find(list, list + *n, key) != list + *n)
        return true;
    // A full list answers as if the key were known. This bounds both the memory and the number of
    // lines printed.
    if (*n >= cap)
        return true;
    list[(*n)++] = key;
    return false;
}

void emptytex_lines(const draw_record& r)
{
    if (int_once(&s_bf.sw.emptytex, s_sw.emptytex, 0) == 0 || !vm_base)
        return;
    for (uint32_t u = 0; u < 16; ++u) {
        const bound_tex_unit& t = r.tex[u];
        if (!t.enabled || !t.address)
            continue;
        const uint64_t bytes = sampled_bytes(t);
        if (nonzero_every(t.address, bytes, 997) != 0)
            continue;
        // Keyed by the program and not by the unit: after one empty unit has been printed, further
        // empty units of the same program stay silent.
        if (remembered(s_bf.diag.empty_fp, &s_bf.diag.empty_n, EMPTYTEX_PROGRAMS, r.fp_addr))
            continue;
        // Resolves the same raw offset in both memory locations, so the line shows whether the
        // data lies in the other one. An address of 0 means the offset did not resolve there, and
        // its count is printed as 0.
        const uint32_t local = cellGcmResolveLocated(1, t.offset), main = cellGcmResolveLocated(0, t.offset);
        host_log(d3d12_log_texloc, "raw=0x%08X LOCAL@0x%08X nz=%u  MAIN@0x%08X nz=%u%c", t.offset, local,
                 local ? nonzero_every(local, bytes, 997) : 0u, main, main ? nonzero_every(main, bytes, 997) : 0u, 10);
        // Rounds down to a 1 MiB boundary and scans four blocks from there. In each block 1027
        // samples at a step of 1021 span 1048567 bytes, just under 1 MiB, which is why the line
        // counts out of 1027.
        const uint64_t base = t.address & ~uint64_t(0xFFFFF);
        for (uint64_t b = 0; b < 4; ++b) {
            const uint64_t block = base + (b << 20);
            host_log(d3d12_log_emptyscan, "0x%08X..+1MB nonzero %u/1027%c", static_cast<uint32_t>(block),
                     nonzero_every(block, 1027 * 1021, 1021), 10);
        }
        host_log(d3d12_log_emptytex, "fp=0x%X unit=%u raw=0x%08X res=0x%08X %ux%u fmt=0x%02X verts=%u vp=%u,%u %ux%u%c",
                 r.fp_addr, u, t.offset, t.address, t.width, t.height, t.format, r.vertex_count, r.viewport[0],
                 r.viewport[1], r.viewport[2], r.viewport[3], 10);
    }
}

void screentex_lines(const draw_record& r)
{
    if (int_once(&s_bf.sw.screentex, s_sw.screentex, 0) == 0)
        return;
    const d3d12_state& d = s_rd.d3d;
    for (uint32_t u = 0; u < 16; ++u) {
        const bound_tex_unit& t = r.tex[u];
        if (!t.enabled || t.width != d.width || t.height != d.height)
            continue;
        if (remembered(s_bf.diag.screen_fp, &s_bf.diag.screen_n, SCREENTEX_PROGRAMS, r.fp_addr))
            continue;
        host_log(d3d12_log_screentex, "unit=%u raw=0x%08X %ux%u fmt=0x%02X fp=0x%X verts=%u vp=%u,%u %ux%u%c", u,
                 t.offset, t.width, t.height, t.format, r.fp_addr, r.vertex_count, r.viewport[0], r.viewport[1],
                 r.viewport[2], r.viewport[3], 10);
    }
}

gpu_resource* disp_copy()
{
    return s_bf.copies.disp_copy ? s_bf.copies.disp_copy() : d3d12_disp_copy_for_sampling();
}

gpu_resource* screen_copy()
{
    return s_bf.copies.screen_copy ? s_bf.copies.screen_copy() : d3d12_screen_copy_get();
}

uint32_t subvp_count()
{
    return s_bf.copies.subvp_count ? s_bf.copies.subvp_count() : d3d12_subvp_count();
}

bool subvp_at(uint32_t i, d3d12_subvp_view* out)
{
    return s_bf.copies.subvp_at ? s_bf.copies.subvp_at(i, out) : d3d12_subvp_at(i, out);
}

bool dispz_get(const draw_record& r, uint32_t u, d3d12_dispz_view* out)
{
    const bound_tex_unit& t = r.tex[u];
    // The record and the unit go to the renderer's function alone; a replacement from the tests
    // sees the format and the size.
    return s_bf.copies.dispz_get ? s_bf.copies.dispz_get(t.format, t.width, t.height, out)
                                 : d3d12_dispz_copy_get(t.format, t.width, t.height, out, &r, u);
}

void put_null(uint32_t u)
{
    d3d12_srv_window_put(u, nullptr, gpu_default_shader_4_component_mapping, gpu_format_r8g8b8a8_unorm, 0, 1);
}

// The first depth slot with a resource for this zeta, or -1.
int32_t ds_slot_of(uint32_t zeta)
{
    const d3d12_state& d = s_rd.d3d;
    for (uint32_t s = 0; s < D3D12_DS_SLOTS; ++s)
        if (d.ds_slot[s].resource && d.ds_slot[s].zeta == zeta)
            return static_cast<int32_t>(s);
    return -1;
}

int32_t off_rt_of(uint32_t offset)
{
    const d3d12_state& d = s_rd.d3d;
    for (uint32_t i = 0; i < D3D12_OFFSCREEN_RTVS; ++i)
        if (d.off_rt[i].resource && d.off_rt[i].offset == offset)
            return static_cast<int32_t>(i);
    return -1;
}

// The blank test of the sub-viewport captures: every 997th byte of the
// texture's first min(size, 128 KiB) bytes is zero.
bool reads_blank(const bound_tex_unit& t)
{
    const uint64_t n = sampled_bytes(t);
    // A texture with a zero dimension counts as blank, and so does one whose sampled bytes lie
    // outside the guest space.
    return n == 0 || nonzero_every(t.address, n, 997) == 0;
}

// Masking with 0x9F drops bits 0x20 and 0x40, so 0xA5 and 0xC5 are both judged as 0x85. The second
// group of formats depends on tex_fmt_more, and a format refused here ends with the null view in
// bind_unit.
bool uploadable(uint32_t format)
{
    switch (format & 0x9F) {
    case 0x81: case 0x85: case 0x8B: case 0x94: case 0x95:
    case 0x86: case 0x87: case 0x88: case 0x9A: case 0x9C: case 0x9F:
        return true;
    case 0x82: case 0x83: case 0x84: case 0x8C: case 0x8D: case 0x97: case 0x9B: case 0x9D: case 0x9E:
        return tex_fmt_more(format & 0x9F) != 0;
    default:
        return false;
    }
}

// The mip offset of a replacement of rep_width texels sampled by a unit that
// is `width` wide: 0 when the unit is at least as wide, else the smallest k
// with width << k reaching it, 15 past 14.
uint8_t replacement_mip_skip(uint32_t width, uint32_t rep_width)
{
    // Compared in 64 bits so that the shifts cannot overflow. A unit 300 wide with a replacement
    // 1024 wide gives 2, since 600 falls short and 1200 reaches it. A width of 0 never reaches any
    // size and gives 15.
    if (uint64_t(width) >= rep_width)
        return 0;
    for (uint32_t k = 1; k <= 14; ++k)
        if ((uint64_t(width) << k) >= rep_width)
            return static_cast<uint8_t>(k);
    return 15;
}

// Test 7: a texture of the cache; false when the cache has none for it.
bool bind_cached(draw_record& r, uint32_t u, uint32_t cube_mask)
{
    const bound_tex_unit& t = r.tex[u];
    // Bound as a cube only when both the unit's registers and the draw's cube mask say so. The
    // same value goes to the cache lookup and to the view, so the two agree.
    const uint32_t cube = t.cube && (cube_mask >> u & 1) ? 1u : 0u;
    const double tt = d3d12_perf_tex_begin();
    const uint32_t slot = vp_upload_tex_slot(t.address, t.width, t.height, t.format, cube, t.levels, t.pitch);
    d3d12_perf_tex_end(tt, t.width, t.height);
    // Noted before the slot is checked, so the raw offset is recorded even when the cache has no
    // slot for the texture.
    const uint32_t duck = rsx_tex_cache_view().duck_off;
    if (duck && duck == t.address) {
        d3d12_vtx_note_duck_raw(t.offset);
        tex_cache_note_duck_raw(t.offset);
    }
    // A slot number at or past the end of the table is the cache's way of saying it has none.
    // Returning false makes bind_unit go on to the null view.
    if (slot >= RSX_TEX_CACHE_SLOTS)
        return false;
    const tex_cache_slot& s = rsx_tex_cache_view().slots[slot];
    unit_view_memo& m = s_bf.views[u];
    // The memo is kept per unit and holds just the last format and remap. The test for a zero
    // format makes an entry that was never filled miss, whatever the unit's remap is.
    if (m.format != t.format || m.remap != t.remap || !m.format) {
        m.format = t.format;
        m.remap = t.remap;
        m.dxgi = static_cast<uint32_t>(vp_tex_dxgi(t.format));
        // Format 0x81 takes a fixed mapping, so its remap register has no effect. The other
        // formats translate the remap for their base format, without bits 0x20 and 0x40.
        m.mapping = (t.format & 0x9F) == 0x81
                        ? 0x1000u
                        : static_cast<uint32_t>(rsx_remap_to_d3d(static_cast<int>(t.remap), t.format & 0x9F));
    }
    uint32_t format = m.dxgi;
    uint32_t levels = s.mip_count;
    // A replacement brings its own format and mip count, while the mapping still comes from the
    // guest's format and remap. The format is changed in the local copy, so the memo keeps the
    // guest's value for the next texture. The mip offset relates the replacement's width to the
    // guest's: 256 against 1024 gives 2.
    if (s.rep_width) {
        levels = s.rep_mips;
        format = s.rep_format;
        r.tex_mip_skip[u] = replacement_mip_skip(t.width, s.rep_width);
    }
    d3d12_srv_window_put(u, s.resource, m.mapping, format, cube, std::max(1u, levels));
    return true;
}

// An enabled unit; its tex_rt and tex_mip_skip were reset for the record.
void bind_unit(draw_record& r, uint32_t index, uint32_t u, uint32_t cube_mask)
{
    // Each test either puts one view at window position u and returns or falls through to the
    // next, so a call makes exactly one put. A test that matches but finds no copy to sample also
    // falls through, which is why the matching and the fetching are separate conditions.
    d3d12_renderer& rd = s_rd;
    d3d12_tex_binding& tb = rd.texbind;
    const bound_tex_unit& t = r.tex[u];
    const uint32_t offset = t.offset;
    // 1. The display buffer: the copy of the back buffer.
    if (int_once(&s_bf.sw.disp_tex, s_sw.disp_tex, 1) != 0 && cellGcmOffsetIsDisplay(offset)) {
        if (gpu_resource* copy = disp_copy()) {
            d3d12_srv_window_put(u, copy, gpu_default_shader_4_component_mapping, gpu_format_r8g8b8a8_unorm, 0, 1);
            r.disp_tex_mask |= 1u << u;
            return;
        }
    }
    // 2. The display's depth, while no depth target holds that zeta.
    if (flag_once(&s_bf.sw.dispz, s_sw.disp_depth_tex) && tb.dispz_known && offset == tb.dispz_off &&
        (offset == 0 || ds_slot_of(offset) < 0) && (fp_units_cached(r.fp_addr) >> u & 1)) {
        // Offset 0 is a valid zeta here, although test 3 treats it as no target. A unit the
        // program does not sample is kept out by its mask, which is looked up last, after the
        // cheaper comparisons.
        d3d12_dispz_view v{};
        if (dispz_get(r, u, &v) && v.resource) {
            d3d12_srv_window_put(u, v.resource, depth_bytes_mapping(t.format, t.remap, v.format), v.format, 0, 1);
            // The low 16 bits mark units that got a copy which is not float, the high 16 those
            // that got a float one. Unit 3 sets bit 3 in the first case and bit 19 in the second.
            r.disp_depth_mask |= 1u << (u + (v.is_float ? 16 : 0));
            return;
        }
    }
    // 3. A depth target: its colour copy of the unit's format.
    const int32_t slot = offset ? ds_slot_of(offset) : -1;
    // A slot can exist without a colour copy in the unit's format. The result is then -1 and the
    // later tests still run for the unit.
    const int32_t copy = slot >= 0 ? d3d12_ds_copy_of(uint32_t(slot), t.format) : -1;
    if (copy >= 0) {
        const d3d12_off_rt& e = rd.d3d.off_rt[copy];
        // A depth slot's colour copy is an entry of the offscreen target table, so its index goes
        // into the same field as in test 6 and subrect_units examines it too. The slot number is
        // kept beside it, to tell the two cases apart.
        r.tex_rt[u] = copy;
        r.tex_ds_slot[u] = slot;
        d3d12_srv_window_put(u, e.resource, depth_bytes_mapping(t.format, t.remap, e.format), e.format, 0, 1);
        if (set_once(&s_bf.sw.shadow_log, d3d12_switch_rsx_shadow_log()) && shadow_scale() >= 2 &&
            d3d12_shadow_zeta_listed(offset) && s_shadow_lines.take())
            host_log(d3d12_log_shadow,
                     "fp=0x%08X unit %u samples 0x%08X %ux%u fmt=0x%02X filter=0x%08X addr=0x%08X ctrl0=0x%08X%c",
                     r.fp_addr, u, offset, t.width, t.height, t.format, t.filter, t.address_modes, t.control0, 10);
        return;
    }
    const uint32_t dsconv = dsconv_dbg_on();
    // Reached only when no copy was bound above, so the last value of the line is a constant -1.
    // The slot is still printed, which separates a missing slot from a missing format.
    if (dsconv != 0 && dsconv == offset && s_dsbind_lines.take())
        host_log(d3d12_log_dsbind, "frame=%llu op %u unit %u ds %d crt %d%c",
                 static_cast<unsigned long long>(rd.d3d.frame_count.load(std::memory_order_relaxed)), index, u, slot,
                 -1, 10);
    // 4. A unit of the back buffer's size: the frame copy.
    if (int_once(&s_bf.sw.screen_as_tex, d3d12_switch_screen_as_tex(), 1) != 0 && t.width == rd.d3d.width &&
        t.height == rd.d3d.height) {
        // Only the size led here, not the offset or the format. If there is no frame copy the unit
        // carries on through the remaining tests.
        if (gpu_resource* frame = screen_copy()) {
            d3d12_srv_window_put(u, frame, gpu_default_shader_4_component_mapping, gpu_format_r8g8b8a8_unorm, 0, 1);
            if (s_screen_bound.take())
                host_log(d3d12_log_screentex, "bound frame copy at unit %u for fp=0x%X (%ux%u)%c", u, r.fp_addr,
                         t.width, t.height, 10);
            return;
        }
    }
    // 5. A sub-viewport capture of the unit's size, while the title has not
    // written the texture's memory yet.
    if (t.address) {
        const uint32_t n = subvp_count();
        for (uint32_t i = 0; i < n; ++i) {
            d3d12_subvp_view v{};
            if (!subvp_at(i, &v) || v.width != t.width || v.height != t.height)
                continue;
            // The first capture of the unit's size decides. Once the texture's memory holds data,
            // or that capture has no resource, the search ends without trying other captures of
            // the same size. The memory is read after the size matched, so most units don't pay
            // for it.
            if (!reads_blank(t) || !v.resource)
                break;
            d3d12_srv_window_put(u, v.resource, gpu_default_shader_4_component_mapping, gpu_format_r8g8b8a8_unorm, 0,
                                 1);
            if (set_once(&s_bf.sw.subvp_dbg, d3d12_switch_subvp_dbg()) && s_subvp_lines.take())
                host_log(d3d12_log_subvp, "unit %u fp=0x%X <- captured %ux%u%c", u, r.fp_addr, v.width, v.height, 10);
            return;
        }
    }
    // 6. An offscreen target an earlier draw rendered.
    if (offset) {
        const int32_t i = off_rt_of(offset);
        if (i >= 0) {
            const d3d12_off_rt& e = rd.d3d.off_rt[i];
            // Later read by subrect_units to find the target's full size. The view covers the
            // whole target and ignores the unit's remap; a unit naming a smaller rectangle is
            // handled through the pipeline key.
            r.tex_rt[u] = i;
            d3d12_srv_window_put(u, e.resource, gpu_default_shader_4_component_mapping, e.format, 0, 1);
            return;
        }
    }
    // 7. A texture of the cache.
    if (t.address && uploadable(t.format) && bind_cached(r, u, cube_mask))
        return;
    // 8. Nothing: the shader reads zeros.
    put_null(u);
    if (int_once(&s_bf.sw.binddbg, s_sw.tex_binddbg, 0) > 0) {
        // The cast is sound because the value was just found to be above 0 and int_once keeps it
        // within 32 bits.
        s_null_lines.set_limit(static_cast<uint32_t>(s_bf.sw.binddbg));
        if (s_null_lines.take())
            host_log(d3d12_log_texbind, "null SRV unit=%u raw=0x%X off=0x%X %ux%u fmt=0x%02X%c", u, offset, t.address,
                     t.width, t.height, t.format, 10);
    }
}

// Bytes a texel of a target's DXGI format. The one-float format and RGBA8 both fall under the
// default of 4.
uint32_t target_bpp(uint32_t dxgi)
{
    return dxgi == gpu_format_r16g16b16a16_float ? 8 : dxgi == gpu_format_r32g32b32a32_float ? 16 : 4;
}

// The second step of dr_unnorm_units: units that sample a smaller
// sub-rectangle of a larger offscreen target.
uint32_t subrect_units(const draw_record* r, rsx_pso_dims items[16], uint32_t unnorm)
{
    // Works on the tex_rt values that d3d12_dr_bind_units stores, so the record's units have to be
    // bound first. Clears sample nothing and are left out.
    const int64_t mode = int_once(&s_bf.sw.subrect, s_sw.rt_subrect, 1);
    if (mode == 0 || r->is_clear)
        return 0;
    const d3d12_state& d = s_rd.d3d;
    if (mode == 2 && (d.frame_count.load(std::memory_order_relaxed) & 1))
        return 0;
    const int64_t dbg = int_once(&s_bf.sw.subrect_dbg, s_sw.rt_subrect_dbg, 0);
    const uint32_t scale = shadow_scale();
    uint32_t used = 0;
    bool used_known = false;
    uint32_t bits = 0;
    for (uint32_t u = 0; u < 16; ++u) {
        const bound_tex_unit& t = r->tex[u];
        const int32_t rt = r->tex_rt[u];
        if (rt < 0 || rt >= int32_t(D3D12_OFFSCREEN_RTVS) || !t.enabled || t.cube || (unnorm >> u & 1))
            continue;
        const d3d12_off_rt& e = d.off_rt[rt];
        if (!e.resource)
            continue;
        // A listed zeta of a scaled pass can be larger than the unit because of the scale alone,
        // and that must not be taken for a sub-rectangle.
        if (t.offset && scale >= 2 && d3d12_shadow_zeta_listed(t.offset))
            continue;
        const uint32_t w = t.width, h = t.height, W = e.width, H = e.height;
        // The unit has to fit inside the target and be smaller in at least one dimension. The
        // upper limits keep the width within 16 bits and the height within 15, as the packed value
        // below needs.
        if (!w || !h || !W || !H || w > W || h > H || (w == W && h == H) || W >= 65536 || H >= 32768)
            continue;
        // Candidates are printed before the pitch and usage tests, so the lines also show units
        // that those tests then reject.
        if (dbg < 0) {
            if (!used_known) {
                used = fp_units_cached(r->fp_addr);
                used_known = true;
            }
            // A hash of the unit, its size and the program, not an exact key: two candidates with
            // the same hash share one line.
            const uint32_t key = (w << 12) ^ (u << 28) ^ r->fp_addr ^ h;
            const uint32_t cap = static_cast<uint32_t>(std::min<int64_t>(-dbg, SUBRECT_CANDIDATES));
            if (!remembered(s_bf.diag.candidates, &s_bf.diag.candidate_n, cap, key))
                host_log(d3d12_log_subrect_candidate,
                         "fp=0x%08X unit %u tex 0x%08X %ux%u pitch=%u fmt=0x%02X <- target %ux%u dxgi=%u used=0x%X%c",
                         r->fp_addr, u, t.offset, w, h, t.pitch, t.format, W, H, e.format, used, 10);
        }
        if (t.pitch) {
            // The unit's row pitch has to belong to a surface about as wide as the target. For a
            // 1280 wide target of 4 bytes a texel the row is 5120, so pitches from 5120 to 10239
            // pass and 10240 does not. A pitch of 0 skips this test.
            const uint64_t row = uint64_t(W) * target_bpp(e.format);
            if (t.pitch < row || t.pitch >= 2 * row)
                continue;
        }
        // Looked up at most once a call, and only when a unit has come this far, since the lookup
        // reads guest memory.
        if (!used_known) {
            used = fp_units_cached(r->fp_addr);
            used_known = true;
        }
        if (!(used >> u & 1))
            continue;
        // The third field packs the target's size: 1280 x 720 gives (1280 << 16) + 720. As neither
        // dimension is 0 it is at least 65537 and cannot be confused with the 1 that marks an
        // unnormalised unit. The flag goes into the upper half of the mask, at bit 16 + u.
        items[u] = rsx_pso_dims{w, h, (W << 16) + H};
        bits |= 1u << (16 + u);
        if (dbg > 0) {
            s_subrect_lines.set_limit(static_cast<uint32_t>(dbg));
            if (s_subrect_lines.take())
                host_log(d3d12_log_subrect,
                         "fp=0x%08X unit %u tex 0x%08X %ux%u pitch=%u <- target %ux%u (scale %.4f,%.4f)%c", r->fp_addr,
                         u, t.offset, w, h, t.pitch, W, H, double(w) / W, double(h) / H, 10);
        }
    }
    return bits;
}

} // namespace

HOST_STATE_UNIT(d3d12_tex_bind, host_floor::renderer, bind_file_forget);

const d3d12_tex_binding& d3d12_tex_bind_view()
{
    return s_rd.texbind;
}

// Settles what a draw's 16 units sample: the debug rewrite of unit 0 comes first, then the note of
// the display's zeta, then the unit summary, and last one view for each unit in ascending order.
// The pipeline key functions below read what this leaves in the record, so they belong after it.
void d3d12_dr_bind_units(draw_record* r, uint32_t index)
{
    d3d12_renderer& rd = s_rd;
    const bool unit0_rewritten = r->rt_offset == 0 && viewrt() >= 0;
    if (unit0_rewritten) {
        r->tex[0].offset = static_cast<uint32_t>(viewrt());
        // With no address the sub-viewport and cache tests are skipped, so unit 0 can be served
        // only by a resource the GPU holds or by the null view.
        r->tex[0].address = 0;
        r->tex[0].enabled = 1;
    }
    emptytex_lines(*r);
    screentex_lines(*r);
    r->disp_tex_mask = 0;
    r->disp_depth_mask = 0;
    // Only a colour draw to offset 0 with a zeta surface updates this, and the values then stay
    // for later records, including those that draw to other targets. It is done before the units
    // are bound, so test 2 already sees this record's own zeta.
    if (r->rt_offset == 0 && r->has_zeta && !r->depth_only) {
        d3d12_tex_binding& tb = rd.texbind;
        tb.dispz_off = r->zeta_offset;
        tb.dispz_known = 1;
        tb.dispz_sw = r->clip_width;
        tb.dispz_sh = r->clip_height;
    }
    // A record carries the summary its writer made of its units; only units
    // changed since (or a record written without one) are walked again.
    if (unit0_rewritten || !r->tex_summary.valid)
        d3d12_tex_summarize(r);
    const uint32_t cube_mask = dr_cube_mask(r);
    const uint32_t enabled = r->tex_summary.enabled;
    // Both arrays are written only by the tests that need them. Without the reset an index from an
    // earlier binding would make subrect_units compare the unit with a target it no longer
    // samples.
    std::fill(std::begin(r->tex_rt), std::end(r->tex_rt), -1);
    std::fill(std::begin(r->tex_mip_skip), std::end(r->tex_mip_skip), uint8_t(0));
    // A disabled unit gets the null view and reads nothing more of its
    // registers; each run of them is put in one call, in unit order.
    for (uint32_t u = 0; u < 16;) {
        if (enabled >> u & 1) {
            bind_unit(*r, index, u, cube_mask);
            ++u;
            continue;
        }
        // The extra bit 16 ends the last run and keeps the count of trailing zeros defined. With
        // units 0 and 2 enabled, u = 1 gives a run of 1 and the mask 0x2; u = 3 gives a run of 13
        // and the mask 0xFFF8, which brings u to 16. Bit u is clear here, so a run is at least 1
        // and the loop advances.
        const uint32_t above = (enabled | 0x10000u) >> u;
        const uint32_t run = static_cast<uint32_t>(__builtin_ctz(above));
        d3d12_srv_window_put_nulls(((1u << run) - 1) << u);
        u += run;
    }
}

// Has to run again whenever a unit's enable, cube flag, format or size changes, because the
// readers trust a valid summary without looking at the units. It is built in a local and stored
// whole.
void d3d12_tex_summarize(draw_record* r)
{
    d3d12_tex_summary s{};
    for (uint32_t u = 0; u < 16; ++u) {
        const bound_tex_unit& t = r->tex[u];
        if (!t.enabled)
            continue;
        const uint16_t bit = static_cast<uint16_t>(1u << u);
        s.enabled |= bit;
        if (t.cube)
            s.cube |= bit;
        if ((t.format & 0x40) && t.width && t.height)
            s.unnorm |= bit;
        // The mask ignores the low two bits as well as 0x20 and 0x40, so 0x90 to 0x93 match and so
        // does 0xB2. dr_shadow_key repeats the same test for records without a summary.
        if ((t.format & 0x9C) == 0x90)
            s.depth |= bit;
    }
    s.valid = 1;
    r->tex_summary = s;
}

uint32_t d3d12_dr_enabled_units(const draw_record* r)
{
    if (r->tex_summary.valid)
        return r->tex_summary.enabled;
    // A record without a summary is walked here, but the result is not stored, since the record is
    // const.
    uint32_t m = 0;
    for (uint32_t u = 0; u < 16; ++u)
        m |= (r->tex[u].enabled ? 1u : 0u) << u;
    return m;
}

// The result's low 16 bits mark unnormalised units and its high 16 bits sub-rectangle units; no
// unit has both. items receives the sizes that go with them, and zeros for the other units.
uint32_t dr_unnorm_units(const draw_record* r, rsx_pso_dims items[16])
{
    uint32_t bits = 0;
    if (r->tex_summary.valid) {
        const d3d12_tex_summary& s = r->tex_summary;
        // Every entry is written, even those of unused units, so nothing left over in the caller's
        // array can get into the key.
        std::fill(items, items + 16, rsx_pso_dims{0, 0, 0});
        bits = s.unnorm;
        for (uint32_t m = bits; m; m &= m - 1) {
            const uint32_t u = static_cast<uint32_t>(__builtin_ctz(m));
            items[u] = rsx_pso_dims{r->tex[u].width, r->tex[u].height, 1};
        }
        // The sub-rectangle test looks only at enabled units that are neither
        // cubes nor unnormalised.
        if ((s.enabled & ~(s.cube | s.unnorm) & 0xFFFFu) == 0)
            return bits;
    } else {
        for (uint32_t u = 0; u < 16; ++u) {
            const bound_tex_unit& t = r->tex[u];
            items[u] = rsx_pso_dims{0, 0, 0};
            if (t.enabled && (t.format & 0x40) && t.width && t.height) {
                items[u] = rsx_pso_dims{t.width, t.height, 1};
                bits |= 1u << u;
            }
        }
    }
    return bits | subrect_units(r, items, bits);
}

uint64_t dr_shadow_key(const draw_record* r)
{
    if (!rsx_depth_tex_on())
        return 0;
    uint64_t key = 0;
    // Without a summary the walk starts from all 16 units, and the format test inside the loop
    // sorts them out.
    const uint32_t known = r->tex_summary.valid ? r->tex_summary.depth : 0xFFFFu;
    for (uint32_t m = known; m; m &= m - 1) {
        const uint32_t u = static_cast<uint32_t>(__builtin_ctz(m));
        const bound_tex_unit& t = r->tex[u];
        if (!t.enabled || (t.format & 0x9C) != 0x90)
            continue;
        rsx_fp_shadow_desc d{};
        rsx_fp_shadow_desc_from_texture(&d, t.format, 2, t.cube, t.levels, t.filter, t.address_modes, t.control0);
        // Each unit has 4 bits, so 16 units fill the 64 exactly: the compare function in the low
        // three and linear filtering as 8. Function 3 with linear filtering on unit 2 adds 0xB00.
        // Other compare modes and unnormalised compares leave the key alone and are logged.
        if (d.mode == 1 && d.unnorm == 0)
            key |= uint64_t((d.func & 7) | (d.linear ? 8 : 0)) << (4 * u);
        else if (d.mode != 0 && s_depthtex_lines.take())
            host_log(d3d12_log_depthtex, "unit %u fmt=0x%02X compare not translated%c", u, t.format, 10);
    }
    return key;
}

// The offset is written even when none is known yet, so the return value has to be checked before
// it is used. A null pointer asks only whether one is known.
bool d3d12_dr_disp_zeta(uint32_t* zeta)
{
    const d3d12_tex_binding& tb = s_rd.texbind;
    if (zeta)
        *zeta = tb.dispz_off;
    return tb.dispz_known != 0;
}

uint32_t fp_units_cached(uint32_t w)
{
    if (w == 0)
        return 0;
    // The low two bits of the word choose the memory location, 1 for local and anything else for
    // main, and are removed to get the offset.
    const uint32_t ea = cellGcmResolveLocated((w & 3) == 1, w & ~3u);
    const uint8_t* p = ea ? vm_span(ea, 8) : nullptr;
    // A program that cannot be read counts as sampling every unit, so no unit is left out on
    // missing knowledge. The word 0 above means no program and gives no units.
    if (!p)
        return 0xFFFF;
    uint32_t first, second;
    std::memcpy(&first, p, 4);
    std::memcpy(&second, p + 4, 4);
    // The first 8 bytes stand for the program's contents, so another program placed at the same
    // address is noticed when they differ, without scanning the whole of it at each draw.
    const uint32_t signature = first ^ (second * 0x9E3779B1u);
    // Each word has a single place in the table, picked by its bits from 4 up, and a program that
    // shares the place replaces the entry. The mask works as an index only if the number of
    // entries is a power of two.
    d3d12_fp_units_entry& e = s_rd.texbind.fp_units[(w >> 4) & (D3D12_FP_UNITS_ENTRIES - 1)];
    if (e.word == w && e.signature == signature)
        return e.mask;
    const rsx_fp_guest_bytes g = rsx_fp_guest_program_at(ea);
    e.word = w;
    e.signature = signature;
    e.mask = g.data ? rsx_fp_texture_units(g.data, std::min<uint32_t>(g.len, RSX_FP_PROGRAM_BYTES)) : 0xFFFF;
    return e.mask;
}

uint32_t depth_bytes_mapping(uint32_t format, uint32_t remap, uint32_t copy_format)
{
    if (!flag_once(&s_bf.sw.depth_remap, s_sw.depth_remap) || (format & 0x9F) != 0x85 ||
        copy_format != gpu_format_r8g8b8a8_unorm)
        return gpu_default_shader_4_component_mapping;
    const uint32_t mapping = static_cast<uint32_t>(rsx_remap_to_d3d(static_cast<int>(remap), 0x85));
    d3d12_tex_binding& tb = s_rd.texbind;
    const uint32_t key = remap & 0xFFFF;
    // Only the log is limited to distinct crossbars; the mapping is returned in any case. A full
    // table ends the lines.
    if (tb.crossbar_n < D3D12_CROSSBAR_LINES &&
        std::find(tb.crossbar, tb.crossbar + tb.crossbar_n, key) == tb.crossbar + tb.crossbar_n) {
        tb.crossbar[tb.crossbar_n++] = key;
        host_log(d3d12_log, "depth bytes read through crossbar 0x%04X%c", key, 10);
    }
    return mapping;
}

void d3d12_tex_bind_set_copies_for_tests(const d3d12_tex_bind_copies* copies)
{
    // A null argument goes back to the renderer's own copies, as does leaving a single member
    // null.
    s_bf.copies = copies ? *copies : d3d12_tex_bind_copies{};
}
