#pragma once
// The guest words a library touches, in families named for what they guarantee.
// Guest memory is written by three kinds of store, each with its own guarantee:
//   - ::vm_write32 and its siblings (vm.h): the slow-path accessors of translated
//     code, with bounds, null-area and watch diagnostics and raw SPU registers;
//   - vm_rt::vm_write32 and its siblings (vm.h): the runtime store sequence of the
//     firmware libraries (write watch, lock line, reservation breaks), unchecked;
//     vm_rt_checked32/64 below are the same sequence behind the checked span;
//   - vm_plain_result32/64 below: plain checked stores of kernel results.
// The loads, stores and copies here go through the checked span (the span words
// read a span the caller checked) and never touch host memory past the guest
// space: an address near the end of the space reads 0 or is not written. Only
// vm_rt_checked32/64 reach the write watch; nothing else here reports, watches or
// counts.

#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Address masking: a guest address or 32-bit argument held in a 64-bit register
// is its low 32 bits.
inline uint32_t lo32(uint64_t v)
{
    return static_cast<uint32_t>(v);
}

// Words of a span the caller has already checked (vm_span), big-endian, at any
// alignment.
inline uint16_t vm_be16_at(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return __builtin_bswap16(v);
}

inline uint32_t vm_be32_at(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

inline uint64_t vm_be64_at(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

inline void vm_put_be32(uint8_t* p, uint32_t v)
{
    const uint32_t be = __builtin_bswap32(v);
    std::memcpy(p, &be, 4);
}

inline void vm_put_be64(uint8_t* p, uint64_t v)
{
    const uint64_t be = __builtin_bswap64(v);
    std::memcpy(p, &be, 8);
}

// Checked loads: the big-endian word at `ea`, 0 when it lies outside the space.
inline uint32_t vm_checked_load32(uint32_t ea)
{
    const uint8_t* p = vm_span(ea, 4);
    return p ? vm_be32_at(p) : 0;
}

inline uint64_t vm_checked_load64(uint32_t ea)
{
    const uint8_t* p = vm_span(ea, 8);
    return p ? vm_be64_at(p) : 0;
}

// Copies `n` guest bytes at `ea` to `dst`; zeros when the range is outside the space.
inline void vm_checked_load_bytes(void* dst, uint32_t ea, uint32_t n)
{
    if (const uint8_t* p = vm_span(ea, n))
        std::memcpy(dst, p, n);
    else
        std::memset(dst, 0, n);
}

// A checked load of a word that another thread may be storing right now with
// the plain stores guest code uses, where a stale value is harmless: the thread
// sanitizer is told to leave this read alone (under the sanitizer out of line
// and with its own read, so that the read never lands in instrumented code).
#if defined(__SANITIZE_THREAD__)
#define VM_RACY_LOAD_ATTRS noinline, no_sanitize_thread
#else
#define VM_RACY_LOAD_ATTRS no_sanitize_thread
#endif
__attribute__((VM_RACY_LOAD_ATTRS)) inline uint32_t vm_racy_load32(uint32_t ea)
{
    const uint8_t* p = vm_span(ea, 4);
    if (!p)
        return 0;
    uint32_t v;
    std::memcpy(&v, p, 4);   // here, not in an instrumented helper
    return __builtin_bswap32(v);
}

// Plain result stores (kernel results are not runtime stores: no write watch, no
// reservation break): nothing is stored at address 0, the caller's "no result
// wanted". False when the word would leave the guest space (and nothing is
// stored then).
inline bool vm_plain_result32(uint32_t ea, uint32_t v)
{
    if (ea == 0)
        return true;
    uint8_t* p = vm_span(ea, 4);
    if (!p)
        return false;
    vm_put_be32(p, v);
    return true;
}

inline bool vm_plain_result64(uint32_t ea, uint64_t v)
{
    if (ea == 0)
        return true;
    uint8_t* p = vm_span(ea, 8);
    if (!p)
        return false;
    vm_put_be64(p, v);
    return true;
}

// Checked stores through the runtime store sequence, at any address, 0 included:
// false when the word would leave the guest space (and nothing is stored then).
inline bool vm_rt_checked32(uint32_t ea, uint32_t v)
{
    if (!vm_span(ea, 4))
        return false;
    vm_rt::vm_write32(ea, v);
    return true;
}

inline bool vm_rt_checked64(uint32_t ea, uint64_t v)
{
    if (!vm_span(ea, 8))
        return false;
    vm_rt::vm_write64(ea, v);
    return true;
}

// Checked byte stores through the runtime store sequence, 8 bytes at a time
// where they fit. False (nothing stored) when the range would leave the guest
// space. `src` is host memory that does not overlap the guest range.
inline bool vm_rt_checked_store_bytes(uint32_t ea, const void* src, uint64_t n)
{
    if (!vm_span(ea, n))
        return false;
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8)
        vm_rt::vm_write64(static_cast<uint32_t>(ea + i), vm_be64_at(s + i));
    for (; i < n; ++i)
        vm_rt::vm_write8(static_cast<uint32_t>(ea + i), s[i]);
    return true;
}

// Zeros n guest bytes through the runtime store sequence; false (nothing
// stored) when the range would leave the guest space.
inline bool vm_rt_checked_zero(uint32_t ea, uint64_t n)
{
    if (!vm_span(ea, n))
        return false;
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8)
        vm_rt::vm_write64(static_cast<uint32_t>(ea + i), 0);
    for (; i < n; ++i)
        vm_rt::vm_write8(static_cast<uint32_t>(ea + i), 0);
    return true;
}

