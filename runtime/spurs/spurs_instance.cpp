// SPURS instances, attributes and SPU port bindings.
#include "runtime/spurs/spurs_instance.h"

#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_rwlock.h"
#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/spurs/spurs_log.h"
#include "runtime/spurs/spurs_scheduler.h"
#include "runtime/spurs/spurs_workload.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstring>

namespace {

// Keeps the host side of SPURS instances in a fixed table, where a slot is free while its ea is 0.
// The initialize handlers meet in spurs_initialize_common, which claims a slot, fills the guest
// object and starts the scheduler; cellSpursFinalize undoes this in stages. The starting, active
// and stopping flags carry a slot through that life, and spurs_instance_lock_usable admits callers
// only between start and stop. Event queues are bound to ports in a second table under its own
// lock, with a published copy of the attached list for readers that take no lock.
constexpr uint32_t k_attr_bytes = 192;

struct port_table {
    uint32_t owner;   // guest address of the instance, 0: free
    // Indexed by port number; 0 means the port is unbound.
    uint32_t queue[SPURS_PORTS];
};

struct port_state {
    host_rwlock lock;   // shared for lookups, exclusive for changes
    port_table tables[SPURS_PORT_TABLES];
    spurs_attached_queue attached[SPURS_ATTACHED_QUEUES];
    uint32_t attached_n;
    // The same list for the completion events of every job, read without the
    // lock: {queue, owner} packed, published after each change.
    std::atomic<uint64_t> published[SPURS_ATTACHED_QUEUES];
    std::atomic<uint32_t> published_n;
};

// Publishes the attached list; the port lock is held exclusively.
void publish_attached(port_state& ps)
{
    // The entries are stored first and the count last with release order, so a reader that
    // acquires the count also sees the entries it covers. Queue 5 of owner 0x40010000 is packed as
    // 0x0000000540010000.
    for (uint32_t i = 0; i < ps.attached_n; ++i)
        ps.published[i].store(uint64_t(ps.attached[i].queue) << 32 | ps.attached[i].owner, std::memory_order_relaxed);
    ps.published_n.store(ps.attached_n, std::memory_order_release);
}
port_state s_ports;

spurs_instance s_inst[SPURS_INSTANCE_MAX];
host_critical_section s_inst_directory_lock;

// Belongs to the host thread: spurs_port_queue sets it when a lookup finds a queue, and
// spurs_take_job_sent_user_event reads and clears it on that same thread.
thread_local bool t_job_sent_user_event = false;


uint32_t lo(uint64_t v)
{
    return static_cast<uint32_t>(v);
}

// The table of `spurs`, taking a free one when `create` is set; the caller
// holds the port lock exclusively (or shared without `create`).
uint32_t* ports_for(uint32_t spurs, bool create)
{
    // Owner 0 marks a free table, so without this test address 0 would match one.
    if (spurs == 0)
        return nullptr;
    // All the tables are searched for the owner before a free one is taken, so an instance never
    // gets two. The returned pointer is into the shared table and holds only while the port lock
    // is held.
    for (port_table& t : s_ports.tables)
        if (t.owner == spurs)
            return t.queue;
    if (!create)
        return nullptr;
    for (port_table& t : s_ports.tables)
        if (t.owner == 0) {
            t.owner = spurs;
            std::memset(t.queue, 0, sizeof t.queue);
            return t.queue;
        }
    return nullptr;
}

// Writes the attribute's 192 bytes in host byte order: only the runtime reads it back.
uint32_t write_attribute(uint32_t attr, uint32_t nspus, uint32_t priority)
{
    uint8_t* p = vm_span(attr, k_attr_bytes);
    if (!p)
        return SPURS_EINVAL;
    std::memset(p, 0, k_attr_bytes);
    // A count outside 1..8 becomes 1. A count of 7 or 8 is stored as given, but
    // spurs_initialize_common takes no more than 6 and refuses it later.
    const uint32_t count = (nspus >= 1 && nspus <= 8) ? nspus : 1;
    std::memcpy(p, &count, 4);
    // The one priority word is repeated eight times, filling bytes 4 to 0x23; the name prefix
    // follows at 0x24.
    for (uint32_t i = 0; i < 8; ++i)
        std::memcpy(p + 4 + 4 * i, &priority, 4);
    return 0;
}

// The attribute's SPU count and name prefix (16 bytes, zero-terminated).
bool read_attribute(uint32_t attr, uint32_t* nspus, char name[16])
{
    const uint8_t* p = vm_span(attr, k_attr_bytes);
    if (!p)
        return false;
    std::memcpy(nspus, p, 4);
    // Fifteen bytes are copied whatever the length of the text, and the sixteenth is forced to
    // zero, so the result is terminated even if the guest overwrote the attribute.
    std::memcpy(name, p + 0x24, 15);
    name[15] = 0;
    return true;
}

} // namespace

