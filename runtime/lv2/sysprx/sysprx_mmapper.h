#pragma once
// Memory-object IDs of the mapper imports.

#include <cstdint>

struct ppu_context;

inline constexpr uint32_t SYSPRX_MMAPPER_FIRST_ID = 0x1000;

// Labels "sys_mmapper_allocate_memory" and "..._from_container": hand out the
// next memory-object ID (0x1000, 0x1001, ...), record its size for the mapping
// system call and store it (u32) at the ID address; r3 = 0. Nothing is
// reserved here. r3 size, r4 flags, r5 ID address / r3 size, r4 container, r5
// flags, r6 ID address.
void hle_sys_mmapper_allocate_memory(ppu_context* ctx);
void hle_sys_mmapper_allocate_memory_from_container(ppu_context* ctx);
