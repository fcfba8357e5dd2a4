// The SPU runtime's place in the floors below it, and the hooks through which
// it reaches SPURS above it.
#include "runtime/spu/spu_hooks.h"

#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/ppu/ppu_hooks.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/spu/spu_dispatch.h"
#include "runtime/spu/spu_elf.h"
#include "runtime/spu/spu_fn_registry.h"
#include "runtime/spu/spu_image.h"
#include "runtime/spu/spu_ports.h"
#include "runtime/spu/spu_raw.h"
#include "runtime/spu/spu_reservation.h"
#include "runtime/spu/spu_spurs_hooks.h"
#include "runtime/spu/spu_syscalls.h"
#include "runtime/vm/vm_hooks.h"

spu_spurs_hooks g_spu_spurs_hooks{};

HOST_STATE_NONE(spu_hooks, "the services SPURS offers the SPU runtime, wired once at start-up");

namespace {

// The registry's (host function, local-store address) pairs for the PPU
// sampler's map of host code.
uint32_t spu_function_pairs(ppu_host_guest_pair* out, uint32_t cap)
{
    const uint32_t n = spu_registry_size();
    uint32_t copied = 0;
    for (uint32_t i = 0; i < n && copied < cap; ++i) {
        spu_fn fn = nullptr;
        uint32_t address = 0;
        if (spu_registry_entry(i, &fn, &address) && fn)
            out[copied++] = {reinterpret_cast<uintptr_t>(fn), address};
    }
    return n;
}

} // namespace

void spu_install_hooks()
{
    g_ppu_hooks.spu_functions = spu_function_pairs;
    // Runs after the kernel's: raw SPU interrupts are served by these.
    g_ppu_hooks.intr_is_handler = ps3_intr_is_handler;
    g_ppu_hooks.intr_wait = ps3_intr_wait;
    g_vm_hooks.raw_spu_read = spu_raw_reg_read;
    g_vm_hooks.raw_spu_store = spu_raw_reg_store;
    g_vm_hooks.spu_line_written = spu_line_written;
    g_lv2_hooks.rerun_queue_spu_image = spu_dispatch_frame_by_queue;
    g_lv2_hooks.spu_image_span = spu_elf_image_size;
    g_lv2_hooks.start_spu_task = spu_workload_dispatch_async;
    g_lv2_hooks.note_raw_spu_image = spu_raw_note_image;
    g_lv2_hooks.register_raw_spu_syscalls = spu_register_syscalls;
    g_lv2_hooks.bind_interrupt_thread = ps3_intr_establish;
    g_lv2_hooks.unbind_interrupt_thread = ps3_intr_disestablish;
    g_lv2_hooks.open_spu_image = sys_spu_image_open_handler;
    g_lv2_hooks.import_spu_image = sys_spu_image_import_handler;
    // The kernel cannot see this floor: the two channel hooks are set here.
    spu_ports_install_hooks();
}
