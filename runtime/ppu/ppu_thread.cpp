// The PPU thread table and the life of a guest thread: creation with its guest
// stack and host thread, the host thread procedure, exit, join and detach, the
// start gate, and the primary thread's record.
//
// Reuse of a record: a joiner waits for the join event and then up to 5 s for
// the host thread. When that thread still runs afterwards the record is given
// up (state free) but stays out of circulation while proc_live is set, so the
// late thread procedure can still finish with it; it finds the record free
// and then only clears proc_live. A detach of a thread whose join is pending
// leaves the record to the joiner: a thread that ends while someone waits to
// join it always leaves its record exited, for that waiter to free.
#include "runtime/ppu/ppu_thread.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_state.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_thread.h"
#include "runtime/ppu/ppu_hooks.h"
#include "runtime/ppu/ppu_kernel_abi.h"
#include "runtime/ppu/ppu_resv.h"
#include "runtime/ppu/ppu_run.h"
#include "runtime/ppu/ppu_thread_internal.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

struct thread_env {
    host_switch threadgate{"PPU_THREADGATE", host_switch_kind::flag, host_floor::ppu, "off",
                "holds new guest threads until the gate opens"};
    host_switch threadarg{"PPU_THREADARG", host_switch_kind::flag, host_floor::ppu, "off",
                "prints the argument of every created thread and the words it points to"};
    host_switch nohdlr{"ZARN_NOHDLR", host_switch_kind::flag, host_floor::ppu, "off",
                "does not start threads whose entry lies in the system library's handler range"};
    host_switch prio_start{"PS3_PRIO_START", host_switch_kind::flag, host_floor::ppu, "off",
                "a creator waits up to 200 ms for a more urgent new thread to block or end"};
    host_switch no_exit_unwind{"PS3_NO_THREAD_EXIT_UNWIND", host_switch_kind::flag, host_floor::ppu, "off",
                "sys_ppu_thread_exit returns instead of unwinding the thread's host stack"};
};
HOST_SWITCHES(thread_env) s_switches;

} // namespace

