// The plain handlers of the lightweight mutex and condition NIDs: each object
// is bound lazily to one of 256 mutex slots (a host critical section) or 256
// condition slots (a host condition over its mutex slot's section), and keeps
// slot + 1 in its sleep-queue word (mutex, +16) or id word (condition, +4).
// The context handlers of the same NIDs shadow these while they are registered.
#include "runtime/lv2/sysprx/lv2_lwmutex_plain.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_rwlock.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/lv2/sysprx/lv2_slot_lock.h"
#include "runtime/host/host_env.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>

namespace {

// Read only in sys_lwmutex_lock_plain, and only for a bad sleep-queue word; running out of slots
// still answers EAGAIN.
struct plain_lock_switches {
    host_switch lockok{"VESK_LOCKOK", host_switch_kind::flag, host_floor::lv2, "off",
                       "the plain lock's failure answers 0 instead of 0x80010005"};
};
HOST_SWITCHES(plain_lock_switches) s_sw;

} // namespace

namespace {

constexpr uint32_t LWM_SYNC_RECURSIVE = 0x10;
// Six words, cleared as a whole by create and destroy. The handlers here use word 0 (held flag), 8
// (attribute bits), 12 (recursion count) and 16 (slot + 1).
constexpr uint32_t LWM_OBJECT_BYTES = 24;

struct plain_mutex {
    std::atomic<uint32_t> in_use;
    uint32_t recursive;   // kept from the attribute; the section is recursive either way
    host_critical_section cs;
};

struct plain_cond {
    std::atomic<uint32_t> in_use;
    // Copied once, when the condition is created. The wait finds its section through this number
    // and does not read the mutex address in the guest object.
    std::atomic<uint32_t> mutex_slot;   // slot + 1 of its mutex, 0 when it had none
    host_cond cv;
};

// in_use and the cursors change under g_slot_lock.
plain_mutex s_lwmutex[LWM_PLAIN_SLOTS];
plain_cond s_lwcond[LWM_PLAIN_SLOTS];
uint32_t s_lwmutex_cursor;
uint32_t s_lwcond_cursor;

// Scope guard for g_slot_lock. Copying is deleted because a second destructor would unlock a
// second time. bind_mutex takes the guard itself, so its callers do not hold it.
struct slot_hold {
    slot_hold() { host_rwlock_lock_exclusive(&g_slot_lock); }
    ~slot_hold() { host_rwlock_unlock_exclusive(&g_slot_lock); }
    slot_hold(const slot_hold&) = delete;
    slot_hold& operator=(const slot_hold&) = delete;
};

unsigned long host_tid()
{
    return static_cast<unsigned long>(host_thread_current_id());
}

// The next free slot from the rotating cursor, marked in use; -1 when all are taken.
template <typename Slot>
int32_t claim(Slot (&slots)[LWM_PLAIN_SLOTS], uint32_t& cursor)
{
    // The caller holds g_slot_lock, which makes the test and the store one step. With the cursor
    // at 255 and slot 255 taken, i = 1 wraps to slot 0 and the cursor becomes 1. Starting after
    // the last claim delays the reuse of a slot just freed.
    for (uint32_t i = 0; i < LWM_PLAIN_SLOTS; ++i) {
        const uint32_t s = (cursor + i) % LWM_PLAIN_SLOTS;
        if (!slots[s].in_use.load(std::memory_order_relaxed)) {
            slots[s].in_use.store(1, std::memory_order_release);
            cursor = (s + 1) % LWM_PLAIN_SLOTS;
            return static_cast<int32_t>(s);
        }
    }
    return -1;
}

// Binds the mutex object m to a new slot; false when all slots are taken.
bool bind_mutex(uint32_t m, uint32_t recursive)
{
    slot_hold hold;
    // mutex_slot tests this word without the lock, so two threads can both find 0 and come here.
    // Without the second look the later one would claim another slot, and the two would enter
    // different sections for one mutex.
    if (vm_read32(m + 16) != 0)
        return true;   // bound meanwhile by another thread
    const int32_t s = claim(s_lwmutex, s_lwmutex_cursor);
    if (s < 0)
        return false;
    s_lwmutex[s].recursive = recursive;
    // Written last: a nonzero word tells other threads that the object is bound, and they then use
    // the slot without taking g_slot_lock. The + 1 keeps 0 free to mean unbound.
    vm_write32(m + 16, static_cast<uint32_t>(s) + 1);
    return true;
}

// The slot of a mutex object, binding it when it has none. Without a usable
// slot: null, *code the answer and, for a bad sleep-queue word, *why the reason.
plain_mutex* mutex_slot(uint32_t m, uint32_t* code, const char** why)
{
    // An object that never went through create is bound here on first use, with the recursive bit
    // taken from its attribute word. Failure means that all slots are taken; *why stays null,
    // which is how the lock handler tells this case from a bad word.
    if (vm_read32(m + 16) == 0 && !bind_mutex(m, (vm_read32(m + 8) & LWM_SYNC_RECURSIVE) != 0)) {
        *code = LV2_EAGAIN;
        return nullptr;
    }
    // Read again, since the binding may just have filled it. The word lies in guest memory and can
    // hold any value, so it is range-checked before it becomes an index: 256 gives slot 255, 257
    // is refused.
    const uint32_t sq = vm_read32(m + 16);
    if (sq == 0 || sq > LWM_PLAIN_SLOTS) {
        *why = "bad slot";
    } else if (!s_lwmutex[sq - 1].in_use.load(std::memory_order_acquire)) {
        *why = "slot not in use";
    } else {
        return &s_lwmutex[sq - 1];
    }
    *code = LV2_ESRCH;
    return nullptr;
}

// Unlike mutex_slot this never binds: a condition gets its slot only in sys_lwcond_create_plain.
// Null covers a zero id, one out of range and a slot that has been freed.
plain_cond* cond_slot(uint32_t c)
{
    const uint32_t id = vm_read32(c + 4);
    if (id == 0 || id > LWM_PLAIN_SLOTS || !s_lwcond[id - 1].in_use.load(std::memory_order_acquire))
        return nullptr;
    return &s_lwcond[id - 1];
}

// Call it only after entering the section, which keeps other lockers out of the read and write of
// the count. Word 0 is a plain held flag here, not a thread id; ownership is asked of the host
// section.
void count_up(uint32_t m)
{
    vm_write32(m, 1);
    vm_write32(m + 12, vm_read32(m + 12) + 1);
}

} // namespace

