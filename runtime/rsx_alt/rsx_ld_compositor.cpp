// The interface compositor's CPU halves (rsx_ld_present.h): the coverage mask
// built from a captured interface and its blend over a movie frame.
#include "runtime/host/host_state.h"
#include "runtime/rsx_alt/rsx_ld_present.h"

#include <algorithm>
#include <cstring>

HOST_STATE_NONE(rsx_ld_compositor, "pure functions over the caller's arrays");

namespace {

// The lower middle of the picture, where the title draws its subtitles and
// prompts during a movie: rows 52 % to 96 %, columns 5 % to 95 %.
struct region {
    uint32_t x0, x1, y0, y1;
};
region text_region(uint32_t width, uint32_t height)
{
    return {uint32_t(uint64_t(width) * 5 / 100), uint32_t(uint64_t(width) * 95 / 100),
            uint32_t(uint64_t(height) * 52 / 100), uint32_t(uint64_t(height) * 96 / 100)};
}

// Light, nearly grey: the brightest channel at least 145 and within 52 of the
// darkest. The coverage then rises from 78 at 145 to 255 at 255.
inline uint8_t coverage_of(const uint8_t* px)
{
    const uint8_t hi = std::max({px[0], px[1], px[2]});
    const uint8_t lo = std::min({px[0], px[1], px[2]});
    if (hi < 145 || hi - lo > 52)
        return 0;
    return uint8_t(uint16_t(uint16_t(hi * 255u) - 24480u) / 159u);
}

}  // namespace

bool ld_overlay_build_mask(const uint8_t* rgba, uint8_t* mask, uint32_t width, uint32_t height, uint64_t* glyphs,
                           uint64_t* area)
{
    const size_t n = size_t(width) * height;
    if (mask && n)
        std::memset(mask, 0, n);
    const region r = text_region(width, height);
    const uint64_t a = r.x1 > r.x0 && r.y1 > r.y0 ? uint64_t(r.x1 - r.x0) * (r.y1 - r.y0) : 0;
    uint64_t found = 0;
    if (rgba && mask && a) {
        for (uint32_t y = r.y0; y < r.y1; ++y) {
            const uint8_t* row = rgba + size_t(y) * width * 4;
            uint8_t* out = mask + size_t(y) * width;
            for (uint32_t x = r.x0; x < r.x1; ++x) {
                const uint8_t c = coverage_of(row + size_t(x) * 4);
                out[x] = c;
                found += c != 0;
            }
        }
    }
    if (glyphs)
        *glyphs = found;
    if (area)
        *area = a;
    // Too few lit pixels is noise; a sixth of the region or more is a picture,
    // not text.
    const bool accepted = a != 0 && found >= 8 && found < a / 6;
    if (accepted) {
        // A one-value halo two pixels around every solid glyph pixel darkens the
        // movie behind the text so it stays legible.
        for (uint32_t y = r.y0; y < r.y1; ++y)
            for (uint32_t x = r.x0; x < r.x1; ++x) {
                if (mask[size_t(y) * width + x] < 64)
                    continue;
                const uint32_t ya = y >= 2 ? y - 2 : 0, yb = std::min(height - 1, y + 2);
                const uint32_t xa = x >= 2 ? x - 2 : 0, xb = std::min(width - 1, x + 2);
                for (uint32_t yy = ya; yy <= yb; ++yy)
                    for (uint32_t xx = xa; xx <= xb; ++xx) {
                        uint8_t& m = mask[size_t(yy) * width + xx];
                        if (m == 0)
                            m = 1;
                    }
            }
    }
    return accepted;
}

void ld_overlay_blend(uint8_t* frame, uint32_t pitch, uint32_t columns, uint32_t rows, const uint8_t* overlay_rgba,
                      const uint8_t* mask, uint32_t overlay_width)
{
    if (!frame || !overlay_rgba || !mask)
        return;
    columns = std::min(columns, overlay_width);
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* px = frame + size_t(y) * pitch;
        const uint8_t* mk = mask + size_t(y) * overlay_width;
        const uint8_t* ov = overlay_rgba + size_t(y) * overlay_width * 4;
        uint32_t x = 0;
        while (x < columns) {
            // Most of a frame has no interface over it: skip eight clear mask
            // values at once.
            if (x + 8 <= columns) {
                uint64_t eight;
                std::memcpy(&eight, mk + x, 8);
                if (eight == 0) {
                    x += 8;
                    continue;
                }
            }
            const uint32_t h = mk[x];
            uint8_t* p = px + size_t(x) * 4;
            if (h == 1) {
                // The halo: each colour channel to 64/255 of itself, rounded.
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t((uint32_t(p[c]) * 2105408u + 4177919u) >> 23);
            } else if (h > 1) {
                const uint8_t* o = ov + size_t(x) * 4;
                const uint32_t m = std::max({o[0], o[1], o[2]});
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t((m * h + uint32_t(p[c]) * (255u - h) + 127u) / 255u);
                p[3] = 255;
            }
            ++x;
        }
    }
}
