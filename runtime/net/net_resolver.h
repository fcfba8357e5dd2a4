#pragma once
// cellNet: the library's start-up and its DNS resolver. A lookup runs at once
// on the host resolver, so a request is done when StartAsynDNS returns. Names
// under the reserved top-level domain ".invalid" never resolve and "localhost"
// is the loopback address, both answered without asking the host's resolver.

#include <cstdint>

inline constexpr uint32_t NET_RESOLVERS = 8;
// The longest host name read from the title, its terminating zero excluded.
inline constexpr uint32_t NET_RESOLVER_NAME_MAX = 255;

// A resolver entry as the table holds it.
struct net_resolver_view {
    bool used;
    bool done;
    uint8_t ip[4];   // network order
};
net_resolver_view net_resolver_entry(uint32_t id);

// The first IPv4 address of a host name (the four bytes in network order);
// false when it does not resolve.
bool net_resolve_ipv4(const char* name, uint8_t out[4]);

// --- Plain handlers of the firmware table (r3.. as 64-bit values) ---
uint64_t cellNetInitialize(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
uint64_t cellNetFinalize(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
// id out
uint64_t cellNetResolverCreate(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
// id
uint64_t cellNetResolverDestroy(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
// id, host name, address out
uint64_t cellNetResolverStartAsynDNS(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                     uint64_t);
// id, status out (0 done, 1 in progress; may be 0)
uint64_t cellNetResolverPollDNS(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
