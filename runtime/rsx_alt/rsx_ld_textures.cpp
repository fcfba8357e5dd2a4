// The live-draw renderer's guest textures on the CPU (rsx_ld_textures.h).
#include "runtime/rsx_alt/rsx_ld_textures.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_shaders/rsx_tex_layout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include <emmintrin.h>

namespace {

// Works out where a guest texture's levels and faces lie, hashes those bytes and decodes texels to
// R8G8B8A8 on the CPU. A description goes first through ld_texture_plan, whose span drives the
// content hash and whose levels supply the sizes, offsets and pitches that decoding and upload
// placement need. Swizzled decoding takes the base-2 logarithm of the sides, so
// ld_texture_decodable has to hold before ld_decode_level runs on a swizzled plan. Vertex textures
// take a separate path that only byte-swaps their units. The state kept here is the two switches
// and the budget of log lines.
struct texture_switches {
    host_switch force_a1_opaque{"LD_FORCE_A1_OPAQUE", host_switch_kind::flag, host_floor::renderer, "off",
                                "live-draw renderer: A1R5G5B5 textures decode with alpha 255"};
    host_switch texsrc_dbg{"LD_TEXSRC_DBG", host_switch_kind::flag, host_floor::renderer, "off",
                           "live-draw renderer: prints the first 16 hashed textures as [tex-src] lines"};
};
HOST_SWITCHES(texture_switches) s_sw;

host_log_first s_texsrc_lines{16};

void textures_reset()
{
    s_texsrc_lines.reset();
}

uint32_t load_be16(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

// A big-endian half as a texel channel: at most 1 (infinity and NaN are 1),
// 0 for a set sign, then v x 255 + 0.5 truncated.
uint8_t half_unorm8(uint32_t h)
{
    // The sign is tested before the exponent, so negative infinity and a NaN with its sign set
    // give 0, not 255.
    if (h & 0x8000)
        return 0;
    const uint32_t exp = h >> 10 & 0x1F, man = h & 0x3FF;
    if (exp == 31)
        return 255;
    // A subnormal is man x 2^-24; a normal value gets its implicit bit back and is scaled by
    // 2^(exp - 25). For 0x3800, exp is 14 and man 0, so 1024 x 2^-11 = 0.5, which comes out as
    // 128.
    const float v = exp == 0 ? std::ldexp(float(man), -24) : std::ldexp(float(man | 0x400), int(exp) - 25);
    return uint8_t(std::min(v, 1.0f) * 255.0f + 0.5f);
}

// Channels in the remap's selector order: A, R, G, B.
void decode_argb(uint32_t fmt, const uint8_t* s, bool a1_opaque, uint8_t c[4])
{
    switch (fmt) {
    case 0x81:
        c[0] = 255, c[1] = c[2] = c[3] = s[0];
        return;
    case 0x82: {
        const uint32_t w = load_be16(s);
        c[0] = (a1_opaque || (w & 0x8000)) ? 255 : 0;
        // Widening multiplies before it divides, so the top value reaches exactly 255; the
        // division truncates, so 16 of 31 becomes 131.
        c[1] = uint8_t((w >> 10 & 31) * 255 / 31);
        c[2] = uint8_t((w >> 5 & 31) * 255 / 31);
        c[3] = uint8_t((w & 31) * 255 / 31);
        return;
    }
    case 0x83: {
        const uint32_t w = load_be16(s);
        // Multiplying by 17 repeats the nibble in both halves of the byte: 0xA becomes 0xAA and 15
        // becomes 255.
        c[0] = uint8_t((w >> 12 & 15) * 17);
        c[1] = uint8_t((w >> 8 & 15) * 17);
        c[2] = uint8_t((w >> 4 & 15) * 17);
        c[3] = uint8_t((w & 15) * 17);
        return;
    }
    case 0x84: {
        const uint32_t w = load_be16(s);
        c[0] = 255;
        c[1] = uint8_t((w >> 11 & 31) * 255 / 31);
        c[2] = uint8_t((w >> 5 & 63) * 255 / 63);
        c[3] = uint8_t((w & 31) * 255 / 31);
        return;
    }
    case 0x85:
        c[0] = s[0], c[1] = s[1], c[2] = s[2], c[3] = s[3];
        return;
    case 0x8B:
        c[0] = 255, c[1] = c[2] = s[0], c[3] = s[1];
        return;
    case 0x90:
        c[0] = 255, c[1] = c[2] = c[3] = s[0];
        return;
    case 0x9A:
        // The halves lie in memory as R, G, B, A, unlike the alpha-first bytes of 0x85, so the
        // last one goes to c[0].
        c[1] = half_unorm8(load_be16(s));
        c[2] = half_unorm8(load_be16(s + 2));
        c[3] = half_unorm8(load_be16(s + 4));
        c[0] = half_unorm8(load_be16(s + 6));
        return;
    default:
        c[0] = c[1] = c[2] = c[3] = 0;
    }
}

// Output R, G, B, A from the channels A, R, G, B.
inline void apply_remap(const uint8_t c[4], uint32_t remap, uint8_t out[4])
{
    // Both tables are indexed by output channel. The high byte of the remap holds a 2-bit
    // operation for each channel and the low byte a 2-bit selector, with alpha in the lowest bits
    // of each. In 0xAAE4 every operation is 2 and the selectors for A, R, G, B are 0, 1, 2, 3, so
    // each channel picks itself.
    static constexpr uint32_t op_shift[4] = {10, 12, 14, 8};
    static constexpr uint32_t sel_shift[4] = {2, 4, 6, 0};
    for (int i = 0; i < 4; ++i) {
        const uint32_t op = remap >> op_shift[i] & 3;
        // Operation 0 forces 0 and 1 forces 255; 2 and 3 both take the selected channel.
        out[i] = op == 0 ? 0 : op == 1 ? 255 : c[remap >> sel_shift[i] & 3];
    }
}

// Counts trailing zeros, which equals the logarithm only for a power of two: 64 gives 6, but 96
// gives 5.
uint32_t log2_exact(uint32_t v)
{
    return uint32_t(std::countr_zero(v));
}

// A8R8G8B8 as stored, the identity remap: every texel is its word rotated by
// one byte (A R G B in memory becomes R G B A).
inline __m128i argb_to_rgba(__m128i v)
{
    // On a little-endian host the bytes A R G B load as 0xBBGGRRAA. Shifting right by 8 and moving
    // the low byte to the top gives 0xAABBGGRR, stored as R G B A.
    return _mm_or_si128(_mm_srli_epi32(v, 8), _mm_slli_epi32(v, 24));
}

void decode_argb8_identity(const uint8_t* src, uint32_t src_pitch, bool swizzled, uint32_t w, uint32_t h,
                           uint8_t* dst)
{
    if (!swizzled) {
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* s = src + uint64_t(y) * src_pitch;
            uint8_t* d = dst + uint64_t(y) * w * 4;
            uint32_t x = 0;
            // Vectors stop at the last whole group of four so that nothing past the row is read or
            // written; a row of 6 texels takes one vector and two single words.
            for (; x + 4 <= w; x += 4)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x),
                                 argb_to_rgba(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x))));
            for (; x < w; ++x) {
                uint32_t v;
                std::memcpy(&v, s + 4 * x, 4);
                v = std::rotr(v, 8);
                std::memcpy(d + 4 * x, &v, 4);
            }
        }
        return;
    }
    const uint32_t lw = log2_exact(w), lh = log2_exact(h);
    // Only with both sides at least 4 do the four lowest address bits alternate between x and y.
    // Narrower textures run out of bits on one side and take the per-texel loop below.
    if (w >= 4 && h >= 4) {
        // Sixteen consecutive swizzled texels are a 4x4 block whose rows are the
        // low and high halves of the block's vector pairs.
        uint32_t xs[LD_TEX_MAX_SIDE / 4];
        // The x and y parts of a swizzled address occupy separate bits, so the x parts are
        // computed once and merged with each row's y part by an OR.
        for (uint32_t bx = 0; bx < w; bx += 4)
            xs[bx >> 2] = rsx_swizzle_offset(bx, 0, lw, lh);
        for (uint32_t y = 0; y < h; y += 4) {
            const uint32_t ys = rsx_swizzle_offset(0, y, lw, lh);
            uint8_t* d0 = dst + uint64_t(y) * w * 4;
            for (uint32_t x = 0; x < w; x += 4) {
                const __m128i* t = reinterpret_cast<const __m128i*>(src + 4ull * (xs[x >> 2] | ys));
                const __m128i a = argb_to_rgba(_mm_loadu_si128(t)), b = argb_to_rgba(_mm_loadu_si128(t + 1));
                const __m128i c = argb_to_rgba(_mm_loadu_si128(t + 2)), e = argb_to_rgba(_mm_loadu_si128(t + 3));
                uint8_t* d = d0 + 4ull * x;
                const size_t row = size_t(w) * 4;
                // Each vector holds a 2x2 quad: a covers columns 0 and 1 of rows 0 and 1, b
                // columns 2 and 3 of the same rows. Joining their low halves gives row 0 and their
                // high halves row 1; c and e do the same for rows 2 and 3.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi64(a, b));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + row), _mm_unpackhi_epi64(a, b));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * row), _mm_unpacklo_epi64(c, e));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * row), _mm_unpackhi_epi64(c, e));
            }
        }
        return;
    }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v;
            std::memcpy(&v, src + 4ull * rsx_swizzle_offset(x, y, lw, lh), 4);
            v = std::rotr(v, 8);
            std::memcpy(dst + (uint64_t(y) * w + x) * 4, &v, 4);
        }
}

} // namespace

