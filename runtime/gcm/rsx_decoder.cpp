// The NV4097 method decoder: methods become the register state, and the groups
// changed since the last draw reach the installed back end at BEGIN_END, before
// the draw itself. Program and constant uploads, the bulk of a stream, also come
// as whole runs that are stored without per-word dispatch. Logging and the
// rarer methods stay out of line, so that the common stores keep a small frame.
// Runs only on the draining thread, inside the FIFO lock.
#include "runtime/gcm/rsx_state.h"

#include "runtime/gcm/rsx_sync_methods.h"
#include "runtime/gcm/gcm_switches.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/ppu/diag/ps3_milestone.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The switch objects are consulted in decide_switches alone, which copies their values into s_sw.
// The hot paths test those plain fields, so a switch changed later has no effect on the decoder
// until decoder_reset runs.
struct decoder_switch_table {
    host_switch load_dbg{"LOAD_DBG", host_switch_kind::flag, host_floor::firmware, "off",
                "prints the first 200 program and constant load slots"};
    host_switch tconst_dbg{"TCONST_DBG", host_switch_kind::flag, host_floor::firmware, "off",
                "prints the transform constant uploads (slots 12 to 30, at most 400 lines)"};
    host_switch tconst_all{"TCONST_ALL", host_switch_kind::flag, host_floor::firmware, "off",
                "with TCONST_DBG, prints every slot, at most TCONST_MAX lines"};
    host_switch tconst_max{"TCONST_MAX", host_switch_kind::integer, host_floor::firmware, "64",
                "how many lines TCONST_DBG prints with TCONST_ALL"};
    host_switch vdata_dbg{"VDATA_DBG", host_switch_kind::flag, host_floor::firmware, "off",
                "prints the first 400 immediate vertex data words"};
    host_switch surfdbg{"SURFDBG", host_switch_kind::flag, host_floor::firmware, "off",
                "prints the first 32 colour offsets of render targets"};
    host_switch seq_dbg{"SEQ_DBG", host_switch_kind::flag, host_floor::firmware, "off",
                "prints the clears and draws in their order"};
    host_switch mvpdbg{"MVPDBG", host_switch_kind::flag, host_floor::firmware, "off",
                "prints the transform constants once, at the first draw into the colour target at 0xCC0000"};
};
HOST_SWITCHES(decoder_switch_table) s_switch;

} // namespace

