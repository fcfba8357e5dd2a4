// Task signals, parking and wake-ups.
#include "runtime/spurs/spurs_signal.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_reservation.h"
#include "runtime/spurs/spurs_task.h"
#include "runtime/spurs/spurs_taskset.h"
#include "runtime/spurs/spurs_taskset_bits.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>

namespace {

struct signal_switches {
    host_switch sig_stats{"SPU_SIG_STATS", host_switch_kind::flag, host_floor::spurs, "off",
                          "counts task signals by taskset, task and caller and prints the rates every 5 s"};
    host_switch ws_drain{"POMR_WS_DRAIN", host_switch_kind::integer, host_floor::spurs, "off",
                         "N: a task's wait for a signal gives up at its N-th one-second timeout (0 or not a "
                         "number: at the first)"};
    host_switch sync_ack{"POMR_SYNC_ACK", host_switch_kind::flag, host_floor::spurs, "off",
                         "a task's wait for a signal first advances the lanes of the watched sync object to "
                         "their tickets"};
};
HOST_SWITCHES(signal_switches) s_sw;

// Each row counts one (taskset, task, caller) triple. A further triple that comes while all 32
// rows are taken is left out until the window ends and the rows are freed.
constexpr uint32_t k_stats_entries = 32;
constexpr uint64_t k_stats_window_ms = 5000;
constexpr uint32_t k_owed_max = 16;
// The line-commit filter: one bit per hash of a listed taskset, 4096 bits, so
// that 32 tasksets leave a commit to any other line a miss in all but about
// one case in a hundred.
constexpr uint32_t k_filter_words = 64;

// One row of the rate table. It is free when both `taskset` and `count` are 0; rows fill from the
// front, so the first free row ends the list.
struct sig_stat {
    uint32_t taskset;
    uint32_t task;
    const void* caller;
    uint32_t count;
};

struct signal_state {
    // Every wake-up of a waiting task goes through this lock and condition;
    // waiters test their bit again after each wake.
    host_critical_section sig_lock;
    host_cond sig_cv;
    // The parked tasks, claimed by compare-and-swap.
    std::atomic<uint64_t> parked[SPURS_PARKED_MAX];
    // The object the task in the same slot of `parked` waits on. 0 means none is known, and
    // spu_taskset_signal_parked_obj then counts the task as a match.
    std::atomic<uint32_t> parked_obj[SPURS_PARKED_MAX];
    // One past the highest slot of `parked` ever tried for a claim. It falls back only at a reset,
    // so a scan below it meets every claimed slot.
    std::atomic<int32_t> parked_hw;
    // Number of claimed slots, kept so that a line commit can leave at once when no task is
    // parked.
    std::atomic<int32_t> parked_count;
    // The tasks that have waited once and not exited, claimed by compare-and-swap.
    std::atomic<uint64_t> round[SPURS_ROUND_MAX];
    // The wake latch and the owed bits: one small lock for both, since their
    // writers and readers run on different threads.
    host_critical_section small_lock;
    // Taskset addresses with a wake not yet consumed; 0 marks a free slot.
    uint32_t latch[SPURS_LATCH_MAX];
    // `owed_obj[i]` owns `owed_bits[i]`; an object of 0 marks the pair free.
    uint32_t owed_obj[k_owed_max];
    uint16_t owed_bits[k_owed_max];
    // The tasksets watched for line commits: written under list_lock, read
    // without; the count is published after its entry and the filter (one bit
    // per hash of a listed address) after the count.
    host_critical_section list_lock;
    // A 0 below the count is a hole left by an unregister, which the next register fills.
    std::atomic<uint32_t> tasksets[SPURS_TASKSET_LIST_MAX];
    std::atomic<uint32_t> n_tasksets;
    std::atomic<uint64_t> filter[k_filter_words];
    // Diagnostics.
    std::atomic<uint32_t> wait_calls;
    host_log_first signal_lines{24};
    host_log_first sleep_lines{16};
    host_log_first drain_lines{24};
    host_log_first sync_ack_lines{8};
    // Starts at 1 so that the zeroed t_wait_exit of a new thread does not match it.
    std::atomic<uint32_t> epoch{1};
    host_critical_section stats_lock;
    sig_stat stats[k_stats_entries];
    uint64_t stats_window_ms;
};
signal_state s_sig;

// Set while this thread makes its own store to a signal line: a signal wakes
// the waiters itself right after, and a wait's taking of its own bit can
// satisfy no other waiter, so the line watch need not wake anyone for them.
constinit thread_local bool t_own_signal_store = false;

// When this thread last left a wait (ms), 0 before its first; a time from
// before the last reset does not count.
struct wait_exit {
    uint32_t epoch;
    uint64_t ms;
};
constinit thread_local wait_exit t_wait_exit{};

// Maps a line address to one of 4096 filter bits: the low 7 bits go, and the top 12 bits of the
// 32-bit product stay. For 0x80 the product is 0x9E3779B1 and the hash 0x9E3 (2531), which is bit
// 35 of word 39.
uint32_t filter_hash(uint32_t ea)
{
    return ((ea >> 7) * 0x9E3779B1u) >> 20;
}

// A clear bit proves that the line is no listed taskset. A set bit may come from another address
// with the same hash, so the caller still has to compare the list. The acquire pairs with the
// release in publish_filter: who sees a new bit also sees the entry and count behind it.
bool filter_has(uint32_t ea)
{
    const uint32_t h = filter_hash(ea);
    return (s_sig.filter[h >> 6].load(std::memory_order_acquire) >> (h & 63)) & 1;
}

// list_lock held: the filter of the listed tasksets. Each word is stored
// whole, so a reader sees every bit a listed taskset keeps, old or new.
void publish_filter()
{
    uint64_t f[k_filter_words] = {};
    const uint32_t n = s_sig.n_tasksets.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; ++i)
        if (const uint32_t t = s_sig.tasksets[i].load(std::memory_order_relaxed)) {
            const uint32_t h = filter_hash(t);
            f[h >> 6] |= 1ull << (h & 63);
        }
    for (uint32_t w = 0; w < k_filter_words; ++w)
        s_sig.filter[w].store(f[w], std::memory_order_release);
}

