#pragma once
// Kernel condition variables (system calls 105 to 110). A condition is bound at
// creation to one mutex (lv2_mutex.h) and keeps its own list of waiters in
// arrival order; a signal releases the oldest waiter not yet signalled, a
// broadcast every one. A signal with nobody waiting is lost.

#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"

#include <cstdint>

inline constexpr uint32_t LV2_COND_COUNT = 8192;   // IDs 1..8192

// A waiter's node, on the waiting thread's stack while it waits.
struct lv2_cond_waiter {
    lv2_cond_waiter* next;
    uint32_t signalled;
};

// One slot; every field but the host objects is guarded by the table lock (in
// use, mutex ID, name) or by the slot's critical section (the list). The host
// objects are all-zero valid and kept for the whole run, so a slot can be
// destroyed and taken again without ever freeing what a thread may still touch.
struct lv2_cond {
    int32_t in_use;
    uint32_t mutex_id;            // fixed at creation
    char name[8];                 // attribute offset 16, zero without an attribute
    lv2_cond_waiter* waiters;     // first node, null when nobody waits
    host_cond cv;
    host_critical_section cs;     // guards the list
};

extern lv2_cond g_sys_conds[LV2_COND_COUNT];

int64_t sys_cond_create(ppu_context* ctx);       // r3 ID out, r4 mutex ID, r5 attribute address
int64_t sys_cond_destroy(ppu_context* ctx);      // r3 ID
int64_t sys_cond_wait(ppu_context* ctx);         // r3 ID, r4 timeout in us (0 = none)
int64_t sys_cond_signal(ppu_context* ctx);       // r3 ID
int64_t sys_cond_signal_all(ppu_context* ctx);   // r3 ID
int64_t sys_cond_signal_to(ppu_context* ctx);    // r3 ID, r4 thread ID (not used: wakes all)
// Registrar: installs 105 to 110.
void sys_cond_init(lv2_syscall_fn* table);
