// Event queues: the tables, create and destroy, drain, the push and the host
// interface, and the registrar of the event calls.
#include "runtime/lv2/kernel/lv2_event_queue.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/kernel/lv2_event_flag.h"
#include "runtime/lv2/kernel/lv2_event_port.h"
#include "runtime/lv2/kernel/lv2_event_queue_state.h"
#include "runtime/host/host_env.h"
#include "runtime/lv2/kernel/lv2_event_receive.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Moves events from ports and host threads to receivers through a table of rings, where slot s
// holds the queue with ID s + 1. An event enters by ID or by slot, is noted as the slot's last
// event, passes the push diagnostics, and is then appended under the queue's own lock, after which
// one waiter is signalled. Create, destroy and reset take the table lock first and a queue's lock
// second, while a push takes just the queue's lock. The environment switches are read on first use
// into one record that evt_sw() hands out.
struct event_queue_switches {
    host_switch pushlog{"EVT_PUSHLOG", host_switch_kind::integer, host_floor::lv2, "-1",
                        "prints every push into the event queue of this ID"};
    host_switch evqstat{"PS3_EVQSTAT", host_switch_kind::integer, host_floor::lv2, "off",
                        "prints the queues' push and pending counts every this many pushes (2000 when not a positive "
                        "number)"};
    host_switch waitbt{"PS3_WAITBT", host_switch_kind::flag, host_floor::lv2, "off",
                       "prints a backtrace when a receive starts waiting"};
    host_switch waitbt_every{"WAITBT_EVERY", host_switch_kind::integer, host_floor::lv2, "0",
                             "prints the stack every this many receives of one thread on a queue ID that does not "
                             "exist"};
    host_switch sputask{"ZARN_SPUTASK", host_switch_kind::flag, host_floor::lv2, "off",
                        "the first polling receive hands the noted SPU task image to the SPU runtime"};
    host_switch spurs_ready{"ZARN_SPURS_READY", host_switch_kind::flag, host_floor::lv2, "off",
                            "the first 64 polling receives on queues 1 and 4 that find nothing get a made-up ready "
                            "event"};
    host_switch rdy_d2{"ZARN_RDY_D2", host_switch_kind::integer, host_floor::lv2, "1",
                       "the second data word of the made-up ready event of ZARN_SPURS_READY"};
    host_switch fakecomplete{"ZARN_FAKECOMPLETE", host_switch_kind::flag, host_floor::lv2, "off",
                             "receives on queues 2 and 3 that find nothing answer at once with an empty event"};
    host_switch hle_draw{"ZARN_HLE_DRAW", host_switch_kind::flag, host_floor::lv2, "off",
                         "the first 256 polling receives on queue 1 that find nothing answer at once with an empty "
                         "event"};
    host_switch q23stack{"ZARN_Q23STACK", host_switch_kind::flag, host_floor::lv2, "off",
                         "prints the host stack of the first 4 receives on queues 2 and 3"};
    host_switch recv_kick{"EVT_RECV_KICK", host_switch_kind::text, host_floor::lv2, "",
                          "queue[:ms]: a polling receive on that queue gets its last event again after the wait"};
    host_switch recv_trace{"PS3_EVT_RECV_TRACE", host_switch_kind::flag, host_floor::lv2, "off",
                           "prints the first 60 receives"};
    host_switch recv{"PS3_EVT_RECV", host_switch_kind::text, host_floor::lv2, "1",
                     "the queue whose first 64 deliveries a receive reports: an ID (1 when unset), \"all\" or "
                     "\"none\""};
    host_switch send_stack{"PS3_EVT_SEND_STACK", host_switch_kind::flag, host_floor::lv2, "off",
                           "prints the host stack of the first send on a port"};
    host_switch no_portroute{"ZARN_NO_PORTROUTE", host_switch_kind::flag, host_floor::lv2, "off",
                             "a send on a port that does not exist is not routed to the queue of the same ID"};
    host_switch lenient{"ZARN_EVT_LENIENT", host_switch_kind::flag, host_floor::lv2, "off",
                        "the port calls and the queue drain answer 0 for an ID that does not exist"};
};
HOST_SWITCHES(event_queue_switches) s_sw;

} // namespace

