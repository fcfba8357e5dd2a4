// The title patches' place in the PPU core: their boot after the image is
// loaded, and the frame-rate patch's call skip.
#include "src/patches/zfl_patches.h"

#include "runtime/ppu/ppu_hooks.h"

namespace {

void zfl_boot()
{
    zfl_tweaks_boot();
    zfl_widecull_boot();
    zfl_fps_boot();
}

} // namespace

void zfl_install_hooks()
{
    g_ppu_hooks.image_loaded = zfl_boot;
    g_ppu_hooks.icall_skip = zfl_fps_skip_icall;
}
