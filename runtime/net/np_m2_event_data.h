#pragma once
// Matching2's answer data: the room records the library keeps, the reply
// builder that lays out the title's big-endian structures with their pointer
// fields, the 64-slot event store, and the copy into the title's buffer with
// the pointers relocated. While data sits in a builder or the store, each
// pointer field holds its target's offset from the start of the data; the
// pointer list says where those fields are.

#include <cstdint>
#include <mutex>
#include <vector>

inline constexpr uint32_t M2_MAX_ATTRS = 16;
inline constexpr uint32_t M2_MAX_ATTR_DATA = 256;
inline constexpr uint32_t M2_MAX_MEMBERS = 16;
inline constexpr uint32_t M2_EVENT_SLOTS = 64;

inline constexpr uint32_t M2_OK = 0;
inline constexpr uint32_t M2_ERR_NOT_INIT = 0x80022C01;
inline constexpr uint32_t M2_ERR_ALREADY_INIT = 0x80022C02;
inline constexpr uint32_t M2_ERR_INVALID = 0x80022C03;
inline constexpr uint32_t M2_ERR_NO_CONTEXT = 0x80022C04;
inline constexpr uint32_t M2_ERR_NOT_STARTED = 0x80022C05;
inline constexpr uint32_t M2_ERR_SEND = 0x80022C06;
inline constexpr uint32_t M2_ERR_BAD_CONTEXT = 0x80022C07;
inline constexpr uint32_t M2_ERR_NO_EVENT = 0x80022C08;
inline constexpr uint32_t M2_ERR_ANSWER = 0x80022B01;

struct m2_attr {
    uint16_t id;
    uint8_t kind;   // 0 integer, 1 binary
    uint32_t value;
    uint16_t len;
    uint8_t data[M2_MAX_ATTR_DATA];
};

struct m2_attr_set {
    m2_attr attrs[M2_MAX_ATTRS];
    uint32_t count;
};

struct m2_member {
    uint16_t member_id;
    uint32_t user_id;
    char online_id[17];
    uint8_t ip[4];     // network order
    uint16_t port;     // host order
    uint64_t join_us;  // since 1970, when the record was read
    m2_attr_set attrs;
};

struct m2_room {
    uint32_t joined;
    uint64_t room_id;
    uint16_t own_member;
    uint16_t owner_member;
    uint8_t max_slots;
    uint32_t flags;
    m2_attr_set external;
    m2_attr_set internal;
    m2_member members[M2_MAX_MEMBERS];
    uint32_t member_count;
};

// One answer being laid out.
struct m2_reply {
    std::vector<uint8_t> data;
    std::vector<uint32_t> ptrs;   // offsets of the pointer fields, in record order

    uint32_t size() const { return static_cast<uint32_t>(data.size()); }
    void put8(uint32_t at, uint8_t v) { data[at] = v; }
    void put16(uint32_t at, uint16_t v);
    void put32(uint32_t at, uint32_t v);
    void put64(uint32_t at, uint64_t v);
    void clear()
    {
        data.clear();
        ptrs.clear();
    }
};

// Appends `size` zero bytes at the used size rounded up to `align`; their offset.
uint32_t rb_alloc(m2_reply& b, uint32_t size, uint32_t align);
// rb_alloc with the bytes at `src` in place of the zeros.
uint32_t rb_append(m2_reply& b, const void* src, uint32_t size, uint32_t align);
// Makes room for `bytes` in all, by the builder's growth rule (1024 bytes
// first, then doubling), so that a large answer grows once.
void rb_reserve(m2_reply& b, uint32_t bytes);
// Records the pointer field at `field` and points it at `target`.
void rb_ptr(m2_reply& b, uint32_t field, uint32_t target);
// Fills the 44-byte user info reserved at `at`; its two blocks are appended.
void rb_userinfo(m2_reply& b, uint32_t at, const char* online_id);
// The offset of an array of every attribute of `kind` in set order (integer 8
// bytes, binary 12 bytes each, binary data after the array), or 0 with a count
// of 0 when there is none.
uint32_t rb_attrs(m2_reply& b, const m2_attr* attrs, uint32_t n, uint8_t kind, uint32_t* count);
// An 88-byte member data with its user info and binary attributes.
uint32_t rb_member(m2_reply& b, const m2_room& room, const m2_member& m);
// A 72-byte room data internal with its members (chained, table order) and
// internal binary attributes.
uint32_t rb_room_internal(m2_reply& b, const m2_room& room);

// Matching2's one lock: contexts, requests, the event store and the delayed
// signaling table. Not recursive. Taken before the relay client's, never after.
std::mutex& m2_lock();

// Puts the answer into slot key mod 64 and empties the builder, which gets
// the slot's old buffers to reuse; the key, which is never 0. The _locked form is for callers that
// already hold m2_lock.
uint32_t m2_store_event(m2_reply& b);
uint32_t m2_store_event_locked(m2_reply& b);

// sceNpMatching2GetEventData: the number of bytes copied, or an error.
uint32_t m2_get_event_data(uint32_t ctx_id, uint32_t key, uint32_t buf, uint32_t size);

// Tests: the next key the store hands out.
void m2_events_set_next_key(uint32_t key);
