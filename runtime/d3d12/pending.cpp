// Stand-ins for the parts of the renderer that are not built yet. Each block
// goes when its code lands.
#include "runtime/d3d12/d3d12_aspect.h"
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_defer.h"
#include "runtime/d3d12/d3d12_draw.h"
#include "runtime/d3d12/d3d12_hooks.h"
#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_replay_phases.h"
#include "runtime/d3d12/d3d12_reports.h"
#include "runtime/d3d12/d3d12_disp_copy.h"
#include "runtime/d3d12/d3d12_stall.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_state_keys.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/host_env.h"
#include "runtime/ppu/ps3_exit_trace.h"
#include "runtime/rsx_shaders/rsx_shader_defer.h"

#include <atomic>
#include <cstdio>

// ---- The replay: no records are drawn. The back buffer is cleared to black,
// the display rectangle to the display's clear colour, and the frame presented
// when the gate asks for it.

namespace {

constexpr int REPLAY_SKIP_REPORTS = 8;

struct replay_stand_in_state {
    int skip_reports = 0;
    int present_reports = 0;
};
replay_stand_in_state s_rf;

void back_buffer_barrier(gpu_resource* r, gpu_resource_states before, gpu_resource_states after)
{
    gpu_resource_barrier b;
    b.transition = {r, gpu_resource_barrier_all_subresources, before, after};
    s_d3d.cmd_list->resource_barrier(1, &b);
}

gpu_rect display_pixels()
{
    float x = 0, y = 0, w = 0, h = 0;
    display_rect(&x, &y, &w, &h);
    gpu_rect r;
    r.left = static_cast<int32_t>(x + 0.5f);
    r.top = static_cast<int32_t>(y + 0.5f);
    r.right = static_cast<int32_t>(x + w + 0.5f);
    r.bottom = static_cast<int32_t>(y + h + 0.5f);
    return r;
}

void present_frame()
{
    const bool vsync = ps3_env_first_char("D3D12_VSYNC") != '0';
    const uint32_t interval = s_d3d.tearing || !vsync ? 0 : 1;
    const uint32_t flags = s_d3d.tearing ? gpu_present_allow_tearing : 0;
    const gpu_result r = s_d3d.swap_chain->present(interval, flags);
    if (gpu_failed(r) && s_rf.present_reports++ < REPLAY_SKIP_REPORTS)
        ps3_exit_trace("Present failed (0x%08lX)", static_cast<unsigned long>(static_cast<uint32_t>(r)));
}

} // namespace

void render_frame()
{
    if (!s_d3d.ready || !s_d3d.cmd_list || !s_d3d.swap_chain) {
        batch_empty(true);
        s_d3d.frame_count.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // A failed wait leaves the last list possibly running: its allocator and
    // the parity half it reads stay untouched, and this batch is dropped.
    if (!wait_for_gpu()) {
        if (s_rf.skip_reports++ < REPLAY_SKIP_REPORTS)
            std::fprintf(stderr, "[D3D12] replay skipped: the GPU has not finished the previous one\n");
        batch_empty(false);
        return;
    }
    // The GPU is idle: what earlier lists used may go now.
    batch_release_old_vb();
    d3d12_defer_drain(true);
    rsx_defer_gpu_idle();
    const uint32_t fi = s_d3d.swap_chain->get_current_back_buffer_index() & 1;
    s_d3d.frame_index = fi;
    if (gpu_failed(s_d3d.allocators[fi]->reset()) || gpu_failed(s_d3d.cmd_list->reset(s_d3d.allocators[fi], nullptr))) {
        batch_empty(false);
        return;
    }
    gpu_resource* back = s_d3d.back_buffers[fi];
    gpu_cpu_descriptor_handle rtv = s_d3d.rtv_heap->get_cpu_descriptor_handle_for_heap_start();
    rtv.ptr += static_cast<size_t>(s_d3d.rtv_inc) * fi;
    back_buffer_barrier(back, gpu_state_present, gpu_state_render_target);
    s_d3d.cmd_list->om_set_render_targets(1, &rtv, false, nullptr);
    // Black around the display rectangle; a rectangle that covers the whole
    // back buffer leaves nothing around it to clear.
    const gpu_rect display = display_pixels();
    const bool whole = display.left <= 0 && display.top <= 0 && display.right >= int32_t(s_d3d.width) &&
                       display.bottom >= int32_t(s_d3d.height);
    if (whole) {
        s_d3d.cmd_list->clear_render_target_view(rtv, s_d3d.display_clear, 0, nullptr);
    } else {
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        s_d3d.cmd_list->clear_render_target_view(rtv, black, 0, nullptr);
        s_d3d.cmd_list->clear_render_target_view(rtv, s_d3d.display_clear, 1, &display);
    }
    back_buffer_barrier(back, gpu_state_render_target, gpu_state_present);
    if (gpu_succeeded(s_d3d.cmd_list->close())) {
        gpu_command_list* lists[] = {s_d3d.cmd_list};
        s_d3d.queue->execute_command_lists(1, lists);
        if (s_present_this_frame)
            present_frame();
    }
    batch_empty(true);
    s_d3d.frame_count.fetch_add(1, std::memory_order_relaxed);
    move_to_next_frame();
}

void d3d12_replay_reset_for_tests()
{
    s_rf = replay_stand_in_state{};
}

bool pf2_on()
{
    return false;
}

// ---- The prepass and the record replay: no window, no pipeline, nothing
// replayed; the batch is emptied as the replay does.

void d3d12_prepass()
{
}

uint32_t d3d12_pso_reuse_stamp()
{
    return 1;
}

gpu_pipeline_state* dr_fp_pso(const draw_record*, uint32_t, const rsx_pso_dims*)
{
    return nullptr;
}

void d3d12_record_replay(const d3d12_replay_views&)
{
}

void d3d12_batch_after_replay()
{
    s_dbg_last_draws = s_d3d.record_count;
    batch_empty(true);
}

// ---- Reports of the replay: none.

d3d12_perf_sums s_perf;
uint32_t s_prof_rf = 0;
uint64_t s_prof_rdraws = 0;

void d3d12_report_after_replay()
{
}

void d3d12_report_info_queue()
{
}

void d3d12_report_hitch()
{
}

void d3d12_report_profile()
{
}

// ---- Copies of the back buffer: none is made or kept.

void disp_copy_make(uint32_t)
{
}

void screen_copy_capture(uint32_t)
{
}

void subvp_capture_add(uint32_t, uint32_t, uint32_t, uint32_t)
{
}

void subvp_captures_make(uint32_t)
{
}

int keep_disp_copy(uint32_t, uint32_t, int)
{
    return 0;
}

// ---- The stall watch: not started.

void stall_watch_start()
{
}

// ---- Texture binding: nothing bound.

void d3d12_bind_texture(void*, uint32_t, const rsx_texture_unit*)
{
}
