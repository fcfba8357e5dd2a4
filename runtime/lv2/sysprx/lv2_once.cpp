// sys_ppu_thread_once: runs a guest initialiser once per control word.
//
// The control word is tested and set under g_slot_lock, and the initialiser
// runs outside it. While it runs, the control has an in-progress record here;
// callers on other threads that find the word set and the record present sleep
// on s_once_done until the record goes. Records come in blocks: the first is
// static, further ones are chained on when every record is taken (nested
// once-calls on many threads), so every running initialiser has one. The
// initialiser's own thread calling again on the same control (a recursive
// once) returns at once: waiting for itself would never end.
#include "runtime/lv2/sysprx/lv2_once.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_cond.h"
#include "runtime/host/host_rwlock.h"
#include "runtime/host/host_thread.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/lv2/sysprx/lv2_slot_lock.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/vm/vm.h"

#include <atomic>
#include <cstdio>
#include <new>

namespace {

constexpr uint32_t ONCE_BLOCK = 256;   // records per block
constexpr uint32_t ONCE_LOG_RUNS = 8;

struct once_run {
    uint32_t ctrl;     // 0 = free
    uint64_t runner;   // host thread id running the initialiser
};

struct once_block {
    once_run runs[ONCE_BLOCK];
    once_block* next;
};

// Guarded by g_slot_lock; blocks once chained stay for the process.
once_block s_once_first{};
host_cond s_once_done{};
host_log_first s_once_runs{ONCE_LOG_RUNS};

once_run* running_record(uint32_t ctrl)
{
    for (once_block* b = &s_once_first; b; b = b->next)
        for (once_run& r : b->runs)
            if (r.ctrl == ctrl)
                return &r;
    return nullptr;
}

// A free record, chaining a new block on when every one is taken; null only
// when the host is out of memory.
once_run* claim_record()
{
    if (once_run* r = running_record(0))
        return r;
    once_block* last = &s_once_first;
    while (last->next)
        last = last->next;
    last->next = new (std::nothrow) once_block{};
    return last->next ? &last->next->runs[0] : nullptr;
}

// Ends the in-progress record also when the initialiser leaves by unwinding
// (a guest thread exit inside it).
struct once_record_hold {
    once_run* run;
    ~once_record_hold()
    {
        if (!run)
            return;
        host_rwlock_lock_exclusive(&g_slot_lock);
        run->ctrl = 0;
        run->runner = 0;
        host_rwlock_unlock_exclusive(&g_slot_lock);
        host_cond_broadcast(&s_once_done);
    }
};

} // namespace

uint64_t sys_ppu_thread_once(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t c = static_cast<uint32_t>(r3);
    const uint32_t f = static_cast<uint32_t>(r4);
    if (c == 0)
        return LV2_EINVAL;
    const uint64_t me = host_thread_current_id();
    once_run* run = nullptr;
    bool set = false;
    host_rwlock_lock_exclusive(&g_slot_lock);
    if (vm_read32(c) == 0) {
        vm_rt::vm_write32(c, 1);
        set = true;
        run = claim_record();
        if (run) {
            run->ctrl = c;
            run->runner = me;
        }
    } else {
        // Set by another call: wait while that call's initialiser still runs.
        for (once_run* r = running_record(c); r && r->runner != me; r = running_record(c))
            host_cond_wait_rw(&s_once_done, &g_slot_lock, -1);
    }
    host_rwlock_unlock_exclusive(&g_slot_lock);
    if (!set)
        return 0;
    if (!run) {
        host_log(lv2_log_sysprxforuser, "sys_ppu_thread_once: no memory for a record, 0x%08X not waited for\n", c);
        host_log_flush(host_log_stream::err);
    }
    once_record_hold hold{run};
    if (f && g_ps3_guest_caller) {
        if (s_once_runs.take()) {
            host_log(lv2_log_sysprxforuser_out, "sys_ppu_thread_once: running init 0x%08X (ctrl 0x%08X)\n", f, c);
            host_log_flush(host_log_stream::out);
        }
        g_ps3_guest_caller(f, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    return 0;
}

namespace {

// No run recorded: start-up, or a test between runs.
void once_runs_reset()
{
    host_rwlock_lock_exclusive(&g_slot_lock);
    for (once_block* b = &s_once_first; b; b = b->next)
        for (once_run& r : b->runs)
            r = once_run{};
    host_rwlock_unlock_exclusive(&g_slot_lock);
    s_once_runs.reset();
}

} // namespace

HOST_STATE_UNIT(lv2_once, host_floor::lv2, once_runs_reset);