namespace {

constexpr uint32_t kNoHandlerLo = 0x30000000;   // handler threads that ZARN_NOHDLR keeps from running
constexpr uint32_t kNoHandlerHi = 0x30040000;
constexpr uint32_t kGateLo = 0x10000;           // title code: the start gate holds these threads
constexpr uint32_t kGateHi = 0x10000000;
constexpr int32_t kHostRaisePriority = 255;     // guest priorities up to this run above normal
constexpr int64_t kJoinHostWaitUs = 5'000'000;
constexpr uint64_t kPrioStartWaitMs = 200;
constexpr uint64_t kPrioStartYieldMs = 2;
constexpr uint32_t kJoinLogMax = 30;
constexpr uint32_t kJoinTimeoutLogMax = 4;
constexpr uint32_t kThreadArgMax = 0x4FFFFFFF;
constexpr uint32_t kThreadArgWrap = 0x10000000;
constexpr uint32_t kMainPriorityLimit = 3072;

struct thread_table_state {
    uint32_t next;                               // the record find_free_slot tries first
    std::atomic<int32_t> gate_on{-1};            // -1 undecided, else whether PPU_THREADGATE is set
    host_thread* gate_pending[PPU_THREAD_GATE_MAX];
    uint32_t gate_n;
    host_log_first join_logs{kJoinLogMax};
    host_log_first join_timeout_logs{kJoinTimeoutLogMax};
};
thread_table_state s_table;

// The exit point of a created thread: sys_ppu_thread_exit unwinds to it when armed.
thread_local int32_t s_exit_armed = 0;

unsigned long long ull(uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

uint64_t tid_of(const ppu_thread_record* r)
{
    return static_cast<uint64_t>(r - g_ppu_threads) + 1;
}

void clear_record(ppu_thread_record* r)
{
    r->state.store(PPU_THREAD_FREE, std::memory_order_relaxed);
    // The context stays in the reservation registry, where other threads may
    // break its old reservation meanwhile: its resv_addr is cleared atomically.
    const uint64_t resv_at = offsetof(ppu_context, resv_addr);
    const uint64_t after_resv = resv_at + sizeof r->ctx.resv_addr;
    std::memset(&r->ctx, 0, resv_at);
    ppu_resv_addr_store(&r->ctx, 0);
    std::memset(reinterpret_cast<uint8_t*>(&r->ctx) + after_resv, 0, sizeof r->ctx - after_resv);
    std::memset(r->name, 0, sizeof r->name);
    r->priority = 0;
    r->exit_status = 0;
    r->joinable = 0;
    r->join_pending = 0;
    r->stack_addr = 0;
    r->stack_size = 0;
    r->entry = 0;
    r->prof_stamp.store(0, std::memory_order_relaxed);
    r->blocked.store(0, std::memory_order_relaxed);
    r->host = nullptr;
    r->host_tid = 0;
    host_event_init(&r->join_event, true, false);
    r->join_event_open = 0;
    r->proc_live = 0;
}

// Gives a record back: closes its handles and marks it free. A host thread
// that is still running keeps it out of circulation through proc_live.
void free_record(ppu_thread_record* r)
{
    if (r->host)
        host_thread_close(r->host);
    r->host = nullptr;
    r->join_event_open = 0;
    r->state.store(PPU_THREAD_FREE, std::memory_order_release);
}

// Under the lock: the next free record from s_next on, all 64 at most.
int32_t find_free_slot()
{
    for (uint32_t i = 0; i < PPU_THREAD_MAX; ++i) {
        const uint32_t k = (s_table.next + i) % PPU_THREAD_MAX;
        const ppu_thread_record& r = g_ppu_threads[k];
        if (r.state.load(std::memory_order_relaxed) == PPU_THREAD_FREE && !r.proc_live) {
            s_table.next = (k + 1) % PPU_THREAD_MAX;
            return static_cast<int32_t>(k);
        }
    }
    return -1;
}

// Under the lock: a stack of `size` bytes above a no-access guard page, or 0
// when the stack area is used up.
uint32_t alloc_stack(uint32_t size)
{
    const uint64_t rounded = (uint64_t(size) + 0xFFF) & ~uint64_t(0xFFF);
    const uint64_t next = uint64_t(g_vm_stack_alloc.cursor) + PPU_THREAD_GUARD + rounded;
    if (next > g_vm_stack_alloc.limit)
        return 0;
    const uint32_t base = g_vm_stack_alloc.cursor + PPU_THREAD_GUARD;
    // Readers outside the lock (ppu_thread_stack_cursor) see the new end.
    std::atomic_ref<uint32_t>(g_vm_stack_alloc.cursor).store(static_cast<uint32_t>(next), std::memory_order_release);
    ppu_stack_guard_arm(base);
    return base;
}

bool gate_on()
{
    int32_t on = s_table.gate_on.load(std::memory_order_relaxed);
    if (on < 0) {
        on = s_switches.threadgate.on() ? 1 : 0;
        s_table.gate_on.store(on, std::memory_order_relaxed);
    }
    return on != 0;
}

void log_thread_arg(uint64_t arg64)
{
    if (arg64 < 1 || arg64 > kThreadArgMax)
        return;
    const uint32_t arg = lo32(arg64);
    auto word = [arg](uint32_t off) { return vm_checked_load32((arg + off) % kThreadArgWrap); };
    host_log_raw(host_log_stream::err, "[THREADARG] arg=0x%08X [+0]=0x%08X this[+8]=0x%08X vtbl[+C]=0x%08X\n", arg,
                 word(0), word(8), word(12));
}

// The creator waits up to 200 ms for a more urgent new thread to block or end:
// yielding for the first 2 ms, then sleeping 1 ms between looks.
void priority_start_wait(const ppu_thread_record* r, uint64_t tid, const char* name, int32_t priority)
{
    const uint64_t start = host_clock_ms();
    for (;;) {
        const int32_t state = r->state.load(std::memory_order_acquire);
        if (r->blocked.load(std::memory_order_acquire) ||
            (state != PPU_THREAD_RUNNING && state != PPU_THREAD_DETACHED))
            return;
        const uint64_t waited = host_clock_ms() - start;
        if (waited >= kPrioStartWaitMs)
            break;
        if (waited < kPrioStartYieldMs)
            std::this_thread::yield();
        else
            host_sleep_ms(1);
    }
    host_log_raw(host_log_stream::err,
                 "[SYS] PS3_PRIO_START: tid=%llu \"%s\" (prio %d) did not block within %d ms; its creator goes on\n",
                 ull(tid), name, priority, static_cast<int>(kPrioStartWaitMs));
}

// Runs the thread's entry once with its exit point armed.
void run_entry(ppu_thread_record* r, uint64_t tid)
{
    s_exit_armed = 1;
    try {
        g_ppu_thread_entry_trampoline(&r->ctx);
    } catch (const ppu_thread_unwind&) {
        // A continuation stored before the exit must not run on a later entry.
        g_trampoline_fn = nullptr;
        host_log_raw(host_log_stream::err, "[THREAD %llu] unwound out of sys_ppu_thread_exit\n", ull(tid));
    }
    s_exit_armed = 0;
}

} // namespace

int64_t sys_ppu_thread_create(ppu_context* ctx)
{
    const uint32_t id_out = lo32(ctx->gpr[3]);
    const uint64_t entry = ctx->gpr[4];
    const uint64_t arg = ctx->gpr[5];
    const int32_t priority = static_cast<int32_t>(ctx->gpr[6]);
    uint32_t stack_size = lo32(ctx->gpr[7]);
    const uint64_t flags = ctx->gpr[8];
    const uint32_t name_ea = lo32(ctx->gpr[9]);
    if (stack_size == 0)
        stack_size = PPU_THREAD_STACK_DEFAULT;
    else if (stack_size < PPU_THREAD_STACK_MIN)
        stack_size = PPU_THREAD_STACK_MIN;

    ppu_thread_lock();
    const int32_t slot = find_free_slot();
    if (slot < 0) {
        ppu_thread_unlock();
        return lv2_error(LV2_EAGAIN);
    }
    ppu_thread_record* r = &g_ppu_threads[slot];
    const uint64_t tid = static_cast<uint64_t>(slot) + 1;
    clear_record(r);
    const uint32_t stack = alloc_stack(stack_size);
    if (stack == 0) {
        ppu_thread_unlock();
        return lv2_error(LV2_ENOMEM);
    }

    r->ctx.cia = entry;
    r->ctx.gpr[3] = arg;
    r->ctx.gpr[1] = ((uint64_t(stack) + stack_size) & ~uint64_t(15)) - 48;
    r->ctx.gpr[2] = ctx->gpr[2];
    r->ctx.tid = tid;
    r->priority = priority;
    r->joinable = static_cast<int32_t>(flags & 1);
    r->stack_addr = stack;
    r->stack_size = stack_size;
    r->entry = entry;
    if (name_ea)
        vm_checked_copy_string(name_ea, r->name, sizeof r->name);
    if (name_ea)
        ppu_thread_trace_name(tid, r->name);
    r->join_event_open = 1;
    r->state.store(PPU_THREAD_RUNNING, std::memory_order_release);
    if (id_out)
        vm_plain_result64(id_out, tid);

    host_log_raw(host_log_stream::err,
                 "[SYS] sys_ppu_thread_create tid=%llu name=\"%s\" entry=0x%08llX arg=0x%llX stack=0x%X prio=%d "
                 "flags=0x%llX\n",
                 ull(tid), r->name, ull(entry), ull(arg), stack_size, priority, ull(flags));
    if (s_switches.threadarg.on())
        log_thread_arg(arg);

    if (s_switches.nohdlr.on() && entry >= kNoHandlerLo && entry < kNoHandlerHi) {
        host_log_raw(host_log_stream::err, "[SYS]   (suppressed libsre handler thread entry=0x%08llX)\n", ull(entry));
        ppu_thread_unlock();
        return 0;
    }

    // A thread the gate holds is resumed at the next release. Held threads cannot
    // end, so at most 63 are held at once and the list never fills; a thread that
    // found it full would simply start at once.
    const bool hold =
        gate_on() && entry >= kGateLo && entry < kGateHi && s_table.gate_n < PPU_THREAD_GATE_MAX;
    host_thread_options opt;
    opt.stack_size = PPU_THREAD_HOST_STACK;
    opt.start_suspended = hold;
    r->proc_live = 1;
    host_thread* t = host_thread_create(ppu_host_thread_proc, r, opt);
    if (!t) {
        r->proc_live = 0;
        r->join_event_open = 0;
        r->state.store(PPU_THREAD_FREE, std::memory_order_release);
        ppu_thread_unlock();
        return lv2_error(LV2_EAGAIN);
    }
    r->host = t;
    r->host_tid = static_cast<uint32_t>(host_thread_id(t));
    if (hold)
        s_table.gate_pending[s_table.gate_n++] = t;
    if (priority <= kHostRaisePriority)
        host_thread_set_priority(t, host_thread_priority::above_normal);

    if (s_switches.prio_start.on()) {
        const ppu_thread_record* creator = ppu_thread_in_use(ctx->tid);
        const int32_t creator_priority = creator ? creator->priority : int32_t(PPU_THREAD_DEFAULT_PRIORITY);
        if (priority < creator_priority) {
            char name[PPU_THREAD_NAME_CHARS];
            std::memcpy(name, r->name, sizeof name);
            ppu_thread_unlock();
            priority_start_wait(r, tid, name, priority);
            return 0;
        }
    }
    ppu_thread_unlock();
    return 0;
}

void ppu_host_thread_proc(void* record)
{
    ppu_thread_record* r = static_cast<ppu_thread_record*>(record);
    char name[PPU_THREAD_NAME_CHARS];
    ppu_thread_lock();
    const uint64_t tid = tid_of(r);
    const uint64_t entry = r->entry;
    std::memcpy(name, r->name, sizeof name);
    ppu_thread_unlock();

    // The stack-overflow reserve is the signal stack every host thread gets.
    ps3_thread_name("ppu %s", name);
    ppu_resv_register(&r->ctx);
    host_log_raw(host_log_stream::err, "[THREAD %llu] host thread started, entry=0x%08llX hosttid=%lu\n", ull(tid),
                 ull(entry), static_cast<unsigned long>(host_thread_current_id()));

    if (!g_ppu_thread_entry_trampoline) {
        host_log_raw(host_log_stream::err,
                     "[THREAD %llu] g_ppu_thread_entry_trampoline is NULL \xE2\x80\x94 thread is a no-op!\n", ull(tid));
    } else {
        run_entry(r, tid);
        host_log_raw(host_log_stream::err, "[THREAD %llu] entry RETURNED (r3=0x%llX) -- thread finished\n", ull(tid),
                     ull(r->ctx.gpr[3]));
        if (g_ppu_hooks.intr_is_handler && g_ppu_hooks.intr_is_handler(tid)) {
            host_log_raw(host_log_stream::err, "[intr] thread %llu is an interrupt handler -- \n", ull(tid));
            while (g_ppu_hooks.intr_wait && g_ppu_hooks.intr_wait(tid))
                run_entry(r, tid);
        }
    }

    ppu_thread_lock();
    const int32_t state = r->state.load(std::memory_order_relaxed);
    if (state == PPU_THREAD_FREE) {
        // A join or detach stopped waiting for this thread and gave the record up.
        r->proc_live = 0;
        ppu_thread_unlock();
        return;
    }
    r->exit_status = r->ctx.gpr[3];
    if (r->joinable || r->join_pending) {
        r->state.store(PPU_THREAD_EXITED, std::memory_order_release);
        if (r->join_event_open)
            host_event_set(&r->join_event);
    } else {
        free_record(r);
    }
    r->proc_live = 0;
    ppu_thread_unlock();
}

int64_t sys_ppu_thread_exit(ppu_context* ctx)
{
    const uint64_t status = ctx->gpr[3];
    host_log_raw(host_log_stream::err, "[SYS] sys_ppu_thread_exit(tid=%llu status=%llu)\n", ull(ctx->tid), ull(status));
    ppu_thread_lock();
    if (ppu_thread_record* r = ppu_thread_in_use(ctx->tid)) {
        r->exit_status = status;
        if (ctx->tid == 1 || r->joinable)
            r->state.store(PPU_THREAD_EXITED, std::memory_order_release);
        if (r->join_event_open)
            host_event_set(&r->join_event);
    }
    ppu_thread_unlock();
    if (!s_switches.no_exit_unwind.on() && s_exit_armed) {
        s_exit_armed = 0;
        throw ppu_thread_unwind{status};
    }
    return 0;
}

int64_t sys_ppu_thread_join(ppu_context* ctx)
{
    const uint64_t tid = ctx->gpr[3];
    const uint32_t status_out = lo32(ctx->gpr[4]);
    if (s_table.join_logs.take())
        host_log_raw(host_log_stream::err, "[WAIT] ppu_thread_join(tid=%llu)\n", ull(tid));
    ppu_thread_note_block(ctx->tid);
    if (tid == ctx->tid)
        return lv2_error(LV2_EDEADLK);

    ppu_thread_lock();
    ppu_thread_record* r = ppu_thread_in_use(tid);
    if (!r) {
        ppu_thread_unlock();
        return lv2_error(LV2_ESRCH);
    }
    if (!r->joinable || r->join_pending || r->state.load(std::memory_order_relaxed) == PPU_THREAD_DETACHED) {
        ppu_thread_unlock();
        return lv2_error(LV2_EINVAL);
    }
    r->join_pending = 1;
    host_thread* host = r->host;
    ppu_thread_unlock();

    // join_pending keeps the record (and its event) ours until we free it.
    host_event_wait(&r->join_event, -1);
    if (host && !host_thread_join(host, kJoinHostWaitUs) &&
        s_table.join_timeout_logs.take())
        host_log_raw(host_log_stream::err,
                     "[SYS] ppu_thread_join(tid=%llu): host thread still running 5 s after exit -- freeing the slot "
                     "anyway\n",
                     ull(tid));

    ppu_thread_lock();
    const uint64_t status = r->exit_status;
    free_record(r);
    ppu_thread_unlock();
    if (status_out)
        vm_plain_result64(status_out, status);
    return 0;
}

int64_t sys_ppu_thread_detach(ppu_context* ctx)
{
    const uint64_t tid = ctx->gpr[3];
    ppu_thread_lock();
    ppu_thread_record* r = ppu_thread_in_use(tid);
    if (!r) {
        ppu_thread_unlock();
        return lv2_error(LV2_ESRCH);
    }
    if (r->state.load(std::memory_order_relaxed) != PPU_THREAD_EXITED) {
        // A pending join still frees the record: the thread leaves it exited.
        r->state.store(PPU_THREAD_DETACHED, std::memory_order_release);
        r->joinable = 0;
        ppu_thread_unlock();
        return 0;
    }
    if (r->join_pending) {
        // Whoever began the join or detach frees it.
        ppu_thread_unlock();
        return 0;
    }
    r->join_pending = 1;
    host_thread* host = r->host;
    ppu_thread_unlock();

    if (host)
        host_thread_join(host, kJoinHostWaitUs);

    ppu_thread_lock();
    if (r->state.load(std::memory_order_relaxed) == PPU_THREAD_EXITED && r->host == host)
        free_record(r);
    ppu_thread_unlock();
    return 0;
}

void zarn_release_pending_threads()
{
    if (s_table.gate_on.load(std::memory_order_relaxed) != 1)
        return;
    ppu_thread_lock();
    const uint32_t n = s_table.gate_n;
    for (uint32_t i = 0; i < n; ++i)
        host_thread_resume(s_table.gate_pending[i]);
    s_table.gate_n = 0;
    ppu_thread_unlock();
    if (n)
        host_log_raw(host_log_stream::err, "[THREADGATE] released %d pending worker thread(s) on first block\n",
                     static_cast<int>(n));
}

uint32_t ppu_thread_register_main()
{
    ppu_thread_lock();
    ppu_thread_record* r = &g_ppu_threads[0];
    const bool take = r->state.load(std::memory_order_relaxed) == PPU_THREAD_FREE && !r->proc_live;
    if (take) {
        clear_record(r);
        r->ctx.tid = 1;
        r->priority = PPU_THREAD_MAIN_PRIORITY;
        std::snprintf(r->name, sizeof r->name, "main");
        r->join_event_open = 1;
        r->state.store(PPU_THREAD_RUNNING, std::memory_order_release);
    }
    ppu_thread_unlock();
    if (take) {
        ps3_thread_name("ppu main");
        ppu_thread_trace_name(1, "main");
    }
    return 1;
}

uint32_t ppu_thread_register_main_priority(uint32_t priority)
{
    const uint32_t tid = ppu_thread_register_main();
    ppu_thread_lock();
    if (ppu_thread_record* r = ppu_thread_in_use(1))
        r->priority = static_cast<int32_t>(priority < kMainPriorityLimit ? priority : PPU_THREAD_MAIN_PRIORITY);
    ppu_thread_unlock();
    return tid;
}

void ppu_thread_set_main_stack(uint32_t addr, uint32_t size)
{
    ppu_thread_lock();
    if (ppu_thread_record* r = ppu_thread_in_use(1)) {
        r->stack_addr = addr;
        r->stack_size = size;
    }
    ppu_thread_unlock();
}

void sys_ppu_thread_init(lv2_syscall_fn* table)
{
    // Start-up, before any guest thread exists.
    ppu_thread_lock();
    for (ppu_thread_record& r : g_ppu_threads)
        clear_record(&r);
    s_table.next = 0;
    g_vm_stack_alloc = {PPU_THREAD_STACK_BASE, PPU_THREAD_STACK_LIMIT};
    ppu_thread_unlock();

    table[41] = sys_ppu_thread_create;
    table[42] = sys_ppu_thread_exit;
    table[43] = sys_ppu_thread_yield;
    table[44] = sys_ppu_thread_join;
    table[45] = sys_ppu_thread_detach;
    table[46] = sys_ppu_thread_get_join_state;
    table[47] = sys_ppu_thread_set_priority;
    table[48] = sys_ppu_thread_get_priority;
    table[49] = sys_ppu_thread_get_stack_information;
    table[56] = sys_ppu_thread_rename;
}

void ppu_thread_reset_for_tests()
{
    zarn_release_pending_threads();
    for (ppu_thread_record& r : g_ppu_threads) {
        ppu_thread_lock();
        host_thread* host = r.host;
        r.host = nullptr;
        ppu_thread_unlock();
        if (host) {
            host_thread_join(host, 10'000'000);
            host_thread_close(host);
        }
    }
    // Threads whose records a join already gave up.
    for (int i = 0; i < 10'000; ++i) {
        bool live = false;
        ppu_thread_lock();
        for (const ppu_thread_record& r : g_ppu_threads)
            live = live || r.proc_live;
        ppu_thread_unlock();
        if (!live)
            break;
        host_sleep_ms(1);
    }
    // Host threads of records freed while they still ran are joined here, not left behind.
    host_thread_reap_closed(10'000'000);
    ppu_thread_lock();
    ppu_stack_guard_open_all(PPU_THREAD_STACK_BASE, g_vm_stack_alloc.cursor);
    for (ppu_thread_record& r : g_ppu_threads)
        clear_record(&r);
    s_table.next = 0;
    g_vm_stack_alloc = {PPU_THREAD_STACK_BASE, PPU_THREAD_STACK_LIMIT};
    s_table.gate_on.store(-1, std::memory_order_relaxed);
    s_table.gate_n = 0;
    s_table.join_logs.reset();
    s_table.join_timeout_logs.reset();
    ppu_thread_unlock();
}

// Guest threads stop before any unit resets: until they are joined they may
// wait on objects of every floor, read switches or touch guest memory.
HOST_STATE_UNIT_STOP(ppu_thread, host_floor::ppu, ppu_thread_reset_for_tests, nullptr);
