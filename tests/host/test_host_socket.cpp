// The host's IPv4 sockets on loopback: errors in the BSD numbering, the
// non-blocking mode, connects with a limit, poll and datagrams.
#include "runtime/host/host_socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

struct listener {
    int s = -1;
    uint16_t port = 0;
    listener()
    {
        s = host_socket_tcp();
        EXPECT_TRUE(host_socket_bind(s, host_sockaddr4_loopback(0)));
        EXPECT_TRUE(host_socket_listen(s, 4));
        host_sockaddr4 at;
        EXPECT_TRUE(host_socket_local_addr(s, &at));
        port = at.port;
    }
    ~listener() { host_socket_close(s); }
};

TEST(HostSocket, HostErrorsMapByNameToTheBsdNumbers)
{
    const struct {
        int host;
        int bsd;
    } cases[] = {
        {EAGAIN, 35}, {EWOULDBLOCK, 35}, {EINPROGRESS, 36}, {ECONNREFUSED, 61}, {ECONNRESET, 54},
        {ETIMEDOUT, 60}, {EADDRINUSE, 48}, {EHOSTUNREACH, 65}, {EPIPE, 32}, {EINVAL, 22},
        {ENOTCONN, 57}, {EMSGSIZE, 40},
        {ENOSPC, 5},   // no row: EIO
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_socket_bsd_error(c.host), c.bsd) << c.host;
}

TEST(HostSocket, StreamCarriesBytesAndANonBlockingReadReportsWouldBlock)
{
    listener l;
    const int c = host_socket_tcp();
    ASSERT_TRUE(host_socket_connect(c, host_sockaddr4_loopback(l.port), 2000));
    EXPECT_TRUE(host_socket_set_nodelay(c, true));
    host_sockaddr4 peer;
    const int a = host_socket_accept(l.s, &peer);
    ASSERT_GE(a, 0);
    EXPECT_EQ(peer.ip[0], 127);
    ASSERT_TRUE(host_socket_set_nonblocking(a, true));
    char buf[8];
    EXPECT_EQ(host_socket_recv(a, buf, sizeof buf), -1);
    EXPECT_EQ(host_socket_error(), HOST_SOCK_EWOULDBLOCK);

    EXPECT_EQ(host_socket_send(c, "hello", 5), 5);
    host_pollfd p{a, HOST_POLL_IN, 0};
    ASSERT_EQ(host_socket_poll(&p, 1, 2000), 1);
    EXPECT_TRUE(p.revents & HOST_POLL_IN);
    ASSERT_EQ(host_socket_recv(a, buf, sizeof buf), 5);
    EXPECT_EQ(std::memcmp(buf, "hello", 5), 0);

    // A peer gone: the read sees the end, a send fails without a signal.
    host_socket_close(c);
    ASSERT_EQ(host_socket_poll(&p, 1, 2000), 1);
    EXPECT_EQ(host_socket_recv(a, buf, sizeof buf), 0);
    int64_t sent = 0;
    for (int i = 0; i < 100 && sent >= 0; ++i)
        sent = host_socket_send(a, "x", 1);
    EXPECT_EQ(sent, -1);
    EXPECT_TRUE(host_socket_error() == HOST_SOCK_EPIPE || host_socket_error() == HOST_SOCK_ECONNRESET);
    host_socket_close(a);
}

TEST(HostSocket, ConnectToAClosedPortIsRefusedAndAnEmptyPollTimesOut)
{
    uint16_t port;
    {
        listener l;
        port = l.port;
    }
    const int c = host_socket_tcp();
    EXPECT_FALSE(host_socket_connect(c, host_sockaddr4_loopback(port), 2000));
    EXPECT_EQ(host_socket_error(), HOST_SOCK_ECONNREFUSED);
    host_socket_close(c);

    const int u = host_socket_udp();
    ASSERT_TRUE(host_socket_bind(u, host_sockaddr4_loopback(0)));
    host_pollfd p{u, HOST_POLL_IN, 0xFFFF};
    EXPECT_EQ(host_socket_poll(&p, 1, 0), 0);
    EXPECT_EQ(p.revents, 0);
    host_socket_close(u);
}

