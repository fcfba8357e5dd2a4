#pragma once
// The SPU interpreter's dispatch of event-queue work and the SPU task runtime.

#include <cstdint>

// Re-runs the SPU image bound to `index` in the SPU interpreter with `work`;
// nonzero when it re-ran one.
int spu_dispatch_frame_by_queue(uint32_t index, uint32_t work);
// The byte span of a big-endian 32-bit SPU ELF image at `image`, 0 when it is
// not one or `limit` is below 52.
uint64_t spu_elf_image_size(const void* image, uint64_t limit);
// Starts the SPU task ELF on a host thread of its own.
int32_t spu_workload_dispatch_async(const void* image, uint32_t size, uint32_t ctx_ea);
