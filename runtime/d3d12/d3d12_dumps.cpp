// Back-buffer dumps, RenderDoc frame captures and the readback writer. A
// dump is a copy of the back buffer recorded into the replay's own list
// before the Present and written once that list has run; the readback
// writer records a list of its own and so stalls the frame. Nothing here
// changes what is drawn.
#include "runtime/d3d12/d3d12_dumps.h"

#include "runtime/d3d12/d3d12_disp_copy.h"
#include "runtime/d3d12/d3d12_copies_state.h"
#include "runtime/d3d12/d3d12_defer.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_bmp.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

// The renderer is bound by reference at load; the functions below read the device, the list and
// the dump counters through it, so a dump and the replay see one set of state.
d3d12_renderer& s_rd = d3d12_rd();

struct dumps_switch_table {
    host_switch dump_dir{"DRAVELIN_DUMP_DIR", host_switch_kind::text, host_floor::renderer, "",
                         "folder of the back-buffer dumps (default: the working folder)"};
    host_switch dump_mindraws{"DRAVELIN_DUMP_MINDRAWS", host_switch_kind::integer, host_floor::renderer, "0",
                              "replays with fewer records neither dump nor start a RenderDoc capture"};
    host_switch dump_every{"DRAVELIN_DUMP_EVERY", host_switch_kind::integer, host_floor::renderer, "0",
                           "2 or more: after each dump, the next follows that many qualifying replays later"};
    host_switch texup_dbg{"TEXUP_DBG", host_switch_kind::flag, host_floor::renderer, "off",
                          "readback statistics of the capture writer once per second"};
};
HOST_SWITCHES(dumps_switch_table) s_switch;

// The switches as read once (-1: not yet), the dump and RenderDoc counters.
struct dumps_state {
    int mindraws = -1;
    int every = -1;
    int dump_number = 0;            // every dump attempted, from 0
    const char* dump_name = nullptr;   // null: "frame"
    // Set when a dump is recorded and cleared when a later large enough replay starts the capture,
    // so the RenderDoc capture covers a replay after the dumped one.
    uint8_t rdoc_pending = 0;
    // Set from d3d12_rdoc_frame_begin to d3d12_rdoc_frame_end; while it is set, a dump does not
    // ask for another capture.
    uint8_t rdoc_active = 0;
    // Captures ended, failed ones included; compared with the renderer's maximum before another is
    // requested.
    uint32_t rdoc_done = 0;
    uint64_t texup_t0 = 0;          // ms; 0: the counting has not begun
    uint64_t texup_n = 0;
    uint64_t texup_bytes = 0;
    uint64_t t0_ns = host_clock_ns();   // the process clock's zero
};
dumps_state s_dp;

// Assigning a fresh state makes the switches be read again, restarts the dump numbers at 0 and
// takes a new t0_ns, so d3d12_process_seconds starts over as well.
void reset_dumps()
{
    s_dp = dumps_state{};
}

HOST_STATE_UNIT(d3d12_dumps, host_floor::renderer, reset_dumps);

int atoi_switch(int* cached, const host_switch& sw)
{
    // The clamp to 0 or more keeps a value that was read apart from the -1 that means unread; a
    // negative switch is held as 0 and not read again.
    if (*cached < 0)
        *cached = int(std::clamp<int64_t>(sw.int_or(10, 0), 0, INT32_MAX));
    return *cached;
}

// A threshold of 0 lets every batch through. With 50, a batch of 49 records fails and one of 50
// passes.
bool passes_mindraws(uint32_t records)
{
    const int m = atoi_switch(&s_dp.mindraws, s_switch.dump_mindraws);
    return m <= 0 || records >= uint32_t(m);
}

// Clearing the caller's pointer makes a second call, or a call on a buffer already handed over, do
// nothing.
template <class T>
void release(T*& o)
{
    if (o)
        o->release();
    o = nullptr;
}

// Records the transition and nothing more: no tracked state is updated, so the caller must know
// the true state before it and account for the one after.
void barrier(gpu_command_list* cl, gpu_resource* r, gpu_resource_states before, gpu_resource_states after)
{
    gpu_resource_barrier b;
    b.transition = {r, gpu_resource_barrier_all_subresources, before, after};
    cl->resource_barrier(1, &b);
}

