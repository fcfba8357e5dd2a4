// The draw engine's record, its on-switch and start-up, the render-state
// decode and hash, the triangle-list writer and the CPU blit's coherence hooks
// (rsx_engine_state.h).
#include "runtime/rsx_alt/rsx_engine_state.h"

#include "runtime/gcm/gcm_fifo.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_shaders/rsx_tex_layout.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

struct engine_switches {
    host_switch rsx_engine{"CORVANE_RSX_ENGINE", host_switch_kind::text, host_floor::renderer, "unset",
                           "the draw engine's switch once a back end is installed: exactly \"dispatch\" turns it on, "
                           "any other non-empty value off; unset or empty keeps the installed default (off)"};
    host_switch depth_clamp{"CORVANE_ENG_DEPTH_CLAMP", host_switch_kind::integer, host_floor::renderer, "on",
                            "the draw engine's depth clamp from register 0x1D78 (0 turns it off)"};
    host_switch texhash_full{"CORVANE_ENG_TEXHASH_FULL", host_switch_kind::flag, host_floor::renderer, "off",
                             "the draw engine hashes every byte of each texture at every check (on unless \"0\")"};
    host_switch depth_via_guest{"CORVANE_ENG_DEPTH_VIA_GUEST", host_switch_kind::flag, host_floor::renderer, "off",
                                "the draw engine reads depth buffers sampled as colour through guest memory "
                                "(on unless \"0\")"};
    host_switch coherence_log{"RSX_ENGINE_COHERENCE_LOG", host_switch_kind::integer, host_floor::renderer, "0",
                              "prints the first N of the draw engine's guest coherence copies"};
};
HOST_SWITCHES(engine_switches) s_sw;

// Shared engine record, handed out by reference through eng_g. engine_reset clears it bytewise
// with memset, so its members have to stay plain data for which all-zero bytes are a valid empty
// state.
eng_state g;

// What the CPU blit and the planner need beside the record. The on-switch's
// answer is asked on the title's threads too (the display-buffer hand-off).
struct engine_extras {
    // Once this holds 0 or 1 the answer stays fixed until engine_reset puts -1 back.
    std::atomic<int> answer{-1};   // -1 not decided yet
    int depth_clamp = -1;          // -1 not read yet
    bool texhash_full = false;
    bool depth_via_guest = false;
    bool coherence_budget_read = false;
    // Scratch rows shared by rsx_draw_engine_guest_read and rsx_draw_engine_guest_wrote. Each call
    // refills it from the start, so nothing in it carries over from one call to the next;
    // coherence_cap is its size in bytes.
    uint8_t* coherence_rows = nullptr;
    uint64_t coherence_cap = 0;
};
engine_extras s_x;
host_log_first s_coherence_lines{0};

// Returns the unit to its state before any start-up. The heap blocks are freed first because the
// memset wipes the only pointers to them. The wipe also drops the installed back end, the default
// and the started mark, so the coherence hooks return early until a back end is installed and
// rsx_draw_engine_init runs again.
void engine_reset()
{
    std::free(g.vc_block);
    std::free(g.pc_block);
    std::free(g.index_buf);
    std::free(g.decode_buf);
    std::memset(static_cast<void*>(&g), 0, sizeof g);
    std::free(s_x.coherence_rows);
    s_x.coherence_rows = nullptr;
    s_x.coherence_cap = 0;
    s_x.answer.store(-1, std::memory_order_relaxed);
    s_x.depth_clamp = -1;
    s_x.texhash_full = false;
    s_x.depth_via_guest = false;
    s_x.coherence_budget_read = false;
    // A limit of 0 together with the cleared coherence_budget_read makes the next
    // eng_coherence_log read the switch afresh.
    s_coherence_lines.set_limit(0);
    s_coherence_lines.reset();
}

// On when set, non-empty and not exactly "0".
bool start_flag(const host_switch& sw)
{
    // The comparison is on the text, not on a number, so "00" counts as on.
    return sw.nonempty() && std::strcmp(sw.text(), "0") != 0;
}

