// Stand-in for the renderer's window-mode setting: the renderer is not built
// yet, so the mode is only kept for it.
#include "runtime/d3d12/d3d12_pending.h"

namespace {
struct window_mode {
    int fullscreen;
    int hidden;
};
window_mode s_mode;
} // namespace

void rsx_d3d12_backend_set_window_mode(int fullscreen, int hidden)
{
    s_mode.fullscreen = fullscreen;
    s_mode.hidden = hidden;
}

int rsx_d3d12_window_fullscreen()
{
    return s_mode.fullscreen;
}

int rsx_d3d12_window_hidden()
{
    return s_mode.hidden;
}
