#include "runtime/host/host_rwlock.h"

#include "runtime/host/host_futex.h"

namespace {

constexpr uint32_t WRITER = 1u << 31;          // held exclusively
constexpr uint32_t SLEEPERS = 1u << 30;        // someone sleeps on the word: the next release wakes all
constexpr uint32_t WRITER_WAITING = 1u << 29;  // a writer waits: new readers queue behind it
constexpr uint32_t READERS = WRITER_WAITING - 1;

constexpr int SPIN_ROUNDS = 64;

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Marks the word as slept on (plus extra bits) and sleeps while it keeps that value;
// returns at once when the word changed under us, for the caller to look again.
void sleep_on(std::atomic<uint32_t>* w, uint32_t seen, uint32_t extra)
{
    uint32_t want = seen | SLEEPERS | extra;
    if (want != seen && !w->compare_exchange_strong(seen, want, std::memory_order_relaxed))
        return;
    host_futex_wait_until(w, want, HOST_FUTEX_NO_DEADLINE);
}

}  // namespace

bool host_rwlock_try_lock_shared(host_rwlock* l)
{
    uint32_t s = l->state.load(std::memory_order_relaxed);
    while (!(s & (WRITER | WRITER_WAITING))) {
        if (l->state.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    return false;
}

bool host_rwlock_try_lock_exclusive(host_rwlock* l)
{
    uint32_t s = l->state.load(std::memory_order_relaxed);
    while (!(s & (WRITER | READERS))) {
        // Taking the lock clears the writer-waiting bit; a writer still waiting sets it again.
        if (l->state.compare_exchange_weak(s, WRITER | (s & SLEEPERS), std::memory_order_acquire,
                                           std::memory_order_relaxed))
            return true;
    }
    return false;
}

void host_rwlock_lock_shared(host_rwlock* l)
{
    for (int i = 0;; ++i) {
        if (host_rwlock_try_lock_shared(l))
            return;
        if (i < SPIN_ROUNDS) {
            cpu_relax();
            continue;
        }
        uint32_t s = l->state.load(std::memory_order_relaxed);
        if (s & (WRITER | WRITER_WAITING))
            sleep_on(&l->state, s, 0);
    }
}

void host_rwlock_lock_exclusive(host_rwlock* l)
{
    for (int i = 0;; ++i) {
        if (host_rwlock_try_lock_exclusive(l))
            return;
        if (i < SPIN_ROUNDS) {
            cpu_relax();
            continue;
        }
        uint32_t s = l->state.load(std::memory_order_relaxed);
        if (s & (WRITER | READERS))
            sleep_on(&l->state, s, WRITER_WAITING);
    }
}

void host_rwlock_unlock_shared(host_rwlock* l)
{
    uint32_t s = l->state.load(std::memory_order_relaxed);
    uint32_t n;
    do {
        n = s - 1;
        // The last reader out wakes whoever sleeps (a writer, or readers held back by it).
        if ((n & READERS) == 0)
            n &= ~SLEEPERS;
    } while (!l->state.compare_exchange_weak(s, n, std::memory_order_release, std::memory_order_relaxed));
    if ((s & SLEEPERS) && !(n & SLEEPERS))
        host_futex_wake(&l->state, UINT32_MAX);
}

void host_rwlock_unlock_exclusive(host_rwlock* l)
{
    // The writer-waiting bit stays: the readers woken here let the waiting writer go first.
    uint32_t s = l->state.fetch_and(~(WRITER | SLEEPERS), std::memory_order_release);
    if (s & SLEEPERS)
        host_futex_wake(&l->state, UINT32_MAX);
}