// Makes buf hold at least need bytes; it never shrinks. When realloc fails, buf and cap keep their
// old values, so the old block stays owned and usable and the caller only has to give up its
// current copy.
bool grow(uint8_t*& buf, uint64_t& cap, uint64_t need)
{
    if (cap >= need)
        return true;
    void* p = std::realloc(buf, need);
    if (!p)
        return false;
    buf = static_cast<uint8_t*>(p);
    cap = need;
    return true;
}

// Methods are byte offsets while regs holds 32-bit words, hence the shift: method 0x0304 reads
// regs[0xC1].
uint32_t reg(const rsx_dispatch_state* s, uint32_t method)
{
    return s->regs[method >> 2];
}

// The surface holding the first byte of a blit's range: see the read hook.
struct coherence_hit {
    // -1 means no surface matched; the other fields are then 0 and bpp must not be used as a
    // divisor.
    int32_t slot;
    // row counts lines from the top of the surface, but column is a byte distance into that line,
    // not a pixel number.
    uint32_t row, column, bpp;
};
// Looks for a live colour surface with the same location and pitch whose pixels contain the byte
// at offset. With pitch 5120 and a 1280-wide RGBA8 surface at 0x1000, offset 0x3810 is 10256 bytes
// in, which gives row 2, column 16. Only the first byte is tested, so callers clip the rest of the
// range themselves.
coherence_hit find_surface(uint32_t location, uint32_t offset, uint32_t pitch)
{
    coherence_hit best{-1, 0, 0, 0};
    for (uint32_t i = 0; i < g.surface_count && i < ENG_SURFACES; ++i) {
        const eng_surface& s = g.surfaces[i];
        // Rejecting surfaces that start after offset keeps the subtraction below from wrapping,
        // and rejecting a zero pitch protects the division.
        if (!s.target || s.location != location || s.offset > offset || s.pitch != pitch || pitch == 0)
            continue;
        if (s.format != ENG_FMT_RGBA8 && s.format != ENG_FMT_RGBA16F)
            continue;
        const uint32_t bpp = eng_format_bytes(s.format);
        const uint32_t rel = offset - s.offset;
        const uint32_t row = rel / pitch, column = rel % pitch;
        // A column at or past width * bpp lies in the padding between the end of the pixels and
        // the next line, so it belongs to no pixel.
        if (row >= s.height || uint64_t(column) >= uint64_t(s.width) * bpp)
            continue;
        // Where surfaces overlap, the one starting closest before the byte wins; on equal offsets
        // the later slot does.
        if (best.slot < 0 || s.offset >= g.surfaces[best.slot].offset)
            best = {int32_t(i), row, column, bpp};
    }
    return best;
}

} // namespace

HOST_STATE_UNIT(rsx_engine_state, host_floor::renderer, engine_reset);

eng_state& eng_g()
{
    return g;
}

void rsx_draw_engine_set_backend(eng_backend* table)
{
    g.backend = table;
}

// Has an effect only while the answer is undecided and the switch is unset or empty;
// rsx_draw_engine_enabled does not look at it again afterwards.
void rsx_draw_engine_set_default(uint32_t on)
{
    g.default_on = on;
}

// Decides once and then repeats the answer. A non-empty switch overrides the default in both
// directions.
int rsx_draw_engine_enabled()
{
    const int known = s_x.answer.load(std::memory_order_acquire);
    if (known >= 0)
        return known;
    // This 0 is not stored, so asking before a back end is installed does not settle the answer
    // for later callers.
    if (!g.backend)
        return 0;
    const char* t = s_sw.rsx_engine.text();
    int on;
    if (t && *t)
        on = std::strcmp(t, "dispatch") == 0 ? 1 : 0;
    else
        on = g.default_on ? 1 : 0;
    // Two threads may reach this point together. The exchange succeeds only for the first, and the
    // reload below gives both the stored value even if they computed different ones.
    int expected = -1;
    s_x.answer.compare_exchange_strong(expected, on, std::memory_order_acq_rel);
    return s_x.answer.load(std::memory_order_acquire);
}

