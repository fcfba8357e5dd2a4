// The live-draw renderer's present, present timing, recording and shutdown,
// and movie mode with the interface compositor (rsx_ld_present.h).
#include "runtime/rsx_alt/rsx_ld_present.h"

#include "runtime/host/host_child_pipe.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_console.h"
#include "runtime/host/host_cpu_times.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_alt/rsx_ld_binding.h"
#include "runtime/rsx_alt/rsx_ld_blit.h"
#include "runtime/rsx_alt/rsx_ld_diag.h"
#include "runtime/rsx_alt/rsx_ld_draw.h"
#include "runtime/rsx_alt/rsx_ld_shader_cache.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"
#include "runtime/rsx_alt/rsx_live_draw.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Puts finished guest frames and movie frames on the window. A guest present finds the surface
// behind the flipped buffer, feeds the recorder, copies or scales to the back buffer, flushes,
// presents, then logs the time and restarts the rings. In movie mode the guest's surface is
// instead read back as an overlay and blended over each movie frame. A failed submission or
// present clears g.initialised, so the steps after a flush test it again before touching the
// device. Present times sit in a ring that readers can sample without a lock.
struct present_switches {
    host_switch record{"LD_RECORD", host_switch_kind::text, host_floor::renderer, "",
                       "live-draw renderer: video file that ffmpeg (first on PATH) encodes every presented frame "
                       "into; read at the first present"};
};
HOST_SWITCHES(present_switches) s_sw;

// One ring record. The presenting thread writes it between two raises of
// `seq` (odd while writing); a reader that sees the same even value before
// and after its reads has a whole record.
struct ring_record {
    // Grows by two for each record written to the slot and is not reset by clear_timing, so a
    // reader caught across a clear still compares honest values.
    std::atomic<uint64_t> seq;
    // Counts presents from 1; 0 marks a slot that holds no sample.
    std::atomic<uint64_t> present_id;
    std::atomic<uint32_t> guest_frame;
    std::atomic<int64_t> counter;
    // The CPU times and the thread id stay zero unless schedule_diag is set.
    std::atomic<uint64_t> process_kernel, process_user, thread_kernel, thread_user;
    std::atomic<uint32_t> thread_id;
};
// Slots are picked by masking with LD_PRESENT_RING - 1, so the ring's size has to be a power of
// two.
ring_record s_ring[LD_PRESENT_RING];
// Presents recorded so far, which is also the id of the newest sample.
std::atomic<uint64_t> s_total{0};
std::atomic<int64_t> s_frequency{0};

struct present_state {
    host_log_first fallback{32};
    host_log_first scaled{4};
    bool fps_started;
    uint64_t fps_start_ms;
    uint32_t fps_start_frame;
    // The packet counter as it stood at the previous present; the difference is that frame's
    // draws.
    uint64_t last_packets;
    // Set before the switch is read, so a missing name or a failed start is not tried again at
    // each present.
    bool record_checked;
    // Owned here; null while nothing is being recorded.
    host_child_pipe* record;
    uint64_t record_frames;
    // Dropped packets counted before the movie began, taken off the total when it ends.
    uint64_t movie_drops_at_start;
};
present_state s;

// Can be called with no recording open. The frame count is kept, so ld_record_frames still answers
// after the encoder has gone.
void close_recording()
{
    if (s.record) {
        const int code = host_child_pipe_close(s.record);
        host_log(rsx_alt_log_record, "encoder finished (exit %d) after %llu frames\n", code,
                 static_cast<unsigned long long>(s.record_frames));
    }
    s.record = nullptr;
}

void clear_timing()
{
    // An id of 0 is enough to empty a slot, since ld_present_sample_read refuses a record whose id
    // is not the one asked for.
    for (ring_record& r : s_ring) {
        r.seq.store(0, std::memory_order_relaxed);
        r.present_id.store(0, std::memory_order_relaxed);
    }
    s_total.store(0);
    s_frequency.store(0);
}

void present_reset()
{
    close_recording();
    clear_timing();
    s.fallback.reset();
    s.scaled.reset();
    s.fps_started = false;
    s.fps_start_ms = 0;
    s.fps_start_frame = 0;
    s.last_packets = 0;
    s.record_checked = false;
    s.record_frames = 0;
    s.movie_drops_at_start = 0;
}

// Goes through 32 bits first, so a negative result prints as eight hex digits even where long has
// 64 bits.
unsigned long hr(gpu_result r)
{
    return static_cast<uint32_t>(r);
}

// Bytes in a row of four-byte pixels, rounded up to a multiple of 256: 1280 columns take 5120 as
// they are, 1366 take 5464 and become 5632.
uint32_t pitch_of(uint32_t columns)
{
    return (columns * 4 + 255) & ~255u;
}

// Nothing here tracks states: the caller must name the one the resource is really in, and put it
// back after use.
void transition(gpu_command_list* list, gpu_resource* res, gpu_resource_states from, gpu_resource_states to)
{
    gpu_resource_barrier b;
    b.transition = {res, gpu_resource_barrier_all_subresources, from, to};
    list->resource_barrier(1, &b);
}

// Fits the pipe to the surface dump's writer callback; ctx is the host_child_pipe.
bool record_write(void* ctx, const void* data, size_t n)
{
    return host_child_pipe_write(static_cast<host_child_pipe*>(ctx), data, n);
}

