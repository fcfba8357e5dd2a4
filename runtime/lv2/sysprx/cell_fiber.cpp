// cellFiber on host fibers. Every scheduler and fiber object has a host record,
// found by its guest address in one of two singly linked lists; the lists and
// every state change are guarded by one reader-writer lock, and one condition
// wakes sleeping runners and plain-thread joiners after every change that can
// make a fiber ready or finished. A fiber runs on the host thread that called
// the run import, which converts itself into a host fiber for that; a fiber
// that waits, yields or joins switches back to that thread's fiber, which picks
// the next one. The lock is never held across a switch.
#include "runtime/lv2/sysprx/cell_fiber.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_cond.h"
#include "runtime/host/host_fiber.h"
#include "runtime/host/host_rwlock.h"
#include "runtime/ppu/ppu_guest_call.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/ppu/ppu_run.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstring>
#include <new>

namespace {

constexpr uint32_t kObjectAlign = 128;

enum fiber_state : uint32_t {
    FIBER_READY = 0,
    FIBER_RUNNING = 1,
    FIBER_WAITING = 2,   // for a signal
    FIBER_JOINING = 3,   // for another fiber's exit
    FIBER_EXITED = 4,
};

struct fiber_sched {
    fiber_sched* next;
    uint32_t addr;
    uint32_t running;
    host_fiber* runner;   // the host fiber of the thread that runs it
};

struct fiber_rec {
    fiber_rec* next;
    fiber_sched* sched;
    uint32_t addr;
    uint32_t entry;   // entry descriptor
    uint32_t priority;
    uint32_t stack;
    uint32_t stack_size;
    uint64_t arg;
    uint64_t seq;
    uint32_t state;
    uint32_t signal;
    uint32_t joined;
    uint32_t exit_status;
    host_fiber* host;
    ppu_context ctx;
};

struct fiber_globals {
    host_rwlock lock;
    host_cond cv;
    fiber_sched* scheds;
    fiber_rec* fibers;
    uint64_t seq;
};
fiber_globals s_fib;

// The fiber this thread runs; null outside fibers.
thread_local constinit fiber_rec* t_cur = nullptr;

struct fiber_hold {
    fiber_hold() { host_rwlock_lock_exclusive(&s_fib.lock); }
    ~fiber_hold() { host_rwlock_unlock_exclusive(&s_fib.lock); }
    fiber_hold(const fiber_hold&) = delete;
    fiber_hold& operator=(const fiber_hold&) = delete;
};

void wake_all()
{
    host_cond_broadcast(&s_fib.cv);
}

void sleep_locked()
{
    host_cond_wait_rw(&s_fib.cv, &s_fib.lock, -1);
}

fiber_sched* find_sched(uint32_t addr)
{
    for (fiber_sched* s = s_fib.scheds; s; s = s->next)
        if (s->addr == addr)
            return s;
    return nullptr;
}

fiber_rec* find_fiber(uint32_t addr)
{
    for (fiber_rec* f = s_fib.fibers; f; f = f->next)
        if (f->addr == addr)
            return f;
    return nullptr;
}

// The ready fiber of s with the lowest priority value, the oldest sequence
// number among equals.
fiber_rec* choose_ready(const fiber_sched* s)
{
    fiber_rec* best = nullptr;
    for (fiber_rec* f = s_fib.fibers; f; f = f->next) {
        if (f->sched != s || f->state != FIBER_READY)
            continue;
        if (!best || f->priority < best->priority || (f->priority == best->priority && f->seq < best->seq))
            best = f;
    }
    return best;
}

bool any_unfinished(const fiber_sched* s)
{
    for (const fiber_rec* f = s_fib.fibers; f; f = f->next)
        if (f->sched == s && f->state != FIBER_EXITED)
            return true;
    return false;
}

// Suspends the running fiber f and resumes its scheduler's runner; returns
// when the runner picks f again. The thread's guest state belongs to f.
void switch_to_runner(fiber_rec* f)
{
    ppu_context* active = g_active_ctx;
    ppu_recomp_fn pending = g_trampoline_fn;
    g_trampoline_fn = nullptr;
    host_fiber_switch(f->sched->runner);
    g_trampoline_fn = pending;
    g_active_ctx = active;
}

// The end of a fiber, by its entry's return or by the exit import: its status is
// kept, its joiners are ready again, and the runner deletes its host fiber.
[[noreturn]] void fiber_finish(fiber_rec* f, uint32_t status)
{
    {
        fiber_hold hold;
        f->exit_status = status;
        f->state = FIBER_EXITED;
        for (fiber_rec* j = s_fib.fibers; j; j = j->next)
            if (j->state == FIBER_JOINING && j->joined == f->addr)
                j->state = FIBER_READY;
    }
    wake_all();
    g_trampoline_fn = nullptr;
    host_fiber_exit_to(f->sched->runner);
}

void fiber_entry(void* arg)
{
    auto* f = static_cast<fiber_rec*>(arg);
    f->ctx.gpr[1] = ((static_cast<uint64_t>(f->stack) + f->stack_size) & ~uint64_t{15}) - 256;
    f->ctx.gpr[3] = f->arg;
    f->ctx.cia = f->entry;
    void (*trampoline)(ppu_context*) =
        g_ppu_thread_entry_trampoline ? g_ppu_thread_entry_trampoline : ppu_thread_entry_trampoline;
    trampoline(&f->ctx);
    fiber_finish(f, lo32(f->ctx.gpr[3]));
}

void free_fiber(fiber_rec* f)
{
    host_fiber_delete(f->host);
    delete f;
}

// Zeroes an attribute block: under the lock line with a notification of every
// marked line when any line of it is marked, plainly otherwise.
void zero_guest_block(uint8_t* p, uint32_t ea, uint32_t n)
{
    const uint8_t* bits = g_spu_coh_bits.load(std::memory_order_acquire);
    const uint64_t first = ea / kObjectAlign;
    const uint64_t last = (static_cast<uint64_t>(ea) + n - 1) / kObjectAlign;
    bool marked = false;
    for (uint64_t line = first; bits && line <= last && !marked; ++line)
        marked = spu_coh_line_marked(bits, static_cast<uint32_t>(line * kObjectAlign));
    if (!marked) {
        std::memset(p, 0, n);
        return;
    }
    spu_lockline_lock();
    std::memset(p, 0, n);
    for (uint64_t line = first; line <= last; ++line)
        if (spu_coh_line_marked(bits, static_cast<uint32_t>(line * kObjectAlign)))
            spu_coh_notify_write(static_cast<uint32_t>(line * kObjectAlign));
    spu_lockline_unlock();
}

uint64_t attribute_initialize(uint64_t r3)
{
    const uint32_t ea = lo32(r3);
    if (ea == 0)
        return CELL_FIBER_ERROR_NULL_POINTER;
    uint8_t* p = vm_span(ea, CELL_FIBER_ATTRIBUTE_BYTES);
    if (!p)
        return CELL_FIBER_ERROR_INVAL;
    zero_guest_block(p, ea, CELL_FIBER_ATTRIBUTE_BYTES);
    return 0;
}

} // namespace

