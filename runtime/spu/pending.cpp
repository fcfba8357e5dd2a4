// The test probe's counters of the raw SPU entry points. Every service of the
// SPU runtime is built: no stand-in is left here.
#include "runtime/host/host_state.h"
#include "runtime/spu/spu_pending_probe.h"

#include <atomic>

spu_pending_counters g_spu_pending_calls;
std::atomic<uint32_t> g_spu_pending_image_notes{0};

namespace {

// What the probes counted, as a fresh process has it.
void spu_probes_reset()
{
    for (std::atomic<uint32_t>* c : {&g_spu_pending_calls.raw_load, &g_spu_pending_calls.raw_store,
                                     &g_spu_pending_image_notes})
        c->store(0);
}

} // namespace

HOST_STATE_UNIT(spu_pending, host_floor::firmware, spu_probes_reset);
