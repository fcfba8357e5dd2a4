#pragma once
// What the cellSync handlers share: their switches, the spin wait, the lock-line
// hold, atomic views of guest words and the checked object and copy spans.

#include "runtime/lv2/sysprx/cell_sync.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"

#include <atomic>
#include <cstdint>
#include <thread>

// SYNC_WATCH (hexadecimal guest address of a mutex, 0 off), SYNC_TRACE and
// SYNC_QTRACE (on when set): read once, on the first handler call.
struct cell_sync_switches {
    uint32_t watch;
    bool trace;
    bool qtrace;
};
cell_sync_switches cell_sync_sw();

unsigned long cell_sync_tid();

// Spins until cond() holds: about 1000 tests, then a yield of the time slice, repeated.
template <typename Cond>
void cell_sync_spin_until(Cond cond)
{
    for (;;) {
        for (int i = 0; i < 1000; ++i)
            if (cond())
                return;
        std::this_thread::yield();
    }
}

// The process-wide lock line for one block; notify(ea) breaks the reservations
// on ea's line when an SPU has marked it (the lock line must be held).
struct cell_sync_lockline {
    cell_sync_lockline() { spu_lockline_lock(); }
    ~cell_sync_lockline() { spu_lockline_unlock(); }
    cell_sync_lockline(const cell_sync_lockline&) = delete;
    cell_sync_lockline& operator=(const cell_sync_lockline&) = delete;
    static void notify(uint32_t ea)
    {
        if (spu_coh_is_reserved(ea))
            spu_coh_notify_write(ea);
    }
};

// Atomic views of words at a guest address the caller checked (in the space,
// naturally aligned). Host-order words are the host-order counters; the big-endian
// forms swap around the atomic operation.
template <typename T>
std::atomic_ref<T> cell_sync_word(uint32_t ea)
{
    return std::atomic_ref<T>(*reinterpret_cast<T*>(vm_base + ea));
}

inline uint32_t cell_sync_load_be32(uint32_t ea)
{
    return __builtin_bswap32(cell_sync_word<uint32_t>(ea).load());
}

// A store under the lock line, which orders it with every other change of the word.
inline void cell_sync_store_be32(uint32_t ea, uint32_t v)
{
    cell_sync_word<uint32_t>(ea).store(__builtin_bswap32(v), std::memory_order_release);
}

inline bool cell_sync_cas_be32(uint32_t ea, uint32_t expected, uint32_t desired)
{
    uint32_t want = __builtin_bswap32(expected);
    return cell_sync_word<uint32_t>(ea).compare_exchange_strong(want, __builtin_bswap32(desired));
}

// The check every handler starts with: NULL_POINTER for address 0, ALIGN for an
// object not aligned to `align`, and ALIGN too for one that would reach past the
// guest space (no aligned object of these sizes can); 0 when usable.
inline uint32_t cell_sync_check_object(uint32_t ea, uint32_t align, uint32_t bytes)
{
    if (ea == 0)
        return CELL_SYNC_ERROR_NULL_POINTER;
    if ((ea & (align - 1)) != 0 || !vm_span(ea, bytes))
        return CELL_SYNC_ERROR_ALIGN;
    return 0;
}

// Copies n guest bytes from src to dst when both ranges lie in the guest space
// (addresses in 64 bits, so that a base plus an index times a size cannot wrap).
bool cell_sync_copy(uint64_t dst, uint64_t src, uint64_t n);
// The same, but when the destination touches a line that an SPU marked, under the
// lock line with a notification of every marked line of the range.
bool cell_sync_copy_coherent(uint64_t dst, uint64_t src, uint64_t n);
