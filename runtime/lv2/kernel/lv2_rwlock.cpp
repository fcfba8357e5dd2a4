// Kernel read-write locks. See lv2_rwlock.h for the slot life cycle.
#include "runtime/lv2/kernel/lv2_rwlock.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_clock.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_time.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstring>

lv2_rwlock g_sys_rwlocks[LV2_RWLOCK_COUNT];

namespace {

struct rw_state {
    host_rwlock table_lock;   // s_rw_table_lock, exclusive: create and destroy
};
rw_state s_rw;

bool in_use(uint32_t incarnation)
{
    return (incarnation & 1) != 0;
}

// The slot of an ID in 1..256 whose lock is in use, with the incarnation seen; else null.
lv2_rwlock* rw_of_id(uint32_t id, uint32_t* incarnation)
{
    if (id == 0 || id > LV2_RWLOCK_COUNT)
        return nullptr;
    lv2_rwlock* l = &g_sys_rwlocks[id - 1];
    *incarnation = l->incarnation.load(std::memory_order_acquire);
    return in_use(*incarnation) ? l : nullptr;
}

lv2_rwlock* rw_of_ctx(ppu_context* ctx, uint32_t* incarnation)
{
    return rw_of_id(static_cast<uint32_t>(ctx->gpr[3]), incarnation);
}

// A timeout in 1..2^40 us polls; 0 or above 2^40 blocks.
bool rw_timed(uint64_t timeout)
{
    return timeout >= 1 && timeout <= LV2_DEADLINE_MAX_US;
}

// Takes the host lock with the timeout rule of both lock calls: polls in 1 ms
// sleeps (yields for timeouts below 1 ms) against one deadline fixed at the
// call. LV2_OK with the lock held, else the code and nothing held.
template <bool Exclusive>
uint32_t rw_acquire(lv2_rwlock* l, uint32_t inc, uint64_t timeout)
{
    auto try_lock = [l] {
        return Exclusive ? host_rwlock_try_lock_exclusive(&l->lock) : host_rwlock_try_lock_shared(&l->lock);
    };
    if (rw_timed(timeout)) {
        const uint64_t deadline = lv2_usec_deadline(timeout);
        while (!try_lock()) {
            if (l->incarnation.load(std::memory_order_acquire) != inc)
                return LV2_ESRCH;
            if (lv2_deadline_passed(deadline))
                return LV2_ETIMEDOUT;
            if (timeout > 999)
                host_sleep_ms(1);
            else
                host_sleep_ns(0);
        }
    } else if (Exclusive) {
        host_rwlock_lock_exclusive(&l->lock);
    } else {
        host_rwlock_lock_shared(&l->lock);
    }
    // Destroyed while this thread waited: the hold belongs to no lock.
    if (l->incarnation.load(std::memory_order_acquire) != inc) {
        if (Exclusive)
            host_rwlock_unlock_exclusive(&l->lock);
        else
            host_rwlock_unlock_shared(&l->lock);
        return LV2_ESRCH;
    }
    return LV2_OK;
}

void rw_note_writer(lv2_rwlock* l, uint64_t tid)
{
    l->writer_held.exchange(1, std::memory_order_acq_rel);
    l->writer.store(tid, std::memory_order_release);
}

bool rw_writer_is(const lv2_rwlock* l, uint64_t tid)
{
    return l->writer_held.load(std::memory_order_acquire) != 0 && l->writer.load(std::memory_order_acquire) == tid;
}

} // namespace

int64_t sys_rwlock_create(ppu_context* ctx)
{
    const uint32_t id_out = static_cast<uint32_t>(ctx->gpr[3]);
    const uint32_t attr = static_cast<uint32_t>(ctx->gpr[4]);
    uint32_t protocol = 0;
    char name[8] = {};
    if (attr != 0) {
        if (const uint8_t* p = vm_span(attr, 32)) {
            protocol = vm_be32_at(p);
            std::memcpy(name, p + 24, sizeof name);
        }
    }

    host_rwlock_lock_exclusive(&s_rw.table_lock);
    const int32_t slot = lv2_lowest_free_slot(LV2_RWLOCK_COUNT, [](uint32_t i) {
        return in_use(g_sys_rwlocks[i].incarnation.load(std::memory_order_relaxed));
    });
    if (slot < 0) {
        host_rwlock_unlock_exclusive(&s_rw.table_lock);
        return lv2_error(LV2_EAGAIN);
    }
    lv2_rwlock& l = g_sys_rwlocks[slot];
    // The host lock is left alone: it is free, apart from a thread of an earlier
    // incarnation that may hold it for a moment before it notices and lets go.
    l.protocol = protocol;
    std::memcpy(l.name, name, sizeof name);
    l.readers.store(0, std::memory_order_relaxed);
    l.writer_held.store(0, std::memory_order_relaxed);
    l.writer.store(0, std::memory_order_relaxed);
    l.incarnation.fetch_add(1, std::memory_order_release);
    host_rwlock_unlock_exclusive(&s_rw.table_lock);

    lv2_store_id(id_out, lv2_id_of_slot(static_cast<uint32_t>(slot)));
    return 0;
}

