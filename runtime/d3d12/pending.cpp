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
#include "runtime/d3d12/d3d12_ds_convert.h"
#include "runtime/d3d12/d3d12_reports.h"
#include "runtime/d3d12/d3d12_disp_copy.h"
#include "runtime/d3d12/d3d12_disp_depth.h"
#include "runtime/d3d12/d3d12_dumps.h"
#include "runtime/d3d12/d3d12_shots.h"
#include "runtime/d3d12/d3d12_stall.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_state_keys.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/host_env.h"
#include "runtime/ppu/ps3_exit_trace.h"
#include "runtime/rsx_shaders/rsx_shader_defer.h"

#include <atomic>
#include <cstdio>

// ---- Back-buffer dumps, frame captures and RenderDoc captures: none.

void d3d12_rdoc_frame_begin(uint32_t)
{
}

void d3d12_dump_countdown(uint32_t)
{
}

bool d3d12_dump_backbuffer_copy(uint32_t, uint32_t)
{
    return false;
}

void d3d12_dump_after_exec(bool)
{
}

void d3d12_capture_after_exec(uint32_t, uint32_t)
{
}

void d3d12_rdoc_frame_end()
{
}

// ---- rt_save.bmp and screenshots: none.

void d3d12_rtt_savert_copy()
{
}

void d3d12_rtt_savert_write(bool)
{
}

void d3d12_screenshots(uint32_t, uint32_t)
{
}

// ---- Display-depth copies: no statistics.

void d3d12_dispz_batch_start()
{
}

// ---- Reports of the replay: none.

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

void d3d12_disp_copy_make(uint32_t)
{
}

void screen_copy_capture(uint32_t)
{
}

void d3d12_subvp_capture_add(uint32_t, uint32_t, uint32_t, uint32_t)
{
}

void d3d12_subvp_captures_make(uint32_t)
{
}

int keep_disp_copy(uint32_t, uint32_t, int)
{
    return 0;
}

gpu_resource* d3d12_disp_copy_for_sampling()
{
    return nullptr;
}

gpu_resource* d3d12_screen_copy_get()
{
    return nullptr;
}

uint32_t d3d12_subvp_count()
{
    return 0;
}

bool d3d12_subvp_at(uint32_t, d3d12_subvp_view*)
{
    return false;
}

// ---- The stall watch: not started.

void d3d12_stall_watch_start()
{
}

// ---- Display-depth copies: none exists, none is due.

uint32_t d3d12_dispz_refresh(uint32_t)
{
    return 0;
}

bool d3d12_dispz_copy_get(uint32_t, uint32_t, uint32_t, d3d12_dispz_view*)
{
    return false;
}

// ---- Depth-target conversion: nothing is converted.

void d3d12_ds_convert(uint32_t, uint32_t)
{
}
