// The renderer's window mode, kept until the renderer creates its window.
#include "runtime/d3d12/d3d12_window.h"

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
