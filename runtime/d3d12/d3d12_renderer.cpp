// The one renderer record and its rebuild.
#include "runtime/d3d12/d3d12_renderer.h"

#include <new>

namespace {

d3d12_renderer s_renderer;

} // namespace

d3d12_renderer& d3d12_rd()
{
    return s_renderer;
}

d3d12_renderer* d3d12_renderer_make()
{
    s_renderer.~d3d12_renderer();
    return ::new (static_cast<void*>(&s_renderer)) d3d12_renderer();   // value-initialised: all zero
}
