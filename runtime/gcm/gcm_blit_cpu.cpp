// The NV3089 scaled-image blit on the CPU: into an NV309E swizzled surface, or
// scaled and clipped into the NV3062 surface by whole rows (unscaled), through
// the tiled copies (tiled main memory) or pixel by pixel. Every source and
// destination row is checked against its memory window in 64-bit arithmetic
// before it is copied; a row that leaves it is refused.
#include "runtime/gcm/gcm_alt_renderers.h"
#include "runtime/gcm/gcm_blit2d.h"
#include "runtime/gcm/gcm_blit2d_internal.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/rsx_tiling.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_log.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/vm/vm_store_inline.h"

#include <algorithm>
#include <emmintrin.h>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t UNIT = 0x100000;  // 1.0 in 12.20 fixed point

// The blit's parameters, decoded once.
struct blit_params {
    uint32_t ox, oy, w, h;
    uint32_t src_pitch, dst_pitch;
    uint32_t u, v;      // 12.4
    uint64_t ds, dt;    // 12.20
    uint32_t fmt;
    uint32_t in_w, in_h;
    bool src_local, dst_local;
};

blit_params decode()
{
    const nv3089_regs& r = g_gcm_2d.scaled;
    blit_params p{};
    p.ox = r.out_point & 0xFFFF;
    p.oy = r.out_point >> 16;
    p.w = r.out_size & 0xFFFF;
    p.h = r.out_size >> 16;
    p.src_pitch = r.in_format & 0xFFFF;
    p.dst_pitch = g_gcm_2d.surface.pitches >> 16;
    p.u = r.in_point & 0xFFFF;
    p.v = r.in_point >> 16;
    p.ds = r.ds_dx;
    p.dt = r.dt_dy;
    p.fmt = r.format & 0xFF;
    p.in_w = r.in_size & 0xFFFF;
    p.in_h = r.in_size >> 16;
    p.src_local = r.context != GCM_2D_MAIN_MEMORY;
    p.dst_local = g_gcm_2d.surface.context != GCM_2D_MAIN_MEMORY;
    return p;
}

// Source row of output row i and source column of output column j (fixed point).
uint64_t src_row(const blit_params& p, uint64_t i)
{
    return (p.dt * i + (static_cast<uint64_t>(p.v) << 16)) >> 20;
}
uint64_t src_col_fixed(const blit_params& p, uint64_t j)
{
    return p.ds * j + (static_cast<uint64_t>(p.u) << 16);
}

const char* where(bool local)
{
    return local ? "LOCAL" : "MAIN";
}

void gate_log(const blit_params& p, uint32_t src_ea, uint32_t dst_ea, bool swizzled)
{
    gcm_2d_state& s = g_gcm_2d;
    const char* gate = gcm_2d_sw().gate;
    if (!gate)
        return;
    if (s.blits % 64 == 1)
        s.gate_open = host_path_exists(gate);
    if (!s.gate_open)
        return;
    host_log_raw(host_log_stream::err,
                 "[NV3089G] fmt=0x%X out=%ux%u at %u,%u in=%ux%u uv=0x%08X ds=0x%X dt=0x%X src=0x%08X/%u "
                 "dst=0x%08X/%u swz=%d%c", p.fmt, p.w, p.h, p.ox, p.oy, p.in_w, p.in_h, s.scaled.in_point,
                 s.scaled.ds_dx, s.scaled.dt_dy, src_ea, p.src_pitch, dst_ea, p.dst_pitch, swizzled ? 1 : 0, '\n');
}

