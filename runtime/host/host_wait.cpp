/*
 * Waits on two objects at once by trying each in turn and then sleeping on the futex words of
 * both. The public calls wrap their objects as two sides, and one loop tries the first, the second
 * and then the deadline before it prepares both words and sleeps until either is woken. After any
 * sleep both sides are told that it ended, whichever object was taken.
 */
#include "runtime/host/host_wait.h"

#include "runtime/host/host_event.h"
#include "runtime/host/host_futex.h"
#include "runtime/host/host_semaphore.h"

namespace {

// One side of a two-object wait.
struct wait_side {
    host_semaphore* sem;
    host_event* ev;
    uint32_t begin;   // the event's set counter when the wait began

    std::atomic<uint32_t>* word() const { return sem ? &sem->count : &ev->state; }
    bool try_take() const { return sem ? host_sem_try_wait(sem) : host_event_try_pass(ev, begin); }
    bool prepare_sleep(uint32_t* v) const
    {
        return sem ? host_sem_prepare_sleep(sem, v) : host_event_prepare_sleep(ev, v);
    }
    void after_sleep() const
    {
        if (sem)
            host_sem_after_sleep(sem);
        else
            host_event_after_sleep(ev);
    }
};

wait_side event_side(host_event* ev)
{
    // The set counter is read once, before the first try, so every later try compares with the
    // start of the wait.
    return wait_side{nullptr, ev, host_event_wait_begin(ev)};
}

host_wait_result wait_two(const wait_side& a, const wait_side& b, int64_t timeout_us)
{
    int64_t deadline = host_futex_deadline(timeout_us);
    bool slept = false;
    host_wait_result r;
    for (;;) {
        if (a.try_take()) {
            r = HOST_WAIT_FIRST;
            break;
        }
        if (b.try_take()) {
            r = HOST_WAIT_SECOND;
            break;
        }
        // Checked after both tries, so a timeout of 0 still takes an object that is ready.
        if (host_futex_deadline_passed(deadline)) {
            r = HOST_WAIT_TIMEOUT;
            break;
        }
        uint32_t va, vb;
        if (!a.prepare_sleep(&va) || !b.prepare_sleep(&vb))
            continue;
        host_futex_wait_either_until(a.word(), va, b.word(), vb, deadline);
        slept = true;
    }
    // Both words were marked and either may have sent its wake to us.
    if (slept) {
        a.after_sleep();
        b.after_sleep();
    }
    return r;
}

}  // namespace

host_wait_result host_wait_sem_or_event(host_semaphore* sem, host_event* ev, int64_t timeout_us)
{
    return wait_two(wait_side{sem, nullptr, 0}, event_side(ev), timeout_us);
}

host_wait_result host_wait_event_or_event(host_event* first, host_event* second, int64_t timeout_us)
{
    return wait_two(event_side(first), event_side(second), timeout_us);
}
