#pragma once
// cellHttp: clients with time limits and a User-Agent, transactions that each
// describe one request, and a synchronous HTTP/1.1 exchange over a host
// connection opened for each request ("https" speaks TLS and verifies the
// server against the system's certificates). With PS3_HTTP_OFFLINE exactly
// "1", as the launcher always sets it, every request fails before any traffic.
//
// Request text the title hands over is checked before anything is sent: CR
// or LF in a header's name or value, and CR, LF, space or another control
// byte in the method, host or path, are refused with 0x80710027 by the first
// family of entries (cellHttpAddRequestHeader, cellHttpCreateTransaction) and
// with 0x80710008 by the second (cellHttpRequestAddHeader).

#include "runtime/host/host_switch.h"

#include <cstdint>

inline constexpr uint32_t CELL_HTTP_ERROR_NOT_INITIALIZED = 0x80710101;
inline constexpr uint32_t CELL_HTTP_ERROR_ALREADY_INITIALIZED = 0x80710102;
inline constexpr uint32_t CELL_HTTP_ERROR_TABLE_FULL = 0x80710103;
inline constexpr uint32_t CELL_HTTP_ERROR_BAD_ID = 0x80710104;
inline constexpr uint32_t CELL_HTTP_ERROR_NULL_POINTER = 0x80710105;
inline constexpr uint32_t CELL_HTTP_ERROR_TOO_MANY = 0x80710106;
inline constexpr uint32_t CELL_HTTP_ERROR_NO_CONNECTION = 0x80710107;
inline constexpr uint32_t CELL_HTTP_ERROR_SEND = 0x80710108;
inline constexpr uint32_t CELL_HTTP_ERROR_ABORTED = 0x8071010c;
inline constexpr uint32_t CELL_HTTP_ERROR_NET_OFFLINE = 0x80710532;
inline constexpr uint32_t CELL_HTTP_ERROR_NO_CONTENT_LENGTH = 0x80710017;
inline constexpr uint32_t CELL_HTTP_ERROR_INVALID_VALUE = 0x80710027;
inline constexpr uint32_t CELL_HTTP_ERROR_NOT_INITIALIZED2 = 0x80710002;
inline constexpr uint32_t CELL_HTTP_ERROR_BAD_CLIENT2 = 0x80710010;
inline constexpr uint32_t CELL_HTTP_ERROR_BAD_TRANSACTION2 = 0x80710011;
inline constexpr uint32_t CELL_HTTP_ERROR_NO_MEMORY2 = 0x80710004;
inline constexpr uint32_t CELL_HTTP_ERROR_COOKIE_SET = 0x80710001;
inline constexpr uint32_t CELL_HTTP_ERROR_INVALID_HEADER = 0x80710008;
inline constexpr uint32_t CELL_HTTP_ERROR_SSL_CALLBACK = 0x80710a08;

// PS3_HTTP_OFFLINE: owned here, for the other network libraries that test it.
const host_switch& cell_http_switch_http_offline();

// Tests: the PEM file of trusted certificates "https" verifies the server
// against instead of the system's store (null: the system's). Reset with the unit.
void cell_http_set_ca_file_for_tests(const char* path);

#define CELL_HTTP_ENTRY(name)                                                                                       \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,    \
                  uint64_t r10)

CELL_HTTP_ENTRY(cellHttpInit);                    // pool, pool size
CELL_HTTP_ENTRY(cellHttpEnd);
CELL_HTTP_ENTRY(cellHttpCreateClient);            // id out
CELL_HTTP_ENTRY(cellHttpDestroyClient);           // client
CELL_HTTP_ENTRY(cellHttpClientSetConnTimeout);    // client, microseconds (64 bits)
CELL_HTTP_ENTRY(cellHttpClientSetSendTimeout);
CELL_HTTP_ENTRY(cellHttpClientSetRecvTimeout);
CELL_HTTP_ENTRY(cellHttpClientSetUserAgent);      // client, text
CELL_HTTP_ENTRY(cellHttpClientSetSslCallback);    // client, callback, argument
CELL_HTTP_ENTRY(cellHttpInitCookie);              // pool, size
CELL_HTTP_ENTRY(cellHttpEndCookie);
CELL_HTTP_ENTRY(cellHttpCreateTransaction);       // id out, client, method text, URI record
CELL_HTTP_ENTRY(cellHttpDestroyTransaction);      // transaction
CELL_HTTP_ENTRY(cellHttpAbortTransaction);        // transaction
CELL_HTTP_ENTRY(cellHttpTransactionAbortConnection);
CELL_HTTP_ENTRY(cellHttpSetRequestContentLength); // transaction, length (64 bits)
CELL_HTTP_ENTRY(cellHttpRequestSetContentLength);
CELL_HTTP_ENTRY(cellHttpAddRequestHeader);        // transaction, name text, value text
CELL_HTTP_ENTRY(cellHttpRequestAddHeader);        // transaction, header record {name, value}
CELL_HTTP_ENTRY(cellHttpSetResolveTimeOut);       // transaction, microseconds
CELL_HTTP_ENTRY(cellHttpSetConnectTimeOut);
CELL_HTTP_ENTRY(cellHttpSetSendTimeOut);
CELL_HTTP_ENTRY(cellHttpSetRecvTimeOut);
CELL_HTTP_ENTRY(cellHttpSendRequest);             // transaction, body, body size, sent out
CELL_HTTP_ENTRY(cellHttpRecvResponse);            // transaction, buffer, size, received out
CELL_HTTP_ENTRY(cellHttpResponseGetStatusCode);   // transaction, u32 out
CELL_HTTP_ENTRY(cellHttpResponseGetContentLength);// transaction, u64 out
CELL_HTTP_ENTRY(cellHttpGetStatusCode);           // transaction, u32 out
CELL_HTTP_ENTRY(cellHttpGetResponseContentLength);// transaction, u64 out
// transaction, headers out, count out, pool, pool size, required out
CELL_HTTP_ENTRY(cellHttpResponseGetAllHeaders);

#undef CELL_HTTP_ENTRY