void start_recording()
{
    s.record_checked = true;
    const char* file = s_sw.record.text();
    if (!file || !*file)
        return;
    // The file name is one argument of its own: nothing in it is ever read by
    // a shell.
    const char* argv[] = {"ffmpeg", "-loglevel", "error", "-y", "-f", "image2pipe", "-framerate", "30", "-c:v",
                          "ppm", "-i", "-", "-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2", "-pix_fmt", "yuv420p",
                          "-movflags", "frag_keyframe+empty_moov", file, nullptr};
    // The encoder reads PPM images from its standard input. Its scale filter trims odd sizes to
    // even ones, 1279 to 1278, because yuv420p halves both axes, and the fragmented output stays
    // playable if the encoder is cut short. On failure the pipe is null and the run goes on
    // unrecorded.
    s.record = host_child_pipe_start(argv);
    host_log(rsx_alt_log_record, "%s -> %s\n", s.record ? "ffmpeg" : "FAILED to start ffmpeg", file);
}

void record_frame(ld_state& g, uint32_t slot)
{
    if (!s.record)
        return;
    ld_dump_surface_ppm_to(&g.surfaces[slot], record_write, s.record);
    // Tested after the write, so the frame during which the pipe broke is not counted.
    if (host_child_pipe_broken(s.record)) {
        // The encoder stopped reading (it ended, or was ended): the recording
        // stops here and the run goes on.
        host_log(rsx_alt_log_record, "encoder stopped reading; recording ended after %llu frames\n",
                 static_cast<unsigned long long>(s.record_frames));
        close_recording();
        return;
    }
    ++s.record_frames;
}

// Presents the back buffer; false (the renderer stopped) on failure.
bool present_back_buffer(ld_state& g, const char* what, const char* step, uint32_t slot, bool movie)
{
    // The first argument is the sync interval: one waits for the next vertical blank.
    const gpu_result r = g.swap_chain->present(1, 0);
    if (gpu_succeeded(r))
        return true;
    // A movie frame has no guest surface behind it, so the slot passed with it is not looked at.
    if (movie) {
        host_log(rsx_alt_log_d3d_fail, "movie Present hr=0x%08lX frame=%u\n", hr(r), g.ctr.frames);
    } else {
        const ld_surface& sf = g.surfaces[slot];
        host_log(rsx_alt_log_d3d_fail, "%s hr=0x%08lX frame=%u target=%u size=%ux%u window=%ux%u\n", what, hr(r),
                 g.ctr.frames, slot, sf.width, sf.height, g.width, g.height);
    }
    ld_dump_dred(step, r);
    // From here the entry points that draw or present return early. The device and its objects
    // stay held until rsx_live_draw_shutdown releases them.
    g.initialised = 0;
    return false;
}

const char* ok_or_bad(bool ok)
{
    return ok ? "ok" : "BAD";
}

// The two balance marks check that nothing went uncounted. Packets seen must equal queued, movie
// and queue-full together: 100 seen with 90, 8 and 2 prints ok. Groups seen must equal those
// executed plus those dropped; empty groups are shown but stand outside that sum.
void statistics_line(const ld_state& g)
{
    const uint64_t* st = g.ctr.stats;
    const ld_bind_counters& b = ld_binding_counters();
    auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    host_log(rsx_alt_log_live_draw,
             "frame %u packets[seen=%llu queued=%llu movie=%llu qfull=%llu] groups[seen=%llu exec=%llu empty=%llu "
             "drop{fetch=%llu degen=%llu prim=%llu alloc=%llu pso=%llu ring=%llu surface=%llu}] "
             "clears[guest=%llu badsurf=%llu implicitZ=%llu] textures[cached=%u/%u full=%llu decodefail=%llu "
             "depthSRV=%llu rejectZ=%llu] vtex[cached=%u enabled=%llu binds=%llu uploads=%llu refresh=%llu "
             "unsupported=%llu missingTXL=%llu] divider=%llu balance[p=%s g=%s] binds[white=%llu real=%llu "
             "surf=%llu] (cumulative)\n",
             g.ctr.frames, u(st[0]), u(st[1]), u(st[2]), u(st[3]), u(st[4]), u(st[6]), u(st[5]), u(st[7]), u(st[8]),
             u(st[9]), 0ull, u(st[11]), u(st[12]), u(st[13]), u(st[14]), u(st[15]), u(ld_stat_implicit_z_clears()),
             g.texture_count, LD_TEXTURES, u(b.texture_cache_full), u(b.texture_decode_fail), u(b.zdepth_srv_binds),
             u(b.zdepth_srv_reject_no_write), g.vertex_texture_count, u(b.vtex_enabled), u(b.vtex_binds),
             u(b.vtex_uploads), u(b.vtex_refreshes), u(b.vtex_unsupported), u(ld_pso_cache().vtex_missing_for_txl),
             u(ld_divider_fetches()),
             ok_or_bad(st[0] == st[1] + st[2] + st[3]),
             ok_or_bad(st[4] == st[6] + st[7] + st[8] + st[9] + st[11] + st[12] + st[13]), u(b.bind_white),
             u(b.bind_real), u(b.bind_surf));
}

