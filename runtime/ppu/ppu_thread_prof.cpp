// What the profilers and the blocking calls learn from the thread table: the
// blocked flag, the profiling stamp, a thread's host CPU time and per-record
// snapshots. The stamp and the flag are written by their own thread without
// the table lock.
#include "runtime/host/host_thread.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_thread_internal.h"

#include <atomic>
#include <cstring>

namespace {

// A stamp is a guest pc with the top bit set, or a host address (below 2^63)
// whose translated function is looked up when the stamp is read; 0 is none.
constexpr uint64_t kGuestStamp = 1ull << 63;

// The stamp of contexts outside the table (the primary thread, host threads
// that call guest code).
std::atomic<uint64_t> s_prof_main_stamp{0};

uint32_t stamp_pc(uint64_t stamp)
{
    if (stamp & kGuestStamp)
        return static_cast<uint32_t>(stamp);
    return stamp ? ppu_prof_resolve_host(static_cast<uintptr_t>(stamp)) : 0;
}

void stamp(ppu_context* ctx, uint64_t v)
{
    if (ppu_thread_record* r = ppu_thread_record_of_ctx(ctx))
        r->prof_stamp.store(v, std::memory_order_relaxed);
    else
        s_prof_main_stamp.store(v, std::memory_order_relaxed);
}

} // namespace

void ppu_thread_note_block(uint64_t tid)
{
    if (tid < 1 || tid > PPU_THREAD_MAX)
        return;
    std::atomic<int32_t>& blocked = g_ppu_threads[tid - 1].blocked;
    if (!blocked.load(std::memory_order_relaxed))
        blocked.store(1, std::memory_order_release);
}

void ppu_prof_stamp(ppu_context* ctx, uint32_t pc)
{
    stamp(ctx, pc ? kGuestStamp | pc : 0);
}

void ppu_prof_stamp_host(ppu_context* ctx, uintptr_t host)
{
    stamp(ctx, host);
}

uint32_t ppu_thread_prof_pc(uint64_t tid)
{
    if (tid < 2 || tid > PPU_THREAD_MAX)
        return 0;
    const ppu_thread_record& r = g_ppu_threads[tid - 1];
    if (r.state.load(std::memory_order_acquire) == PPU_THREAD_FREE)
        return 0;
    return stamp_pc(r.prof_stamp.load(std::memory_order_relaxed));
}

uint64_t ppu_thread_cpu_us(uint64_t tid)
{
    if (tid < 2 || tid > PPU_THREAD_MAX)
        return 0;
    ppu_thread_lock();
    const ppu_thread_record* r = ppu_thread_in_use(tid);
    // The handle stays open while the lock is held.
    const uint64_t us = r && r->host ? host_thread_cpu_us(r->host) : 0;
    ppu_thread_unlock();
    return us;
}

int ppu_prof_snapshot(uint32_t index, uint64_t* tid, uint32_t* pc, char* name)
{
    if (index >= PPU_THREAD_MAX)
        return 0;
    ppu_thread_lock();
    const ppu_thread_record& r = g_ppu_threads[index];
    int found = 0;
    if (r.state.load(std::memory_order_relaxed) != PPU_THREAD_FREE) {
        const uint32_t stamped = stamp_pc(r.prof_stamp.load(std::memory_order_relaxed));
        *tid = uint64_t(index) + 1;
        *pc = stamped ? stamped : static_cast<uint32_t>(r.ctx.cia);
        std::memcpy(name, r.name, PPU_THREAD_NAME_CHARS);
        found = 1;
    } else if (index == 0) {
        *tid = 1;
        *pc = stamp_pc(s_prof_main_stamp.load(std::memory_order_relaxed));
        std::memset(name, 0, PPU_THREAD_NAME_CHARS);
        std::memcpy(name, "main", 4);
        found = *pc != 0;
    }
    ppu_thread_unlock();
    return found;
}

namespace {

void prof_reset()
{
    s_prof_main_stamp.store(0, std::memory_order_relaxed);
}

} // namespace

HOST_STATE_UNIT(ppu_thread_prof, host_floor::ppu, prof_reset);
