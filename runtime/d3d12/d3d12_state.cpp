// The renderer's state record, the values its files share, and the display-draw rule.
#include "runtime/d3d12/d3d12_state.h"

#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct state_switch_table {
    host_switch rsx_stall_dbg{"RSX_STALL_DBG", host_switch_kind::integer, host_floor::renderer, "0",
                              "seconds without progress after which the stall watch reports the frame-clock thread (0: off)"};
};
HOST_SWITCHES(state_switch_table) s_switch;

struct state_switches {
    int depth_display = -1;   // RSX_DEPTH_DISPLAY set at all
    int stall_dbg = -1;       // RSX_STALL_DBG seconds
};
state_switches s_sw;

} // namespace

int d3d12_stall_dbg_seconds()
{
    if (s_sw.stall_dbg < 0) {
        const int64_t v = s_switch.rsx_stall_dbg.int_or(10, 0);
        s_sw.stall_dbg = v < 1 ? 0 : static_cast<int>(std::min<int64_t>(v, 1 << 30));
    }
    return s_sw.stall_dbg;
}

const d3d12_stall_marks& d3d12_stall_view()
{
    return s_rd.stall;
}

void d3d12_stall_mark(const char* stage)
{
    const int seconds = s_sw.stall_dbg;
    if (seconds == 0 || (seconds < 0 && d3d12_stall_dbg_seconds() == 0)) [[likely]]
        return;
    // Only the frame-clock thread marks: the heartbeat needs no atomic addition.
    d3d12_stall_marks& m = s_rd.stall;
    m.stage.store(stage, std::memory_order_relaxed);
    m.records.store(s_rd.d3d.record_count, std::memory_order_relaxed);
    m.hb.store(m.hb.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void d3d12_state_clear()
{
    d3d12_state& d = s_rd.d3d;
    d.~d3d12_state();
    ::new (static_cast<void*>(&d)) d3d12_state();   // value-initialised: all zero
}

bool dr_is_display_draw(const draw_record* r)
{
    if (r->is_clear || r->rt_offset != 0)
        return false;
    if (s_sw.depth_display < 0)
        s_sw.depth_display = d3d12_switch_rsx_depth_display().on() ? 1 : 0;
    return s_sw.depth_display || !r->vp || (!r->depth_only && r->color_mask != 0);
}

bool d3d12_batch_has_display_draw()
{
    d3d12_renderer& rd = s_rd;
    const uint32_t n = std::min(rd.d3d.record_count, D3D12_MAX_RECORDS);
    for (uint32_t i = 0; i < n; ++i)
        if (dr_is_display_draw(&rd.d3d.records[i]))
            return true;
    return false;
}

uint64_t d3d12_tick_ms()
{
    return host_clock_ms();
}

uint64_t d3d12_frame_count()
{
    return s_rd.d3d.frame_count.load(std::memory_order_relaxed);
}

namespace {

// The shared rule's switches, read anew.
void forget_state_switches()
{
    s_sw = state_switches{};
}

} // namespace

HOST_STATE_UNIT(d3d12_state, host_floor::renderer, forget_state_switches);
