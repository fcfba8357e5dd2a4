// The one renderer record and its rebuild.
#include "runtime/d3d12/d3d12_renderer.h"

#include "runtime/host/host_state.h"

#include <cstdlib>
#include <new>

namespace {

d3d12_renderer s_renderer;

// The record anew. What it holds on the heap goes with it, except the
// per-draw cache's slots, allocated once per process and kept.
void remake_renderer()
{
    vtx_vec4* const slots = s_renderer.vtx.vc.slots;
    std::free(s_renderer.vtx.ixr.uniq);
    std::free(s_renderer.vtx.ixr.ib);
    std::free(s_renderer.vtx.ixr.vb);
    s_renderer.~d3d12_renderer();
    ::new (static_cast<void*>(&s_renderer)) d3d12_renderer();   // value-initialised: all zero
    s_renderer.vtx.vc.slots = slots;
}

} // namespace

HOST_STATE_UNIT(d3d12_renderer, host_floor::renderer, remake_renderer);

d3d12_renderer& d3d12_rd()
{
    return s_renderer;
}

