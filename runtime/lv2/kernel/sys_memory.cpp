// User memory and memory containers (system calls 324, 325, 343, 348 to 351)
// and the registrar of the memory calls.
#include "runtime/lv2/kernel/sys_memory.h"

#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/lv2/kernel/lv2_syscall_pending.h"
#include "runtime/lv2/kernel/sys_memory_internal.h"
#include "runtime/lv2/kernel/sys_memory_mapper.h"
#include "runtime/ppu/ppu_loader.h"
#include "runtime/ppu/ppu_syscall.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>
#include <cstring>

// Hands out ranges of guest user memory and keeps the accounts for them. An allocation passes the
// budget check, the container check and the slot search, is placed by first fit, committed and
// zeroed, and only then entered in the allocation table and the sums. A free finds the address in
// that table and takes the same amounts back out. Both tables and the running total are used under
// g_bump_lock, which the mapped-memory calls share. A container owns no addresses, just a limit
// and a use count.
sys_mem_alloc g_sys_mem_allocs[SYS_MEMORY_ALLOCS];
sys_mem_container g_sys_mem_containers[SYS_MEMORY_CONTAINERS];
host_rwlock g_bump_lock{};

namespace {

constexpr uint32_t kInjectSize = 0x01000000;   // the runtime-owned area after ppu_hle_inject_base

// The total is the sum of the sizes in g_sys_mem_allocs and changes in the same lock hold as the
// table. It stays at or below SYS_MEMORY_BUDGET, so budget minus total cannot wrap.
struct memory_state {
    uint32_t total_allocated;   // under g_bump_lock
};

memory_state s_mem{0};

// Holds g_bump_lock for one scope, so the early returns in the handlers release it too.
struct exclusive {
    exclusive() { host_rwlock_lock_exclusive(&g_bump_lock); }
    ~exclusive() { host_rwlock_unlock_exclusive(&g_bump_lock); }
    exclusive(const exclusive&) = delete;
    exclusive& operator=(const exclusive&) = delete;
};

// Call with g_bump_lock held and drop the pointer before releasing it: a destroy clears the entry
// in place, and a later create can fill the same slot again.
sys_mem_container* container_of_id(uint32_t cid)
{
    const int32_t slot = lv2_slot_of_id(cid, SYS_MEMORY_CONTAINERS,
                                        [](uint32_t s) { return g_sys_mem_containers[s].in_use != 0; });
    return slot < 0 ? nullptr : &g_sys_mem_containers[slot];
}

// Stores `count` big-endian words at guest address `out`; false, with nothing
// written, when they would leave the guest space.
bool store_words(uint32_t out, const uint32_t* words, uint32_t count)
{
    uint8_t* p = vm_span(out, 4ull * count);
    if (!p)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        vm_put_be32(p + 4 * i, words[i]);
    return true;
}

// First fit from the bottom of user memory: the lowest page-aligned start whose
// range touches neither the image, the runtime-owned area, the thread TLS
// window nor an allocation. 0 when the range would end above user memory.
uint32_t place_locked(uint64_t size, uint64_t page)
{
    const uint64_t inject = ppu_hle_inject_base;
    uint64_t cursor = SYS_MEMORY_USER_BASE;
    for (;;) {
        // Rounding comes first in each round because an obstacle may end off the page grid. With 1
        // MiB pages, a 64 KiB allocation at 0x10000000 moves the cursor to 0x10010000, and the
        // next start tried is 0x10100000.
        const uint64_t start = sys_memory_round_up(cursor, page);
        const uint64_t end = start + size;
        if (end > SYS_MEMORY_USER_END)
            return 0;
        // From here on, next collects the furthest end among the obstacles this candidate touches.
        // Each test below may raise it but not lower it, so one round skips as far as it can.
        uint64_t next = ppu_image_overlap_end(start, end);
        if (start < inject + kInjectSize && end > inject && next < inject + kInjectSize)
            next = inject + kInjectSize;
        if (start < VM_THREAD_TLS_END && end > VM_THREAD_TLS_BASE && next <= VM_THREAD_TLS_END)
            next = VM_THREAD_TLS_END;
        for (const sys_mem_alloc& a : g_sys_mem_allocs) {
            const uint64_t a_end = uint64_t{a.addr} + a.size;
            if (a.in_use && a.addr < end && a_end > start && a_end > next)
                next = a_end;
        }
        // Nothing was in the way if next did not pass start. Otherwise the cursor moves strictly
        // upwards, so the loop ends at a gap or at the top of user memory.
        if (next <= start)
            return static_cast<uint32_t>(start);
        cursor = next;
    }
}

} // namespace

bool sys_memory_commit(uint64_t ea, uint64_t len)
{
    // The range check has to come first: the cast below would drop the high bits of an address
    // beyond 32 bits.
    if (!vm_span(ea, len))
        return false;
    vm_note_committed(static_cast<uint32_t>(ea), len);
    return true;
}

