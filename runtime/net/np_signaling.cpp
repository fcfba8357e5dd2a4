// sceNpSignaling: contexts, the 16 connections, activation, status and
// information queries, and the room members' states from Matching2. One lock
// guards the tables; Matching2 calls in holding its own lock, so this lock is
// always taken after Matching2's and never calls back into it. Handlers are
// only queued, so no guest code runs under either.
#include "runtime/net/np_signaling.h"

#include "runtime/host/host_state.h"
#include "runtime/net/net_neighbour_hooks.h"
#include "runtime/net/np_m2_log.h"
#include "runtime/net/np_manager.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstring>
#include <mutex>

namespace {

// Tracks which peers the title can reach and tells its contexts when that changes. Matching2
// reports room members through np_signaling_room_peer(), which moves a connection between dead and
// active, while the title asks for a peer with sceNpSignalingActivateConnection. The two can come
// in either order and meet in the same table entry, found by online ID; once both have happened,
// check_mutual_locked() queues the mutual events a single time. The query handlers only read the
// tables that these two paths fill.
constexpr uint32_t k_not_init = 0x80022A01;
constexpr uint32_t k_already_init = 0x80022A02;
constexpr uint32_t k_invalid = 0x80022A03;
constexpr uint32_t k_no_entry = 0x80022A04;
constexpr uint32_t k_bad_ctx = 0x80022A06;
constexpr uint32_t k_no_conn = 0x80022A07;

// The context's ID is its index in the table. Handlers are guest function addresses, and queue()
// skips those that are 0.
struct sig_ctx {
    uint32_t used;
    uint32_t handler, arg;
    uint32_t ext_handler, ext_arg;
};

struct sig_conn {
    uint32_t used;
    // Sixteen characters and a terminator, which the zeroing in take_conn_locked() provides.
    char online_id[17];
    uint8_t ip[4];
    uint16_t port;
    // 0 is dead, 1 is asked for by the title but not yet established, 2 is active.
    uint32_t status;
    uint32_t activated;
    // Set once events 10 and 12 have been queued, so repeated activations do not send them again;
    // cleared when the connection dies.
    uint32_t mutual_notified;
    uint64_t taken;   // when the entry was (re)used, to find the oldest
};

struct sig_state {
    bool init;
    // One entry more than there are IDs: index 0 stays out of use, because an ID of 0 means "none"
    // in the lookups.
    sig_ctx ctx[NP_SIG_CONTEXTS + 1];
    sig_conn conn[NP_SIG_CONNECTIONS + 1];
    uint64_t next_taken;
};

std::mutex s_lock;
sig_state s;

void sig_reset()
{
    std::lock_guard<std::mutex> g(s_lock);
    std::memset(static_cast<void*>(&s), 0, sizeof(s));
}

void queue(uint32_t fn, uint32_t ctx, uint32_t conn, uint32_t event, uint32_t arg)
{
    if (!fn)
        return;
    // The guest handler receives context, connection, event, a constant 0 and then its own
    // registered argument.
    net_queue_guest_call(fn, {ctx, conn, event, 0, arg, 0, 0, 0});
}

bool same_id(const char* a, const char* b)
{
    // Compares at most 16 characters, so IDs that fill the whole field match without a terminator.
    return std::strncmp(a, b, 16) == 0;
}

// The used connection with this online ID, else 0; *free_out gets the entry a
// new connection takes: the first unused one, else the oldest that is neither
// active nor asked for by the title (0 when there is none).
uint32_t find_conn_locked(const char* id, uint32_t* free_out)
{
    // The scan goes on after a match, so *free_out is set in either case; callers use it only when
    // nothing was found.
    uint32_t found = 0, unused = 0, reusable = 0;
    for (uint32_t i = 1; i <= NP_SIG_CONNECTIONS; ++i) {
        const sig_conn& c = s.conn[i];
        if (!c.used) {
            if (!unused)
                unused = i;
        } else if (!found && same_id(c.online_id, id)) {
            found = i;
        } else if (c.status == 0 && !c.activated && (!reusable || c.taken < s.conn[reusable].taken)) {
            // Entries in use are compared by when they were taken: of two idle ones with 7 and 3,
            // the one with 3 is given up. A pending entry has status 1 and is kept.
            reusable = i;
        }
    }
    *free_out = unused ? unused : reusable;
    return found;
}

void take_conn_locked(uint32_t i, const char* id)
{
    sig_conn& c = s.conn[i];
    // Wipes the previous peer's address, status and flags, so nothing of them shows under the new
    // ID. At most 16 of the 17 ID bytes are then filled.
    std::memset(static_cast<void*>(&c), 0, sizeof(c));
    c.used = 1;
    std::memcpy(c.online_id, id, strnlen(id, 16));
    // Set only here, so "oldest" means taken longest ago, not least recently active.
    c.taken = ++s.next_taken;
}

void notify_all_locked(uint32_t conn, uint32_t event)
{
    for (uint32_t i = 1; i <= NP_SIG_CONTEXTS; ++i) {
        const sig_ctx& c = s.ctx[i];
        if (!c.used)
            continue;
        // Each handler gets its own argument; a context with both handlers set is told twice, once
        // through each.
        queue(c.handler, i, conn, event, c.arg);
        queue(c.ext_handler, i, conn, event, c.ext_arg);
    }
}

void check_mutual_locked(uint32_t id)
{
    sig_conn& c = s.conn[id];
    // Called from both the activation and the room path, as either condition may come last. The
    // flag lets the events out once per life of the connection.
    if (!c.activated || c.status != 2 || c.mutual_notified)
        return;
    c.mutual_notified = 1;
    // The event loop is the outer one, so with two contexts both get 10 before either gets 12.
    // Only extended handlers hear of these.
    for (uint32_t event : {10u, 12u})
        for (uint32_t i = 1; i <= NP_SIG_CONTEXTS; ++i)
            if (s.ctx[i].used)
                queue(s.ctx[i].ext_handler, i, id, event, s.ctx[i].ext_arg);
}

bool np_ready_locked()
{
    return s.init || np_is_initialized();
}

// The online ID of the title's NP ID at `ea` (its first 16 bytes).
bool read_online_id(uint32_t ea, char (&out)[17])
{
    const uint8_t* p = vm_span(ea, 16);
    // Cleared before the address is checked, so a failed read leaves an empty string and a full
    // 16-byte ID stays terminated.
    std::memset(out, 0, sizeof(out));
    if (!p)
        return false;
    std::memcpy(out, p, 16);
    return true;
}

bool store16(uint32_t ea, uint16_t v)
{
    if (!vm_span(ea, 2))
        return false;
    vm_rt::vm_write16(ea, v);
    return true;
}

void store_addr(uint32_t addr_out, uint32_t port_out, const sig_conn* c)
{
    // Without a connection, zeros are stored, so the title does not go on reading an old address.
    const uint8_t none[4] = {0, 0, 0, 0};
    if (addr_out)
        vm_rt_checked_store_bytes(addr_out, c ? c->ip : none, 4);
    if (port_out)
        store16(port_out, c ? c->port : 0);
}

} // namespace

