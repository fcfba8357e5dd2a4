// Stand-ins for the shader subsystem until it is built.

// The texture dump's frame step and the texture cache's pack hooks: no dump, no pack.
#include "runtime/rsx_shaders/rsx_tex_dump_frame.h"
#include "runtime/rsx_shaders/rsx_tex_pack_hooks.h"

void trp_sweep_loads(uint64_t)
{
}

bool trp_offer_upload(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return false;
}

void trp_dump_frame(uint64_t)
{
}
