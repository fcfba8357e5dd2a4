// Stand-ins for PPU-core services that are not built yet: the indirect-call
// diagnostics. Each answers as the system does with every diagnostic switch off.
#include "runtime/ppu/ppu_icall_diag.h"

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