HOST_STATE_UNIT(np_signaling, host_floor::firmware, sig_reset);

void np_signaling_room_peer(const char* online_id, const uint8_t ip[4], uint16_t port, bool established)
{
    std::lock_guard<std::mutex> g(s_lock);
    uint32_t free_entry = 0;
    uint32_t id = find_conn_locked(online_id, &free_entry);
    if (!id) {
        // The death of an unknown peer needs no entry. When every entry is active or asked for, a
        // new peer is not recorded.
        if (!established || !free_entry)
            return;
        id = free_entry;
        take_conn_locked(id, online_id);
    }
    sig_conn& c = s.conn[id];
    uint32_t status = 0;
    // A dead peer keeps its last address, which the log line below still prints.
    if (established) {
        std::memcpy(c.ip, ip, 4);
        c.port = port;
        status = 2;
    }
    // A repeated report queues no event, though an established one has already refreshed the
    // address. A pending connection goes from 1 to 2 and does pass.
    if (status == c.status)
        return;
    c.status = status;
    host_log(k_log_signaling, "conn %d (%s, %u.%u.%u.%u:%u) %s\n", static_cast<int>(id), c.online_id, c.ip[0],
             c.ip[1], c.ip[2], c.ip[3], c.port, established ? "established" : "dead");
    // Queued ahead of the mutual events, so handlers see 1 before 10 and 12.
    notify_all_locked(id, established ? 1 : 0);
    if (established) {
        check_mutual_locked(id);
    } else {
        // The title has to activate the peer again after it returns. Clearing this with status 0
        // also makes the entry reusable.
        c.activated = 0;
        c.mutual_notified = 0;
    }
}