// Failures return before the tables or sums change, so there is nothing to undo on those paths.
uint32_t memory_allocate(uint64_t size, uint32_t flags, uint32_t cid, uint32_t out)
{
    if (size == 0 || size > 0xFFFFFFFFull)
        return LV2_EINVAL;
    const uint64_t page = (flags & SYS_MEMORY_PAGE_1M_FLAG) ? SYS_MEMORY_PAGE_1M : SYS_MEMORY_PAGE_64K;
    size = sys_memory_round_up(size, page);
    // Rounding can push a size that passed the first check over 32 bits: 0xFFFFFFFF becomes
    // 0x100000000, which would be recorded as 0.
    if (size > 0xFFFFFFFFull)
        return LV2_EINVAL;

    uint32_t addr;
    {
        exclusive hold;
        // The rounded size is what counts. With 0x0D4F0000 in use, 0x10000 is left: a 1-byte
        // request with 64 KiB pages still fits, while one with 1 MiB pages answers LV2_ENOMEM.
        if (SYS_MEMORY_BUDGET - s_mem.total_allocated < size)
            return LV2_ENOMEM;
        sys_mem_container* c = nullptr;
        if (cid != 0) {
            // A container destroyed since the caller checked it is gone.
            c = container_of_id(cid);
            if (!c)
                return LV2_ESRCH;
            // The use count passed this check each time it grew, so it does not exceed the
            // capacity and the subtraction cannot wrap.
            if (c->capacity - c->used < size)
                return LV2_ENOMEM;
        }
        const int32_t slot = lv2_lowest_free_slot(SYS_MEMORY_ALLOCS,
                                                  [](uint32_t s) { return g_sys_mem_allocs[s].in_use != 0; });
        if (slot < 0)
            return LV2_ENOMEM;
        addr = place_locked(size, page);
        if (addr == 0)
            return LV2_ENOMEM;
        // The address is already a multiple of 64 KiB with either page size, so this equals addr
        // and the committed length equals size.
        const uint64_t commit_start = addr & ~(uint64_t{SYS_MEMORY_PAGE_64K} - 1);
        if (!sys_memory_commit(commit_start, addr + size - commit_start))
            return LV2_ENOMEM;
        // Freed ranges keep their old contents: a fresh allocation reads zero.
        std::memset(vm_base + addr, 0, size);
        // The entry, the total and the container's count must change together in this lock hold.
        // The free call later subtracts the size and container ID stored here.
        g_sys_mem_allocs[slot] = {1, addr, static_cast<uint32_t>(size), cid, static_cast<uint32_t>(page)};
        s_mem.total_allocated += static_cast<uint32_t>(size);
        if (c)
            c->used += static_cast<uint32_t>(size);
    }
    host_log(lv2_log_sys_memory, "allocate(size=0x%X, flags=0x%X, cid=%u) -> 0x%08X\n",
             static_cast<unsigned>(size), flags, cid, addr);
    lv2_store_id(out, addr);
    return LV2_OK;
}

// The size goes on with all 64 bits, so a value over 4 GiB is refused instead of being cut to a
// small one.
int64_t sys_memory_allocate(ppu_context* ctx)
{
    return lv2_error(memory_allocate(ctx->gpr[3], lo32(ctx->gpr[4]), 0, lo32(ctx->gpr[5])));
}

int64_t sys_memory_allocate_from_container(ppu_context* ctx)
{
    uint32_t cid = lo32(ctx->gpr[4]);
    if (cid == SYS_MEMORY_CONTAINER_DEFAULT) {
        cid = 0;
    } else {
        // An unknown ID is reported before the size is looked at. The hold ends with this block
        // because memory_allocate takes the lock itself, and it looks the ID up again for that
        // reason.
        exclusive hold;
        if (!container_of_id(cid))
            return lv2_error(LV2_ESRCH);
    }
    return lv2_error(memory_allocate(ctx->gpr[3], lo32(ctx->gpr[5]), cid, lo32(ctx->gpr[6])));
}

// Only the exact start address of an allocation is accepted; an address inside one finds no entry
// and answers LV2_EINVAL. Clearing the entry frees both the slot and the range for place_locked.
int64_t sys_memory_free(ppu_context* ctx)
{
    const uint32_t addr = lo32(ctx->gpr[3]);
    exclusive hold;
    for (sys_mem_alloc& a : g_sys_mem_allocs) {
        if (!a.in_use || a.addr != addr)
            continue;
        s_mem.total_allocated -= a.size;
        // The container may have been destroyed and its ID handed out again:
        // never count below zero.
        if (sys_mem_container* c = container_of_id(a.cid))
            c->used -= c->used < a.size ? c->used : a.size;
        a = {};
        return 0;
    }
    return lv2_error(LV2_EINVAL);
}

