#pragma once
// What an instance asks of the SPURS scheduler (kernel thread, policy-module
// workers, workload table): started at initialisation, released at Finalize.

#include <cstdint>

struct spurs_instance;

// Starts the instance's kernel and worker threads: 0, or 0x80410704 when they
// could not be started (the threads already started are joined first).
uint32_t spurs_scheduler_start(spurs_instance* inst);
// Joins the threads spurs_scheduler_start started (the instance is stopping).
void spurs_scheduler_join(spurs_instance* inst);
// Releases the instance's policy-module contexts.
void spurs_policy_release_instance(uint32_t spurs);
// Releases the policy-module contexts of one wid: 0, or -1 while a run of the
// wid is under way or the instance's contexts are being released.
int32_t spurs_policy_release_workload(uint32_t spurs, uint32_t wid);
// Clears every workload record of the instance at `spurs`.
void spurs_workloads_forget_instance(uint32_t spurs);
// True when a worker runs any workload of the instance now.
bool spurs_workloads_running(const spurs_instance* inst);
// Under the registry lock, when the workload `wid` is in use and belongs to
// `spurs`: sets its maximum contention (host record and guest byte, under the
// lock line) / its 8 priorities and answers true.
bool spurs_workload_set_max_contention(uint32_t spurs, uint32_t wid, uint32_t maximum);
bool spurs_workload_set_priorities(uint32_t spurs, uint32_t wid, const uint8_t priorities[8]);
