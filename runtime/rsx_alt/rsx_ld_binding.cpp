// The live-draw renderer's texture, sampler and depth binding (rsx_ld_binding.h).
#include "runtime/rsx_alt/rsx_ld_binding.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_alt/rsx_ld_diag.h"
#include "runtime/rsx_alt/rsx_ld_textures.h"
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"
#include "runtime/rsx_alt/rsx_live_draw.h"
#include "runtime/rsx_shaders/rsx_tex_layout.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Turns a draw's texture units into shader-resource and sampler slots. ld_bind_fragment_textures
// tries rendered colour surfaces, the draw's own target and depth snapshots for each enabled unit
// before the cache of decoded guest textures, while ld_bind_vertex_textures goes straight to a
// cache of its own. Slot 0 means nothing usable was found. ld_binding_make_room takes the chosen
// sampler slots and must run before ld_sampler_table, since it may flush and start the descriptor
// tables over. Surfaces, caches, tables and the command list are shared through ld_g(); the state
// kept here is counters, a clock and log limits.
struct binding_switches {
    host_switch ps1_buf0{"LD_PS1_BUF0", host_switch_kind::flag, host_floor::renderer, "off",
                         "live-draw renderer: a main-memory texture at 0x4003C0 is read at 0x400000"};
    host_switch swin{"LD_SWIN", host_switch_kind::flag, host_floor::renderer, "on",
                     "live-draw renderer: surface windows for textures smaller than their surface (off: 0...)"};
    host_switch no_tex_refresh{"RSX_NO_TEX_REFRESH", host_switch_kind::flag, host_floor::renderer, "off",
                               "live-draw renderer: cached textures are never checked for changed contents"};
    host_switch vtex_trace{"RSX_VTEX_TRACE", host_switch_kind::flag, host_floor::renderer, "off",
                           "live-draw renderer: prints unsupported and uploaded vertex textures"};
    host_switch tex_race{"LD_TEX_RACE", host_switch_kind::flag, host_floor::renderer, "off",
                         "live-draw renderer: hashes each checked texture twice and prints torn reads ([tex-race])"};
    host_switch fbdbg{"LD_FBDBG", host_switch_kind::flag, host_floor::renderer, "off",
                      "live-draw renderer: counts the checks of the main-memory texture at 0x400000 ([fbdbg])"};
    host_switch alias_dbg{"LD_ALIAS_DBG", host_switch_kind::flag, host_floor::renderer, "off",
                          "live-draw renderer: prints the first surface windows bound and refused ([alias-subrect])"};
};
HOST_SWITCHES(binding_switches) s_sw;

// Limits on how often a message is printed: a line is logged only when its take() agrees, and
// binding_reset renews the allowance.
struct binding_lines {
    host_log_first swin_mode{1};
    host_log_first swin_create_failed{8};
    host_log_first swin_created{16};
    host_log_first decode_failed{16};
    host_log_first vtex_unsupported{16};
    host_log_first alias_window{24};
    host_log_first alias_whole{24};
};

// The torn-read and frame-buffer-check tallies.
struct check_tallies {
    uint64_t race_checks, race_torn;
    // The last two exclude each other: a check whose memory could not be read counts as unreadable
    // and is not compared for a change.
    uint64_t fb_checks, fb_unreadable, fb_changed;
};

struct binding_state {
    ld_bind_counters ctr;
    // Raised at each window bind and stamped into the window's use_clock, which decides which of a
    // surface's two windows is given up for a new size.
    uint32_t window_clock;
    binding_lines lines;
    check_tallies tally;
};
binding_state s;

// Resets only what this unit owns. The texture, sampler and surface caches live in ld_g() and are
// left as they are.
void binding_reset()
{
    s.ctr = {};
    s.window_clock = 0;
    s.lines.swin_mode.reset();
    s.lines.swin_create_failed.reset();
    s.lines.swin_created.reset();
    s.lines.decode_failed.reset();
    s.lines.vtex_unsupported.reset();
    s.lines.alias_window.reset();
    s.lines.alias_whole.reset();
    s.tally = {};
}

// LD_TEX_RACE and LD_FBDBG on a refresh check.
void note_check(const rsx_dsp_texture& t, int ok, uint64_t hash, uint64_t stored)
{
    // Hashes the same memory again straight after the caller's hash. Two differing results mean
    // the contents changed between the reads, so a decode at that moment could mix old and new
    // data. A second read that fails is not counted as torn.
    if (ok && s_sw.tex_race.on()) {
        int again_ok = 0;
        const uint64_t again = ld_texture_content_hash(t, &again_ok);
        check_tallies& c = s.tally;
        ++c.race_checks;
        c.race_torn += again_ok && again != hash;
        if (c.race_checks % 256 == 0)
            host_log(rsx_alt_log_tex_race, "src=%u:0x%08X %ux%u  torn %llu/%llu reads (%.1f%%)\n", t.in_main,
                     t.offset, t.width, t.height, (unsigned long long)c.race_torn,
                     (unsigned long long)c.race_checks, 100.0 * double(c.race_torn) / double(c.race_checks));
    }
    // When LD_PS1_BUF0 is on, textures at 0x4003C0 arrive here too, because
    // ld_bind_fragment_textures moves their offset to 0x400000 before the lookup.
    if (s_sw.fbdbg.on() && t.in_main && t.offset == 0x400000) {
        check_tallies& c = s.tally;
        ++c.fb_checks;
        c.fb_unreadable += !ok;
        c.fb_changed += ok && hash != stored;
        // Prints the first three checks, then every 64th, so a texture checked each frame does not
        // flood the log.
        if (c.fb_checks <= 3 || c.fb_checks % 64 == 0)
            host_log(rsx_alt_log_fbdbg, "ps1fb checks=%llu unreadable=%llu changed=%llu span=%u %ux%u pitch=%u\n",
                     (unsigned long long)c.fb_checks, (unsigned long long)c.fb_unreadable,
                     (unsigned long long)c.fb_changed, ld_texture_source_span(t), t.width, t.height, t.pitch);
    }
}

