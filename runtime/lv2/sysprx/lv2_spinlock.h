#pragma once
// Spin locks of the sysPrxForUser library: one guest word, exchanged in place
// (0 free, 1 held).

#include <cstdint>

struct ppu_context;

// Context handlers (arguments from r3 on; EBUSY is LV2_EBUSY of lv2_kernel.h).
void sys_spinlock_initialize(ppu_context* ctx);   // r3 lock word; r3 unchanged
void sys_spinlock_lock(ppu_context* ctx);         // r3 lock word; r3 unchanged
void sys_spinlock_trylock(ppu_context* ctx);      // r3 lock word -> 0 / EBUSY (also for address 0)
void sys_spinlock_unlock(ppu_context* ctx);       // r3 lock word; r3 unchanged
