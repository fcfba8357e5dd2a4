#pragma once
// The kernel's system-call table: 1024 handlers indexed by the system-call
// number, stored here in the PPU core and filled once by the kernel on the main
// thread at start-up (lv2_init_syscalls, before any guest thread exists), then
// only read, without a lock. The front end (lv2_syscall, ppu_syscall.h) serves
// a few numbers itself and hands every other one to lv2_dispatch_syscall.

#include "runtime/ppu/ppu_kernel_abi.h"
#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

inline constexpr uint32_t LV2_SYSCALL_COUNT = 1024;

// Every slot holds a handler; slots without a real one hold lv2_syscall_unimplemented.
extern lv2_syscall_fn g_lv2_syscalls[LV2_SYSCALL_COUNT];

// The system-call number of a call: the low 32 bits of r11, the only decoding
// of r11 there is. The front end decodes it once and passes it along; handlers
// that need their own number read it here.
inline uint32_t lv2_syscall_number(const ppu_context* ctx)
{
    return static_cast<uint32_t>(ctx->gpr[11]);
}

// Runs the handler of `num` on the context: 0 when it has none (1024 or above,
// an empty slot or the default), 1 when a handler ran and r3 holds its result.
// With LV2_ERRDBG set, the first 64 distinct (number, failing code) pairs are logged.
int lv2_dispatch_syscall(uint32_t num, ppu_context* ctx);

// lv2_dispatch_syscall for the number in r11.
inline int lv2_try_syscall(ppu_context* ctx)
{
    return lv2_dispatch_syscall(lv2_syscall_number(ctx), ctx);
}

// The value of every empty slot: logs the number and answers LV2_ENOSYS.
// The dispatch never calls it.
int64_t lv2_syscall_unimplemented(ppu_context* ctx);