// The buffer starts in the copy-destination state, which a readback heap requires, so copies into
// it need no barrier. The caller owns the result; null means that the creation failed.
gpu_resource* make_readback(uint64_t bytes)
{
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_buffer;
    d.width = bytes;
    d.layout = gpu_texture_layout_row_major;
    gpu_resource* r = nullptr;
    if (gpu_failed(s_rd.d3d.device->create_committed_resource({gpu_heap_type_readback}, gpu_heap_flag_none, d,
                                                             gpu_state_copy_dest, nullptr, &r)))
        return nullptr;
    return r;
}

// Copies the whole of subresource 0 to offset 0 of the buffer. The source must already be in the
// copy-source state, and `pitch` must be a multiple of 256, as D3D12 demands of a placed
// footprint; the buffer needs pitch x height bytes.
void copy_to_buffer(gpu_command_list* cl, gpu_resource* buffer, gpu_resource* src, gpu_format format, uint32_t width,
                    uint32_t height, uint32_t pitch)
{
    gpu_texture_copy_location dst;
    dst.resource = buffer;
    dst.type = gpu_texture_copy_type_placed_footprint;
    dst.placed_footprint.offset = 0;
    dst.placed_footprint.footprint = {format, width, height, 1, pitch};
    gpu_texture_copy_location from;
    from.resource = src;
    from.subresource_index = 0;
    cl->copy_texture_region(&dst, 0, 0, 0, &from, nullptr);
}

// A readback buffer of RGBA8 rows written as the next numbered dump.
void write_dump(gpu_resource* buffer, uint32_t pitch, uint32_t width, uint32_t height)
{
    if (!buffer)
        return;
    const gpu_range read{0, size_t(pitch) * height};
    void* data = nullptr;
    if (gpu_failed(buffer->map(0, &read, &data)) || !data)
        return;
    // The number is taken once the mapping has succeeded and before the file is written: a failed
    // mapping uses none, while a failed file write leaves a gap in the sequence.
    const int number = s_dp.dump_number++;
    const char* dir = s_switch.dump_dir.text();
    const bool in_dir = dir && *dir;
    char path[1024];
    // For example, folder "out" and number 7 give out/frame_007.bmp; an empty folder leaves off
    // the slash too, and the file lands in the working folder.
    std::snprintf(path, sizeof path, "%s%s%s_%03d.bmp", in_dir ? dir : "", in_dir ? "/" : "",
                  s_dp.dump_name ? s_dp.dump_name : "frame", number);
    const rsx_bmp_source src{data, width, height, pitch, rsx_bmp_texel::rgba8, rsx_bmp_channels::rgb};
    if (rsx_bmp_write(path, src))
        host_log(d3d12_log, "dumped %s (%ux%u)\n", path, width, height);
    // An empty written range tells the driver that the CPU changed nothing in the mapping.
    const gpu_range none{0, 0};
    buffer->unmap(0, &none);
}

// A format not listed is taken as RGBA8, and the readback writer derives its row pitch from this
// answer too.
rsx_bmp_texel texel_of(gpu_format f)
{
    switch (f) {
    case gpu_format_r32g32b32a32_float: return rsx_bmp_texel::rgba32f;
    case gpu_format_r16g16b16a16_float: return rsx_bmp_texel::rgba16f;
    case gpu_format_r32_float: return rsx_bmp_texel::r32f;
    default: return rsx_bmp_texel::rgba8;
    }
}

// TEXUP_DBG: the readbacks and their bytes, reported about once a second.
void count_readback(uint64_t bytes)
{
    if (!s_switch.texup_dbg.on())
        return;
    const uint64_t now = d3d12_tick_ms();
    // The first counted readback opens the window; 0 serves as the mark for a window not yet
    // opened.
    if (s_dp.texup_t0 == 0)
        s_dp.texup_t0 = now;
    ++s_dp.texup_n;
    s_dp.texup_bytes += bytes;
    // The window is checked only when a readback arrives, so it lasts at least 1000 ms and longer
    // when readbacks are rare.
    if (now - s_dp.texup_t0 > 999) {
        host_log_raw(host_log_stream::err, "[TEXUP] %lld uploads/s, %.1f MB/s\n", static_cast<long long>(s_dp.texup_n),
                     double(s_dp.texup_bytes) / (1024.0 * 1024.0));
        s_dp.texup_t0 = now;
        s_dp.texup_n = 0;
        s_dp.texup_bytes = 0;
    }
}

} // namespace