// Thins out repeated messages. With small = 16, counts 1 to 16 pass, 17 to 31 do not, and after
// that only 32, 64, 128 and so on.
bool power_of_two_or_small(uint64_t n, uint64_t small)
{
    return n <= small || std::has_single_bit(n);
}

// Only a value starting with 0 turns the windows off; whatever else is set leaves them on. The
// mode is logged at the first query after a reset.
bool swin_on()
{
    const bool on = s_sw.swin.first_char() != '0';
    if (s.lines.swin_mode.take())
        host_log(rsx_alt_log_swin, "%s (LD_SWIN)\n", on ? "on" : "off");
    return on;
}

// Collects the surfaces that the draw samples directly. Units served by a window or a feedback
// copy are not listed, as they read a separate resource. A surface used by several units is
// entered once, and entries beyond LD_TABLE_SIZE are dropped.
void add_whole_surface(ld_bind_result* out, uint32_t slot)
{
    for (uint32_t i = 0; i < out->surface_count; ++i)
        if (out->surfaces[i] == slot)
            return;
    if (out->surface_count < LD_TABLE_SIZE)
        out->surfaces[out->surface_count++] = slot;
}

// The colour surface a texture reads, other than the draw's target: the one of
// exactly its size, else the one drawn most recently; -1 none.
int32_t find_colour_surface(const ld_state& g, const rsx_dsp_texture& t, int32_t target)
{
    int32_t best = -1;
    for (uint32_t i = 0; i < g.surface_count && i < LD_SURFACES; ++i) {
        const ld_surface& sf = g.surfaces[i];
        // The draw's target is passed over because it cannot be sampled while it is rendered to;
        // bind_fragment_unit handles that case with a feedback copy.
        if (int32_t(i) == target || !sf.texture || sf.location != t.in_main || sf.offset != t.offset)
            continue;
        // An exact size wins at once, even over a surface drawn later. Only without one does the
        // newest draw_generation decide, and on a tie the lower index stays.
        if (sf.width == t.width && sf.height == t.height)
            return int32_t(i);
        if (best < 0 || sf.draw_generation > g.surfaces[best].draw_generation)
            best = int32_t(i);
    }
    return best;
}

// Picks the source of one unit and returns its resource slot. The order matters: pictures rendered
// on the GPU are preferred to guest memory, which need not hold them. t is a copy, so the caller's
// offset change carries through all the lookups.
uint32_t bind_fragment_unit(ld_state& g, const ld_bind_draw& draw, rsx_dsp_texture t, ld_bind_result* out)
{
    const uint32_t fmt = t.format & RSX_TEX_FORMAT_MASK;
    bool depth_match = false, depth_done = false;
    // Looks for a depth buffer at the texture's address. depth_match records that one exists,
    // depth_done that it also has contents to offer: either written since its last snapshot or
    // with a valid snapshot. The search goes on past a match without contents, in case another
    // entry at that address has some.
    if (fmt == 0x90)
        for (uint32_t z = 0; z < g.zeta_count && z < LD_ZETAS; ++z) {
            const ld_zeta& zt = g.zetas[z];
            if (zt.location != t.in_main || zt.offset != t.offset)
                continue;
            depth_match = true;
            if (zt.depth_written || zt.snapshot_valid) {
                depth_done = true;
                break;
            }
        }
    // A depth buffer with contents rules out colour surfaces at the same address. One that was
    // never written does not, so a colour surface there can still be used.
    const int32_t surface = depth_done ? -1 : find_colour_surface(g, t, draw.target_slot);
    if (surface >= 0) {
        ld_surface_touch(g, uint32_t(surface));
        // A window is tried first because coordinates from 0 to 1 must span the texture's size,
        // not that of the larger surface. When the window is refused, the whole surface is bound.
        if (swin_on())
            if (const uint32_t w = ld_surface_window_srv(uint32_t(surface), t)) {
                ++s.ctr.bind_surf;
                return w;
            }
        ++s.ctr.bind_surf;
        add_whole_surface(out, uint32_t(surface));
        return LD_SRV_SURFACE + uint32_t(surface);
    }
    // Reached when no other surface has this address. The texture is then the draw's own target,
    // which has to be read through a copy. A depth buffer at the address blocks this path.
    if (!depth_match && draw.target_slot >= 0 && t.in_main == draw.target_location &&
        t.offset == draw.target_offset)
        return ld_surface_feedback_srv(uint32_t(draw.target_slot));
    if (fmt == 0x90 && g.zeta_count > 0) {
        // Depth is written only with both the test and the write enabled. If either is off, the
        // draw's own depth buffer keeps its contents and a snapshot of it stays correct during the
        // draw.
        const bool leaves_depth = !draw.depth_test || !draw.depth_write;
        for (uint32_t z = 0; z < g.zeta_count && z < LD_ZETAS; ++z) {
            ld_zeta& zt = g.zetas[z];
            if (zt.location != t.in_main || zt.offset != t.offset)
                continue;
            // draw.zeta counts from 1, so 3 means g.zetas[2] and 0 matches none. The buffer this
            // draw writes is skipped, and the unit falls through to guest memory unless another
            // entry matches.
            if (draw.zeta == z + 1 && !leaves_depth)
                continue;
            if (ld_zdepth_snapshot(z + 1)) {
                ++s.ctr.zdepth_srv_binds;
                return LD_SRV_SNAPSHOT + z;
            }
            ++s.ctr.zdepth_srv_reject_no_write;
            // Each depth buffer is reported once at most, and only while the probe is active, so
            // an earlier rejection does not use up the report.
            if (!zt.reject_reported && rsx_live_draw_a010_probe_active()) {
                zt.reject_reported = 1;
                host_log(rsx_alt_log_zetatrack, "a010 reject #%u %u:0x%X draws=%llu dtest=%llu dwrite=%llu both=%llu snapshot=%d\n",
                         z, zt.location, zt.offset, (unsigned long long)zt.draws,
                         (unsigned long long)zt.depth_tests, (unsigned long long)zt.depth_writes,
                         (unsigned long long)zt.tested_writes, int(zt.snapshot_valid));
            }
            break;
        }
    }
    // Last resort: the contents of guest memory. Slot 0 is counted as a white bind.
    const uint32_t slot = ld_texture_srv_slot(t);
    ++(slot ? s.ctr.bind_real : s.ctr.bind_white);
    return slot;
}

} // namespace

