// sceNpScore: title contexts, transactions, requests and their answers.
#include "runtime/net/np_score.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/net/np_manager.h"
#include "runtime/net/np_online.h"
#include "runtime/net/np_score_probe.h"
#include "runtime/net/relm_wire.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Turns the title's score calls into relay requests and writes the answers into guest memory. A
// transaction slot goes from UNUSED to IDLE on creation, to WAITING when start() records where
// results go, and to DONE when an answer, an abort, a failed send or the deadline completes it.
// start() hands out a generation, send() packs it with the ID into a tag, and on_recorded() or
// on_ranking() applies an answer only while that tag still matches. Polling and waiting pump the
// relay with s_lock released, because the answer handlers take that same non-recursive mutex.
constexpr host_log_channel k_log{"sceNpScore", host_log_stream::out};
constexpr host_log_channel k_log_err{"sceNpScore", host_log_stream::err};

// A transaction serves many requests in turn: start() accepts any state but UNUSED. Starting over
// a WAITING request cuts the older one off, since its generation no longer matches.
enum : uint32_t { UNUSED = 0, IDLE = 1, WAITING = 2, DONE = 3 };

struct score_transaction {
    // Read and written under s_lock throughout, so relaxed loads are enough: the mutex supplies
    // the ordering.
    std::atomic<uint32_t> state{UNUSED};
    // An error code, 0 for a recorded score, or the number of entries stored for a ranking. It is
    // also 0 while idle or waiting, so it means something only once the state is DONE.
    std::atomic<uint32_t> result{0};
    uint32_t title = 0;
    uint32_t gen = 0;   // never cleared: an answer for any earlier request stays foreign
    // A guest address, where 0 means the title does not want the value; the same goes for
    // comment_array, total_dst and date_dst.
    uint32_t rank_dst = 0;
    uint32_t rank_array = 0, comment_array = 0;
    uint32_t total_dst = 0, date_dst = 0;
    // Elements the title's arrays hold. `asked` is the same number capped at NP_SCORE_MAX_ASKED:
    // an array of 250 gives 250 here and 100 there.
    uint32_t array_size = 0;
    uint32_t asked = 0;
    bool player = false;
};

std::mutex s_lock;
// Nonzero marks a title context in use; ID n lives at index n - 1.
uint32_t s_titles[NP_SCORE_TITLES];
score_transaction s_trans[NP_SCORE_TRANSACTIONS];

void score_reset()
{
    std::lock_guard<std::mutex> g(s_lock);
    for (uint32_t& t : s_titles)
        t = 0;
    for (score_transaction& t : s_trans) {
        t.state.store(UNUSED, std::memory_order_relaxed);
        t.result.store(0, std::memory_order_relaxed);
        t.title = t.gen = t.rank_dst = t.rank_array = t.comment_array = t.total_dst = t.date_dst = 0;
        t.array_size = t.asked = 0;
        t.player = false;
    }
}

// The code travels as a signed 32-bit value: 0x8002A106 is negative, while 0 or a count such as 5
// is not.
uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

// The transaction of an id in use, or null; the caller holds the lock.
score_transaction* trans_of(uint64_t id)
{
    // Only the low 32 bits of the guest register count. IDs start at 1, so 0 must be refused
    // before the subtraction, which would otherwise wrap.
    const uint32_t n = lo32(id);
    if (n < 1 || n > NP_SCORE_TRANSACTIONS)
        return nullptr;
    score_transaction& t = s_trans[n - 1];
    return t.state.load(std::memory_order_relaxed) != UNUSED ? &t : nullptr;
}

// What an answer's handler is told: the transaction and its request's generation.
void* tag_of(uint32_t id, uint32_t gen)
{
    // The generation fills the high half and the ID the low half: generation 2 of transaction 3
    // becomes 0x0000000200000003. This needs 64-bit host pointers. As IDs start at 1, the tag of a
    // started request is never null.
    return reinterpret_cast<void*>(static_cast<uintptr_t>((static_cast<uint64_t>(gen) << 32) | id));
}

