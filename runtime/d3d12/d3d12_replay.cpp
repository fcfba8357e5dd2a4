// The replay of one batch: the set-up after a full GPU wait, the debug
// selections, the targets pass and the prepass, the back buffer kept or
// cleared, the basic pass of legacy draws, the record replay, then the end of
// the replay (reports, batch emptying, composition, execution, Present, the
// next back buffer and the window title). Frame-clock thread only.
#include "runtime/d3d12/d3d12_replay.h"

#include "runtime/d3d12/d3d12_basic_pass.h"
#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_compose.h"
#include "runtime/d3d12/d3d12_counters.h"
#include "runtime/d3d12/d3d12_defer.h"
#include "runtime/d3d12/d3d12_disp_copy.h"
#include "runtime/d3d12/d3d12_disp_depth.h"
#include "runtime/d3d12/d3d12_ds_convert.h"
#include "runtime/d3d12/d3d12_dumps.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay_debug.h"
#include "runtime/d3d12/d3d12_replay_phases.h"
#include "runtime/d3d12/d3d12_reports.h"
#include "runtime/d3d12/d3d12_shots.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/d3d12/d3d12_targets.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_shader_defer.h"
#include "runtime/rsx_shaders/rsx_vp_default.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct replay_switch_table {
    host_switch rsx_keep_display{"RSX_KEEP_DISPLAY", host_switch_kind::flag, host_floor::renderer, "on",
                                 "0: the display is cleared at every replay even without a colour clear"};
};
HOST_SWITCHES(replay_switch_table) s_switch;

constexpr int SKIP_REPORTS = 8;
constexpr uint32_t KEPT_REPORTS = 4;
constexpr uint32_t NO_SURFACE = 0xFFFFFFFFu;   // the display surface at offset 0

struct replay_switches {
    int perf = -1;           // PERF
    int keep_display = -1;   // RSX_KEEP_DISPLAY: on unless it starts with '0'
};

struct replay_file {
    replay_switches sw;
    int skip_reports = 0;
    uint32_t kept_reports = 0;
};
replay_file s_rp_file;

int cached_int(int* slot, const host_switch& sw)
{
    if (*slot < 0) {
        const char* v = sw.text();
        *slot = std::max(v ? std::atoi(v) : 0, 0);
    }
    return *slot;
}

int perf_on()
{
    return cached_int(&s_rp_file.sw.perf, d3d12_switch_perf());
}

bool keep_display_on()
{
    if (s_rp_file.sw.keep_display < 0)
        s_rp_file.sw.keep_display = s_switch.rsx_keep_display.first_char() == '0' ? 0 : 1;
    return s_rp_file.sw.keep_display != 0;
}

void barrier(gpu_resource* r, gpu_resource_states before, gpu_resource_states after)
{
    gpu_resource_barrier b;
    b.transition = {r, gpu_resource_barrier_all_subresources, before, after};
    s_rd.d3d.cmd_list->resource_barrier(1, &b);
}

uint32_t batch_size()
{
    return std::min(s_rd.d3d.record_count, D3D12_MAX_RECORDS);
}

// Without a device or before start-up: nothing is replayed, the batch goes.
bool can_replay()
{
    d3d12_renderer& rd = s_rd;
    return rd.d3d.ready && rd.d3d.cmd_list && rd.d3d.swap_chain && rd.d3d.queue && rd.d3d.rtv_heap &&
           rd.d3d.allocators[0] && rd.d3d.allocators[1] && rd.d3d.back_buffers[0] && rd.d3d.back_buffers[1];
}

// Set-up step 12: the readback buffer of the back-buffer dumps.
void ensure_dump_readback()
{
    d3d12_renderer& rd = s_rd;
    if (rd.d3d.dumps_left <= 0 || rd.d3d.dump_readback || !rd.d3d.device)
        return;
    const uint32_t pitch = (rd.d3d.width * 4 + 255) & ~255u;
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_buffer;
    d.width = uint64_t(pitch) * rd.d3d.height;
    d.layout = gpu_texture_layout_row_major;
    if (gpu_succeeded(rd.d3d.device->create_committed_resource({gpu_heap_type_readback}, gpu_heap_flag_none, d,
                                                              gpu_state_copy_dest, nullptr, &rd.d3d.dump_readback)))
        rd.d3d.dump_pitch = pitch;
    else
        rd.d3d.dump_readback = nullptr;
}

