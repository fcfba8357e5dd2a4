#pragma once
// GCM start-up and the command-buffer callback (the title port's sysPrxForUser
// handlers), and the RSX system calls.

#include "runtime/lv2/kernel/lv2_syscall_table.h"

#include <cstdint>

using gcm_guest_alloc_fn = uint32_t (*)(uint32_t size, uint32_t alignment);
using gcm_guest_write32_fn = void (*)(uint32_t ea, uint32_t value);
// Builds the title's GCM context.
int32_t cellGcmSetupContext(uint32_t ctx_out, uint32_t cmd_size, uint32_t io_size, uint32_t io_addr,
                            gcm_guest_alloc_fn alloc, gcm_guest_write32_fn write32);
// Recycles the command buffer of the GCM context at `ctx_ea`.
void cellGcm_fifo_recycle(uint32_t ctx_ea);
// Installs the RSX system calls (666..677) into the table.
void sys_rsx_init(lv2_syscall_fn* table);
