// Black pictures and YUV 4:2:0 conversion into guest memory.
#include "runtime/media/vdec_picture.h"

#include "runtime/host/host_state.h"
#include "runtime/media/vdec_sequence.h"
#include "runtime/vm/vm_guest_words.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

// Writes video pictures into guest memory, either black ones made here or planar YUV 4:2:0 ones
// converted to the requested format. The store functions work out the total size and fill the
// picture through one block operation. Packed formats go row by row through the row converters,
// which use vector code for whole groups of pixels and scalar code for the rest. No state is kept
// between calls.
HOST_STATE_NONE(vdec_picture, "converts only what it is given");

namespace {

// Chroma weights in 16.16 fixed point, that is, scaled by 65536: the BT.601 red weight 104597 is
// about 1.596. The green weights are negative, so the converters add all of them.
struct matrix_k {
    int32_t r, gu, gv, b;
};
constexpr matrix_k k_bt601{104597, -25675, -53279, 132201};
constexpr matrix_k k_bt709{117489, -13954, -34925, 138438};

// Drops the 16 fraction bits and saturates. The shift keeps the sign, so negative sums end at 0
// instead of wrapping to a bright value.
inline uint8_t clamp8(int32_t v)
{
    return static_cast<uint8_t>(std::clamp(v >> 16, 0, 255));
}

uint32_t half_up(uint32_t v)
{
    return (v + 1) / 2;
}

uint32_t row_bytes(uint32_t format, uint32_t w)
{
    return format == VDEC_FORMAT_UYVY ? w * 2 : w * 4;
}

} // namespace

// Chroma sides round up: a planar 5 x 3 picture takes 15 + 2 x 3 x 2 = 27 bytes. The packed branch
// widens the size of one pixel to 64 bits before multiplying, so the product isn't cut to 32 bits.
uint64_t vdec_picture_bytes(uint32_t format, uint32_t w, uint32_t h)
{
    if (format >= VDEC_FORMAT_YUV420)
        return uint64_t{w} * h + 2 * uint64_t{half_up(w)} * half_up(h);
    return uint64_t{row_bytes(format, 1)} * w * h;
}

// Counts both chroma planes as one run of w / 2 x h bytes. With even sides this equals
// vdec_picture_bytes: 1280 x 720 gives 921600 + 460800 = 1382400 either way.
uint64_t vdec_black_bytes(uint32_t format, uint32_t w, uint32_t h)
{
    if (format >= VDEC_FORMAT_YUV420)
        return uint64_t{w} * h + uint64_t{w / 2} * h;
    return uint64_t{row_bytes(format, 1)} * w * h;
}

namespace {

// Starts at pixel `from` so it can finish a row the vector code began; y, u, v and out still point
// at the start of the row.
void row_rgb_scalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t from, uint32_t w, bool argb,
                    const matrix_k& k, uint8_t alpha, uint8_t* out)
{
    const int a = argb ? 0 : 3, c = argb ? 1 : 0;
    for (uint32_t x = from; x < w; ++x) {
        // 1188176 is 16 x 76309 less 32768, so this removes the luma offset of 16 and adds half a
        // unit for rounding. With neutral chroma, Y = 16 gives 32768, which shifts to 0, and Y =
        // 235 gives 16744439, which shifts to 255.
        const int32_t yy = 76309 * y[x] - 1188176;
        const int32_t uu = u[x / 2] - 128, vv = v[x / 2] - 128;
        uint8_t* px = out + 4 * x;
        px[a] = alpha;
        px[c + 0] = clamp8(yy + k.r * vv);
        px[c + 1] = clamp8(yy + k.gu * uu + k.gv * vv);
        px[c + 2] = clamp8(yy + k.b * uu);
    }
}

__attribute__((target("avx2"), always_inline)) inline __m256i channel_avx2(__m256i sum, __m256i zero, __m256i max)
{
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(sum, 16), zero), max);
}

