// SPU channels. Reads of empty channels answer at once with the channel's last
// value unless blocking is on; the MFC runs its commands synchronously, so the
// command channel's count never changes.
#include "runtime/spu/spu_channels.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/spu/spu_channel_diag.h"
#include "runtime/spu/spu_lockstep.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_mfc.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"

#include <cstring>

std::atomic<uint32_t> g_spu_force_ch_block{0};
int (*g_spu_user_event_hook)(spu_context*, uint32_t) = nullptr;
void (*g_spu_out_mbox_hook)(uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;

namespace {

inline constexpr host_log_channel k_log_ch_block{"ch-block", host_log_stream::err};
inline constexpr host_log_channel k_log_ch_wait{"ch-wait", host_log_stream::err};
inline constexpr host_log_channel k_log_chw{"chw", host_log_stream::err};
inline constexpr host_log_channel k_log_chr{"chr", host_log_stream::err};
inline constexpr host_log_channel k_log_chc{"chc", host_log_stream::err};
inline constexpr host_log_channel k_log_outmbox{"spu-outmbox", host_log_stream::err};
inline constexpr host_log_channel k_log_mbox{"spu-mbox", host_log_stream::err};

struct channel_switches {
    host_switch ch_block{"SPU_CH_BLOCK", host_switch_kind::flag, host_floor::firmware, "off",
                         "reads of channels 0, 3, 4 and 29 wait until the channel has a value"};
    host_switch chhist{"SPU_CHHIST", host_switch_kind::integer, host_floor::firmware, "off",
                       "every n channel writes, reads and counts (below 1: 2000) prints the totals by channel"};
    host_switch dbg_mbox{"SPU_DBG_MBOX", host_switch_kind::flag, host_floor::firmware, "off",
                         "prints the first 24 outbound mailbox writes and every raw SPU interrupt mask set"};
    host_switch mboxtrace{"SPU_MBOXTRACE", host_switch_kind::flag, host_floor::firmware, "off",
                          "prints every outbound and outbound-interrupt mailbox write, and the first 64 words the "
                          "outbound-mailbox hook delivers as events"};
};
HOST_SWITCHES(channel_switches) s_sw;

// Channels are the instruction's 7-bit field: 128 counters per kind.
inline constexpr uint32_t kChannels = 128;

struct channel_counters {
    std::atomic<uint64_t> by_channel[kChannels];
    std::atomic<uint64_t> total;
};

// Which diagnostics count channel accesses: one word the hot paths test.
inline constexpr int32_t kGateHist = 0x100;   // SPU_CHHIST; below it the bits of spu_chdiag_switches

struct channel_state {
    // The gate, settled on first use: -1 not read yet, 0 nothing counts. Channel
    // counts are polled in tight loops and must not ask the switches each time.
    std::atomic<int32_t> gate{-1};
    std::atomic<int64_t> chhist_every{0};   // SPU_CHHIST's period, written before the gate
    channel_counters writes, reads, counts;
    std::atomic<uint64_t> waits;
    host_log_first outmbox_lines{24};
};
channel_state s_ch;

void channels_reset()
{
    for (channel_counters* c : {&s_ch.writes, &s_ch.reads, &s_ch.counts}) {
        for (std::atomic<uint64_t>& n : c->by_channel)
            n.store(0, std::memory_order_relaxed);
        c->total.store(0, std::memory_order_relaxed);
    }
    s_ch.waits.store(0, std::memory_order_relaxed);
    s_ch.gate.store(-1, std::memory_order_relaxed);
    s_ch.chhist_every.store(0, std::memory_order_relaxed);
    s_ch.outmbox_lines.reset();
    g_spu_force_ch_block.store(0, std::memory_order_relaxed);
    // The two hooks are start-up wiring, not state: a raw SPU that put its own
    // in front takes it back in its own reset.
}

__attribute__((noinline, cold)) int32_t gate_settle()
{
    int64_t every = 0;
    if (s_sw.chhist.on()) {
        every = s_sw.chhist.int_or(0, 2000);
        if (every < 1)
            every = 2000;
    }
    s_ch.chhist_every.store(every, std::memory_order_relaxed);
    const int32_t gate = (every ? kGateHist : 0) | static_cast<int32_t>(spu_chdiag_switches());
    s_ch.gate.store(gate, std::memory_order_release);
    return gate;
}

int32_t gate_now()
{
    const int32_t gate = s_ch.gate.load(std::memory_order_acquire);
    return gate < 0 ? gate_settle() : gate;
}

// SPU_CHHIST: counts the access and, every n accesses of the kind, prints the
// kind's totals by channel.
void channel_hist(channel_counters& c, const host_log_channel& chan, const char* what, uint32_t channel)
{
    const int64_t every = s_ch.chhist_every.load(std::memory_order_relaxed);
    if (channel < kChannels)
        c.by_channel[channel].fetch_add(1, std::memory_order_relaxed);
    const uint64_t n = c.total.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n % static_cast<uint64_t>(every) != 0)
        return;
    host_log(chan, "%llu %s:", static_cast<unsigned long long>(n), what);
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
        const uint64_t v = c.by_channel[ch].load(std::memory_order_relaxed);
        if (v)
            host_log_raw(host_log_stream::err, " ch%u=%llu", ch, static_cast<unsigned long long>(v));
    }
    host_log_raw(host_log_stream::err, "\n");
}

