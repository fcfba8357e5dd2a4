// SPURS event flags: the PPU calls, the SPU-side set and the PPU waiters'
// wake-up after an SPU commits a lock-line store to a flag's line.
#include "runtime/spurs/spurs_event_flag.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "runtime/spu/spu_overlay.h"
#include "runtime/spurs/spurs_event_flag_wake.h"
#include "runtime/spurs/spurs_log.h"
#include "runtime/spurs/spurs_queue.h"
#include "runtime/spurs/spurs_signal.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstring>

namespace {

struct ef_switches {
    host_switch force{"SPURS_EF_FORCE", host_switch_kind::flag, host_floor::spurs, "off",
                      "a PPU wait on a SPURS event flag that has polled for 2 s fakes its pattern (A/B runs only)"};
    host_switch stats{"SPURS_EF_STATS", host_switch_kind::flag, host_floor::spurs, "off",
                      "counts PPU waits on SPURS event flags and prints their rate and durations every 5 s"};
    host_switch wake_parked{"SPURS_EF_WAKE_PARKED", host_switch_kind::flag, host_floor::spurs, "off",
                            "a set that satisfies no wait slot of a flag of direction 2 wakes the tasks parked on "
                            "its object"};
};
HOST_SWITCHES(ef_switches) s_sw;

constexpr uint64_t k_poll_us = 2000;
constexpr uint32_t k_blocked_every = 500;
constexpr uint32_t k_force_after = 1000;
constexpr uint32_t k_stats_flags = 8;
constexpr uint64_t k_stats_window_us = 5000000;
// The commit hook's filter: one bit per hash of a bound flag's line, 4096
// bits, so that with all 64 slots bound a commit to another line passes the
// filter about once in sixty.
constexpr uint32_t k_filter_words = 64;

// A sync slot: bound to one flag address for the life of the process (until a
// reset between tests), so a thread sleeping on it can never find its
// critical section or condition gone; re-initialising the flag keeps it.
struct ef_sync {
    std::atomic<uint32_t> flag;   // the bound address, 0 while free
    host_critical_section cs;
    host_cond cv;
};

struct ef_stat {
    uint32_t flag;
    uint32_t waits;
    uint64_t sum_us;
    uint64_t max_us;
};

struct ef_state {
    // Binding takes the table lock; lookups read the bound addresses without
    // it, since an address once stored stays until a reset.
    host_critical_section table_lock;
    std::atomic<int32_t> ppu_waiters;
    // One bit per hash of a bound flag's line: the commit hook's first test.
    std::atomic<uint64_t> line_filter[k_filter_words];
    std::atomic<uint32_t> set_calls;
    std::atomic<uint32_t> waits_done;
    std::atomic<uint64_t> timed_out;
    host_log_first wake_lines{40};
    host_log_first blocked_lines{24};
    host_log_first force_lines{8};
    host_log_first parked_lines{12};
    host_log_first no_slot_lines{1};
    host_critical_section stats_lock;
    ef_stat stats[k_stats_flags];
    uint64_t stats_report_us;
};

// Never freed, never moved.
ef_sync s_slots[SPURS_EF_SYNC_SLOTS];
ef_state s_ef;

void ef_reset()
{
    host_cs_hold hold(&s_ef.table_lock);
    for (ef_sync& s : s_slots)
        s.flag.store(0, std::memory_order_release);
    s_ef.ppu_waiters.store(0);
    for (std::atomic<uint64_t>& w : s_ef.line_filter)
        w.store(0);
    s_ef.set_calls.store(0);
    s_ef.waits_done.store(0);
    s_ef.timed_out.store(0);
    for (host_log_first* l : {&s_ef.wake_lines, &s_ef.blocked_lines, &s_ef.force_lines, &s_ef.parked_lines,
                              &s_ef.no_slot_lines})
        l->reset();
    host_cs_hold stats(&s_ef.stats_lock);
    for (ef_stat& st : s_ef.stats)
        st = {};
    s_ef.stats_report_us = 0;
}

uint32_t line_hash(uint32_t flag)
{
    return ((flag >> 7) * 0x9E3779B1u) >> 20;
}

bool filter_has(uint32_t line)
{
    const uint32_t h = line_hash(line);
    return (s_ef.line_filter[h >> 6].load(std::memory_order_acquire) >> (h & 63)) & 1;
}

// The flag's 16-bit words, which SPU code stores by lock-line transactions at
// any time: single atomic accesses (bytes for an odd address).
[[gnu::always_inline]] inline uint16_t ef_load16(uint32_t ea)
{
    uint8_t* p = vm_base + ea;
    if ((ea & 1) == 0)
        return __builtin_bswap16(__atomic_load_n(reinterpret_cast<uint16_t*>(p), __ATOMIC_ACQUIRE));
    return static_cast<uint16_t>(__atomic_load_n(p, __ATOMIC_ACQUIRE) << 8 | __atomic_load_n(p + 1, __ATOMIC_ACQUIRE));
}

// Lock line held.
[[gnu::always_inline]] inline void ef_store16(uint32_t ea, uint16_t v)
{
    uint8_t* p = vm_base + ea;
    if ((ea & 1) == 0) {
        __atomic_store_n(reinterpret_cast<uint16_t*>(p), __builtin_bswap16(v), __ATOMIC_RELEASE);
        return;
    }
    __atomic_store_n(p, static_cast<uint8_t>(v >> 8), __ATOMIC_RELEASE);
    __atomic_store_n(p + 1, static_cast<uint8_t>(v), __ATOMIC_RELEASE);
}

[[gnu::always_inline]] inline uint8_t ef_load8(uint32_t ea)
{
    return __atomic_load_n(vm_base + ea, __ATOMIC_ACQUIRE);
}

// Lock line held: the stores are made; SPU reservations on the line break.
void notify_and_unlock(uint32_t flag)
{
    if (spu_coh_is_reserved(flag))
        spu_coh_notify_write(flag);
    spu_lockline_unlock();
}

[[gnu::always_inline]] inline bool flag_in_space(uint32_t flag)
{
    return vm_span(flag, SPURS_EF_SIZE) != nullptr;
}

[[gnu::always_inline]] inline ef_sync* find_slot(uint32_t flag)
{
    for (ef_sync& s : s_slots)
        if (s.flag.load(std::memory_order_acquire) == flag)
            return &s;
    return nullptr;
}

// The flag's slot, bound now when it has none (null: none free). Binding
// under the table lock keeps two threads from binding one address twice.
ef_sync* slot_for(uint32_t flag, bool* bound_now)
{
    *bound_now = false;
    if (ef_sync* s = find_slot(flag))
        return s;
    host_cs_hold hold(&s_ef.table_lock);
    if (ef_sync* s = find_slot(flag))
        return s;
    for (ef_sync& s : s_slots)
        if (s.flag.load(std::memory_order_relaxed) == 0) {
            s.flag.store(flag, std::memory_order_release);
            const uint32_t h = line_hash(flag);
            s_ef.line_filter[h >> 6].fetch_or(1ull << (h & 63), std::memory_order_release);
            *bound_now = true;
            return &s;
        }
    return nullptr;
}

// A slot for a call that may be the flag's first: a flag used before its
// Initialize gets one automatically, said once for that flag.
__attribute__((noinline)) ef_sync* slot_bind_auto(uint32_t flag)
{
    bool bound_now = false;
    ef_sync* s = slot_for(flag, &bound_now);
    if (bound_now)
        host_log(k_log_cell_spurs, "event flag 0x%08X used before Initialize -- sync slot auto-allocated\n", flag);
    return s;
}

[[gnu::always_inline]] inline ef_sync* slot_auto(uint32_t flag)
{
    if (ef_sync* s = find_slot(flag)) [[likely]]
        return s;
    return slot_bind_auto(flag);
}

// A 2 ms wait on the slot's condition, the critical section held: false when
// the time passed without a wake. Time is the clock module's, so that a fake
// clock decides the timeout while a wake still ends the wait at once.
bool slot_wait(ef_sync* s)
{
    if (!host_clock_get_source())
        return host_cond_wait_cs(&s->cv, &s->cs, static_cast<int64_t>(k_poll_us));
    const uint64_t deadline = host_clock_us() + k_poll_us;
    for (;;) {
        if (host_cond_wait_cs(&s->cv, &s->cs, 1000))
            return true;
        if (host_clock_us() >= deadline)
            return false;
    }
}

[[gnu::always_inline]] inline bool pattern_met(uint16_t events, uint16_t pattern, uint32_t mode)
{
    return mode == 1 ? (events & pattern) == pattern : (events & pattern) != 0;
}

void record_wait(uint32_t flag, uint64_t us)
{
    host_cs_hold hold(&s_ef.stats_lock);
    ef_stat* st = nullptr;
    for (ef_stat& e : s_ef.stats)
        if (e.flag == flag) {
            st = &e;
            break;
        }
    for (uint32_t i = 0; !st && i < k_stats_flags; ++i)
        if (s_ef.stats[i].flag == 0) {
            st = &s_ef.stats[i];
            st->flag = flag;
        }
    const uint64_t now = host_clock_us();
    if (s_ef.stats_report_us == 0)
        s_ef.stats_report_us = now;
    if (st) {
        ++st->waits;
        st->sum_us += us;
        if (us > st->max_us)
            st->max_us = us;
    }
    if (now - s_ef.stats_report_us <= k_stats_window_us)
        return;
    const double secs = static_cast<double>(now - s_ef.stats_report_us) / 1e6;
    for (ef_stat& e : s_ef.stats) {
        if (e.flag == 0)
            continue;
        const double mean = e.waits ? static_cast<double>(e.sum_us) / e.waits : 0.0;
        host_log_raw(host_log_stream::err, "[ef-stats] flag=0x%08X waits=%.1f/s mean=%.0fus max=%.0fus%c", e.flag,
                     e.waits / secs, mean, static_cast<double>(e.max_us), '\n');
        e.waits = 0;
        e.sum_us = 0;
        e.max_us = 0;
    }
    s_ef.stats_report_us = now;
}

// The 128 bytes of a fresh flag, sixteen stores of the runtime sequence.
void write_fresh(uint32_t flag, uint32_t taskset, uint8_t clear_mode, uint8_t direction)
{
    uint8_t img[SPURS_EF_SIZE] = {};
    img[SPURS_EF_DIRECTION] = direction;
    img[SPURS_EF_CLEAR_MODE] = clear_mode;
    vm_put_be64(img + SPURS_EF_TASKSET, taskset);
    for (uint32_t off = 0; off < SPURS_EF_SIZE; off += 8)
        vm_rt::vm_write64(flag + off, vm_be64_at(img + off));
}

uint32_t initialize(uint32_t taskset, uint32_t flag, uint32_t clear_mode, uint32_t direction)
{
    if (flag == 0)
        return SPURS_TASK_ENULL;
    if (flag & 0x7F)
        return SPURS_TASK_EALIGN;
    if (!flag_in_space(flag))
        return SPURS_TASK_EFAULT;
    const uint8_t clear = static_cast<uint8_t>(clear_mode), dir = static_cast<uint8_t>(direction);
    // Initialising again keeps the slot: its sleepers wake and test the fresh
    // flag instead of sleeping on objects that went away.
    bool bound_now = false;
    if (ef_sync* s = find_slot(flag)) {
        host_cs_hold hold(&s->cs);
        write_fresh(flag, taskset, clear, dir);
        host_cond_broadcast(&s->cv);
    } else {
        write_fresh(flag, taskset, clear, dir);
        if (!slot_for(flag, &bound_now)) {
            host_log(k_log_cell_spurs, "EventFlagInitialize: no free sync slots!\n");
            return SPURS_EF_ENOSLOT_INIT;
        }
    }
    host_log(k_log_cell_spurs, "EventFlagInitialize(clearMode=%u, direction=%u) flagEA=0x%08X taskset=0x%08X\n",
             clear, dir, flag, taskset);
    return 0;
}

// The part of a set after the lock line: the satisfied slots' tasks, the
// bits owed to the object below the flag, the parked tasks.
void after_set(uint32_t flag, uint16_t bits, uint16_t newly, uint32_t taskset, const uint8_t ids[16],
               uint8_t direction)
{
    for (uint32_t i = 0; i < 16; ++i) {
        if (!(newly & (0x8000u >> i)))
            continue;
        if (ps3_log_verbose())
            host_log(k_log_cell_spurs, "EventFlagSet 0x%08X satisfies SPU task slot %d (taskset=0x%08X task=%u)\n",
                     flag, static_cast<int>(i), taskset, ids[i]);
        spu_taskset_signal_task(taskset, ids[i]);
    }
    if (flag > SPURS_EF_SIZE) {
        const uint32_t obj = flag - SPURS_EF_SIZE;
        // SPU tasks reserve the object's lines: the runtime store sequence
        // breaks their reservations.
        if (spu_switch_spurs_ef_obj_deliver().on() && vm_span(obj, SPURS_EF_RESULT + 0x20)) {
            vm_rt::vm_write16(obj, bits);
            for (uint32_t i = 0; i < 0x20; i += 2)
                vm_rt::vm_write16(obj + SPURS_EF_RESULT + i, bits);
        }
        spu_ef_bits_post(obj, bits);
    }
    if (newly == 0 && direction == 2 && s_sw.wake_parked.on() && flag > SPURS_EF_SIZE) {
        const uint32_t obj = flag - SPURS_EF_SIZE;
        uint32_t woke = spu_taskset_signal_parked_obj(taskset, obj);
        if (woke == 0)
            woke = spu_taskset_signal_parked_obj(taskset, 0);
        if (woke == 0) {
            spu_taskset_latch_wake(taskset);
            return;
        }
        if (s_ef.parked_lines.take())
            host_log(k_log_cell_spurs, "EventFlagSet 0x%08X woke %d parked task(s) on taskset 0x%08X (no wait slot)\n",
                     flag, static_cast<int>(woke), taskset);
    }
}

// Wakes the PPU waiters of a slot; they test the flag again.
void wake_slot(ef_sync* s)
{
    host_cond_broadcast(&s->cv);
}

// TryWait's one check and its clear: one lock-line section when the clear
// mode clears (atomic against every other writer of the bits), a single load
// when it keeps them. True when met; the bits seen go to *events.
[[gnu::always_inline]] inline bool try_take(uint32_t flag, uint16_t pattern, uint32_t mode, uint16_t* events)
{
    if (ef_load8(flag + SPURS_EF_CLEAR_MODE) != 0) {
        *events = ef_load16(flag + SPURS_EF_EVENTS);
        return pattern_met(*events, pattern, mode);
    }
    spu_lockline_lock();
    const uint16_t e = ef_load16(flag + SPURS_EF_EVENTS);
    const bool met = pattern_met(e, pattern, mode);
    if (met) {
        const uint16_t gone = mode == 1 ? pattern : static_cast<uint16_t>(pattern & e);
        ef_store16(flag + SPURS_EF_EVENTS, static_cast<uint16_t>(e & ~gone));
        notify_and_unlock(flag);
    } else {
        spu_lockline_unlock();
    }
    *events = e;
    return met;
}

} // namespace

