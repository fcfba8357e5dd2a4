// The renderer's back-end table: the small operations the method decoder calls
// when a draw begins (most of them only keep the state pointer and log), the
// present slot, the clear (recorded, or a frame boundary when it clears the
// display's colour) and the RSX_PROF timing wrappers. Everything runs on the
// frame-clock thread inside a FIFO drain.
#include "runtime/d3d12/d3d12_ops.h"

#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_counters.h"
#include "runtime/d3d12/d3d12_draw.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_state_keys.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_switches.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"

#include <algorithm>
#include <cstdio>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct ops_switch_table {
    host_switch clear_rgb{"CLEAR_RGB", host_switch_kind::text, host_floor::renderer, "",
                          "three floats \"r,g,b\" that replace the red, green and blue of every clear"};
    host_switch rsx_accum_frame{"RSX_ACCUM_FRAME", host_switch_kind::integer, host_floor::renderer, "0",
                                "nonzero: colour clears of the display never end the frame"};
    host_switch rsx_vtxdbg{"RSX_VTXDBG", host_switch_kind::integer, host_floor::renderer, "5",
                           "number of vertex-attribute dumps of set_vertex_attribs (default 5)"};
};
HOST_SWITCHES(ops_switch_table) s_switch;

constexpr uint32_t LOG_CALLS = 5;
constexpr uint32_t CLEAR_COLOUR_BITS = 0xF0;
constexpr uint32_t SMALL_BATCH_FLOOR = 17;   // below this a batch is never "small"

// Switches, -1 until read (CLEAR_RGB once, on the first clear).
struct ops_switches {
    int prof = -1;         // RSX_PROF
    int vtxdbg = -1;       // RSX_VTXDBG
    int accum = -1;        // RSX_ACCUM_FRAME
    int blinkdbg = -1;     // DRAVELIN_BLINKDBG
    int clear_rgb = -1;    // CLEAR_RGB parsed as three floats
    float rgb[3] = {};
};
ops_switches s_sw;

// What the operations counted and remember between calls.
struct ops_state {
    uint64_t last_fps_frame;     // frame count at the last frames-per-second update
    uint32_t frame_draws_max;    // largest batch seen at a display-clear boundary
};
ops_state s_ops;

// The first calls of the state operations are logged.
host_log_first s_rt_lines{LOG_CALLS};
host_log_first s_blend_lines{LOG_CALLS};
host_log_first s_ds_lines{LOG_CALLS};
host_log_first s_shader_lines{LOG_CALLS};
// The vertex-attribute dumps; RSX_VTXDBG sets the limit.
host_log_first s_attrib_lines{0};

// An `atoi` switch: its number when set (0 without digits), else `unset`.
int env_atoi(const host_switch& sw, int unset)
{
    if (!sw.on())
        return unset;
    return static_cast<int>(std::clamp<int64_t>(sw.int_or(10, 0), INT32_MIN, INT32_MAX));
}

bool accum_frame()
{
    if (s_sw.accum < 0)
        s_sw.accum = env_atoi(s_switch.rsx_accum_frame, 0) != 0 ? 1 : 0;
    return s_sw.accum != 0;
}

// CLEAR_RGB replaces red, green and blue of every clear when all three parse.
void clear_rgb_apply(float c[4])
{
    if (s_sw.clear_rgb < 0) {
        const char* v = s_switch.clear_rgb.text();
        float r = 0, g = 0, b = 0;
        s_sw.clear_rgb = v && std::sscanf(v, "%f,%f,%f", &r, &g, &b) == 3 ? 1 : 0;
        s_sw.rgb[0] = r;
        s_sw.rgb[1] = g;
        s_sw.rgb[2] = b;
    }
    if (s_sw.clear_rgb)
        std::copy(s_sw.rgb, s_sw.rgb + 3, c);
}

const char* attrib_type_name(uint32_t type)
{
    switch (type) {
    case 1: return "snorm16";
    case 2: return "float32";
    case 3: return "float16";
    case 4: return "ubyte";
    case 5: return "s16";
    case 7: return "ubyte256";
    default: return "?";
    }
}

