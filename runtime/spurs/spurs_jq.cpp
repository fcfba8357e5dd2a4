// Job queues: 16 host queues and 64 ports under one process-wide lock and
// condition. A queue's worker takes the oldest entry, runs its job outside the
// lock and counts it finished, however it ended, so that waits and syncs
// return. Every wake wakes all waiters of all queues and ports, and every
// wait sleeps at most a second before it looks again.
//
// Slots and ports carry a generation, bumped whenever one is taken or freed:
// a call that sleeps remembers the generation it found, so a queue or port
// freed and taken again while it slept is seen as freed, never as the new
// owner's counters.
//
// A finished job wakes the sleepers only when one of them asked for that
// count (each sleeper lowers its queue's or port's wake mark before every
// sleep), and a push only when the worker sleeps: a producer held by a full
// ring and a worker running jobs back to back would otherwise trade the
// processor after every job. A push held by a full ring asks to be woken once
// a few entries are free, for the same reason.
#include "runtime/spurs/spurs_jq.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/spu/spu_elf.h"
#include "runtime/spu/spu_job_runner.h"
#include "runtime/spurs/spurs_jq_probe.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr host_log_channel k_log_jq{"cellSpursJq", host_log_stream::err};

struct jq_switches {
    host_switch prof{"JQ_PROF", host_switch_kind::flag, host_floor::spurs, "off",
                     "job queues: job run times and the guest's time blocked in pushes and syncs, every 2 s"};
};
HOST_SWITCHES(jq_switches) s_sw;

constexpr uint64_t k_worker_stack = 64ull << 20;   // the job's 260 KiB context lives on it
constexpr int64_t k_wait_us = 1000000;
// Once 32 distinct binaries have been reported as missing, further ones are still counted but no
// longer logged.
constexpr uint32_t k_miss_memory = 32;
// In bytes. It applies when a queue has no marked attribute or the attribute holds a size of 0,
// and to each cellSpursJobQueuePushJob.
constexpr uint32_t k_default_desc = 256;
constexpr uint64_t k_prof_period_ns = 2000000000ull;
constexpr uint64_t k_push_slack = 32;   // free entries a held push waits for
// The largest 64-bit value: no finished count gets there, and whatever count mark() is given first
// replaces it.
constexpr uint64_t k_no_mark = ~0ull;

struct jq_entry {
    uint32_t job;
    uint32_t size;       // descriptor size handed to the runner
    int32_t port;        // -1: pushed without a port
    uint32_t port_gen;   // the port's generation at the push
    uint32_t tag;
};

// A starting slot is hidden from find_locked but still seen by the duplicate check in jq_create.
enum class jq_state : uint8_t { free, starting, running };

// One queue and its worker. finished and pushed only grow within a generation; their difference is
// the number of jobs held, the running one included, and does not exceed SPURS_JQ_RING. Whenever
// the lock is free, finished equals ran + misses + implausible.
struct jq_slot {
    jq_state state;
    bool shutdown;
    bool worker_exited;
    bool joining;   // a Join has claimed the slot
    // True only while the worker sleeps on the condition. push_locked sends no wake while it is
    // false, since a busy worker tests the ring again before it sleeps.
    bool worker_idle;
    uint32_t jq, spurs, max_desc;
    uint32_t gen;
    uint64_t finished;   // also the ring's head
    uint64_t pushed;     // the ring's tail; a push's sequence number is pushed after it
    uint64_t ran, misses, implausible;
    uint64_t wake_at;    // the lowest finished count a sleeper waits for
    // Whoever takes the handle sets this to null under the lock, so one thread is joined and
    // closed once.
    host_thread* thread;
    jq_entry ring[SPURS_JQ_RING];
};

// One port. Its counters cover only the jobs pushed through it in this generation, while those of
// jq_slot cover the whole queue. queue is a slot index, not a guest address.
struct jq_port {
    bool in_use;
    uint32_t port;
    int32_t queue;
    uint32_t gen;
    uint64_t pushed, finished;
    uint64_t wake_at;   // the lowest finished count a sleeper waits for
};

// Sums over all queues since the last profile line; prof_line_locked clears them when it builds
// the next one.
struct jq_prof {
    uint64_t last_ns;
    uint32_t jobs;
    double job_ms, job_max_ms;
    uint32_t push_waits;
    double push_ms;
    uint32_t syncs;
    double sync_ms;
};

struct jq_logs {
    host_log_first create_note{1};
    host_log_first push{12};
    host_log_first unknown_port{4};
    host_log_first sync_return{12};
    host_log_first run{6};
    host_log_first implausible{8};
    host_log_first signal{1};
    host_log_first semaphore{1};
};

struct jq_table {
    host_critical_section lock;
    host_cond cv;
    jq_slot q[SPURS_JQ_QUEUES];
    jq_port p[SPURS_JQ_PORTS];
    uint32_t missed[k_miss_memory];   // binary addresses whose miss was reported
    uint32_t missed_n;
    uint32_t waiters;
    jq_prof prof;
    jq_logs logs;
};
jq_table s_t;

// Set through spurs_jq_set_seam_for_tests and cleared by jq_reset; while it is null, seam()
// returns without touching the lock.
std::atomic<spurs_jq_seam_fn> s_seam{nullptr};

uint32_t lo(uint64_t v)
{
    return static_cast<uint32_t>(v);
}

// Calls the hook with the lock fully released, however deep it was held, and takes it back to the
// same depth. The hook can change queues and ports meanwhile, so what a caller tested before the
// call has to be tested again after it.
void seam(spurs_jq_seam where, uint32_t key)
{
    const spurs_jq_seam_fn fn = s_seam.load(std::memory_order_acquire);
    if (!fn)
        return;
    const uint32_t held = host_cs_release_all(&s_t.lock);
    fn(where, key);
    host_cs_reacquire(&s_t.lock, held);
}