sys_event_queue_slot g_sys_event_queues[SYS_EVENT_QUEUE_MAX];
// A port's queue field holds the ID of its connected queue, with 0 for none, so destroying a queue
// has to clear the ports that name it.
sys_event_port_slot g_sys_event_ports[SYS_EVENT_PORT_MAX];
// Raised after the four words in g_last_evt are written, and lowered when the slot gets a new
// queue, so an event of the slot's previous queue does not count for the new one.
std::atomic<int32_t> g_have_last_evt[SYS_EVENT_QUEUE_MAX];
sys_event_last_record g_last_evt[SYS_EVENT_QUEUE_MAX];
host_critical_section g_evt_table_lock;

namespace {

// Push diagnostics (EVT_PUSHLOG, PS3_EVQSTAT).
struct push_diag_state {
    // Counts the calls of push_log, including those past the 200 lines it prints.
    std::atomic<uint32_t> pushlog_count{0};
    std::atomic<uint64_t> total{0};
    // Pushes per slot, counted while PS3_EVQSTAT is on. A push that the ring then refuses is
    // counted too, because the count comes before the ring step.
    std::atomic<uint64_t> pushed[SYS_EVENT_QUEUE_MAX];
};
push_diag_state s_push_diag;

// The switches, decided once under a lock of their own so that two first
// callers never write the record at the same time.
struct switch_state {
    std::atomic<int32_t> decided{0};
    host_critical_section lock;
    // Written under the lock before decided becomes 1 and read without the lock afterwards.
    evt_switches sw;
};
switch_state s_switches;

// EVT_RECV_KICK: "Q" or "Q:M".
void parse_kick(const char* v, uint32_t* queue, uint32_t* ms)
{
    *queue = 0;
    *ms = 500;
    // Without text the results stay at queue 0, an ID no queue has, and 500 ms.
    if (!v || !*v)
        return;
    char* end = nullptr;
    // Base 0 lets the number be decimal, hexadecimal with 0x, or octal with a leading 0. "3:250"
    // gives queue 3 and 250 ms, and "0x10" gives queue 16 and the default 500 ms.
    const unsigned long q = std::strtoul(v, &end, 0);
    *queue = static_cast<uint32_t>(q);
    if (end && *end == ':') {
        const unsigned long m = std::strtoul(end + 1, nullptr, 0);
        // A time of 0, or text that is no number and so reads as 0, keeps the 500 ms default.
        if (m > 0)
            *ms = static_cast<uint32_t>(m);
    }
}

void decide_switches(evt_switches* sw)
{
    // -1 stands for no queue: push compares this with slot + 1, which is at least 1.
    sw->pushlog_queue = s_sw.pushlog.on() ? s_sw.pushlog.int_or(0, -1) : -1;
    sw->evqstat_every = 0;
    if (s_sw.evqstat.on()) {
        const int64_t n = s_sw.evqstat.int_or(0, 0);
        // 0 in evqstat_every means the statistics are off, so a switch that is on must yield at
        // least 1. That also keeps push_stat from taking a remainder by 0.
        sw->evqstat_every = n < 1 ? 2000 : static_cast<uint64_t>(n);
    }
    sw->waitbt = s_sw.waitbt.on();
    sw->waitbt_every = s_sw.waitbt_every.int_or(0, 0);
    if (sw->waitbt_every < 0)
        sw->waitbt_every = 0;
    sw->zarn_sputask = s_sw.sputask.on();
    sw->zarn_spurs_ready = s_sw.spurs_ready.on();
    sw->zarn_rdy_d2 = s_sw.rdy_d2.uint_or(0, 1);
    sw->zarn_fakecomplete = s_sw.fakecomplete.on();
    sw->zarn_hle_draw = s_sw.hle_draw.on();
    sw->zarn_q23stack = s_sw.q23stack.on();
    parse_kick(s_sw.recv_kick.text(), &sw->kick_queue, &sw->kick_ms);
    sw->recv_trace = s_sw.recv_trace.on();
    sw->recv_report = 1;
    // "all" becomes -1, which cannot be mistaken for a queue ID. Other text goes through the
    // switch's integer reading.
    if (const char* r = s_sw.recv.text())
        sw->recv_report = std::strcmp(r, "all") == 0 ? -1 : s_sw.recv.int_or(0, 0);
    sw->send_stack = s_sw.send_stack.on();
    sw->no_portroute = s_sw.no_portroute.on();
    sw->lenient = s_sw.lenient.on();
}

uint32_t queue_capacity(int64_t size)
{
    // Sizes outside 1..127 become 127: 64 stays 64, while 0, -5 and 200 all give 127. The result
    // is at least 1, which ring_put_locked relies on when it wraps the tail with % size.
    return (size >= 1 && size <= static_cast<int64_t>(SYS_EVENT_QUEUE_RING)) ? static_cast<uint32_t>(size)
                                                                                : SYS_EVENT_QUEUE_RING;
}

// Takes the lowest free queue slot and makes it an active, empty queue; the
// caller holds the table lock. The slot, or -1 when all are in use.
int32_t claim_queue(uint64_t key, uint32_t size, const uint8_t* attr)
{
    // The predicate answers true for a slot in use. Relaxed reads are enough because the table
    // lock held by the caller serialises the creates and destroys that change active.
    const int32_t slot = lv2_lowest_free_slot(SYS_EVENT_QUEUE_MAX, [](uint32_t s) {
        return g_sys_event_queues[s].active.load(std::memory_order_relaxed) != 0;
    });
    if (slot < 0)
        return -1;
    sys_event_queue_slot* q = &g_sys_event_queues[slot];
    // The slot's lock is taken rather than reset: a receiver of the queue's
    // previous life may still be leaving it, and a host producer may be
    // looking at the slot right now.
    host_cs_enter(&q->lock);
    // These defaults stand when there is no attribute block, as with a queue made by the host.
    q->protocol = 0;
    q->type = 1;
    std::memset(q->name, 0, sizeof q->name);
    // The block is 16 bytes in guest byte order: protocol at offset 0, type at 4 and the name from
    // 8.
    if (attr) {
        q->protocol = vm_be32_at(attr);
        q->type = vm_be32_at(attr + 4);
        std::memcpy(q->name, attr + 8, sizeof q->name);
    }
    q->key.store(key, std::memory_order_relaxed);
    q->size = static_cast<int32_t>(size);
    q->head = 0;
    q->tail = 0;
    q->count.store(0, std::memory_order_relaxed);
    q->cancelled = 0;
    q->waiters = 0;
    // Set last and with release order, so a thread that reads active with acquire and no lock, as
    // sys_event_find_queue_by_key does, also sees the key stored above.
    q->active.store(1, std::memory_order_release);
    host_cs_leave(&q->lock);
    g_have_last_evt[slot].store(0, std::memory_order_relaxed);
    return slot;
}

// Puts an event into the ring of an active queue that has room; the caller
// holds the queue's lock and wakes a waiter afterwards.
bool ring_put_locked(sys_event_queue_slot* q, const lv2_event& ev)
{
    // The queue's lock already orders this access. The count is atomic because
    // sys_event_queue_pending and push_stat read it without the lock.
    const int32_t count = q->count.load(std::memory_order_relaxed);
    // This is the check that decides: a queue destroyed after a caller's unlocked look at it is
    // refused here. Full means the queue's own size, which may be smaller than the ring array.
    if (!q->active.load(std::memory_order_relaxed) || count >= q->size)
        return false;
    q->ring[q->tail] = ev;
    // With size 4 the tail runs 0, 1, 2, 3 and back to 0. The count, not the two positions, tells
    // an empty ring from a full one, since head equals tail in both.
    q->tail = (q->tail + 1) % q->size;
    q->count.store(count + 1, std::memory_order_relaxed);
    return true;
}

__attribute__((noinline)) void push_log(uint32_t slot, const lv2_event& ev, void* ra)
{
    // fetch_add returns the value before the addition, so calls 0 to 199 print and later ones
    // leave here.
    if (s_push_diag.pushlog_count.fetch_add(1, std::memory_order_relaxed) >= 200)
        return;
    host_log(lv2_log_evt_push, "q=%d src=0x%llX d=0x%llX/0x%llX/0x%llX ra=%p\n", static_cast<int>(slot + 1),
             static_cast<unsigned long long>(ev.source), static_cast<unsigned long long>(ev.data1),
             static_cast<unsigned long long>(ev.data2), static_cast<unsigned long long>(ev.data3), ra);
}

__attribute__((noinline)) void push_stat(uint32_t slot, uint64_t every)
{
    s_push_diag.pushed[slot].fetch_add(1, std::memory_order_relaxed);
    // The atomic addition gives each push its own number, so just one thread reaches a given
    // multiple. With every = 2000 the line appears at pushes 2000, 4000 and so on.
    const uint64_t n = s_push_diag.total.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n % every != 0)
        return;
    // Sized for the worst case: one entry takes at most 46 characters (ID 128, a 20-digit push
    // count, a 3-digit pending count) and the heading 38, so 128 entries fit and `at` stays inside
    // the line. Longer entry text needs a larger buffer.
    char line[SYS_EVENT_QUEUE_MAX * 48 + 64];
    int at = std::snprintf(line, sizeof line, "[evqstat] %llu pushes;", static_cast<unsigned long long>(n));
    for (uint32_t s = 0; s < SYS_EVENT_QUEUE_MAX; ++s) {
        const uint64_t pushed = s_push_diag.pushed[s].load(std::memory_order_relaxed);
        const int32_t pending = g_sys_event_queues[s].count.load(std::memory_order_relaxed);
        // Both must be 0 to skip a queue, because event_queue_ring_put bypasses these statistics:
        // a queue fed that way shows pushed=0 beside its pending events.
        if (pushed == 0 && pending == 0)
            continue;
        at += std::snprintf(line + at, sizeof line - at, " q%u[pushed=%llu pending=%u]", s + 1,
                            static_cast<unsigned long long>(pushed), static_cast<unsigned>(pending));
    }
    host_log_raw(host_log_stream::err, "%s\n", line);
}

} // namespace

