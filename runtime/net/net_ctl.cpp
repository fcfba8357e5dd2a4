// cellNetCtl. The connection state never changes during a run, so the handlers
// the title adds are kept but never called.
#include "runtime/net/net_ctl.h"

#include "runtime/host/host_ifaddr.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/sysprx/sysprx_port.h"
#include "runtime/net/net_neighbour_hooks.h"
#include "runtime/net/np_online.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr host_log_channel k_log_netctl{"cellNetCtl", host_log_stream::out};

struct handler_slot {
    bool used;
    uint32_t handler;
    uint32_t arg;
};

// -1 until read, then 0 or 1 for the rest of the run.
std::atomic<int> s_online{-1};
// Set by cellNetCtlInit and cleared by cellNetCtlTerm. State, information and handler calls answer
// NOT_INITIALIZED while it is false; the dialog calls do not look at it.
std::atomic<bool> s_initialized{false};
// The slots are claimed and freed from whichever guest threads call.
std::mutex s_lock;
// The index of a slot is the id the title gets from cellNetCtlAddHandler. Read and written under
// s_lock.
handler_slot s_handlers[NET_CTL_HANDLERS] = {};

// Storing -1 rather than 0 matters: it makes the next ps3_netctl_online read the switch again
// instead of keeping the last run's answer.
void netctl_reset()
{
    s_online.store(-1, std::memory_order_relaxed);
    s_initialized.store(false, std::memory_order_relaxed);
    std::lock_guard<std::mutex> g(s_lock);
    std::memset(s_handlers, 0, sizeof s_handlers);
}

// Widens a 32-bit error code to the 64-bit register value with its sign, so 0x80130101 becomes
// 0xFFFFFFFF80130101.
uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

void clear_handlers()
{
    std::lock_guard<std::mutex> g(s_lock);
    std::memset(s_handlers, 0, sizeof s_handlers);
}

// Copies the terminator too. There is no length argument, so the text and its terminator must fit
// the 256-byte record; a dotted address takes 16 bytes at most.
void put_text(uint8_t* info, const char* text)
{
    std::memcpy(info, text, std::strlen(text) + 1);
}

// The host's address as dotted text, else the fixed one of a home network.
void host_ip_text(char out[16])
{
    uint8_t ip[4];
    if (host_first_ipv4(ip))
        std::snprintf(out, 16, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    else
        std::snprintf(out, 16, "%s", NET_CTL_FALLBACK_IP);
}

// The answer of information code `code` into the cleared record; false for a
// code that is not served.
bool fill_info(uint32_t code, uint8_t (&info)[NET_CTL_INFO_SIZE])
{
    // Each case writes only the front of the record and relies on the caller having zeroed it: a
    // number fills 4 bytes, the Ethernet address 6, and what follows stays zero.
    switch (code) {
    case 1: vm_put_be32(info, 0); return true;       // wired
    case 2: net_ctl_ether_addr(np_relm_identity(), info); return true;
    case 3: vm_put_be32(info, 1500); return true;    // MTU
    case 4: vm_put_be32(info, ps3_netctl_online() ? 1 : 0); return true;
    case 5: vm_put_be32(info, 5); return true;       // link type
    case 13: vm_put_be32(info, 0); return true;      // IP configuration
    case 16: {
        char ip[16];
        host_ip_text(ip);
        put_text(info, ip);
        return true;
    }
    case 17: put_text(info, "255.255.255.0"); return true;
    case 18: put_text(info, "192.168.1.1"); return true;
    case 19: put_text(info, NET_CTL_PRIMARY_DNS); return true;
    case 20: put_text(info, NET_CTL_SECONDARY_DNS); return true;
    case 21: vm_put_be32(info, 0); return true;      // no HTTP proxy
    case 24: vm_put_be32(info, 1); return true;      // UPnP on
    default: return false;
    }
}

// Which slot the title's callback sits in is not looked up here, so the event goes to all four, 0
// to 3, with parameter 0.
void queue_dialog_event(uint32_t event)
{
    for (uint32_t slot = 0; slot < 4; ++slot)
        net_queue_system_event(slot, event, 0);
}

} // namespace

HOST_STATE_UNIT(net_ctl, host_floor::firmware, netctl_reset);

// No lock is taken: threads that race on the first call may each read the switch and each store
// what they read. After that the stored 0 or 1 is returned without touching the switch.
bool ps3_netctl_online()
{
    int v = s_online.load(std::memory_order_acquire);
    if (v < 0) {
        v = sysprx_port_switch_net_online().on() ? 1 : 0;
        s_online.store(v, std::memory_order_release);
    }
    return v == 1;
}