// Eight pixels at a time in the same 32-bit arithmetic (the same bytes as the
// scalar road); the pixels past the last whole eight go the scalar road.
__attribute__((target("avx2"))) uint32_t row_rgb_avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                                     uint32_t w, bool argb, const matrix_k& k, uint8_t alpha,
                                                     uint8_t* out)
{
    const __m256i c_y = _mm256_set1_epi32(76309), c_off = _mm256_set1_epi32(1188176);
    const __m256i c_r = _mm256_set1_epi32(k.r), c_gu = _mm256_set1_epi32(k.gu), c_gv = _mm256_set1_epi32(k.gv);
    const __m256i c_b = _mm256_set1_epi32(k.b), c_128 = _mm256_set1_epi32(128);
    const __m256i zero = _mm256_setzero_si256(), max = _mm256_set1_epi32(255);
    // Pixels are built as little-endian 32-bit words, so shift 0 is the first byte in memory. ARGB
    // therefore has alpha at shift 0 and blue at 24, matching the scalar byte offsets.
    const __m256i a = _mm256_set1_epi32(argb ? alpha : alpha << 24);
    const int sr = argb ? 8 : 0, sg = argb ? 16 : 8, sb = argb ? 24 : 16;
    uint32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        int32_t uw, vw;
        // Eight pixels use four chroma samples, and copying exactly four bytes avoids reading past
        // the end of a plane.
        std::memcpy(&uw, u + x / 2, 4);
        std::memcpy(&vw, v + x / 2, 4);
        const __m128i u2 = _mm_cvtsi32_si128(uw), v2 = _mm_cvtsi32_si128(vw);
        // Unpacking a register with itself doubles each sample (u0 u0 u1 u1 ...), giving both
        // pixels of a pair the same chroma, as x / 2 does in the scalar loop.
        const __m256i uu = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_unpacklo_epi8(u2, u2)), c_128);
        const __m256i vv = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_unpacklo_epi8(v2, v2)), c_128);
        const __m256i yy = _mm256_sub_epi32(
            _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x))), c_y),
            c_off);
        const __m256i r = channel_avx2(_mm256_add_epi32(yy, _mm256_mullo_epi32(vv, c_r)), zero, max);
        const __m256i g = channel_avx2(
            _mm256_add_epi32(yy, _mm256_add_epi32(_mm256_mullo_epi32(uu, c_gu), _mm256_mullo_epi32(vv, c_gv))), zero,
            max);
        const __m256i b = channel_avx2(_mm256_add_epi32(yy, _mm256_mullo_epi32(uu, c_b)), zero, max);
        __m256i px = _mm256_or_si256(a, _mm256_sllv_epi32(r, _mm256_set1_epi32(sr)));
        px = _mm256_or_si256(px, _mm256_sllv_epi32(g, _mm256_set1_epi32(sg)));
        px = _mm256_or_si256(px, _mm256_sllv_epi32(b, _mm256_set1_epi32(sb)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), px);
    }
    // The count is a multiple of 8: for w = 21 it is 16, leaving pixels 16 to 20 to the scalar
    // loop.
    return x;
}

} // namespace

void vdec_row_rgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t w, bool argb, uint32_t matrix,
                  uint8_t alpha, uint8_t* out)
{
    const matrix_k& k = matrix == VDEC_MATRIX_BT709 ? k_bt709 : k_bt601;
    // The vector function is compiled for AVX2 and must not run on a processor without it; a count
    // of 0 makes the scalar loop convert the whole row.
    const uint32_t done = __builtin_cpu_supports("avx2") ? row_rgb_avx2(y, u, v, w, argb, k, alpha, out) : 0;
    row_rgb_scalar(y, u, v, done, w, argb, k, alpha, out);
}

void vdec_row_rgb_scalar_for_tests(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t w, bool argb,
                                   uint32_t matrix, uint8_t alpha, uint8_t* out)
{
    row_rgb_scalar(y, u, v, 0, w, argb, matrix == VDEC_MATRIX_BT709 ? k_bt709 : k_bt601, alpha, out);
}

