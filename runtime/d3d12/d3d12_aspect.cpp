// Where the title's 16:9 picture lies in the back buffer: stretched over it,
// boxed in its middle (fit), or boxed with a wider field of view whose
// full-width draws cover the whole buffer (expand). All arithmetic is 32-bit
// float on the back-buffer size, as the per-draw constants compute it.
#include "runtime/d3d12/d3d12_aspect.h"

#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"

#include <cstdio>
#include <cstring>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct aspect_switch_table {
    host_switch rsx_aspect{"RSX_ASPECT", host_switch_kind::text, host_floor::renderer, "",
                           "\"fit\" or \"expand\": how the picture fills a window of another aspect (default stretch)"};
    host_switch rsx_aspect_hud{"RSX_ASPECT_HUD", host_switch_kind::text, host_floor::renderer, "",
                               "\"edges\": with RSX_ASPECT=expand, display draws narrower than the screen go to its edges"};
};
HOST_SWITCHES(aspect_switch_table) s_switch;

constexpr float ASPECT_16_9 = 1.7777778f;
constexpr float EXPAND_THRESHOLD = 1.002f;
constexpr uint32_t CLIP_MIN = 16;
constexpr uint32_t CLIP_MAX = 4096;

// RSX_ASPECT and RSX_ASPECT_HUD, -1 until read.
struct aspect_switches {
    int mode = -1;
    int hud_edges = -1;
};
aspect_switches s_sw;

bool clip_in_range(uint32_t v)
{
    return v >= CLIP_MIN && v <= CLIP_MAX;
}

// width / height / (16/9), 0 for an empty buffer.
float widening()
{
    d3d12_renderer& rd = s_rd;
    if (rd.d3d.width == 0 || rd.d3d.height == 0)
        return 0.0f;
    return static_cast<float>(rd.d3d.width) / static_cast<float>(rd.d3d.height) / ASPECT_16_9;
}

} // namespace

const host_switch& d3d12_switch_rsx_aspect()
{
    return s_switch.rsx_aspect;
}

int aspect_mode()
{
    if (s_sw.mode < 0) {
        const char* v = s_switch.rsx_aspect.text();
        s_sw.mode = 0;
        if (v && (std::strcmp(v, "fit") == 0 || std::strcmp(v, "expand") == 0)) {
            s_sw.mode = v[0] == 'f' ? 1 : 2;
            host_log(d3d12_log_aspect, "RSX_ASPECT=%s%c", v, 10);
        }
    }
    return s_sw.mode;
}

int expand_hud_edges()
{
    if (s_sw.hud_edges < 0) {
        const char* v = s_switch.rsx_aspect_hud.text();
        s_sw.hud_edges = v && std::strcmp(v, "edges") == 0 ? 1 : 0;
    }
    return s_sw.hud_edges;
}

float aspect_expand_k()
{
    if (aspect_mode() != 2)
        return 1.0f;
    const float x = widening();
    return x > EXPAND_THRESHOLD ? x : 1.0f;
}

void display_rect(float* x, float* y, float* w, float* h)
{
    d3d12_renderer& rd = s_rd;
    const float bw = static_cast<float>(rd.d3d.width);
    const float bh = static_cast<float>(rd.d3d.height);
    *x = 0.0f;
    *y = 0.0f;
    *w = bw;
    *h = bh;
    if (aspect_mode() == 0 || rd.d3d.width == 0 || rd.d3d.height == 0)
        return;
    const float r = bw / bh;
    if (r > ASPECT_16_9) {
        *w = bh * ASPECT_16_9;
        *x = (bw - *w) * 0.5f;
    } else if (r < ASPECT_16_9) {
        *h = bw / ASPECT_16_9;
        *y = (bh - *h) * 0.5f;
    }
}

float expand_inset_shift(const draw_record* r)
{
    if (!r || r->rt_offset != 0 || r->depth_only)
        return 0.0f;
    const uint32_t vx = r->viewport[0];
    const uint32_t vw = r->viewport[2];
    const uint32_t vh = r->viewport[3];
    const bool clip_ok = clip_in_range(r->clip_width) && clip_in_range(r->clip_height);
    // Full-width draws get the whole back buffer from the replay, never a shift.
    if (aspect_mode() == 2 && widening() > EXPAND_THRESHOLD && clip_ok) {
        if (vw == 0 || vh == 0)
            return 0.0f;
        if (vw >= r->clip_width && vx == 0)
            return 0.0f;
    }
    const float k = aspect_expand_k();
    if (vw == 0 || !expand_hud_edges() || !(k > 1.0f) || !clip_in_range(r->clip_width))
        return 0.0f;
    const float bw = static_cast<float>(s_rd.d3d.width);
    const float shift = (bw - bw / k) * 0.5f;
    const float centre = static_cast<float>(vx) + static_cast<float>(vw) * 0.5f;
    const float clip_w = static_cast<float>(r->clip_width);
    const float third = clip_w / 3.0f;
    if (third > centre)
        return -shift;   // anchored to the left edge
    if (centre > clip_w * 2.0f / 3.0f)
        return shift;    // anchored to the right edge
    return 0.0f;
}

namespace {

// The aspect switches, read anew.
void forget_aspect_switches()
{
    s_sw = aspect_switches{};
}

} // namespace

HOST_STATE_UNIT(d3d12_aspect, host_floor::renderer, forget_aspect_switches);