void net_ctl_ether_addr(const char* online_id, uint8_t out[6])
{
    out[0] = 0x00;
    out[1] = 0x04;
    out[2] = 0x1F;
    // Tested before hashing because an empty ID would leave the hash at its starting value and
    // yield 1C:9D:C5 instead of the fixed ending.
    if (!online_id || !*online_id) {
        out[3] = 0xAB;
        out[4] = 0xCD;
        out[5] = 0xEF;
        return;
    }
    // For the ID "a" the hash ends as 0xE40C292C; the top byte is dropped and the address is
    // 00:04:1F:0C:29:2C.
    uint32_t h = 0x811C9DC5;
    for (const char* p = online_id; *p; ++p) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which
        // would flip the upper bits and change the address.
        h ^= static_cast<uint8_t>(*p);
        h *= 0x01000193;
    }
    out[3] = static_cast<uint8_t>(h >> 16);
    out[4] = static_cast<uint8_t>(h >> 8);
    out[5] = static_cast<uint8_t>(h);
}

// Returns a copy made under the lock, so the caller never sees a half-written slot. An id past the
// table gives the same all-zero view as a free slot.
net_ctl_handler_view net_ctl_handler(uint32_t id)
{
    if (id >= NET_CTL_HANDLERS)
        return {};
    std::lock_guard<std::mutex> g(s_lock);
    const handler_slot& h = s_handlers[id];
    return {h.used, h.handler, h.arg};
}

// The handlers share one signature of eight registers; these macros name only the registers a
// handler reads and leave the others unnamed.
#define NO_ARGS uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG3 uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG34 uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t
#define ARG345 uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t

// A second call without cellNetCtlTerm between them fails and leaves the registered handlers
// alone. Otherwise the table is emptied before the flag is raised, so no handler added after the
// flag is seen can be wiped by this call.
uint64_t cellNetCtlInit(NO_ARGS)
{
    host_log(k_log_netctl, "Init()\n");
    if (s_initialized.load(std::memory_order_acquire))
        return answer(CELL_NET_CTL_ERROR_NOT_TERMINATED);
    clear_handlers();
    s_initialized.store(true, std::memory_order_release);
    return 0;
}

// Succeeds even when the library was not initialized, and drops any handlers still registered.
uint64_t cellNetCtlTerm(NO_ARGS)
{
    host_log(k_log_netctl, "Term()\n");
    clear_handlers();
    s_initialized.store(false, std::memory_order_release);
    return 0;
}

uint64_t cellNetCtlGetState(ARG3)
{
    if (!s_initialized.load(std::memory_order_acquire))
        return answer(CELL_NET_CTL_ERROR_NOT_INITIALIZED);
    const uint32_t out = lo32(r3);
    if (out == 0)
        return answer(CELL_NET_CTL_ERROR_INVALID_ADDR);
    const bool online = ps3_netctl_online();
    // The state is stored even when offline: the title finds 0 there and still gets
    // NOT_INITIALIZED below. Online it finds 3 and the call returns 0.
    if (!vm_rt_checked32(out, online ? 3 : 0))
        return answer(CELL_NET_CTL_ERROR_INVALID_ADDR);
    if (online) {
        host_log(k_log_netctl, "GetState() -> IPObtained\n");
        return 0;
    }
    host_log(k_log_netctl, "GetState() -> error NOT_INITIALIZED (offline mode)\n");
    return answer(CELL_NET_CTL_ERROR_NOT_INITIALIZED);
}

uint64_t cellNetCtlGetInfo(ARG34)
{
    if (!s_initialized.load(std::memory_order_acquire))
        return answer(CELL_NET_CTL_ERROR_NOT_INITIALIZED);
    // Kept signed so that a negative code is logged as such and is turned away before fill_info,
    // which takes an unsigned one.
    const int32_t code = static_cast<int32_t>(lo32(r3));
    const uint32_t out = lo32(r4);
    // The full 256 bytes must be addressable whatever the code, since the whole record is stored
    // even for a 4-byte answer.
    if (out == 0 || !vm_span(out, NET_CTL_INFO_SIZE))
        return answer(CELL_NET_CTL_ERROR_INVALID_ADDR);
    uint8_t info[NET_CTL_INFO_SIZE] = {};
    const bool served = code >= 0 && fill_info(static_cast<uint32_t>(code), info);
    // Stored before the code is judged, so an unknown code still overwrites the title's buffer,
    // with 256 zero bytes.
    vm_rt_checked_store_bytes(out, info, sizeof info);
    if (!served) {
        host_log(k_log_netctl, "GetInfo(code=%d) - unknown code\n", code);
        return answer(CELL_NET_CTL_ERROR_INVALID_CODE);
    }
    host_log(k_log_netctl, "GetInfo(code=%d) -> OK\n", code);
    return 0;
}