// One timed sleep of a caller on the condition, the lock held; false when it
// timed out. The workers sleep uncounted.
bool wait_locked()
{
    ++s_t.waiters;
    const bool woken = host_cond_wait_cs(&s_t.cv, &s_t.lock, k_wait_us);
    --s_t.waiters;
    return woken;
}

void wake_all()
{
    host_cond_broadcast(&s_t.cv);
}

// The sleepers of one queue or port share a single mark, so the lowest count wins: waits for 40
// and 25 leave 25. When finished reaches 25 the worker clears the mark and wakes all; the sleeper
// for 40 then marks 40 again before it sleeps.
void mark(uint64_t* wake_at, uint64_t count)
{
    if (count < *wake_at)
        *wake_at = count;
}

bool prof_on()
{
    return s_sw.prof.on();
}

double ms_since(uint64_t t0)
{
    return static_cast<double>(host_clock_ns() - t0) / 1e6;
}

// The slot of a created queue (running, not merely starting), -1 for 0 or none.
int32_t find_locked(uint32_t jq)
{
    if (jq == 0)
        return -1;
    // A queue that was shut down is still in the running state, so waits, counts and Join find it
    // until Join frees the slot.
    for (uint32_t i = 0; i < SPURS_JQ_QUEUES; ++i)
        if (s_t.q[i].state == jq_state::running && s_t.q[i].jq == jq)
            return static_cast<int32_t>(i);
    return -1;
}

int32_t port_find_locked(uint32_t port)
{
    if (port == 0)
        return -1;
    for (uint32_t i = 0; i < SPURS_JQ_PORTS; ++i)
        if (s_t.p[i].in_use && s_t.p[i].port == port)
            return static_cast<int32_t>(i);
    return -1;
}

// Tells whether the first four bytes are the mark written by cellSpursJobQueueAttributeInitialize.
// Unreadable memory counts as unmarked.
bool attr_marked(uint32_t attr)
{
    const uint8_t* p = vm_span(attr, 4);
    return p && std::memcmp(p, "JQAT", 4) == 0;
}

// From 64 to 1024 bytes in steps of 16: 64, 80 and 1024 pass, 72 and 1040 do not.
bool desc_size_valid(uint32_t n)
{
    return n >= 64 && n <= 1024 && n % 16 == 0;
}

void worker_main(void* arg);

// Creates a queue in three steps: claim a free slot under the lock, start the worker without it,
// then publish the slot as running or give it back. ENULL and EALIGN concern the address, which
// must be a multiple of 128; EPERM means the address already has a queue, ENOMEM that no slot or
// no thread was to be had.
uint32_t jq_create(uint32_t spurs, uint32_t jq, uint32_t attr, const char* caller)
{
    if (jq == 0)
        return SPURS_JQ_ENULL;
    if (jq & 127)
        return SPURS_JQ_EALIGN;
    uint32_t max_desc = k_default_desc;
    // An attribute without the mark is ignored, not refused, and a stored size of 0 keeps the
    // default of 256.
    if (attr && attr_marked(attr))
        if (const uint32_t v = vm_checked_load32(attr + 0x0C))
            max_desc = v;
    int32_t slot = -1;
    host_cs_enter(&s_t.lock);
    // Starting slots count too, so two threads that create the same address at once cannot both
    // get a slot.
    for (const jq_slot& s : s_t.q)
        if (s.state != jq_state::free && s.jq == jq) {
            host_cs_leave(&s_t.lock);
            return SPURS_JQ_EPERM;
        }
    for (uint32_t i = 0; i < SPURS_JQ_QUEUES && slot < 0; ++i)
        if (s_t.q[i].state == jq_state::free)
            slot = static_cast<int32_t>(i);
    if (slot < 0) {
        host_cs_leave(&s_t.lock);
        return SPURS_JQ_ENOMEM;
    }
    jq_slot& s = s_t.q[slot];
    // Taken but not yet findable: a push before the worker exists would be
    // lost if the thread cannot be started.
    s.state = jq_state::starting;
    s.shutdown = s.worker_exited = s.joining = false;
    s.jq = jq;
    s.spurs = spurs;
    s.max_desc = max_desc;
    ++s.gen;
    s.finished = s.pushed = s.ran = s.misses = s.implausible = 0;
    s.wake_at = k_no_mark;
    s.worker_idle = false;
    s.thread = nullptr;
    std::memset(s.ring, 0, sizeof s.ring);
    seam(spurs_jq_seam::before_worker_start, jq);
    // The thread is created without the lock; the slot cannot be given away meanwhile because it
    // is not free. The new worker may run before the state below is set: it then finds an empty
    // ring and sleeps.
    host_cs_leave(&s_t.lock);

    char name[32];
    std::snprintf(name, sizeof name, "spurs jq %d", slot);
    host_thread_options opt;
    opt.stack_size = k_worker_stack;
    opt.name = name;
    host_thread* t = host_thread_create(worker_main, reinterpret_cast<void*>(intptr_t(slot)), opt);
    {
        host_cs_hold hold(&s_t.lock);
        if (t) {
            // Handle and running state appear under one hold, so a Join that finds the queue also
            // finds its thread.
            s.thread = t;
            s.state = jq_state::running;
        } else {
            s.state = jq_state::free;
            // The slot held a generation for a queue that never ran; the bump ends that one too.
            ++s.gen;
        }
        wake_all();
    }
    if (!t) {
        host_log(k_log_jq, "%s: worker thread creation FAILED\n", caller);
        return SPURS_JQ_ENOMEM;
    }
    host_log(k_log_jq, "%s: jq=0x%08X spurs=0x%08X maxSizeJobDescriptor=%u -> slot %d, worker started\n", caller, jq,
             spurs, max_desc, slot);
    return 0;
}

