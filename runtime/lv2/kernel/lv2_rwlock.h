#pragma once
// Kernel read-write locks (system calls 120 to 125, 127 and 148): a host slim
// read-write lock with a reader count and the writer's thread ID beside it. The
// host lock is recursive in neither mode, so a writer asking for a read hold
// blocks (or times out).
//
// Slots are never freed: a thread that passed the ID check of a lock that is
// destroyed before it gets the host lock releases what it got and answers
// LV2_ESRCH.

#include "runtime/host/host_rwlock.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"

#include <atomic>
#include <cstdint>

inline constexpr uint32_t LV2_RWLOCK_COUNT = 256;

struct lv2_rwlock {
    // Odd while in use; create and destroy each add 1, so a change also tells a
    // thread that its lock was destroyed while it waited.
    std::atomic<uint32_t> incarnation;
    uint32_t protocol;               // attribute offset 0
    char name[8];                    // attribute offset 24
    host_rwlock lock;
    std::atomic<int32_t> readers;
    std::atomic<int32_t> writer_held;
    std::atomic<uint64_t> writer;    // thread ID of the writer, 0 = none
};

extern lv2_rwlock g_sys_rwlocks[LV2_RWLOCK_COUNT];

// System-call handlers (take the caller's context, return the result code).
int64_t sys_rwlock_create(ppu_context* ctx);     // 120: r3 ID out, r4 attribute
int64_t sys_rwlock_destroy(ppu_context* ctx);    // 121: r3 ID
int64_t sys_rwlock_rlock(ppu_context* ctx);      // 122: r3 ID, r4 timeout in us (0 = none)
int64_t sys_rwlock_tryrlock(ppu_context* ctx);   // 123: r3 ID
int64_t sys_rwlock_runlock(ppu_context* ctx);    // 124: r3 ID
int64_t sys_rwlock_wlock(ppu_context* ctx);      // 125: r3 ID, r4 timeout in us (0 = none)
int64_t sys_rwlock_wunlock(ppu_context* ctx);    // 127: r3 ID
int64_t sys_rwlock_trywlock(ppu_context* ctx);   // 148: r3 ID

// Registrar: installs the eight handlers.
void sys_rwlock_init(lv2_syscall_fn* table);
