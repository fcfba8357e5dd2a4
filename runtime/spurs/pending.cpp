// Stand-ins for the SPURS runtime, not built yet. Each logs its name once,
// records the call and answers as a runtime with no job chain, taskset or SPU
// work would.
#include "runtime/host/host_state.h"
#include "runtime/ppu/hle_pending.h"
#include "runtime/spurs/spurs_job_chain.h"
#include "runtime/spurs/spurs_pending_probe.h"
#include "runtime/spurs/spurs_scheduler.h"

hle_pending_args g_spurs_pending_last;

void ps3_spu_job_complete_pending()
{
}

uint32_t spu_taskset_round_busy(uint32_t* first_taskset, uint32_t* task)
{
    hle_pending_note("spu_taskset_round_busy");
    hle_pending_record(&g_spurs_pending_last, "spu_taskset_round_busy", {});
    if (first_taskset)
        *first_taskset = 0;
    if (task)
        *task = 0;
    return 0;
}

void vesk_spurs_kernel_spawn_postinit(ppu_context*)
{
}

// --- The scheduler, the workload table and the policy-module contexts: an
// instance starts no thread and holds no workload ---
uint32_t spurs_scheduler_start(spurs_instance*)
{
    return 0;
}

void spurs_scheduler_join(spurs_instance*) {}

void spurs_policy_release_instance(uint32_t) {}

void spurs_workloads_forget_instance(uint32_t) {}

bool spurs_workloads_running(const spurs_instance*)
{
    return false;
}

bool spurs_workload_set_max_contention(uint32_t, uint32_t, uint32_t)
{
    return false;
}

bool spurs_workload_set_priorities(uint32_t, uint32_t, const uint8_t*)
{
    return false;
}

namespace {

// What the stand-ins recorded, as a fresh process has it.
void spurs_probes_reset()
{
    g_spurs_pending_last = {};
}

} // namespace

HOST_STATE_UNIT(spurs_pending, host_floor::spurs, spurs_probes_reset);
