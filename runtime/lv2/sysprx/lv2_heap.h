#pragma once
// The guest heap of the sysPrxForUser library: malloc, memalign, realloc, free
// and the named heaps, all served from one allocator in guest memory. The region
// 0x50000000..0x58000000 is handed out by a bump pointer in power-of-two blocks;
// each block carries a 12-byte big-endian header just below the address given
// to the title ("KQHP" magic, bin index, offset from the block start), and each
// block size keeps a singly linked free list whose links live in the free
// blocks. Blocks are never merged and the region is never given back.

#include <cstdint>

inline constexpr uint32_t KQ_HEAP_BASE = 0x50000000;
inline constexpr uint32_t KQ_HEAP_END = 0x58000000;
inline constexpr uint32_t KQ_HEAP_MAGIC = 0x4B514850;   // "KQHP"
inline constexpr uint32_t KQ_HEAP_BINS = 32;
inline constexpr uint32_t KQ_HEAP_NAMED = 16;

// Guest address of `size` usable bytes aligned to `alignment` (16 at least), or
// 0 when the request is larger than the region or the region is exhausted.
uint32_t kq_heap_alloc(uint32_t size, uint32_t alignment);
// Returns a live block to its bin; anything else is ignored without a message.
void kq_heap_free(uint32_t p);

// Firmware handlers (plain rows). Guest addresses and sizes are the low 32 bits.
uint64_t _sys_malloc(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                     uint64_t r10);
uint64_t _sys_memalign(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                       uint64_t r10);
uint64_t _sys_free(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                   uint64_t r10);
uint64_t _sys_realloc(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                      uint64_t r10);
// The heap argument (r3) of the heap forms is ignored: every heap shares the bins.
uint64_t sys_heap_malloc(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                         uint64_t r10);
uint64_t _sys_heap_malloc(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                          uint64_t r10);
uint64_t sys_heap_memalign(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                           uint64_t r10);
uint64_t _sys_heap_memalign(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                            uint64_t r10);
uint64_t sys_heap_free(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                       uint64_t r10);
uint64_t _sys_heap_free(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                        uint64_t r10);
// r3 guest address for the id, r5 size (logged only): 0, 0x8001000D for a null
// r3, 0x80010004 when all 16 named heaps are in use.
uint64_t sys_heap_create_heap(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                              uint64_t r9, uint64_t r10);
// r3 id: 0, or 0x80010005 when no heap in use has it. Its blocks stay allocated.
uint64_t sys_heap_destroy_heap(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                               uint64_t r9, uint64_t r10);
// The next value of a shared counter starting at 256.
uint64_t sys_heap_create_heap_ret(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                  uint64_t r9, uint64_t r10);
uint64_t _sys_heap_create_heap(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                               uint64_t r9, uint64_t r10);
uint64_t _sys_heap_delete_heap(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                               uint64_t r9, uint64_t r10);
// Tests: the bump pointer (0 before the first allocation) and a bin's list head.
uint32_t kq_heap_bump_for_tests();
uint32_t kq_heap_bin_for_tests(uint32_t i);
