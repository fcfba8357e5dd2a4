// The PPU thread imports of sysPrxForUser, handed to the lv2 thread calls.
#include "runtime/lv2/sysprx/sysprx_threads.h"

#include "runtime/lv2/sysprx/sysprx_port.h"
#include "runtime/ppu/ppu_thread.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

void sys_ppu_thread_get_id(ppu_context* ctx)
{
    if (const uint32_t out = lo32(ctx->gpr[3]))
        vm_write64(out, ctx->tid ? ctx->tid : SYSPRX_THREAD_ID_ZERO);
    ctx->gpr[3] = 0;
}

void hle_ppu_thread_create(ppu_context* ctx)
{
    ctx->gpr[3] = static_cast<uint64_t>(sys_ppu_thread_create(ctx));
}

// Leaves a created thread by unwinding; only the primary thread comes back.
void hle_ppu_thread_exit(ppu_context* ctx)
{
    ctx->gpr[3] = static_cast<uint64_t>(sys_ppu_thread_exit(ctx));
}
