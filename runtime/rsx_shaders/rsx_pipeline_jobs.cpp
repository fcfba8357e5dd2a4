// Pipeline worker threads, their two job queues and the frame-clock thread's
// take-or-wait.
#include "runtime/rsx_shaders/rsx_pipeline_jobs.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_semaphore.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/rsx_shaders/rsx_gpu_context.h"
#include "runtime/rsx_shaders/rsx_shader_cache.h"
#include "runtime/rsx_shaders/rsx_shaders_log.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Pending pipeline jobs, owned by the frame-clock thread: unordered, from
// queueing until taken or swept; the prefetch batch number; the statistics.
struct pj_pending {
    pso_job* jobs[RSX_PJ_PENDING];
    uint32_t n;
    uint64_t batch;
    rsx_pj_stats stats;
};
pj_pending s_pj;

struct pj_switches {
    host_switch par{"RSX_SHADER_PAR", host_switch_kind::integer, host_floor::shaders, "4",
                    "worker threads that build missing shaders and pipelines (at most 16; 0: built one at a time "
                    "on the frame thread)"};
};
HOST_SWITCHES(pj_switches) s_sw;

// The queues and the workers. A zeroed critical section is a valid unlocked
// one; the semaphore is set up before the first worker starts.
struct pj_shared {
    host_critical_section cs;   // both queues and every state change from 0 to 1
    host_semaphore sem;         // one unit per queued job (and per stop in tests)
    vs_job* vj_qh = nullptr;
    vs_job* vj_qt = nullptr;
    pso_job* pj_qh = nullptr;
    pso_job* pj_qt = nullptr;
    std::atomic<bool> stop{false};   // tests only: workers leave
    host_thread* threads[RSX_PJ_MAX_WORKERS] = {};
    uint32_t nthreads = 0;
    int on = -1;   // frame-clock thread: -1 until pso_par_on decided
};
pj_shared s_q;

host_log_first s_take_msg{40};

// Compiles in flight, so that a second thread with the same key waits for the
// first instead of compiling too.
struct inflight {
    bool used;
    uint32_t waiters;
    rsx_sbc_key key;
    host_event done;   // manual reset: the compile has ended
};
constexpr uint32_t k_inflight = 2 * RSX_PJ_MAX_WORKERS + 2;
struct inflight_table {
    host_critical_section cs;
    inflight slot[k_inflight];
};
inflight_table s_if;

double seconds_since(uint64_t t0)
{
    return double(host_clock_ns() - t0) * 1e-9;
}

char* copy_text(const char* text, uint64_t length)
{
    char* t = static_cast<char*>(malloc(length + 1));
    if (t) {
        memcpy(t, text, length);
        t[length] = 0;
    }
    return t;
}

// A zeroed job with its own copy of the text and a non-signalled event, or
// null (nothing left allocated).
template <class Job>
Job* new_job(const char* text, uint64_t length)
{
    void* mem = calloc(1, sizeof(Job));
    char* copy = copy_text(text, length);
    if (!mem || !copy) {
        free(mem);
        free(copy);
        return nullptr;
    }
    Job* j = new (mem) Job{};
    j->text = copy;
    j->length = length;
    host_event_init(&j->event, true, false);
    return j;
}

// Unlinks job from the singly linked queue (head, tail) when it is there.
template <class Job>
bool unlink(Job*& head, Job*& tail, Job* job)
{
    Job* prev = nullptr;
    for (Job* j = head; j; prev = j, j = j->next) {
        if (j != job)
            continue;
        (prev ? prev->next : head) = j->next;
        if (tail == j)
            tail = prev;
        j->next = nullptr;
        return true;
    }
    return false;
}

template <class Job>
Job* pop(Job*& head, Job*& tail)
{
    Job* j = head;
    if (j) {
        head = j->next;
        if (!head)
            tail = nullptr;
        j->next = nullptr;
        j->state.exchange(RSX_JOB_TAKEN, std::memory_order_relaxed);
    }
    return j;
}

template <class Job>
void push(Job*& head, Job*& tail, Job* job)
{
    job->next = nullptr;
    host_cs_enter(&s_q.cs);
    (tail ? tail->next : head) = job;
    tail = job;
    host_cs_leave(&s_q.cs);
    host_sem_post(&s_q.sem, 1);
}

void run(vs_job* j)
{
    vs_job_run(j);
}
void run(pso_job* j)
{
    pso_job_run(j);
}

