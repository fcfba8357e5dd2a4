#pragma once
// Filling the kernel's system-call table (its storage and dispatch are the PPU
// core's, ppu_syscall_table.h): every subsystem's registrar stores its handlers
// at their numbers, once on the main thread at start-up.

#include "runtime/ppu/ppu_recomp.h"
#include "runtime/ppu/ppu_syscall_table.h"

#include <cstdint>

// A registrar stores its subsystem's handlers at their numbers in a table of
// LV2_SYSCALL_COUNT slots.
using lv2_syscall_registrar = void (*)(lv2_syscall_fn* table);

// Fills a table of LV2_SYSCALL_COUNT slots: the default everywhere, then every
// registrar in its order: the process calls, the kernel's objects, memory and
// files, the graphics and raw SPU calls of the libraries above, the tty and
// miscellaneous calls and the SPU thread calls.
void lv2_register_all_syscalls(lv2_syscall_fn* table);

// Start-up: fills g_lv2_syscalls and registers the firmware imports
// "sys_spu_image_import" and "sys_spu_image_open", which behave exactly like
// system calls 157 and 156.
void lv2_init_syscalls();

// Coverage of g_lv2_syscalls for a number: 0 no handler, 1 a stand-in of a
// subsystem not built yet, 2 a real handler.
int lv2_syscall_coverage(uint32_t num);

// Registrars: each stores its subsystem's handlers at their numbers (its
// object tables are state units of their own, host_state.h). (The other kernel units declare theirs in their own
// headers, the PPU core's thread calls in ppu_thread.h.)
void sys_fs_init(lv2_syscall_fn* table);