// ---------------------------------------------------------------------------
// Helpers shared with the receive and port units

void evt_store_event(uint32_t ea, const lv2_event& ev)
{
    // Guest address 0 means the caller wants no copy, and an address without a host span is
    // skipped in the same silent way, so the caller gets no sign that nothing was written.
    if (ea == 0)
        return;
    uint8_t* p = vm_span(ea, 32);
    if (!p)
        return;
    vm_put_be64(p, ev.source);
    vm_put_be64(p + 8, ev.data1);
    vm_put_be64(p + 16, ev.data2);
    vm_put_be64(p + 24, ev.data3);
}

void evt_yield()
{
    host_sleep_ns(0);
}

const evt_switches& evt_sw()
{
    // The acquire load pairs with the release store below: a thread that sees 1 also sees the
    // complete record, and calls after the first take no lock.
    if (!s_switches.decided.load(std::memory_order_acquire)) [[unlikely]] {
        host_cs_enter(&s_switches.lock);
        // Checked again because another thread may have decided while this one waited for the
        // lock. The lock makes the relaxed load sufficient.
        if (!s_switches.decided.load(std::memory_order_relaxed)) {
            decide_switches(&s_switches.sw);
            s_switches.decided.store(1, std::memory_order_release);
        }
        host_cs_leave(&s_switches.lock);
    }
    return s_switches.sw;
}