// Take-or-wait: runs the job here when nobody has started it; else runs the
// other jobs of its queue, in order, until it is done, and waits once the
// queue is empty. pipeline counts the jobs run here (inline_built).
template <class Job>
rsx_job_wait take_or_wait(Job* job, Job*& head, Job*& tail, bool pipeline)
{
    const uint64_t t0 = host_clock_ns();
    rsx_job_wait w{0, false};
    host_cs_enter(&s_q.cs);
    if (job->state.load(std::memory_order_relaxed) == RSX_JOB_QUEUED && unlink(head, tail, job)) {
        job->state.exchange(RSX_JOB_TAKEN, std::memory_order_relaxed);
        host_cs_leave(&s_q.cs);
        run(job);
        s_pj.stats.inline_built += pipeline;
        w.frame_thread = true;
    } else {
        host_cs_leave(&s_q.cs);
        while (!host_event_is_set(&job->event)) {
            host_cs_enter(&s_q.cs);
            Job* other = pop(head, tail);
            host_cs_leave(&s_q.cs);
            if (!other) {
                host_event_wait(&job->event, -1);
                break;
            }
            run(other);
            s_pj.stats.inline_built += pipeline;
        }
    }
    // Pairs with the runner's release exchange: its results are visible now.
    while (job->state.load(std::memory_order_acquire) != RSX_JOB_DONE)
        host_event_wait(&job->event, -1);
    w.seconds = seconds_since(t0);
    return w;
}

template <class Job>
void finish(Job* job)
{
    job->state.exchange(RSX_JOB_DONE, std::memory_order_release);
    host_event_set(&job->event);
}

void pso_job_worker(void*)
{
    for (;;) {
        host_sem_wait(&s_q.sem, -1);
        if (s_q.stop.load(std::memory_order_acquire))
            return;
        host_cs_enter(&s_q.cs);
        vs_job* v = pop(s_q.vj_qh, s_q.vj_qt);
        pso_job* p = v ? nullptr : pop(s_q.pj_qh, s_q.pj_qt);
        host_cs_leave(&s_q.cs);
        if (v)
            vs_job_run(v);
        else if (p)
            pso_job_run(p);
    }
}

void release_obj(gpu_object* o)
{
    if (o)
        o->release();
}

void free_pso_job(pso_job* j)
{
    free(j->text);
    release_obj(j->vs);
    release_obj(j->root_sig);
    release_obj(j->pso);
    j->~pso_job();
    free(j);
}

// Removes pending job index: the last pending job takes its place.
pso_job* remove_pending(uint32_t index)
{
    pso_job* j = s_pj.jobs[index];
    s_pj.jobs[index] = s_pj.jobs[--s_pj.n];
    s_pj.jobs[s_pj.n] = nullptr;
    return j;
}

} // namespace

gpu_result rsx_compile_once(const char* text, uint32_t length, const char* source_name, const char* profile,
                            gpu_blob** out, int quiet)
{
    if (!text || !profile)
        return rsx_compile_cached_ex(text, length, source_name, profile, out, quiet);
    const rsx_sbc_key key = rsx_sbc_key_of(text, length, profile);
    inflight* mine = nullptr;
    host_cs_enter(&s_if.cs);
    for (inflight& f : s_if.slot) {
        if (f.used && f.key.fnv == key.fnv && f.key.mix == key.mix && f.key.length == key.length) {
            f.waiters++;
            host_cs_leave(&s_if.cs);
            host_event_wait(&f.done, -1);
            host_cs_enter(&s_if.cs);
            f.waiters--;
            host_cs_leave(&s_if.cs);
            // The first compile's result is in the cache now (or it failed and
            // this one tries again).
            return rsx_compile_cached_ex(text, length, source_name, profile, out, quiet);
        }
    }
    for (inflight& f : s_if.slot) {
        if (!f.used && f.waiters == 0) {
            f.used = true;
            f.key = key;
            host_event_init(&f.done, true, false);
            mine = &f;
            break;
        }
    }
    host_cs_leave(&s_if.cs);
    const gpu_result r = rsx_compile_cached_ex(text, length, source_name, profile, out, quiet);
    if (mine) {
        host_cs_enter(&s_if.cs);
        mine->used = false;
        host_event_set(&mine->done);
        host_cs_leave(&s_if.cs);
    }
    return r;
}