HOST_STATE_UNIT(spurs_event_flag, host_floor::spurs, ef_reset);

void spurs_ef_set_locked(uint32_t flag, uint32_t bits)
{
    if (!flag_in_space(flag))
        return;
    const uint16_t b = static_cast<uint16_t>(bits);
    uint16_t newly = 0;
    uint8_t ids[16];
    spu_lockline_lock();
    uint16_t e = static_cast<uint16_t>(ef_load16(flag + SPURS_EF_EVENTS) | b);
    const uint16_t used = ef_load16(flag + SPURS_EF_USED);
    const uint16_t sat = ef_load16(flag + SPURS_EF_SATISFIED);
    const uint16_t modes = ef_load16(flag + SPURS_EF_MODES);
    uint16_t gone = 0;
    for (uint32_t i = 0; i < 16; ++i) {
        const uint16_t slot = static_cast<uint16_t>(0x8000u >> i);
        if (!(used & slot) || (sat & slot))
            continue;
        const uint16_t pattern = ef_load16(flag + SPURS_EF_PATTERN + 2 * i);
        const uint16_t m = pattern & e;
        if (m != pattern && ((modes & slot) || m == 0))
            continue;
        ef_store16(flag + SPURS_EF_RESULT + 2 * i, m);
        newly |= slot;
        gone |= m;
    }
    if (newly) {
        ef_store16(flag + SPURS_EF_SATISFIED, static_cast<uint16_t>(sat | newly));
        if (ef_load8(flag + SPURS_EF_CLEAR_MODE) == 0)
            e = static_cast<uint16_t>(e & ~gone);
    }
    ef_store16(flag + SPURS_EF_EVENTS, e);
    for (uint32_t i = 0; i < 16; ++i)
        ids[i] = ef_load8(flag + SPURS_EF_TASK_ID + i);
    const uint32_t taskset = uint32_t(ef_load16(flag + SPURS_EF_TASKSET + 4)) << 16 |
                             ef_load16(flag + SPURS_EF_TASKSET + 6);
    const uint8_t direction = ef_load8(flag + SPURS_EF_DIRECTION);
    notify_and_unlock(flag);
    after_set(flag, b, newly, taskset, ids, direction);
}

