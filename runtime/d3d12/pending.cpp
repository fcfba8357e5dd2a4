// Stand-ins for the renderer's entry points: start-up succeeds without a window,
// presenting and pumping do nothing, so that the frame clock drains and
// completes flips headless.
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_pending_probe.h"

#include <atomic>

d3d12_pending_calls g_d3d12_pending{};

int rsx_d3d12_backend_init(int, int, const char*)
{
    g_d3d12_pending.inits.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void rsx_d3d12_backend_present()
{
    g_d3d12_pending.presents.fetch_add(1, std::memory_order_relaxed);
}

int rsx_d3d12_backend_pump_messages()
{
    g_d3d12_pending.pumps.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int rsx_d3d12_window_not_responding()
{
    return -1;
}
