// The test probe's counters of the raw SPU entry points, and the stand-in of
// the validation marks beside the frontier trace: nothing in this build sets
// them, so they read 0 and the phase never moves.
#include "runtime/host/host_state.h"
#include "runtime/spu/spu_pending_probe.h"
#include "runtime/spu/spu_validation_marks.h"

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

int32_t kq_movement_proof_phase()
{
    return 0;
}

bool kq_movement_proof_phase_advance(int32_t, int32_t)
{
    return false;
}

uint64_t kq_auto_start_tick()
{
    return 0;
}

int32_t kq_a010_root_active()
{
    return 0;
}

int32_t kq_a010_reference_camera_active()
{
    return 0;
}
