// The per-draw cache of whole vertices: within one draw, a vertex referenced
// several times is converted once (the one file that writes vtx.vc).
#include "runtime/d3d12/vtx_cache.h"

#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct vtx_cache_read_switch_table {
    host_switch vtx_nocache{"VTX_NOCACHE", host_switch_kind::flag, host_floor::renderer, "off",
                            "no per-draw vertex cache"};
    host_switch vtx_cache_check{"VTX_CACHE_CHECK", host_switch_kind::flag, host_floor::renderer, "off",
                                "reads every answer of the per-draw vertex cache again and compares"};
};
HOST_SWITCHES(vtx_cache_read_switch_table) s_switch;

// The per-draw cache's switches, generation and check counts; its slots are
// allocated once per process and kept.
void vc_forget()
{
    // The slot pointer is carried over the reset, because a fresh vc_state would null it, lose the
    // allocation and make the next draw allocate again.
    vtx_vec4* slots = s_rd.vtx.vc.slots;
    s_rd.vtx.vc = vc_state{};
    s_rd.vtx.vc.slots = slots;
}

} // namespace

HOST_STATE_UNIT(vtx_cache_read, host_floor::renderer, vc_forget);

void vc_reset_for_tests()
{
    vc_forget();
}

void vc_probe_generation(uint32_t cur)
{
    s_rd.vtx.vc.cur = cur;
}

void vc_begin_draw()
{
    d3d12_renderer& rd = s_rd;
    if (rd.vtx.vc.on < 0)
        rd.vtx.vc.on = s_switch.vtx_nocache.on() ? 0 : 1;
    if (!rd.vtx.vc.on)
        return;
    if (!rd.vtx.vc.slots) {
        // The memory is left uncleared: a slot is read only after its generation matches, and gen
        // starts at 0 while a running draw's generation is never 0. If the allocation fails, slots
        // stays null and vc_lookup answers null.
        rd.vtx.vc.slots = static_cast<vtx_vec4*>(std::malloc(uint64_t(VC_SLOTS) * 16 * sizeof(vtx_vec4)));
        if (!rd.vtx.vc.slots)
            return;
    }
    // Raising the generation empties all slots at once. When the counter wraps to 0, old marks
    // could match again and 0 itself means off, so the marks are cleared and counting restarts at
    // 1.
    if (++rd.vtx.vc.cur == 0) {
        std::memset(rd.vtx.vc.gen, 0, sizeof(rd.vtx.vc.gen));
        rd.vtx.vc.cur = 1;
    }
}

namespace {

bool vc_checking()
{
    d3d12_renderer& rd = s_rd;
    if (rd.vtx.vc.check < 0)
        rd.vtx.vc.check = s_switch.vtx_cache_check.on() ? 1 : 0;
    return rd.vtx.vc.check != 0;
}

} // namespace

bool d3d12_vc_converts_once()
{
    d3d12_renderer& rd = s_rd;
    return rd.vtx.vc.slots && rd.vtx.vc.cur != 0 && !vc_checking();
}

const vtx_vec4* vc_lookup(const rsx_state* state, uint32_t vertex)
{
    d3d12_renderer& rd = s_rd;
    if (!rd.vtx.vc.slots || rd.vtx.vc.cur == 0)
        return nullptr;
    // Direct-mapped by the low 13 bits: vertices 5 and 8197 share slot 5, so the tag must be
    // compared too. The later one overwrites the earlier, so a returned pointer holds its vertex
    // only until such a collision or a later draw.
    const uint32_t i = vertex & (VC_SLOTS - 1);
    vtx_vec4* slot = rd.vtx.vc.slots + uint64_t(i) * 16;
    if (rd.vtx.vc.gen[i] != rd.vtx.vc.cur || rd.vtx.vc.tag[i] != vertex) {
        read_vp_vertex_to(state, vertex, slot, nullptr);
        rd.vtx.vc.gen[i] = rd.vtx.vc.cur;
        rd.vtx.vc.tag[i] = vertex;
    }
    if (vc_checking()) {
        vtx_vec4 again[16];
        read_vp_vertex_to(state, vertex, again, nullptr);
        ++rd.vtx.vc.hits;
        if (std::memcmp(again, slot, sizeof(again)) != 0)
            ++rd.vtx.vc.bad;
        // Reports once every 1048576 checked lookups.
        if ((rd.vtx.vc.hits & 0xFFFFF) == 0)
            host_log(d3d12_log_vtx_cache_check, "%llu lookups, %llu mismatches\n",
                     static_cast<unsigned long long>(rd.vtx.vc.hits), static_cast<unsigned long long>(rd.vtx.vc.bad));
    }
    return slot;
}

