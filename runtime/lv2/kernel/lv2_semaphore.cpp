// Kernel counting semaphores. See lv2_semaphore.h for the slot life cycle.
#include "runtime/lv2/kernel/lv2_semaphore.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_wait.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/lv2/kernel/lv2_time.h"
#include "runtime/ppu/diag/ppu_icall_diag.h"
#include "runtime/ppu/ppu_thread.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Runs counting semaphores for guest threads on a fixed slot table, with the count kept apart from
// the host semaphore that wakes sleepers. A wait takes a count under the slot's section, or
// registers itself, sleeps and looks again. A post raises the count first and signals afterwards,
// so a signal is a hint and the count decides. Create and destroy take the table lock before the
// slot's section, and the incarnation they advance tells a returning waiter whether its semaphore
// is still the same one. Optional diagnostics sit around this, their switches cached in one word
// on first use.
struct semaphore_switches {
    host_switch waitdbg{"SEM_WAITDBG", host_switch_kind::flag, host_floor::lv2, "off",
                        "prints the first semaphore waits"};
    host_switch semtid{"SEMTID", host_switch_kind::flag, host_floor::lv2, "off",
                       "prints every semaphore wait and post with the calling thread"};
    host_switch semchain{"SEMCHAIN", host_switch_kind::flag, host_floor::lv2, "off",
                         "prints the host call chain of the first posts to semaphore 3 and waits of thread 0 on "
                         "semaphore 7"};
    host_switch errdbg{"SEM_ERRDBG", host_switch_kind::flag, host_floor::lv2, "off",
                       "prints the first semaphore waits that fail"};
    host_switch badid{"SEM_BADID", host_switch_kind::flag, host_floor::lv2, "off",
                      "reports the calls with a semaphore ID outside 1..256"};
    host_switch semtrace{"PS3_SEMTRACE", host_switch_kind::flag, host_floor::lv2, "off",
                         "prints the posts that would overflow a semaphore"};
};
HOST_SWITCHES(semaphore_switches) s_sw;

} // namespace

lv2_semaphore g_sys_semaphores[LV2_SEMAPHORE_COUNT];

