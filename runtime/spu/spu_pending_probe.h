#pragma once
// Test probe of the SPU runtime's stand-ins (pending.cpp) and of the raw SPU
// entry points the guest-memory accessors and image imports call: what they were asked.

#include <atomic>
#include <cstdint>

struct spu_pending_counters {
    std::atomic<uint32_t> raw_load;
    std::atomic<uint32_t> raw_store;
};
extern spu_pending_counters g_spu_pending_calls;

struct spu_event_pending_counters {
    std::atomic<uint32_t> dispatch_async;   // calls of spu_workload_dispatch_async
};
extern spu_event_pending_counters g_spu_event_pending_calls;

// Calls of spu_raw_note_image.
extern std::atomic<uint32_t> g_spu_pending_image_notes;

// What the stand-ins of the execution driver's and dispatcher's neighbours
// (runners) were asked.
struct spu_exec_pending_counters {
    std::atomic<uint32_t> task_runner;      // spu_task_run_lifted_job_abi
};
extern spu_exec_pending_counters g_spu_exec_pending_calls;
