// Mapped memory (system calls 330 to 342 and the front end's 337): address
// reservations handed out from a bump pointer that steps over the loaded image,
// the guest heap, the audio port area and the virtual-memory window, memory
// objects mapped inside them at 1 MiB steps with the sizes recorded for their
// IDs, and shared-memory objects.
#include "runtime/lv2/kernel/sys_memory_mapper.h"

#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/lv2/kernel/sys_memory.h"
#include "runtime/lv2/kernel/sys_memory_internal.h"
#include "runtime/lv2/kernel/sys_vm.h"
#include "runtime/ppu/ppu_loader.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>
#include <cstring>

// Gives out guest address ranges from a pointer that moves only upwards between resets.
// sys_mmapper_allocate_address records a range as a reservation, and sys_mmapper_search_and_map
// then takes 1 MiB steps out of it, so the reservation has to exist first.
// sys_mmapper_allocate_memory draws on the same pointer without making a reservation. Shared
// objects work the other way round: creating one stores its size, and mapping it puts it at an
// address the guest names. g_bump_lock guards the pointer and reservations, a second lock the
// shared objects, while recorded sizes are separate atomics.
sys_mmapper_shared_obj g_sys_mmapper_shared[SYS_MMAPPER_SHARED];

namespace {

constexpr uint64_t kMapStep = 0x100000;        // search-and-map granularity
constexpr uint64_t kCommitUnit = 0x1000;
constexpr uint32_t kInjectSize = 0x01000000;
constexpr uint32_t kAllocateLogLines = 4;
constexpr uint32_t kDefaultObjectSize = 0x100000;   // 337 for an ID without a recorded size

// Covers [base, end), with the cursor between the two. Space below the cursor is not handed out
// again.
struct mapper_reservation {
    uint32_t base;     // 0 = free
    uint32_t end;
    uint32_t cursor;   // where the next search-and-map starts
};

// A window of the mapped region that is never handed out.
struct mapper_window {
    uint64_t lo;
    uint64_t hi;
};

// Keep these in ascending order: mapper_address walks them once per round and raises its next
// start as it goes.
constexpr mapper_window k_windows[] = {
    {VM_HEAP_BASE, VM_AUDIO_PORT_BASE},          // guest heap
    {VM_AUDIO_PORT_BASE, 0x59000000},            // audio ports
    {VM_VM_AREA_BASE, SYS_VM_END},               // virtual-memory areas
};

// The two locks are not held together by the functions here. The block sizes need neither, as each
// is a single value read and written on its own.
struct mapper_state {
    mapper_reservation reservations[SYS_MMAPPER_RESERVATIONS];   // under g_bump_lock
    uint32_t bump_ptr = VM_MAPPED_BASE;                          // under g_bump_lock
    host_rwlock shared_lock;                                     // the shared-memory table
    host_log_first allocate_lines{kAllocateLogLines};
    std::atomic<uint32_t> block_sizes[SYS_MMAPPER_BLOCK_IDS];    // by ID - SYS_MMAPPER_BLOCK_ID_BASE
};

mapper_state s_map{};

bool power_of_two(uint64_t v)
{
    // Clearing the lowest set bit leaves 0 only for a single-bit value: 0x10000 passes, while
    // 0x18000 leaves 0x10000 and fails. The mask in sys_memory_round_up works only for such
    // alignments.
    return v != 0 && (v & (v - 1)) == 0;
}

// Scope guard like the one for user memory, but told which lock to take, since this code has two.
struct exclusive {
    explicit exclusive(host_rwlock* l) : lock(l) { host_rwlock_lock_exclusive(lock); }
    ~exclusive() { host_rwlock_unlock_exclusive(lock); }
    exclusive(const exclusive&) = delete;
    exclusive& operator=(const exclusive&) = delete;
    host_rwlock* lock;
};

void forget_block_sizes()
{
    for (std::atomic<uint32_t>& size : s_map.block_sizes)
        size.store(0, std::memory_order_relaxed);
}

int32_t free_reservation_locked()
{
    return lv2_lowest_free_slot(SYS_MMAPPER_RESERVATIONS,
                                [](uint32_t s) { return s_map.reservations[s].base != 0; });
}

// No reservation, memory object or shared object yet: start-up, or a test
// between runs.
void mapper_reset()
{
    {
        // This hold ends before the shared lock is taken, so the reset does not nest the locks.
        exclusive hold(&g_bump_lock);
        std::memset(s_map.reservations, 0, sizeof s_map.reservations);
        s_map.bump_ptr = VM_MAPPED_BASE;
    }
    s_map.allocate_lines.reset();
    forget_block_sizes();
    exclusive hold(&s_map.shared_lock);
    std::memset(g_sys_mmapper_shared, 0, sizeof g_sys_mmapper_shared);
}

} // namespace

HOST_STATE_UNIT(sys_memory_mapper, host_floor::lv2, mapper_reset);

