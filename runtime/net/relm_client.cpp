// The relay client: identity, the one connection of the process, requests
// and their answers, the pump, and the peers of peer-to-peer play. The login
// token travels in clear (the service's format has no secret) and is never
// logged.
#include "runtime/net/np_online.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/sysprx/sysprx_port.h"
#include "runtime/net/relm_log.h"
#include "runtime/net/relm_wire.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Runs the process's one link to the relay service. np_relm_connect opens it, np_relm_request
// sends and parks a callback in s.pend, and np_relm_pump, which has to be called again and again,
// probes, punches and hands answers and pushes to their handlers. np_relm_punch fills the peer
// table, which np_relm_p2p_route, np_relm_p2p_filter and the stream calls read to tell direct
// traffic from relayed. s.lock guards the connection and the tables and is released around message
// handlers, so those may call back in.
struct relm_switches {
    host_switch online_id{"PS3_NP_ONLINE_ID", host_switch_kind::text, host_floor::firmware, "",
                          "the player's online ID (3-16 letters, digits, - or _, starting with a letter)"};
    host_switch server{"RELM_SERVER", host_switch_kind::text, host_floor::firmware, "",
                       "host[:port] of the relay service (port 36100 when left out); with PS3_NET_ONLINE, NP signs in"};
    host_switch p2p_port{"PS3_NET_P2P_PORT", host_switch_kind::integer, host_floor::firmware, "3658",
                         "host UDP port of the title's P2P sockets"};
    host_switch user{"USER", host_switch_kind::text, host_floor::firmware, "",
                     "the online ID when PS3_NP_ONLINE_ID is not valid and NP is online"};
    host_switch logname{"LOGNAME", host_switch_kind::text, host_floor::firmware, "",
                        "the online ID when neither PS3_NP_ONLINE_ID nor USER is valid"};
};
HOST_SWITCHES(relm_switches) s_sw;

// Five punches 200 ms apart span 800 ms from first to last, or longer when the pump runs less
// often.
constexpr uint32_t k_punches = 5;
constexpr uint64_t k_punch_gap_ms = 200;
constexpr uint64_t k_rearm_ms = 3000;
// Counted from a peer's first punch: hearing nothing for longer than this sends its datagrams
// through the relay.
constexpr uint64_t k_relay_after_ms = 3000;
constexpr uint64_t k_probe_seen_ms = 20000;
constexpr uint64_t k_probe_unseen_ms = 500;
constexpr uint32_t k_accept_ms = 5000;
constexpr uint32_t k_leg_ms = 12000;
// A pump hands out at most this many messages, so a flooding service cannot
// keep the guest thread in it.
constexpr uint32_t k_deliver_max = 1024;

// A request waiting for its answer. id 0 marks a free entry, and np_relm_request never stores an
// id of 0.
struct pending {
    uint32_t id;
    np_relm_callback cb;
    void* arg;
};

// A room member and how to reach it. user_id 0 marks a free entry, so clearing the struct frees
// it. Times are host clock milliseconds, with 0 for not yet; an entry made by route_hint has no
// address until np_relm_punch gives it one.
struct peer {
    uint32_t user_id;
    uint8_t ip[4];
    uint16_t port;
    uint32_t punches_left;
    uint64_t next_punch;
    uint64_t first_punch;
    uint64_t last_heard;
    uint64_t last_armed;   // 0 before the first arming
    bool streams_relayed;
    bool datagrams_relayed;
};

struct client_state {
    std::mutex id_lock;
    std::atomic<int> id_state{0};   // 0 unresolved, 1 s_id valid, 2 offline without an ID
    // Filled by setup before id_state turns 1 with release, so a reader that saw the 1 with
    // acquire needs no lock.
    char id[17] = {};

    std::mutex lock;   // the connection, attempt, user id, pending and peer tables
    relm_client* client = nullptr;
    bool tried = false;
    uint32_t user_id = 0;
    relm_creds creds;
    pending pend[NP_RELM_PENDING] = {};
    peer peers[NP_RELM_PEERS] = {};

