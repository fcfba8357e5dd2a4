// The job chain's interpreter thread, its lanes and its completion events.
//
// One thread per running chain walks the command list in guest memory, runs
// jobs on itself or hands batches of two or more to up to 8 lanes, waits at
// synchronising commands until the jobs in flight are done, parks on a
// command that jumps to itself, waits on job guards and ends at END or
// ABORT. After every job, at END and at the thread's end it posts an event to
// the lv2 event queues attached to the chain's SPURS instance.
#include "runtime/host/host_clock.h"
#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/lv2/kernel/lv2_sleep.h"
#include "runtime/spu/spu_elf.h"
#include "runtime/spu/spu_job_runner.h"
#include "runtime/spurs/spurs_instance.h"
#include "runtime/spurs/spurs_jc_internal.h"
#include "runtime/spurs/spurs_job_chain.h"
#include "runtime/spurs/spurs_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct jc_thread_switches {
    host_switch parallel{"JC_PARALLEL", host_switch_kind::integer, host_floor::spurs, "4",
                         "lanes of a job chain, 1 to 8"};
    host_switch nap_us{"JC_NAP_US", host_switch_kind::integer, host_floor::spurs, "250",
                       "a parked or guarded chain's nap in microseconds, 0 to 1000 (0: 1 ms sleeps)"};
    host_switch delay{"SPURS_JC_DELAY", host_switch_kind::integer, host_floor::spurs, "",
                      "milliseconds a chain thread sleeps before its walk"};
    host_switch fake_event{"SPURS_FAKE_JOB_EVENT", host_switch_kind::flag, host_floor::spurs, "off",
                           "completion events also for chains whose jobs send their own"};
    host_switch event_d3{"SPURS_EVENT_D3", host_switch_kind::integer, host_floor::spurs, "",
                         "a fixed data3 for every job-chain completion event"};
    host_switch prof{"JC_PROF", host_switch_kind::flag, host_floor::spurs, "off",
                     "per-chain profile (jobs, runs, syncs, parks, guards, lanes, barriers, binaries) every 2 s"};
};
HOST_SWITCHES(jc_thread_switches) s_sw;

// Sizes the thread and start arrays of jc_pool. lane_count clamps to the same number, so submit
// never indexes past them; raise both together.
constexpr uint32_t k_lanes_max = 8;
// The ring cell is a free-running 32-bit counter modulo this size. The mapping stays continuous
// when the counter wraps only because 256 divides 2^32, so keep it a power of two.
constexpr uint32_t k_ring = 256;
// Once this many chains are listed, further ones are not recorded and go on receiving the host's
// completion events.
constexpr uint32_t k_real_max = 16;
constexpr uint32_t k_walk_ring = 32;
// The number of commands in a row that may pass without a job. The next one makes walk give the
// list up, which ends a jump loop that holds no job.
constexpr uint32_t k_malformed = 4096;
constexpr uint64_t k_lane_stack = 64ull << 20;
constexpr uint64_t k_deliver_ms = 1000;   // END and the final event are retried this long

struct jc_pool;

constexpr uint64_t k_prof_period_ns = 2000000000ull;
// Jobs of a ninth binary still count in the totals but get no line of their own.
constexpr uint32_t k_prof_bins = 8;

// One chain thread's profile (JC_PROF), printed and cleared at most every 2 s.
struct jc_prof {
    uint64_t window_ns;
    uint32_t jobs;
    // Time the chain thread spent in par_job and on held jobs. It includes waiting for room in a
    // full ring, so it is not pure job time.
    uint64_t busy_ns;
    // run_len is the length of the run in progress and survives the clearing of a window; runs and
    // run_max start again.
    uint32_t runs, run_len, run_max;
    uint32_t syncs;
    uint64_t parked_ns, guard_ns, barrier_ns;
    uint32_t lane_jobs;
    uint64_t lane_busy_ns;
    uint32_t held_inline[256];   // held jobs run at a barrier, by the barrier's command byte
    struct bin {
        uint32_t ea, jobs;
        uint64_t ns;
    } bins[k_prof_bins];
    uint32_t nbins;
};

struct lane_start {
    jc_pool* pool;
    uint32_t lane;
};

// The lanes of one running chain. The lock guards the ring, its counters and
// quit; lanes wait on `work`, the submitter and the barrier on `progress`.
struct jc_pool {
    host_critical_section lock;
    host_cond work;
    host_cond progress;
    struct entry {
        uint32_t desc, index;
    } ring[k_ring];
    // Both counters only grow. head == tail means empty, and tail - head is the number of queued
    // entries, also across the 32-bit wrap because the subtraction is unsigned.
    uint32_t head, tail;
    // Entries submitted and not yet finished, including those a lane has already taken. An empty
    // ring therefore does not mean the work is done; barriers wait on this count instead.
    int32_t outstanding;
    int32_t quit;
    // Lanes really created, which can be fewer than asked for when thread creation fails.
    // close_pool joins just these.
    uint32_t threads;
    host_thread* thread[k_lanes_max];
    lane_start start[k_lanes_max];   // each lane's own start record, alive as long as the pool
    uint32_t jc, size_desc;
    // What the lanes did, for JC_PROF.
    std::atomic<uint32_t> lane_jobs{0};
    std::atomic<uint64_t> lane_busy_ns{0};
};