// The display surface of the batch: the surface of its first display draw
// (NO_SURFACE for offset 0), 0 when it has none; gate.keep_save_surf takes the
// last one's.
uint32_t display_surface()
{
    d3d12_renderer& rd = s_rd;
    if (!keep_display_on()) {
        d3d12_gate_note_keep_surface(0);
        return 0;
    }
    uint32_t first = 0, last = 0;
    const uint32_t n = batch_size();
    for (uint32_t i = 0; i < n; ++i) {
        const draw_record& r = rd.d3d.records[i];
        if (r.is_clear || r.rt_offset != 0 || (r.vp && r.depth_only))
            continue;
        const uint32_t surf = r.surface_offset ? r.surface_offset : NO_SURFACE;
        if (!first)
            first = surf;
        last = surf;
    }
    d3d12_gate_note_keep_surface(last);
    return first;
}

void clear_main_depth(gpu_cpu_descriptor_handle dsv, bool have_dsv)
{
    d3d12_renderer& rd = s_rd;
    if (have_dsv)
        rd.d3d.cmd_list->clear_depth_stencil_view(dsv, gpu_clear_flag_depth | gpu_clear_flag_stencil, 1.0f, 0, 0,
                                                 nullptr);
    ++rd.marks.dispz_gen;
}

// The back buffer after the prepass: bound with the main depth buffer, then
// kept (an earlier replay of this flip drew into it, or the display's old
// picture is carried over) or cleared, and the whole of it as viewport.
d3d12_replay_views bind_back_buffer(uint32_t fi, double targets_end)
{
    d3d12_renderer& rd = s_rd;
    d3d12_replay_views v{};
    barrier(rd.d3d.back_buffers[fi], gpu_state_present, gpu_state_render_target);
    v.back_rtv = rd.d3d.rtv_heap->get_cpu_descriptor_handle_for_heap_start();
    v.back_rtv.ptr += static_cast<size_t>(rd.d3d.rtv_inc) * fi;
    const bool have_dsv = rd.d3d.dsv_heap != nullptr;
    if (have_dsv)
        v.main_dsv = rd.d3d.dsv_heap->get_cpu_descriptor_handle_for_heap_start();
    if (pf2_on())
        d3d12_perf_add_prepass(perf_now() - targets_end);
    rd.d3d.cmd_list->om_set_render_targets(1, &v.back_rtv, false, have_dsv ? &v.main_dsv : nullptr);

    const uint32_t display = display_surface();
    const d3d12_frame_gate& gate = d3d12_gate_view();
    if (gate.bb_continue) {
        // The back buffer already holds the start of this frame.
    } else if (display && (gate.disp_clear_pending & 1) && keep_disp_copy(fi, display, 0)) {
        if (rd.marks.shared_scratch) {
            clear_main_depth(v.main_dsv, have_dsv);
            rd.marks.shared_scratch = 0;
        }
        rd.marks.shot_kept = 1;
        if (s_rp_file.kept_reports < KEPT_REPORTS) {
            ++s_rp_file.kept_reports;
            host_log(d3d12_log, "display 0x%08X kept across a frame with no colour clear%c", display, 10);
        }
    } else {
        rd.marks.shot_kept = 0;
        rd.d3d.cmd_list->clear_render_target_view(v.back_rtv, rd.d3d.display_clear, 0, nullptr);
        clear_main_depth(v.main_dsv, have_dsv);
        rd.marks.shared_scratch = 0;
    }
    d3d12_gate_back_buffer_bound(display != 0);

    gpu_viewport vp;
    vp.width = static_cast<float>(rd.d3d.width);
    vp.height = static_cast<float>(rd.d3d.height);
    rd.d3d.cmd_list->rs_set_viewports(1, &vp);
    gpu_rect sc;
    sc.right = static_cast<int32_t>(rd.d3d.width);
    sc.bottom = static_cast<int32_t>(rd.d3d.height);
    rd.d3d.cmd_list->rs_set_scissor_rects(1, &sc);
    return v;
}

