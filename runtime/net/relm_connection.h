#pragma once
// The relay connection: the main TCP connection to the relay service with its
// login, frame writes, the cutting of what arrives into queued messages, the
// wait for one answer, and the stream legs (their own TCP connections). It
// has no lock: its one user, the relay client, serialises the use of a
// connection. Payload forms are in relm_wire.h.

#include "runtime/host/host_socket.h"

#include <cstddef>
#include <cstdint>

// One message from the service. Handed out by relm_poll and relm_call, it owns
// its payload (at least one byte is allocated) until relm_msg_free.
struct relm_msg {
    uint8_t type = 0;
    uint32_t id = 0;   // 0 for pushes and for frames of length 3 or less
    uint8_t* payload = nullptr;
    uint32_t len = 0;
};
void relm_msg_free(relm_msg* m);

struct relm_client;

// What datagrams and stream legs need of a connection: copied under the
// client's lock, used without it.
struct relm_creds {
    uint32_t user_id = 0;
    uint32_t token = 0;
    host_sockaddr4 server;       // its UDP control port has the TCP port's number
    uint8_t local_ip[4] = {0, 0, 0, 0};
    bool relay = false;          // the service offers relaying
};

// Time limits. A write that stays blocked this long in total marks the link
// dead instead of holding the client's lock for ever.
inline constexpr uint32_t RELM_CONNECT_MS = 5000;
inline constexpr uint32_t RELM_LOGIN_MS = 5000;
inline constexpr uint32_t RELM_SEND_LIMIT_MS = 5000;
inline constexpr uint32_t RELM_KEEPALIVE_MS = 20000;
// The receive buffer holds one maximal frame and a read; one poll reads at
// most this much, so a flooding service cannot grow host memory.
inline constexpr size_t RELM_READ_CHUNK = 4096;
inline constexpr size_t RELM_BUFFER_MAX = 3 + 65535 + RELM_READ_CHUNK;
inline constexpr size_t RELM_READ_PER_POLL = 256 * 1024;

// Connects, logs in and waits for the answer. Null on failure; the refusal
// code of a login answered with an error is left for relm_connect_error.
relm_client* relm_connect(const char* host, uint16_t port, const char* comm_id, const char* online_id,
                          uint16_t p2p_port, uint32_t* user_id, uint8_t public_ip[4]);
// Null is accepted.
void relm_close(relm_client* c);
// The request id the frame took, 0 when it was refused (too long, link dead)
// or the write failed.
uint32_t relm_send(relm_client* c, uint8_t type, const void* payload, size_t len);
// 1 a message was taken, 0 none, -1 the link is dead and nothing is queued.
int relm_poll(relm_client* c, relm_msg* out);
// 1 the answer arrived, 0 the time ran out, -1 the link died.
int relm_call(relm_client* c, uint8_t type, const void* payload, size_t len, relm_msg* out, uint32_t timeout_ms);
bool relm_dead(const relm_client* c);
// The connection's socket, for a wait until something arrives (-1 once dead).
int relm_socket(const relm_client* c);
relm_creds relm_client_creds(const relm_client* c);
// The code of the last login refused with an error answer; 0 when the last
// login ended any other way.
uint32_t relm_connect_error();
// The total write limit of one connection (tests shorten it).
void relm_set_send_limit(relm_client* c, uint32_t ms);
// The bytes the receive buffer holds room for, and the bytes queued in
// messages not handed out yet.
size_t relm_buffer_capacity(const relm_client* c);
size_t relm_queued_bytes(const relm_client* c);

// Control packets with the connection's identity.
void relm_probe_packet(const relm_creds& k, uint8_t out[17]);
void relm_punch_packet(const relm_creds& k, uint8_t out[9]);
// The wrapped length, 0 when `cap` is below len + 17.
size_t relm_wrap(const relm_creds& k, uint32_t target, const void* data, size_t len, uint8_t* out, size_t cap);

// Stream legs: a connected host socket in blocking mode once the service
// answered that the leg is open, or -1. The connect, the answer's head and its
// body each wait at most `timeout_ms`.
int relm_stream_connect(const relm_creds& k, uint32_t target, uint16_t target_port, uint32_t timeout_ms);
int relm_stream_accept(const relm_creds& k, uint32_t stream_id, uint32_t timeout_ms);
