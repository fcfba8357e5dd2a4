#include "runtime/lv2/kernel/lv2_mutex.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_clock.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_time.h"

#include <climits>
#include <cstdio>
#include <cstring>

lv2_mutex g_sys_mutexes[LV2_MUTEX_COUNT];

namespace {

// A destroyed slot's waiter count: negative however many stale lockers count
// themselves in before they see it and back out.
constexpr int32_t kDestroyedBias = INT32_MIN;
constexpr uint32_t kRefusalLogs = 16;

// Serialises create and destroy; lock, try-lock and unlock never take it.
host_critical_section s_mtx_table_lock;

struct mutex_state {
    host_log_first refusal_lines{kRefusalLogs};   // the refused destroys' lines
};
mutex_state s_mtx;

// Counts the caller in as a waiter; false (and counted out again) when the
// mutex was destroyed after the caller looked it up.
bool enter_waiters(lv2_mutex* m)
{
    if (m->waiters.fetch_add(1, std::memory_order_seq_cst) >= 0)
        return true;
    m->waiters.fetch_sub(1, std::memory_order_seq_cst);
    return false;
}

void leave_waiters(lv2_mutex* m)
{
    m->waiters.fetch_sub(1, std::memory_order_seq_cst);
}

bool held_by(const lv2_mutex* m, uint64_t tid)
{
    return m->owner.load(std::memory_order_relaxed) == tid && m->count.load(std::memory_order_relaxed) > 0;
}

// The holder records itself before it stops counting as a waiter; that count
// change publishes the hold, so a destroy that sees no waiters sees the hold.
void take_hold(lv2_mutex* m, uint64_t tid)
{
    m->owner.store(tid, std::memory_order_relaxed);
    m->count.store(m->count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

bool in_use(uint32_t slot)
{
    return g_sys_mutexes[slot].in_use.load(std::memory_order_relaxed) != 0;
}

} // namespace

lv2_mutex* lv2_mutex_lookup(uint32_t id)
{
    if (id == 0 || id > LV2_MUTEX_COUNT)
        return nullptr;
    lv2_mutex* m = &g_sys_mutexes[id - 1];
    return m->in_use.load(std::memory_order_acquire) ? m : nullptr;
}

int64_t sys_mutex_create(ppu_context* ctx)
{
    const uint32_t out = lo32(ctx->gpr[3]);
    const uint32_t attr = lo32(ctx->gpr[4]);
    host_cs_enter(&s_mtx_table_lock);
    const int32_t slot = lv2_lowest_free_slot(LV2_MUTEX_COUNT, in_use);
    if (slot < 0) {
        host_cs_leave(&s_mtx_table_lock);
        return lv2_error(LV2_EAGAIN);
    }
    lv2_mutex* m = &g_sys_mutexes[slot];
    uint32_t protocol = 0, recursive = 0;
    std::memset(m->name, 0, sizeof m->name);
    if (attr != 0) {
        protocol = vm_checked_load32(attr);
        recursive = vm_checked_load32(attr + 4) == LV2_MUTEX_ATTR_RECURSIVE ? 1 : 0;
        vm_checked_load_bytes(m->name, attr + 32, sizeof m->name);
    }
    m->protocol.store(protocol, std::memory_order_relaxed);
    m->recursive.store(recursive, std::memory_order_relaxed);
    m->owner.store(0, std::memory_order_relaxed);
    m->count.store(0, std::memory_order_relaxed);
    m->in_use.store(1, std::memory_order_seq_cst);
    // A destroyed slot drops its bias only now, keeping the counts of stale
    // lockers that are still backing out: a locker that gets in from here on
    // also finds the slot in use when it unlocks.
    if (m->waiters.load(std::memory_order_relaxed) < 0)
        m->waiters.fetch_sub(kDestroyedBias, std::memory_order_seq_cst);
    host_cs_leave(&s_mtx_table_lock);
    lv2_store_id(out, lv2_id_of_slot(static_cast<uint32_t>(slot)));
    return 0;
}

int64_t sys_mutex_destroy(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    if (id == 0 || id > LV2_MUTEX_COUNT)
        return lv2_error(LV2_ESRCH);
    lv2_mutex* m = &g_sys_mutexes[id - 1];
    host_cs_enter(&s_mtx_table_lock);
    if (!m->in_use.load(std::memory_order_relaxed)) {
        host_cs_leave(&s_mtx_table_lock);
        return lv2_error(LV2_ESRCH);
    }
    int32_t idle = 0;
    bool busy = m->count.load(std::memory_order_seq_cst) > 0 ||
                !m->waiters.compare_exchange_strong(idle, kDestroyedBias, std::memory_order_seq_cst);
    // A lock that completed between the two looks holds it now.
    if (!busy && m->count.load(std::memory_order_seq_cst) > 0) {
        m->waiters.fetch_sub(kDestroyedBias, std::memory_order_seq_cst);
        busy = true;
    }
    if (busy) {
        if (s_mtx.refusal_lines.take())
            host_log(lv2_log_mutex,
                     "destroy of mutex %u '%.8s' refused: owner tid=%llu count=%d waiters=%d (EBUSY)\n",
                     id, m->name, static_cast<unsigned long long>(m->owner.load(std::memory_order_relaxed)),
                     m->count.load(std::memory_order_relaxed), m->waiters.load(std::memory_order_relaxed));
        host_cs_leave(&s_mtx_table_lock);
        return lv2_error(LV2_EBUSY);
    }
    m->in_use.store(0, std::memory_order_release);
    host_cs_leave(&s_mtx_table_lock);
    return 0;
}

int64_t sys_mutex_lock(ppu_context* ctx)
{
    lv2_mutex* m = lv2_mutex_lookup(lo32(ctx->gpr[3]));
    if (!m)
        return lv2_error(LV2_ESRCH);
    const uint64_t me = ctx->tid;
    uint64_t timeout = ctx->gpr[4];
    if (timeout > LV2_DEADLINE_MAX_US)
        timeout = 0;
    // The deadline counts from the call.
    const uint64_t deadline = timeout ? lv2_usec_deadline(timeout) : 0;
    if (!m->recursive.load(std::memory_order_relaxed) && held_by(m, me))
        return lv2_error(LV2_EDEADLK);
    if (!enter_waiters(m))
        return lv2_error(LV2_ESRCH);
    if (timeout == 0) {
        host_cs_enter(&m->cs);
    } else {
        while (!host_cs_try_enter(&m->cs)) {
            if (lv2_deadline_passed(deadline)) {
                leave_waiters(m);
                return lv2_error(LV2_ETIMEDOUT);
            }
            if (timeout > 999)
                host_sleep_ms(1);
            else
                host_sleep_ns(0);
        }
    }
    take_hold(m, me);
    leave_waiters(m);
    return 0;
}

int64_t sys_mutex_trylock(ppu_context* ctx)
{
    lv2_mutex* m = lv2_mutex_lookup(lo32(ctx->gpr[3]));
    if (!m)
        return lv2_error(LV2_ESRCH);
    const uint64_t me = ctx->tid;
    const bool recursive = m->recursive.load(std::memory_order_relaxed) != 0;
    if (!recursive && held_by(m, me))
        return lv2_error(LV2_EDEADLK);
    // Counted as a waiter while it tries, so a racing destroy cannot free the
    // slot under a thread that has just entered.
    if (!enter_waiters(m))
        return lv2_error(LV2_ESRCH);
    if (!host_cs_try_enter(&m->cs)) {
        leave_waiters(m);
        return lv2_error(LV2_EBUSY);
    }
    take_hold(m, me);
    leave_waiters(m);
    return 0;
}

int64_t sys_mutex_unlock(ppu_context* ctx)
{
    lv2_mutex* m = lv2_mutex_lookup(lo32(ctx->gpr[3]));
    if (!m)
        return lv2_error(LV2_ESRCH);
    if (!held_by(m, ctx->tid))
        return lv2_error(LV2_EPERM);
    const int32_t c = m->count.load(std::memory_order_relaxed);
    if (c == 1)
        m->owner.store(0, std::memory_order_relaxed);
    m->count.store(c - 1, std::memory_order_relaxed);
    host_cs_leave(&m->cs);
    return 0;
}

int32_t lv2_mutex_release_all(lv2_mutex* m)
{
    const int32_t c = m->count.load(std::memory_order_relaxed);
    m->owner.store(0, std::memory_order_relaxed);
    m->count.store(0, std::memory_order_relaxed);
    host_cs_release_all(&m->cs);
    return c;
}

void lv2_mutex_reacquire(lv2_mutex* m, uint64_t tid, int32_t count)
{
    if (count < 1 || !enter_waiters(m))
        return;
    host_cs_reacquire(&m->cs, static_cast<uint32_t>(count));
    m->owner.store(tid, std::memory_order_relaxed);
    m->count.store(count, std::memory_order_relaxed);
    leave_waiters(m);
}

namespace {

// No thread uses the table yet: start-up, or a test between runs.
void mutex_table_reset()
{
    for (lv2_mutex& m : g_sys_mutexes) {
        m.in_use.store(0, std::memory_order_relaxed);
        std::memset(m.name, 0, sizeof m.name);
        m.protocol.store(0, std::memory_order_relaxed);
        m.recursive.store(0, std::memory_order_relaxed);
        m.owner.store(0, std::memory_order_relaxed);
        m.count.store(0, std::memory_order_relaxed);
        m.waiters.store(0, std::memory_order_relaxed);
        m.cs.lock.store(0, std::memory_order_relaxed);
        m.cs.recursion.store(0, std::memory_order_relaxed);
        m.cs.owner.store(0, std::memory_order_relaxed);
    }
    s_mtx.refusal_lines.reset();
}

} // namespace

HOST_STATE_UNIT(lv2_mutex, host_floor::lv2, mutex_table_reset);

void sys_mutex_init(lv2_syscall_fn* table)
{
    table[100] = sys_mutex_create;
    table[101] = sys_mutex_destroy;
    table[102] = sys_mutex_lock;
    table[103] = sys_mutex_trylock;
    table[104] = sys_mutex_unlock;
}