// Returns 0 on success and -1 without a back end, without memory for the constant block or when
// the back end's own init fails. A zero width or height falls back to 1280 or 720, each on its
// own.
int rsx_draw_engine_init(uint32_t width, uint32_t height)
{
    if (!g.backend)
        return -1;
    g.width = width ? width : 1280;
    g.height = height ? height : 720;
    // Both flags are taken here once, so the per-draw questions further down are plain reads of a
    // bool.
    s_x.texhash_full = start_flag(s_sw.texhash_full);
    s_x.depth_via_guest = start_flag(s_sw.depth_via_guest);
    if (!g.vc_block) {
        g.vc_block = static_cast<uint8_t*>(std::calloc(1, ENG_VC_BLOCK_BYTES));
        if (!g.vc_block)
            return -1;
    }
    if (g.backend->init && g.backend->init(g.backend->ctx, g.width, g.height) != 0) {
        std::free(g.vc_block);
        g.vc_block = nullptr;
        return -1;
    }
    rsx_dispatch_sinks sinks{};
    eng_sinks_fill(&sinks);
    rsx_dispatch_init(&g.dispatch, &sinks);
    // Set only after the back end and the dispatcher are ready, because the coherence hooks take
    // it as leave to use them.
    g.started = 1;
    cellGcm_replay_display_buffers_to_engine();
    host_log(rsx_alt_log_engine, "register-file draw engine up (%ux%u)\n", g.width, g.height);
    return 0;
}

bool eng_texhash_full_always()
{
    return s_x.texhash_full;
}

bool eng_depth_via_guest()
{
    return s_x.depth_via_guest;
}

// Collects the state in a zeroed local and stores it in one assignment, so fields not set here
// come out as 0 and the hash never sees leftovers from an earlier decode.
void rsx_draw_engine_decode_render_state(const rsx_dispatch_state* s, eng_render_state* out)
{
    eng_render_state r{};
    r.alpha_test = reg(s, 0x0304) & 1;
    r.alpha_func = reg(s, 0x0308);
    r.alpha_ref = reg(s, 0x030C);
    r.color_format = reg(s, 0x0208) & 0x1F;
    r.blend = reg(s, 0x0310) & 1;
    // The factor registers pack two values: the low half is for RGB and the high half for alpha. A
    // word of 0x03020001 gives 1 for RGB and 0x0302 for alpha; the equation register 0x0320 is
    // split the same way.
    r.blend_src_rgb = reg(s, 0x0314) & 0xFFFF;
    r.blend_dst_rgb = reg(s, 0x0318) & 0xFFFF;
    r.blend_src_alpha = reg(s, 0x0314) >> 16;
    r.blend_dst_alpha = reg(s, 0x0318) >> 16;
    r.blend_eq_rgb = reg(s, 0x0320) & 0xFFFF;
    r.blend_eq_alpha = reg(s, 0x0320) >> 16;
    r.depth_test = reg(s, 0x0A74) & 1;
    r.depth_write = reg(s, 0x0A70) & 1;
    r.depth_func = reg(s, 0x0A6C);
    r.cull = reg(s, 0x183C) & 1;
    r.cull_face = reg(s, 0x1830);
    r.front_face = reg(s, 0x1834);
    r.color_mask = reg(s, 0x0324);
    r.color_mask_mrt = reg(s, 0x0370) & 0xFFF0;
    r.blend_mrt = reg(s, 0x036C) & 0xE;
    r.float_target = r.color_format == 11 ? 1 : 0;
    r.stencil_test = reg(s, 0x0328) & 1;
    r.two_sided_stencil = reg(s, 0x0348) & 1;
    r.depth_bounds = reg(s, 0x0380) & 1;
    // The switch is read at the first decode and kept until engine_reset. Unset or empty counts as
    // on.
    if (s_x.depth_clamp < 0) {
        const host_switch& sw = s_sw.depth_clamp;
        s_x.depth_clamp = !sw.nonempty() || sw.int_or(10, 0) != 0 ? 1 : 0;
    }
    const uint32_t c = reg(s, 0x1D78) & 0xFF;
    // Clamping is on when the low nibble is 0 or the high nibble is not: 0x00, 0x10 and 0x11 turn
    // it on, 0x01 leaves it off.
    r.depth_clamp = s_x.depth_clamp && ((c & 0xF) == 0 || (c & 0xF0) != 0) ? 1 : 0;
    r.stencil_func = reg(s, 0x0330);
    r.stencil_func_mask = reg(s, 0x0338) & 0xFF;
    r.stencil_write_mask = reg(s, 0x032C) & 0xFF;
    r.stencil_fail = reg(s, 0x033C);
    r.stencil_zfail = reg(s, 0x0340);
    r.stencil_zpass = reg(s, 0x0344);
    r.back_stencil_func = reg(s, 0x0350);
    r.back_stencil_fail = reg(s, 0x035C);
    r.back_stencil_zfail = reg(s, 0x0360);
    r.back_stencil_zpass = reg(s, 0x0364);
    *out = r;
}

