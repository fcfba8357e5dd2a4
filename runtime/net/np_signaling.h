#pragma once
// sceNpSignaling: the table of peer-to-peer connections, keyed by the peer's
// online ID and filled from Matching2's room members (Established makes a
// connection active, Dead inactive), the title's contexts with their handlers
// (queued guest calls), activation, status and information queries. No
// network traffic belongs to it: the peer-to-peer path is the relay client's.

#include "runtime/net/np_matching2.h"

#include <cstdint>

inline constexpr uint32_t NP_SIG_CONTEXTS = 8;
inline constexpr uint32_t NP_SIG_CONNECTIONS = 16;

// A room member's state from Matching2: `online_id` is read within 16 bytes.
void np_signaling_room_peer(const char* online_id, const uint8_t ip[4], uint16_t port, bool established);

NP_M2_HANDLER(sceNpSignalingInit);
NP_M2_HANDLER(sceNpSignalingTerm);
NP_M2_HANDLER(sceNpSignalingCreateCtx);
NP_M2_HANDLER(sceNpSignalingDestroyCtx);
NP_M2_HANDLER(sceNpSignalingAddExtendedHandler);
NP_M2_HANDLER(sceNpSignalingActivateConnection);
NP_M2_HANDLER(sceNpSignalingDeactivateConnection);
NP_M2_HANDLER(sceNpSignalingGetConnectionStatus);
NP_M2_HANDLER(sceNpSignalingGetConnectionInfo);
NP_M2_HANDLER(sceNpSignalingGetConnectionFromNpId);
NP_M2_HANDLER(sceNpSignalingGetLocalNetInfo);
NP_M2_HANDLER(sceNpSignalingGetPeerNetInfo);

// A view of one connection (ids 1..16), for tests and diagnostics.
struct np_signaling_conn_view {
    bool used;
    char online_id[17];
    uint8_t ip[4];
    uint16_t port;
    uint32_t status;   // 0 inactive, 1 pending, 2 active
    bool activated, mutual_notified;
};
bool np_signaling_conn(uint32_t id, np_signaling_conn_view* out);
