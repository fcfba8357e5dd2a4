// Stand-ins for PPU-core services that are not built yet: the accessor
// diagnostics (read/store watches, null-area reports, hot reads) and the
// indirect-call diagnostics. Each answers as the system does with every
// diagnostic switch off.
#include "runtime/ppu/ppu_diag_pending.h"
#include "runtime/ppu/ppu_pending.h"
#include "runtime/vm/vm_diag.h"

#include "runtime/host/host_env.h"

std::atomic<int32_t> g_vm_read_watch{-1};
std::atomic<int32_t> g_vm_store_watch{-1};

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

// --- ELF loader and entry run: guard page, sampling profiler ---
ppu_loader_pending_calls g_ppu_loader_pending_calls;

void ppu_guard_page(uint32_t ea)
{
    g_ppu_loader_pending_calls.guard_page_ea.store(ea, std::memory_order_relaxed);
    g_ppu_loader_pending_calls.guard_page.fetch_add(1, std::memory_order_relaxed);
}

void ps3_sampler_start()
{
    g_ppu_loader_pending_calls.sampler_start.fetch_add(1, std::memory_order_relaxed);
}

// --- Diagnostic dumps of the hang reports ---
void ppu_dump_guest_stack(ppu_context*, const char*)
{
}

void ppu_dump_bctrl_ring(uint32_t, const char*)
{
}

// --- Indirect-call diagnostics and the host call chain (function registry) ---
void ppu_icall_record(ppu_context*)
{
}

bool ppu_icall_trace(ppu_context*, uint32_t)
{
    return true;
}

void ppu_icall_lib_trace(ppu_context*, uint32_t)
{
}

void icall_hist(ppu_context*, uint32_t, int)
{
}

void ppu_icall_garbage_bt(ppu_context*)
{
}

void ppu_icall_retwatch(ppu_context*, uint32_t)
{
}

void ppu_icall_unresolved_record(ppu_context*)
{
}

void ppu_log_host_chain(const char*)
{
}

// --- Start-up: the frame clock and the exit timer ---

void frame_clock_start()
{
}

void exit_timer_start(int32_t)
{
}

// --- Semaphore-wait diagnostics (PS3_BREADCRUMB) ---

void pomr_breadcrumb_dump(const char*)
{
}
