// sceNpMatching2's room requests: create-join, join, leave, kick, room data
// and room messages, with the handling of their answers. Each call holds
// Matching2's lock from its checks to its last send, so the room state it
// reads and changes is the one its bodies carry.
#include "runtime/host/host_clock.h"
#include "runtime/net/np_m2_internal.h"
#include "runtime/net/np_m2_log.h"
#include "runtime/net/np_matching2.h"
#include "runtime/net/relm_wire.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstring>

namespace {

// An attribute of the set rule: an id already there is replaced, a new one
// appended while fewer than 16 are held, further ones dropped.
m2_attr* set_slot(m2_attr_set& set, uint16_t id)
{
    // The search comes before the test for a full set, so an id already held can still be replaced
    // when 16 are stored. The slot comes back with its old contents, which is why callers set
    // kind, value and len themselves.
    for (uint32_t i = 0; i < set.count; ++i)
        if (set.attrs[i].id == id)
            return &set.attrs[i];
    if (set.count == M2_MAX_ATTRS)
        return nullptr;
    m2_attr* a = &set.attrs[set.count++];
    std::memset(static_cast<void*>(a), 0, sizeof(*a));
    a->id = id;
    return a;
}

// Only the low 16 bits of the register count: 0x10001 means context 1.
uint16_t ctx_of(uint64_t r3)
{
    return static_cast<uint16_t>(r3);
}

// The record of a room request after the shared checks, or null with *code.
// Caller holds m2_lock.
m2_request* room_request_locked(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint16_t event, uint32_t* code)
{
    *code = m2_check_request_locked(ctx_of(r3));
    if (*code)
        return nullptr;
    // Checked before a record exists, so this failure has nothing to free.
    if (lo32(r4) == 0) {
        *code = M2_ERR_INVALID;
        return nullptr;
    }
    // From here the caller owns the record and must either delete it or pass it to m2_send.
    return m2_op_new_locked(ctx_of(r3), event, lo32(r5), lo32(r6));
}

// Handles the answers of both create-join and join. Every path ends in m2_answer_locked, which
// frees the record, so nothing may read r after that call.
void on_joined(void* arg, const relm_msg* msg)
{
    m2_request* r = static_cast<m2_request*>(arg);
    std::lock_guard<std::mutex> g(m2_lock());
    // An answer for a context destroyed or made anew since the request went
    // out must not fill the new one's room.
    m2_context* c = m2_ctx_of_locked(*r);
    if (!c)
        return m2_answer_locked(r, M2_ERR_BAD_CONTEXT, nullptr);
    if (msg->type == 0)
        return m2_answer_locked(r, M2_ERR_SEND, nullptr);
    if (msg->type == RELM_ERROR)
        return m2_answer_locked(r, m2_error_code(msg), nullptr);
    m2_room& room = c->room;
    // The fixed part takes 17 bytes: room id 8, own member 2, owner 2, slots 1 and flags 4.
    // Anything of 16 bytes or less is malformed.
    if (msg->type != RELM_ROOM_JOINED || msg->len <= 16) {
        room.joined = 0;
        return m2_answer_locked(r, M2_ERR_ANSWER, nullptr);
    }
    const uint8_t* p = msg->payload;
    const size_t n = msg->len;
    // Clearing the whole room also clears joined, so each early return below leaves the context
    // outside any room, and pushes cannot match a half-read one.
    std::memset(static_cast<void*>(&room), 0, sizeof(room));
    room.room_id = relm_get64(p);
    room.own_member = relm_get16(p + 8);
    room.owner_member = relm_get16(p + 10);
    room.max_slots = p[12];
    room.flags = relm_get32(p + 13);
    size_t at = 17;
    bool ok = true;
    m2_attrs_from_wire(room.external, p, n, &at, &ok);
    if (ok)
        m2_attrs_from_wire(room.internal, p, n, &at, &ok);
    // At least one byte must be left after the two lists, for the member count.
    if (!ok || at >= n)
        return m2_answer_locked(r, M2_ERR_ANSWER, nullptr);
    const uint32_t count = p[at++];
    // Members beyond the table's 16 are not read: a count of 20 still gives a room of 16.
    for (uint32_t i = 0; i < count && room.member_count < M2_MAX_MEMBERS; ++i) {
        if (!m2_parse_member(room.members[room.member_count], p, n, &at))
            return m2_answer_locked(r, M2_ERR_ANSWER, nullptr);
        ++room.member_count;
    }
    room.joined = 1;
    host_log(k_log_m2, "%s room %llu as member %u (%d/%u)\n", r->event == 0x0101 ? "created" : "joined",
             static_cast<unsigned long long>(room.room_id), room.own_member, static_cast<int>(room.member_count),
             room.max_slots);
    // The answer is a single pointer to the room data, which is appended behind it.
    m2_reply b;
    const uint32_t head = rb_alloc(b, 4, 4);
    rb_ptr(b, head, rb_room_internal(b, room));
    // Copied out because m2_answer_locked frees the record, while the loop below still needs the
    // id.
    const uint32_t ctx_id = r->ctx_id;
    m2_answer_locked(r, 0, &b);
    // Scheduled after the answer is queued, so the title learns of the room before any Established
    // event. The player's own record gets none.
    for (uint32_t i = 0; i < room.member_count; ++i)
        if (room.members[i].member_id != room.own_member)
            m2_establish_later_locked(ctx_id, room.room_id, room.members[i].member_id);
}

// The shared answer handler of leave, kick, both room data calls and messages. A reply that is
// neither a failure to send, a done message nor an error with at least 4 bytes counts as
// M2_ERR_ANSWER.
void on_done(void* arg, const relm_msg* msg)
{
    m2_request* r = static_cast<m2_request*>(arg);
    uint32_t result = M2_ERR_ANSWER;
    if (msg->type == 0)
        result = M2_ERR_SEND;
    else if (msg->type == RELM_DONE)
        result = 0;
    else if (msg->type == RELM_ERROR && msg->len >= 4)
        result = m2_error_code(msg);
    std::lock_guard<std::mutex> g(m2_lock());
    m2_context* c = m2_ctx_of_locked(*r);
    const uint32_t ctx_id = r->ctx_id;
    m2_reply b;
    if (r->event == 0x0103 && c) {
        // Leaving ends the room whatever the service answered.
        b.put64(rb_alloc(b, 8, 8), c->room.room_id);
        m2_end_room_locked(*c, ctx_id);
    }
    // These fields are copied because the record is freed by the answer, and the 0x1106 event must
    // come after it.
    const uint16_t event = r->event;
    const bool flags_changed = r->flags_changed, attrs_changed = r->attrs_changed;
    const uint32_t prev_flags = r->prev_flags;
    // Leaving is the one request here whose answer has data, the 8-byte room id; the others leave
    // the builder empty and pass null.
    m2_answer_locked(r, result, b.size() ? &b : nullptr);
    // The service's success is what raises the player's own update event, and only if the room has
    // not ended in the meantime.
    if (event == 0x0109 && result == 0 && c && c->room.joined)
        m2_internal_updated_locked(*c, ctx_id, flags_changed, prev_flags, attrs_changed);
}

// When nothing could be sent the record is already freed, so callers just return the code. The
// handlers take m2_lock, which the callers hold and which is not recursive, so they must run later
// than this call.
uint32_t send_tracked(m2_request* r, uint8_t type, const relm_bytes& body, void (*handler)(void*, const relm_msg*))
{
    return m2_send(r, type, body.data(), static_cast<uint32_t>(body.size()), handler) ? 0 : M2_ERR_SEND;
}

// The room id goes out high word first and the kind follows at offset 8, which puts the attribute
// list at 9, where on_room_data reads it too.
relm_bytes room_data_body(uint64_t room_id, uint8_t kind, const m2_attr_set& set)
{
    relm_bytes out(9);
    relm_put32(out.data(), static_cast<uint32_t>(room_id >> 32));
    relm_put32(out.data() + 4, static_cast<uint32_t>(room_id));
    out[8] = kind;
    // The data is an attribute list: its byte count is the body's data length.
    m2_attrs_to_wire(out, set);
    return out;
}

} // namespace

