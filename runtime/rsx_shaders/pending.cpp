// Stand-ins for the shader subsystem until it is built: no default samplers
// are written.
#include "runtime/rsx_shaders/rsx_samplers.h"

uint32_t vp_sampler_defaults(gpu_device*, gpu_descriptor_heap*, uint32_t)
{
    return 0;
}

// Fragment pipelines: none is built; draws use the default pipelines.
#include "runtime/rsx_shaders/rsx_fp_pipeline.h"
#include "runtime/rsx_shaders/rsx_shader_defer.h"

rsx_fp_pipelines g_rsx_fp;

gpu_pipeline_state* vp_get_fp_pso(int32_t, uint32_t, uint32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                  uint32_t, const rsx_pso_dims*, uint64_t, uint64_t)
{
    return nullptr;
}

void fp_pso_cache_insert(const pso_key&, gpu_pipeline_state* pso)
{
    rsx_defer_release(pso);
}

void rsx_fp_pipelines_release_all()
{
}

void rsx_fp_pipelines_reset_for_tests()
{
    g_rsx_fp = rsx_fp_pipelines{};
}
