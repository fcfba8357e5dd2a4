// The render-state keys and targets of a draw: the blend and depth-stencil keys
// that name a pipeline, and the colour, further and depth targets with their
// sizes. They read the register state through d3d.state.
#include "runtime/d3d12/d3d12_state_keys.h"

#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_state_codes.h"

#include <cstdio>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

// Only rsx_depth_tex and rt_display_by_size change what is drawn or bound; the other three only
// print. The answers are cached in s_k.sw at first use.
struct state_keys_switch_table {
    host_switch rsx_depth_tex{"RSX_DEPTH_TEX", host_switch_kind::flag, host_floor::renderer, "on",
                              "0: depth targets are not sampled as textures"};
    host_switch rsx_blend_log{"RSX_BLEND_LOG", host_switch_kind::flag, host_floor::renderer, "off",
                              "prints the blend state of blended records (\"[BLENDLOG]\")"};
    host_switch rt_offdbg{"RT_OFFDBG", host_switch_kind::flag, host_floor::renderer, "off",
                          "prints the colour targets' offsets (\"[RTOFF]\")"};
    host_switch rt_seqdbg{"RT_SEQDBG", host_switch_kind::flag, host_floor::renderer, "off",
                          "prints the sequence of colour targets (\"[RTSEQ]\")"};
    host_switch rt_display_by_size{"RT_DISPLAY_BY_SIZE", host_switch_kind::flag, host_floor::renderer, "off",
                                   "takes colour targets of the display's size for the display"};
};
HOST_SWITCHES(state_keys_switch_table) s_switch;

constexpr uint32_t BLENDDBG_VALUES = 32;
constexpr uint32_t BLEND_LOG_VALUES = 64;
// A budget of lines for s_rt_seq_lines, not an array size like the other three limits.
constexpr uint32_t RT_SEQ_LINES = 400000;
constexpr uint32_t RT_OFF_VALUES = 32;

// Switches, -1 until read.
struct key_switches {
    int depth_tex = -1;         // RSX_DEPTH_TEX: on unless it starts with '0'
    int display_by_size = -1;   // RT_DISPLAY_BY_SIZE set at all
    int blenddbg = -1;          // BLENDDBG set at all
    int blend_log = -1;         // RSX_BLEND_LOG set at all
    int rt_seq = -1;            // RT_SEQDBG set at all
    int rt_off = -1;            // RT_OFFDBG set at all
};

// One blend state as its four raw register words; two states are the same only when all four
// match.
struct blend_combo {
    uint32_t src, dst, equation, color;
};

// The diagnostics' memories of what they printed.
struct key_file {
    key_switches sw;
    // Only the first blenddbg_count entries count; the same holds for the other two tables and
    // their counts.
    uint32_t blenddbg_seen[BLENDDBG_VALUES];
    uint32_t blenddbg_count = 0;
    blend_combo blend_log_seen[BLEND_LOG_VALUES];
    uint32_t blend_log_count = 0;
    uint32_t rt_seq_last = 0;   // colour offset A of the last line (none before the first)
    uint32_t rt_off_seen[RT_OFF_VALUES];
    uint32_t rt_off_count = 0;
};
key_file s_k;
// "[RTSEQ]" lines.
host_log_first s_rt_seq_lines{RT_SEQ_LINES};

// Asks the switch on the first call and keeps 0 or 1 in `cached`. A later change of the switch
// goes unseen until forget_key_file puts the -1 back.
int switch_set(int* cached, const host_switch& sw)
{
    if (*cached < 0)
        *cached = sw.on() ? 1 : 0;
    return *cached;
}

// Whether `value` is new to a table of at most `limit` values; a new one is
// kept while there is room, and once the table is full nothing counts as new.
bool first_sighting(uint32_t* seen, uint32_t* count, uint32_t limit, uint32_t value)
{
    for (uint32_t i = 0; i < *count; ++i)
        if (seen[i] == value)
            return false;
    if (*count >= limit)
        return false;
    seen[(*count)++] = value;
    return true;
}

