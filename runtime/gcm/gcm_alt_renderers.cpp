// The alternative renderers' hooks: nothing installs them in this build, so every
// enable check answers "off" and every notification does nothing.
#include "runtime/gcm/gcm_alt_renderers.h"

#include "runtime/host/host_state.h"

gcm_alt_renderer_hooks g_gcm_alt_hooks{};

HOST_STATE_NONE(gcm_alt_renderers, "the alternative renderers' hooks, wired at start-up when they exist");
