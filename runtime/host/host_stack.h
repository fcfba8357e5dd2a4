#pragma once
// How much of the calling thread's stack is left: recursion guards derive their
// limits from it instead of from a fixed count tuned for one stack size.

#include <cstdint>

// Bytes between the caller's frame and the low end of the calling thread's
// stack (its reservation for threads started here, the size limit for the main
// thread); UINT64_MAX when the bounds cannot be learnt. The bounds are learnt
// once per thread.
uint64_t host_stack_left();
// The low end of the calling thread's stack, 0 when it cannot be learnt.
uintptr_t host_stack_low();