// --- Attribute sets ---

uint32_t m2_merge_int_attrs(m2_attr_set& set, uint32_t addr, uint32_t count)
{
    // A null array or a count of 0 is a success that changes nothing.
    if (!addr || !count)
        return 0;
    // The size is computed in 64 bits: a count of 0x20000001 times 8 would wrap to 8 in 32 bits
    // and pass the range check.
    const uint8_t* p = vm_span(addr, uint64_t{count} * 8);
    if (!p)
        return M2_ERR_INVALID;
    // Each entry has its id at 0 and its value at 4. When an id appears twice in the array, the
    // later value wins.
    for (uint32_t i = 0; i < count; ++i)
        if (m2_attr* a = set_slot(set, vm_be16_at(p + i * 8))) {
            a->kind = 0;
            a->value = vm_be32_at(p + i * 8 + 4);
            // The slot may have held a binary attribute with the same id, so its length is
            // cleared.
            a->len = 0;
        }
    return 0;
}

uint32_t m2_merge_bin_attrs(m2_attr_set& set, uint32_t addr, uint32_t count)
{
    if (!addr || !count)
        return 0;
    // Each entry is 12 bytes: id at 0, data address at 4 and data size at 8.
    const uint8_t* p = vm_span(addr, uint64_t{count} * 12);
    if (!p)
        return M2_ERR_INVALID;
    // Every data range is checked before the set changes.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t data = vm_be32_at(p + i * 12 + 4);
        // Sizes are cut to 256 before the check, so for a stated size of 1000 only the first 256
        // bytes have to lie in guest memory.
        const uint32_t size = std::min<uint32_t>(vm_be32_at(p + i * 12 + 8), M2_MAX_ATTR_DATA);
        if (data && size && !vm_span(data, size))
            return M2_ERR_INVALID;
    }
    for (uint32_t i = 0; i < count; ++i) {
        m2_attr* a = set_slot(set, vm_be16_at(p + i * 12));
        // The loop goes on when the set is full, because a later entry may replace an id that is
        // already held.
        if (!a)
            continue;
        const uint32_t data = vm_be32_at(p + i * 12 + 4);
        const uint32_t size = std::min<uint32_t>(vm_be32_at(p + i * 12 + 8), M2_MAX_ATTR_DATA);
        a->kind = 1;
        a->value = 0;
        // An attribute without data is kept, with length 0.
        a->len = 0;
        if (data && size) {
            std::memcpy(a->data, vm_span(data, size), size);
            a->len = static_cast<uint16_t>(size);
        }
    }
    return 0;
}