namespace {

// The job-chain runtime's note at the start of every semaphore wait.
void job_complete_pending()
{
    // The hook is optional: with none installed a wait goes straight on.
    if (g_lv2_hooks.complete_pending_jobs)
        g_lv2_hooks.complete_pending_jobs();
}

// Diagnostic switches, read once.
enum : uint32_t {
    // Set in each decided word, so a word with all switches off still differs from 0, which means
    // not read yet.
    SW_DECIDED = 1u << 0,
    SW_WAITDBG = 1u << 1,      // SEM_WAITDBG
    SW_SEMTID = 1u << 2,       // SEMTID
    SW_VERBOSE = 1u << 3,      // ps3_log_verbose
    SW_BREADCRUMB = 1u << 4,   // PS3_BREADCRUMB
    SW_SEMCHAIN = 1u << 5,     // SEMCHAIN
    SW_ERRDBG = 1u << 6,       // SEM_ERRDBG
    SW_BADID = 1u << 7,        // SEM_BADID
    SW_SEMTRACE = 1u << 8,     // PS3_SEMTRACE
};

constexpr uint32_t k_bad_id_pairs = 32;

// One reported call site: the bad ID together with the low 32 bits of the caller's link register,
// so the same ID from two places counts as two.
struct bad_id_pair {
    uint32_t id;
    uint32_t lr;
};

struct sem_state {
    host_critical_section table_lock;   // s_sem_table_lock: create and destroy
    // SW_ bits; 0 until decide_switches has run, and set back to 0 by semaphore_reset.
    std::atomic<uint32_t> switches;
    // The message families' limits, per process (a post or wait line goes by
    // SEMTID's limit while that switch is on, else by the plain one).
    host_log_first creates{48};
    host_log_first posts{40};
    host_log_first semtid_posts{60000};
    host_log_first semtid_waits{60000};
    host_log_first waitdbg_waits{20};
    host_log_first errdbg_results{12};
    host_log_first semtrace_overflows{6};
    host_log_first sem3_posts{3};
    host_log_first sem7_tid0_waits{2};
    std::atomic<uint64_t> breadcrumb_waits;
    // The (ID, link register) pairs already reported.
    host_critical_section bad_id_lock;
    bad_id_pair bad_ids[k_bad_id_pairs];
    // Entries of bad_ids below this index are valid; it stops at k_bad_id_pairs.
    uint32_t bad_id_count;
};
sem_state s_sem;

// Kept out of line and marked cold so that sem_switches stays a load and a test in its callers.
__attribute__((noinline, cold)) uint32_t decide_switches()
{
    uint32_t sw = SW_DECIDED;
    if (s_sw.waitdbg.on())
        sw |= SW_WAITDBG;
    if (s_sw.semtid.on())
        sw |= SW_SEMTID;
    if (ps3_log_verbose())
        sw |= SW_VERBOSE;
    if (ppu_switch_ps3_breadcrumb().on())
        sw |= SW_BREADCRUMB;
    if (s_sw.semchain.on())
        sw |= SW_SEMCHAIN;
    if (s_sw.errdbg.on())
        sw |= SW_ERRDBG;
    if (s_sw.badid.on())
        sw |= SW_BADID;
    if (s_sw.semtrace.on())
        sw |= SW_SEMTRACE;
    // Relaxed order is enough because the word carries all the information itself. Threads that
    // race here each store a complete word.
    s_sem.switches.store(sw, std::memory_order_relaxed);
    return sw;
}

// Every wait and post asks: one load once the switches are decided.
inline uint32_t sem_switches()
{
    const uint32_t sw = s_sem.switches.load(std::memory_order_relaxed);
    if (sw & SW_DECIDED) [[likely]]
        return sw;
    return decide_switches();
}

// An incarnation counts 0 (free), 1 (in use), 2 (destroyed), 3 (in use again), so the lowest bit
// alone tells whether the slot is live.
bool in_use(uint32_t incarnation)
{
    return (incarnation & 1) != 0;
}

// The slot of an ID in 1..256, or null.
lv2_semaphore* sem_of_id(uint32_t id)
{
    // ID 0 must be refused before the subtraction below, which would wrap it to a huge index. ID 1
    // is slot 0 and ID 256 is slot 255.
    if (id == 0 || id > LV2_SEMAPHORE_COUNT)
        return nullptr;
    return &g_sys_semaphores[id - 1];
}

// Called with at least one switch on, before the ID is checked, so the lines also show waits that
// fail at once. Each take() stands last in its condition, so a message limit is used up only by
// calls that match.
void wait_diagnostics(ppu_context* ctx, uint32_t id, uint64_t timeout, uint32_t sw)
{
    if ((sw & SW_WAITDBG) && s_sem.waitdbg_waits.take())
        host_log(lv2_log_sem, "wait(id=%u) tid=%llu%c", id, static_cast<unsigned long long>(ctx->tid), '\n');
    // SEMTID replaces the verbose line; a wait past SEMTID's limit prints neither.
    if (sw & SW_SEMTID) {
        if (s_sem.semtid_waits.take())
            host_log_raw(host_log_stream::err,
                         "[WAIT tid=%llu] semaphore_wait(sem=%u timeout=%llu cia=0x%08X lr=0x%08X)\n",
                         static_cast<unsigned long long>(ctx->tid), id, static_cast<unsigned long long>(timeout),
                         static_cast<uint32_t>(ctx->cia), static_cast<uint32_t>(ctx->lr));
    } else if (sw & SW_VERBOSE) {
        host_log(lv2_log_wait, "semaphore_wait(sem=%u timeout=%llu)\n", id,
                 static_cast<unsigned long long>(timeout));
    }
    // fetch_add returns the count before this call, so the remainder 499 falls on the 500th wait,
    // the 1000th and so on.
    if ((sw & SW_BREADCRUMB) && s_sem.breadcrumb_waits.fetch_add(1, std::memory_order_relaxed) % 500 == 499)
        pomr_breadcrumb_dump("semwait");
    if ((sw & SW_SEMCHAIN) && id == 7 && ctx->tid == 0 && s_sem.sem7_tid0_waits.take())
        ppu_log_host_chain("sem7-wait-tid0");
}

// The blocking part of sys_semaphore_wait after the diagnostics.
int64_t sem_wait_on(ppu_context* ctx, uint32_t id, uint64_t timeout)
{
    lv2_semaphore* s = sem_of_id(id);
    if (!s) {
        sem_report_bad_id(ctx, "wait", id);
        return lv2_error(LV2_ESRCH);
    }
    // This value identifies the semaphore the caller meant. The loop compares against it rather
    // than testing for odd, because a slot destroyed and created anew (1, 2, 3) is odd again but
    // is another semaphore.
    const uint32_t inc = s->incarnation.load(std::memory_order_acquire);
    if (!in_use(inc))
        return lv2_error(LV2_ESRCH);
    // One deadline for the whole wait: wake-ups without a count never extend it.
    const uint64_t deadline = timeout ? lv2_usec_deadline(timeout) : 0;

    host_cs_enter(&s->cs);
    for (;;) {
        // Destroyed (and perhaps created anew) before this thread got here.
        if (s->incarnation.load(std::memory_order_relaxed) != inc) {
            host_cs_leave(&s->cs);
            return lv2_error(LV2_ESRCH);
        }
        // The count is tested before the deadline, so a wait whose time has run out still succeeds
        // if a count is there.
        if (s->value > 0) {
            --s->value;
            host_cs_leave(&s->cs);
            return 0;
        }
        if (timeout && lv2_deadline_passed(deadline)) {
            host_cs_leave(&s->cs);
            return lv2_error(LV2_ETIMEDOUT);
        }
        // Registered before the section is left: a post from here on sees this waiter and signals
        // the host semaphore. That signal is counted, so it is not lost if it comes before the
        // host wait below starts.
        ++s->waiters;
        host_cs_leave(&s->cs);

        // A timed wait sleeps in slices of at most 1000 us: with 2500 us left it asks for 1000,
        // then about 1000, then about 500, looking at the count and the deadline in between.
        // Without a timeout it passes -1.
        const int64_t wait_us =
            timeout ? static_cast<int64_t>(std::min<uint64_t>(1000, lv2_deadline_remaining_us(deadline))) : -1;
        lv2_gcm_pump_fn pump = nullptr;
        // Asked anew in each round, so a hook or event that changes during a long wait is picked
        // up at the next one.
        host_event* pump_event = g_lv2_hooks.handler_pump_event ? g_lv2_hooks.handler_pump_event(&pump) : nullptr;
        if (pump_event && pump) {
            // The pump runs with the slot's section released, so it does not hold up posts to this
            // semaphore. The loop then checks the count again, as after any other wake-up.
            if (host_wait_sem_or_event(&s->sem, pump_event, wait_us) == HOST_WAIT_SECOND)
                pump();
        } else {
            host_sem_wait(&s->sem, wait_us);
        }

        host_cs_enter(&s->cs);
        if (s->incarnation.load(std::memory_order_relaxed) != inc) {
            // Destroyed while this thread waited: destroy counted it as lingering.
            s->lingering.fetch_sub(1, std::memory_order_release);
            host_cs_leave(&s->cs);
            return lv2_error(LV2_ESRCH);
        }
        // Same incarnation, so this thread takes back its own registration; the next round
        // registers it again if it still finds no count.
        if (s->waiters > 0)
            --s->waiters;
    }
}

} // namespace

