#pragma once
// The replay of a batch into one command list, its composition into the back
// buffer and the Present when gate.present_this_frame asks for it.

#include <cstdint>

// Replays the batch (reason in gate.rf_why), empties it and flips the parity half.
// False when the replay was skipped (the GPU wait gave up or the command list
// could not be opened): the batch is dropped, and the back buffer and the frame
// count stay as they were.
bool render_frame();

// What a replay leaves for the next one and for the composition (marks in
// d3d12_renderer.h) is written here alone: the record replay, the targets and
// the display-depth pass change it through these steps, and read it through
// the view.
struct d3d12_replay_marks;
const d3d12_replay_marks& d3d12_marks_view();
// The main depth buffer's contents changed: cleared, grown, or drawn into with
// depth or stencil writes.
void d3d12_marks_main_depth_changed();
// A display draw bound the main depth buffer; `foreign`: for a depth surface
// other than the display's, so the next display draw finds it scratched.
void d3d12_marks_main_depth_bound(bool foreign);
// A draw went to offscreen colour target `slot` (an off_rt index) at `offset`.
void d3d12_marks_offscreen_drawn(int32_t slot, uint32_t offset);
// The record replay is done with a batch of `records` records.
void d3d12_marks_batch_replayed(uint32_t records);
// The display-depth pass made its views 82 and 83 over the main depth buffer.
void d3d12_marks_display_depth_views_made();

// Shutdown, after the last GPU wait: releases the replay's readback and upload
// buffers, the atlas, and the copies draws read (display depth, depth
// conversion, back buffer).
void d3d12_replay_release_all();
