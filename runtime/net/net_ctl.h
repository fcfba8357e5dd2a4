#pragma once
// cellNetCtl: whether the console is connected, its network information and
// the net start dialog. The console is connected exactly when PS3_NET_ONLINE is
// set, read once per run; the information is a fixed home network around the
// host's own IPv4 address, and the dialog completes at once, its events reaching
// the title's system callbacks at the next sysutil pump.

#include <cstdint>

inline constexpr uint32_t CELL_NET_CTL_ERROR_NOT_INITIALIZED = 0x80130101;
inline constexpr uint32_t CELL_NET_CTL_ERROR_NOT_TERMINATED = 0x80130102;
inline constexpr uint32_t CELL_NET_CTL_ERROR_HANDLER_MAX = 0x80130103;
inline constexpr uint32_t CELL_NET_CTL_ERROR_ID_NOT_FOUND = 0x80130104;
inline constexpr uint32_t CELL_NET_CTL_ERROR_INVALID_ID = 0x80130105;
inline constexpr uint32_t CELL_NET_CTL_ERROR_INVALID_CODE = 0x80130106;
inline constexpr uint32_t CELL_NET_CTL_ERROR_INVALID_ADDR = 0x80130107;
inline constexpr uint32_t CELL_NET_CTL_ERROR_DIALOG_CANCELED = 0x80130190;

inline constexpr uint32_t NET_CTL_HANDLERS = 3;
inline constexpr uint32_t NET_CTL_INFO_SIZE = 256;
inline constexpr uint32_t NET_CTL_NAT_INFO_SIZE = 20;
// The net start dialog's system events.
inline constexpr uint32_t NET_CTL_EVENT_DIALOG_LOADED = 0x0801;
inline constexpr uint32_t NET_CTL_EVENT_DIALOG_FINISHED = 0x0802;
inline constexpr uint32_t NET_CTL_EVENT_DIALOG_UNLOADED = 0x0803;
// The DNS servers reported for information codes 19 and 20.
inline constexpr const char* NET_CTL_PRIMARY_DNS = "1.1.1.1";
inline constexpr const char* NET_CTL_SECONDARY_DNS = "9.9.9.9";
// Code 16 when the host has no usable IPv4 address of its own.
inline constexpr const char* NET_CTL_FALLBACK_IP = "192.168.1.100";

// PS3_NET_ONLINE set (any value), read on the first call and kept for the run.
bool ps3_netctl_online();

// The Ethernet address of information code 2: 00:04:1F, then the low 24 bits of
// the FNV-1a hash of the online ID; 00:04:1F:AB:CD:EF for a null or empty ID.
// Derived from the public online ID, so it is stable and no secret.
void net_ctl_ether_addr(const char* online_id, uint8_t out[6]);

// A handler slot as the table holds it.
struct net_ctl_handler_view {
    bool used;
    uint32_t handler;   // guest function descriptor
    uint32_t arg;
};
net_ctl_handler_view net_ctl_handler(uint32_t id);

// --- Plain handlers of the firmware table (r3.. as 64-bit values) ---
#define NET_CTL_FN(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, \
                  uint64_t r10)
NET_CTL_FN(cellNetCtlInit);
NET_CTL_FN(cellNetCtlTerm);
NET_CTL_FN(cellNetCtlGetState);               // state out
NET_CTL_FN(cellNetCtlGetInfo);                // code, 256-byte info out
NET_CTL_FN(cellNetCtlGetNatInfo);             // 20-byte record out
NET_CTL_FN(cellNetCtlAddHandler);             // handler, argument, id out
NET_CTL_FN(cellNetCtlDelHandler);             // id
NET_CTL_FN(cellNetCtlNetStartDialogLoadAsync);     // parameters
NET_CTL_FN(cellNetCtlNetStartDialogAbortAsync);
NET_CTL_FN(cellNetCtlNetStartDialogUnloadAsync);   // result record out (may be 0)
#undef NET_CTL_FN
