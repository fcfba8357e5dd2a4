// The end of a replay: what reaches the back buffer besides the replayed draws
// (a guest frame buffer, the scanned-out display buffer after an empty batch,
// an offscreen target asked for by rsx_d3d12_composite_from_offscreen), the
// Present with its failure handling, and the window title with the rate of
// replays. The upload buffers here are written by the CPU only after the
// replay's GPU wait, so no command list that reads them is in flight.
// Frame-clock thread only.
#include "runtime/d3d12/d3d12_compose.h"

#include "runtime/d3d12/d3d12_aspect.h"
#include "runtime/d3d12/d3d12_compose_probe.h"
#include "runtime/d3d12/d3d12_counters.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/d3d12/d3d12_targets.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/host/gpu/gpu_window.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/ppu/ps3_exit_trace.h"
#include "runtime/vm/vm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct compose_switch_table {
    host_switch scanout_fb{"SCANOUT_FB", host_switch_kind::flag, host_floor::renderer, "on",
                           "0: an empty batch does not show the scanned-out display buffer"};
    host_switch scanout_fb_dbg{"SCANOUT_FB_DBG", host_switch_kind::flag, host_floor::renderer, "off",
                               "prints the scanned-out display buffer's composition (\"[scanout-fb]\")"};
};
HOST_SWITCHES(compose_switch_table) s_switch;

constexpr uint32_t SCANOUT_DBG_LINES = 12;
constexpr uint32_t COMPOSE_LINES = 3;
constexpr uint32_t NOT_RGBA8_LINES = 2;
constexpr int32_t PRESENT_FAIL_REPORTS = 8;
constexpr uint64_t TITLE_PERIOD_MS = 1000;

// Each value is decided on first use through cached() and then kept until forget_compose_file sets
// it back to -1.
struct compose_switches {
    int scanout = -1;       // SCANOUT_FB: off when it starts with '0' or GCM_GUEST_FB is set
    int scanout_dbg = -1;   // SCANOUT_FB_DBG set at all
    int vp_scale = -1;      // RSX_VP_SCALE: on unless it starts with '0'
    int vsync = -1;         // D3D12_VSYNC: on unless it starts with '0'
};

// `inited` says that set-up was tried, `up` that it worked. A malformed switch value or a failed
// buffer leaves `up` null, and d3d12_guest_fb_present then draws nothing.
struct guest_fb {
    bool inited = false;
    uint32_t off = 0, gw = 0, gh = 0, gpitch = 0;
    // The row pitch of the upload buffer, which may differ from gpitch, the row pitch in guest
    // memory.
    uint32_t up_pitch = 0;
    gpu_resource* up = nullptr;
};

// The size the buffer was made for, 0x0 while there is none; a picture of another size gets a new
// buffer.
struct scanout_picture {
    gpu_resource* up = nullptr;
    uint32_t up_w = 0, up_h = 0;
};

struct compose_file {
    compose_switches sw;
    guest_fb gfb;
    scanout_picture so;
    // Counts all failures since the last reset, not consecutive ones: a successful Present does
    // not clear it.
    int32_t present_fail = 0;
    // Calls of d3d12_window_title since tt0, the start of the current measuring period.
    uint64_t tframes = 0;
    uint64_t tt0 = 0;
    bool tt_started = false;
};
compose_file s_cp;

// First-N limiters of this file's lines.
host_log_first s_scanout_dbg_lines{SCANOUT_DBG_LINES};
host_log_first s_not_rgba8_lines{NOT_RGBA8_LINES};
host_log_first s_compose_lines{COMPOSE_LINES};

// The lambdas passed as `read` capture nothing, which is what lets them convert to a plain
// function pointer. `read` runs once per slot.
int cached(int* slot, bool (*read)())
{
    if (*slot < 0)
        *slot = read() ? 1 : 0;
    return *slot;
}

bool scanout_on()
{
    return cached(&s_cp.sw.scanout, [] {
               // With GCM_GUEST_FB set the scan-out picture stays off, so it cannot cover the
               // guest frame buffer copied to the same back buffer.
               return s_switch.scanout_fb.first_char() != '0' && !d3d12_switch_gcm_guest_fb().on();
           }) != 0;
}

bool scanout_dbg()
{
    return cached(&s_cp.sw.scanout_dbg, [] { return s_switch.scanout_fb_dbg.on(); }) != 0;
}

