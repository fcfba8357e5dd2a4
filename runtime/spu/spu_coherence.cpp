// Lock-line reservations of SPU contexts and watches on guest lines. The
// holder array and the watch list change and are walked only under the lock
// line; a context's resv_valid and resv_ea are atomics because notifications
// on other threads read and clear them.
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/ppu/ppu_resv.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_reservation.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_hooks.h"

#include <cstdlib>
#include <new>

namespace {

// Turns a write to a guest line into watch callbacks and lost reservations. A context joins the
// holder array through spu_coh_reserve, which marks the line; spu_coh_reserve_fast then publishes
// address and validity in the context itself without touching the array. A notification runs the
// matching watches first, then breaks the matching holders, raising their event and waking them.
// The notifying, reserving and watch functions take no lock here, so their callers hold the lock
// line where the array or list is involved, while unregistering, forgetting a range and counting
// holders take it themselves.
inline constexpr host_log_channel k_log_spu_coh{"spu-coh", host_log_stream::err};
inline constexpr host_log_channel k_log_resv_lost{"resv-lost", host_log_stream::err};
inline constexpr uint32_t kLossReportEvery = 200000;

struct coherence_state {
    // Entries 0 to n - 1 are non-null and distinct; the array is owned here, the contexts are not.
    spu_context** ctxs = nullptr;   // the reservation holders, order not kept
    uint32_t n = 0;
    uint32_t cap = 0;
    // Linked through the nodes themselves, whose storage belongs to whoever added them.
    spu_coh_watch* watches = nullptr;   // newest first
    std::atomic<uint32_t> lr_raise{0};
    std::atomic<uint64_t> notes{0};
    std::atomic<int> loss_report{-1};   // SPU_PUTLLC_WHY, -1: not read yet
    host_log_first leak_lines{16};
};
coherence_state s_coh;

void coherence_reset()
{
    std::free(s_coh.ctxs);
    s_coh.ctxs = nullptr;
    s_coh.n = 0;
    s_coh.cap = 0;
    s_coh.watches = nullptr;
    s_coh.lr_raise.store(0, std::memory_order_relaxed);
    s_coh.notes.store(0, std::memory_order_relaxed);
    s_coh.loss_report.store(-1, std::memory_order_relaxed);
    s_coh.leak_lines.reset();
}

// Clears the low seven bits, giving the start of the 128-byte line: 0x12FF becomes 0x1280.
constexpr uint32_t line_of(uint32_t ea)
{
    return ea & ~0x7Fu;
}

// Fills the hole with the last entry, so a loop that removes at i must look at i again. Needs i <
// n.
void remove_at(uint32_t i)
{
    s_coh.ctxs[i] = s_coh.ctxs[s_coh.n - 1];
    s_coh.ctxs[--s_coh.n] = nullptr;
}

// SPU_PUTLLC_WHY: the first loss and every 200,000th after it.
__attribute__((noinline, cold)) void report_loss(uint32_t nth, uint32_t line, const spu_context* ctx)
{
    int on = s_coh.loss_report.load(std::memory_order_relaxed);
    if (on < 0) {
        on = ppu_resv_switch_putllc_why().on() ? 1 : 0;
        s_coh.loss_report.store(on, std::memory_order_relaxed);
    }
    // The count starts at 1, so losses 1, 200001 and 400001 print.
    if (on && (nth - 1) % kLossReportEvery == 0)
        host_log(k_log_resv_lost, "%u: line 0x%08X taken from img=%d ctx=%p\n", nth, line, ctx->image_id,
                 static_cast<const void*>(ctx));
}

// Steps 3 and 4 of the notification: the watches, then the holders.
int watches_then_holders(uint32_t ea, const spu_context* except, bool report)
{
    const uint32_t line = line_of(ea);
    s_coh.notes.fetch_add(1, std::memory_order_relaxed);
    // The next pointer is read after the callback returns, and removal nulls it, so a callback
    // must leave its own watch in the list.
    for (spu_coh_watch* w = s_coh.watches; w; w = w->next)
        if (w->line == line)
            w->callback(w->data);
    int broken = 0;
    for (uint32_t i = 0; i < s_coh.n; ++i) {
        // Fetches the context four places ahead, as each one visited costs a read from separate
        // memory.
        if (i + 4 < s_coh.n && s_coh.ctxs[i + 4])
            __builtin_prefetch(&s_coh.ctxs[i + 4]->resv_ea);
        spu_context* ctx = s_coh.ctxs[i];
        // The acquire load of resv_valid comes before the address, pairing with the release store
        // in spu_coh_reserve_fast, so a valid flag is not matched with an older address.
        if (!ctx || ctx == except || ctx->resv_valid.load(std::memory_order_acquire) == 0 ||
            line_of(ctx->resv_ea.load(std::memory_order_relaxed)) != line)
            continue;
        // The event is raised before the flag is cleared, so a thread that sees the reservation
        // gone through an acquire load also sees why.
        ctx->event_status.fetch_or(SPU_EVENT_RESV_LOST, std::memory_order_acq_rel);
        ctx->resv_valid.store(0, std::memory_order_release);
        const uint32_t nth = s_coh.lr_raise.fetch_add(1, std::memory_order_relaxed) + 1;
        if (report)
            report_loss(nth, line, ctx);
        ++broken;
        spu_ch_wake(ctx);
    }
    return broken;
}

// A locked read-modify-write is a full fence on x86-64 that ThreadSanitizer
// understands.
std::atomic<uint32_t> s_fence_word{0};

} // namespace

HOST_STATE_UNIT(spu_coherence, host_floor::firmware, coherence_reset);