// A clear of an offscreen target, or of depth and stencil only: one clear record.
void record_clear(const rsx_state* s, uint32_t rt, uint32_t w, uint32_t h, const uint32_t mrt[3], uint32_t mask,
                  const float c[4], float depth, uint8_t stencil)
{
    draw_record* r = d3d12_batch_append();
    if (!r)
        return;   // the batch is full: dropped without a message
    *r = draw_record{};
    r->vp = 1;
    r->is_clear = 1;
    r->dbg_slot = -1;
    r->rt_offset = rt;
    r->rt_width = w;
    r->rt_height = h;
    std::copy(mrt, mrt + 3, r->mrt_offset);
    d3d12_rec_zeta_of(s, r);
    r->surface_format = s ? s->surface_format : 0;
    std::copy(c, c + 4, r->clear_color);
    r->clear_mask = mask;
    r->clear_depth = depth;
    r->clear_stencil = stencil;
    d3d12_batch_commit();
}

// Whether a display colour clear at flip-request count c ends the frame: at
// most once per flip request, and a batch much smaller than the largest one
// seen (a clear inside the frame, not at its start) only after two requests.
bool clear_takes_boundary()
{
    d3d12_renderer& rd = s_rd;
    s_ops.frame_draws_max = std::max(s_ops.frame_draws_max, rd.d3d.record_count);
    const uint32_t c = cellGcm_flip_request_count();
    if (c == 0)
        return true;
    const uint32_t last = d3d12_gate_view().last_clear_boundary_flip;
    if (c == last)
        return false;
    if (s_ops.frame_draws_max >= SMALL_BATCH_FLOOR && rd.d3d.record_count < s_ops.frame_draws_max / 4) {
        if (c - last < 2)
            return false;
        s_ops.frame_draws_max = rd.d3d.record_count;
    }
    d3d12_gate_mark_clear_boundary(c);
    return true;
}

// A colour clear of the display: not recorded; it sets the display's clear
// colour and, after display draws, ends the frame.
void display_colour_clear(const float c[4])
{
    d3d12_renderer& rd = s_rd;
    std::copy(c, c + 4, rd.d3d.display_clear);
    const uint8_t pending = d3d12_gate_note_display_clear();
    if (rd.d3d.record_count == 0 || !d3d12_batch_has_display_draw())
        return;
    if (!clear_takes_boundary() || accum_frame())
        return;
    if (d3d12_blinkdbg())
        host_log(d3d12_log_clear, "presenting %u accumulated draws at frame boundary\n", rd.d3d.record_count);
    d3d12_gate_end_frame_at_clear(pending);
    d3d12_batch_empty(false);
}

double replay_phase_seconds()
{
    double sum = 0;
    for (int b = PROF_GPUWAIT; b <= PROF_NEXTWAIT; ++b)
        sum += d3d12_counters_view().prof[b];
    return sum;
}

double recording_booked_seconds()
{
    const d3d12_counters& c = d3d12_counters_view();
    return c.rp[RP_VTX] + c.rp[RP_VS] + c.rp[RP_CB] + c.rp[RP_BATCH];
}

void d3d12_present_prof(void* ctx, uint32_t buffer_id)
{
    const double t0 = perf_now();
    d3d12_present(ctx, buffer_id);
    d3d12_prof_add(PROF_FLIPCB, perf_now() - t0);
}

void d3d12_clear_prof(void* ctx, const rsx_state* state, uint32_t mask, uint32_t colour, float depth, uint8_t stencil)
{
    const double replays0 = replay_phase_seconds();
    const double t0 = perf_now();
    d3d12_clear(ctx, state, mask, colour, depth, stencil);
    const double elapsed = perf_now() - t0;
    d3d12_prof_add(PROF_CLEAR, elapsed - (replay_phase_seconds() - replays0));
}