bool vp_scale_on()
{
    return cached(&s_cp.sw.vp_scale, [] { return d3d12_switch_rsx_vp_scale().first_char() != '0'; }) != 0;
}

bool vsync_on()
{
    return cached(&s_cp.sw.vsync, [] { return d3d12_switch_d3d12_vsync().first_char() != '0'; }) != 0;
}

uint32_t row_pitch(uint32_t width)
{
    // D3D12 wants the rows of a buffer-to-texture copy to start at multiples of 256 bytes. A width
    // of 1366 needs 5464 bytes and gets 5632; 1280 needs 5120 and stays there.
    return (width * 4 + 255) & ~255u;
}

// Null when there is no device or the creation failed. The caller owns the result and gives it
// back through release(). Upload-heap buffers have to be created in the generic-read state and
// stay in it, so no barrier is recorded for them.
gpu_resource* create_upload(uint64_t bytes)
{
    d3d12_renderer& rd = s_rd;
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_buffer;
    d.width = bytes;
    d.layout = gpu_texture_layout_row_major;
    gpu_resource* r = nullptr;
    if (!rd.d3d.device || gpu_failed(rd.d3d.device->create_committed_resource(
                              {gpu_heap_type_upload}, gpu_heap_flag_none, d, gpu_state_generic_read, nullptr, &r)))
        return nullptr;
    return r;
}

// Takes the pointer by reference and nulls it, so a second call on the same holder does nothing.
void release(gpu_resource*& r)
{
    if (r)
        r->release();
    r = nullptr;
}

void transition(gpu_resource* r, gpu_resource_states before, gpu_resource_states after)
{
    // D3D12 rejects a transition whose two states are equal. d3d12_composite_offscreen relies on
    // this test when its target already is a copy source.
    if (before == after)
        return;
    gpu_resource_barrier b;
    b.transition = {r, gpu_resource_barrier_all_subresources, before, after};
    s_rd.d3d.cmd_list->resource_barrier(1, &b);
}

// Copies a picture of R8G8B8A8 rows from an upload buffer into the back
// buffer at (x, y), cut to what fits.
void upload_to_back_buffer(uint32_t bb, gpu_resource* up, uint32_t w, uint32_t h, uint32_t pitch, uint32_t x,
                           uint32_t y)
{
    d3d12_renderer& rd = s_rd;
    // Must come before the box is worked out: the subtractions there are unsigned and would wrap
    // for a position outside the back buffer.
    if (x >= rd.d3d.width || y >= rd.d3d.height)
        return;
    gpu_resource* back = rd.d3d.back_buffers[bb];
    // The back buffer is expected in the render-target state and is returned to it at the end, so
    // these copies can follow one another and the draws in the same command list.
    transition(back, gpu_state_render_target, gpu_state_copy_dest);
    gpu_texture_copy_location dst;
    dst.resource = back;
    dst.type = gpu_texture_copy_type_subresource_index;
    dst.subresource_index = 0;
    gpu_texture_copy_location src;
    src.resource = up;
    src.type = gpu_texture_copy_type_placed_footprint;
    src.placed_footprint.offset = 0;
    // The footprint describes the whole picture even when it is cut; the box alone picks the part
    // that is copied.
    src.placed_footprint.footprint = {gpu_format_r8g8b8a8_unorm, w, h, 1, pitch};
    gpu_box box;
    // A 1280-wide picture placed at x = 100 in a 1280-wide back buffer copies only its first 1180
    // columns.
    box.right = std::min(w, rd.d3d.width - x);
    box.bottom = std::min(h, rd.d3d.height - y);
    const bool whole = box.right == w && box.bottom == h;
    // A null box copies the whole source.
    rd.d3d.cmd_list->copy_texture_region(&dst, x, y, 0, &src, whole ? nullptr : &box);
    transition(back, gpu_state_copy_dest, gpu_state_render_target);
}

uint8_t* map_whole(gpu_resource* r)
{
    void* p = nullptr;
    // The empty range tells D3D12 that the CPU will not read the buffer; callers only write
    // through the pointer.
    const gpu_range none{0, 0};
    if (gpu_failed(r->map(0, &none, &p)))
        return nullptr;
    return static_cast<uint8_t*>(p);
}