HOST_STATE_UNIT(rsx_ld_binding, host_floor::renderer, binding_reset);

// Returns a live reference: the numbers go on changing with later binds and drop to zero on a
// reset.
const ld_bind_counters& ld_binding_counters()
{
    return s.ctr;
}

// Packs the register fields that affect the sampler into 42 bits, so units that differ only in
// other bits share one. From bit 0 up: min filter (3 bits), mag filter (3), the three address
// modes (4 each), then bits 7 to 30 of control0 (24). A filter word of 0x02060000 gives min 6 and
// mag 2, so the low six bits are 6 + (2 << 3) = 22. ld_sampler_desc_of_key must unpack the same
// layout.
uint64_t ld_sampler_key(const rsx_dsp_texture& t)
{
    return uint64_t(t.filter >> 16 & 7) | uint64_t(t.filter >> 24 & 7) << 3 | uint64_t(t.address & 15) << 6 |
           uint64_t(t.address >> 8 & 15) << 10 | uint64_t(t.address >> 16 & 15) << 14 |
           uint64_t(t.control0 >> 7 & 0xFFFFFF) << 18;
}

// Builds the description from the key alone. Whatever is to influence a sampler has to be in the
// key first, or two different samplers would share a slot.
gpu_sampler_desc ld_sampler_desc_of_key(uint64_t key)
{
    const uint32_t min = key & 7, mag = key >> 3 & 7;
    // Combines separate bits for linear filtering: 0x10 for minification, 0x4 for magnification,
    // 0x1 between mip levels. Min 6 with mag 2 gives 0x15, linear in all three; min 1 with mag 1
    // gives 0, point sampling throughout.
    uint32_t filter = 0;
    if (min == 2 || min == 4 || min == 6)
        filter |= 0x10;
    if (min == 5 || min == 6)
        filter |= 0x1;
    if (mag == 2)
        filter |= 0x4;
    auto wrap = [](uint32_t m) {
        static constexpr gpu_texture_address_mode modes[9] = {
            gpu_texture_address_mode_clamp,       gpu_texture_address_mode_wrap,
            gpu_texture_address_mode_mirror,      gpu_texture_address_mode_clamp,
            gpu_texture_address_mode_border,      gpu_texture_address_mode_clamp,
            gpu_texture_address_mode_mirror_once, gpu_texture_address_mode_mirror_once,
            gpu_texture_address_mode_mirror_once};
        // Mode 0 and modes 9 to 15, which the four-bit field can also hold, fall back to clamp, so
        // the table is not read past its end.
        return m >= 1 && m <= 8 ? modes[m] : gpu_texture_address_mode_clamp;
    };
    gpu_sampler_desc d;
    d.filter = gpu_filter(filter);
    d.address_u = wrap(key >> 6 & 15);
    d.address_v = wrap(key >> 10 & 15);
    d.address_w = wrap(key >> 14 & 15);
    d.mip_lod_bias = 0;
    d.max_anisotropy = 1;
    d.comparison_func = gpu_comparison_func(0);
    // Both limits are fixed-point numbers with 8 fraction bits, the minimum in the upper 12 bits
    // and the maximum in the lower 12. A value of 0x100200 means a minimum of 1.0 and a maximum of
    // 2.0.
    const uint32_t lod = uint32_t(key >> 18);   // control0 bits 7-30
    d.min_lod = float(lod >> 12 & 0xFFF) / 256.0f;
    // Min filters below 3 do not use mip levels, so the range is closed to a single level. For the
    // others the maximum is raised to the minimum if the registers give them in reverse order.
    d.max_lod = d.min_lod;
    if (min >= 3)
        d.max_lod = std::max(d.min_lod, float(lod & 0xFFF) / 256.0f);
    return d;
}

// Finds or creates the sampler for a unit. Slots start at 1, which leaves 0 for failure. Samplers
// are not evicted: once LD_SAMPLER_KEYS exist, a new key gets 0 while the known ones still work.
uint32_t ld_sampler_slot(const rsx_dsp_texture& t)
{
    ld_state& g = ld_g();
    const uint64_t key = ld_sampler_key(t);
    for (uint32_t n = 0; n < g.sampler_count && n < LD_SAMPLER_KEYS; ++n)
        if (g.sampler_keys[n] == key)
            return n + 1;
    if (g.sampler_count >= LD_SAMPLER_KEYS || !g.device || !g.sampler_cpu_heap)
        return 0;
    const uint32_t n = g.sampler_count++;
    g.sampler_keys[n] = key;
    g.device->create_sampler(ld_sampler_desc_of_key(key), ld_sampler_cpu(g, n + 1));
    return n + 1;
}