void d3d12_rdoc_frame_begin(uint32_t records)
{
    d3d12_rdoc& rdoc = s_rd.rdoc;
    // A batch that is too small leaves the request pending, so the next replay tries again.
    if (!s_dp.rdoc_pending || !rdoc.api || !passes_mindraws(records))
        return;
    s_dp.rdoc_pending = 0;
    s_dp.rdoc_active = 1;
    // Two null arguments let RenderDoc pick the device and window itself.
    if (rdoc.api->start_frame_capture)
        rdoc.api->start_frame_capture(nullptr, nullptr);
}

void d3d12_rdoc_frame_end()
{
    d3d12_rdoc& rdoc = s_rd.rdoc;
    if (!s_dp.rdoc_active || !rdoc.api)
        return;
    s_dp.rdoc_active = 0;
    // A missing entry point counts as a failed capture. Failures raise rdoc_done as well, so a
    // capture that keeps failing cannot be requested without end.
    const uint32_t ok = rdoc.api->end_frame_capture ? rdoc.api->end_frame_capture(nullptr, nullptr) : 0;
    ++s_dp.rdoc_done;
    host_log(d3d12_log_rdoc, "capture %d %s%c", int(s_dp.rdoc_done), ok ? "written" : "FAILED", 10);
}

// The skip falls only for batches that could dump and while dumps are left, so small batches in
// between do not use it up.
void d3d12_dump_countdown(uint32_t records)
{
    d3d12_state& d = s_rd.d3d;
    if (passes_mindraws(records) && d.dump_skip > 0 && d.dumps_left > 0)
        --d.dump_skip;
}

// Records the copy and writes no file: the pixels exist once the list has run. The caller
// therefore passes the answer on to d3d12_dump_after_exec, which writes the file and uses up one
// of dumps_left.
bool d3d12_dump_backbuffer_copy(uint32_t back_buffer_index, uint32_t records)
{
    d3d12_state& d = s_rd.d3d;
    if (d.dumps_left <= 0 || !d.dump_readback || !passes_mindraws(records) || d.dump_skip != 0)
        return false;
    const int every = atoi_switch(&s_dp.every, s_switch.dump_every);
    if (every >= 2)
        d.dump_skip = every - 1;
    const d3d12_rdoc& rdoc = s_rd.rdoc;
    // A dump also requests a RenderDoc capture, unless one is already requested or running or the
    // maximum is reached.
    if (rdoc.api && !s_dp.rdoc_pending && !s_dp.rdoc_active && int(s_dp.rdoc_done) < rdoc.max)
        s_dp.rdoc_pending = 1;
    gpu_resource* bb = d.back_buffers[back_buffer_index];
    // The back buffer must be in the render-target state here. It is not put back afterwards, so
    // the caller's next transition has to start from copy-source.
    barrier(d.cmd_list, bb, gpu_state_render_target, gpu_state_copy_source);
    copy_to_buffer(d.cmd_list, d.dump_readback, bb, gpu_format_r8g8b8a8_unorm, d.width, d.height, d.dump_pitch);
    return true;
}

void d3d12_dump_after_exec(bool dumped)
{
    d3d12_state& d = s_rd.d3d;
    const d3d12_back_buffer_copies& c = d3d12_copies_view();
    // After a failed wait the list may still run: its buffers are not read.
    if (c.sc_dump_pending) {
        d3d12_screen_copy_dump_written();
        if (wait_for_gpu() && c.screen_copy) {
            const gpu_resource_desc sd = c.screen_copy->get_desc();
            // The name is swapped for this one write and then restored. Both kinds of dump draw on
            // the same counter, so screencopy_003 may be followed by frame_004.
            s_dp.dump_name = "screencopy";
            write_dump(c.sc_readback, c.sc_pitch, uint32_t(sd.width), sd.height);
            s_dp.dump_name = nullptr;
        }
    }
    if (dumped) {
        if (wait_for_gpu())
            write_dump(d.dump_readback, d.dump_pitch, d.width, d.height);
        // Counted even when the wait or the write failed, so a failing dump cannot repeat for
        // ever.
        --d.dumps_left;
    }
}

