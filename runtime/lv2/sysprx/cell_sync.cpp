// cellSync's mutex, barrier and reader-writer buffer, and the helpers its queues
// share. The mutex is a big-endian ticket word {served, next} changed under the
// lock line; the barrier and the buffer are host-order counters changed by host
// atomics.
#include "runtime/lv2/sysprx/cell_sync.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/lv2/sysprx/cell_sync_internal.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>
#include <cstring>

namespace {

struct sync_switches {
    host_switch watch{"SYNC_WATCH", host_switch_kind::integer, host_floor::lv2, "0",
                      "prints the operations on the cellSync object at this address (hexadecimal)"};
    host_switch trace{"SYNC_TRACE", host_switch_kind::flag, host_floor::lv2, "off",
                      "prints the cellSync mutex operations"};
    host_switch qtrace{"SYNC_QTRACE", host_switch_kind::flag, host_floor::lv2, "off",
                       "prints the cellSync queue operations"};
};
HOST_SWITCHES(sync_switches) s_sw;

} // namespace

namespace {

enum watch_op : uint32_t { WATCH_INIT, WATCH_LOCK, WATCH_TRYLOCK, WATCH_UNLOCK, WATCH_OPS };
constexpr const char* k_watch_names[WATCH_OPS] = {"INIT", "LOCK", "TRYLOCK", "UNLOCK"};
constexpr uint32_t k_watch_lines_max = 400;

// The round a thread's last notify of a barrier belongs to: its Wait returns once
// the generation reaches `target`. A few barriers per thread are remembered; the
// oldest record gives way.
struct barrier_round {
    uint32_t ea;
    uint32_t target;
};
constexpr uint32_t k_barrier_rounds = 8;
struct barrier_rounds {
    barrier_round r[k_barrier_rounds];
    uint32_t next;
};
thread_local barrier_rounds t_rounds;

struct sync_state {
    std::atomic<uint32_t> decided;   // the switches below are read
    std::atomic<uint32_t> watch;
    std::atomic<uint32_t> trace;
    std::atomic<uint32_t> qtrace;
    host_log_first watch_lines[WATCH_OPS]{host_log_first{k_watch_lines_max}, host_log_first{k_watch_lines_max},
                                          host_log_first{k_watch_lines_max}, host_log_first{k_watch_lines_max}};
};
sync_state s_sync;

__attribute__((noinline, cold)) void switches_decide()
{
    // Racing first callers read the same cached switches and store the same values.
    s_sync.watch.store(static_cast<uint32_t>(s_sw.watch.uint_or(16, 0)), std::memory_order_relaxed);
    s_sync.trace.store(s_sw.trace.on(), std::memory_order_relaxed);
    s_sync.qtrace.store(s_sw.qtrace.on(), std::memory_order_relaxed);
    s_sync.decided.store(1, std::memory_order_release);
}

inline cell_sync_switches switches()
{
    if (s_sync.decided.load(std::memory_order_acquire) == 0) [[unlikely]]
        switches_decide();
    return {s_sync.watch.load(std::memory_order_relaxed), s_sync.trace.load(std::memory_order_relaxed) != 0,
            s_sync.qtrace.load(std::memory_order_relaxed) != 0};
}

__attribute__((noinline, cold)) void watch_write(uint32_t m, watch_op op)
{
    if (!s_sync.watch_lines[op].take())
        return;
    host_log(lv2_log_syncw, "%s ea=0x%08X word=%08X tid=%lu\n", k_watch_names[op], m, cell_sync_load_be32(m),
             cell_sync_tid());
}

inline void watch_report(const cell_sync_switches& sw, uint32_t m, watch_op op)
{
    if (sw.watch != m) [[likely]]
        return;
    watch_write(m, op);
}

// Mutex word: served ticket in the upper half, next ticket in the lower.
constexpr uint32_t mutex_served(uint32_t w)
{
    return w >> 16;
}
constexpr uint32_t mutex_next(uint32_t w)
{
    return w & 0xFFFF;
}
constexpr uint32_t mutex_word(uint32_t served, uint32_t next)
{
    return ((served & 0xFFFF) << 16) | (next & 0xFFFF);
}

// Swaps the word from `seen` to `want`. On a line an SPU has marked the swap is
// made under the lock line and notified. A line no SPU has marked holds no SPU
// reservation (an SPU marks a line before it reserves it, and marks stay), so
// there the compare-and-swap alone is the change, as in the runtime store
// sequence: the mutex word is one word, which the swap keeps whole among PPU
// threads without the lock line.
__attribute__((noinline)) bool mutex_swap_marked(uint32_t m, uint32_t seen, uint32_t want)
{
    cell_sync_lockline line;
    if (!cell_sync_cas_be32(m, seen, want))
        return false;
    spu_coh_notify_write(m);
    return true;
}

inline bool mutex_swap(uint32_t m, uint32_t seen, uint32_t want)
{
    if (!spu_coh_is_reserved(m)) [[likely]]
        return cell_sync_cas_be32(m, seen, want);
    return mutex_swap_marked(m, seen, want);
}

uint32_t check_mutex(uint64_t r3)
{
    return cell_sync_check_object(lo32(r3), 4, CELL_SYNC_MUTEX_BYTES);
}

std::atomic_ref<uint32_t> barrier_count(uint32_t b)
{
    return cell_sync_word<uint32_t>(b);
}
std::atomic_ref<uint32_t> barrier_total(uint32_t b)
{
    return cell_sync_word<uint32_t>(b + 4);
}
std::atomic_ref<uint32_t> barrier_gen(uint32_t b)
{
    return cell_sync_word<uint32_t>(b + 8);
}

barrier_round* round_of(uint32_t b)
{
    for (barrier_round& r : t_rounds.r)
        if (r.ea == b)
            return &r;
    return nullptr;
}

void round_note(uint32_t b, uint32_t target)
{
    barrier_round* r = round_of(b);
    if (!r) {
        r = &t_rounds.r[t_rounds.next];
        t_rounds.next = (t_rounds.next + 1) % k_barrier_rounds;
    }
    *r = {b, target};
}

void round_forget(uint32_t b)
{
    if (barrier_round* r = round_of(b))
        *r = {};
}

uint32_t barrier_notify(uint64_t r3)
{
    const uint32_t b = lo32(r3);
    if (const uint32_t bad = cell_sync_check_object(b, 4, CELL_SYNC_BARRIER_BYTES))
        return bad;
    // A participant notifies once per round and waits before it notifies again, so
    // the generation read before the count is the one of the round it joins: that
    // round ends when the generation has moved one on.
    const uint32_t gen = barrier_gen(b).load();
    round_note(b, gen + 1);
    const uint32_t count = barrier_count(b).fetch_add(1) + 1;
    if (count >= barrier_total(b).load()) {
        barrier_count(b).store(0);
        barrier_gen(b).fetch_add(1);
    }
    return 0;
}

// Reader-writer buffer words.
std::atomic_ref<int32_t> rwm_readers(uint32_t o)
{
    return cell_sync_word<int32_t>(o);
}
std::atomic_ref<int32_t> rwm_writer(uint32_t o)
{
    return cell_sync_word<int32_t>(o + 4);
}

// Copies the shared buffer to `other` (read) or from it (write).
uint32_t rwm_copy(uint32_t o, uint32_t other, bool read)
{
    const uint32_t size = cell_sync_word<uint32_t>(o + 8).load(std::memory_order_relaxed);
    const uint32_t buf = lo32(cell_sync_word<uint64_t>(o + 16).load(std::memory_order_relaxed));
    const bool copied = read ? cell_sync_copy(other, buf, size) : cell_sync_copy(buf, other, size);
    return copied ? 0 : CELL_SYNC_ERROR_NULL_POINTER;
}

// A counted reader copies the buffer out and leaves.
uint32_t rwm_read_and_leave(uint32_t o, uint32_t dst)
{
    const uint32_t rc = rwm_copy(o, dst, true);
    rwm_readers(o).fetch_sub(1);
    return rc;
}

// The writer copies the buffer in and gives the flag back.
uint32_t rwm_write_and_release(uint32_t o, uint32_t src)
{
    const uint32_t rc = rwm_copy(o, src, false);
    rwm_writer(o).store(0);
    return rc;
}

uint32_t check_rwm(uint64_t r3, uint64_t r4)
{
    if (const uint32_t bad = cell_sync_check_object(lo32(r3), 8, CELL_SYNC_RWM_BYTES))
        return bad;
    return lo32(r4) ? 0 : CELL_SYNC_ERROR_NULL_POINTER;
}

} // namespace

