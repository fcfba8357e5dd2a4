#pragma once
// cellHttps: the library's initialised flag; every certificate call is
// refused after its log line (the HTTP client verifies servers against the
// system's certificates itself).

#include <cstdint>

#define CELL_HTTPS_ENTRY(name)                                                                                       \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,       \
                  uint64_t r10)

CELL_HTTPS_ENTRY(cellHttpsInit);            // CA certificate count, ...
CELL_HTTPS_ENTRY(cellHttpsEnd);
CELL_HTTPS_ENTRY(cellHttpsSetCACert);       // handle, certificate, size, type
CELL_HTTPS_ENTRY(cellHttpsSetClientCert);   // handle, ...
CELL_HTTPS_ENTRY(cellHttpsClearCerts);      // handle
CELL_HTTPS_ENTRY(cellHttpsSetVerifyLevel);  // handle, peer level, host level
CELL_HTTPS_ENTRY(cellHttpsGetCertInfo);     // handle, information out

#undef CELL_HTTPS_ENTRY
