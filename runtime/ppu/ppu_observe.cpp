/*
 * Holds the observer slots of the current run and the flag that says they are filled. The inline
 * ppu_observe_attach tests that flag without a lock and takes the slow path while it is 0, where
 * the installed function fills the slots under the mutex. A reset empties both, so the next attach
 * call fills them again.
 */
#include "runtime/ppu/ppu_observe.h"

#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_observe_probe.h"

#include <mutex>

ppu_observers g_ppu_observers{};
std::atomic<uint32_t> g_ppu_observe_attached{0};

namespace {

struct observe_wiring {
    ppu_observe_attach_fn attach;   // installed at start-up, never reset
    std::mutex lock;
};
observe_wiring s_wiring;

// The next run attaches anew (its switches may differ); the attach function
// installed at start-up stays.
void observe_detach_all()
{
    std::lock_guard<std::mutex> hold(s_wiring.lock);
    g_ppu_observers = {};
    g_ppu_observe_attached.store(0, std::memory_order_release);
}

} // namespace

HOST_STATE_UNIT(ppu_observe, host_floor::ppu, observe_detach_all);

void ppu_observe_detach_for_tests()
{
    observe_detach_all();
}

ppu_observe_attach_fn ppu_observe_set_attach(ppu_observe_attach_fn attach)
{
    std::lock_guard<std::mutex> hold(s_wiring.lock);
    const ppu_observe_attach_fn before = s_wiring.attach;
    s_wiring.attach = attach;
    return before;
}

__attribute__((noinline)) void ppu_observe_attach_slow()
{
    std::lock_guard<std::mutex> hold(s_wiring.lock);
    // A second thread that waited for the lock leaves here, so one run attaches once.
    if (g_ppu_observe_attached.load(std::memory_order_relaxed))
        return;
    if (s_wiring.attach)
        s_wiring.attach(g_ppu_observers);
    // Stored after the slots are filled: a thread that acquires 1 also sees them. It is set even
    // with no function installed.
    g_ppu_observe_attached.store(1, std::memory_order_release);
}