// The renderers' hand-offs before the CPU copy (neither runs in this build).
void offer_to_live_draw(const blit_params& p)
{
    const nv3089_regs& r = g_gcm_2d.scaled;
    const uint32_t src_main = p.src_local ? 0 : 1;
    const uint32_t dst_main = p.dst_local ? 0 : 1;
    const uint32_t src_first = r.in_offset + (p.v >> 4) * p.src_pitch + (p.u >> 4) * 4;
    if (p.ds == UNIT && p.dt == UNIT) {
        if (g_gcm_alt_hooks.live_draw_blit)
            g_gcm_alt_hooks.live_draw_blit(src_main, src_first, p.src_pitch, dst_main,
                                           g_gcm_2d.surface.offset + (r.clip_point >> 16) * p.dst_pitch +
                                               (r.clip_point & 0xFFFF) * 4,
                                           p.dst_pitch, p.w, p.h);
        return;
    }
    const int drawn = g_gcm_alt_hooks.live_draw_resolve_blit
                          ? g_gcm_alt_hooks.live_draw_resolve_blit(
                                src_main, src_first, p.src_pitch, r.ds_dx, r.dt_dy, dst_main, g_gcm_2d.surface.offset,
                                p.dst_pitch, r.clip_point & 0xFFFF, r.clip_point >> 16, p.w, p.h)
                          : 0;
    if (drawn == 0 && r.in_point <= 0x100010 && r.clip_point == 0 && g_gcm_alt_hooks.live_draw_note_resolve)
        g_gcm_alt_hooks.live_draw_note_resolve(src_main, r.in_offset, dst_main, g_gcm_2d.surface.offset);
}

// Spreads the low 16 bits of x to the even bits of the result.
uint64_t spread_bits(uint64_t x)
{
    x &= 0xFFFF;
    x = (x | x << 8) & 0x00FF00FF;
    x = (x | x << 4) & 0x0F0F0F0F;
    x = (x | x << 2) & 0x33333333;
    x = (x | x << 1) & 0x55555555;
    return x;
}

// The swizzled surface takes the blit only when it is the surface named last and
// the output is exactly its size; any other blit goes to the NV3062 surface.
bool takes_swizzled_surface(const blit_params& p)
{
    const nv309e_regs& z = g_gcm_2d.swizzle;
    if (!z.seen || !z.chosen || z.offset == 0 || p.fmt != 3)
        return false;
    return uint64_t{p.w} == 1ull << (z.format >> 16 & 0x1F) && uint64_t{p.h} == 1ull << (z.format >> 24 & 0x1F);
}

// NV3089 into the NV309E surface: 4-byte pixels at swizzled indices of local memory.
void swizzled_blit(const blit_params& p)
{
    gcm_2d_state& s = g_gcm_2d;
    const uint32_t lw = s.swizzle.format >> 16 & 0x1F;
    const uint32_t lh = s.swizzle.format >> 24 & 0x1F;
    const uint32_t m = std::min(lw, lh);
    const uint64_t w = 1ull << lw, h = 1ull << lh;
    const uint64_t dst_bytes = lw + lh + 2 < 63 ? 1ull << (lw + lh + 2) : ~0ull;
    const gcm_2d_window dst = gcm_2d_resolve(true, s.swizzle.offset, dst_bytes);
    if (dst_bytes > dst.avail) {
        gate_log(p, cellGcmResolveLocated(p.src_local, s.scaled.in_offset), dst.ea, true);
        gcm_2d_refuse("NV309E swizzled surface", s.swizzle.offset, dst_bytes, dst);
        return;
    }
    // The bytes of one source row that the output columns reach.
    const uint64_t row_bytes = ((src_col_fixed(p, w - 1) >> 18) & ~3ull) + 4;
    const gcm_2d_window src =
        gcm_2d_resolve(p.src_local, s.scaled.in_offset, src_row(p, h - 1) * p.src_pitch + row_bytes);
    gate_log(p, src.ea, dst.ea, true);
    if (g_gcm_2d_lines.swizzled.take()) {
        host_log_raw(host_log_stream::err, "[NV3089] swizzled %ux%u fmt=0x%X src=0x%08X -> NV309E dst=0x%08X%c",
                     static_cast<uint32_t>(w), static_cast<uint32_t>(h), p.fmt, src.ea, dst.ea, '\n');
    }
    const bool tiled = !p.src_local && gcm_rect_tiled(0, s.scaled.in_offset, p.src_pitch, p.in_h);
    uint8_t* buffer = nullptr;
    if (tiled && !(buffer = gcm_2d_rows(row_bytes)))
        return;
    const uint64_t long_shift = 2ull * m;
    for (uint64_t i = 0; i < h; ++i) {
        const uint64_t row_off = src_row(p, i) * p.src_pitch;
        const uint8_t* row = nullptr;
        if (tiled) {
            if (static_cast<uint64_t>(s.scaled.in_offset) + row_off + row_bytes > 0xFFFFFFFFull) {
                gcm_2d_refuse("NV3089 source row", s.scaled.in_offset + row_off, row_bytes, src);
                continue;
            }
            rsx_tiled_read(&g_gcm_2d_mem, 1, static_cast<uint32_t>(s.scaled.in_offset + row_off), buffer,
                           static_cast<uint32_t>(row_bytes));
            row = buffer;
        } else {
            if (row_off + row_bytes > src.avail) {
                gcm_2d_refuse("NV3089 source row", s.scaled.in_offset + row_off, row_bytes, src);
                continue;
            }
            row = vm_base + src.ea + row_off;
        }
        const uint64_t iy = spread_bits(i & ((1ull << m) - 1)) << 1;
        const uint64_t i_high = lh > lw ? (i >> m) << long_shift : 0;
        uint64_t col = src_col_fixed(p, 0);
        for (uint64_t j = 0; j < w; ++j, col += p.ds) {
            const uint64_t j_high = lw > lh ? (j >> m) << long_shift : 0;
            const uint64_t index = spread_bits(j & ((1ull << m) - 1)) | iy | i_high | j_high;
            vm_rt::vm_write32_inline(dst.ea + static_cast<uint32_t>(4 * index),
                                     vm_be32_at(row + ((col >> 18) & ~3ull)));
        }
    }
}

