// SPU event ports, the two mailbox hooks and user events: the bindings of
// SPU ports to event queues, the SPU's sends, throws and event-flag sets
// through its interrupt mailbox, and the PPU's mailbox and signal writes.
#include "runtime/spu/spu_ports.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_cond.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/kernel/lv2_event_flag.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/ppu/ppu_kernel_abi.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_lockstep.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_neighbour_hooks.h"
#include "runtime/spu/spu_raw.h"
#include "runtime/spu/spu_thread_table.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstring>

namespace {

constexpr uint64_t kUserEventSource = 0xFFFFFFFF53505501ull;
constexpr uint64_t kUnboundWaitMs = 200;
constexpr uint32_t kMailboxPolls = 250;

struct port_state {
    host_rwlock lock;      // bindings, nbindings, default queues, group queues
    host_cond bound;       // broadcast after every binding
    uint32_t binding_gen;  // under lock: bumped with every broadcast
    host_log_first spurs_unbound{16};
    host_log_first snr_lines{12};
    host_log_first mb_missing{8};
    host_log_first mb_busy{8};
    host_log_first mb_waited{8};
    host_log_first mb_live{32};
    host_log_first deliver_lines{32};
    host_log_first trace_lines{64};   // SPU_MBOXTRACE
};
port_state s_port;

void announce_binding_locked()
{
    ++s_port.binding_gen;
    host_cond_broadcast(&s_port.bound);
}

// The queue bound to the thread's port, else the group's queue of that port;
// found: whether the thread exists. Under both tables' locks is not needed:
// the thread table's (shared) and the port lock.
uint32_t port_queue_of(uint32_t tid, uint32_t group_id, uint32_t port, bool* found, uint32_t* gen)
{
    host_rwlock_shared_hold groups(spu_group_table_lock());
    host_rwlock_shared_hold threads(spu_thread_table_lock());
    spu_thread_rec* t = spu_thread_find_locked(tid);
    spu_group_rec* g = spu_group_find_locked(group_id);
    host_rwlock_shared_hold ports(&s_port.lock);
    *found = t != nullptr;
    *gen = s_port.binding_gen;
    if (t)
        for (int32_t i = 0; i < t->nbindings; ++i)
            if (t->bindings[i].port == port)
                return t->bindings[i].queue;
    return g ? g->port_queue[port] : 0;
}

// Send and throw: the queue of port p, waiting a while for a PPU that has not
// connected it yet.
uint32_t find_send_queue(spu_context* ctx, uint32_t port)
{
    if (!ctx->group_id)
        return g_spu_neighbour_hooks.spurs_port_queue ? g_spu_neighbour_hooks.spurs_port_queue(port) : 0;
    const uint64_t start = host_clock_ms();
    bool blocked = false;   // the wait gave the lockstep token up
    for (;;) {
        bool found = false;
        uint32_t gen = 0;
        const uint32_t q = port_queue_of(ctx->thread_id, ctx->group_id, port, &found, &gen);
        const uint64_t spent = host_clock_ms() - start;
        if (q || !found || spent >= kUnboundWaitMs) {
            if (blocked)
                kq_lockstep_block_end(ctx);
            return q;
        }
        if (!blocked) {
            kq_lockstep_block_begin(ctx);
            blocked = true;
        }
        host_rwlock_lock_exclusive(&s_port.lock);
        if (s_port.binding_gen == gen)
            host_cond_wait_rw(&s_port.bound, &s_port.lock, static_cast<int64_t>(kUnboundWaitMs - spent) * 1000);
        host_rwlock_unlock_exclusive(&s_port.lock);
    }
}

// A send's reply of success, put into the inbound mailbox (the argument)
// while the event queue still holds its lock: a PPU that receives the event
// and writes its next word at once finds the reply ahead of that word.
void put_send_reply(void* in_mbox)
{
    spu_ring_push(static_cast<spu_channel_ring*>(in_mbox), 0);
}

// Sets one bit of the flag; when `in_mbox` is given, the reply of success goes
// in under the flag's lock, before a waiter woken by the bit can write its next
// word. The error when no flag has the ID (nothing put in then).
uint32_t set_flag_bit(uint32_t flag_id, uint32_t bit, spu_channel_ring* in_mbox)
{
    return static_cast<uint32_t>(
        sys_event_flag_set_then(flag_id, uint64_t(1) << (bit & 0x3F), in_mbox ? put_send_reply : nullptr, in_mbox));
}

} // namespace

uint32_t spu_thread_default_queue(const spu_thread_rec* t)
{
    host_rwlock_shared_hold ports(&s_port.lock);
    return t->default_queue;
}