// Call with g_bump_lock held. Both start and length are rounded to the alignment: from a pointer
// at 0x30010000, a size of 0x180000 aligned to 0x100000 takes 0x30100000 to 0x30300000 if nothing
// is in the way. The gap below is not used later. An answer of 0 means failure and leaves the
// pointer where it was.
uint32_t mapper_address(uint64_t size, uint64_t alignment)
{
    if (!power_of_two(alignment) || size == 0)
        return 0;
    const uint64_t d = sys_memory_round_up(size, alignment);
    const uint64_t inject = ppu_hle_inject_base;
    uint64_t cursor = s_map.bump_ptr;
    uint64_t start;
    uint64_t end;
    for (;;) {
        start = sys_memory_round_up(cursor, alignment);
        end = start + d;
        // As in user memory, next is the furthest end of what the candidate touches. A range that
        // reaches only the heap window moves to the start of the audio window, and the following
        // round moves it on to 0x59000000.
        uint64_t next = ppu_image_overlap_end(start, end);
        // Ascending, each against this round's end; windows wholly below start are behind us.
        for (const mapper_window& w : k_windows)
            if (w.hi > start && next <= w.hi && end > w.lo)
                next = w.hi;
        if (start < inject + kInjectSize && next < inject + kInjectSize && end > inject)
            next = inject + kInjectSize;
        // The second test stops the search once it has climbed past the guest space.
        if (next <= start || start > VM_GUEST_SPACE)
            break;
        cursor = next;
    }
    if (end > SYS_MMAPPER_END)
        return 0;
    if (!sys_memory_commit(start, sys_memory_round_up(d, kCommitUnit)))
        return 0;
    // Moved only after the commit succeeded, so a failed request uses up no addresses.
    s_map.bump_ptr = static_cast<uint32_t>(end);
    return static_cast<uint32_t>(start);
}

int64_t sys_mmapper_allocate_address(ppu_context* ctx)
{
    const uint64_t size = ctx->gpr[3];
    uint64_t alignment = ctx->gpr[5];
    if (alignment >= 0x100000000ull)
        return lv2_error(LV2_EINVAL);
    // An alignment of 0 selects 64 KiB and must be replaced before the power-of-two test, which
    // refuses 0.
    if (alignment == 0)
        alignment = 0x10000;
    if (!power_of_two(alignment) || size == 0 || size > 0xFFFFFFFFull)
        return lv2_error(LV2_EINVAL);
    uint32_t addr;
    {
        exclusive hold(&g_bump_lock);
        // The slot is found before the address is taken; otherwise a full table would still use up
        // address space.
        const int32_t slot = free_reservation_locked();
        if (slot < 0)
            return lv2_error(LV2_ENOMEM);
        addr = mapper_address(size, alignment);
        if (addr == 0)
            return lv2_error(LV2_ENOMEM);
        // The pointer was just moved to the end of this range, and the lock is still held, so it
        // serves as the reservation's end.
        s_map.reservations[slot] = {addr, s_map.bump_ptr, addr};
    }
    lv2_store_id(lo32(ctx->gpr[6]), addr);
    return 0;
}

// A start of 0 picks the first reservation in the table, and a full one answers LV2_ENOMEM without
// trying the next. On failure *addr is left unwritten.
int32_t sys_mmapper_search_map_address(uint32_t start, uint32_t size, uint32_t* addr)
{
    if (!addr || size == 0)
        return static_cast<int32_t>(LV2_EINVAL);
    exclusive hold(&g_bump_lock);
    mapper_reservation* r = nullptr;
    for (mapper_reservation& c : s_map.reservations) {
        if (c.base == 0)
            continue;
        if (start == 0 || (start >= c.base && start < c.end)) {
            r = &c;
            break;
        }
    }
    if (!r)
        return static_cast<int32_t>(LV2_EINVAL);
    // Begins at the later of start and cursor. With the cursor at 0x30000000, a start of
    // 0x30080000 and a size of 0x10000, the object goes to 0x30100000 and the cursor to
    // 0x30200000. The 64-bit sums keep the end check from wrapping.
    const uint64_t at = sys_memory_round_up(start > r->cursor ? start : r->cursor, kMapStep);
    const uint64_t cursor = at + sys_memory_round_up(size, kMapStep);
    if (cursor > r->end)
        return static_cast<int32_t>(LV2_ENOMEM);
    // Only the object's own 4 KiB pages are committed, although the cursor advances by whole 1 MiB
    // steps.
    if (!sys_memory_commit(at, sys_memory_round_up(size, kCommitUnit)))
        return static_cast<int32_t>(LV2_ENOMEM);
    r->cursor = static_cast<uint32_t>(cursor);
    *addr = static_cast<uint32_t>(at);
    return 0;
}

