// Stand-ins for the SPU runtime's services that are not built yet. Each answers
// as the runtime does with the feature switched off.
#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_syscall_pending.h"
#include "runtime/ppu/hle_pending.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/spu/spu_dispatch.h"
#include "runtime/spu/spu_image.h"
#include "runtime/spu/spu_job_runner.h"
#include "runtime/spu/spu_pending_probe.h"

#include <atomic>

spu_pending_counters g_spu_pending_calls;
spu_event_pending_counters g_spu_event_pending_calls;
std::atomic<uint32_t> g_spu_pending_image_notes{0};
spu_exec_pending_counters g_spu_exec_pending_calls;

// --- The execution driver's neighbours: runners that run nothing ---

uint32_t spu_task_run_lifted_job_abi(spu_fn, uint8_t*, uint32_t, int32_t, uint32_t, const uint32_t*)
{
    g_spu_exec_pending_calls.task_runner.fetch_add(1, std::memory_order_relaxed);
    return 0xFFFFFFFFu;
}

int32_t spu_workload_dispatch_async(const void*, uint32_t, uint32_t)
{
    g_spu_event_pending_calls.dispatch_async.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int32_t spu_workload_dispatch_task(const void*, uint32_t, uint32_t, uint32_t, uint32_t)
{
    g_spu_event_pending_calls.dispatch_async.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

namespace {

// What the stand-ins counted, as a fresh process has it.
void spu_probes_reset()
{
    for (std::atomic<uint32_t>* c : {&g_spu_pending_calls.raw_load,
                                     &g_spu_pending_calls.raw_store, &g_spu_event_pending_calls.dispatch_async,
                                     &g_spu_pending_image_notes})
        c->store(0);
    for (std::atomic<uint32_t>* c :
         {&g_spu_exec_pending_calls.task_runner})
        c->store(0);
}

} // namespace

HOST_STATE_UNIT(spu_pending, host_floor::firmware, spu_probes_reset);
