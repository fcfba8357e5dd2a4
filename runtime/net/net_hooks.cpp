// The network and online services' place in the kernel below them, and what
// they ask of the system utilities beside them.
#include "runtime/net/net_hooks.h"

#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/net/net_neighbour_hooks.h"
#include "runtime/net/net_sockets.h"
#include "runtime/net/np_online.h"

namespace {

// Both services are null until net_set_neighbour_hooks runs, so the forwarding functions below
// test before calling.
net_neighbour_hooks s_neighbours{};

} // namespace

HOST_STATE_NONE(net_hooks, "the neighbours' services, wired once at start-up");

// Sets just these five members of the kernel's hook table.
void net_install_hooks()
{
    g_lv2_hooks.register_host_sockets = ps3_net_host_register;
    g_lv2_hooks.register_np_score = np_score_register_ctx;
    g_lv2_hooks.online_id = np_relm_identity;
    g_lv2_hooks.pump_online_relay = np_relm_pump;
    g_lv2_hooks.tick_eula_dialog = ps3_np_eula_tick;
}

// Replaces the whole set: a member left null in the new one switches that service off.
void net_set_neighbour_hooks(const net_neighbour_hooks& hooks)
{
    s_neighbours = hooks;
}

net_neighbour_hooks net_installed_neighbour_hooks()
{
    return s_neighbours;
}

// Without a hook the event is dropped and the caller is not told.
void net_queue_system_event(uint32_t slot, uint32_t status, uint32_t param)
{
    if (s_neighbours.queue_system_event)
        s_neighbours.queue_system_event(slot, status, param);
}

// Answers 0 when no hook is installed, which a caller cannot tell from a hook that returned 0.
int32_t net_queue_guest_call(uint32_t descriptor, const uint64_t (&args)[8])
{
    return s_neighbours.queue_guest_call ? s_neighbours.queue_guest_call(descriptor, args) : 0;
}