host_critical_section* sys_event_table_lock()
{
    return &g_evt_table_lock;
}

// ---------------------------------------------------------------------------
// Create, destroy, drain

int64_t sys_event_queue_create(ppu_context* ctx)
{
    const uint32_t id_out = lo32(ctx->gpr[3]);
    const uint32_t attr_ea = lo32(ctx->gpr[4]);
    const uint64_t key = ctx->gpr[5];
    // The low word is taken as signed, so 0xFFFFFFFF arrives as -1 and gives the full capacity of
    // 127.
    const uint32_t size = queue_capacity(static_cast<int32_t>(lo32(ctx->gpr[6])));
    // A null span, whether from address 0 or from an address that cannot be reached, makes
    // claim_queue use its defaults and does not fail the call.
    const uint8_t* attr = attr_ea ? vm_span(attr_ea, 16) : nullptr;

    host_cs_enter(&g_evt_table_lock);
    const int32_t slot = claim_queue(key, size, attr);
    if (slot < 0) {
        host_cs_leave(&g_evt_table_lock);
        return lv2_error(LV2_EAGAIN);
    }
    const uint32_t id = lv2_id_of_slot(static_cast<uint32_t>(slot));
    host_log(lv2_log_evt, "queue_create -> id=%d key=0x%llX size=%d\n", static_cast<int>(id),
             static_cast<unsigned long long>(key), static_cast<int>(size));
    host_cs_leave(&g_evt_table_lock);
    // Reached on success alone, so a failed create leaves the guest's ID word as it was. The store
    // comes after the table lock is left, which keeps guest memory access out of it.
    lv2_store_id(id_out, id);
    return LV2_OK;
}