// Looks a guest texture up in the cache and decodes it on a miss. Address, format, size, pitch,
// remap and cube flag must all agree, so the same memory read in two ways takes two entries.
// Returns the resource slot, or 0 if the texture could not be decoded.
uint32_t ld_texture_srv_slot(const rsx_dsp_texture& t)
{
    ld_state& g = ld_g();
    const uint32_t remap = t.control1 & 0xFFFF;
    const uint32_t frame = g.ctr.frames;
    for (uint32_t i = 0; i < g.texture_count && i < LD_TEXTURES; ++i) {
        ld_texture_entry& e = g.textures[i];
        if (e.location != t.in_main || e.offset != t.offset || e.format != t.format || e.width != t.width ||
            e.height != t.height || e.pitch != t.pitch || e.remap != remap || e.cube != t.cube)
            continue;
        // Contents are checked at most once per frame for each entry, however many draws use it. A
        // guest write later in the same frame is therefore picked up in the next frame that binds
        // the texture.
        if (e.texture && e.checked_frame != frame && !s_sw.no_tex_refresh.on()) {
            int ok = 0;
            const uint64_t hash = ld_texture_content_hash(t, &ok);
            note_check(t, ok, hash, e.content_hash);
            e.checked_frame = frame;
            // If the memory cannot be read or the decode fails, the old texture stays bound. The
            // stored hash is then left alone too, so the next frame's check sees the difference
            // and tries again.
            if (ok && hash != e.content_hash)
                if (gpu_resource* fresh = ld_decode_guest_texture(t, remap)) {
                    gpu_resource* old = e.texture;
                    e.texture = fresh;
                    e.content_hash = hash;
                    // The entry and its descriptor are switched to the new texture before the old
                    // one is given up. That one goes to ld_retire instead of being released here,
                    // as commands already recorded may still refer to it.
                    ld_write_texture_srv(i, e);
                    ld_retire(old);
                    const uint64_t n = ++s.ctr.tex_refreshes;
                    if (n <= 64 || n % 256 == 0)
                        host_log(rsx_alt_log_tex_refresh, "n=%u frame=%u unit-src=%u:0x%08X fmt=0x%02X %ux%u\n",
                                 uint32_t(n), frame, t.in_main, t.offset, t.format, t.width, t.height);
                }
        }
        // Each hit renews the serial, which keeps textures in use away from the eviction below.
        e.use_serial = ++g.ctr.texture_use_serial;
        // An entry without a texture remembers a failed decode. It answers 0 at once and is not
        // decoded again as long as it stays in the cache, which spares a repeated attempt at every
        // draw.
        return e.texture ? LD_SRV_TEXTURE + i : 0;
    }
    uint32_t slot;
    const bool replacing = g.texture_count >= LD_TEXTURES;
    if (!replacing) {
        slot = g.texture_count;
    } else {
        // The cache is full, so the entry with the lowest use_serial, the one bound longest ago,
        // is chosen to make way.
        slot = 0;
        for (uint32_t i = 1; i < LD_TEXTURES; ++i)
            if (g.textures[i].use_serial < g.textures[slot].use_serial)
                slot = i;
        const uint64_t full = ++s.ctr.texture_cache_full;
        ++s.ctr.texture_cache_evictions;
        if (power_of_two_or_small(full, 16))
            host_log(rsx_alt_log_texture_cache, "FULL cap=%u lru-evictions=%llu\n", LD_TEXTURES,
                     (unsigned long long)s.ctr.texture_cache_evictions);
    }
    // The hash is taken before the decode. If the guest writes in between, the stored hash belongs
    // to the older contents, so the next check finds a difference and decodes again. In the
    // reverse order a stale texture could carry the hash of newer data and stay.
    int ok = 0;
    const uint64_t hash = ld_texture_content_hash(t, &ok);
    gpu_resource* res = ld_decode_guest_texture(t, remap);
    ld_texture_entry& e = g.textures[slot];
    if (!res) {
        // With room left, the failure is stored as an entry without a texture. In a full cache
        // nothing is overwritten: the chosen entry keeps its working texture, and this one is
        // tried again at its next use.
        if (!replacing) {
            e = ld_texture_entry{t.in_main, t.offset, t.format, t.width, t.height, t.pitch, remap, t.cube,
                                 nullptr, hash, frame, 0, ++g.ctr.texture_use_serial};
            ++g.texture_count;
        }
        const uint64_t n = ++s.ctr.texture_decode_fail;
        if (n <= 16 || std::has_single_bit(n))
            host_log(rsx_alt_log_texture_cache, "decode failed n=%llu src=%u:0x%08X fmt=0x%02X %ux%u pitch=%u\n",
                     (unsigned long long)n, t.in_main, t.offset, t.format, t.width, t.height, t.pitch);
        return 0;
    }
    // The old texture has to be handed over before the assignment below overwrites the only
    // pointer to it held in the entry.
    if (replacing)
        ld_retire(e.texture);
    e = ld_texture_entry{t.in_main, t.offset, t.format, t.width, t.height, t.pitch, remap, t.cube,
                         res, hash, frame, 0, ++g.ctr.texture_use_serial};
    if (!replacing)
        ++g.texture_count;
    ld_write_texture_srv(slot, e);
    return LD_SRV_TEXTURE + slot;
}

