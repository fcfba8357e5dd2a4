// Stand-ins for the SPURS runtime, not built yet. Each logs its name once,
// records the call and answers as a runtime with no job chain, taskset or SPU
// work would.
#include "runtime/host/host_state.h"
#include "runtime/ppu/hle_pending.h"
#include "runtime/spurs/spurs_event_flag_wake.h"
#include "runtime/spurs/spurs_job_chain.h"
#include "runtime/spurs/spurs_pending_probe.h"
#include "runtime/spurs/spurs_pm.h"
#include "runtime/spurs/spurs_scheduler.h"
#include "runtime/spurs/spurs_task_signal.h"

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

// --- Task signals: no task waits for one ---
void spu_taskset_signal_task(uint32_t taskset, uint32_t task)
{
    hle_pending_note("spu_taskset_signal_task");
    hle_pending_record(&g_spurs_pending_last, "spu_taskset_signal_task", {taskset, task});
}

// --- The event flags: no PPU thread waits on one ---
void spurs_event_flags_line_committed(uint32_t) {}

namespace {

// What the stand-ins recorded, as a fresh process has it.
void spurs_probes_reset()
{
    g_spurs_pending_last = {};
}

} // namespace

HOST_STATE_UNIT(spurs_pending, host_floor::spurs, spurs_probes_reset);
