#pragma once
// cellDaisy: pipes of fixed-size entries between producers and consumers. The
// pipes and their buffers live on the host, in a table of DAISY_PIPES; the
// title's pipe object holds only the pipe's number (a big-endian u32). Push and
// pop never block. The table hands out pipes under a lock and each pipe's
// entries move under a lock of their own, so any number of threads may create,
// destroy, push and pop at once. Plain handlers: r3..r10 in, the result code out.

#include <cstdint>

inline constexpr uint32_t DAISY_PIPES = 32;
inline constexpr uint32_t DAISY_MAX_DEPTH = 256;

inline constexpr uint32_t DAISY_OK = 0;
inline constexpr uint32_t DAISY_EINVAL = 0x80410B03; // bad argument, null address, unknown pipe
inline constexpr uint32_t DAISY_ENOMEM = 0x80410B04; // no free pipe, or no memory for its buffer
inline constexpr uint32_t DAISY_EFULL = 0x80410B05;
inline constexpr uint32_t DAISY_EEMPTY = 0x80410B06;

uint64_t cellDaisyPipeAttributeInitialize(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                          uint64_t r9, uint64_t r10);
uint64_t cellDaisyCreatePipe(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                             uint64_t r10);
uint64_t cellDaisyDestroyPipe(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                              uint64_t r10);
uint64_t cellDaisyPipePush(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                           uint64_t r10);
uint64_t cellDaisyPipeTryPush(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                              uint64_t r10);
uint64_t cellDaisyPipePop(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                          uint64_t r10);
uint64_t cellDaisyPipeTryPop(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                             uint64_t r10);
uint64_t cellDaisyPipeGetCount(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                               uint64_t r9, uint64_t r10);
uint64_t cellDaisyPipeGetFreeCount(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                   uint64_t r9, uint64_t r10);