namespace {

constexpr uint32_t M_SURFACE_CLIP_H = 0x200;
constexpr uint32_t M_SURFACE_CLIP_V = 0x204;
constexpr uint32_t M_SURFACE_FORMAT = 0x208;
constexpr uint32_t M_SURFACE_PITCH_A = 0x20C;
constexpr uint32_t M_SURFACE_OFFSET_A = 0x210;
constexpr uint32_t M_SURFACE_ZETA_OFFSET = 0x214;
constexpr uint32_t M_SURFACE_OFFSET_B = 0x218;
constexpr uint32_t M_SURFACE_PITCH_B = 0x21C;
constexpr uint32_t M_SURFACE_COLOR_TARGET = 0x220;
constexpr uint32_t M_SURFACE_ZETA_PITCH = 0x22C;
constexpr uint32_t M_SURFACE_PITCH_C = 0x280;
constexpr uint32_t M_SURFACE_PITCH_D = 0x284;
constexpr uint32_t M_SURFACE_OFFSET_C = 0x288;
constexpr uint32_t M_SURFACE_OFFSET_D = 0x28C;
constexpr uint32_t M_PROGRAM_WORDS = 0xB80;
// Exclusive bound, like M_CONSTANTS_END: the last program word is method 0xBFC, so the window
// holds 32 words. The constant window from 0x1F00 to 0x1F80 also holds 32, which is eight slots of
// four lanes.
constexpr uint32_t M_PROGRAM_WORDS_END = 0xC00;
constexpr uint32_t M_BEGIN_END = 0x1808;
constexpr uint32_t M_DRAW_ARRAYS = 0x1814;
constexpr uint32_t M_DRAW_INDEX_ARRAY = 0x1824;
constexpr uint32_t M_CLEAR_SURFACE = 0x1D94;
constexpr uint32_t M_PROGRAM_LOAD = 0x1E9C;
constexpr uint32_t M_PROGRAM_START = 0x1EA0;
// Sits one word before M_CONSTANTS, so a single incrementing run can carry the load slot and then
// the constants. rsx_process_vp_run relies on the two being adjacent.
constexpr uint32_t M_CONSTANT_LOAD = 0x1EFC;
constexpr uint32_t M_CONSTANTS = 0x1F00;
constexpr uint32_t M_CONSTANTS_END = 0x1F80;
// Size of the constant store in floats, four lanes to a slot. It bounds the flat index in
// constant_run.
constexpr uint32_t CONSTANT_WORDS = RSX_TRANSFORM_CONSTANTS * 4;

// Tested as a mask, so either bit alone is enough to end the walk in rsx_process_command_buffer.
constexpr uint32_t HEADER_JUMP_OR_CALL = 0xA0000000;  // bits 31 and 29
constexpr uint32_t HEADER_NON_INCREMENTING = 0x40000000;

// The diagnostic switches, read once.
struct decoder_switches {
    bool decided = false;
    // Starts true so that the first method takes the slow entry and reads the switches.
    // decide_switches then lowers it unless tracing is on, which leaves one test per method on the
    // common path.
    bool watch_entry = true;  // undecided or tracing: every method takes the slow entry
    bool trace = false;
    uint32_t trace_limit = 0;
    bool load = false;
    bool tconst = false;
    bool tconst_all = false;
    uint32_t tconst_max = 0;
    bool vdata = false;
    bool surf = false;
    bool rtt_dump = false;
    bool seq = false;
    bool mvp = false;
};

// What the first-N logs have written so far.
struct decoder_logs {
    uint32_t trace = 0;
    // Together with surf_offset_count this is a small set kept by remember_distinct. Its size must
    // match the capacity that log_color_offset passes, here 32; clear_masks pairs with 16 in the
    // same way.
    uint32_t surf_offsets[32] = {};
    uint32_t surf_offset_count = 0;
    uint32_t color_target = 0;
    uint32_t clear_masks[16] = {};
    uint32_t clear_mask_count = 0;
    uint32_t seq_draws = 0;
    bool mvp_done = false;
};

decoder_switches s_sw;
decoder_logs s_log;

// The decoder's first-N lines (the constant lines' limit follows TCONST_ALL).
struct decoder_lines {
    host_log_first load{200};
    // 400 is the limit before the switches are read; decide_switches sets it again from TCONST_ALL
    // and TCONST_MAX.
    host_log_first tconst{400};
    host_log_first vdata4f{400};
    host_log_first vdatax{400};
    host_log_first draw_arrays{32};
    host_log_first draw_indexed{8};
    host_log_first clears{12};
    host_log_first shader_control{12};
};
decoder_lines s_lines;

// Fills s_sw from the switches in one pass. It is cold and out of line because it runs once
// between resets, while ensure_switches is inlined into its callers.
[[gnu::noinline, gnu::cold]] void decide_switches()
{
    s_sw.trace = gcm_switch_rsx_trace().on();
    const int64_t n = gcm_switch_rsx_trace().int_or(10, 0);
    // Values below 2 mean the switch was used as a plain on/off flag and give 250 lines. A larger
    // value is itself the limit: 1 gives 250, 1000 gives 1000. The clamp keeps a huge value from
    // wrapping in the narrowing cast.
    s_sw.trace_limit = n < 2 ? 250 : static_cast<uint32_t>(std::min<int64_t>(n, UINT32_MAX));
    s_sw.load = s_switch.load_dbg.on();
    s_sw.tconst = s_switch.tconst_dbg.on();
    s_sw.tconst_all = s_switch.tconst_all.on();
    const int64_t max = s_switch.tconst_max.int_or(10, 64);
    // A negative value falls back to 64, but 0 is kept and becomes a limit of 0 lines.
    s_sw.tconst_max = max < 0 ? 64 : static_cast<uint32_t>(std::min<int64_t>(max, UINT32_MAX));
    s_sw.vdata = s_switch.vdata_dbg.on();
    s_sw.surf = s_switch.surfdbg.on();
    s_sw.rtt_dump = gcm_switch_rtt_dump().on();
    s_sw.seq = s_switch.seq_dbg.on();
    s_sw.mvp = s_switch.mvpdbg.on();
    // Must follow the reads of tconst_all and tconst_max above, since the limit is built from
    // both.
    s_lines.tconst.set_limit(s_sw.tconst_all ? s_sw.tconst_max : 400);
    s_sw.decided = true;
    // From here on only tracing keeps methods on the slow entry; the other diagnostics are tested
    // where their method is handled.
    s_sw.watch_entry = s_sw.trace;
}

inline void ensure_switches()
{
    if (!s_sw.decided) [[unlikely]]
        decide_switches();
}

inline uint32_t bool_word(uint32_t data)
{
    return data != 0 ? 1 : 0;
}

// Copies the bits and does not convert the number: 0x3F800000 becomes 1.0f. memcpy is used because
// reading an integer through a float pointer would break the aliasing rules.
inline float float_of(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline void store_float(float* dst, uint32_t bits)
{
    std::memcpy(dst, &bits, 4);
}

// Returns true only when the value is new and was added. A full table also returns false, so new
// values go unreported once the capacity is reached and the log stays bounded.
bool remember_distinct(uint32_t* seen, uint32_t* count, uint32_t capacity, uint32_t value)
{
    for (uint32_t i = 0; i < *count; ++i)
        if (seen[i] == value)
            return false;
    if (*count == capacity)
        return false;
    seen[(*count)++] = value;
    return true;
}

// --- transform program and constants ---

inline void program_word(rsx_state* s, uint32_t data)
{
    const uint32_t cursor = s->program_cursor;
    // The sum is made in 64 bits because the cursor comes from a guest word and may lie near the
    // 32-bit limit, where cursor + 4 would wrap and pass the test.
    if (static_cast<uint64_t>(cursor) + 4 > RSX_PROGRAM_BYTES)
        return;  // words past the store are dropped
    s->program[cursor / 4] = data;
    // The cursor counts bytes and moves in steps of 4 from a multiple of 16, so cursor / 4 is
    // exact. After load slot 2 it is 32: the next word goes to program[8] and the cursor becomes
    // 36.
    s->program_cursor = cursor + 4;
    // program_size is a high-water mark, so rewriting an early slot does not shrink it.
    s->program_size = std::max(s->program_size, cursor + 4);
}

// A run of program words, big-endian at `data`, stored as single words would be.
void program_run(rsx_state* s, const uint8_t* data, uint32_t count)
{
    const uint32_t cursor = s->program_cursor;
    // Has to come before the subtraction below, which would wrap for a cursor beyond the store.
    if (cursor >= RSX_PROGRAM_BYTES)
        return;
    // Words that do not fit are dropped and do not advance the cursor, which matches what
    // program_word does one word at a time.
    const uint32_t n = std::min(count, (RSX_PROGRAM_BYTES - cursor) / 4);
    uint32_t* dst = s->program + cursor / 4;
    for (uint32_t i = 0; i < n; ++i)
        dst[i] = vm_be32_at(data + 4 * i);
    if (n == 0)
        return;
    s->program_cursor = cursor + 4 * n;
    s->program_size = std::max(s->program_size, s->program_cursor);
}

[[gnu::noinline, gnu::cold]] void log_constant_load(uint32_t data)
{
    if (s_lines.load.take()) {
        host_log_raw(host_log_stream::err, "[LOAD] transform_constant_load = %u\n", data);
    }
}

// Keeps the slot as given, without a range check. The bounds are tested when constants are
// written, by rsx_vp_const_word and constant_run, so an out-of-range slot makes the following
// constants vanish.
void set_constant_load(rsx_state* s, uint32_t data)
{
    s->constant_load_slot = data;
    if (s_sw.load) [[unlikely]]
        log_constant_load(data);
}

[[gnu::noinline, gnu::cold]] void constant_word_logs(const rsx_state* s, uint32_t slot, uint32_t lane, uint32_t data)
{
    if (s_sw.tconst) {
        // Without TCONST_ALL only slots 12 to 30 are shown. The slot test comes before take(), so
        // hidden slots do not use up the line limit.
        const bool shown = s_sw.tconst_all || (slot >= 12 && slot <= 30);
        if (shown && s_lines.tconst.take()) {
            host_log_raw(host_log_stream::err, "[TCONST] load=%u slot=%u lane=%u = %.4f\n", s->constant_load_slot, slot,
                         lane, static_cast<double>(float_of(data)));
        }
    }
    if (s_sw.seq && slot == 256 && lane == 0)
        host_log_raw(host_log_stream::err, "[SEQ] upload c256.x=%.4f (load=%u)\n", static_cast<double>(float_of(data)),
                     s->constant_load_slot);
}

// A run of constant words from word `index` on, big-endian at `data`.
void constant_run(rsx_state* s, uint32_t index, const uint8_t* data, uint32_t count)
{
    // The constant logs work word by word, so with either switch on the run goes through
    // rsx_vp_const_word, which stores and logs each word.
    if (s_sw.tconst || s_sw.seq) {
        for (uint32_t i = 0; i < count; ++i)
            rsx_vp_const_word(s, index + i, vm_be32_at(data + 4 * i));
        return;
    }
    // Word `index` of the run lands at flat word index + 4 * load slot.
    const uint64_t first = static_cast<uint64_t>(s->constant_load_slot) * 4 + index;
    if (first >= CONSTANT_WORDS)
        return;
    // first is below CONSTANT_WORDS here, so the cast loses nothing and the difference is at least
    // 1. A run that crosses the end keeps its leading words.
    const uint32_t n = std::min<uint32_t>(count, CONSTANT_WORDS - static_cast<uint32_t>(first));
    float* dst = &s->constants[0][0] + first;
    for (uint32_t i = 0; i < n; ++i)
        store_float(dst + i, vm_be32_at(data + 4 * i));
}

// --- group handlers ---

[[gnu::noinline, gnu::cold]] void log_color_offset(uint32_t data)
{
    if (remember_distinct(s_log.surf_offsets, &s_log.surf_offset_count, 32, data))
        host_log_raw(host_log_stream::err, "[SURF] color offset -> 0x%08X\n", data);
}

[[gnu::noinline, gnu::cold]] void log_color_target(const rsx_state* s)
{
    if (s_log.color_target >= 24)
        return;
    ++s_log.color_target;
    host_log_raw(host_log_stream::err, "[RSXCT] color_target=0x%X offA=0x%X offB=0x%X offC=0x%X offD=0x%X\n",
                 s->color_target, s->color_offset[0], s->color_offset[1], s->color_offset[2], s->color_offset[3]);
}

// Cases that return at once store their value without raising surface_dirty, so clip or pitch
// words alone do not cause a set_render_target call. Cases that break fall through to the flag. An
// unknown method gives -1 and changes nothing.
int process_surface_method(rsx_state* s, uint32_t method, uint32_t data)
{
    switch (method) {
    case M_SURFACE_CLIP_H:
        // The low half is the position and the high half the size: 0x05000000 means x 0 and width
        // 1280. The scissor and viewport words are split the same way.
        s->clip_x = data & 0xFFFF;
        s->clip_width = data >> 16;
        return 0;
    case M_SURFACE_CLIP_V:
        s->clip_y = data & 0xFFFF;
        s->clip_height = data >> 16;
        return 0;
    case M_SURFACE_PITCH_A: s->color_pitch[0] = data; return 0;
    case M_SURFACE_PITCH_B: s->color_pitch[1] = data; return 0;
    case M_SURFACE_PITCH_C: s->color_pitch[2] = data; return 0;
    case M_SURFACE_PITCH_D: s->color_pitch[3] = data; return 0;
    case M_SURFACE_ZETA_PITCH: s->zeta_pitch = data; return 0;
    case M_SURFACE_FORMAT: s->surface_format = data; break;
    case M_SURFACE_OFFSET_A:
        s->color_offset[0] = data;
        if (s_sw.surf) [[unlikely]]
            log_color_offset(data);
        break;
    case M_SURFACE_OFFSET_B: s->color_offset[1] = data; break;
    case M_SURFACE_OFFSET_C: s->color_offset[2] = data; break;
    case M_SURFACE_OFFSET_D: s->color_offset[3] = data; break;
    case M_SURFACE_ZETA_OFFSET: s->zeta_offset = data; break;
    case M_SURFACE_COLOR_TARGET:
        s->color_target = data;
        if (s_sw.rtt_dump) [[unlikely]]
            log_color_target(s);
        break;
    default:
        return -1;
    }
    s->surface_dirty = 1;
    return 0;
}

// The eight words of a texture unit's block of 32 bytes, in block order.
void texture_block_word(rsx_texture_unit* t, uint32_t word, uint32_t data, bool vertex_unit)
{
    switch (word) {
    case 0: t->offset = vertex_unit ? data : data & 0x7FFFFFFF; break;
    case 1: t->format = data; break;
    case 2: t->address = data; break;
    case 3: t->control0 = data; break;
    case 4:
        if (vertex_unit)
            t->control3 = data;
        else
            t->control1 = data;
        break;
    case 5: t->filter = data; break;
    case 6: t->image_rect = data; break;
    // The callers pass a word number from 0 to 7, so this is word 7.
    default: t->border_color = data; break;
    }
    t->changed = 1;
}

int process_texture_method(rsx_state* s, uint32_t method, uint32_t data)
{
    if (method >= 0x1840 && method < 0x1880) {
        // Fragment units get control3 from this separate bank, one word per unit, because their
        // 32-byte block has no room for it. Method 0x1844 addresses unit 1.
        rsx_texture_unit* t = &s->textures[(method - 0x1840) >> 2];
        t->control3 = data;
        t->changed = 1;
    } else if (method >= 0x1A00 && method < 0x1C00) {
        const uint32_t rel = method - 0x1A00;
        // Bits 5 and up of the distance choose the unit, the rest the word. For 0x1A2C the
        // distance is 0x2C, giving unit 1 and word 3, which is control0.
        texture_block_word(&s->textures[rel >> 5], (rel & 0x1F) >> 2, data, false);
    } else {
        return -1;
    }
    // Needed besides the unit's own changed flag: flush looks through the units only when this
    // group flag is set.
    s->textures_dirty = 1;
    return 0;
}

int process_vertex_texture_method(rsx_state* s, uint32_t method, uint32_t data)
{
    if (method < 0x900 || method >= 0x980)
        return -1;
    // The range of 0x80 bytes holds four blocks of 32 bytes, so rel >> 5 stays between 0 and 3.
    const uint32_t rel = method - 0x900;
    texture_block_word(&s->vertex_textures[rel >> 5], (rel & 0x1F) >> 2, data, true);
    s->textures_dirty = 1;
    return 0;
}

int process_vertex_attrib_method(rsx_state* s, uint32_t method, uint32_t data)
{
    if (method >= 0x1680 && method < 0x16C0) {
        s->vertex_arrays[(method - 0x1680) >> 2].offset = data;
    } else if (method >= 0x1740 && method < 0x1780) {
        // The format word packs type in bits 0 to 3, size in 4 to 7, stride in 8 to 15 and
        // frequency in 16 to 31. For example 0x00000C32 gives stride 12, size 3, type 2 and
        // frequency 0.
        rsx_vertex_array* a = &s->vertex_arrays[(method - 0x1740) >> 2];
        a->format = data;
        a->stride = (data >> 8) & 0xFF;
        a->size = (data >> 4) & 0xF;
        a->type = data & 0xF;
        a->frequency = data >> 16;
        // An array has no enable bit of its own here: a size of 0 turns it off.
        a->enabled = a->size != 0 ? 1 : 0;
    } else {
        return -1;
    }
    s->vertex_arrays_dirty = 1;
    return 0;
}

// Front and back faces share one dirty flag, and flush sends stencil together with depth through
// set_depth_stencil. The enables are reduced to 0 or 1, while the other words are kept as sent.
int process_stencil_method(rsx_state* s, uint32_t method, uint32_t data)
{
    switch (method) {
    case 0x328: s->stencil_test_enable = bool_word(data); break;
    case 0x32C: s->stencil_write_mask = data; break;
    case 0x330: s->stencil_func = data; break;
    case 0x334: s->stencil_ref = data; break;
    case 0x338: s->stencil_func_mask = data; break;
    case 0x33C: s->stencil_fail = data; break;
    case 0x340: s->stencil_zfail = data; break;
    case 0x344: s->stencil_pass = data; break;
    case 0x348: s->two_sided_stencil = bool_word(data); break;
    case 0x34C: s->back_stencil_write_mask = data; break;
    case 0x350: s->back_stencil_func = data; break;
    case 0x354: s->back_stencil_ref = data; break;
    case 0x358: s->back_stencil_func_mask = data; break;
    case 0x35C: s->back_stencil_fail = data; break;
    case 0x360: s->back_stencil_zfail = data; break;
    case 0x364: s->back_stencil_pass = data; break;
    default: return -1;
    }
    s->stencil_dirty = 1;
    return 0;
}

[[gnu::noinline, gnu::cold]] void log_immediate(uint32_t attr, uint32_t lane, uint32_t data)
{
    if (s_lines.vdata4f.take()) {
        host_log_raw(host_log_stream::err, "[VDATA4F] attr=%u lane=%u = %.4f\n", attr, lane,
                     static_cast<double>(float_of(data)));
    }
}

void immediate_word(rsx_state* s, uint32_t method, uint32_t data)
{
    // Each attribute takes 16 bytes, one word per lane. Method 0x1C34 is attribute 3, lane 1.
    const uint32_t attr = (method - 0x1C00) >> 4;
    const uint32_t lane = (method >> 2) & 3;
    store_float(&s->immediate[attr][lane], data);
    if (s_sw.vdata) [[unlikely]]
        log_immediate(attr, lane, data);
}

// These methods are recognised only so that they can be logged. Their data is not stored, and the
// -1 tells the caller that the method was not handled.
[[gnu::noinline, gnu::cold]] int unkept_immediate_word(uint32_t method, uint32_t data)
{
    if (s_sw.vdata && s_lines.vdatax.take()) {
        host_log_raw(host_log_stream::err, "[VDATAX] method=0x%04X data=0x%08X\n", method, data);
    }
    return -1;
}

// --- BEGIN_END, draws and clears ---

void flush(rsx_state* s, const rsx_backend* b)
{
    void* c = b->context;
    if (s->surface_dirty && b->set_render_target)
        b->set_render_target(c, s);
    if (s->viewport_dirty && b->set_viewport)
        b->set_viewport(c, s);
    if (s->blend_dirty && b->set_blend)
        b->set_blend(c, s);
    // Depth and stencil have separate flags but one callback, so a change in either sends both.
    if ((s->depth_dirty || s->stencil_dirty) && b->set_depth_stencil)
        b->set_depth_stencil(c, s);
    if (s->color_mask_changed && b->set_color_mask)
        b->set_color_mask(c, s);
    if (s->alpha_test_changed && b->set_alpha_test)
        b->set_alpha_test(c, s);
    if (s->shader_changed && b->set_shader)
        b->set_shader(c, s);
    if (s->vertex_arrays_dirty && b->set_vertex_attribs)
        b->set_vertex_attribs(c, s);
    if (s->textures_dirty && b->bind_texture) {
        for (uint32_t u = 0; u < RSX_TEXTURE_UNITS; ++u) {
            if (!s->textures[u].changed)
                continue;
            b->bind_texture(c, u, &s->textures[u]);
            // Cleared per unit, so a unit untouched since its last bind is skipped next time.
            // Without bind_texture this loop does not run and the unit flags stay raised.
            s->textures[u].changed = 0;
        }
    }
    s->color_mask_changed = 0;
    s->alpha_test_changed = 0;
    s->shader_changed = 0;
    s->surface_dirty = 0;
    s->viewport_dirty = 0;
    s->blend_dirty = 0;
    s->depth_dirty = 0;
    s->stencil_dirty = 0;
    s->textures_dirty = 0;
    s->vertex_arrays_dirty = 0;
}

// Zero closes the primitive; any other value opens one and becomes the primitive type for the
// draws that follow. State sent after this point waits in the dirty flags until the next opening
// value.
[[gnu::noinline, gnu::cold]] void begin_end(rsx_state* s, uint32_t data)
{
    if (data == 0) {
        s->inside_begin = 0;
        return;
    }
    s->primitive = data;
    s->inside_begin = 1;
    ++s->begin_serial;
    // With no back end installed the dirty flags are left raised, so the changes accumulate and
    // the first BEGIN after one is installed delivers them.
    if (const rsx_backend* b = rsx_get_backend())
        flush(s, b);
}

[[gnu::noinline, gnu::cold]] void seq_draw_log(const rsx_state* s)
{
    if (!s_sw.seq || s_log.seq_draws >= 500)
        return;
    ++s_log.seq_draws;
    host_log_raw(host_log_stream::err, "[SEQ] DRAW surf0=0x%X c256.x=%.4f c257.y=%.4f\n", s->color_offset[0],
                 static_cast<double>(s->constants[256][0]), static_cast<double>(s->constants[257][1]));
}

[[gnu::noinline, gnu::cold]] void mvp_dump(const rsx_state* s)
{
    if (!s_sw.mvp || s_log.mvp_done || s->color_offset[0] != 0xCC0000)
        return;
    // Set before the loop so that the dump happens once. Slots whose four lanes are all zero are
    // skipped to keep it short.
    s_log.mvp_done = true;
    for (uint32_t i = 0; i < RSX_TRANSFORM_CONSTANTS; ++i) {
        const float* c = s->constants[i];
        if (c[0] == 0.0f && c[1] == 0.0f && c[2] == 0.0f && c[3] == 0.0f)
            continue;
        host_log_raw(host_log_stream::err, "[MVP] c[%3d] = %10.4f %10.4f %10.4f %10.4f\n", static_cast<int>(i),
                     static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2]),
                     static_cast<double>(c[3]));
    }
}

