#pragma once
// The stall watch: with RSX_STALL_DBG a thread reports a stuck frame-clock thread.

// Start-up: watches the calling (frame-clock) thread when RSX_STALL_DBG is on.
void d3d12_stall_watch_start();