// On success the caller owns inst->lock and must leave it. On failure no lock is held and *rc
// tells an unknown address (SPURS_EPERM) from an instance that is starting or stopping
// (SPURS_EBUSY).
spurs_instance* spurs_instance_lock_usable(uint32_t spurs, uint32_t* rc)
{
    spurs_instance* inst = spurs_instance_find(spurs);
    if (!inst) {
        *rc = SPURS_EPERM;
        return nullptr;
    }
    host_cs_enter(&inst->lock);
    // The lookup ran without the lock, so the slot may have been finalized or given to another
    // address before the lock was entered; hence the address is compared again.
    if (inst->ea.load() != spurs || !inst->active.load() || inst->stopping.load() || inst->starting.load()) {
        host_cs_leave(&inst->lock);
        *rc = SPURS_EBUSY;
        return nullptr;
    }
    return inst;
}

// For callers that hold both inst->lock and the registry lock, taken in that order. The broadcast
// lets waiters on the instance look again at what the call changed.
void spurs_api_unlock(spurs_instance* inst)
{
    spurs_registry_unlock();
    host_cond_broadcast(&inst->wake);
    host_cs_leave(&inst->lock);
}

// Takes no lock, so the slot can change hands after the return. It also finds instances that are
// still starting or already stopping; callers that change one lock it and check again.
spurs_instance* spurs_instance_find(uint32_t spurs)
{
    if (spurs == 0)
        return nullptr;
    for (spurs_instance& inst : s_inst)
        if (inst.ea.load(std::memory_order_acquire) == spurs)
            return &inst;
    return nullptr;
}

// Gives access by index, free slots included, so the caller has to look at ea; an index past the
// table gives null.
spurs_instance* spurs_instance_slot(uint32_t i)
{
    return i < SPURS_INSTANCE_MAX ? &s_inst[i] : nullptr;
}