// The transaction a tag names while that very request is waiting, or null;
// the caller holds the lock.
score_transaction* waiting_of(void* tag)
{
    const uint64_t v = reinterpret_cast<uintptr_t>(tag);
    score_transaction* t = trans_of(static_cast<uint32_t>(v));
    // Drops three kinds of late answer: the slot was destroyed, a newer request or an abort moved
    // the generation on, or the request was already completed, for instance by a deadline.
    if (!t || t->gen != static_cast<uint32_t>(v >> 32) || t->state.load(std::memory_order_relaxed) != WAITING)
        return nullptr;
    return t;
}

// The caller holds the lock and has already stored the guest results, so a thread that sees DONE
// under the lock finds them in place.
void complete_locked(score_transaction& t, uint32_t result)
{
    t.result.store(result, std::memory_order_relaxed);
    t.state.store(DONE, std::memory_order_release);
}

// Completes the request a tag names with `result`, unless it is over already.
void complete(void* tag, uint32_t result)
{
    std::lock_guard<std::mutex> g(s_lock);
    if (score_transaction* t = waiting_of(tag))
        complete_locked(*t, result);
}

void on_recorded(void* tag, const relm_msg* m)
{
    std::lock_guard<std::mutex> g(s_lock);
    score_transaction* t = waiting_of(tag);
    if (!t)
        return;
    // The length is checked before the four rank bytes are read. Another type or a shorter payload
    // completes the request as "no answer" instead of leaving it waiting until the deadline.
    if (m->type == RELM_SCORE_RECORDED && m->len >= 4) {
        if (t->rank_dst)
            vm_rt_checked32(t->rank_dst, vm_be32_at(m->payload));
        complete_locked(*t, 0);
    } else {
        complete_locked(*t, NP_SCORE_ERROR_NO_ANSWER);
    }
}

// One entry of a ranking answer, in place in the payload.
struct entry_view {
    // Points into the message payload, so a view is good only during the handler call that built
    // it.
    const uint8_t* at;
    // The length as sent, which may exceed the 64 bytes of a guest comment; the copy clamps it.
    uint32_t comment_len;
};

// The rank data of one entry at `out` (128 bytes, cleared first).
void put_rank_data(uint8_t* out, const entry_view& e)
{
    std::memset(out, 0, NP_SCORE_RANK_DATA_BYTES);
    // An entry on the wire is the rank (4 bytes), the online ID (16), the score (8), the comment
    // length (2), the comment itself and then the time in seconds (8).
    const uint8_t* id = e.at + 4;
    // An ID of 16 characters has no terminator, so its length is bounded. The output was cleared,
    // which zero-fills whatever a shorter ID leaves.
    const size_t id_len = strnlen(reinterpret_cast<const char*>(id), 16);
    std::memcpy(out + 0, id, id_len);
    std::memcpy(out + 36, id, id_len);
    const uint32_t rank = vm_be32_at(e.at);
    // The answer carries one rank, which fills all three rank fields of the guest record.
    vm_put_be32(out + 88, rank);
    vm_put_be32(out + 92, rank);
    vm_put_be32(out + 96, rank);
    std::memcpy(out + 104, e.at + 20, 8);   // the score, big-endian already
    // The time follows the comment, so its offset moves with the comment's length. Seconds since
    // 1970 become microseconds since year 1: 1 second gives 62135596801000000. A time of 0 stays 0
    // rather than turning into the start of 1970.
    const uint64_t seconds = vm_be64_at(e.at + 30 + e.comment_len);
    vm_put_be64(out + 120, seconds ? seconds * 1000000 + NP_SCORE_TICKS_AT_1970 : 0);
}

// Whether element i of an array of `stride`-byte elements at `base` lies in
// guest space (addresses in 64 bits: an array may end past 4 GiB).
bool element_fits(uint32_t base, uint64_t i, uint64_t stride)
{
    // With 128-byte elements at 0xFFFFFF80, element 1 starts at 0x100000000; 32-bit arithmetic
    // would wrap that to address 0 and test the wrong memory.
    return vm_span(static_cast<uint64_t>(base) + i * stride, stride) != nullptr;
}