    std::atomic<np_relm_push_fn> push_fn{nullptr};
    std::atomic<np_relm_tick_fn> tick_fn{nullptr};
    std::atomic<np_relm_send_fn> send_fn{nullptr};
    std::atomic<np_relm_sink_fn> sink_fn{nullptr};
    std::atomic<bool> probed{false};
    std::atomic<uint64_t> next_probe{0};
    std::atomic<bool> delivering{false};
};
client_state s;

void client_reset()
{
    {
        std::lock_guard<std::mutex> g(s.lock);
        relm_close(s.client);
        s.client = nullptr;
        s.tried = false;
        s.user_id = 0;
        s.creds = {};
        std::memset(s.pend, 0, sizeof s.pend);
        std::memset(s.peers, 0, sizeof s.peers);
    }
    {
        std::lock_guard<std::mutex> g(s.id_lock);
        s.id_state.store(0);
        std::memset(s.id, 0, sizeof s.id);
    }
    s.push_fn.store(nullptr);
    s.tick_fn.store(nullptr);
    s.send_fn.store(nullptr);
    s.sink_fn.store(nullptr);
    s.probed.store(false);
    s.next_probe.store(0);
    s.delivering.store(false);
}

// Keeps ASCII letters, digits, '_' and '-' until 16 are taken; valid with 3 or
// more, the first a letter.
bool filter_id(const char* text, char out[17])
{
    size_t n = 0;
    for (const char* p = text; *p && n < 16; ++p) {
        const char c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
            out[n++] = c;
    }
    out[n] = '\0';
    // The text "ab c!1" comes out as "abc1" and is valid; "9lives" keeps its characters but fails
    // on the leading digit.
    return n >= 3 && ((out[0] >= 'a' && out[0] <= 'z') || (out[0] >= 'A' && out[0] <= 'Z'));
}

// Resolves the identity once. The first load is the fast path for later calls; the second, under
// id_lock, catches a thread that waited while another did the work. A valid PS3_NP_ONLINE_ID wins
// online and offline alike; without one, offline ends in state 2 and online goes on to a login or
// built-in name.
void setup()
{
    if (s.id_state.load(std::memory_order_acquire) != 0)
        return;
    std::lock_guard<std::mutex> g(s.id_lock);
    if (s.id_state.load(std::memory_order_relaxed) != 0)
        return;
    const bool online = np_relm_enabled();
    char id[17];
    if (const char* v = s_sw.online_id.text(); v && *v) {
        if (filter_id(v, id)) {
            std::memcpy(s.id, id, sizeof id);
            host_log(k_log_relm, "player \"%s\"%s\n", s.id, online ? "" : " (offline)");
            s.id_state.store(1, std::memory_order_release);
            return;
        }
        host_log(k_log_relm,
                 "\"%s\" is not a valid online ID (3-16 letters, digits, - or _, starting with a letter)\n", v);
    }
    if (!online) {
        s.id_state.store(2, std::memory_order_release);
        return;
    }
    // Linux names the login in USER, then LOGNAME.
    const char* chosen = "PS3Player";
    for (const host_switch* sw : {&s_sw.user, &s_sw.logname}) {
        const char* v = sw->text();
        if (v && *v) {
            if (filter_id(v, id))
                chosen = id;
            break;
        }
    }
    const size_t n = std::min<size_t>(std::strlen(chosen), 16);
    std::memcpy(s.id, chosen, n);
    s.id[n] = '\0';
    host_log(k_log_relm, "player \"%s\"\n", s.id);
    s.id_state.store(1, std::memory_order_release);
}

// The caller holds s.lock, as for the other table lookups, and must not use the pointer after
// letting it go.
peer* peer_at(const uint8_t ip[4], uint16_t port)
{
    for (peer& p : s.peers)
        if (p.user_id && p.port == port && std::memcmp(p.ip, ip, 4) == 0)
            return &p;
    return nullptr;
}

peer* peer_of(uint32_t user_id)
{
    // Free entries carry user_id 0, so looking up 0 would hit one and pass it off as a peer.
    if (!user_id)
        return nullptr;
    for (peer& p : s.peers)
        if (p.user_id == user_id)
            return &p;
    return nullptr;
}