uint32_t spurs_initialize_common(uint32_t spurs, uint32_t nspus, const char* name, uint32_t object_size)
{
    if (nspus < 1 || nspus > 6)
        return SPURS_EINVAL;
    // Every form zeroes the whole object: one that leaves guest memory is refused.
    uint8_t* obj = vm_span(spurs, object_size);
    if (!obj)
        return SPURS_EINVAL;
    spurs_instance* inst = nullptr;
    {
        // Held while a slot is chosen and claimed, so two initializations cannot take the same
        // free one. The instance's own lock is entered inside it.
        host_cs_hold dir(&s_inst_directory_lock);
        // An address already in the table keeps its slot, so initializing a live instance again
        // ends in SPURS_EBUSY below instead of making a second entry.
        inst = spurs_instance_find(spurs);
        for (uint32_t i = 0; !inst && i < SPURS_INSTANCE_MAX; ++i)
            if (s_inst[i].ea.load() == 0)
                inst = &s_inst[i];
        if (!inst)
            return SPURS_ENOMEM;
        host_cs_hold hold(&inst->lock);
        if (inst->active.load() || inst->stopping.load() || inst->starting.load())
            return SPURS_EBUSY;
        // From here until starting is cleared, spurs_instance_lock_usable and cellSpursFinalize
        // answer SPURS_EBUSY. That lets the object be filled and the scheduler started without
        // holding the lock.
        inst->starting.store(1);
        inst->active.store(1);
        inst->ea.store(spurs, std::memory_order_release);
        inst->nspus.store(nspus);
        std::memset(inst->name, 0, sizeof inst->name);
        // Reads 15 bytes regardless of the text's length, so a caller must pass a buffer at least
        // that long, as read_attribute's 16-byte one is.
        if (name)
            std::memcpy(inst->name, name, 15);
    }
    std::memset(obj, 0, object_size);
    obj[0x76] = static_cast<uint8_t>(nspus);
    vm_rt::vm_write64(spurs + 0x60, ~0ull);
    vm_rt::vm_write32(spurs + 0x6C, 0xFFFFFFFFu);
    obj[0x77] = 0xFF;
    // The object size alone tells the two forms apart: only cellSpursInitializeWithAttribute2
    // passes 8192. The flag is stored before the scheduler starts.
    const bool spurs2 = object_size == 8192;
    inst->is_spurs2.store(spurs2 ? 1 : 0);
    if (spurs2)
        obj[0x74] |= 0x40;
    const uint32_t rc = spurs_scheduler_start(inst);
    {
        host_cs_hold hold(&inst->lock);
        inst->starting.store(0);
        // A failed start gives the slot back: with ea at 0 the address is unknown again and may be
        // initialized anew.
        if (rc != 0) {
            inst->active.store(0);
            inst->ea.store(0, std::memory_order_release);
            return rc;
        }
    }
    host_log(k_log_cell_spurs, "Initialize%s \"%s\" ea=0x%08X nSpus=%u (real BE instance + kernel poll)\n",
             spurs2 ? "2" : "", inst->name, spurs, nspus);
    return 0;
}

// The port number comes without an instance, so the first table with a queue on that port decides.
// A result of 0 means nothing is bound, and then the thread's event flag stays as it was.
uint32_t spurs_port_queue(uint32_t port)
{
    if (port >= SPURS_PORTS)
        return 0;
    uint32_t queue = 0;
    {
        host_rwlock_shared_hold hold(&s_ports.lock);
        for (const port_table& t : s_ports.tables)
            if (t.owner && t.queue[port]) {
                queue = t.queue[port];
                break;
            }
    }
    if (queue)
        t_job_sent_user_event = true;
    return queue;
}

bool spurs_take_job_sent_user_event()
{
    const bool sent = t_job_sent_user_event;
    t_job_sent_user_event = false;
    return sent;
}

uint32_t spurs_attached_queues(spurs_attached_queue out[SPURS_ATTACHED_QUEUES])
{
    // Acquire pairs with the release in publish_attached, and the bound keeps the copy inside the
    // caller's array.
    const uint32_t n = std::min(s_ports.published_n.load(std::memory_order_acquire), SPURS_ATTACHED_QUEUES);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t v = s_ports.published[i].load(std::memory_order_relaxed);
        out[i] = {static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
    }
    return n;
}

SPURS_HANDLER(cellSpursInitialize)
{
    if (lo(r3) == 0)
        return SPURS_ENULL;
    return spurs_initialize_common(lo(r3), lo(r4), nullptr, 4096);
}

SPURS_HANDLER(cellSpursInitializeWithAttribute)
{
    if (lo(r3) == 0 || lo(r4) == 0)
        return SPURS_ENULL;
    uint32_t nspus = 0;
    char name[16];
    if (!read_attribute(lo(r4), &nspus, name))
        return SPURS_EINVAL;
    return spurs_initialize_common(lo(r3), nspus, name, 4096);
}

SPURS_HANDLER(cellSpursInitializeWithAttribute2)
{
    if (lo(r3) == 0 || lo(r4) == 0)
        return SPURS_ENULL;
    if (lo(r3) & 127)
        return SPURS_EALIGN;
    uint32_t nspus = 0;
    char name[16];
    if (!vm_span(lo(r3), 8192) || !read_attribute(lo(r4), &nspus, name))
        return SPURS_EINVAL;
    return spurs_initialize_common(lo(r3), nspus, name, 8192);
}

