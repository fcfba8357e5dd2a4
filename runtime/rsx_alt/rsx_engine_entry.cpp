// The draw engine's method entry, display buffers and present, and the small
// helpers the draw path turns register state into parameters with
// (rsx_engine_state.h).
#include "runtime/rsx_alt/rsx_engine_state.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_shaders/rsx_vp_translate.h"

#include <cstdlib>
#include <cstring>

namespace {

// Each switch is read in a different rhythm: the first four are cached in entry_state on first
// use, while frame_dump is asked again at each present.
struct entry_switches {
    host_switch rect_clear{"CORVANE_ENG_RECT_CLEAR", host_switch_kind::integer, host_floor::renderer, "on",
                           "the draw engine clears only the scissor rectangle (0: partial clears clear the whole "
                           "target)"};
    host_switch poly_offset{"CORVANE_ENG_POLY_OFFSET", host_switch_kind::integer, host_floor::renderer, "on",
                            "the draw engine applies polygon offset (0 turns it off)"};
    host_switch skip_fp{"RSX_ENGINE_SKIP_FP", host_switch_kind::text, host_floor::renderer, "none",
                        "comma-separated hexadecimal fragment-program hashes whose draws the draw engine skips "
                        "(16 at most)"};
    host_switch regdump_fp{"RSX_ENGINE_REGDUMP_FP", host_switch_kind::text, host_floor::renderer, "none",
                           "comma-separated hexadecimal fragment-program hashes: the first draw with each prints "
                           "the draw engine's register file"};
    host_switch frame_dump{"CORVANE_METAL_FRAME_DUMP", host_switch_kind::flag, host_floor::renderer, "off",
                           "prints the draw engine's surface table every 120th present (looked up at each)"};
};
HOST_SWITCHES(entry_switches) s_sw;

// h[0] to h[n-1] are the parsed hashes. The list stops at 16 entries, so an entry's index fits as
// a bit number in dumped.
struct hash_list {
    uint64_t h[16];
    uint32_t n;
    uint32_t dumped;   // bit i: entry i has dumped
};

// Cached switch results. The -1 values and lists_read = false mean "not read yet", and the
// functions that need a value fill it in on first use.
struct entry_state {
    int rect_clear = -1;    // -1 not read yet
    int poly_offset = -1;
    bool lists_read = false;
    hash_list skip{};
    hash_list regdump{};
};
entry_state s_e;

// Going back to a fresh entry_state also forgets which hashes have been dumped, so after a reset
// the switches are parsed again and each register dump can print once more.
void entry_reset()
{
    s_e = entry_state{};
}

// Unset or empty: on; otherwise the integer value.
int on_unless_zero(const host_switch& sw)
{
    // The ?: takes the whole || as its condition. A nonempty value that int_or returns as 0 gives
    // 0, and everything else gives 1.
    return !sw.nonempty() || sw.int_or(10, 0) != 0 ? 1 : 0;
}

// Parses up to 16 hexadecimal numbers. "12,0,ab" gives h = {0x12, 0xAB} and n = 2. Parsing ends at
// the first character that is neither part of a number nor a comma, so "12 ,34" keeps just 0x12.
void read_list(const host_switch& sw, hash_list* out)
{
    *out = {};
    const char* p = sw.text();
    while (p && *p && out->n < 16) {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(p, &end, 16);
        // No digits were consumed, as at the empty item in "12,,34". The list ends there with what
        // it already holds.
        if (end == p)
            break;
        // A zero is dropped without ending the list, so a program whose hash is 0 cannot be
        // selected.
        if (v != 0)
            out->h[out->n++] = v;
        if (*end != ',')
            break;
        p = end + 1;
    }
}

// Gives the index rather than a bool because eng_debug_fp uses it as the bit number in dumped.
int list_find(const hash_list& l, uint64_t h)
{
    for (uint32_t i = 0; i < l.n; ++i)
        if (l.h[i] == h)
            return int(i);
    return -1;
}

// The scissor of the surface registers, scaled by the sample factors, clipped
// to the limit: false when the scissor is not set.
bool scissor(const rsx_dsp_surface* sf, uint32_t limit_w, uint32_t limit_h, eng_rect* out)
{
    const eng_state& g = eng_g();
    // Both registers pack the origin in the low 16 bits and the extent in the high 16. A
    // horizontal value of 0x02800010 is x = 16, width = 640; with sample_h = 2 that becomes x =
    // 32, width = 1280.
    const uint32_t h = g.dispatch.regs[0x08C0 >> 2], v = g.dispatch.regs[0x08C4 >> 2];
    // A sample factor of 0 counts as 1. The factors are 64-bit so that the products below cannot
    // overflow.
    const uint64_t sh = sf->sample_h ? sf->sample_h : 1, sv = sf->sample_v ? sf->sample_v : 1;
    const uint64_t w = (h >> 16) * sh, hh = (v >> 16) * sv;
    // A zero extent on either axis means "not set". Nothing is written to out here, which lets
    // eng_clear_rect keep the rectangle it filled in beforehand.
    if (w == 0 || hh == 0)
        return false;
    const uint64_t x = (h & 0xFFFF) * sh, y = (v & 0xFFFF) * sv;
    const uint64_t right = x + w < limit_w ? x + w : limit_w;
    const uint64_t bottom = y + hh < limit_h ? y + hh : limit_h;
    out->x = uint32_t(x);
    out->y = uint32_t(y);
    // An origin past the limit gives a zero size but still returns true: x = 800 with limit_w =
    // 640 puts right at 640, so w is 0. Callers must tell this empty scissor from an unset one.
    out->w = right > x ? uint32_t(right - x) : 0;
    out->h = bottom > y ? uint32_t(bottom - y) : 0;
    return true;
}

} // namespace

