// What the PPU core installs into the guest-memory floor below it: the
// reservation breaks and the registry's answers for the memory diagnostics.
#include "runtime/ppu/ppu_hooks.h"

#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_resv.h"
#include "runtime/vm/vm_diag.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/vm/vm_hooks.h"

namespace {

// Turns a host address into a guest function and a byte offset: host 0x5010 in a function starting
// at 0x5000 gives offset 0x10. On a miss both outputs stay unwritten.
bool diag_host_function(uintptr_t host, uint32_t* guest, uint64_t* offset)
{
    ppu_host_function fn;
    if (!ppu_registry_function_at_host(host, &fn))
        return false;
    *guest = fn.guest;
    *offset = host - fn.host;
    return true;
}

// Reads the calling thread's own context, since g_active_ctx is thread-local. Registers keep their
// low 32 bits: 0xFFFFFFFF80010005 becomes 0x80010005. Without a context, out is left untouched.
bool diag_active_regs(vm_diag_regs* out)
{
    const ppu_context* ctx = g_active_ctx;
    if (!ctx)
        return false;
    for (int i = 0; i < 32; ++i)
        out->gpr[i] = lo32(ctx->gpr[i]);
    out->lr = lo32(ctx->lr);
    out->cia = lo32(ctx->cia);
    out->tid = lo32(ctx->tid);
    return true;
}

} // namespace

void ppu_install_hooks()
{
    g_vm_hooks.resv_break_store = ppu_resv_break_store;
    g_vm_hooks.resv_break_store_range = ppu_resv_break_store_range;
    g_vm_hooks.resv_break_line = ppu_resv_break_line;
    g_vm_diag_hooks.resolve_host = ppu_prof_resolve_host;
    // These two adapters hand over plain integers and vm_diag_regs, keeping ppu_host_function and
    // ppu_context out of their signatures.
    g_vm_diag_hooks.host_function = diag_host_function;
    g_vm_diag_hooks.active_regs = diag_active_regs;
}
