// Stand-ins for the network library, not built yet. Each logs its name once,
// records its arguments and answers 0; no online service is ever on.
#include "runtime/host/host_state.h"
#include "runtime/net/net_pending_probe.h"
#include "runtime/net/np_online.h"
#include "runtime/ppu/hle_pending.h"

hle_pending_args g_net_pending_last;

namespace {

// What the stand-ins recorded, as a fresh process has it.
void net_probes_reset()
{
    g_net_pending_last = {};
}

} // namespace

HOST_STATE_UNIT(net_pending, host_floor::firmware, net_probes_reset);
