#pragma once
// The renderer's one queue of deferred releases: graphics objects that the
// command list being recorded, or work the GPU may not have finished, may still
// use. Each waits with the frame (d3d.frame_count) of the last command list
// that used it and goes only after a GPU wait that succeeded once that list was
// submitted: the replay drains the queue right after its own wait, with the
// wait's result, and a failed wait releases nothing. Frame-clock thread only.

#include <cstdint>

struct gpu_object;

inline constexpr uint32_t D3D12_DEFER_CAPACITY = 1024;

// Queues `obj` (null is ignored: true), last used by the command list of the
// replay whose d3d.frame_count was `frame`; it goes at the first drain after
// a successful wait in a replay at frame + `frames_after` or later (1: the next
// replay's; the texture cache keeps its replaced objects for 6). False when the
// queue is full: nothing is queued and the caller still owns the object.
bool d3d12_defer_release(gpu_object* obj, uint64_t frame, uint64_t frames_after = 1);
// Entries queued, and room left.
uint32_t d3d12_defer_count();
uint32_t d3d12_defer_room();
// After the replay's GPU wait, with its result: when the GPU finished, releases
// every entry that is due at the current frame, keeping the others in their
// order; when it did not, releases nothing. Returns the number released.
uint32_t d3d12_defer_drain(bool gpu_finished);
// Shutdown, after the last GPU wait: releases every entry.
void d3d12_defer_release_all();

// Forgets every entry without releasing it (tests release their own devices).
void d3d12_defer_reset_for_tests();
