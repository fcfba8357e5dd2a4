#pragma once
// Coherence between host stores and SPU reservations: the lock line and the
// bitmap of 128-byte guest lines that an SPU has reserved or that is watched.
// Every writer of guest memory tests the line's bit before it stores; a store to
// a marked line is made under the lock line and followed by spu_coh_notify_write.

#include "runtime/vm/vm_gates.h"

#include <atomic>
#include <cstdint>

// One bit per 128-byte guest line: byte ea >> 10, bit (ea >> 7) & 7. Null until
// the first line is marked; bits are never cleared.
extern std::atomic<uint8_t*> g_spu_coh_bits;
// The process-wide lock-line spin lock.
extern std::atomic<uint8_t> g_lockline;
// Guest line address of the atomic-address diagnostic, 0 when off; while set,
// every store takes the slow path.
extern vm_gate_word<uint32_t, VM_STORE_GATE_BARRIER> g_barrier_sync_watch;
// Called after every MFC PUT that reached guest memory, or null.
extern void (*g_spu_put_hook)(uint32_t ea, uint32_t size);

inline constexpr uint64_t SPU_COH_BITMAP_BYTES = (1ull << 32) >> 10;

inline bool spu_coh_line_marked(const uint8_t* bits, uint32_t ea)
{
    return (__atomic_load_n(&bits[ea >> 10], __ATOMIC_RELAXED) >> ((ea >> 7) & 7)) & 1;
}

// 1 when ea's line is marked, 0 when it is not or no bitmap is published.
inline int spu_coh_is_reserved(uint32_t ea)
{
    const uint8_t* bits = g_spu_coh_bits.load(std::memory_order_acquire);
    return bits && spu_coh_line_marked(bits, ea);
}

void spu_lockline_lock();
void spu_lockline_unlock();

// Marks ea's 128-byte line, publishing the bitmap on first use. Marks stay for
// the run. Returns false only when the bitmap could not be allocated.
bool spu_coh_mark_line(uint32_t ea);

// Called with the lock line held right after a store into a marked line: breaks
// the reservations that SPUs hold on the line and runs the line's watches (the
// SPU runtime's hook), breaks other PPU threads' reservations inside the line
// (the PPU core's hook) and fences. Returns the number of SPU reservation holders.
int spu_coh_notify_write(uint32_t ea);
// The same followed by the release of the lock line, whose exchange is the
// fence: one locked operation fewer for a writer that holds the lock line
// only around its store.
int spu_coh_notify_write_unlock(uint32_t ea);
