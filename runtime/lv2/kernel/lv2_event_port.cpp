// Event ports: create, destroy, connect, disconnect and send. Every change of a
// port takes the event table lock; a send reads the port without it.
#include "runtime/lv2/kernel/lv2_event_port.h"

#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/lv2/kernel/lv2_event_queue_state.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/ppu/diag/ppu_icall_diag.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>

// The low 32 bits of the three data words of the event this thread is sending. Send fills them
// just before it calls lv2_spu_dispatch_frame. Being thread-local, they need no lock, and sends on
// other threads do not disturb them.
thread_local constinit uint32_t g_lv2_port_send_evt[3];
// Set to 1 for the length of that call and put back to 0 whatever it returns, so the words count
// only while it runs.
thread_local constinit uint32_t g_lv2_port_send_evt_valid = 0;

namespace {

struct port_diag_state {
    // Ports that are equal modulo 8 share a bit: after a dump for port 1, port 9 gets none.
    std::atomic<uint32_t> send_stack_done{0};   // bit port % 8
};
port_diag_state s_port_diag;

// Has to pass before an ID is used as an index: the slot is ID - 1, and 0 would wrap to a huge
// index.
inline bool port_id_ok(uint32_t id)
{
    return id != 0 && id <= SYS_EVENT_PORT_MAX;
}

// Destroy and disconnect pass their errors through here, so the lenient switch turns them into
// success. Connect and send report theirs regardless of it.
inline int64_t lenient_or(uint32_t code)
{
    return evt_sw().lenient ? LV2_OK : lv2_error(code);
}

} // namespace

int64_t sys_event_port_create(ppu_context* ctx)
{
    const uint32_t id_out = lo32(ctx->gpr[3]);
    const int32_t type = static_cast<int32_t>(lo32(ctx->gpr[4]));
    const uint64_t name = ctx->gpr[5];

    host_cs_enter(&g_evt_table_lock);
    const int32_t slot = lv2_lowest_free_slot(SYS_EVENT_PORT_MAX, [](uint32_t s) {
        return g_sys_event_ports[s].active.load(std::memory_order_relaxed) != 0;
    });
    if (slot < 0) {
        host_cs_leave(&g_evt_table_lock);
        return lv2_error(LV2_EAGAIN);
    }
    sys_event_port_slot* port = &g_sys_event_ports[slot];
    port->type.store(type, std::memory_order_relaxed);
    port->name.store(name, std::memory_order_relaxed);
    // Drops the connection that an earlier port may have left in the slot; without this a new port
    // would start out connected to the old queue.
    port->queue.store(0, std::memory_order_relaxed);
    // Must come last. A send checks this without the table lock, and the release makes type, name
    // and the cleared queue visible to any thread that reads 1 with acquire.
    port->active.store(1, std::memory_order_release);
    const uint32_t id = lv2_id_of_slot(static_cast<uint32_t>(slot));
    host_log(lv2_log_evt, "port_create -> id=%u type=%d name=0x%llX\n", id, type,
             static_cast<unsigned long long>(name));
    host_cs_leave(&g_evt_table_lock);
    // Written after the lock is left, so the guest store does not hold up other users of the
    // table.
    lv2_store_id(id_out, id);
    return LV2_OK;
}

int64_t sys_event_port_destroy(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    if (!port_id_ok(id))
        return lenient_or(LV2_ESRCH);
    host_cs_enter(&g_evt_table_lock);
    sys_event_port_slot* port = &g_sys_event_ports[id - 1];
    const bool was = port->active.load(std::memory_order_relaxed) != 0;
    // The connection stays; the next create of the slot clears it.
    port->active.store(0, std::memory_order_release);
    host_cs_leave(&g_evt_table_lock);
    // The earlier state decides the answer: a second destroy of the same ID gets ESRCH, or success
    // under the lenient switch.
    return was ? LV2_OK : lenient_or(LV2_ESRCH);
}