// Works in stages: mark the instance as stopping, join the scheduler, release policies, workloads
// and ports, and free the slot last. Running workloads refuse the call with SPURS_EBUSY before
// anything is changed.
SPURS_HANDLER(cellSpursFinalize)
{
    const uint32_t spurs = lo(r3);
    if (spurs == 0)
        return SPURS_ENULL;
    spurs_instance* inst = spurs_instance_find(spurs);
    if (!inst)
        return SPURS_EPERM;
    {
        host_cs_hold hold(&inst->lock);
        if (inst->ea.load() != spurs || !inst->active.load())
            return SPURS_EPERM;
        if (inst->stopping.load() || inst->starting.load() || spurs_workloads_running(inst))
            return SPURS_EBUSY;
        // Keeps out a second finalize and users of spurs_instance_lock_usable while the join below
        // runs without the lock; the broadcast wakes waiters so that they can notice it.
        inst->stopping.store(1);
        host_cond_broadcast(&inst->wake);
    }
    spurs_scheduler_join(inst);
    {
        host_cs_hold hold(&inst->lock);
        inst->active.store(0);
    }
    spurs_policy_release_instance(spurs);
    spurs_workloads_forget_instance(spurs);
    {
        host_rwlock_exclusive_hold hold(&s_ports.lock);
        // Compacts the list in place. kept never passes i, so an entry is not overwritten before
        // it is read: with owners A, B, A and A finalized, B moves to index 0 and kept ends as 1.
        uint32_t kept = 0;
        for (uint32_t i = 0; i < s_ports.attached_n; ++i) {
            const spurs_attached_queue q = s_ports.attached[i];
            if (q.owner != 0 && q.owner != spurs) {
                s_ports.attached[kept++] = q;
                continue;
            }
            // A dropped queue is unbound from every instance's ports, not just this one's, because
            // its id is cancelled next.
            for (port_table& t : s_ports.tables)
                for (uint32_t& e : t.queue)
                    if (e == q.queue)
                        e = 0;
            sys_event_queue_cancel_by_id(q.queue);
        }
        s_ports.attached_n = kept;
        publish_attached(s_ports);
        // Also drops bindings to queues listed under another owner, which the loop above kept.
        for (port_table& t : s_ports.tables)
            if (t.owner == spurs)
                t = {};
    }
    {
        host_cs_hold hold(&inst->lock);
        // Cleared last, after the ports and workloads are gone, so that a new instance at the same
        // address cannot get a slot while the old one's records are still being removed.
        inst->ea.store(0, std::memory_order_release);
        inst->stopping.store(0);
    }
    return 0;
}

SPURS_HANDLER(cellSpursAttributeInitialize)
{
    if (lo(r3) == 0)
        return SPURS_ENULL;
    host_log(k_log_cell_spurs, "AttributeInitialize(nSpus=%d)\n", static_cast<int32_t>(lo(r4)));
    return write_attribute(lo(r3), lo(r4), lo(r5));
}

// Takes the SPU count and priority from r6 and r7, where the plain form has them in r4 and r5.
SPURS_HANDLER(_cellSpursAttributeInitialize)
{
    if (lo(r3) == 0)
        return SPURS_ENULL;
    host_log(k_log_cell_spurs, "AttributeInitialize(nSpus=%d)\n", static_cast<int32_t>(lo(r6)));
    return write_attribute(lo(r3), lo(r6), lo(r7));
}

