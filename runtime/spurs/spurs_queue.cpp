// SPURS queues, LF queues and barriers: their initialisation in the guest
// layout, the size query, the PPU-side push and the calls that only log.
#include "runtime/spurs/spurs_queue.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/spurs/spurs_log.h"
#include "runtime/spurs/spurs_task_signal.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>

namespace {

struct queue_switches {
    host_switch push{"SPURS_QUEUE_PUSH", host_switch_kind::flag, host_floor::spurs, "off",
                     "cellSpursQueuePushBody stores the entry and wakes the task waiting for it (else it only logs)"};
};
HOST_SWITCHES(queue_switches) s_sw;

struct queue_state {
    host_log_first init_lines{8};
    host_log_first lf_init_lines{8};
    host_log_first clear_lines{8};
    host_log_first attach_lines{8};
    host_log_first lf_attach_lines{8};
    host_log_first push_lines{16};
    std::atomic<uint32_t> size_calls{0};       // counted up to the last one that may log
    std::atomic<uint32_t> quiet_pushes{0};     // pushes while the push is off, up to the suppression line
    std::atomic<uint32_t> pushes{0};
};
queue_state s_q;

// The last QueueSize call that may print its line (a count that is not 0).
constexpr uint32_t kSizeLinesNonzero = 64;
constexpr uint32_t kSizeLinesAll = 8;
constexpr uint32_t kQuietPushLines = 8;

// The common part of the two initialisations: 0 or a result code. The 64-bit
// ring size keeps a depth and entry size whose product passes 4 GiB from
// wrapping round to a small range that would pass the check.
uint32_t queue_initialize(uint32_t owner, uint32_t q, uint32_t buf, uint32_t size, uint32_t depth)
{
    if (q == 0 || buf == 0)
        return SPURS_TASK_ENULL;
    if (size == 0 || depth == 0)
        return SPURS_TASK_EINVAL;
    const uint64_t ring_bytes = static_cast<uint64_t>(depth) * size;
    if (!vm_span(q, SPURS_QUEUE_SIZE) || !vm_span(buf, ring_bytes))
        return SPURS_TASK_EFAULT;
    vm_rt_checked_zero(q, SPURS_QUEUE_SIZE);
    vm_rt::vm_write32(q + SPURS_QUEUE_RING, depth);
    vm_rt::vm_write32(q + SPURS_QUEUE_ENTRY_SIZE, size);
    vm_rt::vm_write32(q + SPURS_QUEUE_DEPTH, depth);
    vm_rt::vm_write64(q + SPURS_QUEUE_BUFFER, buf);
    vm_rt::vm_write64(q + SPURS_QUEUE_OWNER, owner);
    // Through the store sequence, so that an SPU holding a reservation on a
    // line of the ring loses it instead of writing its old copy back.
    vm_rt_checked_zero(buf, ring_bytes);
    return 0;
}

// Byte stores into a queue's words while the lock line is held: SPU threads
// read and write the same lines in 8-byte pieces under that lock.
void locked_store8(uint32_t ea, uint8_t v)
{
    __atomic_store_n(vm_base + ea, v, __ATOMIC_RELAXED);
}

uint8_t locked_load8(uint32_t ea)
{
    return __atomic_load_n(vm_base + ea, __ATOMIC_RELAXED);
}

void locked_store_be32(uint32_t ea, uint32_t v)
{
    for (uint32_t i = 0; i < 4; ++i)
        locked_store8(ea + i, static_cast<uint8_t>(v >> (24 - 8 * i)));
}

// The lines a push changes (the push index and the waiting bytes: one line
// for an aligned queue, two when its words straddle a line) told about the
// stores, while the lock line is still held.
void notify_queue_lines(uint32_t q)
{
    const uint32_t first = (q + SPURS_QUEUE_PUSH) & ~0x7Fu;
    const uint32_t last = (q + SPURS_QUEUE_WAITERS + 3) & ~0x7Fu;
    for (uint32_t line = first;; line += 128) {
        if (spu_coh_is_reserved(line))
            spu_coh_notify_write(line);
        if (line == last)
            break;
    }
}

// The size query's line, out of its caller's way: a game asks for the size
// in its loops, long after the lines are spent.
__attribute__((noinline, cold)) void size_line(uint32_t q, uint32_t count, int32_t pop, int32_t push, int32_t depth)
{
    const uint32_t n = s_q.size_calls.fetch_add(1, std::memory_order_relaxed);
    if (n < kSizeLinesAll || (n < kSizeLinesNonzero && count != 0))
        host_log(k_log_cell_spurs, "QueueSize(q=0x%08X) -> %u (pop=%d push=%d mod=%d)\n", q, count, pop, push,
                 static_cast<int32_t>(2 * static_cast<int64_t>(depth)));
}

} // namespace

