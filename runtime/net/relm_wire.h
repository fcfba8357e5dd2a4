#pragma once
// The relay service's wire format: the framed messages of the main TCP
// connection in both directions, their payloads, the UDP control packets that
// share the title's P2P socket and the single frame of a stream leg. Every
// builder here has its parser beside it; they work on byte spans only (no
// sockets), so the client and our stand-in server share them. All integers
// are big-endian; IPv4 addresses are 4 bytes in network order; online IDs
// are 16 bytes, zero-padded, without a terminator at 16 characters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using relm_bytes = std::vector<uint8_t>;

// --- Message types ---
enum : uint8_t {
    RELM_LOGIN = 0x01,
    RELM_KEEPALIVE = 0x02,
    RELM_CREATE_JOIN = 0x10,
    RELM_SEARCH = 0x11,
    RELM_JOIN = 0x12,
    RELM_LEAVE = 0x13,
    RELM_SET_DATA = 0x14,
    RELM_MESSAGE = 0x15,
    RELM_KICK = 0x16,
    RELM_RECORD_SCORE = 0x20,
    RELM_RANGE = 0x21,
    RELM_BY_IDS = 0x22,
    RELM_STREAM_CONNECT = 0x30,
    RELM_STREAM_ACCEPT = 0x31,
    RELM_LOGIN_OK = 0x81,
    RELM_ERROR = 0x8F,
    RELM_ROOM_JOINED = 0x90,
    RELM_SEARCH_RESULT = 0x91,
    RELM_DONE = 0x93,
    RELM_LEG_OPEN = 0x96,
    RELM_PUSH_MEMBER_JOINED = 0xA1,
    RELM_PUSH_MEMBER_LEFT = 0xA2,
    RELM_PUSH_ROOM_DATA = 0xA3,
    RELM_PUSH_MESSAGE = 0xA4,
    RELM_PUSH_REMOVED = 0xA5,
    RELM_PUSH_STREAM = 0xA6,
    RELM_PUSH_ROUTE_HINT = 0xA7,
    RELM_SCORE_RECORDED = 0xB0,
    RELM_RANKING = 0xB1,
};
// The refusal code of a login whose online ID is already in use.
inline constexpr uint32_t RELM_ERR_ID_IN_USE = 8;

inline constexpr size_t RELM_HEAD = 7;               // type, length, request id
inline constexpr size_t RELM_MAX_PAYLOAD = 65531;    // length counts the id: 65535 at most
inline constexpr size_t RELM_MAX_FRAME_IN = 3 + 65535;
inline constexpr bool relm_is_push(uint8_t type) { return type >= 0xA0 && type <= 0xAF; }

// --- Frames ---
// Appends a frame of the system (or of a leg) to `out`; false, nothing
// appended, for a payload longer than RELM_MAX_PAYLOAD.
bool relm_frame_write(relm_bytes& out, uint8_t type, uint32_t id, const void* payload, size_t len);
// The service's frames: push types carry no id; other types carry one when
// their length is above 3.
bool relm_frame_write_reply(relm_bytes& out, uint8_t type, uint32_t id, const void* payload, size_t len);

struct relm_frame {
    uint8_t type = 0;
    uint32_t id = 0;
    const uint8_t* payload = nullptr;   // points into the cut buffer
    size_t len = 0;
};
// Cuts one frame the service sent from the start of `data`: the bytes the
// frame takes, 0 while it is not complete.
size_t relm_frame_cut(const uint8_t* data, size_t n, relm_frame* out);
// Cuts one frame the system sent (the stand-in's side): every frame carries an
// id; a length below 4 gives id 0 and an empty payload.
size_t relm_frame_cut_request(const uint8_t* data, size_t n, relm_frame* out);

// --- Login ---
struct relm_login {
    std::string comm_id;     // at most 12 characters
    std::string online_id;   // at most 16 characters
    uint16_t p2p_port = 0;
};
inline constexpr size_t RELM_LOGIN_SIZE = 30;
relm_bytes relm_login_build(const relm_login& l);
bool relm_login_parse(const uint8_t* p, size_t n, relm_login* out);

struct relm_login_answer {
    uint32_t user_id = 0;
    uint8_t public_ip[4] = {0, 0, 0, 0};
    uint32_t token = 0;
    bool relay = false;
};
// `size` 8, 12 or 13: the forms the service may send (13 is the full one).
relm_bytes relm_login_answer_build(const relm_login_answer& a, size_t size = 13);
bool relm_login_answer_parse(const uint8_t* p, size_t n, relm_login_answer* out);

