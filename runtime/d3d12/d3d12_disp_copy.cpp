// Copies of the back buffer. On the console the display buffer is ordinary
// memory: a title samples what it drew so far, draws a picture into a corner
// and reads it back, or draws a frame over the last one without clearing. Here
// the display is a swap-chain buffer that cannot be sampled while it is the
// target and that alternates from frame to frame, so draws read copies of it:
// the display copy, the frame copy, the sub-viewport captures, and the kept
// pictures of each display surface that a frame without a colour clear starts
// from. Every copy is recorded into the replay's command list.
#include "runtime/d3d12/d3d12_disp_copy.h"

#include "runtime/d3d12/d3d12_defer.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"

#include <algorithm>
#include <cstdio>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct disp_copy_switch_table {
    host_switch subvp_rtt{"SUBVP_RTT", host_switch_kind::integer, host_floor::renderer, "0",
                          "nonzero: the rectangles drawn with small viewports are captured for later draws"};
    host_switch screencopy_dump{"SCREENCOPY_DUMP", host_switch_kind::integer, host_floor::renderer, "0",
                                "nonzero: the frame copy is also dumped as \"screencopy\" (with back-buffer dumps)"};
};
HOST_SWITCHES(disp_copy_switch_table) s_switch;

constexpr uint32_t SUBVP_REPORTS = 8;

struct disp_copy_switches {
    int screen_as_tex = -1;     // SCREEN_AS_TEX, `atoi`
    int screencopy_dump = -1;   // SCREENCOPY_DUMP, `atoi`
    int subvp_rtt = -1;         // SUBVP_RTT, `atoi`
};
disp_copy_switches s_dc;
host_log_first s_subvp_lines{SUBVP_REPORTS};

// An integer switch as `atoi` reads it (`unset` when it is not set), cached.
int int_switch(int* cached, const host_switch& sw, int unset = 0)
{
    if (*cached < 0)
        *cached = sw.on() ? int(std::clamp<int64_t>(sw.int_or(10, 0), INT32_MIN, INT32_MAX)) : unset;
    return *cached;
}

uint64_t frames_now()
{
    return s_rd.d3d.frame_count.load(std::memory_order_relaxed);
}

template <class T>
void release(T*& o)
{
    if (o)
        o->release();
    o = nullptr;
}

gpu_resource_barrier transition(gpu_resource* r, gpu_resource_states before, gpu_resource_states after)
{
    gpu_resource_barrier b;
    b.transition = {r, gpu_resource_barrier_all_subresources, before, after};
    return b;
}

// A plain 2D texture of one mip and one sample on the default heap.
gpu_resource* make_texture(uint32_t width, uint32_t height, gpu_format format, gpu_resource_states state)
{
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_texture2d;
    d.width = width;
    d.height = height;
    d.format = format;
    gpu_resource* r = nullptr;
    if (gpu_failed(s_rd.d3d.device->create_committed_resource({gpu_heap_type_default}, gpu_heap_flag_none, d, state,
                                                            nullptr, &r)))
        return nullptr;
    return r;
}

// A texture like the first back buffer (its size and format), when there is one.
gpu_resource* like_back_buffer(gpu_resource_states state)
{
    d3d12_renderer& rd = s_rd;
    if (!rd.d3d.device || !rd.d3d.back_buffers[0])
        return nullptr;
    const gpu_resource_desc bb = rd.d3d.back_buffers[0]->get_desc();
    return make_texture(uint32_t(bb.width), bb.height, bb.format, state);
}

bool same_shape(gpu_resource* a, gpu_resource* b)
{
    const gpu_resource_desc x = a->get_desc();
    const gpu_resource_desc y = b->get_desc();
    return x.width == y.width && x.height == y.height && x.format == y.format;
}

