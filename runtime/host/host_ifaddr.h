#pragma once
// The host's own IPv4 address as its network interfaces have it.

#include <cstdint>

// The first IPv4 address, other than a loopback one (127.0.0.0/8), of an
// interface that is up, in the order the system lists them; the four bytes in
// network order. False when there is none.
bool host_first_ipv4(uint8_t out[4]);