peer* free_peer()
{
    for (peer& p : s.peers)
        if (!p.user_id)
            return &p;
    return nullptr;
}

// The entry silent longest: never heard from first, then the oldest hearing.
peer* silent_peer()
{
    peer* best = &s.peers[0];
    for (peer& p : s.peers)
        if (p.last_heard < best->last_heard)
            best = &p;
    return best;
}

// A peer address punches may go to: not this network (0.0.0.0/8), not the
// broadcast address, not multicast; otherwise a service could point clients'
// punches at any host as a reflector.
bool punchable(const uint8_t ip[4])
{
    if (ip[0] == 0 || (ip[0] & 0xF0) == 0xE0)
        return false;
    return !(ip[0] == 255 && ip[1] == 255 && ip[2] == 255 && ip[3] == 255);
}

bool from_service(const relm_creds& k, const uint8_t ip[4], uint16_t port)
{
    return k.server.port == port && std::memcmp(k.server.ip, ip, 4) == 0;
}

// Entered and left with s.lock held, but dropped around each callback so that the callback may
// call back in. client goes null first, so a request made from there gets 0 and cannot refill the
// table during the walk. s.tried stays true, so np_relm_connect will not reconnect until
// client_reset.
void lose_connection(std::unique_lock<std::mutex>& g)
{
    host_log(k_log_relm, "connection lost\n");
    relm_close(s.client);
    s.client = nullptr;
    for (pending& p : s.pend) {
        if (!p.id)
            continue;
        const np_relm_callback cb = p.cb;
        void* arg = p.arg;
        // Cleared before unlocking, so no other thread can find the same entry. The empty message
        // tells the callback that no answer will come.
        p = {};
        g.unlock();
        if (cb) {
            const relm_msg empty;
            cb(arg, &empty);
        }
        g.lock();
    }
}

void accept_stream(const relm_msg& m)
{
    uint32_t stream_id = 0, from = 0;
    if (!relm_stream_push_parse(m.payload, m.len, &stream_id, &from))
        return;
    uint8_t ip[4] = {0, 0, 0, 0};
    uint16_t port = 0;
    relm_creds k;
    bool known = false, connected = false;
    {
        // Address and credentials are copied out under the lock because the accept below may take
        // up to five seconds, and holding s.lock that long would stall the other calls.
        std::lock_guard<std::mutex> g(s.lock);
        if (const peer* p = peer_of(from)) {
            known = true;
            std::memcpy(ip, p->ip, 4);
            port = p->port;
        }
        connected = s.client != nullptr;
        k = s.creds;
    }
    // Only room members may open streams to the title.
    if (!known) {
        host_log(k_log_relm, "stream from user %u refused: not a room member\n", from);
        return;
    }
    const np_relm_sink_fn sink = s.sink_fn.load(std::memory_order_acquire);
    const int leg = connected && sink ? relm_stream_accept(k, stream_id, k_accept_ms) : -1;
    host_log(k_log_relm, "stream from user %u through the relay: %s\n", from, leg >= 0 ? "open" : "failed");
    if (leg >= 0)
        sink(leg, ip, port);
}

void route_hint(const relm_msg& m)
{
    uint32_t user = 0;
    uint8_t flags = 0;
    if (!relm_route_hint_parse(m.payload, m.len, &user, &flags))
        return;
    {
        std::lock_guard<std::mutex> g(s.lock);
        peer* p = peer_of(user);
        // A hint may come before np_relm_punch has given the address: the flag then waits in a
        // fresh entry with port 0, and np_relm_punch carries it over. With the table full the hint
        // is dropped and no peer is evicted.
        if (!p && user && (p = free_peer())) {
            *p = {};
            p->user_id = user;
        }
        if (p)
            p->streams_relayed = flags & 1;
    }
    if (flags & 1)
        host_log(k_log_relm, "streams to user %u go through the relay\n", user);
}