uint64_t sys_lwmutex_create_plain(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                  uint64_t)
{
    const uint32_t m = static_cast<uint32_t>(r3);
    const uint32_t a = static_cast<uint32_t>(r4);
    if (!m)
        return LV2_EFAULT;
    const uint32_t protocol = a ? vm_read32(a) : 0;
    const uint32_t recursive = a ? vm_read32(a + 4) : 0;
    // The clearing must come before bind_mutex, which takes a nonzero word 16 as already bound;
    // leftover guest memory there would pass for a slot.
    for (uint32_t off = 0; off < LWM_OBJECT_BYTES; off += 4)
        vm_write32(m + off, 0);
    vm_write32(m + 8, protocol | recursive);
    // On EAGAIN the object stays initialised with word 16 at 0, so a later lock or trylock tries
    // to bind it again.
    if (!bind_mutex(m, (recursive & LWM_SYNC_RECURSIVE) != 0))
        return LV2_EAGAIN;
    return 0;
}

// The timeout argument is not used: a contended lock waits until the section is free.
uint64_t sys_lwmutex_lock_plain(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t m = static_cast<uint32_t>(r3);
    if (!m)
        return LV2_EFAULT;
    uint32_t code = 0;
    const char* why = nullptr;
    plain_mutex* s = mutex_slot(m, &code, &why);
    if (!s) {
        if (!why)
            return code;
        host_log(lv2_log_sysprxforuser_out,
                 "sys_lwmutex_lock FAIL guest=0x%08X sleep_queue=0x%08X (%s) [host tid %lu] -> ESRCH\n",
                 m, vm_read32(m + 16), why, host_tid());
        host_log_flush(host_log_stream::out);
        // With the switch on the guest sees 0, although no section was entered and no count was
        // raised.
        return s_sw.lockok.on() ? 0 : LV2_ESRCH;
    }
    // Tried first so that only a real wait is logged. A holder locking again gets in here without
    // blocking, because the section is recursive.
    if (!host_cs_try_enter(&s->cs)) {
        const uint32_t slot = static_cast<uint32_t>(s - s_lwmutex);
        host_log(lv2_log_lwmtx, "tid %lu BLOCKING on lwmutex slot %u (guest 0x%08X)\n", host_tid(), slot, m);
        host_cs_enter(&s->cs);
        host_log(lv2_log_lwmtx, "tid %lu acquired slot %u\n", host_tid(), slot);
    }
    count_up(m);
    return 0;
}

