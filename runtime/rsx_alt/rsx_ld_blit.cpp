// The live-draw renderer's blits, resolves and surface dumps (rsx_ld_blit.h).
#include "runtime/rsx_alt/rsx_ld_blit.h"

#include "runtime/host/gpu/gpu_shader.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_alt/rsx_ld_draw_log.h"
#include "runtime/rsx_alt/rsx_ld_textures.h"
#include "runtime/rsx_alt/rsx_live_draw.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The folder name is read at each logged blit in rsx_live_draw_blit; with its default, an empty
// text, no picture is written.
struct blit_switches {
    host_switch blit_dump{"LD_BLIT_DUMP", host_switch_kind::text, host_floor::renderer, "",
                          "live-draw renderer: folder for pictures of the first blits' destinations while the draw "
                          "log is open"};
};
HOST_SWITCHES(blit_switches) s_sw;

// One triangle covers the whole viewport: ids 0, 1, 2 give q = (0,0), (2,0), (0,2), so positions
// (-1,1), (3,1), (-1,-3). The visible part is q from 0 to 1, where uv runs from r.xy to r.zw. The
// viewport therefore places the destination rectangle and r alone picks the source.
const char SCALED_BLIT_HLSL[] = R"(cbuffer blit_rect : register(b0) { float4 r; };
Texture2D src_tex : register(t0);
SamplerState src_smp : register(s0);
struct vs_out { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
vs_out vs(uint id : SV_VertexID)
{
    vs_out o;
    float2 q = float2((id << 1) & 2, id & 2);
    o.pos = float4(2.0 * q.x - 1.0, 1.0 - 2.0 * q.y, 0.0, 1.0);
    o.uv = r.xy + (r.zw - r.xy) * q;
    return o;
}
float4 ps(vs_out i) : SV_Target { return src_tex.SampleLevel(src_smp, i.uv, 0); }
)";

// Averages k by k source texels per destination pixel. p.xy is a pixel centre such as 10.5, which
// truncates to 10; dorg is subtracted because positions count from the target's corner, not the
// viewport's. With k = 2 and so.x = 0, the fourth pixel right of dorg.x reads columns 6 and 7.
// Load takes no sampler and doesn't clamp, so callers must keep every box inside the source.
const char DOWNSAMPLE_HLSL[] = R"(cbuffer box : register(b0) { uint2 so; uint2 dorg; uint k; };
Texture2D src_tex : register(t0);
float4 vs(uint id : SV_VertexID) : SV_Position
{
    float2 q = float2((id << 1) & 2, id & 2);
    return float4(2.0 * q.x - 1.0, 1.0 - 2.0 * q.y, 0.0, 1.0);
}
float4 ps(float4 p : SV_Position) : SV_Target
{
    uint2 b = so + (uint2(p.xy) - dorg) * k;
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    for (uint j = 0; j < k; ++j)
        for (uint i = 0; i < k; ++i)
            sum += src_tex.Load(int3(b + uint2(i, j), 0));
    return sum / float(k * k);
}
)";

// One cached scaled-blit pipeline, keyed by the render target format it was made for. A null pso
// marks a free entry; a non-null one is a reference that release_pipelines gives back.
struct sblit_pipeline {
    uint32_t format;
    gpu_pipeline_state* pso;
};

// State kept between blits. The downsample pipelines are not here: they live in ld_state, so
// neither blit_reset nor a device change seen by follow_device touches them.
struct blit_state {
    gpu_device* device;   // what the pipelines below were made on
    gpu_root_signature* sblit_rs;
    // Four destination formats can be cached. A fifth still draws, but its pipeline is built and
    // released again on each blit.
    sblit_pipeline sblit_pso[4];
    // Successful ld_scaled_blit calls since the last reset; the first four are logged.
    uint32_t scaled_blits;
    // Pictures counted while the draw log is open, at most four. It returns to zero when a blit
    // finds the log closed.
    uint32_t blit_dumps;
    host_log_first downsample_failed{8};
};
blit_state s;

// Releases what the cache owns and leaves it empty, so a second call does nothing. The device is
// only remembered for comparison, not owned, so it is forgotten without a release.
void release_pipelines()
{
    if (s.sblit_rs)
        s.sblit_rs->release();
    for (sblit_pipeline& p : s.sblit_pso)
        if (p.pso)
            p.pso->release();
    s.sblit_rs = nullptr;
    for (sblit_pipeline& p : s.sblit_pso)
        p = {};
    s.device = nullptr;
}

// Also rearms the log limits and the picture count, so a restarted renderer reports its first
// blits again.
void blit_reset()
{
    release_pipelines();
    s.scaled_blits = 0;
    s.blit_dumps = 0;
    s.downsample_failed.reset();
}

// Pipelines belong to the device they were made on: a renderer started anew
// makes its own.
void follow_device(const ld_state& g)
{
    if (s.device != g.device) {
        // The release comes first because it clears s.device as well; setting the device before it
        // would lose the new value and rebuild the pipelines on each blit.
        release_pipelines();
        s.device = g.device;
    }
}

// Text of a compiler message blob, or "?" when there is none. The length is bounded by the blob's
// size because a terminating zero can't be relied on.
std::string error_text(gpu_blob* why)
{
    if (!why || why->get_buffer_size() == 0)
        return "?";
    return std::string(static_cast<const char*>(why->get_buffer_pointer()),
                       strnlen(static_cast<const char*>(why->get_buffer_pointer()), why->get_buffer_size()));
}

