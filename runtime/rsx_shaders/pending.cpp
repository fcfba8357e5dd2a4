// Stand-ins for the shader subsystem until it is built: no default samplers
// are written.
#include "runtime/rsx_shaders/rsx_samplers.h"

uint32_t vp_sampler_defaults(gpu_device*, gpu_descriptor_heap*, uint32_t)
{
    return 0;
}

// Texture cache housekeeping and the texture dump's frame step: no cache, no dump.
#include "runtime/rsx_shaders/rsx_tex_dump_frame.h"
#include "runtime/rsx_shaders/rsx_tex_frame.h"

void tex_cache_frame_begin(uint64_t)
{
}

void trp_dump_frame(uint64_t)
{
}
