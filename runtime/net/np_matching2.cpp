// sceNpMatching2: the library state, contexts and their callbacks, request
// records and answers, the requests answered at once, and the room search.
// Answer handlers run on the thread that pumps the relay client, with the
// client's lock released; they and the title's calls meet under m2_lock.
#include "runtime/net/np_matching2.h"

#include "runtime/host/host_state.h"
#include "runtime/net/net_neighbour_hooks.h"
#include "runtime/net/np_m2_internal.h"
#include "runtime/net/np_m2_log.h"
#include "runtime/net/np_manager.h"
#include "runtime/net/np_online.h"
#include "runtime/net/relm_wire.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// The only number sent with a search. Flags, filters and the title's range are not sent, so they
// apply just to the rooms the relay returns, and the match count reported to the title covers
// those rooms alone.
constexpr uint32_t k_search_rooms = 100;

// As a fresh process has it, before any reset: request ids start at 1.
struct m2_state {
    bool init = false;
    // Slot 0 stays unused, so a context id indexes the array directly and 0 can mean that no slot
    // was found.
    m2_context ctx[M2_CONTEXTS + 1] = {};
    uint32_t next_req = 1;
};

m2_state s;
// Null selects the built-in relay client. The release store and acquire loads make a table filled
// in before np_m2_set_relay visible to the thread that then calls through it.
std::atomic<const np_m2_relay*> s_relay{nullptr};

void m2_reset()
{
    std::lock_guard<std::mutex> g(m2_lock());
    // Zeroing overrides the default member initializers, so next_req has to be set again
    // afterwards. The context generations go back to 0 here too, unlike in sceNpMatching2Init,
    // which carries them on.
    std::memset(static_cast<void*>(&s), 0, sizeof(s));
    s.next_req = 1;
}

bool store16(uint32_t ea, uint16_t v)
{
    // The address comes from the title, so it is checked before the write; false means nothing was
    // written.
    if (!vm_span(ea, 2))
        return false;
    vm_rt::vm_write16(ea, v);
    return true;
}

// A callback pair of the title's option record.
m2_callback read_option(uint32_t opt)
{
    // The function address is at offset 0 and its argument at offset 4. Both are copied now, so a
    // later change to the title's record has no effect on a request already made.
    return {vm_checked_load32(opt), vm_checked_load32(opt + 4)};
}

void queue_context_event(const m2_context& c, uint32_t id, uint32_t event, uint32_t cause, uint32_t error)
{
    if (c.context_cb.fn)
        m2_queue(c.context_cb.fn, {id, event, cause, error, c.context_cb.arg, 0, 0, 0});
}

uint32_t ctx_id_of(uint64_t r)
{
    // Only the low 16 bits of the register count: 0x10001 names context 1.
    return static_cast<uint16_t>(r);
}

// The requests that need a started context and a connection: the record, or
// null with *code set.
m2_request* begin_request(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint16_t event, bool needs_param,
                          uint32_t* code)
{
    // Takes the lock itself and drops it on return, so callers must not hold it. A bad context or
    // a missing connection is reported ahead of a null parameter. A returned record must end in
    // m2_answer, m2_answer_locked or m2_send, which free it.
    std::lock_guard<std::mutex> g(m2_lock());
    *code = m2_check_request_locked(ctx_id_of(r3));
    if (*code)
        return nullptr;
    if (needs_param && lo32(r4) == 0) {
        *code = M2_ERR_INVALID;
        return nullptr;
    }
    return m2_op_new_locked(ctx_id_of(r3), event, lo32(r5), lo32(r6));
}

// --- SearchRoom ---

struct search_room {
    relm_room_record rec;
    m2_attr_set attrs;
    // Starts as the record's flags and may gain the full-room bit in on_search, leaving the parsed
    // record as it came.
    uint32_t flags;
};