// Returns the bytecode, which the caller releases, or null. *why is overwritten without a release,
// so a caller reusing one variable must drop the old blob first. It can be set on success too,
// holding warnings, and is the caller's to release either way.
gpu_blob* compile(const char* text, const char* name, const char* entry, const char* target, uint32_t flags,
                  gpu_blob** why)
{
    gpu_blob* code = nullptr;
    *why = nullptr;
    const gpu_result r = gpu_compile(text, std::strlen(text), name, nullptr, nullptr, entry, target, flags, 0, &code, why);
    if (gpu_succeeded(r) && code)
        return code;
    if (code)
        code->release();
    return nullptr;
}

// Builds the layout both shaders share: parameter 0 is `constants` 32-bit values at b0, parameter
// 1 a table with one view at t0. record_surface_draw sets them by these indices, so the order here
// and there must match. Returns null on failure, otherwise a reference the caller owns.
gpu_root_signature* make_root_signature(gpu_device* device, uint32_t constants, gpu_shader_visibility constants_at,
                                        bool sampler)
{
    gpu_descriptor_range view;
    view.range_type = gpu_descriptor_range_type_srv;
    view.num_descriptors = 1;
    view.base_shader_register = 0;
    gpu_root_parameter params[2];
    params[0].parameter_type = gpu_root_parameter_type_32bit_constants;
    params[0].constants = {0, 0, constants};
    // The scaled blit reads its constants in the vertex shader and the downsample in the pixel
    // shader, so the caller says which stage sees them.
    params[0].shader_visibility = constants_at;
    params[1].parameter_type = gpu_root_parameter_type_descriptor_table;
    params[1].descriptor_table = {1, &view};
    params[1].shader_visibility = gpu_shader_visibility_pixel;
    // Filled in either case but attached only when `sampler` is set. Clamping keeps linear
    // filtering at a surface's border from wrapping to the opposite edge.
    gpu_static_sampler_desc smp;
    smp.filter = gpu_filter_min_mag_mip_linear;
    smp.address_u = smp.address_v = smp.address_w = gpu_texture_address_mode_clamp;
    smp.min_lod = 0;
    smp.max_lod = gpu_float32_max;
    smp.shader_register = 0;
    smp.shader_visibility = gpu_shader_visibility_pixel;
    gpu_root_signature_desc d;
    d.num_parameters = 2;
    d.parameters = params;
    d.num_static_samplers = sampler ? 1 : 0;
    d.static_samplers = sampler ? &smp : nullptr;
    gpu_blob* blob = nullptr;
    gpu_blob* error = nullptr;
    const gpu_result sr = gpu_serialize_root_signature(d, gpu_root_signature_version_1, &blob, &error);
    if (error)
        error->release();
    if (gpu_failed(sr) || !blob) {
        if (blob)
            blob->release();
        return nullptr;
    }
    gpu_root_signature* rs = nullptr;
    const gpu_result cr = device->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), &rs);
    blob->release();
    return gpu_succeeded(cr) ? rs : nullptr;
}

// The pipeline for a covering triangle: no blending, no culling and no depth, so each pixel inside
// the scissor is simply replaced. The target format is baked in, which is why the callers keep one
// pipeline per format.
gpu_result make_pipeline(gpu_device* device, gpu_root_signature* rs, gpu_blob* vs, gpu_blob* ps, gpu_format format,
                         gpu_pipeline_state** out)
{
    gpu_graphics_pipeline_state_desc d;
    d.root_signature = rs;
    d.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};
    d.ps = {ps->get_buffer_pointer(), ps->get_buffer_size()};
    d.blend_state.render_target[0].blend_enable = false;
    d.blend_state.render_target[0].render_target_write_mask = gpu_color_write_enable_all;
    d.sample_mask = 0xFFFFFFFFu;
    d.rasterizer_state.fill_mode = gpu_fill_mode_solid;
    d.rasterizer_state.cull_mode = gpu_cull_mode_none;
    d.depth_stencil_state.depth_enable = false;
    d.depth_stencil_state.depth_write_mask = gpu_depth_write_mask_zero;
    d.primitive_topology_type = gpu_primitive_topology_type_triangle;
    d.num_render_targets = 1;
    d.rtv_formats[0] = format;
    d.dsv_format = gpu_format_unknown;
    return device->create_graphics_pipeline_state(d, out);
}