void on_ranking(void* tag, const relm_msg* m)
{
    std::lock_guard<std::mutex> g(s_lock);
    score_transaction* t = waiting_of(tag);
    if (!t)
        return;
    // Six bytes are the fixed head: the total in four and the number of entries present in two.
    if (m->type != RELM_RANKING || m->len < 6) {
        complete_locked(*t, NP_SCORE_ERROR_NO_ANSWER);
        return;
    }
    const uint8_t* p = m->payload;
    const size_t n = m->len;
    const uint32_t total = vm_be32_at(p);
    const uint32_t present = (static_cast<uint32_t>(p[4]) << 8) | p[5];
    // Never more than the array holds or the request asked, whatever was sent.
    const uint32_t limit = std::min({t->array_size, t->asked, present, NP_SCORE_MAX_ASKED});
    // An array of 10 that meets an answer with 25 entries gives a limit of 10. The stride decides
    // both the bounds checks and where each element is built.
    const uint64_t stride = t->player ? NP_SCORE_PLAYER_RANK_DATA_BYTES : NP_SCORE_RANK_DATA_BYTES;
    // Filling this cannot overrun, because the limit above includes NP_SCORE_MAX_ASKED.
    entry_view entries[NP_SCORE_MAX_ASKED];
    uint32_t k = 0;
    // `at` never passes n, since an entry is accepted only when all of it is present, so the
    // unsigned n - at cannot wrap. Thirty bytes reach up to and including the comment length.
    for (size_t at = 6; k < limit && n - at >= 30;) {
        const uint32_t len = (static_cast<uint32_t>(p[at + 28]) << 8) | p[at + 29];
        // What remains must hold the comment and the 8-byte time. With a 5-byte comment an entry
        // takes 43 bytes; a truncated one ends the list and the entries before it are kept.
        if (n - at - 30 < len + 8u)
            break;
        // Both destinations are checked before the entry counts, so the bulk stores below cover
        // only elements found to lie in guest space.
        if (!element_fits(t->rank_array, k, stride) ||
            (t->comment_array && !element_fits(t->comment_array, k, NP_SCORE_COMMENT_BYTES)))
            break;
        // Nothing is written to the guest yet; k also becomes the request's result.
        entries[k++] = {p + at, len};
        at += 38 + len;
    }
    if (k) {
        // The elements are built in host memory and stored in one go; a
        // player element keeps the four bytes after its has-data word.
        static thread_local uint8_t ranks[NP_SCORE_MAX_ASKED * NP_SCORE_PLAYER_RANK_DATA_BYTES];
        static thread_local uint8_t comments[NP_SCORE_MAX_ASKED * NP_SCORE_COMMENT_BYTES];
        const uint64_t bytes = k * stride;
        // Loads the title's present elements first, so that the bytes this code does not set go
        // back unchanged.
        if (t->player)
            vm_checked_load_bytes(ranks, t->rank_array, static_cast<uint32_t>(bytes));
        for (uint32_t i = 0; i < k; ++i) {
            uint8_t* el = ranks + i * stride;
            if (t->player) {
                // The has-data word is 0 for an entry whose rank is 0. The 128-byte rank data
                // starts at offset 8, which makes up the 136-byte element.
                vm_put_be32(el, vm_be32_at(entries[i].at) != 0 ? 1 : 0);
                put_rank_data(el + 8, entries[i]);
            } else {
                put_rank_data(el, entries[i]);
            }
        }
        vm_rt_checked_store_bytes(t->rank_array, ranks, bytes);
        if (t->comment_array) {
            // The buffer outlives the call and may hold an earlier answer's text. Clearing it and
            // copying at most 63 bytes leaves each comment terminated: one of 100 bytes is cut to
            // 63.
            std::memset(comments, 0, k * NP_SCORE_COMMENT_BYTES);
            for (uint32_t i = 0; i < k; ++i)
                std::memcpy(comments + i * NP_SCORE_COMMENT_BYTES, entries[i].at + 30,
                            std::min<uint32_t>(entries[i].comment_len, NP_SCORE_COMMENT_BYTES - 1));
            vm_rt_checked_store_bytes(t->comment_array, comments, k * NP_SCORE_COMMENT_BYTES);
        }
    }
    // The total is stored even when no entry was, so a title can learn the size of a board with an
    // empty array.
    if (t->total_dst)
        vm_rt_checked32(t->total_dst, total);
    if (t->date_dst)
        vm_rt_checked64(t->date_dst, 0);
    // The result of a ranking is the number of entries stored, which may be lower than the number
    // the answer announced.
    complete_locked(*t, k);
}

