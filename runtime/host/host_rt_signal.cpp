/*
 * Installs a real-time signal handler once per state word: the thread that moves the word from 0
 * to 1 calls sigaction, and the others sleep on it as a futex until it changes.
 */
#include "runtime/host/host_rt_signal.h"

#include "runtime/host/host_futex.h"

#include <cstring>

int host_rt_signal(int offset)
{
    return SIGRTMIN + offset;
}

bool host_rt_signal_install_once(std::atomic<uint32_t>* state, int offset, void (*handler)(int, siginfo_t*, void*))
{
    uint32_t now = state->load(std::memory_order_acquire);
    if (now == 2 || now == 3)
        return now == 2;
    uint32_t expected = 0;
    if (!state->compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        while (state->load(std::memory_order_acquire) == 1)
            host_futex_wait(state, 1, 1000);
        return state->load(std::memory_order_acquire) == 2;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    const bool ok = sigaction(host_rt_signal(offset), &sa, nullptr) == 0;
    // The result is stored before the wake so that woken threads see it. A failure is final: later
    // calls return false without trying again.
    state->store(ok ? 2 : 3, std::memory_order_release);
    host_futex_wake(state, UINT32_MAX);
    return ok;
}
