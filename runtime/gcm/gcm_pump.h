#pragma once
// The graphics runtime's guest handler pump and reference word: what the PPU
// core, the accessors and the kernel's waits ask of it.

#include <cstdint>

struct host_event;

// Runs the title's pending vblank, flip and user-command handlers on the calling
// guest thread (the firmware-import dispatcher and the system-call front end).
void ppu_gcm_pump();
// Returns the pump event of blocked semaphore waits (null when there is none) and
// stores in *pump the function a waiter runs when the event fires.
host_event* ppu_gcm_wait_pump(void (**pump)());
// Publishes the next completed fence value into the reference word before a
// guest read of it.
void cellGcm_ref_on_poll();
// Fence publications of the reference word so far.
uint64_t gcm_ref_publications();
