// The guest socket layer beside the host calls it makes:
// - a 1,200-byte datagram sendto plus recvfrom between two guest datagram
//   sockets on loopback vs the same two host calls on two host sockets;
// - the same on a P2P datagram socket sending to itself as a direct peer, so
//   that route and filter run, vs the same two host calls;
// - socketpoll of 8 idle sockets with timeout 0 vs a host poll of the same 8.
#include "runtime/host/host_env.h"
#include "runtime/host/host_socket.h"
#include "runtime/host/host_state.h"
#include "runtime/net/net_sockets.h"
#include "runtime/net/np_online.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

constexpr uint32_t kBuf = 0x00100000, kIn = 0x00101000, kAddr = 0x00102000, kFrom = 0x00102020,
                   kLen = 0x00102040, kFds = 0x00103000;
constexpr uint32_t kDatagram = 1200;

void put_addr(uint32_t ea, const host_sockaddr4& a)
{
    uint8_t b[16] = {16, 2, static_cast<uint8_t>(a.port >> 8), static_cast<uint8_t>(a.port)};
    std::memcpy(b + 4, a.ip, 4);
    std::memcpy(vm_base + ea, b, 16);
}

void put_be32(uint32_t ea, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(vm_base + ea, &v, 4);
}

bool start()
{
    host_state_reset_floor(host_floor::firmware);
    return vm_base || alloc_guest_vm();
}

// A guest datagram socket bound to loopback at any port.
int32_t guest_udp(host_sockaddr4* at)
{
    const int32_t id = sys_net_bnet_socket(2, SYS_NET_SOCK_DGRAM, 0);
    put_addr(kAddr, host_sockaddr4_loopback(0));
    sys_net_bnet_bind(id, kAddr);
    sys_net_bnet_getsockname(id, kFrom, kLen);
    at->port = static_cast<uint16_t>(vm_base[kFrom + 2] << 8 | vm_base[kFrom + 3]);
    std::memcpy(at->ip, vm_base + kFrom + 4, 4);
    return id;
}

void BM_GuestSendtoRecvfrom1200(benchmark::State& state)
{
    if (!start())
        return state.SkipWithError("no guest memory");
    host_sockaddr4 at_a, at_b;
    const int32_t a = guest_udp(&at_a), b = guest_udp(&at_b);
    put_addr(kAddr, at_b);
    std::memset(vm_base + kBuf, 7, kDatagram);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sys_net_bnet_sendto(a, kBuf, kDatagram, 0, kAddr));
        benchmark::DoNotOptimize(sys_net_bnet_recvfrom(b, kIn, 1500, 0, kFrom, kLen));
    }
    host_state_reset_floor(host_floor::firmware);
}

// The same two host calls, from and into guest memory as the layer does.
void host_pair_loop(benchmark::State& state, int a, int b, const host_sockaddr4& to)
{
    std::memset(vm_base + kBuf, 7, kDatagram);
    for (auto _ : state) {
        benchmark::DoNotOptimize(host_socket_sendto_flags(a, vm_base + kBuf, kDatagram, &to, 0));
        host_sockaddr4 from;
        benchmark::DoNotOptimize(host_socket_recvfrom_flags(b, vm_base + kIn, 1500, &from, 0));
        benchmark::DoNotOptimize(from);
    }
}

void BM_HostSendtoRecvfrom1200(benchmark::State& state)
{
    if (!start())
        return state.SkipWithError("no guest memory");
    const int a = host_socket_udp(), b = host_socket_udp();
    host_socket_bind(a, host_sockaddr4_loopback(0));
    host_socket_bind(b, host_sockaddr4_loopback(0));
    host_sockaddr4 to;
    host_socket_local_addr(b, &to);
    host_pair_loop(state, a, b, to);
    host_socket_close(a);
    host_socket_close(b);
}

// A P2P socket on a free port, sending to itself: the relay client knows its
// own address as a direct peer, so the datagram goes out directly and the
// filter lets it through.
void BM_GuestP2pSendtoRecvfrom1200(benchmark::State& state)
{
    if (!start())
        return state.SkipWithError("no guest memory");
    host_sockaddr4 free_at;
    {
        const int probe = host_socket_udp();
        host_socket_bind(probe, host_sockaddr4{});
        host_socket_local_addr(probe, &free_at);
        host_socket_close(probe);
    }
    const std::string port = std::to_string(free_at.port);
    host_setenv("PS3_NET_P2P_PORT", port.c_str());
    ps3_env_reset_for_tests();
    const int32_t p = sys_net_bnet_socket(2, SYS_NET_SOCK_DGRAM_P2P, 0);
    put_addr(kAddr, host_sockaddr4_loopback(0));
    if (sys_net_bnet_bind(p, kAddr) != 0)
        state.SkipWithError("the P2P port is taken");
    const host_sockaddr4 self = host_sockaddr4_loopback(free_at.port);
    np_relm_punch(7, self.ip, self.port);
    put_addr(kAddr, self);
    std::memset(vm_base + kBuf, 7, kDatagram);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sys_net_bnet_sendto(p, kBuf, kDatagram, 0, kAddr));
        benchmark::DoNotOptimize(sys_net_bnet_recvfrom(p, kIn, 1500, 0, kFrom, kLen));
    }
    host_state_reset_floor(host_floor::firmware);
    host_unsetenv("PS3_NET_P2P_PORT");
    ps3_env_reset_for_tests();
}

void BM_HostSelfSendtoRecvfrom1200(benchmark::State& state)
{
    if (!start())
        return state.SkipWithError("no guest memory");
    const int a = host_socket_udp();
    host_socket_bind(a, host_sockaddr4_loopback(0));
    host_sockaddr4 to;
    host_socket_local_addr(a, &to);
    host_pair_loop(state, a, a, to);
    host_socket_close(a);
}

void BM_GuestPoll8Idle(benchmark::State& state)
{
    if (!start())
        return state.SkipWithError("no guest memory");
    for (uint32_t i = 0; i < 8; ++i) {
        host_sockaddr4 at;
        const int32_t id = guest_udp(&at);
        put_be32(kFds + i * 8, static_cast<uint32_t>(id));
        vm_base[kFds + i * 8 + 4] = 0;
        vm_base[kFds + i * 8 + 5] = 0x01;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(sys_net_bnet_poll(kFds, 8, 0));
    host_state_reset_floor(host_floor::firmware);
}

void BM_HostPoll8Idle(benchmark::State& state)
{
    host_pollfd fds[8];
    for (host_pollfd& f : fds) {
        f.socket = host_socket_udp();
        host_socket_bind(f.socket, host_sockaddr4_loopback(0));
        f.events = HOST_POLL_IN;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(host_socket_poll(fds, 8, 0));
    for (host_pollfd& f : fds)
        host_socket_close(f.socket);
}

BENCHMARK(BM_GuestSendtoRecvfrom1200);
BENCHMARK(BM_HostSendtoRecvfrom1200);
BENCHMARK(BM_GuestP2pSendtoRecvfrom1200);
BENCHMARK(BM_HostSelfSendtoRecvfrom1200);
BENCHMARK(BM_GuestPoll8Idle);
BENCHMARK(BM_HostPoll8Idle);

} // namespace
