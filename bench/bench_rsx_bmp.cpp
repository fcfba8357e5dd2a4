// The bitmap writer of the renderer's diagnostics: a 1280x720 RGBA8 readback
// written as a 24-bit bitmap, against open + write + close of a prepared
// buffer of the same file size to the same place.
#include "runtime/rsx_shaders/rsx_bmp.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Both benchmarks rewrite one file over and over, the first through rsx_bmp_write from a generated
// image, the second with plain system calls from a ready buffer, so the gap between them shows the
// cost of building the bitmap. Each removes the file when its loop ends.
constexpr uint32_t W = 1280, H = 720;

std::string bench_path()
{
    // Prefers memory-backed storage so that disk speed stays out of the timing; the process id
    // keeps concurrent runs off each other's file.
    const char* shm = "/dev/shm";
    return std::string(access(shm, W_OK) == 0 ? shm : "/tmp") + "/tovarin_bench_bmp_" + std::to_string(getpid()) + ".bmp";
}

const std::vector<uint8_t>& readback()
{
    static const std::vector<uint8_t> px = [] {
        std::vector<uint8_t> v(size_t(W) * H * 4);
        // The shifted term changes the pattern every 512 bytes: byte 0 is 0, while byte 512 is
        // 6656 + 1, which truncates to 1.
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
        return v;
    }();
    return px;
}

void BM_BmpWriterOf1280x720Rgba8(benchmark::State& state)
{
    const std::string path = bench_path();
    const rsx_bmp_source src{readback().data(), W, H, uint64_t(W) * 4, rsx_bmp_texel::rgba8, rsx_bmp_channels::rgb};
    for (auto _ : state) {
        if (!rsx_bmp_write(path.c_str(), src))
            state.SkipWithError("write failed");
    }
    unlink(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rsx_bmp_file_bytes(W, H)));
}
BENCHMARK(BM_BmpWriterOf1280x720Rgba8);

void BM_BmpWriterBaseline_WriteOfAsManyBytes(benchmark::State& state)
{
    const std::string path = bench_path();
    const std::vector<uint8_t> file(rsx_bmp_file_bytes(W, H), 0x5A);
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A short write counts as a failure too.
        if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()))
            state.SkipWithError("write failed");
        if (fd >= 0)
            close(fd);
    }
    unlink(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_BmpWriterBaseline_WriteOfAsManyBytes);

} // namespace
