// Fuzz target of the font library.
//
// The input is a font file, placed in guest memory low in the space and
// against its very end, and opened as a memory font; at a scale taken from
// the input's length it answers the layout, the metrics of a few characters
// (one of them named by the input's last bytes) and renders each into a
// surface with guard bytes around it. Oracles: the sanitizers; every call
// answers 0 or one of the library's codes; a glyph image stays inside its
// surface and its information record describes a rectangle of it.
#include "tests/fuzz/fuzz_font.h"

#include "runtime/media/cell_font.h"
#include "runtime/vm/vm.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void (*g_fuzz_font_fail)(const char* what) = nullptr;

namespace {

void check(bool ok, const char* what)
{
    if (ok)
        return;
    if (g_fuzz_font_fail) {
        g_fuzz_font_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_font oracle failed: %s\n", what);
    std::abort();
}

constexpr uint32_t kFont = 0x00200000, kLayout = 0x00200100, kMetrics = 0x00200200, kInfo = 0x00200300,
                   kSurface = 0x00200400, kLow = 0x00300000, kPix = 0x01000000;
constexpr size_t kMaxFile = 1 << 20;
constexpr uint32_t kW = 64, kH = 48, kPitch = 80, kGuard = 64;
constexpr float kScales[] = {16.0f, 1.0f, 300.0f, 0.5f};

uint32_t be32(uint32_t ea)
{
    uint32_t v;
    std::memcpy(&v, vm_base + ea, 4);
    return __builtin_bswap32(v);
}

bool font_code(uint64_t rc)
{
    return rc == 0 || (rc >= 0x80540001 && rc <= 0x80540024);
}

void render(uint32_t code, float x, float y)
{
    std::memset(vm_base + kPix - kGuard, 0xA5, kGuard);
    std::memset(vm_base + kPix, 0xEE, kPitch * kH);
    std::memset(vm_base + kPix + kPitch * kH, 0xA5, kGuard);
    const int32_t rc = cellFontRenderCharGlyphImage(kFont, code, kSurface, x, y, kMetrics, kInfo);
    check(font_code(static_cast<uint32_t>(rc)), "RenderCharGlyphImage's answer");
    for (uint32_t i = 0; i < kGuard; ++i) {
        if (vm_base[kPix - kGuard + i] != 0xA5 || vm_base[kPix + kPitch * kH + i] != 0xA5) {
            check(false, "a glyph image wrote outside its surface");
            break;
        }
    }
    for (uint32_t r = 0; r < kH; ++r)
        for (uint32_t c = kW; c < kPitch; ++c)
            if (vm_base[kPix + r * kPitch + c] != 0xEE) {
                check(false, "a glyph image wrote past the surface's width");
                return;
            }
    const uint32_t at = be32(kInfo), w = be32(kInfo + 8), h = be32(kInfo + 12);
    if (w != 0 || h != 0) {
        const uint64_t off = static_cast<uint64_t>(at) - kPix;
        check(at >= kPix && off % kPitch + w <= kW && off / kPitch + h <= kH, "the information record's rectangle");
    }
}

void one_placement(const uint8_t* data, size_t size, uint32_t at)
{
    std::memcpy(vm_base + at, data, size);
    check(cellFontInit(0, 0, 0, 0, 0, 0, 0, 0) == 0, "Init");
    const uint64_t rc = cellFontOpenFontMemory(kFont, at, size, 0, 0, 0, 0, 0);
    check(font_code(rc), "OpenFontMemory's answer");
    if (rc == 0) {
        const float scale = kScales[size % 4];
        check(cellFontSetScalePixel(kFont, scale, scale) == 0, "SetScalePixel");
        check(cellFontGetHorizontalLayout(kFont, kLayout, 0, 0, 0, 0, 0, 0) == 0, "GetHorizontalLayout");
        cellFontRenderSurfaceInit(kSurface, kPix, kPitch, 1, kW, kH);
        const uint32_t named = size >= 2 ? static_cast<uint32_t>(data[size - 2] << 8 | data[size - 1]) : 0;
        for (const uint32_t code : {0x54u, 0x6Fu, 0xC0u, 0u, named}) {
            check(cellFontGetRenderCharGlyphMetrics(kFont, code, kMetrics, 0, 0, 0, 0, 0) == 0, "metrics");
            render(code, 4.0f, 2.0f);
            render(code, -3.5f, 30.25f);
        }
        check(cellFontCloseFont(kFont, 0, 0, 0, 0, 0, 0, 0) == 0, "CloseFont");
    }
    check(cellFontEnd(0, 0, 0, 0, 0, 0, 0, 0) == 0, "End");
}

} // namespace

int fuzz_font_one(const uint8_t* data, size_t size)
{
    if (size == 0 || size > kMaxFile || !kit_guest_memory_ensure())
        return 0;
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        one_placement(data, size, kLow);
        one_placement(data, size, static_cast<uint32_t>(VM_GUEST_SPACE - size));
    });
    return 0;
}
