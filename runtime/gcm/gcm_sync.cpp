// Fences, reports and notifies of the command stream. The host has no RSX
// running beside the title, so these values are produced when the walker reaches
// the commands; fences then wait in a queue and reach the ref word one at a time.
//
// The queue has one pushing thread (the drain) and publishing threads (a poll
// or the drain's end, under the publication lock). The tail is written only by
// the push. The head moves by compare-exchange: the publisher takes the oldest
// value, and a push into a full queue drops it, so the two never write a slot
// that the other may still be taking.
#include "runtime/gcm/gcm_sync.h"

#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_fifo_kick.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_log.h"
#include "runtime/gcm/gcm_neighbour_hooks.h"
#include "runtime/gcm/gcm_pump.h"
#include "runtime/gcm/gcm_reports.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_rwlock.h"
#include "runtime/lv2/kernel/lv2_sleep.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>

namespace {

struct sync_switch_table {
    host_switch ref_pace_us{"GCM_REF_PACE_US", host_switch_kind::integer, host_floor::firmware, "200",
                "microseconds between two fences published into the reference word"};
    host_switch report_spu_hold_ms{"GCM_REPORT_SPU_HOLD_MS", host_switch_kind::integer, host_floor::firmware, "0",
                "milliseconds a report may wait for busy SPU tasks (0: no wait)"};
    host_switch reflog{"GCM_REFLOG", host_switch_kind::flag, host_floor::firmware, "off",
                "prints every fence the walker pushes"};
    host_switch refpub{"GCM_REFPUB", host_switch_kind::flag, host_floor::firmware, "off",
                "prints the first 24 publications of the reference word"};
    host_switch refprof{"GCM_REFPROF", host_switch_kind::flag, host_floor::firmware, "off",
                "prints the fence counts every 2 seconds"};
};
HOST_SWITCHES(sync_switch_table) s_switch;

} // namespace

