#pragma once
// The sysPrxForUser lightweight mutexes. Their conditions are in lv2_lwcond.h,
// the plain handlers of both in lv2_lwmutex_plain.h.
//
// The lightweight mutex objects live in guest memory, and the owner word (word
// 0: 0 free, else the holder's thread id) is the lock: lock and unlock take and
// free it with a compare-and-swap and an exchange on guest memory; the holder
// keeps the recursion count (word 12). A table keyed by the object's guest
// address holds what only the host needs: the sleep mark on which contended
// lockers wait as on a futex, the trace records, and, for an object whose owner
// word cannot be the lock (misaligned, or in the null or raw SPU areas), a host
// lock word. Entries are never freed; when the primary table of 65,536
// addresses is full, further addresses go to overflow tables that are added on
// demand, so every address keeps a real lock.
//
// The context handlers below are registered in the context table (they shadow
// the plain rows of the same NIDs); the two fast handlers serve the NIDs of
// sys_lwmutex_lock and sys_lwmutex_unlock in the fast table.

#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

inline constexpr uint32_t LWM_TABLE_ENTRIES = 65536;
inline constexpr uint32_t LWM_OVERFLOW_ENTRIES = 4096;   // entries of each overflow table
inline constexpr uint32_t LWM_THREAD_ID_ZERO = 0x7FFFFFFE; // stands for a context thread id of 0

// --- Context handlers (arguments from r3 on, result in r3; EBUSY, ETIMEDOUT
// are LV2_EBUSY, LV2_ETIMEDOUT of lv2_kernel.h) ---
void sys_lwmutex_create(ppu_context* ctx);            // r3 object, r4 attribute or 0 -> 0
void sys_lwmutex_destroy_counted(ppu_context* ctx);   // r3 object -> 0 (the entry stays)
void sys_lwmutex_lock(ppu_context* ctx);              // r3 object, r4 timeout us (0 none) -> 0 / ETIMEDOUT
void sys_lwmutex_trylock(ppu_context* ctx);           // r3 object -> 0 / EBUSY
void sys_lwmutex_unlock(ppu_context* ctx);            // r3 object -> 0 (ownership is not checked)

// --- Fast handlers: nonzero when they completed the call (r3 set), 0 to let
// the context handler serve it ---
int sys_lwmutex_lock_fast(ppu_context* ctx);
int sys_lwmutex_unlock_fast(ppu_context* ctx);
// Fills every free entry of the primary table, and of that many overflow
// tables after it (added as needed), with an address of its own (0xF0000000
// upward, never a test object), so that a new address goes to the next table.
void lv2_lwmutex_fill_table_for_tests(uint32_t overflow_tables);
// Number of overflow tables added so far.
uint32_t lv2_lwmutex_overflow_tables_for_tests();
// The object's state as a three-state word: -1 without an entry, 2 while its
// sleep mark is set, else 1 held, 0 free.
int32_t lv2_lwmutex_state_for_tests(uint32_t m);