// Replaces the set instead of merging into it. *at moves past the list, which lets on_joined read
// several lists one after another. Attributes after the sixteenth are read but not kept.
void m2_attrs_from_wire(m2_attr_set& set, const uint8_t* p, size_t n, size_t* at, bool* ok)
{
    std::vector<relm_attr> list;
    set.count = 0;
    *ok = relm_attrs_read(p, n, at, &list);
    for (const relm_attr& a : list) {
        if (set.count == M2_MAX_ATTRS)
            break;
        m2_attr& d = set.attrs[set.count++];
        std::memset(static_cast<void*>(&d), 0, sizeof(d));
        d.id = a.id;
        d.kind = a.kind;
        d.value = a.value;
        d.len = static_cast<uint16_t>(std::min<size_t>(a.data.size(), M2_MAX_ATTR_DATA));
        // An integer attribute has no data, and its empty vector no buffer.
        if (d.len)
            std::memcpy(d.data, a.data.data(), d.len);
    }
}

// The list is added behind what out already holds, so a body can carry a fixed part and several
// lists. Only binary attributes pass on data bytes.
void m2_attrs_to_wire(std::vector<uint8_t>& out, const m2_attr_set& set)
{
    std::vector<relm_attr> list(set.count);
    for (uint32_t i = 0; i < set.count; ++i) {
        const m2_attr& a = set.attrs[i];
        list[i].id = a.id;
        list[i].kind = a.kind;
        list[i].value = a.value;
        if (a.kind == 1)
            list[i].data.assign(a.data, a.data + a.len);
    }
    relm_attrs_write(out, list);
}

