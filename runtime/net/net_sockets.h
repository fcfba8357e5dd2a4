#pragma once
// The socket library: the title's BSD sockets over host sockets. A guest
// socket is an id 1..127 into a table of host sockets; a failed call answers
// 0x80010200 | errno (the BSD number) and leaves errno in the guest's errno
// word once the title asked for it. The two P2P types are host sockets on the
// P2P port, bridged to the relay client: their datagrams may go through the
// relay, and P2P stream connections may be relayed streams the client hands
// over. Any guest thread may call any operation at once; a close while other
// threads block in the socket wakes them, and the host socket is closed when
// the last of them left.

#include <cstdint>

// The guest allocator the layer keeps for its own guest structures (the errno
// words, the inet_ntoa text and the hostent block); without one those answer 0.
using ps3_net_guest_alloc_fn = uint32_t (*)(uint32_t size, uint32_t alignment);
void sys_net_set_allocator(ps3_net_guest_alloc_fn alloc);

// Registers the 28 host-socket context handlers of the library's exports
// (PS3_NET_ONLINE), which shadow the offline stubs of the title port.
void ps3_net_host_register(ps3_net_guest_alloc_fn alloc);

inline constexpr uint32_t SYS_NET_ERROR = 0x80010200u;
inline constexpr uint32_t SYS_NET_SOCKETS = 127;
// Relayed streams waiting for a P2P listener's accept.
inline constexpr uint32_t SYS_NET_RELAYED_MAX = 8;

// Guest socket types and flags.
enum : uint32_t {
    SYS_NET_SOCK_STREAM = 1,
    SYS_NET_SOCK_DGRAM = 2,
    SYS_NET_SOCK_DGRAM_P2P = 6,
    SYS_NET_SOCK_STREAM_P2P = 10,
    SYS_NET_MSG_PEEK = 0x02,
    SYS_NET_MSG_WAITALL = 0x40,
    SYS_NET_MSG_DONTWAIT = 0x80,
};

int32_t sys_net_initialize_network_ex(uint32_t params);
// Closes every open socket and every relayed stream still queued.
int32_t sys_net_finalize_network();

int32_t sys_net_bnet_socket(int32_t family, int32_t type, int32_t protocol);
int32_t sys_net_bnet_close(int32_t id);
int32_t sys_net_bnet_bind(int32_t id, uint32_t addr);
int32_t sys_net_bnet_listen(int32_t id, int32_t backlog);
int32_t sys_net_bnet_accept(int32_t id, uint32_t addr_out, uint32_t len_out);
int32_t sys_net_bnet_connect(int32_t id, uint32_t addr);
int32_t sys_net_bnet_shutdown(int32_t id, int32_t how);
int32_t sys_net_bnet_send(int32_t id, uint32_t buf, uint32_t len, int32_t flags);
int32_t sys_net_bnet_sendto(int32_t id, uint32_t buf, uint32_t len, int32_t flags, uint32_t addr);
int32_t sys_net_bnet_recv(int32_t id, uint32_t buf, uint32_t size, int32_t flags);
int32_t sys_net_bnet_recvfrom(int32_t id, uint32_t buf, uint32_t size, int32_t flags, uint32_t addr_out,
                              uint32_t len_out);
int32_t sys_net_bnet_setsockopt(int32_t id, int32_t level, int32_t option, uint32_t value, uint32_t len);
int32_t sys_net_bnet_getsockopt(int32_t id, int32_t level, int32_t option, uint32_t value_out, uint32_t len_out);
int32_t sys_net_bnet_getsockname(int32_t id, uint32_t addr_out, uint32_t len_out);
int32_t sys_net_bnet_getpeername(int32_t id, uint32_t addr_out, uint32_t len_out);
// timeout_ms negative: no limit. The number of entries with events.
int32_t sys_net_bnet_poll(uint32_t fds, int32_t count, int32_t timeout_ms);
int32_t sys_net_bnet_select(int32_t nfds, uint32_t readfds, uint32_t writefds, uint32_t exceptfds, uint32_t timeout);

// 1 parsed, 0 not an address, -1 failed (errno set).
int32_t sys_net_bnet_inet_pton(int32_t family, uint32_t text, uint32_t out);
// Parses the dotted IPv4 text at guest address `text`; 1 when valid (the address
// in network byte order is stored at `out` when that is not 0), else 0.
int32_t sys_net_bnet_inet_aton(uint32_t text, uint32_t out);
// The address with its first octet in the high byte, or 0xFFFFFFFF.
uint32_t sys_net_bnet_inet_addr(uint32_t text);
// Guest address of the text (one buffer reused by every call), 0 without an allocator.
uint32_t sys_net_bnet_inet_ntoa(uint32_t addr);
// Guest address of the hostent block (reused by every call), or 0.
uint32_t sys_net_bnet_gethostbyname(uint32_t name);
// Guest address of the errno word, 0 without an allocator.
uint32_t sys_net_errno_loc();
// Guest address of the resolver's error word (not written here), 0 without an allocator.
uint32_t sys_net_h_errno_loc();

// What the relay client is given: the P2P sender and the sink of relayed
// incoming streams (ip in network order, port in host order).
int sys_net_p2p_send(const void* data, uint32_t len, const uint8_t ip[4], uint16_t port);
void sys_net_relayed_stream(int socket, const uint8_t ip[4], uint16_t port);

// For tests and diagnostics: the P2P datagram socket the relay client sends
// through (-1: none), the relayed streams queued, and the last errno set.
int32_t sys_net_p2p_dgram_id();
uint32_t sys_net_relayed_queued();
int32_t sys_net_last_errno();