// The filters are joined by AND: the first one that fails rejects the room, and a request without
// filters accepts every room.
bool filters_pass(const m2_request& r, const search_room& room)
{
    if (r.filter_count && room.attrs.count == 0)
        return false;
    for (uint32_t i = 0; i < r.filter_count; ++i) {
        const m2_int_filter& f = r.filters[i];
        const m2_attr* a = nullptr;
        // The first attribute with the filter's id decides; a later duplicate is not looked at.
        for (uint32_t k = 0; k < room.attrs.count && !a; ++k)
            if (room.attrs.attrs[k].id == f.id)
                a = &room.attrs.attrs[k];
        // A room that lacks the attribute, or carries it with a kind other than 0, fails even the
        // "not equal" test.
        if (!a || a->kind != 0)
            return false;
        bool ok = true;
        // The room's value stands on the left: with a filter value of 10, a room value of 10
        // passes op 4 but fails op 3. An unknown op leaves ok true and so filters nothing.
        switch (f.op) {
        case 1: ok = a->value == f.value; break;
        case 2: ok = a->value != f.value; break;
        case 3: ok = a->value < f.value; break;
        case 4: ok = a->value <= f.value; break;
        case 5: ok = a->value > f.value; break;
        case 6: ok = a->value >= f.value; break;
        default: break;
        }
        if (!ok)
            return false;
    }
    return true;
}

// Appends one 88-byte room entry to the reply and returns its offset. The first word is left unset
// here, because on_search stores the link to the next listed room there.
uint32_t room_external(m2_reply& b, const m2_request& r, const search_room& room)
{
    const uint32_t at = rb_alloc(b, 88, 8);
    const relm_room_record& rec = room.rec;
    b.put16(at + 4, 1);
    b.put32(at + 8, 1);
    b.put16(at + 12, rec.max_slots);
    b.put64(at + 24, rec.room_id);
    // Free slots, held at 0 so the subtraction cannot wrap in 16 bits: 3 members of 8 give 5,
    // while 9 of 8 give 0 rather than 65535.
    b.put16(at + 32, rec.members >= rec.max_slots ? 0 : static_cast<uint16_t>(rec.max_slots - rec.members));
    b.put16(at + 34, rec.max_slots);
    b.put16(at + 38, rec.members);
    const uint32_t owner = rb_alloc(b, 44, 4);
    rb_userinfo(b, owner, rec.owner_id.c_str());
    rb_ptr(b, at + 48, owner);
    b.put32(at + 60, room.flags);
    // The attributes the title asked for, in its order, split by kind.
    m2_attr ints[M2_MAX_ATTRS], searchable[M2_MAX_ATTRS], others[M2_MAX_ATTRS];
    uint32_t ni = 0, ns = 0, no = 0;
    // The outer loop runs over the requested ids, which is what keeps the title's order. Ids the
    // room does not have are skipped, and the break takes just the first attribute of each id.
    for (uint32_t i = 0; i < r.attr_id_count; ++i)
        for (uint32_t k = 0; k < room.attrs.count; ++k) {
            const m2_attr& a = room.attrs.attrs[k];
            if (a.id != r.attr_ids[i])
                continue;
            // Kind is tested before the id, so an attribute 0x54 of kind 0 still lands among the
            // integers; with another kind it goes to the searchable set.
            if (a.kind == 0) {
                if (ni < M2_MAX_ATTRS)
                    ints[ni++] = a;
            } else if (a.id == 0x54) {
                if (ns < M2_MAX_ATTRS)
                    searchable[ns++] = a;
            } else if (no < M2_MAX_ATTRS) {
                others[no++] = a;
            }
            break;
        }
    const struct {
        const m2_attr* set;
        uint32_t n;
        uint8_t kind;
        // Offset of the array pointer in the entry; the count follows 4 bytes later. The pairs are
        // 64/68, 72/76 and 80/84, which end exactly at the entry's 88 bytes.
        uint32_t field;
    } arrays[] = {{ints, ni, 0, 64}, {searchable, ns, 1, 72}, {others, no, 1, 80}};
    for (const auto& a : arrays) {
        uint32_t count = 0;
        const uint32_t array = rb_attrs(b, a.set, a.n, a.kind, &count);
        // Without an array the pointer field is left alone, but the count is still written.
        if (array)
            rb_ptr(b, at + a.field, array);
        b.put32(at + a.field + 4, count);
    }
    return at;
}