[[gnu::noinline, gnu::cold]] void draw_arrays(rsx_state* s, uint32_t data)
{
    const uint32_t first = data & 0xFFFFFF;
    // The top byte holds the count less one, so one word draws 1 to 256 vertices: 0x05000010 is
    // first 16, count 6. Larger draws take several words, and each word makes its own back-end
    // call.
    const uint32_t count = (data >> 24) + 1;
    if (s_lines.draw_arrays.take()) {
        host_log_raw(host_log_stream::err, "[RSX] DRAW_ARRAYS prim=%u first=%u count=%u\n", s->primitive, first, count);
    }
    ps3_ms("rsx:draw_arrays");
    seq_draw_log(s);
    mvp_dump(s);
    const rsx_backend* b = rsx_get_backend();
    if (b && b->draw_arrays)
        b->draw_arrays(b->context, s->primitive, first, count);
}

// Splits its word as draw_arrays does, but first and count refer to the index array. The index
// offset and format are not arguments of the back-end call.
[[gnu::noinline, gnu::cold]] void draw_indexed(rsx_state* s, uint32_t data)
{
    const uint32_t first = data & 0xFFFFFF;
    const uint32_t count = (data >> 24) + 1;
    if (s_lines.draw_indexed.take()) {
        host_log_raw(host_log_stream::err, "[RSX] DRAW_INDEX_ARRAY prim=%u first=%u count=%u idxoff=0x%X dma=0x%X\n",
                     s->primitive, first, count, s->index_array_offset, s->index_array_format);
    }
    ps3_ms("rsx:draw_indexed");
    seq_draw_log(s);
    const rsx_backend* b = rsx_get_backend();
    if (b && b->draw_indexed)
        b->draw_indexed(b->context, s->primitive, first, count);
}

