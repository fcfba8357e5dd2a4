#pragma once
// Kernel counting semaphores (system calls 90 to 94 and 114). The value lives
// under a small critical section per slot; the host semaphore is only the
// wake-up signal for blocked waiters. A blocked waiter also wakes when the
// graphics handler-pump event fires and then runs the pump on its own thread.
//
// Slots live in a fixed table and their host objects are never freed or
// re-initialised while the process runs: a waiter that was inside the wait loop
// when its semaphore was destroyed still touches only valid memory, notices the
// new incarnation and leaves with LV2_ESRCH. A destroyed slot is handed out
// again only after every such waiter has left.

#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_semaphore.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"

#include <atomic>
#include <cstdint>

inline constexpr uint32_t LV2_SEMAPHORE_COUNT = 256;

struct lv2_semaphore {
    // Odd while in use; create and destroy each add 1, so a change also tells a
    // waiter that its semaphore was destroyed (and perhaps created anew).
    std::atomic<uint32_t> incarnation;
    char name[8];                  // attribute offset 24
    uint32_t protocol;             // attribute offset 0
    int32_t value;                 // under cs
    int32_t maximum;               // under cs
    int32_t waiters;               // under cs: threads inside the blocking part of a wait
    std::atomic<int32_t> lingering;  // waiters of a destroyed incarnation not yet gone
    host_semaphore sem;            // count 0, maximum HOST_SEM_COUNT_MAX: wake-ups only
    host_critical_section cs;      // guards value, maximum, waiters and the fields above
};

extern lv2_semaphore g_sys_semaphores[LV2_SEMAPHORE_COUNT];

// System-call handlers (take the caller's context, return the result code).
int64_t sys_semaphore_create(ppu_context* ctx);      // 90: r3 ID out, r4 attribute, r5 initial, r6 maximum
int64_t sys_semaphore_destroy(ppu_context* ctx);     // 91: r3 ID
int64_t sys_semaphore_wait(ppu_context* ctx);        // 92: r3 ID, r4 timeout in us (0 = none)
int64_t sys_semaphore_trywait(ppu_context* ctx);     // 93: r3 ID
int64_t sys_semaphore_post(ppu_context* ctx);        // 94: r3 ID, r4 count
int64_t sys_semaphore_get_value(ppu_context* ctx);   // 114: r3 ID, r4 value out

// Registrar: installs the six handlers.
void sys_semaphore_init(lv2_syscall_fn* table);

// The report of an ID outside 1..256 (only with SEM_BADID set): "wait",
// "trywait" or "post" as the operation.
void sem_report_bad_id(ppu_context* ctx, const char* op, uint32_t id);