// The push, the lock held: `slot` was found by the caller under this hold.
uint32_t push_locked(int32_t slot, int32_t port, uint32_t job, uint32_t size, uint32_t tag, bool blocking,
                     uint64_t* seq)
{
    if (job == 0)
        return SPURS_JQ_ENULL;
    if (job & 15)
        return SPURS_JQ_EALIGN;
    jq_slot& s = s_t.q[slot];
    // Remembered because the wait below releases the lock: the queue or the port may be freed and
    // taken again before it returns.
    const uint32_t gen = s.gen;
    const uint32_t port_gen = port >= 0 ? s_t.p[port].gen : 0;
    const auto live = [&] { return s.state == jq_state::running && s.gen == gen; };
    const auto port_live = [&] { return port < 0 || (s_t.p[port].in_use && s_t.p[port].gen == port_gen); };
    if (!live())
        return SPURS_JQ_EPERM;
    uint64_t t0 = 0;
    // The running job still holds its entry, so it counts against the ring.
    while (live() && port_live() && !s.shutdown && s.pushed - s.finished >= SPURS_JQ_RING) {
        // Only a live queue with a full ring gets EAGAIN; one that was shut down or freed skips
        // the loop and is answered below.
        if (!blocking)
            return SPURS_JQ_EAGAIN;
        // Taken once, at the first sleep. 0 stands for "did not wait", and the | 1 keeps a clock
        // reading of 0 from looking like that.
        if (t0 == 0)
            t0 = host_clock_ns() | 1;
        // With the ring exactly full, pushed - SPURS_JQ_RING equals finished, so the mark is 32
        // finished jobs further on: at finished 100 it is 132. Any earlier wake also lets the push
        // in if an entry is free.
        mark(&s.wake_at, s.pushed - SPURS_JQ_RING + k_push_slack);
        wait_locked();
    }
    if (t0 && prof_on()) {
        ++s_t.prof.push_waits;
        s_t.prof.push_ms += ms_since(t0);
    }
    // Tested before the queue: a Join closes the queue's ports as well, and a push through a port
    // then answers ESRCH, not EPERM. A mere shutdown leaves the port open and ends in EPERM.
    if (!port_live())
        return SPURS_JQ_ESRCH;
    if (!live() || s.shutdown)
        return SPURS_JQ_EPERM;
    // The port generation goes into the entry so that the worker can tell later whether the port
    // is still the one pushed through. Sequence numbers start at 1: the first job is done once
    // finished reaches 1.
    s.ring[s.pushed % SPURS_JQ_RING] = {job, size, port, port_gen, tag};
    ++s.pushed;
    *seq = s.pushed;
    if (port >= 0)
        ++s_t.p[port].pushed;
    if (s.worker_idle)
        wake_all();
    return 0;
}

enum class jq_outcome { ran, miss, implausible };

void log_run(uint32_t jq, uint32_t job, uint32_t bin, uint32_t size, uint32_t desc_size)
{
    std::string line;
    char buf[128];
    std::snprintf(buf, sizeof buf, "[cellSpursJq] run jq=0x%08X job=0x%08X bin=0x%08X size=%u desc=%u hdr:", jq, job,
                  bin, size, desc_size);
    line += buf;
    for (uint32_t i = 0; i < 12; ++i) {
        std::snprintf(buf, sizeof buf, " %08X", vm_checked_load32(job + 4 * i));
        line += buf;
    }
    line += "\n";
    host_log_raw(host_log_stream::err, "%s", line.c_str());
}

// Runs one job on the worker's thread, the lock not held.
jq_outcome run_job(uint32_t jq, const jq_entry& e)
{
    // The job header gives the binary's address at +4 and, at +8, its size in units of 16 bytes:
    // 0x0400 there means 0x4000 bytes. An unreadable header gives 0 for both and ends as
    // implausible.
    const uint8_t* d = vm_span(e.job, 0x10);
    const uint32_t bin = d ? vm_be32_at(d + 4) : 0;
    const uint32_t size = d ? uint32_t(vm_be16_at(d + 8)) * 16 : 0;
    if (s_t.logs.run.take())
        log_run(jq, e.job, bin, size, e.size);
    const uint32_t ea = spurs_job_binary_ea(bin);
    // The limit of 0x40000 bytes is the 256 KiB of an SPU's local store. A 16-bit field times 16
    // can reach 0xFFFF0, so the test does refuse values that the header can hold.
    const uint8_t* image = (bin <= 0x0FFFFFFF && ea && size >= 1 && size <= 0x40000) ? vm_span(ea, size) : nullptr;
    if (!image) {
        if (s_t.logs.implausible.take())
            host_log(k_log_jq, "job 0x%08X NOT RUN: implausible binary (ea=0x%08X size=%u)\n", e.job, bin, size);
        return jq_outcome::implausible;
    }
    spurs_job_set_ls_handle(jq);
    if (spu_workload_dispatch_job(image, size, e.job, static_cast<int32_t>(e.size)))
        return jq_outcome::ran;
    bool first = false;
    {
        // The list of missed binaries is shared by the workers of all queues, hence the lock. The
        // message is printed after it is released.
        host_cs_hold hold(&s_t.lock);
        bool known = false;
        for (uint32_t i = 0; i < s_t.missed_n && !known; ++i)
            known = s_t.missed[i] == ea;
        if (!known && s_t.missed_n < k_miss_memory) {
            s_t.missed[s_t.missed_n++] = ea;
            first = true;
        }
    }
    if (first)
        host_log(k_log_jq,
                 "job 0x%08X NOT RUN: no lifted image for binary 0x%08X size=%u (dispatch MISS) -- counted finished so "
                 "Sync returns\n",
                 e.job, ea, size);
    return jq_outcome::miss;
}