namespace {

constexpr uint32_t QUEUE_MASK = GCM_FENCE_QUEUE - 1;
constexpr uint64_t PROF_PERIOD_US = 2000000;

constexpr uint32_t SW_DECIDED = 1u << 0;
constexpr uint32_t SW_REFLOG = 1u << 1;    // GCM_REFLOG: every push
constexpr uint32_t SW_REFPUB = 1u << 2;    // GCM_REFPUB: the first publications
constexpr uint32_t SW_REFPROF = 1u << 3;   // GCM_REFPROF: the poll profile

// The switches, decided once; the numbers are stored before the decided bit is
// published, so that a poll on any thread reads them whole.
struct sync_switches {
    std::atomic<uint32_t> bits;
    std::atomic<uint32_t> pace_us;   // GCM_REF_PACE_US
    std::atomic<uint32_t> hold_ms;   // GCM_REPORT_SPU_HOLD_MS, 0 = off
};

struct fence_queue {
    std::atomic<uint32_t> slot[GCM_FENCE_QUEUE];
    std::atomic<uint32_t> head;   // free-running; moved by compare-exchange
    std::atomic<uint32_t> tail;   // free-running; written by the push only
};

// The poll profile, touched under the publication lock.
struct poll_profile {
    uint64_t since_us;
    uint64_t polls;
    uint64_t pushed;
    uint64_t published;
    uint32_t max_backlog;
};

struct report_hold {
    bool holding;
    uint32_t get;          // the header held
    uint64_t since_ms;
    uint32_t number;       // holds begun
    uint32_t given_up;
    uint32_t ends_logged;
};

struct sync_state {
    fence_queue q;
    host_rwlock pub_lock;
    std::atomic<uint64_t> pub_count;     // fence values published
    std::atomic<uint64_t> pushed;
    std::atomic<uint64_t> polls;
    std::atomic<uint32_t> last_published;
    host_log_first overflow_lines{4};
    host_log_first refpub_lines{24};
    uint64_t last_poll_pub_us;           // under pub_lock
    poll_profile prof;                   // under pub_lock
    std::atomic<uint64_t> last_report_ns;
    host_log_first report_lines{6};
    host_log_first unmapped_report_lines{4};
    host_log_first notify_lines{4};
    report_hold hold;                    // draining thread only
};

sync_state s_sync;
sync_switches s_sw;

uint32_t switches()
{
    uint32_t sw = s_sw.bits.load(std::memory_order_acquire);
    if (sw & SW_DECIDED) [[likely]]
        return sw;
    const int64_t pace = s_switch.ref_pace_us.int_or(10, 200);
    s_sw.pace_us.store(pace < 0 || pace > UINT32_MAX ? 200 : static_cast<uint32_t>(pace), std::memory_order_relaxed);
    const int64_t hold = s_switch.report_spu_hold_ms.int_or(10, 0);
    s_sw.hold_ms.store(hold > 0 && hold <= UINT32_MAX ? static_cast<uint32_t>(hold) : 0, std::memory_order_relaxed);
    sw = SW_DECIDED;
    if (s_switch.reflog.on())
        sw |= SW_REFLOG;
    if (s_switch.refpub.on())
        sw |= SW_REFPUB;
    if (s_switch.refprof.on())
        sw |= SW_REFPROF;
    s_sw.bits.store(sw, std::memory_order_release);
    return sw;
}

uint32_t backlog()
{
    return s_sync.q.tail.load(std::memory_order_acquire) - s_sync.q.head.load(std::memory_order_acquire);
}

// Writes the oldest queued value into the ref word; false when the queue is
// empty. The caller holds the publication lock.
bool publish_one()
{
    fence_queue& q = s_sync.q;
    uint32_t head = q.head.load(std::memory_order_acquire);
    uint32_t value;
    do {
        if (head == q.tail.load(std::memory_order_acquire))
            return false;
        value = q.slot[head & QUEUE_MASK].load(std::memory_order_acquire);
        // A push that found the queue full may have dropped this value meanwhile.
    } while (!q.head.compare_exchange_weak(head, head + 1, std::memory_order_acq_rel, std::memory_order_acquire));

    const uint32_t ref = gcm_area_ea(GCM_CONTROL_REF);
    if (vm_span(ref, 4))
        vm_rt::vm_write32(ref, value);
    const uint64_t n = s_sync.pub_count.fetch_add(1, std::memory_order_acq_rel) + 1;
    s_sync.last_published.store(value, std::memory_order_relaxed);
    ++s_sync.prof.published;
    rt_idle_wake();
    if ((switches() & SW_REFPUB) && s_sync.refpub_lines.take())
        host_log_raw(host_log_stream::err, "[refpub] t=%" PRIu64 "us #%" PRIu64 " wrote 0x%08X -> readback 0x%08X\n",
                     host_clock_us(), n, value, vm_span(ref, 4) ? vm_read32(ref) : 0u);
    return true;
}

void profile_poll(uint64_t now_us)
{
    poll_profile& p = s_sync.prof;
    ++p.polls;
    const uint32_t b = backlog();
    if (b > p.max_backlog)
        p.max_backlog = b;
    if (!(switches() & SW_REFPROF))
        return;
    if (p.since_us == 0) {
        p.since_us = now_us;
        return;
    }
    if (now_us - p.since_us < PROF_PERIOD_US)
        return;
    const uint64_t pushed = s_sync.pushed.load(std::memory_order_relaxed);
    host_log_raw(host_log_stream::err, "[refprof] %.1fs: %" PRIu64 " polls, %" PRIu64 " fences drained, %" PRIu64
                 " published, backlog now %u max %u, last published 0x%X\n",
                 static_cast<double>(now_us - p.since_us) / 1e6, p.polls, pushed - p.pushed, p.published, b,
                 p.max_backlog, s_sync.last_published.load(std::memory_order_relaxed));
    p = poll_profile{now_us, 0, pushed, 0, 0};
}

// Writes four big-endian words at a guest address through the runtime store
// sequence; nothing when the 16 bytes are not wholly guest memory.
void store_record(uint32_t ea, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
    if (!vm_span(ea, 16))
        return;
    vm_rt::vm_write32(ea, w0);
    vm_rt::vm_write32(ea + 4, w1);
    vm_rt::vm_write32(ea + 8, w2);
    vm_rt::vm_write32(ea + 12, w3);
}

uint64_t next_report_timestamp()
{
    uint64_t t = host_clock_ns();
    uint64_t last = s_sync.last_report_ns.load(std::memory_order_relaxed);
    do {
        if (t <= last)
            t = last + 1;
    } while (!s_sync.last_report_ns.compare_exchange_weak(last, t, std::memory_order_relaxed));
    return t;
}

} // namespace

