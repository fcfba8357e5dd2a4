#pragma once
// Display buffers and flips: the up to eight buffers the title registers, the
// flip status it polls (0 done, 1 waiting), the flip-pending flag and request
// count that make the frame clock present, and the counters that tie a flip
// marker in the command ring to the walker reaching it and the next flip tick
// completing it.

#include <cstdint>

inline constexpr uint32_t GCM_DISPLAY_BUFFERS = 8;
inline constexpr uint32_t GCM_FLIP_MARKER = 0xFEAD0100;   // | buffer id

// Display buffers (title-facing).
int32_t cellGcmSetDisplayBuffer(uint32_t id, uint32_t offset, uint32_t pitch, uint32_t width, uint32_t height);
uint32_t cellGcmGetCurrentDisplayBufferId();
// Host-facing: whether `offset` is a registered buffer's; the current scan-out
// buffer (1, the non-null outputs filled) or 0 when it is not registered; the
// number of registered buffers.
int32_t cellGcmOffsetIsDisplay(uint32_t offset);
int32_t cellGcm_current_scanout(uint32_t* offset, uint32_t* pitch, uint32_t* width, uint32_t* height);
uint32_t cellGcm_display_buffer_count();
struct gcm_display_buffer {
    uint32_t offset, pitch, width, height;
    bool registered;
};
gcm_display_buffer gcm_display_buffer_at(uint32_t id);

// Flip requests (title-facing; `context` is a guest address of a ring context).
int32_t cellGcmSetFlip(uint32_t context, uint32_t id);
int32_t cellGcmSetFlipCommand(uint32_t id);
int32_t cellGcmSetFlipImmediate(uint32_t id);
int32_t cellGcmSetFlipCommandWithWaitLabel(uint32_t id, uint32_t label_index, uint32_t label_value);
int32_t cellGcmSetPrepareFlip(uint32_t context, uint32_t id);
int32_t _cellGcmSetFlipCommand(uint32_t context, uint32_t id);
int32_t _cellGcmSetFlipCommandWithWaitLabel(uint32_t context, uint32_t id, uint32_t label_index,
                                            uint32_t label_value);
// The common flip request of buffer `id`; `marker` is non-zero when a flip marker
// was written for it. 0 or 0x80210003.
int32_t gcm_flip_request(uint32_t id, uint32_t marker);
// Writes a flip marker for `id` at the context's current word: 1 when written.
uint32_t gcm_flip_into_fifo(uint32_t context, uint32_t id);

// Flip status and timing (title-facing).
int32_t cellGcmResetFlipStatus();
uint32_t cellGcmGetFlipStatus();
int32_t cellGcmSetFlipStatus(uint32_t status);
int32_t cellGcmSetWaitFlip();
int32_t cellGcmSetWaitFlipUnsafe();
uint64_t cellGcmGetLastFlipTime();
uint32_t cellGcmGetVBlankCount();
uint32_t cellGcmGetCurrentField();
int32_t cellGcmSetFlipMode(uint32_t mode);

// The frame clock's ticks and what it and the renderer read.
void cellGcmTickVBlank();
void cellGcmTickFlip();
void cellGcm_request_tick();
uint32_t cellGcm_take_flip_pending();
uint32_t cellGcm_flip_request_count();
int32_t cellGcm_flip_debug(char* buffer, uint32_t size);
// The vblank count (no side effect) and the performance-counter time of the last
// vblank tick, nanoseconds.
uint32_t gcm_vblank_count();
uint64_t gcm_vblank_time_ns();

// Start-up and termination: clears the eight display buffers and their
// registered flags, the current buffer id, the flip status and the vblank count,
// and sets the last flip time (nanoseconds; 0 at termination).
void gcm_display_reset(uint64_t last_flip_ns);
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
// The pump after a completing flip tick: the status becomes 0 unless a flip was
// requested since the tick.
void gcm_flip_done_by_pump();

// The flip counters, for diagnostics and tests.
struct gcm_flip_view {
    uint32_t status;
    uint32_t req_seq, tick_seq;
    uint32_t pending, direct_pending;
    uint32_t request_count;
    uint32_t queued, reached, completed;
    uint32_t current_buffer;
};
gcm_flip_view gcm_flip_view_now();

// The marker writer's share of the counters: a marker written at IO offset `io`
// through `context` is queued; a raced one is taken back.
void gcm_flip_note_marker(uint32_t io, uint32_t context);
void gcm_flip_unnote_marker();
