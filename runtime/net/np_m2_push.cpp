// sceNpMatching2's pushes from the relay service, its room events, the
// signaling events of room members with the delayed Established table, and
// sceNpMatching2SignalingGetConnectionStatus. The push handler and the tick run
// on the thread that pumps the relay client, with the client's lock released;
// room events are raised under Matching2's lock, so they store their data with
// the store's _locked form.
#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/net/np_m2_internal.h"
#include "runtime/net/np_m2_log.h"
#include "runtime/net/np_matching2.h"
#include "runtime/net/np_signaling.h"
#include "runtime/net/relm_wire.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstring>

namespace {

// The delay is read as a decimal number of milliseconds and kept in s_delay after the first read,
// so a later change of the switch has no effect until push_reset.
struct m2_push_switches {
    host_switch delay{"PS3_NP_SIGNALING_DELAY_MS", host_switch_kind::integer, host_floor::firmware, "1000",
                      "milliseconds from seeing a room member to its signaling Established event"};
};
HOST_SWITCHES(m2_push_switches) s_sw;

// Added to the coarse clock before it is compared with the next due time. With the next entry due
// at 5000, a coarse reading of 4970 gives 4990 and the tick returns without asking the precise
// clock; a reading of 4985 gives 5005, so the precise clock decides.
constexpr uint64_t k_coarse_slack_ms = 20;

// One Established event waiting for its time. The room id is kept with the context id so that an
// entry made in one room cannot fire after the context has moved to another. due_ms is on the
// clock of host_clock_ms.
struct delayed_signal {
    uint32_t used;
    uint16_t ctx_id;
    uint64_t room_id;
    uint16_t member_id;
    uint64_t due_ms;
};

// Guarded by m2_lock; the two atomics let the tick skip the lock while
// nothing is due.
delayed_signal s_sig[M2_DELAYED];
// The number of entries of s_sig with used set. It changes only under the lock, together with the
// entry it counts.
std::atomic<uint32_t> s_sig_used{0};
// The earliest due_ms in the table, or UINT64_MAX when the table is empty.
std::atomic<uint64_t> s_sig_next_due{UINT64_MAX};
int64_t s_delay = -1;   // read on first use

// Setting s_delay back to -1 makes the next scheduled event read the switch again.
void push_reset()
{
    std::lock_guard<std::mutex> g(m2_lock());
    std::memset(static_cast<void*>(s_sig), 0, sizeof(s_sig));
    s_sig_used.store(0, std::memory_order_relaxed);
    s_sig_next_due.store(UINT64_MAX, std::memory_order_relaxed);
    s_delay = -1;
}

// A value that does not parse or is negative gives 1000. Zero is accepted and makes an event due
// at the next tick. The caller holds m2_lock, which guards s_delay.
uint64_t delay_ms_locked()
{
    if (s_delay < 0) {
        int64_t v = 0;
        s_delay = s_sw.delay.decimal(&v) && v >= 0 ? v : 1000;
    }
    return static_cast<uint64_t>(s_delay);
}

// Needed after entries are taken out, since the removed one may have been the earliest. Adding an
// entry can only lower the time, so m2_establish_later_locked does without this scan.
void recompute_next_due_locked()
{
    uint64_t next = UINT64_MAX;
    for (const delayed_signal& d : s_sig)
        if (d.used && d.due_ms < next)
            next = d.due_ms;
    s_sig_next_due.store(next, std::memory_order_release);
}

// The pointer leads into the room's own table and holds only until a member is removed, because
// on_member_left moves the last record into the gap. When the id is not found, *index is left as
// it was.
m2_member* find_member(m2_room& room, uint16_t id, uint32_t* index = nullptr)
{
    for (uint32_t i = 0; i < room.member_count; ++i)
        if (room.members[i].member_id == id) {
            if (index)
                *index = i;
            return &room.members[i];
        }
    return nullptr;
}

// The new record is parsed straight into the first unused place of the table, and the count goes
// up only once parsing succeeds, so a malformed push leaves no visible member. With 16 members
// held the push is ignored.
void on_member_joined(m2_context& c, uint32_t ctx_id, const uint8_t* p, size_t n)
{
    m2_room& room = c.room;
    if (room.member_count == M2_MAX_MEMBERS)
        return;
    size_t at = 8;
    m2_member& m = room.members[room.member_count];
    if (!m2_parse_member(m, p, n, &at))
        return;
    ++room.member_count;
    host_log(k_log_m2, "room %llu: %s joined as member %u\n", static_cast<unsigned long long>(room.room_id),
             m.online_id, m.member_id);
    // The member event is queued before the signaling event is scheduled, so even with a delay of
    // 0 the title hears of the member first.
    m2_member_event_locked(c, ctx_id, m, 0x1101, 0);
    m2_establish_later_locked(ctx_id, room.room_id, m.member_id);
}

// The order matters: the pending Established event is cancelled first, then the 0x5101 signal and
// the 0x1102 event go out while the record is still in the table, since both read it. Only then is
// the record removed.
void on_member_left(m2_context& c, uint32_t ctx_id, const uint8_t* p, size_t n)
{
    relm_member_left left;
    if (!relm_member_left_parse(p, n, &left))
        return;
    m2_room& room = c.room;
    uint32_t index = 0;
    m2_member* m = find_member(room, left.member_id, &index);
    if (!m)
        return;
    host_log(k_log_m2, "room %llu: %s left\n", static_cast<unsigned long long>(room.room_id), m->online_id);
    m2_cancel_signal_locked(ctx_id, left.member_id);
    m2_signal_member_locked(c, ctx_id, left.member_id, 0x5101);
    m2_member_event_locked(c, ctx_id, *m, 0x1102, 1);
    // The last record fills the gap, so table order is not kept: removing index 1 of 4 moves index
    // 3 to 1 and leaves 3. From here on m no longer points at the member who left.
    room.members[index] = room.members[--room.member_count];
    // A change of owner is a second event, 0x1105, carrying the old owner at offset 0 and the new
    // one at 2. The old id has to be written before owner_member is overwritten.
    if (left.new_owner != room.owner_member) {
        m2_reply b;
        const uint32_t at = rb_alloc(b, 28, 4);
        b.put16(at, room.owner_member);
        b.put16(at + 2, left.new_owner);
        b.put8(at + 4, 1);
        room.owner_member = left.new_owner;
        m2_room_event_locked(c, ctx_id, 0x1105, b);
    }
}

void on_room_data(m2_context& c, uint32_t ctx_id, const uint8_t* p, size_t n)
{
    relm_room_data d;
    if (!relm_room_data_parse(p, n, &d))
        return;
    m2_room& room = c.room;
    // The data length and the data form an attribute list at 9.
    size_t at = 9;
    bool ok = true;
    // Taken before the flags are replaced, so that the event can carry both values.
    const uint32_t prev = room.flags;
    switch (d.kind) {
    case 0:
        // New external attributes are stored without raising a room event; the other kinds end in
        // event 0x1106.
        m2_attrs_from_wire(room.external, p, n, &at, &ok);
        return;
    case 1:
        m2_attrs_from_wire(room.internal, p, n, &at, &ok);
        return m2_internal_updated_locked(c, ctx_id, false, prev, true);
    case 2:
        if (d.data.size() == 4)
            room.flags = relm_get32(d.data.data());
        return m2_internal_updated_locked(c, ctx_id, true, prev, false);
    default:
        return m2_internal_updated_locked(c, ctx_id, false, prev, false);
    }
}

void on_room_message(m2_context& c, uint32_t ctx_id, const uint8_t* p, size_t n)
{
    // The first test keeps n - 14 from wrapping below zero. With n = 20, a stated length of 6
    // passes and 7 is dropped.
    if (n < 14 || n - 14 < relm_get16(p + 12))
        return;
    const uint16_t source = relm_get16(p + 8), destination = relm_get16(p + 10);
    const uint32_t len = relm_get16(p + 12);
    m2_room& room = c.room;
    const m2_member* from = find_member(room, source);
    // Messages come often and large: the builder is kept per thread, and the
    // store hands it back the buffers of the slot it reuses.
    thread_local m2_reply b;
    b.clear();
    // Covers the head, the destination, the sender with its appended blocks, the data and its
    // padding, so the layout below grows the builder at most once.
    rb_reserve(b, 20 + 8 + 44 + 48 + 128 + len + 4);
    const uint32_t head = rb_alloc(b, 20, 4);
    // Destination 0 names no single member: it is reported as cast 4, with the player's own member
    // id as the destination.
    b.put8(head + 1, destination ? 1 : 4);
    const uint32_t dest = rb_alloc(b, 8, 4);
    b.put16(dest, destination ? destination : room.own_member);
    rb_ptr(b, head + 4, dest);
    const uint32_t sender = rb_alloc(b, 44, 4);
    // A sender who is not in the table, for example one who has just left, gets an empty online
    // id, and the message is still delivered.
    rb_userinfo(b, sender, from ? from->online_id : "");
    rb_ptr(b, head + 8, sender);
    // Empty data still gets a byte of its own, so its pointer is never 0.
    const uint8_t none = 0;
    const uint32_t bytes = len ? rb_append(b, p + 14, len, 4) : rb_append(b, &none, 1, 4);
    rb_ptr(b, head + 12, bytes);
    b.put32(head + 16, len);
    // Read before storing, because the store empties the builder.
    const uint32_t size = b.size();
    const uint32_t key = m2_store_event_locked(b);
    // This callback has the source member as an argument of its own, so its user argument is the
    // eighth; for room events it is the seventh and for signaling events the sixth.
    m2_queue(c.room_message_cb.fn, {ctx_id, room.room_id, source, 0x2102, key, 0, size, c.room_message_cb.arg});
}

// Ending the room clears joined but keeps the room id, which the 0x1103 event raised afterwards
// still needs.
void on_removed(m2_context& c, uint32_t ctx_id)
{
    m2_end_room_locked(c, ctx_id);
    m2_reply b;
    b.put8(rb_alloc(b, 28, 4), 2);
    m2_room_event_locked(c, ctx_id, 0x1103, b);
}

} // namespace