__attribute__((noinline, cold)) void channel_read_counted(uint32_t channel)
{
    const int32_t gate = gate_now();
    if (gate & kGateHist)
        channel_hist(s_ch.reads, k_log_chr, "reads", channel);
    if (gate & static_cast<int32_t>(SPU_CHDIAG_POLL))
        spu_chdiag_read(channel);
}

__attribute__((noinline, cold)) void channel_count_counted(const spu_context* ctx, uint32_t channel)
{
    const int32_t gate = gate_now();
    if (gate & kGateHist)
        channel_hist(s_ch.counts, k_log_chc, "rchcnt", channel);
    if (gate & static_cast<int32_t>(SPU_CHDIAG_POLL | SPU_CHDIAG_WHO))
        spu_chdiag_count(ctx, channel);
}

// The ring locks are held for a few stores; a holder preempted by a spinner
// sharing its core still gets the processor back through the yield.
void ring_lock(spu_channel_ring* ring)
{
    vm_spin_lock(ring->lock);
}

void ring_unlock(spu_channel_ring* ring)
{
    ring->lock.store(0, std::memory_order_release);
}

bool blocking_on()
{
    return s_sw.ch_block.on() || g_spu_force_ch_block.load(std::memory_order_relaxed) != 0;
}

// A stop request ends what the SPU does: run status 0, then the halt (which
// returns only when no driver runs the context).
__attribute__((noinline, cold)) void stop_now(spu_context* ctx)
{
    ctx->status.store(SPU_STATUS_IDLE, std::memory_order_release);
    spu_halt(ctx);
}

inline bool stop_requested(spu_context* ctx)
{
    if (ctx->stop_request.load(std::memory_order_acquire) == 0) [[likely]]
        return false;
    stop_now(ctx);
    return true;
}

// Catches a store that reached the reserved line without the coherence
// notification: the line no longer holds what GETLLAR read.
void lazy_reservation_check(spu_context* ctx)
{
    if (!(ctx->event_mask & SPU_EVENT_RESV_LOST) || ctx->resv_valid.load(std::memory_order_acquire) == 0)
        return;
    const uint32_t ea = ctx->resv_ea.load(std::memory_order_relaxed);
    if (!vm_base || ea == 0)
        return;
    if (vm_line_equal(vm_base + ea, ctx->resv_data))
        return;
    ctx->resv_valid.store(0, std::memory_order_release);
    ctx->event_status.fetch_or(SPU_EVENT_RESV_LOST, std::memory_order_acq_rel);
}

__attribute__((noinline)) uint32_t pending_events(spu_context* ctx)
{
    lazy_reservation_check(ctx);
    return ctx->event_status.load(std::memory_order_acquire) & ctx->event_mask;
}

uint32_t in_mbox_count(spu_context* ctx)
{
    const int32_t staged = ctx->in_staged_count;
    return (staged > 0 ? static_cast<uint32_t>(staged) : 0) + ctx->in_mbox.count.load(std::memory_order_acquire);
}

