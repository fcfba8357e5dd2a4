// Stand-ins for the SPURS runtime, not built yet. Each logs its name once,
// records the call and answers as a runtime with no job chain, taskset or SPU
// work would.
#include "runtime/host/host_state.h"
#include "runtime/ppu/hle_pending.h"
#include "runtime/spurs/spurs_job_chain.h"
#include "runtime/spurs/spurs_pending_probe.h"

hle_pending_args g_spurs_pending_last;

void jc_kick()
{
    hle_pending_note("jc_kick");
    hle_pending_record(&g_spurs_pending_last, "jc_kick", {});
}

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

void spurs_wd_dump()
{
    hle_pending_note("spurs_wd_dump");
    hle_pending_record(&g_spurs_pending_last, "spurs_wd_dump", {});
}

void vesk_spurs_kernel_spawn_postinit(ppu_context*)
{
}

namespace {

// What the stand-ins recorded, as a fresh process has it.
void spurs_probes_reset()
{
    g_spurs_pending_last = {};
}

} // namespace

HOST_STATE_UNIT(spurs_pending, host_floor::spurs, spurs_probes_reset);