void spurs_ef_set_from_spu(uint32_t flag, uint32_t bits)
{
    if (flag == 0 || !flag_in_space(flag))
        return;
    ef_sync* s = slot_auto(flag);
    if (!s) {
        // No PPU thread can wait on a flag without a slot: the set and the
        // tasks' signals are all there is to do.
        if (s_ef.no_slot_lines.take())
            host_log(k_log_cell_spurs, "event flag 0x%08X set by an SPU has no sync slot (all %u bound): no PPU wake\n",
                     flag, SPURS_EF_SYNC_SLOTS);
        spurs_ef_set_locked(flag, bits);
        return;
    }
    host_cs_hold hold(&s->cs);
    spurs_ef_set_locked(flag, bits);
    wake_slot(s);
}

void spurs_event_flags_line_committed(uint32_t line)
{
    if (s_ef.ppu_waiters.load(std::memory_order_acquire) == 0)
        return;
    if (!filter_has(line))
        return;
    for (ef_sync& s : s_slots) {
        const uint32_t f = s.flag.load(std::memory_order_acquire);
        if (f == 0 || (f & ~0x7Fu) != line)
            continue;
        // Under the section, so that a waiter between its check and its sleep
        // cannot miss the wake.
        host_cs_hold hold(&s.cs);
        wake_slot(&s);
    }
}

