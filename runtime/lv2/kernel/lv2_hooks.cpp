// The kernel's hooks: the table the firmware libraries above fill, and what the
// kernel installs into the PPU core below it.
#include "runtime/lv2/kernel/lv2_hooks.h"

#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_interrupt.h"
#include "runtime/ppu/ppu_hooks.h"

lv2_upper_hooks g_lv2_hooks{};

HOST_STATE_NONE(lv2_hooks, "start-up wiring: the libraries above install their hooks once");

int lv2_spu_dispatch_frame(uint32_t index, uint32_t work)
{
    return g_lv2_hooks.rerun_queue_spu_image ? g_lv2_hooks.rerun_queue_spu_image(index, work) : 0;
}

void lv2_install_hooks()
{
    g_ppu_hooks.intr_is_handler = lv2_interrupt_is_handler;
    g_ppu_hooks.intr_wait = lv2_interrupt_wait;
}