int pso_par_on()
{
    if (s_q.on >= 0)
        return s_q.on;
    int64_t n = s_sw.par.on() ? s_sw.par.int_or(10, 0) : 4;
    if (n <= 0) {
        s_q.on = 0;
        return 0;
    }
    if (n > int64_t(RSX_PJ_MAX_WORKERS))
        n = RSX_PJ_MAX_WORKERS;
    host_sem_init(&s_q.sem, 0, HOST_SEM_COUNT_MAX);
    s_q.stop.store(false, std::memory_order_relaxed);
    // The folder and the compile mode are decided before any worker compiles.
    rsx_sbc_dir();
    rsx_sbc_fast_compile_on();
    host_thread_options opt;
    opt.stack_size = 1u << 20;
    opt.name = "rsx pso worker";
    for (int64_t i = 0; i < n; i++) {
        host_thread* t = host_thread_create(pso_job_worker, nullptr, opt);
        if (t)
            s_q.threads[s_q.nthreads++] = t;
    }
    s_q.on = s_q.nthreads > 0 ? 1 : 0;
    host_log(rsx_log_shader, "missing pipelines are built on %d worker thread(s) (RSX_SHADER_PAR=0: one at a time)%c",
             int(s_q.nthreads), 10);
    return s_q.on;
}

uint32_t pso_par_workers()
{
    return s_q.on > 0 ? s_q.nthreads : 0;
}

vs_job* vs_job_queue(const char* text, uint64_t length, uint32_t hash)
{
    vs_job* j = text ? new_job<vs_job>(text, length) : nullptr;
    if (!j)
        return nullptr;
    j->hash = hash;
    push(s_q.vj_qh, s_q.vj_qt, j);
    return j;
}

void vs_job_run(vs_job* j)
{
    const uint64_t t0 = host_clock_ns();
    j->result = rsx_compile_once(j->text, uint32_t(j->length), "guest_vp2", "vs_5_0", &j->blob, 1);
    j->seconds = seconds_since(t0);
    free(j->text);
    j->text = nullptr;
    finish(j);
}

rsx_job_wait vs_job_complete(vs_job* job)
{
    return take_or_wait(job, s_q.vj_qh, s_q.vj_qt, false);
}

void vs_job_free(vs_job* j)
{
    if (!j)
        return;
    free(j->text);
    release_obj(j->blob);
    j->~vs_job();
    free(j);
}

bool pso_job_queue(const pso_key& key, const char* text, uint64_t length, const gpu_graphics_pipeline_state_desc& desc,
                   const gpu_input_element_desc elements[RSX_INPUT_ELEMENTS], gpu_blob* vs)
{
    pso_job* j = s_pj.n < RSX_PJ_PENDING && text ? new_job<pso_job>(text, length) : nullptr;
    if (!j)
        return false;
    j->key = key;
    j->desc = desc;
    memcpy(j->elements, elements, sizeof j->elements);
    j->desc.input_layout.input_element_descs = j->elements;
    j->desc.input_layout.num_elements = RSX_INPUT_ELEMENTS;
    j->desc.ps = gpu_shader_bytecode{};
    j->vs = vs;
    if (vs)
        vs->add_ref();
    j->root_sig = desc.root_signature;
    if (j->root_sig)
        j->root_sig->add_ref();
    j->batch = s_pj.batch;
    s_pj.jobs[s_pj.n++] = j;
    push(s_q.pj_qh, s_q.pj_qt, j);
    s_pj.stats.queued++;
    return true;
}

void pso_job_run(pso_job* j)
{
    const uint64_t t0 = host_clock_ns();
    gpu_blob* ps = nullptr;
    gpu_result r = rsx_compile_once(j->text, uint32_t(j->length), "guest_fp", "ps_5_0", &ps, 1);
    const uint64_t t1 = host_clock_ns();
    gpu_device* dev = rsx_gpu().device;
    if (r >= 0 && ps && dev) {
        j->desc.ps.shader_bytecode = ps->get_buffer_pointer();
        j->desc.ps.bytecode_length = ps->get_buffer_size();
        j->desc.input_layout.input_element_descs = j->elements;
        r = dev->create_graphics_pipeline_state(j->desc, &j->pso);
        j->desc.ps = gpu_shader_bytecode{};
    } else if (r >= 0) {
        r = gpu_e_fail;
    }
    release_obj(ps);
    j->result = r;
    j->hlsl_seconds = double(t1 - t0) * 1e-9;
    j->driver_seconds = seconds_since(t1);
    free(j->text);
    j->text = nullptr;
    release_obj(j->vs);
    j->vs = nullptr;
    release_obj(j->root_sig);
    j->root_sig = nullptr;
    finish(j);
}

