/*
 * Turns the structures of the relay protocol into big-endian bytes and back, keeping no state
 * between calls. Payload builders append through `writer` to a byte vector, which then goes
 * through a frame writer, as the stream leg builder shows. On the way in, a frame cutter finds one
 * frame and leaves a pointer into the caller's buffer, and the parser for that type checks the
 * length before it reads fixed offsets. Attribute lists and members vary in length, so their
 * readers share a cursor that moves on success. UDP control packets have no frame: they start with
 * a magic and a type byte and use caller-supplied buffers.
 */
#include "runtime/net/relm_wire.h"

#include "runtime/host/host_state.h"

#include <algorithm>
#include <cstring>

HOST_STATE_NONE(relm_wire, "builders and parsers over the caller's spans");

namespace {

// Appends to a vector it only refers to, so a temporary `writer{out}` works as well as a named one
// and several writers can take turns on the same output.
struct writer {
    relm_bytes& out;
    void u8(uint8_t v) { out.push_back(v); }
    void u16(uint16_t v)
    {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    }
    void u32(uint32_t v)
    {
        u16(static_cast<uint16_t>(v >> 16));
        u16(static_cast<uint16_t>(v));
    }
    void u64(uint64_t v)
    {
        u32(static_cast<uint32_t>(v >> 32));
        u32(static_cast<uint32_t>(v));
    }
    // `p` must not point into `out` itself, since the insertion may move the vector's storage
    // while copying. With `n` 0 nothing is appended.
    void bytes(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    // A text field of `width` bytes, zero-padded, cut at the width.
    void text(const std::string& s, size_t width)
    {
        // A 3-character name in a 16-byte field gives 3 bytes and 13 zeros; a 20-character one
        // gives its first 16 bytes and no zero. The field therefore has a constant size, which the
        // fixed offsets in the parsers depend on.
        const size_t n = std::min(s.size(), width);
        bytes(s.data(), n);
        out.insert(out.end(), width - n, 0);
    }
};

// Reads fixed fields; every read checks the span first and fails for good.
struct reader {
    const uint8_t* p;
    size_t n;
    size_t at = 0;
    bool ok = true;
    bool need(size_t k)
    {
        // Testing `at > n` first keeps the subtraction from wrapping, and comparing what is left
        // avoids an overflow in `at + k`. A start position past the end thus counts as a failure.
        if (!ok || at > n || n - at < k)
            ok = false;
        return ok;
    }
    uint8_t u8() { return need(1) ? p[at++] : 0; }
    uint16_t u16()
    {
        if (!need(2))
            return 0;
        // The position moves first, so the value is read from just behind it.
        at += 2;
        return relm_get16(p + at - 2);
    }
    uint32_t u32()
    {
        if (!need(4))
            return 0;
        at += 4;
        return relm_get32(p + at - 4);
    }
    uint64_t u64()
    {
        if (!need(8))
            return 0;
        at += 8;
        return relm_get64(p + at - 8);
    }
    std::string id()
    {
        if (!need(16))
            return {};
        at += 16;
        return relm_get_id(p + at - 16);
    }
    bool ip(uint8_t out[4])
    {
        if (!need(4))
            return false;
        std::memcpy(out, p + at, 4);
        at += 4;
        return true;
    }
};

const uint8_t k_magic[4] = {'R', 'E', 'L', 'M'};

void magic(uint8_t* out, uint8_t type)
{
    std::memcpy(out, k_magic, 4);
    out[4] = type;
}

// The order of the tests matters: `relm_is_control` ensures at least 5 bytes, so `p[4]` is read
// only when it exists. `at_least` covers the type's own fields, and longer packets pass too.
bool is_control_of(const uint8_t* p, size_t n, uint8_t type, size_t at_least)
{
    return n >= at_least && relm_is_control(p, n) && p[4] == type;
}

} // namespace

std::string relm_get_id(const uint8_t* p)
{
    size_t n = 0;
    // Stopping at 16 handles a full-width ID, which has no zero after it. The caller must have
    // checked that 16 bytes are there.
    while (n < 16 && p[n])
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

bool relm_frame_write(relm_bytes& out, uint8_t type, uint32_t id, const void* payload, size_t len)
{
    // Without this limit the length field would wrap, as it also counts the 4 id bytes: 65531 + 4
    // is exactly 65535.
    if (len > RELM_MAX_PAYLOAD)
        return false;
    writer w{out};
    w.u8(type);
    // A 10-byte payload is announced as 14 and the frame takes 17 bytes, because the type and the
    // length field itself are not counted.
    w.u16(static_cast<uint16_t>(len + 4));
    w.u32(id);
    w.bytes(payload, len);
    return true;
}

bool relm_frame_write_reply(relm_bytes& out, uint8_t type, uint32_t id, const void* payload, size_t len)
{
    // Types outside 0xA0 to 0xAF share the request layout and its smaller payload limit.
    if (!relm_is_push(type))
        return relm_frame_write(out, type, id, payload, len);
    // A push has no id to count, so its payload may fill the whole 16-bit length, 4 bytes more
    // than other frames allow. `id` is dropped.
    if (len > 65535)
        return false;
    writer w{out};
    w.u8(type);
    w.u16(static_cast<uint16_t>(len));
    w.bytes(payload, len);
    return true;
}

size_t relm_frame_cut(const uint8_t* data, size_t n, relm_frame* out)
{
    // Zero means "wait for more bytes", and it cannot be mistaken for a frame, since the smallest
    // one takes 3 bytes. `out` is left untouched in that case.
    if (n < 3)
        return 0;
    const size_t len = relm_get16(data + 1);
    // Subtracting 3 cannot wrap after the test above. With a length of 14, the buffer must hold 17
    // bytes before the frame is cut.
    if (n - 3 < len)
        return 0;
    out->type = data[0];
    // The type decides before the length does: a push of 10 bytes keeps all 10 as payload, while
    // another type gives its first 4 to the id and keeps 6. A non-push frame of length 2 has no
    // room for an id, so its 2 bytes become the payload.
    if (!relm_is_push(out->type) && len > 3) {
        out->id = relm_get32(data + 3);
        out->payload = data + 7;
        out->len = len - 4;
    } else {
        out->id = 0;
        out->payload = data + 3;
        out->len = len;
    }
    // The caller advances by this much to reach the next frame. `out->payload` points into `data`,
    // so it must be used before that buffer is moved or released.
    return 3 + len;
}

size_t relm_frame_cut_request(const uint8_t* data, size_t n, relm_frame* out)
{
    if (n < 3)
        return 0;
    const size_t len = relm_get16(data + 1);
    if (n - 3 < len)
        return 0;
    out->type = data[0];
    // Unlike `relm_frame_cut`, the type plays no part here.
    if (len >= 4) {
        out->id = relm_get32(data + 3);
        out->payload = data + 7;
        out->len = len - 4;
    } else {
        out->id = 0;
        // The short body is skipped: the empty payload starts at the end of the frame, and the
        // return value still covers those bytes, so the stream stays aligned on the next frame.
        out->payload = data + 3 + len;
        out->len = 0;
    }
    return 3 + len;
}

relm_bytes relm_login_build(const relm_login& l)
{
    relm_bytes out;
    writer w{out};
    // 12 + 16 + 2 bytes make up `RELM_LOGIN_SIZE`, and the parser finds the ID at 12 and the port
    // at 28.
    w.text(l.comm_id, 12);
    w.text(l.online_id, 16);
    w.u16(l.p2p_port);
    return out;
}

bool relm_login_parse(const uint8_t* p, size_t n, relm_login* out)
{
    if (n < RELM_LOGIN_SIZE)
        return false;
    size_t c = 0;
    // This field is 12 bytes wide, so `relm_get_id` would run on into the online ID when all 12
    // characters are used.
    while (c < 12 && p[c])
        ++c;
    out->comm_id.assign(reinterpret_cast<const char*>(p), c);
    out->online_id = relm_get_id(p + 12);
    out->p2p_port = relm_get16(p + 28);
    return true;
}

relm_bytes relm_login_answer_build(const relm_login_answer& a, size_t size)
{
    relm_bytes out;
    writer w{out};
    w.u32(a.user_id);
    w.bytes(a.public_ip, 4);
    // The sizes are thresholds, each form extending the shorter one: 8 stops after the address, 12
    // adds the token and 13 the relay byte.
    if (size >= 12)
        w.u32(a.token);
    if (size >= 13)
        w.u8(a.relay ? 1 : 0);
    return out;
}

bool relm_login_answer_parse(const uint8_t* p, size_t n, relm_login_answer* out)
{
    // Only the user id and address are required. The reset that follows leaves the token at 0 and
    // the relay flag off when a shorter form arrives.
    if (n < 8)
        return false;
    *out = {};
    out->user_id = relm_get32(p);
    std::memcpy(out->public_ip, p + 4, 4);
    if (n >= 12)
        out->token = relm_get32(p + 8);
    if (n >= 13)
        out->relay = (p[12] & 1) != 0;
    return true;
}

void relm_attrs_write(relm_bytes& out, const std::vector<relm_attr>& attrs)
{
    // An offset is kept rather than a pointer, because appending attributes may reallocate `out`.
    // It also lets a list start anywhere in a payload already begun.
    const size_t count_at = out.size();
    writer w{out};
    w.u16(0);
    size_t taken = 0;
    for (const relm_attr& a : attrs) {
        // Attributes after the sixteenth are dropped, matching what `relm_attrs_read` will take.
        if (taken == RELM_MAX_ATTRS)
            break;
        ++taken;
        w.u16(a.id);
        w.u8(a.kind);
        // Any kind but binary reads as an integer, so it is written as one.
        if (a.kind == 1) {
            const size_t len = std::min(a.data.size(), RELM_MAX_ATTR_DATA);
            w.u16(static_cast<uint16_t>(len));
            w.bytes(a.data.data(), len);
        } else {
            w.u32(a.value);
        }
    }
    // Fills in the placeholder with the bytes that follow it. One integer attribute takes 2 + 1 +
    // 4 bytes, so the count is 7. Sixteen binary ones of 256 bytes come to 16 * 261 = 4176, well
    // inside 16 bits.
    relm_put16(out.data() + count_at, static_cast<uint16_t>(out.size() - count_at - 2));
}

bool relm_attrs_read(const uint8_t* p, size_t n, size_t* at, std::vector<relm_attr>* out)
{
    out->clear();
    if (*at > n || n - *at < 2)
        return false;
    // The count is in bytes, not in attributes.
    const size_t bytes = relm_get16(p + *at);
    const size_t start = *at + 2;
    if (n - start < bytes)
        return false;
    *at = start + bytes;
    const uint8_t* q = p + start;
    size_t i = 0;
    // `i` never passes `bytes`, so the subtraction cannot wrap. With a count of 10 holding one
    // integer attribute and 3 stray bytes, the first pass uses 7, the second finds 3 where 7 are
    // needed and stops, and the call still succeeds with one attribute.
    while (out->size() < RELM_MAX_ATTRS && bytes - i >= 3) {
        relm_attr a;
        a.id = relm_get16(q + i);
        a.kind = q[i + 2];
        if (a.kind == 1) {
            if (bytes - i < 5)
                break;
            const size_t len = relm_get16(q + i + 3);
            // An oversized or cut-off binary attribute ends the list, keeping those already read.
            if (len > RELM_MAX_ATTR_DATA || bytes - i - 5 < len)
                break;
            a.data.assign(q + i + 5, q + i + 5 + len);
            i += 5 + len;
        } else {
            if (bytes - i < 7)
                break;
            a.value = relm_get32(q + i + 3);
            i += 7;
        }
        out->push_back(std::move(a));
    }
    return true;
}

void relm_member_write(relm_bytes& out, const relm_member& m)
{
    writer w{out};
    w.u16(m.member_id);
    w.u32(m.user_id);
    w.text(m.online_id, 16);
    w.bytes(m.ip, 4);
    w.u16(m.port);
    // A filler byte that `relm_member_read` reads and discards; it brings the fixed part to 29
    // bytes.
    w.u8(0);
    relm_attrs_write(out, m.attrs);
}

bool relm_member_read(const uint8_t* p, size_t n, size_t* at, relm_member* out)
{
    // 29 fixed bytes and the 2-byte count of the attribute list. Once this passes, none of the
    // reads below can fail, which is why `r.ok` is not tested.
    if (*at > n || n - *at < 31)
        return false;
    reader r{p, n, *at};
    out->member_id = r.u16();
    out->user_id = r.u32();
    out->online_id = r.id();
    r.ip(out->ip);
    out->port = r.u16();
    r.u8();
    // A local cursor is used so that `*at` stays put on failure. The fields of `out` read so far
    // are overwritten even then.
    size_t list = r.at;
    if (!relm_attrs_read(p, n, &list, &out->attrs))
        return false;
    *at = list;
    return true;
}

relm_bytes relm_create_join_build(const relm_create_join& c)
{
    relm_bytes out;
    writer w{out};
    w.u8(c.max_slots);
    w.u32(c.flags);
    // The three lists carry no label, so their order here is the only thing that tells them apart;
    // the parser must read them in the same order.
    relm_attrs_write(out, c.external);
    relm_attrs_write(out, c.internal);
    relm_attrs_write(out, c.member);
    return out;
}

bool relm_create_join_parse(const uint8_t* p, size_t n, relm_create_join* out)
{
    reader r{p, n};
    out->max_slots = r.u8();
    out->flags = r.u32();
    if (!r.ok)
        return false;
    size_t at = r.at;
    // Each call starts where the previous one left `at`, and the chain stops at the first failure,
    // with earlier lists already stored in `out`.
    return relm_attrs_read(p, n, &at, &out->external) && relm_attrs_read(p, n, &at, &out->internal) &&
           relm_attrs_read(p, n, &at, &out->member);
}

relm_bytes relm_join_build(const relm_join& j)
{
    relm_bytes out;
    writer{out}.u64(j.room_id);
    relm_attrs_write(out, j.member);
    return out;
}

bool relm_join_parse(const uint8_t* p, size_t n, relm_join* out)
{
    if (n < 8)
        return false;
    out->room_id = relm_get64(p);
    size_t at = 8;
    return relm_attrs_read(p, n, &at, &out->member);
}

relm_bytes relm_room_build(const relm_room& r)
{
    relm_bytes out;
    writer w{out};
    w.u64(r.room_id);
    w.u16(r.own_member);
    w.u16(r.owner_member);
    w.u8(r.max_slots);
    w.u32(r.flags);
    relm_attrs_write(out, r.external);
    relm_attrs_write(out, r.internal);
    // The count is one byte, and the loop below stops at the same 255, so the count and the
    // members written agree.
    w.u8(static_cast<uint8_t>(std::min<size_t>(r.members.size(), 255)));
    for (size_t i = 0; i < r.members.size() && i < 255; ++i)
        relm_member_write(out, r.members[i]);
    return out;
}

bool relm_room_parse(const uint8_t* p, size_t n, relm_room* out)
{
    // The fixed head is 8 + 2 + 2 + 1 + 4 = 17 bytes, so the reads below cannot fail after this
    // test.
    if (n <= 16)
        return false;
    reader r{p, n};
    out->room_id = r.u64();
    out->own_member = r.u16();
    out->owner_member = r.u16();
    out->max_slots = r.u8();
    out->flags = r.u32();
    size_t at = r.at;
    // `at >= n` guards the member count byte, which must follow the two lists even when the room
    // has no members.
    if (!relm_attrs_read(p, n, &at, &out->external) || !relm_attrs_read(p, n, &at, &out->internal) || at >= n)
        return false;
    const size_t count = p[at++];
    out->members.clear();
    for (size_t i = 0; i < count; ++i) {
        relm_member m;
        if (!relm_member_read(p, n, &at, &m))
            return false;
        // Members past the sixteenth are still parsed, so one that is cut off fails the whole
        // room, but they are not kept.
        if (out->members.size() < 16)
            out->members.push_back(std::move(m));
    }
    return true;
}

relm_bytes relm_search_build(const std::vector<relm_room_record>& rooms)
{
    relm_bytes out;
    writer w{out};
    // Two leading bytes that `relm_search_parse` skips, which is why it finds the count at offset
    // 2.
    w.u16(0);
    w.u16(static_cast<uint16_t>(std::min<size_t>(rooms.size(), 0xFFFF)));
    for (const relm_room_record& r : rooms) {
        w.u64(r.room_id);
        w.text(r.owner_id, 16);
        w.u8(r.members);
        w.u8(r.max_slots);
        w.u32(r.flags);
        relm_attrs_write(out, r.external);
    }
    return out;
}

std::vector<relm_room_record> relm_search_parse(const uint8_t* p, size_t n)
{
    std::vector<relm_room_record> rooms;
    // A record's head is 30 bytes and its list's count 2: a room with no
    // attributes takes 32 bytes, so 36 bytes hold one.
    if (n < 36)
        return rooms;
    const size_t count = relm_get16(p + 2);
    size_t at = 4;
    // `at` never exceeds `n`, because `relm_attrs_read` only succeeds with a list ending inside
    // the span. A count larger than the records present just ends the loop.
    while (rooms.size() < count && n - at >= 32) {
        relm_room_record r;
        r.room_id = relm_get64(p + at);
        r.owner_id = relm_get_id(p + at + 8);
        r.members = p[at + 24];
        r.max_slots = p[at + 25];
        r.flags = relm_get32(p + at + 26);
        size_t list = at + 30;
        // A damaged list drops its own room and all after it, since the start of the next record
        // is no longer known. Rooms already read are returned.
        if (!relm_attrs_read(p, n, &list, &r.external))
            break;
        at = list;
        rooms.push_back(std::move(r));
    }
    return rooms;
}

relm_bytes relm_room_data_build(const relm_room_data& d)
{
    relm_bytes out;
    writer w{out};
    w.u64(d.room_id);
    w.u8(d.kind);
    w.u16(static_cast<uint16_t>(d.data.size()));
    w.bytes(d.data.data(), d.data.size());
    return out;
}

bool relm_room_data_parse(const uint8_t* p, size_t n, relm_room_data* out)
{
    // 8 bytes of room id, 1 of kind and 2 of length come before the data. Bytes beyond the
    // announced length are ignored.
    if (n < 11)
        return false;
    const size_t len = relm_get16(p + 9);
    if (n - 11 < len)
        return false;
    out->room_id = relm_get64(p);
    out->kind = p[8];
    out->data.assign(p + 11, p + 11 + len);
    return true;
}

relm_bytes relm_message_build(const relm_room_message& m)
{
    relm_bytes out;
    writer w{out};
    w.u64(m.room_id);
    w.u16(m.destination);
    // Longer messages are cut to the limit without any sign to the caller.
    const size_t len = std::min(m.data.size(), RELM_MAX_ROOM_MESSAGE);
    w.u16(static_cast<uint16_t>(len));
    w.bytes(m.data.data(), len);
    return out;
}

bool relm_message_parse(const uint8_t* p, size_t n, relm_room_message* out)
{
    if (n < 12)
        return false;
    const size_t len = relm_get16(p + 10);
    if (n - 12 < len)
        return false;
    out->room_id = relm_get64(p);
    // The request layout has no sender field, so this clears any value left in a reused structure.
    out->source = 0;
    out->destination = relm_get16(p + 8);
    out->data.assign(p + 12, p + 12 + len);
    return true;
}

relm_bytes relm_message_push_build(const relm_room_message& m)
{
    relm_bytes out;
    writer w{out};
    w.u64(m.room_id);
    w.u16(m.source);
    w.u16(m.destination);
    w.u16(static_cast<uint16_t>(m.data.size()));
    w.bytes(m.data.data(), m.data.size());
    return out;
}

bool relm_message_push_parse(const uint8_t* p, size_t n, relm_room_message* out)
{
    // Two bytes longer than the request head: the source sits at offset 8 and moves the
    // destination to 10 and the length to 12.
    if (n < 14)
        return false;
    const size_t len = relm_get16(p + 12);
    if (n - 14 < len)
        return false;
    out->room_id = relm_get64(p);
    out->source = relm_get16(p + 8);
    out->destination = relm_get16(p + 10);
    out->data.assign(p + 14, p + 14 + len);
    return true;
}

relm_bytes relm_member_left_build(const relm_member_left& m)
{
    relm_bytes out;
    writer w{out};
    w.u64(m.room_id);
    w.u16(m.member_id);
    w.u16(m.new_owner);
    return out;
}

bool relm_member_left_parse(const uint8_t* p, size_t n, relm_member_left* out)
{
    if (n < 12)
        return false;
    out->room_id = relm_get64(p);
    out->member_id = relm_get16(p + 8);
    out->new_owner = relm_get16(p + 10);
    return true;
}

relm_bytes relm_member_joined_build(uint64_t room_id, const relm_member& m)
{
    relm_bytes out;
    writer{out}.u64(room_id);
    relm_member_write(out, m);
    return out;
}

bool relm_member_joined_parse(const uint8_t* p, size_t n, uint64_t* room_id, relm_member* out)
{
    if (n < 8)
        return false;
    *room_id = relm_get64(p);
    // The member starts right after the room id and is read with the same routine as those in a
    // room.
    size_t at = 8;
    return relm_member_read(p, n, &at, out);
}

relm_bytes relm_room_id_build(uint64_t room_id)
{
    relm_bytes out;
    writer{out}.u64(room_id);
    return out;
}

bool relm_room_id_parse(const uint8_t* p, size_t n, uint64_t* room_id)
{
    if (n < 8)
        return false;
    *room_id = relm_get64(p);
    return true;
}

relm_bytes relm_kick_build(uint64_t room_id, uint16_t member_id)
{
    relm_bytes out;
    writer w{out};
    w.u64(room_id);
    w.u16(member_id);
    return out;
}

bool relm_kick_parse(const uint8_t* p, size_t n, uint64_t* room_id, uint16_t* member_id)
{
    if (n < 10)
        return false;
    *room_id = relm_get64(p);
    *member_id = relm_get16(p + 8);
    return true;
}

relm_bytes relm_stream_push_build(uint32_t stream_id, uint32_t from_user)
{
    relm_bytes out;
    writer w{out};
    w.u32(stream_id);
    w.u32(from_user);
    return out;
}

bool relm_stream_push_parse(const uint8_t* p, size_t n, uint32_t* stream_id, uint32_t* from_user)
{
    if (n < 8)
        return false;
    *stream_id = relm_get32(p);
    *from_user = relm_get32(p + 4);
    return true;
}

relm_bytes relm_route_hint_build(uint32_t user_id, uint8_t flags)
{
    // Starts with the 8 zero bytes already in place; the writer appends behind them, so the user
    // id lands at 8, the flags at 12 and the body takes 13 bytes.
    relm_bytes out(8, 0);
    writer w{out};
    w.u32(user_id);
    w.u8(flags);
    return out;
}

bool relm_route_hint_parse(const uint8_t* p, size_t n, uint32_t* user_id, uint8_t* flags)
{
    if (n <= 12)
        return false;
    *user_id = relm_get32(p + 8);
    *flags = p[12];
    return true;
}

relm_bytes relm_score_record_build(const relm_score_record& r)
{
    relm_bytes out;
    writer w{out};
    w.u32(r.board);
    w.u8(0);
    // The signed score travels as its 64-bit pattern: -1 goes out as eight 0xFF bytes and the
    // parser's cast brings it back.
    w.u64(static_cast<uint64_t>(r.score));
    const size_t len = std::min<size_t>(r.comment.size(), 63);
    w.u16(static_cast<uint16_t>(len));
    w.bytes(r.comment.data(), len);
    return out;
}

bool relm_score_record_parse(const uint8_t* p, size_t n, relm_score_record* out)
{
    if (n < 15)
        return false;
    const size_t len = relm_get16(p + 13);
    // A comment over 63 bytes is refused here rather than cut, although the builder cuts it. `out`
    // is not touched on failure.
    if (len > 63 || n - 15 < len)
        return false;
    out->board = relm_get32(p);
    out->score = static_cast<int64_t>(relm_get64(p + 5));
    out->comment.assign(reinterpret_cast<const char*>(p + 15), len);
    return true;
}

relm_bytes relm_u32_build(uint32_t v)
{
    relm_bytes out;
    writer{out}.u32(v);
    return out;
}

bool relm_u32_parse(const uint8_t* p, size_t n, uint32_t* v)
{
    if (n < 4)
        return false;
    *v = relm_get32(p);
    return true;
}

relm_bytes relm_range_build(const relm_range& r)
{
    relm_bytes out;
    writer w{out};
    w.u32(r.board);
    // Rank 0 is sent as 1, so a request never starts below the first rank. The parser passes on
    // whatever rank and count arrive.
    w.u32(r.first_rank == 0 ? 1 : r.first_rank);
    w.u8(0);
    w.u8(std::min<uint8_t>(r.count, 100));
    return out;
}

bool relm_range_parse(const uint8_t* p, size_t n, relm_range* out)
{
    if (n < 10)
        return false;
    out->board = relm_get32(p);
    out->first_rank = relm_get32(p + 4);
    out->count = p[9];
    return true;
}

relm_bytes relm_by_ids_build(const relm_by_ids& r)
{
    relm_bytes out;
    writer w{out};
    w.u32(r.board);
    w.u8(0);
    const size_t count = std::min<size_t>(r.ids.size(), 100);
    w.u8(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i)
        w.text(r.ids[i], 16);
    return out;
}

bool relm_by_ids_parse(const uint8_t* p, size_t n, relm_by_ids* out)
{
    if (n < 6)
        return false;
    const size_t count = p[5];
    // Counts how many whole IDs fit: a 40-byte body has 34 bytes after the head, enough for 2, so
    // a count of 3 is refused.
    if ((n - 6) / 16 < count)
        return false;
    out->board = relm_get32(p);
    out->ids.clear();
    for (size_t i = 0; i < count; ++i)
        out->ids.push_back(relm_get_id(p + 6 + 16 * i));
    return true;
}

relm_bytes relm_ranking_build(const relm_ranking& r)
{
    relm_bytes out;
    writer w{out};
    w.u32(r.total);
    w.u16(static_cast<uint16_t>(r.entries.size()));
    for (const relm_rank_entry& e : r.entries) {
        w.u32(e.rank);
        w.text(e.online_id, 16);
        w.u64(static_cast<uint64_t>(e.score));
        // The comment sits in the middle of the entry, so its length decides where the date is.
        // Each entry takes 38 bytes plus the comment.
        const size_t len = std::min<size_t>(e.comment.size(), 63);
        w.u16(static_cast<uint16_t>(len));
        w.bytes(e.comment.data(), len);
        w.u64(e.date);
    }
    return out;
}

bool relm_ranking_parse(const uint8_t* p, size_t n, relm_ranking* out)
{
    if (n < 6)
        return false;
    out->total = relm_get32(p);
    const size_t count = relm_get16(p + 4);
    out->entries.clear();
    size_t at = 6;
    while (out->entries.size() < count && n - at >= 30) {
        const size_t len = relm_get16(p + at + 28);
        // The loop condition guarantees the 30 bytes up to the comment; this covers the comment
        // and the 8-byte date after it. With a 10-byte comment, 18 more bytes are needed and `at`
        // then moves by 48.
        if (n - at - 30 < len + 8)
            break;
        relm_rank_entry e;
        e.rank = relm_get32(p + at);
        e.online_id = relm_get_id(p + at + 4);
        e.score = static_cast<int64_t>(relm_get64(p + at + 20));
        e.comment.assign(reinterpret_cast<const char*>(p + at + 30), len);
        e.date = relm_get64(p + at + 30 + len);
        out->entries.push_back(std::move(e));
        at += 38 + len;
    }
    // An entry that is cut off ends the list but not the parse, so `entries` may hold fewer than
    // the announced count.
    return true;
}

bool relm_is_control(const uint8_t* p, size_t n)
{
    return n >= 5 && std::memcmp(p, k_magic, 4) == 0;
}

// The magic and type fill bytes 0 to 4, so the fields start at 5: user id, token at 9, local
// address at 13, 17 bytes in all.
void relm_probe_write(uint8_t out[RELM_PROBE_SIZE], uint32_t user_id, uint32_t token, const uint8_t local_ip[4])
{
    magic(out, RELM_UDP_PROBE);
    relm_put32(out + 5, user_id);
    relm_put32(out + 9, token);
    std::memcpy(out + 13, local_ip, 4);
}

bool relm_probe_parse(const uint8_t* p, size_t n, uint32_t* user_id, uint32_t* token, uint8_t local_ip[4])
{
    if (!is_control_of(p, n, RELM_UDP_PROBE, RELM_PROBE_SIZE))
        return false;
    *user_id = relm_get32(p + 5);
    *token = relm_get32(p + 9);
    std::memcpy(local_ip, p + 13, 4);
    return true;
}

size_t relm_probe_answer_write(uint8_t* out, size_t cap, const uint8_t ip[4], uint16_t port)
{
    // 11 is 5 bytes of magic and type, 4 of address and 2 of port. Nothing is written when the
    // buffer is too small.
    if (cap < 11)
        return 0;
    magic(out, RELM_UDP_PROBE_ANSWER);
    std::memcpy(out + 5, ip, 4);
    relm_put16(out + 9, port);
    return 11;
}

bool relm_probe_answer_parse(const uint8_t* p, size_t n, uint8_t ip[4], uint16_t* port)
{
    if (!is_control_of(p, n, RELM_UDP_PROBE_ANSWER, 11))
        return false;
    std::memcpy(ip, p + 5, 4);
    *port = relm_get16(p + 9);
    return true;
}

void relm_punch_write(uint8_t out[RELM_PUNCH_SIZE], uint32_t user_id)
{
    magic(out, RELM_UDP_PUNCH);
    relm_put32(out + 5, user_id);
}

bool relm_punch_parse(const uint8_t* p, size_t n, uint32_t* user_id)
{
    if (!is_control_of(p, n, RELM_UDP_PUNCH, RELM_PUNCH_SIZE))
        return false;
    *user_id = relm_get32(p + 5);
    return true;
}

size_t relm_relay_wrap(uint8_t* out, size_t cap, uint32_t user_id, uint32_t token, uint32_t target,
                       const void* data, size_t len)
{
    // The first test keeps the subtraction from wrapping, and comparing the remaining room with
    // `len` avoids an overflow in the sum.
    if (cap < RELM_RELAY_HEAD || cap - RELM_RELAY_HEAD < len)
        return 0;
    magic(out, RELM_UDP_RELAY);
    relm_put32(out + 5, user_id);
    relm_put32(out + 9, token);
    relm_put32(out + 13, target);
    // `memcpy` needs valid pointers even for zero bytes, so the guard allows a null `data` with
    // `len` 0.
    if (len)
        std::memcpy(out + RELM_RELAY_HEAD, data, len);
    return RELM_RELAY_HEAD + len;
}

bool relm_relay_wrapped_parse(const uint8_t* p, size_t n, uint32_t* user_id, uint32_t* token, uint32_t* target,
                              const uint8_t** inner, size_t* inner_len)
{
    // Both relay directions use the same type byte, and a wrapped packet is also long enough for
    // `relm_relay_unwrap`. The receiver must therefore choose the parser by the direction of the
    // packet, not by its contents.
    if (!is_control_of(p, n, RELM_UDP_RELAY, RELM_RELAY_HEAD))
        return false;
    *user_id = relm_get32(p + 5);
    *token = relm_get32(p + 9);
    *target = relm_get32(p + 13);
    *inner = p + RELM_RELAY_HEAD;
    *inner_len = n - RELM_RELAY_HEAD;
    return true;
}

size_t relm_relay_deliver_write(uint8_t* out, size_t cap, uint32_t source, const void* data, size_t len)
{
    if (cap < RELM_RELAY_HEAD_IN || cap - RELM_RELAY_HEAD_IN < len)
        return 0;
    // Only the source follows the type here, so the data begins at byte 9 instead of 17.
    magic(out, RELM_UDP_RELAY);
    relm_put32(out + 5, source);
    if (len)
        std::memcpy(out + RELM_RELAY_HEAD_IN, data, len);
    return RELM_RELAY_HEAD_IN + len;
}

bool relm_relay_unwrap(const uint8_t* p, size_t n, uint32_t* source, const uint8_t** inner, size_t* inner_len)
{
    if (!is_control_of(p, n, RELM_UDP_RELAY, RELM_RELAY_HEAD_IN))
        return false;
    *source = relm_get32(p + 5);
    *inner = p + RELM_RELAY_HEAD_IN;
    *inner_len = n - RELM_RELAY_HEAD_IN;
    return true;
}

relm_bytes relm_leg_frame_build(const relm_leg& l)
{
    relm_bytes payload;
    writer w{payload};
    w.u32(l.user_id);
    w.u32(l.token);
    w.u32(l.target);
    // A connect payload is 14 bytes with the port and any other leg's is 12, far below the frame
    // limit, so the frame writer's result needs no test.
    if (l.type == RELM_STREAM_CONNECT)
        w.u16(l.target_port);
    relm_bytes out;
    relm_frame_write(out, l.type, 1, payload.data(), payload.size());
    return out;
}

bool relm_leg_parse(uint8_t type, const uint8_t* p, size_t n, relm_leg* out)
{
    // `need` also filters the type: anything but connect or accept gives 0 and is refused. `p` is
    // the payload already cut from its frame, which is why the type comes in separately.
    const size_t need = type == RELM_STREAM_CONNECT ? 14 : type == RELM_STREAM_ACCEPT ? 12 : 0;
    if (need == 0 || n < need)
        return false;
    out->type = type;
    out->user_id = relm_get32(p);
    out->token = relm_get32(p + 4);
    out->target = relm_get32(p + 8);
    out->target_port = type == RELM_STREAM_CONNECT ? relm_get16(p + 12) : 0;
    return true;
}