// The layer's stencil operation minus 1: three bits of the key.
uint64_t stencil_op_code(uint32_t op)
{
    // The code is not masked here, so it must lie in 1 to 8 to fit its field: 1 becomes 0 and 8
    // becomes 7.
    return uint64_t(rsx_stencil_op_code(op)) - 1;
}

// One side's function and operations, the front side's layout (bits 0-11).
uint64_t stencil_side(uint32_t func, uint32_t fail, uint32_t zfail, uint32_t pass)
{
    // Only the low three bits of the function are kept. Function 0x203 with operation codes 1, 1
    // and 3 gives 3 | 2 << 9 = 0x403.
    return uint64_t(func & 7) | stencil_op_code(fail) << 3 | stencil_op_code(zfail) << 6 |
           stencil_op_code(pass) << 9;
}

void blend_diagnostics(const rsx_state* s, uint32_t enable)
{
    // The switch is tested first, so nothing is remembered while it is off. The remembered value
    // is the enable in bit 31 and the colour source factor below it; a change of the destination
    // factor alone prints no new line.
    if (switch_set(&s_k.sw.blenddbg, d3d12_switch_blenddbg()) &&
        first_sighting(s_k.blenddbg_seen, &s_k.blenddbg_count, BLENDDBG_VALUES,
                       (enable ? 1u : 0u) << 31 | (s->blend_src & 0xFFFF)))
        host_log(d3d12_log_blend, "enable=%d sfactor=0x%X dfactor=0x%X%c", enable ? 1 : 0, s->blend_src, s->blend_dst,
                 10);
    if (!enable || !switch_set(&s_k.sw.blend_log, s_switch.rsx_blend_log))
        return;
    const blend_combo c{s->blend_src, s->blend_dst, s->blend_equation, s->blend_color};
    for (uint32_t i = 0; i < s_k.blend_log_count; ++i) {
        const blend_combo& o = s_k.blend_log_seen[i];
        if (o.src == c.src && o.dst == c.dst && o.equation == c.equation && o.color == c.color)
            return;
    }
    // A full table ends the log: the 65th different state is neither kept nor printed.
    if (s_k.blend_log_count >= BLEND_LOG_VALUES)
        return;
    s_k.blend_log_seen[s_k.blend_log_count++] = c;
    host_log(d3d12_log_blendlog, "frame=%llu sf=0x%08X df=0x%08X eq=0x%08X color=0x%08X%c",
             (unsigned long long)s_rd.d3d.frame_count.load(std::memory_order_relaxed), c.src, c.dst, c.equation,
             c.color, 10);
}

// Target value 2 draws to the second surface alone. Every other value, the multi-target ones
// included, has offset 0 as its main target.
uint32_t selected_offset(const rsx_state* s)
{
    return s->color_target == 2 ? s->color_offset[1] : s->color_offset[0];
}

bool in_range(uint32_t v, uint32_t lo, uint32_t hi)
{
    return v >= lo && v <= hi;
}

void rt_off_line(const rsx_state* s, int disp, uint32_t result)
{
    if (!switch_set(&s_k.sw.rt_off, s_switch.rt_offdbg))
        return;
    // Folds four fields into one word, for example a clip width of 1280 as 0x50000. Clip height,
    // depth offset and result are left out, so a change in those alone prints no line.
    const uint32_t key = s->surface_format ^ (s->color_target << 24) ^ s->color_offset[0] ^ (s->clip_width << 8);
    if (!first_sighting(s_k.rt_off_seen, &s_k.rt_off_count, RT_OFF_VALUES, key))
        return;
    host_log(d3d12_log_rtoff, "fmt=0x%X tgt=0x%X off[0]=0x%X off[1]=0x%X zeta=0x%X clip=%ux%u disp=%d -> 0x%X\n",
             s->surface_format, s->color_target, s->color_offset[0], s->color_offset[1], s->zeta_offset, s->clip_width,
             s->clip_height, disp, result);
}

} // namespace