// Draws the covering triangle from a table whose first view is the source
// surface, into the destination rectangle.
bool record_surface_draw(ld_state& g, uint32_t src_slot, gpu_cpu_descriptor_handle rtv, gpu_root_signature* rs,
                         gpu_pipeline_state* pso, const void* constants, uint32_t constant_count, uint32_t dst_x,
                         uint32_t dst_y, uint32_t dst_w, uint32_t dst_h)
{
    // ld_srv_table takes a full array of LD_TABLE_SIZE slots although the shaders read only the
    // first, so the rest name the white texture.
    uint32_t views[LD_TABLE_SIZE];
    views[0] = LD_SRV_SURFACE + src_slot;
    for (uint32_t i = 1; i < LD_TABLE_SIZE; ++i)
        views[i] = LD_SRV_WHITE;
    // The table is obtained before anything is recorded. Failing here leaves the list untouched,
    // with no barrier waiting for its counterpart.
    const gpu_gpu_descriptor_handle table = ld_srv_table(views);
    if (table.ptr == 0)
        return false;
    gpu_command_list* list = g.list;
    gpu_resource* src = g.surfaces[src_slot].texture;
    // Surfaces rest in the render target state between operations. The source leaves it only for
    // this draw and is put back below; the destination is expected to be in it already. The two
    // must therefore be different textures.
    gpu_resource_barrier b;
    b.transition = {src, gpu_resource_barrier_all_subresources, gpu_state_render_target,
                    gpu_state_pixel_shader_resource};
    list->resource_barrier(1, &b);
    list->om_set_render_targets(1, &rtv, false, nullptr);
    // The sampler heap may not exist. These shaders don't need it, since the scaled blit's sampler
    // is part of its root signature.
    gpu_descriptor_heap* heaps[2] = {g.srv_heap, g.sampler_heap};
    list->set_descriptor_heaps(g.sampler_heap ? 2 : 1, heaps);
    // From here the list carries this blit's pipeline, root signature, target, viewport and
    // scissor. Nothing restores the earlier ones, so the next draw has to set its own.
    list->set_pipeline_state(pso);
    list->set_graphics_root_signature(rs);
    list->set_graphics_root_32bit_constants(0, constant_count, constants, 0);
    list->set_graphics_root_descriptor_table(1, table);
    // The viewport maps the triangle onto the destination rectangle, and the scissor stops it from
    // touching pixels outside.
    const gpu_viewport vp{float(dst_x), float(dst_y), float(dst_w), float(dst_h), 0, 1};
    const gpu_rect sc{int32_t(dst_x), int32_t(dst_y), int32_t(uint64_t(dst_x) + dst_w),
                      int32_t(uint64_t(dst_y) + dst_h)};
    list->rs_set_viewports(1, &vp);
    list->rs_set_scissor_rects(1, &sc);
    list->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
    list->draw_instanced(3, 1, 0, 0);
    b.transition = {src, gpu_resource_barrier_all_subresources, gpu_state_pixel_shader_resource,
                    gpu_state_render_target};
    list->resource_barrier(1, &b);
    return true;
}

// A copy of the box (x, y, w, h) of one surface to (dx, dy) of another.
void record_copy(ld_state& g, uint32_t src_slot, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t dst_slot,
                 uint32_t dx, uint32_t dy)
{
    // Source and destination must be different slots, as one texture can't be copy source and copy
    // destination at once; both callers refuse equal slots first. They also make sure that the
    // formats match and the box fits, which isn't checked here. Both textures return to the render
    // target state.
    gpu_resource* src = g.surfaces[src_slot].texture;
    gpu_resource* dst = g.surfaces[dst_slot].texture;
    gpu_resource_barrier b[2];
    b[0].transition = {src, gpu_resource_barrier_all_subresources, gpu_state_render_target, gpu_state_copy_source};
    b[1].transition = {dst, gpu_resource_barrier_all_subresources, gpu_state_render_target, gpu_state_copy_dest};
    g.list->resource_barrier(2, b);
    gpu_texture_copy_location to, from;
    to.resource = dst;
    from.resource = src;
    const gpu_box box{x, y, 0, x + w, y + h, 1};
    g.list->copy_texture_region(&to, dx, dy, 0, &from, &box);
    b[0].transition = {src, gpu_resource_barrier_all_subresources, gpu_state_copy_source, gpu_state_render_target};
    b[1].transition = {dst, gpu_resource_barrier_all_subresources, gpu_state_copy_dest, gpu_state_render_target};
    g.list->resource_barrier(2, b);
}

} // namespace

HOST_STATE_UNIT(rsx_ld_blit, host_floor::renderer, blit_reset);

// Records that a slot's contents were replaced by a copy. Call it after the copy or draw is
// recorded. The generation comes from a counter shared by all surfaces, so the newest write to any
// marked slot has the highest number, and copy_generation equals generation until something else
// advances the latter.
void ld_mark_copy(uint32_t slot)
{
    ld_state& g = ld_g();
    if (slot >= LD_SURFACES)
        return;
    ld_surface& sf = g.surfaces[slot];
    ++sf.changes;
    sf.generation = ++g.ctr.surface_generation;
    sf.copy_generation = sf.generation;
    sf.content = LD_CONTENT_COPY;
    ld_surface_touch(g, slot);
}

// Finds the first slot, in slot order, that holds the whole rectangle, and writes the rectangle's
// corner within it to *x and *y. On -1 both are left untouched. The pitch is the caller's; the
// surface's own isn't compared.
int32_t ld_find_surface_rect(uint32_t location, uint32_t offset, uint32_t pitch, uint32_t width, uint32_t height,
                             uint32_t* x, uint32_t* y)
{
    const ld_state& g = ld_g();
    if (pitch == 0)
        return -1;
    for (uint32_t i = 0; i < g.surface_count && i < LD_SURFACES; ++i) {
        const ld_surface& sf = g.surfaces[i];
        if (!sf.texture || sf.location != location || sf.offset > offset)
            continue;
        const uint32_t rel = offset - sf.offset;
        // The byte distance splits into rows and a remainder, at four bytes a pixel. With pitch
        // 5120, a distance of 10256 is row 2 and 16 bytes, so column 4. 64-bit values keep the
        // sums below from wrapping for huge sizes.
        const uint64_t rx = (rel % pitch) / 4, ry = rel / pitch;
        if (sf.width >= rx + width && sf.height >= ry + height) {
            *x = uint32_t(rx);
            *y = uint32_t(ry);
            return int32_t(i);
        }
    }
    return -1;
}

