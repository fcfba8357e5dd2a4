/*
 * Wraps Linux IPv4 sockets in plain calls that take the runtime's own address, flag and poll types
 * and report errors by BSD number. A call translates its arguments, makes the system call and, if
 * that fails, passes errno to fail, which maps it through k_errno_map and stores the result in
 * t_error. The caller sees only false or a negative result and then asks host_socket_error on the
 * same thread, before another failing call there replaces the number. Sends, receives, accepts and
 * polls are repeated when a signal interrupts them, so EINTR does not come back from those. Apart
 * from the per-thread error, the only shared state is the set of unmapped errno values already
 * logged.
 */
#include "runtime/host/host_socket.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

inline constexpr host_log_channel k_log_socket{"socket", host_log_stream::err};

// BSD number of the last failure on this thread, so threads cannot overwrite each other's errors.
// Success does not clear it: it means something only right after a call that reported failure.
thread_local int t_error = 0;

// Host errno values already reported as unmapped, so each is logged once.
std::atomic<uint64_t> s_unmapped[4];

// Forgets which unmapped values were logged, so each may be logged once more. The per-thread error
// is left as it is.
void socket_reset()
{
    for (auto& w : s_unmapped)
        w.store(0, std::memory_order_relaxed);
}

struct errno_row {
    int host;
    int bsd;
};
// By name, never by value: Linux numbers most of these differently.
constexpr errno_row k_errno_map[] = {
    {EPERM, 1}, {ENOENT, 2}, {EINTR, 4}, {EIO, 5}, {EBADF, 9}, {ENOMEM, 12}, {EACCES, 13}, {EFAULT, 14},
    {EINVAL, 22}, {EMFILE, 24}, {EPIPE, 32}, {EAGAIN, 35}, {EWOULDBLOCK, 35}, {EINPROGRESS, 36},
    {EALREADY, 37}, {ENOTSOCK, 38}, {EDESTADDRREQ, 39}, {EMSGSIZE, 40}, {EPROTOTYPE, 41}, {ENOPROTOOPT, 42},
    {EPROTONOSUPPORT, 43}, {ESOCKTNOSUPPORT, 44}, {EOPNOTSUPP, 45}, {EPFNOSUPPORT, 46}, {EAFNOSUPPORT, 47},
    {EADDRINUSE, 48}, {EADDRNOTAVAIL, 49}, {ENETDOWN, 50}, {ENETUNREACH, 51}, {ENETRESET, 52},
    {ECONNABORTED, 53}, {ECONNRESET, 54}, {ENOBUFS, 55}, {EISCONN, 56}, {ENOTCONN, 57}, {ESHUTDOWN, 58},
    {ETOOMANYREFS, 59}, {ETIMEDOUT, 60}, {ECONNREFUSED, 61}, {ELOOP, 62}, {ENAMETOOLONG, 63},
    {EHOSTDOWN, 64}, {EHOSTUNREACH, 65},
};

// Takes the errno value as an argument, so callers must read errno before any other call can
// change it. The constant false lets a bool function record the error and return in one statement.
bool fail(int host_errno)
{
    t_error = host_socket_bsd_error(host_errno);
    return false;
}

// The same for functions that return a byte count or a descriptor, where 0 can be a valid result
// and -1 marks failure.
int64_t fail_count(int host_errno)
{
    fail(host_errno);
    return -1;
}

sockaddr_in to_native(const host_sockaddr4& a)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr.s_addr, a.ip, 4);
    sa.sin_port = htons(a.port);
    return sa;
}

host_sockaddr4 from_native(const sockaddr_in& sa)
{
    host_sockaddr4 a;
    std::memcpy(a.ip, &sa.sin_addr.s_addr, 4);
    a.port = ntohs(sa.sin_port);
    return a;
}

// Close-on-exec is set in the same call that creates the socket, so a fork and exec on another
// thread cannot inherit it in between. Protocol 0 lets the kernel pick the default for the type.
// Returns the negative descriptor on failure, with the error recorded.
int make_socket(int type, int protocol = 0)
{
    const int s = socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (s < 0)
        fail(errno);
    return s;
}

