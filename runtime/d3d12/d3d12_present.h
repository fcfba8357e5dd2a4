#pragma once
// When a batch is replayed and whether it presents (the present gate and the
// flip-mark hook), and the fence waits that pace the GPU.

#include <cstdint>

// Replays the batch (render_frame) for `why` (into gate.rf_why), ending with a
// Present when `present` is nonzero; gate.present_this_frame is 1 again afterwards.
// False when the replay was skipped (render_frame).
bool d3d12_replay(const char* why, int present);

// The frame gate (gate in d3d12_renderer.h) is written here alone: the others
// read it through the view and change it through the steps of the frame's
// life below.
struct d3d12_frame_gate;
const d3d12_frame_gate& d3d12_gate_view();
// An early replay of a full batch, which does not present; after display
// draws the back buffer holds the start of this frame and the next replay
// draws on into it. False when the replay was skipped.
bool d3d12_gate_replay_early(bool display);
// A colour clear of the display: counted; hands back the flag that the next
// replay keeps the display picture, which the clear takes away.
uint8_t d3d12_gate_note_display_clear();
// A display clear at flip-request count `flip` takes a frame boundary.
void d3d12_gate_mark_clear_boundary(uint32_t flip);
// The frame ends at a display clear's boundary: with a ready back end the batch
// is replayed and presented (keeping the display picture as `keep` says), and
// the flip counts as presented when the replay ran.
void d3d12_gate_end_frame_at_clear(uint8_t keep);
// A present slot call takes the display-clear boundaries since the last one.
uint32_t d3d12_gate_take_clears_since_present();
// The replay's set-up is done: the display colour clears so far are its own.
void d3d12_gate_replay_set_up();
// The display surface the replay saves for a later keep (0: none).
void d3d12_gate_note_keep_surface(uint32_t surface);
// The replay bound the back buffer; `display`: the batch draws to the display,
// so the next replay may keep its picture.
void d3d12_gate_back_buffer_bound(bool display);
// The next replay composes offscreen target `offset` into the back buffer; the
// replay takes the request (0: none).
void d3d12_gate_request_composite(uint32_t offset);
uint32_t d3d12_gate_take_composite_request();

// The present gate is rsx_d3d12_backend_present (d3d12_backend.h).
// The flip-mark hook: the FIFO walker passed a flip marker with at least 64 KiB
// queued behind it; `markers_before` counts the markers this drain passed before.
void d3d12_flip_passed(uint32_t markers_before);
// Waits until the GPU has finished all submitted work (reports a stall every
// 2 s, gives up after 6 s). False when the GPU did not finish.
bool wait_for_gpu();
// At the end of every replay: advance to the next back buffer and wait for its
// previous use. False when that wait timed out.
bool move_to_next_frame();
// Seconds of the performance counter.
double perf_now();

// The fence waits' step: a stall is reported after each step, three steps
// before wait_for_gpu gives up, one for move_to_next_frame. Tests shorten it.
inline constexpr uint32_t D3D12_FENCE_WAIT_STEP_MS = 2000;
void d3d12_fence_wait_step_ms(uint32_t ms);