// FNV-1a over the state's 32-bit words, each fed low byte first, starting from the caller's seed
// so that hashes can be chained.
uint64_t rsx_draw_engine_hash_render_state(const eng_render_state* rs, uint64_t seed)
{
    // The copy takes the first 35 words of the struct as they lie in memory, so adding, removing
    // or reordering fields there changes what the ranges below cover.
    uint32_t f[35];
    std::memcpy(f, rs, sizeof f);
    uint64_t h = seed;
    const auto feed = [&](uint32_t first, uint32_t last) {   // 1-based field numbers, inclusive
        for (uint32_t i = first; i <= last; ++i)
            for (uint32_t b = 0; b < 4; ++b) {
                h ^= (f[i - 1] >> (8 * b)) & 0xFF;
                h *= 0x100000001B3ull;
            }
    };
    // Words 3 and 4 are left out, so states that differ only there hash alike. The order of the
    // four feeds is part of the result: words 24 and 25 go in last.
    feed(1, 2);
    feed(5, 23);
    feed(26, 35);
    feed(24, 25);
    return h;
}

namespace {

// Walks the segments a primitive's restarts cut [0, count) into; each
// segment's (start, length) goes to `each`. Triangles and quads ignore them.
template <typename F>
void for_segments(uint32_t primitive, uint32_t count, const uint32_t* restarts, uint32_t restart_count, F each)
{
    // Independent triangles and quads are handled as one run over the whole count, which also
    // serves the case without restarts.
    if (primitive == 5 || primitive == 8 || !restarts || restart_count == 0) {
        each(0u, count);
        return;
    }
    uint32_t start = 0;
    for (uint32_t i = 0; i < restart_count; ++i) {
        // A restart is the position of the first vertex of the next segment. Values past count are
        // clamped to it, and values not beyond the current start are skipped, so duplicates yield
        // no empty segment: count 10 with restarts 4, 4, 7 gives (0,4), (4,3), (7,3).
        const uint32_t r = restarts[i] < count ? restarts[i] : count;
        if (r > start) {
            each(start, r - start);
            start = r;
        }
    }
    if (count > start)
        each(start, count - start);
}

// Number of list indices one segment expands to. A strip or fan of 5 vertices gives 9. A quad
// strip of 7 gives 3 * (5 & ~1) = 12, that is two quads with the odd last vertex dropped. These
// figures have to agree with the loops in rsx_draw_engine_write_topology_indices.
uint32_t segment_indices(uint32_t primitive, uint32_t n)
{
    switch (primitive) {
    case 6:
    case 7:
    case 10: return n >= 3 ? 3 * (n - 2) : 0;
    case 9: return n >= 4 ? 3 * ((n - 2) & ~1u) : 0;
    default: return 0;
    }
}

} // namespace

