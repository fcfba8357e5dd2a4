#pragma once
// The NP manager: who the player is and whether the console is signed in. The
// player is the relay client's online ID, signed in means the relay service is
// configured (PS3_NET_ONLINE and RELM_SERVER), the account is a fixed adult
// account in the US region with English as its language, and the manager's
// GUI and social calls answer as an offline service. Answers that the platform
// delivers later are queued for the title's next sysutil pump.

#include <cstdint>

inline constexpr uint32_t SCE_NP_ERROR_NOT_INITIALIZED = 0x8002aa01;
inline constexpr uint32_t SCE_NP_ERROR_ALREADY_INITIALIZED = 0x8002aa02;
inline constexpr uint32_t NP_ERR_ALREADY_INITIALIZED = SCE_NP_ERROR_ALREADY_INITIALIZED;
inline constexpr uint32_t SCE_NP_ERROR_INVALID_ARGUMENT = 0x8002aa03;
inline constexpr uint32_t SCE_NP_ERROR_NO_BLOCK_LIST = 0x8002aa06;
inline constexpr uint32_t SCE_NP_ERROR_MESSAGE_UNAVAILABLE = 0x8002aa07;
inline constexpr uint32_t SCE_NP_ERROR_ID_NOT_FOUND = 0x8002aa08;
inline constexpr uint32_t SCE_NP_ERROR_NO_TICKET = 0x8002aa0a;
inline constexpr uint32_t SCE_NP_ERROR_OFFLINE = 0x8002aa0c;
inline constexpr uint32_t SCE_NP_ERROR_INVALID_TICKET_REQUEST = 0x8002a015;
inline constexpr uint32_t SCE_NP_SCORE_ERROR_ALREADY_INITIALIZED = 0x8002a101;
inline constexpr uint32_t SCE_NP_SCORE_ERROR_NOT_INITIALIZED = 0x8002a102;
inline constexpr uint32_t SCE_NP_BASIC_ERROR_NOT_INITIALIZED = 0x8002a662;
inline constexpr uint32_t SCE_NP_BASIC_ERROR_PRESENCE_UNAVAILABLE = 0x8002a663;
inline constexpr uint32_t SCE_NP_BASIC_ERROR_INVALID_ARGUMENT = 0x8002a665;
inline constexpr uint32_t SCE_NP_BASIC_ERROR_NO_EVENT = 0x8002a66a;
inline constexpr uint32_t SCE_NP_BASIC_ERROR_DESCRIPTION_TOO_LONG = 0x8002a66b;
inline constexpr uint32_t SCE_NP_BASIC_ERROR_HISTORY_UNAVAILABLE = 0x8002a678;
inline constexpr uint32_t SCE_NP_FRIENDLIST_ERROR_NOT_INITIALIZED = 0x8002ab21;
inline constexpr uint32_t SCE_NP_FRIENDLIST_ERROR_NO_DIALOG = 0x8002ab26;
inline constexpr uint32_t SCE_NP_FRIENDLIST_ERROR_INVALID_ARGUMENT = 0x8002ab28;
inline constexpr uint32_t SCE_NP_PROFILE_ERROR_NOT_INITIALIZED = 0x8002ab41;
inline constexpr uint32_t SCE_NP_PROFILE_ERROR_NO_DIALOG = 0x8002ab46;
inline constexpr uint32_t SCE_NP_PROFILE_ERROR_INVALID_ARGUMENT = 0x8002ab48;
inline constexpr uint32_t SCE_NP_CUSTOM_MENU_ERROR_NOT_INITIALIZED = 0x80023b02;
inline constexpr uint32_t SCE_NP_CUSTOM_MENU_ERROR_NO_MENU = 0x80023b04;
inline constexpr uint32_t SCE_NP_CUSTOM_MENU_ERROR_INVALID_ARGUMENT = 0x80023b09;
inline constexpr uint32_t SCE_NP_CUSTOM_MENU_ERROR_NO_ACTIONS = 0x80023b0b;

// The manager callback's events.
inline constexpr uint32_t NP_MANAGER_EVENT_ONLINE = 3;
inline constexpr uint32_t NP_MANAGER_EVENT_GOT_TICKET = 255;

