#pragma once
// cellSsl's certificate answers and random numbers. No certificate is ever
// loaded (TLS for the HTTP client lives in the host layer), so the queries
// answer empty or fixed values; the random numbers come from the system's
// generator. A generator that fails answers 0x80740004 and leaves the buffer
// zeroed, so that a caller who ignores the answer never takes stale bytes
// for random ones.

#include <cstdint>

inline constexpr uint32_t CELL_SSL_ERROR_INVALID_POINTER = 0x80720103;
inline constexpr uint32_t CELL_SSL_ERROR_NO_DATA = 0x80740004;
inline constexpr uint32_t CELL_SSL_ERROR_INVALID_CERT = 0x80740005;

#define CELL_SSL_ENTRY(name)                                                                                         \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,       \
                  uint64_t r10)

CELL_SSL_ENTRY(cellSslCertificateLoader);          // flags (64 bits), buffer, size, required out
CELL_SSL_ENTRY(cellSslCertGetSerialNumber);        // certificate, serial out, length in/out
CELL_SSL_ENTRY(cellSslCertGetPublicKey);           // certificate, key out, length out
CELL_SSL_ENTRY(cellSslCertGetNotBefore);           // certificate, time out
CELL_SSL_ENTRY(cellSslCertGetNotAfter);            // certificate, time out
CELL_SSL_ENTRY(cellSslGetRandomNumber);            // buffer, size
CELL_SSL_ENTRY(cellSslCertGetRsaPublicKeyModulus); // certificate, data out, length out
CELL_SSL_ENTRY(cellSslCertGetRsaPublicKeyExponent);
CELL_SSL_ENTRY(cellSslCertGetMd5Fingerprint);
CELL_SSL_ENTRY(cellSslCertGetSubjectName);         // certificate, name out
CELL_SSL_ENTRY(cellSslCertGetIssuerName);

#undef CELL_SSL_ENTRY
