#pragma once
// The sysPrxForUser lightweight mutexes and conditions, spin locks and
// once-calls.
//
// The lightweight mutex objects live in guest memory; their real state lives on
// the host in a table keyed by the object's guest address: a three-state word
// (0 free, 1 held, 2 held with possible sleepers) and a semaphore (maximum 1)
// for the sleepers. The guest object only mirrors the owner (word 0) and the
// recursion count (word 12). Entries are never freed; when the primary table
// of 65,536 addresses is full, further addresses go to overflow tables that are
// added on demand, so every address keeps a real lock.
//
// The lightweight condition queues nobody: a wait releases the mutex, sleeps
// 1 ms and takes it back, and the caller's loop re-tests its predicate.
//
// The context handlers below are registered in the context table (they shadow
// the plain rows of the same NIDs); the two fast handlers serve the NIDs of
// sys_lwmutex_lock and sys_lwmutex_unlock in the fast table.

#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

inline constexpr uint32_t LWM_TABLE_ENTRIES = 65536;
inline constexpr uint32_t LWM_OVERFLOW_ENTRIES = 4096;   // entries of each overflow table
inline constexpr uint32_t LWM_THREAD_ID_ZERO = 0x7FFFFFFE; // stands for a context thread id of 0
inline constexpr uint32_t LWCOND_ID_BASE = 0x4C000000;   // the first condition gets base + 1
inline constexpr uint32_t LWM_PLAIN_SLOTS = 256;

// --- Context handlers (arguments from r3 on, result in r3; EBUSY, ETIMEDOUT
// are LV2_EBUSY, LV2_ETIMEDOUT of lv2_kernel.h) ---
void sys_lwmutex_create(ppu_context* ctx);            // r3 object, r4 attribute or 0 -> 0
void sys_lwmutex_destroy_counted(ppu_context* ctx);   // r3 object -> 0 (the entry stays)
void sys_lwmutex_lock(ppu_context* ctx);              // r3 object, r4 timeout us (0 none) -> 0 / ETIMEDOUT
void sys_lwmutex_trylock(ppu_context* ctx);           // r3 object -> 0 / EBUSY
void sys_lwmutex_unlock(ppu_context* ctx);            // r3 object -> 0 (ownership is not checked)

void sys_lwcond_create(ppu_context* ctx);       // r3 condition, r4 mutex address -> 0
void sys_lwcond_destroy(ppu_context* ctx);      // -> 0
void sys_lwcond_signal(ppu_context* ctx);       // -> 0
void sys_lwcond_signal_all(ppu_context* ctx);   // -> 0
void sys_lwcond_signal_to(ppu_context* ctx);    // -> 0
void sys_lwcond_wait(ppu_context* ctx);         // r3 condition -> 0 after about 1 ms, mutex held again

void sys_spinlock_initialize(ppu_context* ctx);   // r3 lock word; r3 unchanged
void sys_spinlock_lock(ppu_context* ctx);         // r3 lock word; r3 unchanged
void sys_spinlock_trylock(ppu_context* ctx);      // r3 lock word -> 0 / EBUSY (also for address 0)
void sys_spinlock_unlock(ppu_context* ctx);       // r3 lock word; r3 unchanged

// --- Fast handlers: nonzero when they completed the call (r3 set), 0 to let
// the context handler serve it ---
int sys_lwmutex_lock_fast(ppu_context* ctx);
int sys_lwmutex_unlock_fast(ppu_context* ctx);

// --- Plain handlers (r3..r10 in, result out) ---
// r3 control word, r4 initialiser descriptor: 0, or 0x80010002 for a null
// control. The caller that sets the word runs the initialiser outside the slot
// lock; a caller on another thread that arrives meanwhile waits until it has
// returned; the initialiser's own thread calling again on the same control
// returns at once.
uint64_t sys_ppu_thread_once(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                             uint64_t r9, uint64_t r10);
// Frees every plain mutex slot (its host lock included) and rewinds their cursor.
uint64_t sys_lwmutex_reset_all(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                               uint64_t r9, uint64_t r10);

// The plain handlers of the lightweight mutex and condition NIDs: slot-based,
// one host critical section per mutex slot and one host condition per condition
// slot (256 of each). They serve only while no context row has the NID.
uint64_t sys_lwmutex_create_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                  uint64_t r9, uint64_t r10);
uint64_t sys_lwmutex_destroy_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                   uint64_t r9, uint64_t r10);
uint64_t sys_lwmutex_lock_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                uint64_t r9, uint64_t r10);
uint64_t sys_lwmutex_trylock_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                   uint64_t r9, uint64_t r10);
uint64_t sys_lwmutex_unlock_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                  uint64_t r9, uint64_t r10);
uint64_t sys_lwcond_create_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                 uint64_t r9, uint64_t r10);
uint64_t sys_lwcond_destroy_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                  uint64_t r9, uint64_t r10);
uint64_t sys_lwcond_signal_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                 uint64_t r9, uint64_t r10);
uint64_t sys_lwcond_signal_all_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                     uint64_t r9, uint64_t r10);
uint64_t sys_lwcond_wait_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                               uint64_t r9, uint64_t r10);

// --- Tests ---
// Empties the mutex tables (overflow tables freed), the counters and the cached
// switches; only while no thread uses a lightweight mutex.
void lv2_lwmutex_reset_for_tests();
// Fills every free entry of the primary table, and of that many overflow
// tables after it (added as needed), with an address of its own (0xF0000000
// upward, never a test object), so that a new address goes to the next table.
void lv2_lwmutex_fill_table_for_tests(uint32_t overflow_tables);
// Number of overflow tables added so far.
uint32_t lv2_lwmutex_overflow_tables_for_tests();
// The host state word of the object's entry (-1 when it has none).
int32_t lv2_lwmutex_state_for_tests(uint32_t m);
// The condition id counter back to its start.
void lv2_lwcond_reset_for_tests();
// Tests: frees every plain mutex and condition slot and rewinds both cursors.
void lv2_lwmutex_plain_reset_for_tests();
// The holder records and the stuck-report count.
void lv2_spinlock_reset_for_tests();
// The once-call run counter and in-progress records.
void lv2_once_reset_for_tests();
