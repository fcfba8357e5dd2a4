#include "runtime/lv2/kernel/lv2_syscall_pending.h"

#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/ppu/ppu_syscall_table.h"

#include <atomic>
#include <cstdio>

namespace {

struct pending_slot {
    std::atomic<lv2_syscall_fn> fn;     // what was installed, null when nothing
    std::atomic<const char*> name;
    std::atomic<uint32_t> calls;
};

struct pending_state {
    pending_slot slots[LV2_SYSCALL_COUNT];
};

// Static storage starts zeroed, so a number never installed has a null function and name.
pending_state s_pending;

void note(lv2_syscall_fn* table, uint32_t num, lv2_syscall_fn fn, const char* name)
{
    if (num >= LV2_SYSCALL_COUNT)
        return;
    table[num] = fn;
    s_pending.slots[num].name.store(name, std::memory_order_relaxed);
    // Stored last with release, so that lv2_pending_holds, once it sees fn, also sees the table
    // entry written above.
    s_pending.slots[num].fn.store(fn, std::memory_order_release);
}

} // namespace

void lv2_pending_install(lv2_syscall_fn* table, const lv2_pending_row* rows, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        note(table, rows[i].num, lv2_pending_syscall, rows[i].name);
}

void lv2_pending_install_fn(lv2_syscall_fn* table, uint32_t num, lv2_syscall_fn fn, const char* name)
{
    note(table, num, fn, name);
}

int64_t lv2_pending_syscall(ppu_context* ctx)
{
    const uint32_t num = lv2_syscall_number(ctx);
    return lv2_pending_answer(num, lv2_pending_name(num));
}

int64_t lv2_pending_answer(uint32_t num, const char* name)
{
    if (num >= LV2_SYSCALL_COUNT)
        return 0;
    // fetch_add returns the old count, so of several threads making the first call at once only
    // one logs.
    if (s_pending.slots[num].calls.fetch_add(1, std::memory_order_relaxed) == 0)
        host_log(lv2_log_lv2, "%s (syscall %u) is not implemented yet -- answering 0\n", name ? name : "?",
                 num);
    return 0;
}

bool lv2_pending_holds(const lv2_syscall_fn* table, uint32_t num)
{
    if (num >= LV2_SYSCALL_COUNT)
        return false;
    lv2_syscall_fn fn = s_pending.slots[num].fn.load(std::memory_order_acquire);
    // A registrar that later overwrites the slot makes the two differ, and lv2_syscall_coverage
    // then reports 2 instead of 1.
    return fn && table[num] == fn;
}

const char* lv2_pending_name(uint32_t num)
{
    return num < LV2_SYSCALL_COUNT ? s_pending.slots[num].name.load(std::memory_order_relaxed) : nullptr;
}

uint32_t lv2_pending_calls(uint32_t num)
{
    return num < LV2_SYSCALL_COUNT ? s_pending.slots[num].calls.load(std::memory_order_relaxed) : 0;
}

namespace {

// No call counted or logged yet.
void pending_counts_reset()
{
    for (pending_slot& s : s_pending.slots)
        s.calls.store(0);
}

} // namespace

HOST_STATE_UNIT(lv2_syscall_pending, host_floor::lv2, pending_counts_reset);