int32_t spurs_ef_ppu_waiters()
{
    return s_ef.ppu_waiters.load(std::memory_order_acquire);
}

uint32_t spurs_ef_slots_bound_for_tests(uint32_t flag)
{
    uint32_t n = 0;
    for (ef_sync& s : s_slots)
        n += s.flag.load(std::memory_order_acquire) == flag;
    return n;
}

uint64_t spurs_ef_timed_out_waits_for_tests()
{
    return s_ef.timed_out.load();
}

SPURS_HANDLER(cellSpursEventFlagInitialize)
{
    return initialize(lo32(r3), lo32(r4), lo32(r5), lo32(r6));
}

SPURS_HANDLER(_cellSpursEventFlagInitialize)
{
    host_log(k_log_cell_spurs, "_EventFlagInitialize(clearMode=%u, dir=%u)\n", lo32(r6), lo32(r7));
    if (lo32(r5) == 0)
        return SPURS_TASK_ENULL;
    return initialize(lo32(r4), lo32(r5), lo32(r6), lo32(r7));
}

SPURS_HANDLER(cellSpursEventFlagSet)
{
    const uint32_t flag = lo32(r3);
    const uint16_t bits = static_cast<uint16_t>(r4);
    if (flag == 0)
        return SPURS_TASK_ENULL;
    if (!flag_in_space(flag))
        return SPURS_TASK_EFAULT;
    ef_sync* s = slot_auto(flag);
    if (!s)
        return SPURS_EF_ENOSLOT;
    const uint32_t n = s_ef.set_calls.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n <= 40 || n % 1000 == 0)
        host_log(k_log_cell_spurs,
                 "EventFlagSet#%u flagEA=0x%08X bits=0x%04X events=0x%04X used=0x%04X pend=0x%04X mode=0x%04X\n", n,
                 flag, bits, ef_load16(flag + SPURS_EF_EVENTS), ef_load16(flag + SPURS_EF_USED),
                 ef_load16(flag + SPURS_EF_SATISFIED), ef_load16(flag + SPURS_EF_MODES));
    host_cs_hold hold(&s->cs);
    spurs_ef_set_locked(flag, bits);
    wake_slot(s);
    return 0;
}