// The state of one walk, touched by the chain thread alone. The pool is made at the first submit,
// outlives the barriers and goes away in close_pool when the walk ends.
struct lane_ctx {
    uint32_t lanes;
    std::unique_ptr<jc_pool> pool;
    uint32_t jc, size_desc;
    uint32_t held, held_index;   // held job: descriptor (0: none) and index
    // Set while a batch is open, from the first submit until the next barrier. While it is set,
    // new jobs go straight to the lanes instead of being held.
    bool submitted;
    jc_prof* prof;   // JC_PROF only
    // Pool totals at the last look. The pool's counters never go back, so the profile adds just
    // the difference to the current window.
    uint32_t lane_jobs_seen;
    uint64_t lane_busy_seen;
};


struct thread_state {
    std::atomic<int32_t> lanes{0};    // 0: not read yet
    std::atomic<int32_t> nap_us{-1};  // -1: not read yet
    std::atomic<int32_t> nappers{0};
    std::atomic<int32_t> napping[JC_SLOTS];
    host_event nap_ev[JC_SLOTS];      // auto-reset, all-zero valid, never made lazily
    host_critical_section real_lock;  // the chains whose jobs send their own events
    uint32_t real_jc[k_real_max];
    // Atomic so that is_real_event_chain can skip the lock while no chain is listed; entries are
    // written and compared under real_lock.
    std::atomic<uint32_t> real_n{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> delivery_waits{0};
    host_log_first lanes_line{1};
    host_log_first job_lines{8};
    host_log_first implausible{4};
    host_log_first push_lines{8};
    host_log_first dropped_lines{8};
};
thread_state s_jc;

// Set on a chain thread for the length of its walks and -1 on the lanes and other threads. It
// decides whether jc_nap can be woken early and whether jc_signal may retry a full queue.
thread_local int32_t t_jc_slot = -1;

// A command word: the title rewrites words (a parked one above all) with
// plain stores while the chain reads them; an aligned 8-byte load sees the
// old word or the new one, and the thread sanitizer is told to leave it alone.
__attribute__((VM_RACY_LOAD_ATTRS)) uint64_t command_word(const uint8_t* at)
{
    // memcpy avoids an aliasing violation, and the swap turns the guest's big-endian word into a
    // host value whose low 32 bits hold the command.
    uint64_t v;
    std::memcpy(&v, at, 8);
    return __builtin_bswap64(v);
}

// The event switches, decided once: the completion event is on every job's path.
struct event_switches {
    std::atomic<int32_t> decided{0};
    std::atomic<int32_t> fake{0};
    // Kept apart from the value so that a fixed data3 of 0 differs from no fixed data3.
    std::atomic<int32_t> d3_set{0};
    std::atomic<uint64_t> d3{0};
};
event_switches s_evsw;

void decide_event_switches()
{
    // The acquire pairs with the release store of decided at the end, so a thread that sees 1 also
    // sees the three relaxed values. Two threads may both get past this test; each then stores
    // what it read from the same switches.
    if (s_evsw.decided.load(std::memory_order_acquire))
        return;
    int64_t d3 = 0;
    const bool set = s_sw.event_d3.decimal(&d3);
    s_evsw.d3.store(static_cast<uint64_t>(d3), std::memory_order_relaxed);
    s_evsw.d3_set.store(set ? 1 : 0, std::memory_order_relaxed);
    s_evsw.fake.store(s_sw.fake_event.on() ? 1 : 0, std::memory_order_relaxed);
    s_evsw.decided.store(1, std::memory_order_release);
}

// Returns 1 to 8 and remembers it. 1 means that no lane is created and the jobs run on the chain
// thread.
uint32_t lane_count()
{
    int32_t n = s_jc.lanes.load(std::memory_order_acquire);
    if (n)
        return static_cast<uint32_t>(n);
    int64_t v = 4;
    const bool set = s_sw.parallel.decimal(&v);
    if (!set)
        v = 4;
    // The clamp is made on 64 bits before narrowing, so an oversized value becomes 8 instead of
    // being truncated: 12 gives 8, while 0 and -3 give 1.
    n = static_cast<int32_t>(v < 2 ? 1 : v > 8 ? 8 : v);
    int32_t expected = 0;
    // The first thread to store its result wins and is the one that may log. A loser returns the
    // stored value, so the chains agree on the count.
    if (s_jc.lanes.compare_exchange_strong(expected, n) && s_jc.lanes_line.take())
        host_log(k_log_cell_spurs, "job chain lanes: %d (JC_PARALLEL=%s)\n", n,
                 s_sw.parallel.text() ? s_sw.parallel.text() : "unset");
    return static_cast<uint32_t>(s_jc.lanes.load());
}

int32_t nap_length_us()
{
    int32_t n = s_jc.nap_us.load(std::memory_order_acquire);
    if (n >= 0)
        return n;
    int64_t v = 250;
    if (!s_sw.nap_us.decimal(&v))
        v = 250;
    // Zero and negative values become 0, which jc_nap takes as a request for 1 ms sleeps; 5000
    // becomes 1000. The result is never negative, so -1 stays free to mean not read.
    n = static_cast<int32_t>(v < 1 ? 0 : v > 1000 ? 1000 : v);
    s_jc.nap_us.store(n, std::memory_order_release);
    return n;
}

bool is_real_event_chain(uint32_t jc)
{
    if (s_jc.real_n.load(std::memory_order_acquire) == 0)
        return false;
    host_cs_hold hold(&s_jc.real_lock);
    for (uint32_t i = 0; i < s_jc.real_n; ++i)
        if (s_jc.real_jc[i] == jc)
            return true;
    return false;
}

// Pushes one event to every queue attached by the chain's instance (or by no
// instance). `deliver`: END and the final event, retried on a full queue.
void jc_signal(uint32_t jc, int32_t index, bool deliver)
{
    rt_idle_wake();
    // The mark belongs to the thread that ran the job, so this call has to be made on that same
    // thread straight after the job. A marked chain is listed once, and from this very call on the
    // host's own events are withheld for the whole chain, not just for this job.
    if (spurs_take_job_sent_user_event()) {
        host_cs_hold hold(&s_jc.real_lock);
        bool listed = false;
        for (uint32_t i = 0; i < s_jc.real_n; ++i)
            listed |= s_jc.real_jc[i] == jc;
        if (!listed && s_jc.real_n < k_real_max) {
            s_jc.real_jc[s_jc.real_n.load()] = jc;
            s_jc.real_n.fetch_add(1, std::memory_order_release);
        }
    }
    decide_event_switches();
    // This also holds back the END event and the final event of a listed chain, unless the
    // fake-event switch is on.
    if (is_real_event_chain(jc) && !s_evsw.fake.load(std::memory_order_relaxed))
        return;
    // The final event has index -1 and is sent with data2 0, the same as for job 0.
    const uint64_t data2 = index > 0 ? static_cast<uint64_t>(index) : 0;
    uint32_t mbox = 0;
    const bool have_mbox = spurs_job_take_mbox(&mbox);
    uint64_t data3 = 0;
    // A fixed data3 wins over the mailbox value, and the mailbox value counts only when the job's
    // last command word was 261 or 262. Otherwise data3 is 0.
    if (s_evsw.d3_set.load(std::memory_order_relaxed))
        data3 = s_evsw.d3.load(std::memory_order_relaxed);
    else if (have_mbox && (spurs_job_last_words().cmd == 261 || spurs_job_last_words().cmd == 262))
        data3 = mbox;
    const uint32_t owner = jc_owner_of(jc);
    spurs_attached_queue queues[SPURS_ATTACHED_QUEUES];
    const uint32_t n = spurs_attached_queues(queues);
    for (uint32_t i = 0; i < n; ++i) {
        const spurs_attached_queue& q = queues[i];
        // A 0 on either side matches: a chain without a known owner reaches every attached queue,
        // and a queue attached without an owner hears every chain.
        if (owner != 0 && q.owner != 0 && q.owner != owner)
            continue;
        int32_t rc = sys_event_queue_push_by_id(q.queue, 0, jc, data2, data3);
        if (rc != 0 && deliver && t_jc_slot >= 0) {
            // The deadline is set anew for each queue, so three queues that stay full can hold the
            // chain thread for about three seconds.
            const uint64_t until = host_clock_ms() + k_deliver_ms;
            // A queue that stops being active ends the retries early, and the event then counts as
            // dropped.
            while (rc != 0 && sys_event_queue_is_active(q.queue) && host_clock_ms() < until) {
                s_jc.delivery_waits.fetch_add(1);
                jc_nap();
                rc = sys_event_queue_push_by_id(q.queue, 0, jc, data2, data3);
            }
        }
        if (rc != 0) {
            const uint64_t d = s_jc.dropped.fetch_add(1) + 1;
            if (s_jc.dropped_lines.take())
                host_log(k_log_cell_spurs, "chain 0x%08X job %d: event queue %u full -- event dropped (#%llu)\n", jc,
                         index, q.queue, static_cast<unsigned long long>(d));
        }
        if (s_jc.push_lines.take())
            host_log(k_log_cell_spurs, "chain 0x%08X job %d done -> event queue %u (data2=%llu rc=%d)\n", jc, index,
                     q.queue, static_cast<unsigned long long>(data2), rc);
    }
}

// Runs the job whose descriptor is at guest address desc and returns when it has run or been
// skipped. A skipped job is not reported to the caller, so it still gets its completion event and
// its place in the job count.
void jc_run_one_job(uint32_t desc, uint32_t index, uint32_t size_desc)
{
    const uint32_t bin = spurs_job_binary_ea(vm_checked_load64(desc));
    // The sum is made in 64 bits, so a descriptor near the top of guest memory cannot wrap to
    // address 0. An unreadable field gives size 0, and the job is skipped below.
    const uint8_t* sz = vm_span(uint64_t(desc) + 8, 2);
    // The halfword counts 16-byte units: 0x0120 is 288 units, or 4608 bytes.
    const uint32_t size = sz ? uint32_t(vm_be16_at(sz)) * 16 : 0;
    if (s_jc.job_lines.take()) {
        // The listing is gathered in one string and logged with a single call, so that lines from
        // other lanes do not land between its rows.
        std::string line;
        char buf[128];
        const uint8_t* type = vm_span(uint64_t(desc) + 0x2C, 1);
        std::snprintf(buf, sizeof buf, "[cellSpurs]   job[%u] @0x%08X eaBinary=0x%08X size=%u type=0x%02X hdr:", index,
                      desc, bin, size, type ? *type : 0);
        line += buf;
        for (uint32_t i = 0; i < 12; ++i) {
            if (i % 4 == 0) {
                std::snprintf(buf, sizeof buf, "\n      +%02X:", i * 4);
                line += buf;
            }
            std::snprintf(buf, sizeof buf, " %08X", vm_checked_load32(desc + 4 * i));
            line += buf;
        }
        line += "\n";
        host_log_raw(host_log_stream::err, "%s", line.c_str());
    }
    // A zero address, a zero size and a range outside guest memory all end as a null image and
    // take the same skip path.
    const uint8_t* image = (bin && size) ? vm_span(bin, size) : nullptr;
    if (!image) {
        if (s_jc.implausible.take())
            host_log(k_log_cell_spurs, "  job[%u]: implausible binary (ea=0x%08X size=%u) -- skipped\n", index, bin,
                     size);
        return;
    }
    spu_workload_dispatch_job(image, size, desc, static_cast<int32_t>(size_desc));
}

void run_here(lane_ctx* lc, uint32_t desc, uint32_t index)
{
    // Set before each job, and the signal follows on the same thread, because jc_signal takes the
    // marks and mailbox the job left on the calling thread.
    spurs_job_set_ls_handle(lc->jc);
    jc_run_one_job(desc, index, lc->size_desc);
    jc_signal(lc->jc, static_cast<int32_t>(index), false);
}

jc_prof::bin* prof_bin_of(jc_prof* p, uint32_t desc)
{
    // The binary address is read from the guest descriptor again on each call. Null is returned
    // when the address is new and the bins are full, so callers must test for it.
    const uint32_t bin = spurs_job_binary_ea(vm_checked_load64(desc));
    jc_prof::bin* b = nullptr;
    for (uint32_t i = 0; i < p->nbins && !b; ++i)
        if (p->bins[i].ea == bin)
            b = &p->bins[i];
    if (!b && p->nbins < k_prof_bins) {
        b = &p->bins[p->nbins++];
        *b = {bin, 0, 0};
    }
    return b;
}

// One job met by the chain thread, and `ns` of its time there (handing it
// out or running it).
void prof_job(jc_prof* p, uint32_t desc)
{
    ++p->jobs;
    // A run is counted in the window in which it begins; walk sets run_len back to 0 at a command
    // that is neither a job nor a zero word.
    if (p->run_len++ == 0)
        ++p->runs;
    if (p->run_len > p->run_max)
        p->run_max = p->run_len;
    if (jc_prof::bin* b = prof_bin_of(p, desc))
        ++b->jobs;
}

// Time the chain thread spent on a job: handing it out or running it.
void prof_time(jc_prof* p, uint32_t desc, uint64_t ns)
{
    p->busy_ns += ns;
    if (jc_prof::bin* b = prof_bin_of(p, desc))
        b->ns += ns;
}

// A held job run on the chain thread, its time charged to the profile.
void run_held_here(lane_ctx* lc, uint32_t desc, uint32_t index)
{
    if (!lc->prof) {
        run_here(lc, desc, index);
        return;
    }
    const uint64_t t0 = host_clock_ns();
    // Only time is added here: the job itself was counted by par_job when it was met and held.
    run_here(lc, desc, index);
    prof_time(lc->prof, desc, host_clock_ns() - t0);
}

double ms(uint64_t ns)
{
    return static_cast<double>(ns) / 1e6;
}

// Prints and clears the figures when 2 s have passed since the last print.
void prof_maybe_print(lane_ctx* lc)
{
    jc_prof* p = lc->prof;
    if (!p)
        return;
    if (lc->pool) {
        // Read before the busy time, the reverse of the order in which a lane adds them, so the
        // busy time covers at least the jobs counted here.
        const uint32_t jobs = lc->pool->lane_jobs.load(std::memory_order_acquire);
        const uint64_t busy = lc->pool->lane_busy_ns.load(std::memory_order_acquire);
        p->lane_jobs += jobs - lc->lane_jobs_seen;
        p->lane_busy_ns += busy - lc->lane_busy_seen;
        lc->lane_jobs_seen = jobs;
        lc->lane_busy_seen = busy;
    }
    const uint64_t now = host_clock_ns();
    if (now - p->window_ns < k_prof_period_ns)
        return;
    host_log(k_log_jcprof,
             "chain 0x%08X %.1fs: %u job(s) %.0f ms busy, %u run(s) (avg %.1f max %u jobs/run), %u sync(s), "
             "parked %.0f ms, guard %.0f ms\n",
             lc->jc, static_cast<double>(now - p->window_ns) / 1e9, p->jobs, ms(p->busy_ns), p->runs,
             p->runs ? static_cast<double>(p->jobs) / p->runs : 0.0, p->run_max, p->syncs, ms(p->parked_ns),
             ms(p->guard_ns));
    if (p->lane_jobs)
        host_log(k_log_jcprof, "  lanes: %u job(s) %.0f ms busy, %.0f ms at barriers\n", p->lane_jobs,
                 ms(p->lane_busy_ns), ms(p->barrier_ns));
    for (uint32_t c = 0; c < 256; ++c)
        if (p->held_inline[c])
            host_log(k_log_jcprof, "  barrier cmd 0x%02X (op %d): %u held job(s) run inline\n", c,
                     static_cast<int>(c & 7), p->held_inline[c]);
    for (uint32_t i = 0; i < p->nbins; ++i)
        host_log(k_log_jcprof, "  bin 0x%08X: %u job(s) %.0f ms\n", p->bins[i].ea, p->bins[i].jobs,
                 ms(p->bins[i].ns));
    // Saved across the clearing: with three jobs of a run in this window, the next job counts as
    // the fourth and can still set run_max.
    const uint32_t run_len = p->run_len;
    *p = jc_prof{};
    p->window_ns = now;
    p->run_len = run_len;   // a run that goes on counts on in the next window
}

// Takes entries until quit is set and the ring is empty. The lock is held while taking an entry
// and while counting it finished, never while the job runs, or the lanes would work one at a time.
void lane_main(void* arg)
{
    const lane_start* start = static_cast<const lane_start*>(arg);
    jc_pool* pool = start->pool;
    // Lane 0 gets number 0 and the others their number plus one, so lanes 0, 1, 2 become 0, 2, 3
    // and number 1 is left out.
    spurs_job_set_spu_num(start->lane == 0 ? 0 : start->lane + 1);
    spurs_job_set_ls_handle(pool->jc);
    for (;;) {
        jc_pool::entry e;
        {
            host_cs_hold hold(&pool->lock);
            // Tested again after each wake, because another lane may have taken the entry first.
            // quit is looked at only when the ring is empty, so queued jobs are still run before
            // the lane ends.
            while (pool->head == pool->tail) {
                if (pool->quit)
                    return;
                host_cond_wait_cs(&pool->work, &pool->lock, -1);
            }
            e = pool->ring[pool->head % k_ring];
            ++pool->head;
            // A cell has come free, so a submitter waiting on a full ring can go on.
            host_cond_broadcast(&pool->progress);
        }
        const uint64_t t0 = host_clock_ns();
        jc_run_one_job(e.desc, e.index, pool->size_desc);
        // The event is sent before outstanding is lowered. A barrier that sees 0 therefore knows
        // that the jobs' events have been attempted as well, and an END event cannot overtake
        // them.
        jc_signal(pool->jc, static_cast<int32_t>(e.index), false);
        pool->lane_busy_ns.fetch_add(host_clock_ns() - t0, std::memory_order_acq_rel);
        pool->lane_jobs.fetch_add(1, std::memory_order_acq_rel);
        host_cs_hold hold(&pool->lock);
        --pool->outstanding;
        host_cond_broadcast(&pool->progress);
    }
}

void submit(lane_ctx* lc, uint32_t desc, uint32_t index)
{
    if (!lc->pool) {
        // make_unique value-initialises the pool, so the counters, quit and threads start at 0
        // although they have no initialisers.
        auto pool = std::make_unique<jc_pool>();
        pool->jc = lc->jc;
        pool->size_desc = lc->size_desc;
        for (uint32_t i = 0; i < lc->lanes; ++i) {
            // The record lies inside the heap object, so its address stays good when the
            // unique_ptr is moved into lc below.
            pool->start[i] = {pool.get(), i};
            char name[32];
            std::snprintf(name, sizeof name, "spurs jc lane %u", i);
            host_thread_options opt;
            opt.stack_size = k_lane_stack;
            opt.name = name;
            host_thread* t = host_thread_create(lane_main, &pool->start[i], opt);
            if (!t)
                break;
            pool->thread[pool->threads++] = t;
        }
        // With no lane at all the job runs here and the pool is discarded. submitted stays false,
        // so no barrier waits for it, and the next submit tries to create lanes again.
        if (pool->threads == 0) {
            run_here(lc, desc, index);
            return;
        }
        lc->pool = std::move(pool);
    }
    jc_pool* pool = lc->pool.get();
    {
        host_cs_hold hold(&pool->lock);
        // The chain thread is held back while 256 entries are queued. Entries already taken by a
        // lane no longer count here, so more than 256 jobs can be outstanding.
        while (pool->tail - pool->head >= k_ring)
            host_cond_wait_cs(&pool->progress, &pool->lock, -1);
        pool->ring[pool->tail % k_ring] = {desc, index};
        ++pool->tail;
        ++pool->outstanding;
        host_cond_signal(&pool->work);   // one entry, one lane
    }
    lc->submitted = true;
}

// The first job after a barrier is held, because a batch of one is not worth a hand-over. For jobs
// A, B, C and then a SYNC: A is held, B sends A and B to the lanes, C goes straight there, and the
// barrier waits for all three.
void par_job_untimed(lane_ctx* lc, uint32_t desc, uint32_t index)
{
    if (lc->lanes <= 1) {
        run_here(lc, desc, index);
        return;
    }
    if (lc->submitted) {
        submit(lc, desc, index);
        return;
    }
    if (!lc->held) {
        lc->held = desc;
        lc->held_index = index;
        return;
    }
    const uint32_t held = lc->held, held_index = lc->held_index;
    lc->held = 0;
    // The held job goes first, so the lanes take the jobs in list order, though they may finish in
    // any order.
    submit(lc, held, held_index);
    submit(lc, desc, index);
}

void par_job(lane_ctx* lc, uint32_t desc, uint32_t index)
{
    if (!lc->prof) {
        par_job_untimed(lc, desc, index);
        return;
    }
    const uint64_t t0 = host_clock_ns();
    par_job_untimed(lc, desc, index);
    prof_job(lc->prof, desc);
    prof_time(lc->prof, desc, host_clock_ns() - t0);
    prof_maybe_print(lc);
}

// Before PARK and GUARD: the held job goes to the lanes, nothing waits for it.
void submit_held(lane_ctx* lc)
{
    // A held job would otherwise wait for the next job or barrier, and a park or a guard may last
    // until that very job has done its work.
    if (!lc->held)
        return;
    const uint32_t desc = lc->held, index = lc->held_index;
    lc->held = 0;
    if (lc->submitted || lc->lanes >= 2)
        submit(lc, desc, index);
    else
        run_held_here(lc, desc, index);
}

// `cmd_byte`: the low byte of the synchronising command, for JC_PROF.
void barrier(lane_ctx* lc, uint32_t cmd_byte)
{
    const uint64_t t0 = lc->prof ? host_clock_ns() : 0;
    if (lc->held) {
        const uint32_t desc = lc->held, index = lc->held_index;
        lc->held = 0;
        if (lc->submitted) {
            submit(lc, desc, index);
        } else {
            run_held_here(lc, desc, index);   // a batch of one never leaves the thread
            if (lc->prof)
                ++lc->prof->held_inline[cmd_byte & 0xFF];
        }
    }
    // The pool may exist from an earlier batch, so submitted tells whether there is anything to
    // wait for now.
    if (lc->submitted && lc->pool) {
        jc_pool* pool = lc->pool.get();
        host_cs_hold hold(&pool->lock);
        while (pool->outstanding > 0)
            host_cond_wait_cs(&pool->progress, &pool->lock, -1);
    }
    // Closes the batch: the next job is held again, while the lanes stay alive for later batches.
    lc->submitted = false;
    if (lc->prof)
        lc->prof->barrier_ns += host_clock_ns() - t0;
}

// Must run before lc goes out of scope. The lanes use the pool and their start records until they
// return, so each one is joined before the pool is freed.
void close_pool(lane_ctx* lc)
{
    if (!lc->pool)
        return;
    jc_pool* pool = lc->pool.get();
    {
        host_cs_hold hold(&pool->lock);
        while (pool->outstanding > 0)
            host_cond_wait_cs(&pool->progress, &pool->lock, -1);
        pool->quit = 1;
        host_cond_broadcast(&pool->work);
    }
    for (uint32_t i = 0; i < pool->threads; ++i) {
        host_thread_join(pool->thread[i], -1);
        host_thread_close(pool->thread[i]);
    }
    lc->pool.reset();
}

// Tells whether the jobs in flight must finish before this command is acted on. The low three bits
// are the type: 2, 5 and 6 wait; jobs, jumps and calls do not. For type 7 the low seven bits
// decide, and only the guard (0x0F) and the return (0x77) go on without waiting, so ABORT (0x07)
// and END (0x7F) wait.
bool needs_barrier(uint64_t word)
{
    if (word == 0)
        return false;
    const uint32_t cmd = static_cast<uint32_t>(word);
    const uint32_t t = cmd & 7;
    if (t == 2 || t == 5 || t == 6)
        return true;
    if (t != 7)
        return false;
    const uint32_t k = cmd & 0x7F;
    return k != 0x0F && k != 0x77;
}

// One walk of the chain from its first command; returns when the walk ends.
void walk(jc_slot* slot, uint32_t jc)
{
    lane_ctx lc{};
    std::unique_ptr<jc_prof> prof;
    if (s_sw.prof.on()) {
        prof = std::make_unique<jc_prof>();
        prof->window_ns = host_clock_ns();
        lc.prof = prof.get();
    }
    lc.lanes = lane_count();
    lc.jc = jc;
    lc.size_desc = slot->size_desc.load();
    // 64 bits: a list running off the top of guest memory ends there instead
    // of wrapping to address 0.
    uint64_t pc = slot->commands.load();
    // Holds one return address, not a stack: another call before the return replaces it. 0 means
    // that there is nowhere to return to.
    uint64_t ret = 0;
    uint32_t jobs = 0;
    uint32_t non_job = 0;
    struct walk_rec {
        uint32_t pc;
        uint64_t word;
    } ring[k_walk_ring] = {};
    uint32_t ring_n = 0;
    // Starts non-zero so that a zero word at the very start of the list is still recorded.
    uint64_t last_word = 1;
    bool end_event = false;
    for (;;) {
        if (slot->stop.load(std::memory_order_acquire))
            break;
        const uint8_t* at = vm_span(pc, 8);
        if (!at) {
            host_log(k_log_cell_spurs, "chain 0x%08X: command at 0x%08llX outside guest memory -- malformed list\n", jc,
                     static_cast<unsigned long long>(pc));
            break;
        }
        uint64_t word = command_word(at);
        slot->state.store(JC_WALK);
        slot->pc.store(static_cast<uint32_t>(pc));
    decode:
        // A stretch of zero words takes one ring entry, so padding does not push the commands
        // before it out of the malformed-list report.
        if (!(word == 0 && last_word == 0))
            ring[ring_n++ % k_walk_ring] = {static_cast<uint32_t>(pc), word};
        last_word = word;
        // Done before the command is decoded, so END and ABORT are acted on only after the earlier
        // jobs have finished.
        if (needs_barrier(word)) {
            slot->state.store(JC_BARRIER);
            barrier(&lc, static_cast<uint32_t>(word) & 0xFF);
        }
        if (lc.prof && word != 0 && (word & 7) != 0) {
            lc.prof->run_len = 0;   // a run of jobs ends at any other command
            if ((word & 7) == 2)
                ++lc.prof->syncs;
        }
        const uint32_t cmd = static_cast<uint32_t>(word);
        const uint32_t t = cmd & 7;
        // Clears the type bits: 0x30001003 is type 3 with target 0x30001000.
        const uint32_t target = cmd & ~7u;
        bool leave = false;
        if (word == 0) {
            pc += 8;
        } else if (t == 0) {
            // The type bits of a job command are zero, so the word itself is the descriptor
            // address. jobs is passed before it is raised, so indices start at 0 and run on
            // through calls and jumps.
            par_job(&lc, cmd, jobs);
            ++jobs;
            non_job = 0;
            pc += 8;
            // Skips the count of commands without a job at the end of the loop.
            continue;
        } else if ((t == 1 || t == 3) && target != pc) {
            pc = target;
        } else if (t == 1 || t == 3) {
            submit_held(&lc);
            slot->state.store(JC_PARKED);
            uint32_t waits = 0;
            uint64_t now_word = word;
            uint64_t park_t = lc.prof ? host_clock_ns() : 0;
            while (!slot->stop.load(std::memory_order_acquire)) {
                now_word = command_word(vm_span(pc, 8));
                if (now_word != word)
                    break;
                // The first 199 rounds just yield, to catch a quick rewrite of the word; after
                // that the thread naps so that a long park costs little processor time.
                if (++waits < 200)
                    host_sleep_ns(0);
                else
                    jc_nap();
                // Charges the time in pieces, so a chain that stays parked still prints its
                // profile.
                if (lc.prof && waits % 256 == 0) {
                    const uint64_t t = host_clock_ns();
                    lc.prof->parked_ns += t - park_t;
                    park_t = t;
                    prof_maybe_print(&lc);
                }
            }
            if (lc.prof)
                lc.prof->parked_ns += host_clock_ns() - park_t;
            // An unchanged word means the loop ended on the stop request. If the word changed, the
            // new command is decoded even when a stop has come too, and the stop is seen at the
            // top of the next round.
            if (now_word == word)
                break;   // stop requested while parked
            word = now_word;
            // Decodes the word already read instead of loading it again, so the command acted on
            // is the one that ended the park. pc still points at it.
            goto decode;
        } else if (t == 4) {
            ret = pc + 8;
            pc = target;
        } else if (t == 7) {
            const uint32_t k = cmd & 0x7F;
            if (k == 0x07) {
                host_log(k_log_cell_spurs, "chain 0x%08X: ABORT\n", jc);
                leave = true;
            } else if (k == 0x0F) {
                submit_held(&lc);
                // Guard addresses are 128-byte aligned, which leaves the low seven bits for the
                // code: 0x3000108F names the guard at 0x30001080.
                const uint32_t addr = cmd & ~0x7Fu;
                slot->state.store(JC_GUARD);
                slot->guard.store(addr);
                // A guard that is not registered does not hold the chain; the walk goes on to the
                // next command.
                if (jc_guard* g = jc_guard_find(addr)) {
                    const uint64_t guard_t = lc.prof ? host_clock_ns() : 0;
                    bool passed = false;
                    // The pass is tried before the stop flag is read, so a pass that is ready is
                    // taken even when the chain is being stopped.
                    while (!(passed = jc_guard_try_pass(g)) && !slot->stop.load(std::memory_order_acquire))
                        jc_nap();
                    if (lc.prof)
                        lc.prof->guard_ns += host_clock_ns() - guard_t;
                    if (!passed)
                        break;
                }
                pc += 8;
            } else if (k == 0x77) {
                // The address is used once and cleared. A return without a call before it ends the
                // walk, without an END event.
                if (ret) {
                    pc = ret;
                    ret = 0;
                } else {
                    leave = true;
                }
            } else if (k == 0x7F) {
                host_log(k_log_cell_spurs, "chain 0x%08X: END after %u job(s)\n", jc, jobs);
                // A list that reaches END without any job sends no END event; the final event from
                // jc_thread_main is separate.
                end_event = jobs > 0;
                leave = true;
            } else {
                pc += 8;
            }
        } else {
            pc += 8;   // SYNC and the synchronising no-ops
        }
        if (leave)
            break;
        if (++non_job > k_malformed) {
            host_log(k_log_cell_spurs, "chain 0x%08X: 4096 commands with no job run after %u job(s) -- malformed?\n", jc,
                     jobs);
            // Prints the last 32 commands, oldest first: after 40 recorded commands these are
            // numbers 8 to 39.
            const uint32_t n = ring_n < k_walk_ring ? ring_n : k_walk_ring;
            for (uint32_t i = 0; i < n; ++i) {
                const walk_rec& r = ring[(ring_n - n + i) % k_walk_ring];
                host_log(k_log_cell_spurs, "  walk[%u] pc=0x%08X cmd=0x%016llX\n", i, r.pc,
                         static_cast<unsigned long long>(r.word));
            }
            host_log(k_log_cell_spurs, "  stopped at pc=0x%08llX\n", static_cast<unsigned long long>(pc));
            break;
        }
    }
    // The walk has decided to end: a Run or Kick from here on is recorded
    // and run once this walk has finished (see jc_thread_main).
    uint32_t walking = JC_RUN_WALKING;
    // Comes before the draining below, which can take long, so that a start arriving meanwhile
    // finds the ending state and is recorded.
    slot->run.compare_exchange_strong(walking, JC_RUN_ENDING, std::memory_order_acq_rel);
    // Every way out of the loop passes here, a stop included, so held and submitted jobs are
    // finished before the walk returns.
    barrier(&lc, static_cast<uint32_t>(last_word) & 0xFF);
    close_pool(&lc);
    if (end_event)
        jc_signal(jc, static_cast<int32_t>(jobs - 1), true);
}

} // namespace