uint64_t m2_now_us()
{
    return host_clock_wall_seconds() * 1000000ull;
}

bool m2_parse_member(m2_member& m, const uint8_t* p, size_t n, size_t* at)
{
    // Testing *at first keeps the subtraction from wrapping. A record has 29 bytes before its
    // attribute list, and the list must have at least 2 more.
    if (*at > n || n - *at < 31)
        return false;
    const uint8_t* q = p + *at;
    std::memset(static_cast<void*>(&m), 0, sizeof(m));
    m.member_id = relm_get16(q);
    m.user_id = relm_get32(q + 2);
    // The field holds 17 bytes and was zeroed above, so copying 16 leaves a terminator even when
    // the name fills them all.
    std::memcpy(m.online_id, q + 6, 16);
    std::memcpy(m.ip, q + 22, 4);
    m.port = relm_get16(q + 26);
    m2_relay_punch(m.user_id, m.ip, m.port);
    // A local position is used so that *at moves only when the whole record was read.
    size_t list = *at + 29;
    bool ok = true;
    m2_attrs_from_wire(m.attrs, p, n, &list, &ok);
    if (!ok)
        return false;
    m.join_us = m2_now_us();
    *at = list;
    return true;
}

// --- The requests ---

NP_M2_HANDLER(sceNpMatching2CreateJoinRoom)
{
    (void)r7, (void)r8, (void)r9, (void)r10;
    std::lock_guard<std::mutex> g(m2_lock());
    uint32_t code = 0;
    m2_request* r = room_request_locked(r3, r4, r5, r6, 0x0101, &code);
    if (!r)
        return code;
    // The request structure is 100 bytes. It is tested first in the condition below, so no field
    // is read from a null pointer.
    const uint8_t* p = vm_span(lo32(r4), 100);
    // The first set gathers one integer array and two binary arrays, the other two sets one binary
    // array each. A later array replaces an attribute of the same id from an earlier one.
    m2_attr_set a{}, b{}, c{};
    if (!p || m2_merge_int_attrs(a, vm_be32_at(p + 32), vm_be32_at(p + 36)) ||
        m2_merge_bin_attrs(a, vm_be32_at(p + 40), vm_be32_at(p + 44)) ||
        m2_merge_bin_attrs(a, vm_be32_at(p + 48), vm_be32_at(p + 52)) ||
        m2_merge_bin_attrs(b, vm_be32_at(p + 24), vm_be32_at(p + 28)) ||
        m2_merge_bin_attrs(c, vm_be32_at(p + 92), vm_be32_at(p + 96))) {
        // Nothing has been sent yet, so the record is deleted here and the return code is all the
        // title gets; no callback follows.
        delete r;
        return M2_ERR_INVALID;
    }
    const uint32_t slots = vm_be32_at(p + 16);
    // The slot count travels in one byte, so 300 is sent as 255. The word from offset 20 fills the
    // four bytes after it.
    relm_bytes body{static_cast<uint8_t>(std::min<uint32_t>(slots, 255)), 0, 0, 0, 0};
    relm_put32(body.data() + 1, vm_be32_at(p + 20));
    m2_attrs_to_wire(body, a);
    m2_attrs_to_wire(body, b);
    m2_attrs_to_wire(body, c);
    return send_tracked(r, RELM_CREATE_JOIN, body, on_joined);
}

NP_M2_HANDLER(sceNpMatching2JoinRoom)
{
    (void)r7, (void)r8, (void)r9, (void)r10;
    std::lock_guard<std::mutex> g(m2_lock());
    uint32_t code = 0;
    m2_request* r = room_request_locked(r3, r4, r5, r6, 0x0102, &code);
    if (!r)
        return code;
    const uint8_t* p = vm_span(lo32(r4), 24);
    m2_attr_set member{};
    if (!p || m2_merge_bin_attrs(member, vm_be32_at(p + 16), vm_be32_at(p + 20))) {
        delete r;
        return M2_ERR_INVALID;
    }
    // The title's first eight bytes go out unchanged, without a byte swap.
    relm_bytes body(p, p + 8);
    m2_attrs_to_wire(body, member);
    return send_tracked(r, RELM_JOIN, body, on_joined);
}