cell_sync_switches cell_sync_sw()
{
    return switches();
}

unsigned long cell_sync_tid()
{
    return static_cast<unsigned long>(host_thread_current_id());
}

bool cell_sync_copy(uint64_t dst, uint64_t src, uint64_t n)
{
    uint8_t* d = vm_span(dst, n);
    const uint8_t* s = vm_span(src, n);
    if (!d || !s)
        return false;
    std::memmove(d, s, n);
    return true;
}

bool cell_sync_copy_coherent(uint64_t dst, uint64_t src, uint64_t n)
{
    if (!vm_span(dst, n) || !vm_span(src, n))
        return false;
    if (n == 0)
        return true;
    const uint64_t first = dst & ~127ull;
    const uint64_t end = dst + n;
    bool marked = false;
    for (uint64_t line = first; line < end && !marked; line += 128)
        marked = spu_coh_is_reserved(static_cast<uint32_t>(line)) != 0;
    if (!marked)
        return cell_sync_copy(dst, src, n);
    cell_sync_lockline hold;
    cell_sync_copy(dst, src, n);
    for (uint64_t line = first; line < end; line += 128)
        cell_sync_lockline::notify(static_cast<uint32_t>(line));
    return true;
}

uint64_t cellSyncMutexInitialize(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (const uint32_t bad = check_mutex(r3))
        return bad;
    const uint32_t m = lo32(r3);
    const cell_sync_switches sw = switches();
    watch_report(sw, m, WATCH_INIT);
    cell_sync_lockline line;
    cell_sync_word<uint32_t>(m).exchange(0);
    cell_sync_lockline::notify(m);
    return 0;
}

