// Stand-ins for live-draw pieces not built yet: the submission diagnostics
// report nothing and the sink table stays empty, so the dispatcher records
// registers and calls no sink.
#include "runtime/host/host_state.h"
#include "runtime/rsx_alt/rsx_ld_diag.h"
#include "runtime/rsx_alt/rsx_ld_sinks.h"

HOST_STATE_NONE(rsx_alt_pending, "stand-ins keep nothing");

void ld_dump_dred(const char*, gpu_result) {}

void ld_drain_info_queue(const char*) {}

void ld_sinks_fill(rsx_dispatch_sinks* sinks, void* ctx)
{
    *sinks = rsx_dispatch_sinks{};
    sinks->ctx = ctx;
}