SPURS_HANDLER(_cellSpursQueueInitialize)
{
    const uint32_t taskset = lo32(r4), q = lo32(r5), buf = lo32(r6), size = lo32(r7), depth = lo32(r8),
                   dir = lo32(r9);
    const uint32_t rc = queue_initialize(taskset, q, buf, size, depth);
    if (rc == 0 && s_q.init_lines.take())
        host_log(k_log_cell_spurs,
                 "_QueueInitialize(taskset=0x%08X q=0x%08X buf=0x%08X size=%u depth=%u dir=%u) -> BE line written\n",
                 taskset, q, buf, size, depth, dir);
    return rc;
}

SPURS_HANDLER(_cellSpursLFQueueInitialize)
{
    const uint32_t owner = lo32(r3), q = lo32(r4), buf = lo32(r5), size = lo32(r6), depth = lo32(r7),
                   dir = lo32(r8);
    const uint32_t rc = queue_initialize(owner, q, buf, size, depth);
    if (rc == 0 && s_q.lf_init_lines.take())
        host_log(k_log_cell_spurs,
                 "_LFQueueInitialize(owner=0x%08X q=0x%08X buf=0x%08X size=%u depth=%u dir=%u) -> BE line written\n",
                 owner, q, buf, size, depth, dir);
    return rc;
}

SPURS_HANDLER(cellSpursQueueSize)
{
    const uint32_t q = lo32(r3), out = lo32(r4);
    if (q == 0 || out == 0)
        return SPURS_TASK_ENULL;
    if (q & 0x7F)
        return SPURS_TASK_EALIGN;
    const uint8_t* p = vm_span(q, SPURS_QUEUE_DEPTH);
    if (!p)
        return SPURS_TASK_EFAULT;
    const int32_t depth = static_cast<int32_t>(vm_be32_at(p + SPURS_QUEUE_RING));
    if (depth <= 0)
        return SPURS_TASK_EINVAL;
    const int32_t pop = static_cast<int32_t>(spurs_queue_index(vm_be32_at(p + SPURS_QUEUE_POP)));
    const int32_t push = static_cast<int32_t>(spurs_queue_index(vm_be32_at(p + SPURS_QUEUE_PUSH)));
    // In 64 bits: indices the guest wrote are any words, and twice a depth
    // near 2^31 passes a 32-bit int.
    int64_t count = static_cast<int64_t>(push) - pop;
    if (count < 0)
        count += 2 * static_cast<int64_t>(depth);
    if (!vm_span(out, 4))
        return SPURS_TASK_EFAULT;
    vm_rt::vm_write32(out, static_cast<uint32_t>(count));
    if (s_q.size_calls.load(std::memory_order_relaxed) < kSizeLinesNonzero) [[unlikely]]
        size_line(q, static_cast<uint32_t>(count), pop, push, depth);
    return 0;
}