void sem_report_bad_id(ppu_context* ctx, const char* op, uint32_t id)
{
    if (!(sem_switches() & SW_BADID))
        return;
    const uint32_t lr = static_cast<uint32_t>(ctx->lr);
    bool seen = false;
    // Search and insertion share one hold of the lock, so while there is room two threads with the
    // same pair cannot both find it new.
    host_cs_enter(&s_sem.bad_id_lock);
    for (uint32_t i = 0; i < s_sem.bad_id_count && !seen; ++i)
        seen = s_sem.bad_ids[i].id == id && s_sem.bad_ids[i].lr == lr;
    if (!seen && s_sem.bad_id_count < k_bad_id_pairs)
        s_sem.bad_ids[s_sem.bad_id_count++] = {id, lr};
    host_cs_leave(&s_sem.bad_id_lock);
    if (seen)
        return;

    // Large enough for the three operation names: the head takes at most 68 characters and 29
    // registers at most 428, so 496 and the terminator fit, and n stays below the buffer size.
    char line[512];
    int n = std::snprintf(line, sizeof line, "[sem-badid] %s id=%u lr=0x%08X tid=%u regs:", op, id, lr,
                          static_cast<uint32_t>(ctx->tid));
    for (int r = 3; r <= 31; ++r) {
        const uint32_t v = static_cast<uint32_t>(ctx->gpr[r]);
        // Registers are cut to their low 32 bits, and values outside this range are left out to
        // keep the line short.
        if (v >= 0x10000 && v <= 0x1FFFFFFF)
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " r%d=0x%08X", r, v);
    }
    host_log_raw(host_log_stream::err, "%s\n", line);
}

