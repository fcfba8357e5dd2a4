/*
 * Keeps one relay connection alive and turns its byte stream into messages. relm_connect opens the
 * socket, logs in through relm_call and fills the creds that the packet and stream-leg functions
 * later use on their own. Incoming bytes go from pump into buf, are cut by cut_frames into queue,
 * and leave by relm_poll in arrival order or by relm_call by id. Outgoing frames pass through
 * relm_send and write_all. A failed read, write or payload allocation sets dead, which is not
 * cleared again; messages queued by then can still be taken, and relm_close must end the
 * connection.
 */
#include "runtime/net/relm_connection.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/net/relm_wire.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

struct relm_client {
    int socket = -1;
    uint32_t last_id = 0;
    std::vector<uint8_t> buf;   // capacity grows to RELM_BUFFER_MAX at most
    // Bytes at the front of buf that are received but not yet cut into messages; buf.size() itself
    // is the room, not the fill.
    size_t held = 0;
    std::deque<relm_msg> queue;
    // Must equal the sum of len + sizeof(relm_msg) over queue, since pump stops reading on it.
    // Every push, take and clear adjusts both together.
    size_t queued_bytes = 0;
    uint64_t last_send_ms = 0;
    bool dead = false;
    uint32_t send_limit_ms = RELM_SEND_LIMIT_MS;
    relm_creds creds;
};