// What a request records in its transaction.
struct request_fields {
    // Kept apart from the transaction so that a handler can gather its arguments without the lock
    // and start() can apply them all in one locked step.
    uint32_t rank_dst = 0;
    uint32_t rank_array = 0, comment_array = 0;
    uint32_t total_dst = 0, date_dst = 0;
    uint32_t array_size = 0, asked = 0;
    bool player = false;
};

// Makes a transaction wait for a new request: its generation, or 0 for a bad
// or unused id.
uint32_t start(uint32_t id, const request_fields& f)
{
    std::lock_guard<std::mutex> g(s_lock);
    score_transaction* t = trans_of(id);
    if (!t)
        return 0;
    // Skips 0 when the counter wraps, because callers read a returned 0 as a bad ID.
    if (++t->gen == 0)
        ++t->gen;
    t->rank_dst = f.rank_dst;
    t->rank_array = f.rank_array;
    t->comment_array = f.comment_array;
    t->total_dst = f.total_dst;
    t->date_dst = f.date_dst;
    t->array_size = f.array_size;
    t->asked = f.asked;
    t->player = f.player;
    t->result.store(0, std::memory_order_relaxed);
    // From here an answer with the new generation is accepted, so the destinations are filled in
    // first.
    t->state.store(WAITING, std::memory_order_release);
    return t->gen;
}

// Sends a started request; without a connection, or when it is not sent, the
// transaction is done with "no answer".
void send(uint32_t id, uint32_t gen, uint8_t type, const relm_bytes& body, np_relm_callback cb)
{
    // Call this without s_lock: complete() locks it. If the request was aborted or replaced since
    // start(), the tag no longer matches and complete() changes nothing.
    void* tag = tag_of(id, gen);
    if (!np_relm_connected() ||
        np_relm_request(type, body.data(), static_cast<uint32_t>(body.size()), cb, tag) == 0)
        complete(tag, NP_SCORE_ERROR_NO_ANSWER);
}

// Waits for the transaction's request: pumps the relay, then waits a little
// for it to have something, until the answer or the deadline.
uint32_t wait(uint32_t id)
{
    uint32_t gen;
    {
        std::lock_guard<std::mutex> g(s_lock);
        score_transaction* t = trans_of(id);
        if (!t)
            return NP_SCORE_ERROR_INVALID_ID;
        // Remembers which request is being waited for, so a restart by another thread ends this
        // wait instead of prolonging it.
        gen = t->gen;
    }
    const uint64_t deadline = host_clock_ms() + NP_SCORE_WAIT_MS;
    for (;;) {
        // Pumped without the lock, as the pump may run an answer handler that takes it.
        np_relm_pump();
        {
            std::lock_guard<std::mutex> g(s_lock);
            score_transaction* t = trans_of(id);
            // Another thread destroyed the transaction while this one was pumping or sleeping.
            if (!t)
                return NP_SCORE_ERROR_INVALID_ID;
            // An abort ends the wait here too: it bumps the generation and leaves
            // NP_SCORE_ERROR_ABORTED as the result.
            if (t->gen != gen || t->state.load(std::memory_order_relaxed) != WAITING)
                return t->result.load(std::memory_order_relaxed);
            // Checked after the pump and the state, so an answer that arrives in the last round
            // still wins. Completing the request also makes a later answer foreign.
            if (host_clock_ms() >= deadline) {
                complete_locked(*t, NP_SCORE_ERROR_NO_ANSWER);
                return NP_SCORE_ERROR_NO_ANSWER;
            }
        }
        np_relm_wait_readable(NP_SCORE_READ_WAIT_MS);
    }
}