int64_t sys_semaphore_create(ppu_context* ctx)
{
    const uint32_t id_out = static_cast<uint32_t>(ctx->gpr[3]);
    const uint32_t attr = static_cast<uint32_t>(ctx->gpr[4]);
    const int32_t initial = static_cast<int32_t>(ctx->gpr[5]);
    const int32_t maximum = static_cast<int32_t>(ctx->gpr[6]);
    // Checked before a slot is touched, so the stored value starts within 0..maximum, the range
    // that post and the takers keep.
    if (maximum <= 0 || initial < 0 || initial > maximum)
        return lv2_error(LV2_EINVAL);

    uint32_t protocol = 0;
    char name[8] = {};
    if (attr != 0) {
        // 32 bytes reach exactly to the end of the name (offset 24 plus 8). With a null or
        // unreadable attribute, creation goes on with protocol 0 and an empty name.
        if (const uint8_t* p = vm_span(attr, 32)) {
            protocol = vm_be32_at(p);
            std::memcpy(name, p + 24, sizeof name);
        }
    }

    host_cs_enter(&s_sem.table_lock);
    // The test returns true for slots that may not be used: live ones, and destroyed ones whose
    // old waiters have yet to leave. The table lock keeps two creators from choosing the same
    // slot.
    const int32_t slot = lv2_lowest_free_slot(LV2_SEMAPHORE_COUNT, [](uint32_t i) {
        const lv2_semaphore& s = g_sys_semaphores[i];
        return in_use(s.incarnation.load(std::memory_order_relaxed)) ||
               s.lingering.load(std::memory_order_acquire) != 0;
    });
    if (slot < 0) {
        host_cs_leave(&s_sem.table_lock);
        return lv2_error(LV2_EAGAIN);
    }
    lv2_semaphore& s = g_sys_semaphores[slot];
    // The host semaphore and the section stay as they are: a thread of an
    // earlier incarnation may still be about to look at them.
    host_cs_enter(&s.cs);
    std::memcpy(s.name, name, sizeof name);
    s.protocol = protocol;
    s.value = initial;
    s.maximum = maximum;
    s.waiters = 0;
    // Comes after the fields are set and makes the incarnation odd; the release pairs with the
    // acquire loads made before the section is entered.
    s.incarnation.fetch_add(1, std::memory_order_release);
    host_cs_leave(&s.cs);
    host_cs_leave(&s_sem.table_lock);

    const uint32_t id = lv2_id_of_slot(static_cast<uint32_t>(slot));
    lv2_store_id(id_out, id);
    if (s_sem.creates.take())
        host_log(lv2_log_sem, "create id=%u name='%.8s' init=%d max=%d id_out=0x%08X lr=0x%08X\n", id, name,
                 initial, maximum, id_out, static_cast<uint32_t>(ctx->lr));
    return 0;
}