void fps_line(const ld_state& g)
{
    const uint64_t now = host_clock_ms();
    // The first call only opens the window, as there is no earlier frame to measure from.
    if (!s.fps_started) {
        s.fps_started = true;
        s.fps_start_ms = now;
        s.fps_start_frame = g.ctr.frames;
        return;
    }
    const uint64_t ms = now - s.fps_start_ms;
    // A window lasts at least 5000 ms and is closed by the first frame after that: 150 frames in
    // 5000 ms print 30.0. The guest probes below run at the same pace.
    if (ms <= 4999)
        return;
    ld_diag_guest_probes();
    const uint32_t frames = g.ctr.frames - s.fps_start_frame;
    host_log(rsx_alt_log_fps, "%.1f (frames %u..%u over %.1fs)\n", double(frames) * 1000.0 / double(ms),
             s.fps_start_frame, g.ctr.frames, double(ms) / 1000.0);
    s.fps_start_ms = now;
    s.fps_start_frame = g.ctr.frames;
}

// Clears every colour surface for the compositor's arming (transparent) or
// disarming (opaque black), marking each changed.
void clear_surfaces(ld_state& g, float alpha)
{
    const float c[4] = {0.0f, 0.0f, 0.0f, alpha};
    uint32_t cleared = 0;
    for (uint32_t i = 0; i < g.surface_count && i < LD_SURFACES; ++i) {
        ld_surface& sf = g.surfaces[i];
        if (!sf.texture)
            continue;
        // No barrier is needed, because surfaces rest in the render target state; the copies here
        // return them to it.
        g.list->clear_render_target_view(ld_rtv(g, LD_RTV_SURFACE + i), c, 0, nullptr);
        ++sf.changes;
        // Each surface gets a generation of its own, so whatever remembers an older number can
        // tell that the contents were replaced.
        sf.generation = ++g.ctr.surface_generation;
        sf.other_generation = sf.generation;
        sf.content = LD_CONTENT_COMPOSITOR_CLEAR;
        ++cleared;
    }
    if (cleared)
        ld_flush();
}

// Accepts a half-made set, which is how ld_movie_overlay_ensure leaves it on failure. Clearing the
// pointers afterwards makes the next ensure allocate from the start.
void release_overlay(ld_state& g)
{
    if (g.overlay_upload && g.overlay_upload_map)
        g.overlay_upload->unmap(0, nullptr);
    if (g.overlay_upload)
        g.overlay_upload->release();
    if (g.overlay_readback)
        g.overlay_readback->release();
    std::free(g.overlay_rgba);
    std::free(g.overlay_mask);
    g.overlay_upload = nullptr;
    g.overlay_upload_map = nullptr;
    g.overlay_readback = nullptr;
    g.overlay_rgba = nullptr;
    g.overlay_mask = nullptr;
}

}  // namespace

HOST_STATE_UNIT(rsx_ld_present, host_floor::renderer, present_reset);

// ---- Present ---------------------------------------------------------------------------

int32_t ld_present_scanout_slot(const ld_state& g, uint32_t buffer)
{
    // Returns the slot of the surface to show for a display buffer, or -1 if the buffer is out of
    // range, not registered or has no surface behind it.
    if (buffer >= LD_DISPLAY_BUFFERS || !g.display_buffers[buffer].valid)
        return -1;
    const ld_display_buffer& db = g.display_buffers[buffer];
    const uint32_t n = std::min(g.surface_count, LD_SURFACES);
    // A surface rendered at the buffer's own address comes first; if several match, the lowest
    // slot wins.
    for (uint32_t i = 0; i < n; ++i)
        if (g.surfaces[i].texture && g.surfaces[i].location == db.location && g.surfaces[i].offset == db.offset)
            return int32_t(i);
    // source_surface counts from 1 and 0 means none, so 3 names slot 2. It is used when no surface
    // lies at the buffer's address.
    if (db.source_surface >= 1 && db.source_surface <= n && g.surfaces[db.source_surface - 1].texture)
        return int32_t(db.source_surface - 1);
    return -1;
}

// Both size and format must match for a copy: a 1280x720 RGBA8 surface on a 1280x720 display is
// copied, a 1024x720 one is scaled.
ld_present_route ld_present_route_for(uint32_t surface_width, uint32_t surface_height, uint32_t surface_format,
                                      uint32_t display_width, uint32_t display_height)
{
    if (surface_width == display_width && surface_height == display_height &&
        surface_format == gpu_format_r8g8b8a8_unorm)
        return ld_present_route::copy;
    return ld_present_route::scaled;
}

// Later draws overwrite the rings from the front, so the GPU must be done with their contents: the
// callers here flush first. The upload buffer is not among them and keeps its own position.
void ld_restart_rings(ld_state& g)
{
    g.vertex_ring.used = 0;
    g.index_ring.used = 0;
    g.vertex_constant_ring.used = 0;
    g.pixel_constant_ring.used = 0;
    g.srv_tables_used = 0;
    g.sampler_tables_used = 0;
}

// Only the guest's own present passes recycles as true; the movie paths leave that counter
// running. The depth buffer counts as not yet cleared for the next frame.
void ld_frame_restart(ld_state& g, bool recycles)
{
    ld_restart_rings(g);
    if (recycles)
        g.ctr.frame_vertex_constant_ring_recycles = 0;
    g.depth_buffer_cleared = 0;
}

