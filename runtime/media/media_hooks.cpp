// The media libraries' place in the kernel below them: the firmware
// registration runs the video-out registrar through the kernel's hook.
#include "runtime/media/media_hooks.h"

#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/media/cell_avconf.h"

void media_install_hooks()
{
    g_lv2_hooks.register_video_out_config = avconf_register_ctx;
}
