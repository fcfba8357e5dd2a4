// The network and online services' place in the kernel below them.
#include "runtime/net/net_hooks.h"

#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/net/net_sockets.h"
#include "runtime/net/np_online.h"

void net_install_hooks()
{
    g_lv2_hooks.net_host_register = ps3_net_host_register;
    g_lv2_hooks.np_score_register_ctx = np_score_register_ctx;
    g_lv2_hooks.np_relm_identity = np_relm_identity;
    g_lv2_hooks.np_relm_pump = np_relm_pump;
    g_lv2_hooks.np_eula_tick = ps3_np_eula_tick;
}