bool set_int_option(int s, int level, int name, int value)
{
    if (setsockopt(s, level, name, &value, sizeof value) != 0)
        return fail(errno);
    return true;
}

// Splits milliseconds into whole seconds and the rest in microseconds: 1500 becomes 1 s and 500000
// us. A value of 0 gives a zero timeval, which the kernel takes as no timeout at all.
bool set_time_option(int s, int name, uint64_t ms)
{
    timeval tv{};
    constexpr uint64_t k_max_seconds = 0x7FFFFFFFull;   // past this the kernel refuses; it is forever anyway
    const uint64_t seconds = ms / 1000;
    tv.tv_sec = static_cast<time_t>(seconds > k_max_seconds ? k_max_seconds : seconds);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (setsockopt(s, SOL_SOCKET, name, &tv, sizeof tv) != 0)
        return fail(errno);
    return true;
}

int to_msg_flags(uint32_t flags)
{
    int out = 0;
    if (flags & HOST_MSG_PEEK)
        out |= MSG_PEEK;
    if (flags & HOST_MSG_WAITALL)
        out |= MSG_WAITALL;
    if (flags & HOST_MSG_DONTWAIT)
        out |= MSG_DONTWAIT;
    return out;
}

// Only readability and writability are requested; poll reports errors, hang-ups and invalid
// descriptors without being asked.
short to_poll_events(uint16_t e)
{
    short out = 0;
    if (e & HOST_POLL_IN)
        out |= POLLIN;
    if (e & HOST_POLL_OUT)
        out |= POLLOUT;
    return out;
}

uint16_t from_poll_events(short e)
{
    uint16_t out = 0;
    if (e & POLLIN)
        out |= HOST_POLL_IN;
    if (e & POLLOUT)
        out |= HOST_POLL_OUT;
    // An invalid descriptor sets two bits, HOST_POLL_ERR here and HOST_POLL_NVAL below, so a
    // caller that tests only for errors notices it too.
    if (e & (POLLERR | POLLNVAL))
        out |= HOST_POLL_ERR;
    if (e & POLLNVAL)
        out |= HOST_POLL_NVAL;
    if (e & POLLHUP)
        out |= HOST_POLL_HUP;
    return out;
}

} // namespace

HOST_STATE_UNIT(host_socket, host_floor::host, socket_reset);

host_sockaddr4 host_sockaddr4_loopback(uint16_t port)
{
    host_sockaddr4 a;
    a.ip[0] = 127;
    a.ip[3] = 1;
    a.port = port;
    return a;
}

int host_socket_error()
{
    return t_error;
}

// Finds the BSD number by a linear search in which the first match wins. EAGAIN and EWOULDBLOCK
// are one value on Linux, and both rows give 35. A value without a row becomes HOST_SOCK_EIO. Zero
// has no row either, so callers must not pass "no error" here.
int host_socket_bsd_error(int host_errno)
{
    for (const errno_row& r : k_errno_map)
        if (r.host == host_errno)
            return r.bsd;
    // One bit per value in four 64-bit words: errno 71 lands in word 1, bit 7. Values 256 apart
    // share a bit, so only the first of them is logged.
    const unsigned bit = static_cast<unsigned>(host_errno) & 255u;
    const uint64_t mask = 1ull << (bit & 63u);
    // fetch_or sets the bit and returns the old word in one step, so when several threads meet the
    // same value at once, exactly one sees the bit clear and logs it.
    if (!(s_unmapped[bit >> 6].fetch_or(mask, std::memory_order_relaxed) & mask))
        host_log(k_log_socket, "host error %d (%s) has no BSD number; reported as EIO\n", host_errno,
                 std::strerror(host_errno));
    return HOST_SOCK_EIO;
}

int host_socket_tcp()
{
    return make_socket(SOCK_STREAM);
}

