#pragma once
// The renderer's window: its mode (set by the launcher before the renderer
// starts), its creation on a message thread of its own (RT_WINDOW_THREAD=0: on
// the frame-clock thread), the window procedure, and the pump through which the
// frame-clock thread learns that the window is closing.

#include "runtime/host/gpu/gpu_window.h"

#include <cstdint>

// The private message that asks the window's own thread to destroy it.
inline constexpr uint32_t WND_MSG_DESTROY = gpu_wm_app + 0x31;

// Stores the window mode for the window that the renderer creates later.
void rsx_d3d12_backend_set_window_mode(int fullscreen, int hidden);
// The stored mode; hidden is also 1 once the window turned out offscreen
// because no X display could be opened.
int rsx_d3d12_window_fullscreen();
int rsx_d3d12_window_hidden();
// Composes the offscreen colour target at this RSX offset in the next replay
// (2: the target drawn last); the launcher's title port asks for it.
void rsx_d3d12_composite_from_offscreen(uint32_t offset);

// Start-up: creates the window on its own message thread when RT_WINDOW_THREAD
// is on (and that works), else on the calling thread. Null when no window.
gpu_window* d3d12_window_setup(uint32_t width, uint32_t height, const char* title);
// Creates the window on the calling thread (class "corvane_d3d12", title or
// "corvane (D3D12)"); null when it cannot be made.
gpu_window* create_window_here(uint32_t width, uint32_t height, const char* title);
// The window procedure: close, Escape, other keys, destroy, WND_MSG_DESTROY.
uint64_t d3d12_wndproc(const gpu_window_msg& msg);
// 1 while the window is on its own thread, 0 on the frame-clock thread, -1 unread.
int d3d12_window_thread_on();
// Shutdown: asks the window thread to destroy the window (or destroys it here),
// waits a moment for the thread to end, and frees the handle.
void d3d12_window_teardown(gpu_window* window);