uint32_t in_mbox_read(spu_context* ctx)
{
    if (ctx->in_staged_count >= 1) {
        const uint32_t v = ctx->in_staged[ctx->in_staged_next & 3];
        ++ctx->in_staged_next;
        --ctx->in_staged_count;
        return v;
    }
    return spu_channel_read(&ctx->in_mbox);
}

// Decrementer: counts down at 79.8 MHz from the value last written, wrapping.
uint32_t decrementer_read(spu_context* ctx)
{
    const uint64_t now = spu_host_ns();
    if (ctx->dec_base_ns == 0)
        ctx->dec_base_ns = now;
    const uint64_t ticks = host_clock_ns_to_timebase(now - ctx->dec_base_ns);
    return ctx->dec_value - static_cast<uint32_t>(ticks);
}

// Event acknowledge, under the lock line against the notification that sets
// 0x400; a list stall stays pending until its status is read.
__attribute__((noinline)) void event_ack(spu_context* ctx, uint32_t value)
{
    spu_lockline_lock();
    ctx->event_status.fetch_and(~value, std::memory_order_acq_rel);
    if ((value & SPU_EVENT_LIST_STALL) && ctx->list_stall_status != 0)
        ctx->event_status.fetch_or(SPU_EVENT_LIST_STALL, std::memory_order_acq_rel);
    spu_lockline_unlock();
}

__attribute__((noinline)) void out_mbox_write(spu_context* ctx, uint32_t value)
{
    // A raw SPU's reader is the PPU polling its problem-state window: the
    // writer waits until the previous word was taken.
    if (ctx->ls_ptr != ctx->ls && ctx->out_mbox.count.load(std::memory_order_acquire) != 0) {
        // The wait gives the lockstep token up: the PPU that takes the word
        // may wait for another ring member first.
        kq_lockstep_block_begin(ctx);
        while (ctx->out_mbox.count.load(std::memory_order_acquire) != 0 &&
               ctx->status.load(std::memory_order_acquire) != SPU_STATUS_IDLE) {
            if (stop_requested(ctx)) {
                kq_lockstep_block_end(ctx);
                return;
            }
            vm_spin_yield();
        }
        kq_lockstep_block_end(ctx);
    }
    spu_ring_push(&ctx->out_mbox, value);
    if (s_sw.dbg_mbox.on() && s_ch.outmbox_lines.take())
        host_log(k_log_outmbox, "spu=%X wrote 0x%08X depth=%u\n", ctx->thread_id, value,
                 ctx->out_mbox.count.load(std::memory_order_relaxed));
    if (s_sw.mboxtrace.on())
        host_log(k_log_mbox, "OUT  grp=0x%X spu=0x%X val=0x%08X\n", ctx->group_id, ctx->thread_id, value);
}

__attribute__((noinline)) void out_intr_mbox_write(spu_context* ctx, uint32_t value)
{
    if (s_sw.mboxtrace.on())
        host_log(k_log_mbox, "INTR grp=0x%X spu=0x%X val=0x%08X\n", ctx->group_id, ctx->thread_id, value);
    if (g_spu_user_event_hook && g_spu_user_event_hook(ctx, value))
        return;
    spu_ring_push(&ctx->out_intr_mbox, value);
    if (g_spu_out_mbox_hook)
        g_spu_out_mbox_hook(ctx->group_id, ctx->thread_id, 1, value);
}

bool is_engine_read(uint32_t channel)
{
    return channel == 9 || channel == 12 || (channel >= 16 && channel <= 27);
}

} // namespace

HOST_STATE_UNIT(spu_channels, host_floor::firmware, channels_reset);

const host_switch& spu_channels_switch_mboxtrace()
{
    return s_sw.mboxtrace;
}

uint64_t spu_host_ns()
{
    return host_clock_ns();
}

bool spu_ring_push(spu_channel_ring* ring, uint32_t value)
{
    ring_lock(ring);
    const uint32_t n = ring->count.load(std::memory_order_relaxed);
    const bool queued = n < SPU_RING_SLOTS;
    if (queued) {
        ring->slot[(ring->head + n) % SPU_RING_SLOTS] = value;
        ring->front.store(ring->slot[ring->head % SPU_RING_SLOTS], std::memory_order_relaxed);
        ring->count.store(n + 1, std::memory_order_release);
    }
    ring_unlock(ring);
    return queued;
}