uint32_t spu_group_event_queue(const spu_group_rec* g)
{
    host_rwlock_shared_hold ports(&s_port.lock);
    return g->event_queue;
}

int spu_deliver_user_event(spu_context* ctx, uint32_t value)
{
    // A raw SPU's context has group 0 like a SPURS one, but its interrupt
    // mailbox words are its own: they stay queued for the PPU's read.
    if (!ctx->group_id && spu_raw_owns(ctx))
        return 0;
    const uint32_t top = value >> 24;
    const uint32_t port = top & 0x3F;
    // A SPURS job or task context sends only, and only on a bound port.
    if (!ctx->group_id) {
        if (value >= 0x80000000u)
            return 0;
        const uint32_t q =
            g_spu_neighbour_hooks.spurs_port_queue ? g_spu_neighbour_hooks.spurs_port_queue(port) : 0;
        if (!q) {
            if (s_port.spurs_unbound.take())
                host_log(k_log_spu_evt, "SPURS user event on unbound port %u dropped (img=%d value=0x%08X)\n", port,
                         ctx->image_id, value);
            return 0;
        }
    }
    if (top == 0x80 || top == 0xC0) {
        const bool replies = top == 0x80;   // a throw answers nothing
        uint32_t r = LV2_EINVAL;
        if (ctx->out_mbox.count.load(std::memory_order_acquire) != 0) {
            const uint32_t flag_id = spu_channel_read(&ctx->out_mbox);
            if ((value & 0xFFFFFF) <= 63) {
                r = set_flag_bit(flag_id, value & 0x3F, replies ? &ctx->in_mbox : nullptr);
                if (r == 0)
                    return 1;   // the reply (if any) is in
            }
        }
        if (replies)
            spu_ring_push(&ctx->in_mbox, r);
        return 1;
    }
    if (value >= 0x80000000u)
        return 0;
    const bool replies = top < 0x40;   // a throw answers nothing
    uint32_t r = LV2_EINVAL;
    if (ctx->out_mbox.count.load(std::memory_order_acquire) != 0) {
        const uint32_t data = spu_channel_read(&ctx->out_mbox);
        const uint32_t q = find_send_queue(ctx, port);
        if (!q) {
            r = LV2_ENOTCONN;
        } else {
            const lv2_event ev{kUserEventSource, ctx->thread_id, (uint64_t(port) << 32) | (value & 0xFFFFFF), data};
            if (sys_event_queue_push_by_id_then(q, ev, replies ? put_send_reply : nullptr, &ctx->in_mbox) == 0)
                return 1;   // the reply (if any) is in
            r = LV2_EBUSY;
        }
    }
    if (replies)
        spu_ring_push(&ctx->in_mbox, r);
    return 1;
}

void zarn_spu_out_mbox_deliver(uint32_t group_id, uint32_t thread_id, uint32_t intr, uint32_t value)
{
    uint32_t q = 0;
    bool found = false;
    {
        host_rwlock_shared_hold groups(spu_group_table_lock());
        host_rwlock_shared_hold threads(spu_thread_table_lock());
        spu_thread_rec* t = spu_thread_find_locked(thread_id);
        spu_group_rec* g = spu_group_find_locked(group_id);
        host_rwlock_shared_hold ports(&s_port.lock);
        found = t != nullptr;
        if (t) {
            for (int32_t i = 0; i < t->nbindings && !q; ++i)
                if (t->bindings[i].port == (value >> 24))
                    q = t->bindings[i].queue;
            if (!q)
                q = t->default_queue;
        }
        if (!q && g)
            q = g->event_queue;
    }
    if (spu_channels_switch_mboxtrace().live() && s_port.trace_lines.take())
        host_log(k_log_spu_to_ppu, "deliver? spu=0x%X intr=%d val=0x%08X q=%u (thread %s)\n", thread_id,
                 static_cast<int>(intr), value, q, found ? "found" : "MISSING");
    if (!q)
        return;
    sys_event_queue_push_by_id(q, (uint64_t(thread_id) << 32) | (intr ? 2 : 1), value, 0, 0);
    if (s_port.deliver_lines.take())
        host_log(k_log_spu_to_ppu, "mbox deliver spu=0x%X intr=%d val=0x%08X -> q=%u\n", thread_id,
                 static_cast<int>(intr), value, q);
}