void jc_thread_main(void* arg)
{
    // The argument carries the slot number itself, not a pointer, so there is nothing to free.
    const uint32_t index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    jc_slot* slot = jc_slot_at(index);
    int64_t delay = 0;
    if (s_sw.delay.decimal(&delay) && delay > 0)
        host_sleep_ms(static_cast<uint64_t>(delay));
    t_jc_slot = static_cast<int32_t>(index);
    const uint32_t jc = slot->jc.load();
    for (;;) {
        walk(slot, jc);
        slot->state.store(JC_DONE);
        slot->pc.store(0);
        slot->guard.store(0);
        // A Run or Kick that came after the walk decided to end is run now,
        // from the top.
        uint32_t s = JC_RUN_ENDING;
        // Succeeds when no start came since the walk decided to end. run is idle before the final
        // event goes out, so a title that answers the event with a new Run does not find the old
        // walk still marked.
        if (slot->run.compare_exchange_strong(s, JC_RUN_IDLE, std::memory_order_acq_rel)) {
            jc_signal(jc, -1, true);
            break;
        }
        // The exchange failed because a start was recorded. run goes back to walking and the old
        // stop request is cleared, or the new walk would end at its first command. The finished
        // walk still gets its final event.
        slot->run.store(JC_RUN_WALKING, std::memory_order_release);
        slot->stop.store(0);
        jc_signal(jc, -1, true);
    }
    t_jc_slot = -1;
    slot->live.exchange(0, std::memory_order_acq_rel);
    // The last use of the slot by this thread: whoever waits on done finds live already cleared.
    host_event_set(&slot->done);
}