void rsx_live_draw_present(uint32_t buffer)
{
    ld_state& g = ld_g();
    if (!g.initialised)
        return;
    ld_diag_present_surface_dump();
    // The address lookup can fail for a buffer that was never rendered to, in which case the
    // current surface is shown instead.
    int32_t slot = ld_present_scanout_slot(g, buffer);
    if (slot < 0) {
        slot = ld_current_surface();
        if (s.fallback.take())
            host_log(rsx_alt_log_live_draw, "flip %u has no registered/rendered scanout; falling back to current "
                                            "surface %u\n",
                     buffer, uint32_t(slot));
        // Nothing is presented and no frame is counted here, and the rings are left as they are.
        if (slot < 0 || !g.surfaces[slot].texture) {
            host_log(rsx_alt_log_live_draw, "frame present skipped: no color surface\n");
            return;
        }
    }
    // Kept so that the target trace below is written only when the presented surface changes.
    const int32_t previous = g.ctr.last_present_target;
    g.ctr.last_present_target = slot;
    ld_diag_present_frame_dump(slot);

    if (!s.record_checked)
        start_recording();
    // Recorded before the copy to the back buffer, at the surface's own size rather than the
    // window's.
    record_frame(g, uint32_t(slot));
    // The renderer may have stopped while the frame was being written out.
    if (!g.initialised)
        return;

    // The current target is looked up again for the frame that follows.
    ld_current_surface();
    ld_diag_present_blank_check(slot);
    ld_surface& sf = g.surfaces[slot];
    sf.present_copy_generation = ++g.ctr.present_copy_generation;
    ld_diag_present_frontier(buffer, slot);
    if (slot != previous)
        ld_trace_target("present", uint32_t(slot), buffer);

    // There are two back buffers, and the mask keeps the index inside the array.
    const uint32_t bb = g.swap_chain->get_current_back_buffer_index() & 1;
    gpu_resource* back = g.back_buffers[bb];
    if (ld_present_route_for(sf.width, sf.height, sf.format, g.width, g.height) == ld_present_route::copy) {
        // Both resources change state in one barrier call before the copy and one after. The
        // surface has to be a render target again for the next draws, and the back buffer has to
        // be in the present state before it is presented.
        gpu_resource_barrier b[2];
        b[0].transition = {sf.texture, gpu_resource_barrier_all_subresources, gpu_state_render_target,
                           gpu_state_copy_source};
        b[1].transition = {back, gpu_resource_barrier_all_subresources, gpu_state_present, gpu_state_copy_dest};
        g.list->resource_barrier(2, b);
        g.list->copy_resource(back, sf.texture);
        b[0].transition = {sf.texture, gpu_resource_barrier_all_subresources, gpu_state_copy_source,
                           gpu_state_render_target};
        b[1].transition = {back, gpu_resource_barrier_all_subresources, gpu_state_copy_dest, gpu_state_present};
        g.list->resource_barrier(2, b);
    } else {
        // A whole-resource copy needs equal size and format: any other surface
        // is drawn scaled over the whole back buffer.
        transition(g.list, back, gpu_state_present, gpu_state_render_target);
        // The whole surface is stretched over the whole window, so its aspect ratio is not kept.
        // If the draw fails the frame is still presented, and the log line says so.
        const int drawn = ld_scaled_blit_to(uint32_t(slot), 0.0f, 0.0f, float(sf.width), float(sf.height),
                                            ld_rtv(g, LD_RTV_BACK_BUFFER + bb), gpu_format_r8g8b8a8_unorm, 0, 0,
                                            g.width, g.height);
        transition(g.list, back, gpu_state_render_target, gpu_state_present);
        if (s.scaled.take())
            host_log(rsx_alt_log_live_draw, "present of surface %u (%ux%u fmt=%u) %s to %ux%u\n", uint32_t(slot),
                     sf.width, sf.height, sf.format, drawn ? "scaled" : "could not be scaled", g.width, g.height);
    }
    // The copy or draw is only recorded so far; it has to be submitted before the swap chain
    // presents the buffer.
    ld_flush();
    if (!g.initialised)
        return;
    if (!present_back_buffer(g, "Present", "Present", uint32_t(slot), false))
        return;
    // The frame counter goes up further down, so one is added here: the first present is logged as
    // frame 1.
    ld_present_measure_record(g.ctr.frames + 1);

    ld_diag_present_post_movie(slot);
    const uint64_t packets = g.ctr.stats[0];
    // The packet counter is cumulative: 5000 now against 4200 at the last present means 800 draws.
    ld_set_last_frame_draws(uint32_t(packets - s.last_packets));
    s.last_packets = packets;
    ++g.ctr.frames;
    ld_diag_present_captures(buffer, slot);
    // The first 32 frames each get a line, later ones every 32nd.
    if (g.ctr.frames <= 32 || g.ctr.frames % 32 == 0)
        statistics_line(g);
    fps_line(g);
    ld_diag_present_samples(slot);
    ld_frame_restart(g, true);
}

// ---- Present timing --------------------------------------------------------------------

void ld_present_measure_record_at(uint32_t frame, int64_t counter)
{
    // Written for one recording thread at a time. It alone changes the total and the sequence
    // values, so it can load them relaxed.
    ld_state& g = ld_g();
    const uint64_t total = s_total.load(std::memory_order_relaxed);
    // Once the ring is full each new record replaces the oldest one.
    ring_record& r = s_ring[total & (LD_PRESENT_RING - 1)];
    uint64_t pk = 0, pu = 0, tk = 0, tu = 0;
    uint32_t tid = 0;
    if (g.ctr.schedule_diag) {
        host_process_cpu_times(&pk, &pu);
        host_thread_cpu_times(&tk, &tu);
        tid = uint32_t(host_thread_current_id());
    }
    const uint64_t seq = r.seq.load(std::memory_order_relaxed);
    // The value turns odd here and even again after the last field, so a reader that arrives in
    // between gives up on the slot.
    r.seq.store(seq + 1, std::memory_order_relaxed);
    // Each field is stored with release so a reader that sees any new field
    // also sees the odd sequence value before it.
    r.present_id.store(total + 1, std::memory_order_release);
    r.guest_frame.store(frame, std::memory_order_release);
    r.counter.store(counter, std::memory_order_release);
    r.process_kernel.store(pk, std::memory_order_release);
    r.process_user.store(pu, std::memory_order_release);
    r.thread_kernel.store(tk, std::memory_order_release);
    r.thread_user.store(tu, std::memory_order_release);
    r.thread_id.store(tid, std::memory_order_release);
    r.seq.store(seq + 2, std::memory_order_release);
    s_frequency.store(int64_t(g.ctr.qpc_frequency), std::memory_order_relaxed);
    // Raised after the record is complete, so a reader that loads this total with acquire finds
    // its newest sample already written.
    s_total.store(total + 1, std::memory_order_release);
    g.ctr.present_total = total + 1;
    // One automatic dump during a run; present_dumped keeps the later one at shutdown from writing
    // the file again.
    if (frame == 2293)
        ld_present_measure_dump();
}

