/*
 * Measures how far the current frame is from the low end of the thread's stack. The first call on
 * a thread asks pthreads for the bounds and keeps the low end in a thread-local, which both public
 * functions share without a lock.
 */
#include "runtime/host/host_stack.h"

#include "runtime/host/host_state.h"

#include <pthread.h>

namespace {

// Low end of the calling thread's stack; 0 until learnt, 1 when unknown.
constinit thread_local uintptr_t t_stack_low = 0;

uintptr_t learn_low()
{
    pthread_attr_t attr;
    // Stays 1 when a pthread call fails, so the failure is remembered too.
    uintptr_t low = 1;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr)
            low = reinterpret_cast<uintptr_t>(addr);
        pthread_attr_destroy(&attr);
    }
    return low;
}

} // namespace

uint64_t host_stack_left()
{
    if (t_stack_low == 0)
        t_stack_low = learn_low();
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (t_stack_low == 1 || here <= t_stack_low)
        return t_stack_low == 1 ? UINT64_MAX : 0;
    return here - t_stack_low;
}

uintptr_t host_stack_low()
{
    if (t_stack_low == 0)
        t_stack_low = learn_low();
    return t_stack_low == 1 ? 0 : t_stack_low;
}

HOST_STATE_NONE(host_stack, "the stack bounds are per thread");