// An address outside the user allocations is not an error: it is reported with 64 KiB pages.
int64_t sys_memory_get_page_attribute(ppu_context* ctx)
{
    const uint32_t ea = lo32(ctx->gpr[3]);
    const uint32_t out = lo32(ctx->gpr[4]);
    uint32_t page = SYS_MEMORY_PAGE_64K;
    {
        exclusive hold;
        // Comparing the offset with the size avoids computing an end address that could wrap in 32
        // bits.
        for (const sys_mem_alloc& a : g_sys_mem_allocs)
            if (a.in_use && ea >= a.addr && ea - a.addr < a.size) {
                page = a.page_size;
                break;
            }
    }
    // Attribute 0x40000 and access right 8 as 64-bit values, the page size, a zero word.
    const uint32_t words[6] = {0, 0x00040000, 0, 8, page, 0};
    return out != 0 && !store_words(out, words, 6) ? lv2_error(LV2_EINVAL) : 0;
}

// The capacity is stored as passed and reserves nothing. Containers may add up to more than the
// budget, which is why memory_allocate tests both limits.
int64_t sys_memory_container_create(ppu_context* ctx)
{
    int32_t slot;
    {
        exclusive hold;
        slot = lv2_lowest_free_slot(SYS_MEMORY_CONTAINERS,
                                    [](uint32_t s) { return g_sys_mem_containers[s].in_use != 0; });
        if (slot < 0)
            return lv2_error(LV2_EAGAIN);
        g_sys_mem_containers[slot] = {1, lo32(ctx->gpr[4]), 0};
    }
    lv2_store_id(lo32(ctx->gpr[3]), lv2_id_of_slot(static_cast<uint32_t>(slot)));
    return 0;
}

int64_t sys_memory_container_destroy(ppu_context* ctx)
{
    exclusive hold;
    sys_mem_container* c = container_of_id(lo32(ctx->gpr[3]));
    if (!c)
        return lv2_error(LV2_ESRCH);
    // Allocations made from it stay and keep counting against the budget.
    *c = {};
    return 0;
}

// Answers two words, the total and what is left, taken in one lock hold so that they agree. For a
// real container the second word looks only at its own limit, so the budget may run out earlier.
int64_t sys_memory_container_get_size(ppu_context* ctx)
{
    const uint32_t out = lo32(ctx->gpr[3]);
    const uint32_t cid = lo32(ctx->gpr[4]);
    uint32_t words[2];
    {
        exclusive hold;
        if (cid == SYS_MEMORY_CONTAINER_DEFAULT) {
            words[0] = SYS_MEMORY_BUDGET;
            words[1] = SYS_MEMORY_BUDGET - s_mem.total_allocated;
        } else {
            const sys_mem_container* c = container_of_id(cid);
            if (!c)
                return lv2_error(LV2_ESRCH);
            words[0] = c->capacity;
            words[1] = c->capacity - c->used;
        }
    }
    return out != 0 && !store_words(out, words, 2) ? lv2_error(LV2_EINVAL) : 0;
}

namespace {

constexpr lv2_pending_row k_memory_pending[] = {
    // The front end answers 352 itself; the table's slot is never reached through sc.
    {352, "sys_memory_get_user_memory_size"},
};

} // namespace

namespace {

// No allocation or container yet: start-up, or a test between runs.
void memory_reset()
{
    // The table and the total are cleared in one hold, as a total without its entries could not be
    // freed again.
    exclusive hold;
    std::memset(g_sys_mem_allocs, 0, sizeof g_sys_mem_allocs);
    std::memset(g_sys_mem_containers, 0, sizeof g_sys_mem_containers);
    s_mem.total_allocated = 0;
}

} // namespace

HOST_STATE_UNIT(sys_memory, host_floor::lv2, memory_reset);

// The table is indexed by system-call number. The search-and-map handler gets no entry here; it
// reaches the front end through the call below.
void sys_memory_init(lv2_syscall_fn* table)
{
    ppu_syscall_set_mapper_calls({sys_mmapper_allocate_address, sys_mmapper_search_and_map});
    table[324] = sys_memory_container_create;
    table[325] = sys_memory_container_destroy;
    table[330] = sys_mmapper_allocate_address;
    table[331] = sys_mmapper_free_address;
    table[332] = sys_mmapper_allocate_shared_memory;
    table[334] = sys_mmapper_map_shared_memory;
    table[341] = sys_mmapper_allocate_memory;
    table[342] = sys_mmapper_allocate_memory_from_container;
    table[343] = sys_memory_container_get_size;
    table[348] = sys_memory_allocate;
    table[349] = sys_memory_free;
    table[350] = sys_memory_allocate_from_container;
    table[351] = sys_memory_get_page_attribute;
    lv2_pending_install(table, k_memory_pending);
}