// The RSX_PROF phases of one replay: each lap books the time since the last
// into its bucket; nothing is read while RSX_PROF is off.
struct prof_laps {
    double t = d3d12_prof_level() ? perf_now() : -1.0;
    void lap(d3d12_prof_bucket bucket)
    {
        if (t < 0)
            return;
        const double now = perf_now();
        d3d12_prof_add(bucket, now - t);
        t = now;
    }
};

// Set-up from the GPU wait to the open command list; false when the replay
// cannot go on (the batch was dropped).
bool set_up(uint32_t fi, prof_laps* laps)
{
    d3d12_renderer& rd = s_rd;
    d3d12_stall_mark("rf:gpuwait");
    // A failed wait leaves the last list possibly running: its allocator and
    // the parity half it reads stay untouched, and this batch is dropped.
    if (!wait_for_gpu()) {
        if (s_rp_file.skip_reports++ < SKIP_REPORTS)
            host_log(d3d12_log, "replay skipped: the GPU has not finished the previous one\n");
        d3d12_batch_empty(false);
        return false;
    }
    // The GPU is idle: what earlier lists used may go now.
    d3d12_batch_release_old_vb();
    d3d12_defer_drain(true);
    rsx_defer_gpu_idle();
    d3d12_rf_vbpack_stats();

    d3d12_stall_mark("rf:record");
    if (d3d12_prof_level()) {
        laps->lap(PROF_GPUWAIT);
        d3d12_prof_replay_counted(rd.d3d.record_count);
    }
    d3d12_rdoc_frame_begin(rd.d3d.record_count);
    d3d12_rf_batch_lines();
    d3d12_gate_replay_set_up();
    if (rd.d3d.state && !rsx_vp_default_view().vp_ready && rd.d3d.state->program_size >= 16)
        compile_vp(rd.d3d.state);
    ensure_dump_readback();

    if (gpu_failed(rd.d3d.allocators[fi]->reset()) ||
        gpu_failed(rd.d3d.cmd_list->reset(rd.d3d.allocators[fi], nullptr))) {
        d3d12_batch_empty(false);
        return false;
    }
    d3d12_atlas_upload();
    return true;
}

// From the reports of the replay to the closed command list.
void finish_list(uint32_t fi)
{
    d3d12_renderer& rd = s_rd;
    d3d12_report_after_replay();
    d3d12_batch_after_replay();
    d3d12_rtt_savert_copy();
    d3d12_dump_countdown(rd.marks.dbg_last_draws);
    if (const uint32_t keep = d3d12_gate_view().keep_save_surf)
        keep_disp_copy(fi, keep, 1);
    d3d12_guest_fb_present(fi);
    d3d12_scanout_present(fi);
    d3d12_composite_offscreen(fi);
}

} // namespace

int d3d12_perf_level()
{
    return perf_on();
}

bool pf2_on()
{
    return perf_on() != 0 || d3d12_prof_level() >= 2;
}