void signal_reset()
{
    for (uint32_t i = 0; i < SPURS_PARKED_MAX; ++i) {
        s_sig.parked[i].store(0, std::memory_order_relaxed);
        s_sig.parked_obj[i].store(0, std::memory_order_relaxed);
    }
    s_sig.parked_hw.store(0);
    s_sig.parked_count.store(0);
    for (std::atomic<uint64_t>& r : s_sig.round)
        r.store(0, std::memory_order_relaxed);
    {
        host_cs_hold hold(&s_sig.small_lock);
        for (uint32_t i = 0; i < SPURS_LATCH_MAX; ++i)
            s_sig.latch[i] = 0;
        for (uint32_t i = 0; i < k_owed_max; ++i) {
            s_sig.owed_obj[i] = 0;
            s_sig.owed_bits[i] = 0;
        }
    }
    {
        host_cs_hold hold(&s_sig.list_lock);
        // Cleared in the reverse of the order in which a register publishes: filter, count, then
        // entries.
        for (std::atomic<uint64_t>& w : s_sig.filter)
            w.store(0, std::memory_order_release);
        s_sig.n_tasksets.store(0, std::memory_order_release);
        for (std::atomic<uint32_t>& t : s_sig.tasksets)
            t.store(0, std::memory_order_relaxed);
    }
    s_sig.wait_calls.store(0);
    // The wait times sit in thread-local storage that this thread cannot reach; a new epoch makes
    // them all stale at once.
    s_sig.epoch.fetch_add(1, std::memory_order_relaxed);
    for (host_log_first* l : {&s_sig.signal_lines, &s_sig.sleep_lines, &s_sig.drain_lines, &s_sig.sync_ack_lines})
        l->reset();
    host_cs_hold hold(&s_sig.stats_lock);
    for (sig_stat& s : s_sig.stats)
        s = {};
    s_sig.stats_window_ms = 0;
}

// Guest address of the 32-bit word that holds the task's bit, used to name the line to notify.
// Task 37 gives 37 / 32 = 1, the word 4 bytes in.
uint32_t signal_word(uint32_t taskset, uint32_t task)
{
    return taskset + TS_SIGNALLED + 4 * (task / 32);
}