// Tells how many indices the writer below will produce, so a caller can size the destination
// first. Incomplete primitives at the end do not count: 8 vertices as triangles give 6.
uint32_t rsx_draw_engine_topology_index_count(uint32_t primitive, uint32_t count, const uint32_t* restarts,
                                              uint32_t restart_count)
{
    // The all-ones restart count is a marker rather than a length; the writer also answers it with
    // 0, so restarts is not read.
    if (restart_count == 0xFFFFFFFFu)
        return 0;
    if (primitive == 5)
        return count / 3 * 3;
    if (primitive == 8)
        return count / 4 * 6;
    if (primitive < 6 || primitive > 10)
        return 0;
    uint64_t total = 0;
    for_segments(primitive, count, restarts, restart_count,
                 [&](uint32_t, uint32_t n) { total += segment_indices(primitive, n); });
    return total > 0xFFFFFFFFu ? 0 : uint32_t(total);
}

// Expands the primitive into a triangle list and returns the number of indices written. There is
// no capacity argument: dst must have room for what rsx_draw_engine_topology_index_count gives for
// the same arguments.
uint32_t rsx_draw_engine_write_topology_indices(uint32_t primitive, uint32_t count, const uint32_t* restarts,
                                                uint32_t restart_count, const uint32_t* source, uint32_t* dst)
{
    if (restart_count == 0xFFFFFFFFu || primitive < 5 || primitive > 10 || !dst)
        return 0;
    uint32_t w = 0;
    // Without a source the positions themselves are the indices; with one, each position is looked
    // up in it, so source must cover every position below count.
    const auto put = [&](uint32_t p) { dst[w++] = source ? source[p] : p; };
    if (primitive == 5) {
        for (uint32_t p = 0; p < count / 3 * 3; ++p)
            put(p);
        return w;
    }
    if (primitive == 8) {
        // Each quad is split along its 0-2 diagonal into 0 1 2 and 2 3 0.
        for (uint32_t q = 0; q + 4 <= count; q += 4) {
            put(q);
            put(q + 1);
            put(q + 2);
            put(q + 2);
            put(q + 3);
            put(q);
        }
        return w;
    }
    for_segments(primitive, count, restarts, restart_count, [&](uint32_t b, uint32_t n) {
        switch (primitive) {
        case 6:
            for (uint32_t k = 2; k < n; ++k) {
                // Every second triangle of a strip runs the other way round, so its first two
                // vertices are swapped to keep one winding: vertices 0 to 4 give 0 1 2, 2 1 3, 2 3
                // 4. k counts from the segment's start, so a restart begins again with the
                // unswapped order.
                if (k % 2 == 0) {
                    put(b + k - 2);
                    put(b + k - 1);
                } else {
                    put(b + k - 1);
                    put(b + k - 2);
                }
                put(b + k);
            }
            break;
        case 7:
        case 10:
            for (uint32_t k = 2; k < n; ++k) {
                // All triangles of the segment share its first vertex as the pivot, so a restart
                // also picks a new pivot.
                put(b);
                put(b + k - 1);
                put(b + k);
            }
            break;
        case 9:
            // Each step of two vertices closes one quad: the first four give 0 1 2 and 1 3 2, both
            // with the same winding. An unpaired last vertex is never reached.
            for (uint32_t k = 3; k < n; k += 2) {
                put(b + k - 3);
                put(b + k - 2);
                put(b + k - 1);
                put(b + k - 2);
                put(b + k);
                put(b + k - 1);
            }
            break;
        default: break;
        }
    });
    return w;
}

// Asks for one line of the log budget, which both coherence hooks share. Call it once per line to
// be printed, not as a plain test of whether logging is on.
int eng_coherence_log()
{
    if (!s_x.coherence_budget_read) {
        const int64_t n = s_sw.coherence_log.int_or(10, 0);
        s_coherence_lines.set_limit(n > 0 ? uint32_t(n > 0x7FFFFFFF ? 0x7FFFFFFF : n) : 0);
        s_x.coherence_budget_read = true;
    }
    return s_coherence_lines.take() ? 1 : 0;
}

