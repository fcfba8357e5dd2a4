#pragma once
// Virtual-memory areas (system calls 300 to 310 and 313), carved from
// 0x60000000..0x6FFFFFFF by a bump pointer that never goes back.

#include "runtime/lv2/kernel/lv2_syscall_table.h"

#include <cstdint>

inline constexpr uint32_t SYS_VM_AREAS = 8;
inline constexpr uint32_t SYS_VM_BASE = 0x60000000;
inline constexpr uint32_t SYS_VM_END = 0x70000000;

struct sys_vm_map {
    uint32_t in_use;
    uint32_t addr;
    uint32_t vsize;
    uint32_t psize;
};

extern sys_vm_map g_sys_vm_maps[SYS_VM_AREAS];

// Whether `ea` lies inside a virtual-memory area in use.
bool sys_vm_area_contains(uint32_t ea);

// The handlers (r3.. as the system calls pass them).
int64_t sys_vm_memory_map(ppu_context* ctx);     // 300, 313: r3 vsize, r4 psize, r8 address out
int64_t sys_vm_unmap(ppu_context* ctx);          // 301: r3 address
int64_t sys_vm_append_memory(ppu_context* ctx);  // 302: r3 address, r4 size
int64_t sys_vm_return_memory(ppu_context* ctx);  // 303: r3 address, r4 size
int64_t sys_vm_advisory_nop(ppu_context* ctx);   // 304..310: no effect

// Registrar: installs the handlers.
void sys_vm_init(lv2_syscall_fn* table);
