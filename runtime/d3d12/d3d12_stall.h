#pragma once
// The stall watch: with RSX_STALL_DBG a thread reports a stuck frame-clock
// thread. Every half second it reads the frame-clock thread's last stage and
// heartbeat (d3d12_stall_mark) and the guest's flip count; it prints a status
// line every five seconds, the frame-clock thread's stack once per stage that
// stays longer than RSX_STALL_DBG seconds, and every thread's stack once when
// the title stops flipping for ten seconds. Stacks are taken by signalling
// the thread, which captures its own return addresses.

#include <cstdint>

// Start-up: watches the calling (frame-clock) thread when RSX_STALL_DBG is on.
void d3d12_stall_watch_start();

// One wake-up of the watch at the host clock's current time; the watch thread
// runs it every 500 ms. The tests run it by hand on the fake clock.
void d3d12_stall_watch_step();
// The thread whose stack the heartbeat report shows (host_thread_current_id);
// start-up sets the caller of d3d12_stall_watch_start.
void d3d12_stall_watch_set_frame_thread(uint64_t tid);
// Whether the watch thread runs.
bool d3d12_stall_watch_running();
