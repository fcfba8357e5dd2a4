#pragma once
// NP Basic: friends, presence, messages and invitations, answered as an empty
// service that cannot publish or send. Its calls count as initialised when
// either NP Basic or the NP manager is. The result codes are the NP manager's
// (np_manager.h).

#include <cstdint>

// The three values of the last sceNpBasicRegisterHandler, kept and never used.
struct np_basic_handler_view {
    uint32_t context, handler, arg;
};
np_basic_handler_view np_basic_handler();

// --- Plain handlers of the firmware table (r3.. as 64-bit values) ---
#define NP_BASIC_FN(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, \
                  uint64_t r10)
NP_BASIC_FN(sceNpBasicInit);                              // pool, pool size
NP_BASIC_FN(sceNpBasicTerm);
NP_BASIC_FN(sceNpBasicGetEvent);
NP_BASIC_FN(sceNpBasicRegisterHandler);                   // context, handler, argument
NP_BASIC_FN(sceNpBasicUnregisterHandler);
NP_BASIC_FN(sceNpBasicGetFriendListEntryCount);           // count out
NP_BASIC_FN(sceNpBasicGetBlockListEntryCount);            // count out
NP_BASIC_FN(sceNpBasicGetPlayersHistoryEntryCount);       // options, count out
NP_BASIC_FN(sceNpBasicGetFriendListEntry);
NP_BASIC_FN(sceNpBasicGetFriendPresence);
NP_BASIC_FN(sceNpBasicSetPresence);                       // data, size
NP_BASIC_FN(sceNpBasicSetPresenceDetails);                // details, options
NP_BASIC_FN(sceNpBasicSendMessage);                       // to, ...
NP_BASIC_FN(sceNpBasicSendMessageAttachment);             // to, subject, ...
NP_BASIC_FN(sceNpBasicSendInGameInvitation);              // to, ...
NP_BASIC_FN(sceNpBasicRecvInGameInvitation);              // ..., ..., count out
NP_BASIC_FN(sceNpBasicAddBlockListEntry);                 // NP ID
NP_BASIC_FN(sceNpBasicAddPlayersHistoryAsync);            // ..., ..., ..., request id out
NP_BASIC_FN(sceNpBasicRegisterContextSensitiveHandler);
#undef NP_BASIC_FN
