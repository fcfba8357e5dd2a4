#pragma once
// The shader code's deferred release: objects that a recorded draw or the GPU
// may still use (replaced default pipelines, evicted pipelines) are held until
// the batch they were dropped in has been replayed and a GPU wait has
// succeeded since. Each holds one reference and the renderer's frame count at
// the drop.

#include <cstdint>

struct gpu_object;

inline constexpr uint32_t RSX_DEFER_SLOTS = 256;

// Takes over one reference of obj (null: nothing).
void rsx_defer_release(gpu_object* obj);
// The renderer's GPU wait succeeded: releases what was dropped before the
// current frame count.
void rsx_defer_gpu_idle();
// When something dropped before the current frame count is held, waits for
// the GPU (rsx_gpu().wait_for_gpu) and, when that succeeded, releases it.
void rsx_defer_collect();
// Objects held.
uint32_t rsx_defer_count();

// After the renderer's last GPU wait (its shutdown): releases everything.
void rsx_defer_release_all();
