#pragma once
// The FIFO kick and the ring recycler: what the walker asks of them.

// True while the ring recycler waits for the walker to come round.
bool gcm_ring_recycler_waiting();
