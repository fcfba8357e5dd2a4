// Stand-ins for the shader subsystem until it is built: no vertex shaders are
// cached and no default samplers are written.
#include "runtime/rsx_shaders/rsx_samplers.h"
#include "runtime/rsx_shaders/rsx_vs_cache.h"

int vp_get_vs(const rsx_state*)
{
    return -1;
}

uint32_t vp_vs_input_mask(int)
{
    return 0xFFFF;
}

int vp_vs_count()
{
    return 0;
}

uint32_t vp_sampler_defaults(gpu_device*, gpu_descriptor_heap*, uint32_t)
{
    return 0;
}
