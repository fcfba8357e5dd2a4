// The movie compositor's CPU work on a 1280x720 frame against memcpy of the
// same bytes: the frame copied into the upload rows and the captured interface
// blended over it, vs the copy alone into the same buffer. The interface is two
// subtitle lines of light glyph strokes (a quarter of their box lit) with the
// mask builder's halo around them. Nothing is cleared between iterations.
#include "runtime/rsx_alt/rsx_ld_present.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t W = 1280, H = 720, PITCH = W * 4;   // 5120: already a multiple of 256

struct scene {
    std::vector<uint8_t> movie = std::vector<uint8_t>(size_t(PITCH) * H);
    std::vector<uint8_t> upload = std::vector<uint8_t>(size_t(PITCH) * H);
    std::vector<uint8_t> overlay = std::vector<uint8_t>(size_t(W) * H * 4, 0);
    std::vector<uint8_t> mask = std::vector<uint8_t>(size_t(W) * H);
    scene()
    {
        for (size_t i = 0; i < movie.size(); ++i)
            movie[i] = uint8_t(i * 37 + (i >> 11));
        // Two lines of text: strokes 2 pixels wide every 8 columns, 24 rows high.
        for (uint32_t line : {600u, 640u})
            for (uint32_t y = line; y < line + 24; ++y)
                for (uint32_t x = 240; x < 1040; ++x)
                    if ((x & 7) < 2 || (y - line) % 12 == 0) {
                        uint8_t* p = &overlay[(size_t(y) * W + x) * 4];
                        p[0] = p[1] = p[2] = 235;
                    }
        accepted = ld_overlay_build_mask(overlay.data(), mask.data(), W, H, nullptr, nullptr);
    }
    bool accepted = false;
};

void BM_LdCompositorCopyAndBlend720p(benchmark::State& state)
{
    scene s;
    if (!s.accepted) {
        state.SkipWithError("the interface was not accepted");
        return;
    }
    for (auto _ : state) {
        for (uint32_t r = 0; r < H; ++r)
            std::memcpy(s.upload.data() + size_t(r) * PITCH, s.movie.data() + size_t(r) * W * 4, size_t(W) * 4);
        ld_overlay_blend(s.upload.data(), PITCH, W, H, s.overlay.data(), s.mask.data(), W);
        benchmark::DoNotOptimize(s.upload.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.movie.size()));
}
BENCHMARK(BM_LdCompositorCopyAndBlend720p);

void BM_LdCompositorMemcpyBaseline720p(benchmark::State& state)
{
    scene s;
    for (auto _ : state) {
        for (uint32_t r = 0; r < H; ++r)
            std::memcpy(s.upload.data() + size_t(r) * PITCH, s.movie.data() + size_t(r) * W * 4, size_t(W) * 4);
        benchmark::DoNotOptimize(s.upload.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.movie.size()));
}
BENCHMARK(BM_LdCompositorMemcpyBaseline720p);

}  // namespace
