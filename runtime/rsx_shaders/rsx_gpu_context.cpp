// The renderer's context of the shader code, filled at the renderer's start-up.
#include "runtime/rsx_shaders/rsx_gpu_context.h"

rsx_gpu_context g_rsx_gpu{};
