/*
 * Builds a recursive lock from a futex word, an owner id and an entry count. The word alone
 * provides exclusion and memory ordering; owner and count are written by the thread holding the
 * word, so relaxed access is enough for them. Entering compares the owner first and touches the
 * word only when the caller is not the owner, and leaving releases the word with the last entry.
 */
#include "runtime/host/host_critical_section.h"

#include "runtime/host/host_futex.h"
#include "runtime/host/host_thread.h"

namespace {

enum : uint32_t { FREE = 0, HELD = 1, CONTENDED = 2 };

// A holder usually leaves within a few hundred cycles; spin that long before sleeping.
constexpr int SPIN_ROUNDS = 100;

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Tries once, spins briefly, then sleeps. A thread that reaches the sleeping loop takes the word
// as CONTENDED even if nobody else waits, since it cannot tell; that costs at most one needless
// wake on leaving, while HELD could leave another sleeper unwoken.
void lock_word(std::atomic<uint32_t>* w)
{
    uint32_t c = FREE;
    if (w->compare_exchange_strong(c, HELD, std::memory_order_acquire, std::memory_order_relaxed))
        return;
    for (int i = 0; i < SPIN_ROUNDS; ++i) {
        cpu_relax();
        c = w->load(std::memory_order_relaxed);
        if (c == FREE &&
            w->compare_exchange_weak(c, HELD, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
    // From here on the word says "sleepers", so the holder's leave wakes one.
    while (w->exchange(CONTENDED, std::memory_order_acquire) != FREE)
        host_futex_wait_until(w, CONTENDED, HOST_FUTEX_NO_DEADLINE);
}

void unlock_word(std::atomic<uint32_t>* w)
{
    if (w->exchange(FREE, std::memory_order_release) == CONTENDED)
        host_futex_wake(w, 1);
}

void take_ownership(host_critical_section* cs, uint64_t me, uint32_t recursion)
{
    cs->owner.store(me, std::memory_order_relaxed);
    cs->recursion.store(recursion, std::memory_order_relaxed);
}

}  // namespace

void host_cs_enter(host_critical_section* cs)
{
    uint64_t me = host_thread_current_id();
    // Only this thread ever stores its own id, so a match means it holds the section.
    if (cs->owner.load(std::memory_order_relaxed) == me) {
        cs->recursion.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    lock_word(&cs->lock);
    take_ownership(cs, me, 1);
}

bool host_cs_try_enter(host_critical_section* cs)
{
    uint64_t me = host_thread_current_id();
    if (cs->owner.load(std::memory_order_relaxed) == me) {
        cs->recursion.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    uint32_t c = FREE;
    // The strong form, as there is no retry: a spurious failure would report a free section as
    // busy.
    if (!cs->lock.compare_exchange_strong(c, HELD, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    take_ownership(cs, me, 1);
    return true;
}

void host_cs_leave(host_critical_section* cs)
{
    if (cs->owner.load(std::memory_order_relaxed) != host_thread_current_id())
        return;
    // fetch_sub gives the count before the decrement: with three entries the first leave sees 3
    // and returns, and only the one that sees 1 goes on to free the word.
    if (cs->recursion.fetch_sub(1, std::memory_order_relaxed) != 1)
        return;
    // Cleared while the word is still held; after the unlock this store could erase the id of the
    // next owner.
    cs->owner.store(0, std::memory_order_relaxed);
    unlock_word(&cs->lock);
}

bool host_cs_held_by_caller(const host_critical_section* cs)
{
    return cs->owner.load(std::memory_order_relaxed) == host_thread_current_id();
}

uint32_t host_cs_release_all(host_critical_section* cs)
{
    if (cs->owner.load(std::memory_order_relaxed) != host_thread_current_id())
        return 0;
    uint32_t n = cs->recursion.exchange(0, std::memory_order_relaxed);
    cs->owner.store(0, std::memory_order_relaxed);
    unlock_word(&cs->lock);
    return n;
}

void host_cs_reacquire(host_critical_section* cs, uint32_t recursion)
{
    // A count of 0 is what host_cs_release_all gives a caller that did not own the section, so
    // nothing is taken back.
    if (recursion == 0)
        return;
    lock_word(&cs->lock);
    take_ownership(cs, host_thread_current_id(), recursion);
}