NP_M2_HANDLER(sceNpSignalingInit)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_signaling, "Init()\n");
    std::lock_guard<std::mutex> g(s_lock);
    if (s.init)
        return k_already_init;
    // Only the contexts are cleared. Connections stay, so peers reported before this call remain
    // known.
    std::memset(static_cast<void*>(s.ctx), 0, sizeof(s.ctx));
    s.init = true;
    return 0;
}

NP_M2_HANDLER(sceNpSignalingTerm)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_signaling, "Term()\n");
    std::lock_guard<std::mutex> g(s_lock);
    s.init = false;
    return 0;
}

NP_M2_HANDLER(sceNpSignalingCreateCtx)
{
    (void)r3, (void)r7, (void)r8, (void)r9, (void)r10;
    host_log(k_log_signaling, "CreateCtx()\n");
    std::lock_guard<std::mutex> g(s_lock);
    if (!np_ready_locked())
        return k_not_init;
    if (lo32(r6) == 0)
        return k_invalid;
    for (uint32_t i = 1; i <= NP_SIG_CONTEXTS; ++i)
        if (!s.ctx[i].used) {
            // The ID is stored before the slot is claimed, so a bad output address does not use up
            // a context.
            if (!vm_rt_checked32(lo32(r6), i))
                return k_invalid;
            s.ctx[i] = {1, lo32(r4), lo32(r5), 0, 0};
            return 0;
        }
    return k_no_entry;
}

NP_M2_HANDLER(sceNpSignalingDestroyCtx)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t id = lo32(r3);
    host_log(k_log_signaling, "DestroyCtx(%u)\n", id);
    std::lock_guard<std::mutex> g(s_lock);
    if (id < 1 || id > NP_SIG_CONTEXTS || !s.ctx[id].used)
        return k_bad_ctx;
    // Clearing the flag is enough: notifications skip unused contexts, and a new context
    // overwrites all the fields.
    s.ctx[id].used = 0;
    return 0;
}