// A clear does not go through flush: it passes the whole state to the back end, and pending dirty
// flags stay raised for the next BEGIN.
[[gnu::noinline, gnu::cold]] void clear_surface(rsx_state* s, uint32_t mask)
{
    bool logged = false;
    if (s_lines.clears.take()) {
        logged = true;
        host_log_raw(host_log_stream::err, "[RSX] CLEAR_SURFACE mask=0x%X color=0x%08X\n", mask, s->clear_color);
    }
    // remember_distinct must stay on the left of the &&, so that a mask already printed by the
    // first-lines log is recorded too and is not announced as new later.
    if (remember_distinct(s_log.clear_masks, &s_log.clear_mask_count, 16, mask) && !logged)
        host_log_raw(host_log_stream::err, "[RSX] CLEAR_SURFACE new mask=0x%X color=0x%08X\n", mask, s->clear_color);
    const rsx_backend* b = rsx_get_backend();
    if (!b || !b->clear)
        return;
    // The upper 24 bits are depth, scaled so that 0xFFFFFF becomes 1.0, and the low 8 bits are
    // stencil. A value of 0xFFFFFF00 clears to depth 1.0 and stencil 0.
    const float depth = static_cast<float>((s->clear_zstencil >> 8) / 16777215.0);
    b->clear(b->context, s, mask, s->clear_color, depth, static_cast<uint8_t>(s->clear_zstencil & 0xFF));
}

