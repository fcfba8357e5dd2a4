// The PPU core's hooks: the table the upper floors fill, and what the core
// installs into the guest-memory floor below it.
#include "runtime/ppu/ppu_hooks.h"

#include "runtime/ppu/ppu_resv.h"
#include "runtime/vm/vm_hooks.h"

ppu_upper_hooks g_ppu_hooks{};

// The title patches' switches that translated code and the indirect-call path read.
int32_t g_zfl_fps = 0;
int32_t g_zfl_tw_insn_0001C0C8 = 0;
int32_t g_zfl_tw_insn_0001C4C8 = 0;

void ppu_install_hooks()
{
    g_vm_hooks.resv_break_store = ppu_resv_break_store;
    g_vm_hooks.resv_break_store_range = ppu_resv_break_store_range;
    g_vm_hooks.resv_break_line = ppu_resv_break_line;
}