// A copy of the whole back buffer into a texture kept in the pixel-shader
// resource state between uses.
void copy_from_back_buffer(gpu_resource* dst, uint32_t index)
{
    d3d12_renderer& rd = s_rd;
    gpu_resource* back = rd.d3d.back_buffers[index & 1];
    if (!back || !same_shape(dst, back))
        return;
    gpu_command_list* cl = rd.d3d.cmd_list;
    gpu_resource_barrier b[2] = {transition(back, gpu_state_render_target, gpu_state_copy_source),
                                 transition(dst, gpu_state_pixel_shader_resource, gpu_state_copy_dest)};
    cl->resource_barrier(2, b);
    cl->copy_resource(dst, back);
    b[0] = transition(back, gpu_state_copy_source, gpu_state_render_target);
    b[1] = transition(dst, gpu_state_copy_dest, gpu_state_pixel_shader_resource);
    cl->resource_barrier(2, b);
}

// SCREENCOPY_DUMP: the frame copy into a readback buffer of its own, written
// as "screencopy" once the list has run.
void stage_screen_copy_dump()
{
    d3d12_renderer& rd = s_rd;
    d3d12_back_buffer_copies& c = rd.copies;
    if (!int_switch(&s_dc.screencopy_dump, s_switch.screencopy_dump) || !rd.d3d.dump_readback)
        return;
    const gpu_resource_desc sd = c.screen_copy->get_desc();
    const uint32_t pitch = (uint32_t(sd.width) * 4 + 255) & ~255u;
    if (!c.sc_readback) {
        gpu_resource_desc d;
        d.dimension = gpu_resource_dimension_buffer;
        d.width = uint64_t(pitch) * sd.height;
        d.layout = gpu_texture_layout_row_major;
        if (gpu_failed(rd.d3d.device->create_committed_resource({gpu_heap_type_readback}, gpu_heap_flag_none, d,
                                                               gpu_state_copy_dest, nullptr, &c.sc_readback))) {
            c.sc_readback = nullptr;
            return;
        }
        c.sc_pitch = pitch;
    }
    gpu_command_list* cl = rd.d3d.cmd_list;
    gpu_resource_barrier b = transition(c.screen_copy, gpu_state_pixel_shader_resource, gpu_state_copy_source);
    cl->resource_barrier(1, &b);
    gpu_texture_copy_location dst;
    dst.resource = c.sc_readback;
    dst.type = gpu_texture_copy_type_placed_footprint;
    dst.placed_footprint.offset = 0;
    dst.placed_footprint.footprint = {gpu_format_r8g8b8a8_unorm, uint32_t(sd.width), sd.height, 1, c.sc_pitch};
    gpu_texture_copy_location src;
    src.resource = c.screen_copy;
    src.subresource_index = 0;
    cl->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
    b = transition(c.screen_copy, gpu_state_copy_source, gpu_state_pixel_shader_resource);
    cl->resource_barrier(1, &b);
    c.sc_dump_pending = 1;
}

} // namespace

gpu_resource* d3d12_disp_copy_for_sampling()
{
    d3d12_back_buffer_copies& c = s_rd.copies;
    if (!c.disp_copy)
        c.disp_copy = like_back_buffer(gpu_state_pixel_shader_resource);
    return c.disp_copy;
}

void d3d12_disp_copy_make(uint32_t back_buffer_index)
{
    if (!s_rd.d3d.cmd_list)
        return;
    if (gpu_resource* copy = d3d12_disp_copy_for_sampling())
        copy_from_back_buffer(copy, back_buffer_index);
}

void screen_copy_capture(uint32_t back_buffer_index)
{
    d3d12_renderer& rd = s_rd;
    d3d12_back_buffer_copies& c = rd.copies;
    if (int_switch(&s_dc.screen_as_tex, d3d12_switch_screen_as_tex(), 1) == 0 || !rd.d3d.device || !rd.d3d.cmd_list)
        return;
    if (!c.screen_copy) {
        c.screen_copy = make_texture(rd.d3d.width, rd.d3d.height, gpu_format_r8g8b8a8_unorm,
                                     gpu_state_pixel_shader_resource);
        if (!c.screen_copy)
            return;
        c.screen_copy->set_name("frame copy");
    }
    copy_from_back_buffer(c.screen_copy, back_buffer_index);
    stage_screen_copy_dump();
}

