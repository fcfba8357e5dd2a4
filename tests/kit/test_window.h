#pragma once
// The message pump of a test renderer's own window.

#include "runtime/host/gpu/gpu_window.h"

// Handles every waiting message of `w` (none when null); a destroy or quit
// sets *closed. Answers the frame clock's pump: 1 once closed, else 0.
inline int kit_window_pump(gpu_window* w, bool* closed)
{
    gpu_window_msg m;
    while (w && gpu_window_peek_message(w, &m)) {
        if (m.message == gpu_wm_destroy || m.message == gpu_wm_quit)
            *closed = true;
        else
            gpu_window_default_proc(m);
    }
    return *closed ? 1 : 0;
}