HOST_STATE_UNIT(rsx_ld_textures, host_floor::renderer, textures_reset);

// Leaves *out untouched on failure and accepts a null out, so it also serves as a plain support
// test. Exactly one of texel_bytes and block_bytes is nonzero, which is how callers tell decoded
// formats from block formats.
bool ld_tex_format_of(uint32_t fmt, ld_tex_format* out)
{
    ld_tex_format f{};
    switch (fmt & RSX_TEX_FORMAT_MASK) {
    case 0x81: f = {1, 0, LD_DXGI_R8G8B8A8}; break;
    case 0x82: case 0x83: case 0x84: case 0x8B: f = {2, 0, LD_DXGI_R8G8B8A8}; break;
    case 0x85: case 0x90: f = {4, 0, LD_DXGI_R8G8B8A8}; break;
    case 0x9A: f = {8, 0, LD_DXGI_R8G8B8A8}; break;
    case 0x86: f = {0, 8, 71}; break;
    case 0x87: f = {0, 16, 74}; break;
    case 0x88: f = {0, 16, 77}; break;
    default: return false;
    }
    if (out)
        *out = f;
    return true;
}

bool ld_texture_plan(const rsx_dsp_texture& t, ld_tex_plan* out)
{
    ld_tex_format f;
    if (!ld_tex_format_of(t.format, &f) || t.width < 1 || t.width > LD_TEX_MAX_SIDE || t.height < 1 ||
        t.height > LD_TEX_MAX_SIDE || t.dimension != 2)
        return false;
    ld_tex_plan p{};
    p.format = t.format & RSX_TEX_FORMAT_MASK;
    p.compressed = f.block_bytes != 0;
    p.swizzled = (t.format & RSX_TEX_LINEAR) == 0;
    p.texel_bytes = f.texel_bytes;
    p.dxgi = f.dxgi;
    p.faces = t.cube ? 6 : 1;
    const bool linear = !p.swizzled;
    uint32_t n;
    // Block-compressed cubes count their own levels, stopping while the shorter side is still at
    // least 4. A side of 16 gives 3 levels (16, 8, 4) and a side below 8 just one. The
    // description's count is used only when it is nonzero and no larger than this.
    if (p.compressed && t.cube) {
        n = 1;
        uint32_t v = std::min(t.width, t.height);
        if (v >= 8)
            for (v /= 4;;) {
                ++n;
                if (v <= 3)
                    break;
                v /= 2;
            }
        if (t.mip_levels != 0 && t.mip_levels <= n)
            n = t.mip_levels;
        n = std::min(n, LD_TEX_MAX_LEVELS);
    } else {
        // A linear texture gets a single level whatever its description says, so the description's
        // pitch never has to apply to a smaller level.
        n = (linear || t.mip_levels == 0) ? 1 : std::min(t.mip_levels, LD_TEX_MAX_LEVELS);
    }
    // Only a decoded linear level 0 reads rows at the description's pitch;
    // one below the row of texels would overlap rows and end past the span.
    uint32_t pitch0 = t.width * f.texel_bytes;
    if (!p.compressed && linear && t.pitch != 0) {
        if (t.pitch < pitch0)
            return false;
        pitch0 = t.pitch;
    }
    // The sum is 64-bit because a linear pitch has no upper check before this point, and pitch
    // times rows can pass 32 bits. The narrowing casts below come after the span limit has been
    // tested.
    uint64_t at = 0;
    uint32_t w = t.width, h = t.height;
    for (uint32_t l = 0; l < n; ++l) {
        ld_tex_level& lv = p.level[l];
        if (p.compressed) {
            // Sides round up to whole blocks. A 10x6 level with 8-byte blocks is recorded as 12x8,
            // with a row pitch of 3 x 8 = 24 and 2 rows, taking 48 bytes.
            lv = {(w + 3) & ~3u, (h + 3) & ~3u, at, (w + 3) / 4 * f.block_bytes, (h + 3) / 4};
        } else {
            lv = {w, h, at, l == 0 ? pitch0 : w * f.texel_bytes, h};
        }
        at += uint64_t(lv.row_pitch) * lv.rows;
        p.levels = l + 1;
        // Stops at 1x1 even when more levels were asked for, so p.levels can be lower than the
        // description's count.
        if (w == 1 && h == 1)
            break;
        w = std::max(w / 2, 1u);
        h = std::max(h / 2, 1u);
    }
    const uint64_t span = at * p.faces;
    if (span > LD_TEX_MAX_SPAN)
        return false;
    p.face_stride = uint32_t(at);
    p.span = uint32_t(span);
    if (out)
        *out = p;
    return true;
}