NP_M2_HANDLER(sceNpSignalingAddExtendedHandler)
{
    (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t id = lo32(r3);
    host_log(k_log_signaling, "AddExtendedHandler(ctx=%u, handler=0x%08X)\n", id, lo32(r4));
    std::lock_guard<std::mutex> g(s_lock);
    if (!np_ready_locked())
        return k_not_init;
    if (id < 1 || id > NP_SIG_CONTEXTS || !s.ctx[id].used)
        return k_bad_ctx;
    // Replaces any earlier extended handler; passing 0 turns it off.
    s.ctx[id].ext_handler = lo32(r4);
    s.ctx[id].ext_arg = lo32(r5);
    return 0;
}

NP_M2_HANDLER(sceNpSignalingActivateConnection)
{
    (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t ctx = lo32(r3), npid = lo32(r4), out = lo32(r5);
    std::lock_guard<std::mutex> g(s_lock);
    // The context only has to exist. The connection belongs to no context, and its events go to
    // all of them.
    if (ctx < 1 || ctx > NP_SIG_CONTEXTS || !s.ctx[ctx].used)
        return k_bad_ctx;
    char online_id[17];
    if (npid == 0 || out == 0 || !read_online_id(npid, online_id))
        return k_invalid;
    uint32_t free_entry = 0;
    uint32_t id = find_conn_locked(online_id, &free_entry);
    if (!id) {
        if (!free_entry)
            return k_no_entry;
        id = free_entry;
        take_conn_locked(id, online_id);
    }
    sig_conn& c = s.conn[id];
    // A peer already active from the room keeps status 2; a new or dead one becomes pending until
    // Matching2 reports it.
    if (c.status == 0)
        c.status = 1;
    c.activated = 1;
    // Stored before any event is queued, so the title has the ID by the time a handler names it.
    vm_rt_checked32(out, id);
    host_log(k_log_signaling, "ActivateConnection(ctx=%u, %s) -> conn %d (%s)\n", ctx, online_id,
             static_cast<int>(id), c.status == 2 ? "active" : "pending");
    // For a peer that was already established, event 1 is queued again on each activation, because
    // the room's own event may have come before the title asked.
    if (c.status == 2) {
        notify_all_locked(id, 1);
        check_mutual_locked(id);
    }
    return 0;
}

NP_M2_HANDLER(sceNpSignalingDeactivateConnection)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return 0;
}

NP_M2_HANDLER(sceNpSignalingGetConnectionStatus)
{
    (void)r3, (void)r8, (void)r9, (void)r10;
    const uint32_t id = lo32(r4), status_out = lo32(r5);
    std::lock_guard<std::mutex> g(s_lock);
    const sig_conn* c = id >= 1 && id <= NP_SIG_CONNECTIONS && s.conn[id].used ? &s.conn[id] : nullptr;
    // An unknown connection still gets status 0 and a zero address written, along with the error
    // code.
    if (status_out)
        vm_rt_checked32(status_out, c ? c->status : 0);
    store_addr(lo32(r6), lo32(r7), c);
    return c ? 0 : k_no_conn;
}

NP_M2_HANDLER(sceNpSignalingGetConnectionInfo)
{
    (void)r3, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t id = lo32(r4), code = lo32(r5), out = lo32(r6);
    if (out == 0)
        return k_invalid;
    std::lock_guard<std::mutex> g(s_lock);
    // Tested ahead of the code, so a bad connection with a bad code reports k_no_conn.
    if (id < 1 || id > NP_SIG_CONNECTIONS || !s.conn[id].used)
        return k_no_conn;
    if (code < 1 || code > 6)
        return k_invalid;
    const sig_conn& c = s.conn[id];
    switch (code) {
    // Codes 1 and 2 return fixed numbers, and code 6 falls to the default and gives 0; none of
    // them is measured.
    case 1: vm_rt_checked32(out, 1000); break;
    case 2: vm_rt_checked32(out, 10000000); break;
    case 3: {
        // Rebuilds a 36-byte NP ID with the online ID in its first 16 bytes and zeros in the rest.
        uint8_t npid[36] = {};
        std::memcpy(npid, c.online_id, strnlen(c.online_id, 16));
        vm_rt_checked_store_bytes(out, npid, sizeof(npid));
        break;
    }
    case 4:
    // Both codes give the same six bytes: the address in four, then the port at offset 4.
    case 5:
        vm_rt_checked_store_bytes(out, c.ip, 4);
        store16(out + 4, c.port);
        break;
    default: vm_rt_checked32(out, 0); break;
    }
    return 0;
}

NP_M2_HANDLER(sceNpSignalingGetConnectionFromNpId)
{
    (void)r3, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    char online_id[17];
    if (lo32(r4) == 0 || !read_online_id(lo32(r4), online_id))
        return k_invalid;
    std::lock_guard<std::mutex> g(s_lock);
    // Required by the lookup but ignored here, as a query never claims an entry.
    uint32_t free_entry = 0;
    const uint32_t id = find_conn_locked(online_id, &free_entry);
    if (!id)
        return k_no_conn;
    vm_rt_checked32(lo32(r5), id);
    return 0;
}

NP_M2_HANDLER(sceNpSignalingGetLocalNetInfo)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    // Reports the loopback address and port 0. These are constants, so the lock is not needed.
    const uint8_t local[4] = {127, 0, 0, 1};
    if (lo32(r3))
        vm_rt_checked_store_bytes(lo32(r3), local, 4);
    if (lo32(r4))
        store16(lo32(r4), 0);
    return 0;
}

NP_M2_HANDLER(sceNpSignalingGetPeerNetInfo)
{
    (void)r3, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t id = lo32(r4);
    std::lock_guard<std::mutex> g(s_lock);
    const sig_conn* c = id >= 1 && id <= NP_SIG_CONNECTIONS && s.conn[id].used ? &s.conn[id] : nullptr;
    store_addr(lo32(r5), lo32(r6), c);
    return c ? 0 : k_no_conn;
}

bool np_signaling_conn(uint32_t id, np_signaling_conn_view* out)
{
    if (id < 1 || id > NP_SIG_CONNECTIONS)
        return false;
    std::lock_guard<std::mutex> g(s_lock);
    const sig_conn& c = s.conn[id];
    *out = {};
    // An unused entry also returns true, so callers must look at `used`. False means only that the
    // ID is out of range, and then *out is untouched.
    out->used = c.used;
    std::memcpy(out->online_id, c.online_id, 17);
    std::memcpy(out->ip, c.ip, 4);
    out->port = c.port;
    out->status = c.status;
    out->activated = c.activated;
    out->mutual_notified = c.mutual_notified;
    return true;
}