// Reuses the replay's command list, so it may be called only while that list is closed. It waits
// for earlier work, records and runs the copy, waits again and then maps the buffer; a failure at
// one step skips the later ones and falls through to the buffer's release.
bool d3d12_cap_readback_write(gpu_resource* res, uint32_t width, uint32_t height, gpu_format format,
                              gpu_resource_states state, uint32_t back_buffer_index, const char* path)
{
    d3d12_state& d = s_rd.d3d;
    if (!res || width == 0 || height == 0 || !d.device || !d.cmd_list)
        return false;
    const rsx_bmp_texel texel = texel_of(format);
    const uint32_t bpp = texel == rsx_bmp_texel::r32f ? 4 : rsx_bmp_texel_bytes(texel);
    // Rounds the row up to the 256 bytes D3D12 requires: 100 texels of 4 bytes make 400, which
    // becomes 512, while 1280 texels make 5120, which stays.
    const uint64_t pitch = (uint64_t(width) * bpp + 255) & ~uint64_t(255);
    gpu_resource* buffer = make_readback(pitch * height);
    if (!buffer)
        return false;
    // A failed wait leaves the last list possibly running: neither its
    // allocator nor this buffer may be touched, so the file is skipped.
    bool ok = wait_for_gpu();
    bool recorded = false;
    if (ok) {
        gpu_command_allocator* alloc = d.allocators[back_buffer_index & 1];
        // An allocator may be reset only after the GPU has finished the lists recorded from it,
        // which the wait above ensures.
        ok = gpu_succeeded(alloc->reset()) && gpu_succeeded(d.cmd_list->reset(alloc, nullptr));
    }
    if (ok) {
        gpu_command_list* cl = d.cmd_list;
        // A barrier whose two states are equal is invalid, so a resource already in copy-source
        // gets none. Otherwise the second barrier returns it to `state`, and the state its owner
        // tracks stays true.
        if (state != gpu_state_copy_source)
            barrier(cl, res, state, gpu_state_copy_source);
        copy_to_buffer(cl, buffer, res, format, width, height, uint32_t(pitch));
        if (state != gpu_state_copy_source)
            barrier(cl, res, gpu_state_copy_source, state);
        ok = gpu_succeeded(cl->close());
        if (ok) {
            gpu_command_list* lists[] = {cl};
            d.queue->execute_command_lists(1, lists);
            // Set once the list is with the queue; before that point the GPU cannot touch the
            // buffer, and a failure may release it at once.
            recorded = true;
            ok = wait_for_gpu();
        }
    }
    bool wrote = false;
    const bool submitted_unfinished = !ok && recorded;
    if (ok) {
        count_readback(pitch * height);
        const gpu_range read{0, size_t(pitch * height)};
        void* data = nullptr;
        if (gpu_succeeded(buffer->map(0, &read, &data)) && data) {
            wrote = rsx_bmp_write(path, {data, width, height, pitch, texel, rsx_bmp_channels::rgb});
            const gpu_range none{0, 0};
            buffer->unmap(0, &none);
        }
    }
    // A list that did not finish may still write the buffer: it goes with
    // the deferred releases, after a wait that succeeds.
    if (submitted_unfinished && d3d12_defer_release(buffer, d.frame_count.load(std::memory_order_relaxed)))
        buffer = nullptr;
    // Does nothing when the deferred releases took the buffer over, since the pointer was cleared.
    release(buffer);
    return wrote;
}

double d3d12_process_seconds()
{
    // Nanoseconds to seconds: a difference of 2,500,000,000 gives 2.5.
    return double(host_clock_ns() - s_dp.t0_ns) / 1e9;
}

void d3d12_rdoc_name(gpu_object* obj, const char* fmt, ...)
{
    // Checked before the formatting, so a run without RenderDoc does not pay for building names.
    if (!obj || !s_rd.rdoc.api)
        return;
    char text[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    obj->set_name(text);
}

// The name goes in as an argument of "%s", so a percent sign inside it is not read as a format. A
// null name becomes an empty one.
void d3d12_rdoc_name_text(gpu_object* obj, const char* name)
{
    d3d12_rdoc_name(obj, "%s", name ? name : "");
}