// Takes over the request record passed as arg. Each path ends in exactly one m2_answer, which
// frees the record, so r must not be used after it.
void on_search(void* arg, const relm_msg* msg)
{
    m2_request* r = static_cast<m2_request*>(arg);
    // Type 0 is the empty message the relay client hands over when the link was lost before an
    // answer came.
    if (msg->type == 0)
        return m2_answer(r, M2_ERR_SEND, nullptr);
    if (msg->type == RELM_ERROR)
        return m2_answer(r, m2_error_code(msg), nullptr);
    if (msg->type != RELM_SEARCH_RESULT || msg->len < 4)
        return m2_answer(r, M2_ERR_ANSWER, nullptr);
    const std::vector<relm_room_record> records = relm_search_parse(msg->payload, msg->len);
    m2_reply b;
    // The reply head holds the range start at 0, the number of matches at 4, the number listed at
    // 8 and the pointer to the first room at 12. The counts are known only after the loop, so they
    // are filled in last.
    const uint32_t head = rb_alloc(b, 16, 8);
    const uint32_t start = r->range_start;
    uint32_t matches = 0, listed = 0, prev = 0;
    for (const relm_room_record& rec : records) {
        search_room room{rec, {}, rec.flags};
        for (const relm_attr& a : rec.external) {
            // Attributes beyond the fixed array are dropped, and longer data is cut to
            // M2_MAX_ATTR_DATA below, so the relay's sizes cannot overrun the local record.
            if (room.attrs.count == M2_MAX_ATTRS)
                break;
            m2_attr& d = room.attrs.attrs[room.attrs.count++];
            d.id = a.id;
            d.kind = a.kind;
            d.value = a.value;
            d.len = static_cast<uint16_t>(std::min<size_t>(a.data.size(), M2_MAX_ATTR_DATA));
            if (d.len != 0)   // an empty attribute's data has no bytes, maybe no pointer
                std::memcpy(d.data, a.data.data(), d.len);
        }
        // Fullness is worked out from the member count and must be set before the flag test, so
        // that a title can filter on it.
        if (rec.members >= rec.max_slots)
            room.flags |= 0x20000000u;
        // XOR marks the bits that differ from the wanted values, and the mask keeps the ones the
        // title cares about. With filter 0x20000000 and wanted value 0, a full room differs in
        // that bit and is skipped; a filter of 0 accepts any flags.
        if (((room.flags ^ r->flag_attrs) & r->flag_filter) != 0 || !filters_pass(*r, room))
            continue;
        ++matches;
        // range_start counts from 1 over the matching rooms. With start 3 and maximum 2, matches 3
        // and 4 are listed. Later rooms are still counted, so the head reports the total and not
        // just the listed part.
        if (matches < start || listed >= r->range_max)
            continue;
        const uint32_t at = room_external(b, *r, room);
        // The first listed room hangs off the head; each later one is linked from the first word
        // of the room before it.
        rb_ptr(b, listed == 0 ? head + 12 : prev, at);
        prev = at;
        ++listed;
    }
    b.put32(head, start);
    b.put32(head + 4, matches);
    b.put32(head + 8, listed);
    host_log(k_log_m2, "SearchRoom: %u of %u rooms match, %u listed\n", matches,
             static_cast<uint32_t>(records.size()), listed);
    m2_answer(r, 0, &b);
}

} // namespace

HOST_STATE_UNIT(np_matching2, host_floor::firmware, m2_reset);

// --- Shared with the other Matching2 files ---

bool m2_initialised_locked()
{
    return s.init;
}

// The pointer is good only while the lock is held: after that the slot can be destroyed and given
// to a new context.
m2_context* m2_ctx_locked(uint32_t id)
{
    if (id < 1 || id > M2_CONTEXTS || !s.ctx[id].used)
        return nullptr;
    return &s.ctx[id];
}

m2_context* m2_ctx_of_locked(const m2_request& r)
{
    m2_context* c = m2_ctx_locked(r.ctx_id);
    // Slots are reused, so the id alone may name a newer context than the one that made the
    // request. The generation tells them apart, and a mismatch counts as no context.
    return c && c->generation == r.generation ? c : nullptr;
}

void np_m2_set_relay(const np_m2_relay* relay)
{
    s_relay.store(relay, std::memory_order_release);
}

bool m2_relay_connected()
{
    const np_m2_relay* r = s_relay.load(std::memory_order_acquire);
    return r ? r->connected() : np_relm_connected();
}

uint32_t m2_relay_connect(const char* name)
{
    const np_m2_relay* r = s_relay.load(std::memory_order_acquire);
    return r ? r->connect(name) : np_relm_connect(name);
}

uint32_t m2_relay_request(uint8_t type, const void* body, uint32_t len, void (*cb)(void*, const relm_msg*), void* arg)
{
    const np_m2_relay* r = s_relay.load(std::memory_order_acquire);
    return r ? r->request(type, body, len, cb, arg) : np_relm_request(type, body, len, cb, arg);
}

