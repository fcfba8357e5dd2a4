/*
 * Keeps a semaphore's count and a sleeper mark in one futex word, so taking or posting a unit is a
 * compare-exchange and the kernel is entered just to sleep or wake. A waiter tries to take a unit,
 * then marks the word and sleeps on the marked value; a post changes that value, which keeps a
 * wake from being lost between the two steps. After sleeping, the waiter calls
 * host_sem_after_sleep to restore the mark for the others.
 */
#include "runtime/host/host_semaphore.h"

#include "runtime/host/host_futex.h"

namespace {

constexpr uint32_t SLEEPERS = 1u << 31;
constexpr uint32_t COUNT = SLEEPERS - 1;

uint32_t effective_max(const host_semaphore* sem)
{
    uint32_t m = sem->maximum.load(std::memory_order_relaxed);
    return (m == 0 || m > HOST_SEM_COUNT_MAX) ? HOST_SEM_COUNT_MAX : m;
}

}  // namespace

void host_sem_init(host_semaphore* sem, uint32_t initial, uint32_t maximum)
{
    // The maximum is stored first because effective_max reads it back to limit the initial count.
    sem->maximum.store(maximum, std::memory_order_relaxed);
    uint32_t m = effective_max(sem);
    sem->count.store(initial > m ? m : initial, std::memory_order_release);
}

bool host_sem_post(host_semaphore* sem, uint32_t n)
{
    uint64_t m = effective_max(sem);
    uint32_t s = sem->count.load(std::memory_order_relaxed);
    if (n == 0)
        return true;
    uint32_t next;
    do {
        // The sum is taken in 64 bits: with count 1 and n 0xFFFFFFFF a 32-bit sum would wrap to 0
        // and pass the test.
        if (static_cast<uint64_t>(s & COUNT) + n > m)
            return false;
        next = (s & COUNT) + n;
    } while (!sem->count.compare_exchange_weak(s, next, std::memory_order_release, std::memory_order_relaxed));
    if (s & SLEEPERS)
        host_futex_wake(&sem->count, n);
    return true;
}

bool host_sem_try_wait(host_semaphore* sem)
{
    uint32_t s = sem->count.load(std::memory_order_relaxed);
    while (s & COUNT) {
        // The count is nonzero here, so subtracting 1 never borrows from the sleeper mark.
        if (sem->count.compare_exchange_weak(s, s - 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    return false;
}

uint32_t host_sem_count(const host_semaphore* sem)
{
    return sem->count.load(std::memory_order_acquire) & COUNT;
}

bool host_sem_prepare_sleep(host_semaphore* sem, uint32_t* sleep_value)
{
    uint32_t s = sem->count.load(std::memory_order_relaxed);
    if (s & COUNT)
        return false;
    // A failed exchange means the word changed, perhaps by a post, so the caller must try again
    // before sleeping.
    if (!(s & SLEEPERS) && !sem->count.compare_exchange_strong(s, s | SLEEPERS, std::memory_order_relaxed))
        return false;
    *sleep_value = s | SLEEPERS;
    return true;
}

void host_sem_after_sleep(host_semaphore* sem)
{
    // A post clears the sleeper mark and wakes as many as it added; the rest may
    // still sleep, so whoever slept puts the mark back (at worst one needless wake
    // later). A post that came while the mark was off woke nobody: pass on what it left.
    uint32_t s = sem->count.fetch_or(SLEEPERS, std::memory_order_relaxed);
    if (s & COUNT)
        host_futex_wake(&sem->count, s & COUNT);
}

bool host_sem_wait(host_semaphore* sem, int64_t timeout_us)
{
    int64_t deadline = host_futex_deadline(timeout_us);
    bool slept = false;
    bool taken;
    for (;;) {
        // Trying before looking at the deadline gives a timeout of 0 its one attempt, and lets a
        // unit that arrives at the deadline be taken.
        if ((taken = host_sem_try_wait(sem)))
            break;
        if (host_futex_deadline_passed(deadline))
            break;
        uint32_t v;
        if (!host_sem_prepare_sleep(sem, &v))
            continue;
        host_futex_wait_until(&sem->count, v, deadline);
        slept = true;
    }
    if (slept)
        host_sem_after_sleep(sem);
    return taken;
}
