// Stand-ins for the accessor diagnostics that are not built yet (read and store
// watches, null-area reports, hot reads). Each answers as the system does with
// every diagnostic switch off.
#include "runtime/vm/vm_diag.h"

#include "runtime/host/host_env.h"

std::atomic<int32_t> g_vm_read_watch{-1};
std::atomic<int32_t> g_vm_store_watch{-1};
std::atomic<int32_t> g_vm_diag_active{0};

void vm_oob_report(uint32_t, int)
{
}

void ppu_rwatch_hit_slow(uint32_t, int, uintptr_t)
{
    g_vm_read_watch.store(0, std::memory_order_relaxed);
}

void barrier_watch_hit_slow(uint32_t, uint64_t, int, uintptr_t)
{
    g_vm_store_watch.store(0, std::memory_order_relaxed);
}

int vm_null_store_report(uint32_t, uint64_t, int, uintptr_t)
{
    // Stores into the first 4 KiB are dropped unless PS3_NULL_WRITE begins with '0'.
    return ps3_env_first_char("PS3_NULL_WRITE") != '0';
}

int vm_null_sweep(uint32_t)
{
    return 0;
}

void ppu_null_read_report(uint32_t, int, uintptr_t)
{
}

void vm_read_diag(uint32_t, uint64_t, int, uintptr_t)
{
}

void vm_write_diag(uint32_t, uint64_t, int, uintptr_t)
{
}

void vm_diag_reset_for_tests()
{
    g_vm_read_watch.store(-1);
    g_vm_store_watch.store(-1);
}