void ld_present_measure_record(uint32_t frame)
{
    ld_present_measure_record_at(frame, int64_t(host_clock_ns()));
}

bool ld_present_sample_read(uint64_t present_id, ld_present_sample* out)
{
    if (present_id == 0 || !out)
        return false;
    // Ids start at 1, so id 1 lives in slot 0.
    const ring_record& r = s_ring[(present_id - 1) & (LD_PRESENT_RING - 1)];
    const uint64_t before = r.seq.load(std::memory_order_acquire);
    if (before & 1)
        return false;
    ld_present_sample v;
    v.present_id = r.present_id.load(std::memory_order_acquire);
    v.guest_frame = r.guest_frame.load(std::memory_order_acquire);
    v.counter = r.counter.load(std::memory_order_acquire);
    v.process_kernel_100ns = r.process_kernel.load(std::memory_order_acquire);
    v.process_user_100ns = r.process_user.load(std::memory_order_acquire);
    v.thread_kernel_100ns = r.thread_kernel.load(std::memory_order_acquire);
    v.thread_user_100ns = r.thread_user.load(std::memory_order_acquire);
    v.thread_id = r.thread_id.load(std::memory_order_acquire);
    // The sequence is read again after the fields, whose acquire loads keep this one from moving
    // ahead of them. The id test catches a slot that was whole but already reused: an old id
    // shares its slot with the id one ring length later.
    if (r.seq.load(std::memory_order_relaxed) != before || v.present_id != present_id)
        return false;
    *out = v;
    return true;
}

uint64_t ld_present_total()
{
    return s_total.load(std::memory_order_acquire);
}

double rsx_live_draw_get_present_fps()
{
    const uint64_t total = s_total.load(std::memory_order_acquire);
    const int64_t freq = s_frequency.load(std::memory_order_relaxed);
    // A rate needs an interval, and so at least two presents.
    if (total < 2 || freq < 1)
        return 0.0;
    ld_present_sample newest;
    if (!ld_present_sample_read(total, &newest))
        return 0.0;
    // The ring holds one more sample than it has intervals.
    const uint64_t most = std::min<uint64_t>(total, LD_PRESENT_RING) - 1;
    // The walk reaches back less than thirty times the frequency, and stops at fifteen times once
    // it has 30 intervals, so a slow run still gets enough samples while a fast one answers from
    // recent frames.
    const int64_t limit = 30 * freq, enough = 15 * freq;
    uint64_t intervals = 0;
    int64_t oldest = newest.counter;
    for (uint64_t id = total - 1; id >= 1 && intervals < most; --id) {
        ld_present_sample p;
        // A sample that cannot be read ends the walk, since skipping it would count two intervals
        // as one.
        if (!ld_present_sample_read(id, &p))
            break;
        const int64_t span = newest.counter - p.counter;
        // The sample that crosses the limit is left out, both from the count and from the elapsed
        // time.
        if (span >= limit || (intervals >= 30 && span >= enough))
            break;
        oldest = p.counter;
        ++intervals;
    }
    const int64_t elapsed = newest.counter - oldest;
    if (intervals == 0 || elapsed <= 0)
        return 0.0;
    // Averages over the span: 300 intervals across ten times the frequency give 30.0.
    return double(intervals) * double(freq) / double(elapsed);
}

