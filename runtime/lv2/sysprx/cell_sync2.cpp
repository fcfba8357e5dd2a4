// cellSync2's handlers. Every import first answers SYNC2_ENULL for a null
// object or address register (the whole register) and, past the initialisers,
// SYNC2_ENOTINIT for an object whose flag word is 0 or that has no host record
// of its kind; then it works on the host record alone. Guest stores go through
// the runtime store sequence.
#include "runtime/lv2/sysprx/cell_sync2.h"

#include "runtime/host/host_clock.h"
#include "runtime/lv2/sysprx/cell_sync2_objects.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

namespace {

constexpr uint32_t SYNC2_FLAG_SET = 1;
// The bytes the mutex and queue initialisers clear at the object (the size of
// their record on the original system).
constexpr uint32_t SYNC2_MUTEX_BYTES = 56;
constexpr uint32_t SYNC2_QUEUE_BYTES = 88;
constexpr uint32_t SYNC2_ATTR_VERSION = 32;
constexpr uint32_t SYNC2_QUEUE_ATTR_BYTES = 128;
constexpr uint32_t SYNC2_QUEUE_ATTR_WORD = 0x00200020;
constexpr int32_t SYNC2_SEM_MAX_DEFAULT = 0x7FFFFFFF;
// Millisecond waits at or above this (a whole 32-bit count) have no limit.
constexpr uint64_t SYNC2_WAIT_MS_FOREVER = 0xFFFFFFFFull;

// A timeout in microseconds (0: none) as a host wait in microseconds (negative:
// none), cut to whole milliseconds: below 1000 µs the wait only tries.
int64_t wait_us(uint64_t timeout)
{
    const uint64_t ms = timeout / 1000;
    if (timeout == 0 || ms >= SYNC2_WAIT_MS_FOREVER)
        return -1;
    return static_cast<int64_t>(ms * 1000);
}

// The record of the initialised object of `kind` that register r names; null
// with *rc the answer when r is 0, the flag word is 0 or no such record exists.
sync2_object* live(uint64_t r, sync2_kind kind, uint32_t* rc)
{
    if (r == 0) {
        *rc = SYNC2_ENULL;
        return nullptr;
    }
    const uint32_t ea = lo32(r);
    sync2_object* o = vm_checked_load32(ea) != 0 ? sync2_object_find(ea) : nullptr;
    if (!o || o->kind.load(std::memory_order_acquire) != kind) {
        *rc = SYNC2_ENOTINIT;
        return nullptr;
    }
    return o;
}

// The first steps of every Init: the record for the object (null when the
// table is full), then the object's bytes cleared (`clear` of them) and its flag
// set. False when the object's bytes leave the guest space.
bool init_object(uint32_t ea, uint32_t clear, sync2_object** out, uint32_t* rc)
{
    if (!vm_span(ea, clear > 4 ? clear : 4)) {
        *rc = SYNC2_ENULL;
        return false;
    }
    *out = sync2_object_claim(ea);
    if (!*out) {
        *rc = SYNC2_EFAILED;
        return false;
    }
    vm_rt_checked_zero(ea, clear);
    vm_rt::vm_write32(ea, SYNC2_FLAG_SET);
    sync2_object_claim_end(*out);
    return true;
}

// The result word through the runtime store sequence; SYNC2_ENULL when it would
// leave the guest space.
uint32_t store_result(uint32_t ea, uint32_t v)
{
    return vm_rt_checked32(ea, v) ? SYNC2_OK : SYNC2_ENULL;
}

// Takes `count` units one after another, each waiting at most `us` (negative:
// no limit, 0: only tries); units taken before a unit fails stay taken.
uint32_t sem_take(uint64_t r3, uint64_t count, int64_t us, uint32_t fail_rc)
{
    uint32_t rc = SYNC2_OK;
    sync2_object* o = live(r3, SYNC2_KIND_SEMAPHORE, &rc);
    if (!o)
        return rc;
    for (uint32_t n = lo32(count); n > 0; --n) {
        if (!host_sem_wait(&o->sem, us))
            return fail_rc;
    }
    return SYNC2_OK;
}

// Takes the mutex: without a limit, with one try (timeout 0), or trying and
// yielding until timeout / 1000 ms have passed.
bool mutex_enter(host_critical_section* cs, uint64_t timeout)
{
    if (timeout == SYNC2_MUTEX_NO_TIMEOUT) {
        host_cs_enter(cs);
        return true;
    }
    const uint64_t limit_ms = timeout / 1000;
    const uint64_t t0 = host_clock_ms();
    while (!host_cs_try_enter(cs)) {
        if (timeout == 0 || host_clock_ms() - t0 >= limit_ms)
            return false;
        host_sleep_ns(0);
    }
    return true;
}

bool queue_full(const sync2_queue_state& q)
{
    return q.count >= q.depth;
}

bool queue_empty(const sync2_queue_state& q)
{
    return q.count == 0;
}

// The queue record of r3 with its section entered (tried only, when `try_only`),
// after the null, flag and element tests; null with *rc the answer otherwise.
sync2_object* queue_enter(uint64_t r3, uint64_t element, bool try_only, uint32_t* rc)
{
    sync2_object* o = live(r3, SYNC2_KIND_QUEUE, rc);
    if (!o)
        return nullptr;
    if (element == 0) {
        *rc = SYNC2_ENULL;
        return nullptr;
    }
    if (!try_only) {
        host_cs_enter(&o->cs);
    } else if (!host_cs_try_enter(&o->cs)) {
        *rc = SYNC2_EBUSY;
        return nullptr;
    }
    if (!vm_span(lo32(element), o->q.size)) {
        host_cs_leave(&o->cs);
        *rc = SYNC2_ENULL;
        return nullptr;
    }
    return o;
}

// Waits in the queue's section while `blocked` holds; false on a time-out (each
// sleep gets the whole timeout).
bool queue_wait(sync2_object* o, host_cond* cv, uint64_t timeout, bool (*blocked)(const sync2_queue_state&))
{
    const int64_t us = wait_us(timeout);
    while (blocked(o->q)) {
        if (!host_cond_wait_cs(cv, &o->cs, us))
            return false;
    }
    return true;
}

// Push and pop, in the queue's section: the copy between the guest element and
// the queue's slot, the index, the count and a wake-up for the other side.
void queue_push_locked(sync2_object* o, uint32_t src)
{
    sync2_queue_state& q = o->q;
    vm_rt_checked_copy(q.buffer + q.write * q.size, src, q.size);
    q.write = (q.write + 1) % q.depth;
    ++q.count;
    host_cond_signal(&o->cv2);
}

void queue_pop_locked(sync2_object* o, uint32_t dst)
{
    sync2_queue_state& q = o->q;
    vm_rt_checked_copy(dst, q.buffer + q.read * q.size, q.size);
    q.read = (q.read + 1) % q.depth;
    --q.count;
    host_cond_signal(&o->cv);
}

// The four queue transfers: blocking (with a timeout) or tried once.
uint32_t queue_transfer(uint64_t r3, uint64_t element, uint64_t timeout, bool push, bool try_only)
{
    uint32_t rc = SYNC2_OK;
    sync2_object* o = queue_enter(r3, element, try_only, &rc);
    if (!o)
        return rc;
    bool (*blocked)(const sync2_queue_state&) = push ? queue_full : queue_empty;
    if (try_only)
        rc = blocked(o->q) ? (push ? SYNC2_EFULL : SYNC2_EEMPTY) : SYNC2_OK;
    else if (!queue_wait(o, push ? &o->cv : &o->cv2, timeout, blocked))
        rc = SYNC2_ETIMEDOUT;
    if (rc == SYNC2_OK) {
        if (push)
            queue_push_locked(o, lo32(element));
        else
            queue_pop_locked(o, lo32(element));
    }
    host_cs_leave(&o->cs);
    return rc;
}

} // namespace