// Sixteen pixels at a time: the U and V bytes interleaved, then with the Y bytes.
void vdec_row_uyvy(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t w, uint8_t* out)
{
    uint32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
        const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_unpacklo_epi8(uv, yy));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 16), _mm_unpackhi_epi8(uv, yy));
    }
    for (; x + 2 <= w; x += 2) {
        out[2 * x + 0] = u[x / 2];
        out[2 * x + 1] = y[x];
        out[2 * x + 2] = v[x / 2];
        out[2 * x + 3] = y[x + 1];
    }
    // An odd last pixel writes just U and Y, keeping the row at 2 x w bytes; a full group of four
    // would run past it.
    if (x < w) {
        out[2 * x + 0] = u[x / 2];
        out[2 * x + 1] = y[x];
    }
}

bool vdec_store_black(uint32_t ea, uint32_t format, uint32_t w, uint32_t h, uint8_t alpha)
{
    // Bounds the width before the fixed row buffer is filled. Height needs no such limit for the
    // buffer, since one row is reused.
    if (w > VDEC_MAX_SIDE)
        return false;
    // One row of the widest picture: 4096 pixels of 4 bytes.
    uint8_t row[VDEC_MAX_SIDE * 4];
    if (format >= VDEC_FORMAT_YUV420)
        return vm_block_write(ea, vdec_black_bytes(format, w, h), [&](uint8_t* dst) {
            // Black in limited-range YUV is luma 16 with neutral chroma 128, not zero bytes. UYVY
            // below uses the same values as 0x80, 0x10 pairs.
            std::memset(dst, 16, uint64_t{w} * h);
            std::memset(dst + uint64_t{w} * h, 128, uint64_t{w / 2} * h);
        });
    const uint32_t n = row_bytes(format, w);
    if (format == VDEC_FORMAT_UYVY) {
        for (uint32_t i = 0; i < n; i += 2) {
            row[i] = 0x80;
            row[i + 1] = 0x10;
        }
    } else {
        std::memset(row, 0, n);
        // Colour bytes stay 0 and alpha goes in every fourth byte, first for ARGB and last
        // otherwise.
        for (uint32_t i = format == VDEC_FORMAT_ARGB ? 0 : 3; i < n; i += 4)
            row[i] = alpha;
    }
    // The picture is one block write; its rows are copies of the one row.
    return vm_block_write(ea, vdec_black_bytes(format, w, h), [&](uint8_t* dst) {
        for (uint32_t r = 0; r < h; ++r)
            std::memcpy(dst + uint64_t{r} * n, row, n);
    });
}

bool vdec_store_picture(uint32_t ea, const uint8_t* yuv, uint32_t w, uint32_t h, uint32_t format, uint32_t matrix,
                        uint8_t alpha)
{
    if (!yuv || w > VDEC_MAX_SIDE)
        return false;
    const uint64_t total = vdec_picture_bytes(format, w, h);
    // The source is already planar with rounded-up chroma sides, so it is copied whole; matrix and
    // alpha play no part.
    if (format >= VDEC_FORMAT_YUV420)
        return vm_block_store(ea, yuv, total);
    const uint32_t cw = half_up(w);
    const uint8_t* u_plane = yuv + uint64_t{w} * h;
    const uint8_t* v_plane = u_plane + uint64_t{cw} * half_up(h);
    const uint32_t n = row_bytes(format, w);
    // The rows are converted straight into guest memory, the picture one block write.
    return vm_block_write(ea, total, [&](uint8_t* dst) {
        for (uint32_t r = 0; r < h; ++r) {
            const uint8_t* y = yuv + uint64_t{r} * w;
            // Two luma rows share one chroma row. With h = 3, rows 0 and 1 read chroma row 0 and
            // row 2 reads chroma row 1, which is why the plane height rounds up.
            const uint8_t* u = u_plane + uint64_t{r / 2} * cw;
            const uint8_t* v = v_plane + uint64_t{r / 2} * cw;
            uint8_t* out = dst + uint64_t{r} * n;
            if (format == VDEC_FORMAT_UYVY)
                vdec_row_uyvy(y, u, v, w, out);
            else
                vdec_row_rgb(y, u, v, w, format == VDEC_FORMAT_ARGB, matrix, alpha, out);
        }
    });
}
