#pragma once
// Renderer entry points used by the launcher before the renderer is built.

// Stores the window mode for the window that the renderer creates later.
void rsx_d3d12_backend_set_window_mode(int fullscreen, int hidden);
// The stored mode (tests and the frame clock's start-up message).
int rsx_d3d12_window_fullscreen();
int rsx_d3d12_window_hidden();
