#pragma once
// The taskset's bit sets and exit-code slots as the bookkeeping touches them:
// with the lock line held, in byte atomics, because task programs on other
// threads commit the same lines with lock-line stores.

#include "runtime/spurs/spurs_taskset.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdint>
#include <cstring>

// Lock line held (or a racy peek): task t's bit in the set at set_ea.
inline bool spurs_ts_bit(uint32_t set_ea, uint32_t t)
{
    const uint8_t b = __atomic_load_n(vm_base + set_ea + spurs_task_bit_byte(t), __ATOMIC_RELAXED);
    return (b & spurs_task_bit_mask(t)) != 0;
}

// A peek without the lock line at a bit that guest code may be storing right
// now with plain stores, where a stale answer is harmless (it is looked at
// again): the thread sanitizer is told to leave this read alone.
__attribute__((VM_RACY_LOAD_ATTRS)) inline bool spurs_ts_bit_peek(uint32_t set_ea, uint32_t t)
{
    uint8_t b;
    std::memcpy(&b, vm_base + set_ea + spurs_task_bit_byte(t), 1);   // here, not in an instrumented helper
    return (b & spurs_task_bit_mask(t)) != 0;
}

// Lock line held.
inline void spurs_ts_bit_write(uint32_t set_ea, uint32_t t, bool set)
{
    uint8_t* p = vm_base + set_ea + spurs_task_bit_byte(t);
    if (set)
        __atomic_fetch_or(p, spurs_task_bit_mask(t), __ATOMIC_RELAXED);
    else
        __atomic_fetch_and(p, static_cast<uint8_t>(~spurs_task_bit_mask(t)), __ATOMIC_RELAXED);
}

inline void spurs_ts_store_byte(uint32_t ea, uint8_t v)
{
    __atomic_store_n(vm_base + ea, v, __ATOMIC_RELAXED);
}

// Lock line held: the coherence notification of a store at ea, when its line
// is one somebody reserved or watches.
inline void spurs_ts_notify(uint32_t ea)
{
    if (spu_coh_is_reserved(ea))
        spu_coh_notify_write(ea);
}

// The big-endian word at ea read in byte atomics (lock line held, or a peek).
inline uint32_t spurs_ts_word(uint32_t ea)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i)
        v = v << 8 | __atomic_load_n(vm_base + ea + i, __ATOMIC_RELAXED);
    return v;
}
