#include "runtime/host/host_cond.h"

#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_futex.h"
#include "runtime/host/host_rwlock.h"

namespace {

// Registers the caller as a waiter and reads the sequence while the lock is still
// held: a signal after the unlock changes the sequence, so the sleep cannot miss it.
uint32_t begin_wait(host_cond* cv)
{
    cv->waiters.fetch_add(1, std::memory_order_seq_cst);
    return cv->seq.load(std::memory_order_seq_cst);
}

bool sleep_wait(host_cond* cv, uint32_t seq, int64_t timeout_us)
{
    bool woken = host_futex_wait(&cv->seq, seq, timeout_us);
    // A signal that raced with the timeout counts as a wake-up: its wake may have gone to us.
    if (!woken && cv->seq.load(std::memory_order_relaxed) != seq)
        woken = true;
    return woken;
}

void end_wait(host_cond* cv)
{
    cv->waiters.fetch_sub(1, std::memory_order_relaxed);
}

void wake(host_cond* cv, uint32_t count)
{
    cv->seq.fetch_add(1, std::memory_order_seq_cst);
    if (cv->waiters.load(std::memory_order_seq_cst) != 0)
        host_futex_wake(&cv->seq, count);
}

}  // namespace

bool host_cond_wait_cs(host_cond* cv, host_critical_section* cs, int64_t timeout_us)
{
    uint32_t seq = begin_wait(cv);
    uint32_t recursion = host_cs_release_all(cs);
    bool woken = sleep_wait(cv, seq, timeout_us);
    host_cs_reacquire(cs, recursion);
    end_wait(cv);
    return woken;
}

bool host_cond_wait_rw(host_cond* cv, host_rwlock* lock, int64_t timeout_us)
{
    uint32_t seq = begin_wait(cv);
    host_rwlock_unlock_exclusive(lock);
    bool woken = sleep_wait(cv, seq, timeout_us);
    host_rwlock_lock_exclusive(lock);
    end_wait(cv);
    return woken;
}

void host_cond_signal(host_cond* cv)
{
    wake(cv, 1);
}

void host_cond_broadcast(host_cond* cv)
{
    wake(cv, UINT32_MAX);
}