HOST_STATE_UNIT(rsx_engine_entry, host_floor::renderer, entry_reset);

void rsx_draw_engine_method(uint32_t method, uint32_t data)
{
    eng_state& g = eng_g();
    if (!g.started)
        return;
    // Below 0xE000 just bits 2 to 12 are kept, so 0x28C0 is dispatched as 0x08C0. From 0xE000 up
    // the upper bits are part of the method and only the two lowest are cleared.
    rsx_dispatch_method(&g.dispatch, method < 0xE000 ? method & 0x1FFC : method & 0xFFFC, data);
}

void rsx_draw_engine_set_display_buffer(uint32_t id, uint32_t location, uint32_t offset, uint32_t pitch,
                                        uint32_t width, uint32_t height)
{
    if (id >= ENG_DISPLAY_BUFFERS)
        return;
    // The last field is the valid mark, set when both sizes are nonzero. eng_present will not look
    // for a surface through a buffer without it.
    eng_display_buffer_store(eng_g().display_buffers[id],
                             {location, offset, pitch, width, height, width && height ? 1u : 0u});
}

bool rsx_draw_engine_display_buffer(uint32_t id, rsx_alt_display_buffer* out)
{
    if (id >= ENG_DISPLAY_BUFFERS)
        return false;
    eng_display_buffer& b = eng_g().display_buffers[id];
    // This tests whether the buffer was ever stored, not its valid mark, so a buffer stored with a
    // zero size is still reported.
    if (std::atomic_ref<uint32_t>(b.seq).load(std::memory_order_acquire) == 0)
        return false;   // never set
    const eng_display_buffer_value v = eng_display_buffer_load(b);
    if (out)
        *out = {v.location, v.offset, v.pitch, v.width, v.height};
    return true;
}

void rsx_draw_engine_note_flip(uint32_t id)
{
    eng_flip_buffer_store(eng_g(), id);
}

uint32_t rsx_draw_engine_current_display_buffer()
{
    return eng_flip_buffer_load(eng_g());
}

void rsx_draw_engine_present()
{
    eng_present(eng_flip_buffer_load(eng_g()));
}