// The profile line, when it is due; built under the lock, printed after it.
std::string prof_line_locked(const jq_slot& s)
{
    jq_prof& p = s_t.prof;
    const uint64_t now = host_clock_ns();
    // The first call only starts the period: now - last_ns is then 0, so no line is due.
    if (p.last_ns == 0)
        p.last_ns = now;
    if (now - p.last_ns < k_prof_period_ns)
        return {};
    char buf[320];
    // Job and wait sums cover all queues, while the queued count is that of the calling worker's
    // queue. The average is guarded against a period with no jobs.
    std::snprintf(buf, sizeof buf,
                  "[cellSpursJq] prof %.1fs: %u job(s) run %.0f ms (avg %.2f max %.2f) | guest blocked: push %u wait(s) "
                  "%.0f ms, sync %u call(s) %.0f ms | queued %llu\n",
                  static_cast<double>(now - p.last_ns) / 1e9, p.jobs, p.job_ms, p.jobs ? p.job_ms / p.jobs : 0.0,
                  p.job_max_ms, p.push_waits, p.push_ms, p.syncs, p.sync_ms,
                  static_cast<unsigned long long>(s.pushed - s.finished));
    p = {};
    p.last_ns = now;
    return buf;
}

// Body of a queue's one worker thread; the argument is its slot index. It holds the lock except
// while it sleeps, runs a job or prints, so the counters of a finished job change together. The
// slot stays this worker's own until it sets worker_exited.
void worker_main(void* arg)
{
    const int32_t slot = static_cast<int32_t>(reinterpret_cast<intptr_t>(arg));
    spurs_job_set_spu_num(1);
    jq_slot& s = s_t.q[slot];
    host_cs_enter(&s_t.lock);
    for (;;) {
        // The shutdown flag is looked at only when the ring is empty. Jobs queued before the
        // shutdown therefore still run, and since pushes after it are refused, the ring does
        // drain.
        while (s.finished == s.pushed) {
            if (s.shutdown) {
                const uint32_t jq = s.jq;
                const uint64_t ran = s.ran, misses = s.misses, implausible = s.implausible;
                host_cs_leave(&s_t.lock);
                host_log(k_log_jq, "jq=0x%08X worker exit: %llu job(s) ran, %llu dispatch MISS, %llu implausible\n", jq,
                         static_cast<unsigned long long>(ran), static_cast<unsigned long long>(misses),
                         static_cast<unsigned long long>(implausible));
                host_cs_hold hold(&s_t.lock);
                // The last use of the slot: once a Join sees this flag it may free the slot for a
                // new queue.
                s.worker_exited = true;
                wake_all();
                return;
            }
            // Changed only under the lock: a push made before the sleep is seen by the loop's
            // test, and one made during it finds the flag set and wakes the worker.
            s.worker_idle = true;
            host_cond_wait_cs(&s_t.cv, &s_t.lock, k_wait_us);
            s.worker_idle = false;
        }
        // The entry stays in the ring while its job runs.
        const jq_entry e = s.ring[s.finished % SPURS_JQ_RING];
        const uint32_t jq = s.jq;
        // Read once per job, so that a switch changed while the job runs cannot yield a time
        // without a start.
        const bool prof = prof_on();
        host_cs_leave(&s_t.lock);
        const uint64_t t0 = prof ? host_clock_ns() : 0;
        const jq_outcome outcome = run_job(jq, e);
        const double ms = prof ? ms_since(t0) : 0;
        host_cs_enter(&s_t.lock);
        // Counted only now, after the job, because this is also the ring's head: an earlier count
        // would let a push overwrite the entry of a running job and let waits return too soon.
        ++s.finished;
        switch (outcome) {
        case jq_outcome::ran: ++s.ran; break;
        case jq_outcome::miss: ++s.misses; break;
        case jq_outcome::implausible: ++s.implausible; break;
        }
        bool due = s.finished >= s.wake_at;
        if (due)
            s.wake_at = k_no_mark;
        // If the port's address was created again while the job ran, the generations differ, and
        // the new counters must not receive the old job.
        if (e.port >= 0 && s_t.p[e.port].in_use && s_t.p[e.port].gen == e.port_gen) {
            jq_port& p = s_t.p[e.port];
            if (++p.finished >= p.wake_at) {
                p.wake_at = k_no_mark;
                due = true;
            }
        }
        if (due)
            wake_all();
        if (prof) {
            ++s_t.prof.jobs;
            s_t.prof.job_ms += ms;
            if (ms > s_t.prof.job_max_ms)
                s_t.prof.job_max_ms = ms;
            const std::string line = prof_line_locked(s);
            if (!line.empty()) {
                // Printed without the lock, so callers are not held up by the output. The loop
                // reads the ring afresh afterwards, so nothing found before the release is relied
                // on.
                host_cs_leave(&s_t.lock);
                host_log_raw(host_log_stream::err, "%s", line.c_str());
                host_cs_enter(&s_t.lock);
            }
        }
    }
}