bool render_frame()
{
    d3d12_renderer& rd = s_rd;
    if (!can_replay()) {
        d3d12_batch_empty(true);
        rd.d3d.frame_count.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    d3d12_perf_replay_started(perf_on() ? perf_now() : 0.0);
    d3d12_dispz_batch_start();
    const uint32_t fi = rd.d3d.frame_index & 1;
    prof_laps laps;
    if (!set_up(fi, &laps))
        return false;

    d3d12_rf_debug_selections();
    d3d12_targets_pass();
    const double targets_end = pf2_on() ? perf_now() : 0.0;
    d3d12_prepass();
    const d3d12_replay_views views = bind_back_buffer(fi, targets_end);
    d3d12_basic_pass();
    if (rsx_vp_default_view().vp_ready && rd.d3d.record_count > 0) {
        const double loop0 = pf2_on() ? perf_now() : 0.0;
        d3d12_record_replay(views);
        if (pf2_on())
            d3d12_perf_add_record_replay(perf_now() - loop0);
    }
    if (rd.counters.rf_t0 > 0)
        d3d12_perf_add_rf(perf_now() - rd.counters.rf_t0);
    laps.lap(PROF_BODY);

    finish_list(fi);
    const bool dumped = d3d12_dump_backbuffer_copy(fi, rd.marks.dbg_last_draws);
    if (dumped) {
        barrier(rd.d3d.back_buffers[fi], gpu_state_copy_source, gpu_state_present);
    } else {
        screen_copy_capture(fi);
        barrier(rd.d3d.back_buffers[fi], gpu_state_render_target, gpu_state_present);
    }
    laps.lap(PROF_TAIL);
    if (gpu_succeeded(rd.d3d.cmd_list->close())) {
        d3d12_stall_mark("rf:exec");
        gpu_command_list* lists[] = {rd.d3d.cmd_list};
        rd.d3d.queue->execute_command_lists(1, lists);
        d3d12_stall_mark("rf:post");
    }
    laps.lap(PROF_SUBMIT);
    d3d12_report_info_queue();
    d3d12_dump_after_exec(dumped);
    d3d12_rtt_savert_write(dumped);
    d3d12_capture_after_exec(fi, rd.marks.dbg_last_draws);
    d3d12_screenshots(fi, rd.marks.dbg_last_draws);

    laps.t = laps.t < 0 ? laps.t : perf_now();
    d3d12_present_frame();
    d3d12_report_hitch();
    d3d12_rdoc_frame_end();
    laps.lap(PROF_PRESENT);
    d3d12_report_profile();
    d3d12_stall_mark("rf:nextwait");
    laps.t = laps.t < 0 ? laps.t : perf_now();
    move_to_next_frame();
    laps.lap(PROF_NEXTWAIT);
    rd.d3d.frame_count.fetch_add(1, std::memory_order_relaxed);
    d3d12_stall_mark("rf:tail");
    d3d12_window_title();
    return true;
}

const d3d12_replay_marks& d3d12_marks_view()
{
    return s_rd.marks;
}

void d3d12_marks_main_depth_changed()
{
    ++s_rd.marks.dispz_gen;
}

void d3d12_marks_main_depth_bound(bool foreign)
{
    s_rd.marks.shared_scratch = foreign ? 1 : 0;
}

void d3d12_marks_offscreen_drawn(int32_t slot, uint32_t offset)
{
    s_rd.marks.last_drawn_slot = slot;
    s_rd.marks.last_drawn_off = offset;
}

void d3d12_marks_batch_replayed(uint32_t records)
{
    s_rd.marks.dbg_last_draws = records;
}

void d3d12_marks_display_depth_views_made()
{
    s_rd.marks.dispz_views = 1;
}

void d3d12_replay_release_all()
{
    d3d12_renderer& rd = s_rd;
    if (rd.d3d.dump_readback)
        rd.d3d.dump_readback->release();
    rd.d3d.dump_readback = nullptr;
    for (gpu_resource** r : {&rd.d3d.atlas_tex, &rd.d3d.atlas_upload}) {
        if (*r)
            (*r)->release();
        *r = nullptr;
    }
    rd.d3d.atlas_ready = 0;
    d3d12_compose_release_all();
    d3d12_dispz_release_all();
    d3d12_dsconv_release_all();
    d3d12_copies_release_all();
    d3d12_shots_release_all();
}

namespace {

// The replay's switches and buffers' bookkeeping.
void forget_replay_file()
{
    s_rp_file = replay_file{};
}

} // namespace

HOST_STATE_UNIT(d3d12_replay, host_floor::renderer, forget_replay_file);
