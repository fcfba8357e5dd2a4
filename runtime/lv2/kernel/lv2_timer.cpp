// The 64 lv2 timers. A started timer runs on a host thread of its own that
// sends one event per period to the connected event queue: {source, data1,
// data2, nominal expiry in microseconds of the counter clock}.
//
// The thread schedules by absolute deadlines: expiry k is start + k * period, so
// the timer keeps its period on average whatever the period and however late a
// single wake-up is. A wake-up that finds itself more than a whole period late
// sends one event and moves on to the next deadline ahead, rather than sending
// a burst for every tick it missed.
#include "runtime/lv2/kernel/lv2_timer.h"

#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_time.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_thread.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/ppu/ppu_thread.h"

#include <atomic>

namespace {

constexpr int64_t k_stop_join_us = 3000 * 1000;
constexpr uint64_t k_timer_stack = 256 * 1024;

// One start-to-stop run of a timer: what its thread works with. Shared by the
// thread and the slot and freed by whichever lets go last, so a thread that
// outlives the 3 s wait of a stop never touches freed memory.
struct timer_run {
    host_event stop;   // manual reset; set by stop
    host_thread* thread;
    uint32_t slot;
    uint64_t period_us;
    uint64_t expiry_us;   // the next nominal expiry
    std::atomic<int32_t> refs;
};

struct timer_slot {
    std::atomic<uint32_t> in_use;
    std::atomic<uint32_t> running;
    std::atomic<int64_t> period_us;
    // The connection: written by connect and disconnect, read by the thread,
    // all under conn_lock so that an event never mixes two connections.
    host_critical_section conn_lock;
    uint32_t queue_id;   // 0: none
    uint64_t source;
    uint64_t data1;
    uint64_t data2;
    std::atomic<uint64_t> next_expiry_us;
    timer_run* run;   // under the table lock
};

struct timer_state {
    // Serialises create, destroy, start, stop and connect, so that no slot is
    // handed out twice and no timer gets two threads.
    host_critical_section lock;
    timer_slot slots[LV2_TIMER_COUNT];
};
timer_state s_timers;

void run_release(timer_run* run)
{
    if (run->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete run;
}

// Under the table lock: the slot of an ID in use, or null.
timer_slot* slot_of(uint64_t id_reg)
{
    const int32_t s = lv2_slot_of_id(static_cast<uint32_t>(id_reg), LV2_TIMER_COUNT, [](uint32_t i) {
        return s_timers.slots[i].in_use.load(std::memory_order_relaxed) != 0;
    });
    return s < 0 ? nullptr : &s_timers.slots[s];
}

void timer_thread_proc(void* arg)
{
    timer_run* run = static_cast<timer_run*>(arg);
    timer_slot& slot = s_timers.slots[run->slot];
    ps3_thread_name("lv2 timer");
    for (;;) {
        const uint64_t now = lv2_counter_us();
        const int64_t wait_us = run->expiry_us > now ? static_cast<int64_t>(run->expiry_us - now) : 0;
        if (host_event_wait(&run->stop, wait_us))
            break;
        if (!slot.running.load(std::memory_order_acquire))
            break;
        const uint64_t after = lv2_counter_us();
        if (after < run->expiry_us)
            continue;
        host_cs_enter(&slot.conn_lock);
        const uint32_t queue_id = slot.queue_id;
        const lv2_event ev{slot.source, slot.data1, slot.data2, run->expiry_us};
        host_cs_leave(&slot.conn_lock);
        // No queue, or one that is gone or full: this tick sends nothing.
        if (queue_id >= 1 && queue_id <= SYS_EVENT_QUEUE_MAX)
            (void)event_queue_ring_put(queue_id - 1, ev);
        run->expiry_us += run->period_us;
        if (after >= run->expiry_us + run->period_us)
            run->expiry_us += (after - run->expiry_us) / run->period_us * run->period_us;
        slot.next_expiry_us.store(run->expiry_us, std::memory_order_relaxed);
    }
    run_release(run);
}

// Under the table lock.
void stop_locked(timer_slot& slot)
{
    slot.running.store(0, std::memory_order_release);
    timer_run* run = slot.run;
    slot.run = nullptr;
    if (!run)
        return;
    host_event_set(&run->stop);
    if (run->thread) {
        // A thread still running after the wait keeps its run alive itself.
        (void)host_thread_join(run->thread, k_stop_join_us);
        host_thread_close(run->thread);
    }
    run_release(run);
}

// Under the table lock.
void clear_slot(timer_slot& slot)
{
    host_cs_enter(&slot.conn_lock);
    slot.queue_id = 0;
    slot.source = slot.data1 = slot.data2 = 0;
    host_cs_leave(&slot.conn_lock);
    slot.running.store(0, std::memory_order_relaxed);
    slot.period_us.store(0, std::memory_order_relaxed);
    slot.next_expiry_us.store(0, std::memory_order_relaxed);
}

} // namespace

int64_t sys_timer_create(ppu_context* ctx)
{
    host_cs_enter(&s_timers.lock);
    const int32_t s = lv2_lowest_free_slot(LV2_TIMER_COUNT, [](uint32_t i) {
        return s_timers.slots[i].in_use.load(std::memory_order_relaxed) != 0;
    });
    if (s >= 0) {
        clear_slot(s_timers.slots[s]);
        s_timers.slots[s].in_use.store(1, std::memory_order_relaxed);
    }
    host_cs_leave(&s_timers.lock);
    if (s < 0)
        return lv2_error(LV2_EAGAIN);
    lv2_store_id(static_cast<uint32_t>(ctx->gpr[3]), lv2_id_of_slot(static_cast<uint32_t>(s)));
    return 0;
}

int64_t sys_timer_destroy(ppu_context* ctx)
{
    host_cs_enter(&s_timers.lock);
    timer_slot* slot = slot_of(ctx->gpr[3]);
    if (slot) {
        if (slot->running.load(std::memory_order_relaxed))
            stop_locked(*slot);
        clear_slot(*slot);
        slot->in_use.store(0, std::memory_order_relaxed);
    }
    host_cs_leave(&s_timers.lock);
    return slot ? 0 : lv2_error(LV2_ESRCH);
}

int64_t sys_timer_start(ppu_context* ctx)
{
    // The base time (r4) is not used: the first expiry is one period from now.
    const int64_t period = static_cast<int64_t>(ctx->gpr[5]);
    int64_t rc = 0;
    host_cs_enter(&s_timers.lock);
    timer_slot* slot = slot_of(ctx->gpr[3]);
    if (!slot) {
        rc = lv2_error(LV2_ESRCH);
    } else if (slot->running.load(std::memory_order_relaxed)) {
        rc = lv2_error(LV2_EBUSY);
    } else if (period <= 0) {
        rc = lv2_error(LV2_EINVAL);
    } else {
        timer_run* run = new timer_run;
        host_event_init(&run->stop, true, false);
        run->thread = nullptr;
        run->slot = static_cast<uint32_t>(slot - s_timers.slots);
        run->period_us = static_cast<uint64_t>(period);
        run->expiry_us = lv2_counter_us() + run->period_us;
        run->refs.store(2, std::memory_order_relaxed);
        slot->period_us.store(period, std::memory_order_relaxed);
        slot->next_expiry_us.store(run->expiry_us, std::memory_order_relaxed);
        slot->running.store(1, std::memory_order_release);
        slot->run = run;
        host_thread_options opt;
        opt.stack_size = k_timer_stack;
        run->thread = host_thread_create(timer_thread_proc, run, opt);
        // Without a thread the timer is still marked running; it sends nothing.
        if (!run->thread)
            run->refs.store(1, std::memory_order_relaxed);
    }
    host_cs_leave(&s_timers.lock);
    return rc;
}

int64_t sys_timer_stop(ppu_context* ctx)
{
    host_cs_enter(&s_timers.lock);
    timer_slot* slot = slot_of(ctx->gpr[3]);
    if (slot && slot->running.load(std::memory_order_relaxed))
        stop_locked(*slot);
    host_cs_leave(&s_timers.lock);
    return slot ? 0 : lv2_error(LV2_ESRCH);
}

int64_t sys_timer_connect_event_queue(ppu_context* ctx)
{
    const uint32_t queue_id = static_cast<uint32_t>(ctx->gpr[4]);
    host_cs_enter(&s_timers.lock);
    timer_slot* slot = queue_id >= 1 && queue_id <= SYS_EVENT_QUEUE_MAX ? slot_of(ctx->gpr[3]) : nullptr;
    if (slot) {
        // The queue's existence is not checked; a connection replaces the last one.
        host_cs_enter(&slot->conn_lock);
        slot->queue_id = queue_id;
        slot->source = ctx->gpr[5];
        slot->data1 = ctx->gpr[6];
        slot->data2 = ctx->gpr[7];
        host_cs_leave(&slot->conn_lock);
    }
    host_cs_leave(&s_timers.lock);
    return slot ? 0 : lv2_error(LV2_ESRCH);
}

int64_t sys_timer_disconnect_event_queue(ppu_context* ctx)
{
    host_cs_enter(&s_timers.lock);
    timer_slot* slot = slot_of(ctx->gpr[3]);
    if (slot) {
        host_cs_enter(&slot->conn_lock);
        slot->queue_id = 0;
        host_cs_leave(&slot->conn_lock);
    }
    host_cs_leave(&s_timers.lock);
    return slot ? 0 : lv2_error(LV2_ESRCH);
}

namespace {

// A timer's thread delivers into an event queue: every one has stopped before
// any table is put back.
void timers_stop_all()
{
    host_cs_enter(&s_timers.lock);
    for (timer_slot& slot : s_timers.slots) {
        if (slot.running.load(std::memory_order_relaxed) || slot.run)
            stop_locked(slot);
    }
    host_cs_leave(&s_timers.lock);
}

// No timer yet: start-up, or a test between runs.
void timers_reset()
{
    host_cs_enter(&s_timers.lock);
    for (timer_slot& slot : s_timers.slots) {
        clear_slot(slot);
        slot.in_use.store(0, std::memory_order_relaxed);
    }
    host_cs_leave(&s_timers.lock);
}

} // namespace

HOST_STATE_UNIT_STOP(lv2_timer, host_floor::lv2, timers_stop_all, timers_reset);
