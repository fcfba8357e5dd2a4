#pragma once
// Kernel mutexes (system calls 100 to 104). A guest thread is one host thread, so
// a guest mutex is a host critical section entered as often as the guest holds
// it, with the guest owner and the hold count kept beside it. Condition waits
// (lv2_cond.h) release and re-take a mutex through the functions at the end.

#include "runtime/host/host_critical_section.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"

#include <atomic>
#include <cstdint>

inline constexpr uint32_t LV2_MUTEX_COUNT = 8192;   // IDs 1..8192
inline constexpr uint32_t LV2_MUTEX_ATTR_RECURSIVE = 0x10;   // attribute word at offset 4

// One slot. The host critical section is never reset once the process runs: a
// thread that raced with a destroy may still be inside it, so create and destroy
// leave it alone (all-zero is a valid free section).
struct lv2_mutex {
    std::atomic<int32_t> in_use;
    char name[8];                     // from the attribute, written under the table lock
    std::atomic<uint32_t> protocol;
    std::atomic<uint32_t> recursive;  // 1 when the attribute's recursive word is 0x10
    std::atomic<uint64_t> owner;      // guest thread ID of the holder, 0 = none
    std::atomic<int32_t> count;       // holds of the owner
    // Threads inside a lock, try-lock or condition re-acquire. A destroy that
    // finds none swaps in a large negative bias, so a thread that looked the
    // mutex up just before sees the mark when it counts itself in and backs out.
    std::atomic<int32_t> waiters;
    host_critical_section cs;
};

extern lv2_mutex g_sys_mutexes[LV2_MUTEX_COUNT];

// The handlers (r3.. as the system calls pass them).
int64_t sys_mutex_create(ppu_context* ctx);     // r3 ID out, r4 attribute address
int64_t sys_mutex_destroy(ppu_context* ctx);    // r3 ID
int64_t sys_mutex_lock(ppu_context* ctx);       // r3 ID, r4 timeout in us (0 = none)
int64_t sys_mutex_trylock(ppu_context* ctx);    // r3 ID
int64_t sys_mutex_unlock(ppu_context* ctx);     // r3 ID
// Registrar: installs 100 to 104.
void sys_mutex_init(lv2_syscall_fn* table);

// The slot of an ID in 1..8192 whose slot is in use, else null.
lv2_mutex* lv2_mutex_lookup(uint32_t id);
// Condition waits: the caller holds `m`. Gives up every hold at once and
// answers how many there were.
int32_t lv2_mutex_release_all(lv2_mutex* m);
// Takes `m` again with `count` holds for guest thread `tid` (blocks); does
// nothing when the mutex was destroyed meanwhile.
void lv2_mutex_reacquire(lv2_mutex* m, uint64_t tid, int32_t count);