TEST(HostSocket, DatagramsNameTheirSender)
{
    const int a = host_socket_udp(), b = host_socket_udp();
    ASSERT_TRUE(host_socket_bind(a, host_sockaddr4_loopback(0)));
    ASSERT_TRUE(host_socket_bind(b, host_sockaddr4_loopback(0)));
    host_sockaddr4 at_a, at_b;
    ASSERT_TRUE(host_socket_local_addr(a, &at_a));
    ASSERT_TRUE(host_socket_local_addr(b, &at_b));
    ASSERT_EQ(host_socket_sendto(a, "ping", 4, at_b), 4);
    host_pollfd p{b, HOST_POLL_IN, 0};
    ASSERT_EQ(host_socket_poll(&p, 1, 2000), 1);
    char buf[16];
    host_sockaddr4 from;
    ASSERT_EQ(host_socket_recvfrom(b, buf, sizeof buf, &from), 4);
    EXPECT_EQ(from, at_a);
    host_socket_close(a);
    host_socket_close(b);
}

TEST(HostSocket, NamesAndDottedTextResolveToIpv4)
{
    host_sockaddr4 out[4];
    ASSERT_GE(host_socket_resolve4("127.0.0.1", 36100, out, 4), 1u);
    EXPECT_EQ(out[0], host_sockaddr4_loopback(36100));
    EXPECT_GE(host_socket_resolve4("localhost", 1, out, 4), 1u);
    EXPECT_EQ(host_socket_resolve4("no-such-host.invalid", 1, out, 4), 0u);

    uint8_t ip[4];
    EXPECT_TRUE(host_socket_parse4("10.0.0.255", ip));
    EXPECT_EQ(ip[0], 10);
    EXPECT_EQ(ip[3], 255);
    for (const char* bad : {"", "1.2.3", "1.2.3.256", "host", "1.2.3.4.5"})
        EXPECT_FALSE(host_socket_parse4(bad, ip)) << bad;
}

} // namespace

namespace {

TEST(HostSocket, FlaggedReceivesPeekWaitForAllAndDoNotWaitWhenAsked)
{
    const int a = host_socket_udp(), b = host_socket_udp();
    ASSERT_TRUE(host_socket_bind(a, host_sockaddr4_loopback(0)));
    ASSERT_TRUE(host_socket_bind(b, host_sockaddr4_loopback(0)));
    host_sockaddr4 at_b;
    ASSERT_TRUE(host_socket_local_addr(b, &at_b));
    char buf[16];
    // A blocking socket with nothing queued answers at once when the call says so.
    EXPECT_EQ(host_socket_recvfrom_flags(b, buf, sizeof buf, nullptr, HOST_MSG_DONTWAIT), -1);
    EXPECT_EQ(host_socket_error(), HOST_SOCK_EWOULDBLOCK);
    ASSERT_EQ(host_socket_sendto_flags(a, "peek", 4, &at_b, HOST_MSG_DONTWAIT), 4);
    host_pollfd p{b, HOST_POLL_IN, 0};
    ASSERT_EQ(host_socket_poll(&p, 1, 2000), 1);
    EXPECT_EQ(host_socket_recv_flags(b, buf, sizeof buf, HOST_MSG_PEEK), 4);
    host_sockaddr4 from;
    EXPECT_EQ(host_socket_recvfrom_flags(b, buf, sizeof buf, &from, 0), 4) << "the peek left it queued";
    EXPECT_EQ(from.port != 0, true);
    host_socket_close(a);
    host_socket_close(b);

    // Wait for all: the receive returns only once the whole size arrived.
    listener l;
    const int c = host_socket_tcp();
    ASSERT_TRUE(host_socket_connect(c, host_sockaddr4_loopback(l.port), 2000));
    const int s = host_socket_accept(l.s, nullptr);
    ASSERT_GE(s, 0);
    EXPECT_EQ(host_socket_send_flags(c, "ab", 2, 0), 2);
    std::thread late([c] { EXPECT_EQ(host_socket_send_flags(c, "cd", 2, 0), 2); });
    EXPECT_EQ(host_socket_recv_flags(s, buf, 4, HOST_MSG_WAITALL), 4);
    late.join();
    EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);
    host_socket_close(c);
    host_socket_close(s);
}