void gcm_ref_push_at(uint32_t value, uint32_t get)
{
    fence_queue& q = s_sync.q;
    const uint32_t tail = q.tail.load(std::memory_order_relaxed);
    uint32_t head = q.head.load(std::memory_order_acquire);
    while (tail - head >= GCM_FENCE_QUEUE) {
        if (q.head.compare_exchange_weak(head, head + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            if (s_sync.overflow_lines.take())
                host_log(gcm_log, "fence queue overflow -- oldest dropped\n");
            break;
        }
    }
    q.slot[tail & QUEUE_MASK].store(value, std::memory_order_relaxed);
    q.tail.store(tail + 1, std::memory_order_release);
    s_sync.pushed.fetch_add(1, std::memory_order_relaxed);
    if (switches() & SW_REFLOG)
        host_log_raw(host_log_stream::err, "[refq] drained fence 0x%X at getoff=%08X\n", value, get);
}

void gcm_ref_publish_at_drain_end()
{
    host_rwlock_lock_exclusive(&s_sync.pub_lock);
    publish_one();
    host_rwlock_unlock_exclusive(&s_sync.pub_lock);
}

void cellGcm_ref_on_poll()
{
    s_sync.polls.fetch_add(1, std::memory_order_relaxed);
    // A title spinning on the ref word must never wait here.
    if (!host_rwlock_try_lock_exclusive(&s_sync.pub_lock))
        return;
    const uint64_t now = host_clock_us();
    bool emptied = false;
    switches();
    if (s_sync.last_poll_pub_us == 0 || now - s_sync.last_poll_pub_us >= s_sw.pace_us.load(std::memory_order_relaxed)) {
        publish_one();
        s_sync.last_poll_pub_us = now;
        emptied = backlog() == 0;
    }
    profile_poll(now);
    host_rwlock_unlock_exclusive(&s_sync.pub_lock);
    if (emptied)
        gcm_fifo_kick_signal();
}

uint64_t gcm_ref_publications()
{
    return s_sync.pub_count.load(std::memory_order_acquire);
}

gcm_ref_stats gcm_ref_stats_now()
{
    return {s_sync.polls.load(std::memory_order_relaxed), s_sync.pushed.load(std::memory_order_relaxed),
            s_sync.pub_count.load(std::memory_order_acquire), backlog(),
            s_sync.last_published.load(std::memory_order_relaxed)};
}

void gcm_get_report(uint32_t data)
{
    const uint32_t type = data >> 24;
    const uint32_t offset = data & 0xFFFFFF;
    const uint64_t t = next_report_timestamp();
    const uint32_t v = type == 1 ? 0xFFFF : 0;
    const uint32_t dma = gcm_report_dma();
    if (s_sync.report_lines.take())
        host_log_raw(host_log_stream::err, "[GET_REPORT] type=%u off=0x%X dma=0x%08X%c", type, offset, dma, '\n');
    if (dma == 0xFEED0001 || dma == 0xBAD68000) {
        const uint32_t ea = cellGcmResolveIO(offset);
        if (ea)
            store_record(ea, static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t), v, 0);
        else if (s_sync.unmapped_report_lines.take())
            host_log_raw(host_log_stream::err, "[GET_REPORT] main-memory offset 0x%X is not IO-mapped%c", offset, '\n');
        return;
    }
    if (offset <= 0xFFFFF)
        gcm_report_record_set(offset >> 4, t, v);
}