// Brings guest memory up to date before the CPU reads a range that a render target covers: finds
// the surface, reads the touched pixels back, converts them to guest byte order and stores them
// row by row. width counts 4-byte units, whatever the surface's pixel size.
void rsx_draw_engine_guest_read(uint32_t location, uint32_t offset, uint32_t pitch, uint32_t width, uint32_t rows)
{
    if (!g.started || !rows || !width || !pitch || !g.backend || !g.backend->target_read)
        return;
    const coherence_hit hit = find_surface(location, offset, pitch);
    if (hit.slot < 0) {
        if (eng_coherence_log())
            host_log(rsx_alt_log_engine, "guest_read %u:0x%08X %ux%u: no surface\n", location, offset, width, rows);
        return;
    }
    const eng_surface& s = g.surfaces[hit.slot];
    const uint32_t bpp = hit.bpp;
    const uint64_t row_room = uint64_t(s.width) * bpp - hit.column;
    // Clips the byte count to what is left of the surface's line; n is the number of bytes stored
    // per row.
    const uint32_t n = uint32_t(uint64_t(width) * 4 < row_room ? uint64_t(width) * 4 : row_room);
    const uint32_t x = hit.column / bpp;
    const uint32_t lead = hit.column % bpp;
    // Whole pixels have to be read even when the range starts or ends inside one. With 8-byte
    // pixels, column 12 and width 3, n is 12, x is 1, lead is 4 and t is (4 + 12 + 7) / 8 = 2.
    const uint32_t t = (lead + n + bpp - 1) / bpp;
    // find_surface guarantees that hit.row is below the height, so the subtraction cannot wrap.
    if (rows > s.height - hit.row)
        rows = s.height - hit.row;
    const uint64_t row_bytes = uint64_t(t) * bpp;
    if (!grow(s_x.coherence_rows, s_x.coherence_cap, row_bytes * rows))
        return;
    eng_backend& b = *g.backend;
    // The back end is asked to finish before the read so that draws already submitted are in the
    // pixels.
    if (b.finish)
        b.finish(b.ctx, ENG_FINISH_IDLE);
    b.target_read(b.ctx, s.target, x, hit.row, t, rows, s_x.coherence_rows, uint32_t(row_bytes));
    if (eng_coherence_log()) {
        uint32_t nonzero = 0;
        // Leaves out the last quarter of each pixel, the alpha: 3 of 4 bytes or 6 of 8. A target
        // with nothing but alpha set is therefore logged as zero pixels.
        const uint32_t colour_bytes = bpp * 3 / 4;
        for (uint64_t p = 0; p < uint64_t(t) * rows; ++p) {
            const uint8_t* px = s_x.coherence_rows + p * bpp;
            for (uint32_t k = 0; k < colour_bytes; ++k)
                if (px[k]) {
                    ++nonzero;
                    break;
                }
        }
        host_log(rsx_alt_log_engine, "guest_read %u:0x%08X %ux%u <- surface 0x%08X (%u bpp) at %u,%u: %u non-zero pixels\n",
                 location, offset, width, rows, s.offset, bpp, x, hit.row, nonzero);
    }
    const bool rgba = rsx_texture_argb_is_rgba() != 0;
    for (uint32_t j = 0; j < rows; ++j) {
        uint8_t* line = s_x.coherence_rows + row_bytes * j;
        if (s.format == ENG_FMT_RGBA16F) {
            // Guest memory holds the half floats big-endian, so the two bytes of each component
            // are exchanged.
            for (uint64_t k = 0; k + 1 < row_bytes; k += 2) {
                const uint8_t lo = line[k];
                line[k] = line[k + 1];
                line[k + 1] = lo;
            }
        } else if (!rgba) {
            for (uint32_t p = 0; p < t; ++p) {
                uint8_t* px = line + 4 * p;
                // Turns R G B A into the guest's A R G B; the values are taken out first because
                // the reorder is done in place.
                const uint8_t r = px[0], gch = px[1], bch = px[2], a = px[3];
                px[0] = a;
                px[1] = r;
                px[2] = gch;
                px[3] = bch;
            }
        }
        const uint64_t dest = uint64_t(offset) + uint64_t(pitch) * j;
        // Starting at line + lead keeps bytes in front of the requested range out of guest memory.
        // A destination past 32 bits or a failed store ends the copy, while rows stored before it
        // stay.
        if (dest > 0xFFFFFFFFu || !eng_guest_store(location, uint32_t(dest), line + lead, n))
            return;
    }
}

