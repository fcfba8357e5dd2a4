// The relay client's hot paths beside baselines doing the same work:
// - relm_poll cutting 1 KiB frames already received into messages (the recv,
//   the cut and one payload copy each) vs a memcpy of the same bytes;
// - route plus filter of a datagram for a direct peer (two table lookups, each
//   under the client's lock, and the clock for the last-heard stamp) vs two
//   lookups in a 16-entry array, each under an uncontended std::mutex;
// - wrapping a 1,400-byte datagram for the relay vs a memcpy of it;
// - the idle pump with a connection (no sender, nothing arrived) vs one
//   non-blocking recv on an empty socket.
#include "runtime/host/host_env.h"
#include "runtime/host/host_socket.h"
#include "runtime/host/host_state.h"
#include "runtime/net/np_online.h"
#include "runtime/net/relm_connection.h"
#include "runtime/net/relm_wire.h"
#include "tools/relm_standin/relm_standin.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int k_frames = 48;
constexpr size_t k_frame_payload = 1024;

// A loopback service that answers the login and hands its end of the
// connection to the benchmark, which then writes frames into it.
struct raw_link {
    relm_client* client = nullptr;
    int service = -1;
    raw_link()
    {
        const int l = host_socket_tcp();
        host_socket_bind(l, host_sockaddr4_loopback(0));
        host_socket_listen(l, 1);
        host_sockaddr4 at;
        host_socket_local_addr(l, &at);
        std::thread t([&] {
            service = host_socket_accept(l, nullptr);
            uint8_t login[37];
            size_t got = 0;
            while (got < sizeof login) {
                const int64_t r = host_socket_recv(service, login + got, sizeof login - got);
                if (r <= 0)
                    return;
                got += static_cast<size_t>(r);
            }
            relm_login_answer a;
            a.user_id = 1;
            const relm_bytes body = relm_login_answer_build(a);
            relm_bytes frame;
            relm_frame_write_reply(frame, RELM_LOGIN_OK, 1, body.data(), body.size());
            host_socket_send(service, frame.data(), frame.size());
        });
        client = relm_connect("127.0.0.1", at.port, "NPWR99999_00", "Bench", 3658, nullptr, nullptr);
        t.join();
        host_socket_close(l);
        host_socket_set_send_buffer(service, 1 << 20);
    }
    ~raw_link()
    {
        relm_close(client);
        host_socket_close(service);
    }
};

relm_bytes frames_of_1k()
{
    relm_bytes out;
    const relm_bytes payload(k_frame_payload, 0x5A);
    for (int i = 0; i < k_frames; ++i)
        relm_frame_write_reply(out, RELM_DONE, static_cast<uint32_t>(i + 2), payload.data(), payload.size());
    return out;
}