uint32_t sys_event_queue_create_direct(uint64_t key, uint32_t size)
{
    // The unsigned size is widened to 64 bits, so a value such as 0x80000000 stays positive and is
    // still replaced by 127.
    const uint32_t cap = queue_capacity(size);
    host_cs_enter(&g_evt_table_lock);
    const int32_t slot = claim_queue(key, cap, nullptr);
    if (slot < 0) {
        host_cs_leave(&g_evt_table_lock);
        // 0 is free to mean failure because IDs start at 1.
        return 0;
    }
    const uint32_t id = lv2_id_of_slot(static_cast<uint32_t>(slot));
    host_log(lv2_log_evt, "queue_create_direct -> id=%d key=0x%llX size=%d\n", static_cast<int>(id),
             static_cast<unsigned long long>(key), static_cast<int>(cap));
    host_cs_leave(&g_evt_table_lock);
    return id;
}

int64_t sys_event_queue_destroy(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    const uint32_t mode = lo32(ctx->gpr[4]);
    const bool lenient = evt_sw().lenient;
    // The range is tested before the ID indexes the table, and before the mode, so a bad ID with a
    // bad mode reports the ID.
    if (id == 0 || id > SYS_EVENT_QUEUE_MAX)
        return lenient ? LV2_OK : lv2_error(LV2_ESRCH);
    if (mode > 1)
        return lv2_error(LV2_EINVAL);

    host_cs_enter(&g_evt_table_lock);
    sys_event_queue_slot* q = &g_sys_event_queues[id - 1];
    if (!q->active.load(std::memory_order_relaxed)) {
        host_cs_leave(&g_evt_table_lock);
        return lenient ? LV2_OK : lv2_error(LV2_ESRCH);
    }
    // Held together with the table lock, so neither the waiter count nor the slot's life can
    // change between the busy test and the clearing of active.
    host_cs_enter(&q->lock);
    // Only waiting receivers make a normal destroy fail. Events still in the ring do not, and are
    // lost with the queue.
    if (mode == 0 && q->waiters > 0) {
        host_cs_leave(&q->lock);
        host_cs_leave(&g_evt_table_lock);
        return lv2_error(LV2_EBUSY);
    }
    // Waiters wake, see the queue inactive and leave; the slot is handed out
    // again only after the last one has stopped counting itself, and its host
    // objects stay valid for ever, so nobody touches a reset lock.
    q->active.store(0, std::memory_order_release);
    host_cond_broadcast(&q->cv);
    // Each woken receiver needs the queue's lock to count itself out, so the lock is given up on
    // every turn. The table lock stays held, which keeps the slot from being claimed meanwhile. A
    // receiver on its way out must therefore not ask for the table lock before it has lowered the
    // count, or both would wait for ever.
    while (q->waiters > 0) {
        host_cs_leave(&q->lock);
        evt_yield();
        host_cs_enter(&q->lock);
    }
    host_cs_leave(&q->lock);
    // IDs are reused with their slots. A port left connected to queue 5 would send into whatever
    // queue is next created as 5.
    for (uint32_t p = 0; p < SYS_EVENT_PORT_MAX; ++p) {
        sys_event_port_slot* port = &g_sys_event_ports[p];
        if (port->active.load(std::memory_order_relaxed) && port->queue.load(std::memory_order_relaxed) == id)
            port->queue.store(0, std::memory_order_release);
    }
    host_cs_leave(&g_evt_table_lock);
    return LV2_OK;
}