// Bytes of a colour format, 0 for an unsupported one.
uint32_t format_bytes(uint32_t fmt)
{
    switch (fmt) {
    case 3:
    case 13: return 4;
    case 7: return 2;
    case 8: return 1;
    default: return 0;
    }
}

// The NV3062 format's pixel size when it agrees with the blit's, else 4 bytes.
uint32_t pixel_shift(uint32_t fmt_bytes)
{
    const uint32_t surface = g_gcm_2d.surface.format;
    const uint32_t surface_bytes = surface == 4 ? 2 : surface == 1 ? 1 : 4;
    const uint32_t bytes = surface_bytes == fmt_bytes ? fmt_bytes : 4;
    return bytes == 4 ? 2 : bytes == 2 ? 1 : 0;
}

// The kept span [lo, hi) of n output positions from `at` inside a clip span of
// [clip, clip + size) (no upper limit for a size of 0).
void kept_span(uint32_t at, uint32_t n, uint32_t clip, uint32_t size, uint32_t* lo, uint32_t* hi)
{
    *lo = clip > at ? clip - at : 0;
    if (size == 0) {
        *hi = n;
        return;
    }
    const uint64_t right = static_cast<uint64_t>(clip) + size;
    *hi = right < at ? 0 : static_cast<uint32_t>(std::min<uint64_t>(n, right - at));
}

struct blit_span {
    uint32_t j0, j1, i0, i1;
    uint32_t s;   // log2 of the pixel size
    gcm_2d_window src, dst;
};

// The destination offset of kept output row i, relative to the resolved destination.
uint64_t dst_row_offset(const blit_params& p, const blit_span& b, uint32_t i)
{
    return static_cast<uint64_t>(p.oy + i) * p.dst_pitch + (static_cast<uint64_t>(p.ox + b.j0) << b.s);
}

// Whether a source and a destination row lie inside their windows; a row that
// does not is refused.
bool row_fits(const blit_span& b, uint64_t src_off, uint64_t src_len, uint64_t dst_off, uint64_t dst_len)
{
    if (src_off + src_len > b.src.avail) {
        gcm_2d_refuse("NV3089 source row", g_gcm_2d.scaled.in_offset + src_off, src_len, b.src);
        return false;
    }
    if (dst_off + dst_len > b.dst.avail) {
        gcm_2d_refuse("NV3089 destination row", g_gcm_2d.surface.offset + dst_off, dst_len, b.dst);
        return false;
    }
    return true;
}