// Copies a rectangle between surfaces without scaling. Returns 1 when the copy was recorded, 0
// when there was nothing to do (not initialised, or a zero size or pitch), -1 with no source
// surface, -2 with no destination, -3 when the destination is too small, -4 when both are the same
// surface and -5 when the formats differ.
int rsx_live_draw_blit(uint32_t src_location, uint32_t src_offset, uint32_t src_pitch, uint32_t dst_location,
                       uint32_t dst_offset, uint32_t dst_pitch, uint32_t width, uint32_t height)
{
    ld_state& g = ld_g();
    if (!g.initialised)
        return 0;
    ld_guest_scope turn;
    int result = 0;
    int32_t dst = -1;
    // `initialised` is tested again because the first test ran before the turn was taken.
    if (width && height && src_pitch && dst_pitch && g.initialised) {
        uint32_t x = 0, y = 0, dx = 0, dy = 0;
        const int32_t src = ld_find_surface_rect(src_location, src_offset, src_pitch, width, height, &x, &y);
        if (src < 0) {
            result = -1;
        } else {
            ld_surface_touch(g, uint32_t(src));
            dst = ld_find_surface_rect(dst_location, dst_offset, dst_pitch, width, height, &dx, &dy);
            if (dst < 0) {
                // No surface holds the destination, so one is asked for that starts at dst_offset,
                // as wide as the pitch: 5120 bytes give 1280 pixels. The copy then lands at its
                // corner, and the size is checked because the slot returned may be smaller than
                // the rectangle.
                dst = ld_surface_get(dst_location, dst_offset, dst_pitch / 4, height, g.surfaces[src].format);
                dx = dy = 0;
                if (dst < 0)
                    result = -2;
                else if (g.surfaces[dst].width < width || g.surfaces[dst].height < height)
                    result = -3;
            }
            if (result == 0) {
                // These checks come after both ways of finding the destination, since either may
                // return the source slot or a surface of another format, and record_copy handles
                // neither.
                if (dst == src)
                    result = -4;
                else if (g.surfaces[dst].format != g.surfaces[src].format)
                    result = -5;
            }
            if (result == 0) {
                record_copy(g, uint32_t(src), x, y, width, height, uint32_t(dst), dx, dy);
                ld_mark_copy(uint32_t(dst));
                result = 1;
            }
        }
    }
    // Refused blits are logged too, with their result code, so the log shows why one did not reach
    // the GPU.
    if (std::FILE* log = ld_draw_log_file()) {
        host_file_printf(log, "#blit,%u,%u:0x%X/%u,%u:0x%X/%u,%ux%u,gpu=%d\n", g.ctr.frames, src_location, src_offset,
                         src_pitch, dst_location, dst_offset, dst_pitch, width, height, result);
        std::fflush(log);
        const char* folder = s_sw.blit_dump.text();
        if (result == 1 && s.blit_dumps < 4 && folder && *folder) {
            // The search needs somewhere to write the corner, but only the slot is used: the
            // picture shows the whole surface, not just the copied rectangle.
            uint32_t fx, fy;
            const int32_t shown = ld_find_surface_rect(dst_location, dst_offset, dst_pitch, width, height, &fx, &fy);
            if (shown >= 0) {
                host_make_dirs(folder);
                char path[1024];
                std::snprintf(path, sizeof path, "%s/blit_f%06u_%u_dst%08X.ppm", folder, g.ctr.frames, s.blit_dumps,
                              g.surfaces[shown].offset);
                // The dump flushes the list, so the copy recorded above has run by the time the
                // pixels are read.
                ld_dump_surface_ppm(path, &g.surfaces[shown]);
            }
            ++s.blit_dumps;
        }
    } else {
        // A closed log rearms the count, so each time the log is opened up to four more pictures
        // can be written.
        s.blit_dumps = 0;
    }
    return result;
}

