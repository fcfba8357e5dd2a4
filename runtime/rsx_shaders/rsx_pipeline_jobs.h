#pragma once
// Pipeline worker threads: vertex-shader compiles and whole pipeline builds run
// as jobs on up to 16 workers (RSX_SHADER_PAR, 4 when unset). The frame-clock
// thread collects a result when a draw first needs it: a job nobody has started
// it runs itself; one a worker runs it waits for, running the other queued jobs
// of the same queue meanwhile. Workers take vertex-shader jobs before pipeline
// jobs.
//
// A job's fields are written by the thread that runs it before its state is
// exchanged to 2 (release) and its event set; the frame-clock thread reads them
// only after it has seen state 2 by an acquire load. Texts of equal compile key
// that two threads reach at once compile once: the second waits for the first
// and takes its result from the compile cache.

#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_event.h"
#include "runtime/rsx_shaders/rsx_pso_key.h"

#include <atomic>
#include <cstdint>

inline constexpr uint32_t RSX_PJ_MAX_WORKERS = 16;
inline constexpr uint32_t RSX_PJ_PENDING = 256;

enum : int32_t { RSX_JOB_QUEUED = 0, RSX_JOB_TAKEN = 1, RSX_JOB_DONE = 2 };

struct vs_job {
    char* text;                  // owned copy, freed by the run
    uint64_t length;
    uint32_t hash;               // the vertex program hash, for messages
    gpu_blob* blob;              // result, handed to the cache entry
    int32_t result;
    double seconds;              // compile time
    std::atomic<int32_t> state;  // RSX_JOB_*
    host_event event;            // manual reset, set when done
    vs_job* next;                // queue link
};

struct pso_job {
    pso_key key;
    char* text;                  // owned copy of the fragment text, freed by the run
    uint64_t length;
    gpu_graphics_pipeline_state_desc desc;   // without pixel shader; input layout -> elements
    gpu_input_element_desc elements[RSX_INPUT_ELEMENTS];
    gpu_blob* vs;                // the vertex shader's code, one reference, released by the run
    gpu_root_signature* root_sig;   // one reference, released by the run
    std::atomic<int32_t> state;
    host_event event;
    gpu_pipeline_state* pso;     // result or null
    int32_t result;              // creation result, or the compile's (gpu_e_fail without code)
    double hlsl_seconds, driver_seconds;
    uint64_t batch;              // pso_job_batch() when queued
    pso_job* next;
};

// How the frame-clock thread got a job's result.
struct rsx_job_wait {
    double seconds;      // from the start of the take to the result
    bool frame_thread;   // the job ran on the frame-clock thread (else on a worker)
};
inline const char* rsx_job_builder(const rsx_job_wait& w)
{
    return w.frame_thread ? "the frame thread" : "a worker";
}

// Starts the workers on the first call; 1 when workers run.
int pso_par_on();
// Workers started (0 before pso_par_on or when none could start).
uint32_t pso_par_workers();

// A queued vertex-shader compile, or null (no allocation: compile at once).
vs_job* vs_job_queue(const char* text, uint64_t length, uint32_t hash);
void vs_job_run(vs_job* job);
// Take-or-wait for a vertex-shader job: afterwards its state is 2.
rsx_job_wait vs_job_complete(vs_job* job);
// Frees a completed job (its blob, when still held, is released).
void vs_job_free(vs_job* job);

// Pending pipeline jobs, owned by the frame-clock thread: unordered, from
// queueing until taken or swept. The job at index (below the count), or null.
uint32_t pso_job_pending_count();
pso_job* pso_job_pending(uint32_t index);
// The prefetch batch number, moved on by the replay's prepass.
uint64_t pso_job_batch();
void pso_job_next_batch();

// Queues one pipeline build of key from desc (its pixel shader ignored), the
// 16 input elements, the vertex shader's code and the fragment text; false
// when 256 are pending or an allocation failed.
bool pso_job_queue(const pso_key& key, const char* text, uint64_t length, const gpu_graphics_pipeline_state_desc& desc,
                   const gpu_input_element_desc elements[RSX_INPUT_ELEMENTS], gpu_blob* vs);
void pso_job_run(pso_job* job);
// Removes pending job index, completes it (take-or-wait) and frees it: the
// pipeline (the caller's) or null, with the build's result and the key's fp.
gpu_pipeline_state* pso_job_take(uint32_t index, gpu_result* result, uint32_t* fp);
// The sweep: jobs done and queued before the current batch stop pending; a
// pipeline of generation gen goes to keep (which takes ownership; null: none
// is kept), any other is released and counted as dropped.
void pso_job_gc(uint32_t gen, void (*keep)(const pso_key& key, gpu_pipeline_state* pso));

// Statistics (frame-clock thread).
struct rsx_pj_stats {
    uint32_t queued, used, inline_built, dropped;
    double wait;   // seconds the frame-clock thread waited for pipeline jobs
    // Pipeline build timings of the translated path (seconds, counts), read by
    // the renderer's profile and hitch reports.
    double prof_psotime, hitch_pso;
    uint32_t prof_npso, hitch_npso;
};
[[gnu::const]] const rsx_pj_stats& pso_job_stats();
// The profile report's pipeline builds and their seconds since the last call
// (the hitch sums stay).
void pso_job_take_prof(double* seconds, uint32_t* builds);
// Counts one pipeline build (or wait for one) of the frame-clock thread.
void pso_job_count_build(double seconds);

// Compiles through the compile cache, once for texts of equal key that several
// threads reach at once.
gpu_result rsx_compile_once(const char* text, uint32_t length, const char* source_name, const char* profile,
                            gpu_blob** out, int quiet);
