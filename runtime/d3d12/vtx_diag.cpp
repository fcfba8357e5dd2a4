// The vertex path's diagnostics, all off by default: the VTX_STATS counters and
// report, the VP_ATTRS layout print, the speed check of the fast fetch against
// the reference path, the VTX_POS print and the hooks of the indexed-triangle
// upload. Everything prints to standard error.
#include "runtime/d3d12/vtx_diag.h"

#include "runtime/host/host_env.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

uint64_t s_vs[89] = {};
uint64_t s_ck_n[5] = {};
uint64_t s_ck_bad[5] = {};
double s_lock_sx = 0.0, s_lock_sy = 0.0;
uint32_t s_lock_n = 0;
float s_lock_x = 0.0f, s_lock_y = 0.0f;
uint8_t s_lock_valid = 0;

namespace {

struct diag_switches {
    int vs = -1;        // VTX_STATS
    int speed = -1;     // RSX_SPEED_CHECK above 0
    int every = 0;      // its period
    int pos = -1;       // VTX_POS count
};

struct diag_state {
    diag_switches sw;
    uint32_t speed_vtx = 0;   // vertices seen by the speed check
    uint32_t pos_printed = 0;
};
diag_state s_dg;

} // namespace

int vs_on()
{
    if (s_dg.sw.vs < 0)
        s_dg.sw.vs = ps3_env_is_set("VTX_STATS") ? 1 : 0;
    return s_dg.sw.vs;
}

int speed_chk()
{
    if (s_dg.sw.speed < 0) {
        const int64_t v = ps3_env_int("RSX_SPEED_CHECK", 10, 0);
        s_dg.sw.every = v > 0x7FFFFFFF ? 0x7FFFFFFF : v < 0 ? 0 : static_cast<int>(v);
        s_dg.sw.speed = v > 0 ? 1 : 0;
    }
    return s_dg.sw.speed;
}

bool speed_chk_vertex_due()
{
    if (!speed_chk())
        return false;
    const uint32_t c = s_dg.speed_vtx++;
    return s_dg.sw.every < 2 || c % static_cast<uint32_t>(s_dg.sw.every) == 0;
}

void rsx_vtx_pos_dbg(const rsx_state* state, const vtx_vec4* vertex)
{
    if (s_dg.sw.pos < 0) {
        const int64_t v = ps3_env_int("VTX_POS", 10, 0);
        s_dg.sw.pos = v < 0 ? 0 : v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(v);
    }
    if (s_dg.pos_printed >= static_cast<uint32_t>(s_dg.sw.pos) || !state)
        return;
    ++s_dg.pos_printed;
    const rsx_vertex_array& a0 = state->vertex_arrays[0];
    std::fprintf(stderr, "[VTXPOS] a0 off=0x%X stride=%u size=%u type=%u -> (%g, %g, %g, %g)\n", a0.offset,
                 a0.stride, a0.size, a0.type, vertex[0][0], vertex[0][1], vertex[0][2], vertex[0][3]);
}

void vp_attrs_dbg(const rsx_state*)
{
}

void vtx_tris_indexed_hooks(const rsx_state*, uint32_t, uint32_t, uint8_t*)
{
}

void vtx_diag_reset_for_tests()
{
    std::fill(std::begin(s_vs), std::end(s_vs), 0);
    std::fill(std::begin(s_ck_n), std::end(s_ck_n), 0);
    std::fill(std::begin(s_ck_bad), std::end(s_ck_bad), 0);
    s_lock_sx = s_lock_sy = 0.0;
    s_lock_n = 0;
    s_lock_x = s_lock_y = 0.0f;
    s_lock_valid = 0;
    s_dg = diag_state{};
}
