#pragma once
// The replay of a batch into one command list, its composition into the back
// buffer and the Present when gate.present_this_frame asks for it.

#include <cstdint>

// Replays the batch (reason in gate.rf_why), empties it and flips the parity half.
// False when the replay was skipped (the GPU wait gave up or the command list
// could not be opened): the batch is dropped, and the back buffer and the frame
// count stay as they were.
bool render_frame();

// Shutdown, after the last GPU wait: releases the replay's readback and upload
// buffers and the atlas.
void d3d12_replay_release_all();
