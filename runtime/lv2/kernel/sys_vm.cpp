// Virtual-memory areas (system calls 300 to 310 and 313): carved from
// 0x60000000..0x6FFFFFFF by a bump pointer that never goes back, so the window
// is exhausted after 256 MiB of maps even when areas were unmapped.
#include "runtime/lv2/kernel/sys_vm.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_rwlock.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "runtime/lv2/kernel/sys_memory_internal.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>
#include <cstring>

sys_vm_map g_sys_vm_maps[SYS_VM_AREAS];

namespace {

constexpr uint64_t kVirtualUnit = 0x2000000;   // 32 MiB
constexpr uint64_t kVirtualMax = 0x10000000;   // 256 MiB
constexpr uint64_t kPhysicalUnit = 0x10000;    // 64 KiB

struct vm_state {
    host_rwlock lock;     // the area table and the bump pointer
    uint32_t bump_ptr;
};

vm_state s_vm_areas{{}, SYS_VM_BASE};

struct vm_hold {
    vm_hold() { host_rwlock_lock_exclusive(&s_vm_areas.lock); }
    ~vm_hold() { host_rwlock_unlock_exclusive(&s_vm_areas.lock); }
    vm_hold(const vm_hold&) = delete;
    vm_hold& operator=(const vm_hold&) = delete;
};

// The area in use at exactly `ea` (the caller holds the lock), or null.
sys_vm_map* area_at(uint32_t ea)
{
    for (sys_vm_map& m : g_sys_vm_maps)
        if (m.in_use && m.addr == ea)
            return &m;
    return nullptr;
}

// The area at r3 and a physical size r4 that is a non-zero multiple of 64 KiB.
sys_vm_map* area_and_size(ppu_context* ctx, uint64_t* size)
{
    sys_vm_map* m = area_at(lo32(ctx->gpr[3]));
    *size = ctx->gpr[4];
    if (!m || *size == 0 || *size % kPhysicalUnit != 0)
        return nullptr;
    return m;
}

} // namespace

bool sys_vm_area_contains(uint32_t ea)
{
    host_rwlock_lock_shared(&s_vm_areas.lock);
    bool inside = false;
    for (const sys_vm_map& m : g_sys_vm_maps)
        if (m.in_use && ea >= m.addr && ea - m.addr < m.vsize) {
            inside = true;
            break;
        }
    host_rwlock_unlock_shared(&s_vm_areas.lock);
    return inside;
}

int64_t sys_vm_memory_map(ppu_context* ctx)
{
    const uint64_t vsize = ctx->gpr[3];
    const uint64_t psize = ctx->gpr[4];
    if (vsize == 0 || vsize % kVirtualUnit != 0)
        return lv2_error(LV2_EINVAL);
    if (psize == 0 || psize % kPhysicalUnit != 0 || vsize > kVirtualMax)
        return lv2_error(LV2_EINVAL);
    uint32_t addr;
    {
        vm_hold hold;
        addr = s_vm_areas.bump_ptr;
        if (addr + vsize > SYS_VM_END)
            return lv2_error(LV2_ENOMEM);
        const int32_t slot = lv2_lowest_free_slot(SYS_VM_AREAS, [](uint32_t s) { return g_sys_vm_maps[s].in_use != 0; });
        if (slot < 0)
            return lv2_error(LV2_ENOMEM);
        if (!sys_memory_commit(addr, vsize))
            return lv2_error(LV2_ENOMEM);
        s_vm_areas.bump_ptr = static_cast<uint32_t>(addr + vsize);
        g_sys_vm_maps[slot] = {1, addr, static_cast<uint32_t>(vsize), lo32(psize)};
    }
    lv2_store_id(lo32(ctx->gpr[8]), addr);
    host_log(lv2_log_sys_vm, "memory_map(vsize=0x%X, psize=0x%X) -> 0x%08X\n", static_cast<unsigned>(vsize),
             lo32(psize), addr);
    return 0;
}

int64_t sys_vm_unmap(ppu_context* ctx)
{
    const uint32_t ea = lo32(ctx->gpr[3]);
    {
        vm_hold hold;
        sys_vm_map* m = area_at(ea);
        if (!m)
            return lv2_error(LV2_EINVAL);
        *m = {};
    }
    host_log(lv2_log_sys_vm, "unmap(0x%08X)\n", ea);
    return 0;
}

int64_t sys_vm_append_memory(ppu_context* ctx)
{
    vm_hold hold;
    uint64_t size;
    sys_vm_map* m = area_and_size(ctx, &size);
    if (!m)
        return lv2_error(LV2_EINVAL);
    m->psize += lo32(size);
    return 0;
}

int64_t sys_vm_return_memory(ppu_context* ctx)
{
    vm_hold hold;
    uint64_t size;
    sys_vm_map* m = area_and_size(ctx, &size);
    if (!m || m->psize < size)
        return lv2_error(LV2_EINVAL);
    m->psize -= lo32(size);
    return 0;
}

int64_t sys_vm_advisory_nop(ppu_context*)
{
    return 0;
}

namespace {

// No area mapped yet: start-up, or a test between runs.
void vm_areas_reset()
{
    vm_hold hold;
    std::memset(g_sys_vm_maps, 0, sizeof g_sys_vm_maps);
    s_vm_areas.bump_ptr = SYS_VM_BASE;
}

} // namespace

HOST_STATE_UNIT(sys_vm, host_floor::lv2, vm_areas_reset);

void sys_vm_init(lv2_syscall_fn* table)
{
    table[300] = sys_vm_memory_map;
    table[313] = sys_vm_memory_map;
    table[301] = sys_vm_unmap;
    table[302] = sys_vm_append_memory;
    table[303] = sys_vm_return_memory;
    for (uint32_t n = 304; n <= 310; ++n)
        table[n] = sys_vm_advisory_nop;
}
