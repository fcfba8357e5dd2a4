#pragma once
// Network services used before the network library is built (see pending.cpp).
// Each stand-in logs its name once, records its arguments and answers 0.

#include "runtime/ppu/hle_pending.h"

#include <cstdint>

// Parses the dotted IPv4 text at guest address `text`; 1 when valid (the address
// in network byte order is stored at `out` when that is not 0), else 0.
int32_t sys_net_bnet_inet_aton(uint32_t text, uint32_t out);

// The last call of the stand-ins above.
extern hle_pending_args g_net_pending_last;

// --- Host sockets and online services registered or asked at start-up ---
// The guest allocator the host-socket layer keeps for its own guest structures.
using ps3_net_guest_alloc_fn = uint32_t (*)(uint32_t size, uint32_t alignment);
// Registers the host-socket context handlers (PS3_NET_ONLINE). Stand-in: keeps
// nothing and registers nothing, so the offline stubs serve those imports.
void ps3_net_host_register(ps3_net_guest_alloc_fn alloc);
// Registers the NP score context handlers. Stand-in: registers nothing.
void np_score_register_ctx();
// The relay client's validated online ID, or null while online services are
// off. Stand-in: always null.
const char* np_relm_identity();