// Copies a surface so that a draw can sample it while rendering to it. The copy is kept with the
// surface, but its contents are renewed on every call, since the previous draw may have changed
// the target. Returns 0 without a surface texture, a command list or a copy.
uint32_t ld_surface_feedback_srv(uint32_t slot)
{
    ld_state& g = ld_g();
    if (slot >= LD_SURFACES || !g.surfaces[slot].texture || !g.list)
        return 0;
    ld_surface& sf = g.surfaces[slot];
    const bool existed = sf.feedback_copy != nullptr;
    if (!existed) {
        // Taking the description from the surface itself gives the copy the same size and format,
        // which a copy of the whole resource requires.
        const gpu_resource_desc d = sf.texture->get_desc();
        gpu_resource* copy = nullptr;
        if (gpu_failed(g.device->create_committed_resource(gpu_heap_properties{gpu_heap_type_default},
                                                            gpu_heap_flag_none, d, gpu_state_copy_dest, nullptr,
                                                            &copy)) ||
            !copy)
            return 0;
        sf.feedback_copy = copy;
        ld_srv_write(LD_SRV_FEEDBACK + slot, copy);
    }
    gpu_resource_barrier b[2];
    b[0].transition = {sf.texture, gpu_resource_barrier_all_subresources, gpu_state_render_target,
                       gpu_state_copy_source};
    b[1].transition = {sf.feedback_copy, gpu_resource_barrier_all_subresources, gpu_state_pixel_shader_resource,
                       gpu_state_copy_dest};
    // A copy created just now is already in the copy-destination state, so only the surface needs
    // a transition. A reused one was left readable by shaders and needs both.
    g.list->resource_barrier(existed ? 2 : 1, b);
    g.list->copy_resource(sf.feedback_copy, sf.texture);
    // Puts the surface back into the render-target state, which the draw and the other copy paths
    // here take for granted.
    b[0].transition = {sf.texture, gpu_resource_barrier_all_subresources, gpu_state_copy_source,
                       gpu_state_render_target};
    b[1].transition = {sf.feedback_copy, gpu_resource_barrier_all_subresources, gpu_state_copy_dest,
                       gpu_state_pixel_shader_resource};
    g.list->resource_barrier(2, b);
    return LD_SRV_FEEDBACK + slot;
}

// Bytes per texel for the formats a window may be compared in, ignoring the flag bits of the
// format. The 0 for other formats can equal neither surface size, 4 or 8, so ld_surface_window_srv
// refuses them.
uint32_t ld_window_texel_bytes(uint32_t format)
{
    switch (format & RSX_TEX_FORMAT_MASK) {
    case 0x81: return 1;
    case 0x82: case 0x83: case 0x84: case 0x8B: return 2;
    case 0x85: case 0x90: case 0x9C: case 0x9F: return 4;
    case 0x9A: return 8;
    case 0x9B: return 16;
    default: return 0;
    }
}

// Provides a texture holding the top-left part of a surface, for a guest texture that starts at
// the same address but is smaller. Returns its slot, or 0 when the caller should bind the whole
// surface. The copy is made only when the surface has changed since the last one.
uint32_t ld_surface_window_srv(uint32_t slot, const rsx_dsp_texture& t)
{
    ld_state& g = ld_g();
    if (slot >= LD_SURFACES || !g.list)
        return 0;
    ld_surface& sf = g.surfaces[slot];
    const uint32_t surface_bpp = sf.format == gpu_format_r16g16b16a16_float ? 8 : 4;
    // The texture must be smaller in at least one direction and larger in none. For a 1280x720
    // surface, 640x720 qualifies; 1280x720 does not, as the surface itself already fits.
    const bool fits_smaller = sf.texture && t.width && t.height && t.width <= sf.width && t.height <= sf.height &&
                              (t.width != sf.width || t.height != sf.height);
    // Equal pitch and equal texel size ensure that each texel lies at the same row and column in
    // both. Otherwise a plain rectangle of the surface would not be what the guest reads at that
    // address.
    if (!fits_smaller || t.dimension != 2 || !(t.format & RSX_TEX_LINEAR) || t.cube || sf.pitch == 0 ||
        t.pitch != sf.pitch || ld_window_texel_bytes(t.format) != surface_bpp) {
        if (fits_smaller && s_sw.alias_dbg.on() && s.lines.alias_whole.take())
            host_log(rsx_alt_log_alias_subrect,
                     "keep whole surface: tex %u:0x%08X fmt=0x%02X %ux%u pitch=%u (%u B/texel) vs surface[%u] %ux%u "
                     "pitch=%u (%u B/texel)\n",
                     t.in_main, t.offset, t.format, t.width, t.height, t.pitch, ld_window_texel_bytes(t.format), slot,
                     sf.width, sf.height, sf.pitch, surface_bpp);
        return 0;
    }
    uint32_t w = 2;
    // A window can be reused only if it was made from the surface's present texture. After that
    // texture is replaced, its size and format may no longer apply, so the source is compared as
    // well.
    for (uint32_t i = 0; i < 2; ++i)
        if (sf.windows[i].resource && sf.windows[i].source == sf.texture && sf.windows[i].width == t.width &&
            sf.windows[i].height == t.height) {
            w = i;
            break;
        }
    if (w == 2) {
        // Empty places are filled first, the second before the first. If both are taken, the one
        // bound longer ago is replaced.
        if (!sf.windows[1].resource)
            w = 1;
        else if (!sf.windows[0].resource)
            w = 0;
        else
            w = sf.windows[1].use_clock < sf.windows[0].use_clock ? 1 : 0;
        ld_surface_window& win = sf.windows[w];
        if (win.resource) {
            ld_retire(win.resource);
            win = {};
        }
        gpu_resource_desc d;
        d.dimension = gpu_resource_dimension_texture2d;
        d.width = t.width;
        d.height = t.height;
        d.format = gpu_format(sf.format);
        gpu_resource* res = nullptr;
        if (gpu_failed(g.device->create_committed_resource(gpu_heap_properties{gpu_heap_type_default},
                                                            gpu_heap_flag_none, d, gpu_state_pixel_shader_resource,
                                                            nullptr, &res)) ||
            !res) {
            if (s.lines.swin_create_failed.take())
                host_log(rsx_alt_log_swin, "create failed %u:0x%X %ux%u: whole surface bound\n", t.in_main, t.offset,
                         t.width, t.height);
            return 0;
        }
        // Starting one change behind the surface makes the comparison below fail, so a new window
        // is filled at its first use.
        win = {res, sf.texture, t.width, t.height, sf.changes - 1, 0};
        ld_srv_write(LD_SRV_WINDOW + 2 * slot + w, res);
        if (s.lines.swin_created.take())
            host_log(rsx_alt_log_swin, "%u:0x%X surface %ux%u pitch=%u -> window %ux%u (slot %u.%u)\n", t.in_main,
                     t.offset, sf.width, sf.height, sf.pitch, t.width, t.height, slot, w);
    }
    ld_surface_window& win = sf.windows[w];
    win.use_clock = ++s.window_clock;
    if (s_sw.alias_dbg.on() && s.lines.alias_window.take())
        host_log(rsx_alt_log_alias_subrect,
                 "tex %u:0x%08X fmt=0x%02X %ux%u pitch=%u -> surface[%u] %ux%u texels [0,%u)x[0,%u) (window %u)\n",
                 t.in_main, t.offset, t.format, t.width, t.height, t.pitch, slot, sf.width, sf.height, win.width,
                 win.height, w);
    // While the change count is the same, the window's contents still hold and neither the copy
    // nor its barriers are recorded.
    if (win.copied_changes != sf.changes) {
        gpu_resource_barrier b[2];
        b[0].transition = {sf.texture, gpu_resource_barrier_all_subresources, gpu_state_render_target,
                           gpu_state_copy_source};
        b[1].transition = {win.resource, gpu_resource_barrier_all_subresources, gpu_state_pixel_shader_resource,
                           gpu_state_copy_dest};
        // Both transitions are needed every time: a window is created readable by shaders and
        // returns to that state after each copy, unlike a new feedback copy.
        g.list->resource_barrier(2, b);
        gpu_texture_copy_location dst, src;
        dst.resource = win.resource;
        src.resource = sf.texture;
        const gpu_box box{0, 0, 0, win.width, win.height, 1};
        g.list->copy_texture_region(&dst, 0, 0, 0, &src, &box);
        b[0].transition = {sf.texture, gpu_resource_barrier_all_subresources, gpu_state_copy_source,
                           gpu_state_render_target};
        b[1].transition = {win.resource, gpu_resource_barrier_all_subresources, gpu_state_copy_dest,
                           gpu_state_pixel_shader_resource};
        g.list->resource_barrier(2, b);
        win.copied_changes = sf.changes;
        const uint64_t n = ++s.ctr.swin_copies;
        if (n == 1 || n % 16384 == 0)
            host_log(rsx_alt_log_swin, "copies=%llu frame=%u\n", (unsigned long long)n, g.ctr.frames);
    }
    return LD_SRV_WINDOW + 2 * slot + w;
}

