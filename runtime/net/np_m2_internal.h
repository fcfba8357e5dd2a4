#pragma once
// What Matching2's files share: the library state, contexts and request
// records, the answer operation, and the pushes' entry points. Only Matching2's
// own files include it.

#include "runtime/net/np_m2_event_data.h"
#include "runtime/net/relm_connection.h"

#include <cstdint>

inline constexpr uint32_t M2_CONTEXTS = 8;
inline constexpr uint32_t M2_DELAYED = 8 * 16;   // 8 contexts of up to 15 other members each

struct m2_callback {
    uint32_t fn;
    uint32_t arg;
};

struct m2_context {
    uint32_t used;
    uint32_t started;
    uint32_t generation;   // advanced by every CreateContext and DestroyContext
    char name[16];
    m2_callback context_cb, room_event_cb, room_message_cb, signaling_cb, default_cb;
    m2_room room;
};

struct m2_int_filter {
    uint8_t op;
    uint16_t id;
    uint32_t value;
};

struct m2_request {
    uint16_t ctx_id;
    uint32_t generation;   // of the context when the request went out
    uint32_t req_id;
    uint16_t event;
    m2_callback cb;
    // SearchRoom
    uint32_t range_start, range_max, flag_filter, flag_attrs;
    m2_int_filter filters[8];
    uint32_t filter_count;
    uint16_t attr_ids[16];
    uint32_t attr_id_count;
    // SetRoomDataInternal
    uint32_t prev_flags;
    uint8_t flags_changed, attrs_changed;
};

// The library's state; every field is read and written under m2_lock.
bool m2_initialised_locked();
// Context `id` (1..8) when it is in use, else null. Caller holds m2_lock.
m2_context* m2_ctx_locked(uint32_t id);
// The context of a request when it is still the one the request was made on.
m2_context* m2_ctx_of_locked(const m2_request& r);

// The relay client, or the tests' stand-in for it.
bool m2_relay_connected();
uint32_t m2_relay_connect(const char* name);
uint32_t m2_relay_request(uint8_t type, const void* body, uint32_t len, void (*cb)(void*, const relm_msg*), void* arg);
void m2_relay_punch(uint32_t user_id, const uint8_t ip[4], uint16_t port);

// Queues a guest call with eight arguments (no guest code runs here).
void m2_queue(uint32_t fn, const uint64_t (&args)[8]);

// A new request record for `event` with the option's or the context's default
// callback; stores the id at `id_out`. Caller holds m2_lock.
m2_request* m2_op_new_locked(uint32_t ctx_id, uint16_t event, uint32_t opt, uint32_t id_out);
// Stores the data (when given), prints the answer line, queues the request
// callback and frees the record. The _locked form for callers holding m2_lock.
void m2_answer(m2_request* r, uint32_t error, m2_reply* data);
void m2_answer_locked(m2_request* r, uint32_t error, m2_reply* data);
// The request answer for an error message of the service.
uint32_t m2_error_code(const relm_msg* msg);

// Checks shared by the requests: 0, or the code to answer. Caller holds m2_lock.
uint32_t m2_check_request_locked(uint32_t ctx_id);

// Sends a request; 0 when nothing could be sent (the record is freed then).
uint32_t m2_send(m2_request* r, uint8_t type, const void* body, uint32_t len,
                 void (*handler)(void* arg, const relm_msg* msg));

// Attribute sets from the title's arrays: 0, or 0x80022C03 when an array lies
// outside guest memory.
uint32_t m2_merge_int_attrs(m2_attr_set& set, uint32_t addr, uint32_t count);
uint32_t m2_merge_bin_attrs(m2_attr_set& set, uint32_t addr, uint32_t count);
// An attribute list of the wire read into a set (at most 16 attributes).
void m2_attrs_from_wire(m2_attr_set& set, const uint8_t* p, size_t n, size_t* at, bool* ok);
// The set as the wire's attribute list.
void m2_attrs_to_wire(std::vector<uint8_t>& out, const m2_attr_set& set);

// Room state: reads one member record at `at`; false when it does not fit.
bool m2_parse_member(m2_member& m, const uint8_t* p, size_t n, size_t* at);
// Pushes, room events and signaling events.
void m2_member_event_locked(m2_context& c, uint32_t ctx_id, const m2_member& m, uint16_t event, uint8_t cause);
void m2_room_event_locked(m2_context& c, uint32_t ctx_id, uint16_t event, m2_reply& data);
void m2_internal_updated_locked(m2_context& c, uint32_t ctx_id, bool flags_changed, uint32_t prev_flags,
                                bool attrs_changed);
void m2_establish_later_locked(uint32_t ctx_id, uint64_t room_id, uint16_t member_id);
void m2_cancel_signal_locked(uint32_t ctx_id, uint16_t member_id);
void m2_signal_member_locked(m2_context& c, uint32_t ctx_id, uint16_t member_id, uint16_t event);
// Dead to every member but the player, delayed events dropped, out of the room.
void m2_end_room_locked(m2_context& c, uint32_t ctx_id);
// Wall-clock microseconds for a member's join date.
uint64_t m2_now_us();
