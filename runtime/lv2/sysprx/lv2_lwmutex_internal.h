#pragma once
// The host side of the lightweight mutexes, shared by the mutex handlers and
// the condition wait (lv2_lwmutex.cpp, lv2_lwcond.cpp); the spin pause also
// serves the spin locks (lv2_spinlock.cpp).

#include "runtime/ppu/ppu_recomp.h"

#include <atomic>
#include <cstdint>

// One mutex address. The lock itself is the object's owner word in guest memory
// (0 free, else the holder's thread id), taken by compare-and-swap; an object
// whose owner word cannot hold it (misaligned, or where the slow-path writers
// drop or divert stores) locks on `word` instead and mirrors the owner into the
// guest word. The trace fields (holder onward) are written only while
// PS3_LWMUTEX_TRACE is set.
struct lwm_entry {
    std::atomic<uint32_t> addr;     // guest address, 0 = empty; stored last when claimed
    std::atomic<uint32_t> sleep;    // 1 while threads may sleep on it: the futex word sleepers wait on
    std::atomic<uint32_t> word;     // the lock word of an object whose owner word cannot be it
    std::atomic<int32_t> holder;    // holder's thread id, 0 when unknown
    std::atomic<uint64_t> acquired_us;
    std::atomic<uint64_t> fences;   // GCM fence publications at acquisition
    std::atomic<uint64_t> cpu_us;   // holder's CPU time at acquisition
};

// One pause of a spin-wait loop.
inline void lwm_cpu_relax()
{
    __builtin_ia32_pause();
}

// The entry of a nonzero address, claimed on first use (never null: the tables
// grow, and running out of host memory for them ends the process).
lwm_entry* lwm_entry_of(uint32_t m);
// The caller's thread id (LWM_THREAD_ID_ZERO for a context id of 0).
uint32_t lwm_thread_id(const ppu_context* ctx);
// Frees the lock of the nonzero address m (owner word 0); wakes one sleeper
// when there may be one.
void lwm_release(uint32_t m, lwm_entry* e);
// Takes the lock of m as owner `owner` (nonzero) without a time limit and
// without logs.
void lwm_acquire(uint32_t m, lwm_entry* e, uint32_t owner);