// Marks the queue and returns without waiting for it. The broadcast serves two kinds of sleeper:
// an idle worker has to wake to leave, and a push held by a full ring has to wake to return EPERM.
// A second shutdown of the same queue gets EPERM.
uint32_t shutdown_queue(uint32_t jq)
{
    uint64_t queued;
    {
        host_cs_hold hold(&s_t.lock);
        const int32_t slot = find_locked(jq);
        if (slot < 0)
            return SPURS_JQ_ESRCH;
        jq_slot& s = s_t.q[slot];
        if (s.shutdown)
            return SPURS_JQ_EPERM;
        s.shutdown = true;
        queued = s.pushed - s.finished;
        wake_all();
    }
    host_log(k_log_jq, "ShutdownJobQueue(0x%08X): %llu job(s) still queued, draining\n", jq,
             static_cast<unsigned long long>(queued));
    return 0;
}

// Needs a shutdown first and answers EPERM without one. It waits for the worker to drain the ring
// and leave, closes the queue's ports, frees the slot and then joins the host thread. The new
// generation releases whoever still sleeps on this queue, including a second Join.
uint32_t join_queue(uint32_t jq, uint32_t exit_code)
{
    host_thread* t;
    {
        host_cs_hold hold(&s_t.lock);
        const int32_t slot = find_locked(jq);
        if (slot < 0)
            return SPURS_JQ_ESRCH;
        jq_slot& s = s_t.q[slot];
        if (!s.shutdown)
            return SPURS_JQ_EPERM;
        if (s.joining) {
            // Another Join has claimed the slot: this one ends with it and
            // answers as a Join after that one would.
            const uint32_t gen = s.gen;
            // Tests the generation, not the state: by the time this thread wakes, the slot may
            // already belong to a new queue.
            while (s.gen == gen)
                wait_locked();
            return SPURS_JQ_ESRCH;
        }
        s.joining = true;
        while (!s.worker_exited)
            wait_locked();
        // A port holds a slot index, so one left open would push into whichever queue takes the
        // slot next.
        for (jq_port& p : s_t.p)
            if (p.in_use && p.queue == slot) {
                p.in_use = false;
                ++p.gen;
            }
        // Copied out before the lock is released, because a new queue in this slot overwrites the
        // field.
        t = s.thread;
        s.thread = nullptr;
        s.state = jq_state::free;
        s.joining = false;
        ++s.gen;
        wake_all();
    }
    // Done without the lock, so other queues go on while the host thread ends.
    host_thread_join(t, -1);
    host_thread_close(t);
    if (exit_code)
        vm_rt_checked32(exit_code, 0);
    host_log(k_log_jq, "JoinJobQueue(0x%08X): joined, exitCode=0\n", jq);
    return 0;
}

// Waits for the jobs pushed through the port before the call. The target is fixed at entry: with
// pushed 10 and finished 7 it waits for 3 jobs, even if others push more meanwhile. The
// nonblocking form answers EBUSY if any of them is unfinished.
uint32_t port_sync(uint32_t port, bool nonblocking)
{
    uint64_t waited, total, ran, misses;
    {
        host_cs_hold hold(&s_t.lock);
        const int32_t i = port_find_locked(port);
        if (i < 0)
            return SPURS_JQ_ESRCH;
        jq_port& p = s_t.p[i];
        const uint32_t gen = p.gen;
        const uint64_t target = p.pushed;
        if (nonblocking && p.finished < target)
            return SPURS_JQ_EBUSY;
        const uint64_t t0 = host_clock_ns();
        const uint64_t from = p.finished;
        uint32_t timeouts = 0;
        while (p.gen == gen && p.finished < target) {
            seam(spurs_jq_seam::before_wait, port);
            // seam() may have released the lock, so the condition is tested again: a wake sent
            // during the release would otherwise be missed and cost a full timeout.
            if (p.gen != gen || p.finished >= target)
                break;
            mark(&p.wake_at, target);
            // Only sleeps that timed out are counted, one second each, so the message comes at 5,
            // 10, 15 and so on, and time spent in sleeps cut short by a wake is left out.
            if (!wait_locked() && ++timeouts % 5 == 0 && p.gen == gen)
                host_log(k_log_jq, "Port2Sync(port=0x%08X) still waiting after %us: done=%llu of %llu\n", port,
                         timeouts, static_cast<unsigned long long>(p.finished),
                         static_cast<unsigned long long>(target));
        }
        if (prof_on()) {
            ++s_t.prof.syncs;
            s_t.prof.sync_ms += ms_since(t0);
        }
        waited = target - from;
        total = target;
        const jq_slot& s = s_t.q[p.queue];
        ran = s.ran;
        misses = s.misses;
    }
    if (s_t.logs.sync_return.take())
        host_log(k_log_jq,
                 "Port2Sync(port=0x%08X) returned: waited for %llu job(s), port total %llu (queue: %llu ran, %llu MISS)\n",
                 port, static_cast<unsigned long long>(waited), static_cast<unsigned long long>(total),
                 static_cast<unsigned long long>(ran), static_cast<unsigned long long>(misses));
    return 0;
}