HOST_STATE_UNIT(np_m2_push, host_floor::firmware, push_reset);

// The first eight bytes of a push are the room id, and the handlers rely on the length check made
// here. The first joined context in that room takes the push; when no context is in the room, as
// after leaving it, the push is dropped.
void np_m2_on_push(const relm_msg* msg)
{
    if (msg->len < 8)
        return;
    const uint64_t room_id = relm_get64(msg->payload);
    std::lock_guard<std::mutex> g(m2_lock());
    uint32_t ctx_id = 0;
    for (uint32_t i = 1; i <= M2_CONTEXTS && !ctx_id; ++i)
        if (const m2_context* c = m2_ctx_locked(i); c && c->room.joined && c->room.room_id == room_id)
            ctx_id = i;
    if (!ctx_id)
        return;
    m2_context& c = *m2_ctx_locked(ctx_id);
    switch (msg->type) {
    case RELM_PUSH_MEMBER_JOINED: return on_member_joined(c, ctx_id, msg->payload, msg->len);
    case RELM_PUSH_MEMBER_LEFT: return on_member_left(c, ctx_id, msg->payload, msg->len);
    case RELM_PUSH_ROOM_DATA: return on_room_data(c, ctx_id, msg->payload, msg->len);
    case RELM_PUSH_MESSAGE: return on_room_message(c, ctx_id, msg->payload, msg->len);
    case RELM_PUSH_REMOVED: return on_removed(c, ctx_id);
    default: return;
    }
}

