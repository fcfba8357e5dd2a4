#pragma once
// Lightweight conditions of the sysPrxForUser library. Nobody queues on a
// condition: a wait releases the mutex, sleeps 1 ms and takes it back, and the
// caller's loop re-tests its predicate.

#include <cstdint>

struct ppu_context;

inline constexpr uint32_t LWCOND_ID_BASE = 0x4C000000;   // the first condition gets base + 1

// Context handlers (arguments from r3 on, result in r3).
void sys_lwcond_create(ppu_context* ctx);       // r3 condition, r4 mutex address -> 0
void sys_lwcond_destroy(ppu_context* ctx);      // -> 0
void sys_lwcond_signal(ppu_context* ctx);       // -> 0
void sys_lwcond_signal_all(ppu_context* ctx);   // -> 0
void sys_lwcond_signal_to(ppu_context* ctx);    // -> 0
void sys_lwcond_wait(ppu_context* ctx);         // r3 condition -> 0 after about 1 ms, mutex held again