// Only a bad ID is reported at once. A lost connection still returns 0, and the title finds "no
// answer" as the transaction's result when it polls or waits.
uint32_t record(uint64_t id, uint64_t board, uint64_t score, uint64_t comment_ea, uint64_t rank_out)
{
    request_fields f;
    f.rank_dst = lo32(rank_out);
    const uint32_t gen = start(lo32(id), f);
    if (!gen)
        return NP_SCORE_ERROR_INVALID_ID;
    relm_bytes body;
    // Offline, the body stays empty and the comment is not read from the guest. send() checks the
    // connection again and completes the request.
    if (np_relm_connected()) {
        relm_score_record r;
        r.board = lo32(board);
        r.score = static_cast<int64_t>(score);
        // Starts as an empty string, which is what goes out when the title passes no comment.
        char comment[64];
        comment[0] = '\0';
        if (lo32(comment_ea))
            vm_checked_copy_string(lo32(comment_ea), comment, sizeof comment);
        r.comment = comment;
        body = relm_score_record_build(r);
        host_log(k_log, "RecordScore(board %u, %lld)\n", r.board, static_cast<long long>(r.score));
    }
    send(lo32(id), gen, RELM_RECORD_SCORE, body, on_recorded);
    return 0;
}

// An argument of a context call from the caller's stack: the 64-bit slot at
// r1 + offset, as a 32-bit value.
uint32_t stack_arg(const ppu_context* ctx, uint32_t offset)
{
    // The sum is made in 64 bits, so a stack pointer near 4 GiB does not wrap to low addresses. An
    // unreadable slot yields 0, which the callers treat as an absent destination or an empty
    // array.
    const uint64_t ea = lo32(ctx->gpr[1]) + static_cast<uint64_t>(offset);
    const uint8_t* p = vm_span(ea, 8);
    return p ? static_cast<uint32_t>(vm_be64_at(p)) : 0;
}

uint32_t ranking_by_range(const ppu_context* ctx)
{
    request_fields f;
    f.rank_array = lo32(ctx->gpr[6]);
    f.comment_array = lo32(ctx->gpr[8]);
    // In the 64-bit PowerPC ABI the argument slots start at r1 + 48 and the first eight arguments
    // travel in r3 to r10. The ninth is therefore at 112 and this tenth one at 120.
    f.array_size = stack_arg(ctx, 120);
    f.date_dst = stack_arg(ctx, 128);
    f.total_dst = stack_arg(ctx, 136);
    // Bounds the request as well as the answer. An array size of 0 is still sent; its answer can
    // fill the total but no entries.
    f.asked = std::min(f.array_size, NP_SCORE_MAX_ASKED);
    const uint32_t id = lo32(ctx->gpr[3]);
    const uint32_t gen = start(id, f);
    if (!gen)
        return NP_SCORE_ERROR_INVALID_ID;
    relm_range r;
    r.board = lo32(ctx->gpr[4]);
    // Ranks count from 1, so a first rank of 0 is raised to 1.
    r.first_rank = std::max<uint32_t>(lo32(ctx->gpr[5]), 1);
    // The cast loses nothing, as `asked` is at most 100.
    r.count = static_cast<uint8_t>(f.asked);
    send(id, gen, RELM_RANGE, relm_range_build(r), on_ranking);
    return 0;
}

uint32_t ranking_by_npid(const ppu_context* ctx)
{
    request_fields f;
    const uint32_t ids = lo32(ctx->gpr[5]);
    f.rank_array = lo32(ctx->gpr[7]);
    f.comment_array = lo32(ctx->gpr[9]);
    f.array_size = stack_arg(ctx, 128);
    f.date_dst = stack_arg(ctx, 136);
    f.total_dst = stack_arg(ctx, 144);
    f.asked = std::min(f.array_size, NP_SCORE_MAX_ASKED);
    // Makes on_ranking() use player elements, whose has-data word can mark an entry as empty.
    f.player = true;
    const uint32_t id = lo32(ctx->gpr[3]);
    const uint32_t gen = start(id, f);
    if (!gen)
        return NP_SCORE_ERROR_INVALID_ID;
    relm_by_ids r;
    r.board = lo32(ctx->gpr[4]);
    for (uint32_t i = 0; i < f.asked; ++i) {
        // One byte more than the 16 read, so an ID that fills them all is still terminated.
        char online_id[17] = {};
        if (const uint8_t* p = vm_span(static_cast<uint64_t>(ids) + uint64_t{i} * NP_SCORE_NP_ID_BYTES, 16))
            std::memcpy(online_id, p, 16);
        // An unreadable ID is sent as an empty string rather than left out, so the IDs after it
        // keep their positions in the list.
        r.ids.emplace_back(online_id);
    }
    send(id, gen, RELM_BY_IDS, relm_by_ids_build(r), on_ranking);
    return 0;
}