template <void (*draw)(void*, uint32_t, uint32_t, uint32_t)>
void draw_prof(void* ctx, uint32_t primitive, uint32_t first, uint32_t count)
{
    if (s_rd.d3d.record_count >= D3D12_MAX_RECORDS)
        d3d12_prof_draw_found_batch_full();
    const int level = d3d12_prof_level();
    d3d12_prof_draw_level(level);
    const double booked0 = recording_booked_seconds();
    const double t0 = perf_now();
    draw(ctx, primitive, first, count);
    const double elapsed = perf_now() - t0;
    d3d12_prof_add(PROF_RECORD, elapsed);
    d3d12_prof_draw_recorded();
    if (level >= 2)
        d3d12_rp_add(RP_REST, elapsed - (recording_booked_seconds() - booked0));
}

} // namespace

int d3d12_prof_level()
{
    if (s_sw.prof < 0) {
        // A negative value is nonzero too: the wrappers without the fine buckets.
        const int v = env_atoi(gcm_switch_rsx_prof(), 0);
        s_sw.prof = v < 0 ? 1 : v;
    }
    return s_sw.prof;
}

bool d3d12_blinkdbg()
{
    if (s_sw.blinkdbg < 0)
        s_sw.blinkdbg = gcm_switch_dravelin_blinkdbg().on() ? 1 : 0;
    return s_sw.blinkdbg != 0;
}

void d3d12_ops_fill()
{
    const bool prof = d3d12_prof_level() != 0;
    rsx_backend& b = s_rd.table;
    b = rsx_backend{};
    b.context = &s_rd;
    b.init = d3d12_init;
    b.shutdown = d3d12_shutdown;
    b.begin_frame = d3d12_begin_frame;
    b.end_frame = d3d12_end_frame;
    b.present = prof ? d3d12_present_prof : d3d12_present;
    b.set_render_target = d3d12_set_render_target;
    b.set_viewport = d3d12_set_viewport;
    b.set_blend = d3d12_set_blend;
    b.set_depth_stencil = d3d12_set_depth_stencil;
    b.set_color_mask = nullptr;
    b.set_alpha_test = nullptr;
    b.set_shader = d3d12_set_shader;
    b.set_vertex_attribs = d3d12_set_vertex_attribs;
    b.clear = prof ? d3d12_clear_prof : d3d12_clear;
    b.draw_arrays = prof ? draw_prof<d3d12_draw_arrays> : d3d12_draw_arrays;
    b.draw_indexed = prof ? draw_prof<d3d12_draw_indexed> : d3d12_draw_indexed;
    b.bind_texture = d3d12_bind_texture;
}

int d3d12_init(void*, uint32_t width, uint32_t height)
{
    host_log(d3d12_log, "Backend init(%ux%u)\n", width, height);
    return 0;
}

void d3d12_shutdown(void*)
{
    host_log(d3d12_log, "Backend shutdown\n");
}

void d3d12_begin_frame(void*)
{
}

void d3d12_end_frame(void*)
{
}

void d3d12_set_viewport(void*, const rsx_state*)
{
}

void d3d12_set_render_target(void* ctx, const rsx_state* s)
{
    d3d12_rd(ctx).d3d.state = s;
    if (s && s_rt_lines.take())
        host_log(d3d12_log, "set_render_target(%ux%u)\n", s->clip_width, s->clip_height);
}

void d3d12_set_blend(void*, const rsx_state* s)
{
    if (s && s_blend_lines.take())
        host_log(d3d12_log, "set_blend(enable=%d, sfactor=0x%X, dfactor=0x%X)\n", static_cast<int>(s->blend_enable),
                 s->blend_src, s->blend_dst);
}

void d3d12_set_depth_stencil(void*, const rsx_state* s)
{
    if (s && s_ds_lines.take())
        host_log(d3d12_log, "set_depth_stencil(depth=%d, stencil=%d, func=0x%X)\n",
                 static_cast<int>(s->depth_test_enable), static_cast<int>(s->stencil_test_enable), s->depth_func);
}

