// RSX texture layouts and the level decoder. Every size is computed in 64
// bits; the decoder checks the whole extent it reads against the source span
// once, before the first texel, so the per-texel loops carry no checks.
#include "runtime/rsx_shaders/rsx_tex_layout.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

namespace {

struct tex_layout_switches {
    host_switch tex_rgba{"TEX_RGBA", host_switch_kind::integer, host_floor::shaders, "0",
                         "nonzero: A8R8G8B8 and D8R8G8B8 texels are read in R, G, B, A byte order"};
    host_switch x16_as_b8{"RSX_X16_AS_B8", host_switch_kind::flag, host_floor::shaders, "off",
                          "X16 textures take the component lanes of B8 textures"};
};
HOST_SWITCHES(tex_layout_switches) s_sw;

struct format_info {
    uint8_t decode_class;
    uint8_t src_bytes;       // per texel, or per block for the DXT classes
    uint8_t decoded_bytes;   // per texel; 0 for the DXT classes
};

constexpr format_info info_of(uint32_t code)
{
    switch (code) {
    case 0x82: case 0x83: case 0x84: case 0x97: case 0x9D: return {2, 2, 4};
    case 0x85: case 0x9E: return {2, 4, 4};
    case 0x86: return {3, 8, 0};
    case 0x87: return {4, 16, 0};
    case 0x88: return {5, 16, 0};
    case 0x8B: case 0x8C: case 0x8D: return {1, 2, 2};
    case 0x90: return {10, 4, 4};
    case 0x92: case 0x94: return {6, 2, 2};
    case 0x95: return {7, 4, 4};
    case 0x9A: return {9, 8, 8};
    case 0x9B: return {11, 16, 16};
    case 0x9C: return {10, 4, 4};
    case 0x9F: return {8, 4, 4};
    default: return {0, 1, 1};   // B8 and every code the layout does not know
    }
}

bool is_pow2(uint32_t v)
{
    return v && !(v & (v - 1));
}

uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void store32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

uint32_t e5(uint32_t c)
{
    return c * 255 / 31;
}

uint32_t e6(uint32_t c)
{
    return c * 255 / 63;
}

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return r | g << 8 | b << 16 | a << 24;
}

// Texel decoders: read one source texel, write one decoded texel. The 32-bit
// colour ones see the source as a little-endian word, so its memory bytes
// s0 s1 s2 s3 are the word's bytes 0 to 3.
struct dec_argb8 {   // s1, s2, s3, s0
    static constexpr uint32_t in = 4, out = 4;
    void operator()(const uint8_t* s, uint8_t* d) const
    {
        const uint32_t v = load32(s);
        store32(d, v >> 8 | v << 24);
    }
    static __m128i vec(__m128i v) { return _mm_or_si128(_mm_srli_epi32(v, 8), _mm_slli_epi32(v, 24)); }
};
struct dec_xrgb8 {   // s1, s2, s3, 255
    static constexpr uint32_t in = 4, out = 4;
    void operator()(const uint8_t* s, uint8_t* d) const { store32(d, load32(s) >> 8 | 0xFF000000u); }
    static __m128i vec(__m128i v) { return _mm_or_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(int32_t(0xFF000000u))); }
};
struct dec_rgba8 {   // s0, s1, s2, s3
    static constexpr uint32_t in = 4, out = 4;
    void operator()(const uint8_t* s, uint8_t* d) const { std::memcpy(d, s, 4); }
    static __m128i vec(__m128i v) { return v; }
};
struct dec_rgbx8 {   // s0, s1, s2, 255
    static constexpr uint32_t in = 4, out = 4;
    void operator()(const uint8_t* s, uint8_t* d) const { store32(d, load32(s) | 0xFF000000u); }
    static __m128i vec(__m128i v) { return _mm_or_si128(v, _mm_set1_epi32(int32_t(0xFF000000u))); }
};
// The 32-bit colour decoders also work on four texels at once (Dec::vec).
template <class Dec>
inline constexpr bool has_vec = std::is_same_v<Dec, dec_argb8> || std::is_same_v<Dec, dec_xrgb8> ||
                                std::is_same_v<Dec, dec_rgba8> || std::is_same_v<Dec, dec_rgbx8>;

