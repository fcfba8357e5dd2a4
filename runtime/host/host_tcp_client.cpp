// Outgoing TCP and TLS connections over the host's sockets and OpenSSL.
#include "runtime/host/host_tcp_client.h"

#include "runtime/host/host_state.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

HOST_STATE_NONE(host_tcp_client, "every connection is owned by its caller");

// ctx and ssl stay null on a plain connection, and ssl decides which path send and receive take.
// host_tcp_close accepts a partly filled one, which the failure paths of host_tcp_open rely on.
struct host_tcp_conn {
    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    // Set by host_tcp_shutdown, possibly from another thread, and tested on entry to each send and
    // receive.
    std::atomic<bool> down{false};
};

namespace {

// Splits the time into whole seconds and the rest: 2500 ms gives 2 s and 500000 us. Zero gives a
// zero timeval, which the socket options take as no limit.
timeval to_timeval(uint32_t ms)
{
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return tv;
}

bool set_timeouts(int fd, uint32_t send_ms, uint32_t recv_ms)
{
    const timeval snd = to_timeval(send_ms), rcv = to_timeval(recv_ms);
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) == 0;
}

// A connect that gives up after `ms`, waiting with poll; the socket is
// blocking again afterwards whatever happened.
bool connect_within(int fd, const sockaddr* addr, socklen_t len, uint32_t ms)
{
    if (ms == 0) {
        int rc;
        do
            rc = connect(fd, addr, len);
        while (rc != 0 && errno == EINTR);
        return rc == 0;
    }
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    bool ok = connect(fd, addr, len) == 0;
    // A non-blocking connect normally reports EINPROGRESS, and its outcome shows once the socket
    // turns writable.
    if (!ok && (errno == EINPROGRESS || errno == EINTR)) {
        pollfd p{fd, POLLOUT, 0};
        int rc;
        do
            rc = poll(&p, 1, static_cast<int>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms));
        while (rc < 0 && errno == EINTR);
        // A failed connect makes the socket ready as well, so only SO_ERROR tells success from
        // refusal. A time out leaves rc at 0 and ok false.
        int err = 0;
        socklen_t el = sizeof err;
        ok = rc == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0;
    }
    fcntl(fd, F_SETFL, flags);
    return ok;
}

// The context is set up before SSL_new, because the connection copies its settings at that point.
// On failure ctx and ssl stay in c for host_tcp_close to free.
bool tls_start(host_tcp_conn* c, const char* host, const char* ca_file)
{
    c->ctx = SSL_CTX_new(TLS_client_method());
    if (!c->ctx)
        return false;
    SSL_CTX_set_min_proto_version(c->ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(c->ctx, SSL_VERIFY_PEER, nullptr);
    const bool trusted = ca_file ? SSL_CTX_load_verify_locations(c->ctx, ca_file, nullptr) == 1
                                 : SSL_CTX_set_default_verify_paths(c->ctx) == 1;
    if (!trusted)
        return false;
    c->ssl = SSL_new(c->ctx);
    if (!c->ssl || SSL_set_fd(c->ssl, c->fd) != 1)
        return false;
    // Sends the name in the handshake, so a server that hosts several names can pick the matching
    // certificate.
    SSL_set_tlsext_host_name(c->ssl, host);
    // The name the server's certificate must carry (or the address, for a literal one).
    X509_VERIFY_PARAM* param = SSL_get0_param(c->ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host) != 1 && SSL_set1_host(c->ssl, host) != 1)
        return false;
    const bool ok = SSL_connect(c->ssl) == 1 && SSL_get_verify_result(c->ssl) == X509_V_OK;
    // The address attempt or the handshake may leave entries in the thread's error queue, which
    // SSL_get_error consults after later calls.
    ERR_clear_error();
    return ok;
}

} // namespace

