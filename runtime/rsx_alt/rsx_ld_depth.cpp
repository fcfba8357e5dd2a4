// The live-draw renderer's depth targets: one depth texture per zeta address
// (a zeta slot), with a float snapshot of it that later draws can sample.
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_alt/rsx_ld_state.h"

#include <algorithm>

namespace {

// Finds or builds the depth backing for a guest address. ld_zdepth_get searches the slots in the
// shared ld_state for an exact location and offset. A slot that is large enough is reused, at most
// with a wider snapshot; one that is too small is rebuilt in place, and an unknown address takes
// the next free slot. Textures and their descriptors are made together, and a new depth texture's
// clear goes into the renderer's command list, so the list must be open for recording. The on/off
// switch is read once and cached until the unit's reset hook forgets it.
struct zeta_switch_table {
    host_switch no_zeta_track{"RSX_NO_ZETA_TRACK", host_switch_kind::flag, host_floor::renderer, "off",
                              "the live-draw renderer draws all depth into its one shared depth buffer"};
};
HOST_SWITCHES(zeta_switch_table) s_sw;

int s_track = -1;   // -1 not read yet, 0 off, 1 on

// Makes the next ld_zdepth_get read the switch again; slots that already exist are left alone.
void forget_zeta_switch()
{
    s_track = -1;
}

unsigned long hr(gpu_result r)
{
    return static_cast<uint32_t>(r);
}

// Returns null on failure with the code left in *r, so callers can log it. `clear` may be null, as
// it is for snapshots.
gpu_resource* make_texture(ld_state& g, uint32_t w, uint32_t h, gpu_format f, gpu_resource_flags flags,
                           gpu_resource_states state, const gpu_clear_value* clear, gpu_result* r)
{
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_texture2d;
    d.width = w;
    d.height = h;
    d.format = f;
    d.flags = flags;
    gpu_resource* t = nullptr;
    *r = g.device->create_committed_resource({gpu_heap_type_default}, gpu_heap_flag_none, d, state, clear, &t);
    return gpu_succeeded(*r) ? t : nullptr;
}

// A snapshot is a float render target: the covering triangle of the snapshot
// pass draws the depth texels into it.
gpu_resource* make_snapshot(ld_state& g, uint32_t w, uint32_t h, gpu_result* r)
{
    return make_texture(g, w, h, gpu_format_r32_float, gpu_resource_flag_allow_render_target,
                        gpu_state_render_target, nullptr, r);
}

// The descriptors sit at fixed places per slot and name one particular texture, so this must run
// again each time the snapshot is replaced. The mapping repeats the depth in red, green and blue
// and forces alpha to 1.
void write_snapshot_views(ld_state& g, uint32_t z)
{
    gpu_shader_resource_view_desc sd;
    sd.format = gpu_format_r32_float;
    sd.shader_4_component_mapping =
        gpu_encode_shader_4_component_mapping(0, 0, 0, gpu_shader_component_mapping_force_value_1);
    sd.texture2d.mip_levels = 1;
    g.device->create_shader_resource_view(g.zetas[z].snapshot, &sd, ld_srv_cpu(g, LD_SRV_SNAPSHOT + z));
    g.device->create_render_target_view(g.zetas[z].snapshot, nullptr, ld_rtv(g, LD_RTV_SNAPSHOT + z));
}

}  // namespace

HOST_STATE_UNIT(rsx_ld_depth, host_floor::renderer, forget_zeta_switch);

