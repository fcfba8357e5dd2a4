#pragma once
// The PPU thread imports of sysPrxForUser, handed to the lv2 thread calls.

#include <cstdint>

struct ppu_context;

inline constexpr uint32_t SYSPRX_THREAD_ID_ZERO = 0x7FFFFFFE; // stands for a context thread id of 0

// r3 address or 0: stores the caller's 64-bit thread id (0x7FFFFFFE for 0); r3 = 0.
void sys_ppu_thread_get_id(ppu_context* ctx);
// The lv2 thread calls, reached through their sysPrxForUser imports.
void hle_ppu_thread_create(ppu_context* ctx);
void hle_ppu_thread_exit(ppu_context* ctx);
