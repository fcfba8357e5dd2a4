#pragma once
// Big-endian reads and writes of guest words for the kernel's objects and
// libraries: attribute fields, result words, names and paths. Every access goes through
// the checked span, so an address near the end of the space reads 0 or is not
// written instead of touching host memory past the reservation.

#include "runtime/vm/vm.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// The big-endian word at `ea`, 0 when it lies outside the space.
inline uint32_t lv2_load_be32(uint32_t ea)
{
    const uint8_t* p = vm_span(ea, 4);
    if (!p)
        return 0;
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

// Plain big-endian stores of kernel results (not the runtime store sequence):
// nothing is stored at address 0, the caller's "no result wanted". False when
// the word would leave the guest space (and nothing is stored then).
inline bool lv2_store_be32(uint32_t ea, uint32_t v)
{
    if (ea == 0)
        return true;
    uint8_t* p = vm_span(ea, 4);
    if (!p)
        return false;
    const uint32_t be = __builtin_bswap32(v);
    std::memcpy(p, &be, 4);
    return true;
}

inline bool lv2_store_be64(uint32_t ea, uint64_t v)
{
    if (ea == 0)
        return true;
    uint8_t* p = vm_span(ea, 8);
    if (!p)
        return false;
    const uint64_t be = __builtin_bswap64(v);
    std::memcpy(p, &be, 8);
    return true;
}

// Copies `n` guest bytes at `ea` to `dst`; zeros when the range is outside the space.
inline void lv2_load_bytes(void* dst, uint32_t ea, uint32_t n)
{
    if (const uint8_t* p = vm_span(ea, n))
        std::memcpy(dst, p, n);
    else
        std::memset(dst, 0, n);
}

// Copies the NUL-terminated guest string at `ea` into out (`size` bytes with
// its NUL), reading nothing at or beyond `limit` (the end of readable guest
// memory, at most 4 GiB). Answers the string's length, or -1 when no NUL lies
// within size - 1 characters and the readable range; out then holds what was
// read, cut and terminated.
inline int64_t lv2_copy_guest_string(uint32_t ea, char* out, size_t size, uint64_t limit = VM_GUEST_SPACE)
{
    out[0] = '\0';
    const uint64_t avail = ea < limit ? std::min<uint64_t>(size - 1, limit - ea) : 0;
    const uint8_t* p = avail ? vm_span(ea, avail) : nullptr;
    if (!p)
        return -1;
    const void* nul = std::memchr(p, 0, avail);
    const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : static_cast<size_t>(avail);
    std::memcpy(out, p, n);
    out[n] = '\0';
    return nul ? static_cast<int64_t>(n) : -1;
}