uint32_t port_push(uint32_t port, uint32_t job, uint32_t size, uint32_t tag, bool blocking)
{
    uint32_t rc = SPURS_JQ_ESRCH;
    // Needed beside rc, because ESRCH also comes from a port that was closed while the push
    // waited; known keeps the two apart for the log.
    bool known = false;
    uint64_t seq = 0, done = 0, ran = 0, misses = 0;
    {
        host_cs_hold hold(&s_t.lock);
        const int32_t i = port_find_locked(port);
        if (i >= 0) {
            known = true;
            const int32_t slot = s_t.p[i].queue;
            // A size that desc_size_valid refuses, such as 0 or 72, falls back to the queue's
            // maximum; queue_push does this for 0 only.
            const uint32_t desc = desc_size_valid(size) ? size : s_t.q[slot].max_desc;
            rc = push_locked(slot, i, job, desc, tag, blocking, &seq);
            done = s_t.q[slot].finished;
            ran = s_t.q[slot].ran;
            misses = s_t.q[slot].misses;
        }
    }
    if (!known) {
        if (s_t.logs.unknown_port.take())
            host_log(k_log_jq, "Port2PushJobBody(port=0x%08X job=0x%08X): unknown port -> SRCH\n", port, job);
        return rc;
    }
    // After the first 12 lines a push is logged only when its sequence number is a power of two:
    // 16, 32, 64. A refused push leaves seq at 0 and is then not logged.
    if (s_t.logs.push.take() || (seq && (seq & (seq - 1)) == 0))
        host_log(k_log_jq,
                 "Port2PushJobBody(port=0x%08X job=0x%08X size=0x%X tag=%u blocking=%u) -> rc=0x%08X seq=%llu (queue "
                 "done=%llu ran=%llu MISS=%llu)\n",
                 port, job, size, tag, blocking ? 1u : 0u, rc, static_cast<unsigned long long>(seq),
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(ran),
                 static_cast<unsigned long long>(misses));
    return rc;
}

// The push without a port, which waits when the ring is full. The sequence number goes to the
// guest only after a successful push, cut to 32 bits; queue_wait takes it back.
uint32_t queue_push(uint32_t jq, uint32_t job, uint32_t size, uint32_t tag, uint32_t seq_at)
{
    uint64_t seq = 0;
    uint32_t rc;
    {
        host_cs_hold hold(&s_t.lock);
        const int32_t slot = find_locked(jq);
        if (slot < 0)
            return SPURS_JQ_ESRCH;
        rc = push_locked(slot, -1, job, size ? size : s_t.q[slot].max_desc, tag, true, &seq);
    }
    if (rc == 0 && seq_at)
        vm_rt_checked32(seq_at, static_cast<uint32_t>(seq));
    return rc;
}

// One worker finishes a queue's jobs in push order, so job seq is done once finished reaches seq.
// With finished 4, number 4 returns at once and number 5 waits. 0 and numbers beyond the last push
// are refused, since no job stands behind them.
uint32_t queue_wait(uint32_t jq, uint64_t seq, bool try_only)
{
    host_cs_hold hold(&s_t.lock);
    const int32_t slot = find_locked(jq);
    if (slot < 0)
        return SPURS_JQ_ESRCH;
    const jq_slot& s = s_t.q[slot];
    if (seq == 0 || seq > s.pushed)
        return SPURS_JQ_EINVAL;
    if (try_only)
        return s.finished >= seq ? 0 : SPURS_JQ_EBUSY;
    const uint32_t gen = s.gen;
    // A Join frees the slot only after the ring has drained, so leaving the loop because of its
    // new generation also means that this job has finished.
    while (s.gen == gen && s.finished < seq) {
        seam(spurs_jq_seam::before_wait, jq);
        if (s.gen != gen || s.finished >= seq)
            break;
        mark(&s_t.q[slot].wake_at, seq);
        wait_locked();
    }
    return 0;
}

// The setters of an initialised attribute.
uint32_t attr_store(uint32_t attr, uint32_t offset, uint32_t value)
{
    if (attr == 0)
        return SPURS_JQ_ENULL;
    // The mark shows that the attribute was initialised; without it the store could overwrite
    // unrelated guest data.
    if (!attr_marked(attr))
        return SPURS_JQ_EINVAL;
    vm_rt_checked32(attr + offset, value);
    return 0;
}

} // namespace

SPURS_JQ_HANDLER(cellSpursJobQueueAttributeInitialize)
{
    const uint32_t attr = lo(r3);
    if (attr == 0)
        return SPURS_JQ_ENULL;
    if (attr & 7)
        return SPURS_JQ_EALIGN;
    // Sixteen words; those not listed are 0. The offsets are the ones the setters use: +0x04 and
    // +0x08 for the grab values, +0x0C for the descriptor size, +0x10 to +0x1C for the flags.
    // jq_create looks at the mark and +0x0C alone.
    static constexpr uint32_t k_initial[16] = {0x4A514154 /* "JQAT" */, 1, 1, k_default_desc, 0, 0, 0, 0};
    for (uint32_t i = 0; i < 16; ++i)
        vm_rt_checked32(attr + 4 * i, k_initial[i]);
    return 0;
}

SPURS_JQ_HANDLER(cellSpursJobQueueAttributeSetMaxGrab)
{
    const uint32_t n = lo(r4);
    // The range is tested before the attribute, so 17 gives EINVAL even with a null attribute.
    if (n < 1 || n > 16)
        return SPURS_JQ_EINVAL;
    return attr_store(lo(r3), 0x04, n);
}

SPURS_JQ_HANDLER(cellSpursJobQueueAttributeSetGrabParameters)
{
    // An error from the first store ends the call, so a refused attribute is not tried a second
    // time.
    const uint32_t rc = attr_store(lo(r3), 0x08, lo(r4));
    return rc ? rc : attr_store(lo(r3), 0x04, lo(r5));
}

SPURS_JQ_HANDLER(cellSpursJobQueueAttributeSetMaxSizeJobDescriptor)
{
    if (!desc_size_valid(lo(r4)))
        return SPURS_JQ_EINVAL;
    return attr_store(lo(r3), 0x0C, lo(r4));
}

