// Stand-ins for the draw engine's sinks, pipeline cache and texture binder,
// which are not built yet: no sinks, nothing to release, nothing cached.
#include "runtime/rsx_alt/rsx_engine_state.h"

void eng_sinks_fill(rsx_dispatch_sinks* out)
{
    *out = {};
}

void rsx_draw_engine_shutdown() {}

void eng_textures_touch(uint32_t, uint32_t, uint32_t) {}
