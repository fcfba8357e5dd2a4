#pragma once
// sceNpMatching2, the room matchmaking library, served over the relay service:
// contexts and their callbacks, requests and their answers (queued guest
// calls, run by the title's next cellSysutilCheckCallback), room requests,
// pushes with their room events, and the signaling events of room members.
// The plain handlers of the firmware table take r3.. as 64-bit values.

#include <cstdint>

struct relm_msg;

#define NP_M2_HANDLER(name)                                                                                        \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,        \
                  uint64_t r10)

// Callbacks (Matching2's and Signaling's) are queued through the network
// services' guest-call queue (net_neighbour_hooks.h).

NP_M2_HANDLER(sceNp2Init);
NP_M2_HANDLER(sceNp2Term);
NP_M2_HANDLER(sceNpMatching2Init);
NP_M2_HANDLER(sceNpMatching2Init2);
NP_M2_HANDLER(sceNpMatching2Term);
NP_M2_HANDLER(sceNpMatching2Term2);
NP_M2_HANDLER(sceNpMatching2CreateContext);
NP_M2_HANDLER(sceNpMatching2DestroyContext);
NP_M2_HANDLER(sceNpMatching2ContextStart);
NP_M2_HANDLER(sceNpMatching2ContextStartAsync);
NP_M2_HANDLER(sceNpMatching2ContextStop);
NP_M2_HANDLER(sceNpMatching2ContextStopAsync);
NP_M2_HANDLER(sceNpMatching2SetDefaultRequestOptParam);
NP_M2_HANDLER(sceNpMatching2RegisterContextCallback);
NP_M2_HANDLER(sceNpMatching2RegisterRoomEventCallback);
NP_M2_HANDLER(sceNpMatching2RegisterRoomMessageCallback);
NP_M2_HANDLER(sceNpMatching2RegisterSignalingCallback);
NP_M2_HANDLER(sceNpMatching2RegisterLobbyEventCallback);
NP_M2_HANDLER(sceNpMatching2RegisterLobbyMessageCallback);
NP_M2_HANDLER(sceNpMatching2AbortRequest);
NP_M2_HANDLER(sceNpMatching2SearchLobby);
NP_M2_HANDLER(sceNpMatching2JoinLobby);
NP_M2_HANDLER(sceNpMatching2LeaveLobby);
NP_M2_HANDLER(sceNpMatching2CreateRoom);
NP_M2_HANDLER(sceNpMatching2GetServerIdListLocal);
NP_M2_HANDLER(sceNpMatching2GetServerInfo);
NP_M2_HANDLER(sceNpMatching2GetWorldInfoList);
NP_M2_HANDLER(sceNpMatching2CreateServerContext);
NP_M2_HANDLER(sceNpMatching2DeleteServerContext);
NP_M2_HANDLER(sceNpMatching2SignalingGetPingInfo);
NP_M2_HANDLER(sceNpMatching2SearchRoom);
NP_M2_HANDLER(sceNpMatching2GetEventData);
// Room requests.
NP_M2_HANDLER(sceNpMatching2CreateJoinRoom);
NP_M2_HANDLER(sceNpMatching2JoinRoom);
NP_M2_HANDLER(sceNpMatching2LeaveRoom);
NP_M2_HANDLER(sceNpMatching2KickoutRoomMember);
NP_M2_HANDLER(sceNpMatching2SetRoomDataExternal);
NP_M2_HANDLER(sceNpMatching2SetRoomDataInternal);
NP_M2_HANDLER(sceNpMatching2SendRoomMessage);
// context id, room id, member id, status out, address out, port out
NP_M2_HANDLER(sceNpMatching2SignalingGetConnectionStatus);

// --- The relay client as Matching2 sees it ---
// Tests put their own in place to see the bodies and feed the answers; null
// puts the relay client back.
struct np_m2_relay {
    bool (*connected)();
    uint32_t (*connect)(const char* comm_id);
    uint32_t (*request)(uint8_t type, const void* body, uint32_t len, void (*cb)(void* arg, const relm_msg* msg),
                        void* arg);
    void (*punch)(uint32_t user_id, const uint8_t ip[4], uint16_t port);
};
void np_m2_set_relay(const np_m2_relay* relay);
// The relay client's push handler and tick hook, which Init installs.
void np_m2_on_push(const relm_msg* msg);
void np_m2_tick();

// --- Views for tests and diagnostics ---
struct np_m2_member_view {
    uint16_t member_id;
    char online_id[17];
};
struct np_m2_context_view {
    bool used, started, joined;
    uint64_t room_id;
    uint16_t own_member, owner_member;
    uint8_t max_slots;
    uint32_t flags;
    uint32_t external_count, internal_count, member_count;
    np_m2_member_view members[16];
};
// False for an id outside 1..8.
bool np_m2_context(uint32_t id, np_m2_context_view* out);
// Delayed Established entries in use.
uint32_t np_m2_delayed_count();
