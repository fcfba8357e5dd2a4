#pragma once
// cellSsl's start-up and shut-down, and the library's initialised flag, which
// the certificate calls beside them test before they answer.

#include <cstdint>

inline constexpr uint32_t CELL_SSL_ERROR_NOT_INITIALIZED = 0x80740001;
inline constexpr uint32_t CELL_SSL_ERROR_ALREADY_INITIALIZED = 0x80740002;

// True between a cellSslInit and the next cellSslEnd.
bool cell_ssl_initialized();

// pool address, pool size
uint64_t cellSslInit(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                     uint64_t r10);
uint64_t cellSslEnd(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                    uint64_t r10);