// Makes a depth buffer readable by drawing it into a separate snapshot texture. The index counts
// from 1, and 0 is refused. Returns nonzero when the snapshot can be sampled. When it draws, it
// replaces the render target, pipeline, root signature, viewport, scissor and topology on the
// command list, so a draw that follows must set its own.
int ld_zdepth_snapshot(uint32_t zeta_plus_1)
{
    ld_state& g = ld_g();
    if (zeta_plus_1 == 0 || zeta_plus_1 > LD_ZETAS)
        return 0;
    const uint32_t z = zeta_plus_1 - 1;
    ld_zeta& zt = g.zetas[z];
    if (!zt.snapshot || !g.depth_snapshot_root_signature || !g.depth_snapshot_pso || !g.list)
        return 0;
    // Nothing was written since the last snapshot, so that one is still current and no commands
    // are needed.
    if (!zt.depth_written)
        return int(zt.snapshot_valid);
    // Without a free descriptor table no new snapshot can be drawn. An earlier one is offered
    // instead if there is one, although it lacks the latest depth writes.
    if (g.srv_tables_used >= LD_SRV_TABLES) {
        host_log(rsx_alt_log_zetatrack, "depth snapshot descriptor ring exhausted at frame %u\n", g.ctr.frames);
        return int(zt.snapshot_valid);
    }
    // Takes a whole table for one descriptor, because the heap is handed out in steps of
    // LD_TABLE_SIZE. Table 3 starts at descriptor 3 * LD_TABLE_SIZE.
    const uint32_t t = g.srv_tables_used++;
    gpu_cpu_descriptor_handle dst = g.srv_heap->get_cpu_descriptor_handle_for_heap_start();
    dst.ptr += size_t(t) * LD_TABLE_SIZE * g.srv_increment;
    g.device->copy_descriptors_simple(1, dst, ld_srv_cpu(g, LD_SRV_ZETA_DEPTH + z),
                                      gpu_descriptor_heap_type_cbv_srv_uav);
    gpu_gpu_descriptor_handle table = g.srv_heap->get_gpu_descriptor_handle_for_heap_start();
    table.ptr += uint64_t(t) * LD_TABLE_SIZE * g.srv_increment;

    gpu_command_list* list = g.list;
    gpu_resource_barrier b[2];
    uint32_t nb = 0;
    b[nb++].transition = {zt.depth, gpu_resource_barrier_all_subresources, gpu_state_depth_write,
                          gpu_state_pixel_shader_resource};
    // The snapshot's state is tracked because it differs between the first use and later ones. A
    // transition to the state it already has would be invalid, so it is left out.
    if (zt.snapshot_state != gpu_state_render_target)
        b[nb++].transition = {zt.snapshot, gpu_resource_barrier_all_subresources, zt.snapshot_state,
                              gpu_state_render_target};
    list->resource_barrier(nb, b);
    gpu_descriptor_heap* heaps[2] = {g.srv_heap, g.sampler_heap};
    list->set_descriptor_heaps(g.sampler_heap ? 2 : 1, heaps);
    const gpu_cpu_descriptor_handle rtv = ld_rtv(g, LD_RTV_SNAPSHOT + z);
    list->om_set_render_targets(1, &rtv, false, nullptr);
    list->set_graphics_root_signature(g.depth_snapshot_root_signature);
    list->set_pipeline_state(g.depth_snapshot_pso);
    list->set_graphics_root_descriptor_table(0, table);
    const gpu_viewport vp{0, 0, float(zt.snapshot_width), float(zt.snapshot_height), 0, 1};
    const gpu_rect sc{0, 0, int32_t(zt.snapshot_width), int32_t(zt.snapshot_height)};
    list->rs_set_viewports(1, &vp);
    list->rs_set_scissor_rects(1, &sc);
    list->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
    list->draw_instanced(3, 1, 0, 0);
    b[0].transition = {zt.depth, gpu_resource_barrier_all_subresources, gpu_state_pixel_shader_resource,
                       gpu_state_depth_write};
    b[1].transition = {zt.snapshot, gpu_resource_barrier_all_subresources, gpu_state_render_target,
                       gpu_state_pixel_shader_resource};
    list->resource_barrier(2, b);
    zt.snapshot_state = gpu_state_pixel_shader_resource;
    // Cleared so that later binds reuse this snapshot until the depth buffer is marked as written
    // again.
    zt.depth_written = 0;
    zt.snapshot_valid = 1;
    return 1;
}

