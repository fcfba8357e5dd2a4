#include "tests/kit/guest_memory.h"

#include "tests/kit/runtime_reset.h"

#include "runtime/host/host_vm.h"
#include "runtime/host/host_env.h"
#include "runtime/vm/vm_coherence.h"

bool kit_guest_memory_ensure()
{
    if (vm_base)
        return true;
    return alloc_guest_vm();
}

void kit_guest_memory_clear()
{
    if (vm_base)
        host_vm_discard(vm_base, VM_RESERVATION_SIZE);
    ppu_vm_size = 0;
    g_ww_lo = 0;
    g_ww_hi = 0;
    g_null_sweep_hi = 0;
    g_barrier_sync_watch = 0;
    g_resv_store_active = -1;
    // The bitmap is process state that is never freed in a run; tests drop it.
    if (uint8_t* bits = g_spu_coh_bits.exchange(nullptr))
        host_vm_release(bits, SPU_COH_BITMAP_BYTES);
    ps3_env_reset_for_tests();
    vm_reset_switches_for_tests();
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
