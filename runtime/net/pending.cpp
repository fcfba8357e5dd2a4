// Stand-ins for the network library, not built yet. Each logs its name once,
// records its arguments and answers 0; no online service is ever on.
#include "runtime/host/host_state.h"
#include "runtime/net/net_pending_probe.h"
#include "runtime/net/np_manager.h"
#include "runtime/net/np_online.h"
#include "runtime/ppu/hle_pending.h"

hle_pending_args g_net_pending_last;

// The NP manager's flags, until that library stands: nothing starts, so
// neither NP nor its score library reads as initialised.
bool np_score_is_initialized()
{
    return false;
}

// The NP manager's start and end, until that library stands: nothing starts,
// so NP never reads as initialised.
int32_t np_manager_init(uint32_t pool_size, uint32_t pool)
{
    hle_pending_note("sceNpInit");
    return static_cast<int32_t>(hle_pending_record(&g_net_pending_last, "sceNpInit", {pool_size, pool}));
}

int32_t np_manager_term()
{
    hle_pending_note("sceNpTerm");
    return static_cast<int32_t>(hle_pending_record(&g_net_pending_last, "sceNpTerm", {}));
}

bool np_is_initialized()
{
    return false;
}

// The NP manager's fake user name, until that library stands.
const char* np_fake_username()
{
    return "PS3Player";
}

// No dialog pending while the NP manager is not built; the sysutil pump calls
// this every frame, so it stays silent.
void ps3_np_eula_tick()
{
}

namespace {

// What the stand-ins recorded, as a fresh process has it.
void net_probes_reset()
{
    g_net_pending_last = {};
}

} // namespace

HOST_STATE_UNIT(net_pending, host_floor::firmware, net_probes_reset);
