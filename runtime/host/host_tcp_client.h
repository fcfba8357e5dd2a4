#pragma once
// Outgoing TCP connections of any address family, optionally speaking TLS:
// a name resolved for either family (the resolver's first answer is used), a
// connect with a time limit, send and receive time limits, sends that never
// raise SIGPIPE, and a shut-down that another thread may call while a send or
// receive blocks on the connection (the descriptor itself is closed only by
// host_tcp_close, which the owner calls once nobody uses the connection).

#include <cstddef>
#include <cstdint>

struct host_tcp_conn;

enum class host_tcp_status : uint8_t {
    ok,
    resolve_failed,   // *detail: the resolver's error
    socket_failed,
    connect_failed,
    tls_failed,       // the handshake or the server's certificate failed
};

struct host_tcp_options {
    uint32_t connect_timeout_ms = 0;   // 0: a blocking connect
    uint32_t send_timeout_ms = 0;      // 0: no limit
    uint32_t recv_timeout_ms = 0;      // 0: no limit
    bool tls = false;
    // With tls: the server is verified against this PEM file of trusted
    // certificates, or against the system's store when null.
    const char* ca_file = nullptr;
};

// Connects to host:port; null on failure, with *status (and *detail) saying why.
host_tcp_conn* host_tcp_open(const char* host, uint16_t port, const host_tcp_options& opt,
                             host_tcp_status* status, int* detail);
// Sets both time limits (0: none) on an open connection.
bool host_tcp_set_timeouts(host_tcp_conn* c, uint32_t send_ms, uint32_t recv_ms);
// One send (at most n bytes): the count, or -1.
int64_t host_tcp_send(host_tcp_conn* c, const void* data, size_t n);
// All n bytes, in as many sends as it takes; false when one fails.
bool host_tcp_send_all(host_tcp_conn* c, const void* data, size_t n);
// One receive: the count, 0 when the peer closed, -1 on failure or time out.
int64_t host_tcp_recv(host_tcp_conn* c, void* out, size_t n);
// Ends both directions: a send or receive blocked on another thread returns.
// Safe to call from any thread, more than once.
void host_tcp_shutdown(host_tcp_conn* c);
// Closes and frees; null does nothing.
void host_tcp_close(host_tcp_conn* c);
