#pragma once
// Kernel event flags (system calls 82, 83, 85 to 87, 118 and 139): 64-bit
// patterns that guest threads wait on with AND or OR conditions and that guest
// threads and host code set and clear. Each flag has its own critical section
// and condition variable; a set wakes every waiter and each re-checks its own
// condition. The event-queue registrar (sys_event_init) installs these handlers
// through sys_event_flag_init.

#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"

#include <atomic>
#include <cstdint>

inline constexpr uint32_t LV2_EVENT_FLAG_COUNT = 256;   // IDs 1..256

// Wait modes (r5 of the waits).
inline constexpr uint32_t LV2_EVENT_FLAG_AND = 0x01;         // else OR: any requested bit
inline constexpr uint32_t LV2_EVENT_FLAG_CLEAR = 0x10;       // clear the requested bits on success
inline constexpr uint32_t LV2_EVENT_FLAG_CLEAR_ALL = 0x20;   // clear the whole pattern (without 0x10)

// One slot. Pattern, protocol, type and name change under the flag's own
// critical section; `active` and `generation` are written under it too and read
// without it by the ID checks. The host objects are all-zero valid and never
// reset, so a waiter still inside them after a destroy touches live memory;
// destroy wakes such waiters and the generation tells them their flag is gone.
struct lv2_event_flag {
    std::atomic<int32_t> active;
    uint32_t protocol;        // attribute offset 0
    uint32_t type;            // attribute offset 4
    char name[8];             // attribute offset 8
    uint64_t pattern;
    std::atomic<uint32_t> generation;   // bumped by every create and destroy of the slot
    host_critical_section cs;
    host_cond cv;
};

extern lv2_event_flag g_sys_event_flags[LV2_EVENT_FLAG_COUNT];

int64_t sys_event_flag_create(ppu_context* ctx);    // r3 ID out, r4 attribute, r5 initial pattern
int64_t sys_event_flag_destroy(ppu_context* ctx);   // r3 ID
int64_t sys_event_flag_wait(ppu_context* ctx);      // r3 ID, r4 bits, r5 mode, r6 result out, r7 timeout us
int64_t sys_event_flag_trywait(ppu_context* ctx);   // r3 ID, r4 bits, r5 mode, r6 result out
int64_t sys_event_flag_set(ppu_context* ctx);       // r3 ID, r4 bits (also called by host code)
// The set for a setter that owes something a woken waiter will look at (a
// reply it writes where the waiter reads next): `then(arg)` runs after the
// bits are in and before the flag's lock is left, so no waiter returns first.
// `then` must be short and must not touch an event flag. 0, or the error (and
// nothing called) when no flag has the ID.
int64_t sys_event_flag_set_then(uint32_t id, uint64_t bits, void (*then)(void* arg), void* arg);
int64_t sys_event_flag_clear(ppu_context* ctx);     // r3 ID, r4 bits to keep
int64_t sys_event_flag_get(ppu_context* ctx);       // r3 ID, r4 pattern out

// Host callers: sys_event_flag_create on a zeroed scratch context with r3 = the
// ID out address and r4 = the attribute address (initial pattern 0).
int64_t sys_event_flag_create_host(uint32_t id_out, uint32_t attr);
// Sets every active flag's pattern to all ones and wakes all its waiters.
void zarn_wake_all_event_flags();

// Registrar: installs the seven handlers. Flag create and destroy take the
// event table lock (sys_event_table_lock) that the queues and ports share.
void sys_event_flag_init(lv2_syscall_fn* table);