void rsx_draw_engine_present_buffer(uint32_t id)
{
    eng_flip_buffer_store(eng_g(), id);
    // The flip is noted with the id as given, but only its low three bits choose the buffer to
    // present: id 9 presents buffer 1.
    eng_present(id & 7);
}

void rsx_draw_engine_flush()
{
    eng_state& g = eng_g();
    if (g.started && g.backend && g.backend->finish)
        g.backend->finish(g.backend->ctx, ENG_FINISH_IDLE);
}

uint32_t rsx_draw_engine_guest_draws()
{
    // The count eng_present saved for the last presented frame, not the running count of the frame
    // being drawn.
    return eng_g().last_frame_draws;
}

// Shows the surface that lies at the display buffer's location and offset. If none does, it shows
// the first bound colour target. With neither, it returns before the frame counters move, so the
// draws so far count towards the next presented frame.
void eng_present(uint32_t buffer)
{
    eng_state& g = eng_g();
    if (!g.started)
        return;
    int32_t slot = -1;
    if (buffer < ENG_DISPLAY_BUFFERS) {
        const eng_display_buffer_value db = eng_display_buffer_load(g.display_buffers[buffer]);
        if (db.valid)
            for (uint32_t i = 0; i < g.surface_count; ++i) {
                const eng_surface& s = g.surfaces[i];
                // Location and offset alone decide the match, and the first hit in table order
                // wins. Pitch and size are not compared.
                if (s.target && s.location == db.location && s.offset == db.offset) {
                    slot = int32_t(i);
                    break;
                }
            }
    }
    int32_t current = -1;
    const bool dump = s_sw.frame_dump.live() && g.frame % 120 == 0;
    // The current target is also looked up for a dump, even when a surface matched, because the
    // log line prints both.
    if (slot < 0 || dump) {
        uint32_t targets[4];
        if (eng_current_target_set(targets) > 0)
            current = int32_t(targets[0]);
    }
    if (slot < 0)
        slot = current;
    if (slot < 0)
        return;
    eng_surface& shown = g.surfaces[slot];
    shown.last_used = g.frame;
    if (dump) {
        host_log(rsx_alt_log_capture, "frame=%u buffer=%u selected=%u current=%d draws=%u surfaces=%u\n", g.frame,
                 buffer, uint32_t(slot), current, g.frame_draws, g.surface_count);
        for (uint32_t i = 0; i < g.surface_count; ++i) {
            const eng_surface& s = g.surfaces[i];
            host_log(rsx_alt_log_capture, "surface %u loc=%u offset=%08X size=%ux%u handle=%u\n", i, s.location,
                     s.offset, s.width, s.height, s.target);
        }
    }
    pd_present(uint32_t(slot));
    // Remembered so that rsx_draw_engine_readback_center samples the surface that was shown last.
    g.presented_surface = uint32_t(slot);
    if (g.backend->present)
        g.backend->present(g.backend->ctx, shown.target);
    ++g.frame;
    g.last_frame_draws = g.frame_draws;
    g.frame_draws = 0;
}

uint32_t rsx_draw_engine_readback_center()
{
    eng_state& g = eng_g();
    // 0 stands for "nothing to read" as well as for a pixel whose four bytes are zero; the caller
    // cannot tell them apart.
    if (!g.started || !g.backend || !g.backend->target_read || g.presented_surface >= g.surface_count)
        return 0;
    const eng_surface& s = g.surfaces[g.presented_surface];
    if (!s.target || s.format != ENG_FMT_RGBA8 || !s.width || !s.height)
        return 0;
    uint8_t px[4] = {};
    g.backend->target_read(g.backend->ctx, s.target, s.width / 2, s.height / 2, 1, 1, px, 4);
    // The pixel arrives as R, G, B, A bytes and is packed as 0xAARRGGBB: {0x11, 0x22, 0x33, 0xFF}
    // becomes 0xFF112233.
    return uint32_t(px[2]) | uint32_t(px[1]) << 8 | uint32_t(px[0]) << 16 | uint32_t(px[3]) << 24;
}