TEST(HostSocket, OptionsReadBackAndTheTypeAndPendingErrorAnswer)
{
    const int u = host_socket_open(false, 0), t = host_socket_open(true, 0);
    ASSERT_GE(u, 0);
    ASSERT_GE(t, 0);
    int v = -1;
    ASSERT_TRUE(host_socket_get_option(u, host_sockopt::stream_type, &v));
    EXPECT_EQ(v, 0);
    ASSERT_TRUE(host_socket_get_option(t, host_sockopt::stream_type, &v));
    EXPECT_EQ(v, 1);
    ASSERT_TRUE(host_socket_set_recv_buffer(u, 65536));
    ASSERT_TRUE(host_socket_get_option(u, host_sockopt::recv_buffer, &v));
    EXPECT_GE(v, 65536);   // the kernel doubles what it is given
    EXPECT_TRUE(host_socket_set_keepalive(t, true));
    EXPECT_TRUE(host_socket_set_broadcast(u, true));
    EXPECT_TRUE(host_socket_set_linger(t, true, 3));
    // The time limits become timevals: huge values saturate instead of failing.
    for (const uint64_t ms : {0ull, 1500ull, ~0ull}) {
        EXPECT_TRUE(host_socket_set_recv_timeout(u, ms)) << ms;
        EXPECT_TRUE(host_socket_set_send_timeout(u, ms)) << ms;
    }
    EXPECT_TRUE(host_socket_set_recv_timeout(u, 1));
    char buf[4];
    EXPECT_EQ(host_socket_recv(u, buf, sizeof buf), -1) << "a 1 ms limit ran out";
    EXPECT_EQ(host_socket_error(), HOST_SOCK_EWOULDBLOCK);

    // A refused non-blocking connect leaves its error pending, in the BSD numbering.
    uint16_t port;
    {
        listener l;
        port = l.port;
    }
    EXPECT_FALSE(host_socket_connect(t, host_sockaddr4_loopback(port), 0));
    host_pollfd p{t, HOST_POLL_OUT, 0};
    ASSERT_EQ(host_socket_poll(&p, 1, 2000), 1);
    ASSERT_TRUE(host_socket_get_option(t, host_sockopt::error, &v));
    EXPECT_EQ(v, HOST_SOCK_ECONNREFUSED);
    ASSERT_TRUE(host_socket_get_option(t, host_sockopt::error, &v));
    EXPECT_EQ(v, 0) << "reading cleared it";
    host_socket_close(u);
    host_socket_close(t);
}

TEST(HostSocket, ShutdownWakesABlockedReceiveAndAClosedSocketPollsInvalid)
{
    const int u = host_socket_udp();
    ASSERT_TRUE(host_socket_bind(u, host_sockaddr4_loopback(0)));
    int64_t got = 1;
    std::thread reader([&] {
        char buf[4];
        got = host_socket_recv(u, buf, sizeof buf);
    });
    // Whether the reader is inside recv yet or not, a shut socket answers at once.
    EXPECT_TRUE(host_socket_shutdown(u, 2) || host_socket_error() == HOST_SOCK_ENOTCONN);
    reader.join();
    EXPECT_LE(got, 0);
    EXPECT_FALSE(host_socket_shutdown(u, 3));
    EXPECT_EQ(host_socket_error(), HOST_SOCK_EINVAL);
    host_socket_close(u);
    host_pollfd p{u, HOST_POLL_IN, 0};
    ASSERT_EQ(host_socket_poll(&p, 1, 0), 1);
    EXPECT_EQ(p.revents, HOST_POLL_ERR | HOST_POLL_NVAL);
}

} // namespace