gpu_pipeline_state* pso_job_take(uint32_t index, gpu_result* result, uint32_t* fp)
{
    if (index >= s_pj.n) {
        if (result)
            *result = gpu_e_invalidarg;
        return nullptr;
    }
    pso_job* j = remove_pending(index);
    const rsx_job_wait w = take_or_wait(j, s_q.pj_qh, s_q.pj_qt, true);
    if (s_take_msg.take())
        host_log(rsx_log_shader,
                 "pipeline fp=0x%08X: HLSL %.0f ms, driver %.0f ms on %s; frame thread waited %.0f ms%c", j->key.fp,
                 j->hlsl_seconds * 1000.0, j->driver_seconds * 1000.0, rsx_job_builder(w), w.seconds * 1000.0, 10);
    rsx_pj_stats& st = s_pj.stats;
    st.wait += w.seconds;
    pso_job_count_build(w.seconds);
    if (result)
        *result = j->result;
    if (fp)
        *fp = j->key.fp;
    gpu_pipeline_state* pso = j->pso;
    j->pso = nullptr;
    free_pso_job(j);
    st.used++;
    if (st.used <= 4 || st.used % 100 == 0)
        host_log(rsx_log_shader, "parallel pipelines: %u queued, %u used (%u built on the frame thread), %u dropped, "
                 "frame thread waited %.0f ms in all%c", st.queued, st.used, st.inline_built, st.dropped,
                 st.wait * 1000.0, 10);
    return pso;
}

void pso_job_gc(uint32_t gen, void (*keep)(const pso_key& key, gpu_pipeline_state* pso))
{
    for (uint32_t i = 0; i < s_pj.n;) {
        pso_job* j = s_pj.jobs[i];
        if (j->batch >= s_pj.batch || j->state.load(std::memory_order_acquire) != RSX_JOB_DONE) {
            i++;
            continue;
        }
        remove_pending(i);
        // Never bound to a command list, so the pipeline may go at once.
        if (j->pso && j->key.gen == gen && keep) {
            keep(j->key, j->pso);
            j->pso = nullptr;
        } else {
            s_pj.stats.dropped++;
        }
        free_pso_job(j);
    }
}

void pso_job_count_build(double seconds)
{
    rsx_pj_stats& st = s_pj.stats;
    st.prof_psotime += seconds;
    st.hitch_pso += seconds;
    st.prof_npso++;
    st.hitch_npso++;
}

void pso_job_take_prof(double* seconds, uint32_t* builds)
{
    rsx_pj_stats& st = s_pj.stats;
    *seconds = st.prof_psotime;
    *builds = st.prof_npso;
    st.prof_psotime = 0;
    st.prof_npso = 0;
}

const rsx_pj_stats& pso_job_stats()
{
    return s_pj.stats;
}

uint32_t pso_job_pending_count()
{
    return s_pj.n;
}

pso_job* pso_job_pending(uint32_t index)
{
    return index < s_pj.n ? s_pj.jobs[index] : nullptr;
}

uint64_t pso_job_batch()
{
    return s_pj.batch;
}

void pso_job_next_batch()
{
    s_pj.batch += 1;
}

namespace {

// Completes and frees every pending job, then stops and joins the workers:
// nothing runs or waits in the queues afterwards.
void pj_stop()
{
    while (s_pj.n > 0) {
        gpu_pipeline_state* p = nullptr;
        pso_job* j = remove_pending(s_pj.n - 1);
        take_or_wait(j, s_q.pj_qh, s_q.pj_qt, false);
        p = j->pso;
        release_obj(p);
        j->pso = nullptr;
        free_pso_job(j);
    }
    s_q.stop.store(true, std::memory_order_release);
    if (s_q.nthreads)
        host_sem_post(&s_q.sem, s_q.nthreads);
    for (uint32_t i = 0; i < s_q.nthreads; i++) {
        host_thread_join(s_q.threads[i], -1);
        host_thread_close(s_q.threads[i]);
        s_q.threads[i] = nullptr;
    }
    s_q.nthreads = 0;
    s_q.on = -1;
    s_q.stop.store(false, std::memory_order_relaxed);
}

// Forgets RSX_SHADER_PAR, the queues, the statistics and the messages.
void pj_forget()
{
    // Vertex-shader jobs belong to the vertex-shader cache, whose stop
    // completes them; what is left was never owned.
    s_q.vj_qh = s_q.vj_qt = nullptr;
    s_q.pj_qh = s_q.pj_qt = nullptr;
    host_sem_init(&s_q.sem, 0, HOST_SEM_COUNT_MAX);
    s_pj.batch = 0;
    s_pj.stats = rsx_pj_stats{};
    s_take_msg.reset();
}

} // namespace

HOST_STATE_UNIT_STOP(rsx_pipeline_jobs, host_floor::shaders, pj_stop, pj_forget);