uint32_t ld_texture_source_span(const rsx_dsp_texture& t)
{
    ld_tex_plan p;
    return ld_texture_plan(t, &p) ? p.span : 0;
}

bool ld_texture_decodable(const ld_tex_plan& p)
{
    if (p.compressed || !p.swizzled)
        return true;
    // Checking level 0 is enough, since halving a power of two with a floor of 1 gives powers of
    // two at every later level.
    return std::has_single_bit(p.level[0].width) && std::has_single_bit(p.level[0].height);
}

uint64_t ld_texture_content_hash_read(const rsx_dsp_texture& t, rsx_vertex_reader read, void* ctx, int* ok)
{
    // Cleared first so that every early return reports failure; the flag is what tells a failed
    // read from a hash that happens to be 0.
    if (ok)
        *ok = 0;
    const uint32_t span = ld_texture_source_span(t);
    if (span == 0 || !read)
        return 0;
    const uint8_t* p = read(ctx, t.in_main, t.offset, span);
    if (!p)
        return 0;
    // The span is hashed as one run, so all levels and faces count, and so does any padding
    // between linear rows.
    const uint64_t hash = rsx_alt_fnv1a_words(p, span);
    if (ok)
        *ok = 1;
    // The switch is tested before take(), so textures hashed while it is off do not use up the
    // line budget.
    if (s_sw.texsrc_dbg.on() && s_texsrc_lines.take()) {
        char head[33] = {};
        const uint32_t shown = std::min(span, 16u);
        for (uint32_t i = 0; i < shown; ++i) {
            static constexpr char hex[] = "0123456789ABCDEF";
            head[2 * i] = hex[p[i] >> 4];
            head[2 * i + 1] = hex[p[i] & 15];
        }
        const uint32_t nonzero = uint32_t(span - std::count(p, p + span, uint8_t(0)));
        host_log(rsx_alt_log_tex_src,
                 "loc=%u off=0x%08X %ux%u fmt=0x%02X mips=%u remap=0x%08X filter=0x%08X head=%s span=%u nonzero=%u\n",
                 t.in_main, t.offset, t.width, t.height, t.format, t.mip_levels, t.control1, t.filter, head, span,
                 nonzero);
    }
    return hash;
}

