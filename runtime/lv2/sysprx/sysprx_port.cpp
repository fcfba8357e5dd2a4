// The registration of the title port's sysPrxForUser handlers, in their fixed
// order: the dispatcher serves a NID from the first context row that has it.
#include "runtime/lv2/sysprx/sysprx_port.h"

#include "runtime/host/host_switch.h"
#include "runtime/lv2/sysprx/lv2_lwcond.h"
#include "runtime/lv2/sysprx/lv2_lwmutex.h"
#include "runtime/lv2/sysprx/lv2_spinlock.h"
#include "runtime/lv2/sysprx/sysprx_crt.h"
#include "runtime/lv2/sysprx/sysprx_gcm.h"
#include "runtime/lv2/sysprx/sysprx_mmapper.h"
#include "runtime/lv2/sysprx/sysprx_net_stubs.h"
#include "runtime/lv2/sysprx/sysprx_spu_image.h"
#include "runtime/lv2/sysprx/sysprx_threads.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/host/host_env.h"
#include "runtime/ppu/ps3_nid.h"

namespace {

// Describes the start-up registration as one constant table and walks it from top to bottom,
// handing each row to the registration call of its kind. Some rows carry a ready NID, others leave
// 0 and have it computed from the label during the walk. Registrar rows run other libraries' code
// in the middle of the walk, through hooks that have to be installed beforehand. The position of a
// row therefore matters: whatever a registrar adds lands ahead of the rows that follow it.
struct port_switches {
    host_switch net_online{"PS3_NET_ONLINE", host_switch_kind::flag, host_floor::lv2, "off",
                           "the title's sockets go to the host's network"};
};
HOST_SWITCHES(port_switches) s_sw;

} // namespace

// Hands out the switch object itself, so other libraries ask the same switch that decides the
// socket registration here.
const host_switch& sysprx_port_switch_net_online()
{
    return s_sw.net_online;
}