SPURS_HANDLER(cellSpursAttributeSetNamePrefix)
{
    const uint32_t attr = lo(r3), name = lo(r4), len = lo(r5);
    if (attr == 0)
        return SPURS_ENULL;
    // A missing or empty name counts as success and leaves the attribute untouched.
    if (name == 0 || len == 0)
        return 0;
    uint8_t* p = vm_span(attr, k_attr_bytes);
    if (!p)
        return SPURS_EINVAL;
    // A 20-character name is cut to 15. The terminator then lands at 0x33, just before the length
    // word at 0x34.
    const uint32_t n = std::min<uint32_t>(len, 15);
    char text[16] = {};
    vm_checked_load_bytes(text, name, n);
    std::memcpy(p + 0x24, text, n);
    p[0x24 + n] = 0;
    std::memcpy(p + 0x34, &n, 4);
    return 0;
}

SPURS_HANDLER(cellSpursAttributeSetSpuThreadGroupType)
{
    return lo(r3) == 0 ? SPURS_ENULL : 0;
}

SPURS_HANDLER(cellSpursAttributeEnableSpuPrintfIfAvailable)
{
    return lo(r3) == 0 ? SPURS_ENULL : 0;
}

SPURS_HANDLER(cellSpursAttributeEnableSystemWorkload)
{
    if (lo(r3) == 0 || lo(r4) == 0)
        return SPURS_ENULL;
    return (lo(r3) & 7) ? SPURS_EALIGN : 0;
}

SPURS_HANDLER(cellSpursGetNumSpuThread)
{
    if (lo(r3) == 0 || lo(r4) == 0)
        return SPURS_ENULL;
    const spurs_instance* inst = spurs_instance_find(lo(r3));
    if (!inst)
        return SPURS_EPERM;
    vm_rt_checked32(lo(r4), inst->nspus.load());
    return 0;
}

SPURS_HANDLER(cellSpursSetMaxContention)
{
    if (lo(r3) == 0)
        return SPURS_ENULL;
    if (lo(r4) > 31)
        return SPURS_EINVAL;
    uint32_t rc = 0;
    spurs_instance* inst = spurs_instance_lock_usable(lo(r3), &rc);
    if (!inst)
        return rc;
    // The limit is capped at 8, and a false result from the workload side is reported as
    // SPURS_ESRCH.
    rc = spurs_workload_set_max_contention(lo(r3), lo(r4), std::min<uint32_t>(lo(r5), 8)) ? 0 : SPURS_ESRCH;
    host_cond_broadcast(&inst->wake);
    // Left directly and not through spurs_api_unlock, because this handler never took the registry
    // lock which that function releases.
    host_cs_leave(&inst->lock);
    return rc;
}

SPURS_HANDLER(cellSpursSetPriorities)
{
    if (lo(r3) == 0 || lo(r5) == 0)
        return SPURS_ENULL;
    if (lo(r4) > 31)
        return SPURS_EINVAL;
    uint8_t prio[8];
    if (!vm_span(lo(r5), 8))
        return SPURS_EINVAL;
    // The eight bytes are copied out of guest memory before the instance lock is entered.
    vm_checked_load_bytes(prio, lo(r5), 8);
    uint32_t rc = 0;
    spurs_instance* inst = spurs_instance_lock_usable(lo(r3), &rc);
    if (!inst)
        return rc;
    rc = spurs_workload_set_priorities(lo(r3), lo(r4), prio) ? 0 : SPURS_ESRCH;
    host_cond_broadcast(&inst->wake);
    host_cs_leave(&inst->lock);
    return rc;
}