uint64_t cellSyncMutexLock(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (const uint32_t bad = check_mutex(r3))
        return bad;
    const uint32_t m = lo32(r3);
    const cell_sync_switches sw = switches();
    watch_report(sw, m, WATCH_LOCK);
    uint32_t seen = cell_sync_load_be32(m);
    while (!mutex_swap(m, seen, mutex_word(mutex_served(seen), mutex_next(seen) + 1)))
        seen = cell_sync_load_be32(m);
    const uint32_t ticket = mutex_next(seen);
    if (sw.trace)
        host_log(lv2_log_sync, "LOCK    ea=0x%08X tid=%lu ticket=%u\n", m, cell_sync_tid(), ticket);
    if (mutex_served(seen) != ticket)
        cell_sync_spin_until([&] { return mutex_served(cell_sync_load_be32(m)) == ticket; });
    return 0;
}

uint64_t cellSyncMutexTryLock(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (const uint32_t bad = check_mutex(r3))
        return bad;
    const uint32_t m = lo32(r3);
    const cell_sync_switches sw = switches();
    watch_report(sw, m, WATCH_TRYLOCK);
    const uint32_t seen = cell_sync_load_be32(m);
    if (mutex_served(seen) != mutex_next(seen) ||
        !mutex_swap(m, seen, mutex_word(mutex_served(seen), mutex_next(seen) + 1)))
        return CELL_SYNC_ERROR_BUSY;
    if (sw.trace)
        host_log(lv2_log_sync, "TRYLOCK ea=0x%08X tid=%lu OK\n", m, cell_sync_tid());
    return 0;
}

uint64_t cellSyncMutexUnlock(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (const uint32_t bad = check_mutex(r3))
        return bad;
    const uint32_t m = lo32(r3);
    const cell_sync_switches sw = switches();
    watch_report(sw, m, WATCH_UNLOCK);
    if (sw.trace)
        host_log(lv2_log_sync, "UNLOCK  ea=0x%08X tid=%lu\n", m, cell_sync_tid());
    // Ownership is not checked: the platform's unlock only serves the next ticket.
    uint32_t seen = cell_sync_load_be32(m);
    while (!mutex_swap(m, seen, mutex_word(mutex_served(seen) + 1, mutex_next(seen))))
        seen = cell_sync_load_be32(m);
    return 0;
}

uint64_t cellSyncBarrierInitialize(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                   uint64_t)
{
    const uint32_t b = lo32(r3);
    if (const uint32_t bad = cell_sync_check_object(b, 4, CELL_SYNC_BARRIER_BYTES))
        return bad;
    const uint32_t total = static_cast<uint32_t>(r4 & 0xFFFF);
    if (total == 0)
        return CELL_SYNC_ERROR_INVAL;
    barrier_count(b).store(0);
    barrier_total(b).store(total);
    barrier_gen(b).store(0);
    round_forget(b);
    return 0;
}

uint64_t cellSyncBarrierNotify(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return barrier_notify(r3);
}

uint64_t cellSyncBarrierTryNotify(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return barrier_notify(r3);
}

