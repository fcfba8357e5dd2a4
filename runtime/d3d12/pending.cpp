// Stand-ins for the parts of the renderer that are not built yet. Each block
// goes when its code lands.
#include "runtime/d3d12/d3d12_aspect.h"
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_draw.h"
#include "runtime/d3d12/d3d12_hooks.h"
#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_pending_probe.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_stall.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_state_keys.h"
#include "runtime/gcm/rsx_state.h"

#include <atomic>

// ---- Entry points: start-up succeeds without a window, presenting and
// pumping do nothing, so that the frame clock drains and completes flips headless.

d3d12_pending_calls g_d3d12_pending{};

int rsx_d3d12_backend_init(int, int, const char*)
{
    g_d3d12_pending.inits.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int rsx_d3d12_backend_pump_messages()
{
    g_d3d12_pending.pumps.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int rsx_d3d12_window_not_responding()
{
    return -1;
}

// ---- The replay: the batch is dropped.

void render_frame()
{
    batch_empty(true);
    s_d3d.frame_count.fetch_add(1, std::memory_order_relaxed);
}

// ---- The stall watch: not started.

void stall_watch_start()
{
}

// ---- Draws and texture binding: not recorded.

void d3d12_draw_arrays(void*, uint32_t, uint32_t, uint32_t)
{
}

void d3d12_draw_indexed(void*, uint32_t, uint32_t, uint32_t)
{
}

void d3d12_bind_texture(void*, uint32_t, const rsx_texture_unit*)
{
}