void ld_present_measure_dump()
{
    ld_state& g = ld_g();
    const uint64_t total = s_total.load(std::memory_order_acquire);
    const int64_t freq = int64_t(g.ctr.qpc_frequency);
    // Returning here leaves present_dumped unset, so a call made before the first present does not
    // use up the single try.
    if (g.ctr.present_dumped || total == 0 || freq < 1)
        return;
    // Set before the file is opened: a run tries once.
    g.ctr.present_dumped = 1;
    host_make_dirs("scratch");
    char path[64];
    // The process id in the name keeps runs side by side from writing over each other's file.
    std::snprintf(path, sizeof path, "scratch/present_qpc_%lu.csv", static_cast<unsigned long>(host_process_id()));
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return;
    const bool diag = g.ctr.schedule_diag != 0;
    host_file_printf(f, "# qpc_frequency=%lld\n", static_cast<long long>(freq));
    host_file_printf(f, diag ? "present_id,guest_frame,qpc,process_kernel_100ns,process_user_100ns,"
                               "present_thread_kernel_100ns,present_thread_user_100ns,present_thread_id\n"
                             : "present_id,guest_frame,qpc\n");
    const uint64_t kept = std::min<uint64_t>(total, LD_PRESENT_RING);
    // Covers the newest ids still in the ring, oldest first; while the total is below the ring's
    // size that starts at id 1.
    for (uint64_t id = total - kept + 1; id <= total; ++id) {
        ld_present_sample p;
        // A sample that is overwritten or half written at this moment gets no row.
        if (!ld_present_sample_read(id, &p))
            continue;
        if (diag)
            host_file_printf(f, "%llu,%u,%lld,%llu,%llu,%llu,%llu,%u\n", static_cast<unsigned long long>(p.present_id),
                             p.guest_frame, static_cast<long long>(p.counter),
                             static_cast<unsigned long long>(p.process_kernel_100ns),
                             static_cast<unsigned long long>(p.process_user_100ns),
                             static_cast<unsigned long long>(p.thread_kernel_100ns),
                             static_cast<unsigned long long>(p.thread_user_100ns), p.thread_id);
        else
            host_file_printf(f, "%llu,%u,%lld\n", static_cast<unsigned long long>(p.present_id), p.guest_frame,
                             static_cast<long long>(p.counter));
    }
    std::fclose(f);
    host_log(rsx_alt_log_present_qpc, "preserved %llu successful presents at %lld Hz in %s\n",
             static_cast<unsigned long long>(kept), static_cast<long long>(freq), path);
}

void rsx_live_draw_dump_present_samples()
{
    ld_present_measure_dump();
}

// ---- Recording -------------------------------------------------------------------------

bool ld_record_active()
{
    return s.record != nullptr;
}

// Counts frames the encoder took. It survives the end of a recording and goes back to zero at
// shutdown or reset.
uint64_t ld_record_frames()
{
    return s.record_frames;
}

// ---- Shutdown --------------------------------------------------------------------------

void rsx_live_draw_shutdown()
{
    ld_state& g = ld_g();
    // The encoder finishes its file whether or not the renderer still runs.
    close_recording();
    if (!g.initialised) {
        // Stopped by a failed submission: what it still holds goes now (a GPU
        // that never finished keeps its objects), so a later start-up neither
        // overwrites live objects nor finds the old device's pipelines.
        if (g.device)
            ld_release_all();
        return;
    }
    ld_vertex_diag_emit("shutdown", true);
    // The dump reads its frequency and its once-only mark from the record, so it has to come
    // before the record is zeroed.
    ld_present_measure_dump();
    // The GPU must finish what was recorded before the objects it uses are released.
    ld_flush();
    const ld_shader_disk_counters dc = ld_shader_disk_cache_counters();
    if (dc.ready == 1)
        host_log(rsx_alt_log_shader_disk_summary,
                 "hits{vs=%llu ps=%llu} misses{vs=%llu ps=%llu} writes{vs=%llu ps=%llu} rejects=%llu\n",
                 static_cast<unsigned long long>(dc.hits[0]), static_cast<unsigned long long>(dc.hits[1]),
                 static_cast<unsigned long long>(dc.misses[0]), static_cast<unsigned long long>(dc.misses[1]),
                 static_cast<unsigned long long>(dc.writes[0]), static_cast<unsigned long long>(dc.writes[1]),
                 static_cast<unsigned long long>(dc.rejects));
    // Pipelines and fetch objects were made by the device, so they go before ld_release_all lets
    // the device itself go.
    ld_pso_cache_release();
    ld_fetch_release();
    // Everything else the record holds, down to the device; the record is zero
    // afterwards, so a later start-up begins from nothing.
    ld_release_all();
    ld_set_movie_mode(false);
    clear_timing();
    // These belong to one run of the renderer; resetting them lets a later start-up open its own
    // recording and begin a new rate window.
    s.fps_started = false;
    s.last_packets = 0;
    s.record_checked = false;
    s.record_frames = 0;
}

// ---- Movie mode and the compositor -----------------------------------------------------

int ld_movie_overlay_ensure()
{
    // Makes the compositor's five pieces or none of them: 1 means all are ready, 0 means nothing
    // is held. Later calls return at once while the set is complete.
    ld_state& g = ld_g();
    if (g.overlay_upload && g.overlay_upload_map && g.overlay_readback && g.overlay_rgba && g.overlay_mask)
        return 1;
    if (!g.device || !g.width || !g.height)
        return 0;
    g.overlay_pitch = pitch_of(g.width);
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_buffer;
    // One description serves both buffers, each sized for a full display: 1280x720 takes 5120 *
    // 720 = 3686400 bytes.
    d.width = uint64_t(g.overlay_pitch) * g.height;
    d.layout = gpu_texture_layout_row_major;
    const char* failed = nullptr;
    if (gpu_failed(g.device->create_committed_resource(gpu_heap_properties{gpu_heap_type_readback},
                                                        gpu_heap_flag_none, d, gpu_state_copy_dest, nullptr,
                                                        &g.overlay_readback)) ||
        !g.overlay_readback) {
        failed = "readback allocation failed";
    } else {
        // Zeroed memory makes a clear overlay with an empty mask until the first capture fills it.
        g.overlay_rgba = static_cast<uint8_t*>(std::calloc(size_t(g.width) * g.height, 4));
        g.overlay_mask = static_cast<uint8_t*>(std::calloc(size_t(g.width) * g.height, 1));
        if (!g.overlay_rgba || !g.overlay_mask) {
            failed = "CPU overlay allocation failed";
        } else if (gpu_failed(g.device->create_committed_resource(gpu_heap_properties{gpu_heap_type_upload},
                                                                   gpu_heap_flag_none, d, gpu_state_generic_read,
                                                                   nullptr, &g.overlay_upload)) ||
                   !g.overlay_upload) {
            failed = "host upload allocation failed";
        } else {
            // The mapping is kept for as long as the buffer lives, so movie frames are written
            // straight through it.
            void* m = nullptr;
            if (gpu_failed(g.overlay_upload->map(0, nullptr, &m)) || !m)
                failed = "host upload map failed";
            else
                g.overlay_upload_map = static_cast<uint8_t*>(m);
        }
    }
    if (!failed)
        return 1;
    host_log(rsx_alt_log_movie_ui, "%s\n", failed);
    release_overlay(g);
    return 0;
}