// --- Attributes, members, rooms ---
struct relm_attr {
    uint16_t id = 0;
    uint8_t kind = 0;   // 0 integer, 1 binary
    uint32_t value = 0;
    relm_bytes data;
};
inline constexpr size_t RELM_MAX_ATTRS = 16;
inline constexpr size_t RELM_MAX_ATTR_DATA = 256;
// Appends the list with its u16 byte count.
void relm_attrs_write(relm_bytes& out, const std::vector<relm_attr>& attrs);
// Reads the list at `*at` (count first) and moves `*at` past it; false when the
// count or the list does not end within the span. Attributes are taken as the
// wire format says (at most 16, stopping at the first that does not fit).
bool relm_attrs_read(const uint8_t* p, size_t n, size_t* at, std::vector<relm_attr>* out);

struct relm_member {
    uint16_t member_id = 0;
    uint32_t user_id = 0;
    std::string online_id;
    uint8_t ip[4] = {0, 0, 0, 0};
    uint16_t port = 0;
    std::vector<relm_attr> attrs;
};
void relm_member_write(relm_bytes& out, const relm_member& m);
bool relm_member_read(const uint8_t* p, size_t n, size_t* at, relm_member* out);

struct relm_create_join {
    uint8_t max_slots = 0;
    uint32_t flags = 0;
    std::vector<relm_attr> external, internal, member;
};
relm_bytes relm_create_join_build(const relm_create_join& c);
bool relm_create_join_parse(const uint8_t* p, size_t n, relm_create_join* out);

struct relm_join {
    uint64_t room_id = 0;
    std::vector<relm_attr> member;
};
relm_bytes relm_join_build(const relm_join& j);
bool relm_join_parse(const uint8_t* p, size_t n, relm_join* out);

struct relm_room {
    uint64_t room_id = 0;
    uint16_t own_member = 0;
    uint16_t owner_member = 0;
    uint8_t max_slots = 0;
    uint32_t flags = 0;
    std::vector<relm_attr> external, internal;
    std::vector<relm_member> members;   // at most 16 taken
};
relm_bytes relm_room_build(const relm_room& r);
bool relm_room_parse(const uint8_t* p, size_t n, relm_room* out);

struct relm_room_record {
    uint64_t room_id = 0;
    std::string owner_id;
    uint8_t members = 0;
    uint8_t max_slots = 0;
    uint32_t flags = 0;
    std::vector<relm_attr> external;
};
relm_bytes relm_search_build(const std::vector<relm_room_record>& rooms);
// The rooms that can be read (no room from a payload under 36 bytes).
std::vector<relm_room_record> relm_search_parse(const uint8_t* p, size_t n);

struct relm_room_data {
    uint64_t room_id = 0;
    uint8_t kind = 0;   // 0 external attributes, 1 internal, 2 flag attributes
    relm_bytes data;
};
relm_bytes relm_room_data_build(const relm_room_data& d);
// The body of 0x14 and of the 0xA3 push (11 bytes and the data).
bool relm_room_data_parse(const uint8_t* p, size_t n, relm_room_data* out);

struct relm_room_message {
    uint64_t room_id = 0;
    uint16_t source = 0;        // the push only
    uint16_t destination = 0;   // 0: every member
    relm_bytes data;
};
inline constexpr size_t RELM_MAX_ROOM_MESSAGE = 65280;
relm_bytes relm_message_build(const relm_room_message& m);            // 0x15
bool relm_message_parse(const uint8_t* p, size_t n, relm_room_message* out);
relm_bytes relm_message_push_build(const relm_room_message& m);       // 0xA4
bool relm_message_push_parse(const uint8_t* p, size_t n, relm_room_message* out);

struct relm_member_left {
    uint64_t room_id = 0;
    uint16_t member_id = 0;
    uint16_t new_owner = 0;
};
relm_bytes relm_member_left_build(const relm_member_left& m);
bool relm_member_left_parse(const uint8_t* p, size_t n, relm_member_left* out);
relm_bytes relm_member_joined_build(uint64_t room_id, const relm_member& m);
bool relm_member_joined_parse(const uint8_t* p, size_t n, uint64_t* room_id, relm_member* out);
// 0x13 and 0xA5: the room id alone; 0x16 adds the member id.
relm_bytes relm_room_id_build(uint64_t room_id);
bool relm_room_id_parse(const uint8_t* p, size_t n, uint64_t* room_id);
relm_bytes relm_kick_build(uint64_t room_id, uint16_t member_id);
bool relm_kick_parse(const uint8_t* p, size_t n, uint64_t* room_id, uint16_t* member_id);

// 0xA6: the stream id and the user it comes from. The body holds 8 bytes; a
// longer one is accepted.
relm_bytes relm_stream_push_build(uint32_t stream_id, uint32_t from_user);
bool relm_stream_push_parse(const uint8_t* p, size_t n, uint32_t* stream_id, uint32_t* from_user);
// 0xA7: 8 bytes the system does not read, the user id and the flags byte.
relm_bytes relm_route_hint_build(uint32_t user_id, uint8_t flags);
bool relm_route_hint_parse(const uint8_t* p, size_t n, uint32_t* user_id, uint8_t* flags);

