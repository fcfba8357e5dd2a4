// When a batch is replayed and whether the replay presents: the present gate
// that the frame clock calls at each guest flip, and the flip-mark hook that
// the FIFO walker calls at a flip marker it passes mid-drain. A clear or a flip
// mark that already presented a flip's picture keeps the gate from replaying
// again at that flip-request count. Frame-clock thread only.
#include "runtime/d3d12/d3d12_present.h"

#include "runtime/d3d12/d3d12_aspect.h"
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_counters.h"
#include "runtime/d3d12/d3d12_frame_probe.h"
#include "runtime/d3d12/d3d12_hooks.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_present_probe.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_reports.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_switches.h"

#include <algorithm>
#include <cstdio>

namespace {

// Wired once at start-up; the tests' resets leave it installed.
d3d12_hooks s_hooks{};

} // namespace

void d3d12_hooks_install(const d3d12_hooks& hooks)
{
    s_hooks = hooks;
}

const d3d12_hooks& d3d12_hooks_get()
{
    return s_hooks;
}

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct present_switch_table {
    host_switch rsx_flip_mark{"RSX_FLIP_MARK", host_switch_kind::flag, host_floor::renderer, "on",
                              "0: flip markers passed mid-drain do not replay the batch"};
};
HOST_SWITCHES(present_switch_table) s_switch;

} // namespace

namespace {

constexpr uint32_t GATE_TARGETS = 8;   // distinct colour targets the report lists

// Switches, -1 until read.
struct present_switches {
    int flip_mark = -1;   // RSX_FLIP_MARK: off when it starts with '0'
    int guest_fb = -1;    // GCM_GUEST_FB set at all
    int vp_submit = -1;   // VP_SUBMIT: reports to write
    int tex_remap = -1;   // TEX_REMAP
};
present_switches s_sw;

struct present_state {
    uint8_t seen_content;   // a non-empty batch was meant to present once
};
present_state s_gate;
// The VP_SUBMIT reports; the limit follows the switch.
host_log_first s_report_lines{0};

// A number switch read as `atoi` reads it: 0 when unset or without digits.
int env_number(const host_switch& sw)
{
    return static_cast<int>(std::clamp<int64_t>(sw.int_or(10, 0), INT32_MIN, INT32_MAX));
}

int cached(int* slot, int (*read)())
{
    if (*slot < 0)
        *slot = read();
    return *slot;
}

bool flip_mark_on()
{
    return cached(&s_sw.flip_mark, [] { return s_switch.rsx_flip_mark.first_char() == '0' ? 0 : 1; }) != 0;
}

bool guest_fb()
{
    return cached(&s_sw.guest_fb, [] { return d3d12_switch_gcm_guest_fb().on() ? 1 : 0; }) != 0;
}

int vp_submit()
{
    return cached(&s_sw.vp_submit, [] { return std::max(env_number(d3d12_switch_vp_submit()), 0); });
}

bool tex_remap()
{
    return cached(&s_sw.tex_remap, [] { return env_number(rsx_shaders_switch_tex_remap()) != 0 ? 1 : 0; }) != 0;
}

// The VP_SUBMIT report of a flip's batch: what kinds of record it holds, which
// targets they draw to, and whether the gate replays it.
void gate_report(bool wanted)
{
    d3d12_renderer& rd = s_rd;
    const uint32_t n = std::min(rd.d3d.record_count, D3D12_MAX_RECORDS);
    uint32_t is_vp = 0, not_vp = 0, onscreen = 0, offscreen = 0, clears = 0;
    uint32_t targets[GATE_TARGETS] = {};
    uint32_t target_records[GATE_TARGETS] = {};
    uint32_t distinct = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const draw_record& r = rd.d3d.records[i];
        if (r.is_clear) {
            ++clears;
            continue;
        }
        ++(r.vp ? is_vp : not_vp);
        ++(r.rt_offset == 0 ? onscreen : offscreen);
        uint32_t t = 0;
        while (t < distinct && targets[t] != r.rt_offset)
            ++t;
        if (t == distinct && distinct < GATE_TARGETS)
            targets[distinct++] = r.rt_offset;
        if (t < distinct)
            ++target_records[t];
    }
    host_log(d3d12_log_presentgate, "is_vp=%u not_vp=%u%c", is_vp, not_vp, 10);
    host_log(d3d12_log_presentgate, "targets:");
    for (uint32_t t = 0; t < distinct; ++t)
        host_log_raw(host_log_stream::err, " 0x%08X x%u", targets[t], target_records[t]);
    host_log_raw(host_log_stream::err, "\n");
    host_log(d3d12_log_presentgate,
             "records=%u onscreen=%u offscreen=%u clears=%u has_display=%d seen_content=%d -> "
             "render_frame=%s\n",
             rd.d3d.record_count, onscreen, offscreen, clears, wanted ? 1 : 0, static_cast<int>(s_gate.seen_content),
             wanted ? "YES" : "SKIPPED");
}

} // namespace

bool d3d12_replay(const char* why, int present)
{
    d3d12_renderer& rd = s_rd;
    rd.gate.rf_why = why;
    rd.gate.present_this_frame = present;
    d3d12_replay_probe& p = rd.probes.replays;
    p.last[p.count % D3D12_REPLAY_PROBE_LAST] = {why, present, rd.gate.disp_clear_pending};
    ++p.count;
    const bool replayed = render_frame();
    rd.gate.present_this_frame = 1;
    return replayed;
}

const d3d12_frame_gate& d3d12_gate_view()
{
    return s_rd.gate;
}