// Makes a single attempt per queue; an event that a full queue refuses is dropped and counted.
void jc_signal_done(uint32_t jc, int32_t index)
{
    jc_signal(jc, index, false);
}

void jc_nap()
{
    const int32_t us = nap_length_us();
    const int32_t slot = t_jc_slot;
    // Threads without a slot have no nap event, so they sleep a plain millisecond and jc_kick
    // cannot shorten it.
    if (us == 0 || slot < 0 || slot >= static_cast<int32_t>(JC_SLOTS)) {
        host_sleep_ms(1);
        return;
    }
    // Installs jc_kick as the wake hook at the first nap and leaves a hook that is already there
    // in place.
    if (!g_rt_usleep_kick.load(std::memory_order_acquire))
        g_rt_usleep_kick.store(jc_kick, std::memory_order_release);
    // Set before nappers is raised, so a kick that sees this thread's count also sees its flag. A
    // kick that arrives before the wait leaves the event set, and the wait returns at once.
    s_jc.napping[slot].store(1, std::memory_order_release);
    s_jc.nappers.fetch_add(1, std::memory_order_acq_rel);
    // May also return early on an event left over from an earlier kick, so callers have to test
    // their condition again in a loop.
    host_event_wait_on_clock(&s_jc.nap_ev[slot], us);
    s_jc.nappers.fetch_sub(1, std::memory_order_acq_rel);
    s_jc.napping[slot].store(0, std::memory_order_release);
}