template <bool opaque>
struct dec_a1r5g5b5 {
    static constexpr uint32_t in = 2, out = 4;
    void operator()(const uint8_t* s, uint8_t* d) const
    {
        const uint32_t v = uint32_t(s[0]) << 8 | s[1];
        store32(d, rgba(e5(v >> 10 & 31), e5(v >> 5 & 31), e5(v & 31), opaque || (v & 0x8000) ? 255 : 0));
    }
};
struct dec_a4r4g4b4 {
    static constexpr uint32_t in = 2, out = 4;
    void operator()(const uint8_t* s, uint8_t* d) const
    {
        store32(d, rgba(17 * (s[0] & 15u), 17 * (s[1] >> 4u), 17 * (s[1] & 15u), 17 * (s[0] >> 4u)));
    }
};
struct dec_r5g6b5 {
    static constexpr uint32_t in = 2, out = 4;
    void operator()(const uint8_t* s, uint8_t* d) const
    {
        const uint32_t v = uint32_t(s[0]) << 8 | s[1];
        store32(d, rgba(e5(v >> 11), e6(v >> 5 & 63), e5(v & 31), 255));
    }
};
struct dec_r5g5b5a1 {
    static constexpr uint32_t in = 2, out = 4;
    void operator()(const uint8_t* s, uint8_t* d) const
    {
        const uint32_t v = uint32_t(s[0]) << 8 | s[1];
        store32(d, rgba(e5(v >> 11), e5(v >> 6 & 31), e5(v >> 1 & 31), v & 1 ? 255 : 0));
    }
};
struct dec_d24 {   // the 24 depth bits as a float in [0, 1]; the stencil byte is dropped
    static constexpr uint32_t in = 4, out = 4;
    void operator()(const uint8_t* s, uint8_t* d) const
    {
        const uint32_t v = uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2];
        const float f = float(double(v) / 16777215.0);
        std::memcpy(d, &f, 4);
    }
};
// Big-endian components of `bytes` each made little-endian.
template <uint32_t bytes, uint32_t components>
struct dec_swap {
    static constexpr uint32_t in = bytes * components, out = bytes * components;
    void operator()(const uint8_t* s, uint8_t* d) const
    {
        for (uint32_t c = 0; c < components; ++c)
            for (uint32_t b = 0; b < bytes; ++b)
                d[c * bytes + b] = s[c * bytes + bytes - 1 - b];
    }
};
template <uint32_t bytes>
struct dec_copy {
    static constexpr uint32_t in = bytes, out = bytes;
    void operator()(const uint8_t* s, uint8_t* d) const { std::memcpy(d, s, bytes); }
};

// The part of one coordinate in a Morton index with m interleaved bits: bit k
// goes to bit 2k + shift for k < m, the bits above m from bit 2m upward.
// Coordinates and m are those of a level of at most 2^32 texels.
uint32_t morton_part(uint32_t v, uint32_t m, uint32_t shift)
{
    uint64_t r = uint64_t(v >> m) << (2 * m);
    for (uint32_t k = 0; k < m; ++k)
        r |= uint64_t(v >> k & 1) << (2 * k + shift);
    return uint32_t(r);
}

template <class Dec>
void decode_linear(uint8_t* dst, uint32_t dst_pitch, const uint8_t* src, uint32_t width, uint32_t height,
                   uint32_t row_pitch, Dec dec)
{
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + uint64_t(y) * row_pitch;
        uint8_t* d = dst + uint64_t(y) * dst_pitch;
        uint32_t x = 0;
        if constexpr (has_vec<Dec>)
            for (; x + 4 <= width; x += 4)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4ull * x),
                                 Dec::vec(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4ull * x))));
        for (; x < width; ++x)
            dec(s + uint64_t(x) * Dec::in, d + uint64_t(x) * Dec::out);
    }
}

// A swizzled level of 32-bit texels whose sides are multiples of 4: each 4x4
// tile is 64 contiguous source bytes, four 2x2 squares in Morton order, so a
// tile is four loads, four row pairs unpacked, four stores. Tiles go block by
// block of up to 64x64 texels, each 16 KiB of contiguous source: a row of
// tiles across the whole level would touch lines all over the source.
template <class Dec>
void decode_tiles32(uint8_t* dst, uint32_t dst_pitch, const uint8_t* src, uint32_t width, uint32_t height,
                    const uint32_t* xs, uint32_t m)
{
    uint32_t block = 4;
    while (block < 64 && 2 * block <= (1u << m) && width % (2 * block) == 0 && height % (2 * block) == 0)
        block *= 2;
    for (uint32_t by = 0; by < height; by += block)
        for (uint32_t bx = 0; bx < width; bx += block)
            for (uint32_t y = by; y < by + block; y += 4) {
                const uint32_t ys = morton_part(y, m, 1);
                uint8_t* d0 = dst + uint64_t(y) * dst_pitch;
                for (uint32_t x = bx; x < bx + block; x += 4) {
                    const __m128i* t = reinterpret_cast<const __m128i*>(src + 4ull * (xs[x >> 2] | ys));
                    const __m128i a = Dec::vec(_mm_loadu_si128(t)), b = Dec::vec(_mm_loadu_si128(t + 1));
                    const __m128i c = Dec::vec(_mm_loadu_si128(t + 2)), e = Dec::vec(_mm_loadu_si128(t + 3));
                    uint8_t* d = d0 + 4ull * x;
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi64(a, b));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + dst_pitch), _mm_unpackhi_epi64(a, b));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2ull * dst_pitch), _mm_unpacklo_epi64(c, e));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3ull * dst_pitch), _mm_unpackhi_epi64(c, e));
                }
            }
}