namespace {

// Process-wide, because a refused login leaves no client to hold its code. Relaxed order is
// enough: no other data is published along with the number.
std::atomic<uint32_t> s_login_error{0};

void connection_reset()
{
    s_login_error.store(0, std::memory_order_relaxed);
}

// A wait that ends when its limit has passed on the runtime's clock or when
// as much time was spent in waits that ran out: a clock that stands still
// (a test's fake clock) cannot make it wait for ever.
struct deadline {
    uint64_t start = host_clock_ms();
    uint32_t limit;
    uint64_t waited = 0;
    explicit deadline(uint32_t ms) : limit(ms) {}
    bool passed() const { return host_clock_ms() - start >= limit || waited >= limit; }
    int slice(uint32_t most) const
    {
        // Takes the larger of clock time and time spent in waits. With a limit of 5000, 4300 used
        // and most = 1000, the slice is 700, so the last wait does not overrun the limit.
        const uint64_t used = std::max(host_clock_ms() - start, waited);
        const uint64_t left = used >= limit ? 0 : limit - used;
        return static_cast<int>(left < most ? left : most);
    }
    // Waits for the socket; true when it is ready.
    bool wait(int socket, uint16_t events, uint32_t most)
    {
        const int ms = slice(most);
        host_pollfd p{socket, events, 0};
        const int r = host_socket_poll(&p, 1, ms);
        // A poll that fails counts as the whole slice too, so repeated errors also use up the
        // limit.
        if (r <= 0)
            waited += static_cast<uint64_t>(ms);
        return r > 0;
    }
};

uint8_t* copy_payload(const uint8_t* p, size_t n)
{
    // An empty payload still gets one byte, so null can only mean that the allocation failed.
    uint8_t* out = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (out && n)
        std::memcpy(out, p, n);
    return out;
}

void free_queue(relm_client* c)
{
    for (relm_msg& m : c->queue)
        relm_msg_free(&m);
    c->queue.clear();
    c->queued_bytes = 0;
}

// Cuts every complete frame from the buffer into the queue and moves the rest down.
void cut_frames(relm_client* c)
{
    size_t used = 0;
    relm_frame f;
    while (size_t taken = relm_frame_cut(c->buf.data() + used, c->held - used, &f)) {
        relm_msg m;
        m.type = f.type;
        m.id = f.id;
        m.len = static_cast<uint32_t>(f.len);
        // The payload is copied out because the move below and later reads overwrite the buffer.
        m.payload = copy_payload(f.payload, f.len);
        if (!m.payload) {
            c->dead = true;
            break;
        }
        c->queue.push_back(m);
        c->queued_bytes += f.len + sizeof(relm_msg);
        used += taken;
    }
    if (used) {
        // Done once after all cuts instead of per frame. With 300 bytes held and one complete
        // frame of 200, the 100 bytes of the next frame move to the front and held becomes 100.
        std::memmove(c->buf.data(), c->buf.data() + used, c->held - used);
        c->held -= used;
    }
}

// Reads what has arrived, at most RELM_READ_PER_POLL bytes, and not while a
// poll's worth of messages waits to be handed out.
void pump(relm_client* c)
{
    size_t budget = RELM_READ_PER_POLL;
    while (!c->dead && budget > 0 && c->queued_bytes < RELM_READ_PER_POLL) {
        // Room doubles from 8192 up to 65536 and then stops at RELM_BUFFER_MAX, 69634. A partial
        // frame of maximal size still leaves a chunk free there, which matters because a receive
        // of zero bytes would return 0 and look like a closed connection.
        if (c->buf.size() - c->held < RELM_READ_CHUNK && c->buf.size() < RELM_BUFFER_MAX) {
            const size_t grown = c->buf.empty() ? 8192 : c->buf.size() * 2;
            c->buf.resize(grown < RELM_BUFFER_MAX ? grown : RELM_BUFFER_MAX);
        }
        const size_t room = c->buf.size() - c->held;
        const int64_t got = host_socket_recv(c->socket, c->buf.data() + c->held, room < budget ? room : budget);
        if (got < 0 && host_socket_error() == HOST_SOCK_EWOULDBLOCK)
            break;
        // Zero means the peer closed the connection. Messages cut earlier stay in the queue.
        if (got <= 0) {
            c->dead = true;
            break;
        }
        c->held += static_cast<size_t>(got);
        budget -= static_cast<size_t>(got);
        cut_frames(c);
    }
}

bool write_all(relm_client* c, const uint8_t* p, size_t n)
{
    // One limit covers the whole frame, however many times the socket blocks. It is checked only
    // when a send would block, so a write that makes progress is not cut off.
    deadline d(c->send_limit_ms);
    while (n > 0) {
        const int64_t put = host_socket_send(c->socket, p, n);
        if (put > 0) {
            p += put;
            n -= static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && host_socket_error() == HOST_SOCK_EWOULDBLOCK && !d.passed()) {
            d.wait(c->socket, HOST_POLL_OUT, 1000);
            continue;
        }
        return false;
    }
    return true;
}

// Takes the first message with this id and leaves the others in order for relm_poll. The payload
// pointer moves to `out`, so erasing the entry must not free it.
bool take_by_id(relm_client* c, uint32_t id, relm_msg* out)
{
    for (auto it = c->queue.begin(); it != c->queue.end(); ++it)
        if (it->id == id) {
            *out = *it;
            c->queued_bytes -= it->len + sizeof(relm_msg);
            c->queue.erase(it);
            return true;
        }
    return false;
}

int open_leg(const relm_creds& k, const relm_bytes& frame, uint32_t timeout_ms)
{
    const int s = host_socket_tcp();
    if (s < 0)
        return -1;
    host_socket_set_nodelay(s, true);
    if (!host_socket_connect(s, k.server, timeout_ms) ||
        host_socket_send(s, frame.data(), frame.size()) != static_cast<int64_t>(frame.size())) {
        host_socket_close(s);
        return -1;
    }
    // The answer is read on a deadline: a service that names a long body and
    // stalls cannot hold the caller past the leg's limit.
    deadline d(timeout_ms);
    // One type byte, then a 16-bit body length.
    uint8_t head[3];
    size_t have = 0, body = 0;
    bool head_done = false;
    for (;;) {
        // Tested before the wait, so an answer without a body does not wait for bytes that will
        // not come.
        if (head_done && body == 0)
            break;
        if (!d.wait(s, HOST_POLL_IN, 1000)) {
            if (d.passed()) {
                host_socket_close(s);
                return -1;
            }
            continue;
        }
        uint8_t junk[16];
        // Asks for no more than the rest of the answer, because what follows belongs to the stream
        // and to the caller who gets the socket. A body of 20 bytes is dropped in reads of at most
        // 16 and then the remainder.
        const size_t want = head_done ? (body < sizeof junk ? body : sizeof junk) : 3 - have;
        const int64_t got = host_socket_recv(s, head_done ? junk : head + have, want);
        if (got <= 0) {
            host_socket_close(s);
            return -1;
        }
        if (head_done) {
            body -= static_cast<size_t>(got);
        } else if ((have += static_cast<size_t>(got)) == 3) {
            head_done = true;
            body = relm_get16(head + 1);
        }
    }
    if (head[0] != RELM_LEG_OPEN) {
        host_socket_close(s);
        return -1;
    }
    return s;
}

} // namespace