// The gate before any access to a taskset's bits: a null taskset, a task number out of range or a
// failed span check makes the callers do nothing.
bool usable(uint32_t taskset, uint32_t task)
{
    return taskset != 0 && task < SPURS_TASKS_MAX && spurs_taskset_span(taskset, TS_TASK_INFO);
}

// Call it after the bit is stored. A waiter tests its bit under this lock and goes from there
// straight into the condition wait, so it either sees the store or is already waiting when the
// broadcast comes. It is a broadcast because all tasks share one condition, and one woken thread
// might be the wrong one.
void wake_all()
{
    host_cs_hold hold(&s_sig.sig_lock);
    host_cond_broadcast(&s_sig.sig_cv);
}

void count_signal(uint32_t taskset, uint32_t task, const void* caller)
{
    host_cs_hold hold(&s_sig.stats_lock);
    const uint64_t now = host_clock_ms();
    if (s_sig.stats_window_ms == 0)
        s_sig.stats_window_ms = now;
    for (sig_stat& s : s_sig.stats) {
        if (s.count != 0 && s.taskset == taskset && s.task == task && s.caller == caller) {
            ++s.count;
            break;
        }
        if (s.taskset == 0 && s.count == 0) {
            s = {taskset, task, caller, 1};
            break;
        }
    }
    // The window is checked only when a signal arrives, so it can run well past 5 s. The rate
    // therefore divides by the real span: 120 signals in 6000 ms print as 20.0/s.
    const uint64_t span = now - s_sig.stats_window_ms;
    if (span < k_stats_window_ms)
        return;
    for (sig_stat& s : s_sig.stats) {
        if (s.taskset == 0)
            break;
        host_log_raw(host_log_stream::err, "[sig-stats] taskset=0x%08X task=%u caller=%p %.1f/s\n", s.taskset,
                     s.task, s.caller, s.count * 1000.0 / static_cast<double>(span));
        s.count = 0;
        s.taskset = 0;
    }
    s_sig.stats_window_ms = now;
}

// POMR_SYNC_ACK: every lane value below its ticket is raised to it.
void sync_ack()
{
    const uint32_t sync = g_barrier_sync_watch.load(std::memory_order_relaxed);
    if (sync == 0 || !vm_span(sync + 0x40, 0x40))
        return;
    // Four lanes of 16 bytes, each a big-endian 16-bit ticket followed by seven 16-bit values.
    // With a ticket of 5, a value of 3 becomes 5, while 7 and 0xFFFF stay as they are.
    for (uint32_t lane = sync + 0x40; lane < sync + 0x80; lane += 16) {
        uint8_t* p = vm_base + lane;
        const uint16_t ticket = vm_be16_at(p);
        for (uint32_t i = 2; i < 16; i += 2) {
            const uint16_t v = vm_be16_at(p + i);
            if (v < ticket && v != 0xFFFF) {
                p[i] = static_cast<uint8_t>(ticket >> 8);
                p[i + 1] = static_cast<uint8_t>(ticket);
            }
        }
    }
    if (s_sig.sync_ack_lines.take())
        host_log_raw(host_log_stream::err, "[sync-ack] lanes advanced to tickets (sync=0x%08X)\n", sync);
}

// Lock line held: the task's SIGNALLED bit, taken (tested and cleared) in the
// same section, so a signal landing after the test is never erased.
bool take_signal(uint32_t taskset, uint32_t task)
{
    const uint32_t set = taskset + TS_SIGNALLED;
    if (!spurs_ts_bit(set, task))
        return false;
    spurs_ts_bit_write(set, task, false);
    t_own_signal_store = true;
    spurs_ts_notify(signal_word(taskset, task));
    t_own_signal_store = false;
    return true;
}

} // namespace

HOST_STATE_UNIT(spurs_signal, host_floor::spurs, signal_reset);

