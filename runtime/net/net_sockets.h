#pragma once
// The socket library: address conversion and the host-socket layer that serves
// the socket imports while the title runs online.

#include <cstdint>

// Parses the dotted IPv4 text at guest address `text`; 1 when valid (the address
// in network byte order is stored at `out` when that is not 0), else 0.
int32_t sys_net_bnet_inet_aton(uint32_t text, uint32_t out);

// The guest allocator the host-socket layer keeps for its own guest structures.
using ps3_net_guest_alloc_fn = uint32_t (*)(uint32_t size, uint32_t alignment);
// Registers the host-socket context handlers (PS3_NET_ONLINE), which shadow the
// offline stubs of the title port.
void ps3_net_host_register(ps3_net_guest_alloc_fn alloc);