uint32_t rsx_blend_key(const rsx_state* state, uint32_t enable)
{
    // Runs before the enable test so that the "[BLEND]" line also shows records with blending off.
    if (state)
        blend_diagnostics(state, enable);
    if (!enable)
        return 0;
    if (!state)
        return RSX_BLEND_KEY_DEFAULT;
    const uint32_t src = state->blend_src, dst = state->blend_dst, eq = state->blend_equation;
    // Two zero factor words take the default key; if only one is zero, both are encoded as they
    // stand.
    if (src == 0 && dst == 0)
        return RSX_BLEND_KEY_DEFAULT;
    // The low half of each register word is the colour factor and the high half the alpha factor;
    // the flag tells the coder which one it gets.
    const uint32_t sc = rsx_blend_factor_code(src & 0xFFFF, false);
    const uint32_t dc = rsx_blend_factor_code(dst & 0xFFFF, false);
    const uint32_t sa = rsx_blend_factor_code(src >> 16, true);
    const uint32_t da = rsx_blend_factor_code(dst >> 16, true);
    // Bit 0 keeps an enabled key from being 0. Four 5-bit factors follow from bit 1, then the
    // colour operation at bit 21 and the alpha one at bit 24. RSX_BLEND_KEY_DEFAULT unpacks to
    // factors 5, 6, 2, 6 and operations 1, 1.
    return 1u | sc << 1 | dc << 6 | sa << 11 | da << 16 | uint32_t(rsx_blend_op_code(eq & 0xFFFF)) << 21 |
           uint32_t(rsx_blend_op_code(eq >> 16)) << 24;
}

uint64_t rsx_zs_key(const rsx_state* state)
{
    if (!state)
        return 0;
    const rsx_state& s = *state;
    uint64_t key = 0;
    // With the test off, the write flag and function stay out, so states that differ only there
    // share a key. Test and write on with function 0x203 give 1 | 2 | 12 = 15.
    if (s.depth_test_enable)
        key = 1 | uint64_t(s.depth_write_enable != 0) << 1 | uint64_t(s.depth_func & 7) << 2;
    if (!s.stencil_test_enable)
        return key;
    const uint64_t front = stencil_side(s.stencil_func, s.stencil_fail, s.stencil_zfail, s.stencil_pass);
    // One-sided stencil repeats the front side, so leftover back registers cannot produce a
    // different key.
    const uint64_t back = s.two_sided_stencil ? stencil_side(s.back_stencil_func, s.back_stencil_fail,
                                                             s.back_stencil_zfail, s.back_stencil_pass)
                                              : front;
    // Bit 5 marks stencil on, the front side fills bits 6-17 and the back side bits 18-29; the
    // masks start at bit 32, clear of both.
    return key | 1u << 5 | front << 6 | back << 18 | uint64_t(s.stencil_func_mask & 0xFF) << 32 |
           uint64_t(s.stencil_write_mask & 0xFF) << 40;
}

uint32_t current_rt_off(uint32_t* width, uint32_t* height, uint32_t mrt[3])
{
    return d3d12_rt_off_of(s_rd.d3d.state, width, height, mrt);
}

