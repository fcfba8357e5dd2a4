#pragma once
// Kernel services used before their subsystems are built. Each stand-in keeps
// just enough state for the callers' behaviour to be observed.

#include <cstdint>

// --- Memory: the loaded image's ranges ---
// Answers the largest end among the loaded image's ranges that overlap
// [start, end), or start when none does.
using sys_memory_image_query_fn = uint64_t (*)(uint64_t start, uint64_t end);
// Installs the query through which the guest memory allocator and the mapped
// memory's address search step over the loaded image. Stand-in: only stored.
void sys_memory_set_image_query(sys_memory_image_query_fn fn);
// The installed query, null until the ELF loader installs one.
sys_memory_image_query_fn sys_memory_image_query();

// --- Mapped memory used by the system-call front end (330, 337) ---
#include <atomic>

struct ppu_context;
// System call 330 (r3 size, r4 flags, r5 alignment, r6 address out). Stand-in:
// counted; hands out no address space and answers the preset code.
int64_t sys_mmapper_allocate_address(ppu_context* ctx);
// Maps a memory object of `size` bytes at or above `start`: 0 with the address
// in *addr, or an error code. Stand-in: records start and size, stores the
// preset address and answers the preset code.
int32_t sys_mmapper_search_map_address(uint32_t start, uint32_t size, uint32_t* addr);

// What the two stand-ins were asked and what they answer (tests may preset).
struct lv2_mmapper_pending {
    std::atomic<uint32_t> allocate_calls;
    std::atomic<uint32_t> search_calls;
    std::atomic<uint32_t> search_start;
    std::atomic<uint32_t> search_size;
    std::atomic<uint32_t> answer;           // result code of both, LV2_ENOMEM until preset
    std::atomic<uint32_t> search_address;   // address stored by the search, 0 until preset
};
extern lv2_mmapper_pending g_lv2_mmapper_pending;
// Puts the answers back to the stand-ins' own (tests).
void lv2_mmapper_pending_reset();