uint64_t _cellFiberPpuInitialize(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return 0;
}

uint64_t _cellFiberPpuSchedulerAttributeInitialize(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                                   uint64_t, uint64_t)
{
    return attribute_initialize(r3);
}

uint64_t _cellFiberPpuAttributeInitialize(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                          uint64_t)
{
    return attribute_initialize(r3);
}

uint64_t cellFiberPpuInitializeScheduler(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                         uint64_t)
{
    const uint32_t addr = lo32(r3);
    if (addr == 0)
        return CELL_FIBER_ERROR_NULL_POINTER;
    if (addr % kObjectAlign)
        return CELL_FIBER_ERROR_ALIGN;
    fiber_hold hold;
    if (find_sched(addr))
        return CELL_FIBER_ERROR_BUSY;
    auto* s = new (std::nothrow) fiber_sched{};
    if (!s)
        return CELL_FIBER_ERROR_NOMEM;
    s->addr = addr;
    s->next = s_fib.scheds;
    s_fib.scheds = s;
    return 0;
}

uint64_t cellFiberPpuFinalizeScheduler(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                       uint64_t)
{
    const uint32_t addr = lo32(r3);
    if (addr == 0)
        return CELL_FIBER_ERROR_NULL_POINTER;
    uint64_t rc = 0;
    {
        fiber_hold hold;
        fiber_sched* s = find_sched(addr);
        if (!s) {
            rc = CELL_FIBER_ERROR_INVAL;
        } else if (s->running || any_unfinished(s)) {
            // A fiber that has not finished still has frames on its stacks and
            // may have joiners; it is never torn down under them.
            rc = CELL_FIBER_ERROR_BUSY;
        } else {
            for (fiber_rec** link = &s_fib.fibers; *link;) {
                fiber_rec* f = *link;
                if (f->sched == s) {
                    *link = f->next;
                    free_fiber(f);
                } else {
                    link = &f->next;
                }
            }
            for (fiber_sched** link = &s_fib.scheds; *link; link = &(*link)->next) {
                if (*link == s) {
                    *link = s->next;
                    break;
                }
            }
            delete s;
        }
    }
    wake_all();
    return rc;
}