[[gnu::noinline, gnu::cold]] void log_shader_control(uint32_t data)
{
    if (s_lines.shader_control.take()) {
        host_log_raw(host_log_stream::err, "[RSXSC] shader_control=0x%X\n", data);
    }
}

[[gnu::noinline, gnu::cold]] void trace_method(uint32_t method, uint32_t data)
{
    if (s_log.trace >= s_sw.trace_limit)
        return;
    ++s_log.trace;
    host_log_raw(host_log_stream::err, "[rsxm] method=0x%04X data=0x%08X\n", method, data);
}

// The case label of a method in the decoder's switch over method words.
constexpr uint32_t W(uint32_t method)
{
    return method >> 2;
}

} // namespace

// Zeroes the whole structure and then sets the defaults that are not zero, so the order matters
// and a field not named below starts at 0. The memset requires rsx_state to remain a plain data
// type.
void rsx_state_init(rsx_state* s)
{
    ensure_switches();
    std::memset(s, 0, sizeof(*s));
    for (float* a : s->immediate)
        a[3] = 1.0f;
    s->viewport_width = 1280;
    s->viewport_height = 720;
    s->viewport_depth[1] = 1.0f;
    s->scissor_width = 4096;
    s->scissor_height = 4096;
    s->depth_func = 1;
    s->depth_write_enable = 1;
    s->color_target = 1;
    s->cull_face = 1;
    s->color_mask = 0x01010101;
    s->stencil_func = 0x207;
    s->stencil_func_mask = 0xFF;
    s->stencil_fail = s->stencil_zfail = s->stencil_pass = 0x1E00;
    s->stencil_write_mask = 0xFF;
    s->back_stencil_func = 0x207;
    s->back_stencil_func_mask = 0xFF;
    s->back_stencil_write_mask = 0xFF;
    s->back_stencil_fail = s->back_stencil_zfail = s->back_stencil_pass = 0x1E00;
    s->alpha_func = 0x207;
    s->shader_control = 0x40;
    // All group flags start raised, so the first BEGIN with a back end sends the defaults as well.
    // The changed flags of the texture units stay 0, so no unit is bound before its registers are
    // written.
    s->color_mask_changed = 1;
    s->alpha_test_changed = 1;
    s->shader_changed = 1;
    s->surface_dirty = 1;
    s->viewport_dirty = 1;
    s->blend_dirty = 1;
    s->depth_dirty = 1;
    s->stencil_dirty = 1;
    s->textures_dirty = 1;
    s->vertex_arrays_dirty = 1;
}