// The signal is a bit, not a count: one sent while the task is not waiting stays set and ends its
// next wait at once, and two sent before that wait act as one.
void spu_taskset_signal_task(uint32_t taskset, uint32_t task)
{
    if (!usable(taskset, task))
        return;
    // take_signal tests and clears under the same lock, so this store cannot fall between its two
    // steps.
    spu_lockline_lock();
    spurs_ts_bit_write(taskset + TS_SIGNALLED, task, true);
    t_own_signal_store = true;
    spurs_ts_notify(signal_word(taskset, task));
    t_own_signal_store = false;
    spu_lockline_unlock();
    // After the lock line is released, since a woken waiter needs that lock to take its bit.
    wake_all();
    if (s_sig.signal_lines.take())
        host_log(k_log_spu_workload, "signal task %u (taskset 0x%08X)\n", task, taskset);
    host_log_flush(host_log_stream::err);
    // The return address must be read in this function; inside count_signal it would name this
    // function instead of the signaller.
    if (s_sw.sig_stats.on())
        count_signal(taskset, task, __builtin_return_address(0));
}

// Watch callback for stores to a signal line by other writers. It does not know which task's bit
// changed, so it wakes every waiter and lets each test its own.
void spu_taskset_wake_written(void*)
{
    if (!t_own_signal_store)
        wake_all();
}

// Blocks until the task's bit is set and takes it, or until the drain limit is reached. The result
// is 0 in every case, so the caller cannot tell a signal from a give-up. The loop holds the lock
// line and sig_lock one after the other, never both.
uint32_t spu_taskset_wait_signal(uint32_t taskset, uint32_t task)
{
    if (!usable(taskset, task))
        return 0;
    const uint32_t n = s_sig.wait_calls.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t enter_ms = host_clock_ms();
    const uint32_t epoch = s_sig.epoch.load(std::memory_order_relaxed);
    const uint64_t last_exit = t_wait_exit.epoch == epoch ? t_wait_exit.ms : 0;
    if (n <= 200 || n % 500 == 0)
        host_log(k_log_spu_workload, "WAIT_SIGNAL#%u enter task=%u taskset=0x%08X ran=%llums\n", n, task, taskset,
                 static_cast<unsigned long long>(last_exit ? enter_ms - last_exit : 0));
    if (s_sw.sync_ack.on())
        sync_ack();
    // 0 means no limit. With the switch on it is at least 1: a value of 3 resumes the task at the
    // third timeout.
    int64_t give_up = 0;
    if (s_sw.ws_drain.on()) {
        give_up = s_sw.ws_drain.int_or(10, 0);
        if (give_up <= 0)
            give_up = 1;
    }
    // Every store to the signal line by any writer wakes the waiters: the
    // watch goes on in the section that first finds the bit clear, and off in
    // the one that takes it.
    spu_coh_watch watch{};
    // The watch lives on this stack frame, so each way out of the loop has to remove it first.
    bool watching = false;
    const bool fake_clock = host_clock_get_source() != nullptr;
    int64_t timeouts = 0;
    for (;;) {
        spu_lockline_lock();
        // Tested before any waiting, so a signal that is already there costs neither a watch nor a
        // sleep.
        if (take_signal(taskset, task)) {
            if (watching)
                spu_coh_watch_remove(&watch);
            spu_lockline_unlock();
            break;
        }
        if (!watching) {
            // Added in the section that found the bit clear: an earlier store under the lock line
            // would have been seen by the test, and a later one meets the watch.
            spu_coh_watch_add(&watch, taskset + TS_SIGNALLED, spu_taskset_wake_written, nullptr);
            watching = true;
        }
        spu_lockline_unlock();
        bool timed_out = false;
        {
            // The second test closes the gap since the lock line was released. If the bit is set
            // by now, `timed_out` stays false and the loop goes round to take it.
            host_cs_hold hold(&s_sig.sig_lock);
            // A setter changes the bit before it takes this lock to wake us.
            if (!spurs_ts_bit_peek(taskset + TS_SIGNALLED, task)) {
                if (fake_clock) {
                    // With a clock source set, the second is spent in host_sleep_ms instead of the
                    // condition wait. The lock is given up meanwhile so that signallers are not
                    // held back in wake_all.
                    host_cs_leave(&s_sig.sig_lock);
                    host_sleep_ms(1000);
                    host_cs_enter(&s_sig.sig_lock);
                    // A broadcast sent during the sleep went unheard, so the bit itself decides
                    // whether this was a timeout.
                    timed_out = !spurs_ts_bit_peek(taskset + TS_SIGNALLED, task);
                } else {
                    // One second in microseconds. A broadcast meant for another task also ends the
                    // wait and does not count as a timeout; the next round starts a full second
                    // again, so `timeouts` can lag behind the time elapsed.
                    timed_out = !host_cond_wait_cs(&s_sig.sig_cv, &s_sig.sig_lock, 1000000);
                }
            }
        }
        if (!timed_out)
            continue;
        ++timeouts;
        const uint32_t secs = static_cast<uint32_t>((host_clock_ms() - enter_ms) / 1000);
        if (s_sig.sleep_lines.take()) {
            host_log(k_log_spu_workload, "task %u (taskset 0x%08X) sleeping %us in WAIT_SIGNAL\n", task, taskset,
                     secs);
            host_log_flush(host_log_stream::err);
        }
        if (give_up != 0 && timeouts >= give_up) {
            spu_lockline_lock();
            // No test of `watching` is needed: a timeout is reached only after the watch was
            // added. The bit is not touched here, so a signal that lands now stays for the task's
            // next wait.
            spu_coh_watch_remove(&watch);
            spu_lockline_unlock();
            if (s_sig.drain_lines.take())
                host_log(k_log_spu_workload, "task %u (taskset 0x%08X) WS_DRAIN resume after %us (no signal)\n",
                         task, taskset, secs);
            host_log_flush(host_log_stream::err);
            break;
        }
    }
    // Stored with the epoch read at entry, so a reset during the wait leaves this time already
    // stale.
    t_wait_exit = {epoch, host_clock_ms()};
    return 0;
}

