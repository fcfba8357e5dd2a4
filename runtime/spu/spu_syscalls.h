#pragma once
// The raw SPU and SPU image system calls and their firmware imports.

#include "runtime/lv2/kernel/lv2_syscall_table.h"

#include <cstdint>

// Installs the raw SPU system calls, the raw SPU runtime's two context firmware
// handlers, and the image handlers of system calls 156 and 157.
void sys_raw_spu_init(lv2_syscall_fn* table);

// The SPU runtime's image handlers of system calls 156 and 157, which the
// firmware imports of the same names forward to.
int64_t sys_spu_image_open_handler(ppu_context* ctx);
int64_t sys_spu_image_import_handler(ppu_context* ctx);