void guest_fb_setup()
{
    guest_fb& g = s_cp.gfb;
    // Set before anything can fail, so a bad value is parsed once and not on every replay.
    g.inited = true;
    const char* v = d3d12_switch_gcm_guest_fb().text();
    int off = 0;
    unsigned w = 0, h = 0, pitch = 0;
    // The value is offset, width, height and pitch, as in "0x200000,1280,720,5120". %i also takes
    // the hexadecimal form for the offset; the other three must be decimal, and a missing field
    // drops the whole setting.
    if (!v || std::sscanf(v, "%i,%u,%u,%u", &off, &w, &h, &pitch) != 4 || w == 0 || h == 0)
        return;
    g.off = static_cast<uint32_t>(off);
    g.gw = w;
    g.gh = h;
    g.gpitch = pitch;
    g.up_pitch = row_pitch(w);
    g.up = create_upload(uint64_t(g.up_pitch) * h);
    host_log(d3d12_log_guestfb, "presenting guest 0x%08X %ux%u pitch %u -> backbuffer%c", g.off, w, h, pitch, 10);
}

// The guest pixel row at an RSX local-memory offset, when it lies wholly in the
// guest space.
const uint8_t* local_row(uint64_t offset, uint64_t bytes)
{
    // Added in 64 bits, so a large offset cannot wrap round to a valid low address.
    return vm_span(uint64_t(VM_RSX_LOCAL_BASE) + offset, bytes);
}

// The composition target: the entry of off_rt, or null.
d3d12_off_rt* composite_target(uint32_t request, uint32_t* offset)
{
    d3d12_renderer& rd = s_rd;
    // Request 2 stands for the target drawn last; any other value is taken as the offset of a
    // target. The caller has already handled 0.
    if (request == 2) {
        const d3d12_replay_marks& marks = d3d12_marks_view();
        *offset = marks.last_drawn_off;
        // The slot is negative or out of range when there is no usable last target; the test keeps
        // it from indexing off_rt.
        if (marks.last_drawn_slot < 0 || marks.last_drawn_slot >= int32_t(D3D12_OFFSCREEN_RTVS))
            return nullptr;
        return &rd.d3d.off_rt[marks.last_drawn_slot];
    }
    *offset = request;
    // The first entry with a live resource at that offset wins; entries without a resource are
    // passed over even when their offset matches.
    for (d3d12_off_rt& e : rd.d3d.off_rt)
        if (e.resource && e.offset == request)
            return &e;
    return nullptr;
}

} // namespace

void d3d12_guest_fb_present(uint32_t bb)
{
    guest_fb& g = s_cp.gfb;
    if (!g.inited)
        guest_fb_setup();
    if (!g.up || !vm_base)
        return;
    uint8_t* dst = map_whole(g.up);
    if (!dst)
        return;
    for (uint32_t y = 0; y < g.gh; ++y) {
        uint8_t* d = dst + size_t(y) * g.up_pitch;
        // Source rows advance by the guest's pitch and destination rows by the aligned one, so the
        // picture is copied row by row and never as one block.
        const uint8_t* s = local_row(uint64_t(g.off) + uint64_t(y) * g.gpitch, uint64_t(g.gw) * 4);
        for (uint32_t x = 0; x < g.gw; ++x, d += 4) {
            // Guest pixels are B, G, R, A in memory; rows outside the guest space are black.
            d[0] = s ? s[4 * x + 2] : 0;
            d[1] = s ? s[4 * x + 1] : 0;
            d[2] = s ? s[4 * x + 0] : 0;
            d[3] = 255;
        }
    }
    // Tells D3D12 which bytes the CPU wrote; padding at the row ends is included.
    const gpu_range written{0, size_t(g.gh) * g.up_pitch};
    g.up->unmap(0, &written);
    // Placed at the top left without scaling; what exceeds the back buffer is cut off.
    upload_to_back_buffer(bb, g.up, g.gw, g.gh, g.up_pitch, 0, 0);
}