void send_probe_and_punches(np_relm_send_fn send)
{
    const uint64_t now = host_clock_ms();
    relm_creds k;
    {
        std::lock_guard<std::mutex> g(s.lock);
        k = s.creds;
    }
    // next_probe starts at 0, so the first pump with a sender and a connection probes at once. The
    // answer arrives through np_relm_p2p_filter, which sets s.probed and so moves to the slow
    // interval.
    if (now >= s.next_probe.load(std::memory_order_relaxed)) {
        uint8_t probe[RELM_PROBE_SIZE];
        relm_probe_packet(k, probe);
        s.next_probe.store(now + (s.probed.load() ? k_probe_seen_ms : k_probe_unseen_ms));
        send(probe, sizeof probe, k.server.ip, k.server.port);
    }
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.client)
        return;
    const bool relay = k.relay;
    // send is called with s.lock held in this loop, so a sender must not call back into functions
    // that take it: the mutex is not recursive.
    for (peer& p : s.peers) {
        if (!p.user_id)
            continue;
        if (p.punches_left && now >= p.next_punch) {
            uint8_t punch[RELM_PUNCH_SIZE];
            relm_punch_packet(k, punch);
            send(punch, sizeof punch, p.ip, p.port);
            if (!p.first_punch)
                p.first_punch = now;
            --p.punches_left;
            p.next_punch = now + k_punch_gap_ms;
        }
        // Relaying starts when nothing has been heard from the peer: with the first punch at 1000
        // ms, the first pump after 4000 switches. The credentials must allow the relay. A later
        // datagram does not switch it back; a rewritten entry does.
        if (!p.datagrams_relayed && !p.last_heard && p.first_punch && now - p.first_punch > k_relay_after_ms &&
            relay) {
            p.datagrams_relayed = true;
            host_log(k_log_relm, "nothing direct from %u.%u.%u.%u:%u; its datagrams go through the relay\n",
                     p.ip[0], p.ip[1], p.ip[2], p.ip[3], p.port);
        }
    }
}

// Hands out messages with s.lock dropped around each handler. A nonzero id is an answer and goes
// to the waiting request; 0 is a push from the service. An answer with no waiting entry, as for a
// request made without a callback, is thrown away.
void deliver()
{
    std::unique_lock<std::mutex> g(s.lock);
    for (uint32_t n = 0; n < k_deliver_max && s.client; ++n) {
        relm_msg m;
        const int r = relm_poll(s.client, &m);
        if (r < 0) {
            lose_connection(g);
            return;
        }
        if (r == 0)
            return;
        if (m.id) {
            np_relm_callback cb = nullptr;
            void* arg = nullptr;
            for (pending& p : s.pend)
                if (p.id == m.id) {
                    cb = p.cb;
                    arg = p.arg;
                    // Freed before the callback runs, so the entry is open to a follow-up request
                    // the callback may send.
                    p = {};
                    break;
                }
            g.unlock();
            if (cb)
                cb(arg, &m);
        } else {
            g.unlock();
            if (m.type == RELM_PUSH_STREAM) {
                accept_stream(m);
            } else if (m.type == RELM_PUSH_ROUTE_HINT) {
                route_hint(m);
            } else if (const np_relm_push_fn push = s.push_fn.load(std::memory_order_acquire)) {
                push(&m);
            }
        }
        // The message ends here, so a handler that needs the payload later must copy it.
        relm_msg_free(&m);
        g.lock();
    }
}

} // namespace

HOST_STATE_UNIT(relm_client, host_floor::firmware, client_reset);

const char* np_relm_identity()
{
    setup();
    return s.id_state.load(std::memory_order_acquire) == 1 ? s.id : nullptr;
}

const char* np_relm_online_id()
{
    const char* id = np_relm_identity();
    return id ? id : np_fake_username();
}

bool np_relm_enabled()
{
    return sysprx_port_switch_net_online().on() && s_sw.server.on();
}

uint16_t np_relm_p2p_port()
{
    return static_cast<uint16_t>(s_sw.p2p_port.uint_or(10, 3658));
}

bool np_relm_connected()
{
    std::lock_guard<std::mutex> g(s.lock);
    return s.client != nullptr;
}

