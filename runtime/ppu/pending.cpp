// Stand-ins for PPU-core services that are not built yet: the loader's guard
// page and sampler, the hang-report dumps, the indirect-call diagnostics and the
// exit timer. Each answers as the system does with every
// diagnostic switch off.
#include "runtime/ppu/ppu_guard.h"
#include "runtime/ppu/ppu_icall_diag.h"
#include "runtime/ppu/ppu_pending_probe.h"

// --- ELF loader: guard page ---
ppu_loader_pending_calls g_ppu_loader_pending_calls;

void ppu_guard_page(uint32_t ea)
{
    g_ppu_loader_pending_calls.guard_page_ea.store(ea, std::memory_order_relaxed);
    g_ppu_loader_pending_calls.guard_page.fetch_add(1, std::memory_order_relaxed);
}

// --- Indirect-call diagnostics (function registry) ---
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