SPURS_JQ_HANDLER(cellSpursJobQueueAttributeSetSubmitWithEntryLock)
{
    // This setter and the three after it store any non-zero value as 1.
    return attr_store(lo(r3), 0x10, lo(r4) ? 1 : 0);
}

SPURS_JQ_HANDLER(cellSpursJobQueueAttributeSetDoBusyWaiting)
{
    return attr_store(lo(r3), 0x14, lo(r4) ? 1 : 0);
}

SPURS_JQ_HANDLER(cellSpursJobQueueAttributeSetIsHaltOnError)
{
    return attr_store(lo(r3), 0x18, lo(r4) ? 1 : 0);
}

SPURS_JQ_HANDLER(cellSpursJobQueueAttributeSetIsJobTypeMemoryCheck)
{
    return attr_store(lo(r3), 0x1C, lo(r4) ? 1 : 0);
}

SPURS_JQ_HANDLER(_cellSpursCreateJobQueue)
{
    host_log(k_log_jq,
             "_cellSpursCreateJobQueue(rev=%u sdk=0x%08X spurs=0x%08X jq=0x%08X attr=0x%08X arg6=0x%08X buffer=0x%08X "
             "depth=%u)\n",
             lo(r3), lo(r4), lo(r5), lo(r6), lo(r7), lo(r8), lo(r9), lo(r10));
    if (s_t.logs.create_note.take())
        host_log(k_log_jq, "not done: numSpus/priority table (stack args) are not read; one host worker per queue runs "
                           "jobs in push order\n");
    // The first two registers carry a revision and an SDK version, so instance, queue and
    // attribute sit two places later than in cellSpursCreateJobQueue. Buffer and depth are only
    // logged: the host ring has a fixed size.
    return jq_create(lo(r5), lo(r6), lo(r7), "_cellSpursCreateJobQueue");
}

SPURS_JQ_HANDLER(cellSpursCreateJobQueue)
{
    return jq_create(lo(r3), lo(r4), lo(r5), "cellSpursCreateJobQueue");
}

SPURS_JQ_HANDLER(cellSpursShutdownJobQueue)
{
    return shutdown_queue(lo(r3));
}

SPURS_JQ_HANDLER(cellSpursJoinJobQueue)
{
    return join_queue(lo(r3), lo(r4));
}

// The Join runs even if the shutdown was refused, so a queue that was already shut down is still
// drained and freed; the caller then gets the shutdown's code. No exit code is written.
SPURS_JQ_HANDLER(cellSpursDestroyJobQueue)
{
    const uint32_t rc = shutdown_queue(lo(r3));
    const uint32_t joined = join_queue(lo(r3), 0);
    return rc ? rc : joined;
}

SPURS_JQ_HANDLER(cellSpursJobQueuePort2Create)
{
    const uint32_t port = lo(r3), jq = lo(r4);
    if (port == 0 || jq == 0) {
        host_log(k_log_jq, "Port2Create(port=0x%08X jq=0x%08X): null -> NULL_POINTER\n", port, jq);
        return SPURS_JQ_ENULL;
    }
    // Holds three results until the lock is released and the outcome can be logged: -2 for no such
    // queue, -1 for no free port entry, 0 or more for the entry taken.
    int32_t i;
    {
        host_cs_hold hold(&s_t.lock);
        const int32_t slot = find_locked(jq);
        if (slot < 0) {
            i = -2;
        } else {
            // An address that is already open keeps its entry but gets a new generation and zero
            // counters, so jobs pushed through it before no longer count on it.
            i = port_find_locked(port);
            for (uint32_t k = 0; k < SPURS_JQ_PORTS && i < 0; ++k)
                if (!s_t.p[k].in_use)
                    i = static_cast<int32_t>(k);
            if (i >= 0) {
                jq_port& p = s_t.p[i];
                p = {true, port, slot, p.gen + 1, 0, 0, k_no_mark};
                // Sleepers on the entry's earlier generation have to look again; otherwise they
                // would find out only at their timeout.
                wake_all();
            }
        }
    }
    if (i == -2) {
        host_log(k_log_jq, "Port2Create(port=0x%08X): jq 0x%08X was never created -> SRCH\n", port, jq);
        return SPURS_JQ_ESRCH;
    }
    if (i < 0)
        return SPURS_JQ_ENOMEM;
    host_log(k_log_jq, "Port2Create(port=0x%08X jq=0x%08X) -> port slot %d\n", port, jq, i);
    return 0;
}

SPURS_JQ_HANDLER(cellSpursJobQueuePort2Destroy)
{
    const uint32_t port = lo(r3);
    uint64_t pushed;
    {
        host_cs_hold hold(&s_t.lock);
        const int32_t i = port_find_locked(port);
        if (i < 0)
            return SPURS_JQ_ESRCH;
        jq_port& p = s_t.p[i];
        const uint32_t gen = p.gen;
        // pushed is read anew each turn, so jobs pushed through the port during the wait are
        // waited for as well; port_sync fixes its target instead.
        while (p.gen == gen && p.finished < p.pushed) {
            mark(&p.wake_at, p.pushed);
            wait_locked();
        }
        if (p.gen != gen)
            return SPURS_JQ_ESRCH;   // its queue was joined meanwhile
        pushed = p.pushed;
        p.in_use = false;
        ++p.gen;
        wake_all();
    }
    host_log(k_log_jq, "Port2Destroy(port=0x%08X): %llu job(s) pushed through it, all finished\n", port,
             static_cast<unsigned long long>(pushed));
    return 0;
}

SPURS_JQ_HANDLER(_cellSpursJobQueuePort2PushJobBody)
{
    return port_push(lo(r3), lo(r4), lo(r5), lo(r6), lo(r7) != 0);
}