// In dynamic mode the port byte is an output that receives the chosen port; otherwise it is an
// input naming the port wanted. The exclusive port lock is held to the end, so the search for a
// port and its binding are one step.
SPURS_HANDLER(cellSpursAttachLv2EventQueue)
{
    const uint32_t spurs = lo(r3), queue = lo(r4), port_ea = lo(r5);
    const bool dynamic = lo(r6) != 0;
    if (spurs == 0 || port_ea == 0)
        return SPURS_ENULL;
    uint8_t* port_byte = vm_span(port_ea, 1);
    if (!port_byte)
        return SPURS_EINVAL;
    host_rwlock_exclusive_hold hold(&s_ports.lock);
    if (queue != 0 && s_ports.attached_n < SPURS_ATTACHED_QUEUES) {
        // A queue is listed once, under the instance that attached it first; a further attach to
        // another port adds no entry.
        bool listed = false;
        for (uint32_t i = 0; i < s_ports.attached_n; ++i)
            listed |= s_ports.attached[i].queue == queue;
        sys_event_queue_uncancel_by_id(queue);
        if (!listed) {
            s_ports.attached[s_ports.attached_n++] = {queue, spurs};
            publish_attached(s_ports);
        }
    }
    uint32_t* ports = ports_for(spurs, true);
    if (!ports)
        return SPURS_EBUSY;
    // SPURS_PORTS stands for "none found yet" and also ends both searches. Ports from 16 up are
    // tried first and 0..15 only when those are full: with 16 and 17 taken, 18 is chosen.
    uint32_t port = SPURS_PORTS;
    if (dynamic) {
        for (uint32_t p = 16; p < SPURS_PORTS && port == SPURS_PORTS; ++p)
            if (!ports[p])
                port = p;
        for (uint32_t p = 0; p < 16 && port == SPURS_PORTS; ++p)
            if (!ports[p])
                port = p;
        if (port == SPURS_PORTS)
            return SPURS_EBUSY;
        *port_byte = static_cast<uint8_t>(port);
    } else {
        port = *port_byte;
        if (port >= SPURS_PORTS)
            return SPURS_EINVAL;
        if (ports[port])
            return SPURS_EBUSY;
    }
    ports[port] = queue;
    host_log(k_log_cell_spurs, "AttachLv2EventQueue(queue=%u) port=%u%s\n", queue, port, dynamic ? " (dynamic)" : "");
    return 0;
}

// Removes only the port binding; the queue stays on the attached list until cellSpursFinalize
// drops it. Detaching an unbound port or an instance without a table still returns 0.
SPURS_HANDLER(cellSpursDetachLv2EventQueue)
{
    const uint32_t spurs = lo(r3), port = lo(r4) & 0xFF;
    if (spurs == 0)
        return SPURS_ENULL;
    {
        host_rwlock_exclusive_hold hold(&s_ports.lock);
        uint32_t* ports = ports_for(spurs, false);
        if (ports && port < SPURS_PORTS)
            ports[port] = 0;
    }
    host_log(k_log_cell_spurs, "DetachLv2EventQueue(port=%u)\n", port);
    return 0;
}

namespace {

// Puts the tables back to their starting state. Thread pointers are merely cleared, with no join
// here, and the instance locks are not entered.
void instances_reset()
{
    for (spurs_instance& inst : s_inst) {
        inst.ea.store(0);
        inst.nspus.store(0);
        std::memset(inst.name, 0, sizeof inst.name);
        inst.active.store(0);
        inst.stopping.store(0);
        inst.starting.store(0);
        inst.kick.store(0);
        inst.is_spurs2.store(0);
        inst.kernel_thread = nullptr;
        for (spurs_worker& w : inst.workers) {
            w.instance = nullptr;
            w.spu = w.wid = w.spurs_ea = w.pm_size = 0;
            w.pm_entry = nullptr;
            w.pm_image = 0;
            w.busy.store(0);
            w.pm_bytes = nullptr;
            w.data = 0;
            w.thread = nullptr;
        }
        std::memset(inst.running, 0, sizeof inst.running);
        std::memset(inst.backoff, 0, sizeof inst.backoff);
        inst.rr_cursor = 0;
        inst.poll_epoch = 0;
        inst.idle_max = 0;
        inst.no_pm = false;
    }
    host_rwlock_exclusive_hold hold(&s_ports.lock);
    for (port_table& t : s_ports.tables)
        t = {};
    s_ports.attached_n = 0;
    // Publishes the empty list too, or lock-free readers would go on seeing the old count.
    publish_attached(s_ports);
}

} // namespace

HOST_STATE_UNIT(spurs_instances, host_floor::spurs, instances_reset);