void d3d12_scanout_present(uint32_t bb)
{
    // Only a replay without draws shows the display buffer, since the copy would otherwise cover
    // what was drawn.
    if (!scanout_on() || d3d12_marks_view().dbg_last_draws != 0)
        return;
    uint32_t offset = 0, pitch = 0, width = 0, height = 0;
    const int32_t got = cellGcm_current_scanout(&offset, &pitch, &width, &height);
    // Printed before the values are checked, so the line also shows why nothing was composed.
    if (scanout_dbg() && s_scanout_dbg_lines.take()) {
        host_log(d3d12_log_scanout_fb, "last_draws=%u got=%d off=0x%X pitch=%u %ux%u\n",
                 d3d12_marks_view().dbg_last_draws, got, offset, pitch, width, height);
    }
    if (!got || !pitch || !width || !height || !vm_base)
        return;
    float x0 = 0, y0 = 0, bw = 0, bh = 0;
    display_rect(&x0, &y0, &bw, &bh);
    // The position is rounded to the nearest pixel while the size is cut to whole pixels: 160.5
    // becomes 161, and a width of 959.9 becomes 959.
    const uint32_t px = static_cast<uint32_t>(x0 + 0.5f), py = static_cast<uint32_t>(y0 + 0.5f);
    uint32_t pw = static_cast<uint32_t>(bw), ph = static_cast<uint32_t>(bh);
    // Without scaling the picture is not enlarged, but one larger than the display rectangle is
    // still shrunk to fit it.
    if (!vp_scale_on()) {
        pw = std::min(width, pw);
        ph = std::min(height, ph);
    }
    // Both values are divisors in the sampling loops below, and a buffer of no size cannot be
    // created.
    if (pw == 0 || ph == 0)
        return;
    const uint32_t p = row_pitch(pw);
    scanout_picture& so = s_cp.so;
    // The old buffer can be released at once because the replay's GPU wait has already passed.
    if (!so.up || so.up_w != pw || so.up_h != ph) {
        release(so.up);
        so.up = create_upload(uint64_t(p) * ph);
        // A failed creation records 0x0 together with the null pointer, and the next empty replay
        // tries again.
        so.up_w = so.up ? pw : 0;
        so.up_h = so.up ? ph : 0;
        if (!so.up)
            return;
    }
    uint8_t* dst = map_whole(so.up);
    if (!dst)
        return;
    for (uint32_t y = 0; y < ph; ++y) {
        uint8_t* d = dst + size_t(y) * p;
        // Picks the nearest source row at or above the exact position: for 720 rows shown on 1080,
        // y = 1079 gives row 719. As y stays below ph, the result stays below height. Columns are
        // chosen the same way.
        const uint64_t sy = uint64_t(y) * height / ph;
        const uint8_t* s = local_row(uint64_t(offset) + sy * pitch, uint64_t(width) * 4);
        for (uint32_t x = 0; x < pw; ++x, d += 4) {
            // The display buffer holds A, R, G, B bytes per pixel.
            const uint8_t* sp = s ? s + 4 * (uint64_t(x) * width / pw) : nullptr;
            d[0] = sp ? sp[1] : 0;
            d[1] = sp ? sp[2] : 0;
            d[2] = sp ? sp[3] : 0;
            d[3] = 255;
        }
    }
    const gpu_range written{0, size_t(ph) * p};
    so.up->unmap(0, &written);
    upload_to_back_buffer(bb, so.up, pw, ph, p, px, py);
}

void d3d12_composite_offscreen(uint32_t bb)
{
    d3d12_renderer& rd = s_rd;
    const uint32_t request = d3d12_gate_take_composite_request();
    if (request == 0)
        return;
    uint32_t offset = 0;
    d3d12_off_rt* t = composite_target(request, &offset);
    if (!t || !t->resource)
        return;
    // A texture copy does not convert between formats, so only a target in the back buffer's
    // layout can be copied.
    if (t->format != gpu_format_r8g8b8a8_unorm) {
        if (s_not_rgba8_lines.take()) {
            host_log(d3d12_log_composite, "RT 0x%08X is dxgi=%u, not R8G8B8A8 -- needs a draw%c", offset, t->format,
                     10);
        }
        return;
    }
    // The overlap of both sizes, taken from the top left; the target is cut, not scaled.
    const uint32_t w = std::min(t->width, rd.d3d.width), h = std::min(t->height, rd.d3d.height);
    if (w == 0 || h == 0)
        return;
    if (s_compose_lines.take()) {
        host_log(d3d12_log_composite, "RT 0x%08X %ux%u -> backbuffer%c", offset, w, h, 10);
    }
    gpu_resource* back = rd.d3d.back_buffers[bb];
    // The target goes back to t->state after the copy, so the tracked state remains true and needs
    // no update.
    transition(t->resource, t->state, gpu_state_copy_source);
    transition(back, gpu_state_render_target, gpu_state_copy_dest);
    gpu_texture_copy_location dst;
    dst.resource = back;
    dst.subresource_index = 0;
    gpu_texture_copy_location src;
    src.resource = t->resource;
    src.subresource_index = 0;
    gpu_box box;
    box.right = w;
    box.bottom = h;
    rd.d3d.cmd_list->copy_texture_region(&dst, 0, 0, 0, &src, &box);
    transition(t->resource, gpu_state_copy_source, t->state);
    transition(back, gpu_state_copy_dest, gpu_state_render_target);
}