// Returns 0 for a method that was handled or knowingly ignored, and -1 for one that was not.
// Simple registers are stored here, larger groups go to their handlers, and only BEGIN, draws and
// clears reach the back end.
int rsx_process_method(rsx_state* s, uint32_t method, uint32_t data)
{
    if (s_sw.watch_entry) [[unlikely]] {
        ensure_switches();
        if (s_sw.trace)
            trace_method(method, data);
    }
    // Also rejects unaligned addresses, so that the shift below cannot fold two different methods
    // into one label. 0xE920 and 0xE924 are accepted and have no effect.
    if (method & ~0x1FFCu) [[unlikely]]  // not a word address below 0x2000
        return method == 0xE920 || method == 0xE924 ? 0 : -1;
    // One jump through a dense table of method words.
    switch (method >> 2) {
    case W(RSX_M_SET_REFERENCE):
    case W(RSX_M_NOTIFY):
    case W(RSX_M_NOTIFY_CONTEXT):
    case W(RSX_M_SEMAPHORE_CONTEXT):
    case W(RSX_M_SEMAPHORE_OFFSET):
    case W(RSX_M_BACK_END_RELEASE):
    case W(RSX_M_TEXTURE_RELEASE):
        // These methods are passed on whole; the register state is not touched.
        rsx_sync_method(method, data);
        return 0;
    case W(M_PROGRAM_WORDS) ... W(M_PROGRAM_WORDS_END - 1):
        program_word(s, data);
        return 0;
    case W(M_PROGRAM_LOAD):
        s->transform_load_slot = data;
        // A slot is 16 bytes, that is four words, so slot 3 puts the cursor at byte 48. The
        // program words that follow continue from there, whatever their own method addresses are.
        s->program_cursor = data * 16;
        s->shader_changed = 1;
        return 0;
    case W(M_PROGRAM_START):
        s->transform_start = data;
        s->shader_changed = 1;
        return 0;
    case W(M_CONSTANT_LOAD):
        set_constant_load(s, data);
        return 0;
    case W(M_CONSTANTS) ... W(M_CONSTANTS_END - 1):
        rsx_vp_const_word(s, (method - M_CONSTANTS) >> 2, data);
        return 0;
    case W(0x1FC0):
        s->frequency_divider_op = data;
        return 0;
    // The ranges are wider than the set of known surface registers. The handler returns -1 for the
    // gaps, and that result goes straight back to the caller.
    case W(0x200) ... W(0x23F):
    case W(0x280) ... W(0x28F):
        return process_surface_method(s, method, data);
    case W(0x1840) ... W(0x187F):
    case W(0x1A00) ... W(0x1BFF):
        return process_texture_method(s, method, data);
    case W(0x304): s->alpha_test_enable = bool_word(data); s->alpha_test_changed = 1; return 0;
    case W(0x308): s->alpha_func = data; s->alpha_test_changed = 1; return 0;
    case W(0x30C): s->alpha_ref = data; s->alpha_test_changed = 1; return 0;
    case W(0x310): s->blend_enable = bool_word(data); s->blend_dirty = 1; return 0;
    case W(0x314): s->blend_src = data; s->blend_dirty = 1; return 0;
    case W(0x318): s->blend_dst = data; s->blend_dirty = 1; return 0;
    case W(0x31C): s->blend_color = data; s->blend_dirty = 1; return 0;
    case W(0x320): s->blend_equation = data; s->blend_dirty = 1; return 0;
    case W(0x324): s->color_mask = data; s->color_mask_changed = 1; return 0;
    case W(0x328) ... W(0x367):
        return process_stencil_method(s, method, data);
    // Stored without raising a group flag, so a scissor change by itself triggers no callback at
    // the next BEGIN.
    case W(0x8C0): s->scissor_x = data & 0xFFFF; s->scissor_width = data >> 16; return 0;
    case W(0x8C4): s->scissor_y = data & 0xFFFF; s->scissor_height = data >> 16; return 0;
    case W(0xA00): s->viewport_x = data & 0xFFFF; s->viewport_width = data >> 16; s->viewport_dirty = 1; return 0;
    case W(0xA04): s->viewport_y = data & 0xFFFF; s->viewport_height = data >> 16; s->viewport_dirty = 1; return 0;
    case W(0xA20) ... W(0xA2F): store_float(&s->viewport_offset[(method - 0xA20) >> 2], data); return 0;
    case W(0xA30) ... W(0xA3F): store_float(&s->viewport_scale[(method - 0xA30) >> 2], data); return 0;
    case W(0xA6C): s->depth_func = data; s->depth_dirty = 1; return 0;
    case W(0xA70): s->depth_write_enable = bool_word(data); s->depth_dirty = 1; return 0;
    case W(0xA74): s->depth_test_enable = bool_word(data); s->depth_dirty = 1; return 0;
    case W(0x8E4):
        s->shader_program = data;
        // The low two bits are masked off to leave the offset, so 0x1001 gives 0x1000.
        // shader_program keeps the full word.
        s->fragment_offset = data & ~3u;
        s->shader_changed = 1;
        return 0;
    case W(0x1D60):
        s->shader_control = data;
        s->shader_changed = 1;
        if (s_sw.rtt_dump) [[unlikely]]
            log_shader_control(data);
        return 0;
    case W(0x900) ... W(0x97F):
        return process_vertex_texture_method(s, method, data);
    case W(0x1680) ... W(0x16BF):
    case W(0x1740) ... W(0x177F):
        return process_vertex_attrib_method(s, method, data);
    case W(0x1830): s->cull_face = data; return 0;
    case W(0x1834): s->front_face = data; return 0;
    case W(0x183C): s->cull_enable = bool_word(data); return 0;
    case W(0x1C00) ... W(0x1CFF):
        immediate_word(s, method, data);
        return 0;
    case W(0x1500) ... W(0x157F):
    case W(0x1880) ... W(0x19FF):
        return unkept_immediate_word(method, data);
    case W(0x181C): s->index_array_offset = data; return 0;
    case W(0x1820): s->index_array_format = data; return 0;
    // Only latched, as is the colour below; clear_surface reads both when the clear itself
    // arrives, so they must be sent before it.
    case W(0x1D8C): s->clear_zstencil = data; return 0;
    case W(0x1D90): s->clear_color = data; return 0;
    case W(0x1FF0): s->reg_1ff0 = data; return 0;
    case W(0x1FF4): s->vertex_output_mask = data; return 0;
    case W(0x1FF8): s->transform_branch = data; return 0;
    // Accepted without effect, so that callers do not see it as an unhandled method.
    case W(0x1FD8):
        return 0;
    case W(M_BEGIN_END):
        begin_end(s, data);
        return 0;
    case W(M_DRAW_ARRAYS):
        draw_arrays(s, data);
        return 0;
    case W(M_DRAW_INDEX_ARRAY):
        draw_indexed(s, data);
        return 0;
    case W(M_CLEAR_SURFACE):
        clear_surface(s, data);
        return 0;
    default:
        return -1;
    }
}