int32_t sys_event_queue_destroy_direct(uint32_t id)
{
    // Tested here because under ZARN_EVT_LENIENT the system call answers LV2_OK even for a queue
    // that is not active, and this call has to report -1 for it.
    if (!sys_event_queue_is_active(id))
        return -1;
    // Reuses the system call through a context of its own, with r4 = 1 for a forced destroy, so
    // waiters cannot make it answer LV2_EBUSY.
    ppu_context ctx{};
    ctx.gpr[3] = id;
    ctx.gpr[4] = 1;
    return sys_event_queue_destroy(&ctx) == LV2_OK ? 0 : -1;
}

int64_t sys_event_queue_drain(ppu_context* ctx)
{
    sys_event_queue_slot* q = evt_active_queue(lo32(ctx->gpr[3]));
    if (!q)
        return lv2_error(LV2_ESRCH);
    // All three fields change under one hold of the lock, so a push or receive sees the ring
    // either as it was or empty. The cancelled mark, the waiters and the last-event record are
    // left as they are.
    host_cs_enter(&q->lock);
    q->head = 0;
    q->tail = 0;
    q->count.store(0, std::memory_order_relaxed);
    host_cs_leave(&q->lock);
    return LV2_OK;
}

// ---------------------------------------------------------------------------
// Push and the host interface