SPURS_HANDLER(cellSpursEventFlagWait)
{
    const uint32_t flag = lo32(r3), pattern_ea = lo32(r4), mode = lo32(r5);
    if (flag == 0 || pattern_ea == 0)
        return SPURS_TASK_ENULL;
    if (!flag_in_space(flag) || !vm_span(pattern_ea, 2))
        return SPURS_TASK_EFAULT;
    ef_sync* s = slot_auto(flag);
    if (!s)
        return SPURS_EF_ENOSLOT;
    const uint16_t pattern = vm_be16_at(vm_span(pattern_ea, 2));
    host_cs_hold hold(&s->cs);
    const bool force = s_sw.force.on();
    s_ef.ppu_waiters.fetch_add(1, std::memory_order_acq_rel);
    const uint64_t start_us = host_clock_us();
    uint32_t timeouts = 0;
    uint16_t e = 0;
    for (;;) {
        // The check again with the clear in one lock-line section: of two
        // waiters that both see the bits, only one takes them.
        e = ef_load16(flag + SPURS_EF_EVENTS);
        if (pattern_met(e, pattern, mode) && try_take(flag, pattern, mode, &e))
            break;
        if (slot_wait(s))
            continue;
        ++timeouts;
        s_ef.timed_out.fetch_add(1, std::memory_order_relaxed);
        if (timeouts % k_blocked_every == 0 && s_ef.blocked_lines.take())
            host_log(k_log_cell_spurs,
                     "EventFlagWait BLOCKED tid=%lu %us on pattern 0x%04X (mode=%s, bits=0x%04X) flagEA=0x%08X -- "
                     "waiting for an SPU workload to cellSpursEventFlagSet it\n",
                     static_cast<unsigned long>(host_thread_current_id()), timeouts / k_blocked_every, pattern,
                     mode == 1 ? "AND" : "OR", e, flag);
        if (force && timeouts >= k_force_after) {
            if (s_ef.force_lines.take())
                host_log(k_log_cell_spurs, "EventFlagWait: SPURS_EF_FORCE -- faking pattern 0x%04X (NOT real; A/B only)\n",
                         pattern);
            spu_lockline_lock();
            ef_store16(flag + SPURS_EF_EVENTS, static_cast<uint16_t>(ef_load16(flag + SPURS_EF_EVENTS) | pattern));
            notify_and_unlock(flag);
        }
    }
    s_ef.ppu_waiters.fetch_sub(1, std::memory_order_acq_rel);
    if (s_sw.stats.on())
        record_wait(flag, host_clock_us() - start_us);
    vm_rt::vm_write16(pattern_ea, e);
    const uint32_t waits = s_ef.waits_done.fetch_add(1, std::memory_order_relaxed) + 1;
    if (s_ef.wake_lines.take())
        host_log(k_log_cell_spurs, "EventFlagWait WAKE tid=%lu flagEA=0x%08X pattern=0x%04X got=0x%04X (waits=%u)\n",
                 static_cast<unsigned long>(host_thread_current_id()), flag, pattern, e, waits);
    return 0;
}

