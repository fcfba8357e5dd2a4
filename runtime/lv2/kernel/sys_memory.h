#pragma once
// The kernel's memory calls: user memory (0x10000000..0x1FFFFFFF, a budget of
// 213 MiB placed first-fit around the loaded image) and memory containers as
// accounting buckets inside that budget. Mapped memory is in sys_memory_mapper.h,
// virtual-memory areas in sys_vm.h. Nothing is ever decommitted: freed user
// memory keeps its pages and contents and is handed out again. Placement steps
// over the loaded image by asking the ELF loader (ppu_image_overlap_end).

#include "runtime/lv2/kernel/lv2_syscall_table.h"

#include <cstdint>

inline constexpr uint32_t SYS_MEMORY_USER_BASE = 0x10000000;
inline constexpr uint32_t SYS_MEMORY_USER_END = 0x20000000;
inline constexpr uint32_t SYS_MEMORY_BUDGET = 0x0D500000;       // 213 MiB
inline constexpr uint32_t SYS_MEMORY_ALLOCS = 1024;
inline constexpr uint32_t SYS_MEMORY_CONTAINERS = 16;           // IDs 1..16
inline constexpr uint32_t SYS_MEMORY_CONTAINER_DEFAULT = 0xFFFFFFFF;
inline constexpr uint32_t SYS_MEMORY_PAGE_1M_FLAG = 0x400;
inline constexpr uint32_t SYS_MEMORY_PAGE_64K = 0x10000;
inline constexpr uint32_t SYS_MEMORY_PAGE_1M = 0x100000;

// One user-memory allocation. Fields change under the allocation lock.
struct sys_mem_alloc {
    uint32_t in_use;
    uint32_t addr;
    uint32_t size;
    uint32_t cid;        // 0 = none
    uint32_t page_size;  // 0x10000 or 0x100000
};

struct sys_mem_container {
    uint32_t in_use;
    uint32_t capacity;
    uint32_t used;
};

extern sys_mem_alloc g_sys_mem_allocs[SYS_MEMORY_ALLOCS];
extern sys_mem_container g_sys_mem_containers[SYS_MEMORY_CONTAINERS];

// The common body of 348 and 350: places and commits `size` bytes of user
// memory (1 MiB pages when flags has 0x400, else 64 KiB), counts them against
// the budget and container `cid` (0 = none), and stores the address big-endian
// at `out` when that is not 0. Answers a result code.
uint32_t memory_allocate(uint64_t size, uint32_t flags, uint32_t cid, uint32_t out);

// The handlers (r3.. as the system calls pass them).
int64_t sys_memory_allocate(ppu_context* ctx);                  // 348: r3 size, r4 flags, r5 address out
int64_t sys_memory_free(ppu_context* ctx);                      // 349: r3 address
int64_t sys_memory_allocate_from_container(ppu_context* ctx);   // 350: r3 size, r4 ID, r5 flags, r6 out
int64_t sys_memory_get_page_attribute(ppu_context* ctx);        // 351: r3 address, r4 attribute out
int64_t sys_memory_container_create(ppu_context* ctx);          // 324: r3 ID out, r4 capacity
int64_t sys_memory_container_destroy(ppu_context* ctx);         // 325: r3 ID
int64_t sys_memory_container_get_size(ppu_context* ctx);        // 343: r3 information out, r4 ID
// Registrar: installs the handlers of these calls and of the mapper's
// (sys_memory_mapper.h), and hands the front end its own mapped-memory calls
// 330 and 337.
void sys_memory_init(lv2_syscall_fn* table);