NP_M2_HANDLER(sceNpMatching2LeaveRoom)
{
    (void)r7, (void)r8, (void)r9, (void)r10;
    std::lock_guard<std::mutex> g(m2_lock());
    uint32_t code = 0;
    m2_request* r = room_request_locked(r3, r4, r5, r6, 0x0103, &code);
    if (!r)
        return code;
    const uint8_t* p = vm_span(lo32(r4), 8);
    if (!p) {
        delete r;
        return M2_ERR_INVALID;
    }
    // The room stays joined for now; on_done ends it when the answer arrives.
    return send_tracked(r, RELM_LEAVE, relm_bytes(p, p + 8), on_done);
}

NP_M2_HANDLER(sceNpMatching2KickoutRoomMember)
{
    (void)r7, (void)r8, (void)r9, (void)r10;
    std::lock_guard<std::mutex> g(m2_lock());
    uint32_t code = 0;
    m2_request* r = room_request_locked(r3, r4, r5, r6, 0x0105, &code);
    if (!r)
        return code;
    const uint8_t* p = vm_span(lo32(r4), 10);
    if (!p) {
        delete r;
        return M2_ERR_INVALID;
    }
    // Ten bytes are copied as they stand. The member table is not touched here or by the answer;
    // on_member_left takes the member out when that push comes.
    return send_tracked(r, RELM_KICK, relm_bytes(p, p + 10), on_done);
}

NP_M2_HANDLER(sceNpMatching2SetRoomDataExternal)
{
    (void)r7, (void)r8, (void)r9, (void)r10;
    std::lock_guard<std::mutex> g(m2_lock());
    if (const uint32_t code = m2_check_request_locked(ctx_of(r3)))
        return code;
    m2_context& c = *m2_ctx_locked(ctx_of(r3));
    const uint8_t* p = lo32(r4) ? vm_span(lo32(r4), 32) : nullptr;
    // Both conditions are checked before the request record is made, so these failures have
    // nothing to free.
    if (!p || !c.room.joined)
        return M2_ERR_INVALID;
    // The arrays are checked before the set changes, then merged in order.
    m2_attr_set set = c.room.external;
    if (m2_merge_int_attrs(set, vm_be32_at(p + 8), vm_be32_at(p + 12)) ||
        m2_merge_bin_attrs(set, vm_be32_at(p + 16), vm_be32_at(p + 20)) ||
        m2_merge_bin_attrs(set, vm_be32_at(p + 24), vm_be32_at(p + 28)))
        return M2_ERR_INVALID;
    m2_request* r = m2_op_new_locked(ctx_of(r3), 0x0004, lo32(r5), lo32(r6));
    // The merged set counts locally at once, so another call made before the answer builds on it.
    // The body carries the whole set, not just the attributes passed in.
    c.room.external = set;
    return send_tracked(r, RELM_SET_DATA, room_data_body(c.room.room_id, 0, set), on_done);
}