uint32_t spu_channel_read(spu_channel_ring* ring)
{
    ring_lock(ring);
    const uint32_t v = ring->front.load(std::memory_order_relaxed);
    const uint32_t n = ring->count.load(std::memory_order_relaxed);
    if (n != 0) {
        ring->head = (ring->head + 1) % SPU_RING_SLOTS;
        if (n > 1)
            ring->front.store(ring->slot[ring->head], std::memory_order_relaxed);
        ring->count.store(n - 1, std::memory_order_release);
    }
    ring_unlock(ring);
    return v;
}

void spu_ring_or(spu_channel_ring* ring, uint32_t value)
{
    ring_lock(ring);
    const uint32_t n = ring->count.load(std::memory_order_relaxed);
    if (n != 0) {
        const uint32_t v = ring->slot[ring->head % SPU_RING_SLOTS] | value;
        ring->slot[ring->head % SPU_RING_SLOTS] = v;
        ring->front.store(v, std::memory_order_release);
    }
    ring_unlock(ring);
    if (n == 0)
        spu_ring_push(ring, value);
}

void spu_in_mbox_write(spu_context* ctx, uint32_t value)
{
    spu_ring_push(&ctx->in_mbox, value);
    spu_ch_wake(ctx);
}

void spu_snr_write(spu_context* ctx, int reg, uint32_t value, bool or_mode)
{
    spu_channel_ring* ring = &ctx->snr[reg == 2 ? 1 : 0];
    if (or_mode)
        spu_ring_or(ring, value);
    else
        spu_ring_push(ring, value);
    spu_ch_wake(ctx);
}

int spu_ch_ready(spu_context* ctx, uint32_t channel)
{
    switch (channel) {
    case 0:
        return pending_events(ctx) != 0;
    case 3:
        return ctx->snr[0].count.load(std::memory_order_acquire) != 0;
    case 4:
        return ctx->snr[1].count.load(std::memory_order_acquire) != 0;
    case 29:
        return in_mbox_count(ctx) != 0;
    default:
        return 1;
    }
}

void spu_ch_wake(spu_context* ctx)
{
    if (!ctx)
        return;
    // Taking and dropping the lock orders the change before any waiter's
    // readiness test under it: a waiter that found nothing is asleep by now.
    host_rwlock_lock_exclusive(&ctx->ch_sync.ch_lock);
    host_rwlock_unlock_exclusive(&ctx->ch_sync.ch_lock);
    host_cond_broadcast(&ctx->ch_sync.ch_cv);
}

void spu_ch_wait(spu_context* ctx, uint32_t channel)
{
    if (!blocking_on() || spu_ch_ready(ctx, channel))
        return;
    const uint64_t nth = s_ch.waits.fetch_add(1, std::memory_order_relaxed);
    if (nth < 50 || nth % 512 == 0)
        host_log(k_log_ch_block, "spu=%X pc=0x%05X op=%s ch=%u evstat=0x%X evmask=0x%X\n", ctx->thread_id,
                 ctx->pc & SPU_LS_ADDR_MASK, "rdch", channel, ctx->event_status.load(std::memory_order_relaxed),
                 ctx->event_mask);
    const uint64_t span_begin = spu_chdiag_wait_begin();
    ctx->status.store(SPU_STATUS_CHANNEL_WAIT, std::memory_order_release);
    kq_lockstep_block_begin(ctx);
    const uint64_t start_ms = host_clock_ms();
    uint64_t next_report_ms = 2000;
    while (!spu_ch_ready(ctx, channel)) {
        if (ctx->stop_request.load(std::memory_order_acquire) != 0) {
            kq_lockstep_block_end(ctx);
            if (ctx->stop_request.load(std::memory_order_acquire) != 0) {
                ctx->status.store(SPU_STATUS_IDLE, std::memory_order_release);
                spu_halt(ctx);
                return;
            }
            kq_lockstep_block_begin(ctx);
            continue;
        }
        host_rwlock_lock_exclusive(&ctx->ch_sync.ch_lock);
        if (!spu_ch_ready(ctx, channel))
            host_cond_wait_rw(&ctx->ch_sync.ch_cv, &ctx->ch_sync.ch_lock, 10000);
        host_rwlock_unlock_exclusive(&ctx->ch_sync.ch_lock);
        const uint64_t waited = host_clock_ms() - start_ms;
        if (waited >= next_report_ms) {
            next_report_ms = (waited / 2000 + 1) * 2000;
            host_log(k_log_ch_wait, "spu=%X pc=0x%05X ch=%u waited=%llums evstat=0x%X evmask=0x%X resv[valid=%d ea=0x%08X]\n",
                     ctx->thread_id, ctx->pc & SPU_LS_ADDR_MASK, channel, static_cast<unsigned long long>(waited),
                     ctx->event_status.load(std::memory_order_relaxed), ctx->event_mask,
                     static_cast<int>(ctx->resv_valid.load(std::memory_order_relaxed)),
                     ctx->resv_ea.load(std::memory_order_relaxed));
            host_log_flush(host_log_stream::err);
        }
    }
    kq_lockstep_block_end(ctx);
    spu_chdiag_wait_end(ctx, channel, span_begin);
    ctx->status.store(SPU_STATUS_RUNNING, std::memory_order_release);
}