// The opposite direction: after the CPU has written a range, its pixels are copied into the render
// target that covers it. Only RGBA8 surfaces are updated; others are left as they are.
void rsx_draw_engine_guest_wrote(uint32_t location, uint32_t offset, uint32_t pitch, uint32_t width, uint32_t rows)
{
    if (!g.started || !rows || !width || !pitch || !g.backend || !g.backend->target_write)
        return;
    const coherence_hit hit = find_surface(location, offset, pitch);
    if (hit.slot < 0 || g.surfaces[hit.slot].format != ENG_FMT_RGBA8) {
        if (eng_coherence_log())
            host_log(rsx_alt_log_engine, "guest_wrote %u:0x%08X %ux%u: no A8R8G8B8 surface\n", location, offset,
                     width, rows);
        return;
    }
    const eng_surface& s = g.surfaces[hit.slot];
    const uint32_t x = hit.column / 4;
    if (width > s.width - x)
        width = s.width - x;
    if (rows > s.height - hit.row)
        rows = s.height - hit.row;
    const uint64_t row_bytes = uint64_t(width) * 4;
    if (!grow(s_x.coherence_rows, s_x.coherence_cap, row_bytes * rows))
        return;
    const bool rgba = rsx_texture_argb_is_rgba() != 0;
    for (uint32_t j = 0; j < rows; ++j) {
        const uint64_t src = uint64_t(offset) + uint64_t(pitch) * j;
        const uint8_t* p = src > 0xFFFFFFFFu ? nullptr : eng_guest_linear(location, uint32_t(src), uint32_t(row_bytes));
        // One row that cannot be reached abandons the whole update. Nothing has gone to the back
        // end yet, so the target keeps its old pixels rather than a partial copy.
        if (!p)
            return;
        uint8_t* line = s_x.coherence_rows + row_bytes * j;
        if (rgba) {
            std::memcpy(line, p, row_bytes);
            continue;
        }
        for (uint32_t k = 0; k < width; ++k) {
            // Moves the guest's leading alpha byte to the end, undoing the reorder that the read
            // hook makes.
            line[4 * k + 0] = p[4 * k + 1];
            line[4 * k + 1] = p[4 * k + 2];
            line[4 * k + 2] = p[4 * k + 3];
            line[4 * k + 3] = p[4 * k + 0];
        }
    }
    if (eng_coherence_log()) {
        uint32_t nonzero = 0;
        for (uint64_t k = 0; k < uint64_t(width) * rows; ++k) {
            const uint8_t* px = s_x.coherence_rows + 4 * k;
            nonzero += (px[0] | px[1] | px[2]) != 0;
        }
        host_log(rsx_alt_log_engine, "guest_wrote %u:0x%08X %ux%u -> surface 0x%08X at %u,%u: %u non-zero pixels\n",
                 location, offset, width, rows, s.offset, x, hit.row, nonzero);
    }
    // The rows were packed without the guest's padding, so the stride passed is row_bytes and not
    // pitch.
    g.backend->target_write(g.backend->ctx, s.target, x, hit.row, width, rows, s_x.coherence_rows,
                            uint32_t(row_bytes));
}
