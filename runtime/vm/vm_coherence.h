#pragma once
// Coherence between host stores and SPU reservations: the lock line and the
// bitmap of 128-byte guest lines that an SPU has reserved or that is watched.
// Every writer of guest memory tests the line's bit before it stores; a store to
// a marked line is made under the lock line and followed by spu_coh_notify_write.

#include "runtime/vm/vm_gates.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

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
// Called with the guest line after every committed SPU lock-line store (lock
// line released), or null.
extern void (*g_spu_line_commit_hook)(uint32_t line);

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

// Gives the processor up once (a spinner whose holder may be preempted).
void vm_spin_yield();

// Takes a spin lock word by exchanging 1 in until the old value was 0. Between
// tries it reads with a pause, and after a bounded spin it yields: with more
// spinning threads than cores a preempted holder would otherwise stall every
// spinner a whole time slice.
template <class T>
inline void vm_spin_lock(std::atomic<T>& word)
{
    uint32_t spins = 0;
    while (word.exchange(1, std::memory_order_acquire) != 0) {
        while (word.load(std::memory_order_relaxed) != 0) {
            if (++spins < 128) {
                __builtin_ia32_pause();
            } else {
                spins = 0;
                vm_spin_yield();
            }
        }
    }
}

// A 128-byte guest line that other threads store into by design (reserved
// lines, lines under a lock-line atomic) is moved in pieces that each store
// leaves whole: aligned 16-byte vector moves, each 8-byte half of which
// x86-64 makes as one access; under ThreadSanitizer, which has to see them as atomics, sixteen
// relaxed 8-byte atomics.
inline void vm_line_read(void* dst, const void* line)
{
#if defined(__SANITIZE_THREAD__)
    const uint64_t* src = static_cast<const uint64_t*>(line);
    uint64_t tmp[16];
    for (int i = 0; i < 16; ++i)
        tmp[i] = __atomic_load_n(&src[i], __ATOMIC_RELAXED);
    std::memcpy(dst, tmp, sizeof(tmp));
#else
    const __m128i* src = static_cast<const __m128i*>(line);
    __m128i* out = static_cast<__m128i*>(dst);
    for (int i = 0; i < 8; ++i)
        _mm_storeu_si128(out + i, _mm_load_si128(src + i));
#endif
}

// True when the guest line holds the 128 bytes of `copy` (read as above).
inline bool vm_line_equal(const void* line, const void* copy)
{
    alignas(16) uint8_t now[128];
    vm_line_read(now, line);
    return std::memcmp(now, copy, sizeof(now)) == 0;
}

// A line store that races readers by design, in the same pieces.
inline void vm_line_write(void* line, const void* src)
{
#if defined(__SANITIZE_THREAD__)
    uint64_t tmp[16];
    std::memcpy(tmp, src, sizeof(tmp));
    uint64_t* dst = static_cast<uint64_t*>(line);
    for (int i = 0; i < 16; ++i)
        __atomic_store_n(&dst[i], tmp[i], __ATOMIC_RELAXED);
#else
    const __m128i* in = static_cast<const __m128i*>(src);
    __m128i* dst = static_cast<__m128i*>(line);
    for (int i = 0; i < 8; ++i)
        _mm_store_si128(dst + i, _mm_loadu_si128(in + i));
#endif
}

void spu_lockline_lock();
void spu_lockline_unlock();

// Marks ea's 128-byte line, publishing the bitmap on first use. Marks stay for
// the run. Returns false only when the bitmap could not be allocated.
bool spu_coh_mark_line(uint32_t ea);

// Called with the lock line held right after a store into a marked line, in
// this order: breaks other PPU threads' reservations inside the line (the PPU
// core's hook), fences, then runs the line's watches and breaks the
// reservations that SPUs hold on it (the SPU runtime's hook). Returns the
// number of SPU reservations broken.
int spu_coh_notify_write(uint32_t ea);
// The same followed by the release of the lock line.
int spu_coh_notify_write_unlock(uint32_t ea);