void np_m2_tick()
{
    if (s_sig_used.load(std::memory_order_acquire) == 0)
        return;
    // Every pump asks: the coarse clock, which runs behind the monotonic one by
    // less than its tick, answers "not yet" cheaply while the next entry is
    // further off than that.
    const uint64_t next = s_sig_next_due.load(std::memory_order_acquire);
    if (host_clock_coarse_ms() + k_coarse_slack_ms < next || host_clock_ms() < next)
        return;
    std::lock_guard<std::mutex> g(m2_lock());
    // The time is read again under the lock, since waiting for it may have made more entries due.
    const uint64_t now = host_clock_ms();
    for (delayed_signal& d : s_sig) {
        if (!d.used || d.due_ms > now)
            continue;
        // The slot is freed before the event goes out, so the event works from a copy.
        const delayed_signal e = d;
        d.used = 0;
        s_sig_used.fetch_sub(1, std::memory_order_relaxed);
        m2_context* c = m2_ctx_locked(e.ctx_id);
        // An entry whose context is gone, whose room has changed or whose member has left is
        // dropped without an event.
        if (c && c->room.joined && c->room.room_id == e.room_id && find_member(c->room, e.member_id))
            m2_signal_member_locked(*c, e.ctx_id, e.member_id, 0x5102);
    }
    recompute_next_due_locked();
}

