#pragma once
// An auto-reset event of the graphics runtime made exactly once, on first
// demand, whichever thread comes first: that thread makes it, later ones wait
// until it is made. All-zero is "not made yet".

#include "runtime/host/host_clock.h"
#include "runtime/host/host_event.h"

#include <atomic>
#include <cstdint>

struct gcm_once_event {
    host_event ev;
    std::atomic<uint32_t> state;   // 0 not made, 1 being made, 2 made
};

// The event, or null while it has not been made (signal only when it exists).
inline host_event* gcm_once_event_peek(gcm_once_event* e)
{
    return e->state.load(std::memory_order_acquire) == 2 ? &e->ev : nullptr;
}

// The event, made now when it does not exist yet; *made_now says whether this
// call made it.
inline host_event* gcm_once_event_get(gcm_once_event* e, bool* made_now = nullptr)
{
    if (made_now)
        *made_now = false;
    if (host_event* ev = gcm_once_event_peek(e)) [[likely]]
        return ev;
    uint32_t none = 0;
    if (e->state.compare_exchange_strong(none, 1, std::memory_order_acq_rel)) {
        host_event_init(&e->ev, false, false);
        e->state.store(2, std::memory_order_release);
        if (made_now)
            *made_now = true;
        return &e->ev;
    }
    while (e->state.load(std::memory_order_acquire) != 2)
        host_sleep_ns(0);
    return &e->ev;
}
