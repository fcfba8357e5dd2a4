// The diagnostics' bitmap writer.
#include "runtime/rsx_shaders/rsx_bmp.h"

#include "runtime/host/host_file.h"
#include "runtime/host/host_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <tmmintrin.h>

HOST_STATE_NONE(rsx_bmp, "whether the processor has SSSE3, asked once");

namespace {

// Writes the low 16 bits, low byte first as the bitmap format wants; higher bits are dropped,
// which put32 relies on for its first half.
void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Copied through memcpy because a row may start at an address not aligned for a float.
float load_f32(const uint8_t* p)
{
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

uint16_t load_u16(const uint8_t* p)
{
    uint16_t h;
    std::memcpy(&h, p, 2);
    return h;
}

// RGBA8 to BGR, four pixels a shuffle; each 16-byte store reaches 4 bytes
// into the next pixels, so the loop stops while 6 pixels remain and returns
// how many it did.
__attribute__((target("ssse3"))) uint32_t rgba8_to_bgr_ssse3(const uint8_t* in, uint8_t* out, uint32_t w)
{
    // Each triple picks bytes 2, 1, 0 of a pixel and skips its alpha. The -1 entries write zeros,
    // which the next pixels overwrite.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    uint32_t x = 0;
    // A store covers 16 bytes from 3 * x. Six remaining pixels give 18 bytes of room, five only
    // 15. For w = 8 one round runs and 4 is returned, leaving four pixels to the caller.
    for (; x + 6 <= w; x += 4) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * size_t(x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * size_t(x)), _mm_shuffle_epi8(px, order));
    }
    return x;
}

// Must be asked before rgba8_to_bgr_ssse3 is called, as that function is compiled for SSSE3
// whatever the rest of the program targets.
bool have_ssse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// One picture row: `in` is the source row, `out` gets width x 3 bytes in
// blue, green, red order. Bytes go through unchanged: b / 255 x 255 is b.
void convert_row(const rsx_bmp_source& s, const uint8_t* in, uint8_t* out)
{
    const uint32_t w = s.width;
    switch (s.texel) {
    case rsx_bmp_texel::rgba8:
        if (s.channels == rsx_bmp_channels::rgb) {
            // The remaining loop finishes the pixels the shuffle left, or the whole row when the
            // processor lacks SSSE3.
            uint32_t x = have_ssse3() ? rgba8_to_bgr_ssse3(in, out, w) : 0;
            in += 4 * size_t(x);
            out += 3 * size_t(x);
            for (; x < w; ++x, in += 4, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        } else if (s.channels == rsx_bmp_channels::alpha_for_red) {
            for (uint32_t x = 0; x < w; ++x, in += 4, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[3];
            }
        } else {
            for (uint32_t x = 0; x < w; ++x, in += 4, out += 3)
                out[0] = out[1] = out[2] = in[3];
        }
        return;
    // Single-channel sources repeat their value in all three bytes and ignore the channel choice.
    case rsx_bmp_texel::grey8:
        for (uint32_t x = 0; x < w; ++x, ++in, out += 3)
            out[0] = out[1] = out[2] = in[0];
        return;
    case rsx_bmp_texel::r32f:
        for (uint32_t x = 0; x < w; ++x, in += 4, out += 3)
            out[0] = out[1] = out[2] = rsx_bmp_channel(load_f32(in));
        return;
    case rsx_bmp_texel::rgba16f:
    case rsx_bmp_texel::rgba32f: {
        const bool half = s.texel == rsx_bmp_texel::rgba16f;
        const uint32_t step = half ? 2 : 4;
        for (uint32_t x = 0; x < w; ++x, in += 4 * step, out += 3) {
            float c[4];
            for (uint32_t k = 0; k < 4; ++k)
                c[k] = half ? rsx_half_to_float(load_u16(in + k * step)) : load_f32(in + k * step);
            // The choice is applied to the decoded values, so half and full floats share the code
            // below.
            if (s.channels == rsx_bmp_channels::alpha_for_red)
                c[0] = c[3];
            else if (s.channels == rsx_bmp_channels::alpha_as_grey)
                c[0] = c[1] = c[2] = c[3];
            out[0] = rsx_bmp_channel(c[2]);
            out[1] = rsx_bmp_channel(c[1]);
            out[2] = rsx_bmp_channel(c[0]);
        }
        return;
    }
    }
}

// Hands the file out in pieces of about this many bytes, so a large picture
// needs no second copy of itself.
constexpr uint32_t k_chunk = 256 * 1024;

// Sends the header and then the rows to `sink`, which returns false to stop. Nothing is sent
// before the size check and the allocation have succeeded. `buf` belongs to the caller and serves
// as the reused row buffer.
template <typename Sink>
bool emit(const rsx_bmp_source& s, Sink&& sink, std::vector<uint8_t>& buf)
{
    uint8_t head[54];
    if (!rsx_bmp_header(s.width, s.height, head))
        return false;
    const uint32_t row = rsx_bmp_row_bytes(s.width);
    // At least one row, even when a row is longer than the chunk. A width of 1920 has rows of 5760
    // bytes, so 45 go into a piece.
    const uint32_t rows_per_chunk = std::max<uint32_t>(1, k_chunk / row);
    try {
        // The zero fill matters: convert_row writes only width x 3 bytes, so the padding at each
        // row's end keeps these zeros.
        buf.assign(static_cast<size_t>(row) * std::min(rows_per_chunk, s.height), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!sink(head, sizeof head))
        return false;
    const uint8_t* base = static_cast<const uint8_t*>(s.data);
    // A bitmap with a positive height stores its bottom row first, so the source is walked from
    // the last row up. A height of 100 at 45 rows a piece goes out as 45, 45 and 10.
    uint32_t y = s.height;
    while (y > 0) {
        const uint32_t n = std::min(rows_per_chunk, y);
        for (uint32_t i = 0; i < n; ++i) {
            --y;
            convert_row(s, base + s.pitch * y, buf.data() + static_cast<size_t>(row) * i);
        }
        if (!sink(buf.data(), static_cast<size_t>(row) * n))
            return false;
    }
    return true;
}

} // namespace

uint32_t rsx_bmp_texel_bytes(rsx_bmp_texel t)
{
    switch (t) {
    case rsx_bmp_texel::rgba8: return 4;
    case rsx_bmp_texel::rgba16f: return 8;
    case rsx_bmp_texel::rgba32f: return 16;
    case rsx_bmp_texel::r32f: return 4;
    case rsx_bmp_texel::grey8: return 1;
    }
    return 4;
}

uint32_t rsx_bmp_row_bytes(uint32_t width)
{
    // Rows are padded to a multiple of 4 bytes: width 5 gives 15, stored as 16, while width 4
    // stays at 12. The narrowing loses nothing for widths rsx_bmp_header accepts.
    return static_cast<uint32_t>((uint64_t(width) * 3 + 3) & ~uint64_t(3));
}

uint64_t rsx_bmp_file_bytes(uint32_t width, uint32_t height)
{
    return 54 + uint64_t(rsx_bmp_row_bytes(width)) * height;
}

bool rsx_bmp_header(uint32_t width, uint32_t height, uint8_t out[54])
{
    // The width and height are signed 32-bit fields, the sizes unsigned ones.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu ||
        (uint64_t(width) * 3 + 3) > 0xFFFFFFFFull || rsx_bmp_file_bytes(width, height) > 0xFFFFFFFFull)
        return false;
    // Fits 32 bits because the whole file was just checked to. A 5 x 2 picture has 32 bytes of
    // image and a file of 86.
    const uint32_t image = static_cast<uint32_t>(uint64_t(rsx_bmp_row_bytes(width)) * height);
    // Fields not written below stay zero, among them the compression field, where 0 means
    // uncompressed.
    std::memset(out, 0, 54);
    out[0] = 'B';
    out[1] = 'M';
    put32(out + 2, image + 54);
    put32(out + 10, 54);
    put32(out + 14, 40);
    put32(out + 18, width);
    put32(out + 22, height);
    put16(out + 26, 1);
    put16(out + 28, 24);
    put32(out + 34, image);
    return true;
}