int64_t sys_semaphore_destroy(ppu_context* ctx)
{
    lv2_semaphore* s = sem_of_id(static_cast<uint32_t>(ctx->gpr[3]));
    if (!s)
        return lv2_error(LV2_ESRCH);
    // The same lock order as in create. Holding the table lock also keeps create from looking at
    // the slot while its incarnation and lingering count change.
    host_cs_enter(&s_sem.table_lock);
    host_cs_enter(&s->cs);
    const uint32_t inc = s->incarnation.load(std::memory_order_relaxed);
    uint32_t code = LV2_OK;
    int32_t woken = 0;
    if (!in_use(inc)) {
        code = LV2_ESRCH;
    } else if (s->waiters > s->value) {
        code = LV2_EBUSY;
    } else {
        // The waiters the value covers leave with LV2_ESRCH; the slot is not
        // handed out again before they have gone.
        woken = s->waiters;
        // Raised before the section is left, since a waiter needs the section to notice the
        // destruction and subtract itself.
        s->lingering.fetch_add(woken, std::memory_order_relaxed);
        s->waiters = 0;
        s->value = 0;
        s->incarnation.store(inc + 1, std::memory_order_release);
    }
    host_cs_leave(&s->cs);
    host_cs_leave(&s_sem.table_lock);
    // Posted after the section is free, so the woken threads can enter it at once. A waiter that
    // left by its own timeout slice leaves a signal behind, which costs a later waiter on the slot
    // one empty round.
    if (woken > 0)
        host_sem_post(&s->sem, static_cast<uint32_t>(woken));
    return lv2_error(code);
}

int64_t sys_semaphore_wait(ppu_context* ctx)
{
    ppu_thread_note_block(ctx->tid);
    job_complete_pending();
    const uint32_t id = static_cast<uint32_t>(ctx->gpr[3]);
    uint64_t timeout = ctx->gpr[4];
    // A timeout beyond the limit is treated as 0, that is, as a wait without a deadline.
    if (timeout > LV2_DEADLINE_MAX_US)
        timeout = 0;
    const uint32_t sw = sem_switches();
    if (sw & ~SW_DECIDED)
        wait_diagnostics(ctx, id, timeout, sw);
    const int64_t rc = sem_wait_on(ctx, id, timeout);
    if ((sw & SW_ERRDBG) && (rc & 1) && s_sem.errdbg_results.take())
        host_log(lv2_log_sem, "wait(sem=%u) -> %lld%c", id, static_cast<long long>(rc), '\n');
    return rc;
}

int64_t sys_semaphore_trywait(ppu_context* ctx)
{
    job_complete_pending();
    const uint32_t id = static_cast<uint32_t>(ctx->gpr[3]);
    lv2_semaphore* s = sem_of_id(id);
    if (!s) {
        sem_report_bad_id(ctx, "trywait", id);
        return lv2_error(LV2_ESRCH);
    }
    // A quick refusal without the lock; the state is tested again under the section, as destroy
    // may come in between.
    if (!in_use(s->incarnation.load(std::memory_order_acquire)))
        return lv2_error(LV2_ESRCH);
    host_cs_enter(&s->cs);
    uint32_t code = LV2_EBUSY;
    if (!in_use(s->incarnation.load(std::memory_order_relaxed))) {
        code = LV2_ESRCH;
    } else if (s->value >= 1) {
        --s->value;
        code = LV2_OK;
    }
    host_cs_leave(&s->cs);
    return lv2_error(code);
}