// Resolves part of a surface into the surface behind a display buffer. ds_dx and dt_dy are source
// steps per destination pixel with 20 fraction bits, 0x100000 being 1.0. Returns 1 when a copy or
// draw was recorded and 0 when nothing was.
int rsx_live_draw_resolve_blit(uint32_t src_location, uint32_t src_offset, uint32_t src_pitch, uint32_t ds_dx,
                               uint32_t dt_dy, uint32_t dst_location, uint32_t dst_offset, uint32_t dst_pitch,
                               uint32_t clip_x, uint32_t clip_y, uint32_t out_width, uint32_t out_height)
{
    ld_state& g = ld_g();
    if (!g.initialised || !src_pitch || !ds_dx || !dt_dy || !dst_pitch)
        return 0;
    ld_guest_scope turn;
    if (!g.initialised || g.surface_count == 0)
        return 0;
    // The source: the highest slot start at or below the offset whose row lies
    // within twice its height.
    int32_t src = -1;
    for (uint32_t i = 0; i < g.surface_count && i < LD_SURFACES; ++i) {
        const ld_surface& sf = g.surfaces[i];
        if (!sf.texture || sf.location != src_location || sf.offset > src_offset)
            continue;
        // The limit is twice the height, so the row found may lie below the surface's last one;
        // the whole-factor path refuses that case further down. The 64-bit constant keeps the
        // doubling from wrapping.
        if ((src_offset - sf.offset) / src_pitch >= 2ull * sf.height)
            continue;
        // Surfaces can overlap in guest memory, and the one starting nearest below the address
        // wins. At equal offsets the later slot replaces the earlier one.
        if (src < 0 || sf.offset >= g.surfaces[src].offset)
            src = int32_t(i);
    }
    if (src < 0)
        return 0;
    const ld_surface& ss = g.surfaces[src];
    const uint32_t rel_src = src_offset - ss.offset;
    const uint32_t x = (rel_src % src_pitch) / 4, y = rel_src / src_pitch;
    const ld_display_buffer* db = nullptr;
    // The destination must fall inside a valid display buffer's memory, pitch times height bytes
    // from its offset. The end is computed in 64 bits so that a buffer near the top of the range
    // doesn't wrap.
    for (const ld_display_buffer& b : g.display_buffers)
        if (b.valid && b.location == dst_location && b.offset <= dst_offset && b.pitch &&
            uint64_t(dst_offset) < uint64_t(b.offset) + uint64_t(b.pitch) * b.height) {
            db = &b;
            break;
        }
    if (!db)
        return 0;
    const uint32_t rel = dst_offset - db->offset;
    // The address inside the buffer and the clip corner both move the destination. With pitch
    // 5120, an offset of 10280 bytes is 2 rows and 10 pixels, so a clip corner of (0, 0) gives
    // (10, 2).
    const uint64_t dx = uint64_t(clip_x) + (rel % db->pitch) / 4, dy = uint64_t(clip_y) + rel / db->pitch;
    ld_surface_touch(g, uint32_t(src));
    // The surface is requested at the display buffer's start and full size, not at dst_offset, so
    // resolves to different parts of one buffer gather in one surface. Getting the source slot
    // back is refused, because a texture can't be read and drawn to at once.
    const int32_t dst = ld_surface_get(dst_location, db->offset, db->width, db->height, ss.format);
    if (dst < 0 || dst == src)
        return 0;
    const ld_surface& ds = g.surfaces[dst];
    // Only equal whole steps of at least 1 avoid filtering. 0x100000 is a plain copy and 0x200000
    // averages 2 by 2 boxes, while 0x180000 (1.5), 0x080000 (0.5) or unequal steps take the scaled
    // path.
    const bool scaled = ds_dx != dt_dy || (ds_dx & 0xFFFFF) != 0 || ds_dx < 0x100000;
    if (scaled) {
        if (dx >= ds.width || dy >= ds.height)
            return 0;
        // Source extent in pixels: a step of 0x180000 over 640 pixels spans 960. The product needs
        // 64 bits, since already 0x180000 times 4096 exceeds 32.
        const double sw = double(uint64_t(ds_dx) * out_width) / double(1u << 20);
        const double sh = double(uint64_t(dt_dy) * out_height) / double(1u << 20);
        const uint32_t w = uint32_t(std::min<uint64_t>(out_width, ds.width - dx));
        const uint32_t h = uint32_t(std::min<uint64_t>(out_height, ds.height - dy));
        // ld_scaled_blit marks the destination as a copy itself. It draws with a pipeline for the
        // destination's format, so this path, unlike the one below, accepts surfaces of different
        // formats.
        return ld_scaled_blit(uint32_t(src), float(x), float(y), float(sw), float(sh), uint32_t(dst), uint32_t(dx),
                              uint32_t(dy), w, h);
    }
    const uint32_t k = ds_dx >> 20;
    // Checked before the subtractions below, which are unsigned and would wrap if a corner lay
    // outside its surface.
    if (ds.format != ss.format || dx >= ds.width || dy >= ds.height || x >= ss.width || y >= ss.height)
        return 0;
    // The width is cut to what the destination holds, then to the whole boxes the source can fill.
    // With k = 2, x = 0 and a source 1280 wide, 800 requested pixels would need 1600 columns, so n
    // becomes 640. A partial box at the edge is dropped.
    uint64_t n = std::min<uint64_t>(out_width, ds.width - dx);
    if (x + n * k > ss.width)
        n = (ss.width - x) / k;
    uint64_t m = std::min<uint64_t>(out_height, ds.height - dy);
    if (y + m * k > ss.height)
        m = (ss.height - y) / k;
    // Fewer than k columns or rows left in the source give zero boxes, and there is nothing to
    // draw.
    if (n == 0 || m == 0)
        return 0;
    if (k >= 2) {
        if (!ld_downsample(uint32_t(src), x, y, k, uint32_t(dst), uint32_t(dx), uint32_t(dy), uint32_t(n),
                           uint32_t(m)))
            return 0;
        // ld_downsample leaves the marking to its caller, unlike ld_scaled_blit, so it is done
        // here and only after success.
        ld_mark_copy(uint32_t(dst));
        return 1;
    }
    record_copy(g, uint32_t(src), x, y, uint32_t(n), uint32_t(m), uint32_t(dst), uint32_t(dx), uint32_t(dy));
    ld_mark_copy(uint32_t(dst));
    if (std::FILE* log = ld_draw_log_file()) {
        host_file_printf(log, "#resolve,%u,%u:0x%X,%u:0x%X,%u,%u,%ux%u\n", g.ctr.frames, src_location, src_offset,
                         dst_location, dst_offset, x, y, uint32_t(n), uint32_t(m));
        std::fflush(log);
    }
    return 1;
}

