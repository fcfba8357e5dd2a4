#pragma once
// Events in the manner of Win32 events, in one 32-bit word. All-zero is a valid
// auto-reset event that is not signalled. An auto-reset event lets one waiter
// through per set and clears itself as that waiter passes; setting it while it is
// already signalled changes nothing. A manual-reset event lets every waiter
// through until it is reset; a waiter that was already waiting when the event was
// set passes even when a reset follows before it runs.

#include <atomic>
#include <cstdint>

struct host_event {
    std::atomic<uint32_t> state;   // futex word: signalled, sleepers, manual-reset, set counter
};

// (Re)initialises the event; must not race with other uses of it.
void host_event_init(host_event* ev, bool manual_reset, bool initially_set);
void host_event_set(host_event* ev);
void host_event_reset(host_event* ev);
// Waits until the event lets the caller through, at most timeout_us microseconds
// (negative: no limit; 0: only looks). False on timeout.
bool host_event_wait(host_event* ev, int64_t timeout_us);
// host_event_wait for waits whose time a test drives: with a clock source
// installed (host_clock_set_source) the time-out is slept on that source, with
// a look at the event before and after, so a fake clock's time moves by it and
// nothing sleeps for real; with the real clock it is host_event_wait.
bool host_event_wait_on_clock(host_event* ev, int64_t timeout_us);
// True when the event is signalled (a look, not a wait).
bool host_event_is_set(const host_event* ev);

// Building blocks for waits on several objects (runtime/host/host_wait.h).
// A wait begins by reading the set counter; then it tries to pass; before it
// sleeps it marks the word and gets the value to sleep on (false: try again);
// a wait that slept ends with host_event_after_sleep.
uint32_t host_event_wait_begin(const host_event* ev);
bool host_event_try_pass(host_event* ev, uint32_t begin);
bool host_event_prepare_sleep(host_event* ev, uint32_t* sleep_value);
void host_event_after_sleep(host_event* ev);
