#pragma once
// The picture last presented into a renderer's offscreen window, read back as
// R8G8B8A8 pixels.

#include "runtime/host/gpu/gpu_window.h"

#include <cstdint>
#include <ostream>
#include <vector>

struct rgba {
    uint8_t r, g, b, a;
    bool operator==(const rgba&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const rgba& c)
{
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

struct picture {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> px;
    rgba at(uint32_t x, uint32_t y) const
    {
        const uint8_t* p = &px[(size_t(y) * w + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

// Empty (no pixels) when nothing was presented.
inline picture presented(gpu_window* win)
{
    picture p;
    if (gpu_window_read_rgba8(win, nullptr, 0, &p.w, &p.h)) {
        p.px.resize(size_t(p.w) * p.h * 4);
        gpu_window_read_rgba8(win, p.px.data(), p.px.size(), &p.w, &p.h);
    }
    return p;
}
