// The thread table itself: the 64 records, the guest stack allocator, the
// table lock and the record lookups. The life of a thread (ppu_thread.cpp), its
// queries (ppu_thread_info.cpp), the profilers' view (ppu_thread_prof.cpp) and
// the stack guards all build on these and on nothing of each other.
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_thread_internal.h"

#include <atomic>

ppu_thread_record g_ppu_threads[PPU_THREAD_MAX];
ppu_stack_alloc g_vm_stack_alloc{PPU_THREAD_STACK_BASE, PPU_THREAD_STACK_LIMIT};

namespace {
// Zero is a valid unlocked section, so the lock needs no creation step.
host_critical_section s_table_lock;
} // namespace

// The records and the allocator are the thread table's, whose unit
// (ppu_thread.cpp) clears them; the lock is unlocked whenever no call is inside.
HOST_STATE_NONE(ppu_thread_table, "the records and the stack allocator are reset by the thread table's unit");

uint32_t ppu_thread_stack_cursor()
{
    return std::atomic_ref<uint32_t>(g_vm_stack_alloc.cursor).load(std::memory_order_acquire);
}

void ppu_thread_lock()
{
    host_cs_enter(&s_table_lock);
}

void ppu_thread_unlock()
{
    host_cs_leave(&s_table_lock);
}

ppu_thread_record* ppu_thread_in_use(uint64_t tid)
{
    if (tid < 1 || tid > PPU_THREAD_MAX)
        return nullptr;
    ppu_thread_record* r = &g_ppu_threads[tid - 1];
    return r->state.load(std::memory_order_relaxed) != PPU_THREAD_FREE ? r : nullptr;
}