uint64_t cellFiberPpuCreateFiber(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                 uint64_t r9, uint64_t)
{
    const uint32_t sched = lo32(r3), addr = lo32(r4), entry = lo32(r5), stack = lo32(r8), size = lo32(r9);
    if (sched == 0 || addr == 0 || entry == 0 || stack == 0)
        return CELL_FIBER_ERROR_NULL_POINTER;
    if (addr % kObjectAlign)
        return CELL_FIBER_ERROR_ALIGN;
    if (size < CELL_FIBER_MIN_STACK || !vm_span(stack, size))
        return CELL_FIBER_ERROR_INVAL;
    auto* f = new (std::nothrow) fiber_rec{};
    if (!f)
        return CELL_FIBER_ERROR_NOMEM;
    f->addr = addr;
    f->entry = entry;
    f->arg = r6;
    f->priority = lo32(r7);
    f->stack = stack;
    f->stack_size = size;
    if (const ppu_context* caller = g_active_ctx) {
        f->ctx.gpr[13] = caller->gpr[13];
        f->ctx.tid = caller->tid;
    } else {
        f->ctx.tid = CELL_FIBER_NO_THREAD_ID;
    }
    f->host = host_fiber_create(CELL_FIBER_HOST_STACK, fiber_entry, f);
    if (!f->host) {
        delete f;
        return CELL_FIBER_ERROR_NOMEM;
    }
    uint64_t rc = 0;
    {
        fiber_hold hold;
        fiber_sched* s = find_sched(sched);
        if (!s) {
            rc = CELL_FIBER_ERROR_INVAL;
        } else if (find_fiber(addr)) {
            rc = CELL_FIBER_ERROR_BUSY;
        } else {
            f->sched = s;
            f->seq = s_fib.seq++;
            f->next = s_fib.fibers;
            s_fib.fibers = f;
        }
    }
    if (rc) {
        free_fiber(f);
        return rc;
    }
    wake_all();
    return 0;
}

uint64_t cellFiberPpuRunFibers(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t addr = lo32(r3);
    if (addr == 0)
        return CELL_FIBER_ERROR_NULL_POINTER;
    fiber_hold hold;
    fiber_sched* s = find_sched(addr);
    if (!s)
        return CELL_FIBER_ERROR_INVAL;
    // One run call per scheduler, and none from a fiber: a fiber that asked to
    // run another scheduler would nest that scheduler's fibers inside its own
    // switch chain, and its runner would resume into them.
    if (s->running || t_cur)
        return CELL_FIBER_ERROR_BUSY;
    s->running = 1;
    host_fiber* self = host_fiber_convert_thread();
    for (;;) {
        if (fiber_rec* f = choose_ready(s)) {
            f->state = FIBER_RUNNING;
            s->runner = self;
            host_rwlock_unlock_exclusive(&s_fib.lock);
            ppu_context* active = g_active_ctx;
            ppu_recomp_fn pending = g_trampoline_fn;
            g_trampoline_fn = nullptr;
            g_active_ctx = &f->ctx;
            t_cur = f;
            host_fiber_switch(f->host);
            t_cur = nullptr;
            g_active_ctx = active;
            g_trampoline_fn = pending;
            host_rwlock_lock_exclusive(&s_fib.lock);
            if (f->state == FIBER_EXITED) {
                host_fiber_delete(f->host);
                f->host = nullptr;
            }
            continue;
        }
        if (!any_unfinished(s))
            break;
        sleep_locked();
    }
    s->running = 0;
    return 0;
}