namespace {

// The host-socket handlers come first when the title runs online, so that they
// shadow the offline stubs below.
void net_online_register()
{
    // With the switch on but no hook installed nothing is registered here, and the offline stubs
    // serve. The host-socket library gets the guest allocator as an argument for the guest memory
    // it needs.
    if (s_sw.net_online.on() && g_lv2_hooks.register_host_sockets)
        g_lv2_hooks.register_host_sockets(gcm_guest_alloc);
}

// The other libraries' registrars, each when its library installed it.
void run_registrar(void (*registrar)())
{
    // A null hook is skipped, so a row keeps its place in the table whether or not its library is
    // installed.
    if (registrar)
        registrar();
}

// The table is a compile-time constant and cannot hold a hook pointer that is set at run time.
// This wrapper, like the two below, gives it a fixed function that reads the hook when the row is
// reached.
void np_score_register()
{
    run_registrar(g_lv2_hooks.register_np_score);
}

void savedata_register()
{
    run_registrar(g_lv2_hooks.register_savedata);
}

void avconf_register()
{
    run_registrar(g_lv2_hooks.register_video_out_config);
}

// Takes the NID separately from the label, for rows whose label is not the name the NID is made
// from.
constexpr ppu_sysprx_row ctx_row(const char* label, uint32_t nid, ps3_hle_ctx_fn fn)
{
    return {PPU_SYSPRX_CTX, label, nid, fn, nullptr, nullptr, 0};
}
// A row whose NID is that of its label, computed at registration.
constexpr ppu_sysprx_row ctx_row(const char* label, ps3_hle_ctx_fn fn)
{
    // The 0 is a marker for ppu_sysprx_register, not a usable NID.
    return ctx_row(label, 0, fn);
}
// The NID has to be filled in here, since the walk passes a fast row's NID on without falling back
// to the label. A fast row goes to a table of its own, which is why sys_lwmutex_lock and
// sys_lwmutex_unlock each have a context row as well.
constexpr ppu_sysprx_row fast_row(const char* import, ps3_hle_fast_fn fn)
{
    return {PPU_SYSPRX_FAST, import, ps3_nid(import), nullptr, fn, nullptr, 0};
}
constexpr ppu_sysprx_row registrar_row(const char* name, void (*fn)())
{
    return {PPU_SYSPRX_REGISTRAR, name, 0, nullptr, nullptr, fn, 0};
}

// The network rows carry the labels the title port's logs used; their NIDs are
// those of the socket library's names.
constexpr ppu_sysprx_row k_rows[] = {
    ctx_row("_cellGcmInitBody", ps3_nid("_cellGcmInitBody"), hle_cellGcmInitBody),
    ctx_row("_sys_spu_image_import", ps3_nid("sys_spu_image_import"), hle_sys_spu_image_import),
    registrar_row("ps3_net_host_register", net_online_register),
    registrar_row("np_score_register_ctx", np_score_register),
    registrar_row("cellSaveData_register_ctx_handlers", savedata_register),
    registrar_row("avconf_register_ctx", avconf_register),
    ctx_row("_sys_net_errno_loc", ps3_nid("_sys_net_errno_loc"), hle_net_errno_loc),
    ctx_row("sys_net_bnet_recvfrom", ps3_nid("recvfrom"), hle_net_wouldblock),
    ctx_row("sys_net_bnet_recv", ps3_nid("recv"), hle_net_wouldblock),
    ctx_row("sys_net_bnet_recvmsg", ps3_nid("recvmsg"), hle_net_wouldblock),
    ctx_row("sys_net_bnet_poll", ps3_nid("socketpoll"), hle_net_poll),
    ctx_row("sys_net_bnet_select", ps3_nid("socketselect"), hle_net_select),
    ctx_row("netInitializeNetworkEx", ps3_nid("sys_net_initialize_network_ex"), hle_net_zero),
    ctx_row("netSocket", ps3_nid("socket"), hle_net_socket),
    ctx_row("netBind", ps3_nid("bind"), hle_net_zero),
    ctx_row("netSetSockOpt", ps3_nid("setsockopt"), hle_net_zero),
    ctx_row("netSendTo", ps3_nid("sendto"), hle_net_sendto),
    ctx_row("netClose", ps3_nid("socketclose"), hle_net_zero),
    ctx_row("netGetHostByName", ps3_nid("gethostbyname"), hle_net_zero),
    ctx_row("netFinalizeNetwork", ps3_nid("sys_net_finalize_network"), hle_net_zero),
    ctx_row("netFreethreadContext", ps3_nid("sys_net_free_thread_context"), hle_net_zero),
    {PPU_SYSPRX_FUNCTION, "hle_gcm_callback", 0, hle_gcm_callback, nullptr, nullptr, SYSPRX_GCM_CALLBACK_OFFSET},
    ctx_row("sys_initialize_tls", sys_initialize_tls),
    ctx_row("sys_time_get_system_time", sys_time_get_system_time),
    ctx_row("sys_process_is_stack", sys_process_is_stack),
    ctx_row("_sys_process_atexitspawn", crt_ok),
    ctx_row("_sys_process_at_Exitspawn", crt_ok),
    ctx_row("sys_lwmutex_create", sys_lwmutex_create),
    ctx_row("sys_lwmutex_destroy", sys_lwmutex_destroy_counted),
    ctx_row("sys_lwmutex_lock", sys_lwmutex_lock),
    ctx_row("sys_lwmutex_unlock", sys_lwmutex_unlock),
    ctx_row("sys_lwmutex_trylock", sys_lwmutex_trylock),
    fast_row("sys_lwmutex_lock", sys_lwmutex_lock_fast),
    fast_row("sys_lwmutex_unlock", sys_lwmutex_unlock_fast),
    ctx_row("sys_spinlock_initialize", sys_spinlock_initialize),
    ctx_row("sys_spinlock_lock", sys_spinlock_lock),
    ctx_row("sys_spinlock_trylock", sys_spinlock_trylock),
    ctx_row("sys_spinlock_unlock", sys_spinlock_unlock),
    ctx_row("sys_lwcond_create", sys_lwcond_create),
    ctx_row("sys_lwcond_destroy", sys_lwcond_destroy),
    ctx_row("sys_lwcond_signal", sys_lwcond_signal),
    ctx_row("sys_lwcond_signal_all", sys_lwcond_signal_all),
    ctx_row("sys_lwcond_signal_to", sys_lwcond_signal_to),
    ctx_row("sys_lwcond_wait", sys_lwcond_wait),
    ctx_row("sys_ppu_thread_get_id", sys_ppu_thread_get_id),
    ctx_row("sys_ppu_thread_create", hle_ppu_thread_create),
    ctx_row("sys_ppu_thread_exit", hle_ppu_thread_exit),
    ctx_row("sys_mmapper_allocate_memory", hle_sys_mmapper_allocate_memory),
    ctx_row("sys_mmapper_allocate_memory_from_container", hle_sys_mmapper_allocate_memory_from_container),
    // Mapping is done by the system calls; these imports only have to succeed.
    ctx_row("sys_mmapper_map_memory", crt_ok),
    ctx_row("sys_mmapper_unmap_memory", crt_ok),
    ctx_row("sys_mmapper_free_memory", crt_ok),
};
// Readers of ppu_sysprx_rows get a bare pointer and depend on this count for the length, so adding
// or removing a row means changing PPU_SYSPRX_ROWS in the header.
static_assert(sizeof k_rows / sizeof k_rows[0] == PPU_SYSPRX_ROWS);

} // namespace

const ppu_sysprx_row* ppu_sysprx_rows()
{
    return k_rows;
}

void ppu_sysprx_register()
{
    for (const ppu_sysprx_row& row : k_rows) {
        switch (row.kind) {
        case PPU_SYSPRX_CTX:
            // The sys_lwmutex_lock row holds 0, so its label is hashed here. The netSocket row
            // holds the NID of "socket", and hashing its label instead would register the handler
            // under an import that the title does not use for it.
            ps3_hle_register_ctx(row.nid ? row.nid : ps3_compute_nid(row.label), row.label, row.ctx);
            break;
        case PPU_SYSPRX_FAST:
            ps3_hle_register_fast(row.nid, row.fast);
            break;
        case PPU_SYSPRX_REGISTRAR:
            // Runs at once instead of being queued, so the host-socket handlers are in place
            // before the loop reaches the first offline network row.
            row.call();
            break;
        case PPU_SYSPRX_FUNCTION:
            // This row binds a guest code address instead of a NID. The GCM callback's offset of
            // 0x2F00 is added to the inject base, and the label plays no part.
            ppu_register_function(ppu_hle_inject_base + row.offset, row.ctx);
            break;
        }
    }
}

