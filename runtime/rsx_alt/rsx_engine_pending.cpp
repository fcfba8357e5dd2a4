// Stand-ins for the draw engine's sinks, which are not built yet: no sinks,
// nothing to release.
#include "runtime/rsx_alt/rsx_engine_state.h"

void eng_sinks_fill(rsx_dispatch_sinks* out)
{
    *out = {};
}

void rsx_draw_engine_shutdown() {}