SPURS_HANDLER(cellSpursQueuePushBody)
{
    const uint32_t q = lo32(r3), data = lo32(r4), blocking = lo32(r5);
    if (!s_sw.push.on()) {
        const uint32_t n = s_q.quiet_pushes.load(std::memory_order_relaxed) <= kQuietPushLines
                               ? s_q.quiet_pushes.fetch_add(1, std::memory_order_relaxed)
                               : kQuietPushLines + 1;
        if (n < kQuietPushLines)
            host_log(k_log_cell_spurs, "QueuePushBody(q=0x%08X data=0x%08X blocking=%u)\n", q, data, blocking);
        else if (n == kQuietPushLines)
            host_log(k_log_cell_spurs, "QueuePushBody further logs suppressed\n");
        return 0;
    }
    if (q == 0 || data == 0)
        return SPURS_TASK_ENULL;
    const uint8_t* p = vm_span(q, SPURS_QUEUE_SIZE);
    if (!p)
        return SPURS_TASK_EFAULT;
    const uint32_t size = vm_be32_at(p + SPURS_QUEUE_ENTRY_SIZE), depth = vm_be32_at(p + SPURS_QUEUE_DEPTH);
    const uint32_t buf = static_cast<uint32_t>(vm_be64_at(p + SPURS_QUEUE_BUFFER));
    if (size == 0 || depth == 0 || buf == 0)
        return SPURS_TASK_EINVAL;
    const int32_t ring_word = static_cast<int32_t>(vm_be32_at(p + SPURS_QUEUE_RING));
    const uint64_t ring = ring_word > 0 ? static_cast<uint64_t>(ring_word) : depth;
    const uint32_t tail = vm_be32_at(p + SPURS_QUEUE_PUSH);
    const uint32_t cur = spurs_queue_index(tail);
    const uint64_t slot = cur % ring;
    // The slot's address from words the guest controls: in 64 bits and inside
    // the guest space, or nothing is stored.
    const uint64_t at = buf + slot * size;
    if (at > UINT32_MAX || !vm_span(at, size) || !vm_span(data, size))
        return SPURS_TASK_EFAULT;
    vm_rt_checked_copy(static_cast<uint32_t>(at), data, size);
    const uint32_t next = static_cast<uint32_t>((uint64_t(cur) + 1) % (2 * ring));
    const uint32_t owner = static_cast<uint32_t>(vm_be64_at(p + SPURS_QUEUE_OWNER));
    // The push index and the waiting bytes change in one lock-line section
    // ended by the coherence notification: an SPU pop that reserved the line
    // then fails its PUTLLC instead of writing back an old index or waiter.
    uint32_t waiters = 0;
    int32_t woke = -1;
    spu_lockline_lock();
    locked_store_be32(q + SPURS_QUEUE_PUSH, next);
    waiters = locked_load8(q + SPURS_QUEUE_WAITERS);
    if (owner != 0 && waiters >= 1 && waiters <= 3) {
        woke = locked_load8(q + SPURS_QUEUE_WAITERS + 1);
        locked_store8(q + SPURS_QUEUE_WAITERS + 1, locked_load8(q + SPURS_QUEUE_WAITERS + 2));
        locked_store8(q + SPURS_QUEUE_WAITERS + 2, locked_load8(q + SPURS_QUEUE_WAITERS + 3));
        locked_store8(q + SPURS_QUEUE_WAITERS + 3, 0);
        locked_store8(q + SPURS_QUEUE_WAITERS, static_cast<uint8_t>(waiters - 1));
    }
    notify_queue_lines(q);
    spu_lockline_unlock();
    if (woke >= 0)
        spu_taskset_signal_task(owner, static_cast<uint32_t>(woke));
    const uint32_t n = s_q.pushes.fetch_add(1, std::memory_order_relaxed) + 1;
    if (s_q.push_lines.take()) {
        const uint32_t sync = vm_checked_load32(q + SPURS_QUEUE_POP);
        host_log(k_log_cell_spurs,
                 "QueuePush#%u q=0x%08X slot=%u (cur=%u->%u) buf=0x%08X+0x%X size=%u depth=%u waiters=%u woke=%d "
                 "sync=%d/%d tail=%d->%d taskset=0x%08X\n",
                 n, q, static_cast<uint32_t>(slot), cur, next, buf, static_cast<uint32_t>(slot * size), size, depth,
                 waiters, woke, static_cast<int32_t>(sync), static_cast<int32_t>(spurs_queue_index(sync)),
                 static_cast<int32_t>(tail), static_cast<int32_t>(next), owner);
    }
    return 0;
}

SPURS_HANDLER(cellSpursQueueClear)
{
    if (s_q.clear_lines.take())
        host_log(k_log_cell_spurs, "QueueClear(q=0x%08X)\n", lo32(r3));
    return 0;
}

SPURS_HANDLER(cellSpursQueueAttachLv2EventQueue)
{
    if (s_q.attach_lines.take())
        host_log(k_log_cell_spurs, "QueueAttachLv2EventQueue(q=0x%08X)\n", lo32(r3));
    return 0;
}

SPURS_HANDLER(cellSpursLFQueueAttachLv2EventQueue)
{
    if (s_q.lf_attach_lines.take())
        host_log(k_log_cell_spurs, "LFQueueAttachLv2EventQueue(q=0x%08X)\n", lo32(r3));
    return 0;
}

SPURS_HANDLER(cellSpursBarrierInitialize)
{
    const uint32_t taskset = lo32(r3), barrier = lo32(r4), total = lo32(r5);
    if (taskset == 0 || barrier == 0)
        return SPURS_TASK_ENULL;
    if ((taskset & 0x7F) || (barrier & 0x7F))
        return SPURS_TASK_EALIGN;
    if (total < 1 || total > 128)
        return SPURS_TASK_EINVAL;
    if (!vm_span(barrier, 128))
        return SPURS_TASK_EFAULT;
    vm_rt_checked_zero(barrier, 128);
    vm_rt::vm_write32(barrier + 0x04, total);
    vm_rt::vm_write32(barrier + 0x34, taskset);
    host_log(k_log_cell_spurs, "BarrierInitialize(taskset=0x%08X, barrier=0x%08X, total=%u)\n", taskset, barrier,
             total);
    return 0;
}

namespace {

void queues_reset()
{
    s_q.init_lines.reset();
    s_q.lf_init_lines.reset();
    s_q.clear_lines.reset();
    s_q.attach_lines.reset();
    s_q.lf_attach_lines.reset();
    s_q.push_lines.reset();
    s_q.size_calls.store(0);
    s_q.quiet_pushes.store(0);
    s_q.pushes.store(0);
}

} // namespace

HOST_STATE_UNIT(spurs_queues, host_floor::spurs, queues_reset);
