#pragma once
// The SPU interpreter's dispatch of event-queue work and the SPU task runtime.

#include <cstdint>

// Re-runs the SPU image bound to `index` in the SPU interpreter with `work`;
// nonzero when it re-ran one.
int spu_dispatch_frame_by_queue(uint32_t index, uint32_t work);
// Starts the SPU task ELF on a host thread of its own.
int32_t spu_workload_dispatch_async(const void* image, uint32_t size, uint32_t ctx_ea);
// The same for task `task_id` of the taskset at `taskset_ea`, named by the
// caller rather than read from shared words, so that concurrent starts never
// run one task under another's id.
int32_t spu_workload_dispatch_task(const void* image, uint32_t size, uint32_t ctx_ea, uint32_t taskset_ea,
                                   uint32_t task_id);
