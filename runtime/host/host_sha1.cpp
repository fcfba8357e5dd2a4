/*
 * Forwards untyped bytes to the constexpr SHA-1 for run-time callers.
 */
#include "runtime/host/host_sha1.h"

void host_sha1_bytes(const void* data, uint64_t n, uint8_t out[20])
{
    host_sha1(static_cast<const uint8_t*>(data), n, out);
}