HOST_STATE_UNIT(relm_connection, host_floor::firmware, connection_reset);

void relm_msg_free(relm_msg* m)
{
    std::free(m->payload);
    // Makes a second call on the same message harmless, but a copy of the struct keeps the old
    // pointer.
    m->payload = nullptr;
}

relm_client* relm_connect(const char* host, uint16_t port, const char* comm_id, const char* online_id,
                          uint16_t p2p_port, uint32_t* user_id, uint8_t public_ip[4])
{
    host_sockaddr4 addrs[8];
    const size_t n = host_socket_resolve4(host, port, addrs, 8);
    int s = -1;
    // Tries the addresses in order and keeps the first that connects. Each attempt has its own
    // RELM_CONNECT_MS, so eight dead addresses can take 40 seconds.
    for (size_t i = 0; i < n && s < 0; ++i) {
        s = host_socket_tcp();
        if (s < 0)
            continue;
        if (!host_socket_connect(s, addrs[i], RELM_CONNECT_MS)) {
            host_socket_close(s);
            s = -1;
        }
    }
    if (s < 0)
        return nullptr;
    host_socket_set_nodelay(s, true);
    // Needed before the first pump, which reads until the socket would block.
    host_socket_set_nonblocking(s, true);

    relm_client* c = new relm_client;
    c->socket = s;
    c->last_send_ms = host_clock_ms();
    // Records the address that actually answered, so stream legs go to the same server as this
    // connection.
    host_socket_peer_addr(s, &c->creds.server);
    host_sockaddr4 local;
    if (host_socket_local_addr(s, &local))
        std::memcpy(c->creds.local_ip, local.ip, 4);

    const relm_bytes login = relm_login_build({comm_id ? comm_id : "", online_id ? online_id : "", p2p_port});
    s_login_error.store(0, std::memory_order_relaxed);
    relm_msg answer;
    // Only a result of 1 fills `answer`, so only this branch has a payload to free.
    if (relm_call(c, RELM_LOGIN, login.data(), login.size(), &answer, RELM_LOGIN_MS) == 1) {
        uint32_t code = 0;
        relm_login_answer a;
        if (answer.type == RELM_ERROR && relm_u32_parse(answer.payload, answer.len, &code))
            s_login_error.store(code, std::memory_order_relaxed);
        if (answer.type == RELM_LOGIN_OK && relm_login_answer_parse(answer.payload, answer.len, &a)) {
            c->creds.user_id = a.user_id;
            c->creds.token = a.token;
            c->creds.relay = a.relay;
            if (user_id)
                *user_id = a.user_id;
            if (public_ip)
                std::memcpy(public_ip, a.public_ip, 4);
            relm_msg_free(&answer);
            return c;
        }
        relm_msg_free(&answer);
    }
    relm_close(c);
    return nullptr;
}

// Frees the messages still queued; those already handed out remain the caller's to free.
void relm_close(relm_client* c)
{
    if (!c)
        return;
    host_socket_close(c->socket);
    c->dead = true;
    free_queue(c);
    delete c;
}

uint32_t relm_send(relm_client* c, uint8_t type, const void* payload, size_t len)
{
    if (len > RELM_MAX_PAYLOAD || c->dead)
        return 0;
    // Id 0 means a refused send and marks pushes, so after 0xFFFFFFFF the count goes on at 1. A
    // payload that is too long is refused above without using an id.
    if (++c->last_id == 0)
        c->last_id = 1;
    relm_bytes frame;
    frame.reserve(RELM_HEAD + len);
    relm_frame_write(frame, type, c->last_id, payload, len);
    if (!write_all(c, frame.data(), frame.size())) {
        // Part of the frame may already be sent, and anything written after it would be read as
        // its remainder, so the connection cannot go on.
        c->dead = true;
        return 0;
    }
    // Any frame sent puts off the next keep-alive, not just a keep-alive itself.
    c->last_send_ms = host_clock_ms();
    return c->last_id;
}

