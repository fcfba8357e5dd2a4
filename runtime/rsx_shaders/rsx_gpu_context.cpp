// The renderer's context of the shader code, handed in at the renderer's start-up.
#include "runtime/rsx_shaders/rsx_gpu_context.h"

#include "runtime/host/host_state.h"

namespace {

rsx_gpu_context s_gpu{};

void gpu_context_forget()
{
    s_gpu = rsx_gpu_context{};
}

} // namespace

HOST_STATE_UNIT(rsx_gpu_context, host_floor::shaders, gpu_context_forget);

const rsx_gpu_context& rsx_gpu()
{
    return s_gpu;
}

void rsx_gpu_set_context(const rsx_gpu_context& context)
{
    s_gpu = context;
}