void m2_relay_punch(uint32_t user_id, const uint8_t ip[4], uint16_t port)
{
    if (const np_m2_relay* r = s_relay.load(std::memory_order_acquire))
        r->punch(user_id, ip, port);
    else
        np_relm_punch(user_id, ip, port);
}

void m2_queue(uint32_t fn, const uint64_t (&args)[8])
{
    // A function address of 0 means the title has no callback, and the call is dropped.
    if (fn)
        net_queue_guest_call(fn, args);
}

m2_request* m2_op_new_locked(uint32_t ctx_id, uint16_t event, uint32_t opt, uint32_t id_out)
{
    // Indexes without a check, so the caller must have validated the id under this same lock, as
    // begin_request does.
    m2_context& c = s.ctx[ctx_id];
    m2_request* r = new m2_request{};
    r->ctx_id = static_cast<uint16_t>(ctx_id);
    r->generation = c.generation;
    r->event = event;
    // A request's own option record replaces the default pair as a whole: if its function is 0,
    // the request has no callback, even when the context has a default one.
    r->cb = opt ? read_option(opt) : c.default_cb;
    r->req_id = s.next_req;
    // Id 0 is skipped on wrap, so 0xFFFFFFFF is followed by 1.
    s.next_req = s.next_req + 1 == 0 ? 1 : s.next_req + 1;
    if (id_out)
        vm_rt_checked32(id_out, r->req_id);
    host_log(k_log_m2, "request %u: event 0x%04X\n", r->req_id, event);
    return r;
}

void m2_answer_locked(m2_request* r, uint32_t error, m2_reply* data)
{
    uint32_t key = 0, size = 0;
    // Stored data is announced by its key and size; sceNpMatching2GetEventData is the title's way
    // to fetch it. An answer without data carries 0 for both.
    if (data && data->size()) {
        size = data->size();
        key = m2_store_event_locked(*data);
    }
    host_log(k_log_m2, "-> request %u event 0x%04X err 0x%08X, %u bytes%s\n", r->req_id, r->event, error, size,
             r->cb.fn ? "" : " (no callback)");
    m2_queue(r->cb.fn, {r->ctx_id, r->req_id, r->event, key, error, size, r->cb.arg, 0});
    // Answering ends the record's life, with or without a callback, so callers must not touch r
    // afterwards.
    delete r;
}

void m2_answer(m2_request* r, uint32_t error, m2_reply* data)
{
    std::lock_guard<std::mutex> g(m2_lock());
    m2_answer_locked(r, error, data);
}

uint32_t m2_error_code(const relm_msg* msg)
{
    // The code is the first 32-bit word of the payload, so a shorter one counts as a malformed
    // answer, as does a code with no mapping.
    if (msg->len < 4)
        return M2_ERR_ANSWER;
    switch (relm_get32(msg->payload)) {
    case 2: return 0x80022B13;
    case 3: return 0x80022B19;
    case 4: return 0x80022B07;
    default: return M2_ERR_ANSWER;
    }
}

uint32_t m2_check_request_locked(uint32_t ctx_id)
{
    const m2_context* c = m2_ctx_locked(ctx_id);
    if (!c)
        return M2_ERR_BAD_CONTEXT;
    // A context that was started is still refused once the connection is down, with the same code
    // as one never started.
    if (!c->started || !m2_relay_connected())
        return M2_ERR_NOT_STARTED;
    return 0;
}

uint32_t m2_send(m2_request* r, uint8_t type, const void* body, uint32_t len,
                 void (*handler)(void* arg, const relm_msg* msg))
{
    const uint32_t id = m2_relay_request(type, body, len, handler, r);
    // With no id the handler will not get the record, so it is freed here, and the caller should
    // only return an error. Otherwise the handler owns it and has to answer it.
    if (!id)
        delete r;
    return id;
}

// --- Library and contexts ---

NP_M2_HANDLER(sceNp2Init)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const int32_t rc = np_manager_init(lo32(r3), lo32(r4));
    // A title may have started the NP manager by another way already; that counts as success here.
    return static_cast<uint32_t>(rc) == NP_ERR_ALREADY_INITIALIZED ? 0 : static_cast<uint32_t>(rc);
}