// ---- attributes ----

uint64_t cellSync2MutexAttributeInitialize(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                           uint64_t)
{
    if (r3 == 0 || !vm_span(lo32(r3), 5))
        return SYNC2_ENULL;
    vm_rt::vm_write32(lo32(r3), SYNC2_ATTR_VERSION);
    vm_rt::vm_write8(lo32(r3) + 4, 0);
    return SYNC2_OK;
}

uint64_t cellSync2CondAttributeInitialize(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                          uint64_t)
{
    if (r3 == 0)
        return SYNC2_ENULL;
    return store_result(lo32(r3), SYNC2_ATTR_VERSION);
}

uint64_t cellSync2SemaphoreAttributeInitialize(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                               uint64_t, uint64_t)
{
    if (r3 == 0 || !vm_span(lo32(r3), 8))
        return SYNC2_ENULL;
    vm_rt::vm_write32(lo32(r3), SYNC2_ATTR_VERSION);
    vm_rt::vm_write32(lo32(r3) + 4, static_cast<uint32_t>(SYNC2_SEM_MAX_DEFAULT));
    return SYNC2_OK;
}

uint64_t cellSync2QueueAttributeInitialize(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                           uint64_t)
{
    if (r3 == 0 || !vm_rt_checked_zero(lo32(r3), SYNC2_QUEUE_ATTR_BYTES))
        return SYNC2_ENULL;
    vm_rt::vm_write32(lo32(r3) + 16, SYNC2_QUEUE_ATTR_WORD);
    return SYNC2_OK;
}