// Fills the fragment half of the result, clearing what it held before. Disabled units keep slot 0
// and a clear mask bit. An enabled unit has its bit set even when no texture was found, so the
// mask says what the draw asks for, not what succeeded.
void ld_bind_fragment_textures(const ld_bind_draw& draw, ld_bind_result* out)
{
    ld_state& g = ld_g();
    std::memset(out->texture_slots, 0, sizeof out->texture_slots);
    std::memset(out->sampler_slots, 0, sizeof out->sampler_slots);
    out->fragment_mask = 0;
    out->surface_count = 0;
    for (uint32_t u = 0; u < 16; ++u) {
        rsx_dsp_texture t;
        rsx_dsp_get_texture(&g.dispatch, u, &t);
        if (!t.enabled)
            continue;
        out->fragment_mask |= 1u << u;
        // The address has to change before the lookups below, so that surfaces, depth buffers and
        // the texture cache are all searched at 0x400000.
        if (t.in_main && t.offset == 0x4003C0 && s_sw.ps1_buf0.on())
            t.offset = 0x400000;
        out->sampler_slots[u] = ld_sampler_slot(t);
        out->texture_slots[u] = bind_fragment_unit(g, draw, t, out);
    }
    ld_draw_unit_reports(ld_dc(), draw.target_slot);
}

const host_switch& ld_binding_switch_rsx_vtex_trace()
{
    return s_sw.vtex_trace;
}

// Reports the vertex units that are enabled with a flat 2D texture in a format the decoder knows.
// The counters rise with each call, and ld_bind_vertex_textures makes one too, so they count
// queries rather than distinct textures.
uint32_t ld_vertex_texture_mask()
{
    ld_state& g = ld_g();
    uint32_t mask = 0;
    for (uint32_t u = 0; u < 4; ++u) {
        rsx_dsp_vertex_texture t;
        rsx_dsp_get_vertex_texture(&g.dispatch, u, &t);
        if (!t.enabled)
            continue;
        ++s.ctr.vtex_enabled;
        if (t.dimension == 2 && !t.cube && ld_vtex_format_of(t.format, nullptr)) {
            mask |= 1u << u;
            continue;
        }
        ++s.ctr.vtex_unsupported;
        if (s_sw.vtex_trace.on() && s.lines.vtex_unsupported.take())
            host_log(rsx_alt_log_vtex,
                     "enabled but unsupported unit=%u off=0x%08X fmt=0x%02X dim=%u cube=%u %ux%u pitch=%u ctl=0x%08X\n",
                     u, t.offset, t.format, t.dimension, t.cube, t.width, t.height, t.pitch, t.control0);
    }
    return mask;
}

// Uses a cache separate from the fragment textures and without eviction: once it is full, new
// textures get slot 0. Their mask bit stays set, so the mask alone does not prove that a texture
// is bound.
void ld_bind_vertex_textures(ld_bind_result* out)
{
    ld_state& g = ld_g();
    std::memset(out->vertex_slots, 0, sizeof out->vertex_slots);
    out->vertex_mask = ld_vertex_texture_mask();
    const uint32_t frame = g.ctr.frames;
    for (uint32_t u = 0; u < 4; ++u) {
        if (!(out->vertex_mask >> u & 1))
            continue;
        rsx_dsp_vertex_texture t;
        rsx_dsp_get_vertex_texture(&g.dispatch, u, &t);
        // Ends at the matching entry, or at vertex_texture_count when there is none, which is also
        // the index where a new entry goes.
        uint32_t e = 0;
        while (e < g.vertex_texture_count && e < LD_VERTEX_TEXTURES) {
            const ld_vertex_texture_entry& v = g.vertex_textures[e];
            if (v.location == t.in_main && v.offset == t.offset && v.format == t.format && v.width == t.width &&
                v.height == t.height && v.pitch == t.pitch)
                break;
            ++e;
        }
        const bool hit = e < g.vertex_texture_count;
        if (hit && g.vertex_textures[e].texture) {
            ld_vertex_texture_entry& v = g.vertex_textures[e];
            if (v.checked_frame != frame) {
                const uint64_t hash = ld_vertex_texture_hash(t, nullptr, nullptr);
                v.checked_frame = frame;
                uint64_t decoded_hash = 0;
                // A hash of 0 is taken as no result and leaves the texture alone. The hash stored
                // afterwards is the one the decode reports, not the one from this check, so it
                // belongs to the data that was uploaded.
                if (hash != 0 && hash != v.content_hash)
                    if (gpu_resource* fresh = ld_decode_vertex_texture(t, &decoded_hash)) {
                        gpu_resource* old = v.texture;
                        v.texture = fresh;
                        v.content_hash = decoded_hash;
                        ld_write_vertex_texture_srv(e, fresh);
                        ld_retire(old);
                        ++s.ctr.vtex_refreshes;
                    }
            }
            out->vertex_slots[u] = LD_SRV_VERTEX_TEXTURE + e;
            ++s.ctr.vtex_binds;
            continue;
        }
        if (!hit && g.vertex_texture_count < LD_VERTEX_TEXTURES) {
            ld_vertex_texture_entry& v = g.vertex_textures[e];
            // The entry is added before the decode is tried. If that fails, it stays without a
            // texture, and later binds find it and end at slot 0 without decoding again.
            v = ld_vertex_texture_entry{t.in_main, t.offset, t.format, t.width, t.height, t.pitch, nullptr, 0, frame};
            ++g.vertex_texture_count;
            uint64_t hash = 0;
            if (gpu_resource* res = ld_decode_vertex_texture(t, &hash)) {
                v.texture = res;
                v.content_hash = hash;
                ld_write_vertex_texture_srv(e, res);
                ++s.ctr.vtex_uploads;
                if (s_sw.vtex_trace.on())
                    host_log(rsx_alt_log_vtex, "upload unit-data %u:0x%08X fmt=0x%02X %ux%u pitch=%u\n", t.in_main,
                             t.offset, t.format, t.width, t.height, t.pitch);
                out->vertex_slots[u] = LD_SRV_VERTEX_TEXTURE + e;
                ++s.ctr.vtex_binds;
                continue;
            }
        }
        out->vertex_slots[u] = 0;
        ++s.ctr.vtex_unsupported;
    }
}