// Resolves, opens the socket, connects and then starts TLS. Once c holds the descriptor, a failure
// needs only host_tcp_close to release everything made so far.
host_tcp_conn* host_tcp_open(const char* host, uint16_t port, const host_tcp_options& opt,
                             host_tcp_status* status, int* detail)
{
    *status = host_tcp_status::ok;
    if (detail)
        *detail = 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The longest port, 65535, takes six bytes with its terminator.
    char service[8];
    std::snprintf(service, sizeof service, "%u", port);
    addrinfo* res = nullptr;
    const int gai = getaddrinfo(host, service, &hints, &res);
    if (gai != 0 || !res) {
        *status = host_tcp_status::resolve_failed;
        if (detail)
            *detail = gai;
        if (res)
            freeaddrinfo(res);
        return nullptr;
    }
    const int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    if (fd < 0) {
        freeaddrinfo(res);
        *status = host_tcp_status::socket_failed;
        return nullptr;
    }
    auto* c = new host_tcp_conn;
    c->fd = fd;
    // The limits are set before connecting, so on Linux a send limit also bounds a blocking
    // connect.
    const bool connected = set_timeouts(fd, opt.send_timeout_ms, opt.recv_timeout_ms) &&
                           connect_within(fd, res->ai_addr, res->ai_addrlen, opt.connect_timeout_ms);
    freeaddrinfo(res);
    if (!connected) {
        host_tcp_close(c);
        *status = host_tcp_status::connect_failed;
        return nullptr;
    }
    // The socket is blocking here, so the handshake's reads and writes are held by the send and
    // receive limits, not by the connect limit.
    if (opt.tls && !tls_start(c, host, opt.ca_file)) {
        host_tcp_close(c);
        *status = host_tcp_status::tls_failed;
        return nullptr;
    }
    return c;
}

bool host_tcp_set_timeouts(host_tcp_conn* c, uint32_t send_ms, uint32_t recv_ms)
{
    return c && set_timeouts(c->fd, send_ms, recv_ms);
}

int64_t host_tcp_send(host_tcp_conn* c, const void* data, size_t n)
{
    if (!c || c->down.load(std::memory_order_acquire))
        return -1;
    if (c->ssl) {
        if (n == 0)
            return 0;
        // OpenSSL writes with write(2), which raises SIGPIPE when the peer has
        // gone: the signal is held back during the call, and one it raised is
        // taken away before the mask is restored.
        sigset_t pipe_set, old;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
        sigset_t before;
        // A SIGPIPE that was already pending is not ours and must survive; only one that appears
        // during the write is removed.
        sigpending(&before);
        const bool was_pending = sigismember(&before, SIGPIPE) == 1;
        // SSL_write takes an int, so one call is capped at 0x40000000 bytes. The caller gets a
        // short count, and host_tcp_send_all goes on from there.
        const int w = SSL_write(c->ssl, data, static_cast<int>(n > 0x40000000 ? 0x40000000 : n));
        if (w <= 0) {
            ERR_clear_error();
            sigset_t now;
            sigpending(&now);
            if (!was_pending && sigismember(&now, SIGPIPE) == 1) {
                // A zero time limit takes the pending signal without waiting.
                const timespec zero{};
                sigtimedwait(&pipe_set, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return w > 0 ? w : -1;
    }
    ssize_t w;
    do
        w = send(c->fd, data, n, MSG_NOSIGNAL);
    while (w < 0 && errno == EINTR);
    return w;
}

bool host_tcp_send_all(host_tcp_conn* c, const void* data, size_t n)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const int64_t w = host_tcp_send(c, p, n);
        // A zero count ends the loop too, since repeating a send without progress might never
        // finish.
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int64_t host_tcp_recv(host_tcp_conn* c, void* out, size_t n)
{
    if (!c || c->down.load(std::memory_order_acquire))
        return -1;
    if (c->ssl) {
        // An empty receive gives the same 0 as a closed peer, so callers that test for the close
        // need n above 0.
        if (n == 0)
            return 0;
        const int r = SSL_read(c->ssl, out, static_cast<int>(n > 0x40000000 ? 0x40000000 : n));
        if (r > 0)
            return r;
        // Asked before the queue is cleared, because SSL_get_error looks into it. Only a TLS close
        // notice from the peer counts as an orderly end; a connection cut without one gives -1.
        const int err = SSL_get_error(c->ssl, r);
        ERR_clear_error();
        return err == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    ssize_t r;
    do
        r = recv(c->fd, out, n, 0);
    while (r < 0 && errno == EINTR);
    return r;
}

void host_tcp_shutdown(host_tcp_conn* c)
{
    if (!c)
        return;
    // Set before the socket call, so a thread woken by it finds the flag on its next send or
    // receive.
    c->down.store(true, std::memory_order_release);
    // Only the socket call: the TLS record state belongs to the thread that may
    // be blocked inside it right now.
    shutdown(c->fd, SHUT_RDWR);
}

// No other thread may still use c. SSL_set_fd leaves the descriptor to its owner, so SSL_free does
// not close it and the close below is the only one.
void host_tcp_close(host_tcp_conn* c)
{
    if (!c)
        return;
    if (c->ssl)
        SSL_free(c->ssl);
    if (c->ctx)
        SSL_CTX_free(c->ctx);
    if (c->fd >= 0)
        close(c->fd);
    delete c;
}
