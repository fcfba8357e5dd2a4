// Stand-ins for the parts of the SPURS runtime not built yet, answering as a
// runtime without them would.
#include "runtime/host/host_state.h"
#include "runtime/spurs/spurs_job_chain.h"
#include "runtime/spurs/spurs_pm.h"
#include "runtime/spurs/spurs_scheduler.h"

void ps3_spu_job_complete_pending()
{
}

void vesk_spurs_kernel_spawn_postinit(ppu_context*)
{
}

HOST_STATE_NONE(spurs_pending, "the stand-ins keep no state");
