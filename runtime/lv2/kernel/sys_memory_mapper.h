#pragma once
// Mapped memory (system calls 330 to 342 and the front end's 337): address
// reservations from a bump pointer at 0x40000000 that steps over the loaded
// image, memory objects mapped inside them at 1 MiB steps with the sizes
// recorded for their IDs, and shared-memory objects committed where the guest
// maps them. Mapped memory is never reused.

#include <cstdint>

struct ppu_context;

inline constexpr uint32_t SYS_MMAPPER_RESERVATIONS = 1024;
inline constexpr uint32_t SYS_MMAPPER_SHARED = 64;              // IDs 1..64
inline constexpr uint32_t SYS_MMAPPER_END = 0xC0000000;

struct sys_mmapper_shared_obj {
    uint32_t in_use;
    uint32_t size;       // rounded up to 4096
    uint32_t addr;       // where it was last mapped, 0 = not mapped
    uint64_t key;
};

extern sys_mmapper_shared_obj g_sys_mmapper_shared[SYS_MMAPPER_SHARED];

// The guest address of a new mapped range of `size` rounded up to `alignment`
// (a power of two), committed, or 0. The caller holds the allocation lock.
uint32_t mapper_address(uint64_t size, uint64_t alignment);

// System call 337: maps a memory object of `size` bytes inside a reservation,
// at or above `start` (0: the reservation in the lowest record), at 1 MiB steps.
// 0 with the address in *addr, or an error code.
int32_t sys_mmapper_search_map_address(uint32_t start, uint32_t size, uint32_t* addr);

// Memory-object sizes of the IDs 0x1000..0x10FF, recorded by the sysPrxForUser
// allocation calls that hand those IDs out; 337 maps that many bytes.
inline constexpr uint32_t SYS_MMAPPER_BLOCK_ID_BASE = 0x1000;
inline constexpr uint32_t SYS_MMAPPER_BLOCK_IDS = 256;
// The size recorded for `id`; 0 outside 0x1000..0x10FF or never recorded.
uint32_t sys_mmapper_block_size(uint32_t id);
// Records the size of a memory object handed out as `id` (ignored outside the range).
void sys_mmapper_block_size_record(uint32_t id, uint32_t size);

// System call 337 as the front end runs it: maps memory object r4 (its
// recorded size, 1 MiB when none is) with sys_mmapper_search_map_address from
// r3 and, on success, stores the address big-endian at r6 when that is not 0.
// Answers the search's code sign-extended.
int64_t sys_mmapper_search_and_map(ppu_context* ctx);

// The handlers (r3.. as the system calls pass them).
int64_t sys_mmapper_allocate_address(ppu_context* ctx);         // 330: r3 size, r5 alignment, r6 out
int64_t sys_mmapper_free_address(ppu_context* ctx);             // 331: no effect
int64_t sys_mmapper_allocate_shared_memory(ppu_context* ctx);   // 332: r3 key, r4 size, r6 ID out
int64_t sys_mmapper_map_shared_memory(ppu_context* ctx);        // 334: r3 address, r4 ID
int64_t sys_mmapper_allocate_memory(ppu_context* ctx);          // 341: r3 ID out, r4 size
int64_t sys_mmapper_allocate_memory_from_container(ppu_context* ctx);   // 342: no effect
