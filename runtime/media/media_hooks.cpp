// The media libraries' place in the kernel below them: the firmware
// registration runs the video-out registrar through the kernel's hook.
#include "runtime/media/media_hooks.h"

#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/media/cell_avconf.h"
#include "runtime/media/media_neighbour_hooks.h"

// What the media libraries ask of the graphics runtime; empty until start-up
// wires them.
media_neighbour_hooks g_media_neighbour_hooks{};

HOST_STATE_NONE(media_hooks, "the neighbours' services, wired once at start-up");

void media_install_hooks()
{
    g_lv2_hooks.register_video_out_config = avconf_register_ctx;
}