void ld_decode_texel(uint32_t fmt, const uint8_t* src, uint32_t remap, uint8_t out[4])
{
    uint8_t c[4];
    decode_argb(fmt & RSX_TEX_FORMAT_MASK, src, s_sw.force_a1_opaque.on(), c);
    apply_remap(c, remap & 0xFFFF, out);
}

void ld_decode_level(uint32_t fmt, const uint8_t* src, uint32_t src_pitch, bool swizzled, uint32_t width,
                     uint32_t height, uint32_t remap, uint8_t* dst)
{
    fmt &= RSX_TEX_FORMAT_MASK;
    remap &= 0xFFFF;
    // The fast path skips the per-channel work for stored A8R8G8B8. The format and remap are
    // masked first, so layout flags and high remap bits do not prevent the match.
    if (fmt == 0x85 && remap == LD_REMAP_IDENTITY) {
        decode_argb8_identity(src, src_pitch, swizzled, width, height, dst);
        return;
    }
    ld_tex_format f;
    // Block formats and unknown ones return with dst unwritten.
    if (!ld_tex_format_of(fmt, &f) || f.texel_bytes == 0)
        return;
    // Read once for the whole level, so all of its texels decode under the same setting.
    const bool a1 = s_sw.force_a1_opaque.on();
    const uint32_t ts = f.texel_bytes;
    const uint32_t lw = swizzled ? log2_exact(width) : 0, lh = swizzled ? log2_exact(height) : 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t ys = swizzled ? rsx_swizzle_offset(0, y, lw, lh) : 0;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* s = swizzled ? src + uint64_t(ts) * (rsx_swizzle_offset(x, 0, lw, lh) | ys)
                                        : src + uint64_t(y) * src_pitch + uint64_t(x) * ts;
            uint8_t c[4];
            decode_argb(fmt, s, a1, c);
            apply_remap(c, remap, dst + (uint64_t(y) * width + x) * 4);
        }
    }
}

