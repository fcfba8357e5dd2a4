#pragma once
// sceNpTrophy without a trophy package or a server: four contexts of 128
// trophy slots each, four handles, and one small JSON file per communication
// ID in a host folder that holds the unlocked trophies and their unlock times.
// The file is read when the title registers its context and rewritten (through
// a temporary file and a rename) on every unlock and when a context or the
// library ends. Names, grades and counts are fixed placeholders.
//
// Any title thread may call; one lock covers the tables and the file, and it is
// let go around the registration's status call (the callback may end the
// library).

#include <cstdint>

inline constexpr uint32_t NP_TROPHY_ERROR_NOT_INITIALIZED = 0x80551601;
inline constexpr uint32_t NP_TROPHY_ERROR_ALREADY_INITIALIZED = 0x80551602;
inline constexpr uint32_t NP_TROPHY_ERROR_INVALID_ARGUMENT = 0x80551603;
inline constexpr uint32_t NP_TROPHY_ERROR_OUT_OF_MEMORY = 0x80551604;   // no free context or handle
inline constexpr uint32_t NP_TROPHY_ERROR_UNKNOWN_CONTEXT = 0x80551605;
inline constexpr uint32_t NP_TROPHY_ERROR_UNKNOWN_HANDLE = 0x80551606;
inline constexpr uint32_t NP_TROPHY_ERROR_CONTEXT_NOT_REGISTERED = 0x80551607;
inline constexpr uint32_t NP_TROPHY_ERROR_ALREADY_UNLOCKED = 0x8055160A;
inline constexpr uint32_t NP_TROPHY_ERROR_ALREADY_REGISTERED = 0x8055160C;
inline constexpr uint32_t NP_TROPHY_ERROR_NO_GUEST_CALLER = 0x805516FF;

inline constexpr uint32_t NP_TROPHY_CONTEXTS = 4;
inline constexpr uint32_t NP_TROPHY_HANDLES = 4;
inline constexpr uint32_t NP_TROPHY_SLOTS = 128;
// The status values of the registration's two callback calls.
inline constexpr uint32_t NP_TROPHY_STATUS_INSTALLED = 3;
inline constexpr uint32_t NP_TROPHY_STATUS_PROCESSING_COMPLETE = 8;
// The longest trophy folder kept.
inline constexpr uint32_t NP_TROPHY_PATH_MAX = 511;
// Sizes of the guest records.
inline constexpr uint32_t NP_TROPHY_GAME_DETAILS_BYTES = 1172;
inline constexpr uint32_t NP_TROPHY_GAME_DATA_BYTES = 20;
inline constexpr uint32_t NP_TROPHY_DETAILS_BYTES = 396;
inline constexpr uint32_t NP_TROPHY_DATA_BYTES = 16;

// Host entry point: the trophy folder, any host folder (at most 511 characters
// are kept; null changes nothing). The title's own row only names a folder
// under the save root.
void np_trophy_set_storage_path(const char* folder);
// Start-up: where the save root comes from (the save-data library's
// PS3_GAMEDATA_ROOT, wired since both libraries share this floor); null or an
// empty answer leaves the default folder.
using np_trophy_root_fn = const char* (*)();
void np_trophy_set_save_root(np_trophy_root_fn fn);
// The trophy folder as decided now (the save root's "trophies" folder unless a
// folder was set), for tests and diagnostics.
void np_trophy_storage_path(char* out, uint32_t size);

#define NP_TROPHY_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

NP_TROPHY_HANDLER(sceNpTrophyInit);
NP_TROPHY_HANDLER(sceNpTrophyTerm);
// context out, communication ID record, signature, options
NP_TROPHY_HANDLER(sceNpTrophyCreateContext);
NP_TROPHY_HANDLER(sceNpTrophyDestroyContext);
// handle out
NP_TROPHY_HANDLER(sceNpTrophyCreateHandle);
NP_TROPHY_HANDLER(sceNpTrophyDestroyHandle);
// context, handle, status callback descriptor, argument, options
NP_TROPHY_HANDLER(sceNpTrophyRegisterContext);
// context, handle, space out (u64), options
NP_TROPHY_HANDLER(sceNpTrophyGetRequiredDiskSpace);
// context, handle, trophy ID, platinum ID out
NP_TROPHY_HANDLER(sceNpTrophyUnlockTrophy);
// context, handle, four flag words out, count out
NP_TROPHY_HANDLER(sceNpTrophyGetTrophyUnlockState);
// context, handle, game details out, game data out
NP_TROPHY_HANDLER(sceNpTrophyGetGameInfo);
// context, handle, trophy ID, trophy details out, trophy data out
NP_TROPHY_HANDLER(sceNpTrophyGetTrophyInfo);
// context, handle, percentage out
NP_TROPHY_HANDLER(sceNpTrophyGetGameProgress);
// guest text of a folder relative to the save root, without "..": 0, or
// 0x80551603 refused (nothing changes); address 0 changes nothing
NP_TROPHY_HANDLER(sceNpTrophySetStoragePath);
