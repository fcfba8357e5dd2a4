// Stand-ins for the shader subsystem until it is built: no default samplers
// are written.
#include "runtime/rsx_shaders/rsx_samplers.h"

uint32_t vp_sampler_defaults(gpu_device*, gpu_descriptor_heap*, uint32_t)
{
    return 0;
}
