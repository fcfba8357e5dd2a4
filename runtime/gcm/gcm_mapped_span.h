#pragma once
// RSX memory as the renderers' vertex and guest readers see it: only mapped
// memory (local memory below GCM_LOCAL_SIZE, main memory in mapped IO pages),
// never the fall-back of an unmapped main offset to local memory, and one
// stretch of the guest space at a time, with 64-bit sums.

#include "runtime/gcm/gcm_io_map.h"
#include "runtime/vm/vm.h"

#include <cstdint>

// The host bytes of the `len` bytes at RSX offset `off` of the location (main
// memory when `main_mem` is set) when they lie in mapped memory that is one
// stretch of the guest space; null otherwise (or without guest memory).
const uint8_t* vtx_mapped_span_far(int32_t main_mem, uint32_t off, uint64_t len);
inline const uint8_t* vtx_mapped_span(int32_t main_mem, uint32_t off, uint64_t len)
{
    if (!main_mem && uint64_t(off) + len <= GCM_LOCAL_SIZE)
        return vm_span(GCM_LOCAL_ADDRESS + off, len);
    return vtx_mapped_span_far(main_mem, off, len);
}
// Copies into buf the bytes of [off, off + len) that lie in mapped memory,
// IO page by IO page (bytes past the 32-bit offsets are outside), and leaves
// the others as they are; answers how many were copied.
uint32_t vtx_mapped_gather(int32_t main_mem, uint32_t off, uint32_t len, uint8_t* buf);