namespace {

int32_t ring_put_then(uint32_t slot, const lv2_event& ev, void (*then)(void*), void* arg)
{
    // This check serves event_queue_ring_put, which comes here directly; push has made its own
    // before it touches the per-slot records.
    if (slot >= SYS_EVENT_QUEUE_MAX)
        return -1;
    sys_event_queue_slot* q = &g_sys_event_queues[slot];
    host_cs_enter(&q->lock);
    const bool put = ring_put_locked(q, ev);
    // A receiver pops under this lock, so what `then` does is done before
    // anybody can hold the event.
    if (put && then)
        then(arg);
    host_cs_leave(&q->lock);
    // The wake comes after the leave so that the woken receiver does not run
    // into the lock still held. A waiter counted itself on the condition
    // variable before it left the lock, so it cannot miss this wake; the
    // condition variable outlives every queue, so a destroy in between is
    // harmless.
    if (put)
        host_cond_signal(&q->cv);
    return put ? 0 : -1;
}


// The push of both entry points; `ra` is their caller, which EVT_PUSHLOG names.
int32_t push(uint32_t slot, const lv2_event& ev, void (*then)(void*), void* arg, void* ra)
{
    if (slot >= SYS_EVENT_QUEUE_MAX)
        return -1;
    // Recorded before the ring step, so an event that is dropped because the queue is full or
    // inactive still becomes the slot's last event.
    sys_event_last_record* last = &g_last_evt[slot];
    last->w[0].store(ev.source, std::memory_order_relaxed);
    last->w[1].store(ev.data1, std::memory_order_relaxed);
    last->w[2].store(ev.data2, std::memory_order_relaxed);
    last->w[3].store(ev.data3, std::memory_order_relaxed);
    // Stored after the four words with release order, so a reader that acquires a 1 finds words
    // that have been written.
    g_have_last_evt[slot].store(1, std::memory_order_release);

    const evt_switches& sw = evt_sw();
    if (sw.pushlog_queue == static_cast<int64_t>(slot + 1)) [[unlikely]]
        push_log(slot, ev, ra);
    if (sw.evqstat_every) [[unlikely]]
        push_stat(slot, sw.evqstat_every);
    return ring_put_then(slot, ev, then, arg);
}

} // namespace

int32_t event_queue_ring_put(uint32_t slot, const lv2_event& ev)
{
    return ring_put_then(slot, ev, nullptr, nullptr);
}

int32_t event_queue_push(uint32_t slot, const lv2_event& ev)
{
    // The return address is taken here and passed down, because inside push it would point at this
    // wrapper and not at its caller.
    return push(slot, ev, nullptr, nullptr, __builtin_return_address(0));
}

int32_t event_queue_push_then(uint32_t slot, const lv2_event& ev, void (*then)(void*), void* arg)
{
    return push(slot, ev, then, arg, __builtin_return_address(0));
}

int32_t sys_event_queue_push_by_id(uint32_t id, uint64_t source, uint64_t data1, uint64_t data2, uint64_t data3)
{
    // This look takes no lock and filters early: it keeps ID 0 from wrapping at id - 1 and leaves
    // the last-event record of an inactive queue alone. The queue may still be destroyed right
    // after, in which case the ring step answers -1.
    if (!evt_active_queue(id))
        return -1;
    return event_queue_push(id - 1, lv2_event{source, data1, data2, data3});
}

int32_t sys_event_queue_push_by_id_then(uint32_t id, const lv2_event& ev, void (*then)(void*), void* arg)
{
    if (!evt_active_queue(id))
        return -1;
    return event_queue_push_then(id - 1, ev, then, arg);
}

bool sys_event_queue_is_active(uint32_t id)
{
    return evt_active_queue(id) != nullptr;
}

int32_t sys_event_queue_pending(uint32_t id)
{
    sys_event_queue_slot* q = evt_active_queue(id);
    // A snapshot read without the queue's lock: pushes and receives may have changed the count by
    // the time the caller uses it.
    return q ? q->count.load(std::memory_order_relaxed) : -1;
}

uint32_t sys_event_find_queue_by_key(uint64_t key)
{
    // Key 0 means no key. Create accepts it, so such a queue exists but cannot be found here.
    if (key == 0)
        return 0;
    for (uint32_t s = 0; s < SYS_EVENT_QUEUE_MAX; ++s) {
        const sys_event_queue_slot* q = &g_sys_event_queues[s];
        // The acquire pairs with the release in claim_queue, so the key read belongs to the queue
        // seen active. Create does not refuse a key already in use, and of several matches the
        // scan returns the first. No lock is held, so the queue may be gone when the caller uses
        // the ID.
        if (q->active.load(std::memory_order_acquire) && q->key.load(std::memory_order_relaxed) == key)
            return lv2_id_of_slot(s);
    }
    return 0;
}

