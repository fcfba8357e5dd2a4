/*
 * Adapts the typed socket operations to one uniform handler shape of eight 64-bit registers in and
 * one out. A handler narrows the registers its operation takes with i() or u(), makes that single
 * call, and widens the answer again with sext() or by plain zero extension. Arguments are not
 * checked here: ids, guest addresses and errno are left to the operation. Parameters without a
 * name are registers the operation does not take.
 */
#include "runtime/net/net_sockets_plain.h"

#include "runtime/host/host_state.h"
#include "runtime/net/net_sockets.h"

namespace {

// The upper half is dropped before the value is read as signed, so it does not matter how the
// register was extended: 0x00000000FFFFFFFF and 0xFFFFFFFFFFFFFFFF both give -1.
int32_t i(uint64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// For guest addresses and lengths, which are 32 bits wide; 0x100000010 becomes 0x10.
uint32_t u(uint64_t v)
{
    return static_cast<uint32_t>(v);
}

// Widens as a signed number so that a failure stays negative in 64 bits: errno 9 is 0x80010209 and
// leaves as 0xFFFFFFFF80010209. Going through uint32_t would make it positive.
uint64_t sext(int32_t v)
{
    return static_cast<uint64_t>(static_cast<int64_t>(v));
}

} // namespace

// Nothing is kept between calls, so there is no reset function to name; a static variable added
// here would need one.
HOST_STATE_NONE(net_sockets_plain, "adapters only");

uint64_t net_plain_initialize_network_ex(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_initialize_network_ex(u(r3)));
}

uint64_t net_plain_finalize_network(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_finalize_network());
}

uint64_t net_plain_socket(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_bnet_socket(i(r3), i(r4), i(r5)));
}

uint64_t net_plain_close(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_bnet_close(i(r3)));
}

uint64_t net_plain_bind(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_bnet_bind(i(r3), u(r4)));
}

uint64_t net_plain_listen(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_bnet_listen(i(r3), i(r4)));
}

uint64_t net_plain_accept(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_bnet_accept(i(r3), u(r4), u(r5)));
}

uint64_t net_plain_connect(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_bnet_connect(i(r3), u(r4)));
}

uint64_t net_plain_shutdown(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_bnet_shutdown(i(r3), i(r4)));
}

uint64_t net_plain_send(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_bnet_send(i(r3), u(r4), u(r5), i(r6)));
}

uint64_t net_plain_sendto(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_bnet_sendto(i(r3), u(r4), u(r5), i(r6), u(r7)));
}

uint64_t net_plain_recv(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_bnet_recv(i(r3), u(r4), u(r5), i(r6)));
}

// Uses the most registers of these handlers, six: r7 and r8 are the guest addresses for the
// sender's address and its length.
uint64_t net_plain_recvfrom(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t, uint64_t)
{
    return sext(sys_net_bnet_recvfrom(i(r3), u(r4), u(r5), i(r6), u(r7), u(r8)));
}

uint64_t net_plain_setsockopt(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_bnet_setsockopt(i(r3), i(r4), i(r5), u(r6), u(r7)));
}

uint64_t net_plain_getsockopt(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_bnet_getsockopt(i(r3), i(r4), i(r5), u(r6), u(r7)));
}

uint64_t net_plain_getsockname(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_bnet_getsockname(i(r3), u(r4), u(r5)));
}

uint64_t net_plain_getpeername(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_bnet_getpeername(i(r3), u(r4), u(r5)));
}

// The timeout has to stay signed: a register holding 0xFFFFFFFF arrives as -1, which means no
// limit.
uint64_t net_plain_poll(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_bnet_poll(u(r3), i(r4), i(r5)));
}

uint64_t net_plain_select(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_bnet_select(i(r3), u(r4), u(r5), u(r6), u(r7)));
}

uint64_t net_plain_inet_pton(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_bnet_inet_pton(i(r3), u(r4), u(r5)));
}

uint64_t net_plain_inet_aton(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sext(sys_net_bnet_inet_aton(u(r3), u(r4)));
}

uint64_t net_plain_inet_addr(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sys_net_bnet_inet_addr(u(r3));
}

uint64_t net_plain_inet_ntoa(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sys_net_bnet_inet_ntoa(u(r3));
}

// A guest address is zero-extended, and 0 means failure, so the caller tests for zero and not for
// a negative number.
uint64_t net_plain_gethostbyname(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sys_net_bnet_gethostbyname(u(r3));
}

uint64_t net_plain_errno_loc(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return sys_net_errno_loc();
}