int64_t sys_rwlock_destroy(ppu_context* ctx)
{
    const uint32_t id = static_cast<uint32_t>(ctx->gpr[3]);
    if (id == 0 || id > LV2_RWLOCK_COUNT)
        return lv2_error(LV2_ESRCH);
    lv2_rwlock& l = g_sys_rwlocks[id - 1];
    uint32_t code = LV2_OK;
    host_rwlock_lock_exclusive(&s_rw.table_lock);
    const uint32_t inc = l.incarnation.load(std::memory_order_relaxed);
    if (!in_use(inc)) {
        code = LV2_ESRCH;
    } else if (!host_rwlock_try_lock_exclusive(&l.lock)) {
        code = LV2_EBUSY;
    } else {
        // Marked free while held, so whoever gets the host lock next sees it.
        l.incarnation.store(inc + 1, std::memory_order_release);
        host_rwlock_unlock_exclusive(&l.lock);
    }
    host_rwlock_unlock_exclusive(&s_rw.table_lock);
    return lv2_error(code);
}

int64_t sys_rwlock_rlock(ppu_context* ctx)
{
    uint32_t inc;
    lv2_rwlock* l = rw_of_ctx(ctx, &inc);
    if (!l)
        return lv2_error(LV2_ESRCH);
    const uint32_t code = rw_acquire<false>(l, inc, ctx->gpr[4]);
    if (code != LV2_OK)
        return lv2_error(code);
    l->readers.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

int64_t sys_rwlock_tryrlock(ppu_context* ctx)
{
    uint32_t inc;
    lv2_rwlock* l = rw_of_ctx(ctx, &inc);
    if (!l)
        return lv2_error(LV2_ESRCH);
    if (!host_rwlock_try_lock_shared(&l->lock))
        return lv2_error(LV2_EBUSY);
    if (l->incarnation.load(std::memory_order_acquire) != inc) {
        host_rwlock_unlock_shared(&l->lock);
        return lv2_error(LV2_ESRCH);
    }
    l->readers.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

int64_t sys_rwlock_runlock(ppu_context* ctx)
{
    uint32_t inc;
    lv2_rwlock* l = rw_of_ctx(ctx, &inc);
    if (!l)
        return lv2_error(LV2_ESRCH);
    int32_t readers = l->readers.load(std::memory_order_acquire);
    do {
        if (readers < 1)
            return lv2_error(LV2_EPERM);
    } while (!l->readers.compare_exchange_weak(readers, readers - 1, std::memory_order_acq_rel));
    host_rwlock_unlock_shared(&l->lock);
    return 0;
}

int64_t sys_rwlock_wlock(ppu_context* ctx)
{
    uint32_t inc;
    lv2_rwlock* l = rw_of_ctx(ctx, &inc);
    if (!l)
        return lv2_error(LV2_ESRCH);
    if (rw_writer_is(l, ctx->tid))
        return lv2_error(LV2_EDEADLK);
    const uint32_t code = rw_acquire<true>(l, inc, ctx->gpr[4]);
    if (code != LV2_OK)
        return lv2_error(code);
    rw_note_writer(l, ctx->tid);
    return 0;
}

int64_t sys_rwlock_trywlock(ppu_context* ctx)
{
    uint32_t inc;
    lv2_rwlock* l = rw_of_ctx(ctx, &inc);
    if (!l)
        return lv2_error(LV2_ESRCH);
    if (rw_writer_is(l, ctx->tid))
        return lv2_error(LV2_EDEADLK);
    if (!host_rwlock_try_lock_exclusive(&l->lock))
        return lv2_error(LV2_EBUSY);
    if (l->incarnation.load(std::memory_order_acquire) != inc) {
        host_rwlock_unlock_exclusive(&l->lock);
        return lv2_error(LV2_ESRCH);
    }
    rw_note_writer(l, ctx->tid);
    return 0;
}

int64_t sys_rwlock_wunlock(ppu_context* ctx)
{
    uint32_t inc;
    lv2_rwlock* l = rw_of_ctx(ctx, &inc);
    if (!l)
        return lv2_error(LV2_ESRCH);
    if (!rw_writer_is(l, ctx->tid))
        return lv2_error(LV2_EPERM);
    l->writer.store(0, std::memory_order_release);
    // Two unlocks racing for one hold: only the one that clears the flag releases.
    if (l->writer_held.exchange(0, std::memory_order_acq_rel) == 0)
        return lv2_error(LV2_EPERM);
    host_rwlock_unlock_exclusive(&l->lock);
    return 0;
}

namespace {

// No thread uses the table yet: start-up, or a test between runs.
void rwlock_table_reset()
{
    for (lv2_rwlock& l : g_sys_rwlocks) {
        l.incarnation.store(0, std::memory_order_relaxed);
        l.protocol = 0;
        std::memset(l.name, 0, sizeof l.name);
        l.lock.state.store(0, std::memory_order_relaxed);
        l.readers.store(0, std::memory_order_relaxed);
        l.writer_held.store(0, std::memory_order_relaxed);
        l.writer.store(0, std::memory_order_relaxed);
    }
}

} // namespace

HOST_STATE_UNIT(lv2_rwlock, host_floor::lv2, rwlock_table_reset);

void sys_rwlock_init(lv2_syscall_fn* table)
{
    table[120] = sys_rwlock_create;
    table[121] = sys_rwlock_destroy;
    table[122] = sys_rwlock_rlock;
    table[123] = sys_rwlock_tryrlock;
    table[124] = sys_rwlock_runlock;
    table[125] = sys_rwlock_wlock;
    table[127] = sys_rwlock_wunlock;
    table[148] = sys_rwlock_trywlock;
}
