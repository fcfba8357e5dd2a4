// The shader code's deferred release of GPU objects.
#include "runtime/rsx_shaders/rsx_shader_defer.h"

#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_state.h"
#include "runtime/rsx_shaders/rsx_gpu_context.h"
#include "runtime/rsx_shaders/rsx_shaders_log.h"

namespace {

struct deferred {
    gpu_object* obj;
    uint64_t frame;   // frame count at the drop
};

// Frame-clock thread only. Held objects are in drop order, so the ones that
// may go are a prefix.
struct defer_file {
    deferred slot[RSX_DEFER_SLOTS];
    uint32_t n;
};
defer_file s_df;
host_log_first s_full_msg{1};

uint64_t frames()
{
    return rsx_gpu().frame_count ? rsx_gpu().frame_count() : 0;
}

// Releases the held objects dropped before frame.
void release_before(uint64_t frame)
{
    uint32_t k = 0;
    while (k < s_df.n && s_df.slot[k].frame < frame)
        s_df.slot[k++].obj->release();
    for (uint32_t i = k; i < s_df.n; i++)
        s_df.slot[i - k] = s_df.slot[i];
    s_df.n -= k;
}

// Releases everything held, as a new process has it.
void defer_forget()
{
    rsx_defer_release_all();
}

} // namespace

HOST_STATE_UNIT(rsx_shader_defer, host_floor::shaders, defer_forget);

void rsx_defer_release(gpu_object* obj)
{
    if (!obj)
        return;
    if (s_df.n == RSX_DEFER_SLOTS)
        rsx_defer_collect();
    if (s_df.n == RSX_DEFER_SLOTS) {
        // Everything held may still be in use: this one is kept for good.
        if (s_full_msg.take())
            host_log(rsx_log_shader, "deferred releases full (%u): an object is kept for the run%c", RSX_DEFER_SLOTS,
                     10);
        return;
    }
    s_df.slot[s_df.n++] = {obj, frames()};
}

void rsx_defer_gpu_idle()
{
    release_before(frames());
}

void rsx_defer_collect()
{
    const uint64_t now = frames();
    if (s_df.n == 0 || s_df.slot[0].frame >= now || !rsx_gpu().wait_for_gpu)
        return;
    if (rsx_gpu().wait_for_gpu())
        release_before(now);
}

uint32_t rsx_defer_count()
{
    return s_df.n;
}

void rsx_defer_release_all()
{
    for (uint32_t i = 0; i < s_df.n; i++)
        s_df.slot[i].obj->release();
    s_df = {};
    s_full_msg.reset();
}
