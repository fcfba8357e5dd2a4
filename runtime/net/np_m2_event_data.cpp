// Matching2's answer data: the reply builder, the event store and the copy
// into the title's buffer.
#include "runtime/net/np_m2_event_data.h"

#include "runtime/host/host_state.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstring>

namespace {

// Builds Matching2 replies as flat big-endian blocks and keeps them until the title fetches them
// by key. The rb_ functions grow a byte vector and refer to places in it by offset, since growth
// can move the bytes; each embedded pointer is stored as an offset and its position recorded.
// Storing swaps the finished reply into a ring of slots chosen by key. Fetching copies it out and
// adds the guest buffer's address to every recorded pointer that fits. One mutex guards storing,
// fetching and setting the key counter.
struct event_slot {
    uint32_t key;
    std::vector<uint8_t> data;
    std::vector<uint32_t> ptrs;
};

std::mutex s_lock;
event_slot s_events[M2_EVENT_SLOTS];
uint32_t s_next_key = 1;

constexpr uint32_t k_user_info = 44;
constexpr uint32_t k_member_data = 88;
constexpr uint32_t k_room_internal = 72;

// Capacity at least doubles, so many small additions cause few reallocations. With 1024 reserved,
// a need of 3000 goes through 2048 to 4096.
void reserve_grown(std::vector<uint8_t>& v, size_t need)
{
    if (need <= v.capacity())
        return;
    size_t cap = v.capacity() ? v.capacity() * 2 : 1024;
    while (cap < need)
        cap *= 2;
    v.reserve(cap);
}

void events_reset()
{
    for (event_slot& s : s_events) {
        s.key = 0;
        // Swapping with an empty vector gives the memory back, which clear() would not.
        std::vector<uint8_t>().swap(s.data);
        std::vector<uint32_t>().swap(s.ptrs);
    }
    s_next_key = 1;
}

} // namespace

void m2_reply::put16(uint32_t at, uint16_t v)
{
    data[at] = static_cast<uint8_t>(v >> 8);
    data[at + 1] = static_cast<uint8_t>(v);
}

void m2_reply::put32(uint32_t at, uint32_t v)
{
    vm_put_be32(&data[at], v);
}

void m2_reply::put64(uint32_t at, uint64_t v)
{
    vm_put_be64(&data[at], v);
}

// Rounds the end up to the alignment and returns that offset: at size 45 with alignment 8 the
// block starts at 48. New bytes and padding are zero, and callers rely on this for the fields they
// leave unset.
uint32_t rb_alloc(m2_reply& b, uint32_t size, uint32_t align)
{
    const uint32_t at = (b.size() + align - 1) / align * align;
    reserve_grown(b.data, size_t{at} + size);
    b.data.resize(size_t{at} + size);
    return at;
}

uint32_t rb_append(m2_reply& b, const void* src, uint32_t size, uint32_t align)
{
    const uint32_t at = (b.size() + align - 1) / align * align;
    reserve_grown(b.data, size_t{at} + size);
    // The padding is added first so that the insert starts exactly at the aligned offset.
    b.data.resize(at);
    const uint8_t* p = static_cast<const uint8_t*>(src);
    b.data.insert(b.data.end(), p, p + size);
    return at;
}

void rb_reserve(m2_reply& b, uint32_t bytes)
{
    reserve_grown(b.data, bytes);
}

// Record a field once only: the fetch adds the buffer address for every entry, so a duplicate
// would shift the pointer twice.
void rb_ptr(m2_reply& b, uint32_t field, uint32_t target)
{
    if (b.ptrs.capacity() == 0)
        b.ptrs.reserve(32);
    b.ptrs.push_back(field);
    b.put32(field, target);
}

void rb_userinfo(m2_reply& b, uint32_t at, const char* online_id)
{
    // An ID of 16 characters needs no terminator here. The separate 48-byte copy is zero-filled,
    // so it always ends in a zero.
    const size_t n = strnlen(online_id, 16);
    std::memcpy(&b.data[at], online_id, n);
    const uint32_t name = rb_alloc(b, 48, 4);
    std::memcpy(&b.data[name], online_id, n);
    rb_ptr(b, at + 36, name);
    rb_ptr(b, at + 40, rb_alloc(b, 128, 4));
}

// Counts the matching attributes, then allocates their array in one piece before any data, so the
// entries stay contiguous. Kind 0 entries take 8 bytes with the value inline; others take 12 with
// id, data pointer and length at 0, 4 and 8. Three of the latter need 36 bytes.
uint32_t rb_attrs(m2_reply& b, const m2_attr* attrs, uint32_t n, uint8_t kind, uint32_t* count)
{
    uint32_t taken = 0;
    for (uint32_t i = 0; i < n; ++i)
        taken += attrs[i].kind == kind;
    *count = taken;
    // Callers read 0 as no array and leave their pointer field at zero.
    if (taken == 0)
        return 0;
    const uint32_t each = kind == 0 ? 8 : 12;
    const uint32_t array = rb_alloc(b, taken * each, 4);
    uint32_t at = array;
    for (uint32_t i = 0; i < n; ++i) {
        const m2_attr& a = attrs[i];
        if (a.kind != kind)
            continue;
        b.put16(at, a.id);
        if (kind == 0) {
            b.put32(at + 4, a.value);
        } else {
            // Empty data still gets a byte of its own, so its pointer is never 0.
            const uint32_t data = rb_alloc(b, std::max<uint32_t>(a.len, 1), 4);
            std::memcpy(&b.data[data], a.data, a.len);
            rb_ptr(b, at + 4, data);
            b.put32(at + 8, a.len);
        }
        at += each;
    }
    return array;
}

