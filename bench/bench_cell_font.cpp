// The font library against stb_truetype doing the same work, on DejaVu Sans
// (the build's regular system font) at 24 pixels:
//   - RenderCharGlyphImage of 'g' into a 64 x 64 guest surface, against the
//     glyph lookup, stbtt_GetGlyphBitmapSubpixel and stbtt_FreeBitmap alone
//     (the handler's own cost: the font and surface checks, the metrics, the
//     clipping and the block store of the coverage);
//   - GetRenderCharGlyphMetrics of 'g', against the glyph lookup,
//     stbtt_GetGlyphHMetrics and stbtt_GetGlyphBox (the handler's own cost:
//     the checks, the glyph range and the eight float stores).
#include "runtime/host/host_state.h"
#include "runtime/media/cell_font.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/vm/vm.h"

#include <stb_truetype.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr uint32_t kFont = 0x00900000, kMetrics = 0x00900100, kInfo = 0x00900200, kSurface = 0x00900300,
                   kPix = 0x00A00000, kMem = 0x01000000;
constexpr float kPixels = 24.0f;
constexpr int kCode = 'g';

std::vector<uint8_t> font_bytes()
{
    std::ifstream in(std::string(TOVARIN_BIN_DIR) + "/dev_flash/data/font/SCE-PS3-RD-R-LATIN.TTF", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Standard output to /dev/null for the library's log lines.
struct quiet {
    int saved, null_fd;
    quiet()
    {
        std::fflush(stdout);
        saved = dup(1);
        null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
    }
    ~quiet()
    {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        close(null_fd);
    }
};

// Init, the font from guest memory at 24 pixels and a 64 x 64 surface.
bool open_font(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty() || !(vm_base || alloc_guest_vm()))
        return false;
    std::memcpy(vm_base + kMem, bytes.data(), bytes.size());
    quiet q;
    return cellFontInit(0, 0, 0, 0, 0, 0, 0, 0) == 0 &&
           cellFontOpenFontMemory(kFont, kMem, bytes.size(), 0, 0, 0, 0, 0) == 0 &&
           cellFontSetScalePixel(kFont, kPixels, kPixels) == 0 &&
           (cellFontRenderSurfaceInit(kSurface, kPix, 64, 1, 64, 64), true);
}

void BM_FontRenderCharGlyphImage24(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = font_bytes();
    if (!open_font(bytes)) {
        state.SkipWithError("the font did not open");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(cellFontRenderCharGlyphImage(kFont, kCode, kSurface, 8.0f, 8.0f, kMetrics, kInfo));
    if (vm_base[kInfo + 11] == 0)
        state.SkipWithError("nothing was drawn");
    host_state_reset_floor(host_floor::firmware);
}
BENCHMARK(BM_FontRenderCharGlyphImage24);

void BM_FontRenderBaselineStbBitmap(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = font_bytes();
    stbtt_fontinfo info;
    if (bytes.empty() || !stbtt_InitFont(&info, bytes.data(), 0)) {
        state.SkipWithError("the font did not parse");
        return;
    }
    const float s = stbtt_ScaleForPixelHeight(&info, kPixels);
    for (auto _ : state) {
        int w = 0, h = 0, xoff = 0, yoff = 0;
        const int glyph = stbtt_FindGlyphIndex(&info, kCode);
        unsigned char* bm = stbtt_GetGlyphBitmapSubpixel(&info, s, s, 0, 0, glyph, &w, &h, &xoff, &yoff);
        benchmark::DoNotOptimize(bm);
        stbtt_FreeBitmap(bm, nullptr);
    }
}
BENCHMARK(BM_FontRenderBaselineStbBitmap);

void BM_FontGlyphMetrics(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = font_bytes();
    if (!open_font(bytes)) {
        state.SkipWithError("the font did not open");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(cellFontGetRenderCharGlyphMetrics(kFont, kCode, kMetrics, 0, 0, 0, 0, 0));
    host_state_reset_floor(host_floor::firmware);
}
BENCHMARK(BM_FontGlyphMetrics);

void BM_FontMetricsBaselineStbMetricsAndBox(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = font_bytes();
    stbtt_fontinfo info;
    if (bytes.empty() || !stbtt_InitFont(&info, bytes.data(), 0)) {
        state.SkipWithError("the font did not parse");
        return;
    }
    for (auto _ : state) {
        int advance = 0, bearing = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        const int glyph = stbtt_FindGlyphIndex(&info, kCode);
        stbtt_GetGlyphHMetrics(&info, glyph, &advance, &bearing);
        benchmark::DoNotOptimize(stbtt_GetGlyphBox(&info, glyph, &x0, &y0, &x1, &y1));
        benchmark::DoNotOptimize(advance + bearing + x0 + y0 + x1 + y1);
    }
}
BENCHMARK(BM_FontMetricsBaselineStbMetricsAndBox);

} // namespace