uint32_t np_relm_connect(const char* comm_id)
{
    if (!np_relm_enabled())
        return 0xFFFFFFFF;
    // Resolved before s.lock is taken: setup takes id_lock, and the two are not nested.
    const std::string online_id = np_relm_online_id();
    std::unique_lock<std::mutex> g(s.lock);
    if (s.client)
        return 0;
    // One attempt until client_reset: a failed or lost connection is not retried, so repeated
    // calls do not each wait on an unreachable service.
    if (s.tried)
        return 0xFFFFFFFF;
    s.tried = true;
    char server[256] = {};
    if (const char* v = s_sw.server.text())
        std::memcpy(server, v, std::min<size_t>(std::strlen(v), sizeof server - 1));
    uint16_t port = 36100;
    // A setting of "host:4000" splits into host and 4000; without a colon 36100 stands.
    if (char* colon = std::strrchr(server, ':')) {
        *colon = '\0';
        port = static_cast<uint16_t>(std::strtoul(colon + 1, nullptr, 10));
    }
    const uint16_t p2p = np_relm_p2p_port();
    uint32_t user = 0;
    uint8_t pub[4] = {0, 0, 0, 0};
    s.client = relm_connect(server, port, comm_id, online_id.c_str(), p2p, &user, pub);
    s.user_id = s.client ? user : 0;
    s.creds = s.client ? relm_client_creds(s.client) : relm_creds{};
    const bool ok = s.client != nullptr;
    g.unlock();
    if (ok)
        host_log(k_log_relm, "connected to %s:%u as \"%s\" (%s), user %u, seen from %u.%u.%u.%u, p2p port %u\n",
                 server, port, online_id.c_str(), comm_id ? comm_id : "", user, pub[0], pub[1], pub[2], pub[3], p2p);
    else if (relm_connect_error() == RELM_ERR_ID_IN_USE)
        host_log(k_log_relm,
                 "%s:%u: another player there is already \"%s\" -- pick another with PS3_NP_ONLINE_ID. NP stays "
                 "offline\n",
                 server, port, online_id.c_str());
    else
        host_log(k_log_relm, "could not reach %s:%u -- NP stays offline\n", server, port);
    return ok ? 0 : 0xFFFFFFFF;
}

uint32_t np_relm_request(uint8_t type, const void* payload, uint32_t len, np_relm_callback cb, void* arg)
{
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.client)
        return 0;
    pending* slot = nullptr;
    // An entry is found before anything is sent, so a full table refuses the request instead of
    // losing its answer. A request without a callback needs none.
    if (cb) {
        for (pending& p : s.pend)
            if (!p.id) {
                slot = &p;
                break;
            }
        if (!slot)
            return 0;
    }
    const uint32_t id = relm_send(s.client, type, payload, len);
    // Stored after the send yet in time: deliver needs s.lock to read the answer, and it is held
    // here.
    if (id && slot)
        *slot = {id, cb, arg};
    return id;
}

void np_relm_on_push(np_relm_push_fn fn)
{
    s.push_fn.store(fn, std::memory_order_release);
}

void np_relm_on_tick(np_relm_tick_fn fn)
{
    s.tick_fn.store(fn, std::memory_order_release);
}

void np_relm_set_sender(np_relm_send_fn fn)
{
    // Probing starts afresh for a new sender. The release store comes last, so a pump that sees
    // the new sender also sees these resets.
    s.probed.store(false);
    s.next_probe.store(0);
    s.send_fn.store(fn, std::memory_order_release);
}

void np_relm_set_stream_sink(np_relm_sink_fn fn)
{
    s.sink_fn.store(fn, std::memory_order_release);
}

void np_relm_pump()
{
    if (const np_relm_tick_fn tick = s.tick_fn.load(std::memory_order_acquire))
        tick();
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.client)
            return;
    }
    if (const np_relm_send_fn send = s.send_fn.load(std::memory_order_acquire))
        send_probe_and_punches(send);
    // One thread delivers at a time, so messages reach their handlers in the
    // order they arrived; a second pump finding a delivery under way leaves it
    // to that one.
    if (s.delivering.exchange(true, std::memory_order_acquire))
        return;
    // The flag also stops recursion: a handler that pumps finds it set and returns, so deliver is
    // not entered twice.
    deliver();
    s.delivering.store(false, std::memory_order_release);
}