// Remembers which surface feeds a display buffer, without copying anything. Both offsets must
// equal the starts of the buffer and the surface; addresses inside them don't count. The first
// pair that matches is taken.
void rsx_live_draw_note_resolve(uint32_t src_location, uint32_t src_offset, uint32_t dst_location,
                                uint32_t dst_offset)
{
    ld_state& g = ld_g();
    if (!g.initialised)
        return;
    ld_guest_scope turn;
    for (uint32_t b = 0; b < LD_DISPLAY_BUFFERS; ++b) {
        ld_display_buffer& db = g.display_buffers[b];
        if (!db.valid || db.location != dst_location || db.offset != dst_offset)
            continue;
        for (uint32_t i = 0; i < g.surface_count && i < LD_SURFACES; ++i) {
            const ld_surface& sf = g.surfaces[i];
            if (!sf.texture || sf.location != src_location || sf.offset != src_offset)
                continue;
            // Logged only when the source changes, so repeating the same resolve adds no lines.
            // The field holds the slot plus one, as the comparison shows.
            if (db.source_surface != i + 1)
                host_log(rsx_alt_log_live_draw, "display buffer %u resolves from surface %u (0x%X)\n", b, i,
                         sf.offset);
            db.source_surface = i + 1;
            return;
        }
    }
}

// Draws a source rectangle, in pixels and possibly fractional, stretched over a rectangle of any
// render target view. It doesn't mark the destination, since the view need not belong to a surface
// slot; ld_scaled_blit adds that. Returns 1 when the draw was recorded.
int ld_scaled_blit_to(uint32_t src_slot, float src_x, float src_y, float src_w, float src_h,
                      gpu_cpu_descriptor_handle dst_rtv, uint32_t dst_format, uint32_t dst_x, uint32_t dst_y,
                      uint32_t dst_w, uint32_t dst_h)
{
    ld_state& g = ld_g();
    if (src_slot >= LD_SURFACES || !g.device || !g.list || !dst_rtv.ptr)
        return 0;
    const ld_surface& ss = g.surfaces[src_slot];
    if (!ss.texture || !ss.width || !ss.height || !dst_w || !dst_h)
        return 0;
    // Must run before the cache is searched, otherwise a pipeline made on an earlier device could
    // be picked.
    follow_device(g);
    gpu_pipeline_state* pso = nullptr;
    for (const sblit_pipeline& p : s.sblit_pso)
        if (p.pso && p.format == dst_format) {
            pso = p.pso;
            break;
        }
    bool transient = false;
    if (!pso) {
        // Shared by the pipelines of all formats and kept even if the shaders or the pipeline fail
        // below, so a later attempt reuses it.
        if (!s.sblit_rs) {
            s.sblit_rs = make_root_signature(g.device, 4, gpu_shader_visibility_vertex, true);
            if (!s.sblit_rs)
                return 0;
        }
        gpu_blob* why = nullptr;
        gpu_blob* vs = compile(SCALED_BLIT_HLSL, "scaled_blit", "vs", "vs_5_0", 0, &why);
        // Warnings from a vertex shader that compiled are dropped here, because the next compile
        // overwrites the pointer. If the vertex shader failed, its message is kept for the log and
        // the pixel shader is not tried.
        if (vs && why) {
            why->release();
            why = nullptr;
        }
        gpu_blob* ps = vs ? compile(SCALED_BLIT_HLSL, "scaled_blit", "ps", "ps_5_0", 0, &why) : nullptr;
        if (!vs || !ps) {
            host_log(rsx_alt_log_scaled_blit, "shader compile failed: %s\n", error_text(why).c_str());
            for (gpu_blob* b : {vs, ps, why})
                if (b)
                    b->release();
            return 0;
        }
        if (why)
            why->release();
        const gpu_result r = make_pipeline(g.device, s.sblit_rs, vs, ps, gpu_format(dst_format), &pso);
        vs->release();
        ps->release();
        if (gpu_failed(r) || !pso) {
            host_log(rsx_alt_log_scaled_blit, "PSO failed hr=0x%08lX\n", (unsigned long)uint32_t(r));
            return 0;
        }
        // Assumed to have no place in the cache until a free entry is found. Once stored, the
        // reference belongs to the cache and must not be released at the end of this call.
        transient = true;
        for (sblit_pipeline& p : s.sblit_pso)
            if (!p.pso) {
                p = {dst_format, pso};
                transient = false;
                break;
            }
    }
    const float W = float(ss.width), H = float(ss.height);
    // Pixels become texture coordinates. On a source 1280 wide, src_x = 320 and src_w = 640 give
    // 0.25 to 0.75.
    const float r[4] = {src_x / W, src_y / H, (src_x + src_w) / W, (src_y + src_h) / H};
    const bool drawn = record_surface_draw(g, src_slot, dst_rtv, s.sblit_rs, pso, r, 4, dst_x, dst_y, dst_w, dst_h);
    // A recorded list keeps what it names alive: a pipeline with no entry left
    // serves this one blit.
    if (transient)
        pso->release();
    return drawn ? 1 : 0;
}