// Source and destination rows through the tiled copies.
void tiled_rows(const blit_params& p, const blit_span& b)
{
    const uint64_t in_bytes = static_cast<uint64_t>(p.in_w) << b.s;
    uint8_t* buffer = gcm_2d_rows(in_bytes + (static_cast<uint64_t>(p.w) << b.s));
    if (!buffer || b.j0 >= b.j1)
        return;
    uint8_t* out = buffer + in_bytes;
    const uint32_t px = 1u << b.s;
    const uint64_t len = static_cast<uint64_t>(b.j1 - b.j0) << b.s;
    for (uint32_t i = b.i0; i < b.i1; ++i) {
        const uint64_t src_off = g_gcm_2d.scaled.in_offset + src_row(p, i) * p.src_pitch;
        const uint64_t dst_off = g_gcm_2d.surface.offset + dst_row_offset(p, b, i);
        if (src_off + in_bytes > 0xFFFFFFFFull || dst_off + len > 0xFFFFFFFFull) {
            gcm_2d_refuse("NV3089 tiled row", dst_off, len, b.dst);
            continue;
        }
        rsx_tiled_read(&g_gcm_2d_mem, p.src_local ? 0 : 1, static_cast<uint32_t>(src_off), buffer,
                       static_cast<uint32_t>(in_bytes));
        for (uint32_t j = b.j0; j < b.j1; ++j) {
            const uint64_t col = std::min<uint64_t>(src_col_fixed(p, j) >> 20, p.in_w - 1);
            std::memcpy(out + (static_cast<uint64_t>(j) << b.s), buffer + (col << b.s), px);
        }
        rsx_tiled_write(&g_gcm_2d_mem, p.dst_local ? 0 : 1, static_cast<uint32_t>(dst_off),
                        out + (static_cast<uint64_t>(b.j0) << b.s), static_cast<uint32_t>(len));
    }
}

// Whole rows, unscaled, one block store each.
void copy_rows(const blit_params& p, const blit_span& b)
{
    if (b.j0 >= b.j1)
        return;
    const uint64_t len = static_cast<uint64_t>(b.j1 - b.j0) << b.s;
    for (uint32_t i = b.i0; i < b.i1; ++i) {
        const uint64_t src_off = ((p.v >> 4) + static_cast<uint64_t>(i)) * p.src_pitch +
                                 (((p.u >> 4) + static_cast<uint64_t>(b.j0)) << b.s);
        const uint64_t dst_off = dst_row_offset(p, b, i);
        if (!row_fits(b, src_off, len, dst_off, len))
            continue;
        gcm_store(static_cast<uint32_t>(b.dst.ea + dst_off), vm_base + b.src.ea + src_off, static_cast<uint32_t>(len));
    }
}

// True when runtime stores into [ea, ea + len) need nothing but themselves: the
// row form of vm_rt::store_is_bare (outside the write-watch window, no
// reservation breaks switched on, no line marked in the coherence bitmap).
bool row_is_bare(uint32_t ea, uint64_t len)
{
    const uint64_t end = ea + len;
    if (end > g_ww_lo.load(std::memory_order_relaxed) && ea < g_ww_hi.load(std::memory_order_relaxed))
        return false;
    if (g_resv_store_active.load(std::memory_order_relaxed) > 0)
        return false;
    const uint8_t* bits = g_spu_coh_bits.load(std::memory_order_acquire);
    for (uint64_t line = ea >> 7; bits && line <= (end - 1) >> 7; ++line)
        if (spu_coh_line_marked(bits, static_cast<uint32_t>(line << 7)))
            return false;
    return true;
}

// One row of 1 << S byte pixels; a bare row takes plain copies of the pixels'
// bytes, any other the runtime store sequence for each pixel.
template <uint32_t S, bool Bare>
void pixel_row(const blit_params& p, uint32_t j0, uint32_t j1, const uint8_t* src_row_p, uint32_t dst_ea)
{
    // Byte stores may alias anything: the step and the destination live in locals.
    const uint64_t ds = p.ds;
    uint8_t* const dst = vm_base + dst_ea;
    uint64_t col = src_col_fixed(p, j0);
    for (uint32_t j = j0; j < j1; ++j, col += ds, dst_ea += 1u << S) {
        const uint8_t* sp = src_row_p + ((col >> 20) << S);
        if constexpr (Bare)
            std::memcpy(dst + (static_cast<size_t>(j - j0) << S), sp, 1u << S);
        else if constexpr (S == 2)
            vm_rt::vm_write32(dst_ea, vm_be32_at(sp));
        else if constexpr (S == 1)
            vm_rt::vm_write16(dst_ea, vm_be16_at(sp));
        else
            vm_rt::vm_write8(dst_ea, *sp);
    }
}