void rsx_vp_const_word(rsx_state* s, uint32_t index, uint32_t data)
{
    // Index 0 to 31 is the word within the constant window, and the load slot moves the window
    // over the store: index 5 with load slot 20 is slot 21, lane 1. The sum is 64-bit, so a huge
    // load slot fails the range test instead of wrapping.
    const uint64_t slot = static_cast<uint64_t>(index / 4) + s->constant_load_slot;
    if (slot >= RSX_TRANSFORM_CONSTANTS)
        return;
    const uint32_t lane = index & 3;
    store_float(&s->constants[slot][lane], data);
    if (s_sw.tconst || s_sw.seq) [[unlikely]]
        constant_word_logs(s, static_cast<uint32_t>(slot), lane, data);
}

// Returns 1 when the run has been consumed, including words dropped past the end of a store, and 0
// when nothing was stored and the words still need rsx_process_method. A run must lie wholly
// inside one window. The data is big-endian, unlike the words of rsx_process_command_buffer.
int rsx_process_vp_run(rsx_state* s, uint32_t method, const uint8_t* data, uint32_t count)
{
    // Exclusive end, computed in 64 bits so that a large count cannot wrap into a valid range.
    const uint64_t end = static_cast<uint64_t>(method) + 4ull * count;
    const bool program = method >= M_PROGRAM_WORDS && end <= M_PROGRAM_WORDS_END;
    const bool constants = method >= M_CONSTANT_LOAD && end <= M_CONSTANTS_END;
    // Refusing an empty run also protects the read of the first word below.
    if (count == 0 || !(program || constants))
        return 0;
    ensure_switches();
    // While tracing, runs are refused so that each word passes through rsx_process_method and gets
    // its own trace line.
    if (s_sw.trace)
        return 0;
    if (program) {
        program_run(s, data, count);
        return 1;
    }
    if (method == M_CONSTANT_LOAD) {
        // The slot must be set before the constants are stored, because constant_run places them
        // relative to it. The remaining words start at index 0 of the window; with a count of 1
        // there are none and only the slot changes.
        set_constant_load(s, vm_be32_at(data));
        constant_run(s, 0, data + 4, count - 1);
        return 1;
    }
    // The range test above admits 0x1EFD to 0x1EFF as well, and for those the subtraction below
    // would wrap.
    if (method < M_CONSTANTS)
        return 0;  // not on a method boundary
    constant_run(s, (method - M_CONSTANTS) >> 2, data, count);
    return 1;
}

