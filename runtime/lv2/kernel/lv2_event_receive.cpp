// Event queues: the receive (blocking, timed and polling), the try-receive and
// the receive's diagnostic switches.
#include "runtime/lv2/kernel/lv2_event_receive.h"

#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/host/host_backtrace.h"
#include "runtime/lv2/kernel/lv2_event_queue_state.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/lv2/kernel/lv2_time.h"
#include "runtime/ppu/diag/ppu_icall_diag.h"
#include "runtime/ppu/ppu_thread.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>

// Takes events out of a queue's ring for guest threads, one at a time with an optional wait or
// several at once without one. A receive tests the ID and the active flag without the lock, lets
// the diagnostic switches answer first, then locks the slot, tests the flag again and waits on the
// slot's condition variable for an event, a cancel or its deadline. The event is copied out under
// the lock and reaches the registers and guest memory after the lock is left. The diagnostic
// counters are atomics outside any queue lock, so all receivers share them.
std::atomic<uint32_t> g_zarn_spurs_ctx_ea{0};

namespace {

// The SPU task runtime's image in guest memory (ZARN_SPUTASK).
constexpr uint32_t kSpuTaskImage = 0x4F5F80;
// Bounds both the guest span that is requested and the size search in it: 2 MiB from the image's
// address.
constexpr uint64_t kSpuTaskImageLimit = 0x200000;

// Once-only and counted diagnostics of the receive, process-wide.
struct receive_diag_state {
    std::atomic<uint64_t> waitbt_done{0};         // bit (tid % 8) * 8 + (queue % 8)
    std::atomic<uint32_t> waitbt_every[64];       // bad-ID receives per (tid % 8, queue % 8)
    std::atomic<int32_t> sputask_done{0};
    // Indexed by `id == 4`, so queue 1 counts in [0] and queue 4 in [1].
    std::atomic<uint32_t> spurs_ready[2];         // queues 1 and 4
    std::atomic<uint32_t> hle_draw{0};
    host_log_first q23stack{4};
    host_log_first kick_lines{16};
    host_log_first recv_trace{60};
    host_log_first recv_report{64};
};
receive_diag_state s_recv_diag;

// The result is 0..63, which fits both the 64-bit mask and the 64 counters. Thread 10 on queue 4
// gives 2 * 8 + 4 = 20; thread 18 on queue 12 gives 20 as well and shares its entry.
inline uint32_t pair_index(uint64_t tid, uint32_t id)
{
    return static_cast<uint32_t>((tid % 8) * 8 + id % 8);
}

// `three` must match the number of %u conversions in `fmt`, since it decides whether `c` is passed
// along.
void dump_stack(ppu_context* ctx, const char* fmt, uint32_t a, uint32_t b, uint32_t c = 0, bool three = false)
{
    char tag[64];
    if (three)
        std::snprintf(tag, sizeof tag, fmt, a, b, c);
    else
        std::snprintf(tag, sizeof tag, fmt, a, b);
    ppu_dump_guest_stack(ctx, tag);
}

void q23_stack(uint32_t id)
{
    uintptr_t frames[48];
    const uint32_t n = host_backtrace_capture(frames, 48, 0);
    const uintptr_t base = host_program_base();
    // Each frame adds at most 17 characters (a space and 16 hex digits), so 48 frames and the
    // heading fit. The loop relies on that: snprintf returns the untruncated length, and `at` must
    // stay below the buffer size.
    char line[48 * 20 + 64];
    int at = std::snprintf(line, sizeof line, "[Q23STACK q=%u] host RVAs:", id);
    for (uint32_t i = 0; i < n; ++i)
        at += std::snprintf(line + at, sizeof line - at, " %llX",
                            static_cast<unsigned long long>(frames[i] - base));
    host_log_raw(host_log_stream::err, "%s\n", line);
}

// The ZARN_ switches of the receive, in their order. True when one of them
// answered (the result in *rc).
bool zarn_receive(const sys_event_queue_slot* q, uint32_t id, uint32_t out, uint64_t timeout, int64_t* rc)
{
    const evt_switches& sw = evt_sw();
    // Sampled once and without the lock, so it is a hint: an event pushed after this line does not
    // stop a switch below from answering.
    const bool empty = q->count.load(std::memory_order_relaxed) == 0;
    if (sw.zarn_sputask && timeout == 0) {
        const uint32_t spurs_ctx = g_zarn_spurs_ctx_ea.load(std::memory_order_relaxed);
        int32_t expected = 0;
        // The context is tested first, so receives made before it is noted do not use up the
        // single attempt. The exchange lets one thread through, and the attempt counts as used
        // even when no image is found. The receive then continues as usual.
        if (spurs_ctx != 0 && s_recv_diag.sputask_done.compare_exchange_strong(expected, 1)) {
            const uint8_t* img = vm_span(kSpuTaskImage, kSpuTaskImageLimit);
            const uint64_t sz = img && g_lv2_hooks.spu_image_span
                                    ? g_lv2_hooks.spu_image_span(img, kSpuTaskImageLimit)
                                    : 0;
            if (sz != 0 && g_lv2_hooks.start_spu_task) {
                host_log(lv2_log_zarn,
                         "block on q=%u -> dispatch real SPU task runtime (img@0x4F5F80 sz=%zu "
                         "ctx=0x%08X)\n",
                         id, static_cast<size_t>(sz), spurs_ctx);
                g_lv2_hooks.start_spu_task(img, static_cast<uint32_t>(sz), spurs_ctx);
            }
        }
    }
    if (sw.zarn_spurs_ready && timeout == 0 && (id == 1 || id == 4) && empty) {
        const uint32_t n = s_recv_diag.spurs_ready[id == 4].fetch_add(1, std::memory_order_relaxed);
        // Each of the two queues gets 64 synthesized events (n = 0..63); later receives fall
        // through to the real wait.
        if (n < 64) {
            evt_store_event(out, lv2_event{0, 0, sw.zarn_rdy_d2, 0});
            host_log(lv2_log_zarn, "SPURS_READY: synthesized ready event on q=%u (#%d)\n", id,
                     static_cast<int>(n + 1));
            *rc = LV2_OK;
            return true;
        }
    }
    // Unlike the switches around it, this one has no count limit and also answers timed receives.
    if (sw.zarn_fakecomplete && (id == 2 || id == 3) && empty) {
        evt_store_event(out, lv2_event{0, 0, 0, 0});
        *rc = LV2_OK;
        return true;
    }
    // The counter comes last in the condition, so only receives that meet all the other tests use
    // up the 256 answers.
    if (sw.zarn_hle_draw && timeout == 0 && id == 1 && empty &&
        s_recv_diag.hle_draw.fetch_add(1, std::memory_order_relaxed) < 256) {
        evt_store_event(out, lv2_event{0, 0, 0, 0});
        *rc = LV2_OK;
        return true;
    }
    // Only prints; the receive goes on to the real queue.
    if (sw.zarn_q23stack && (id == 2 || id == 3) && s_recv_diag.q23stack.take())
        q23_stack(id);
    return false;
}

// Step 11 after the lock was left: registers and the guest record.
int64_t hand_over(ppu_context* ctx, uint32_t id, uint32_t out, const lv2_event& ev, int32_t left)
{
    // `ev` and `left` are copies made under the lock, so the queue may already have changed or
    // been destroyed here. The logged count is the one at the time of the take.
    ctx->gpr[4] = ev.source;
    ctx->gpr[5] = ev.data1;
    ctx->gpr[6] = ev.data2;
    ctx->gpr[7] = ev.data3;
    evt_store_event(out, ev);

    const evt_switches& sw = evt_sw();
    if (sw.recv_trace && s_recv_diag.recv_trace.take())
        host_log(lv2_log_recv, "q=%u source=0x%llX data1=0x%llX data2=0x%llX\n", id,
                 static_cast<unsigned long long>(ev.source), static_cast<unsigned long long>(ev.data1),
                 static_cast<unsigned long long>(ev.data2));
    if ((sw.recv_report < 0 || sw.recv_report == static_cast<int64_t>(id)) &&
        s_recv_diag.recv_report.take())
        host_log(lv2_log_evt,
                 "q=%u receive RETURNED to tid=%llu: src=0x%llX d1=0x%llX d2=0x%llX d3=0x%llX (qcount now "
                 "%u)\n",
                 id, static_cast<unsigned long long>(ctx->tid), static_cast<unsigned long long>(ev.source),
                 static_cast<unsigned long long>(ev.data1), static_cast<unsigned long long>(ev.data2),
                 static_cast<unsigned long long>(ev.data3), static_cast<unsigned>(left));
    return LV2_OK;
}

// Takes the oldest event; the caller holds the lock and the ring is not empty.
lv2_event pop_locked(sys_event_queue_slot* q, int32_t* left)
{
    const lv2_event ev = q->ring[q->head];
    // Wraps at the queue's own capacity, not at the array's length: with size 4, head 3 is
    // followed by 0.
    q->head = (q->head + 1) % q->size;
    *left = q->count.load(std::memory_order_relaxed) - 1;
    // A separate load and store lose no update because the count is written only under the lock.
    q->count.store(*left, std::memory_order_relaxed);
    return ev;
}

// Under the lock the answer holds until the lock is left or a wait begins; without it, it is only
// a hint.
inline bool has_event(const sys_event_queue_slot* q)
{
    return q->count.load(std::memory_order_relaxed) > 0;
}

// Call with the lock held, since `cancelled` is a plain field.
inline bool gone(const sys_event_queue_slot* q)
{
    return !q->active.load(std::memory_order_relaxed) || q->cancelled;
}

// EVT_RECV_KICK: rounds of `ms` on an idle queue; a round that ends with the
// ring still empty hands out the last pushed event again. True when it did
// (the event in *ev); false when an event arrived or the queue went away.
bool kick_rounds(sys_event_queue_slot* q, uint32_t slot, uint32_t ms, lv2_event* ev)
{
    while (!gone(q)) {
        // Widened before the multiplication so that a long round does not wrap in 32 bits; 500 ms
        // becomes 500000 us.
        const uint64_t deadline = lv2_usec_deadline(static_cast<uint64_t>(ms) * 1000);
        for (;;) {
            const uint64_t left = lv2_deadline_remaining_us(deadline);
            if (left == 0)
                break;
            // A wake-up with neither an event nor a cancel goes round again with only the
            // remaining time, so it does not lengthen the round.
            host_cond_wait_cs(&q->cv, &q->lock, static_cast<int64_t>(left));
            if (has_event(q) || gone(q))
                return false;
        }
        if (has_event(q))
            return false;
        const sys_event_last_record* last = &g_last_evt[slot];
        *ev = lv2_event{last->w[0].load(std::memory_order_relaxed), last->w[1].load(std::memory_order_relaxed),
                        last->w[2].load(std::memory_order_relaxed), last->w[3].load(std::memory_order_relaxed)};
        if (s_recv_diag.kick_lines.take())
            host_log(lv2_log_evt, "EVT_RECV_KICK: q=%u idle %lu ms -> re-delivered last event\n", slot + 1,
                     static_cast<unsigned long>(ms));
        return true;
    }
    return false;
}

} // namespace

