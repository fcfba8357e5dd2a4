#pragma once
// cellSheap: up to eight bump allocators over blocks of guest memory the title
// owns. An allocation only ever advances the heap's top; freeing drops the
// bookkeeping entry without making the space reusable.

#include <cstdint>

inline constexpr uint32_t CELL_SHEAP_ERROR_INVAL = 0x80410401;   // bad argument, or a heap not in use
inline constexpr uint32_t CELL_SHEAP_ERROR_BUSY = 0x80410402;    // no free heap
inline constexpr uint32_t CELL_SHEAP_ERROR_ALIGN = 0x80410403;   // alignment not a power of two
inline constexpr uint32_t SHEAP_HEAPS = 8;
inline constexpr uint32_t SHEAP_ENTRIES = 256;

// The C++ entries behind Initialize and Finalize, without their log lines:
// makes a heap over [base, base + size) with a power-of-two alignment (0 means
// 16) and answers 0 with its id in *id, or the refusal's code; drops a heap in
// use (false for any other id).
uint32_t cell_sheap_make(uint32_t base, uint32_t size, uint32_t alignment, uint32_t* id);
bool cell_sheap_drop(uint32_t id);

// A heap as the host sees it, for tests: false when the id is not a heap in use.
struct sheap_view {
    uint32_t base, size, alignment, top, count;
};
bool cell_sheap_view(uint32_t id, sheap_view* out);

#define CELL_SHEAP_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

// attribute address (base +0, size +4, alignment +8, 0 meaning 16), id address
CELL_SHEAP_HANDLER(cellSheapInitialize);
CELL_SHEAP_HANDLER(cellSheapFinalize);
// id, size: the block's guest address, or 0
CELL_SHEAP_HANDLER(cellSheapAllocate);
CELL_SHEAP_HANDLER(cellSheapFree);
CELL_SHEAP_HANDLER(cellSheapQueryMax);
CELL_SHEAP_HANDLER(cellSheapQueryFree);
