#pragma once
// The window mode of the renderer's window, set by the launcher before the
// renderer creates the window.

// Stores the window mode for the window that the renderer creates later.
void rsx_d3d12_backend_set_window_mode(int fullscreen, int hidden);
// The stored mode (tests and the frame clock's start-up message).
int rsx_d3d12_window_fullscreen();
int rsx_d3d12_window_hidden();