// Lists the task in two tables. `round` keeps it until spu_taskset_round_drop, across many parks;
// `parked` holds it only until spu_taskset_parked_del. Both store the same key: the taskset in the
// high half and the task number plus 1 in the low half.
void spu_taskset_parked_add(uint32_t taskset, uint32_t task, uint32_t wobj)
{
    const uint64_t key = spurs_task_key(taskset, task);
    bool in_round = false;
    for (std::atomic<uint64_t>& r : s_sig.round)
        if (r.load(std::memory_order_acquire) == key) {
            in_round = true;
            break;
        }
    for (uint32_t i = 0; !in_round && i < SPURS_ROUND_MAX; ++i) {
        uint64_t cur = 0;
        if (s_sig.round[i].compare_exchange_strong(cur, key, std::memory_order_acq_rel))
            break;
        // A failed exchange leaves the slot's value in `cur`. If another thread has just entered
        // the same key, the search ends here instead of adding it twice.
        in_round = cur == key;
    }
    for (uint32_t i = 0; i < SPURS_PARKED_MAX; ++i) {
        if (s_sig.parked[i].load(std::memory_order_relaxed) != 0)
            continue;
        // The mark goes up before the claim, or a scan could miss a slot that is already taken. If
        // the claim then fails, the mark is only too high, which costs a look at an empty slot.
        int32_t hw = s_sig.parked_hw.load(std::memory_order_acquire);
        while (hw < static_cast<int32_t>(i) + 1 &&
               !s_sig.parked_hw.compare_exchange_weak(hw, static_cast<int32_t>(i) + 1, std::memory_order_acq_rel)) {
        }
        uint64_t cur = 0;
        if (!s_sig.parked[i].compare_exchange_strong(cur, key, std::memory_order_acq_rel))
            continue;
        // Until this store a scan sees the key with object 0 and signals the task anyway: a
        // needless wake instead of a lost one.
        s_sig.parked_obj[i].store(wobj, std::memory_order_release);
        s_sig.parked_count.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
}

void spu_taskset_parked_del(uint32_t taskset, uint32_t task)
{
    const uint64_t key = spurs_task_key(taskset, task);
    for (uint32_t i = 0; i < SPURS_PARKED_MAX; ++i)
        if (s_sig.parked[i].load(std::memory_order_acquire) == key) {
            // The object goes before the key. Once the key is 0 another thread may claim the slot,
            // and a later clear could wipe out the object it has just stored.
            s_sig.parked_obj[i].store(0, std::memory_order_relaxed);
            s_sig.parked[i].store(0, std::memory_order_release);
            s_sig.parked_count.fetch_sub(1, std::memory_order_acq_rel);
            return;
        }
}

uint32_t spu_taskset_parked_now()
{
    return static_cast<uint32_t>(s_sig.parked_count.load(std::memory_order_acquire));
}

// Counts the tasks of the round that are not idle and reports the first in table order. Both out
// pointers are optional, but `task` is written only along with `first_taskset`, and neither is
// touched when the result is 0.
uint32_t spu_taskset_round_busy(uint32_t* first_taskset, uint32_t* task)
{
    const int32_t hw = s_sig.parked_hw.load(std::memory_order_acquire);
    uint32_t busy = 0;
    for (std::atomic<uint64_t>& r : s_sig.round) {
        const uint64_t key = r.load(std::memory_order_acquire);
        if (key == 0)
            continue;
        const uint32_t ts = static_cast<uint32_t>(key >> 32);
        // Undoes the plus 1 of the key, which keeps task 0 apart from an empty half.
        const uint32_t t = static_cast<uint32_t>(key) - 1;
        bool parked = false;
        for (int32_t i = 0; i < hw && !parked; ++i)
            parked = s_sig.parked[i].load(std::memory_order_acquire) == key;
        // Parked with its bit still clear: idle. Anything else is busy.
        if (parked && usable(ts, t) && !spurs_ts_bit_peek(ts + TS_SIGNALLED, t))
            continue;
        if (busy++ == 0 && first_taskset) {
            *first_taskset = ts;
            if (task)
                *task = t;
        }
    }
    return busy;
}

void spu_taskset_round_drop(uint32_t taskset, uint32_t task)
{
    const uint64_t key = spurs_task_key(taskset, task);
    for (std::atomic<uint64_t>& r : s_sig.round) {
        // Set again for each slot, because a failed exchange overwrites it with what the slot
        // held. Slots with other keys stay as they are.
        uint64_t cur = key;
        r.compare_exchange_strong(cur, 0, std::memory_order_acq_rel);
    }
}

// Signals the parked tasks of the taskset that wait on `wobj`, or all of them when `wobj` is 0,
// and returns how many signals it sent. The slots stay claimed; spu_taskset_parked_del frees them.
uint32_t spu_taskset_signal_parked_obj(uint32_t taskset, uint32_t wobj)
{
    uint32_t count = 0;
    const int32_t hw = s_sig.parked_hw.load(std::memory_order_acquire);
    for (int32_t i = 0; i < hw; ++i) {
        const uint64_t key = s_sig.parked[i].load(std::memory_order_acquire);
        if (key == 0 || static_cast<uint32_t>(key >> 32) != taskset)
            continue;
        const uint32_t obj = s_sig.parked_obj[i].load(std::memory_order_acquire);
        if (wobj != 0 && obj != 0 && obj != wobj)
            continue;
        spu_taskset_signal_task(taskset, static_cast<uint32_t>(key) - 1);
        ++count;
    }
    return count;
}

// Keeps at most one wake per taskset: several calls before a spu_taskset_consume_wake yield a
// single 1.
void spu_taskset_latch_wake(uint32_t taskset)
{
    if (taskset == 0)
        return;
    host_cs_hold hold(&s_sig.small_lock);
    uint32_t* free_slot = nullptr;
    // The scan does not stop at the first free slot, since the taskset may already stand in a
    // later one.
    for (uint32_t& l : s_sig.latch) {
        if (l == taskset)
            return;
        if (l == 0 && !free_slot)
            free_slot = &l;
    }
    if (free_slot)
        *free_slot = taskset;
}

// Tests and clears under the lock, so one latched wake goes to one caller only.
int spu_taskset_consume_wake(uint32_t taskset)
{
    if (taskset == 0)
        return 0;
    host_cs_hold hold(&s_sig.small_lock);
    for (uint32_t& l : s_sig.latch)
        if (l == taskset) {
            l = 0;
            return 1;
        }
    return 0;
}

// Bits for one object add up until they are taken: posts of 0x0001 and 0x0004 make the next
// spu_ef_bits_take return 0x0005.
void spu_ef_bits_post(uint32_t wobj, uint16_t bits)
{
    if (wobj == 0)
        return;
    host_cs_hold hold(&s_sig.small_lock);
    int32_t free_slot = -1;
    for (uint32_t i = 0; i < k_owed_max; ++i) {
        if (s_sig.owed_obj[i] == wobj) {
            s_sig.owed_bits[i] = static_cast<uint16_t>(s_sig.owed_bits[i] | bits);
            return;
        }
        if (s_sig.owed_obj[i] == 0 && free_slot < 0)
            free_slot = static_cast<int32_t>(i);
    }
    if (free_slot >= 0) {
        s_sig.owed_obj[free_slot] = wobj;
        s_sig.owed_bits[free_slot] = bits;
    }
}

uint32_t spu_ef_bits_take(uint32_t wobj)
{
    if (wobj == 0)
        return 0;
    host_cs_hold hold(&s_sig.small_lock);
    for (uint32_t i = 0; i < k_owed_max; ++i)
        if (s_sig.owed_obj[i] == wobj) {
            const uint16_t bits = s_sig.owed_bits[i];
            // Freeing the row with the read hands each posted bit out once and makes room for
            // another object.
            s_sig.owed_obj[i] = 0;
            s_sig.owed_bits[i] = 0;
            return bits;
        }
    return 0;
}

// Adding a taskset twice has no effect. A hole is reused before the list grows, which keeps the
// scans of spu_taskset_line_committed short.
void spu_taskset_register(uint32_t taskset)
{
    if (taskset == 0)
        return;
    host_cs_hold hold(&s_sig.list_lock);
    const uint32_t n = s_sig.n_tasksets.load(std::memory_order_relaxed);
    int32_t hole = -1;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t t = s_sig.tasksets[i].load(std::memory_order_relaxed);
        if (t == taskset)
            return;
        if (t == 0 && hole < 0)
            hole = static_cast<int32_t>(i);
    }
    if (hole >= 0) {
        s_sig.tasksets[hole].store(taskset, std::memory_order_release);
    } else {
        if (n >= SPURS_TASKSET_LIST_MAX)
            return;
        // Relaxed is enough: readers reach this entry only through the count, and the release
        // store of the count publishes it.
        s_sig.tasksets[n].store(taskset, std::memory_order_relaxed);
        s_sig.n_tasksets.store(n + 1, std::memory_order_release);
    }
    publish_filter();
}

