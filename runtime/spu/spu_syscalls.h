#pragma once
// The SPU runtime's system calls and their firmware imports.

#include "runtime/lv2/kernel/lv2_syscall_table.h"

#include <cstdint>

// Installs the raw SPU system calls and the two context firmware handlers
// "sys_raw_spu_image_load" and "sys_spu_image_close".
void sys_raw_spu_init(lv2_syscall_fn* table);

// Installs every system call of the SPU runtime: the raw SPU calls, the
// image calls 156 and 157, and the thread, group, port and mailbox calls.
void spu_register_syscalls(lv2_syscall_fn* table);