uint64_t sys_lwmutex_trylock_plain(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                   uint64_t)
{
    const uint32_t m = static_cast<uint32_t>(r3);
    if (!m)
        return LV2_EFAULT;
    uint32_t code = 0;
    const char* why = nullptr;
    plain_mutex* s = mutex_slot(m, &code, &why);
    // Out of slots gives EAGAIN and a bad word ESRCH, with no log line and no effect from the
    // lock's switch.
    if (!s)
        return code;
    if (!host_cs_try_enter(&s->cs))
        return LV2_EBUSY;
    count_up(m);
    return 0;
}

uint64_t sys_lwmutex_unlock_plain(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t m = static_cast<uint32_t>(r3);
    if (!m)
        return LV2_EFAULT;
    // Unlock does not bind: an object without a slot cannot be held, so it answers ESRCH.
    const uint32_t sq = vm_read32(m + 16);
    if (sq == 0 || sq > LWM_PLAIN_SLOTS || !s_lwmutex[sq - 1].in_use.load(std::memory_order_acquire))
        return LV2_ESRCH;
    plain_mutex& s = s_lwmutex[sq - 1];
    if (!host_cs_held_by_caller(&s.cs))
        return LV2_EPERM;
    // The guest words change while the section is still held; after the leave another locker could
    // raise the count, and this store would overwrite it. After two locks the count is 2: the
    // first unlock leaves 1 and word 0 set, the second leaves 0 and clears word 0. Each unlock
    // leaves the section once, matching one enter.
    const uint32_t count = vm_read32(m + 12);
    const uint32_t left = count ? count - 1 : 0;
    vm_write32(m + 12, left);
    if (left == 0)
        vm_write32(m, 0);
    host_cs_leave(&s.cs);
    return 0;
}

uint64_t sys_lwmutex_destroy_plain(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                   uint64_t)
{
    const uint32_t m = static_cast<uint32_t>(r3);
    if (!m)
        return LV2_EFAULT;
    host_log(lv2_log_sysprxforuser_out, "sys_lwmutex_destroy(guest=0x%08X) [host tid %lu]\n", m, host_tid());
    const char* outcome = "OK";
    uint32_t code = 0;
    {
        // Held from the check to the clearing of the object, so that no claim can hand out the
        // slot while the object still names it.
        slot_hold hold;
        const uint32_t sq = vm_read32(m + 16);
        if (sq == 0 || sq > LWM_PLAIN_SLOTS || !s_lwmutex[sq - 1].in_use.load(std::memory_order_relaxed)) {
            outcome = "ESRCH";
            code = LV2_ESRCH;
        } else if (!host_cs_try_enter(&s_lwmutex[sq - 1].cs)) {
            // Another thread is inside the section; slot and object stay as they were.
            outcome = "EBUSY";
            code = LV2_EBUSY;
        } else {
            // Entered: free or the caller's own; the slot goes back unheld.
            host_cs_release_all(&s_lwmutex[sq - 1].cs);
            s_lwmutex[sq - 1].in_use.store(0, std::memory_order_release);
            // Zeroing word 16 unbinds the object, so a later lock binds it afresh instead of
            // reaching a slot that may belong to another mutex.
            for (uint32_t off = 0; off < LWM_OBJECT_BYTES; off += 4)
                vm_write32(m + off, 0);
        }
    }
    host_log(lv2_log_sysprxforuser_out, "sys_lwmutex_destroy -> %s\n", outcome);
    host_log_flush(host_log_stream::out);
    return code;
}

uint64_t sys_lwcond_create_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                 uint64_t)
{
    const uint32_t c = static_cast<uint32_t>(r3);
    const uint32_t m = static_cast<uint32_t>(r4);
    const uint32_t a = static_cast<uint32_t>(r5);
    char name[9] = "???";
    if (a) {
        // Eight name bytes need not end in a zero, hence the ninth byte. The name serves the log
        // line only.
        vm_checked_load_bytes(name, a, 8);
        name[8] = '\0';
    }
    host_log(lv2_log_sysprxforuser_out, "sys_lwcond_create(name='%.8s')\n", name);
    host_log_flush(host_log_stream::out);
    if (!c)
        return LV2_EFAULT;
    // A null mutex, or one not bound yet, gives 0, and a wait on this condition then answers
    // EFAULT. Binding the mutex later does not update the stored number.
    const uint32_t mutex_sq = m ? vm_read32(m + 16) : 0;
    int32_t s;
    {
        slot_hold hold;
        s = claim(s_lwcond, s_lwcond_cursor);
        if (s >= 0)
            s_lwcond[s].mutex_slot.store(mutex_sq <= LWM_PLAIN_SLOTS ? mutex_sq : 0, std::memory_order_relaxed);
    }
    if (s < 0)
        return LV2_EAGAIN;
    // The guest object is written only once a slot is claimed, so EAGAIN leaves it untouched.
    vm_write32(c, m);
    vm_write32(c + 4, static_cast<uint32_t>(s) + 1);
    return 0;
}