void sys_event_queue_cancel_by_id(uint32_t id)
{
    sys_event_queue_slot* q = evt_active_queue(id);
    if (!q)
        return;
    host_cs_enter(&q->lock);
    // Set before the broadcast and under the lock, so a woken receiver finds the mark. Events
    // already in the ring stay there, and pushes are still accepted since ring_put_locked does not
    // look at it.
    q->cancelled = 1;
    host_cond_broadcast(&q->cv);
    host_cs_leave(&q->lock);
    host_log(lv2_log_evt, "queue %u cancelled (producer gone) -- waiters released\n", id);
}

void sys_event_queue_uncancel_by_id(uint32_t id)
{
    sys_event_queue_slot* q = evt_active_queue(id);
    if (!q)
        return;
    host_cs_enter(&q->lock);
    // Remembered so that the message appears on a real change and not on each call for a queue
    // that was not cancelled.
    const bool was = q->cancelled != 0;
    q->cancelled = 0;
    host_cs_leave(&q->lock);
    if (was)
        host_log(lv2_log_evt, "queue %u un-cancelled (producer attached again)\n", id);
}

// ---------------------------------------------------------------------------
// Registrar

namespace {

void clear_tables()
{
    host_cs_enter(&g_evt_table_lock);
    for (uint32_t s = 0; s < SYS_EVENT_QUEUE_MAX; ++s) {
        sys_event_queue_slot* q = &g_sys_event_queues[s];
        // The queue locks are taken one at a time inside the table lock, the same order as
        // destroy. The locks and condition variables themselves are kept, not rebuilt.
        host_cs_enter(&q->lock);
        q->active.store(0, std::memory_order_release);
        q->protocol = 0;
        q->type = 0;
        std::memset(q->name, 0, sizeof q->name);
        q->key.store(0, std::memory_order_relaxed);
        q->size = 0;
        q->head = 0;
        q->tail = 0;
        q->count.store(0, std::memory_order_relaxed);
        q->cancelled = 0;
        // Wakes whoever might still wait on the queue just made inactive. Unlike destroy, nothing
        // here waits for them to leave, and the waiter count is not cleared.
        host_cond_broadcast(&q->cv);
        host_cs_leave(&q->lock);
        g_have_last_evt[s].store(0, std::memory_order_relaxed);
    }
    for (uint32_t p = 0; p < SYS_EVENT_PORT_MAX; ++p) {
        sys_event_port_slot* port = &g_sys_event_ports[p];
        port->active.store(0, std::memory_order_relaxed);
        port->type.store(0, std::memory_order_relaxed);
        port->name.store(0, std::memory_order_relaxed);
        port->queue.store(0, std::memory_order_relaxed);
    }
    host_cs_leave(&g_evt_table_lock);
}

// No queue or port yet, and this unit's once-only diagnostics and switches
// not decided: start-up, or a test between runs (no thread may use a queue).
void event_queues_reset()
{
    clear_tables();
    s_push_diag.pushlog_count.store(0);
    s_push_diag.total.store(0);
    for (auto& p : s_push_diag.pushed)
        p.store(0);
    // Makes the next evt_sw() read the switches again into the same record. References handed out
    // earlier point at that record, so no thread may be using one while it is rewritten.
    s_switches.decided.store(0);
}

} // namespace

HOST_STATE_UNIT(lv2_event_queue, host_floor::lv2, event_queues_reset);

void sys_event_init(lv2_syscall_fn* table)
{
    // The index is the system call number. Entry 132 is not set here and keeps what the table
    // already holds.
    table[128] = sys_event_queue_create;
    table[129] = sys_event_queue_destroy;
    table[130] = sys_event_queue_receive;
    table[131] = sys_event_queue_tryreceive;
    table[133] = sys_event_queue_drain;
    table[134] = sys_event_port_create;
    table[135] = sys_event_port_destroy;
    table[136] = sys_event_port_connect_local;
    table[137] = sys_event_port_disconnect;
    table[138] = sys_event_port_send;
}
