#pragma once
// The cellSync library's plain handlers (r3..r10 in, result out): synchronisation
// objects in guest memory shared by PPU threads and SPU programs. The mutex and
// the queue keep the platform's big-endian layout and change their control words
// under the lock line, notifying a marked line; the barrier, the reader-writer
// buffer and the lock-free queue keep host-order counters at the object's address.
// Every wait spins with yields; no handler sleeps on a kernel object.

#include <cstdint>

inline constexpr uint32_t CELL_SYNC_ERROR_BUSY = 0x8041010A;
inline constexpr uint32_t CELL_SYNC_ERROR_INVAL = 0x80410102;
inline constexpr uint32_t CELL_SYNC_ERROR_ALIGN = 0x80410110;
inline constexpr uint32_t CELL_SYNC_ERROR_NULL_POINTER = 0x80410111;
inline constexpr uint32_t CELL_SYNC_ERROR_LFQ_FULL = 0x80410112;
inline constexpr uint32_t CELL_SYNC_ERROR_LFQ_EMPTY = 0x80410113;

// Byte sizes of the objects' words at their addresses.
inline constexpr uint32_t CELL_SYNC_MUTEX_BYTES = 4;
inline constexpr uint32_t CELL_SYNC_BARRIER_BYTES = 12;
inline constexpr uint32_t CELL_SYNC_RWM_BYTES = 24;
inline constexpr uint32_t CELL_SYNC_QUEUE_BYTES = 32;
inline constexpr uint32_t CELL_SYNC_LFQUEUE_BYTES = 40;

#define CELL_SYNC_HANDLER(name)                                                                                    \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,      \
                  uint64_t r10)

// Mutex: r3 the 4-byte ticket word (4-byte aligned).
CELL_SYNC_HANDLER(cellSyncMutexInitialize);
CELL_SYNC_HANDLER(cellSyncMutexLock);
CELL_SYNC_HANDLER(cellSyncMutexTryLock);   // BUSY while owned
CELL_SYNC_HANDLER(cellSyncMutexUnlock);

// Barrier: r3 the object (4-byte aligned); Initialize takes the total in r4's low 16 bits.
CELL_SYNC_HANDLER(cellSyncBarrierInitialize);
CELL_SYNC_HANDLER(cellSyncBarrierNotify);
CELL_SYNC_HANDLER(cellSyncBarrierTryNotify);
CELL_SYNC_HANDLER(cellSyncBarrierWait);      // until the round of the caller's last notify completed
CELL_SYNC_HANDLER(cellSyncBarrierTryWait);   // BUSY while the count is nonzero

// Reader-writer buffer: r3 the object (8-byte aligned); Initialize r4 buffer, r5 size;
// Read r4 destination, Write r4 source.
CELL_SYNC_HANDLER(cellSyncRwmInitialize);
CELL_SYNC_HANDLER(cellSyncRwmRead);
CELL_SYNC_HANDLER(cellSyncRwmTryRead);    // BUSY at once while a writer holds the object
CELL_SYNC_HANDLER(cellSyncRwmWrite);
CELL_SYNC_HANDLER(cellSyncRwmTryWrite);   // BUSY while another writer or any reader is active

// Queue: r3 the 32-byte object (32-byte aligned); Initialize r4 buffer, r5 element
// size, r6 depth; push r4 source, pop and peek r4 destination, Size r4 the count's address.
CELL_SYNC_HANDLER(cellSyncQueueInitialize);
CELL_SYNC_HANDLER(cellSyncQueuePush);
CELL_SYNC_HANDLER(cellSyncQueueTryPush);   // BUSY when full or another push is in progress
CELL_SYNC_HANDLER(cellSyncQueuePop);
CELL_SYNC_HANDLER(cellSyncQueueTryPop);    // BUSY when empty or another pop is in progress
CELL_SYNC_HANDLER(cellSyncQueuePeek);
CELL_SYNC_HANDLER(cellSyncQueueSize);
CELL_SYNC_HANDLER(cellSyncQueueClear);

// Lock-free queue: r3 the 40-byte object (8-byte aligned); Initialize r4 buffer, r5
// element size, r6 depth, r7 direction; push r4 source, pop r4 destination; the
// getters r4 the value's address.
CELL_SYNC_HANDLER(cellSyncLFQueueInitialize);
CELL_SYNC_HANDLER(cellSyncLFQueuePush);
CELL_SYNC_HANDLER(cellSyncLFQueueTryPush);   // LFQ_FULL when full, BUSY while the spin word is taken
CELL_SYNC_HANDLER(cellSyncLFQueuePop);
CELL_SYNC_HANDLER(cellSyncLFQueueTryPop);    // LFQ_EMPTY when empty, BUSY while the spin word is taken
CELL_SYNC_HANDLER(cellSyncLFQueueGetDirection);
CELL_SYNC_HANDLER(cellSyncLFQueueDepth);
CELL_SYNC_HANDLER(cellSyncLFQueueSize);
CELL_SYNC_HANDLER(cellSyncLFQueueClear);

#undef CELL_SYNC_HANDLER
