// Decoding one 1024x1024 texture level (swizzled and linear A8R8G8B8, DXT5)
// against memcpy of the same number of bytes between the same two buffers.
// Each pair reads a source of the level's byte size and writes a destination
// of the same size; nothing is cleared between iterations.
#include "runtime/rsx_shaders/rsx_tex_layout.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t SIDE = 1024;

struct level {
    rsx_tex_layout layout;
    std::vector<uint8_t> src, dst;
    explicit level(uint32_t format)
    {
        rsx_texture_layout(format, SIDE, SIDE, &layout);
        src.resize(layout.byte_size);
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = uint8_t(i * 131 + (i >> 12));
        dst.resize(size_t(layout.block_compressed ? layout.rows : SIDE) * layout.decoded_row_pitch, 0);
    }
};

void run_decode(benchmark::State& state, uint32_t format)
{
    level l(format);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rsx_texture_decode(l.dst.data(), l.layout.decoded_row_pitch, l.src.data(),
                                                    l.src.size(), SIDE, SIDE, &l.layout, 0));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(l.src.size()));
}

void run_memcpy(benchmark::State& state, uint32_t format)
{
    level l(format);
    for (auto _ : state) {
        std::memcpy(l.dst.data(), l.src.data(), l.src.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(l.src.size()));
}

void BM_TexDecodeSwizzledArgb8(benchmark::State& state)
{
    run_decode(state, 0x85);
}
BENCHMARK(BM_TexDecodeSwizzledArgb8);

void BM_TexDecodeLinearArgb8(benchmark::State& state)
{
    run_decode(state, 0xA5);
}
BENCHMARK(BM_TexDecodeLinearArgb8);

void BM_TexDecodeDxt5(benchmark::State& state)
{
    run_decode(state, 0x88);
}
BENCHMARK(BM_TexDecodeDxt5);

void BM_TexDecodeMemcpy4MiB(benchmark::State& state)
{
    run_memcpy(state, 0x85);
}
BENCHMARK(BM_TexDecodeMemcpy4MiB);

void BM_TexDecodeMemcpy1MiB(benchmark::State& state)
{
    run_memcpy(state, 0x88);
}
BENCHMARK(BM_TexDecodeMemcpy1MiB);

} // namespace
