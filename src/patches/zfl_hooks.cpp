// The title patches' place in the PPU core: their boot after the image is
// loaded, the frame-rate patch's call skip and its place in the pad reads.
#include "src/patches/zfl_patches.h"

#include "runtime/ppu/ppu_hooks.h"
#include "runtime/sysutil/cell_pad_hooks.h"

#include <algorithm>
#include <iterator>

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
    // The pacer's site and the three call sites skipped on in-between frames.
    const uint32_t sites[4] = {0x009D58BC, 0x0001AFF0, 0x0001B078, 0x0001B0A4};
    std::copy(std::begin(sites), std::end(sites), g_ppu_hooks.icall_skip_sites);
    cell_pad_hooks pad = cell_pad_installed_hooks();
    pad.tweak_tick = zfl_tweaks_tick;
    pad.pace = zfl_fps_poll;
    pad.filter = zfl_fps_pad_filter;
    pad.logic_flips = zfl_fps_logic_flips;
    cell_pad_set_hooks(pad);
}