// Leaves a hole and keeps the count, so the other entries stay at their index for readers that
// scan without the lock.
void spu_taskset_unregister(uint32_t taskset)
{
    if (taskset == 0)
        return;
    host_cs_hold hold(&s_sig.list_lock);
    const uint32_t n = s_sig.n_tasksets.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; ++i)
        if (s_sig.tasksets[i].load(std::memory_order_relaxed) == taskset)
            s_sig.tasksets[i].store(0, std::memory_order_release);
    // Rebuilt from the whole list, because another taskset may share the hash and its bit must
    // then stay.
    publish_filter();
}

// Serves two separate ends: a commit to a listed taskset's own address starts a scan for exited
// tasks, and a commit to the signal line of a parked task wakes the waiters. `line` has to be the
// start of a 128-byte line, as both comparisons are exact.
void spu_taskset_line_committed(uint32_t line)
{
    if (filter_has(line)) [[unlikely]] {
        const uint32_t n = s_sig.n_tasksets.load(std::memory_order_acquire);
        for (uint32_t i = 0; i < n; ++i)
            if (line != 0 && s_sig.tasksets[i].load(std::memory_order_acquire) == line) {
                spu_taskset_task_exited(line, SPURS_TASK_SCAN_ONLY);
                break;
            }
    }
    if (s_sig.parked_count.load(std::memory_order_acquire) == 0) [[likely]]
        return;
    const int32_t hw = s_sig.parked_hw.load(std::memory_order_acquire);
    for (int32_t i = 0; i < hw; ++i) {
        const uint64_t key = s_sig.parked[i].load(std::memory_order_acquire);
        if (key != 0 && ((static_cast<uint32_t>(key >> 32) + TS_SIGNALLED) & ~0x7Fu) == line) {
            // One broadcast reaches every waiter, so the first match ends the scan.
            wake_all();
            return;
        }
    }
}
