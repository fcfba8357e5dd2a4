// A scripted peer for the two-process relay tests: a program on the network
// layer that signs in to the relay service, meets one other peer in a room and
// exchanges datagrams (and, when asked, a relayed stream) with it, on a clock
// running ten times real time. Its environment names the service, the online
// ID and the P2P port as for the runtime.
//   relm_scripted_peer host|guest datagrams|stream|wait
// host creates the room, guest finds and joins it. It prints what it got and
// exits 0 when the script is done, 1 when 5 s of real time pass first; "wait"
// ends when the connection is lost.
#include "runtime/host/host_clock.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_socket.h"
#include "runtime/net/np_online.h"
#include "runtime/net/relm_wire.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr host_log_channel k_out{"peer", host_log_stream::out};

int s_udp = -1;
std::atomic<int> s_stream{-1};
bool s_host = false;
uint64_t s_room = 0;
bool s_joined = false;
bool s_searching = false;
uint32_t s_peer_user = 0;
host_sockaddr4 s_peer;

uint64_t real_ns()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

uint64_t s_start = real_ns();
uint64_t fast_now(void*)
{
    return s_start + (real_ns() - s_start) * 10;
}

void fast_sleep(void*, uint64_t ns)
{
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns / 10));
}

int send_p2p(const void* data, uint32_t len, const uint8_t ip[4], uint16_t port)
{
    host_sockaddr4 to;
    std::memcpy(to.ip, ip, 4);
    to.port = port;
    return static_cast<int>(host_socket_sendto(s_udp, data, len, to));
}

void take_member(const relm_member& m)
{
    if (m.user_id == 0 || m.online_id == np_relm_online_id())
        return;
    s_peer_user = m.user_id;
    std::memcpy(s_peer.ip, m.ip, 4);
    s_peer.port = m.port;
    np_relm_punch(m.user_id, m.ip, m.port);
}

void on_joined(void*, const relm_msg* m)
{
    relm_room r;
    if (m->type != RELM_ROOM_JOINED || !relm_room_parse(m->payload, m->len, &r)) {
        s_searching = false;
        return;
    }
    s_room = r.room_id;
    s_joined = true;
    for (const relm_member& mem : r.members)
        take_member(mem);
    host_log(k_out, "in room %llu with %zu members\n", static_cast<unsigned long long>(r.room_id), r.members.size());
}

void on_search(void*, const relm_msg* m)
{
    const std::vector<relm_room_record> rooms = relm_search_parse(m->payload, m->len);
    if (rooms.empty()) {
        s_searching = false;
        return;
    }
    const relm_bytes join = relm_join_build({rooms[0].room_id, {}});
    np_relm_request(RELM_JOIN, join.data(), static_cast<uint32_t>(join.size()), on_joined, nullptr);
}

void on_push(const relm_msg* m)
{
    uint64_t room = 0;
    relm_member mem;
    if (m->type == RELM_PUSH_MEMBER_JOINED && relm_member_joined_parse(m->payload, m->len, &room, &mem))
        take_member(mem);
}

void on_stream(int socket, const uint8_t*, uint16_t)
{
    s_stream.store(socket);
}

// Reads until `want` bytes came or the stream ended.
std::string read_stream(int s, size_t want)
{
    std::string got;
    while (got.size() < want) {
        host_pollfd p{s, HOST_POLL_IN, 0};
        if (host_socket_poll(&p, 1, 2000) != 1)
            break;
        char b[64];
        const int64_t r = host_socket_recv(s, b, sizeof b);
        if (r <= 0)
            break;
        got.append(b, static_cast<size_t>(r));
    }
    return got;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    s_host = std::string(argv[1]) == "host";
    const std::string mode = argv[2];
    const host_clock_source fast{fast_now, fast_sleep, nullptr};
    host_clock_set_source(&fast);

    s_udp = host_socket_udp();
    if (!host_socket_bind(s_udp, host_sockaddr4_loopback(np_relm_p2p_port())))
        return 3;
    host_socket_set_nonblocking(s_udp, true);
    np_relm_on_push(on_push);
    np_relm_set_stream_sink(on_stream);
    np_relm_set_sender(send_p2p);
    if (np_relm_connect("NPWR99999_00") != 0)
        return 4;
    if (s_host) {
        relm_create_join cj;
        cj.max_slots = 4;
        // A search reads no room from a body under 38 bytes: a room without
        // external attributes would stay unseen.
        cj.external = {{1, 0, 42, {}}};
        const relm_bytes body = relm_create_join_build(cj);
        np_relm_request(RELM_CREATE_JOIN, body.data(), static_cast<uint32_t>(body.size()), on_joined, nullptr);
    }

    const uint64_t give_up = real_ns() + 5000000000ull;
    uint64_t next_send = 0;
    int got = 0;
    bool streamed = false;
    uint64_t finish_at = 0;
    const std::string me = np_relm_online_id();
    while (real_ns() < give_up) {
        np_relm_pump();
        if (mode == "wait" && s_joined && !np_relm_connected())
            return 0;
        if (!s_host && !s_joined && !s_searching) {
            s_searching = true;
            const relm_bytes count = relm_u32_build(100);
            np_relm_request(RELM_SEARCH, count.data(), 4, on_search, nullptr);
        }
        if (s_peer_user && host_clock_ms() >= next_send) {
            next_send = host_clock_ms() + 100;
            const std::string text = "hello from " + me;
            if (!np_relm_p2p_route(text.data(), static_cast<uint32_t>(text.size()), s_peer.ip, s_peer.port))
                host_socket_sendto(s_udp, text.data(), text.size(), s_peer);
        }
        for (;;) {
            uint8_t buf[1600];
            host_sockaddr4 from;
            const int64_t n = host_socket_recvfrom(s_udp, buf, sizeof buf, &from);
            if (n < 0)
                break;
            uint32_t len = static_cast<uint32_t>(n);
            if (np_relm_p2p_filter(buf, &len, from.ip, &from.port))
                continue;
            if (++got == 1)
                host_log(k_out, "datagram \"%.*s\"\n", static_cast<int>(len), reinterpret_cast<char*>(buf));
        }
        // Three datagrams in, then a little longer so that the other side gets its three too.
        if (mode == "datagrams" && got >= 3) {
            if (!finish_at)
                finish_at = host_clock_ms() + 500;
            else if (host_clock_ms() >= finish_at)
                break;
        }
        if (mode == "stream" && got >= 1 && !streamed) {
            if (s_host) {
                const int s = s_stream.load();
                if (s >= 0) {
                    const std::string ping = read_stream(s, 4);
                    host_socket_send(s, "pong", 4);
                    host_log(k_out, "stream got \"%s\"\n", ping.c_str());
                    // Wait for the other side to read before closing.
                    read_stream(s, 1);
                    host_socket_close(s);
                    streamed = true;
                }
            } else {
                const int s = np_relm_stream_connect(s_peer.ip, s_peer.port);
                if (s >= 0) {
                    host_socket_send(s, "ping", 4);
                    host_log(k_out, "stream got \"%s\"\n", read_stream(s, 4).c_str());
                    host_socket_close(s);
                    streamed = true;
                }
            }
            if (streamed)
                break;
        }
        // The test reads the lines as they come.
        host_log_flush(host_log_stream::out);
        host_pollfd p{s_udp, HOST_POLL_IN, 0};
        host_socket_poll(&p, 1, 1);
    }
    host_log_flush(host_log_stream::out);
    const bool done = mode == "datagrams" ? got >= 3 : mode == "stream" ? streamed : false;
    host_clock_set_source(nullptr);
    return done ? 0 : 1;
}