NP_M2_HANDLER(sceNp2Term)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return static_cast<uint32_t>(np_manager_term());
}

NP_M2_HANDLER(sceNpMatching2Init)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    {
        std::lock_guard<std::mutex> g(m2_lock());
        if (s.init)
            return M2_ERR_ALREADY_INIT;
        for (uint32_t i = 1; i <= M2_CONTEXTS; ++i) {
            // The generation outlives the clearing and moves on by one, so requests made before
            // this Init no longer match any context. next_req is left alone too, so ids carry on
            // across Term and Init.
            const uint32_t generation = s.ctx[i].generation + 1;
            std::memset(static_cast<void*>(&s.ctx[i]), 0, sizeof(m2_context));
            s.ctx[i].generation = generation;
        }
        s.init = true;
    }
    // The hooks are installed after the block has released the lock.
    np_relm_on_push(np_m2_on_push);
    np_relm_on_tick(np_m2_tick);
    host_log(k_log_m2, "Init (%s)\n", np_relm_enabled() ? "online via relm" : "offline");
    return 0;
}

NP_M2_HANDLER(sceNpMatching2Init2)
{
    return sceNpMatching2Init(r3, r4, r5, r6, r7, r8, r9, r10);
}

NP_M2_HANDLER(sceNpMatching2Term)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    std::lock_guard<std::mutex> g(m2_lock());
    // Just the flag drops, which makes sceNpMatching2CreateContext refuse; the slots keep their
    // contents until the next Init clears them.
    s.init = false;
    return 0;
}

NP_M2_HANDLER(sceNpMatching2Term2)
{
    return sceNpMatching2Term(r3, r4, r5, r6, r7, r8, r9, r10);
}

NP_M2_HANDLER(sceNpMatching2CreateContext)
{
    (void)r3, (void)r5, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t comm = lo32(r4), out = lo32(r6);
    std::lock_guard<std::mutex> g(m2_lock());
    if (!s.init)
        return M2_ERR_NOT_INIT;
    if (comm == 0 || out == 0)
        return M2_ERR_INVALID;
    uint32_t id = 0;
    // Takes the lowest free slot; id stays 0 when all are in use.
    for (uint32_t i = 1; i <= M2_CONTEXTS && !id; ++i)
        if (!s.ctx[i].used)
            id = i;
    if (!id)
        return M2_ERR_NO_CONTEXT;
    // Nine characters are read into ten zeroed bytes, so the text is terminated. With the number
    // from offset 10, "ABCD12345" and 1 become "ABCD12345_01".
    char chars[10] = {};
    vm_checked_load_bytes(chars, comm, 9);
    uint8_t number = 0;
    vm_checked_load_bytes(&number, comm + 10, 1);
    // The id is stored before the slot is claimed, so a bad output address leaves the slot free.
    if (!store16(out, static_cast<uint16_t>(id)))
        return M2_ERR_INVALID;
    m2_context& c = s.ctx[id];
    const uint32_t generation = c.generation + 1;
    std::memset(static_cast<void*>(&c), 0, sizeof(c));
    c.used = 1;
    c.generation = generation;
    std::snprintf(c.name, sizeof(c.name), "%s_%02u", chars, number);
    host_log(k_log_m2, "CreateContext(%s) -> %u\n", c.name, id);
    return 0;
}

NP_M2_HANDLER(sceNpMatching2DestroyContext)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    std::lock_guard<std::mutex> g(m2_lock());
    m2_context* c = m2_ctx_locked(ctx_id_of(r3));
    if (!c)
        return M2_ERR_BAD_CONTEXT;
    c->used = 0;
    // Cuts off requests still on their way: m2_ctx_of_locked finds no context for them from here
    // on, even after the slot is reused.
    ++c->generation;
    m2_cancel_signal_locked(ctx_id_of(r3), 0);
    return 0;
}

