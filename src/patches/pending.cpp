// Stand-ins for the title patches not built yet (the tweak file): off.
#include "src/patches/zfl_patches.h"

void zfl_tweaks_boot()
{
}