bool gcm_report_hold(uint32_t get)
{
    switches();
    const uint64_t hold_ms = s_sw.hold_ms.load(std::memory_order_relaxed);
    if (!hold_ms || !g_gcm_neighbour_hooks.spu_taskset_round_busy)
        return false;
    report_hold& h = s_sync.hold;
    uint32_t taskset = 0, task = 0;
    const uint32_t busy = g_gcm_neighbour_hooks.spu_taskset_round_busy(&taskset, &task);
    const uint64_t now = host_clock_ms();
    if (busy == 0) {
        if (h.holding && h.get == get && h.ends_logged < 16) {
            ++h.ends_logged;
            host_log_raw(host_log_stream::err, "[report-hold] #%u get=0x%08X held %llu ms%s (%u given up so far)\n",
                         h.number, get, static_cast<unsigned long long>(now - h.since_ms), "", h.given_up);
        }
        h.holding = false;
        return false;
    }
    if (!h.holding || h.get != get) {
        h.holding = true;
        h.get = get;
        h.since_ms = now;
        ++h.number;
    }
    if (now - h.since_ms < hold_ms)
        return true;
    ++h.given_up;
    host_log_raw(host_log_stream::err, "[report-hold] #%u get=0x%08X held %llu ms%s (%u given up so far)\n", h.number,
                 get, static_cast<unsigned long long>(now - h.since_ms), ", gave up with a task still busy",
                 h.given_up);
    host_log_raw(host_log_stream::err, "[report-hold]   busy: %d, first taskset 0x%08X task %u\n",
                 static_cast<int>(busy), taskset, task);
    h.holding = false;
    return false;
}

void gcm_notify(uint32_t notify_context)
{
    if (notify_context < 0x66604208 || notify_context > 0x6660420F)
        return;
    const uint32_t slot = (notify_context & 7) ^ 7;
    const uint32_t io = 0x0F1001C0 ^ ((notify_context & 7) << 6);
    const uint32_t ea = cellGcmResolveIO(io);
    if (s_sync.notify_lines.take())
        host_log_raw(host_log_stream::err, "[RSX] NOTIFY slot %u -> ea 0x%08X\n", slot, ea);
    if (!ea || !vm_span(ea, 16))
        return;
    const uint64_t n = host_clock_ms() * 1000000ull;
    vm_write32(ea, static_cast<uint32_t>(n >> 32));
    vm_write32(ea + 4, static_cast<uint32_t>(n));
    vm_write32(ea + 8, 0);
    vm_write32(ea + 12, 0);
}

namespace {

// No fence queued or published, nothing held or logged, the switches read again.
void sync_reset()
{
    s_sync.q.head.store(0);
    s_sync.q.tail.store(0);
    for (std::atomic<uint32_t>& w : s_sync.q.slot)
        w.store(0, std::memory_order_relaxed);
    s_sync.pub_count.store(0);
    s_sync.pushed.store(0);
    s_sync.polls.store(0);
    s_sync.last_published.store(0);
    s_sync.overflow_lines.reset();
    s_sync.refpub_lines.reset();
    s_sync.last_poll_pub_us = 0;
    s_sync.prof = {};
    s_sync.last_report_ns.store(0);
    s_sync.report_lines.reset();
    s_sync.unmapped_report_lines.reset();
    s_sync.notify_lines.reset();
    s_sync.hold = {};
    s_sw.bits.store(0, std::memory_order_release);
}

} // namespace

HOST_STATE_UNIT(gcm_sync, host_floor::firmware, sync_reset);
