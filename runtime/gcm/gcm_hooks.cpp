// The graphics runtime's place in the floors below it.
#include "runtime/gcm/gcm_hooks.h"

#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_fifo_kick.h"
#include "runtime/gcm/gcm_neighbour_hooks.h"
#include "runtime/gcm/gcm_pump.h"
#include "runtime/gcm/gcm_rsx_syscalls.h"
#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/ppu/ppu_hooks.h"
#include "runtime/vm/vm_hooks.h"

// What the graphics runtime asks of the other firmware libraries; empty until
// start-up wires them.
gcm_neighbour_hooks g_gcm_neighbour_hooks{};

HOST_STATE_NONE(gcm_hooks, "the neighbours' services, wired once at start-up");

void gcm_install_hooks()
{
    g_vm_hooks.gcm_ref_poll = cellGcm_ref_on_poll;
    g_ppu_hooks.gcm_pump = ppu_gcm_pump;
    g_ppu_hooks.gcm_drain_tid = gcm_fifo_drain_tid;
    g_lv2_hooks.handler_pump_event = ppu_gcm_wait_pump;
    g_lv2_hooks.fence_publications = gcm_ref_publications;
    g_lv2_hooks.build_gcm_context = cellGcmSetupContext;
    g_lv2_hooks.recycle_command_buffer = cellGcm_fifo_recycle;
    g_lv2_hooks.register_rsx_syscalls = sys_rsx_init;
}