// The slot-to-slot form: it finds the destination's view and format, and marks the slot only when
// the draw was recorded, so a failed blit leaves its generation alone.
int ld_scaled_blit(uint32_t src_slot, float src_x, float src_y, float src_w, float src_h, uint32_t dst_slot,
                   uint32_t dst_x, uint32_t dst_y, uint32_t dst_w, uint32_t dst_h)
{
    ld_state& g = ld_g();
    if (src_slot >= LD_SURFACES || dst_slot >= LD_SURFACES || !g.device || !g.list)
        return 0;
    const ld_surface& ds = g.surfaces[dst_slot];
    if (!ds.texture)
        return 0;
    if (!ld_scaled_blit_to(src_slot, src_x, src_y, src_w, src_h, ld_rtv(g, LD_RTV_SURFACE + dst_slot), ds.format,
                           dst_x, dst_y, dst_w, dst_h))
        return 0;
    ld_mark_copy(dst_slot);
    if (s.scaled_blits++ < 4)
        host_log(rsx_alt_log_scaled_blit, "surf %u (%.0f,%.0f %.0fx%.0f) -> surf %u (%u,%u %ux%u)\n", src_slot, src_x,
                 src_y, src_w, src_h, dst_slot, dst_x, dst_y, dst_w, dst_h);
    return 1;
}

// Draws width by height pixels, each the mean of a factor by factor box starting at (src_x,
// src_y). The caller guarantees a non-zero factor and boxes inside the source, and calls
// ld_mark_copy afterwards.
int ld_downsample(uint32_t src_slot, uint32_t src_x, uint32_t src_y, uint32_t factor, uint32_t dst_slot,
                  uint32_t dst_x, uint32_t dst_y, uint32_t width, uint32_t height)
{
    ld_state& g = ld_g();
    if (src_slot >= LD_SURFACES || dst_slot >= LD_SURFACES || !g.device || !g.list ||
        !g.surfaces[src_slot].texture || !g.surfaces[dst_slot].texture)
        return 0;
    const uint32_t format = g.surfaces[dst_slot].format;
    int entry = -1, free_entry = -1;
    // Looks for the format's pipeline and, on the way, remembers the first free entry, so one pass
    // serves both the hit and the miss.
    for (int i = 0; i < int(LD_DOWNSAMPLE_PIPELINES); ++i) {
        if (g.downsample_pso[i] && g.downsample_format[i] == format) {
            entry = i;
            break;
        }
        if (!g.downsample_pso[i] && free_entry < 0)
            free_entry = i;
    }
    if (entry < 0) {
        // With the table full of other formats the downsample is refused; there is no one-time
        // pipeline as in ld_scaled_blit_to.
        if (free_entry < 0)
            return 0;
        // Starts as a failure so that a shader or root signature that couldn't be made ends in the
        // same log and return as a failed pipeline.
        gpu_result r = gpu_e_fail;
        gpu_blob* why = nullptr;
        gpu_blob* vs = compile(DOWNSAMPLE_HLSL, "ld_downsample", "vs", "vs_5_0", 0, &why);
        if (why)
            why->release(), why = nullptr;
        gpu_blob* ps = vs ? compile(DOWNSAMPLE_HLSL, "ld_downsample", "ps", "ps_5_0", 0, &why) : nullptr;
        if (why)
            why->release(), why = nullptr;
        if (vs && ps && !g.downsample_root_signature)
            g.downsample_root_signature = make_root_signature(g.device, 5, gpu_shader_visibility_pixel, false);
        gpu_pipeline_state* pso = nullptr;
        if (vs && ps && g.downsample_root_signature)
            r = make_pipeline(g.device, g.downsample_root_signature, vs, ps, gpu_format(format), &pso);
        // The bytecode is needed only while the pipeline is created, so it is released whatever
        // the outcome.
        if (vs)
            vs->release();
        if (ps)
            ps->release();
        if (gpu_failed(r) || !pso) {
            if (s.downsample_failed.take())
                host_log(rsx_alt_log_live_draw, "downsample pipeline for format %u failed hr=0x%08lX\n", format,
                         (unsigned long)uint32_t(r));
            return 0;
        }
        // The entry is filled only after success, so a failure leaves it free and the next call
        // tries again.
        g.downsample_pso[free_entry] = pso;
        g.downsample_format[free_entry] = format;
        entry = free_entry;
    }
    // The order follows the shader's cbuffer: so, dorg, then k. The five values sit next to each
    // other because two uint2 fill the first register and k begins the second.
    const uint32_t constants[5] = {src_x, src_y, dst_x, dst_y, factor};
    return record_surface_draw(g, src_slot, ld_rtv(g, LD_RTV_SURFACE + dst_slot), g.downsample_root_signature,
                               g.downsample_pso[entry],
                               constants, 5, dst_x, dst_y, width, height)
               ? 1
               : 0;
}

