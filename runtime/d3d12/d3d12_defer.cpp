// The deferred-release queue: a fixed table in queue order, drained after the
// replay's GPU wait.
#include "runtime/d3d12/d3d12_defer.h"

#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_state.h"

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct defer_entry {
    gpu_object* obj;
    uint64_t due;   // the frame count from which the object may go
};

struct defer_queue {
    defer_entry e[D3D12_DEFER_CAPACITY];
    uint32_t n;
};
defer_queue s_defer;

uint64_t frames_now()
{
    return s_rd.d3d.frame_count.load(std::memory_order_relaxed);
}

} // namespace

bool d3d12_defer_release(gpu_object* obj, uint64_t frame, uint64_t frames_after)
{
    if (!obj)
        return true;
    if (s_defer.n >= D3D12_DEFER_CAPACITY)
        return false;
    s_defer.e[s_defer.n++] = {obj, frame + frames_after};
    return true;
}

uint32_t d3d12_defer_count()
{
    return s_defer.n;
}

uint32_t d3d12_defer_room()
{
    return D3D12_DEFER_CAPACITY - s_defer.n;
}

uint32_t d3d12_defer_drain(bool gpu_finished)
{
    if (!gpu_finished)
        return 0;
    const uint64_t now = frames_now();
    uint32_t kept = 0, released = 0;
    for (uint32_t i = 0; i < s_defer.n; ++i) {
        if (s_defer.e[i].due <= now) {
            s_defer.e[i].obj->release();
            ++released;
        } else {
            s_defer.e[kept++] = s_defer.e[i];
        }
    }
    s_defer.n = kept;
    return released;
}

void d3d12_defer_release_all()
{
    for (uint32_t i = 0; i < s_defer.n; ++i)
        s_defer.e[i].obj->release();
    s_defer.n = 0;
}

namespace {

// Forgets the queued releases (their objects are the tests').
void empty_defer_queue()
{
    s_defer.n = 0;
}

} // namespace

HOST_STATE_UNIT(d3d12_defer, host_floor::renderer, empty_defer_queue);

void d3d12_defer_reset_for_tests()
{
    empty_defer_queue();

}
