#include "runtime/lv2/kernel/lv2_cond.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_rwlock.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_mutex.h"
#include "runtime/lv2/kernel/lv2_time.h"
#include "runtime/ppu/ppu_thread.h"
#include "runtime/host/host_env.h"

#include <cstdio>
#include <cstring>

namespace {

struct cond_switches {
    host_switch peek{"PS3_COND_PEEK", host_switch_kind::integer, host_floor::lv2, "0",
                     "a guest word (hexadecimal address) printed at every condition wait"};
    host_switch spurious_ms{"PS3_COND_SPURIOUS_MS", host_switch_kind::integer, host_floor::lv2, "0",
                            "turns an unlimited condition wait into one of this many milliseconds"};
    host_switch synclog{"PS3_SYNCLOG", host_switch_kind::flag, host_floor::lv2, "off",
                        "prints a line for every condition created"};
    host_switch synclog_alias{"ZARN_SYNCLOG", host_switch_kind::flag, host_floor::lv2, "off",
                              "the same as PS3_SYNCLOG"};
};
HOST_SWITCHES(cond_switches) s_sw;

} // namespace

lv2_cond g_sys_conds[LV2_COND_COUNT];

namespace {

// Every lookup of a condition takes it, always exclusive, for the lookup only.
host_rwlock s_table_lock;

// The longest single host wait of a timed condition wait, in milliseconds.
constexpr uint64_t kMaxWaitMs = 0xFFFFFFFEull;

bool in_use(uint32_t slot)
{
    return g_sys_conds[slot].in_use != 0;
}

// Looks `id` up and enters its critical section; the table lock is held only
// for the lookup. Null for an ID outside 1..8192 or a free slot. `mutex_id`
// receives the bound mutex, read while the slot cannot change hands.
lv2_cond* enter_cond(uint32_t id, uint32_t* mutex_id)
{
    if (id == 0 || id > LV2_COND_COUNT)
        return nullptr;
    lv2_cond* c = &g_sys_conds[id - 1];
    host_rwlock_lock_exclusive(&s_table_lock);
    if (!c->in_use) {
        host_rwlock_unlock_exclusive(&s_table_lock);
        return nullptr;
    }
    host_cs_enter(&c->cs);
    if (mutex_id)
        *mutex_id = c->mutex_id;
    host_rwlock_unlock_exclusive(&s_table_lock);
    return c;
}

// Marks the oldest waiter not yet signalled (all: every one) and wakes the
// condition's sleepers, each of which re-checks its own node.
int64_t signal_cond(uint32_t id, int all)
{
    lv2_cond* c = enter_cond(id, nullptr);
    if (!c)
        return lv2_error(LV2_ESRCH);
    bool marked = false;
    for (lv2_cond_waiter* n = c->waiters; n; n = n->next) {
        if (n->signalled)
            continue;
        n->signalled = 1;
        marked = true;
        if (!all)
            break;
    }
    if (marked)
        host_cond_broadcast(&c->cv);
    host_cs_leave(&c->cs);
    return 0;
}

void append_waiter(lv2_cond* c, lv2_cond_waiter* node)
{
    lv2_cond_waiter** at = &c->waiters;
    while (*at)
        at = &(*at)->next;
    *at = node;
}

void unlink_waiter(lv2_cond* c, lv2_cond_waiter* node)
{
    for (lv2_cond_waiter** at = &c->waiters; *at; at = &(*at)->next) {
        if (*at == node) {
            *at = node->next;
            return;
        }
    }
}

// PS3_COND_PEEK: the guest word it names, shown at every wait.
void peek_word(uint32_t cond_id)
{
    const uint32_t ea = lo32(s_sw.peek.uint_or(16, 0));
    if (ea == 0)
        return;
    const uint32_t v = vm_checked_load32(ea);
    host_log(lv2_log_peek, "[0x%08X]=%u (0x%08X) at cond_wait(cond=%u)\n", ea, v, v, cond_id);
}

// The timeout in microseconds, 0 for none. PS3_COND_SPURIOUS_MS turns an
// unlimited wait into one of that many milliseconds.
uint64_t effective_timeout(uint64_t r4)
{
    uint64_t us = r4;
    if (us == 0) {
        const int64_t ms = s_sw.spurious_ms.int_or(10, 0);
        if (ms >= 1)
            us = static_cast<uint64_t>(ms) * 1000;
    }
    return us > LV2_DEADLINE_MAX_US ? 0 : us;
}

} // namespace

