// Stand-ins for the title patches not built yet (the tweak file, the
// widescreen culling): both off.
#include "src/patches/zfl_patches.h"

void zfl_tweaks_boot()
{
}

void zfl_widecull_boot()
{
}

float zfl_widecull_set_k(float k)
{
    return k;
}
