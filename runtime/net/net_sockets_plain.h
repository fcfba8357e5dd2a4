/*
 * Declares one handler per guest-callable socket operation, all with the same signature, so that
 * any of them fits a single function pointer type. An operation's arguments fill the registers
 * from r3 upwards in their own order, and the registers after them are ignored. The handlers keep
 * no state; sockets, errno and the reused guest buffers belong to the layer beneath.
 */
#pragma once
// The socket layer as plain handlers, r3..r10 in and r3 out, under the
// layer's own operation names: signed results sign-extended, the guest
// addresses and inet_addr's number zero-extended. The title imports the
// library by its export names, which the forwarders serve; these rows make the
// operations reachable by their own names too.

#include <cstdint>

uint64_t net_plain_initialize_network_ex(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t net_plain_finalize_network(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// Family, type and protocol in r3 to r5. A good answer is an id from 1 to 127, so 0 is never a
// socket and a failure is negative.
uint64_t net_plain_socket(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t net_plain_close(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t net_plain_bind(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t net_plain_listen(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t net_plain_accept(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t net_plain_connect(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t net_plain_shutdown(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t net_plain_send(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// Takes the registers of net_plain_send, id, buffer, length and flags, and adds the guest address
// of the destination in r7.
uint64_t net_plain_sendto(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t net_plain_recv(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t net_plain_recvfrom(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// r7 is the length of the value itself, whereas net_plain_getsockopt takes the guest address of a
// length word there.
uint64_t net_plain_setsockopt(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t net_plain_getsockopt(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t net_plain_getsockname(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t net_plain_getpeername(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// r5 is the timeout in milliseconds, passed by value.
uint64_t net_plain_poll(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// r4 to r6 are the guest addresses of the read, write and except sets. Unlike in net_plain_poll,
// the timeout in r7 is a guest address too.
uint64_t net_plain_select(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// The family comes first, which puts the text in r4 and the output in r5; net_plain_inet_aton has
// them in r3 and r4.
uint64_t net_plain_inet_pton(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t net_plain_inet_aton(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t net_plain_inet_addr(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
// The text lies in one buffer that the next call overwrites, so a caller that needs two addresses
// must copy the first.
uint64_t net_plain_inet_ntoa(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t net_plain_gethostbyname(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t net_plain_errno_loc(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10);