NP_M2_HANDLER(sceNpMatching2ContextStart)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t id = ctx_id_of(r3);
    char name[16];
    uint32_t generation;
    {
        std::lock_guard<std::mutex> g(m2_lock());
        const m2_context* c = m2_ctx_locked(id);
        if (!c)
            return M2_ERR_BAD_CONTEXT;
        // The name and generation are copied because the context pointer must not be used once the
        // lock is released for the connect.
        std::memcpy(name, c->name, sizeof(name));
        generation = c->generation;
    }
    // The connection may take seconds to come up: not under the lock.
    const bool up = m2_relay_connect(name) == 0;
    std::lock_guard<std::mutex> g(m2_lock());
    // The context is looked up again since it may have been destroyed or replaced during the
    // connect. In that case the result is dropped without an event, and a new context in the slot
    // is not marked started.
    m2_context* c = m2_ctx_locked(id);
    if (!c || c->generation != generation)
        return 0;
    if (up) {
        c->started = 1;
        queue_context_event(*c, id, 0x6F02, 11, 0);
    } else {
        // A failed connection is reported through the event alone; the call itself still returns
        // 0.
        queue_context_event(*c, id, 0x6F01, 10, M2_ERR_NOT_STARTED);
    }
    return 0;
}

NP_M2_HANDLER(sceNpMatching2ContextStartAsync)
{
    return sceNpMatching2ContextStart(r3, r4, r5, r6, r7, r8, r9, r10);
}

NP_M2_HANDLER(sceNpMatching2ContextStop)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    std::lock_guard<std::mutex> g(m2_lock());
    m2_context* c = m2_ctx_locked(ctx_id_of(r3));
    if (!c)
        return M2_ERR_BAD_CONTEXT;
    // Only this context's flag changes; no relay call is made, so the connection itself is not
    // closed here.
    c->started = 0;
    queue_context_event(*c, ctx_id_of(r3), 0x6F03, 11, 0);
    return 0;
}

NP_M2_HANDLER(sceNpMatching2ContextStopAsync)
{
    return sceNpMatching2ContextStop(r3, r4, r5, r6, r7, r8, r9, r10);
}