uint64_t cellNetCtlGetNatInfo(ARG3)
{
    if (!s_initialized.load(std::memory_order_acquire))
        return answer(CELL_NET_CTL_ERROR_NOT_INITIALIZED);
    const uint32_t out = lo32(r3);
    uint8_t nat[NET_CTL_NAT_INFO_SIZE] = {};
    // The record opens with its own size, 20. The three words after it are set below and the last,
    // at offset 16, stays zero.
    vm_put_be32(nat + 0, NET_CTL_NAT_INFO_SIZE);
    vm_put_be32(nat + 4, 0);    // UPnP status
    vm_put_be32(nat + 8, 0);    // STUN status
    vm_put_be32(nat + 12, 2);   // NAT type 2
    if (out == 0 || !vm_rt_checked_store_bytes(out, nat, sizeof nat))
        return answer(CELL_NET_CTL_ERROR_INVALID_ADDR);
    host_log(k_log_netctl, "GetNatInfo() -> NAT Type 2\n");
    return 0;
}

uint64_t cellNetCtlAddHandler(ARG345)
{
    if (!s_initialized.load(std::memory_order_acquire))
        return answer(CELL_NET_CTL_ERROR_NOT_INITIALIZED);
    const uint32_t handler = lo32(r3), arg = lo32(r4), id_out = lo32(r5);
    // The id's address is tested before a slot is claimed, so a bad pointer does not use one up.
    if (handler == 0 || id_out == 0 || !vm_span(id_out, 4))
        return answer(CELL_NET_CTL_ERROR_INVALID_ADDR);
    // NET_CTL_HANDLERS stands for "none found", as valid ids are 0 to 2. The lowest free slot
    // wins: with 0 and 2 taken the title gets id 1, and with all three taken HANDLER_MAX.
    uint32_t id = NET_CTL_HANDLERS;
    {
        std::lock_guard<std::mutex> g(s_lock);
        for (uint32_t i = 0; i < NET_CTL_HANDLERS && id == NET_CTL_HANDLERS; ++i)
            if (!s_handlers[i].used) {
                s_handlers[i] = {true, handler, arg};
                id = i;
            }
    }
    if (id == NET_CTL_HANDLERS)
        return answer(CELL_NET_CTL_ERROR_HANDLER_MAX);
    vm_rt_checked32(id_out, id);
    host_log(k_log_netctl, "AddHandler(hid=%d)\n", static_cast<int>(id));
    return 0;
}

uint64_t cellNetCtlDelHandler(ARG3)
{
    if (!s_initialized.load(std::memory_order_acquire))
        return answer(CELL_NET_CTL_ERROR_NOT_INITIALIZED);
    const uint32_t id = lo32(r3);
    // An id of 3 or more is INVALID_ID; one within the table whose slot is free, such as an id
    // deleted twice, is ID_NOT_FOUND.
    if (id >= NET_CTL_HANDLERS)
        return answer(CELL_NET_CTL_ERROR_INVALID_ID);
    {
        std::lock_guard<std::mutex> g(s_lock);
        if (!s_handlers[id].used)
            return answer(CELL_NET_CTL_ERROR_ID_NOT_FOUND);
        // The slot is free again at once, so a later cellNetCtlAddHandler can hand out the same
        // id.
        s_handlers[id] = {};
    }
    host_log(k_log_netctl, "DelHandler(hid=%d)\n", static_cast<int>(id));
    return 0;
}

// Both events are queued before the call returns, loaded ahead of finished. Whether the connection
// succeeded is not told here but in the record filled by cellNetCtlNetStartDialogUnloadAsync.
uint64_t cellNetCtlNetStartDialogLoadAsync(NO_ARGS)
{
    host_log(k_log_netctl, "NetStartDialogLoadAsync() -> auto-connect\n");
    queue_dialog_event(NET_CTL_EVENT_DIALOG_LOADED);
    queue_dialog_event(NET_CTL_EVENT_DIALOG_FINISHED);
    return 0;
}

// Changes nothing and queues no event; the load call has already queued its finished event by the
// time it returns.
uint64_t cellNetCtlNetStartDialogAbortAsync(NO_ARGS)
{
    host_log(k_log_netctl, "NetStartDialogAbortAsync()\n");
    return 0;
}

uint64_t cellNetCtlNetStartDialogUnloadAsync(ARG3)
{
    const bool online = ps3_netctl_online();
    const uint32_t result = online ? 0 : CELL_NET_CTL_ERROR_DIALOG_CANCELED;
    // The result goes into the record's second word, at offset 4, and the first word is left as
    // the title set it. Offline that word is DIALOG_CANCELED while the call itself still returns
    // 0. Without a record only the event is queued.
    if (const uint32_t out = lo32(r3))
        vm_rt_checked32(out + 4, result);
    host_log(k_log_netctl, "NetStartDialogUnloadAsync() -> result=0x%08X (%s)\n", result,
             online ? "connected" : "cancelled: offline");
    queue_dialog_event(NET_CTL_EVENT_DIALOG_UNLOADED);
    return 0;
}
