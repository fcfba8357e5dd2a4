#pragma once
// The replay of a batch into one command list, its composition into the back
// buffer and the Present when s_present_this_frame asks for it.

// Replays the batch (reason in s_rf_why), empties it and flips the parity half.
void render_frame();
void d3d12_replay_reset_for_tests();