// The synchronous forms: started like the asynchronous ones, then waited for.
uint32_t then_wait(uint32_t started, uint32_t id)
{
    // A nonzero start code is an error and is returned without waiting. Otherwise the call returns
    // the request's own result, which for a ranking is its entry count.
    return started ? started : wait(id);
}

void set_r3(ppu_context* ctx, uint32_t code)
{
    ctx->gpr[3] = hle_sext(static_cast<int32_t>(code));
}

#define UNUSED8 (void)r3, (void)r4, (void)r5, (void)r6, (void)r7, (void)r8, (void)r9, (void)r10

} // namespace

HOST_STATE_UNIT(np_score, host_floor::firmware, score_reset);

NP_SCORE_HANDLER(sceNpScoreCreateTitleCtx)
{
    UNUSED8;
    const uint32_t comm_id = lo32(r3);
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> g(s_lock);
        // The `!id` condition stops at the first free slot, so a call claims no more than one. The
        // lock ends with this block and is not held during the connect.
        for (uint32_t i = 0; i < NP_SCORE_TITLES && !id; ++i)
            if (!s_titles[i]) {
                s_titles[i] = 1;
                id = i + 1;
            }
    }
    if (!id)
        return answer(NP_SCORE_ERROR_NO_FREE);
    if (comm_id) {
        uint8_t rec[12] = {};
        vm_checked_load_bytes(rec, comm_id, sizeof rec);
        char text[10] = {};
        // At most nine characters are copied into ten zeroed bytes, which leaves a terminator even
        // when the record has none.
        std::memcpy(text, rec, strnlen(reinterpret_cast<const char*>(rec), 9));
        char name[16];
        // Byte 10 of the record is the number: "ABCD12345" with 1 gives "ABCD12345_01". The
        // longest name, with a number of 255, takes 14 bytes with its terminator and fits.
        std::snprintf(name, sizeof name, "%s_%02u", text, static_cast<unsigned>(rec[10]));
        np_relm_connect(name);   // the context stands whatever the connection gave
    }
    return id;
}

NP_SCORE_HANDLER(sceNpScoreDestroyTitleCtx)
{
    UNUSED8;
    const uint32_t n = lo32(r3);
    std::lock_guard<std::mutex> g(s_lock);
    if (n < 1 || n > NP_SCORE_TITLES || !s_titles[n - 1])
        return answer(NP_SCORE_ERROR_INVALID_ID);
    s_titles[n - 1] = 0;
    return 0;
}

NP_SCORE_HANDLER(sceNpScoreCreateTransactionCtx)
{
    UNUSED8;
    const uint32_t title = lo32(r3);
    std::lock_guard<std::mutex> g(s_lock);
    if (title < 1 || title > NP_SCORE_TITLES || !s_titles[title - 1])
        return answer(NP_SCORE_ERROR_INVALID_ID);
    for (uint32_t i = 0; i < NP_SCORE_TRANSACTIONS; ++i) {
        score_transaction& t = s_trans[i];
        if (t.state.load(std::memory_order_relaxed) != UNUSED)
            continue;
        // Keeps counting across reuse of the slot, so an answer meant for its previous owner
        // cannot match.
        if (++t.gen == 0)
            ++t.gen;
        t.title = title;
        t.rank_dst = t.rank_array = t.comment_array = t.total_dst = t.date_dst = 0;
        t.array_size = t.asked = 0;
        t.player = false;
        t.result.store(0, std::memory_order_relaxed);
        t.state.store(IDLE, std::memory_order_release);
        return i + 1;
    }
    return answer(NP_SCORE_ERROR_NO_FREE);
}

NP_SCORE_HANDLER(sceNpScoreDestroyTransactionCtx)
{
    UNUSED8;
    std::lock_guard<std::mutex> g(s_lock);
    score_transaction* t = trans_of(r3);
    if (!t)
        return answer(NP_SCORE_ERROR_INVALID_ID);
    // Invalidates the request still on its way. No skip of 0 is needed, because the next create or
    // start moves past it.
    ++t->gen;
    t->state.store(UNUSED, std::memory_order_release);
    return 0;
}