int64_t sys_spu_thread_write_snr_handler(ppu_context* ctx)
{
    const uint32_t tid = lo32(ctx->gpr[3]);
    const uint32_t n = lo32(ctx->gpr[4]);
    const uint32_t value = lo32(ctx->gpr[5]);
    if (n > 1)
        return lv2_error(LV2_EINVAL);
    bool or_mode = false;
    {
        // The context stays while the table's lock is held: only destroy
        // frees it, and a start sets it up, both under the lock exclusively.
        host_rwlock_shared_hold threads(spu_thread_table_lock());
        spu_thread_rec* t = spu_thread_find_locked(tid);
        if (!t)
            return lv2_error(LV2_ESRCH);
        if (!t->ctx)
            return 0;
        or_mode = (t->cfg.load(std::memory_order_relaxed) >> n) & 1;
        spu_snr_write(t->ctx, static_cast<int>(n) + 1, value, or_mode);
    }
    if (s_port.snr_lines.take())
        host_log(k_log_spu_report, "write_snr tid=0x%X snr%u <- 0x%08X (%s)\n", tid, n, value,
                 or_mode ? "OR" : "overwrite");
    return 0;
}

int64_t sys_spu_thread_group_connect_event_handler(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    const uint32_t queue = lo32(ctx->gpr[4]);
    {
        host_rwlock_shared_hold groups(spu_group_table_lock());
        spu_group_rec* g = spu_group_find_locked(id);
        if (!g)
            return lv2_error(LV2_ESRCH);
        host_rwlock_exclusive_hold ports(&s_port.lock);
        g->event_queue = queue;
    }
    host_log(k_log_spu_report, "group_connect_event group=0x%X queue=0x%X\n", id, queue);
    return 0;
}

int64_t sys_spu_thread_group_disconnect_event_handler(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    {
        host_rwlock_shared_hold groups(spu_group_table_lock());
        if (spu_group_rec* g = spu_group_find_locked(id)) {
            host_rwlock_exclusive_hold ports(&s_port.lock);
            g->event_queue = 0;
        }
    }
    host_log(k_log_spu_report, "group_disconnect_event group=0x%X\n", id);
    return 0;
}

int64_t sys_spu_thread_connect_event_handler(ppu_context* ctx)
{
    const uint32_t tid = lo32(ctx->gpr[3]);
    const uint32_t queue = lo32(ctx->gpr[4]);
    const uint32_t type = lo32(ctx->gpr[5]);
    const uint32_t port = lo32(ctx->gpr[6]);
    {
        host_rwlock_shared_hold threads(spu_thread_table_lock());
        spu_thread_rec* t = spu_thread_find_locked(tid);
        if (!t) {
            host_log(k_log_spu_report, "thread_connect_event tid=0x%X queue=0x%X et=0x%X spup=0x%X%s\n", tid, queue,
                     type, port, " (thread not found)");
            return lv2_error(LV2_ESRCH);
        }
        host_rwlock_exclusive_hold ports(&s_port.lock);
        if (!t->default_queue) {
            t->default_queue = queue;
            t->default_port = port;
        }
        // One binding per port: a port bound again takes the new queue, and
        // every one of the 64 ports has room.
        int32_t i = 0;
        while (i < t->nbindings && t->bindings[i].port != port)
            ++i;
        if (i == t->nbindings && t->nbindings < static_cast<int32_t>(SPU_PORTS))
            t->bindings[t->nbindings++] = {port, queue};
        else if (i < t->nbindings)
            t->bindings[i].queue = queue;
        announce_binding_locked();
    }
    host_log(k_log_spu_report, "thread_connect_event tid=0x%X queue=0x%X et=0x%X spup=0x%X%s\n", tid, queue, type,
             port, "");
    return 0;
}

int64_t sys_spu_thread_group_connect_event_all_threads_handler(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    const uint32_t queue = lo32(ctx->gpr[4]);
    const uint64_t set = ctx->gpr[5];
    const uint32_t out = lo32(ctx->gpr[6]);
    uint32_t chosen = 0;
    {
        host_rwlock_shared_hold groups(spu_group_table_lock());
        spu_group_rec* g = spu_group_find_locked(id);
        if (!g)
            return lv2_error(LV2_ESRCH);
        if (!set)
            return lv2_error(LV2_EINVAL);
        if (!out)
            return lv2_error(LV2_EFAULT);
        host_rwlock_exclusive_hold ports(&s_port.lock);
        while (chosen < SPU_PORTS && !(((set >> chosen) & 1) && g->port_queue[chosen] == 0))
            ++chosen;
        if (chosen == SPU_PORTS)
            return lv2_error(LV2_EISCONN);
        g->port_queue[chosen] = queue;
        announce_binding_locked();
    }
    if (uint8_t* p = vm_span(out, 1))
        *p = static_cast<uint8_t>(chosen);
    return 0;
}