uint64_t cellFiberPpuWaitSignal(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    fiber_rec* f = t_cur;
    if (!f)
        return CELL_FIBER_ERROR_PERM;
    {
        fiber_hold hold;
        if (f->signal) {
            f->signal = 0;
            return 0;
        }
        f->state = FIBER_WAITING;
    }
    switch_to_runner(f);
    return 0;
}

uint64_t cellFiberPpuSendSignal(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                uint64_t)
{
    const uint32_t addr = lo32(r3), count = lo32(r4);
    if (addr == 0)
        return CELL_FIBER_ERROR_NULL_POINTER;
    {
        fiber_hold hold;
        fiber_rec* f = find_fiber(addr);
        if (!f)
            return CELL_FIBER_ERROR_INVAL;
        if (f->state == FIBER_WAITING)
            f->state = FIBER_READY;
        else if (f->state != FIBER_EXITED)
            f->signal = 1;
    }
    wake_all();
    if (count)
        vm_rt_checked32(count, 0);
    return 0;
}

uint64_t cellFiberPpuYield(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    fiber_rec* f = t_cur;
    if (!f)
        return CELL_FIBER_ERROR_PERM;
    {
        fiber_hold hold;
        f->state = FIBER_READY;
        f->seq = s_fib.seq++;
    }
    switch_to_runner(f);
    return 0;
}

uint64_t cellFiberPpuExit(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    fiber_rec* f = t_cur;
    if (!f)
        return CELL_FIBER_ERROR_PERM;
    fiber_finish(f, lo32(r3));
}

uint64_t cellFiberPpuSelf(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const fiber_rec* f = t_cur;
    return f ? f->addr : 0;
}

uint64_t cellFiberPpuJoinFiber(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                               uint64_t)
{
    const uint32_t addr = lo32(r3), out = lo32(r4);
    if (addr == 0)
        return CELL_FIBER_ERROR_NULL_POINTER;
    fiber_rec* me = t_cur;
    uint32_t status = 0;
    {
        fiber_hold hold;
        for (;;) {
            const fiber_rec* f = find_fiber(addr);
            if (!f || f == me)
                return CELL_FIBER_ERROR_INVAL;
            if (f->state == FIBER_EXITED) {
                status = f->exit_status;
                break;
            }
            if (me) {
                // A fiber never sleeps on the condition: that would stop its
                // runner's thread. It is made ready again by the exit.
                me->state = FIBER_JOINING;
                me->joined = addr;
                host_rwlock_unlock_exclusive(&s_fib.lock);
                switch_to_runner(me);
                host_rwlock_lock_exclusive(&s_fib.lock);
                me->joined = 0;
            } else {
                sleep_locked();
            }
        }
    }
    if (out)
        vm_rt_checked32(out, status);
    return 0;
}

namespace {

// No fiber or scheduler recorded: start-up, or a test between runs.
void fibers_reset()
{
    fiber_hold hold;
    while (fiber_rec* f = s_fib.fibers) {
        s_fib.fibers = f->next;
        free_fiber(f);
    }
    while (fiber_sched* s = s_fib.scheds) {
        s_fib.scheds = s->next;
        delete s;
    }
    s_fib.seq = 0;
}

} // namespace

HOST_STATE_UNIT(cell_fiber, host_floor::lv2, fibers_reset);