void spu_rdch(spu_reg* out, spu_context* ctx, uint32_t channel)
{
    stop_requested(ctx);
    if (s_ch.gate.load(std::memory_order_relaxed) != 0) [[unlikely]]
        channel_read_counted(channel);
    if (channel == 3 || channel == 4 || channel == 29 || (channel == 0 && ctx->event_mask != 0))
        spu_ch_wait(ctx, channel);
    if (is_engine_read(channel))
        mfc_for(ctx);
    uint32_t v = 0;
    switch (channel) {
    case 0: v = pending_events(ctx); break;
    case 3: v = spu_channel_read(&ctx->snr[0]); break;
    case 4: v = spu_channel_read(&ctx->snr[1]); break;
    case 8: v = decrementer_read(ctx); break;
    case 11: v = ctx->event_mask; break;
    case 12: v = ctx->tag_mask; break;
    case 13: v = ctx->machine_status & 1; break;
    case 15: v = ctx->srr0; break;
    case 24: v = ctx->tag_status; break;
    case 25:
        v = ctx->list_stall_status;
        ctx->list_stall_status = 0;
        break;
    case 27: v = ctx->atomic_status; break;
    case 29: v = in_mbox_read(ctx); break;
    default: break;
    }
    *out = spu_reg{{v, 0, 0, 0}};
}

namespace {

// The non-atomic commands this thread issued and their sizes, for the job
// profile.
thread_local uint64_t t_dma_commands = 0;
thread_local uint64_t t_dma_bytes = 0;

// Channel 21: the atomics go to their own engine, every other code to the MFC.
__attribute__((noinline)) void issue_command(spu_context* ctx, uint32_t v)
{
    if (v == 0xB0 || v == 0xB4 || v == 0xB8 || v == 0xD0) {
        spu_mfc_atomic(ctx, v);
    } else {
        ++t_dma_commands;
        t_dma_bytes += ctx->mfc_size;
        mfc_submit(mfc_for(ctx), ctx, v);
    }
}

__attribute__((noinline)) void touch_engine(spu_context* ctx)
{
    mfc_for(ctx);
}

__attribute__((noinline)) void tag_update(spu_context* ctx, uint32_t v)
{
    mfc_for(ctx);
    mfc_channel_write(ctx, v);
}

__attribute__((noinline)) void stall_ack(spu_context* ctx, uint32_t v)
{
    mfc_for(ctx);
    mfc_list_stall_ack(ctx, v & 0x1F);
}

__attribute__((noinline)) void decrementer_write(spu_context* ctx, uint32_t v)
{
    ctx->dec_value = v;
    ctx->dec_base_ns = spu_host_ns();
}

// The parameter channels are plain stores; everything else is one tail call.
inline void channel_write(spu_context* ctx, uint32_t channel, uint32_t v)
{
    switch (channel) {
    case 1: ctx->event_mask = v; return;
    case 2: return event_ack(ctx, v);
    case 7: return decrementer_write(ctx, v);
    case 9:
    case 12:
    case 24:
    case 25:
    case 27: return touch_engine(ctx);
    case 14: ctx->srr0 = v & SPU_LS_WORD_MASK; return;
    case 16: ctx->mfc_lsa = v; return;
    case 17: ctx->mfc_eah = v; return;
    case 18: ctx->mfc_eal = v; return;
    case 19: ctx->mfc_size = v; return;
    case 20: ctx->mfc_tag = v & 0x1F; return;
    case 21: return issue_command(ctx, v);
    case 22: ctx->tag_mask = v; return;
    case 23: return tag_update(ctx, v);
    case 26: return stall_ack(ctx, v);
    case 28: return out_mbox_write(ctx, v);
    case 30: return out_intr_mbox_write(ctx, v);
    default: return;
    }
}

__attribute__((noinline, cold)) void channel_write_counted(spu_context* ctx, uint32_t channel, uint32_t v)
{
    if (gate_now() & kGateHist)
        channel_hist(s_ch.writes, k_log_chw, "writes", channel);
    channel_write(ctx, channel, v);
}

} // namespace