template <uint32_t S>
void pixel_row(const blit_params& p, uint32_t j0, uint32_t j1, const uint8_t* src_row_p, uint32_t dst_ea, bool bare)
{
    if (bare)
        pixel_row<S, true>(p, j0, j1, src_row_p, dst_ea);
    else
        pixel_row<S, false>(p, j0, j1, src_row_p, dst_ea);
}

// A bare row of 4-byte pixels magnified exactly twice across (ds = 0.5): output
// column j takes source column (j + q) / 2, q being the start's half pixels, so
// past an odd first column every source pixel fills two output pixels.
void doubled_row(const blit_params& p, uint32_t j0, uint32_t j1, const uint8_t* src_row_p, uint8_t* dst)
{
    const uint64_t q = (static_cast<uint64_t>(p.u) << 16) >> 19;
    auto source = [&](uint64_t j) { return src_row_p + (((j + q) >> 1) << 2); };
    uint64_t j = j0;
    if ((j + q) & 1) {
        std::memcpy(dst, source(j), 4);
        dst += 4;
        ++j;
    }
    for (; j + 8 <= j1; j += 8, dst += 32) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source(j)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi32(four, four));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi32(four, four));
    }
    for (; j < j1; ++j, dst += 4)
        std::memcpy(dst, source(j), 4);
}

// Scaled rows, pixel by pixel through the runtime store sequence. A bare row
// may take a faster road when the source and destination rectangles are apart
// (nothing the blit writes can change what it reads): the previous row's bytes
// again when both come from one source row, or the doubling of a 2x row; the
// bytes are those of the pixel-by-pixel road.
void copy_pixels(const blit_params& p, const blit_span& b, bool apart)
{
    if (b.j0 >= b.j1)
        return;
    // Source columns only grow with j: the last kept column bounds the row.
    const uint64_t src_len = ((src_col_fixed(p, b.j1 - 1) >> 20) + 1) << b.s;
    const uint64_t dst_len = static_cast<uint64_t>(b.j1 - b.j0) << b.s;
    const bool repeat_rows = apart && p.dst_pitch >= dst_len;
    const bool doubled = apart && b.s == 2 && p.ds == UNIT / 2;
    uint64_t bare_src_row = ~0ull;   // the source row of the previous output row, while it was written bare
    for (uint32_t i = b.i0; i < b.i1; ++i) {
        const uint64_t sr = src_row(p, i);
        const uint64_t src_off = sr * p.src_pitch;
        const uint64_t dst_off = dst_row_offset(p, b, i);
        if (!row_fits(b, src_off, src_len, dst_off, dst_len)) {
            bare_src_row = ~0ull;
            continue;
        }
        const uint8_t* row = vm_base + b.src.ea + src_off;
        const uint32_t dst_ea = static_cast<uint32_t>(b.dst.ea + dst_off);
        const bool bare = row_is_bare(dst_ea, dst_len);
        if (bare && repeat_rows && sr == bare_src_row)
            std::memcpy(vm_base + dst_ea, vm_base + dst_ea - p.dst_pitch, dst_len);
        else if (bare && doubled)
            doubled_row(p, b.j0, b.j1, row, vm_base + dst_ea);
        else if (b.s == 2)
            pixel_row<2>(p, b.j0, b.j1, row, dst_ea, bare);
        else if (b.s == 1)
            pixel_row<1>(p, b.j0, b.j1, row, dst_ea, bare);
        else
            pixel_row<0>(p, b.j0, b.j1, row, dst_ea, bare);
        bare_src_row = bare ? sr : ~0ull;
    }
}

} // namespace

