// The GCM start-up import, the command-buffer callback and the runtime's own
// guest allocator in front of the primary stack.
#include "runtime/lv2/sysprx/sysprx_gcm.h"

#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/lv2/sysprx/sysprx_port.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>

namespace {

// Serves guest memory to other runtime code from one cursor that moves forward, and lends that
// allocator to the GCM start-up. The start-up handler passes the allocator and the word writer to
// an installed hook, which does the building; the callback handler passes the context address to a
// second hook. Either hook may be absent, and the title still gets r3 = 0. Blocks are not freed
// singly; the state reset rewinds the whole cursor.
struct gcm_alloc_state {
    std::atomic<uint32_t> bump{VM_RUNTIME_ALLOC_BASE};
    host_log_first full_lines{1};
};
gcm_alloc_state s_gcm;

} // namespace

uint32_t gcm_guest_alloc(uint32_t size, uint32_t alignment)
{
    const uint64_t a = alignment <= 16 ? 16 : alignment;
    // A size of 0 stays 0, so such a request moves the cursor by no more than the alignment gap
    // and the next block may start at the same address.
    const uint64_t padded = (uint64_t(size) + 15) & ~uint64_t(15);
    uint32_t bump = s_gcm.bump.load(std::memory_order_relaxed);
    uint64_t result;
    do {
        // Dividing instead of masking lets the alignment be any number, not just a power of two.
        // With the cursor at 0x0F800010 and an alignment of 0x100 the result is 0x0F800100. A
        // failed exchange reloads the cursor, so this must be worked out again on each pass.
        result = (uint64_t(bump) + a - 1) / a * a;
        // The primary thread's stack begins right after the runtime area.
        if (result + padded > VM_MAIN_STACK_BASE) {
            if (s_gcm.full_lines.take())
                host_log(lv2_log_hle,
                         "gcm_guest_alloc(size=0x%X, align=0x%X): runtime area full at 0x%08X, "
                         "the primary stack begins at 0x%08X\n",
                         size, alignment, bump, VM_MAIN_STACK_BASE);
            return 0;
        }
    } while (!s_gcm.bump.compare_exchange_weak(bump, static_cast<uint32_t>(result + padded),
                                               std::memory_order_relaxed));
    return static_cast<uint32_t>(result);
}

void gcm_guest_write32(uint32_t ea, uint32_t value)
{
    vm_write32(ea, value);
}

void hle_cellGcmInitBody(ppu_context* ctx)
{
    const uint32_t ctx_out = lo32(ctx->gpr[3]);
    const uint32_t cmd_size = lo32(ctx->gpr[4]);
    const uint32_t io_size = lo32(ctx->gpr[5]);
    const uint32_t io_addr = lo32(ctx->gpr[6]);
    host_log(lv2_log_hle, "_cellGcmInitBody(ctx_out=0x%08X, cmdSize=0x%X, ioSize=0x%X, ioAddr=0x%X)\n", ctx_out,
             cmd_size, io_size, io_addr);
    // Whatever the set-up answers, the title goes on as after a successful start.
    if (g_lv2_hooks.build_gcm_context)
        g_lv2_hooks.build_gcm_context(ctx_out, cmd_size, io_size, io_addr, gcm_guest_alloc, gcm_guest_write32);
    ctx->gpr[3] = 0;
}

void hle_gcm_callback(ppu_context* ctx)
{
    if (g_lv2_hooks.recycle_command_buffer)
        g_lv2_hooks.recycle_command_buffer(lo32(ctx->gpr[3]));
    ctx->gpr[3] = 0;
}

namespace {

void gcm_alloc_reset()
{
    // Addresses handed out before this will be handed out again, so their holders must forget them
    // too, as the network stubs do with the errno word.
    s_gcm.bump.store(VM_RUNTIME_ALLOC_BASE);
    s_gcm.full_lines.reset();
}

} // namespace

HOST_STATE_UNIT(sysprx_gcm, host_floor::lv2, gcm_alloc_reset);
