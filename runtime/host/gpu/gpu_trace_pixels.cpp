// The trace executor's texel work: how textures are laid out in memory and
// how clear colours become texel bytes.
#include "runtime/host/gpu/gpu_trace_impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gpu_trace {

// Counts the bits of the larger side, since each level halves it until 1 is left: 256 gives 9, 5
// gives 3 (5, 2, 1), and two zero sides give 0.
uint32_t full_mip_count(uint64_t width, uint32_t height)
{
    uint64_t m = width > height ? width : height;
    uint32_t n = 0;
    while (m) {
        ++n;
        m >>= 1;
    }
    return n;
}

// Writes block_bytes only when the plane exists. Only a two-plane format overrides the size from
// the format table.
bool plane_block(const gpu_format_info& fi, uint32_t plane, uint32_t* block_bytes)
{
    if (plane >= fi.planes)
        return false;
    // Depth planes copy as 32-bit words (depth in the low 24 bits), stencil as bytes.
    *block_bytes = fi.planes == 2 ? (plane == 0 ? 4 : 1) : fi.block_bytes;
    return true;
}

// The outputs are written only once every check has passed, so a rejected description leaves the
// caller's values as they were.
bool texture_layout(const gpu_resource_desc& desc, std::vector<sub_layout>* subs, uint64_t* total, uint32_t* mips_out,
                    uint32_t* planes_out)
{
    const gpu_format_info* fi = gpu_format_get_info(desc.format);
    if (!fi || desc.width == 0 || desc.height == 0 || desc.width > k_max_texture_size ||
        desc.height > k_max_texture_size || desc.sample_desc.count != 1)
        return false;
    uint32_t full = full_mip_count(desc.width, desc.height);
    // Zero mip levels ask for the full chain. A larger explicit count than that is refused below,
    // because further levels would only repeat 1x1.
    uint32_t mips = desc.mip_levels ? desc.mip_levels : full;
    uint32_t slices = desc.depth_or_array_size ? desc.depth_or_array_size : 1;
    if (mips > full || slices > k_max_array_size)
        return false;
    subs->clear();
    uint64_t offset = 0;
    for (uint32_t plane = 0; plane < fi->planes; ++plane)
        for (uint32_t slice = 0; slice < slices; ++slice)
            for (uint32_t mip = 0; mip < mips; ++mip) {
                sub_layout s;
                // The shorter side reaches zero before the longer one and is held at 1: an 8x2
                // texture has a 2x1 level at mip 2.
                s.width = std::max<uint32_t>(uint32_t(desc.width >> mip), 1);
                s.height = std::max<uint32_t>(desc.height >> mip, 1);
                s.block_w = fi->block_width;
                s.block_h = fi->block_height;
                plane_block(*fi, plane, &s.block_bytes);
                // Partial blocks take a whole block, so a 5-texel row of 4-wide blocks needs 2.
                s.blocks_x = (s.width + s.block_w - 1) / s.block_w;
                s.blocks_y = (s.height + s.block_h - 1) / s.block_h;
                s.row_bytes = uint64_t(s.blocks_x) * s.block_bytes;
                s.offset = offset;
                // Each subresource starts on a 16-byte boundary, so 20 bytes advance the offset by
                // 32. Rows inside it stay tightly packed at row_bytes.
                offset += (s.row_bytes * s.blocks_y + 15) & ~uint64_t(15);
                subs->push_back(s);
            }
    // Index order is mip + slice * mips + plane * mips * slices, which is the
    // order of the loops above.
    *total = offset;
    *mips_out = mips;
    *planes_out = fi->planes;
    return true;
}

namespace {

// Rounds to the nearest half float, ties to even, and keeps the sign even when the result is zero
// or infinity.
uint16_t to_half(float f)
{
    uint32_t x;
    memcpy(&x, &f, 4);
    uint32_t sign = (x >> 16) & 0x8000;
    // Moves the exponent from bias 127 to bias 15: 1.0f has 127 stored, becomes 15 and ends as
    // 0x3C00.
    int32_t exp = int32_t((x >> 23) & 0xFF) - 127 + 15;
    uint32_t mant = x & 0x7FFFFF;
    if (((x >> 23) & 0xFF) == 0xFF)   // inf or NaN
        return uint16_t(sign | 0x7C00 | (mant ? 0x200 : 0));
    if (exp >= 31)
        return uint16_t(sign | 0x7C00);
    if (exp <= 0) {
        // Such values lie below 2^-25, less than half the smallest half-float step of 2^-24, so
        // they round to signed zero.
        if (exp < -10)
            return uint16_t(sign);
        // A subnormal half has no implied leading one, so the bit is made explicit before
        // shifting. For 2^-24, exp is -9, the shift is 23 and h becomes 1.
        mant |= 0x800000;
        uint32_t shift = uint32_t(14 - exp);
        uint32_t h = mant >> shift;
        uint32_t rem = mant & ((1u << shift) - 1), half = 1u << (shift - 1);
        if (rem > half || (rem == half && (h & 1)))
            ++h;
        return uint16_t(sign | h);
    }
    uint32_t h = (uint32_t(exp) << 10) | (mant >> 13);
    uint32_t rem = mant & 0x1FFF;
    if (rem > 0x1000 || (rem == 0x1000 && (h & 1)))
        ++h;   // may carry into the exponent, which rounds up to the next power (or inf)
    return uint16_t(sign | h);
}

uint32_t unorm(float v, uint32_t max)
{
    if (!(v > 0.0f))
        return 0;   // also NaN
    if (v >= 1.0f)
        return max;
    // A double holds the product exactly even for a 24-bit max. Halves round up: 0.5 with max 255
    // is 127.5 and gives 128.
    return uint32_t(std::lround(double(v) * max));
}

template <class T>
void put(uint8_t* out, uint32_t at, T v)
{
    memcpy(out + at, &v, sizeof v);
}

}  // namespace

