// The viewport and scissor of a replayed draw.
#include "runtime/d3d12/d3d12_replay_viewport.h"

#include "runtime/d3d12/d3d12_aspect.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/d3d12/d3d12_targets.h"
#include "runtime/host/host_state.h"

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

constexpr float WIDE = 1.7777778f;
constexpr uint32_t CLIP_MIN = 16, CLIP_MAX = 4096;

struct viewport_switches {
    int vp_scale = -1;   // RSX_VP_SCALE
};
viewport_switches s_vps;

// On unless the switch text starts with '0'. The answer stays in s_vps, so the switch is looked up
// once until forget_viewport_switches puts -1 back.
bool vp_scale_on()
{
    if (s_vps.vp_scale < 0)
        s_vps.vp_scale = d3d12_switch_rsx_vp_scale().first_char() != '0';
    return s_vps.vp_scale != 0;
}

// The scaling in d3d12_draw_viewport divides by both clip sides, so this test also keeps zero out
// of those divisions.
bool clip_in_range(const draw_record& r)
{
    return r.clip_width >= CLIP_MIN && r.clip_width <= CLIP_MAX && r.clip_height >= CLIP_MIN &&
           r.clip_height <= CLIP_MAX;
}

// The expand mode's widening of the back buffer over 16:9, 1 when none.
float expand_factor()
{
    d3d12_renderer& rd = s_rd;
    if (aspect_mode() != 2 || !rd.d3d.width || !rd.d3d.height)
        return 1.0f;
    const float f = (float(rd.d3d.width) / float(rd.d3d.height)) / WIDE;
    // The 1.002 margin lets sizes close to 16:9 count as none: 1366x768 gives about 1.0005 and
    // returns 1, while 2560x1080 gives about 1.333.
    return f > 1.002f ? f : 1.0f;
}

} // namespace

d3d12_target_box d3d12_draw_target_box(const d3d12_draw_target& t)
{
    d3d12_renderer& rd = s_rd;
    float x0 = 0, y0 = 0, w = float(t.width), h = float(t.height);
    if (t.back_buffer) {
        w = float(rd.d3d.width);
        h = float(rd.d3d.height);
        // A wider back buffer gets margins at the sides, a taller one above and below: 2560x1080
        // gives x 320 and width 1920, 1024x768 gives y 96 and height 576. Mode 0 keeps the whole
        // buffer.
        if (aspect_mode() != 0 && w > 0 && h > 0) {
            if (w / h > WIDE) {
                const float w2 = h * WIDE;
                x0 = (w - w2) / 2;
                w = w2;
            } else if (w / h < WIDE) {
                const float h2 = w / WIDE;
                y0 = (h - h2) / 2;
                h = h2;
            }
        }
    }
    return {x0, y0, w, h};
}

void d3d12_draw_viewport(const draw_record& r, const d3d12_draw_target& t, gpu_viewport* viewport, gpu_rect* scissor)
{
    d3d12_renderer& rd = s_rd;
    const d3d12_target_box box = d3d12_draw_target_box(t);
    const float x0 = box.x, y0 = box.y, w = box.w, h = box.h;
    float vx = float(r.viewport[0]), vy = float(r.viewport[1]), vw = float(r.viewport[2]), vh = float(r.viewport[3]);
    // Maps clip coordinates into the box: a 1280x720 clip in a 1920x1080 box scales by 1.5, so x
    // 100 becomes 150 plus the box's left edge.
    if (t.back_buffer && vp_scale_on() && clip_in_range(r) &&
        (w != float(r.clip_width) || h != float(r.clip_height))) {
        const float sx = w / float(r.clip_width), sy = h / float(r.clip_height);
        vx = vx * sx + x0;
        vy = vy * sy + y0;
        vw *= sx;
        vh *= sy;
    }
    // The slot is range-checked before it indexes ds_slot; -1, the main depth buffer, takes no
    // shadow scale.
    if (t.depth_slot >= 0 && t.depth_slot < int32_t(D3D12_DS_SLOTS) && r.depth_only) {
        const uint32_t scale = shadow_scale();
        if (scale >= 2 && d3d12_shadow_zeta_listed(rd.d3d.ds_slot[t.depth_slot].zeta)) {
            vx *= float(scale);
            vy *= float(scale);
            vw *= float(scale);
            vh *= float(scale);
        }
    }
    gpu_viewport v;
    // Judged after both scalings, in target pixels. The half pixel absorbs float rounding at the
    // right and bottom edges; a zero-sized viewport fails the first tests and gets the whole box.
    if (vw >= 1 && vh >= 1 && vx + vw <= x0 + w + 0.5f && vy + vh <= y0 + h + 0.5f) {
        v.top_left_x = vx;
        v.top_left_y = vy;
        v.width = vw;
        v.height = vh;
    } else {
        v.top_left_x = x0;
        v.top_left_y = y0;
        v.width = w;
        v.height = h;
    }
    v.min_depth = 0;
    v.max_depth = 1;
    bool full_width = false;
    if (t.back_buffer) {
        full_width = r.rt_offset == 0 && expand_factor() > 1.0f && clip_in_range(r) &&
                     (r.viewport[2] == 0 || r.viewport[3] == 0 || (r.viewport[2] >= r.clip_width && r.viewport[0] == 0));
        if (full_width) {
            v.top_left_x = 0;
            v.width = float(rd.d3d.width);
        } else {
            v.top_left_x += expand_inset_shift(&r);
        }
    }
    *viewport = v;
    scissor->left = int32_t(v.top_left_x);
    scissor->top = int32_t(v.top_left_y);
    scissor->right = int32_t(v.top_left_x + v.width);
    scissor->bottom = int32_t(v.top_left_y + v.height);
    // The viewport keeps the full width while the scissor cuts to the centred 16:9 part: a
    // 2560x1080 back buffer gives w16 1920, left 320 and right 2240.
    if (full_width && r.full_width) {
        const float w16 = float(rd.d3d.width) / expand_factor();
        scissor->left = int32_t((float(rd.d3d.width) - w16) * 0.5f + 0.5f);
        scissor->right = scissor->left + int32_t(w16 + 0.5f);
    }
}

namespace {

// The viewport switches, read anew.
void forget_viewport_switches()
{
    s_vps = viewport_switches{};
}

} // namespace

HOST_STATE_UNIT(d3d12_replay_viewport, host_floor::renderer, forget_viewport_switches);