void d3d12_present_frame()
{
    d3d12_renderer& rd = s_rd;
    // Marked before the gate is asked, so a replay that presents nothing still passes this mark.
    d3d12_stall_mark("rf:Present");
    if (!d3d12_gate_view().present_this_frame)
        return;
    // A sync interval of 1 waits for the vertical blank. DXGI accepts the tearing flag only with
    // interval 0, so it is passed on that branch alone.
    const gpu_result r = vsync_on() ? rd.d3d.swap_chain->present(1, 0)
                                    : rd.d3d.swap_chain->present(0, rd.d3d.tearing ? gpu_present_allow_tearing : 0);
    if (gpu_failed(r)) {
        ++s_cp.present_fail;
        rd.probes.compose.present_fails = s_cp.present_fail;
        // The first eight failures are traced; later ones are still counted and shown in the
        // probe.
        if (s_cp.present_fail <= PRESENT_FAIL_REPORTS) {
            // A failed Present often only says that the device is gone; the removed reason gives
            // the cause behind it.
            const gpu_result why = rd.d3d.device ? rd.d3d.device->get_device_removed_reason() : gpu_ok;
            ps3_exit_trace("Present failed hr=0x%08lX device removed reason=0x%08lX (failure %ld)",
                           static_cast<unsigned long>(static_cast<uint32_t>(r)),
                           static_cast<unsigned long>(static_cast<uint32_t>(why)), static_cast<long>(s_cp.present_fail));
        }
    }
    // Reached after a failed Present as well, so the profiler counts attempts.
    if (d3d12_prof_level() != 0)
        d3d12_prof_frame_presented();
}

void d3d12_window_title()
{
    d3d12_renderer& rd = s_rd;
    const uint64_t now = d3d12_tick_ms();
    ++s_cp.tframes;
    // A flag of its own marks the start, so a tick value of 0 is still a valid start time.
    if (!s_cp.tt_started) {
        s_cp.tt_started = true;
        s_cp.tt0 = now;
    }
    const uint64_t elapsed = now - s_cp.tt0;
    // The period test also keeps the divisor below from being 0. Without a window the count and
    // the start time run on, so the first title covers the whole time since the start.
    if (elapsed < TITLE_PERIOD_MS || !rd.d3d.hwnd)
        return;
    char text[256];
    // The rate is calls per second over the real period, not over a nominal second: 61 calls in
    // 1016 ms show as 60.04.
    std::snprintf(text, sizeof text, "%s | FPS: %.2f | draws: %u | %ux%u", rd.title_base,
                  static_cast<double>(s_cp.tframes) * 1000.0 / static_cast<double>(elapsed),
                  d3d12_marks_view().dbg_last_draws, rd.d3d.width, rd.d3d.height);
    d3d12_stall_mark("rf:title");
    gpu_window_set_title(rd.d3d.hwnd, text);
    // Copies the full 256 bytes, so the probe's title array must be at least as large as `text`.
    std::memcpy(rd.probes.compose.title, text, sizeof text);
    ++rd.probes.compose.titles;
    s_cp.tframes = 0;
    s_cp.tt0 = now;
}

// The GPU must have finished with both buffers before this is called. Clearing the size along with
// the pointer makes the next scan-out picture create a new buffer.
void d3d12_compose_release_all()
{
    release(s_cp.gfb.up);
    release(s_cp.so.up);
    s_cp.so.up_w = s_cp.so.up_h = 0;
}

namespace {

// The composition's switches, counts and frame clock.
void forget_compose_file()
{
    // This overwrites the raw buffer pointers without releasing them, so d3d12_compose_release_all
    // has to run first when buffers exist.
    s_cp = compose_file{};
    // The limiters live outside compose_file and have to be reset one by one.
    s_scanout_dbg_lines.reset();
    s_not_rgba8_lines.reset();
    s_compose_lines.reset();
}

} // namespace

HOST_STATE_UNIT(d3d12_compose, host_floor::renderer, forget_compose_file);

const d3d12_compose_probe& d3d12_compose_probe_view()
{
    return s_rd.probes.compose;
}