// The tests and switches before the lock can return without touching `waiters`. Once the thread is
// counted there, each exit must uncount it and leave the lock exactly once.
int64_t sys_event_queue_receive(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    const uint32_t out = lo32(ctx->gpr[4]);
    const uint64_t timeout = ctx->gpr[5];

    zarn_release_pending_threads();
    ppu_thread_note_block(ctx->tid);

    const evt_switches& sw = evt_sw();
    if (ps3_log_verbose())
        host_log(lv2_log_wait, "event_queue_receive(q=%u timeout=%llu) tid=%llu cia=0x%08X lr=0x%08X\n", id,
                 static_cast<unsigned long long>(timeout), static_cast<unsigned long long>(ctx->tid),
                 lo32(ctx->cia), lo32(ctx->lr));
    if (sw.waitbt) {
        // One dump per index for the whole process: fetch_or returns the old mask, so only the
        // thread that sets the bit first prints.
        const uint64_t bit = 1ull << pair_index(ctx->tid, id);
        if (!(s_recv_diag.waitbt_done.fetch_or(bit, std::memory_order_relaxed) & bit))
            dump_stack(ctx, "waitbt tid=%u q=%u", lo32(ctx->tid), id);
    }

    if (id == 0 || id > SYS_EVENT_QUEUE_MAX) {
        // A guest that retries in a loop on ESRCH gives up the processor on each try.
        evt_yield();
        if (sw.waitbt_every > 0) {
            const uint32_t n =
                s_recv_diag.waitbt_every[pair_index(ctx->tid, id)].fetch_add(1, std::memory_order_relaxed) + 1;
            // With an interval of 100, the 100th, 200th and later hundredth bad receives of this
            // index dump a stack.
            if (n % static_cast<uint64_t>(sw.waitbt_every) == 0)
                dump_stack(ctx, "wait#%u tid=%u q=%u", n, lo32(ctx->tid), id, true);
        }
        return lv2_error(LV2_ESRCH);
    }
    sys_event_queue_slot* q = &g_sys_event_queues[id - 1];
    if (!q->active.load(std::memory_order_acquire)) {
        evt_yield();
        return lv2_error(LV2_ESRCH);
    }

    int64_t zarn_rc = 0;
    if (zarn_receive(q, id, out, timeout, &zarn_rc))
        return zarn_rc;

    // Runs before the lock is taken, so an event pushed to this queue meanwhile can still get the
    // lock. The result is not needed: the ring is tested again below.
    if (timeout == 0 && !has_event(q))
        lv2_spu_dispatch_frame(id, 0);

    host_cs_enter(&q->lock);
    // The queue may have been destroyed between the first test and the lock, so the flag is tested
    // again.
    if (!q->active.load(std::memory_order_relaxed)) {
        host_cs_leave(&q->lock);
        return lv2_error(LV2_ESRCH);
    }
    q->waiters++;

    // Every path below leaves through one of these two.
    auto fail = [&](uint32_t code) {
        q->waiters--;
        host_cs_leave(&q->lock);
        return lv2_error(code);
    };
    // Needs the lock and an event in the ring. The guest record is written after the lock is left,
    // so producers do not wait for it.
    auto deliver = [&]() {
        int32_t left = 0;
        const lv2_event ev = pop_locked(q, &left);
        q->waiters--;
        host_cs_leave(&q->lock);
        return hand_over(ctx, id, out, ev, left);
    };

    if (sw.kick_queue == id && timeout == 0 && g_have_last_evt[id - 1].load(std::memory_order_acquire) &&
        !has_event(q)) {
        lv2_event again{};
        // On false the lock is still held and an event or a cancel is pending, so the loop below
        // settles it without waiting.
        if (kick_rounds(q, id - 1, sw.kick_ms, &again)) {
            // A re-delivery takes nothing from the ring, so the count is reported unchanged.
            const int32_t left = q->count.load(std::memory_order_relaxed);
            q->waiters--;
            host_cs_leave(&q->lock);
            return hand_over(ctx, id, out, again, left);
        }
    }

    if (timeout == 0) {
        for (;;) {
            // Events come before the cancel test: a cancelled queue that is still active hands out
            // what it holds, and only then do receivers get ECANCELED.
            if (has_event(q))
                return q->active.load(std::memory_order_relaxed) ? deliver() : fail(LV2_ECANCELED);
            if (gone(q))
                return fail(LV2_ECANCELED);
            // -1 waits without a time limit. The loop tests again after each wake-up because
            // another receiver may have taken the event first.
            host_cond_wait_cs(&q->cv, &q->lock, -1);
        }
    }

    // Timeouts of 1 to 999 us only poll: 999 answers at once, 1000 is the shortest that waits.
    if (timeout < 1000) {
        if (has_event(q) && q->active.load(std::memory_order_relaxed))
            return deliver();
        return fail(LV2_ETIMEDOUT);
    }

    // Timed: the deadline is fixed at the call, so wake-ups without an event
    // wait only for what is left of it.
    const uint64_t deadline =
        lv2_usec_deadline(timeout > LV2_DEADLINE_MAX_US ? LV2_DEADLINE_MAX_US : timeout);
    if (has_event(q))
        return q->active.load(std::memory_order_relaxed) ? deliver() : fail(LV2_ECANCELED);
    for (;;) {
        if (gone(q))
            return fail(LV2_ECANCELED);
        const uint64_t left_us = lv2_deadline_remaining_us(deadline);
        // Rounded up to whole milliseconds so that a wait does not end just before the deadline:
        // 1500 us left gives 2 ms.
        uint64_t ms = (left_us + 999) / 1000;
        if (lv2_deadline_passed(deadline) || ms == 0)
            return fail(LV2_ETIMEDOUT);
        // A longer remainder is waited for in pieces, as the loop computes it anew each time.
        if (ms > 0xFFFFFFFEull)
            ms = 0xFFFFFFFEull;
        host_cond_wait_cs(&q->cv, &q->lock, static_cast<int64_t>(ms * 1000));
        // Tested before the deadline, so an event that arrives as the time runs out is still
        // delivered.
        if (has_event(q))
            return q->active.load(std::memory_order_relaxed) ? deliver() : fail(LV2_ECANCELED);
    }
}