void rsx_live_draw_set_movie_mode(int on)
{
    ld_state& g = ld_g();
    const bool compositor = ld_movie_composite_ui();
    // The host side always takes the renderer through the exclusion: with
    // movie tracking, or a debug layer, the method side keeps recording while
    // a movie plays, and only the lock keeps one thread on the command list.
    if (on) {
        // Raised before the exclusion is taken, so the mode is already on while this thread waits
        // its turn.
        ld_set_movie_mode(true);
        ld_host_enter();
        s.movie_drops_at_start = g.ctr.stats[2];
        if (compositor && g.initialised) {
            g.overlay_valid = 0;
            g.overlay_count = 0;
            // Without the overlay buffers the movie still plays, only the arming is skipped. This
            // path has to write its own diagnostic line and leave the exclusion, as it does not
            // reach the end of the function.
            if (!ld_movie_overlay_ensure()) {
                ld_vertex_diag_emit("movie-begin", false);
                ld_host_leave();
                return;
            }
            {
                // Finishes the guest draws recorded before the movie, so they run ahead of the
                // clear.
                ld_flush();
                if (g.initialised) {
                    // Alpha 0 everywhere lets the pixels the guest draws during the movie stand
                    // out from untouched background.
                    clear_surfaces(g, 0.0f);
                    ld_frame_restart(g, false);
                    host_log(rsx_alt_log_movie_ui, "compositor armed (%ux%u, %u guest surfaces)\n", g.width,
                             g.height, g.surface_count);
                }
            }
        }
    } else {
        ld_host_enter();
        if (compositor && g.initialised) {
            // Drops the last capture, so an overlay from this movie cannot be blended into the
            // next.
            g.overlay_valid = 0;
            ld_flush();
            if (g.initialised) {
                clear_surfaces(g, 1.0f);
                ld_frame_restart(g, false);
            }
            // On this path the mode ends only after the surfaces are opaque black again, so normal
            // drawing does not start on transparent ones.
            ld_set_movie_mode(false);
            host_log(rsx_alt_log_movie_ui, "compositor disarmed after %llu guest overlays\n",
                     static_cast<unsigned long long>(g.overlay_count));
        } else {
            ld_set_movie_mode(false);
        }
        // With tracking on and no compositor, reports the packets dropped since the movie began.
        if (!compositor && ld_movie_track_rsx())
            host_log(rsx_alt_log_live_draw, "movie handoff: tracked RSX state, suppressed %llu guest draw packets\n",
                     static_cast<unsigned long long>(g.ctr.stats[2] - s.movie_drops_at_start));
        if (g.vertex_diag_dir[0])
            ld_diag_post_movie_arm();
    }
    ld_vertex_diag_emit(on ? "movie-begin" : "movie-end", false);
    ld_host_leave();
}

void ld_movie_capture_overlay()
{
    ld_state& g = ld_g();
    // Reads the guest's current surface back to the CPU and builds the mask that
    // rsx_live_draw_present_rgba blends with.
    if (!g.initialised || !ld_movie_overlay_ensure())
        return;
    const int32_t slot = ld_current_surface();
    if (slot < 0 || !g.surfaces[slot].texture || g.surfaces[slot].format != gpu_format_r8g8b8a8_unorm) {
        // Only an RGBA8 surface reads back as the overlay's bytes.
        g.overlay_valid = 0;
        return;
    }
    const ld_surface& sf = g.surfaces[slot];
    // The part of the surface the display covers; the rest of the overlay
    // stays clear.
    const uint32_t w = std::min(sf.width, g.width), h = std::min(sf.height, g.height);
    transition(g.list, sf.texture, gpu_state_render_target, gpu_state_copy_source);
    gpu_texture_copy_location to, from;
    to.resource = g.overlay_readback;
    to.type = gpu_texture_copy_type_placed_footprint;
    to.placed_footprint.offset = 0;
    // The footprint describes a full display's rows although the box copies only the covered part,
    // so the row pitch is the same whatever the surface's size.
    to.placed_footprint.footprint = {gpu_format_r8g8b8a8_unorm, g.width, g.height, 1, g.overlay_pitch};
    from.resource = sf.texture;
    from.subresource_index = 0;
    const gpu_box box{0, 0, 0, w, h, 1};
    g.list->copy_texture_region(&to, 0, 0, 0, &from, &box);
    transition(g.list, sf.texture, gpu_state_copy_source, gpu_state_render_target);
    // The readback buffer is mapped just below, so the copy has to be finished by then and not
    // merely recorded.
    ld_flush();
    if (!g.initialised)
        return;
    const gpu_range read{0, size_t(g.overlay_pitch) * g.height};
    void* m = nullptr;
    if (gpu_failed(g.overlay_readback->map(0, &read, &m)) || !m) {
        g.overlay_valid = 0;
        return;
    }
    // A surface smaller than the display leaves rows or columns uncopied; clearing first keeps the
    // previous capture out of them.
    std::memset(g.overlay_rgba, 0, size_t(g.width) * g.height * 4);
    // Rows are packed without padding on the CPU side but padded in the buffer: at 1366 columns
    // the source steps 5632 bytes and the destination 5464.
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(g.overlay_rgba + size_t(y) * g.width * 4, static_cast<const uint8_t*>(m) + size_t(y) * g.overlay_pitch,
                    size_t(w) * 4);
    // The empty range tells the driver that the CPU wrote nothing to the buffer.
    const gpu_range none{0, 0};
    g.overlay_readback->unmap(0, &none);
    uint64_t glyphs = 0, area = 0;
    // A rejected mask marks the overlay invalid, so following movie frames are shown without it
    // until a later capture is accepted.
    const bool accepted = ld_overlay_build_mask(g.overlay_rgba, g.overlay_mask, g.width, g.height, &glyphs, &area);
    g.overlay_valid = accepted ? 1 : 0;
    ++g.overlay_count;
    // Logs the first 16 captures and every 64th, and also a rejected one that did contain glyphs.
    if (g.overlay_count <= 16 || g.overlay_count % 64 == 0 || (!accepted && glyphs))
        host_log(rsx_alt_log_movie_ui, "overlay=%llu glyphs=%llu/%llu %s\n",
                 static_cast<unsigned long long>(g.overlay_count), static_cast<unsigned long long>(glyphs),
                 static_cast<unsigned long long>(area), accepted ? "accepted" : "rejected");
    // The capture stands in for the guest's present: it closes the guest frame and restarts the
    // rings, which the flush above has finished with, but shows nothing itself.
    ++g.ctr.frames;
    ld_frame_restart(g, false);
}