// Walks packets of one header and its data words, already in host byte order. Results of
// rsx_process_method are ignored, so an unknown method does not stop the walk. Bytes beyond the
// last whole word are not read.
void rsx_process_command_buffer(rsx_state* s, const uint32_t* words, uint32_t bytes)
{
    const uint32_t n = bytes / 4;
    uint32_t i = 0;
    while (i < n) {
        const uint32_t header = words[i++];
        if (header & HEADER_JUMP_OR_CALL)
            return;
        // Only the method address is kept; the subchannel bits above it are dropped. Header
        // 0x00081F00 has count 2 and sends its words to 0x1F00 and 0x1F04; with bit 30 set, both
        // go to 0x1F00.
        const uint32_t method = header & 0x1FFC;
        const uint32_t step = (header & HEADER_NON_INCREMENTING) ? 0 : 4;
        // A packet that announces more words than remain is cut to what the buffer holds, so i
        // cannot pass n.
        const uint32_t count = std::min((header >> 18) & 0x7FF, n - i);
        for (uint32_t k = 0; k < count; ++k)
            rsx_process_method(s, method + step * k, words[i + k]);
        i += count;
    }
}

namespace {

// The switches read again, nothing logged.
void decoder_reset()
{
    // Puts watch_entry back to true and decided to false, which makes the next method or run read
    // the switches again.
    s_sw = decoder_switches{};
    s_log = decoder_logs{};
    // The loop names its counters one by one, so a new member of decoder_lines has to be added
    // here too.
    for (host_log_first* lines : {&s_lines.load, &s_lines.tconst, &s_lines.vdata4f, &s_lines.vdatax,
                                  &s_lines.draw_arrays, &s_lines.draw_indexed, &s_lines.clears, &s_lines.shader_control})
        lines->reset();
}

} // namespace

HOST_STATE_UNIT(rsx_decoder, host_floor::firmware, decoder_reset);

// Also removes the back end and resets the sync methods, so that a test does not inherit a table
// or state from the one before it. An rsx_state belongs to the caller and needs its own
// rsx_state_init.
void rsx_decoder_reset_for_tests()
{
    decoder_reset();
    rsx_set_backend(nullptr);
    rsx_sync_reset_for_tests();
}