NP_SCORE_HANDLER(sceNpScoreSetTimeout)
{
    UNUSED8;
    return 0;
}

NP_SCORE_HANDLER(sceNpScoreSetPlayerCharacterId)
{
    UNUSED8;
    return 0;
}

NP_SCORE_HANDLER(sceNpScoreAbortTransaction)
{
    UNUSED8;
    std::lock_guard<std::mutex> g(s_lock);
    score_transaction* t = trans_of(r3);
    if (!t)
        return answer(NP_SCORE_ERROR_INVALID_ID);
    // A finished request keeps its result, and aborting an idle transaction changes nothing; both
    // still return 0.
    if (t->state.load(std::memory_order_relaxed) == WAITING) {
        ++t->gen;
        complete_locked(*t, NP_SCORE_ERROR_ABORTED);
    }
    return 0;
}

// Never blocks for an answer. The return value tells only whether the request is over; its
// outcome, even an error, goes to the result address. Polling does not consume the result, so it
// can be read again.
NP_SCORE_HANDLER(sceNpScorePollAsync)
{
    UNUSED8;
    const uint32_t id = lo32(r3), out = lo32(r4);
    auto state = [id] {
        std::lock_guard<std::mutex> g(s_lock);
        const score_transaction* t = trans_of(id);
        return t ? t->state.load(std::memory_order_relaxed) : UNUSED;
    };
    uint32_t st = state();
    if (st == UNUSED)
        return answer(NP_SCORE_ERROR_INVALID_ID);
    // An answer that is already finished costs no pump. The state is read again afterwards, since
    // the pump may have completed the request.
    if (st == WAITING) {
        np_relm_pump();
        st = state();
        if (st == UNUSED)
            return answer(NP_SCORE_ERROR_INVALID_ID);
        if (st == WAITING)
            return 1;
    }
    uint32_t result;
    {
        std::lock_guard<std::mutex> g(s_lock);
        const score_transaction* t = trans_of(id);
        // The lock was released since the last look, so another thread may have destroyed the
        // transaction.
        if (!t)
            return answer(NP_SCORE_ERROR_INVALID_ID);
        result = t->result.load(std::memory_order_relaxed);
    }
    if (out)
        vm_rt_checked32(out, result);
    return 0;
}

NP_SCORE_HANDLER(sceNpScoreWaitAsync)
{
    UNUSED8;
    const uint32_t id = lo32(r3), out = lo32(r4);
    {
        std::lock_guard<std::mutex> g(s_lock);
        // A bad ID is refused before the wait, which leaves the result address untouched.
        if (!trans_of(id))
            return answer(NP_SCORE_ERROR_INVALID_ID);
    }
    const uint32_t result = wait(id);
    if (out)
        vm_rt_checked32(out, result);
    // Unlike polling, the result is both stored and returned, so an error code appears in both
    // places.
    return answer(result);
}

NP_SCORE_HANDLER(sceNpScoreRecordScoreAsync)
{
    UNUSED8;
    return answer(record(r3, r4, r5, r6, r8));
}

NP_SCORE_HANDLER(sceNpScoreRecordScore)
{
    UNUSED8;
    return answer(then_wait(record(r3, r4, r5, r6, r8), lo32(r3)));
}

// The first failing check decides the code: an uninitialized library is reported even if the
// output address is also null.
NP_SCORE_HANDLER(sceNpScoreGetBoardInfo)
{
    UNUSED8;
    if (!np_score_is_initialized())
        return answer(NP_SCORE_ERROR_NOT_INITIALIZED);
    if (!lo32(r5))
        return answer(NP_SCORE_ERROR_NO_ANSWER);
    if (lo32(r6))
        return answer(NP_SCORE_ERROR_INVALID_ARGUMENT);
    if (!np_relm_connected())
        return answer(NP_SCORE_ERROR_NOT_CONNECTED);
    {
        std::lock_guard<std::mutex> g(s_lock);
        if (!trans_of(r3))
            return answer(NP_SCORE_ERROR_BAD_TRANSACTION);
    }
    host_log(k_log_err, "GetBoardInfo(%u): board metadata unavailable\n", lo32(r4));
    return answer(NP_SCORE_ERROR_NO_SERVICE);
}