bool np_relm_wait_readable(uint32_t ms)
{
    int socket = -1;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.client)
            return false;
        // Bytes already taken off the socket would not wake the poll, so they count as readable
        // first.
        if (relm_queued_bytes(s.client))
            return true;
        socket = relm_socket(s.client);
    }
    // Without the lock: a connection closed meanwhile ends the wait at once
    // (the poll reports the closed socket) or lets it run out.
    if (socket < 0)
        return false;
    host_pollfd p{socket, HOST_POLL_IN, 0};
    return host_socket_poll(&p, 1, static_cast<int>(ms)) > 0;
}

void np_relm_punch(uint32_t user_id, const uint8_t ip[4], uint16_t port)
{
    std::lock_guard<std::mutex> g(s.lock);
    if (port == 0 || user_id == 0 || user_id == s.user_id)
        return;
    peer* p = peer_of(user_id);
    if (!p && !(p = free_peer()))
        p = silent_peer();
    const uint64_t now = host_clock_ms();
    const bool can_punch = punchable(ip);
    if (p->user_id == user_id && p->port == port && std::memcmp(p->ip, ip, 4) == 0) {
        // A repeat for a known address re-arms once the five punches are spent and 3000 ms have
        // passed since the last arming: armed at 10000, a call at 12000 changes nothing and one at
        // 13000 starts five more. Frequent calls therefore do not flood the peer.
        if (p->punches_left == 0 && can_punch && (!p->last_armed || now - p->last_armed >= k_rearm_ms)) {
            p->punches_left = k_punches;
            p->next_punch = now;
            p->last_armed = now;
        }
        return;
    }
    const bool same_user = p->user_id == user_id;
    // A user at a new address keeps the stream route, which belongs to the user. last_heard and
    // datagrams_relayed start over, since the new address has yet to be tried.
    const bool streams = same_user && p->streams_relayed;
    const uint64_t armed = same_user ? p->last_armed : 0;
    *p = {};
    p->user_id = user_id;
    std::memcpy(p->ip, ip, 4);
    p->port = port;
    p->streams_relayed = streams;
    p->last_armed = armed;
    if (can_punch) {
        // A new address is punched too, but never sooner than the re-arming
        // gap after the last arming.
        const uint64_t due = armed && now - armed < k_rearm_ms ? armed + k_rearm_ms : now;
        p->punches_left = k_punches;
        p->next_punch = due;
        p->last_armed = due;
    }
}

bool np_relm_p2p_route(const void* data, uint32_t len, const uint8_t ip[4], uint16_t port)
{
    uint32_t target = 0;
    relm_creds k;
    {
        std::lock_guard<std::mutex> g(s.lock);
        const peer* p = peer_at(ip, port);
        // False leaves the datagram to the caller for a direct send; true means it went out
        // through the relay here.
        if (!p || !p->datagrams_relayed || !s.client)
            return false;
        target = p->user_id;
        k = s.creds;
    }
    const np_relm_send_fn send = s.send_fn.load(std::memory_order_acquire);
    if (!send)
        return false;
    uint8_t local[1536];
    uint8_t* buf = local;
    const size_t need = static_cast<size_t>(len) + RELM_RELAY_HEAD;
    if (need > sizeof local && !(buf = static_cast<uint8_t*>(std::malloc(need))))
        return false;
    const size_t n = relm_wrap(k, target, data, len, buf, need);
    send(buf, static_cast<uint32_t>(n), k.server.ip, k.server.port);
    if (buf != local)
        std::free(buf);
    return true;
}