int64_t sys_spu_thread_write_spu_mb_handler(ppu_context* ctx)
{
    const uint32_t tid = lo32(ctx->gpr[3]);
    const uint32_t value = lo32(ctx->gpr[4]);
    spu_thread_rec* t = nullptr;
    bool has_target = false, worker = false;
    spu_fallback_call call{};
    {
        host_rwlock_exclusive_hold threads(spu_thread_table_lock());
        t = spu_thread_find_locked(tid);
        if (!t) {
            if (s_port.mb_missing.take())
                host_log(k_log_spu_report,
                         "write_spu_mb: thread 0x%X not found -- dropping the word and reporting CELL_OK, as the "
                         "unimplemented stub did\n",
                         tid);
            return 0;
        }
        has_target = t->live_ctx || t->ctx;
        // A worker of the thread that has not published its context yet
        // will: the word goes to its run, never to a second run beside it.
        worker = t->running.load(std::memory_order_acquire) == 1 && t->fallback;
        if (!has_target && !worker) {
            t->pending_inmbox = value;
            host_log(k_log_spu_report, "write_spu_mb tid=0x%X val=0x%08X%s\n", tid, value,
                     t->fallback ? " -> re-running worker" : " (no fallback: queued only)");
            if (!t->fallback)
                return 0;
            call = spu_thread_fallback_call_locked(t);
            t->workers.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    if (call.fn) {
        const int32_t status = spu_thread_run_fallback(t, call);
        t->exit_status.store(status, std::memory_order_relaxed);
        t->workers.fetch_sub(1, std::memory_order_acq_rel);
        return 0;
    }

    // The target is looked up again under the lock each time: a worker may
    // withdraw its context (and leave the stack frame it lives in) meanwhile.
    const auto with_target = [tid](auto&& fn) {
        host_rwlock_shared_hold threads(spu_thread_table_lock());
        spu_thread_rec* rec = spu_thread_find_locked(tid);
        spu_context* target = rec ? (rec->live_ctx ? rec->live_ctx : rec->ctx) : nullptr;
        return fn(target);
    };
    uint32_t waited = 0;
    bool full = true, any = false;
    for (; waited <= kMailboxPolls; ++waited) {
        with_target([&](spu_context* target) {
            any = target != nullptr;
            full = target && target->in_mbox.count.load(std::memory_order_acquire) != 0;
            if (full)
                spu_ch_wake(target);
            return 0;
        });
        if (!full && (any || !worker))
            break;
        if (waited == kMailboxPolls)
            break;
        host_sleep_ms(1);
    }
    if (!any) {
        // The worker never published: the word waits for its next run.
        host_rwlock_exclusive_hold threads(spu_thread_table_lock());
        if (spu_thread_rec* rec = spu_thread_find_locked(tid))
            rec->pending_inmbox = value;
        host_log(k_log_spu_report, "write_spu_mb tid=0x%X val=0x%08X (no fallback: queued only)\n", tid, value);
        return 0;
    }
    if (full) {
        if (s_port.mb_busy.take()) {
            const uint32_t held = with_target([](spu_context* target) {
                return target ? target->in_mbox.front.load() : 0u;
            });
            host_log(k_log_spu_report,
                     "write_spu_mb tid=0x%X val=0x%08X -> BUSY after %d ms (mailbox still holds 0x%08X)\n", tid, value,
                     static_cast<int>(waited), held);
        }
        return lv2_error(LV2_EBUSY);
    }
    if (waited && s_port.mb_waited.take())
        host_log(k_log_spu_report, "write_spu_mb tid=0x%X: waited %d ms for the mailbox to drain\n", tid,
                 static_cast<int>(waited));
    if (s_port.mb_live.take())
        host_log(k_log_spu_report, "write_spu_mb tid=0x%X val=0x%08X -> live worker\n", tid, value);
    with_target([&](spu_context* target) {
        if (target)
            spu_in_mbox_write(target, value);
        return 0;
    });
    return 0;
}

void spu_ports_install_hooks()
{
    g_spu_user_event_hook = spu_deliver_user_event;
    g_spu_out_mbox_hook = zarn_spu_out_mbox_deliver;
}

namespace {

void ports_reset()
{
    s_port.lock.state.store(0);
    s_port.binding_gen = 0;
    for (host_log_first* f : {&s_port.spurs_unbound, &s_port.snr_lines, &s_port.mb_missing, &s_port.mb_busy,
                              &s_port.mb_waited, &s_port.mb_live, &s_port.deliver_lines, &s_port.trace_lines})
        f->reset();
}

} // namespace

HOST_STATE_UNIT(spu_ports, host_floor::firmware, ports_reset);