// ---- mutex ----

uint64_t cellSync2MutexInit(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    // The attribute (r4, may be 0) holds nothing the host mutex uses.
    if (r3 == 0)
        return SYNC2_ENULL;
    sync2_object* o = nullptr;
    uint32_t rc = SYNC2_OK;
    if (!init_object(lo32(r3), SYNC2_MUTEX_BYTES, &o, &rc))
        return rc;
    // A section another thread holds stays held: the title's re-Init cannot
    // make two owners.
    o->kind.store(SYNC2_KIND_MUTEX, std::memory_order_release);
    return SYNC2_OK;
}

uint64_t cellSync2MutexLock(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    uint32_t rc = SYNC2_OK;
    sync2_object* o = live(r3, SYNC2_KIND_MUTEX, &rc);
    if (!o)
        return rc;
    return mutex_enter(&o->cs, r4) ? SYNC2_OK : SYNC2_EBUSY;
}

uint64_t cellSync2MutexTryLock(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return cellSync2MutexLock(r3, 0, 0, 0, 0, 0, 0, 0);
}

uint64_t cellSync2MutexUnlock(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    uint32_t rc = SYNC2_OK;
    sync2_object* o = live(r3, SYNC2_KIND_MUTEX, &rc);
    if (!o)
        return rc;
    host_cs_leave(&o->cs);   // a thread that does not hold it changes nothing
    return SYNC2_OK;
}

// ---- condition variable ----

uint64_t cellSync2CondInit(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (r3 == 0 || r4 == 0)
        return SYNC2_ENULL;
    sync2_object* o = nullptr;
    uint32_t rc = SYNC2_OK;
    if (!init_object(lo32(r3), 0, &o, &rc))
        return rc;
    o->cond_mutex.store(lo32(r4), std::memory_order_relaxed);
    o->kind.store(SYNC2_KIND_COND, std::memory_order_release);
    return SYNC2_OK;
}

uint64_t cellSync2CondWait(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    uint32_t rc = SYNC2_OK;
    sync2_object* o = live(r3, SYNC2_KIND_COND, &rc);
    if (!o)
        return rc;
    // The mutex must be an initialised one that the caller holds: a wait on any
    // other would give up a lock the caller never had.
    sync2_object* m = sync2_object_find(o->cond_mutex.load(std::memory_order_relaxed));
    if (!m || m->kind.load(std::memory_order_acquire) != SYNC2_KIND_MUTEX || !host_cs_held_by_caller(&m->cs))
        return SYNC2_EFAILED;
    return host_cond_wait_cs(&o->cv, &m->cs, wait_us(r4)) ? SYNC2_OK : SYNC2_ETIMEDOUT;
}

uint64_t cellSync2CondSignal(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    uint32_t rc = SYNC2_OK;
    sync2_object* o = live(r3, SYNC2_KIND_COND, &rc);
    if (!o)
        return rc;
    host_cond_signal(&o->cv);
    return SYNC2_OK;
}

uint64_t cellSync2CondSignalAll(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    uint32_t rc = SYNC2_OK;
    sync2_object* o = live(r3, SYNC2_KIND_COND, &rc);
    if (!o)
        return rc;
    host_cond_broadcast(&o->cv);
    return SYNC2_OK;
}

// ---- semaphore ----