// --- Scores ---
struct relm_score_record {
    uint32_t board = 0;
    int64_t score = 0;
    std::string comment;   // at most 63 bytes
};
relm_bytes relm_score_record_build(const relm_score_record& r);
bool relm_score_record_parse(const uint8_t* p, size_t n, relm_score_record* out);
relm_bytes relm_u32_build(uint32_t v);   // 0x11's room count, 0xB0's rank, 0x8F's code
bool relm_u32_parse(const uint8_t* p, size_t n, uint32_t* v);

struct relm_range {
    uint32_t board = 0;
    uint32_t first_rank = 1;
    uint8_t count = 0;
};
relm_bytes relm_range_build(const relm_range& r);
bool relm_range_parse(const uint8_t* p, size_t n, relm_range* out);

struct relm_by_ids {
    uint32_t board = 0;
    std::vector<std::string> ids;   // at most 100
};
relm_bytes relm_by_ids_build(const relm_by_ids& r);
bool relm_by_ids_parse(const uint8_t* p, size_t n, relm_by_ids* out);

struct relm_rank_entry {
    uint32_t rank = 0;
    std::string online_id;
    int64_t score = 0;
    std::string comment;
    uint64_t date = 0;
};
struct relm_ranking {
    uint32_t total = 0;
    std::vector<relm_rank_entry> entries;
};
relm_bytes relm_ranking_build(const relm_ranking& r);
bool relm_ranking_parse(const uint8_t* p, size_t n, relm_ranking* out);

// --- UDP control packets ---
inline constexpr uint8_t RELM_UDP_PROBE = 0x01;
inline constexpr uint8_t RELM_UDP_PUNCH = 0x02;
inline constexpr uint8_t RELM_UDP_RELAY = 0x03;
inline constexpr uint8_t RELM_UDP_PROBE_ANSWER = 0x81;
inline constexpr size_t RELM_PROBE_SIZE = 17;
inline constexpr size_t RELM_PUNCH_SIZE = 9;
inline constexpr size_t RELM_RELAY_HEAD = 17;        // to the service
inline constexpr size_t RELM_RELAY_HEAD_IN = 9;      // from the service

// 5 bytes or more beginning with "RELM".
bool relm_is_control(const uint8_t* p, size_t n);
// The control type of a control packet.
inline uint8_t relm_control_type(const uint8_t* p) { return p[4]; }

void relm_probe_write(uint8_t out[RELM_PROBE_SIZE], uint32_t user_id, uint32_t token, const uint8_t local_ip[4]);
bool relm_probe_parse(const uint8_t* p, size_t n, uint32_t* user_id, uint32_t* token, uint8_t local_ip[4]);
size_t relm_probe_answer_write(uint8_t* out, size_t cap, const uint8_t ip[4], uint16_t port);
bool relm_probe_answer_parse(const uint8_t* p, size_t n, uint8_t ip[4], uint16_t* port);
void relm_punch_write(uint8_t out[RELM_PUNCH_SIZE], uint32_t user_id);
bool relm_punch_parse(const uint8_t* p, size_t n, uint32_t* user_id);
// System to service: the wrapped length, 0 when `cap` is below len + 17.
size_t relm_relay_wrap(uint8_t* out, size_t cap, uint32_t user_id, uint32_t token, uint32_t target,
                       const void* data, size_t len);
bool relm_relay_wrapped_parse(const uint8_t* p, size_t n, uint32_t* user_id, uint32_t* token, uint32_t* target,
                              const uint8_t** inner, size_t* inner_len);
// Service to system: the wrapped length, 0 when `cap` is below len + 9.
size_t relm_relay_deliver_write(uint8_t* out, size_t cap, uint32_t source, const void* data, size_t len);
bool relm_relay_unwrap(const uint8_t* p, size_t n, uint32_t* source, const uint8_t** inner, size_t* inner_len);

// --- Stream legs ---
struct relm_leg {
    uint8_t type = 0;   // RELM_STREAM_CONNECT or RELM_STREAM_ACCEPT
    uint32_t user_id = 0, token = 0;
    uint32_t target = 0;        // connect: the target user; accept: the stream id
    uint16_t target_port = 0;   // connect only
};
// The leg's whole frame (head with id 1 and payload).
relm_bytes relm_leg_frame_build(const relm_leg& l);
bool relm_leg_parse(uint8_t type, const uint8_t* p, size_t n, relm_leg* out);

// --- Byte order on spans ---
inline uint16_t relm_get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t relm_get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline uint64_t relm_get64(const uint8_t* p) { return static_cast<uint64_t>(relm_get32(p)) << 32 | relm_get32(p + 4); }
inline void relm_put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void relm_put32(uint8_t* p, uint32_t v)
{
    relm_put16(p, static_cast<uint16_t>(v >> 16));
    relm_put16(p + 2, static_cast<uint16_t>(v));
}
// The online ID field at `p` (16 bytes) as text, up to its first zero.
std::string relm_get_id(const uint8_t* p);
