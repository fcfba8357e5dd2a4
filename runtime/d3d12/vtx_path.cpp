// The vertex path's packed layout, its draw serial and descriptor, the
// index-list run, the draw counts, and the views of its state and counters
// that the reports and tests read.
#include "runtime/d3d12/vtx_path.h"

#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/host/host_state.h"

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

} // namespace

HOST_STATE_NONE(vtx_path, "only the renderer's address, taken once at load");

void d3d12_vtx_choose_layout(uint32_t wanted)
{
    vtx_pack_layout& pk = s_rd.vtx.pk;
    pk.mask = (wanted & 0xFFFF) ? (wanted & 0xFFFF) : 1;
    pk.count = 0;
    for (uint32_t i = 0; i < 16; ++i) {
        if (pk.mask & (1u << i)) {
            pk.slot_of_attr[i] = static_cast<int8_t>(pk.count);
            pk.attr_of_slot[pk.count] = static_cast<uint8_t>(i);
            ++pk.count;
        } else {
            pk.slot_of_attr[i] = -1;
        }
    }
    pk.stride = 16 * pk.count;
}

void d3d12_vtx_forget_index_run()
{
    s_rd.vtx.ix_run_valid = 0;
}

void d3d12_vtx_note_duck_raw(uint32_t raw)
{
    s_rd.vtx.duck_raw = raw;
}

void d3d12_vtx_index_run_open()
{
    s_rd.vtx.ix_run_valid = 1;
}

void d3d12_vtx_draw_requested(uint32_t count)
{
    s_rd.vtx.counters.req_verts += count;
    ++s_rd.vtx.counters.req_draws;
}

void d3d12_vtx_draw_dropped()
{
    ++s_rd.vtx.counters.drop_draws;
}

void d3d12_vtx_draw_timed(double seconds, uint32_t vertices)
{
    s_rd.vtx.counters.perf_vtx += seconds;
    s_rd.vtx.counters.perf_nverts += vertices;
}

void d3d12_vtx_take_requests(uint64_t* verts, uint64_t* draws, uint64_t* dropped)
{
    d3d12_vertex_counters& c = s_rd.vtx.counters;
    *verts = c.req_verts;
    *draws = c.req_draws;
    *dropped = c.drop_draws;
    c.req_verts = c.req_draws = c.drop_draws = 0;
}

void d3d12_vtx_take_perf(double* seconds, uint64_t* vertices)
{
    d3d12_vertex_counters& c = s_rd.vtx.counters;
    *seconds = c.perf_vtx;
    *vertices = c.perf_nverts;
    c.perf_vtx = 0;
    c.perf_nverts = 0;
}

void d3d12_vtx_next_draw()
{
    ++s_rd.vtx.serial;
}

void d3d12_vtx_set_draw(const d3d12_draw_desc& dd)
{
    s_rd.vtx.dd_cur = dd;
}

const d3d12_vertex_path& d3d12_vtx_view()
{
    return s_rd.vtx;
}

const d3d12_vertex_counters& d3d12_vtx_counters()
{
    return s_rd.vtx.counters;
}
