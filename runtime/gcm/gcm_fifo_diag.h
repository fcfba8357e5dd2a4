#pragma once
// FIFO diagnostics: dumps around get, the drain profile and the flip watchdog.

#include <cstdint>

// Logs the words around IO offset `get` (the trace and branch rings).
void gcm_fifo_dump_around(uint32_t get, const char* why);
// True when a word-level diagnostic switch is on (zero words are then handled
// one at a time and no run takes the fast path).
bool gcm_fifo_word_diag();
// The prints at the start of a drain, with put read.
void gcm_fifo_diag_drain_start(uint32_t put);
// Starts the flip watchdog when its switch asks for it and it is not running.
void gcm_flip_watchdog_arm();
// The drain profile (RSX_PROF): one drain's nanoseconds waited for the lock and
// spent draining, and its stop reason (gcm_fifo_stop's order; 5 and above count
// as "other").
inline constexpr uint32_t GCM_PROF_STOPS = 6;   // caught-up, flip, parked, sema, report, other
void gcm_fifo_prof_note(uint64_t lock_wait_ns, uint64_t drain_ns, int stop_reason);
// Hands over the profile since the last call (drain, lock-wait and gap seconds,
// the drains, the six stop counts; any output may be null) and zeroes it.
void cellGcm_prof_take(double* drain_s, double* lock_s, double* gap_s, int32_t* drains, uint32_t* stops);
void gcm_fifo_prof_reset_for_tests();
