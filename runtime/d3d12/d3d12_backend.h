#pragma once
// The renderer's entry points that the frame clock drives, on its own thread,
// and the table through which the launcher reaches them.

#include <cstdint>

// What the launcher drives of the renderer beside the back-end table that
// start-up installs: the window's mode (before start-up), the start-up, the
// frame clock's present and message pump, the window's state for the
// watchdog and the start-up line, and the title port's composition request.
struct rsx_d3d12_frontend {
    void (*set_window_mode)(int fullscreen, int hidden);
    int (*init)(int width, int height, const char* title);
    void (*present)();
    int (*pump_messages)();
    int (*window_not_responding)();
    int (*window_hidden)();
    void (*composite_from_offscreen)(uint32_t offset);
};
// The launcher's way into the renderer: its front-end table.
const rsx_d3d12_frontend& rsx_d3d12_frontend_get();

// Creates the window and device and installs the renderer's back-end table;
// 0 on success, -1 on failure. `title` may be null.
int rsx_d3d12_backend_init(int width, int height, const char* title);
// Waits for the GPU, releases what start-up created, gets rid of the window and
// uninstalls the table; only after a successful start-up. Nothing calls it.
void rsx_d3d12_backend_shutdown();
// Replays the recorded frame and presents it.
void rsx_d3d12_backend_present();
// Processes the window's pending messages: 0 while it is open, nonzero once it
// has closed.
int rsx_d3d12_backend_pump_messages();
// Whether the window answers: 1 not responding, 0 responding, -1 no window.
int rsx_d3d12_window_not_responding();