gpu_resource* d3d12_screen_copy_get()
{
    return s_rd.copies.screen_copy;
}

void d3d12_subvp_capture_add(uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    d3d12_back_buffer_copies& c = s_rd.copies;
    for (uint32_t i = 0; i < c.subvp_n; ++i) {
        if (c.subvp[i].width == width && c.subvp[i].height == height) {
            c.subvp[i].x = x;
            c.subvp[i].y = y;
            return;
        }
    }
    if (c.subvp_n < D3D12_SUBVP_MAX)
        c.subvp[c.subvp_n++] = d3d12_subvp_entry{nullptr, x, y, width, height};
}

void d3d12_subvp_captures_make(uint32_t back_buffer_index)
{
    d3d12_renderer& rd = s_rd;
    d3d12_back_buffer_copies& c = rd.copies;
    gpu_resource* back = rd.d3d.back_buffers[back_buffer_index & 1];
    if (!int_switch(&s_dc.subvp_rtt, s_switch.subvp_rtt) || !rd.d3d.device || !rd.d3d.cmd_list || !back)
        return;
    gpu_command_list* cl = rd.d3d.cmd_list;
    for (uint32_t i = 0; i < c.subvp_n; ++i) {
        d3d12_subvp_entry& e = c.subvp[i];
        // The box in 64 bits: a guest rectangle may lie past the back buffer's
        // edge, or its x + width may not fit in 32 bits.
        const uint64_t right = std::min<uint64_t>(uint64_t(e.x) + e.width, rd.d3d.width);
        const uint64_t bottom = std::min<uint64_t>(uint64_t(e.y) + e.height, rd.d3d.height);
        if (e.x >= right || e.y >= bottom)
            continue;
        if (!e.resource) {
            e.resource = make_texture(e.width, e.height, gpu_format_r8g8b8a8_unorm, gpu_state_pixel_shader_resource);
            if (!e.resource)
                continue;
        }
        gpu_resource_barrier b[2] = {transition(back, gpu_state_render_target, gpu_state_copy_source),
                                     transition(e.resource, gpu_state_pixel_shader_resource, gpu_state_copy_dest)};
        cl->resource_barrier(2, b);
        gpu_texture_copy_location dst;
        dst.resource = e.resource;
        gpu_texture_copy_location src;
        src.resource = back;
        gpu_box box;
        box.left = e.x;
        box.top = e.y;
        box.right = uint32_t(right);
        box.bottom = uint32_t(bottom);
        cl->copy_texture_region(&dst, 0, 0, 0, &src, &box);
        b[0] = transition(back, gpu_state_copy_source, gpu_state_render_target);
        b[1] = transition(e.resource, gpu_state_copy_dest, gpu_state_pixel_shader_resource);
        cl->resource_barrier(2, b);
        if (d3d12_switch_subvp_dbg().on() && s_subvp_lines.take())
            host_log(d3d12_log_subvp, "captured %ux%u from (%u,%u)%c", e.width, e.height, e.x, e.y, 10);
    }
}

uint32_t d3d12_subvp_count()
{
    return s_rd.copies.subvp_n;
}

bool d3d12_subvp_at(uint32_t i, d3d12_subvp_view* out)
{
    const d3d12_back_buffer_copies& c = s_rd.copies;
    if (i >= c.subvp_n)
        return false;
    *out = d3d12_subvp_view{c.subvp[i].resource, c.subvp[i].width, c.subvp[i].height};
    return true;
}