// Takes the first free slot; with none free, no event is scheduled. At clock 5000 with a delay of
// 1000 the entry is due at 6000, and an earlier next due time such as 5500 stays in force.
void m2_establish_later_locked(uint32_t ctx_id, uint64_t room_id, uint16_t member_id)
{
    for (delayed_signal& d : s_sig)
        if (!d.used) {
            d = {1, static_cast<uint16_t>(ctx_id), room_id, member_id, host_clock_ms() + delay_ms_locked()};
            // The count rises before the due time is lowered. A tick that falls between the two
            // sees the old, later time and leaves the entry to a following tick.
            s_sig_used.fetch_add(1, std::memory_order_release);
            if (d.due_ms < s_sig_next_due.load(std::memory_order_relaxed))
                s_sig_next_due.store(d.due_ms, std::memory_order_release);
            return;
        }
}

// A member id of 0 matches every entry of the context, which is how m2_end_room_locked clears them
// all.
void m2_cancel_signal_locked(uint32_t ctx_id, uint16_t member_id)
{
    for (delayed_signal& d : s_sig)
        if (d.used && d.ctx_id == ctx_id && (member_id == 0 || d.member_id == member_id)) {
            d.used = 0;
            s_sig_used.fetch_sub(1, std::memory_order_relaxed);
        }
    recompute_next_due_locked();
}

// The member must still be in the table for np_signaling_room_peer to be given its address, so
// callers signal before they remove it. The last argument is true for 0x5102 and false for 0x5101.
// The guest callback is queued either way.
void m2_signal_member_locked(m2_context& c, uint32_t ctx_id, uint16_t member_id, uint16_t event)
{
    host_log(k_log_m2, "-> signaling 0x%04X member %u\n", event, member_id);
    if (const m2_member* m = find_member(c.room, member_id))
        np_signaling_room_peer(m->online_id, m->ip, m->port, event == 0x5102);
    m2_queue(c.signaling_cb.fn, {ctx_id, c.room.room_id, member_id, event, 0, c.signaling_cb.arg, 0, 0});
}

// Pending events are cancelled before the 0x5101 signals, so no Established event can follow them.
void m2_end_room_locked(m2_context& c, uint32_t ctx_id)
{
    m2_cancel_signal_locked(ctx_id, 0);
    for (uint32_t i = 0; i < c.room.member_count; ++i)
        if (c.room.members[i].member_id != c.room.own_member)
            m2_signal_member_locked(c, ctx_id, c.room.members[i].member_id, 0x5101);
    c.room.joined = 0;
}

void m2_member_event_locked(m2_context& c, uint32_t ctx_id, const m2_member& m, uint16_t event, uint8_t cause)
{
    m2_reply b;
    // Positions in the builder are held as offsets, not addresses, because each append may move
    // the buffer.
    const uint32_t head = rb_alloc(b, 28, 8);
    b.put8(head + 4, cause);
    rb_ptr(b, head, rb_member(b, c.room, m));
    m2_room_event_locked(c, ctx_id, event, b);
}

