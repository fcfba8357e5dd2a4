#pragma once
// SPURS queues, LF queues and barriers: objects in guest memory that SPU tasks
// drive, initialised here in their big-endian layout, with the size query and
// the PPU-side push (when switched on) that wakes a task waiting for an entry.

#include "runtime/spurs/spurs_instance.h"

#include <cstdint>

// Result codes of the queue, barrier and task calls (the group the event
// flags and tasksets share).
inline constexpr uint32_t SPURS_TASK_EINVAL = 0x80410902;
inline constexpr uint32_t SPURS_TASK_EFAULT = 0x8041090D;
inline constexpr uint32_t SPURS_TASK_EALIGN = 0x80410910;
inline constexpr uint32_t SPURS_TASK_ENULL = 0x80410911;

// Guest layout of a queue and an LF queue (128 bytes).
inline constexpr uint32_t SPURS_QUEUE_SIZE = 128;
inline constexpr uint32_t SPURS_QUEUE_POP = 0x00;
inline constexpr uint32_t SPURS_QUEUE_PUSH = 0x04;
inline constexpr uint32_t SPURS_QUEUE_RING = 0x0C;
inline constexpr uint32_t SPURS_QUEUE_ENTRY_SIZE = 0x10;
inline constexpr uint32_t SPURS_QUEUE_DEPTH = 0x14;
inline constexpr uint32_t SPURS_QUEUE_BUFFER = 0x18;
inline constexpr uint32_t SPURS_QUEUE_WAITERS = 0x20;   // a count, then up to 3 task ids
inline constexpr uint32_t SPURS_QUEUE_OWNER = 0x70;

// An index word of a queue: a value with bit 31 set stands for its complement.
inline uint32_t spurs_queue_index(uint32_t word)
{
    return (word & 0x80000000u) ? ~word : word;
}

SPURS_HANDLER(_cellSpursQueueInitialize);
SPURS_HANDLER(_cellSpursLFQueueInitialize);
SPURS_HANDLER(cellSpursQueueSize);
SPURS_HANDLER(cellSpursQueuePushBody);
SPURS_HANDLER(cellSpursQueueClear);
SPURS_HANDLER(cellSpursQueueAttachLv2EventQueue);
SPURS_HANDLER(cellSpursLFQueueAttachLv2EventQueue);
SPURS_HANDLER(cellSpursBarrierInitialize);