// Both IDs are range-checked first because both become indexes. Under the table lock the port's
// state is judged before the queue's: a port already connected to queue 5 gets EISCONN for any
// queue ID in range, even an inactive one. Testing and storing under one hold keeps two threads
// from both connecting the port.
int64_t sys_event_port_connect_local(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    const uint32_t queue_id = lo32(ctx->gpr[4]);
    if (queue_id == 0 || queue_id > SYS_EVENT_QUEUE_MAX || !port_id_ok(id))
        return lv2_error(LV2_ESRCH);
    host_log(lv2_log_evt, "port_connect(port=%u -> queue=%u)\n", id, queue_id);

    host_cs_enter(&g_evt_table_lock);
    sys_event_port_slot* port = &g_sys_event_ports[id - 1];
    int64_t rc = LV2_OK;
    if (!port->active.load(std::memory_order_relaxed))
        rc = lv2_error(LV2_ESRCH);
    else if (port->queue.load(std::memory_order_relaxed) != 0)
        rc = lv2_error(LV2_EISCONN);
    else if (!g_sys_event_queues[queue_id - 1].active.load(std::memory_order_acquire))
        rc = lv2_error(LV2_ESRCH);
    else {
        // Stores the ID rather than the index, since 0 has to stay free to mean not connected. The
        // release pairs with the acquire in send.
        port->queue.store(queue_id, std::memory_order_release);
        host_log(lv2_log_evt, "port_connect_local(port=%u -> q=%u)\n", id, queue_id);
    }
    host_cs_leave(&g_evt_table_lock);
    return rc;
}

int64_t sys_event_port_disconnect(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    if (!port_id_ok(id))
        return lenient_or(LV2_ESRCH);
    host_cs_enter(&g_evt_table_lock);
    sys_event_port_slot* port = &g_sys_event_ports[id - 1];
    // Holds the bare code rather than a finished result, because lenient_or makes the result from
    // it once the lock is left.
    uint32_t code = LV2_OK;
    if (!port->active.load(std::memory_order_relaxed))
        code = LV2_ESRCH;
    else if (port->queue.load(std::memory_order_relaxed) == 0)
        code = LV2_ENOTCONN;
    else
        port->queue.store(0, std::memory_order_release);
    host_cs_leave(&g_evt_table_lock);
    return code == LV2_OK ? LV2_OK : lenient_or(code);
}