// The Morton index separates into a part of x and a part of y, so a row is
// the row's y part or'ed with a table of x parts made once per level.
template <class Dec>
void decode_swizzled(uint8_t* dst, uint32_t dst_pitch, const uint8_t* src, uint32_t width, uint32_t height,
                     Dec dec)
{
    const uint32_t lw = rsx_log2_ceil(width), lh = rsx_log2_ceil(height);
    if (lw == 0 || lh == 0) {   // one row or one column: the index is x | y
        decode_linear(dst, dst_pitch, src, width, height, width * Dec::in, dec);
        return;
    }
    const uint32_t m = std::min(lw, lh);
    if constexpr (has_vec<Dec>) {
        if (m >= 2 && width % 4 == 0 && height % 4 == 0) {
            std::unique_ptr<uint32_t[]> xs(new uint32_t[width / 4]);
            for (uint32_t x = 0; x < width; x += 4)
                xs[x >> 2] = morton_part(x, m, 0);
            decode_tiles32<Dec>(dst, dst_pitch, src, width, height, xs.get(), m);
            return;
        }
    }
    std::unique_ptr<uint32_t[]> xs(new uint32_t[width]);
    for (uint32_t x = 0; x < width; ++x)
        xs[x] = morton_part(x, m, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t ys = morton_part(y, m, 1);
        uint8_t* d = dst + uint64_t(y) * dst_pitch;
        for (uint32_t x = 0; x < width; ++x)
            dec(src + uint64_t(xs[x] | ys) * Dec::in, d + uint64_t(x) * Dec::out);
    }
}

template <class Dec>
void decode_texels(uint8_t* dst, uint32_t dst_pitch, const uint8_t* src, uint32_t width, uint32_t height,
                   const rsx_tex_layout& l, Dec dec)
{
    if (l.swizzled)
        decode_swizzled(dst, dst_pitch, src, width, height, dec);
    else
        decode_linear(dst, dst_pitch, src, width, height, l.row_pitch, dec);
}

void copy_rows(uint8_t* dst, uint32_t dst_pitch, const uint8_t* src, uint32_t rows, uint32_t src_pitch,
               uint32_t row_bytes)
{
    // Rows that lie back to back on both sides are one copy: row by row, a
    // source and destination a multiple of 4 KiB apart copy far slower.
    if (row_bytes == src_pitch && row_bytes == dst_pitch) {
        std::memcpy(dst, src, uint64_t(rows) * row_bytes);
        return;
    }
    for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(dst + uint64_t(r) * dst_pitch, src + uint64_t(r) * src_pitch, row_bytes);
}

} // namespace

HOST_STATE_NONE(rsx_tex_layout, "its switch handles only: the layouts and the decoder are pure functions");

uint32_t rsx_log2_ceil(uint32_t n)
{
    uint32_t k = 0;
    while (k < 32 && (uint64_t(1) << k) < n)
        ++k;
    return k;
}

uint32_t rsx_swizzle_offset(uint32_t x, uint32_t y, uint32_t log2_w, uint32_t log2_h)
{
    if (log2_w == 0 || log2_h == 0)
        return x | y;
    const uint32_t m = std::min(std::min(log2_w, log2_h), 16u);
    return morton_part(x, m, 0) | morton_part(y, m, 1);
}

