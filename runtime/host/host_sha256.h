#pragma once
// SHA-256 (FIPS 180-4), used to identify whole ELF files. Whole blocks go
// through the processor's SHA extensions when it has them.

#include <cstdint>

struct host_sha256_ctx {
    uint32_t h[8];
    uint64_t total;      // bytes absorbed so far
    uint8_t block[64];   // partial block; total % 64 bytes of it are in use
};

void host_sha256_init(host_sha256_ctx& ctx);
void host_sha256_update(host_sha256_ctx& ctx, const void* data, uint64_t n);
void host_sha256_final(host_sha256_ctx& ctx, uint8_t out[32]);
void host_sha256(const void* data, uint64_t n, uint8_t out[32]);

// Allows or forbids the SHA-extension path (allowed by default); answers whether
// it is now in use, which needs a processor that has it. For tests and benchmarks
// that compare the two paths.
bool host_sha256_set_accel(bool allow);