SPURS_JQ_HANDLER(cellSpursJobQueuePort2Sync)
{
    return port_sync(lo(r3), lo(r4) != 0);
}

SPURS_JQ_HANDLER(cellSpursJobQueuePort2PushSync)
{
    // Waits for room whatever the caller passed. Push and sync take the lock separately, so the
    // sync also covers jobs that other threads push through this port in between.
    const uint32_t rc = port_push(lo(r3), lo(r4), lo(r5), lo(r6), true);
    if (lo(r7))
        vm_rt_checked32(lo(r7), 0);
    // A refused push is the caller's answer: a sync would report success for it.
    if (rc)
        return rc;
    return port_sync(lo(r3), false);
}

SPURS_JQ_HANDLER(cellSpursJobQueuePush)
{
    return queue_push(lo(r3), lo(r4), lo(r5), lo(r6), lo(r7));
}

SPURS_JQ_HANDLER(cellSpursJobQueuePushJob)
{
    // The descriptor size is fixed at 256 here, whatever the queue's maximum;
    // cellSpursJobQueuePush takes it from r5.
    return queue_push(lo(r3), lo(r4), k_default_desc, lo(r5), lo(r6));
}

SPURS_JQ_HANDLER(cellSpursJobQueueWait)
{
    return queue_wait(lo(r3), lo(r4), false);
}

SPURS_JQ_HANDLER(cellSpursJobQueueTryWait)
{
    return queue_wait(lo(r3), lo(r4), true);
}

SPURS_JQ_HANDLER(cellSpursJobQueueGetCount)
{
    const uint32_t at = lo(r4);
    if (at == 0)
        return SPURS_JQ_ENULL;
    uint64_t queued;
    {
        host_cs_hold hold(&s_t.lock);
        const int32_t slot = find_locked(lo(r3));
        if (slot < 0)
            return SPURS_JQ_ESRCH;
        // Includes the job that is running: with 3 pushed, 1 finished and the second one running,
        // the count is 2.
        queued = s_t.q[slot].pushed - s_t.q[slot].finished;
    }
    vm_rt_checked32(at, static_cast<uint32_t>(queued));
    return 0;
}

SPURS_JQ_HANDLER(cellSpursJobQueueSendSignal)
{
    if (s_t.logs.signal.take())
        host_log(k_log_jq, "not done: SendSignal(jq=0x%08X id=%u) -- job signals are not modelled, returning CELL_OK\n",
                 lo(r3), lo(r4));
    return 0;
}

SPURS_JQ_HANDLER(cellSpursJobQueueSemaphoreTryAcquire)
{
    if (s_t.logs.semaphore.take())
        host_log(k_log_jq,
                 "not done: SemaphoreTryAcquire(jq=0x%08X) -- job queue semaphores are not modelled, returning CELL_OK\n",
                 lo(r3));
    return 0;
}

spurs_jq_counts spurs_jq_counts_of(uint32_t jq)
{
    host_cs_hold hold(&s_t.lock);
    const int32_t slot = find_locked(jq);
    if (slot < 0)
        return {};
    const jq_slot& s = s_t.q[slot];
    // Read under one hold, so the numbers belong to the same moment. An unknown queue gives an
    // empty result instead, without the leading true.
    return {true, s.pushed, s.finished, s.ran, s.misses, s.implausible};
}

uint32_t spurs_jq_waiters()
{
    host_cs_hold hold(&s_t.lock);
    return s_t.waiters;
}

void spurs_jq_set_seam_for_tests(spurs_jq_seam_fn fn)
{
    s_seam.store(fn, std::memory_order_release);
}

namespace {

// Every queue still running drains and its worker ends: a reset finds no
// thread of ours.
void jq_stop()
{
    for (uint32_t i = 0; i < SPURS_JQ_QUEUES; ++i) {
        host_thread* t;
        {
            host_cs_hold hold(&s_t.lock);
            jq_slot& s = s_t.q[i];
            // Taken under the lock and set to null, so that this stop is the one that joins the
            // thread. A slot without a handle has no worker to end and is passed over.
            t = s.thread;
            s.thread = nullptr;
            if (!t)
                continue;
            s.shutdown = true;
            wake_all();
        }
        // The lock has to be free here: the worker takes it after each job and once more to
        // announce its exit, and this wait would otherwise not end.
        host_thread_join(t, -1);
        host_thread_close(t);
    }
}

void jq_reset()
{
    host_cs_hold hold(&s_t.lock);
    for (jq_slot& s : s_t.q) {
        // The generation outlives the clearing and moves on, so a caller that still sleeps on the
        // old queue sees it as freed instead of reading the zeroed counters as its own.
        const uint32_t gen = s.gen + 1;
        // All zero bytes mean jq_state::free and no thread handle. A handle still stored here
        // would be lost, so jq_stop has to come first. wake_at becomes 0 as well; jq_create sets
        // it to k_no_mark before the slot is used.
        std::memset(static_cast<void*>(&s), 0, sizeof s);
        s.gen = gen;
    }
    for (jq_port& p : s_t.p)
        p = {false, 0, 0, p.gen + 1, 0, 0, k_no_mark};
    s_t.missed_n = 0;
    s_t.prof = {};
    jq_logs& l = s_t.logs;
    for (host_log_first* f : {&l.create_note, &l.push, &l.unknown_port, &l.sync_return, &l.run, &l.implausible,
                              &l.signal, &l.semaphore})
        f->reset();
    s_seam.store(nullptr);
    wake_all();
}

} // namespace

HOST_STATE_UNIT_STOP(spurs_job_queues, host_floor::spurs, jq_stop, jq_reset);