void d3d12_set_shader(void* ctx, const rsx_state* s)
{
    d3d12_renderer& rd = d3d12_rd(ctx);
    rd.d3d.state = s;
    if (s && s_shader_lines.take())
        host_log(d3d12_log, "set_shader: fp_addr=0x%08X, vp_load=%u, output_mask=0x%08X\n", s->shader_program,
                 s->transform_load_slot, s->vertex_output_mask);
}

void d3d12_set_vertex_attribs(void* ctx, const rsx_state* s)
{
    d3d12_renderer& rd = d3d12_rd(ctx);
    rd.d3d.state = s;
    if (s_sw.vtxdbg < 0) {
        s_sw.vtxdbg = std::max(env_atoi(s_switch.rsx_vtxdbg, 5), 0);
        s_attrib_lines.set_limit(static_cast<uint32_t>(s_sw.vtxdbg));
    }
    if (!s || !s_attrib_lines.take())
        return;
    host_log(d3d12_log, "set_vertex_attribs:\n");
    for (uint32_t i = 0; i < RSX_VERTEX_ATTRIBS; ++i) {
        const rsx_vertex_array& a = s->vertex_arrays[i];
        if (a.enabled)
            host_log_raw(host_log_stream::err, "  attrib[%d]: %s x%u, stride=%u, offset=0x%X\n", static_cast<int>(i),
                         attrib_type_name(a.type), a.size, a.stride, a.offset);
    }
}

void d3d12_present(void* ctx, uint32_t buffer_id)
{
    d3d12_renderer& rd = d3d12_rd(ctx);
    rd.d3d.display_buffer = buffer_id & 7;
    if (d3d12_blinkdbg())
        host_log(d3d12_log_present, "draws=%u clears_since_last=%u\n", rd.d3d.record_count,
                 d3d12_gate_view().dbg_clears_since_present);
    d3d12_gate_take_clears_since_present();
    if ((rd.d3d.record_count == 0 || d3d12_batch_has_display_draw()) && rd.d3d.ready)
        d3d12_replay("present", d3d12_gate_view().present_this_frame);
    const uint64_t now = d3d12_tick_ms();
    if (now - rd.d3d.fps_t0 >= 1000) {
        const uint64_t frames = rd.d3d.frame_count.load(std::memory_order_relaxed);
        rd.d3d.fps = static_cast<uint32_t>(frames - s_ops.last_fps_frame);
        s_ops.last_fps_frame = frames;
        rd.d3d.fps_t0 = now;
    }
}

void d3d12_clear(void* ctx, const rsx_state* state, uint32_t mask, uint32_t colour, float depth, uint8_t stencil)
{
    d3d12_stall_mark("drain:clear");
    float c[4] = {static_cast<float>((colour >> 16) & 0xFF) / 255.0f, static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                  static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>(colour >> 24) / 255.0f};
    clear_rgb_apply(c);
    uint32_t w = 0, h = 0;
    uint32_t mrt[3] = {0, 0, 0};
    // Before the first draw the renderer holds no state, and without the
    // carried one every clear would look like a clear of the display.
    const rsx_state* s = state ? state : d3d12_rd(ctx).d3d.state;
    const uint32_t rt = d3d12_rt_off_of(s, &w, &h, mrt);
    if (rt != 0 || (mask & CLEAR_COLOUR_BITS) == 0)
        record_clear(s, rt, w, h, mrt, mask, c, depth, stencil);
    else
        display_colour_clear(c);
}

namespace {

// The operations' switches and message counts.
void forget_ops()
{
    s_sw = ops_switches{};
    s_ops = ops_state{};
    for (host_log_first* lines : {&s_rt_lines, &s_blend_lines, &s_ds_lines, &s_shader_lines, &s_attrib_lines})
        lines->reset();
    s_attrib_lines.set_limit(0);
}

} // namespace

HOST_STATE_UNIT(d3d12_ops, host_floor::renderer, forget_ops);