// Returns the GPU-visible table for a set of sampler slots, building it on first use. Tables are
// compared by their slot numbers, so draws with the same samplers share one. A null handle means
// that no table was free or a heap is missing; ld_binding_make_room, called first, prevents the
// former.
gpu_gpu_descriptor_handle ld_sampler_table(const uint32_t slots[LD_TABLE_SIZE])
{
    ld_state& g = ld_g();
    for (uint32_t t = 0; t < g.sampler_tables_used && t < LD_SAMPLER_TABLES; ++t)
        if (std::memcmp(g.sampler_tables[t], slots, sizeof g.sampler_tables[t]) == 0) {
            gpu_gpu_descriptor_handle h = g.sampler_heap->get_gpu_descriptor_handle_for_heap_start();
            h.ptr += uint64_t(t) * LD_TABLE_SIZE * g.sampler_increment;
            return h;
        }
    if (g.sampler_tables_used >= LD_SAMPLER_TABLES || !g.device || !g.sampler_heap || !g.sampler_cpu_heap)
        return {};
    const uint32_t t = g.sampler_tables_used++;
    std::memcpy(g.sampler_tables[t], slots, sizeof g.sampler_tables[t]);
    gpu_cpu_descriptor_handle dst = g.sampler_heap->get_cpu_descriptor_handle_for_heap_start();
    dst.ptr += size_t(t) * LD_TABLE_SIZE * g.sampler_increment;
    const uint32_t dst_size = LD_TABLE_SIZE;
    gpu_cpu_descriptor_handle src[LD_TABLE_SIZE];
    uint32_t ones[LD_TABLE_SIZE];
    for (uint32_t i = 0; i < LD_TABLE_SIZE; ++i) {
        // A slot number beyond the CPU heap is replaced by 0, the same slot that ld_sampler_slot
        // returns on failure.
        src[i] = ld_sampler_cpu(g, slots[i] < LD_SAMPLER_CPU_HEAP ? slots[i] : 0);
        ones[i] = 1;
    }
    // Gathers samplers scattered over the CPU heap into one contiguous table: a single destination
    // range of LD_TABLE_SIZE, fed by as many source ranges of length 1.
    g.device->copy_descriptors(1, &dst, &dst_size, LD_TABLE_SIZE, src, ones, gpu_descriptor_heap_type_sampler);
    gpu_gpu_descriptor_handle h = g.sampler_heap->get_gpu_descriptor_handle_for_heap_start();
    h.ptr += uint64_t(t) * LD_TABLE_SIZE * g.sampler_increment;
    return h;
}

// True only when every table is taken and none holds these slots. A full set is no obstacle to a
// draw whose table already exists, which saves a flush.
bool ld_sampler_table_needs_flush(const uint32_t slots[LD_TABLE_SIZE])
{
    const ld_state& g = ld_g();
    if (g.sampler_tables_used < LD_SAMPLER_TABLES)
        return false;
    for (uint32_t t = 0; t < LD_SAMPLER_TABLES; ++t)
        if (std::memcmp(g.sampler_tables[t], slots, sizeof g.sampler_tables[t]) == 0)
            return false;
    return true;
}

// Call once the sampler slots are known and before the draw's tables are taken. A draw needs one
// resource table, or two with vertex textures: with one left, a draw without them still fits,
// while one with them forces a flush.
bool ld_binding_make_room(bool vertex_textures, const uint32_t sampler_slots[LD_TABLE_SIZE])
{
    ld_state& g = ld_g();
    if (g.srv_tables_used + (vertex_textures ? 2u : 1u) > LD_SRV_TABLES || ld_sampler_table_needs_flush(sampler_slots)) {
        ld_flush();
        // The counts go back to zero only after the flush, because the recorded commands still
        // point into the old tables. Table handles obtained before this call must not be used
        // afterwards, as their places will be filled again.
        g.srv_tables_used = 0;
        g.sampler_tables_used = 0;
    }
    // Read after the flush, so if the renderer is no longer initialised by then, the caller learns
    // of it and can drop the draw.
    return g.initialised != 0;
}