// Spares no holder and returns how many reservations it broke. Unlike spu_coh_notify_write_except,
// it neither calls the break hook nor fences.
int spu_line_written(uint32_t ea)
{
    return watches_then_holders(ea, nullptr, true);
}

// The hook runs first, then the fence, then the walk. A context passed as `except` keeps its own
// reservation; null spares none.
int spu_coh_notify_write_except(uint32_t ea, spu_context* except)
{
    if (g_vm_hooks.resv_break_line)
        g_vm_hooks.resv_break_line(ea);
    // Adding zero changes nothing; the fence keeps the writer's earlier stores ahead of the
    // reservation reads below. With the matching fence in spu_coh_reserve_fast, the two sides
    // cannot both miss each other.
    s_fence_word.fetch_add(0, std::memory_order_seq_cst);
    return watches_then_holders(ea, except, false);
}

void spu_coh_reserve(spu_context* ctx, uint32_t line)
{
    if (!spu_coh_mark_line(line)) {
        host_log(k_log_spu_coh, "cannot mark line 0x%08X\n", line);
        host_log_flush(host_log_stream::err);
        std::abort();
    }
    // A null context asks for the line to be marked and nothing more, which is what
    // spu_coh_watch_add needs.
    if (!ctx)
        return;
    // One entry per context: removal stops at the first match, so a duplicate would leave a stale
    // pointer behind.
    for (uint32_t i = 0; i < s_coh.n; ++i)
        if (s_coh.ctxs[i] == ctx) {
            ctx->coh_registered = 1;
            return;
        }
    // Capacity goes 0, 64, 128 and so on; realloc of the initial null pointer acts as malloc.
    if (s_coh.n == s_coh.cap) {
        const uint32_t cap = s_coh.cap ? s_coh.cap * 2 : 64;
        void* grown = std::realloc(s_coh.ctxs, cap * sizeof(spu_context*));
        if (!grown) {
            host_log(k_log_spu_coh, "cannot register reservation holder %p\n", static_cast<void*>(ctx));
            host_log_flush(host_log_stream::err);
            std::abort();
        }
        s_coh.ctxs = static_cast<spu_context**>(grown);
        s_coh.cap = cap;
    }
    s_coh.ctxs[s_coh.n++] = ctx;
    ctx->coh_registered = 1;
}

// Returns 0 when the context is not registered or the line is not marked; nothing is changed then
// and the caller has to go through spu_coh_reserve.
int spu_coh_reserve_fast(spu_context* ctx, uint32_t line)
{
    if (!ctx || ctx->coh_registered != 1 || !spu_coh_is_reserved(line))
        return 0;
    // Invalid first, then the address, then valid: a notification between the
    // stores never sees a valid reservation with the old address.
    ctx->resv_valid.store(0, std::memory_order_relaxed);
    ctx->resv_ea.store(line_of(line), std::memory_order_release);
    ctx->resv_valid.store(1, std::memory_order_release);
    s_fence_word.fetch_add(0, std::memory_order_seq_cst);
    return 1;
}

// The caller's node is linked in, not copied, so it must outlive its place in the list.
spu_coh_watch* spu_coh_watch_add(spu_coh_watch* watch, uint32_t ea, void (*callback)(void*), void* data)
{
    watch->line = line_of(ea);
    watch->callback = callback;
    watch->data = data;
    watch->next = s_coh.watches;
    s_coh.watches = watch;
    spu_coh_reserve(nullptr, watch->line);
    return watch;
}

void spu_coh_watch_remove(spu_coh_watch* watch)
{
    // Walking the links rather than the nodes lets the head be unlinked like any other; a watch
    // not in the list leaves the list unchanged.
    for (spu_coh_watch** at = &s_coh.watches; *at; at = &(*at)->next)
        if (*at == watch) {
            *at = watch->next;
            break;
        }
    watch->next = nullptr;
}

void spu_coh_unregister(spu_context* ctx)
{
    if (!ctx)
        return;
    spu_lockline_lock();
    for (uint32_t i = 0; i < s_coh.n; ++i)
        if (s_coh.ctxs[i] == ctx) {
            remove_at(i);
            break;
        }
    ctx->coh_registered = 0;
    spu_lockline_unlock();
}

// Drops holders whose address lies in [low, high); `high` itself is outside.
void spu_coh_forget_range(const void* low, const void* high)
{
    const auto lo = reinterpret_cast<uintptr_t>(low);
    const auto hi = reinterpret_cast<uintptr_t>(high);
    spu_lockline_lock();
    for (uint32_t i = 0; i < s_coh.n;) {
        spu_context* ctx = s_coh.ctxs[i];
        const auto at = reinterpret_cast<uintptr_t>(ctx);
        if (at >= lo && at < hi) {
            // The context's memory is going away: its fields are not read.
            if (s_coh.leak_lines.take())
                host_log(k_log_spu_coh, "leaked ctx %p dropped at thread exit\n", static_cast<void*>(ctx));
            // The index stays put because remove_at has just moved another entry into this place.
            remove_at(i);
            continue;
        }
        ++i;
    }
    spu_lockline_unlock();
}

// Takes the lock line because n is a plain integer, unlike the two counters below.
uint32_t spu_coh_holder_count()
{
    spu_lockline_lock();
    const uint32_t n = s_coh.n;
    spu_lockline_unlock();
    return n;
}

uint64_t spu_coh_notifications()
{
    return s_coh.notes.load(std::memory_order_relaxed);
}

uint32_t spu_coh_losses()
{
    return s_coh.lr_raise.load(std::memory_order_relaxed);
}
