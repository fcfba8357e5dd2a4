#pragma once
// Pictures the replay saves for diagnosis: one offscreen target as
// "rt_save.bmp" (RTT_SAVERT) and screenshots of the back buffer (RSX_SHOT and
// its companions). Frame-clock thread only.

#include <cstdint>

// After the batch was emptied: queues the copy of the RTT_SAVERT target.
void d3d12_rtt_savert_copy();
// After execution: writes rt_save.bmp when a copy waits (`gpu_idle`: the dump
// of this replay already waited for the GPU).
void d3d12_rtt_savert_write(bool gpu_idle);
// After execution: the screenshots due for back buffer `back_buffer_index`
// after a batch of `records`.
void d3d12_screenshots(uint32_t back_buffer_index, uint32_t records);
// Shutdown, after the last GPU wait: releases the RTT_SAVERT readback buffer.
void d3d12_shots_release_all();