float rsx_half_to_float(uint16_t h)
{
    const uint32_t sign = uint32_t(h >> 15) << 31;
    const uint32_t exp = (h >> 10) & 0x1F;
    const uint32_t man = h & 0x3FF;
    uint32_t bits;
    if (exp == 0) {
        // Zero and denormals have no implicit leading one: their value is the mantissa times
        // 2^-24. Negating the float afterwards keeps the sign of a negative zero.
        const float v = std::ldexp(static_cast<float>(man), -24);
        return (h >> 15) ? -v : v;
    }
    // Exponent 31 marks infinity or NaN and becomes the all-ones float exponent. Others are
    // rebiased from 15 to 127 by adding 112, so 0x3C00, with exponent 15, gives 127 and the value
    // 1.0.
    if (exp == 31)
        bits = sign | 0x7F800000u | (man << 13);
    else
        bits = sign | ((exp + 112) << 23) | (man << 13);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint8_t rsx_bmp_channel(float v)
{
    // The sign is dropped, so -0.25 shows as 63, the fraction being cut off.
    const float a = std::fabs(v);
    // Written as a negated comparison so that NaN also gives 255 and never reaches the integer
    // conversion.
    if (!(a < 1.0f))
        return 255;
    return static_cast<uint8_t>(a * 255.0f);
}

bool rsx_bmp_encode(const rsx_bmp_source& src, std::vector<uint8_t>* out)
{
    out->clear();
    std::vector<uint8_t> buf;
    try {
        // Reserving the exact file size up front means the inserts below never reallocate. On each
        // failure `out` is left empty.
        out->reserve(static_cast<size_t>(rsx_bmp_file_bytes(src.width, src.height)));
    } catch (const std::exception&) {
        return false;
    }
    return emit(src, [out](const uint8_t* p, size_t n) {
        out->insert(out->end(), p, p + n);
        return true;
    }, buf);
}

bool rsx_bmp_write(const char* path, const rsx_bmp_source& src)
{
    uint8_t head[54];
    // Checked before opening, because opening truncates: a size the format cannot hold leaves an
    // existing file untouched. The header built here is discarded, as emit makes its own.
    if (!rsx_bmp_header(src.width, src.height, head))
        return false;
    host_file* f = host_file_open(path, HOST_FILE_WRITE | HOST_FILE_CREATE | HOST_FILE_TRUNCATE);
    if (!f)
        return false;
    std::vector<uint8_t> buf;
    const bool wrote = emit(src, [f](const uint8_t* p, size_t n) { return host_file_write(f, p, n) == n; }, buf);
    // The file is closed even when a write failed, and a failed close counts as a failure of the
    // whole call.
    const bool closed = host_file_close(f);
    return wrote && closed;
}
