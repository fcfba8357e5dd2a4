#pragma once
// Ending the process at the title's request: the firmware import
// sys_process_exit and the system calls 3 and 22 that end in it.

#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

// Firmware handler (r3 = exit code): records the code in g_sys_process_exit_code
// and g_sys_process_exit_called (runtime/ppu/ppu_process.h), then ends the
// process with that code through host_exit_now: the exit handlers flush the
// console and the open guest files, and no static destructor runs under the
// title's other threads. It does not return: with DRAVELIN_HOLD set, or
// with ZARN_NOEXIT set, the calling thread sleeps for ever instead while the
// other threads go on.
uint64_t sys_process_exit(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                          uint64_t r9, uint64_t r10);

// System calls 3 and 22: an exit-trace line with the number, the code and the
// link register, then sys_process_exit with r3.
int64_t sys_process_exit_handler(ppu_context* ctx);
