#pragma once
// The online services: NP score handlers and the relay client, the system's
// single link to the relay service (identity, the one connection, requests
// and their answers, the pump, peers, probes, punches, relaying and relayed
// streams). The client has no thread: its pump runs on the guest threads
// that call it.

#include "runtime/net/relm_connection.h"

#include <cstdint>

// Registers the NP score context handlers.
void np_score_register_ctx();
// Lets a pending EULA dialog queue its answer.
void ps3_np_eula_tick();
// The user name the NP manager shows while no online ID is configured.
const char* np_fake_username();

// The validated online ID, or null while online services are off and none is
// configured; resolved on first use (it also names the open PSID).
const char* np_relm_identity();
// The online ID, else np_fake_username.
const char* np_relm_online_id();
// PS3_NET_ONLINE and RELM_SERVER both set.
bool np_relm_enabled();
// The host UDP port of the title's P2P sockets.
uint16_t np_relm_p2p_port();
bool np_relm_connected();
// Opens the one connection of the process; 0 connected, 0xFFFFFFFF not.
uint32_t np_relm_connect(const char* comm_id);

// A request's answer, or the empty message (type 0) when the link was lost.
// The message is the pump's and freed when the callback returns.
using np_relm_callback = void (*)(void* arg, const relm_msg* msg);
// The request id, 0 when nothing was sent. A request without a callback takes
// no pending entry (its answer is dropped).
uint32_t np_relm_request(uint8_t type, const void* payload, uint32_t len, np_relm_callback cb, void* arg);

using np_relm_push_fn = void (*)(const relm_msg* msg);
using np_relm_tick_fn = void (*)();
// The P2P sender: data to an IPv4 address (network order) and port (host order).
using np_relm_send_fn = int (*)(const void* data, uint32_t len, const uint8_t ip[4], uint16_t port);
// Takes a relayed incoming stream's socket with the peer's address and port.
using np_relm_sink_fn = void (*)(int socket, const uint8_t ip[4], uint16_t port);
void np_relm_on_push(np_relm_push_fn fn);
void np_relm_on_tick(np_relm_tick_fn fn);
// Installing a sender restarts the probe cadence.
void np_relm_set_sender(np_relm_send_fn fn);
void np_relm_set_stream_sink(np_relm_sink_fn fn);

// Reads and writes the relay connection; may queue NP answers.
void np_relm_pump();
// Waits up to `ms` until the connection has something to read (or messages
// already cut wait for the pump): true then, false on time out or without a
// connection. Callers that wait for an answer pump after it.
bool np_relm_wait_readable(uint32_t ms);
// Adds or refreshes a peer (a room member) and arms punches toward it.
void np_relm_punch(uint32_t user_id, const uint8_t ip[4], uint16_t port);
// True when the datagram went through the relay; false: the caller sends it.
bool np_relm_p2p_route(const void* data, uint32_t len, const uint8_t ip[4], uint16_t port);
// True when the datagram is consumed; false when it goes to the title, possibly
// rewritten (a relayed datagram becomes its inner datagram from the peer).
bool np_relm_p2p_filter(uint8_t* data, uint32_t* len, uint8_t ip[4], uint16_t* port);
// A connected socket, -1 when a relayed connect failed, -2 when the peer is
// not relayed (connect directly).
int np_relm_stream_connect(const uint8_t ip[4], uint16_t port);

// Sizes of the client's tables.
inline constexpr uint32_t NP_RELM_PENDING = 64;
inline constexpr uint32_t NP_RELM_PEERS = 16;
// A view of one peer entry, for tests and diagnostics.
struct np_relm_peer_view {
    uint32_t user_id;
    uint8_t ip[4];
    uint16_t port;
    uint32_t punches_left;
    uint64_t first_punch_ms, last_heard_ms;
    bool streams_relayed, datagrams_relayed;
};
bool np_relm_peer(uint32_t index, np_relm_peer_view* out);
// Pending entries in use.
uint32_t np_relm_pending_count();
// The open connection's write limit (tests shorten it); no effect without one.
void np_relm_set_send_limit(uint32_t ms);
