#pragma once
// cellFiber: schedulers and cooperative fibers on PPU threads. Each fiber has
// its own guest stack, guest register file and host fiber; the run call executes
// a scheduler's ready fibers on the calling thread, lowest priority value first
// and first come first served within a priority, until every one has exited.
// The handlers are plain firmware handlers (r3..r10 in, result out).

#include <cstdint>

inline constexpr uint32_t CELL_FIBER_ERROR_NULL_POINTER = 0x80760011;
inline constexpr uint32_t CELL_FIBER_ERROR_ALIGN = 0x80760010;
inline constexpr uint32_t CELL_FIBER_ERROR_INVAL = 0x80760002;
inline constexpr uint32_t CELL_FIBER_ERROR_BUSY = 0x8076000F;
inline constexpr uint32_t CELL_FIBER_ERROR_NOMEM = 0x80760004;
inline constexpr uint32_t CELL_FIBER_ERROR_PERM = 0x80760009;   // not called from a fiber

inline constexpr uint32_t CELL_FIBER_ATTRIBUTE_BYTES = 256;
inline constexpr uint32_t CELL_FIBER_MIN_STACK = 1024;
inline constexpr uint64_t CELL_FIBER_HOST_STACK = 0x400000;   // each fiber's host stack reservation
inline constexpr uint32_t CELL_FIBER_NO_THREAD_ID = 0x7FFF0000;

uint64_t _cellFiberPpuInitialize(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                 uint64_t r9, uint64_t r10);
uint64_t _cellFiberPpuSchedulerAttributeInitialize(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7,
                                                   uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t _cellFiberPpuAttributeInitialize(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7,
                                          uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t cellFiberPpuInitializeScheduler(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7,
                                         uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t cellFiberPpuFinalizeScheduler(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7,
                                       uint64_t r8, uint64_t r9, uint64_t r10);
uint64_t cellFiberPpuCreateFiber(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                 uint64_t r9, uint64_t r10);
uint64_t cellFiberPpuRunFibers(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                               uint64_t r9, uint64_t r10);
uint64_t cellFiberPpuWaitSignal(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                uint64_t r9, uint64_t r10);
uint64_t cellFiberPpuSendSignal(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                uint64_t r9, uint64_t r10);
uint64_t cellFiberPpuYield(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                           uint64_t r9, uint64_t r10);
uint64_t cellFiberPpuExit(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                          uint64_t r10);
uint64_t cellFiberPpuSelf(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                          uint64_t r10);
uint64_t cellFiberPpuJoinFiber(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                               uint64_t r9, uint64_t r10);
