// cellHttp over host connections. The client and transaction tables sit under
// one lock that is never held across blocking I/O: a send or receive copies
// what it needs (and a reference to the transaction's exchange) under the lock
// and does its I/O without it. Each request gets an exchange of its own (the
// connection and the response read so far); its receive side is serialised by
// the exchange's own lock. The aborts, DestroyTransaction and End take the
// connection out of the exchange and shut it down, which wakes a receive
// blocked on another thread; the descriptor is closed when the last holder
// lets go of it, never under a receive.
#include "runtime/net/cell_http.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_tcp_client.h"
#include "runtime/net/cell_http_head.h"
#include "runtime/net/cell_http_util.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Serves a title's HTTP calls from two fixed tables whose indices are the ids it gets. The order
// is init, client, transaction, optional headers and length, send, then receives or response
// queries; the first of these that needs the head reads and parses it, and body bytes that came
// along wait in the exchange for the next body read. A send or an abort puts a new exchange in the
// slot, so a thread still holding the previous one learns by comparing pointers that it was
// overtaken. Where both locks are held, the exchange's io is taken before g.mu; the reverse order
// could deadlock.
constexpr host_log_channel k_log{"cellHttp", host_log_stream::out};

struct http_switches {
    host_switch offline{"PS3_HTTP_OFFLINE", host_switch_kind::text, host_floor::firmware, "",
                        "exactly \"1\" makes every HTTP request fail before any traffic (the launcher sets it)"};
};
HOST_SWITCHES(http_switches) s_sw;

constexpr uint32_t k_clients = 8;
constexpr uint32_t k_transactions = 32;
constexpr uint32_t k_headers = 16;
constexpr size_t k_head_max = 8192;       // the response head buffer
constexpr size_t k_request_head_max = 4096;
constexpr uint32_t k_default_timeout_us = 30000000;
constexpr uint32_t k_default_io_timeout_us = 120000000;

using conn_ref = std::shared_ptr<host_tcp_conn>;

// Assigning a default-made value frees the slot and restores the default times. Times are kept in
// microseconds as the title gives them and turned into milliseconds when handed to the host.
struct http_client {
    bool used = false;
    uint32_t resolve_us = k_default_timeout_us;
    uint32_t connect_us = k_default_timeout_us;
    uint32_t send_us = k_default_io_timeout_us;
    uint32_t recv_us = k_default_io_timeout_us;
    std::string user_agent;
};

// One request's connection and response.
struct http_exchange {
    std::mutex io;        // the receive side: head, body and what they fill
    conn_ref conn;        // under the table lock; taken out by the aborts
    std::string head;     // received bytes up to the end of the head
    bool head_read = false;
    bool end_of_stream = false;
    uint32_t status = 0;
    // Set by a Content-Length in the head, or at the end of the stream, when the count of bytes
    // received becomes the length.
    bool length_known = false;
    uint64_t length = 0;
    uint64_t body_received = 0;
    // Body bytes that arrived in the same receives as the head; leftover_at is how far they have
    // been delivered.
    std::vector<uint8_t> leftover;
    size_t leftover_at = 0;
};
using exchange_ref = std::shared_ptr<http_exchange>;

struct http_transaction {
    bool used = false;
    // Stays set for the life of the transaction: a later send does not clear it but is refused.
    bool aborted = false;
    uint32_t client = 0;
    std::string method, url, host, path;
    uint32_t port = 80;
    bool tls = false;
    // Tells a length of 0 the title asked for from no length at all.
    bool request_length_set = false;
    uint64_t request_length = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    // Not null in any slot, since the code reads t.ex->conn without a test; whoever replaces a
    // transaction or its exchange puts a new one there at once.
    exchange_ref ex = std::make_shared<http_exchange>();
};

struct http_state {
    std::mutex mu;
    bool initialized = false;
    http_client clients[k_clients];
    http_transaction trans[k_transactions];
    uint32_t cookie_pool = 0, cookie_size = 0;
    std::string ca_file;
};
http_state g;

uint64_t answer(uint32_t code)
{
    // The cast makes a code with its top bit set, such as 0x80710532, a negative number before it
    // is widened to 64 bits.
    return hle_sext(static_cast<int32_t>(code));
}

bool put32(uint32_t ea, uint32_t v)
{
    // Address 0 means the title does not want the value and counts as success; false means that a
    // wanted store failed.
    return ea == 0 || vm_rt_checked32(ea, v);
}

bool put64(uint32_t ea, uint64_t v)
{
    return ea == 0 || vm_rt_checked64(ea, v);
}

uint32_t us_to_ms(uint32_t us)
{
    // 1 to 999 microseconds round up to 1 ms, so that a short time does not turn into 0, which is
    // kept for a stored 0. The default 30000000 becomes 30000.
    return us == 0 ? 0 : us < 1000 ? 1 : us / 1000;
}

// Shuts a connection down outside the lock; the last reference closes it.
void drop(conn_ref c)
{
    if (c)
        host_tcp_shutdown(c.get());
}

// A fresh exchange for the slot; the old one's connection, to be dropped.
conn_ref renew_exchange(http_transaction& t)
{
    // Called with g.mu held; the caller drops the result after letting go of it. A receive that
    // still holds the replaced exchange keeps it alive but finds no connection in it.
    conn_ref old = std::move(t.ex->conn);
    t.ex = std::make_shared<http_exchange>();
    return old;
}

void http_reset()
{
    // Connections are moved out before the slots are overwritten; otherwise the assignment could
    // release the last reference and close a connection under the lock. Unlike cellHttpEnd, this
    // also forgets the cookie pool and the CA file, and it runs whether or not the library is
    // initialized.
    std::vector<conn_ref> conns;
    {
        std::lock_guard<std::mutex> lk(g.mu);
        for (auto& t : g.trans)
            if (t.ex->conn)
                conns.push_back(std::move(t.ex->conn));
        g.initialized = false;
        for (auto& c : g.clients)
            c = http_client{};
        for (auto& t : g.trans)
            t = http_transaction{};
        g.cookie_pool = g.cookie_size = 0;
        g.ca_file.clear();
    }
    for (auto& c : conns)
        drop(std::move(c));
}

bool offline()
{
    const char* t = s_sw.offline.text();
    // The whole text is compared, so "0" or "10" does not take the title offline.
    return t && std::strcmp(t, "1") == 0;
}

