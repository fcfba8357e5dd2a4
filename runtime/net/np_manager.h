#pragma once
// What Matching2, Signaling and Score ask of the NP manager: its start and
// end, which sceNp2Init and sceNp2Term forward to, and whether NP (and its
// score library) is initialised.

#include <cstdint>

inline constexpr uint32_t NP_ERR_ALREADY_INITIALIZED = 0x8002AA02;

// sceNpInit and sceNpTerm: 0 or the manager's error.
int32_t np_manager_init(uint32_t pool_size, uint32_t pool);
int32_t np_manager_term();
bool np_is_initialized();
// Both the NP manager and the score library are initialised.
bool np_score_is_initialized();