// Returns 0 when there is nothing to clear, 1 when out is the whole target and 2 when out is a
// part of it.
int eng_clear_rect(const rsx_dsp_surface* sf, uint32_t target_width, uint32_t target_height, eng_rect* out)
{
    uint32_t lw = sf->width ? sf->width : target_width;
    uint32_t lh = sf->height ? sf->height : target_height;
    if (lw > target_width)
        lw = target_width;
    if (lh > target_height)
        lh = target_height;
    eng_rect r{0, 0, lw, lh};
    // The result can be ignored: when no scissor is set, r keeps the full surface rectangle from
    // the line above.
    scissor(sf, lw, lh, &r);
    *out = r;
    if (r.w == 0 || r.h == 0)
        return 0;
    // "Whole" is measured against the surface size, yet the result is widened to the target. A
    // 1280x720 surface with a full scissor in a 1280x736 target clears all 736 rows. The empty
    // test comes earlier, so an empty scissor clears nothing even with the switch off.
    const bool whole = r.x == 0 && r.y == 0 && r.w >= lw && r.h >= lh;
    if (s_e.rect_clear < 0)
        s_e.rect_clear = on_unless_zero(s_sw.rect_clear);
    if (whole || !s_e.rect_clear) {
        *out = {0, 0, target_width, target_height};
        return 1;
    }
    return 2;
}

void eng_scissor_rect(const rsx_dsp_surface* sf, uint32_t target_width, uint32_t target_height, eng_rect* out)
{
    // Only an unset scissor opens up the full target. One that lies outside the target stays a
    // zero-sized rectangle.
    if (!scissor(sf, target_width, target_height, out))
        *out = {0, 0, target_width, target_height};
}

int eng_poly_offset_on()
{
    // Read once; a later change of the switch takes effect only after entry_reset.
    if (s_e.poly_offset < 0)
        s_e.poly_offset = on_unless_zero(s_sw.poly_offset);
    return s_e.poly_offset;
}

// Returns 1 when the draw should be skipped. The dump comes first, so a hash in both lists prints
// its registers once and is skipped each time.
int eng_debug_fp(uint64_t fp_hash, uint32_t pipeline)
{
    if (!s_e.lists_read) {
        read_list(s_sw.skip_fp, &s_e.skip);
        read_list(s_sw.regdump_fp, &s_e.regdump);
        s_e.lists_read = true;
    }
    const int dump = list_find(s_e.regdump, fp_hash);
    if (dump >= 0 && !(s_e.regdump.dumped >> dump & 1)) {
        s_e.regdump.dumped |= 1u << dump;
        const eng_state& g = eng_g();
        host_log(rsx_alt_log_regdump, "fp %016llx pipe %u frame %u begin\n", static_cast<unsigned long long>(fp_hash),
                 pipeline, g.frame);
        // Registers holding zero are left out. The printed number is the method offset, index
        // times 4, the same form as in regs[0x08C0 >> 2].
        for (uint32_t i = 0; i < RSX_DSP_REGS; ++i)
            if (g.dispatch.regs[i])
                host_log(rsx_alt_log_regdump, "0x%04X = 0x%08X\n", i * 4, g.dispatch.regs[i]);
        host_log(rsx_alt_log_regdump, "fp %016llx end\n", static_cast<unsigned long long>(fp_hash));
    }
    return list_find(s_e.skip, fp_hash) >= 0 ? 1 : 0;
}

// Grows the index buffer by doubling from 4096, so a count of 5000 reserves 8192. Existing indices
// survive because realloc copies them.
int dc_reserve_indices(uint32_t count)
{
    eng_state& g = eng_g();
    if (g.index_cap >= count)
        return 1;
    uint64_t cap = g.index_cap ? g.index_cap : 4096;
    while (cap < count)
        cap *= 2;
    // Doubling can reach 2^32, which index_cap cannot hold, so the exact count is used instead.
    if (cap > 0xFFFFFFFFu)
        cap = count;
    void* p = std::realloc(g.index_buf, cap * sizeof(uint32_t));
    // On failure the old buffer and index_cap are untouched and remain usable.
    if (!p)
        return 0;
    g.index_buf = static_cast<uint32_t*>(p);
    g.index_cap = uint32_t(cap);
    return 1;
}