// c is in red, green, blue, alpha order for every format. An unlisted format returns false with
// out and bytes untouched.
bool pack_color(gpu_format f, const float c[4], uint8_t out[16], uint32_t* bytes)
{
    switch (f) {
    case gpu_format_r32g32b32a32_float:
        memcpy(out, c, 16);
        *bytes = 16;
        return true;
    case gpu_format_r32g32b32_float:
        memcpy(out, c, 12);
        *bytes = 12;
        return true;
    case gpu_format_r32g32_float:
        memcpy(out, c, 8);
        *bytes = 8;
        return true;
    case gpu_format_r32_float:
        memcpy(out, c, 4);
        *bytes = 4;
        return true;
    case gpu_format_r32_uint:
        // The fraction is dropped, so 2.9 stores 2. Negative values and NaN fail the comparison
        // and store 0.
        put<uint32_t>(out, 0, c[0] > 0 ? uint32_t(c[0]) : 0);
        *bytes = 4;
        return true;
    case gpu_format_r16g16b16a16_float:
        for (uint32_t i = 0; i < 4; ++i)
            put<uint16_t>(out, 2 * i, to_half(c[i]));
        *bytes = 8;
        return true;
    case gpu_format_r16g16_float:
        put<uint16_t>(out, 0, to_half(c[0]));
        put<uint16_t>(out, 2, to_half(c[1]));
        *bytes = 4;
        return true;
    case gpu_format_r16g16_unorm:
        put<uint16_t>(out, 0, uint16_t(unorm(c[0], 0xFFFF)));
        put<uint16_t>(out, 2, uint16_t(unorm(c[1], 0xFFFF)));
        *bytes = 4;
        return true;
    case gpu_format_r16_unorm:
        put<uint16_t>(out, 0, uint16_t(unorm(c[0], 0xFFFF)));
        *bytes = 2;
        return true;
    case gpu_format_r8g8b8a8_unorm:
        for (uint32_t i = 0; i < 4; ++i)
            out[i] = uint8_t(unorm(c[i], 255));
        *bytes = 4;
        return true;
    case gpu_format_b8g8r8a8_unorm:
        out[0] = uint8_t(unorm(c[2], 255));
        out[1] = uint8_t(unorm(c[1], 255));
        out[2] = uint8_t(unorm(c[0], 255));
        out[3] = uint8_t(unorm(c[3], 255));
        *bytes = 4;
        return true;
    case gpu_format_r8g8_unorm:
        out[0] = uint8_t(unorm(c[0], 255));
        out[1] = uint8_t(unorm(c[1], 255));
        *bytes = 2;
        return true;
    case gpu_format_r8_unorm:
        out[0] = uint8_t(unorm(c[0], 255));
        *bytes = 1;
        return true;
    default:
        return false;
    }
}

// The two 32-bit float formats keep the depth's raw bits, unclamped. Any other format gets a
// clamped 24-bit integer in the low bits, so 0.5 becomes 0x800000.
uint32_t pack_depth(gpu_format f, float depth)
{
    if (f == gpu_format_r32g8x24_typeless || f == gpu_format_d32_float_s8x24_uint) {
        uint32_t bits;
        memcpy(&bits, &depth, 4);
        return bits;
    }
    return unorm(depth, 0xFFFFFF);
}

bool clip_rect(const gpu_rect& r, uint32_t width, uint32_t height, gpu_rect* out)
{
    int32_t l = std::max(r.left, 0), t = std::max(r.top, 0);
    // Comparing as 64-bit keeps a negative right or bottom negative; as unsigned it would turn
    // huge and pass as the full extent.
    int32_t rr = std::min<int64_t>(r.right, width), b = std::min<int64_t>(r.bottom, height);
    if (l >= rr || t >= b)
        return false;
    *out = {l, t, rr, b};
    return true;
}

// Checks no bounds, so r must already lie inside the subresource, as clip_rect leaves it. Since x
// and y step in texels but index blocks, this fits only 1x1-block formats, with bytes equal to the
// block size.
void fill_rect(uint8_t* base, const sub_layout& s, const gpu_rect& r, const uint8_t* texel, uint32_t bytes)
{
    for (int32_t y = r.top; y < r.bottom; ++y) {
        uint8_t* row = base + s.offset + uint64_t(y) * s.row_bytes;
        for (int32_t x = r.left; x < r.right; ++x)
            memcpy(row + uint64_t(x) * bytes, texel, bytes);
    }
}

}  // namespace gpu_trace
