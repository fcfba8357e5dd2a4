// The live-draw renderer's texture work on the CPU against memcpy of the same
// bytes between buffers of the same sizes: the content hash of a 4 MiB span
// (its baseline copies the span into a 4 MiB buffer) and the decode of a
// 512x512 swizzled A8R8G8B8 level with the identity remap (its baseline
// copies the 1 MiB level into the 1 MiB decode buffer). Nothing is cleared
// between iterations in either pair.
#include "runtime/rsx_alt/rsx_ld_textures.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> filled(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 131 + (i >> 12));
    return v;
}

constexpr size_t HASH_BYTES = 4u << 20;

const uint8_t* whole_buffer(void* ctx, uint32_t, uint32_t offset, uint32_t size)
{
    auto* v = static_cast<std::vector<uint8_t>*>(ctx);
    return uint64_t(offset) + size <= v->size() ? v->data() + offset : nullptr;
}

void BM_LdTextureContentHash4MiB(benchmark::State& state)
{
    std::vector<uint8_t> src = filled(HASH_BYTES);
    // 1024 x 1024 A8R8G8B8, linear: a span of exactly 4 MiB.
    rsx_dsp_texture t{};
    t.format = 0x85 | 0x20;
    t.dimension = 2;
    t.width = t.height = 1024;
    t.mip_levels = 1;
    int ok = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ld_texture_content_hash_read(t, whole_buffer, &src, &ok));
    if (!ok)
        state.SkipWithError("span not read");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(HASH_BYTES));
}
BENCHMARK(BM_LdTextureContentHash4MiB);

void BM_LdTextureContentHash4MiBMemcpyBaseline(benchmark::State& state)
{
    std::vector<uint8_t> src = filled(HASH_BYTES), dst(HASH_BYTES);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), HASH_BYTES);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(HASH_BYTES));
}
BENCHMARK(BM_LdTextureContentHash4MiBMemcpyBaseline);

constexpr uint32_t SIDE = 512;
constexpr size_t LEVEL_BYTES = size_t(SIDE) * SIDE * 4;

void BM_LdTextureDecodeSwizzledArgb8(benchmark::State& state)
{
    std::vector<uint8_t> src = filled(LEVEL_BYTES), dst(LEVEL_BYTES);
    for (auto _ : state) {
        ld_decode_level(0x85, src.data(), SIDE * 4, true, SIDE, SIDE, LD_REMAP_IDENTITY, dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(LEVEL_BYTES));
}
BENCHMARK(BM_LdTextureDecodeSwizzledArgb8);

void BM_LdTextureDecodeSwizzledArgb8MemcpyBaseline(benchmark::State& state)
{
    std::vector<uint8_t> src = filled(LEVEL_BYTES), dst(LEVEL_BYTES);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), LEVEL_BYTES);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(LEVEL_BYTES));
}
BENCHMARK(BM_LdTextureDecodeSwizzledArgb8MemcpyBaseline);

} // namespace
