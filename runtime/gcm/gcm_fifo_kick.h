#pragma once
// The FIFO kick, the ring recycler and segments: what the walker, the fence
// publication and the flip-marker writer ask of them.

#include <cstdint>

struct host_event;

// The kick event, made on first use (also a plain firmware handler).
host_event* cellGcm_fifo_kick_event();
// The frame clock's wait between ticks: at most `ms` milliseconds, ended early by
// a kick; with vblanks paced by the frame-rate patch it ticks when they are due.
void cellGcm_fifo_kick_wait(uint32_t ms);
// The default ring callback's body (the guest thread whose writer ran out of
// room): wraps the ring to its begin once the walker has come round, or moves a
// segmented default ring on to its next segment.
void cellGcm_fifo_recycle(uint32_t ctx_ea);

// True while the ring recycler waits for the walker to come round.
bool gcm_ring_recycler_waiting();
// Wakes the frame clock so that it drains at once.
void gcm_fifo_kick_signal();
// Segment mode: moves the context at `context` on to its next segment.
void gcm_fifo_next_segment(uint32_t context);