void rsx_texture_layout_pitched(uint32_t format, uint32_t width, uint32_t height, uint32_t pitch,
                                rsx_tex_layout* out)
{
    if (!out)
        return;
    const uint32_t code = format & RSX_TEX_FORMAT_MASK;
    const format_info fi = info_of(code);
    rsx_tex_layout l{};
    l.decode_class = fi.decode_class;
    l.format = code;
    if (fi.decoded_bytes == 0) {
        l.block_compressed = 1;
        l.block_bytes = fi.src_bytes;
        l.row_pitch = fi.src_bytes * ((uint64_t(width) + 3) >> 2) > UINT32_MAX
                          ? UINT32_MAX
                          : uint32_t(fi.src_bytes * ((uint64_t(width) + 3) >> 2));
        l.rows = uint32_t((uint64_t(height) + 3) >> 2);
        l.byte_size = uint64_t(l.rows) * l.row_pitch;
        l.decoded_row_pitch = l.row_pitch;
    } else {
        const uint64_t natural = uint64_t(width) * fi.src_bytes;
        const bool linear = format & RSX_TEX_LINEAR;
        l.swizzled = is_pow2(width) && is_pow2(height) && !linear;
        l.src_bpp = fi.src_bytes;
        l.row_pitch = linear && natural < pitch ? pitch : uint32_t(std::min<uint64_t>(natural, UINT32_MAX));
        l.rows = height;
        l.byte_size = uint64_t(l.rows) * l.row_pitch;
        l.decoded_bpp = fi.decoded_bytes;
        l.decoded_row_pitch = uint32_t(std::min<uint64_t>(uint64_t(width) * fi.decoded_bytes, UINT32_MAX));
    }
    *out = l;
}

uint32_t rsx_texture_mip_chain(uint32_t format, uint32_t width, uint32_t height, uint32_t levels, uint32_t pitch,
                               rsx_tex_mip out[RSX_TEX_MAX_LEVELS])
{
    if (!width || !height || !out)
        return 0;
    rsx_tex_mip chain[RSX_TEX_MAX_LEVELS];
    chain[0].width = width;
    chain[0].height = height;
    chain[0].offset = 0;
    rsx_texture_layout_pitched(format, width, height, pitch, &chain[0].layout);
    const uint32_t count = std::min(std::max(levels, 1u), RSX_TEX_MAX_LEVELS);
    uint32_t n = 1;
    while (n < count && !(chain[n - 1].width == 1 && chain[n - 1].height == 1)) {
        const rsx_tex_mip& prev = chain[n - 1];
        rsx_tex_mip& e = chain[n];
        e.width = std::max(prev.width, 2u) >> 1;
        e.height = std::max(prev.height, 2u) >> 1;
        e.offset = prev.offset + prev.layout.byte_size;
        rsx_texture_layout_pitched(format, e.width, e.height, 0, &e.layout);
        ++n;
    }
    if (chain[n - 1].offset + chain[n - 1].layout.byte_size > RSX_TEX_GUEST_SPACE)
        return 0;
    std::copy(chain, chain + n, out);
    return n;
}

uint64_t rsx_texture_cube_face_stride(uint32_t format, uint32_t width, uint32_t height, uint32_t levels,
                                      uint32_t pitch)
{
    rsx_tex_mip chain[RSX_TEX_MAX_LEVELS];
    const uint32_t n = rsx_texture_mip_chain(format, width, height, levels, pitch, chain);
    if (!n)
        return 0;
    const uint64_t end = chain[n - 1].offset + chain[n - 1].layout.byte_size;
    return (end + 127) & ~uint64_t(127);
}

uint64_t rsx_texture_source_bytes(const rsx_tex_layout& l, uint32_t width, uint32_t height)
{
    if (!width || !height)
        return 0;
    if (l.block_compressed)
        return l.byte_size;
    if (l.swizzled) {   // every index below 2^(log2 w + log2 h) can be read
        const uint32_t bits = rsx_log2_ceil(width) + rsx_log2_ceil(height);
        return bits > 32 ? UINT64_MAX : (uint64_t(1) << bits) * l.src_bpp;
    }
    return uint64_t(height - 1) * l.row_pitch + uint64_t(width) * l.src_bpp;
}

