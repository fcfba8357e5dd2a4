#include "runtime/host/host_event.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_futex.h"

namespace {

constexpr uint32_t SIGNALLED = 1u << 0;
constexpr uint32_t SLEEPERS = 1u << 1;   // someone may sleep on the word: the next set wakes
constexpr uint32_t MANUAL = 1u << 2;
constexpr uint32_t SET_STEP = 1u << 3;   // the set counter lives above the flags and wraps
constexpr uint32_t FLAGS = SET_STEP - 1;

}  // namespace

void host_event_init(host_event* ev, bool manual_reset, bool initially_set)
{
    ev->state.store((manual_reset ? MANUAL : 0) | (initially_set ? SIGNALLED : 0), std::memory_order_release);
}

void host_event_set(host_event* ev)
{
    uint32_t s = ev->state.load(std::memory_order_relaxed);
    uint32_t n;
    do {
        if (s & SIGNALLED)
            return;
        n = ((s & ~SLEEPERS) | SIGNALLED) + SET_STEP;
    } while (!ev->state.compare_exchange_weak(s, n, std::memory_order_release, std::memory_order_relaxed));
    if (s & SLEEPERS)
        host_futex_wake(&ev->state, (s & MANUAL) ? UINT32_MAX : 1);
}

void host_event_reset(host_event* ev)
{
    ev->state.fetch_and(~SIGNALLED, std::memory_order_relaxed);
}

bool host_event_is_set(const host_event* ev)
{
    return ev->state.load(std::memory_order_acquire) & SIGNALLED;
}

uint32_t host_event_wait_begin(const host_event* ev)
{
    return ev->state.load(std::memory_order_acquire) & ~FLAGS;
}

bool host_event_try_pass(host_event* ev, uint32_t begin)
{
    uint32_t s = ev->state.load(std::memory_order_acquire);
    if (s & MANUAL)
        return (s & SIGNALLED) || (s & ~FLAGS) != begin;
    while (s & SIGNALLED) {
        if (ev->state.compare_exchange_weak(s, s & ~SIGNALLED, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    return false;
}

bool host_event_prepare_sleep(host_event* ev, uint32_t* sleep_value)
{
    uint32_t s = ev->state.load(std::memory_order_relaxed);
    if (s & SIGNALLED)
        return false;
    if (!(s & SLEEPERS) && !ev->state.compare_exchange_strong(s, s | SLEEPERS, std::memory_order_relaxed))
        return false;
    *sleep_value = s | SLEEPERS;
    return true;
}

void host_event_after_sleep(host_event* ev)
{
    // A set wakes one sleeper of an auto-reset event and clears the sleeper mark;
    // others may still sleep, so whoever slept puts the mark back (at worst one
    // needless wake later). A set that came while the mark was off woke nobody:
    // when the event is signalled now, pass the wake on. A manual-reset set wakes
    // everybody.
    if (ev->state.load(std::memory_order_relaxed) & MANUAL)
        return;
    uint32_t s = ev->state.fetch_or(SLEEPERS, std::memory_order_relaxed);
    if (s & SIGNALLED)
        host_futex_wake(&ev->state, 1);
}

bool host_event_wait(host_event* ev, int64_t timeout_us)
{
    int64_t deadline = host_futex_deadline(timeout_us);
    uint32_t begin = host_event_wait_begin(ev);
    bool slept = false;
    bool passed;
    for (;;) {
        if ((passed = host_event_try_pass(ev, begin)))
            break;
        if (host_futex_deadline_passed(deadline))
            break;
        uint32_t v;
        if (!host_event_prepare_sleep(ev, &v))
            continue;
        host_futex_wait_until(&ev->state, v, deadline);
        slept = true;
    }
    if (slept)
        host_event_after_sleep(ev);
    return passed;
}

bool host_event_wait_on_clock(host_event* ev, int64_t timeout_us)
{
    if (timeout_us <= 0 || !host_clock_get_source())
        return host_event_wait(ev, timeout_us);
    if (host_event_wait(ev, 0))
        return true;
    host_sleep_us(static_cast<uint64_t>(timeout_us));
    return host_event_wait(ev, 0);
}
