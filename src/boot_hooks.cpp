// The hooks of the lower floors, installed by the floors that serve them.
#include "src/boot_hooks.h"

#include "runtime/d3d12/d3d12_hooks.h"
#include "runtime/gcm/gcm_fifo_diag.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_hooks.h"
#include "runtime/gcm/gcm_neighbour_hooks.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/lv2/kernel/lv2_peripheral.h"
#include "runtime/media/media_hooks.h"
#include "runtime/media/media_neighbour_hooks.h"
#include "runtime/media/media_peripheral.h"
#include "runtime/net/net_hooks.h"
#include "runtime/net/net_neighbour_hooks.h"
#include "runtime/net/net_peripheral.h"
#include "runtime/net/np_matching2.h"
#include "runtime/net/np_trophy.h"
#include "runtime/ppu/diag/ppu_diag.h"
#include "runtime/ppu/ppu_hooks.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/rsx_alt/rsx_alt_entry.h"
#include "runtime/spu/spu_hooks.h"
#include "runtime/spu/spu_spurs_hooks.h"
#include "runtime/spurs/spurs_hooks.h"
#include "runtime/spurs/spurs_job_chain.h"
#include "runtime/spurs/spurs_pm.h"
#include "runtime/sysutil/cell_savedata.h"
#include "runtime/sysutil/sysutil_events.h"
#include "runtime/sysutil/sysutil_hooks.h"
#include "runtime/sysutil/sysutil_peripheral.h"
#include "runtime/vm/vm_diag.h"
#include "src/patches/zfl_patches.h"

// Wires the runtime's floors together in three passes that run in a fixed sequence. Each
// subsystem's own install call comes first, then the functions that one library or the renderer
// borrows from another are handed over, and last the peripheral import tables are added. A new
// link between two floors belongs in the middle pass, where the headers of both sides are already
// in view.
void boot_install_hooks()
{
    vm_diag_install();
    ppu_install_hooks();
    ppu_diag_install();
    lv2_install_hooks();
    gcm_install_hooks();
    gcm_fifo_diag_install();
    rsx_alt_install_hooks();
    spu_install_hooks();
    spurs_install_hooks();
    net_install_hooks();
    sysutil_install_hooks();
    media_install_hooks();
    // The title patches go last among the install calls, and two of their functions are lent out
    // below, to gcm and to the renderer.
    zfl_install_hooks();
    // The firmware libraries share a floor: what one asks of another is wired here.
    g_gcm_neighbour_hooks.spu_taskset_round_busy = spu_taskset_round_busy;
    g_gcm_neighbour_hooks.fps_vblank_ms = zfl_fps_vblank_ms;
    g_gcm_neighbour_hooks.spurs_wd_dump = spurs_wd_dump;
    g_spu_spurs_hooks.taskset_policy_probe = spurs_run_taskset_policy_probe;
    // Here gcm is the provider, while in the assignments above it is the one being served.
    g_media_neighbour_hooks.display_buffer_count = cellGcm_display_buffer_count;
    g_media_neighbour_hooks.set_flip_command = cellGcmSetFlipCommand;
    // The braces fill the hooks by position, so these two must stay in the order the receiving
    // type declares them.
    net_set_neighbour_hooks({cellSysutilQueueEvent, cellSysutilQueueGuestCallbackArgs});
    // The lambda puts off the lookup: the game data root is asked for when the trophy code calls
    // it, not while the hooks are being installed.
    np_trophy_set_save_root([] { return sysutil_switch_ps3_gamedata_root().text(); });
    // What the renderer asks of the title patches.
    d3d12_hooks_install({zfl_widecull_set_k});
    // The firmware libraries' peripheral imports, registered after the title's table.
    ppu_peripheral_add_table(net_peripheral_table);
    ppu_peripheral_add_table(media_peripheral_table);
    ppu_peripheral_add_table(sysutil_peripheral_table);
    // The tables are added in the order net, media, sysutil, lv2, which differs from the install
    // order above.
    ppu_peripheral_add_table(lv2_peripheral_table);
}
