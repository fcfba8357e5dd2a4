#pragma once
// The title's graphics handlers (vblank, flip, user command) and the pump that
// runs them on a guest thread. The host threads that notice the events only set
// pump bits and signal the pump event; a guest thread entering the firmware
// dispatcher or the sleep calls, or woken in a semaphore wait, runs the pump.

#include <cstdint>

struct host_event;

inline constexpr uint32_t GCM_PUMP_VBLANK = 1;
inline constexpr uint32_t GCM_PUMP_FLIP = 2;
inline constexpr uint32_t GCM_PUMP_FLIP_REQUEST = 4;   // the flip handler's call with 0, deferred

// Title-facing calls: install (0 uninstalls) or keep a handler.
int32_t cellGcmSetVBlankHandler(uint32_t opd);
int32_t cellGcmSetFlipHandler(uint32_t opd);
int32_t cellGcmSetUserHandler(uint32_t opd);
int32_t cellGcmSetSecondVHandler(uint32_t opd);
int32_t cellGcmSetGraphicsHandler(uint64_t handler);
int32_t cellGcmSetQueueHandler(uint64_t handler);
int32_t cellGcmQueueUserCommand(uint32_t command);
int32_t cellGcmSetUserCommand(uint32_t command);

// Sets pump bits and signals the pump event when it exists (flip and vblank ticks).
void gcm_pump_raise(uint32_t bits);
// The pump bits now (diagnostics).
uint32_t gcm_pump_bits();
// A flip request's call of the flip handler with 0: at once on a guest thread;
// from a host thread (the walker's flips on the frame clock) or in handler-thread
// mode it is left to the pump, which runs it before the other handlers.
void gcm_flip_handler_call_now();
// Whether a user-command handler is installed.
bool gcm_user_handler_installed();
// Stores `command` as the pending user command (a newer one replaces it) and
// signals the pump event when it exists.
void gcm_user_command_post(uint32_t command);

// What the pump has done so far.
struct gcm_pump_stats {
    uint64_t entries;      // calls of ppu_gcm_pump
    uint64_t runs;         // pumps that took work
};
gcm_pump_stats gcm_pump_stats_now();

// Tests: no handler, nothing pending, the switches read again. The pump event
// and a started handler thread stay.
void gcm_handlers_reset_for_tests();