void BM_RelmPollCut1KiBFrames(benchmark::State& state)
{
    raw_link link;
    const relm_bytes bytes = frames_of_1k();
    for (auto _ : state) {
        state.PauseTiming();
        host_socket_send(link.service, bytes.data(), bytes.size());
        state.ResumeTiming();
        relm_msg m;
        int got = 0, r = 0;
        // Loopback delivers within the send; bytes still on their way (rare)
        // are waited for by polling again.
        while (got < k_frames && (r = relm_poll(link.client, &m)) >= 0) {
            if (r == 1) {
                benchmark::DoNotOptimize(m.payload);
                relm_msg_free(&m);
                ++got;
            }
        }
        if (got != k_frames) {
            state.SkipWithError("the link died");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_MemcpyOfTheFrames(benchmark::State& state)
{
    const relm_bytes bytes = frames_of_1k();
    std::vector<uint8_t> out(bytes.size());
    for (auto _ : state) {
        state.PauseTiming();
        state.ResumeTiming();
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// A full table; the datagrams are for the last peer, the longest walk.
void fill_peers()
{
    host_state_reset_floor(host_floor::firmware);
    for (uint32_t i = 0; i < NP_RELM_PEERS; ++i) {
        const uint8_t ip[4] = {10, 0, 0, static_cast<uint8_t>(i + 1)};
        np_relm_punch(100 + i, ip, 5000);
    }
}

void BM_RelmRouteAndFilterDirectPeer(benchmark::State& state)
{
    fill_peers();
    const uint8_t ip[4] = {10, 0, 0, NP_RELM_PEERS};
    uint8_t data[64] = {1, 2, 3};
    for (auto _ : state) {
        benchmark::DoNotOptimize(np_relm_p2p_route(data, 64, ip, 5000));
        uint32_t len = 64;
        uint8_t from[4] = {10, 0, 0, NP_RELM_PEERS};
        uint16_t port = 5000;
        benchmark::DoNotOptimize(np_relm_p2p_filter(data, &len, from, &port));
    }
    host_state_reset_floor(host_floor::firmware);
}

struct array_peer {
    uint32_t user;
    uint8_t ip[4];
    uint16_t port;
    uint64_t heard;
};

void BM_TwoLookupsIn16UnderALock(benchmark::State& state)
{
    std::mutex m;
    array_peer peers[16];
    for (uint32_t i = 0; i < 16; ++i)
        peers[i] = {100 + i, {10, 0, 0, static_cast<uint8_t>(i + 1)}, 5000, 0};
    const uint8_t ip[4] = {10, 0, 0, 16};
    auto find = [&](const uint8_t* a, uint16_t port) -> array_peer* {
        for (array_peer& p : peers)
            if (p.user && p.port == port && std::memcmp(p.ip, a, 4) == 0)
                return &p;
        return nullptr;
    };
    uint64_t tick = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> g(m);
            benchmark::DoNotOptimize(find(ip, 5000));
        }
        {
            std::lock_guard<std::mutex> g(m);
            if (array_peer* p = find(ip, 5000))
                p->heard = ++tick;
        }
        benchmark::ClobberMemory();
    }
}

void BM_RelmWrap1400(benchmark::State& state)
{
    relm_creds k;
    k.user_id = 1;
    k.token = 2;
    std::vector<uint8_t> data(1400, 7), out(1536);
    for (auto _ : state) {
        benchmark::DoNotOptimize(relm_wrap(k, 3, data.data(), data.size(), out.data(), out.size()));
        benchmark::ClobberMemory();
    }
}

void BM_Memcpy1400(benchmark::State& state)
{
    std::vector<uint8_t> data(1400, 7), out(1536);
    for (auto _ : state) {
        std::memcpy(out.data() + 17, data.data(), data.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void BM_RelmIdlePump(benchmark::State& state)
{
    host_state_reset_floor(host_floor::firmware);
    relm_standin server;
    relm_standin_options opt;
    opt.bind = host_sockaddr4_loopback(0);
    server.start(opt);
    std::atomic<bool> stop{false};
    std::thread serve([&] {
        while (!stop.load())
            server.step(5);
    });
    const std::string at = "127.0.0.1:" + std::to_string(server.port());
    host_setenv("PS3_NET_ONLINE", "1");
    host_setenv("RELM_SERVER", at.c_str());
    host_setenv("PS3_NP_ONLINE_ID", "Bench");
    ps3_env_reset_for_tests();
    if (np_relm_connect("NPWR99999_00") != 0)
        state.SkipWithError("no connection");
    for (auto _ : state)
        np_relm_pump();
    host_state_reset_floor(host_floor::firmware);
    host_unsetenv("PS3_NET_ONLINE");
    host_unsetenv("RELM_SERVER");
    host_unsetenv("PS3_NP_ONLINE_ID");
    ps3_env_reset_for_tests();
    stop = true;
    serve.join();
}

void BM_OneRecvOnAnEmptySocket(benchmark::State& state)
{
    const int l = host_socket_tcp();
    host_socket_bind(l, host_sockaddr4_loopback(0));
    host_socket_listen(l, 1);
    host_sockaddr4 at;
    host_socket_local_addr(l, &at);
    const int c = host_socket_tcp();
    host_socket_connect(c, at, 1000);
    const int a = host_socket_accept(l, nullptr);
    host_socket_set_nonblocking(c, true);
    uint8_t buf[4096];
    for (auto _ : state)
        benchmark::DoNotOptimize(host_socket_recv(c, buf, sizeof buf));
    host_socket_close(a);
    host_socket_close(c);
    host_socket_close(l);
}

} // namespace

BENCHMARK(BM_RelmPollCut1KiBFrames);
BENCHMARK(BM_MemcpyOfTheFrames);
BENCHMARK(BM_RelmRouteAndFilterDirectPeer);
BENCHMARK(BM_TwoLookupsIn16UnderALock);
BENCHMARK(BM_RelmWrap1400);
BENCHMARK(BM_Memcpy1400);
BENCHMARK(BM_RelmIdlePump);
BENCHMARK(BM_OneRecvOnAnEmptySocket);

namespace {

// Where the poll's time goes: the same bytes read from the socket alone.
void BM_RecvOfTheFrames(benchmark::State& state)
{
    raw_link link;
    const relm_bytes bytes = frames_of_1k();
    std::vector<uint8_t> out(RELM_BUFFER_MAX);
    const int s = link.service;
    // The client's socket is not reachable; read on a second loopback pair.
    const int l = host_socket_tcp();
    host_socket_bind(l, host_sockaddr4_loopback(0));
    host_socket_listen(l, 1);
    host_sockaddr4 at;
    host_socket_local_addr(l, &at);
    const int c = host_socket_tcp();
    host_socket_connect(c, at, 1000);
    const int a = host_socket_accept(l, nullptr);
    host_socket_set_nonblocking(c, true);
    (void)s;
    for (auto _ : state) {
        state.PauseTiming();
        host_socket_send(a, bytes.data(), bytes.size());
        state.ResumeTiming();
        size_t got = 0;
        while (got < bytes.size()) {
            const int64_t r = host_socket_recv(c, out.data(), out.size());
            if (r == 0 || (r < 0 && host_socket_error() != HOST_SOCK_EWOULDBLOCK))
                break;
            if (r > 0)
                got += static_cast<size_t>(r);
        }
        benchmark::DoNotOptimize(out.data());
    }
    host_socket_close(a);
    host_socket_close(c);
    host_socket_close(l);
}

} // namespace

BENCHMARK(BM_RecvOfTheFrames);
