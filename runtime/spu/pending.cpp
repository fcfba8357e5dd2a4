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

// --- Event queues: the SPU interpreter's dispatch and the SPU task runtime ---
std::atomic<uint32_t> g_spu_pending_evt[3];
std::atomic<uint32_t> g_spu_pending_evt_valid{0};
std::atomic<uint32_t> g_zarn_spurs_ctx_ea{0};
spu_event_pending_counters g_spu_event_pending_calls;

int spu_dispatch_frame_by_queue(uint32_t index, uint32_t work)
{
    g_spu_event_pending_calls.last_index.store(index, std::memory_order_relaxed);
    g_spu_event_pending_calls.last_work.store(work, std::memory_order_relaxed);
    g_spu_event_pending_calls.dispatch_frame.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

uint64_t spu_elf_image_size(const void*, uint64_t)
{
    return 0;
}

int32_t spu_workload_dispatch_async(const void*, uint32_t, uint32_t)
{
    g_spu_event_pending_calls.dispatch_async.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// --- PPU threads: interrupt threads ---
int ps3_intr_is_handler(uint64_t)
{
    return 0;
}

int ps3_intr_wait(uint64_t)
{
    return 0;
}

// --- SPU images imported by the title port's sysPrxForUser handler ---
std::atomic<uint32_t> g_spu_pending_image_notes{0};

void spu_raw_note_image(uint32_t, uint32_t)
{
    g_spu_pending_image_notes.fetch_add(1, std::memory_order_relaxed);
}