uint32_t eng_vtex_mask()
{
    const eng_state& g = eng_g();
    uint32_t mask = 0;
    for (uint32_t u = 0; u < ENG_VERTEX_TEXTURE_UNITS; ++u) {
        rsx_dsp_vertex_texture t{};
        rsx_dsp_get_vertex_texture(&g.dispatch, u, &t);
        // A unit that is enabled but has a zero width or height is left out of the mask.
        if (t.enabled && t.width && t.height)
            mask |= 1u << u;
    }
    return mask;
}

// Finds the current vertex and fragment programs and hands out pointers into engine or guest
// memory, not copies. The result is 1 only when both were found, but whichever was found is still
// filled in.
int eng_guest_programs(const uint32_t** vp_words, uint32_t* vp_instructions, const uint8_t** fp_bytes,
                       uint32_t* fp_size)
{
    const eng_state& g = eng_g();
    *vp_words = nullptr;
    *vp_instructions = 0;
    *fp_bytes = nullptr;
    *fp_size = 0;
    const uint32_t start = rsx_dsp_vp_start(&g.dispatch);
    // A slot is four 32-bit words, 16 bytes, so start 10 begins at word 40. The size scan is
    // limited to the slots left after start.
    if (start < RSX_DSP_PROGRAM_SLOTS) {
        *vp_words = &g.dispatch.program[start * 4];
        *vp_instructions = rsx_vp_program_size_instrs(*vp_words, (RSX_DSP_PROGRAM_SLOTS - start) * 16);
    }
    if (g.dispatch.regs[0x08E4 >> 2] != 0) {
        uint32_t in_main = 0;
        const uint32_t offset = rsx_dsp_fragment_program(&g.dispatch, &in_main);
        const uint32_t location = in_main ? 1 : 0;
        // Keeps offset plus window inside 32 bits: offset 0xFFFFF000 leaves a window of 0x1000
        // instead of 0x10000.
        const uint64_t room = 0x100000000ull - offset;
        uint32_t window = uint32_t(room < 0x10000 ? room : 0x10000);
        rsx_tile_region region{};
        const uint8_t* p = nullptr;
        const bool tiled = rsx_tiling_find(location, offset, window, &region) != 0;
        if (tiled) {
            p = eng_fetch_ptr(nullptr, location, offset, window);
        } else {
            // The window the size is measured in is what is readable from the
            // program's start: the whole 64 KiB, or up to the mapping's end.
            p = eng_guest_lookup(location, offset, window);
            // Bisects for the longest readable prefix once 16 bytes are known to be readable. This
            // relies on readability ending at one point: if mid bytes can be read, so can any
            // shorter length.
            if (!p && eng_guest_lookup(location, offset, 16)) {
                uint32_t lo = 16, hi = window;   // lo readable, hi not
                while (hi - lo > 1) {
                    const uint32_t mid = lo + (hi - lo) / 2;
                    (eng_guest_lookup(location, offset, mid) ? lo : hi) = mid;
                }
                window = lo;
                p = eng_guest_lookup(location, offset, window);
            }
        }
        const uint32_t size = p ? rsx_fp_program_size(p, window) : 0;
        // Looks the program up again with its measured size. A null result here leaves the
        // fragment outputs empty. The tiled pointer is kept as fetched.
        if (size && !tiled)
            p = eng_guest_lookup(location, offset, size);
        if (p && size) {
            *fp_bytes = p;
            *fp_size = size;
        }
    }
    return *vp_instructions > 0 && *fp_size > 0 ? 1 : 0;
}
