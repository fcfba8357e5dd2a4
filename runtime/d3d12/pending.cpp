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