void jc_kick()
{
    // Keeps the call cheap when nobody naps, before the scan of all 256 slots.
    if (s_jc.nappers.load(std::memory_order_acquire) <= 0)
        return;
    for (uint32_t i = 0; i < JC_SLOTS; ++i)
        if (s_jc.napping[i].load(std::memory_order_acquire))
            host_event_set(&s_jc.nap_ev[i]);
}

// Counts refused deliveries per queue: one event refused by three queues adds three.
uint64_t spurs_jc_dropped_events()
{
    return s_jc.dropped.load();
}

// Counts retries, not events, so one slow delivery can add many.
uint64_t spurs_jc_delivery_waits()
{
    return s_jc.delivery_waits.load();
}

namespace {

void jc_thread_reset()
{
    // Back to the values that mean not read yet, so the next use reads the switches again.
    s_jc.lanes.store(0);
    s_jc.nap_us.store(-1);
    {
        host_cs_hold hold(&s_jc.real_lock);
        // The old entries stay in the array but are never looked at beyond the count.
        s_jc.real_n = 0;
    }
    s_jc.dropped.store(0);
    s_jc.delivery_waits.store(0);
    s_evsw.decided.store(0);
    for (host_log_first* f :
         {&s_jc.lanes_line, &s_jc.job_lines, &s_jc.implausible, &s_jc.push_lines, &s_jc.dropped_lines})
        f->reset();
    // The hook is removed only when it is this unit's own; another unit's hook stays.
    rt_usleep_kick_fn mine = jc_kick;
    g_rt_usleep_kick.compare_exchange_strong(mine, nullptr);
}

} // namespace

HOST_STATE_UNIT(spurs_jc_threads, host_floor::spurs, jc_thread_reset);
