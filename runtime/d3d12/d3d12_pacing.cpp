// The fence waits that pace the GPU: the full wait at the start of every
// replay and the wait for the next back buffer's previous use at its end, and
// the performance-counter clock of the renderer. A wait that gives up says so:
// the GPU may still read what the last replay used, so the caller must not
// reset or reuse it (it reports the stall and skips the frame).
#include "runtime/d3d12/d3d12_present.h"

#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ps3_exit_trace.h"

#include <cstdio>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

constexpr int WAIT_STEPS = 3;   // wait_for_gpu reports at 2, 4 and 6 s, then gives up

struct pacing_state {
    uint32_t step_ms = D3D12_FENCE_WAIT_STEP_MS;
};
pacing_state s_pace;

void forget_pacing()
{
    s_pace = pacing_state{};
}

// Waits one step for the fence to reach v. The event may carry a set from an
// earlier wait that gave up (its value completed later), so a pass counts only
// when the fence really reached v.
bool fence_reached_within_step(uint64_t v)
{
    d3d12_renderer& rd = s_rd;
    gpu_fence* f = rd.d3d.fence;
    host_event_reset(&rd.d3d.fence_event);
    if (gpu_failed(f->set_event_on_completion(v, &rd.d3d.fence_event)))
        return f->get_completed_value() >= v;
    const int64_t step_us = int64_t(s_pace.step_ms) * 1000;
    while (host_event_wait(&rd.d3d.fence_event, step_us)) {
        if (f->get_completed_value() >= v)
            return true;
    }
    return f->get_completed_value() >= v;
}

gpu_result removed_reason()
{
    d3d12_renderer& rd = s_rd;
    return rd.d3d.device ? rd.d3d.device->get_device_removed_reason() : gpu_ok;
}

} // namespace

HOST_STATE_UNIT(d3d12_pacing, host_floor::renderer, forget_pacing);

bool wait_for_gpu()
{
    d3d12_renderer& rd = s_rd;
    if (!rd.d3d.queue || !rd.d3d.fence)
        return true;   // no device: nothing was submitted
    const uint32_t fi = rd.d3d.frame_index & 1;
    const uint64_t v = ++rd.d3d.fence_values[fi];
    rd.d3d.queue->signal(rd.d3d.fence, v);
    if (rd.d3d.fence->get_completed_value() >= v)
        return true;
    for (int step = 1; step <= WAIT_STEPS; ++step) {
        if (fence_reached_within_step(v))
            return true;
        const gpu_result removed = removed_reason();
        host_log(d3d12_log_out, "wait_for_gpu STUCK %ds: want %llu got %llu removed=0x%08lX\n", 2 * step,
                 static_cast<unsigned long long>(v),
                 static_cast<unsigned long long>(rd.d3d.fence->get_completed_value()),
                 static_cast<unsigned long>(static_cast<uint32_t>(removed)));
        host_log_flush(host_log_stream::out);
        if (removed != gpu_ok) {
            ps3_exit_trace("D3D12 device removed reason=0x%08lX (wait_for_gpu)",
                           static_cast<unsigned long>(static_cast<uint32_t>(removed)));
            return false;
        }
    }
    return false;
}

bool move_to_next_frame()
{
    d3d12_renderer& rd = s_rd;
    if (!rd.d3d.queue || !rd.d3d.fence || !rd.d3d.swap_chain)
        return true;
    const uint64_t v = rd.d3d.fence_values[rd.d3d.frame_index & 1];
    rd.d3d.queue->signal(rd.d3d.fence, v);
    rd.d3d.frame_index = rd.d3d.swap_chain->get_current_back_buffer_index() & 1;
    const uint64_t want = rd.d3d.fence_values[rd.d3d.frame_index];
    bool ok = true;
    if (rd.d3d.fence->get_completed_value() < want && !fence_reached_within_step(want)) {
        host_log(d3d12_log, "FENCE STUCK 2s: want %llu got %llu removed=0x%08lX\n",
                 static_cast<unsigned long long>(want),
                 static_cast<unsigned long long>(rd.d3d.fence->get_completed_value()),
                 static_cast<unsigned long>(static_cast<uint32_t>(removed_reason())));
        ok = false;
    }
    rd.d3d.fence_values[rd.d3d.frame_index] = v + 1;
    return ok;
}

double perf_now()
{
    return static_cast<double>(host_clock_ns()) / 1e9;
}

void d3d12_fence_wait_step_ms(uint32_t ms)
{
    s_pace.step_ms = ms;
}
