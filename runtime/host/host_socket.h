#pragma once
// IPv4 sockets of the host: TCP and UDP, non-blocking mode, connects with a
// time limit, listen, accept, shutdown, options, socket names, a many-socket
// poll and name resolution. A socket is a small
// non-negative number, -1 for none. Failures report their error in the BSD
// numbering the guest's network library and the Windows socket layer share
// (host_socket_error), never the host's own errno values, so callers above
// the host layer can hand them on unchanged.

#include <cstddef>
#include <cstdint>

// BSD error numbers the callers test for (the full map is in the .cpp).
inline constexpr int HOST_SOCK_EINTR = 4;
inline constexpr int HOST_SOCK_EIO = 5;
inline constexpr int HOST_SOCK_EBADF = 9;
inline constexpr int HOST_SOCK_EINVAL = 22;
inline constexpr int HOST_SOCK_EPIPE = 32;
inline constexpr int HOST_SOCK_EWOULDBLOCK = 35;
inline constexpr int HOST_SOCK_EINPROGRESS = 36;
inline constexpr int HOST_SOCK_EADDRINUSE = 48;
inline constexpr int HOST_SOCK_ECONNRESET = 54;
inline constexpr int HOST_SOCK_ENOTCONN = 57;
inline constexpr int HOST_SOCK_ETIMEDOUT = 60;
inline constexpr int HOST_SOCK_ECONNREFUSED = 61;
inline constexpr int HOST_SOCK_EHOSTUNREACH = 65;

// An IPv4 endpoint: the address's 4 bytes in network order (as written in
// dotted text, first byte first) and the port in host order.
struct host_sockaddr4 {
    uint8_t ip[4] = {0, 0, 0, 0};
    uint16_t port = 0;
};
inline bool operator==(const host_sockaddr4& a, const host_sockaddr4& b)
{
    return a.ip[0] == b.ip[0] && a.ip[1] == b.ip[1] && a.ip[2] == b.ip[2] && a.ip[3] == b.ip[3] && a.port == b.port;
}
// 127.0.0.1 at a port.
host_sockaddr4 host_sockaddr4_loopback(uint16_t port);

// The BSD number of the calling thread's last failed call of this facility.
int host_socket_error();
// The BSD number of a host errno value; an errno without one maps to EIO (5),
// logged once per value.
int host_socket_bsd_error(int host_errno);

int host_socket_tcp();
int host_socket_udp();
// A stream or datagram socket with the caller's protocol number (0: the
// family's default).
int host_socket_open(bool stream, int protocol);
// Closing -1 does nothing.
void host_socket_close(int s);

bool host_socket_set_nonblocking(int s, bool on);
bool host_socket_set_nodelay(int s, bool on);
bool host_socket_set_reuseaddr(int s, bool on);
// The kernel's send buffer size (tests shrink it to fill it quickly).
bool host_socket_set_send_buffer(int s, int bytes);
bool host_socket_set_recv_buffer(int s, int bytes);

bool host_socket_set_keepalive(int s, bool on);
bool host_socket_set_broadcast(int s, bool on);
// SO_LINGER: on/off and the linger time in seconds.
bool host_socket_set_linger(int s, bool on, int seconds);
// The send or receive time limit in milliseconds (0: none); the kernel takes
// a timeval.
bool host_socket_set_send_timeout(int s, uint64_t ms);
bool host_socket_set_recv_timeout(int s, uint64_t ms);

enum class host_sockopt : uint8_t { send_buffer, recv_buffer, error, stream_type };
// Reads an option: the buffer sizes in bytes, the pending error as a BSD number
// (0: none, reading clears it), or 1 for a stream socket and 0 for another.
bool host_socket_get_option(int s, host_sockopt which, int* out);

bool host_socket_bind(int s, const host_sockaddr4& at);
bool host_socket_listen(int s, int backlog);
// A connected socket (blocking, whatever the listener's mode), or -1 (EWOULDBLOCK
// on a non-blocking listener with nobody waiting).
int host_socket_accept(int s, host_sockaddr4* peer);
// Connects, waiting at most timeout_ms (0: a non-blocking start only, giving
// EINPROGRESS); the socket's own mode is kept. True when connected.
bool host_socket_connect(int s, const host_sockaddr4& to, uint32_t timeout_ms);
// how: 0 no more receives, 1 no more sends, 2 neither. Wakes the threads that
// block in the socket's receives and accepts.
bool host_socket_shutdown(int s, int how);

// Sends without raising SIGPIPE on a closed peer. The byte count, or -1.
int64_t host_socket_send(int s, const void* data, size_t n);
// The byte count (0: the peer closed the stream), or -1.
int64_t host_socket_recv(int s, void* out, size_t n);
int64_t host_socket_sendto(int s, const void* data, size_t n, const host_sockaddr4& to);
int64_t host_socket_recvfrom(int s, void* out, size_t n, host_sockaddr4* from);

// Per-call flags of the flagged transfers below.
enum : uint32_t {
    HOST_MSG_PEEK = 1,      // receives only: leave the data queued
    HOST_MSG_WAITALL = 2,   // receives only: wait for the whole size
    HOST_MSG_DONTWAIT = 4,  // this call does not block (EWOULDBLOCK instead)
};
int64_t host_socket_send_flags(int s, const void* data, size_t n, uint32_t flags);
int64_t host_socket_recv_flags(int s, void* out, size_t n, uint32_t flags);
// `to` null: the connected peer.
int64_t host_socket_sendto_flags(int s, const void* data, size_t n, const host_sockaddr4* to, uint32_t flags);
int64_t host_socket_recvfrom_flags(int s, void* out, size_t n, host_sockaddr4* from, uint32_t flags);

bool host_socket_local_addr(int s, host_sockaddr4* out);
bool host_socket_peer_addr(int s, host_sockaddr4* out);

enum : uint16_t {
    HOST_POLL_IN = 1,
    HOST_POLL_OUT = 2,
    HOST_POLL_ERR = 4,   // reported only
    HOST_POLL_HUP = 8,   // reported only
    HOST_POLL_NVAL = 16, // reported only, with HOST_POLL_ERR: not an open socket
};
struct host_pollfd {
    int socket;
    uint16_t events;
    uint16_t revents;
};
// Waits until one socket is ready or timeout_ms passed (negative: no limit).
// The number of ready sockets, 0 on time out, -1 on failure. An interrupted
// wait is resumed.
int host_socket_poll(host_pollfd* fds, size_t n, int timeout_ms);

// Resolves a host name or dotted text to at most `max` IPv4 addresses for TCP
// at `port`, in the resolver's order. The count (0: none).
size_t host_socket_resolve4(const char* host, uint16_t port, host_sockaddr4* out, size_t max);
// Parses dotted IPv4 text; false when it is not one.
bool host_socket_parse4(const char* text, uint8_t out[4]);