uint32_t rb_member(m2_reply& b, const m2_room& room, const m2_member& m)
{
    const uint32_t at = rb_alloc(b, k_member_data, 8);
    // The user information fills bytes 4 to 47 of the member, just short of the join time at 48.
    rb_userinfo(b, at + 4, m.online_id);
    b.put64(at + 48, m.join_us);
    b.put16(at + 56, m.member_id);
    b.put32(at + 60, m.member_id == room.owner_member ? 0x80000000u : 0);
    b.put8(at + 72, 2);
    uint32_t count = 0;
    const uint32_t attrs = rb_attrs(b, m.attrs.attrs, m.attrs.count, 1, &count);
    if (attrs)
        rb_ptr(b, at + 76, attrs);
    b.put32(at + 80, count);
    return at;
}

uint32_t rb_room_internal(m2_reply& b, const m2_room& room)
{
    const uint32_t at = rb_alloc(b, k_room_internal, 8);
    b.put16(at, 1);
    b.put32(at + 4, 1);
    b.put64(at + 16, room.room_id);
    b.put32(at + 32, room.max_slots);
    b.put32(at + 40, room.member_count);
    b.put32(at + 60, room.flags);
    uint32_t prev = 0;
    for (uint32_t i = 0; i < room.member_count; ++i) {
        const m2_member& m = room.members[i];
        const uint32_t md = rb_member(b, room, m);
        // Members form a linked list: the room's field at 36 points to the first, and each
        // member's word at offset 0 points to the next. The last one keeps the zero from its
        // allocation, which ends the list.
        rb_ptr(b, i == 0 ? at + 36 : prev, md);
        // The own and owner fields point into the same list, so no member is written twice, and
        // both may name one member.
        if (m.member_id == room.own_member)
            rb_ptr(b, at + 44, md);
        if (m.member_id == room.owner_member)
            rb_ptr(b, at + 48, md);
        prev = md;
    }
    uint32_t count = 0;
    const uint32_t attrs = rb_attrs(b, room.internal.attrs, room.internal.count, 1, &count);
    if (attrs)
        rb_ptr(b, at + 64, attrs);
    b.put32(at + 68, count);
    return at;
}

std::mutex& m2_lock()
{
    return s_lock;
}

// The caller must hold m2_lock(). Calling m2_store_event while holding it would lock the same
// mutex twice.
uint32_t m2_store_event_locked(m2_reply& b)
{
    const uint32_t key = s_next_key;
    // A wrapped counter skips 0: a key of 0 means "no data" to the title.
    s_next_key = key + 1 == 0 ? 1 : key + 1;
    // Keys that differ by a multiple of the slot count share a slot, so a newer event replaces the
    // older one, and the stored key lets a fetch notice that.
    event_slot& s = s_events[key % M2_EVENT_SLOTS];
    s.key = key;
    s.data.swap(b.data);
    s.ptrs.swap(b.ptrs);
    b.clear();
    return key;
}

uint32_t m2_store_event(m2_reply& b)
{
    std::lock_guard<std::mutex> g(s_lock);
    return m2_store_event_locked(b);
}

uint32_t m2_get_event_data(uint32_t, uint32_t key, uint32_t buf, uint32_t size)
{
    if (buf == 0)
        return M2_ERR_INVALID;
    std::lock_guard<std::mutex> g(s_lock);
    const event_slot& s = s_events[key % M2_EVENT_SLOTS];
    // The empty test also covers key 0 after a reset, when the unused slot 0 holds key 0 as well.
    if (s.key != key || s.data.empty())
        return M2_ERR_NO_EVENT;
    // A short buffer gets a truncated copy and the result tells how many bytes were written. The
    // event stays stored and can be fetched again.
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(s.data.size()), size);
    // One block write: the copy and its relocated pointers land together.
    const bool ok = vm_block_write(buf, n, [&](uint8_t* dst) {
        std::memcpy(dst, s.data.data(), n);
        for (uint32_t field : s.ptrs)
            if (uint64_t{field} + 4 <= n)
                vm_put_be32(dst + field, vm_be32_at(dst + field) + buf);
    });
    return ok ? n : M2_ERR_INVALID;
}

// Setting 0xFFFFFFFF gives the next event that key and the one after it key 1.
void m2_events_set_next_key(uint32_t key)
{
    std::lock_guard<std::mutex> g(s_lock);
    s_next_key = key;
}

HOST_STATE_UNIT(np_m2_events, host_floor::firmware, events_reset);
