// Stand-ins for the system-utility services not built yet. Each logs its name
// once, records its arguments and answers 0.
#include "runtime/host/host_state.h"
#include "runtime/ppu/hle_pending.h"
#include "runtime/sysutil/sysutil_pending_probe.h"

#include <atomic>
#include <cstdint>

hle_pending_args g_sysutil_pending_last;

namespace {

// What the stand-ins recorded, as a fresh process has it.
void sysutil_probes_reset()
{
    g_sysutil_pending_last = {};
}

} // namespace

HOST_STATE_UNIT(sysutil_pending, host_floor::firmware, sysutil_probes_reset);
