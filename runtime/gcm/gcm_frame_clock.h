#pragma once
// The frame clock: the thread of the graphics main loop.

// Starts the frame-clock thread.
void frame_clock_start();