NP_M2_HANDLER(sceNpMatching2SetRoomDataInternal)
{
    (void)r7, (void)r8, (void)r9, (void)r10;
    std::lock_guard<std::mutex> g(m2_lock());
    if (const uint32_t code = m2_check_request_locked(ctx_of(r3)))
        return code;
    m2_context& c = *m2_ctx_locked(ctx_of(r3));
    const uint8_t* p = lo32(r4) ? vm_span(lo32(r4), 24) : nullptr;
    if (!p || !c.room.joined)
        return M2_ERR_INVALID;
    m2_attr_set set = c.room.internal;
    const uint32_t n_attrs = vm_be32_at(p + 20);
    if (m2_merge_bin_attrs(set, vm_be32_at(p + 16), n_attrs))
        return M2_ERR_INVALID;
    m2_request* r = m2_op_new_locked(ctx_of(r3), 0x0109, lo32(r5), lo32(r6));
    const uint32_t filter = vm_be32_at(p + 8), attrs = vm_be32_at(p + 12);
    // Saved before the flags change, for the event that on_done raises.
    r->prev_flags = c.room.flags;
    if (filter) {
        // Only bits in the filter change. With flags 0x0F, filter 0x3C and new bits 0x30, the kept
        // part is 0x03 and the result 0x33.
        c.room.flags = (c.room.flags & ~filter) | (attrs & filter);
        r->flags_changed = c.room.flags != r->prev_flags;
        relm_bytes flags(4);
        relm_put32(flags.data(), c.room.flags);
        // Sent with no callback: its answer is dropped and it holds no
        // pending entry of the relay client.
        const relm_bytes body = relm_room_data_build({c.room.room_id, 2, flags});
        m2_relay_request(RELM_SET_DATA, body.data(), static_cast<uint32_t>(body.size()), nullptr, nullptr);
    }
    // Set by the number of attributes passed in, not by comparing their values.
    r->attrs_changed = n_attrs != 0;
    c.room.internal = set;
    // Sent even when no attributes were given, because this is the message whose answer completes
    // the request; the flags message above has no callback.
    return send_tracked(r, RELM_SET_DATA, room_data_body(c.room.room_id, 1, set), on_done);
}

NP_M2_HANDLER(sceNpMatching2SendRoomMessage)
{
    (void)r7, (void)r8, (void)r9, (void)r10;
    std::lock_guard<std::mutex> g(m2_lock());
    if (const uint32_t code = m2_check_request_locked(ctx_of(r3)))
        return code;
    const uint8_t* p = lo32(r4) ? vm_span(lo32(r4), 28) : nullptr;
    if (!p)
        return M2_ERR_INVALID;
    const uint32_t len = vm_be32_at(p + 24), text = vm_be32_at(p + 20);
    if (len > RELM_MAX_ROOM_MESSAGE)
        return M2_ERR_INVALID;
    // An empty message needs no valid text address.
    const uint8_t* bytes = len ? vm_span(text, len) : nullptr;
    if (len && !bytes)
        return M2_ERR_INVALID;
    uint16_t dest[16];
    uint32_t n_dest = 0;
    const uint8_t cast = p[8];
    bool nothing = false;
    // Cast 2 takes a list of member ids, cast 1 a single id at offset 12, and other values send to
    // destination 0.
    if (cast == 2) {
        const uint32_t list = vm_be32_at(p + 12), count = vm_be32_at(p + 16);
        if (!list || !count) {
            nothing = true;
        } else {
            const uint8_t* ids = vm_span(list, uint64_t{count} * 2);
            if (!ids)
                return M2_ERR_INVALID;
            // At most 16 destinations are used, though the whole list must lie in guest memory.
            n_dest = std::min<uint32_t>(count, 16);
            for (uint32_t i = 0; i < n_dest; ++i)
                dest[i] = vm_be16_at(ids + i * 2);
        }
    } else {
        dest[n_dest++] = cast == 1 ? vm_be16_at(p + 12) : 0;
    }
    // Made after the checks, so their failures hand out no request id. With an empty destination
    // list the record is dropped again: the call returns 0, nothing is sent and no callback
    // follows.
    m2_request* r = m2_op_new_locked(ctx_of(r3), 0x0108, lo32(r5), lo32(r6));
    if (nothing) {
        delete r;
        return 0;
    }
    relm_room_message m;
    m.room_id = vm_be64_at(p);
    if (len)
        m.data.assign(bytes, bytes + len);
    // One message goes out per destination, but the title expects one answer. With three
    // destinations the first two are sent without a callback and the third carries the request.
    for (uint32_t i = 0; i + 1 < n_dest; ++i) {
        m.destination = dest[i];
        const relm_bytes body = relm_message_build(m);
        m2_relay_request(RELM_MESSAGE, body.data(), static_cast<uint32_t>(body.size()), nullptr, nullptr);
    }
    // n_dest is at least 1 here, since an empty list has already returned.
    m.destination = dest[n_dest - 1];
    return send_tracked(r, RELM_MESSAGE, relm_message_build(m), on_done);
}
