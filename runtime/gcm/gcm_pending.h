#pragma once
// GCM services used before the graphics runtime is built (see pending.cpp).

#include <atomic>
#include <cstdint>

// Publishes the next completed fence value into the reference word before a
// guest read of it.
void cellGcm_ref_on_poll();

// How often the stand-in was called (tests).
extern std::atomic<uint32_t> g_gcm_pending_ref_polls;

// --- Guest graphics handler pump (used by the firmware-import dispatcher and
// the system-call front end) ---
// Runs the title's pending vblank, flip and user-command handlers on the calling
// guest thread. Stand-in: no handler is ever pending.
void ppu_gcm_pump();
// How often the pump stand-in was called (tests).
extern std::atomic<uint32_t> g_gcm_pending_pumps;