int64_t sys_semaphore_post(ppu_context* ctx)
{
    const uint32_t id = static_cast<uint32_t>(ctx->gpr[3]);
    const int32_t count = static_cast<int32_t>(ctx->gpr[4]);
    const uint32_t sw = sem_switches();
    // With SEMTID on, the plain post line stays silent even after SEMTID's own limit is reached.
    if (sw & SW_SEMTID) {
        if (s_sem.semtid_posts.take())
            host_log_raw(host_log_stream::err, "[WAKE tid=%llu] semaphore_post(sem=%u count=%d)\n",
                         static_cast<unsigned long long>(ctx->tid), id, count);
    } else if (s_sem.posts.take()) {
        host_log(lv2_log_wake, "semaphore_post(sem=%u count=%d)\n", id, count);
    }
    if ((sw & SW_SEMCHAIN) && id == 3 && s_sem.sem3_posts.take()) {
        host_log(lv2_log_semchain, "sem=3 post by tid=%llu\n", static_cast<unsigned long long>(ctx->tid));
        ppu_log_host_chain("sem3-post");
    }

    lv2_semaphore* s = sem_of_id(id);
    if (!s) {
        sem_report_bad_id(ctx, "post", id);
        return lv2_error(LV2_ESRCH);
    }
    // The order of the checks fixes the result: a count of 0 gives LV2_ESRCH for an ID out of
    // range, but LV2_EINVAL for a slot that is merely not in use.
    if (count < 1)
        return lv2_error(LV2_EINVAL);
    if (!in_use(s->incarnation.load(std::memory_order_acquire)))
        return lv2_error(LV2_ESRCH);

    host_cs_enter(&s->cs);
    if (!in_use(s->incarnation.load(std::memory_order_relaxed))) {
        host_cs_leave(&s->cs);
        return lv2_error(LV2_ESRCH);
    }
    // Added in 64 bits, since value 1 plus count 2147483647 would overflow 32. A post that does
    // not fit adds nothing: value 3, count 2 and maximum 4 leaves the value at 3.
    if (static_cast<int64_t>(s->value) + count > s->maximum) {
        // Copied while the section is held, so the log line shows the numbers that were compared.
        const int32_t value = s->value;
        const int32_t maximum = s->maximum;
        host_cs_leave(&s->cs);
        if ((sw & SW_SEMTRACE) && s_sem.semtrace_overflows.take())
            host_log(lv2_log_semtrace, "post OVERFLOW id=%u value=%d+%d > max=%d\n", id, value, count,
                     maximum);
        return lv2_error(LV2_EBUSY);
    }
    // The count must be in place before the signal, or a woken waiter would find nothing and sleep
    // again. A thread that was not waiting may still take it first; the woken one then goes round
    // its loop.
    s->value += count;
    const int32_t waiters = s->waiters;
    host_cs_leave(&s->cs);
    // Wake no more threads than wait and than the count serves.
    if (waiters > 0)
        host_sem_post(&s->sem, static_cast<uint32_t>(std::min(waiters, count)));
    return 0;
}

int64_t sys_semaphore_get_value(ppu_context* ctx)
{
    lv2_semaphore* s = sem_of_id(static_cast<uint32_t>(ctx->gpr[3]));
    if (!s || !in_use(s->incarnation.load(std::memory_order_acquire)))
        return lv2_error(LV2_ESRCH);
    host_cs_enter(&s->cs);
    // Read together with the value in one hold, so a value of a destroyed slot is not handed to
    // the guest.
    const bool live = in_use(s->incarnation.load(std::memory_order_relaxed));
    const int32_t value = s->value;
    host_cs_leave(&s->cs);
    if (!live)
        return lv2_error(LV2_ESRCH);
    vm_plain_result32(lo32(ctx->gpr[4]), static_cast<uint32_t>(value));
    return 0;
}

void sys_semaphore_init(lv2_syscall_fn* table)
{
    table[90] = sys_semaphore_create;
    table[91] = sys_semaphore_destroy;
    table[92] = sys_semaphore_wait;
    table[93] = sys_semaphore_trywait;
    table[94] = sys_semaphore_post;
    table[114] = sys_semaphore_get_value;
}

namespace {

// No thread uses the table yet: start-up, or a test between runs.
void semaphore_reset()
{
    for (lv2_semaphore& s : g_sys_semaphores) {
        s.incarnation.store(0, std::memory_order_relaxed);
        std::memset(s.name, 0, sizeof s.name);
        s.protocol = 0;
        s.value = 0;
        s.maximum = 0;
        s.waiters = 0;
        s.lingering.store(0, std::memory_order_relaxed);
        host_sem_init(&s.sem, 0, HOST_SEM_COUNT_MAX);
    }
    // Clears SW_DECIDED too, so the next wait or post reads the switches afresh.
    s_sem.switches.store(0);
    for (host_log_first* lines : {&s_sem.creates, &s_sem.posts, &s_sem.semtid_posts, &s_sem.semtid_waits,
                                  &s_sem.waitdbg_waits, &s_sem.errdbg_results, &s_sem.semtrace_overflows,
                                  &s_sem.sem3_posts, &s_sem.sem7_tid0_waits})
        lines->reset();
    s_sem.breadcrumb_waits.store(0);
    host_cs_enter(&s_sem.bad_id_lock);
    // The stored pairs may stay: entries at or above the count are not read.
    s_sem.bad_id_count = 0;
    host_cs_leave(&s_sem.bad_id_lock);
}

} // namespace

HOST_STATE_UNIT(lv2_semaphore, host_floor::lv2, semaphore_reset);
