// The system utilities' place in the kernel below them.
#include "runtime/sysutil/sysutil_hooks.h"

#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/sysutil/cell_game_identity.h"
#include "runtime/sysutil/cell_savedata.h"

void sysutil_install_hooks()
{
    g_lv2_hooks.register_savedata = cellSaveData_register_ctx_handlers;
    g_lv2_hooks.hdd_title_id = cellGame_get_hdd_title_id;
    g_lv2_hooks.finish_savedata_writes = ps3_savedata_before_exit;
}