uint64_t cellSync2SemaphoreInit(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                uint64_t)
{
    if (r3 == 0)
        return SYNC2_ENULL;
    const int32_t initial = static_cast<int32_t>(r4);
    const int32_t maximum =
        r5 ? static_cast<int32_t>(vm_checked_load32(lo32(r5) + 4)) : SYNC2_SEM_MAX_DEFAULT;
    // The host semaphore takes what a Win32 semaphore takes: a positive maximum
    // and a count from 0 to it.
    if (maximum <= 0 || initial < 0 || initial > maximum)
        return SYNC2_EFAILED;
    sync2_object* o = nullptr;
    uint32_t rc = SYNC2_OK;
    if (!init_object(lo32(r3), 0, &o, &rc))
        return rc;
    host_sem_init(&o->sem, static_cast<uint32_t>(initial), static_cast<uint32_t>(maximum));
    o->sem_initial.store(initial, std::memory_order_relaxed);
    o->kind.store(SYNC2_KIND_SEMAPHORE, std::memory_order_release);
    return SYNC2_OK;
}

uint64_t cellSync2SemaphoreAcquire(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                   uint64_t)
{
    return sem_take(r3, r4, wait_us(r5), SYNC2_ETIMEDOUT);
}

uint64_t cellSync2SemaphoreTryAcquire(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                      uint64_t)
{
    return sem_take(r3, r4, 0, SYNC2_EBUSY);
}

uint64_t cellSync2SemaphoreRelease(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                   uint64_t)
{
    uint32_t rc = SYNC2_OK;
    sync2_object* o = live(r3, SYNC2_KIND_SEMAPHORE, &rc);
    if (!o)
        return rc;
    // One unit at a time; a unit beyond the maximum is dropped, and so are the
    // rest, which would find the count at the maximum too.
    for (uint32_t n = lo32(r4); n > 0; --n) {
        if (!host_sem_post(&o->sem, 1))
            break;
    }
    return SYNC2_OK;
}

uint64_t cellSync2SemaphoreGetValue(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                    uint64_t)
{
    if (r3 == 0 || r4 == 0)
        return SYNC2_ENULL;
    uint32_t rc = SYNC2_OK;
    sync2_object* o = live(r3, SYNC2_KIND_SEMAPHORE, &rc);
    if (!o)
        return rc;
    // The count Init was given, not the current one: what the title was built against.
    return store_result(lo32(r4), static_cast<uint32_t>(o->sem_initial.load(std::memory_order_relaxed)));
}

// ---- queue ----

uint64_t cellSync2QueueInit(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t,
                            uint64_t)
{
    if (r3 == 0 || r4 == 0)
        return SYNC2_ENULL;
    const uint32_t buffer = lo32(r4);
    const uint32_t size = lo32(r5);
    const uint32_t depth = lo32(r6);
    const uint64_t bytes = static_cast<uint64_t>(size) * depth;
    if (size == 0 || depth == 0 || !vm_span(buffer, bytes))
        return SYNC2_ESIZE;
    sync2_object* o = nullptr;
    uint32_t rc = SYNC2_OK;
    if (!init_object(lo32(r3), SYNC2_QUEUE_BYTES, &o, &rc))
        return rc;
    vm_rt_checked_zero(buffer, bytes);
    host_cs_enter(&o->cs);
    o->q = {0, 0, 0, depth, size, buffer};
    host_cs_leave(&o->cs);
    // Threads still waiting from before a re-Init look at the new queue.
    host_cond_broadcast(&o->cv);
    host_cond_broadcast(&o->cv2);
    o->kind.store(SYNC2_KIND_QUEUE, std::memory_order_release);
    return SYNC2_OK;
}

uint64_t cellSync2QueuePush(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return queue_transfer(r3, r4, r5, true, false);
}

uint64_t cellSync2QueueTryPush(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return queue_transfer(r3, r4, 0, true, true);
}

uint64_t cellSync2QueuePop(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return queue_transfer(r3, r4, r5, false, false);
}

uint64_t cellSync2QueueTryPop(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return queue_transfer(r3, r4, 0, false, true);
}

uint64_t cellSync2QueueSize(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (r3 == 0 || r4 == 0)
        return SYNC2_ENULL;
    uint32_t rc = SYNC2_OK;
    sync2_object* o = live(r3, SYNC2_KIND_QUEUE, &rc);
    if (!o)
        return rc;
    host_cs_enter(&o->cs);
    const uint32_t count = o->q.count;
    host_cs_leave(&o->cs);
    return store_result(lo32(r4), count);
}

