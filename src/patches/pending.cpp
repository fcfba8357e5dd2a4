// Stand-ins for the title patches (frame-rate patch, tweak file, widescreen
// culling): all off until they are built.
#include "src/patches/zfl_patches.h"

void zfl_tweaks_boot()
{
}

void zfl_widecull_boot()
{
}

void zfl_fps_boot()
{
}

int zfl_fps_skip_icall(uint32_t, uint64_t*)
{
    return 0;
}

uint32_t zfl_fps_vblank_ms()
{
    return 0;
}

float zfl_widecull_set_k(float k)
{
    return k;
}