bool rsx_texture_decode(uint8_t* dst, uint32_t dst_pitch, const uint8_t* src, uint64_t src_len, uint32_t width,
                        uint32_t height, const rsx_tex_layout* layout, uint32_t rgba)
{
    if (!width || !height || !dst || !src || !layout)
        return false;
    const rsx_tex_layout& l = *layout;
    if (l.block_compressed) {
        if (l.byte_size > src_len || dst_pitch < l.row_pitch)
            return false;
        copy_rows(dst, dst_pitch, src, l.rows, l.row_pitch, l.row_pitch);
        return true;
    }
    // The sizes may be others than the layout's: what they read and write is
    // checked, not assumed.
    if (l.src_bpp == 0 || uint64_t(width) * l.decoded_bpp > dst_pitch ||
        rsx_texture_source_bytes(l, width, height) > src_len)
        return false;
    switch (l.format) {
    case 0x85:
        rgba ? decode_texels(dst, dst_pitch, src, width, height, l, dec_rgba8{})
             : decode_texels(dst, dst_pitch, src, width, height, l, dec_argb8{});
        return true;
    case 0x9E:
        rgba ? decode_texels(dst, dst_pitch, src, width, height, l, dec_rgbx8{})
             : decode_texels(dst, dst_pitch, src, width, height, l, dec_xrgb8{});
        return true;
    case 0x82: decode_texels(dst, dst_pitch, src, width, height, l, dec_a1r5g5b5<false>{}); return true;
    case 0x9D: decode_texels(dst, dst_pitch, src, width, height, l, dec_a1r5g5b5<true>{}); return true;
    case 0x83: decode_texels(dst, dst_pitch, src, width, height, l, dec_a4r4g4b4{}); return true;
    case 0x84: decode_texels(dst, dst_pitch, src, width, height, l, dec_r5g6b5{}); return true;
    case 0x97: decode_texels(dst, dst_pitch, src, width, height, l, dec_r5g5b5a1{}); return true;
    case 0x90: decode_texels(dst, dst_pitch, src, width, height, l, dec_d24{}); return true;
    default: break;
    }
    switch (l.decode_class) {
    case rsx_tex_class_byte:
    case rsx_tex_class_two_bytes:
        if (!l.swizzled) {
            copy_rows(dst, dst_pitch, src, height, l.row_pitch, width * l.src_bpp);
            return true;
        }
        l.src_bpp == 1 ? decode_texels(dst, dst_pitch, src, width, height, l, dec_copy<1>{})
                       : decode_texels(dst, dst_pitch, src, width, height, l, dec_copy<2>{});
        return true;
    case rsx_tex_class_x16: decode_texels(dst, dst_pitch, src, width, height, l, dec_swap<2, 1>{}); return true;
    case rsx_tex_class_y16x16:
    case rsx_tex_class_y16x16f: decode_texels(dst, dst_pitch, src, width, height, l, dec_swap<2, 2>{}); return true;
    case rsx_tex_class_rgba16f: decode_texels(dst, dst_pitch, src, width, height, l, dec_swap<2, 4>{}); return true;
    case rsx_tex_class_x32f: decode_texels(dst, dst_pitch, src, width, height, l, dec_swap<4, 1>{}); return true;
    case rsx_tex_class_rgba32f: decode_texels(dst, dst_pitch, src, width, height, l, dec_swap<4, 4>{}); return true;
    default:
        return false;
    }
}

int32_t rsx_texture_argb_is_rgba()
{
    return int32_t(s_sw.tex_rgba.int_or(10, 0));
}

void rsx_texture_component_remap(uint32_t remap, uint32_t format, uint8_t out[4])
{
    if (!out)
        return;
    const uint32_t f = format & RSX_TEX_FORMAT_MASK;
    uint8_t lanes[4] = {3, 0, 1, 2};
    auto set = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        lanes[0] = a, lanes[1] = b, lanes[2] = c, lanes[3] = d;
    };
    if (f == 0x8B)
        set(1, 0, 1, 0);
    else if (f == 0x94 && !s_sw.x16_as_b8.on())
        set(0, 5, 0, 5);
    else if (f == 0x81 || f == 0x94)
        set(5, 0, 0, 0);
    else if ((format & 0x9C) == 0x90)
        set(0, 0, 0, 0);
    uint32_t w = remap & 0xFFFF ? remap : 0xAAE4;
    if (f == 0x95 || (format & 0x9E) == 0x98) {
        const bool high = (w >> 16) != 0;
        uint32_t low = w & 0xFF;
        switch (low) {
        case 0x44: low = 0x55; break;
        case 0x4E: low = high ? 0xA9 : 0x99; break;
        case 0xE4: low = high ? 0x56 : 0x66; break;
        case 0xEE: low = 0xAA; break;
        default: break;
        }
        w = (w & ~0xFFu) | low;
    }
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t mode = (w >> (8 + 2 * k)) & 3;
        const uint32_t sel = (w >> (2 * k)) & 3;
        out[k] = mode == 0 ? 4 : mode == 1 ? 5 : lanes[sel];
    }
}