// Guest record sizes.
inline constexpr uint32_t NP_ID_SIZE = 36;
inline constexpr uint32_t NP_ONLINE_ID_SIZE = 20;
inline constexpr uint32_t NP_ONLINE_NAME_SIZE = 48;
inline constexpr uint32_t NP_USER_PROFILE_SIZE = 212;
// The longest fake user name, its terminating zero excluded.
inline constexpr uint32_t NP_FAKE_USERNAME_MAX = 16;
// Microseconds from the start of year 1 to 1970.
inline constexpr uint64_t NP_TICKS_AT_1970 = 62135596800000000ull;

// sceNpInit and sceNpTerm as Matching2's sceNp2Init and sceNp2Term forward to
// them: 0 or the manager's error.
int32_t np_manager_init(uint32_t pool_size, uint32_t pool);
int32_t np_manager_term();
// The NP manager is initialised (sceNpInit).
bool np_is_initialized();
// Both the NP manager and the score library are initialised.
bool np_score_is_initialized();
// Sets the fake user name, cut to 16 characters (null: unchanged).
void np_set_fake_username(const char* name);

// --- Plain handlers of the firmware table (r3.. as 64-bit values) ---
#define NP_MANAGER_FN(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, \
                  uint64_t r10)
NP_MANAGER_FN(sceNpInit);                            // pool size, pool
NP_MANAGER_FN(sceNpTerm);
NP_MANAGER_FN(sceNpSetFakeUsername);                 // text
NP_MANAGER_FN(sceNpManagerGetStatus);                // status out
NP_MANAGER_FN(sceNpManagerRegisterCallback);         // callback, argument
NP_MANAGER_FN(sceNpManagerUnregisterCallback);
NP_MANAGER_FN(sceNpManagerGetNpId);                  // NP ID out
NP_MANAGER_FN(sceNpGetNpId);                         // user, NP ID out
NP_MANAGER_FN(sceNpManagerGetOnlineId);              // online ID out
NP_MANAGER_FN(sceNpGetOnlineId);                     // user, online ID out
NP_MANAGER_FN(sceNpManagerGetOnlineName);            // name out
NP_MANAGER_FN(sceNpGetOnlineName);                   // user, name out
NP_MANAGER_FN(sceNpGetUserProfile);                  // user, profile out
NP_MANAGER_FN(sceNpGetAccountRegion);                // user, region out
NP_MANAGER_FN(sceNpManagerGetAccountRegion);         // country code out, language out
NP_MANAGER_FN(sceNpGetAccountAge);                   // user, age out
NP_MANAGER_FN(sceNpManagerGetAccountAge);            // age out
NP_MANAGER_FN(sceNpGetMyLanguages);                  // three languages out
NP_MANAGER_FN(sceNpManagerGetContentRatingFlag);     // restricted out, age out
NP_MANAGER_FN(sceNpManagerGetChatRestrictionFlag);   // restricted out
NP_MANAGER_FN(sceNpManagerRequestTicket2);           // NP ID, version, service ID, cookie, cookie size, ...
NP_MANAGER_FN(sceNpManagerGetTicket);                // buffer, size out
NP_MANAGER_FN(sceNpManagerGetTicketParam);           // parameter id, parameter out
NP_MANAGER_FN(sceNpManagerGetNetworkTime);           // 64-bit tick out
NP_MANAGER_FN(sceNpScoreInit);
NP_MANAGER_FN(sceNpScoreTerm);
// The GUI and social calls of the manager.
NP_MANAGER_FN(sceNpFriendlist);                      // mode, argument, container
NP_MANAGER_FN(sceNpFriendlistAbortGui);
NP_MANAGER_FN(sceNpProfileCallGui);                  // NP ID, mode, argument, options
NP_MANAGER_FN(sceNpProfileAbortGui);
NP_MANAGER_FN(sceNpCustomMenuRegisterActions);       // menu, handler, argument, options
NP_MANAGER_FN(sceNpCustomMenuActionSetActivation);   // array, options
NP_MANAGER_FN(sceNpBasicAddPlayersHistory);          // NP ID, description
NP_MANAGER_FN(sceNpBasicGetBlockListEntry);          // index, NP ID out
#undef NP_MANAGER_FN