void nv3089_blit()
{
    gcm_2d_state& s = g_gcm_2d;
    const gcm_2d_switches& sw = gcm_2d_sw();
    const blit_params p = decode();
    if (p.dst_pitch == 0 || p.src_pitch == 0 || p.w == 0 || p.h == 0)
        return;
    ++s.blits;
    if (gcm_live_draw_enabled())
        offer_to_live_draw(p);
    if (sw.swizzle_blit && takes_swizzled_surface(p)) {
        swizzled_blit(p);
        return;
    }
    const nv3089_regs& r = s.scaled;
    const uint32_t fmt_bytes = format_bytes(p.fmt);
    if (fmt_bytes == 0) {
        const uint32_t src_ea = gcm_2d_resolve(p.src_local, r.in_offset, 0).ea;
        const uint32_t dst_ea = gcm_2d_resolve(p.dst_local, s.surface.offset, 0).ea;
        gate_log(p, src_ea, dst_ea, false);
        host_log_raw(host_log_stream::err,
                     "[NV3089] SKIPPED fmt=0x%X  %ux%u  src=0x%08X(pitch %u,%s) -> dst=0x%08X(pitch %u,%s) at %u,%u%c",
                     p.fmt, p.w, p.h, src_ea, p.src_pitch, where(p.src_local), dst_ea, p.dst_pitch, where(p.dst_local),
                     p.ox, p.oy, '\n');
        if (g_gcm_2d_lines.unsupported.take()) {
            host_log_raw(host_log_stream::err, "[NV3089] unsupported colour format 0x%X, blit skipped\n", p.fmt);
        }
        return;
    }
    blit_span b{};
    b.s = pixel_shift(fmt_bytes);
    kept_span(p.ox, p.w, r.clip_point & 0xFFFF, r.clip_size & 0xFFFF, &b.j0, &b.j1);
    kept_span(p.oy, p.h, r.clip_point >> 16, r.clip_size >> 16, &b.i0, &b.i1);
    const uint64_t dst_need = static_cast<uint64_t>(p.oy + p.h) * p.dst_pitch + (static_cast<uint64_t>(p.ox + p.w) << b.s);
    const uint64_t src_need = (src_row(p, p.h) + 1) * p.src_pitch + (((src_col_fixed(p, p.w) >> 20) + 1) << b.s);
    b.src = gcm_2d_resolve(p.src_local, r.in_offset, src_need);
    b.dst = gcm_2d_resolve(p.dst_local, s.surface.offset, dst_need);
    gate_log(p, b.src.ea, b.dst.ea, false);
    if (g_gcm_2d_lines.blits.take()) {
        host_log_raw(host_log_stream::err,
                     "[NV3089] %ux%u fmt=0x%X src=0x%08X(pitch %u) -> dst=0x%08X(pitch %u) at %u,%u\n", p.w, p.h, p.fmt,
                     b.src.ea, p.src_pitch, b.dst.ea, p.dst_pitch, p.ox, p.oy);
    }
    const bool engine = gcm_draw_engine_enabled();
    if (engine && g_gcm_alt_hooks.draw_engine_guest_read)
        g_gcm_alt_hooks.draw_engine_guest_read(p.src_local ? 0 : 1, r.in_offset, p.src_pitch, p.in_w, p.in_h);
    const uint64_t dst_rows = std::min<uint64_t>(static_cast<uint64_t>(p.oy) + p.h, 0xFFFFFFFFu);
    const bool tiled = p.in_w != 0 && (gcm_rect_tiled(p.src_local, r.in_offset, p.src_pitch, p.in_h) ||
                                       gcm_rect_tiled(p.dst_local, s.surface.offset, p.dst_pitch,
                                                      static_cast<uint32_t>(dst_rows)));
    if (tiled)
        tiled_rows(p, b);
    else if (sw.row_copy && p.ds == UNIT && p.dt == UNIT)
        copy_rows(p, b);
    else
        copy_pixels(p, b, b.src.ea + src_need <= b.dst.ea || b.dst.ea + dst_need <= b.src.ea);
    if (engine && g_gcm_alt_hooks.draw_engine_guest_wrote)
        g_gcm_alt_hooks.draw_engine_guest_wrote(p.dst_local ? 0 : 1,
                                                s.surface.offset + p.oy * p.dst_pitch + (p.ox << b.s), p.dst_pitch,
                                                p.w, p.h);
}
