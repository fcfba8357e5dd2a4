#pragma once
// The replay of a batch into one command list, its composition into the back
// buffer and the Present when gate.present_this_frame asks for it.

#include <cstdint>

// Replays the batch (reason in gate.rf_why), empties it and flips the parity half.
void render_frame();

// Shutdown, after the last GPU wait: releases the replay's readback and upload
// buffers and the atlas.
void d3d12_replay_release_all();
