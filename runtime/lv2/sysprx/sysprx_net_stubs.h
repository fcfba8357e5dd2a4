#pragma once
// The offline network stubs: the network is up and idle. Sockets are numbered,
// sends succeed in full, receives would block, polls and selects find nothing
// after a short sleep.

#include <atomic>
#include <cstdint>

struct ppu_context;

inline constexpr uint32_t SYSPRX_NET_EWOULDBLOCK = 35;
inline constexpr uint32_t SYSPRX_NET_FIRST_SOCKET = 3;

// Guest address of the errno word, 0 until first asked for.
extern std::atomic<uint32_t> g_net_errno_ea;

void hle_net_errno_loc(ppu_context* ctx);   // r3 = the errno word (35 stored)
void hle_net_wouldblock(ppu_context* ctx);  // errno 35, r3 = -1
void hle_net_poll(ppu_context* ctx);        // r3 fds, r4 count, r5 timeout ms: short sleep, nothing ready
void hle_net_select(ppu_context* ctx);      // r4..r6 sets, r7 timeout: short sleep, sets cleared
void hle_net_zero(ppu_context* ctx);        // r3 = 0
void hle_net_socket(ppu_context* ctx);      // r3 = 3, 4, 5, ...
void hle_net_sendto(ppu_context* ctx);      // r3 = the length in r5
