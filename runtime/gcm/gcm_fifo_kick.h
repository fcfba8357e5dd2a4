#pragma once
// The FIFO kick and the ring recycler: what the walker and the fence
// publication ask of them.

// True while the ring recycler waits for the walker to come round.
bool gcm_ring_recycler_waiting();
// Wakes the frame clock so that it drains at once.
void gcm_fifo_kick_signal();