void spu_wrch(spu_context* ctx, uint32_t channel, const spu_reg* value)
{
    if (s_ch.gate.load(std::memory_order_relaxed) != 0) [[unlikely]]
        return channel_write_counted(ctx, channel, value->w[0]);
    channel_write(ctx, channel, value->w[0]);
}

namespace {

// Counts answered without a call or a stack frame for the channels programs
// poll; every other answer is one tail call.
__attribute__((noinline)) uint32_t events_pending_count(spu_context* ctx)
{
    return pending_events(ctx) != 0;
}

__attribute__((noinline)) uint32_t command_queue_room(spu_context* ctx)
{
    return 16 - mfc_queued(mfc_for(ctx));
}

__attribute__((noinline, cold)) uint32_t halt_on_empty_in_mbox(spu_context* ctx)
{
    spu_halt(ctx);
    return 0;
}

inline uint32_t channel_count_value(spu_context* ctx, uint32_t channel)
{
    if (channel == 29) {
        const uint32_t n = in_mbox_count(ctx);
        if (n == 0 && ctx->halt_on_empty_inmbox != 0) [[unlikely]]
            return halt_on_empty_in_mbox(ctx);
        return n;
    }
    switch (channel) {
    case 0: return events_pending_count(ctx);
    case 3: return ctx->snr[0].count.load(std::memory_order_acquire);
    case 4: return ctx->snr[1].count.load(std::memory_order_acquire);
    case 21: return command_queue_room(ctx);
    case 25: return ctx->list_stall_status != 0;
    case 28: return ctx->out_mbox.count.load(std::memory_order_acquire) == 0;
    case 30: return ctx->out_intr_mbox.count.load(std::memory_order_acquire) == 0;
    default: return 1;
    }
}

__attribute__((noinline, cold)) uint32_t channel_count_checked(spu_context* ctx, uint32_t channel)
{
    stop_requested(ctx);
    if (s_ch.gate.load(std::memory_order_relaxed) != 0)
        channel_count_counted(ctx, channel);
    return channel_count_value(ctx, channel);
}

} // namespace

uint32_t spu_rchcnt(spu_context* ctx, uint32_t channel)
{
    uint32_t n;
    if (ctx->stop_request.load(std::memory_order_acquire) != 0 ||
        s_ch.gate.load(std::memory_order_relaxed) != 0) [[unlikely]]
        n = channel_count_checked(ctx, channel);
    else
        n = channel_count_value(ctx, channel);
    // A loop polling a count for another ring member's work runs no hops: a
    // count of a channel that is not ready is the loop's tick.
    if (n == 0 && g_kq_lockstep_on.load(std::memory_order_relaxed) != 0) [[unlikely]]
        kq_lockstep_tick(ctx);
    return n;
}

const host_switch& spu_switch_spu_dbg_mbox()
{
    return s_sw.dbg_mbox;
}

spu_dma_counts spu_thread_dma_counts()
{
    return {t_dma_commands, t_dma_bytes};
}
