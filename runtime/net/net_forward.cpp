// The network library's exports under PS3_NET_ONLINE: one context handler per
// export name, each forwarding its registers to the socket layer. They are
// registered before the title port's offline answers, which they shadow.
#include "runtime/net/net_sockets.h"

#include "runtime/net/net_log.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_peripheral.h"

#include <iterator>

namespace {

// Takes the low 32 bits of a register as a signed number, for descriptors, flags and counts:
// 0xFFFFFFFF reads as -1 whatever the upper half holds.
int32_t s32(const ppu_context* c, int r)
{
    return static_cast<int32_t>(hle_u32(c->gpr[r]));
}

// The unsigned counterpart of s32, for guest addresses and buffer sizes.
uint32_t u32(const ppu_context* c, int r)
{
    return hle_u32(c->gpr[r]);
}

// Results are sign-extended; the guest addresses and inet_addr's number are not.
void put(ppu_context* c, int32_t r)
{
    c->gpr[3] = hle_sext(r);
}

// Leaves the upper half of r3 zero. A guest address such as 0xD0000000 must arrive unchanged; put
// would turn it into 0xFFFFFFFFD0000000.
void put_u(ppu_context* c, uint32_t r)
{
    c->gpr[3] = r;
}

// In these handlers the guest's arguments start at r3 and the result goes back into r3. The
// arguments are read before put or put_u runs, so overwriting r3 loses nothing. The choice of s32
// or u32 for each register must match the parameter of the socket layer's function.
void h_socket(ppu_context* c) { put(c, sys_net_bnet_socket(s32(c, 3), s32(c, 4), s32(c, 5))); }
void h_close(ppu_context* c) { put(c, sys_net_bnet_close(s32(c, 3))); }
// Only the descriptor and the address pointer are passed on; the address length, third argument of
// the standard call, is not. h_connect does the same.
void h_bind(ppu_context* c) { put(c, sys_net_bnet_bind(s32(c, 3), u32(c, 4))); }
void h_listen(ppu_context* c) { put(c, sys_net_bnet_listen(s32(c, 3), s32(c, 4))); }
void h_accept(ppu_context* c) { put(c, sys_net_bnet_accept(s32(c, 3), u32(c, 4), u32(c, 5))); }
void h_connect(ppu_context* c) { put(c, sys_net_bnet_connect(s32(c, 3), u32(c, 4))); }
void h_shutdown(ppu_context* c) { put(c, sys_net_bnet_shutdown(s32(c, 3), s32(c, 4))); }
void h_send(ppu_context* c) { put(c, sys_net_bnet_send(s32(c, 3), u32(c, 4), u32(c, 5), s32(c, 6))); }
// Forwards r3 to r7, ending with the destination's address; its length, the sixth argument of the
// standard call, stays behind in r8.
void h_sendto(ppu_context* c)
{
    put(c, sys_net_bnet_sendto(s32(c, 3), u32(c, 4), u32(c, 5), s32(c, 6), u32(c, 7)));
}
void h_recv(ppu_context* c) { put(c, sys_net_bnet_recv(s32(c, 3), u32(c, 4), u32(c, 5), s32(c, 6))); }
// Unlike h_sendto this passes r8 as well, because in the standard call the length is a pointer
// that is written back.
void h_recvfrom(ppu_context* c)
{
    put(c, sys_net_bnet_recvfrom(s32(c, 3), u32(c, 4), u32(c, 5), s32(c, 6), u32(c, 7), u32(c, 8)));
}
void h_setsockopt(ppu_context* c)
{
    put(c, sys_net_bnet_setsockopt(s32(c, 3), s32(c, 4), s32(c, 5), u32(c, 6), u32(c, 7)));
}
void h_getsockopt(ppu_context* c)
{
    put(c, sys_net_bnet_getsockopt(s32(c, 3), s32(c, 4), s32(c, 5), u32(c, 6), u32(c, 7)));
}
void h_getsockname(ppu_context* c) { put(c, sys_net_bnet_getsockname(s32(c, 3), u32(c, 4), u32(c, 5))); }
void h_getpeername(ppu_context* c) { put(c, sys_net_bnet_getpeername(s32(c, 3), u32(c, 4), u32(c, 5))); }
void h_poll(ppu_context* c) { put(c, sys_net_bnet_poll(u32(c, 3), s32(c, 4), s32(c, 5))); }
// The three sets and the timeout are passed as guest addresses, so reading and updating them is
// left to the socket layer.
void h_select(ppu_context* c)
{
    put(c, sys_net_bnet_select(s32(c, 3), u32(c, 4), u32(c, 5), u32(c, 6), u32(c, 7)));
}
void h_inet_aton(ppu_context* c) { put(c, sys_net_bnet_inet_aton(u32(c, 3), u32(c, 4))); }
void h_inet_addr(ppu_context* c) { put_u(c, sys_net_bnet_inet_addr(u32(c, 3))); }
void h_inet_ntoa(ppu_context* c) { put_u(c, sys_net_bnet_inet_ntoa(u32(c, 3))); }
void h_inet_pton(ppu_context* c) { put(c, sys_net_bnet_inet_pton(s32(c, 3), u32(c, 4), u32(c, 5))); }
void h_gethostbyname(ppu_context* c) { put_u(c, sys_net_bnet_gethostbyname(u32(c, 3))); }
void h_errno_loc(ppu_context* c) { put_u(c, sys_net_errno_loc()); }
void h_h_errno_loc(ppu_context* c) { put_u(c, sys_net_h_errno_loc()); }
void h_init(ppu_context* c) { put(c, sys_net_initialize_network_ex(u32(c, 3))); }
void h_finalize(ppu_context* c) { put(c, sys_net_finalize_network()); }
// Reports success without calling the socket layer; it serves the two exports at the end of
// k_rows.
void h_ok(ppu_context* c) { put(c, 0); }

// Ties an export name to its handler. The name must be spelled exactly as the library exports it,
// because the identifier it is registered under is computed from it.
struct forward_row {
    const char* name;
    ps3_hle_ctx_fn fn;
};
constexpr forward_row k_rows[] = {
    {"socket", h_socket},
    {"socketclose", h_close},
    {"bind", h_bind},
    {"listen", h_listen},
    {"accept", h_accept},
    {"connect", h_connect},
    {"shutdown", h_shutdown},
    {"send", h_send},
    {"sendto", h_sendto},
    {"recv", h_recv},
    {"recvfrom", h_recvfrom},
    {"setsockopt", h_setsockopt},
    {"getsockopt", h_getsockopt},
    {"getsockname", h_getsockname},
    {"getpeername", h_getpeername},
    {"socketpoll", h_poll},
    {"socketselect", h_select},
    {"inet_aton", h_inet_aton},
    {"inet_addr", h_inet_addr},
    {"inet_ntoa", h_inet_ntoa},
    {"inet_pton", h_inet_pton},
    {"gethostbyname", h_gethostbyname},
    {"_sys_net_errno_loc", h_errno_loc},
    {"_sys_net_h_errno_loc", h_h_errno_loc},
    {"sys_net_initialize_network_ex", h_init},
    {"sys_net_finalize_network", h_finalize},
    {"sys_net_free_thread_context", h_ok},
    {"sys_net_abort_resolver", h_ok},
};
// Stops the build when a row is added or lost without this count being changed with it.
static_assert(std::size(k_rows) == 28);

} // namespace

HOST_STATE_NONE(net_forward, "a constant table of handlers; the allocator is the socket layer's state");

// The socket layer gets its allocator and is initialized before the first handler is registered,
// so no forwarded call can reach it without them. To add an export, write its handler, add a row
// to k_rows and raise the asserted count; the loop and the logged number follow the table.
void ps3_net_host_register(ps3_net_guest_alloc_fn alloc)
{
    sys_net_set_allocator(alloc);
    sys_net_initialize_network_ex(0);
    for (const forward_row& r : k_rows)
        ps3_hle_register_ctx(ps3_compute_nid(r.name), r.name, r.fn);
    host_log(k_log_net, "PS3_NET_ONLINE: host sockets registered (%u exports)\n",
             static_cast<unsigned>(std::size(k_rows)));
}