int host_socket_udp()
{
    return make_socket(SOCK_DGRAM);
}

int host_socket_open(bool stream, int protocol)
{
    return make_socket(stream ? SOCK_STREAM : SOCK_DGRAM, protocol);
}

// Negative descriptors are ignored, so the result of a failed open can be passed in. The outcome
// of close is not reported.
void host_socket_close(int s)
{
    if (s >= 0)
        close(s);
}

bool host_socket_set_nonblocking(int s, bool on)
{
    // The current flags are read first so that only O_NONBLOCK changes and the other status flags
    // survive.
    const int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0)
        return fail(errno);
    if (fcntl(s, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0)
        return fail(errno);
    return true;
}

bool host_socket_set_nodelay(int s, bool on)
{
    return set_int_option(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

bool host_socket_set_reuseaddr(int s, bool on)
{
    return set_int_option(s, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

// Linux doubles the requested size for its own bookkeeping, so within the system limit a request
// for 65536 reads back as 131072 through host_socket_get_option.
bool host_socket_set_send_buffer(int s, int bytes)
{
    return set_int_option(s, SOL_SOCKET, SO_SNDBUF, bytes);
}

bool host_socket_set_recv_buffer(int s, int bytes)
{
    return set_int_option(s, SOL_SOCKET, SO_RCVBUF, bytes);
}

bool host_socket_set_keepalive(int s, bool on)
{
    return set_int_option(s, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0);
}

bool host_socket_set_broadcast(int s, bool on)
{
    return set_int_option(s, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
}

// With on set and seconds 0, closing a TCP socket drops unsent data and resets the connection
// instead of shutting it down in order.
bool host_socket_set_linger(int s, bool on, int seconds)
{
    linger l{};
    l.l_onoff = on ? 1 : 0;
    l.l_linger = seconds;
    if (setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
        return fail(errno);
    return true;
}

bool host_socket_set_send_timeout(int s, uint64_t ms)
{
    return set_time_option(s, SO_SNDTIMEO, ms);
}

bool host_socket_set_recv_timeout(int s, uint64_t ms)
{
    return set_time_option(s, SO_RCVTIMEO, ms);
}

// Reads one integer option and converts the two whose host values mean nothing to the caller: the
// pending error becomes a BSD number, the socket type becomes 1 for a stream and 0 for anything
// else. *out is written only on success.
bool host_socket_get_option(int s, host_sockopt which, int* out)
{
    int name = SO_SNDBUF;
    switch (which) {
    case host_sockopt::send_buffer: name = SO_SNDBUF; break;
    case host_sockopt::recv_buffer: name = SO_RCVBUF; break;
    case host_sockopt::error: name = SO_ERROR; break;
    case host_sockopt::stream_type: name = SO_TYPE; break;
    }
    int v = 0;
    socklen_t len = sizeof v;
    // Reading SO_ERROR also clears it in the kernel, so a pending error is delivered once.
    if (getsockopt(s, SOL_SOCKET, name, &v, &len) != 0)
        return fail(errno);
    // Zero must bypass the mapping, which would otherwise turn "no error" into EIO and log it.
    if (which == host_sockopt::error)
        v = v == 0 ? 0 : host_socket_bsd_error(v);
    else if (which == host_sockopt::stream_type)
        v = v == SOCK_STREAM ? 1 : 0;
    *out = v;
    return true;
}

bool host_socket_bind(int s, const host_sockaddr4& at)
{
    const sockaddr_in sa = to_native(at);
    if (bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
        return fail(errno);
    return true;
}

bool host_socket_listen(int s, int backlog)
{
    if (listen(s, backlog) != 0)
        return fail(errno);
    return true;
}

// The new socket gets close-on-exec but, on Linux, does not inherit non-blocking mode from the
// listener. peer may be null; it is written only when a connection was accepted.
int host_socket_accept(int s, host_sockaddr4* peer)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int c;
    do
        c = accept4(s, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    while (c < 0 && errno == EINTR);
    if (c < 0)
        return static_cast<int>(fail_count(errno));
    if (peer)
        *peer = from_native(sa);
    return c;
}

// Connects with a time limit by making the socket non-blocking for the duration, waiting until it
// turns writable and then asking how the attempt ended. With timeout_ms 0 there is no wait, and a
// connect still under way fails with EINPROGRESS (BSD 36). A failure leaves the socket open;
// closing it stays with the caller.
bool host_socket_connect(int s, const host_sockaddr4& to, uint32_t timeout_ms)
{
    const int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0)
        return fail(errno);
    const bool was_blocking = !(flags & O_NONBLOCK);
    if (was_blocking && fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(errno);
    const sockaddr_in sa = to_native(to);
    int rc = connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    int err = rc == 0 ? 0 : errno;
    if (err == EINPROGRESS && timeout_ms > 0) {
        // The limit is real time: a connect waits on the network, not on the
        // runtime's (possibly fake) clock.
        pollfd p{s, POLLOUT, 0};
        int ready;
        // poll takes a signed int and waits forever on a negative one, so larger limits are capped
        // at 0x7FFFFFFF ms.
        do
            ready = poll(&p, 1, static_cast<int>(timeout_ms > 0x7FFFFFFF ? 0x7FFFFFFF : timeout_ms));
        while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            err = ETIMEDOUT;
        } else if (ready < 0) {
            err = errno;
        } else {
            // Writable only means the attempt is over, not that it succeeded; SO_ERROR holds the
            // outcome, 0 for connected or for example ECONNREFUSED.
            int so = 0;
            socklen_t len = sizeof so;
            err = getsockopt(s, SOL_SOCKET, SO_ERROR, &so, &len) != 0 ? errno : so;
        }
    }
    // Blocking mode comes back on success and failure alike. The outcome is already in err, so
    // this call cannot disturb it through errno.
    if (was_blocking)
        fcntl(s, F_SETFL, flags);
    if (err != 0)
        return fail(err);
    return true;
}

bool host_socket_shutdown(int s, int how)
{
    // Accepts 0 for receiving, 1 for sending and 2 for both; any other value is refused with
    // EINVAL before the kernel is asked.
    const int native = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : how == 2 ? SHUT_RDWR : -1;
    if (native < 0)
        return fail(EINVAL);
    if (shutdown(s, native) != 0)
        return fail(errno);
    return true;
}

int64_t host_socket_send_flags(int s, const void* data, size_t n, uint32_t flags)
{
    return host_socket_sendto_flags(s, data, n, nullptr, flags);
}

// A result of 0 is not an error: on a stream it means the peer has finished sending.
int64_t host_socket_recv_flags(int s, void* out, size_t n, uint32_t flags)
{
    ssize_t r;
    do
        r = recv(s, out, n, to_msg_flags(flags));
    while (r < 0 && errno == EINTR);
    return r < 0 ? fail_count(errno) : r;
}

// A null destination sends to the connected peer. MSG_NOSIGNAL makes a write to a closed stream
// fail with EPIPE (BSD 32) instead of raising SIGPIPE, which would end the process by default.
int64_t host_socket_sendto_flags(int s, const void* data, size_t n, const host_sockaddr4* to, uint32_t flags)
{
    // Only the don't-wait flag means anything to a send.
    const int native = MSG_NOSIGNAL | (flags & HOST_MSG_DONTWAIT ? MSG_DONTWAIT : 0);
    sockaddr_in sa{};
    if (to)
        sa = to_native(*to);
    ssize_t r;
    do
        r = to ? sendto(s, data, n, native, reinterpret_cast<const sockaddr*>(&sa), sizeof sa)
               : send(s, data, n, native);
    while (r < 0 && errno == EINTR);
    return r < 0 ? fail_count(errno) : r;
}

int64_t host_socket_recvfrom_flags(int s, void* out, size_t n, host_sockaddr4* from, uint32_t flags)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t r;
    do
        r = recvfrom(s, out, n, to_msg_flags(flags), reinterpret_cast<sockaddr*>(&sa), &len);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return fail_count(errno);
    // The kernel sets len to the address size it has, which is 0 for a connected TCP socket; the
    // caller then gets an empty address.
    if (from)
        *from = len >= sizeof sa ? from_native(sa) : host_sockaddr4{};
    return r;
}

int64_t host_socket_send(int s, const void* data, size_t n)
{
    ssize_t r;
    do
        r = send(s, data, n, MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    return r < 0 ? fail_count(errno) : r;
}

int64_t host_socket_recv(int s, void* out, size_t n)
{
    ssize_t r;
    do
        r = recv(s, out, n, 0);
    while (r < 0 && errno == EINTR);
    return r < 0 ? fail_count(errno) : r;
}

int64_t host_socket_sendto(int s, const void* data, size_t n, const host_sockaddr4& to)
{
    const sockaddr_in sa = to_native(to);
    ssize_t r;
    do
        r = sendto(s, data, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    while (r < 0 && errno == EINTR);
    return r < 0 ? fail_count(errno) : r;
}

int64_t host_socket_recvfrom(int s, void* out, size_t n, host_sockaddr4* from)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t r;
    do
        r = recvfrom(s, out, n, 0, reinterpret_cast<sockaddr*>(&sa), &len);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return fail_count(errno);
    if (from)
        *from = from_native(sa);
    return r;
}

// After a bind to port 0 this is how to learn the port the kernel chose.
bool host_socket_local_addr(int s, host_sockaddr4* out)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return fail(errno);
    *out = from_native(sa);
    return true;
}

bool host_socket_peer_addr(int s, host_sockaddr4* out)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return fail(errno);
    *out = from_native(sa);
    return true;
}

// Translates the entries into native ones, polls, and writes the results back. Returns the number
// of entries with events, 0 on timeout, or a negative value with the error recorded.
int host_socket_poll(host_pollfd* fds, size_t n, int timeout_ms)
{
    // Up to 16 entries stay on the stack; a larger set is allocated and must reach the delete[]
    // below, so no return may be added in between.
    pollfd local[16];
    pollfd* p = n <= 16 ? local : new pollfd[n];
    for (size_t i = 0; i < n; ++i)
        p[i] = {fds[i].socket, to_poll_events(fds[i].events), 0};
    int r;
    for (;;) {
        r = poll(p, n, timeout_ms);
        if (r >= 0 || errno != EINTR)
            break;
    }
    if (r < 0)
        fail(errno);
    // revents is cleared on timeout and failure too, so the caller never reads results left from
    // an earlier poll.
    for (size_t i = 0; i < n; ++i)
        fds[i].revents = r > 0 ? from_poll_events(p[i].revents) : 0;
    if (p != local)
        delete[] p;
    return r;
}

// Writes at most max IPv4 addresses, each with the given port, and returns how many. A failed
// lookup gives 0 and records EHOSTUNREACH; a null host or a max of 0 also gives 0 but leaves the
// last error alone.
size_t host_socket_resolve4(const char* host, uint16_t port, host_sockaddr4* out, size_t max)
{
    if (!host || max == 0)
        return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Fixing one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    // The longest port, 65535, needs five digits and the terminator, so eight bytes are enough.
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo* list = nullptr;
    if (getaddrinfo(host, service, &hints, &list) != 0 || !list) {
        t_error = HOST_SOCK_EHOSTUNREACH;
        return 0;
    }
    size_t n = 0;
    for (addrinfo* a = list; a && n < max; a = a->ai_next)
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in))
            out[n++] = from_native(*reinterpret_cast<const sockaddr_in*>(a->ai_addr));
    freeaddrinfo(list);
    return n;
}

bool host_socket_parse4(const char* text, uint8_t out[4])
{
    in_addr a{};
    if (!text || inet_pton(AF_INET, text, &a) != 1)
        return false;
    std::memcpy(out, &a.s_addr, 4);
    return true;
}