int64_t sys_cond_create(ppu_context* ctx)
{
    const uint32_t out = lo32(ctx->gpr[3]);
    const uint32_t mutex_id = lo32(ctx->gpr[4]);
    const uint32_t attr = lo32(ctx->gpr[5]);
    if (!lv2_mutex_lookup(mutex_id))
        return lv2_error(LV2_ESRCH);
    host_rwlock_lock_exclusive(&s_table_lock);
    const int32_t slot = lv2_lowest_free_slot(LV2_COND_COUNT, in_use);
    if (slot < 0) {
        host_rwlock_unlock_exclusive(&s_table_lock);
        return lv2_error(LV2_EAGAIN);
    }
    lv2_cond* c = &g_sys_conds[slot];
    c->mutex_id = mutex_id;
    if (attr != 0)
        vm_checked_load_bytes(c->name, attr + 16, sizeof c->name);
    else
        std::memset(c->name, 0, sizeof c->name);
    host_cs_enter(&c->cs);
    c->waiters = nullptr;
    host_cs_leave(&c->cs);
    c->in_use = 1;
    const uint32_t id = lv2_id_of_slot(static_cast<uint32_t>(slot));
    lv2_store_id(out, id);
    if (s_sw.synclog.on() || s_sw.synclog_alias.on()) {
        char name[sizeof c->name + 1] = {};
        std::memcpy(name, c->name, sizeof c->name);
        host_log(lv2_log_sync, "cond_create id=%u name='%s' mutex=%u id_at=0x%08X lr=0x%08X\n", id, name,
                 mutex_id, out, lo32(ctx->lr));
    }
    host_rwlock_unlock_exclusive(&s_table_lock);
    return 0;
}

int64_t sys_cond_destroy(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    if (id == 0 || id > LV2_COND_COUNT)
        return lv2_error(LV2_ESRCH);
    lv2_cond* c = &g_sys_conds[id - 1];
    host_rwlock_lock_exclusive(&s_table_lock);
    if (!c->in_use) {
        host_rwlock_unlock_exclusive(&s_table_lock);
        return lv2_error(LV2_ESRCH);
    }
    host_cs_enter(&c->cs);
    const bool busy = c->waiters != nullptr;
    if (!busy)
        c->in_use = 0;
    host_cs_leave(&c->cs);
    host_rwlock_unlock_exclusive(&s_table_lock);
    return busy ? lv2_error(LV2_EBUSY) : 0;
}

int64_t sys_cond_wait(ppu_context* ctx)
{
    const uint64_t me = ctx->tid;
    const uint32_t id = lo32(ctx->gpr[3]);
    ppu_thread_note_block(me);
    peek_word(id);
    const uint64_t timeout = effective_timeout(ctx->gpr[4]);
    // The deadline counts from the call: wake-ups without a signal wait only
    // for what is left of it.
    const uint64_t deadline = timeout ? lv2_usec_deadline(timeout) : 0;

    uint32_t mutex_id = 0;
    lv2_cond* c = enter_cond(id, &mutex_id);
    if (!c)
        return lv2_error(LV2_ESRCH);
    lv2_mutex* m = lv2_mutex_lookup(mutex_id);
    if (!m) {
        host_cs_leave(&c->cs);
        return lv2_error(LV2_ESRCH);
    }
    if (m->owner.load(std::memory_order_relaxed) != me || m->count.load(std::memory_order_relaxed) < 1) {
        host_cs_leave(&c->cs);
        return lv2_error(LV2_EPERM);
    }

    lv2_cond_waiter node{nullptr, 0};
    append_waiter(c, &node);
    const int32_t held = lv2_mutex_release_all(m);

    int64_t result = 0;
    while (!node.signalled) {
        int64_t wait_us = -1;
        if (timeout) {
            const uint64_t now = lv2_counter_now();
            if (now >= deadline) {
                result = lv2_error(LV2_ETIMEDOUT);
                break;
            }
            // What is left, in whole milliseconds rounded up.
            const uint64_t left = deadline - now;
            uint64_t ms = (left / LV2_COUNTER_HZ) * 1000 +
                          ((left % LV2_COUNTER_HZ) * 1000 + LV2_COUNTER_HZ - 1) / LV2_COUNTER_HZ;
            if (ms > kMaxWaitMs)
                ms = kMaxWaitMs;
            wait_us = static_cast<int64_t>(ms * 1000);
        }
        host_cond_wait_cs(&c->cv, &c->cs, wait_us);
    }
    unlink_waiter(c, &node);
    host_cs_leave(&c->cs);

    // Also after a timeout the caller holds the mutex again, as often as before.
    lv2_mutex_reacquire(m, me, held);
    return result;
}

int64_t sys_cond_signal(ppu_context* ctx)
{
    return signal_cond(lo32(ctx->gpr[3]), 0);
}

int64_t sys_cond_signal_all(ppu_context* ctx)
{
    return signal_cond(lo32(ctx->gpr[3]), 1);
}

int64_t sys_cond_signal_to(ppu_context* ctx)
{
    return signal_cond(lo32(ctx->gpr[3]), 1);
}

namespace {

// No thread uses the table yet: start-up, or a test between runs.
void cond_table_reset()
{
    host_rwlock_lock_exclusive(&s_table_lock);
    for (lv2_cond& c : g_sys_conds) {
        c.in_use = 0;
        c.mutex_id = 0;
        std::memset(c.name, 0, sizeof c.name);
        c.waiters = nullptr;
    }
    host_rwlock_unlock_exclusive(&s_table_lock);
}

} // namespace

HOST_STATE_UNIT(lv2_cond, host_floor::lv2, cond_table_reset);

void sys_cond_init(lv2_syscall_fn* table)
{
    table[105] = sys_cond_create;
    table[106] = sys_cond_destroy;
    table[107] = sys_cond_wait;
    table[108] = sys_cond_signal;
    table[109] = sys_cond_signal_all;
    table[110] = sys_cond_signal_to;
}
