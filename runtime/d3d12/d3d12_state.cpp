// The renderer's state record, the values its files share, and the display-draw rule.
#include "runtime/d3d12/d3d12_state.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_env.h"

#include <algorithm>
#include <cstring>
#include <new>

d3d12_state s_d3d;

char g_rsx_title_base[128] = "corvane";
const char* s_rf_why = nullptr;
int s_present_this_frame = 1;
uint32_t s_clear_presents = 0;
uint32_t s_last_clear_presented_flip = 0;
uint32_t s_last_clear_boundary_flip = 0;
uint32_t s_dbg_clears_since_present = 0;
uint32_t s_disp_cclears = 0;
uint8_t s_disp_clear_pending = 0;
uint32_t s_composite_src = 0;
uint32_t s_keep_save_surf = 0;
uint32_t s_dbg_last_draws = 0;
int32_t s_last_drawn_slot = -1;
uint32_t s_last_drawn_off = 0;
uint32_t s_shared_scratch = 0;
uint64_t s_vp_half = 384ull << 20;
uint64_t s_vp_cap = 384ull << 20;
uint8_t s_vp_grow_on = 0;
vtx_pack_layout s_pk = {0xFFFF, 16, 256,
                        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
uint32_t s_vtx_serial = 0;
d3d12_draw_desc s_dd_cur = {};
double s_prof[PROF_BUCKETS] = {};
std::atomic<const char*> s_stall_stage{"init"};
std::atomic<uint64_t> s_stall_hb{0};

namespace {

struct state_switches {
    int depth_display = -1;   // RSX_DEPTH_DISPLAY set at all
    int stall_dbg = -1;       // RSX_STALL_DBG seconds
};
state_switches s_sw;

} // namespace

int stall_dbg_seconds()
{
    if (s_sw.stall_dbg < 0) {
        const int64_t v = ps3_env_int("RSX_STALL_DBG", 10, 0);
        s_sw.stall_dbg = v < 1 ? 0 : static_cast<int>(std::min<int64_t>(v, 1 << 30));
    }
    return s_sw.stall_dbg;
}

void stall_mark(const char* stage)
{
    if (stall_dbg_seconds() == 0)
        return;
    s_stall_stage.store(stage, std::memory_order_relaxed);
    s_stall_hb.store(host_clock_ms(), std::memory_order_release);
}

void d3d12_state_clear()
{
    s_d3d.~d3d12_state();
    ::new (static_cast<void*>(&s_d3d)) d3d12_state();   // value-initialised: all zero
}

bool dr_is_display_draw(const draw_record* r)
{
    if (r->is_clear || r->rt_offset != 0)
        return false;
    if (s_sw.depth_display < 0)
        s_sw.depth_display = ps3_env_is_set("RSX_DEPTH_DISPLAY") ? 1 : 0;
    return s_sw.depth_display || !r->vp || (!r->depth_only && r->color_mask != 0);
}

bool d3d12_batch_has_display_draw()
{
    const uint32_t n = std::min(s_d3d.record_count, D3D12_MAX_RECORDS);
    for (uint32_t i = 0; i < n; ++i)
        if (dr_is_display_draw(&s_d3d.records[i]))
            return true;
    return false;
}

uint64_t d3d12_tick_ms()
{
    return host_clock_ms();
}

uint64_t d3d12_frame_count()
{
    return s_d3d.frame_count.load(std::memory_order_relaxed);
}

void d3d12_state_reset_for_tests()
{
    d3d12_state_clear();
    std::strcpy(g_rsx_title_base, "corvane");
    s_rf_why = nullptr;
    s_present_this_frame = 1;
    s_clear_presents = 0;
    s_last_clear_presented_flip = 0;
    s_last_clear_boundary_flip = 0;
    s_dbg_clears_since_present = 0;
    s_disp_cclears = 0;
    s_disp_clear_pending = 0;
    s_composite_src = 0;
    s_keep_save_surf = 0;
    s_dbg_last_draws = 0;
    s_last_drawn_slot = -1;
    s_last_drawn_off = 0;
    s_shared_scratch = 0;
    s_vp_half = 384ull << 20;
    s_vp_cap = 384ull << 20;
    s_vp_grow_on = 0;
    s_pk.mask = 0xFFFF;
    s_pk.count = 16;
    s_pk.stride = 256;
    for (int i = 0; i < 16; ++i) {
        s_pk.slot_of_attr[i] = static_cast<int8_t>(i);
        s_pk.attr_of_slot[i] = static_cast<uint8_t>(i);
    }
    s_vtx_serial = 0;
    s_dd_cur = {};
    std::fill(std::begin(s_prof), std::end(s_prof), 0.0);
    s_stall_stage.store("init", std::memory_order_relaxed);
    s_stall_hb.store(0, std::memory_order_relaxed);
    s_sw = state_switches{};
}
