#pragma once
// cellSync2: mutexes, condition variables, semaphores and bounded queues whose
// storage the title provides. The guest object holds its initialised flag (a
// big-endian word at +0, 1 after Init, as the title's own stores may leave it);
// everything else lives in a host record keyed by the object's address
// (cell_sync2_objects.h). Plain handlers: r3..r10 in, the result code out.
// Timeouts are microseconds taken as whole milliseconds.

#include <cstdint>

inline constexpr uint32_t SYNC2_OK = 0;
inline constexpr uint32_t SYNC2_EBUSY = 0x8041014A;
inline constexpr uint32_t SYNC2_EFAILED = 0x8041014F; // any other failure; a full record table
inline constexpr uint32_t SYNC2_ESIZE = 0x80410142;   // queue element size or depth 0, or no room for the buffer
inline constexpr uint32_t SYNC2_ENULL = 0x80410151;   // null (or unusable) object or address
inline constexpr uint32_t SYNC2_ETIMEDOUT = 0x80410152;
inline constexpr uint32_t SYNC2_ENOTINIT = 0x80410153;
inline constexpr uint32_t SYNC2_EFULL = 0x80410154;
inline constexpr uint32_t SYNC2_EEMPTY = 0x80410155;

// cellSync2MutexLock's timeout that waits without limit.
inline constexpr uint64_t SYNC2_MUTEX_NO_TIMEOUT = ~0ull;

uint64_t cellSync2MutexAttributeInitialize(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                           uint64_t r9, uint64_t r10);
uint64_t cellSync2MutexInit(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                            uint64_t r10);
uint64_t cellSync2MutexLock(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                            uint64_t r10);
uint64_t cellSync2MutexTryLock(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                               uint64_t r9, uint64_t r10);
uint64_t cellSync2MutexUnlock(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                              uint64_t r10);
uint64_t cellSync2CondAttributeInitialize(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                          uint64_t r9, uint64_t r10);
uint64_t cellSync2CondInit(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                           uint64_t r10);
uint64_t cellSync2CondWait(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                           uint64_t r10);
uint64_t cellSync2CondSignal(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                             uint64_t r10);
uint64_t cellSync2CondSignalAll(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                uint64_t r9, uint64_t r10);
uint64_t cellSync2SemaphoreAttributeInitialize(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7,
                                               uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t cellSync2SemaphoreInit(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                uint64_t r9, uint64_t r10);
uint64_t cellSync2SemaphoreAcquire(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                   uint64_t r9, uint64_t r10);
uint64_t cellSync2SemaphoreTryAcquire(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                      uint64_t r9, uint64_t r10);
uint64_t cellSync2SemaphoreRelease(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                   uint64_t r9, uint64_t r10);
uint64_t cellSync2SemaphoreGetValue(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                    uint64_t r9, uint64_t r10);
uint64_t cellSync2QueueAttributeInitialize(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                           uint64_t r9, uint64_t r10);
uint64_t cellSync2QueueInit(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                            uint64_t r10);
uint64_t cellSync2QueuePush(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                            uint64_t r10);
uint64_t cellSync2QueueTryPush(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                               uint64_t r9, uint64_t r10);
uint64_t cellSync2QueuePop(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                           uint64_t r10);
uint64_t cellSync2QueueTryPop(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                              uint64_t r10);
uint64_t cellSync2QueueSize(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                            uint64_t r10);