namespace {

// The read-back behind both dumps: into a file at `path`, or through `write`.
int64_t dump_surface(const char* path, const ld_surface* surface, ld_ppm_writer write, void* ctx)
{
    // Returns the number of pixels that aren't black, so 0 is a fully black picture, and -1 when
    // nothing could be read. Submits the renderer's list, so work recorded earlier runs too.
    ld_state& g = ld_g();
    if (!surface || !surface->texture || !surface->width || !surface->height || !g.device || !g.list)
        return -1;
    const bool half = surface->format == gpu_format_r16g16b16a16_float;
    const uint32_t texel = half ? 8 : 4;
    // Rows in a copy to a buffer must start at multiples of 256 bytes: 500 pixels of 4 bytes are
    // 2000, rounded up to 2048. The reading loop steps by this pitch, not by the width.
    const uint32_t pitch = (surface->width * texel + 255) & ~255u;
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_buffer;
    d.width = uint64_t(pitch) * surface->height;
    d.layout = gpu_texture_layout_row_major;
    gpu_resource* rb = nullptr;
    if (gpu_failed(g.device->create_committed_resource(gpu_heap_properties{gpu_heap_type_readback}, gpu_heap_flag_none,
                                                        d, gpu_state_copy_dest, nullptr, &rb)) ||
        !rb)
        return -1;
    gpu_resource_barrier b;
    b.transition = {surface->texture, gpu_resource_barrier_all_subresources, gpu_state_render_target,
                    gpu_state_copy_source};
    g.list->resource_barrier(1, &b);
    gpu_texture_copy_location to, from;
    to.resource = rb;
    to.type = gpu_texture_copy_type_placed_footprint;
    to.placed_footprint.offset = 0;
    to.placed_footprint.footprint = {gpu_format(surface->format), surface->width, surface->height, 1, pitch};
    from.resource = surface->texture;
    from.subresource_index = 0;
    g.list->copy_texture_region(&to, 0, 0, 0, &from, nullptr);
    // Put back before the flush, so later work finds the surface in the render target state it
    // expects.
    b.transition = {surface->texture, gpu_resource_barrier_all_subresources, gpu_state_copy_source,
                    gpu_state_render_target};
    g.list->resource_barrier(1, &b);
    // The copy is only recorded until now; the buffer can't be mapped for its contents before the
    // list has run.
    ld_flush();
    void* mapped = nullptr;
    // A flush that stopped the renderer leaves the copy undone: nothing to read.
    if (!g.initialised || gpu_failed(rb->map(0, nullptr, &mapped)) || !mapped) {
        rb->release();
        return -1;
    }
    const uint8_t* px = static_cast<const uint8_t*>(mapped);
    {
        // Sixteen raw bytes from a quarter of the way in and down, logged before any conversion.
        // They stay inside the row because the pitch is at least 256.
        const uint8_t* probe = px + uint64_t(surface->height / 4) * pitch + uint64_t(surface->width / 4) * texel;
        char bytes[16 * 3 + 1] = {};
        for (int i = 0; i < 16; ++i)
            std::snprintf(bytes + 3 * i, 4, " %02X", probe[i]);
        host_log(rsx_alt_log_dump_raw, "%s fmt=%d texel=%u bytes:%s\n", path ? path : "", int(surface->format), texel,
                 bytes);
    }
    // A file that can't be opened doesn't fail the dump: the pixels are still counted and hashed,
    // and only the "wrote" line is missing.
    std::FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (f)
        host_file_printf(f, "P6\n%u %u\n255\n", surface->width, surface->height);
    bool writing = write != nullptr;
    if (writing) {
        char head[48];
        const int n = std::snprintf(head, sizeof head, "P6\n%u %u\n255\n", surface->width, surface->height);
        // The first false from `write` ends the writing for good, but the loop below goes on, so
        // the count and the fingerprint still cover the whole picture.
        writing = write(ctx, head, size_t(n));
    }
    // Covers the converted RGB rows in order, without the header or the padding, so the size isn't
    // part of it: two black pictures with equal pixel counts get the same value.
    uint64_t hash = RSX_ALT_FNV_BASIS;
    int64_t nonblack = 0;
    std::string row(size_t(surface->width) * 3, '\0');
    for (uint32_t y = 0; y < surface->height; ++y) {
        const uint8_t* src = px + uint64_t(y) * pitch;
        for (uint32_t x = 0; x < surface->width; ++x) {
            uint8_t rgb[3];
            ld_dump_texel_rgb(src + uint64_t(x) * texel, half ? 1 : 0, rgb);
            std::memcpy(&row[size_t(x) * 3], rgb, 3);
            nonblack += (rgb[0] | rgb[1] | rgb[2]) != 0;
        }
        hash = rsx_alt_fnv1a_bytes(reinterpret_cast<const uint8_t*>(row.data()), row.size(), hash);
        if (f)
            std::fwrite(row.data(), 1, row.size(), f);
        if (writing)
            writing = write(ctx, row.data(), row.size());
    }
    g.ctr.last_dump_fingerprint = hash;
    if (f) {
        std::fclose(f);
        host_log(rsx_alt_log_live_draw, "wrote %s\n", path);
    }
    rb->unmap(0, nullptr);
    rb->release();
    return nonblack;
}

}  // namespace

int64_t ld_dump_surface_ppm(const char* path, const ld_surface* surface)
{
    return dump_surface(path, surface, nullptr, nullptr);
}

// A missing writer is refused before anything is recorded or flushed.
int64_t ld_dump_surface_ppm_to(const ld_surface* surface, ld_ppm_writer write, void* ctx)
{
    return write ? dump_surface(nullptr, surface, write, ctx) : -1;
}
