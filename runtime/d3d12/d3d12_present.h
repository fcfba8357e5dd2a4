#pragma once
// When a batch is replayed and whether it presents (the present gate and the
// flip-mark hook), and the fence waits that pace the GPU.

#include <cstdint>

// Replays the batch (render_frame) for `why` (into gate.rf_why), ending with a
// Present when `present` is nonzero; gate.present_this_frame is 1 again afterwards.
// False when the replay was skipped (render_frame).
bool d3d12_replay(const char* why, int present);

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