// True means the datagram was consumed, false that the title should get it. A relayed one has its
// head stripped and its address replaced in place, so the title sees the room member as sender and
// not the service.
bool np_relm_p2p_filter(uint8_t* data, uint32_t* len, uint8_t ip[4], uint16_t* port)
{
    if (!relm_is_control(data, *len)) {
        std::lock_guard<std::mutex> g(s.lock);
        if (peer* p = peer_at(ip, *port)) {
            // Every datagram of a peer passes here: the tick-granular clock
            // is close enough for "heard at all" and "silent longest".
            p->last_heard = host_clock_coarse_ms();
            return false;
        }
        // While online, the P2P socket hears only peers: anything else is
        // dropped rather than handed to the title.
        return s.client != nullptr && !from_service(s.creds, ip, *port);
    }
    const uint8_t type = relm_control_type(data);
    if (type == RELM_UDP_RELAY) {
        uint32_t source = 0;
        const uint8_t* inner = nullptr;
        size_t inner_len = 0;
        std::lock_guard<std::mutex> g(s.lock);
        // Only the service relays; a datagram claiming to be relayed from any
        // other address would put words in a room member's mouth.
        if (!s.client || !from_service(s.creds, ip, *port) ||
            !relm_relay_unwrap(data, *len, &source, &inner, &inner_len))
            return true;
        const peer* p = peer_of(source);
        if (!p)
            return true;
        // inner can lie within data, so the ranges may overlap and memcpy would be undefined.
        // last_heard is left alone on this path, so it reflects direct traffic.
        std::memmove(data, inner, inner_len);
        *len = static_cast<uint32_t>(inner_len);
        std::memcpy(ip, p->ip, 4);
        *port = p->port;
        return false;
    }
    if (type == RELM_UDP_PROBE_ANSWER) {
        uint8_t pub[4];
        uint16_t pub_port = 0;
        {
            std::lock_guard<std::mutex> g(s.lock);
            if (!s.client || !from_service(s.creds, ip, *port))
                return true;
        }
        if (!relm_probe_answer_parse(data, *len, pub, &pub_port) || s.probed.exchange(true))
            return true;
        s.next_probe.store(host_clock_ms() + k_probe_seen_ms);
        host_log(k_log_relm, "P2P socket seen at %u.%u.%u.%u:%u\n", pub[0], pub[1], pub[2], pub[3], pub_port);
        return true;
    }
    uint32_t from = 0;
    if (relm_punch_parse(data, *len, &from)) {
        std::lock_guard<std::mutex> g(s.lock);
        // A punch counts as hearing the peer when the user it claims matches the entry at that
        // address. Matching or not, it is swallowed and the title never sees it.
        if (peer* p = peer_at(ip, *port); p && p->user_id == from)
            p->last_heard = host_clock_coarse_ms();
    }
    return true;
}

int np_relm_stream_connect(const uint8_t ip[4], uint16_t port)
{
    uint32_t target = 0;
    relm_creds k;
    {
        std::lock_guard<std::mutex> g(s.lock);
        const peer* p = peer_at(ip, port);
        // -2 says that the relay does not apply here; a failed relay attempt returns
        // relm_stream_connect's own value instead.
        if (!p || !p->streams_relayed || !s.client)
            return -2;
        target = p->user_id;
        k = s.creds;
    }
    const int leg = relm_stream_connect(k, target, port, k_leg_ms);
    host_log(k_log_relm, "stream to %u.%u.%u.%u:%u through the relay: %s\n", ip[0], ip[1], ip[2], ip[3], port,
             leg >= 0 ? "open" : "failed");
    return leg;
}

bool np_relm_peer(uint32_t index, np_relm_peer_view* out)
{
    if (index >= NP_RELM_PEERS)
        return false;
    std::lock_guard<std::mutex> g(s.lock);
    const peer& p = s.peers[index];
    // Free entries can sit between used ones, so false does not mean the end of the table: walk on
    // to NP_RELM_PEERS.
    if (!p.user_id)
        return false;
    *out = {p.user_id, {p.ip[0], p.ip[1], p.ip[2], p.ip[3]}, p.port, p.punches_left, p.first_punch, p.last_heard,
            p.streams_relayed, p.datagrams_relayed};
    return true;
}

uint32_t np_relm_pending_count()
{
    std::lock_guard<std::mutex> g(s.lock);
    uint32_t n = 0;
    for (const pending& p : s.pend)
        n += p.id != 0;
    return n;
}

void np_relm_set_send_limit(uint32_t ms)
{
    std::lock_guard<std::mutex> g(s.lock);
    // The limit is set on the open connection, so a call before np_relm_connect has no effect.
    if (s.client)
        relm_set_send_limit(s.client, ms);
}
