/*
 * Backs the guest-memory fixture: SetUp reserves the space only while vm_base is null, then resets
 * the runtime, and TearDown resets it again.
 */
#include "tests/kit/guest_memory.h"

#include "tests/kit/runtime_reset.h"

#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_vm.h"

bool kit_guest_memory_ensure()
{
    if (vm_base)
        return true;
    return alloc_guest_vm();
}

void kit_guest_memory_clear()
{
    // Before the first reservation there is nothing to discard; both resets still run.
    if (vm_base)
        host_vm_discard(vm_base, VM_RESERVATION_SIZE);
    // The environment first: the memory diagnostics attach anew from it.
    ps3_env_reset_for_tests();
    host_state_reset_floor(host_floor::vm);
}

void GuestMemoryTest::SetUp()
{
    ASSERT_TRUE(kit_guest_memory_ensure());
    runtime_reset_for_tests();
}

void GuestMemoryTest::TearDown()
{
    runtime_reset_for_tests();
}