uint32_t d3d12_rt_off_of(const rsx_state* s, uint32_t* width, uint32_t* height, uint32_t mrt[3])
{
    d3d12_renderer& rd = s_rd;
    // The outputs are cleared before any return, so a caller reads zeros on the paths that find no
    // target or size.
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    if (mrt)
        mrt[0] = mrt[1] = mrt[2] = 0;
    if (!s)
        return 0;
    // take() stands last so that only a changed offset uses up the budget. The taken() == 0 test
    // lets the first line through even when its offset is 0, the initial rt_seq_last.
    if (switch_set(&s_k.sw.rt_seq, s_switch.rt_seqdbg) &&
        (s_rt_seq_lines.taken() == 0 || s->color_offset[0] != s_k.rt_seq_last) && s_rt_seq_lines.take()) {
        s_k.rt_seq_last = s->color_offset[0];
        host_log(d3d12_log_rtseq, "#%d -> 0x%X%c", static_cast<int>(s_rt_seq_lines.taken() - 1), s->color_offset[0],
                 10);
    }
    const uint32_t off = selected_offset(s);
    // The thresholds build on each other: 0x17 fills mrt[0] and mrt[1] and leaves mrt[2] at 0.
    // This comes before the display tests, so a result of 0 can still carry further targets.
    if (mrt) {
        if (s->color_target >= 0x13)
            mrt[0] = s->color_offset[1];
        if (s->color_target >= 0x17)
            mrt[1] = s->color_offset[2];
        if (s->color_target >= 0x1F)
            mrt[2] = s->color_offset[3];
    }
    if (cellGcmOffsetIsDisplay(off)) {
        rt_off_line(s, 1, 0);
        return 0;
    }
    // Multi-target draws start at 0x13 and are kept out: they stay offscreen even at the display's
    // size.
    if (switch_set(&s_k.sw.display_by_size, s_switch.rt_display_by_size) && s->color_target <= 0x12 &&
        s->clip_width == rd.d3d.width && s->clip_height == rd.d3d.height) {
        rt_off_line(s, 0, 0);
        return 0;
    }
    // Both sides must fit or neither is stored: 1024x8 leaves 0x0 while the offset is still
    // returned. off_rt_get takes a zero size as the back buffer's.
    if (in_range(s->clip_width, 16, 2048) && in_range(s->clip_height, 16, 2048)) {
        if (width)
            *width = s->clip_width;
        if (height)
            *height = s->clip_height;
    }
    rt_off_line(s, 0, off);
    return off;
}

void rec_zeta(draw_record* r)
{
    d3d12_rec_zeta_of(s_rd.d3d.state, r);
}

void d3d12_rec_zeta_of(const rsx_state* s, draw_record* r)
{
    // Cleared first because the returns below leave these three as they are here.
    r->zeta_offset = 0;
    r->depth_only = 0;
    r->has_zeta = 0;
    if (!s) {
        r->surface_offset = 0;
        r->clip_width = 0;
        r->clip_height = 0;
        return;
    }
    r->surface_offset = selected_offset(s);
    r->clip_width = s->clip_width;
    r->clip_height = s->clip_height;
    // No depth format bits means no depth surface; the colour offset and clip size set above
    // remain valid.
    if ((s->surface_format & 0xE0) == 0)
        return;
    r->has_zeta = 1;
    r->zeta_offset = s->zeta_offset;
    // A depth surface at offset 0 keeps has_zeta but never counts as depth-only, since zero stands
    // for no depth slot.
    r->depth_only = s->color_target == 0 && s->zeta_offset != 0;
    // A depth-only draw has no colour target to give a size, so the clip size becomes the one
    // ds_slot_for uses. The limit is 4096 here, against 2048 for colour. In other cases the
    // record's rt size is left untouched.
    if (r->depth_only && rsx_depth_tex_on() && in_range(s->clip_width, 16, 4096) &&
        in_range(s->clip_height, 16, 4096)) {
        r->rt_width = s->clip_width;
        r->rt_height = s->clip_height;
    }
}

int rsx_depth_tex_on()
{
    // Does not go through switch_set, because the test is on the first character and not on().
    if (s_k.sw.depth_tex < 0)
        s_k.sw.depth_tex = s_switch.rsx_depth_tex.first_char() == '0' ? 0 : 1;
    return s_k.sw.depth_tex;
}

namespace {

// The keys' switches and counts.
void forget_key_file()
{
    // A fresh key_file returns the switches to -1, so they are read again. The line budget lives
    // outside it and needs its own reset, or the next run's first "[RTSEQ]" line could be missed.
    s_k = key_file{};
    s_rt_seq_lines.reset();
}

} // namespace

HOST_STATE_UNIT(d3d12_state_keys, host_floor::renderer, forget_key_file);