SPURS_HANDLER(cellSpursEventFlagTryWait)
{
    const uint32_t flag = lo32(r3), pattern_ea = lo32(r4), mode = lo32(r5);
    if (flag == 0 || pattern_ea == 0)
        return SPURS_TASK_ENULL;
    const uint8_t* pattern_p = vm_span(pattern_ea, 2);
    if (!flag_in_space(flag) || !pattern_p)
        return SPURS_TASK_EFAULT;
    if (!slot_auto(flag))
        return SPURS_EF_ENOSLOT;
    const uint16_t pattern = vm_be16_at(pattern_p);
    // No critical section: the check and the clear are one lock-line
    // section, which orders them against the sets and waits of both sides.
    uint16_t e = 0;
    if (!try_take(flag, pattern, mode, &e))
        return SPURS_EF_EBUSY;
    vm_rt::vm_write16(pattern_ea, e);
    return 0;
}

SPURS_HANDLER(cellSpursEventFlagClear)
{
    const uint32_t flag = lo32(r3);
    const uint16_t bits = static_cast<uint16_t>(r4);
    if (flag == 0)
        return SPURS_TASK_ENULL;
    if (!flag_in_space(flag))
        return SPURS_TASK_EFAULT;
    ef_sync* s = slot_auto(flag);
    if (!s)
        return SPURS_EF_ENOSLOT;
    host_cs_hold hold(&s->cs);
    spu_lockline_lock();
    ef_store16(flag + SPURS_EF_EVENTS, static_cast<uint16_t>(ef_load16(flag + SPURS_EF_EVENTS) & ~bits));
    notify_and_unlock(flag);
    return 0;
}

