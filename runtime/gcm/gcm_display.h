#pragma once
// Display buffers and flips: what start-up, termination and the FIFO walker
// ask of them.

#include <cstdint>

// Start-up and termination: clears the eight display buffers and their
// registered flags, the current buffer id, the flip status and the vblank count,
// and sets the last flip time (nanoseconds; 0 at termination).
void gcm_display_reset(uint64_t last_flip_ns);
// The common flip request of buffer `id`; `marker` is non-zero when a flip marker
// was written for it. 0 or 0x80210003.
int32_t gcm_flip_request(uint32_t id, uint32_t marker);
// The walker reached a flip marker of `buffer`: it becomes current and pending,
// the request count grows, and flips reached follows unless it equals flips queued.
void gcm_flip_marker_reached(uint32_t buffer);
// One more flip reached (unless it already equals flips queued): a marker the
// resync skipped.
void gcm_flip_count_reached();
// Flips reached becomes flips queued (get was lost and moved to put).
void gcm_flips_reached_catch_up();
// The flip-pending flag: taken (read and cleared) only when set.
bool gcm_flip_pending_take();
