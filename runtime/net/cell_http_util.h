#pragma once
// cellHttpUtil's guest entries: URI parsing and building over the platform's
// 24-byte URI record of text addresses and a caller's pool, percent-escaping,
// form encoding and Base64 on guest memory.
//
// The URI record (big-endian): +0x00 scheme, +0x04 host, +0x08 user name,
// +0x0C password, +0x10 path (the query and fragment follow the path in its
// text, with their '?' and '#', since the record has no fields of their own),
// +0x14 the port. Every text is a NUL-terminated text in the caller's pool; a
// missing part is an empty text, never address 0.

#include <cstdint>
#include <string_view>

// The NUL-terminated guest text at ea, read within the guest space and at most
// `cap` bytes before its NUL; false when ea is 0, outside the space, or no NUL
// lies within the cap.
bool http_guest_text(uint32_t ea, uint64_t cap, std::string_view* out);

// record out, URI text, pool, pool size, required out
uint64_t cellHttpUtilParseUri(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                              uint64_t r9, uint64_t r10);
// record, text out, size, required out, flags
uint64_t cellHttpUtilBuildUri(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                              uint64_t r9, uint64_t r10);
// text out, size, input, input length, length out
uint64_t cellHttpUtilEscapeUri(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                               uint64_t r9, uint64_t r10);
// text out (may be 0), size, input text, length out
uint64_t cellHttpUtilUnescapeUri(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                 uint64_t r9, uint64_t r10);
// text out, size, name text, value text, length out
uint64_t cellHttpUtilFormUrlEncode(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                   uint64_t r9, uint64_t r10);
// text out, size, data, data length, length out
uint64_t cellHttpUtilBase64Encode(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                  uint64_t r9, uint64_t r10);
// data out, size, text, text length, length out
uint64_t cellHttpUtilBase64Decode(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                  uint64_t r9, uint64_t r10);