// Copies n guest bytes from src to dst through the runtime store sequence;
// overlapping ranges copy as memmove does. False (nothing copied) when either
// range would leave the guest space.
inline bool vm_rt_checked_copy(uint32_t dst, uint32_t src, uint64_t n)
{
    const uint8_t* s = vm_span(src, n);
    if (!s || !vm_span(dst, n))
        return false;
    std::vector<uint8_t> tmp;
    if (static_cast<uint64_t>(src) < static_cast<uint64_t>(dst) + n &&
        static_cast<uint64_t>(dst) < static_cast<uint64_t>(src) + n) {
        tmp.assign(s, s + n);
        s = tmp.data();
    }
    return vm_rt_checked_store_bytes(dst, s, n);
}

// Block writes: n bytes at ea as one write, for bulk data (PCM blocks,
// pictures), made in place by `fill(dst)`, which writes all n bytes at dst.
// When no 128-byte line the block touches is marked for the coherence code the
// bytes are written plainly; otherwise the lock line is held once for the
// whole write and every marked line is notified before it is let go. False
// (nothing written, fill not called) when the range would leave the guest space.
template <typename Fill>
inline bool vm_block_write(uint32_t ea, uint64_t n, Fill&& fill)
{
    uint8_t* dst = vm_span(ea, n);
    if (!dst)
        return false;
    if (n == 0)
        return true;
    const uint8_t* bits = g_spu_coh_bits.load(std::memory_order_acquire);
    const uint64_t first = ea >> 7, last = (ea + n - 1) >> 7;
    bool marked = false;
    for (uint64_t line = first; bits && line <= last && !marked; ++line)
        marked = spu_coh_line_marked(bits, static_cast<uint32_t>(line << 7));
    if (!marked) {
        fill(dst);
        return true;
    }
    spu_lockline_lock();
    fill(dst);
    for (uint64_t line = first; line <= last; ++line)
        if (spu_coh_line_marked(bits, static_cast<uint32_t>(line << 7)))
            spu_coh_notify_write(static_cast<uint32_t>(line << 7));
    spu_lockline_unlock();
    return true;
}

// Block stores: n bytes from `src` at ea as one block write. `src` null
// stores zeros; host memory at `src` may overlap the guest range.
inline bool vm_block_store(uint32_t ea, const void* src, uint64_t n)
{
    return vm_block_write(ea, n, [&](uint8_t* dst) {
        if (src)
            std::memmove(dst, src, n);
        else
            std::memset(dst, 0, n);
    });
}

inline bool vm_block_zero(uint32_t ea, uint64_t n)
{
    return vm_block_store(ea, nullptr, n);
}

// Checked string copy: copies the NUL-terminated guest string at `ea` into out
// (`size` bytes with its NUL, so at most size - 1 characters), reading nothing at
// or beyond `limit` (the end of readable guest memory, at most 4 GiB). Answers the
// string's length, or -1 when no NUL lies within the first `size` bytes and the
// readable range; out then holds what was read, cut and terminated.
inline int64_t vm_checked_copy_string(uint32_t ea, char* out, size_t size, uint64_t limit = VM_GUEST_SPACE)
{
    out[0] = '\0';
    const uint64_t avail = ea < limit ? std::min<uint64_t>(size, limit - ea) : 0;
    const uint8_t* p = avail ? vm_span(ea, avail) : nullptr;
    if (!p)
        return -1;
    const void* nul = std::memchr(p, 0, avail);
    const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p)
                         : static_cast<size_t>(std::min<uint64_t>(avail, size - 1));
    std::memcpy(out, p, n);
    out[n] = '\0';
    return nul ? static_cast<int64_t>(n) : -1;
}