// Returns the slot index plus one, or 0 when the caller must use the shared depth buffer: tracking
// off, renderer not initialised, slots full or depth creation failed.
uint32_t ld_zdepth_get(uint32_t location, uint32_t offset, uint32_t width, uint32_t height)
{
    if (s_track < 0) {
        s_track = s_sw.no_zeta_track.on() ? 0 : 1;
        host_log(rsx_alt_log_zetatrack, "live per-zeta depth %s\n", s_track ? "ON" : "OFF (legacy shared target)");
    }
    ld_state& g = ld_g();
    if (!s_track || !g.initialised)
        return 0;
    // The backing is never smaller than the canvas: with a 1280x720 canvas, a 640x800 request
    // needs 1280x800.
    const uint32_t need_w = std::max(g.width, width);
    const uint32_t need_h = std::max(g.height, height);
    // z equal to zeta_count means a new slot; the search lowers it only when an existing slot must
    // be rebuilt.
    uint32_t z = g.zeta_count;
    for (uint32_t i = 0; i < g.zeta_count; i++) {
        if (g.zetas[i].location != location || g.zetas[i].offset != offset)
            continue;
        ld_zeta& e = g.zetas[i];
        if (e.depth && e.width >= need_w && e.height >= need_h) {
            const uint32_t want_w = std::min(width, e.width), want_h = std::min(height, e.height);
            if (e.snapshot && (e.snapshot_width < want_w || e.snapshot_height < want_h)) {
                // Each axis grows on its own and never shrinks: 640x720 asked for 1280x360 becomes
                // 1280x720.
                const uint32_t new_w = std::max(e.snapshot_width, want_w);
                const uint32_t new_h = std::max(e.snapshot_height, want_h);
                gpu_result r = gpu_ok;
                gpu_resource* grown = make_snapshot(g, new_w, new_h, &r);
                if (!grown) {
                    // The old, smaller snapshot stays in place and the slot is still returned.
                    host_log(rsx_alt_log_zetatrack, "snapshot grow failed %u:0x%X %ux%u\n", location, offset, new_w,
                             new_h);
                } else {
                    host_log(rsx_alt_log_zetatrack, "snapshot %u:0x%X grown %ux%u -> %ux%u\n", location, offset,
                             e.snapshot_width, e.snapshot_height, new_w, new_h);
                    ld_retire(e.snapshot);
                    e.snapshot = grown;
                    e.snapshot_width = new_w;
                    e.snapshot_height = new_h;
                    e.snapshot_state = gpu_state_render_target;
                    write_snapshot_views(g, i);
                    // The new texture holds none of the old texels. If the old copy was valid, the
                    // depth is marked written again so that it counts as not yet copied.
                    if (e.snapshot_valid)
                        e.depth_written = 1;
                    e.snapshot_valid = 0;
                }
            }
            return i + 1;
        }
        const uint32_t grow_w = std::max(e.width, need_w), grow_h = std::max(e.height, need_h);
        host_log(rsx_alt_log_zetatrack, "live zeta %u:0x%X outgrown %ux%u -> %ux%u\n", location, offset, e.width,
                 e.height, grow_w, grow_h);
        ld_retire(e.depth);
        ld_retire(e.snapshot);
        // Cleared so that a failed creation below leaves no retired pointer in the slot. Its
        // address and size remain, so the next request comes back here and tries again.
        e.depth = nullptr;
        e.snapshot = nullptr;
        z = i;
        break;
    }
    // Only a new address needs room; a rebuild reuses its own index even when the table is full.
    if (z == g.zeta_count && g.zeta_count >= LD_ZETAS) {
        host_log(rsx_alt_log_zetatrack, "live cache full; shared fallback\n");
        return 0;
    }
    ld_zeta& e = g.zetas[z];
    // A remade slot keeps growing from its old backing; a new one starts at the
    // needed size.
    const uint32_t back_w = z < g.zeta_count ? std::max(e.width, need_w) : need_w;
    const uint32_t back_h = z < g.zeta_count ? std::max(e.height, need_h) : need_h;
    gpu_clear_value cv;
    cv.format = gpu_format_d32_float_s8x24_uint;
    cv.depth_stencil = {1.0f, 0};
    gpu_result r = gpu_ok;
    // Typeless, because the same texture gets a depth-stencil view and a shader view of different
    // formats.
    gpu_resource* depth = make_texture(g, back_w, back_h, gpu_format_r32g8x24_typeless,
                                       gpu_resource_flag_allow_depth_stencil, gpu_state_depth_write, &cv, &r);
    if (!depth) {
        host_log(rsx_alt_log_zetatrack, "live create failed %u:0x%X hr=0x%08lX; shared fallback\n", location, offset,
                 hr(r));
        return 0;
    }
    // The draw counters belong to the address, not the texture, so they are carried over the reset
    // below.
    const uint64_t draws = z < g.zeta_count ? e.draws : 0, tests = z < g.zeta_count ? e.depth_tests : 0;
    const uint64_t writes = z < g.zeta_count ? e.depth_writes : 0, both = z < g.zeta_count ? e.tested_writes : 0;
    e = ld_zeta{};
    e.draws = draws, e.depth_tests = tests, e.depth_writes = writes, e.tested_writes = both;
    e.location = location;
    e.offset = offset;
    e.depth = depth;
    e.width = back_w;
    e.height = back_h;
    // The snapshot covers the requested size, not the whole backing: a 512x512 request on a
    // 1280x720 canvas gets a 512x512 snapshot. A zero size takes the backing's.
    e.snapshot_width = std::min(width ? width : back_w, back_w);
    e.snapshot_height = std::min(height ? height : back_h, back_h);
    gpu_depth_stencil_view_desc dv;
    dv.format = gpu_format_d32_float_s8x24_uint;
    g.device->create_depth_stencil_view(depth, &dv, ld_dsv(g, LD_DSV_ZETA + z));
    e.snapshot = make_snapshot(g, e.snapshot_width, e.snapshot_height, &r);
    if (!e.snapshot) {
        host_log(rsx_alt_log_zetatrack, "live snapshot create failed %u:0x%X %ux%u hr=0x%08lX; guest fallback\n",
                 location, offset, e.snapshot_width, e.snapshot_height, hr(r));
    } else {
        e.snapshot_state = gpu_state_render_target;
        gpu_shader_resource_view_desc sd;
        sd.format = gpu_format_r32_float_x8x24_typeless;
        sd.texture2d.mip_levels = 1;
        g.device->create_shader_resource_view(depth, &sd, ld_srv_cpu(g, LD_SRV_ZETA_DEPTH + z));
        write_snapshot_views(g, z);
    }
    // Clears the whole texture to the far value 1.0 and stencil 0, matching the clear value given
    // at creation.
    g.list->clear_depth_stencil_view(ld_dsv(g, LD_DSV_ZETA + z), gpu_clear_flag_depth | gpu_clear_flag_stencil, 1.0f, 0,
                                     0, nullptr);
    e.cleared = 1;
    host_log(rsx_alt_log_zetatrack, "live new #%u %u:0x%X backing=%ux%u clip=%ux%u canvas=%ux%u\n", z, location,
             offset, back_w, back_h, width, height, g.width, g.height);
    // Counted only once the slot is filled in, so a failed creation uses up no slot.
    if (z == g.zeta_count)
        g.zeta_count++;
    return z + 1;
}
