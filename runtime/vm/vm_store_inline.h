#pragma once
// The common case of the slow-path stores (vm.h), inline for the firmware paths
// that store a few words on every call (the import dispatcher's TOC spill, the
// lightweight mutexes' owner and count): no accessor limit, no store watch, no
// null-write sweep, no value diagnostics, an address above the dropped null
// stores and below the raw SPU windows, and a line no SPU has marked. Anything
// else goes to the out-of-line accessor, which applies every rule. The same for
// the runtime store writers (the guest heap's headers and links): outside the
// write-watch window, no reservation breaks switched on, an unmarked line.

#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/vm/vm_observe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// The byte-swapped store itself.
template <typename T>
inline void vm_store_bare_be(uint32_t ea, T v)
{
    if constexpr (sizeof(T) == 4)
        v = __builtin_bswap32(v);
    else
        v = __builtin_bswap64(v);
    std::memcpy(vm_base + ea, &v, sizeof v);
}

// Whether a store at ea passes every rule of the slow-path writers unchanged
// (the line's coherence bit aside): one combined test of the accessor limit,
// the gate word of every store diagnostic and the address.
inline bool vm_store_is_plain(uint32_t ea)
{
    const uint32_t gates = ppu_vm_size | (g_vm_gates.load(std::memory_order_relaxed) & VM_STORE_GATES);
    return (gates | (ea - VM_NULL_STORE_END >= VM_INLINE_LIMIT - VM_NULL_STORE_END)) == 0;
}

// True when the store needs nothing but itself: plain, and its line unmarked.
inline bool vm_store_is_bare(uint32_t ea)
{
    const uint8_t* bits = g_spu_coh_bits.load(std::memory_order_acquire);
    return vm_store_is_plain(ea) && !(bits && spu_coh_line_marked(bits, ea));
}

inline void vm_write32_inline(uint32_t ea, uint32_t v)
{
    if (vm_store_is_bare(ea)) [[likely]]
        return vm_store_bare_be(ea, v);
    vm_write32(ea, v);
}

inline void vm_write64_inline(uint32_t ea, uint64_t v)
{
    if (vm_store_is_bare(ea)) [[likely]]
        return vm_store_bare_be(ea, v);
    vm_write64(ea, v);
}

namespace vm_rt {

// True when a runtime store of 4 bytes at ea needs nothing but itself.
inline bool store_is_bare(uint32_t ea)
{
    const uint8_t* bits = g_spu_coh_bits.load(std::memory_order_acquire);
    const bool watched = ea >= g_ww_lo.load(std::memory_order_relaxed) && ea < g_ww_hi.load(std::memory_order_relaxed);
    return !watched && g_resv_store_active.load(std::memory_order_relaxed) <= 0 &&
           !(bits && spu_coh_line_marked(bits, ea));
}

inline void vm_write32_inline(uint32_t ea, uint32_t v)
{
    if (store_is_bare(ea)) [[likely]]
        return vm_store_bare_be(ea, v);
    vm_write32(ea, v);
}

// True when every runtime store into [ea, ea + len) (len 1 to 128) needs
// nothing but itself: outside the write-watch window, no reservation breaks
// switched on, and neither line of the span marked. One test for the few words
// of a firmware record.
__attribute__((always_inline)) inline bool span_is_bare(uint32_t ea, uint32_t len)
{
    const uint32_t last = ea + len - 1;
    const uint8_t* bits = g_spu_coh_bits.load(std::memory_order_acquire);
    const bool watched = last >= g_ww_lo.load(std::memory_order_relaxed) && ea < g_ww_hi.load(std::memory_order_relaxed);
    return !watched && g_resv_store_active.load(std::memory_order_relaxed) <= 0 &&
           !(bits && (spu_coh_line_marked(bits, ea) || spu_coh_line_marked(bits, last)));
}

// The same for the atomic forms below and for slow-path writer stores into the
// span: every gate of the slow-path writers open as well.
__attribute__((always_inline)) inline bool atomic_span_is_bare(uint32_t ea, uint32_t len)
{
    return vm_store_is_plain(ea) && ea + len - 1 < VM_INLINE_LIMIT && span_is_bare(ea, len);
}

// A record of n bytes built aside, stored in place when no store into its
// bytes needs more than itself (span_is_bare, a line at a time), else through
// the runtime store sequence. False (nothing stored) when the range would leave
// the guest space. Inlined, so that the copy of a record of known size is a
// few vector moves.
__attribute__((always_inline)) inline bool store_record(uint32_t ea, const uint8_t* img, uint32_t n)
{
    uint8_t* p = vm_span(ea, n);
    if (!p)
        return false;
    bool bare = true;
    for (uint32_t k = 0; k < n && bare; k += 128)
        bare = span_is_bare(ea + k, std::min<uint32_t>(128, n - k));
    if (bare) [[likely]] {
        std::memcpy(p, img, n);
        return true;
    }
    return vm_rt_checked_store_bytes(ea, img, n);
}

// The atomic operations themselves, for a word atomic_span_is_bare passed.
inline bool vm_cas32_bare(uint32_t ea, uint32_t* expected, uint32_t desired)
{
    uint32_t want = __builtin_bswap32(*expected);
    if (__atomic_compare_exchange_n(reinterpret_cast<uint32_t*>(vm_base + ea), &want, __builtin_bswap32(desired),
                                    false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return true;
    *expected = __builtin_bswap32(want);
    return false;
}

inline uint32_t vm_exchange32_bare(uint32_t ea, uint32_t v)
{
    return __builtin_bswap32(
        __atomic_exchange_n(reinterpret_cast<uint32_t*>(vm_base + ea), __builtin_bswap32(v), __ATOMIC_SEQ_CST));
}

inline bool vm_cas32_inline(uint32_t ea, uint32_t* expected, uint32_t desired)
{
    if (atomic_span_is_bare(ea, 4)) [[likely]]
        return vm_cas32_bare(ea, expected, desired);
    return vm_cas32(ea, expected, desired);
}

inline uint32_t vm_exchange32_inline(uint32_t ea, uint32_t v)
{
    if (atomic_span_is_bare(ea, 4)) [[likely]]
        return vm_exchange32_bare(ea, v);
    return vm_exchange32(ea, v);
}

} // namespace vm_rt
