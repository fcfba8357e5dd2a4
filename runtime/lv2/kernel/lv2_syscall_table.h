#pragma once
// The kernel's system-call table: 1024 handlers indexed by the number in the low
// 32 bits of r11, filled once on the main thread at start-up (before any guest
// thread exists) and only read afterwards, without a lock. The front end
// (lv2_syscall, runtime/ppu/ppu_syscall.cpp) serves a few numbers itself and
// hands every other one to lv2_try_syscall.

#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

// A system-call handler: reads its arguments from r3 upward and returns the
// signed 64-bit value that lv2_try_syscall stores whole into r3. It may write
// further registers, or r3 itself; the stored return value is what the guest sees.
using lv2_syscall_fn = int64_t (*)(ppu_context* ctx);

inline constexpr uint32_t LV2_SYSCALL_COUNT = 1024;

// Every slot holds a handler; slots without a real one hold lv2_syscall_unimplemented.
extern lv2_syscall_fn g_lv2_syscalls[LV2_SYSCALL_COUNT];

// 0 when the number (low 32 bits of r11) has no handler (1024 or above, an
// empty slot or the default); 1 when a handler ran and r3 holds its result.
// With LV2_ERRDBG set, the first 64 distinct (number, failing code) pairs are logged.
int lv2_try_syscall(ppu_context* ctx);

// The value of every empty slot: logs the number and answers LV2_ENOSYS.
// lv2_try_syscall never calls it.
int64_t lv2_syscall_unimplemented(ppu_context* ctx);

// Fills a table of LV2_SYSCALL_COUNT slots: the default everywhere, the process
// calls, the registrars in their order, then the tty and miscellaneous calls and
// the SPU thread calls.
void lv2_register_all_syscalls(lv2_syscall_fn* table);

// Start-up: fills g_lv2_syscalls and registers the firmware imports
// "sys_spu_image_import" and "sys_spu_image_open", which behave exactly like
// system calls 157 and 156.
void lv2_init_syscalls();

// Coverage of g_lv2_syscalls for a number: 0 no handler, 1 a stand-in of a
// subsystem not built yet, 2 a real handler.
int lv2_syscall_coverage(uint32_t num);

// Registrars: each stores its subsystem's handlers at their numbers and resets
// its own object tables.
void sys_ppu_thread_init(lv2_syscall_fn* table);
void sys_fs_init(lv2_syscall_fn* table);

// Tests: forget the LV2_ERRDBG decision and the pairs it logged.
void lv2_errlog_reset_for_tests();