int relm_poll(relm_client* c, relm_msg* out)
{
    // Only a poll that finds nothing queued reads, and only it checks the
    // keep-alive: a burst of messages costs one clock reading. The monotonic
    // clock: a step of the calendar neither floods nor starves keep-alives.
    if (!c->dead && c->queue.empty()) {
        if (host_clock_ms() - c->last_send_ms >= RELM_KEEPALIVE_MS)
            relm_send(c, RELM_KEEPALIVE, nullptr, 0);
        if (!c->dead)
            pump(c);
    }
    // Tested before dead, so the caller gets all queued messages before the first -1.
    if (!c->queue.empty()) {
        *out = c->queue.front();
        c->queued_bytes -= out->len + sizeof(relm_msg);
        c->queue.pop_front();
        return 1;
    }
    return c->dead ? -1 : 0;
}

// Messages with other ids that arrive meanwhile stay queued for relm_poll, and so does an answer
// that comes after the time ran out. A payload over the limit also gives -1, though the link lives
// on.
int relm_call(relm_client* c, uint8_t type, const void* payload, size_t len, relm_msg* out, uint32_t timeout_ms)
{
    const uint32_t id = relm_send(c, type, payload, len);
    if (id == 0)
        return -1;
    deadline d(timeout_ms);
    for (;;) {
        if (!c->dead)
            pump(c);
        // Looked for before dead is tested, so an answer that arrived just ahead of the close
        // still counts.
        if (take_by_id(c, id, out))
            return 1;
        if (c->dead)
            return -1;
        if (d.passed())
            return 0;
        // On a clock that stands still each empty wait adds 10 ms, so a limit of 5000 ends after
        // 500 of them.
        d.wait(c->socket, HOST_POLL_IN, 10);
    }
}

int relm_socket(const relm_client* c)
{
    // The descriptor stays open after the link dies, until relm_close; -1 only keeps callers from
    // waiting on it.
    return c->dead ? -1 : c->socket;
}

bool relm_dead(const relm_client* c)
{
    return c->dead;
}

relm_creds relm_client_creds(const relm_client* c)
{
    return c->creds;
}

uint32_t relm_connect_error()
{
    return s_login_error.load(std::memory_order_relaxed);
}

void relm_set_send_limit(relm_client* c, uint32_t ms)
{
    // Takes effect with the next frame, as write_all reads the limit when it starts.
    c->send_limit_ms = ms;
}

size_t relm_buffer_capacity(const relm_client* c)
{
    // The vector's size is the room here, as pump resizes it ahead of reading; it does not shrink
    // before the client is closed.
    return c->buf.size();
}

size_t relm_queued_bytes(const relm_client* c)
{
    return c->queued_bytes;
}

void relm_probe_packet(const relm_creds& k, uint8_t out[17])
{
    relm_probe_write(out, k.user_id, k.token, k.local_ip);
}

void relm_punch_packet(const relm_creds& k, uint8_t out[9])
{
    relm_punch_write(out, k.user_id);
}

size_t relm_wrap(const relm_creds& k, uint32_t target, const void* data, size_t len, uint8_t* out, size_t cap)
{
    return relm_relay_wrap(out, cap, k.user_id, k.token, target, data, len);
}

int relm_stream_connect(const relm_creds& k, uint32_t target, uint16_t target_port, uint32_t timeout_ms)
{
    return open_leg(k, relm_leg_frame_build({RELM_STREAM_CONNECT, k.user_id, k.token, target, target_port}),
                    timeout_ms);
}

int relm_stream_accept(const relm_creds& k, uint32_t stream_id, uint32_t timeout_ms)
{
    // The stream id travels in the field that holds the target when connecting, and the port is
    // unused and sent as 0.
    return open_leg(k, relm_leg_frame_build({RELM_STREAM_ACCEPT, k.user_id, k.token, stream_id, 0}), timeout_ms);
}
