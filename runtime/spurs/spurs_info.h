#pragma once
// The information queries about instances, workloads and tasksets, a task's
// read-only local-store pattern and context-save size, the taskset size
// attribute, and the workload and exception calls the runtime only logs.

#include "runtime/spurs/spurs_instance.h"

#include <cstdint>

// The 2 KiB local-store blocks a task ELF loads and never writes: bit
// 63 - (b & 63) of w[b >> 6] stands for block b (0..127). The ELF is the
// `len` bytes at `elf`; every field is read inside them, and bytes that are no
// 32-bit big-endian ELF give no block.
struct spurs_ro_pattern {
    uint64_t w[2];
};
spurs_ro_pattern spurs_task_ro_pattern(const uint8_t* elf, uint64_t len);
// The context-save size of a pattern: 2 KiB, and 2 KiB per block.
uint32_t spurs_context_save_size(const spurs_ro_pattern& p);

SPURS_HANDLER(cellSpursGetInfo);
SPURS_HANDLER(cellSpursGetWorkloadInfo);
SPURS_HANDLER(cellSpursRequestIdleSpu);
SPURS_HANDLER(cellSpursGetTasksetInfo);
SPURS_HANDLER(cellSpursTaskGetReadOnlyAreaPattern);
SPURS_HANDLER(cellSpursTaskGetContextSaveAreaSize);
SPURS_HANDLER(cellSpursTasksetAttributeSetTasksetSize);
SPURS_HANDLER(cellSpursSetExceptionEventHandler);
SPURS_HANDLER(cellSpursShutdownWorkload);
SPURS_HANDLER(cellSpursWaitForWorkloadShutdown);
