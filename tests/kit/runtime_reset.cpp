#include "tests/kit/runtime_reset.h"

#include "runtime/host/host_state.h"
#include "tests/kit/guest_memory.h"

void runtime_reset_for_tests()
{
    // Every unit of the lifecycle register: all stops (guest threads, timers,
    // the mixer), then all resets, floors top down.
    host_state_reset_all();

    // Guest memory once nothing above can write it any more; with it the
    // environment cache and guest memory's floor once more, now that no thread
    // is left that could read the cache while it is emptied.
    kit_guest_memory_clear();
}