// Finds the connected queue, offers the event to lv2_spu_dispatch_frame and queues it only if that
// call returns 0. No table lock is taken, so a disconnect or destroy may run at the same time; the
// active flag and the queue ID are therefore atomics, each loaded once.
int64_t sys_event_port_send(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    const uint64_t d1 = ctx->gpr[4];
    const uint64_t d2 = ctx->gpr[5];
    const uint64_t d3 = ctx->gpr[6];
    const evt_switches& sw = evt_sw();
    const bool verbose = ps3_log_verbose();

    if (sw.send_stack) {
        const uint32_t bit = 1u << (id % 8);
        // fetch_or returns the bits from before, so when several threads race only the one that
        // really set the bit writes the dump. Port 10 uses bit 2, the value 4.
        if (!(s_port_diag.send_stack_done.fetch_or(bit, std::memory_order_relaxed) & bit)) {
            char tag[48];
            std::snprintf(tag, sizeof tag, "port_send producer port=%u", id);
            ppu_dump_guest_stack(ctx, tag);
        }
    }
    if (verbose)
        host_log(lv2_log_evt, "port_send(port=%u data=0x%llX/0x%llX/0x%llX)\n", id,
                 static_cast<unsigned long long>(d1), static_cast<unsigned long long>(d2),
                 static_cast<unsigned long long>(d3));
    if (!port_id_ok(id))
        return lv2_error(LV2_ESRCH);

    const sys_event_port_slot* port = &g_sys_event_ports[id - 1];
    if (!port->active.load(std::memory_order_acquire)) {
        // A send on a port that does not exist goes to the queue of the same ID
        // when there is one (titles that send on the queue's own ID).
        if (id <= SYS_EVENT_QUEUE_MAX && evt_active_queue(id) && !sw.no_portroute) {
            // An event routed this way carries source 0, as there is no port to take a name from.
            // It goes straight to the queue without the dispatch call that a connected port makes.
            const int32_t rc = event_queue_push(id - 1, lv2_event{0, d1, d2, d3});
            host_log(lv2_log_evt,
                     "port_send(port=%u): port inactive -> ROUTED real event to queue id=%u "
                     "(data=0x%llX/0x%llX/0x%llX) rc=%d\n",
                     id, id, static_cast<unsigned long long>(d1), static_cast<unsigned long long>(d2),
                     static_cast<unsigned long long>(d3), rc);
            return rc != 0 ? lv2_error(LV2_EBUSY) : LV2_OK;
        }
        host_log(lv2_log_evt, "port_send(port=%u): port NOT ACTIVE\n", id);
        return lv2_error(LV2_ESRCH);
    }
    const uint32_t queue_id = port->queue.load(std::memory_order_acquire);
    if (queue_id == 0) {
        host_log(lv2_log_evt, "port_send(port=%u): NOT CONNECTED to any queue\n", id);
        return lv2_error(LV2_ENOTCONN);
    }
    const uint64_t name = port->name.load(std::memory_order_relaxed);
    // A named port sends its name as the source. An unnamed one gets the process ID in the upper
    // half and the port ID in the lower, so port 3 ends in 0x00000003 and differs from every other
    // unnamed port.
    const uint64_t source = name != 0 ? name : (SYS_EVENT_PROCESS_ID << 32) | id;
    if (verbose)
        host_log(lv2_log_evt, "port_send(port=%u) -> queue id=%d (source=0x%llX)\n", id,
                 static_cast<int>(queue_id), static_cast<unsigned long long>(source));
    // The port keeps only the queue's ID, so the queue may have gone since the connect.
    if (!evt_active_queue(queue_id))
        return lv2_error(LV2_ESRCH);

    g_lv2_port_send_evt[0] = lo32(d1);
    g_lv2_port_send_evt[1] = lo32(d2);
    g_lv2_port_send_evt[2] = lo32(d3);
    g_lv2_port_send_evt_valid = 1;
    // The re-run takes the queue's id, as the receive passes it; an event the
    // re-run did not consume must not wait for a later run on this thread.
    const int rerun = lv2_spu_dispatch_frame(queue_id, lo32(d2));
    g_lv2_port_send_evt_valid = 0;
    // A nonzero answer means the event was consumed by the re-run; queueing it as well would
    // deliver it twice.
    if (rerun != 0)
        return LV2_OK;

    // The queue gets all 64 bits of each data word, unlike the record above. If the push fails the
    // event is not kept, and the sender has to send it again.
    if (event_queue_push(queue_id - 1, lv2_event{source, d1, d2, d3}) != 0) {
        host_log(lv2_log_evt, "port_send(port=%u): queue %d FULL -> EBUSY%c", id, static_cast<int>(queue_id),
                 '\n');
        return lv2_error(LV2_EBUSY);
    }
    return LV2_OK;
}

namespace {

// The port unit's once-only state and the last send's record as a fresh
// process has them.
void event_port_reset()
{
    s_port_diag.send_stack_done.store(0);
    // These are thread-local, so the calling thread's own copy is what gets cleared. A send
    // already leaves the valid mark at 0 on its own thread.
    for (uint32_t& w : g_lv2_port_send_evt)
        w = 0;
    g_lv2_port_send_evt_valid = 0;
}

} // namespace

HOST_STATE_UNIT(lv2_event_port, host_floor::lv2, event_port_reset);