void sceNpScoreGetRankingByRangeAsync_ctx(ppu_context* ctx)
{
    set_r3(ctx, ranking_by_range(ctx));
}

void sceNpScoreGetRankingByRange_ctx(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    set_r3(ctx, then_wait(ranking_by_range(ctx), id));
}

void sceNpScoreGetRankingByNpIdAsync_ctx(ppu_context* ctx)
{
    set_r3(ctx, ranking_by_npid(ctx));
}

void sceNpScoreGetRankingByNpId_ctx(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    set_r3(ctx, then_wait(ranking_by_npid(ctx), id));
}

void sceNpScoreGetRankingByNpIdPcId_ctx(ppu_context* ctx)
{
    const uint32_t ids = lo32(ctx->gpr[5]);
    // The size is the eleventh argument, at r1 + 128. It may reach 101 here, while the ranking
    // requests above are capped at 100.
    const uint32_t size = stack_arg(ctx, 128);
    uint32_t code;
    if (!np_score_is_initialized())
        code = NP_SCORE_ERROR_NOT_INITIALIZED;
    else if (!ids)
        code = NP_SCORE_ERROR_NO_ANSWER;
    else if (size == 0)
        code = NP_SCORE_ERROR_INVALID_ARGUMENT;
    else if (size > NP_SCORE_MAX_IDS)
        code = NP_SCORE_ERROR_TOO_MANY_IDS;
    else {
        // Looked up under the lock but reported after it is released. Unlike in
        // sceNpScoreGetBoardInfo, a bad transaction is reported ahead of a missing connection.
        bool known;
        {
            std::lock_guard<std::mutex> g(s_lock);
            known = trans_of(ctx->gpr[3]) != nullptr;
        }
        if (!known)
            code = NP_SCORE_ERROR_BAD_TRANSACTION;
        else if (!np_relm_connected())
            code = NP_SCORE_ERROR_NOT_CONNECTED;
        else {
            host_log(k_log_err, "GetRankingByNpIdPcId(%u): service unavailable\n", lo32(ctx->gpr[4]));
            code = NP_SCORE_ERROR_NO_SERVICE;
        }
    }
    set_r3(ctx, code);
}

void* np_score_probe_begin_ranking(uint32_t id, uint32_t rank_array, uint32_t comment_array, uint32_t array_size,
                                   bool player)
{
    // total_dst and date_dst stay 0, so on_ranking() stores only entries. As nothing is sent, the
    // transaction waits until an answer is applied by hand, it is aborted, or a wait on it times
    // out.
    request_fields f;
    f.rank_array = rank_array;
    f.comment_array = comment_array;
    f.array_size = array_size;
    f.asked = std::min(array_size, NP_SCORE_MAX_ASKED);
    f.player = player;
    const uint32_t gen = start(id, f);
    return gen ? tag_of(id, gen) : nullptr;
}

void np_score_probe_on_ranking(void* tag, const relm_msg* m)
{
    on_ranking(tag, m);
}

void np_score_register_ctx()
{
    // These five take the whole register context because some of their arguments lie on the
    // caller's stack, beyond the r3 to r10 that the plain handlers receive.
    ps3_hle_register_ctx(ps3_nid("sceNpScoreGetRankingByRange"), "sceNpScoreGetRankingByRange",
                         sceNpScoreGetRankingByRange_ctx);
    ps3_hle_register_ctx(ps3_nid("sceNpScoreGetRankingByRangeAsync"), "sceNpScoreGetRankingByRangeAsync",
                         sceNpScoreGetRankingByRangeAsync_ctx);
    ps3_hle_register_ctx(ps3_nid("sceNpScoreGetRankingByNpId"), "sceNpScoreGetRankingByNpId",
                         sceNpScoreGetRankingByNpId_ctx);
    ps3_hle_register_ctx(ps3_nid("sceNpScoreGetRankingByNpIdAsync"), "sceNpScoreGetRankingByNpIdAsync",
                         sceNpScoreGetRankingByNpIdAsync_ctx);
    ps3_hle_register_ctx(ps3_nid("sceNpScoreGetRankingByNpIdPcId"), "sceNpScoreGetRankingByNpIdPcId",
                         sceNpScoreGetRankingByNpIdPcId_ctx);
}
