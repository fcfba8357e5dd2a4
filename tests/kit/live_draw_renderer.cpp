// The live-draw renderer started in a window of its own.
#include "tests/kit/live_draw_renderer.h"

#include "runtime/gcm/gcm_display.h"
#include "runtime/host/gpu/gpu_window.h"
#include "runtime/rsx_alt/rsx_alt_entry.h"
#include "runtime/rsx_alt/rsx_ld_blit.h"
#include "runtime/rsx_alt/rsx_ld_present.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_live_draw.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/test_window.h"

#include <cstring>
#include <memory>

namespace {

struct live_draw_run {
    gpu_window* window = nullptr;
    std::unique_ptr<EnvGuard> env;
    bool running = false;
    bool closed = false;
    uint32_t flips_shown = 0;   // the flip-request count at the last present
};
live_draw_run s_run;

int live_init(int width, int height, const char* title)
{
    live_draw_renderer_stop();
    s_run.env = std::make_unique<EnvGuard>(std::initializer_list<std::pair<const char*, const char*>>{
        {"RSX_LIVE_DRAW", "1"}});
    if (!rsx_live_draw_enabled()) {
        // The switch was read (off) before: the renderer would not start.
        s_run.env.reset();
        return -1;
    }
    gpu_window_desc wd;
    wd.width = uint32_t(width);
    wd.height = uint32_t(height);
    wd.title = title;
    wd.class_name = "live_draw";
    wd.offscreen_without_display = true;
    s_run.window = gpu_window_create(wd);
    s_run.closed = false;
    if (!s_run.window || rsx_live_draw_init(s_run.window, uint32_t(width), uint32_t(height),
                                            rsx_live_draw_guest_read, nullptr) != 0 ||
        !rsx_live_draw_started()) {
        live_draw_renderer_stop();
        return -1;
    }
    s_run.running = true;
    s_run.flips_shown = cellGcm_flip_request_count();
    rsx_live_draw_replay_display_buffers();
    return 0;
}

// The frame clock presents after a flip completed, after a flip requested
// during the drain, and to keep the window alive before the first flip; the
// renderer is asked once for each flip the command processor took, so every
// frame of the title is shown once with all of its commands drawn.
void live_present()
{
    if (!s_run.running || !rsx_live_draw_started())
        return;
    const uint32_t flips = cellGcm_flip_request_count();
    if (flips == s_run.flips_shown)
        return;
    s_run.flips_shown = flips;
    rsx_live_draw_take_display_buffers();
    ld_guest_scope turn;
    rsx_live_draw_present(cellGcmGetCurrentDisplayBufferId() & 7);
}

int live_pump()
{
    return kit_window_pump(s_run.window, &s_run.closed);
}

struct picture_sink {
    std::vector<uint8_t>* rgb;
    bool header_seen;
};

bool take_rows(void* ctx, const void* data, size_t n)
{
    auto* p = static_cast<picture_sink*>(ctx);
    if (!p->header_seen) {   // the picture's header comes in one piece of its own
        p->header_seen = true;
        return true;
    }
    const auto* b = static_cast<const uint8_t*>(data);
    p->rgb->insert(p->rgb->end(), b, b + n);
    return true;
}

} // namespace

frame_clock_renderer live_draw_renderer()
{
    return {live_init, live_present, live_pump};
}

bool live_draw_renderer_running()
{
    return s_run.running && rsx_live_draw_started();
}

bool live_draw_renderer_picture(std::vector<uint8_t>* rgb, uint32_t* width, uint32_t* height)
{
    if (!live_draw_renderer_running())
        return false;
    ld_guest_scope turn;
    ld_state& g = ld_g();
    const int32_t slot = g.ctr.last_present_target;
    if (ld_present_total() == 0 || slot < 0 || uint32_t(slot) >= LD_SURFACES)
        return false;
    const ld_surface& sf = g.surfaces[slot];
    rgb->clear();
    rgb->reserve(size_t(sf.width) * sf.height * 3);
    picture_sink sink{rgb, false};
    if (ld_dump_surface_ppm_to(&sf, take_rows, &sink) < 0 || rgb->size() != size_t(sf.width) * sf.height * 3)
        return false;
    *width = sf.width;
    *height = sf.height;
    return true;
}

void live_draw_renderer_stop()
{
    if (s_run.running)
        rsx_live_draw_shutdown();   // also after a failed submission stopped it
    s_run.running = false;
    if (s_run.window)
        gpu_window_release(s_run.window);
    s_run.window = nullptr;
    s_run.env.reset();
}