d3d12_frame_gate& d3d12_gate_probe()
{
    return s_rd.gate;
}

bool d3d12_gate_replay_early(bool display)
{
    d3d12_renderer& rd = s_rd;
    rd.gate.present_this_frame = 0;
    rd.gate.rf_why = display ? "full-disp" : "full";
    const bool replayed = render_frame();
    rd.gate.present_this_frame = 1;
    // A skipped replay drew nothing into the back buffer: the next replay
    // keeps or clears it as usual.
    if (display && replayed)
        rd.gate.bb_continue = 1;
    return replayed;
}

uint8_t d3d12_gate_note_display_clear()
{
    d3d12_renderer& rd = s_rd;
    ++rd.gate.disp_cclears;
    const uint8_t pending = rd.gate.disp_clear_pending;
    rd.gate.disp_clear_pending = 0;
    return pending;
}

void d3d12_gate_mark_clear_boundary(uint32_t flip)
{
    s_rd.gate.last_clear_boundary_flip = flip;
}

void d3d12_gate_end_frame_at_clear(uint8_t keep)
{
    d3d12_renderer& rd = s_rd;
    if (rd.d3d.ready) {
        rd.gate.disp_clear_pending = keep;
        // A skipped replay presented nothing: the gate must not skip this flip.
        if (d3d12_replay("clear", 1)) {
            ++rd.gate.clear_presents;
            rd.gate.last_clear_presented_flip = rd.gate.last_clear_boundary_flip;
        }
        rd.gate.disp_clear_pending = 0;
    }
    ++rd.gate.dbg_clears_since_present;
}

uint32_t d3d12_gate_take_clears_since_present()
{
    const uint32_t n = s_rd.gate.dbg_clears_since_present;
    s_rd.gate.dbg_clears_since_present = 0;
    return n;
}

void d3d12_gate_replay_set_up()
{
    s_rd.gate.disp_cclears = 0;
}

void d3d12_gate_note_keep_surface(uint32_t surface)
{
    s_rd.gate.keep_save_surf = surface;
}

void d3d12_gate_back_buffer_bound(bool display)
{
    d3d12_renderer& rd = s_rd;
    if (display)
        rd.gate.disp_clear_pending = 1;
    rd.gate.bb_continue = 0;
}

void d3d12_gate_request_composite(uint32_t offset)
{
    s_rd.gate.composite_src = offset;
}

uint32_t d3d12_gate_take_composite_request()
{
    const uint32_t request = s_rd.gate.composite_src;
    s_rd.gate.composite_src = 0;
    return request;
}

void rsx_d3d12_backend_present()
{
    d3d12_renderer& rd = s_rd;
    d3d12_stall_mark("flip-present");
    const float k = aspect_expand_k();
    if (s_hooks.widecull_set_k)
        s_hooks.widecull_set_k(k);
    if (d3d12_blinkdbg())
        host_log(d3d12_log_present, "draws=%u clears_since_last=%u clear_presents=%u\n", rd.d3d.record_count,
                 rd.gate.dbg_clears_since_present, rd.gate.clear_presents);
    d3d12_gate_take_clears_since_present();

    // A clear or a flip mark already presented this flip's picture.
    const uint32_t c = cellGcm_flip_request_count();
    if (rd.gate.clear_presents != 0 && rd.gate.last_clear_presented_flip == c)
        return;

    const bool empty = rd.d3d.record_count == 0;
    bool wanted = empty ? s_gate.seen_content == 0 : d3d12_batch_has_display_draw();
    wanted = wanted || guest_fb() || rd.gate.composite_src != 0;
    if (!empty && wanted)
        s_gate.seen_content = 1;
    if (!empty) {
        s_report_lines.set_limit(static_cast<uint32_t>(vp_submit()));
        if (s_report_lines.take())
            gate_report(wanted);
    }
    // Nothing to show and nothing to do: the window keeps its last picture.
    if (!wanted && empty)
        return;
    if (!rd.d3d.ready)
        return;
    if (tex_remap())
        rsx_reset_upload_claims();
    const bool timed = d3d12_prof_level() != 0;
    const double t0 = timed ? perf_now() : 0.0;
    d3d12_replay("flip", wanted ? 1 : 0);
    if (timed)
        d3d12_prof_add(PROF_BPRESENT, perf_now() - t0);
}

void d3d12_flip_passed(uint32_t markers_before)
{
    d3d12_renderer& rd = s_rd;
    if (!flip_mark_on() || !rd.d3d.ready || rd.d3d.record_count == 0 || !d3d12_batch_has_display_draw())
        return;
    const uint32_t c = cellGcm_flip_request_count();
    if (markers_before > 0) {
        // Later markers of the same drain: their offscreen and display work is
        // done, but only the first marker's picture is shown.
        d3d12_replay("flipmark-skip", 0);
    } else {
        // A skipped replay presented nothing: the gate must not skip this flip.
        if (d3d12_replay("flipmark", 1)) {
            ++rd.gate.clear_presents;
            rd.gate.last_clear_presented_flip = c;
        }
        rd.gate.last_clear_boundary_flip = c;
    }
    d3d12_batch_empty(false);
}

namespace {

// The present gate's switches and memory.
void forget_present_gate()
{
    s_sw = present_switches{};
    s_gate = present_state{};
    s_report_lines.reset();
    s_report_lines.set_limit(0);
}

} // namespace

HOST_STATE_UNIT(d3d12_present, host_floor::renderer, forget_present_gate);

const d3d12_replay_probe& d3d12_replay_probe_view()
{
    return s_rd.probes.replays;
}