uint32_t ld_upload_fit(uint32_t used, const ld_tex_level* levels, uint32_t count, uint32_t limit,
                       uint32_t* used_after)
{
    uint64_t at = used;
    uint32_t fit = 0;
    for (; fit < count; ++fit) {
        // With 100 bytes used, a level of 2 rows of 260 bytes starts at 512, takes a pitch of 512
        // and ends at 1536. It fits a limit of 1536 but not 1535.
        const uint64_t start = (at + 511) & ~uint64_t(511);
        const uint64_t pitch = (uint64_t(levels[fit].row_pitch) + 255) & ~uint64_t(255);
        const uint64_t end = start + pitch * levels[fit].rows;
        if (end > limit)
            break;
        at = end;
    }
    // Holds the end of the last level that fitted, without the alignment for the next one; when
    // none fits it is `used` unchanged.
    if (used_after)
        *used_after = uint32_t(at);
    return fit;
}

bool ld_vtex_format_of(uint32_t fmt, ld_vtex_format* out)
{
    ld_vtex_format f{};
    switch (fmt & RSX_TEX_FORMAT_MASK) {
    case 0x9A: f = {8, 2, 10}; break;
    case 0x9B: f = {16, 4, 2}; break;
    case 0x9C: f = {4, 4, 41}; break;
    case 0x9F: f = {4, 2, 34}; break;
    default: return false;
    }
    if (out)
        *out = f;
    return true;
}

uint32_t ld_vertex_texture_pitch(const rsx_dsp_vertex_texture& t)
{
    ld_vtex_format f;
    if (t.dimension != 2 || t.cube || t.width < 1 || t.width > LD_TEX_MAX_SIDE || t.height < 1 ||
        t.height > LD_TEX_MAX_SIDE || !ld_vtex_format_of(t.format, &f))
        return 0;
    const uint32_t row = t.width * f.texel_bytes;
    const uint32_t pitch = t.pitch ? t.pitch : row;
    // The product is taken in 64 bits, so a huge pitch cannot wrap round and pass the 4 GiB test.
    if (pitch < row || uint64_t(pitch) * t.height >= (1ull << 32))
        return 0;
    return pitch;
}

// Reverses bytes within each unit, not across the texel, so components keep their order: the
// big-endian float 3F 80 00 00 becomes 00 00 80 3F. Padding beyond the texel row is dropped. The
// buffers must not overlap, as a unit is still being read while its reversed bytes are written.
void ld_vertex_texture_copy(const uint8_t* src, uint32_t pitch, uint32_t width, uint32_t height,
                            const ld_vtex_format& f, uint8_t* dst)
{
    const uint32_t row = width * f.texel_bytes;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + uint64_t(y) * pitch;
        uint8_t* d = dst + uint64_t(y) * row;
        for (uint32_t i = 0; i < row; i += f.unit_bytes)
            for (uint32_t b = 0; b < f.unit_bytes; ++b)
                d[i + b] = s[i + f.unit_bytes - 1 - b];
    }
}

void ld_dump_texel_rgb(const uint8_t* texel, int half_float, uint8_t out[3])
{
    if (!half_float) {
        out[0] = texel[0], out[1] = texel[1], out[2] = texel[2];
        return;
    }
    for (int i = 0; i < 3; ++i) {
        uint16_t h;
        std::memcpy(&h, texel + 2 * i, 2);
        if (h & 0x8000) {
            out[i] = 0;
            continue;
        }
        const uint32_t exp = h >> 10 & 0x1F, man = h & 0x3FF;
        // Infinity and NaN are replaced by the largest finite half; otherwise v / (1 + v) would be
        // NaN and could not be converted to a byte.
        const float v = exp == 31   ? 65504.0f
                        : exp == 0 ? std::ldexp(float(man), -24)
                                   : std::ldexp(float(man | 0x400), int(exp) - 25);
        // The curve maps 0 to 0 and 1.0 to 128 and approaches 255 for large values, so bright
        // texels stay distinguishable where a clamp at 1 would flatten them.
        out[i] = uint8_t(v / (1.0f + v) * 255.0f + 0.5f);
    }
}