void rsx_live_draw_present_rgba(const uint8_t* pixels, uint32_t width, uint32_t height)
{
    ld_state& g = ld_g();
    ld_host_enter();
    const bool compositor = ld_movie_composite_ui();
    // A movie larger than the window is cropped to its top left part, not scaled.
    const uint32_t columns = std::min(width, g.width), rows = std::min(height, g.height);
    const uint32_t pitch = pitch_of(columns);
    const uint64_t bytes = uint64_t(pitch) * rows;
    // The overlay buffers are only asked for once the renderer is known to run. As on the other
    // early exits, the exclusion is left before returning.
    if (!pixels || !g.initialised || (compositor && !ld_movie_overlay_ensure()) || !columns || !rows ||
        bytes > LD_UPLOAD_BYTES) {
        ld_host_leave();
        return;
    }
    gpu_resource* buffer;
    uint8_t* base;
    uint64_t offset = 0;
    // The compositor has an upload buffer of its own and writes from its start each time; the
    // flush that ends each call has finished with the previous frame.
    if (compositor) {
        buffer = g.overlay_upload;
        base = g.overlay_upload_map;
    } else {
        // Uploads recorded since the last flush still read the front of the
        // buffer: the frame goes after them, or the list is flushed first.
        offset = (uint64_t(g.upload_used) + 511) & ~uint64_t(511);
        // The offset was rounded up to 512, so 1000 used bytes put the frame at 1024. After a
        // flush nothing pending reads the buffer, and the frame can start at zero.
        if (offset + bytes > LD_UPLOAD_BYTES) {
            ld_flush();
            offset = 0;
            if (!g.initialised) {
                ld_host_leave();
                return;
            }
        }
        // Reserves the range, so uploads recorded later do not land on this frame.
        g.upload_used = uint32_t(offset + bytes);
        buffer = g.upload_buffer;
        base = g.upload_map;
    }
    uint8_t* dst = base + offset;
    // The source steps by the movie's full width even when columns are cropped, while the
    // destination steps by the padded pitch.
    for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(dst + size_t(r) * pitch, pixels + size_t(r) * width * 4, size_t(columns) * 4);
    // Blended in the upload memory after the movie's pixels are in place, so the GPU copies one
    // finished picture. Without an accepted overlay the movie goes out as it came.
    if (compositor && g.overlay_valid)
        ld_overlay_blend(dst, pitch, columns, rows, g.overlay_rgba, g.overlay_mask, g.width);

    const uint32_t bb = g.swap_chain->get_current_back_buffer_index() & 1;
    gpu_resource* back = g.back_buffers[bb];
    transition(g.list, back, gpu_state_present, gpu_state_copy_dest);
    gpu_texture_copy_location to, from;
    to.resource = back;
    to.subresource_index = 0;
    from.resource = buffer;
    from.type = gpu_texture_copy_type_placed_footprint;
    from.placed_footprint.offset = offset;
    from.placed_footprint.footprint = {gpu_format_r8g8b8a8_unorm, columns, rows, 1, pitch};
    // With no box the whole footprint is copied to the top left corner; a smaller movie leaves the
    // rest of the back buffer untouched.
    g.list->copy_texture_region(&to, 0, 0, 0, &from, nullptr);
    transition(g.list, back, gpu_state_copy_dest, gpu_state_present);
    ld_flush();
    // The guest frame counter is not raised here; ld_movie_capture_overlay does that. Several
    // movie presents can therefore carry the same guest frame number, each with its own present
    // id.
    if (g.initialised && present_back_buffer(g, "movie Present", "MoviePresent", 0, true))
        ld_present_measure_record(g.ctr.frames);
    ld_host_leave();
}
