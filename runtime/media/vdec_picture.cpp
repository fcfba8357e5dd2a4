// Black pictures and YUV 4:2:0 conversion into guest memory.
#include "runtime/media/vdec_picture.h"

#include "runtime/host/host_state.h"
#include "runtime/media/vdec_sequence.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

HOST_STATE_NONE(vdec_picture, "converts only what it is given");

namespace {

struct matrix_k {
    int32_t r, gu, gv, b;
};
constexpr matrix_k k_bt601{104597, -25675, -53279, 132201};
constexpr matrix_k k_bt709{117489, -13954, -34925, 138438};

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

uint64_t vdec_picture_bytes(uint32_t format, uint32_t w, uint32_t h)
{
    if (format >= VDEC_FORMAT_YUV420)
        return uint64_t{w} * h + 2 * uint64_t{half_up(w)} * half_up(h);
    return uint64_t{row_bytes(format, 1)} * w * h;
}

uint64_t vdec_black_bytes(uint32_t format, uint32_t w, uint32_t h)
{
    if (format >= VDEC_FORMAT_YUV420)
        return uint64_t{w} * h + uint64_t{w / 2} * h;
    return uint64_t{row_bytes(format, 1)} * w * h;
}

void vdec_row_rgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t w, bool argb, uint32_t matrix,
                  uint8_t alpha, uint8_t* out)
{
    const matrix_k k = matrix == VDEC_MATRIX_BT709 ? k_bt709 : k_bt601;
    const int a = argb ? 0 : 3, c = argb ? 1 : 0;
    for (uint32_t x = 0; x < w; ++x) {
        const int32_t yy = 76309 * y[x] - 1188176;
        const int32_t uu = u[x / 2] - 128, vv = v[x / 2] - 128;
        uint8_t* px = out + 4 * x;
        px[a] = alpha;
        px[c + 0] = clamp8(yy + k.r * vv);
        px[c + 1] = clamp8(yy + k.gu * uu + k.gv * vv);
        px[c + 2] = clamp8(yy + k.b * uu);
    }
}

void vdec_row_uyvy(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t w, uint8_t* out)
{
    uint32_t x = 0;
    for (; x + 2 <= w; x += 2) {
        out[2 * x + 0] = u[x / 2];
        out[2 * x + 1] = y[x];
        out[2 * x + 2] = v[x / 2];
        out[2 * x + 3] = y[x + 1];
    }
    if (x < w) {
        out[2 * x + 0] = u[x / 2];
        out[2 * x + 1] = y[x];
    }
}

bool vdec_store_black(uint32_t ea, uint32_t format, uint32_t w, uint32_t h, uint8_t alpha)
{
    if (w > VDEC_MAX_SIDE || !vm_span(ea, vdec_black_bytes(format, w, h)))
        return false;
    // One row of the widest picture: 4096 pixels of 4 bytes.
    uint8_t row[VDEC_MAX_SIDE * 4];
    uint32_t at = ea;
    if (format >= VDEC_FORMAT_YUV420) {
        std::memset(row, 16, w);
        for (uint32_t r = 0; r < h; ++r, at += w)
            vm_block_store(at, row, w);
        std::memset(row, 128, w / 2);
        for (uint32_t r = 0; r < h; ++r, at += w / 2)
            vm_block_store(at, row, w / 2);
        return true;
    }
    const uint32_t n = row_bytes(format, w);
    if (format == VDEC_FORMAT_UYVY) {
        for (uint32_t i = 0; i < n; i += 2) {
            row[i] = 0x80;
            row[i + 1] = 0x10;
        }
    } else {
        std::memset(row, 0, n);
        for (uint32_t i = format == VDEC_FORMAT_ARGB ? 0 : 3; i < n; i += 4)
            row[i] = alpha;
    }
    for (uint32_t r = 0; r < h; ++r, at += n)
        vm_block_store(at, row, n);
    return true;
}

bool vdec_store_picture(uint32_t ea, const uint8_t* yuv, uint32_t w, uint32_t h, uint32_t format, uint32_t matrix,
                        uint8_t alpha)
{
    const uint64_t total = vdec_picture_bytes(format, w, h);
    if (!yuv || w > VDEC_MAX_SIDE || !vm_span(ea, total))
        return false;
    if (format >= VDEC_FORMAT_YUV420)
        return vm_block_store(ea, yuv, total);
    const uint32_t cw = half_up(w);
    const uint8_t* u_plane = yuv + uint64_t{w} * h;
    const uint8_t* v_plane = u_plane + uint64_t{cw} * half_up(h);
    const uint32_t n = row_bytes(format, w);
    std::vector<uint8_t> row;
    try {
        row.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint32_t at = ea;
    for (uint32_t r = 0; r < h; ++r, at += n) {
        const uint8_t* y = yuv + uint64_t{r} * w;
        const uint8_t* u = u_plane + uint64_t{r / 2} * cw;
        const uint8_t* v = v_plane + uint64_t{r / 2} * cw;
        if (format == VDEC_FORMAT_UYVY)
            vdec_row_uyvy(y, u, v, w, row.data());
        else
            vdec_row_rgb(y, u, v, w, format == VDEC_FORMAT_ARGB, matrix, alpha, row.data());
        vm_block_store(at, row.data(), n);
    }
    return true;
}