SPURS_HANDLER(cellSpursEventFlagGetDirection)
{
    const uint32_t flag = lo32(r3), out = lo32(r4);
    if (flag == 0 || out == 0)
        return SPURS_TASK_ENULL;
    if (!flag_in_space(flag) || !vm_span(out, 4))
        return SPURS_TASK_EFAULT;
    vm_rt_checked32(out, ef_load8(flag + SPURS_EF_DIRECTION));
    return 0;
}

SPURS_HANDLER(cellSpursEventFlagAttachLv2EventQueue)
{
    if (lo32(r3) == 0)
        return SPURS_TASK_ENULL;
    host_log(k_log_cell_spurs, "EventFlagAttachLv2EventQueue()\n");
    return 0;
}

SPURS_HANDLER(cellSpursEventFlagDetachLv2EventQueue)
{
    if (lo32(r3) == 0)
        return SPURS_TASK_ENULL;
    host_log(k_log_cell_spurs, "EventFlagDetachLv2EventQueue()\n");
    return 0;
}

SPURS_HANDLER(_cellSpursSendSignal)
{
    const uint32_t taskset = lo32(r3), task = lo32(r4);
    host_log(k_log_cell_spurs, "_SendSignal(taskset=0x%08X id=%u)\n", taskset, task);
    if (taskset != 0)
        spu_taskset_signal_task(taskset, task);
    return 0;
}
