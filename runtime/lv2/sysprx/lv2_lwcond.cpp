// Lightweight conditions of the sysPrxForUser library. Nobody queues on a
// condition: a wait hands its mutex back, sleeps 1 ms and takes the mutex
// again, so signals have nobody to wake and need no lock.
#include "runtime/lv2/sysprx/lv2_lwcond.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_clock.h"
#include "runtime/lv2/sysprx/lv2_lwmutex_internal.h"
#include "runtime/ppu/ppu_thread.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>

namespace {

std::atomic<uint32_t> s_lwcond_next_id{LWCOND_ID_BASE};

} // namespace

void sys_lwcond_create(ppu_context* ctx)
{
    const uint32_t c = static_cast<uint32_t>(ctx->gpr[3]);
    vm_write32(c, static_cast<uint32_t>(ctx->gpr[4]));
    vm_write32(c + 4, s_lwcond_next_id.fetch_add(1, std::memory_order_relaxed) + 1);
    ctx->gpr[3] = 0;
}

void sys_lwcond_destroy(ppu_context* ctx)
{
    ctx->gpr[3] = 0;
}

void sys_lwcond_signal(ppu_context* ctx)
{
    ctx->gpr[3] = 0;
}

void sys_lwcond_signal_all(ppu_context* ctx)
{
    ctx->gpr[3] = 0;
}

void sys_lwcond_signal_to(ppu_context* ctx)
{
    ctx->gpr[3] = 0;
}

void sys_lwcond_wait(ppu_context* ctx)
{
    const uint32_t c = static_cast<uint32_t>(ctx->gpr[3]);
    ctx->gpr[3] = 0;
    const uint32_t m = c ? vm_racy_load32(c) : 0;
    if (!m)
        return;
    lwm_entry* e = lwm_entry_of(m);
    const uint32_t owner = vm_racy_load32(m);
    const uint32_t count = vm_racy_load32(m + 12);
    vm_write32(m + 12, 0);
    ppu_thread_note_block(ctx->tid);
    lwm_release(m, e);
    host_sleep_ms(1);
    // The owner word is the lock word, so it cannot hold the mutex as 0: a
    // caller that waited without holding it takes it back under its own id.
    lwm_acquire(m, e, owner ? owner : lwm_thread_id(ctx));
    vm_write32(m + 12, count > 1 ? count : 1);
}

namespace {

void lwcond_ids_reset()
{
    s_lwcond_next_id.store(LWCOND_ID_BASE);
}

} // namespace

HOST_STATE_UNIT(lv2_lwcond, host_floor::lv2, lwcond_ids_reset);
