#pragma once
// The replay of a batch into one command list, its composition into the back
// buffer and the Present when s_present_this_frame asks for it.

#include <cstdint>

// Replays the batch (reason in s_rf_why), empties it and flips the parity half.
void render_frame();

// What the replay leaves for the reports and screenshots that follow it: whether
// this replay kept the display's old picture instead of clearing it, the start
// of the replay in seconds (PERF), and the frames presented while RSX_PROF is on
// (the profile report reads and resets it).
extern uint8_t s_shot_kept;
extern double s_rf_t0;
extern uint32_t s_prof_presents;

// Shutdown, after the last GPU wait: releases the replay's readback and upload
// buffers and the atlas.
void d3d12_replay_release_all();
void d3d12_replay_reset_for_tests();