// Bytes a request line or Host line may not carry: CR, LF, space and every
// other control byte.
bool clean_token(const std::string& s)
{
    for (const char ch : s) {
        // Without the cast a byte from 0x80 up could be negative where char is signed, and would
        // then be refused as a control byte.
        const auto c = static_cast<uint8_t>(ch);
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool clean_header_text(const std::string& s)
{
    // Header text may hold spaces; CR and LF would end the line and let the rest pass as another
    // header.
    return s.find_first_of("\r\n") == std::string::npos;
}

// The guest text at ea cut to `max` characters; false when ea is 0 or outside the space.
bool guest_text_cut(uint32_t ea, size_t max, std::string* out)
{
    if (ea == 0 || !vm_span(ea, 1))
        return false;
    // One more than max for the terminator: a limit of 15 makes a buffer of 16. The assign below
    // stops at the first NUL.
    std::vector<char> buf(max + 1);
    vm_checked_copy_string(ea, buf.data(), buf.size());
    out->assign(buf.data());
    return true;
}

http_transaction* trans_at(uint32_t id)
{
    // The caller holds g.mu, and the pointer is good for just as long: once the lock is released,
    // another call may free the slot or give it to a new transaction.
    return id < k_transactions && g.trans[id].used ? &g.trans[id] : nullptr;
}

http_client* client_at(uint32_t id)
{
    // Under g.mu like trans_at. The range test comes first because ids come straight from the
    // title.
    return id < k_clients && g.clients[id].used ? &g.clients[id] : nullptr;
}

void apply_timeouts(uint32_t client, int only_trans)
{
    // Brings a client's times to connections that are already open; later ones get them in
    // cellHttpSendRequest. A negative only_trans means all transactions of the client, otherwise
    // the index of the one to touch. The host call takes the send and receive times together, so
    // both are passed even if one changed.
    const http_client& c = g.clients[client];
    for (uint32_t i = 0; i < k_transactions; ++i) {
        const http_transaction& t = g.trans[i];
        if (t.used && t.client == client && (only_trans < 0 || static_cast<uint32_t>(only_trans) == i) &&
            t.ex->conn)
            host_tcp_set_timeouts(t.ex->conn.get(), us_to_ms(c.send_us), us_to_ms(c.recv_us));
    }
}

enum class which_timeout { resolve, connect, send, recv };

uint32_t& timeout_field(http_client& c, which_timeout w)
{
    // Returns a reference, so both setters can write through one selector; the default case is the
    // receive time.
    switch (w) {
    case which_timeout::resolve:
        return c.resolve_us;
    case which_timeout::connect:
        return c.connect_us;
    case which_timeout::send:
        return c.send_us;
    default:
        return c.recv_us;
    }
}

uint64_t client_set_timeout(uint64_t r3, uint64_t r4, which_timeout w)
{
    std::lock_guard<std::mutex> lk(g.mu);
    if (!g.initialized)
        return answer(CELL_HTTP_ERROR_NOT_INITIALIZED2);
    const uint32_t id = hle_u32(r3);
    http_client* c = client_at(id);
    if (!c)
        return answer(CELL_HTTP_ERROR_BAD_CLIENT2);
    // The register is 64 bits wide. A value above 32 bits is refused, as cutting it would store an
    // unrelated short time.
    if (r4 > 0xFFFFFFFFull)
        return answer(CELL_HTTP_ERROR_INVALID_VALUE);
    timeout_field(*c, w) = static_cast<uint32_t>(r4);
    // The connect time matters when a connection is opened, so there is nothing to change on one
    // that exists.
    if (w == which_timeout::send || w == which_timeout::recv)
        apply_timeouts(id, -1);
    return 0;
}

uint64_t trans_set_timeout(uint64_t r3, uint64_t r4, which_timeout w, const char* name)
{
    std::lock_guard<std::mutex> lk(g.mu);
    if (!g.initialized)
        return answer(CELL_HTTP_ERROR_NOT_INITIALIZED);
    const uint32_t id = hle_u32(r3);
    http_transaction* t = trans_at(id);
    if (!t)
        return answer(CELL_HTTP_ERROR_BAD_ID);
    if (r4 > 0xFFFFFFFFull)
        return answer(CELL_HTTP_ERROR_INVALID_VALUE);
    const uint32_t us = static_cast<uint32_t>(r4);
    host_log(k_log, "Set%sTimeOut(trans=%u, %u us)\n", name, id, us);
    // A transaction has no times of its own: the value goes to its client, and so reaches later
    // requests of that client's other transactions too. Of the connections already open, the call
    // below touches just this transaction's.
    timeout_field(g.clients[t->client], w) = us;
    if (w == which_timeout::send || w == which_timeout::recv)
        apply_timeouts(t->client, static_cast<int>(id));
    return 0;
}

uint64_t abort_transaction(uint64_t r3, bool second_family)
{
    // Declared outside the locked block so that the shutdown happens after g.mu is released.
    // second_family selects the error codes and nothing else.
    conn_ref c;
    {
        std::lock_guard<std::mutex> lk(g.mu);
        if (!g.initialized)
            return answer(second_family ? CELL_HTTP_ERROR_NOT_INITIALIZED2 : CELL_HTTP_ERROR_NOT_INITIALIZED);
        const uint32_t id = hle_u32(r3);
        http_transaction* t = trans_at(id);
        if (!t)
            return answer(second_family ? CELL_HTTP_ERROR_BAD_TRANSACTION2 : CELL_HTTP_ERROR_BAD_ID);
        // Flag and exchange change under one lock. A receive woken by the shutdown below therefore
        // finds its exchange no longer live and reports an abort, not a network error.
        t->aborted = true;
        c = renew_exchange(*t);
        host_log(k_log, "AbortTransaction(trans=%u)\n", id);
    }
    drop(std::move(c));
    return 0;
}

uint64_t set_request_length(uint64_t r3, uint64_t r4, bool second_family)
{
    std::lock_guard<std::mutex> lk(g.mu);
    if (!g.initialized)
        return answer(second_family ? CELL_HTTP_ERROR_NOT_INITIALIZED2 : CELL_HTTP_ERROR_NOT_INITIALIZED);
    const uint32_t id = hle_u32(r3);
    http_transaction* t = trans_at(id);
    if (!t)
        return answer(second_family ? CELL_HTTP_ERROR_BAD_TRANSACTION2 : CELL_HTTP_ERROR_BAD_ID);
    // Kept for the next request head, where it counts if the send has no body of its own; a body's
    // real size goes before it.
    t->request_length = r4;
    t->request_length_set = true;
    host_log(k_log, "SetRequestContentLength(trans=%u, %llu)\n", id, static_cast<unsigned long long>(r4));
    return 0;
}

// Adds a header the caller has checked: 0 or CELL_HTTP_ERROR_TOO_MANY.
uint32_t add_header(uint32_t id, std::string name, std::string value, bool second_family)
{
    // The callers checked library and transaction under an earlier hold of the lock and released
    // it to read guest text, so both are looked up again here.
    std::lock_guard<std::mutex> lk(g.mu);
    if (!g.initialized)
        return second_family ? CELL_HTTP_ERROR_NOT_INITIALIZED2 : CELL_HTTP_ERROR_NOT_INITIALIZED;
    http_transaction* t = trans_at(id);
    if (!t)
        return second_family ? CELL_HTTP_ERROR_BAD_TRANSACTION2 : CELL_HTTP_ERROR_BAD_ID;
    if (t->headers.size() >= k_headers) {
        host_log(k_log, "AddRequestHeader - too many custom headers\n");
        return CELL_HTTP_ERROR_TOO_MANY;
    }
    host_log(k_log, "AddRequestHeader(trans=%u, name='%s')\n", id, name.c_str());
    t->headers.emplace_back(std::move(name), std::move(value));
    return 0;
}

bool ieq(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    // tolower is undefined for negative values other than EOF, hence the casts to unsigned char.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The request head, or false when it does not fit in 4096 bytes.
bool build_request_head(const http_transaction& t, const std::string& user_agent, uint32_t body_size,
                        std::string* head)
{
    std::string& s = *head;
    s = t.method + " " + t.path + " HTTP/1.1\r\nHost: " + t.host + "\r\n";
    // A User-Agent the title added itself, in whatever case, replaces the client's, so the head
    // does not carry two.
    const bool ua_added = std::any_of(t.headers.begin(), t.headers.end(),
                                      [](const auto& h) { return ieq(h.first, "user-agent"); });
    if (!user_agent.empty() && !ua_added)
        s += "User-Agent: " + user_agent + "\r\n";
    // The size of the body being sent wins over the length set beforehand. Without a body a set
    // length is written even when it is 0.
    if (body_size != 0)
        s += "Content-Length: " + std::to_string(body_size) + "\r\n";
    else if (t.request_length_set)
        s += "Content-Length: " + std::to_string(t.request_length) + "\r\n";
    for (const auto& h : t.headers)
        s += h.first + ": " + h.second + "\r\n";
    s += "\r\n";
    // The limit itself is refused: 4095 bytes is the longest head that passes.
    return s.size() < k_request_head_max;
}

// What a receive works with: the exchange and its connection, copied under the lock.
struct recv_view {
    // Kept beside the exchange because exchange_live needs both: the slot to look at and the
    // exchange expected in it.
    uint32_t id;
    exchange_ref ex;
};

// Whether the exchange still belongs to a live, unaborted transaction.
bool exchange_live(uint32_t id, const exchange_ref& ex)
{
    std::lock_guard<std::mutex> lk(g.mu);
    const http_transaction* t = trans_at(id);
    // The id alone is not enough, since the slot may hold a new transaction by now, or a new
    // exchange after another send. The caller's reference keeps the old exchange allocated, so its
    // address cannot be used again and the comparison is reliable.
    return t && !t->aborted && t->ex == ex;
}

// Ends the exchange's connection after a receive failure; the response is discarded.
void fail_exchange(http_exchange& ex)
{
    // The caller holds ex.io, which covers the fields cleared below; conn belongs to g.mu and is
    // moved out under it, as an abort may reach for it at the same moment. With conn gone,
    // begin_recv refuses further receives until the next send.
    conn_ref c;
    {
        std::lock_guard<std::mutex> lk(g.mu);
        c = std::move(ex.conn);
    }
    drop(std::move(c));
    ex.head.clear();
    ex.head_read = false;
    ex.end_of_stream = false;
    ex.body_received = 0;
    ex.leftover.clear();
    ex.leftover_at = 0;
}

conn_ref conn_of(http_exchange& ex)
{
    // Returns a counted copy. If an abort takes the connection out during a blocking receive, this
    // copy keeps the descriptor open until the receive has come back.
    std::lock_guard<std::mutex> lk(g.mu);
    return ex.conn;
}

// Reads the head when it has not been read (the caller holds ex.io): 0 or a code.
uint32_t read_head(const recv_view& v)
{
    http_exchange& ex = *v.ex;
    if (ex.head_read)
        return 0;
    // begin_recv saw a connection, but it may have gone while this thread waited for ex.io. A live
    // exchange then means that another receive failed; one that is not live means an abort, a
    // destroyed transaction or a new send.
    const conn_ref c = conn_of(ex);
    if (!c)
        return exchange_live(v.id, v.ex) ? CELL_HTTP_ERROR_NO_CONNECTION : CELL_HTTP_ERROR_ABORTED;
    host_log(k_log, "RecvResponse(trans=%u) - reading response headers\n", v.id);
    char buf[k_head_max];
    size_t end = 0;
    // Searches again after each receive, because the blank line may be split between two of them.
    // The result, 0 while no end is found, is the length of the head and so the offset of the
    // first body byte.
    while ((end = http_head_end(ex.head)) == 0) {
        // With 8190 bytes held, the receive below may still ask for one; at 8191 the head is given
        // up. The receive is thus not called with a size of 0, whose result would look like a
        // closed connection.
        if (ex.head.size() > k_head_max - 2) {
            host_log(k_log, "  Header buffer overflow, no \\r\\n\\r\\n found\n");
            fail_exchange(ex);
            return CELL_HTTP_ERROR_RECV;
        }
        const int64_t n = host_tcp_recv(c.get(), buf, k_head_max - 1 - ex.head.size());
        // A connection closed before the head is complete is a failure too; unlike in the body, 0
        // bytes cannot mean a regular end here.
        if (n <= 0) {
            host_log(k_log, "  recv() failed during header read (n=%d)\n", static_cast<int>(n));
            fail_exchange(ex);
            // Asked after the connection has been taken out, which does not matter: exchange_live
            // looks at the transaction and the exchange pointer, not at conn.
            return exchange_live(v.id, v.ex) ? CELL_HTTP_ERROR_RECV : CELL_HTTP_ERROR_ABORTED;
        }
        ex.head.append(buf, static_cast<size_t>(n));
    }
    http_response_head h;
    const std::string_view whole(ex.head);
    // The parser gets the head alone, since what follows it in the buffer is already body.
    if (http_parse_response_head(whole.substr(0, end), &h) != 0) {
        host_log(k_log, h.status_line_ok ? "  Bad Content-Length in the response head\n"
                                         : "  Failed to parse status line\n");
        fail_exchange(ex);
        return CELL_HTTP_ERROR_RECV;
    }
    ex.status = h.status;
    host_log(k_log, "  Response status: %u\n", h.status);
    if (h.has_length) {
        ex.length_known = true;
        ex.length = h.length;
        host_log(k_log, "  Content-Length: %llu\n", static_cast<unsigned long long>(h.length));
    }
    // Bytes past a known length are never handed over.
    size_t extra = ex.head.size() - end;
    // With a length of 10 and 14 bytes behind the head, extra becomes 10 and the last 4 are
    // dropped.
    if (ex.length_known && extra > ex.length)
        extra = static_cast<size_t>(ex.length);
    // Copied before the resize below cuts these bytes off. What stays in ex.head is the bare head,
    // which cellHttpResponseGetAllHeaders takes apart later.
    ex.leftover.assign(ex.head.begin() + static_cast<std::ptrdiff_t>(end),
                       ex.head.begin() + static_cast<std::ptrdiff_t>(end + extra));
    ex.leftover_at = 0;
    ex.head.resize(end);
    // Set last, when status, length and leftover are in place; from now on read_head returns at
    // once for this exchange.
    ex.head_read = true;
    return 0;
}

// True when no 128-byte line of the range is watched by the coherence code:
// a receive may then land in guest memory directly, as vm_block_write writes
// its unwatched blocks. Otherwise bytes go through a host chunk and a block
// store, so that no lock line is held across a blocking receive.
bool guest_range_plain(uint32_t ea, uint64_t n)
{
    // Without a table no line is watched, and an empty range touches none.
    const uint8_t* bits = g_spu_coh_bits.load(std::memory_order_acquire);
    if (!bits || n == 0)
        return true;
    for (uint64_t line = ea >> 7, last = (ea + n - 1) >> 7; line <= last; ++line)
        if (spu_coh_line_marked(bits, static_cast<uint32_t>(line << 7)))
            return false;
    return true;
}

// Delivers body bytes into the guest buffer (checked by the caller): 0 or a code; *got the count.
uint32_t read_body(const recv_view& v, uint32_t buf, uint32_t size, uint32_t* got)
{
    http_exchange& ex = *v.ex;
    *got = 0;
    // A call without a buffer is valid: it has read the head through read_head and delivers
    // nothing. A finished body answers 0 with a count of 0, which is how the title sees the end.
    if (buf == 0 || size == 0 || ex.end_of_stream || (ex.length_known && ex.body_received >= ex.length))
        return 0;
    // What may still be delivered: the rest of the buffer or the rest of a known body, whichever
    // is smaller. It is worked out anew on each use, as *got, the length and body_received change
    // on the way.
    auto room_left = [&]() -> uint64_t {
        uint64_t room = size - *got;
        if (ex.length_known)
            room = std::min<uint64_t>(room, ex.length - ex.body_received);
        return room;
    };
    // These bytes came before anything still on the connection, so they go out first. A small
    // buffer may take a part of them; leftover_at remembers where the next call goes on.
    if (ex.leftover_at < ex.leftover.size()) {
        const uint64_t n = std::min<uint64_t>(room_left(), ex.leftover.size() - ex.leftover_at);
        vm_block_store(buf, ex.leftover.data() + ex.leftover_at, n);
        ex.leftover_at += static_cast<size_t>(n);
        ex.body_received += n;
        *got += static_cast<uint32_t>(n);
        if (ex.leftover_at == ex.leftover.size()) {
            ex.leftover.clear();
            ex.leftover_at = 0;
        }
    }
    // One copy serves the whole loop. If an abort has already emptied the exchange, the loop is
    // skipped and the call returns what the leftover gave.
    const conn_ref c = conn_of(ex);
    constexpr size_t k_chunk = 256 * 1024;
    std::unique_ptr<uint8_t[]> chunk;
    while (room_left() > 0 && c) {
        // The loop goes on until the buffer is full or the body ends. Because want stops at a
        // known length, it does not wait for bytes the server has no reason to send.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(room_left(), k_chunk));
        const bool direct = guest_range_plain(buf + *got, want);
        // Made at the first watched piece and used again for later ones; a receive into plain
        // memory does without it.
        if (!direct && !chunk)
            chunk.reset(new uint8_t[k_chunk]);
        uint8_t* into = direct ? vm_span(buf + *got, want) : chunk.get();
        const int64_t n = host_tcp_recv(c.get(), into, want);
        // A close by the server is a regular end if the exchange is still live. An abort shuts the
        // connection down and may give 0 as well, and that must not pass for a complete body; it
        // falls through to the failure below.
        if (n == 0 && exchange_live(v.id, v.ex)) {
            ex.end_of_stream = true;
            // A body without Content-Length ends with the connection, and its length is known from
            // here on, also to the length queries.
            if (!ex.length_known) {
                ex.length_known = true;
                ex.length = ex.body_received;
            }
            break;
        }
        if (n <= 0) {
            const bool live = exchange_live(v.id, v.ex);
            // Bytes already in the guest buffer are reported as a success and the exchange is left
            // as it is. The next call then meets the error, or the abort, with nothing delivered.
            if (*got > 0)
                return 0;
            if (live)
                host_log(k_log, "  recv() error during body read\n");
            fail_exchange(ex);
            return live ? CELL_HTTP_ERROR_RECV : CELL_HTTP_ERROR_ABORTED;
        }
        // Stores just the n bytes received, not the want that was asked for.
        if (!direct)
            vm_block_store(buf + *got, chunk.get(), static_cast<uint64_t>(n));
        ex.body_received += static_cast<uint64_t>(n);
        *got += static_cast<uint32_t>(n);
    }
    return 0;
}

// The common start of the receive-side calls: checks, then the exchange.
uint32_t begin_recv(uint32_t id, const char* what, recv_view* v)
{
    std::lock_guard<std::mutex> lk(g.mu);
    if (!g.initialized)
        return CELL_HTTP_ERROR_NOT_INITIALIZED;
    http_transaction* t = trans_at(id);
    if (!t)
        return CELL_HTTP_ERROR_BAD_ID;
    // Tested before the connection: an abort leaves a new exchange without one, and the title
    // would otherwise be told to send first.
    if (t->aborted) {
        host_log(k_log, "%s(trans=%u) - transaction aborted\n", what, id);
        return CELL_HTTP_ERROR_ABORTED;
    }
    // The connection stays in the exchange after the body has ended, so the response queries keep
    // working then.
    if (!t->ex->conn) {
        host_log(k_log, "%s(trans=%u) - no socket (send first)\n", what, id);
        return CELL_HTTP_ERROR_NO_CONNECTION;
    }
    *v = {id, t->ex};
    return 0;
}

} // namespace

HOST_STATE_UNIT(cell_http, host_floor::firmware, http_reset);

const host_switch& cell_http_switch_http_offline()
{
    return s_sw.offline;
}

void cell_http_set_ca_file_for_tests(const char* path)
{
    std::lock_guard<std::mutex> lk(g.mu);
    g.ca_file = path ? path : "";
}

uint64_t cellHttpInit(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    // The title's pool is logged and not used; the tables live in host memory.
    host_log(k_log, "Init(pool=0x%08X, poolSize=%u)\n", hle_u32(r3), hle_u32(r4));
    std::vector<conn_ref> conns;
    {
        std::lock_guard<std::mutex> lk(g.mu);
        if (g.initialized)
            return answer(CELL_HTTP_ERROR_ALREADY_INITIALIZED);
        for (auto& c : g.clients)
            c = http_client{};
        for (auto& t : g.trans) {
            if (t.ex->conn)
                conns.push_back(std::move(t.ex->conn));
            t = http_transaction{};
        }
        g.initialized = true;
    }
    for (auto& c : conns)
        drop(std::move(c));
    return 0;
}

uint64_t cellHttpEnd(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log, "End()\n");
    // Transactions go before the clients they point to, all under one lock. Threads blocked in a
    // receive wake at the shutdowns below and find their slots unused. The cookie pool is left
    // alone, as it has its own end call.
    std::vector<conn_ref> conns;
    {
        std::lock_guard<std::mutex> lk(g.mu);
        if (!g.initialized)
            return answer(CELL_HTTP_ERROR_NOT_INITIALIZED);
        for (auto& t : g.trans) {
            if (t.ex->conn)
                conns.push_back(std::move(t.ex->conn));
            t = http_transaction{};
        }
        for (auto& c : g.clients)
            c = http_client{};
        g.initialized = false;
    }
    for (auto& c : conns)
        drop(std::move(c));
    return 0;
}

uint64_t cellHttpCreateClient(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t out = hle_u32(r3);
    std::lock_guard<std::mutex> lk(g.mu);
    if (!g.initialized)
        return answer(CELL_HTTP_ERROR_NOT_INITIALIZED);
    // Checked before a slot is taken, so that no client stays marked as used with an id the title
    // did not get.
    if (out == 0 || !vm_span(out, 4))
        return answer(CELL_HTTP_ERROR_NULL_POINTER);
    // The lowest free slot is taken, so the id of a destroyed client comes back soon.
    for (uint32_t i = 0; i < k_clients; ++i) {
        if (g.clients[i].used)
            continue;
        g.clients[i] = http_client{};
        g.clients[i].used = true;
        put32(out, i);
        host_log(k_log, "CreateClient(id=%u)\n", i);
        return 0;
    }
    return answer(CELL_HTTP_ERROR_TABLE_FULL);
}

uint64_t cellHttpDestroyClient(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t id = hle_u32(r3);
    std::vector<conn_ref> conns;
    {
        std::lock_guard<std::mutex> lk(g.mu);
        if (!g.initialized)
            return answer(CELL_HTTP_ERROR_NOT_INITIALIZED);
        if (!client_at(id))
            return answer(CELL_HTTP_ERROR_BAD_ID);
        // A client takes its transactions with it. They refer to it by index, and one left behind
        // would belong to whichever client gets that id next.
        for (auto& t : g.trans) {
            if (!t.used || t.client != id)
                continue;
            if (t.ex->conn)
                conns.push_back(std::move(t.ex->conn));
            t = http_transaction{};
        }
        g.clients[id] = http_client{};
        host_log(k_log, "DestroyClient(id=%u)\n", id);
    }
    for (auto& c : conns)
        drop(std::move(c));
    return 0;
}

uint64_t cellHttpClientSetConnTimeout(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                      uint64_t)
{
    // Used when the next connection is opened; one already open is not affected.
    return client_set_timeout(r3, r4, which_timeout::connect);
}

uint64_t cellHttpClientSetSendTimeout(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                      uint64_t)
{
    return client_set_timeout(r3, r4, which_timeout::send);
}

uint64_t cellHttpClientSetRecvTimeout(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                      uint64_t)
{
    return client_set_timeout(r3, r4, which_timeout::recv);
}

uint64_t cellHttpClientSetUserAgent(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                    uint64_t)
{
    std::lock_guard<std::mutex> lk(g.mu);
    if (!g.initialized)
        return answer(CELL_HTTP_ERROR_NOT_INITIALIZED2);
    http_client* c = client_at(hle_u32(r3));
    if (!c)
        return answer(CELL_HTTP_ERROR_BAD_CLIENT2);
    const uint32_t text = hle_u32(r4);
    if (text == 0)
        return answer(CELL_HTTP_ERROR_NO_MEMORY2);
    std::string_view ua;
    // The text becomes a line of the request head, so CR and LF are refused here, before it is
    // stored.
    if (!http_guest_text(text, 255, &ua) || ua.find_first_of("\r\n") != std::string_view::npos)
        return answer(CELL_HTTP_ERROR_INVALID_VALUE);
    c->user_agent.assign(ua);
    return 0;
}

uint64_t cellHttpClientSetSslCallback(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t,
                                      uint64_t, uint64_t)
{
    // The callback is not stored. Even a valid client gets an error code, so the title is told
    // that its callback will not be called; a library that is not initialized or a bad client is
    // reported first.
    uint32_t rc;
    {
        std::lock_guard<std::mutex> lk(g.mu);
        rc = !g.initialized                ? CELL_HTTP_ERROR_NOT_INITIALIZED2
             : !client_at(hle_u32(r3)) ? CELL_HTTP_ERROR_BAD_CLIENT2
                                           : CELL_HTTP_ERROR_SSL_CALLBACK;
    }
    host_log(k_log, "SetSslCallback(client=%u, callback=0x%08X, arg=0x%08X) -> 0x%08X\n", hle_u32(r3), hle_u32(r4),
             hle_u32(r5), rc);
    return answer(rc);
}

uint64_t cellHttpInitCookie(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t pool = hle_u32(r3), size = hle_u32(r4);
    std::lock_guard<std::mutex> lk(g.mu);
    // Added in 64 bits: a pool at 0xFFFFFFF0 with 0x20 bytes would wrap to a small number in 32
    // and pass.
    if (pool == 0 || size == 0 || uint64_t{pool} + size > VM_GUEST_SPACE)
        return answer(CELL_HTTP_ERROR_NO_MEMORY2);
    // The pool's address doubles as the mark that cookies are set up, which is why 0 is refused
    // above. Neither cookie call asks for cellHttpInit first.
    if (g.cookie_pool != 0)
        return answer(CELL_HTTP_ERROR_COOKIE_SET);
    g.cookie_pool = pool;
    g.cookie_size = size;
    host_log(k_log, "InitCookie(poolSize=%u)\n", size);
    return 0;
}

uint64_t cellHttpEndCookie(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    std::lock_guard<std::mutex> lk(g.mu);
    if (g.cookie_pool == 0)
        return answer(CELL_HTTP_ERROR_NOT_INITIALIZED2);
    g.cookie_pool = g.cookie_size = 0;
    return 0;
}

uint64_t cellHttpCreateTransaction(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t,
                                   uint64_t, uint64_t)
{
    const uint32_t out = hle_u32(r3), client = hle_u32(r4), method_ea = hle_u32(r5), uri = hle_u32(r6);
    {
        // Answers for a library that is not initialized before judging the pointers. The lock is
        // released while guest text is read, so the state is checked again further down.
        std::lock_guard<std::mutex> lk(g.mu);
        if (!g.initialized)
            return answer(CELL_HTTP_ERROR_NOT_INITIALIZED);
    }
    std::string method, scheme, host, path;
    // The URI record must lie in the guest space for 24 bytes. Read from it are the addresses of
    // scheme, host and path at 0, 4 and 16, and the port at 20.
    if (out == 0 || !vm_span(out, 4) || !guest_text_cut(method_ea, 15, &method) || uri == 0 || !vm_span(uri, 24))
        return answer(CELL_HTTP_ERROR_NULL_POINTER);
    const uint32_t scheme_ea = vm_checked_load32(uri), host_ea = vm_checked_load32(uri + 4),
                   path_ea = vm_checked_load32(uri + 16);
    uint32_t port = vm_checked_load32(uri + 20);
    // A scheme that cannot be read is treated as plain http, a missing host becomes "unknown" and
    // a missing path "/". Of the texts, just an unreadable method fails the call as a bad pointer.
    if (!guest_text_cut(scheme_ea, 15, &scheme))
        scheme.clear();
    if (!guest_text_cut(host_ea, 255, &host) || host.empty())
        host = "unknown";
    if (!guest_text_cut(path_ea, 511, &path))
        path.clear();
    // The record's path text carries the fragment too; it names a place in the
    // answer for the title and is never part of the request line.
    path.erase(std::min(path.find('#'), path.size()));
    if (path.empty())
        path = "/";
    // The exact lower-case text is compared. It decides on TLS, and on the port when the record
    // has 0 there: 443 or 80.
    const bool tls = scheme == "https";
    if (port == 0)
        port = tls ? 443 : 80;
    // Nothing of these may end the request line or start a header of its own.
    if (method.empty() || !clean_token(method) || !clean_token(host) || !clean_token(path))
        return answer(CELL_HTTP_ERROR_INVALID_VALUE);
    std::lock_guard<std::mutex> lk(g.mu);
    if (!g.initialized)
        return answer(CELL_HTTP_ERROR_NOT_INITIALIZED);
    // Looked up under the same hold of the lock that takes the slot, so the client cannot be
    // destroyed between the check and the link to it.
    if (!client_at(client))
        return answer(CELL_HTTP_ERROR_BAD_ID);
    for (uint32_t i = 0; i < k_transactions; ++i) {
        http_transaction& t = g.trans[i];
        if (t.used)
            continue;
        t = http_transaction{};
        t.used = true;
        t.client = client;
        t.method = method;
        t.host = host;
        t.path = path;
        t.port = port;
        t.tls = tls;
        // Put together for the log lines; the request itself is built from host and path.
        t.url = (scheme.empty() ? std::string("http") : scheme) + "://" + host + ":" + std::to_string(port) + path;
        put32(out, i);
        host_log(k_log, "CreateTransaction(client=%u, %s %s) -> trans=%u\n", client, method.c_str(), t.url.c_str(),
                 i);
        return 0;
    }
    return answer(CELL_HTTP_ERROR_TABLE_FULL);
}

uint64_t cellHttpDestroyTransaction(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                    uint64_t)
{
    const uint32_t id = hle_u32(r3);
    conn_ref c;
    {
        std::lock_guard<std::mutex> lk(g.mu);
        if (!g.initialized)
            return answer(CELL_HTTP_ERROR_NOT_INITIALIZED);
        http_transaction* t = trans_at(id);
        if (!t)
            return answer(CELL_HTTP_ERROR_BAD_ID);
        // Taken out before the slot is reset, so that the connection is shut down and perhaps
        // closed after the lock is gone. A receive blocked on it then finds the slot unused and
        // reports an abort.
        c = std::move(t->ex->conn);
        *t = http_transaction{};
        host_log(k_log, "DestroyTransaction(trans=%u)\n", id);
    }
    drop(std::move(c));
    return 0;
}

uint64_t cellHttpAbortTransaction(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                  uint64_t)
{
    return abort_transaction(r3, false);
}

uint64_t cellHttpTransactionAbortConnection(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                            uint64_t, uint64_t)
{
    return abort_transaction(r3, true);
}

uint64_t cellHttpSetRequestContentLength(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t,
                                         uint64_t, uint64_t)
{
    return set_request_length(r3, r4, false);
}

uint64_t cellHttpRequestSetContentLength(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t,
                                         uint64_t, uint64_t)
{
    return set_request_length(r3, r4, true);
}

uint64_t cellHttpAddRequestHeader(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                  uint64_t)
{
    std::string name, value;
    {
        // A bad id is reported before bad pointers. add_header looks the transaction up again,
        // since the lock is free while the texts are copied.
        std::lock_guard<std::mutex> lk(g.mu);
        if (!g.initialized)
            return answer(CELL_HTTP_ERROR_NOT_INITIALIZED);
        if (!trans_at(hle_u32(r3)))
            return answer(CELL_HTTP_ERROR_BAD_ID);
    }
    // Longer texts are cut to 127 and 511 characters, not refused.
    if (!guest_text_cut(hle_u32(r4), 127, &name) || !guest_text_cut(hle_u32(r5), 511, &value))
        return answer(CELL_HTTP_ERROR_NULL_POINTER);
    if (!clean_header_text(name) || !clean_header_text(value))
        return answer(CELL_HTTP_ERROR_INVALID_VALUE);
    const uint32_t rc = add_header(hle_u32(r3), std::move(name), std::move(value), false);
    return rc ? answer(rc) : 0;
}

uint64_t cellHttpRequestAddHeader(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                  uint64_t)
{
    {
        std::lock_guard<std::mutex> lk(g.mu);
        if (!g.initialized)
            return answer(CELL_HTTP_ERROR_NOT_INITIALIZED2);
        if (!trans_at(hle_u32(r3)))
            return answer(CELL_HTTP_ERROR_BAD_TRANSACTION2);
    }
    const uint32_t rec = hle_u32(r4);
    // The record is two guest addresses, the name's at 0 and the value's at 4.
    if (rec == 0 || !vm_span(rec, 8))
        return answer(CELL_HTTP_ERROR_NO_MEMORY2);
    std::string_view name, value;
    const uint32_t name_ea = vm_checked_load32(rec), value_ea = vm_checked_load32(rec + 4);
    // A colon in the name would move the point where the server splits name from value, so it is
    // refused along with CR and LF; a value may contain colons.
    if (!http_guest_text(name_ea, 127, &name) || !http_guest_text(value_ea, 511, &value) || name.empty() ||
        name.find_first_of(":\r\n") != std::string_view::npos || value.find_first_of("\r\n") != std::string_view::npos)
        return answer(CELL_HTTP_ERROR_INVALID_HEADER);
    const uint32_t rc = add_header(hle_u32(r3), std::string(name), std::string(value), true);
    // This family reports a full header list as out of memory; other codes pass unchanged.
    return rc == CELL_HTTP_ERROR_TOO_MANY ? answer(CELL_HTTP_ERROR_NO_MEMORY2) : rc ? answer(rc) : 0;
}

uint64_t cellHttpSetResolveTimeOut(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                   uint64_t)
{
    return trans_set_timeout(r3, r4, which_timeout::resolve, "Resolve");
}

uint64_t cellHttpSetConnectTimeOut(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                   uint64_t)
{
    return trans_set_timeout(r3, r4, which_timeout::connect, "Connect");
}

uint64_t cellHttpSetSendTimeOut(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                uint64_t)
{
    return trans_set_timeout(r3, r4, which_timeout::send, "Send");
}

uint64_t cellHttpSetRecvTimeOut(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                uint64_t)
{
    return trans_set_timeout(r3, r4, which_timeout::recv, "Recv");
}

uint64_t cellHttpSendRequest(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t,
                             uint64_t)
{
    const uint32_t id = hle_u32(r3), body = hle_u32(r4), body_size = hle_u32(r5), sent_out = hle_u32(r6);
    // Private copies of what the request needs, because the slot may be changed or destroyed while
    // this thread connects and sends without the lock.
    http_transaction req;
    http_client client;
    exchange_ref ex;
    std::string ca_file;
    conn_ref old;
    {
        std::lock_guard<std::mutex> lk(g.mu);
        if (!g.initialized)
            return answer(CELL_HTTP_ERROR_NOT_INITIALIZED);
        http_transaction* t = trans_at(id);
        if (!t)
            return answer(CELL_HTTP_ERROR_BAD_ID);
        if (t->aborted) {
            host_log(k_log, "SendRequest(trans=%u) - transaction aborted\n", id);
            return answer(CELL_HTTP_ERROR_ABORTED);
        }
        // Stands before the exchange is renewed, so a request refused here leaves an earlier
        // response readable.
        if (offline()) {
            put32(sent_out, 0);
            host_log(k_log, "SendRequest(trans=%u): network unavailable (0x80710532)\n", id);
            return answer(CELL_HTTP_ERROR_NET_OFFLINE);
        }
        host_log(k_log, "SendRequest(trans=%u, %s %s, bodySize=%u)\n", id, t->method.c_str(), t->url.c_str(),
                 body_size);
        // A second send gives up the previous response, read or not. The new exchange is
        // remembered in ex to recognise this request again after the connection is made.
        old = renew_exchange(*t);
        ex = t->ex;
        req.method = t->method;
        req.host = t->host;
        req.path = t->path;
        req.port = t->port;
        req.tls = t->tls;
        req.request_length_set = t->request_length_set;
        req.request_length = t->request_length;
        req.headers = t->headers;
        // The index is valid without a check: destroying a client also clears the transactions
        // that refer to it.
        client = g.clients[t->client];
        ca_file = g.ca_file;
    }
    drop(std::move(old));
    // Failures from here on report 0 bytes sent, whatever part of the request went out.
    auto fail = [&](uint32_t code) {
        put32(sent_out, 0);
        return answer(code);
    };
    // Either a zero address or a zero size means no body. The bytes are sent straight from guest
    // memory, not from a copy.
    const uint8_t* body_bytes = body != 0 && body_size != 0 ? vm_span(body, body_size) : nullptr;
    if (body != 0 && body_size != 0 && !body_bytes)
        return fail(CELL_HTTP_ERROR_NULL_POINTER);
    std::string head;
    if (!build_request_head(req, client.user_agent, body_bytes ? body_size : 0, &head))
        return fail(CELL_HTTP_ERROR_NO_MEMORY2);

    host_tcp_options opt;
    opt.connect_timeout_ms = us_to_ms(client.connect_us);
    opt.send_timeout_ms = us_to_ms(client.send_us);
    opt.recv_timeout_ms = us_to_ms(client.recv_us);
    opt.tls = req.tls;
    // Null unless a path was set. The local ca_file string owns the text and outlives the open
    // call.
    opt.ca_file = ca_file.empty() ? nullptr : ca_file.c_str();
    host_tcp_status st;
    int detail = 0;
    // May block for the whole connect time with no lock held. An abort in that time finds no
    // connection in the exchange to shut down, hence the check after it.
    host_tcp_conn* raw = host_tcp_open(req.host.c_str(), static_cast<uint16_t>(req.port), opt, &st, &detail);
    if (!raw) {
        if (st == host_tcp_status::resolve_failed)
            host_log(k_log, "  getaddrinfo failed for '%s': %d\n", req.host.c_str(), detail);
        else if (st == host_tcp_status::socket_failed)
            host_log(k_log, "  socket() failed\n");
        else if (st == host_tcp_status::tls_failed)
            host_log(k_log, "  TLS handshake with %s:%u failed\n", req.host.c_str(), req.port);
        else
            host_log(k_log, "  connect() failed to %s:%u\n", req.host.c_str(), req.port);
        return fail(CELL_HTTP_ERROR_NO_CONNECTION);
    }
    // host_tcp_close runs when the last reference goes, whichever thread holds it.
    const conn_ref conn(raw, host_tcp_close);
    host_log(k_log, "  Connected to %s:%u\n", req.host.c_str(), req.port);
    {
        std::lock_guard<std::mutex> lk(g.mu);
        const http_transaction* t = trans_at(id);
        // The transaction may have been aborted, destroyed or sent again while connecting. The
        // connection is then not published, and the local reference closes it on return.
        if (!t || t->aborted || t->ex != ex)
            return fail(CELL_HTTP_ERROR_ABORTED);
        // Published before the first byte is sent, so that an abort can also shut down a send that
        // blocks.
        ex->conn = conn;
    }
    const bool head_sent = host_tcp_send_all(conn.get(), head.data(), head.size());
    const bool body_sent = head_sent && (!body_bytes || host_tcp_send_all(conn.get(), body_bytes, body_size));
    if (!body_sent) {
        host_log(k_log, head_sent ? "  Failed to send request body\n" : "  Failed to send request headers\n");
        conn_ref mine;
        {
            std::lock_guard<std::mutex> lk(g.mu);
            // An abort may have taken the connection already; then there is nothing left to take
            // and mine stays empty.
            if (ex->conn == conn)
                mine = std::move(ex->conn);
        }
        drop(std::move(mine));
        return fail(exchange_live(id, ex) ? CELL_HTTP_ERROR_SEND : CELL_HTTP_ERROR_ABORTED);
    }
    host_log(k_log, "  Request sent (%d header bytes + %u body bytes)\n", static_cast<int>(head.size()),
             body_bytes ? body_size : 0);
    // The count reported is that of the body; the head is not included.
    return put32(sent_out, body_bytes ? body_size : 0) ? 0 : answer(CELL_HTTP_ERROR_NULL_POINTER);
}

uint64_t cellHttpRecvResponse(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t,
                              uint64_t)
{
    const uint32_t id = hle_u32(r3), buf = hle_u32(r4), size = hle_u32(r5), got_out = hle_u32(r6);
    recv_view v;
    if (const uint32_t rc = begin_recv(id, "RecvResponse", &v)) {
        // For these two codes the count is set to 0; a bad id or a library that is not initialized
        // leaves the title's word alone.
        if (rc == CELL_HTTP_ERROR_ABORTED || rc == CELL_HTTP_ERROR_NO_CONNECTION)
            put32(got_out, 0);
        return answer(rc);
    }
    // The whole buffer is checked before anything is received, because read_body writes into it
    // without a further check.
    if (buf != 0 && size != 0 && !vm_span(buf, size)) {
        put32(got_out, 0);
        return answer(CELL_HTTP_ERROR_NULL_POINTER);
    }
    // Taken after begin_recv has released g.mu, which keeps the lock order. A second receive on
    // the same exchange waits here, so two threads cannot mix up the stream.
    std::lock_guard<std::mutex> io(v.ex->io);
    uint32_t got = 0;
    uint32_t rc = read_head(v);
    if (rc == 0)
        rc = read_body(v, buf, size, &got);
    if (rc != 0) {
        put32(got_out, 0);
        return answer(rc);
    }
    // A count of 0 with a result of 0 tells a title that gave a buffer that the body has ended.
    return put32(got_out, got) ? 0 : answer(CELL_HTTP_ERROR_NULL_POINTER);
}

namespace {

// Reads the head if needed and hands the exchange to `fn` under its lock.
template <typename Fn>
uint64_t with_head(uint64_t r3, Fn&& fn)
{
    // Goes through the same checks as a receive and so needs a sent request. It may block until
    // the head arrives, or until a receive on another thread lets go of io. fn runs with io held
    // and must not receive through the same exchange.
    recv_view v;
    if (const uint32_t rc = begin_recv(hle_u32(r3), "RecvResponse", &v))
        return answer(rc);
    std::lock_guard<std::mutex> io(v.ex->io);
    if (const uint32_t rc = read_head(v))
        return answer(rc);
    return fn(*v.ex);
}

// The stored values, read without touching the connection.
template <typename Fn>
uint64_t with_stored(uint64_t r3, Fn&& fn)
{
    // Neither a connection nor an unaborted transaction is required. Before the head has been
    // read, and after an abort, the fields still have their initial values, so status and length
    // come out as 0. It does wait for a receive in progress, which holds io.
    exchange_ref ex;
    {
        std::lock_guard<std::mutex> lk(g.mu);
        if (!g.initialized)
            return answer(CELL_HTTP_ERROR_NOT_INITIALIZED);
        http_transaction* t = trans_at(hle_u32(r3));
        if (!t)
            return answer(CELL_HTTP_ERROR_BAD_ID);
        ex = t->ex;
    }
    std::lock_guard<std::mutex> io(ex->io);
    return fn(*ex);
}

} // namespace

uint64_t cellHttpResponseGetStatusCode(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                       uint64_t)
{
    return with_head(r3, [&](http_exchange& ex) -> uint64_t {
        const uint32_t out = hle_u32(r4);
        if (out == 0 || !put32(out, ex.status))
            return answer(CELL_HTTP_ERROR_NULL_POINTER);
        return 0;
    });
}

uint64_t cellHttpResponseGetContentLength(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t,
                                          uint64_t, uint64_t)
{
    return with_head(r3, [&](http_exchange& ex) -> uint64_t {
        const uint32_t out = hle_u32(r4);
        if (out == 0 || !vm_span(out, 8))
            return answer(CELL_HTTP_ERROR_NULL_POINTER);
        // A length that is not known has its own error here. For a body that ends with the
        // connection, this changes to success once all of it has been read.
        if (!ex.length_known)
            return answer(CELL_HTTP_ERROR_NO_CONTENT_LENGTH);
        put64(out, ex.length);
        return 0;
    });
}

uint64_t cellHttpGetStatusCode(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                               uint64_t)
{
    return with_stored(r3, [&](http_exchange& ex) -> uint64_t {
        const uint32_t out = hle_u32(r4);
        if (out == 0 || !put32(out, ex.status))
            return answer(CELL_HTTP_ERROR_NULL_POINTER);
        return 0;
    });
}

uint64_t cellHttpGetResponseContentLength(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t,
                                          uint64_t, uint64_t)
{
    return with_stored(r3, [&](http_exchange& ex) -> uint64_t {
        const uint32_t out = hle_u32(r4);
        // Here an unknown length is written as 0 and reported as success, so the title cannot tell
        // it from an empty body.
        if (out == 0 || !put64(out, ex.length_known ? ex.length : 0))
            return answer(CELL_HTTP_ERROR_NULL_POINTER);
        return 0;
    });
}

uint64_t cellHttpResponseGetAllHeaders(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7,
                                       uint64_t r8, uint64_t, uint64_t)
{
    const uint32_t headers_out = hle_u32(r4), count_out = hle_u32(r5), pool = hle_u32(r6), pool_size = hle_u32(r7),
                   required_out = hle_u32(r8);
    return with_head(r3, [&](http_exchange& ex) -> uint64_t {
        if (ex.head.size() < 4 || http_head_end(ex.head) == 0) {
            put32(count_out, 0);
            return answer(CELL_HTTP_ERROR_RECV);
        }
        const std::vector<http_header_line> lines = http_head_lines(ex.head);
        // Each header takes a record of two 32-bit addresses, then its two texts with a NUL each.
        // A single "Age" with the value "5" needs 8 + 3 + 1 + 2 = 14 bytes.
        uint64_t required = 8 * uint64_t{lines.size()};
        for (const auto& h : lines)
            required += h.name.size() + h.value.size() + 2;
        if (!put32(required_out, static_cast<uint32_t>(std::min<uint64_t>(required, 0xFFFFFFFFu))))
            return answer(CELL_HTTP_ERROR_NULL_POINTER);
        // No pool means that the title asks just for the size needed, which has been stored above;
        // it can then call again with a pool that large.
        if (pool == 0) {
            put32(count_out, 0);
            return 0;
        }
        if (pool_size < required) {
            put32(count_out, 0);
            return answer(CELL_HTTP_ERROR_TOO_MANY);
        }
        if (!vm_span(pool, required)) {
            put32(count_out, 0);
            return answer(CELL_HTTP_ERROR_NULL_POINTER);
        }
        // Starts out as zeros, so the byte skipped after each text is already its terminator.
        std::vector<uint8_t> bytes(static_cast<size_t>(required));
        size_t text = 8 * lines.size();
        for (size_t i = 0; i < lines.size(); ++i) {
            // The records hold guest addresses, not offsets. In the example above the name stands
            // at pool + 8 and the value at pool + 12.
            vm_put_be32(bytes.data() + 8 * i, static_cast<uint32_t>(pool + text));
            std::memcpy(bytes.data() + text, lines[i].name.data(), lines[i].name.size());
            text += lines[i].name.size() + 1;
            vm_put_be32(bytes.data() + 8 * i + 4, static_cast<uint32_t>(pool + text));
            std::memcpy(bytes.data() + text, lines[i].value.data(), lines[i].value.size());
            text += lines[i].value.size() + 1;
        }
        vm_block_store(pool, bytes.data(), bytes.size());
        // The address and the count are handed out after the block is in guest memory, so they do
        // not announce records that are not there yet.
        if (!put32(headers_out, pool) || !put32(count_out, static_cast<uint32_t>(lines.size())))
            return answer(CELL_HTTP_ERROR_NULL_POINTER);
        return 0;
    });
}
