#pragma once
// Condition variable in the manner of a Win32 CONDITION_VARIABLE, in two 32-bit
// words; all-zero is valid and it needs no deletion. Waits may return without a
// signal, so callers re-check their condition.

#include <atomic>
#include <cstdint>

struct host_critical_section;
struct host_rwlock;

struct host_cond {
    std::atomic<uint32_t> seq;       // futex word: bumped by every signal and broadcast
    std::atomic<uint32_t> waiters;   // threads inside a wait
};

// Leaves the critical section (every entry of a recursive hold), sleeps until a
// signal or timeout_us microseconds (negative: no limit), and enters the section
// again with the same count before returning, also on timeout. False on timeout.
bool host_cond_wait_cs(host_cond* cv, host_critical_section* cs, int64_t timeout_us);
// The same over a reader-writer lock held exclusively by the caller.
bool host_cond_wait_rw(host_cond* cv, host_rwlock* lock, int64_t timeout_us);
// Wakes one waiter / every waiter.
void host_cond_signal(host_cond* cv);
void host_cond_broadcast(host_cond* cv);
