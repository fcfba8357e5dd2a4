#pragma once
// The EULA dialog: whether the player accepted the online terms. The answer is
// decided when the title asks and delivered at its next sysutil pump, as the
// platform delivers it after its dialog; one request can be pending at a time.

#include <cstdint>

inline constexpr uint32_t SCE_NP_EULA_ERROR_FETCH = 0x8002e500;
inline constexpr uint32_t SCE_NP_EULA_ERROR_INVALID_ARGUMENT = 0x8002e501;
inline constexpr uint32_t SCE_NP_EULA_ERROR_NOT_PENDING = 0x8002e502;
inline constexpr uint32_t SCE_NP_EULA_ERROR_BUSY = 0x8002e503;

// The status the callback receives.
inline constexpr uint32_t NP_EULA_STATUS_ACCEPTED = 2;
inline constexpr uint32_t NP_EULA_STATUS_ABORTED = 4;
inline constexpr uint32_t NP_EULA_STATUS_ERROR = 5;

// The pending request, for tests and diagnostics: kind 0 none, 1 status check, 2 show.
struct np_eula_view {
    uint32_t kind, status, error, accepted, callback, arg;
};
np_eula_view np_eula_pending();

// ps3_np_eula_tick (np_online.h) hands a pending answer to the guest-call queue.

// --- Plain handlers of the firmware table (r3.. as 64-bit values) ---
// communication ID, a 32-bit value, a 64-bit value, callback, argument
uint64_t sceNpEulaCheckEulaStatus(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t, uint64_t,
                                  uint64_t);
// communication ID, a 64-bit value, callback, argument
uint64_t sceNpEulaShowCurrentEula(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t, uint64_t, uint64_t,
                                  uint64_t);
uint64_t sceNpEulaAbort(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
// Always 1 (accepted).
uint64_t cellSysutilNpEulaCheck(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
