// The network and online services' place in the kernel below them.
#include "runtime/net/net_hooks.h"

#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/net/net_sockets.h"
#include "runtime/net/np_online.h"

void net_install_hooks()
{
    g_lv2_hooks.register_host_sockets = ps3_net_host_register;
    g_lv2_hooks.register_np_score = np_score_register_ctx;
    g_lv2_hooks.online_id = np_relm_identity;
    g_lv2_hooks.pump_online_relay = np_relm_pump;
    g_lv2_hooks.tick_eula_dialog = ps3_np_eula_tick;
}