uint64_t sys_lwcond_destroy_plain(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t c = static_cast<uint32_t>(r3);
    host_log(lv2_log_sysprxforuser_out, "sys_lwcond_destroy()\n");
    host_log_flush(host_log_stream::out);
    if (!c)
        return LV2_EFAULT;
    slot_hold hold;
    // A condition without a valid slot is passed over and still answers 0, so destroying twice is
    // harmless to the slot table.
    if (plain_cond* s = cond_slot(c)) {
        s->in_use.store(0, std::memory_order_release);
        vm_write32(c + 4, 0);
    }
    return 0;
}

uint64_t sys_lwcond_signal_plain(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t c = static_cast<uint32_t>(r3);
    if (!c)
        return LV2_EFAULT;
    plain_cond* s = cond_slot(c);
    if (!s)
        return LV2_ESRCH;
    // The mutex is not looked at: the caller may signal with or without holding it.
    host_cond_signal(&s->cv);
    return 0;
}

uint64_t sys_lwcond_signal_all_plain(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                     uint64_t)
{
    const uint32_t c = static_cast<uint32_t>(r3);
    if (!c)
        return LV2_EFAULT;
    plain_cond* s = cond_slot(c);
    if (!s)
        return LV2_ESRCH;
    host_cond_broadcast(&s->cv);
    return 0;
}

uint64_t sys_lwcond_wait_plain(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t c = static_cast<uint32_t>(r3);
    host_log(lv2_log_wait, "lwcond_wait(timeout=%llu)\n", static_cast<unsigned long long>(r4));
    if (!c)
        return LV2_EFAULT;
    plain_cond* s = cond_slot(c);
    const uint32_t ms = s ? s->mutex_slot.load(std::memory_order_relaxed) : 0;
    if (!s || ms == 0)
        return LV2_EFAULT;
    plain_mutex& mx = s_lwmutex[ms - 1];
    // The wait gives up the section and takes it back, so the caller must be its holder. A mutex
    // slot freed since the condition was created is refused here too.
    if (!mx.in_use.load(std::memory_order_acquire) || !host_cs_held_by_caller(&mx.cs))
        return LV2_EFAULT;
    // Milliseconds as the host lock counts them: 0 us waits without limit.
    const int64_t timeout_us = r4 ? static_cast<int64_t>(r4 / 1000 * 1000) : -1;
    // The limit is cut to whole milliseconds: 1500 us becomes 1000, and 999 becomes 0, which
    // differs from the -1 that stands for no limit.
    return host_cond_wait_cs(&s->cv, &mx.cs, timeout_us) ? 0 : LV2_ETIMEDOUT;
}

uint64_t sys_lwmutex_reset_all(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    // Guest objects are not touched: one that still names a slot gets ESRCH while that slot stays
    // free. Held sections are reset as well, so no thread may be inside one or waiting for it.
    slot_hold hold;
    for (plain_mutex& s : s_lwmutex) {
        if (s.in_use.load(std::memory_order_relaxed)) {
            // Deleting the section: back to the all-zero, unheld state.
            s.cs.lock.store(0, std::memory_order_relaxed);
            s.cs.recursion.store(0, std::memory_order_relaxed);
            s.cs.owner.store(0, std::memory_order_release);
        }
        s.in_use.store(0, std::memory_order_relaxed);
        s.recursive = 0;
    }
    s_lwmutex_cursor = 0;
    return 0;
}

namespace {

// Every slot free: start-up, or a test between runs.
void plain_slots_reset()
{
    // Called before the guard below is taken, because it takes g_slot_lock itself.
    sys_lwmutex_reset_all(0, 0, 0, 0, 0, 0, 0, 0);
    slot_hold hold;
    for (plain_cond& c : s_lwcond) {
        c.in_use.store(0, std::memory_order_relaxed);
        c.mutex_slot.store(0, std::memory_order_relaxed);
    }
    s_lwcond_cursor = 0;
}

} // namespace

HOST_STATE_UNIT(lv2_lwmutex_plain, host_floor::lv2, plain_slots_reset);
