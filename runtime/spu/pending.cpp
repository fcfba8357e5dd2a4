// Stand-ins for the SPU runtime's services that are not built yet. Each answers
// as the runtime does when no SPU holds a reservation and no raw SPU exists.
#include "runtime/spu/spu_pending.h"

#include "runtime/spu/spu_coherence.h"

#include <atomic>

spu_pending_counters g_spu_pending_calls;

namespace {
// A locked read-modify-write is a full fence on x86-64 (and, unlike a bare
// fence, is understood by ThreadSanitizer).
std::atomic<uint32_t> s_fence_word{0};
} // namespace

int spu_coh_notify_write(uint32_t ea)
{
    g_spu_pending_calls.coh_notify.fetch_add(1, std::memory_order_relaxed);
    // Without SPU contexts there are no SPU reservations or line watches; the
    // PPU reservations on the line still break.
    ppu_resv_break_line(ea);
    s_fence_word.fetch_add(0, std::memory_order_seq_cst);
    return 0;
}

int spu_raw_reg_load(uint32_t, uint32_t*)
{
    g_spu_pending_calls.raw_load.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void spu_raw_reg_store(uint32_t, uint32_t, int)
{
    g_spu_pending_calls.raw_store.fetch_add(1, std::memory_order_relaxed);
}