int64_t sys_mmapper_search_and_map(ppu_context* ctx)
{
    uint32_t size = sys_mmapper_block_size(lo32(ctx->gpr[4]));
    // A recorded size of 0 and an ID outside the table look the same here, and both get 1 MiB.
    if (size == 0)
        size = kDefaultObjectSize;
    uint32_t addr = 0;
    const int32_t rc = sys_mmapper_search_map_address(lo32(ctx->gpr[3]), size, &addr);
    // With a null output pointer the call still succeeds and the cursor has moved, but the address
    // is not reported.
    if (rc == 0)
        if (const uint32_t out = lo32(ctx->gpr[6]))
            vm_write32(out, addr);
    return rc;
}

uint32_t sys_mmapper_block_size(uint32_t id)
{
    // An ID below the base wraps to a huge unsigned index, so the one comparison refuses IDs on
    // both sides of the table.
    const uint32_t i = id - SYS_MMAPPER_BLOCK_ID_BASE;
    return i < SYS_MMAPPER_BLOCK_IDS ? s_map.block_sizes[i].load(std::memory_order_relaxed) : 0;
}

void sys_mmapper_block_size_record(uint32_t id, uint32_t size)
{
    const uint32_t i = id - SYS_MMAPPER_BLOCK_ID_BASE;
    // An ID outside the table is ignored, and recording 0 has the same effect as forgetting the
    // size.
    if (i < SYS_MMAPPER_BLOCK_IDS)
        s_map.block_sizes[i].store(size, std::memory_order_relaxed);
}

int64_t sys_mmapper_free_address(ppu_context*)
{
    // Reservations are never given back.
    return 0;
}

int64_t sys_mmapper_allocate_memory(ppu_context* ctx)
{
    const uint64_t size = ctx->gpr[4];
    if (size == 0)
        return lv2_error(LV2_EINVAL);
    uint32_t addr;
    {
        exclusive hold(&g_bump_lock);
        // Takes the range straight from the pointer with 4 KiB alignment and uses no reservation
        // slot, so search-and-map does not place anything inside it.
        addr = mapper_address(size, kCommitUnit);
    }
    if (addr == 0)
        return lv2_error(LV2_ENOMEM);
    // The address is the memory object's ID.
    lv2_store_id(lo32(ctx->gpr[3]), addr);
    // Only the first few allocations are logged, until a reset starts the count again.
    if (s_map.allocate_lines.take())
        host_log(lv2_log_sys_memory, "mmapper_allocate_memory size=0x%X -> 0x%08X\n",
                 static_cast<unsigned>(size), addr);
    return 0;
}

int64_t sys_mmapper_allocate_memory_from_container(ppu_context*)
{
    return 0;
}

int64_t sys_mmapper_allocate_shared_memory(ppu_context* ctx)
{
    int32_t slot;
    {
        exclusive hold(&s_map.shared_lock);
        slot = lv2_lowest_free_slot(SYS_MMAPPER_SHARED, [](uint32_t s) { return g_sys_mmapper_shared[s].in_use != 0; });
        if (slot < 0)
            return lv2_error(LV2_EAGAIN);
        // The size is kept in whole 4 KiB pages, so 0x1801 is stored as 0x2000. Mapping later
        // checks, commits and clears this rounded size.
        const uint32_t size = static_cast<uint32_t>(sys_memory_round_up(lo32(ctx->gpr[4]), kCommitUnit));
        g_sys_mmapper_shared[slot] = {1, size, 0, ctx->gpr[3]};
    }
    lv2_store_id(lo32(ctx->gpr[6]), lv2_id_of_slot(static_cast<uint32_t>(slot)));
    return 0;
}

int64_t sys_mmapper_map_shared_memory(ppu_context* ctx)
{
    const uint32_t ea = lo32(ctx->gpr[3]);
    exclusive hold(&s_map.shared_lock);
    const int32_t slot = lv2_slot_of_id(lo32(ctx->gpr[4]), SYS_MMAPPER_SHARED,
                                        [](uint32_t s) { return g_sys_mmapper_shared[s].in_use != 0; });
    if (slot < 0)
        return lv2_error(LV2_ESRCH);
    sys_mmapper_shared_obj& o = g_sys_mmapper_shared[slot];
    // Tested apart from the range so that a guest space that does not exist answers LV2_EFAULT and
    // a bad address LV2_EINVAL.
    if (!vm_base)
        return lv2_error(LV2_EFAULT);
    // The guest chooses the address: a range leaving the guest space is refused
    // before anything is written.
    uint8_t* p = vm_span(ea, o.size);
    if (!p)
        return lv2_error(LV2_EINVAL);
    if (!sys_memory_commit(ea, o.size))
        return lv2_error(LV2_ENOMEM);
    // The object remembers just its latest address. Mapping clears the target range each time, so
    // contents are not carried over from an earlier mapping.
    o.addr = ea;
    std::memset(p, 0, o.size);
    return 0;
}