uint64_t cellSyncBarrierWait(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t b = lo32(r3);
    if (const uint32_t bad = cell_sync_check_object(b, 4, CELL_SYNC_BARRIER_BYTES))
        return bad;
    // After this thread's notify the generation is one short of its round's end,
    // or at or past it (the last arriver moved it itself; the round ended long
    // ago). Without a record, or with one further behind (from before a
    // re-initialisation), the wait is for the next completed round.
    const barrier_round* r = round_of(b);
    const int32_t behind =
        r ? static_cast<int32_t>(barrier_gen(b).load() - r->target) : static_cast<int32_t>(INT32_MIN);
    if (behind >= -1) {
        const uint32_t target = r->target;
        round_forget(b);
        cell_sync_spin_until([&] { return static_cast<int32_t>(barrier_gen(b).load() - target) >= 0; });
        return 0;
    }
    round_forget(b);
    const uint32_t start = barrier_gen(b).load();
    cell_sync_spin_until([&] { return barrier_gen(b).load() != start; });
    return 0;
}

uint64_t cellSyncBarrierTryWait(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t b = lo32(r3);
    if (const uint32_t bad = cell_sync_check_object(b, 4, CELL_SYNC_BARRIER_BYTES))
        return bad;
    return barrier_count(b).load() != 0 ? CELL_SYNC_ERROR_BUSY : 0;
}

uint64_t cellSyncRwmInitialize(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                               uint64_t)
{
    if (const uint32_t bad = check_rwm(r3, r4))
        return bad;
    const uint32_t o = lo32(r3);
    const uint32_t size = lo32(r5);
    if (size == 0 || !vm_span(lo32(r4), size))
        return CELL_SYNC_ERROR_INVAL;
    rwm_readers(o).store(0);
    rwm_writer(o).store(0);
    cell_sync_word<uint32_t>(o + 8).store(size);
    cell_sync_word<uint32_t>(o + 12).store(0);
    cell_sync_word<uint64_t>(o + 16).store(lo32(r4));
    return 0;
}

uint64_t cellSyncRwmRead(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (const uint32_t bad = check_rwm(r3, r4))
        return bad;
    const uint32_t o = lo32(r3);
    cell_sync_spin_until([&] { return rwm_writer(o).load() == 0; });
    rwm_readers(o).fetch_add(1);
    while (rwm_writer(o).load() != 0) {
        // A writer came between the look and the count: let it in first.
        rwm_readers(o).fetch_sub(1);
        cell_sync_spin_until([&] { return rwm_writer(o).load() == 0; });
        rwm_readers(o).fetch_add(1);
    }
    return rwm_read_and_leave(o, lo32(r4));
}

uint64_t cellSyncRwmTryRead(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (const uint32_t bad = check_rwm(r3, r4))
        return bad;
    const uint32_t o = lo32(r3);
    if (rwm_writer(o).load() != 0)
        return CELL_SYNC_ERROR_BUSY;
    rwm_readers(o).fetch_add(1);
    if (rwm_writer(o).load() != 0) {
        rwm_readers(o).fetch_sub(1);
        return CELL_SYNC_ERROR_BUSY;
    }
    return rwm_read_and_leave(o, lo32(r4));
}

uint64_t cellSyncRwmWrite(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (const uint32_t bad = check_rwm(r3, r4))
        return bad;
    const uint32_t o = lo32(r3);
    cell_sync_spin_until([&] {
        int32_t free = 0;
        return rwm_writer(o).compare_exchange_strong(free, 1);
    });
    cell_sync_spin_until([&] { return rwm_readers(o).load() <= 0; });
    return rwm_write_and_release(o, lo32(r4));
}

uint64_t cellSyncRwmTryWrite(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (const uint32_t bad = check_rwm(r3, r4))
        return bad;
    const uint32_t o = lo32(r3);
    int32_t free = 0;
    if (!rwm_writer(o).compare_exchange_strong(free, 1))
        return CELL_SYNC_ERROR_BUSY;
    if (rwm_readers(o).load() > 0) {
        rwm_writer(o).store(0);
        return CELL_SYNC_ERROR_BUSY;
    }
    return rwm_write_and_release(o, lo32(r4));
}

namespace {

// The switch decisions and watch lines as a fresh process has them (the
// calling thread's round counts too).
void sync_diag_reset()
{
    s_sync.decided.store(0, std::memory_order_release);
    for (host_log_first& lines : s_sync.watch_lines)
        lines.reset();
    t_rounds = {};
}

} // namespace

HOST_STATE_UNIT(cell_sync, host_floor::lv2, sync_diag_reset);