// Never waits and does not count itself in `waiters`. An empty queue is a success with 0 events,
// and a cancelled one is not treated differently.
int64_t sys_event_queue_tryreceive(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    const uint32_t array = lo32(ctx->gpr[4]);
    const int32_t max_arg = static_cast<int32_t>(lo32(ctx->gpr[5]));
    const uint32_t number_out = lo32(ctx->gpr[6]);
    if (id == 0 || id > SYS_EVENT_QUEUE_MAX)
        return lv2_error(LV2_ESRCH);
    sys_event_queue_slot* q = &g_sys_event_queues[id - 1];
    // A maximum of 0 or a negative one still takes one event.
    const int32_t max = max_arg < 2 ? 1 : max_arg;

    host_cs_enter(&q->lock);
    if (!q->active.load(std::memory_order_relaxed)) {
        host_cs_leave(&q->lock);
        return lv2_error(LV2_ESRCH);
    }
    int32_t taken = 0;
    while (taken < max && has_event(q)) {
        int32_t left = 0;
        const lv2_event ev = pop_locked(q, &left);
        // With no array the events are still removed and counted. Records are 32 bytes apart, so
        // the third goes to array + 64.
        if (array)
            evt_store_event(array + static_cast<uint32_t>(taken) * 32, ev);
        ++taken;
    }
    host_cs_leave(&q->lock);
    vm_plain_result32(number_out, static_cast<uint32_t>(taken));
    return LV2_OK;
}

namespace {

// The receive unit's once-only state and the noted SPURS context as a fresh
// process has them.
void event_receive_reset()
{
    // A field added to the diagnostic state needs its own line here, or its count carries over
    // past a reset.
    s_recv_diag.waitbt_done.store(0);
    for (auto& c : s_recv_diag.waitbt_every)
        c.store(0);
    s_recv_diag.sputask_done.store(0);
    s_recv_diag.spurs_ready[0].store(0);
    s_recv_diag.spurs_ready[1].store(0);
    s_recv_diag.hle_draw.store(0);
    s_recv_diag.q23stack.reset();
    s_recv_diag.kick_lines.reset();
    s_recv_diag.recv_trace.reset();
    s_recv_diag.recv_report.reset();
    g_zarn_spurs_ctx_ea.store(0);
}

} // namespace

HOST_STATE_UNIT(lv2_event_receive, host_floor::lv2, event_receive_reset);
