// Stand-ins for the shader subsystem until it is built.

// Texture cache housekeeping and the texture dump's frame step: no cache, no dump.
#include "runtime/rsx_shaders/rsx_tex_dump_frame.h"
#include "runtime/rsx_shaders/rsx_tex_frame.h"

void tex_cache_frame_begin(uint64_t)
{
}

void trp_dump_frame(uint64_t)
{
}