int keep_disp_copy(uint32_t back_buffer_index, uint32_t surface, int save)
{
    d3d12_renderer& rd = s_rd;
    d3d12_back_buffer_copies& c = rd.copies;
    gpu_resource* back = rd.d3d.back_buffers[back_buffer_index & 1];
    if (!rd.d3d.device || !rd.d3d.back_buffers[0] || !back || !rd.d3d.cmd_list)
        return 0;
    int32_t free_at = -1, lru = -1, hit = -1;
    for (uint32_t i = 0; i < D3D12_KEPT_DISPLAYS && hit < 0; ++i) {
        d3d12_kept_display& e = c.kept[i];
        if (e.resource && !same_shape(e.resource, rd.d3d.back_buffers[0])) {
            // The back buffer's size is fixed after start-up; should it ever
            // change, a picture of the old size goes (after the GPU is done
            // with it, through the deferred queue; when that is full it stays
            // and its entry is passed over).
            if (!d3d12_defer_release(e.resource, frames_now()))
                continue;
            e = d3d12_kept_display{};
        }
        if (!e.resource) {
            if (free_at < 0)
                free_at = int32_t(i);
            continue;
        }
        if (e.surface == surface)
            hit = int32_t(i);
        else if (lru < 0 || e.last_frame < c.kept[lru].last_frame)
            lru = int32_t(i);
    }
    if (hit < 0 && !save)
        return 0;
    if (hit < 0) {
        int32_t at = free_at;
        if (at < 0) {
            if (lru < 0 || !d3d12_defer_release(c.kept[lru].resource, frames_now()))
                return 0;
            c.kept[lru] = d3d12_kept_display{};
            at = lru;
        }
        gpu_resource* r = like_back_buffer(gpu_state_copy_source);
        if (!r)
            return 0;
        char name[32];
        std::snprintf(name, sizeof name, "kept display 0x%08X", surface);
        r->set_name(name);
        c.kept[at] = d3d12_kept_display{surface, r, 0};
        hit = at;
    }
    d3d12_kept_display& e = c.kept[hit];
    e.last_frame = frames_now();
    if (!same_shape(e.resource, back))
        return 0;
    gpu_command_list* cl = rd.d3d.cmd_list;
    if (save) {
        gpu_resource_barrier b[2] = {transition(back, gpu_state_render_target, gpu_state_copy_source),
                                     transition(e.resource, gpu_state_copy_source, gpu_state_copy_dest)};
        cl->resource_barrier(2, b);
        cl->copy_resource(e.resource, back);
        b[0] = transition(back, gpu_state_copy_source, gpu_state_render_target);
        b[1] = transition(e.resource, gpu_state_copy_dest, gpu_state_copy_source);
        cl->resource_barrier(2, b);
    } else {
        gpu_resource_barrier b = transition(back, gpu_state_render_target, gpu_state_copy_dest);
        cl->resource_barrier(1, &b);
        cl->copy_resource(back, e.resource);
        b = transition(back, gpu_state_copy_dest, gpu_state_render_target);
        cl->resource_barrier(1, &b);
    }
    return 1;
}

const d3d12_back_buffer_copies& d3d12_copies_view()
{
    return s_rd.copies;
}

void d3d12_screen_copy_dump_written()
{
    s_rd.copies.sc_dump_pending = 0;
}

void d3d12_copies_release_all()
{
    d3d12_back_buffer_copies& c = s_rd.copies;
    release(c.disp_copy);
    release(c.screen_copy);
    release(c.sc_readback);
    for (d3d12_subvp_entry& e : c.subvp)
        release(e.resource);
    for (d3d12_kept_display& e : c.kept)
        release(e.resource);
    c = d3d12_back_buffer_copies{};
}

namespace {

void forget_disp_copy_file()
{
    s_dc = disp_copy_switches{};
    s_subvp_lines.reset();
}

} // namespace

HOST_STATE_UNIT(d3d12_disp_copy, host_floor::renderer, forget_disp_copy_file);
