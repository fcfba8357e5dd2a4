// Stand-in of the cellFs registration.
#include "runtime/lv2/cellfs.h"

void ppu_fs_register()
{
}