void m2_room_event_locked(m2_context& c, uint32_t ctx_id, uint16_t event, m2_reply& data)
{
    host_log(k_log_m2, "-> room event 0x%04X\n", event);
    const uint32_t size = data.size();
    const uint32_t key = m2_store_event_locked(data);
    m2_queue(c.room_event_cb.fn, {ctx_id, c.room.room_id, event, key, 0, size, c.room_event_cb.arg, 0});
}

// Builds event 0x1106 from the room as it is now, so callers change the room first and pass in the
// old flags.
void m2_internal_updated_locked(m2_context& c, uint32_t ctx_id, bool flags_changed, uint32_t prev_flags,
                                bool attrs_changed)
{
    m2_reply b;
    const uint32_t head = rb_alloc(b, 36, 8);
    const uint32_t room = rb_room_internal(b, c.room);
    rb_ptr(b, head, room);
    if (flags_changed) {
        // The two words are the new and the old flags: going from 0x10 to 0x30 stores 0x30, then
        // 0x10, and the head's fields at 4 and 8 point at one each.
        const uint32_t pair = rb_alloc(b, 8, 4);
        b.put32(pair, c.room.flags);
        b.put32(pair + 4, prev_flags);
        rb_ptr(b, head + 4, pair);
        rb_ptr(b, head + 8, pair + 4);
    }
    if (attrs_changed) {
        // The count and offset of the binary attributes are read back from the room data just
        // built. The list therefore names every binary internal attribute the room holds, not just
        // those that changed.
        const uint32_t count = vm_be32_at(&b.data[room + 68]);
        if (count) {
            const uint32_t attrs = vm_be32_at(&b.data[room + 64]);
            const uint32_t list = rb_alloc(b, count * 4, 4);
            // Attributes are 12 bytes each, so three of them at offset 200 give pointers 200, 212
            // and 224.
            for (uint32_t i = 0; i < count; ++i)
                rb_ptr(b, list + i * 4, attrs + i * 12);
            rb_ptr(b, head + 28, list);
        }
        b.put32(head + 32, count);
    }
    m2_room_event_locked(c, ctx_id, 0x1106, b);
}

NP_M2_HANDLER(sceNpMatching2SignalingGetConnectionStatus)
{
    (void)r9, (void)r10;
    const uint64_t room_id = r4;
    const uint16_t member_id = static_cast<uint16_t>(r5);
    std::lock_guard<std::mutex> g(m2_lock());
    m2_context* c = m2_ctx_locked(static_cast<uint16_t>(r3));
    if (!c)
        return M2_ERR_BAD_CONTEXT;
    // An unknown member or another room is not an error: the call returns 0 with status 0 and a
    // zero address and port. A member in the table has status 2 at once, even while its
    // Established event is still waiting. Each output address may be null and is then skipped.
    const m2_member* m =
        c->room.joined && c->room.room_id == room_id ? find_member(c->room, member_id) : nullptr;
    if (lo32(r6))
        vm_rt_checked32(lo32(r6), m ? 2 : 0);
    if (lo32(r7)) {
        const uint8_t none[4] = {0, 0, 0, 0};
        vm_rt_checked_store_bytes(lo32(r7), m ? m->ip : none, 4);
    }
    if (lo32(r8) && vm_span(lo32(r8), 2))
        vm_rt::vm_write16(lo32(r8), m ? m->port : 0);
    if (m)
        host_log(k_log_m2, "signaling: member %u (%s) at %u.%u.%u.%u:%u\n", m->member_id, m->online_id, m->ip[0],
                 m->ip[1], m->ip[2], m->ip[3], m->port);
    return 0;
}

uint32_t np_m2_delayed_count()
{
    std::lock_guard<std::mutex> g(m2_lock());
    uint32_t n = 0;
    for (const delayed_signal& d : s_sig)
        n += d.used != 0;
    return n;
}
