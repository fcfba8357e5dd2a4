#pragma once
// Shared by the files of the thread table: the table lock, record lookups and
// the trace of thread names.

#include "runtime/ppu/ppu_thread.h"

#include <cstdint>

void ppu_thread_lock();
void ppu_thread_unlock();

// The record of thread tid when tid lies in 1 to 64 and the record is in use;
// null otherwise. Call under the table lock.
ppu_thread_record* ppu_thread_in_use(uint64_t tid);
// The record whose context ctx is, or null when ctx lies outside the table.
// Inline: every import and system call stamps its thread's record.
inline ppu_thread_record* ppu_thread_record_of_ctx(const ppu_context* ctx)
{
    const auto p = reinterpret_cast<uintptr_t>(ctx);
    const auto lo = reinterpret_cast<uintptr_t>(&g_ppu_threads[0]);
    const auto hi = reinterpret_cast<uintptr_t>(&g_ppu_threads[PPU_THREAD_MAX]);
    if (p < lo || p >= hi)
        return nullptr;
    ppu_thread_record* r = &g_ppu_threads[(p - lo) / sizeof(ppu_thread_record)];
    return &r->ctx == ctx ? r : nullptr;
}

// Enters a thread's name into the frame trace when the trace records.
void ppu_thread_trace_name(uint64_t tid, const char* name);

// Closes the guard page below the stack at stack_base; a touch of it is reported
// as that thread's stack overflow and then ends the process as a crash.
void ppu_stack_guard_arm(uint32_t stack_base);
// Opens every guard page in the stack area [start, end) again (tests' reset).
void ppu_stack_guard_open_all(uint32_t start, uint32_t end);