NP_M2_HANDLER(sceNpMatching2SetDefaultRequestOptParam)
{
    (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    std::lock_guard<std::mutex> g(m2_lock());
    m2_context* c = m2_ctx_locked(ctx_id_of(r3));
    if (!c)
        return M2_ERR_BAD_CONTEXT;
    if (lo32(r4) == 0)
        return M2_ERR_INVALID;
    // Affects later requests only, as each record took its own copy of the pair when it was made.
    c->default_cb = read_option(lo32(r4));
    return 0;
}

namespace {

// Shared by the four callback registrations; the member pointer picks which pair of the context is
// replaced. A function of 0 turns the callback off, because m2_queue ignores it.
uint64_t register_cb(uint64_t r3, uint64_t r4, uint64_t r5, m2_callback m2_context::*which)
{
    std::lock_guard<std::mutex> g(m2_lock());
    m2_context* c = m2_ctx_locked(ctx_id_of(r3));
    if (!c)
        return M2_ERR_BAD_CONTEXT;
    c->*which = {lo32(r4), lo32(r5)};
    return 0;
}

uint64_t valid_context_only(uint64_t r3)
{
    std::lock_guard<std::mutex> g(m2_lock());
    return m2_ctx_locked(ctx_id_of(r3)) ? 0 : M2_ERR_BAD_CONTEXT;
}

} // namespace

NP_M2_HANDLER(sceNpMatching2RegisterContextCallback)
{
    (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return register_cb(r3, r4, r5, &m2_context::context_cb);
}

NP_M2_HANDLER(sceNpMatching2RegisterRoomEventCallback)
{
    (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return register_cb(r3, r4, r5, &m2_context::room_event_cb);
}

NP_M2_HANDLER(sceNpMatching2RegisterRoomMessageCallback)
{
    (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return register_cb(r3, r4, r5, &m2_context::room_message_cb);
}

NP_M2_HANDLER(sceNpMatching2RegisterSignalingCallback)
{
    (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return register_cb(r3, r4, r5, &m2_context::signaling_cb);
}

NP_M2_HANDLER(sceNpMatching2RegisterLobbyEventCallback)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return valid_context_only(r3);
}

NP_M2_HANDLER(sceNpMatching2RegisterLobbyMessageCallback)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return valid_context_only(r3);
}

NP_M2_HANDLER(sceNpMatching2AbortRequest)
{
    (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return valid_context_only(r3);
}

NP_M2_HANDLER(sceNpMatching2SearchLobby)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return M2_ERR_NOT_STARTED;
}

NP_M2_HANDLER(sceNpMatching2JoinLobby)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return M2_ERR_NOT_STARTED;
}

NP_M2_HANDLER(sceNpMatching2CreateRoom)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return M2_ERR_NOT_STARTED;
}

NP_M2_HANDLER(sceNpMatching2LeaveLobby)
{
    (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    return 0;
}

NP_M2_HANDLER(sceNpMatching2GetServerIdListLocal)
{
    (void)r6, (void)r7, (void)r8, (void)r9, (void)r10;
    std::lock_guard<std::mutex> g(m2_lock());
    if (const uint32_t code = m2_check_request_locked(ctx_id_of(r3)))
        return code;
    // The single server id is written only when the title gives both a buffer and room for it. The
    // count of 1 is returned either way, so a call without a buffer can ask for the count.
    if (lo32(r4) && lo32(r5))
        store16(lo32(r4), 1);
    return 1;
}

// --- Requests answered at once ---

namespace {

// Makes a request and answers it in the same call, with fixed or local data and nothing sent to
// the relay. The title still gets a request id and a queued callback, as for a request that went
// out.
uint64_t immediate(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint16_t event)
{
    uint32_t code = 0;
    m2_request* r = begin_request(r3, r4, r5, r6, event, false, &code);
    if (!r)
        return code;
    m2_reply b;
    // Must come after begin_request, which locks the same non-recursive mutex.
    std::lock_guard<std::mutex> g(m2_lock());
    switch (event) {
    case 0x0001: {
        const uint32_t at = rb_alloc(b, 4, 4);
        b.put16(at, 1);
        b.put8(at + 2, 1);
        break;
    }
    case 0x0002: {
        const uint32_t at = rb_alloc(b, 68, 4);
        // The list pointer at offset 0 refers to the single entry placed right behind the 8-byte
        // head; the other 60 of the 68 bytes are that entry.
        rb_ptr(b, at, at + 8);
        b.put32(at + 4, 1);
        b.put32(at + 8, 1);
        break;
    }
    case 0x0E01: {
        const uint32_t at = rb_alloc(b, 24, 8);
        b.put16(at, 1);
        b.put32(at + 4, 1);
        // The title's room id wins; without a parameter the context's own room is used. The lock
        // was free for a moment, so the context may be gone, and then the id stays 0.
        uint64_t room = 0;
        if (lo32(r4))
            room = vm_checked_load64(lo32(r4));
        else if (const m2_context* c = m2_ctx_locked(r->ctx_id))
            room = c->room.room_id;
        b.put64(at + 8, room);
        b.put32(at + 16, 30000);
        break;
    }
    default:
        break;
    }
    // Events without a case, such as 0x0009 and 0x000A, leave the reply empty and are answered
    // with success and no data.
    m2_answer_locked(r, 0, b.size() ? &b : nullptr);
    return 0;
}

} // namespace

NP_M2_HANDLER(sceNpMatching2GetServerInfo)
{
    (void)r7, (void)r8, (void)r9, (void)r10;
    return immediate(r3, r4, r5, r6, 0x0001);
}

NP_M2_HANDLER(sceNpMatching2GetWorldInfoList)
{
    (void)r7, (void)r8, (void)r9, (void)r10;
    return immediate(r3, r4, r5, r6, 0x0002);
}

NP_M2_HANDLER(sceNpMatching2CreateServerContext)
{
    (void)r7, (void)r8, (void)r9, (void)r10;
    return immediate(r3, r4, r5, r6, 0x0009);
}

NP_M2_HANDLER(sceNpMatching2DeleteServerContext)
{
    (void)r7, (void)r8, (void)r9, (void)r10;
    return immediate(r3, r4, r5, r6, 0x000A);
}

NP_M2_HANDLER(sceNpMatching2SignalingGetPingInfo)
{
    (void)r7, (void)r8, (void)r9, (void)r10;
    return immediate(r3, r4, r5, r6, 0x0E01);
}

// --- SearchRoom ---

NP_M2_HANDLER(sceNpMatching2SearchRoom)
{
    (void)r7, (void)r8, (void)r9, (void)r10;
    const uint32_t p = lo32(r4);
    uint32_t code = 0;
    {
        // Checked ahead of the parameters so that context and connection errors win over parameter
        // errors. begin_request checks again, since the lock is released while the parameters are
        // read.
        std::lock_guard<std::mutex> g(m2_lock());
        code = m2_check_request_locked(ctx_id_of(r3));
    }
    if (code)
        return code;
    if (p == 0)
        return M2_ERR_INVALID;
    const uint8_t* param = vm_span(p, 56);
    if (!param)
        return M2_ERR_INVALID;
    // The parameters are gathered in a local record, so a bad address returns an error with no
    // request allocated and no id used up.
    m2_request q{};
    // Ranges count from 1, so a start of 0 is taken as 1.
    q.range_start = vm_be32_at(param + 16) ? vm_be32_at(param + 16) : 1;
    q.range_max = vm_be32_at(param + 20);
    q.flag_filter = vm_be32_at(param + 24);
    q.flag_attrs = vm_be32_at(param + 28);
    const uint32_t filters = vm_be32_at(param + 32), nfilters = vm_be32_at(param + 36);
    if (filters && nfilters) {
        // The size is computed in 64 bits: 0x15555556 filters of 12 bytes would wrap to 8 in 32
        // bits and pass the check. The title's whole list must be readable, although at most 8
        // entries are used.
        const uint8_t* f = vm_span(filters, uint64_t{nfilters} * 12);
        if (!f)
            return M2_ERR_INVALID;
        q.filter_count = std::min<uint32_t>(nfilters, 8);
        // Each 12-byte entry has the op in byte 0, the attribute id at 4 and the value at 8.
        for (uint32_t i = 0; i < q.filter_count; ++i)
            q.filters[i] = {f[i * 12], vm_be16_at(f + i * 12 + 4), vm_be32_at(f + i * 12 + 8)};
    }
    const uint32_t ids = vm_be32_at(param + 48), nids = vm_be32_at(param + 52);
    if (ids && nids) {
        const uint8_t* f = vm_span(ids, uint64_t{nids} * 2);
        if (!f)
            return M2_ERR_INVALID;
        // Ids past the sixteenth are ignored, matching the fixed array in the record.
        q.attr_id_count = std::min<uint32_t>(nids, 16);
        for (uint32_t i = 0; i < q.attr_id_count; ++i)
            q.attr_ids[i] = vm_be16_at(f + i * 2);
    }
    m2_request* r = begin_request(r3, r4, r5, r6, 0x0106, true, &code);
    if (!r)
        return code;
    // Copied field by field, because the new record already holds its id, event, generation and
    // callback, which assigning q as a whole would erase.
    r->range_start = q.range_start;
    r->range_max = q.range_max;
    r->flag_filter = q.flag_filter;
    r->flag_attrs = q.flag_attrs;
    r->filter_count = q.filter_count;
    std::memcpy(r->filters, q.filters, sizeof(q.filters));
    r->attr_id_count = q.attr_id_count;
    std::memcpy(r->attr_ids, q.attr_ids, sizeof(q.attr_ids));
    const relm_bytes body = relm_u32_build(k_search_rooms);
    // While this is held, an answer arriving on another thread waits in m2_answer, so the record
    // is not freed before m2_send has returned.
    std::lock_guard<std::mutex> g(m2_lock());
    return m2_send(r, RELM_SEARCH, body.data(), static_cast<uint32_t>(body.size()), on_search) ? 0 : M2_ERR_SEND;
}

NP_M2_HANDLER(sceNpMatching2GetEventData)
{
    (void)r7, (void)r8, (void)r9, (void)r10;
    return m2_get_event_data(ctx_id_of(r3), lo32(r4), lo32(r5), lo32(r6));
}

// --- Views ---

bool np_m2_context(uint32_t id, np_m2_context_view* out)
{
    if (id < 1 || id > M2_CONTEXTS)
        return false;
    std::lock_guard<std::mutex> g(m2_lock());
    // Reads the slot directly instead of through m2_ctx_locked, so an unused slot also gives a
    // view, with used false, and the function returns true.
    const m2_context& c = s.ctx[id];
    *out = {};
    out->used = c.used;
    out->started = c.started;
    out->joined = c.room.joined;
    out->room_id = c.room.room_id;
    out->own_member = c.room.own_member;
    out->owner_member = c.room.owner_member;
    out->max_slots = c.room.max_slots;
    out->flags = c.room.flags;
    out->external_count = c.room.external.count;
    out->internal_count = c.room.internal.count;
    out->member_count = c.room.member_count;
    for (uint32_t i = 0; i < c.room.member_count; ++i) {
        out->members[i].member_id = c.room.members[i].member_id;
        // 16 characters and the terminator.
        std::memcpy(out->members[i].online_id, c.room.members[i].online_id, 17);
    }
    return true;
}
