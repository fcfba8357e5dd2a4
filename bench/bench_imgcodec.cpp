// The picture decoders and encoders against stb doing the same work:
//   - DecodeData of a 512 x 512 PNG (RGBA) and JPEG (RGB) held in a guest
//     buffer, against stbi_load_from_memory of the same bytes plus a memcpy of
//     the pixels into guest memory and stbi_image_free (the handler's own cost:
//     the record checks, the block store and its log lines, sent to /dev/null);
//   - Encode of a 512 x 512 picture into a guest stream buffer, against the
//     stb_image_write call alone plus a memcpy of the stream into guest memory.
#include "runtime/host/host_state.h"
#include "runtime/media/cell_imgdec.h"
#include "runtime/media/cell_imgenc.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/vm/vm.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

namespace {

constexpr int kSide = 512;
constexpr uint32_t kMain = 0x00900000, kSub = 0x00900010, kInfo = 0x00900100, kIn = 0x00900200,
                   kOut = 0x00900300, kCtrl = 0x00900400, kRec = 0x00900500, kSrc = 0x00901000,
                   kBuf = 0x01000000, kPix = 0x02000000, kStream = 0x03000000;

bool guest_ready()
{
    return vm_base || alloc_guest_vm();
}

void put32(uint32_t ea, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(vm_base + ea, &v, 4);
}

// A picture with smooth areas and edges, as a title's pictures have.
std::vector<uint8_t> picture(int ch)
{
    std::vector<uint8_t> px(static_cast<size_t>(kSide) * kSide * ch);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            for (int c = 0; c < ch; ++c)
                px[(static_cast<size_t>(y) * kSide + x) * ch + c] =
                    static_cast<uint8_t>(c == 3 ? 255 : ((x ^ y) & 64 ? x + c * 40 : y * 2 - c * 30));
    return px;
}

std::vector<uint8_t> png_of(const std::vector<uint8_t>& px, int ch)
{
    int len = 0;
    unsigned char* s = stbi_write_png_to_mem(px.data(), kSide * ch, kSide, kSide, ch, &len);
    std::vector<uint8_t> out(s, s + len);
    std::free(s);
    return out;
}

void append(void* ctx, void* data, int size)
{
    auto* v = static_cast<std::vector<uint8_t>*>(ctx);
    v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

std::vector<uint8_t> jpg_of(const std::vector<uint8_t>& px)
{
    std::vector<uint8_t> out;
    stbi_write_jpg_to_func(append, &out, kSide, kSide, 3, px.data(), 90);
    return out;
}

// Standard output to /dev/null for the handlers' log lines.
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

using handler = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

void decode_bench(benchmark::State& state, bool png)
{
    if (!guest_ready()) {
        state.SkipWithError("no guest memory");
        return;
    }
    const std::vector<uint8_t> file = png ? png_of(picture(4), 4) : jpg_of(picture(3));
    std::memcpy(vm_base + kBuf, file.data(), file.size());
    std::memset(vm_base + kSrc, 0, 0x428);
    put32(kSrc, 1);
    if (png) {
        put32(kSrc + 0x14, kBuf);
        put32(kSrc + 0x18, static_cast<uint32_t>(file.size()));
    } else {
        put32(kSrc + 0x41C, kBuf);
        put32(kSrc + 0x420, static_cast<uint32_t>(file.size()));
    }
    std::memset(vm_base + kIn, 0, 0x20);
    put32(kIn + 8, png ? 10 : 2);
    std::memset(vm_base + kCtrl, 0, 8);
    bool ok;
    {
        quiet q;
        const handler create = png ? cellPngDecCreate : cellJpgDecCreate;
        const handler open_fn = png ? cellPngDecOpen : cellJpgDecOpen;
        const handler header = png ? cellPngDecReadHeader : cellJpgDecReadHeader;
        const handler param = png ? cellPngDecSetParameter : cellJpgDecSetParameter;
        const handler decode = png ? cellPngDecDecodeData : cellJpgDecDecodeData;
        ok = create(kMain, 0, 0, 0, 0, 0, 0, 0) == 0 && open_fn(0, kSub, kSrc, 0, 0, 0, 0, 0) == 0 &&
             header(0, 0, kInfo, 0, 0, 0, 0, 0) == 0 && param(0, 0, kIn, kOut, 0, 0, 0, 0) == 0;
        for (auto _ : state)
            benchmark::DoNotOptimize(decode(0, 0, kPix, png ? kCtrl : kRec, kRec, 0, 0, 0));
    }
    host_state_reset_floor(host_floor::firmware);
    if (!ok)
        state.SkipWithError("the decoder did not open");
}

void decode_baseline(benchmark::State& state, bool png)
{
    if (!guest_ready()) {
        state.SkipWithError("no guest memory");
        return;
    }
    const std::vector<uint8_t> file = png ? png_of(picture(4), 4) : jpg_of(picture(3));
    const int ch = png ? 4 : 3;
    for (auto _ : state) {
        int w, h, n;
        uint8_t* px = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, ch);
        std::memcpy(vm_base + kPix, px, static_cast<size_t>(w) * h * ch);
        stbi_image_free(px);
        benchmark::ClobberMemory();
    }
}

void BM_PngDecodeData512(benchmark::State& state)
{
    decode_bench(state, true);
}
BENCHMARK(BM_PngDecodeData512);

void BM_PngDecodeBaselineStbAndCopy(benchmark::State& state)
{
    decode_baseline(state, true);
}
BENCHMARK(BM_PngDecodeBaselineStbAndCopy);

void BM_JpgDecodeData512(benchmark::State& state)
{
    decode_bench(state, false);
}
BENCHMARK(BM_JpgDecodeData512);

void BM_JpgDecodeBaselineStbAndCopy(benchmark::State& state)
{
    decode_baseline(state, false);
}
BENCHMARK(BM_JpgDecodeBaselineStbAndCopy);

void encode_bench(benchmark::State& state, bool png)
{
    if (!guest_ready()) {
        state.SkipWithError("no guest memory");
        return;
    }
    // PNG colour space 1 and JPEG colour space 2: the layouts stb takes as they lie.
    const std::vector<uint8_t> px = picture(png ? 4 : 3);
    std::memcpy(vm_base + kPix, px.data(), px.size());
    std::memset(vm_base + kIn, 0, 0x20);
    put32(kIn, kSide);
    put32(kIn + 4, kSide);
    put32(kIn + 8, png ? 1 : 2);
    put32(kIn + 12, 90);
    put32(kOut + 4, kStream);
    put32(kOut + 12, 16u << 20);
    bool ok;
    {
        quiet q;
        ok = (png ? cellPngEncCreate : cellJpgEncCreate)(kIn, kMain, 0, 0, 0, 0, 0, 0) == 0;
        const handler encode = png ? cellPngEncEncode : cellJpgEncEncode;
        for (auto _ : state)
            benchmark::DoNotOptimize(encode(0, kPix, kOut, 0, 0, 0, 0, 0));
    }
    host_state_reset_floor(host_floor::firmware);
    if (!ok)
        state.SkipWithError("the encoder did not open");
}

void BM_PngEncode512(benchmark::State& state)
{
    encode_bench(state, true);
}
BENCHMARK(BM_PngEncode512);

void BM_PngEncodeBaselineStbAndCopy(benchmark::State& state)
{
    if (!guest_ready())
        return state.SkipWithError("no guest memory");
    const std::vector<uint8_t> px = picture(4);
    for (auto _ : state) {
        int len = 0;
        unsigned char* s = stbi_write_png_to_mem(px.data(), kSide * 4, kSide, kSide, 4, &len);
        std::memcpy(vm_base + kStream, s, static_cast<size_t>(len));
        std::free(s);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PngEncodeBaselineStbAndCopy);

void BM_JpgEncode512(benchmark::State& state)
{
    encode_bench(state, false);
}
BENCHMARK(BM_JpgEncode512);

void BM_JpgEncodeBaselineStbAndCopy(benchmark::State& state)
{
    if (!guest_ready())
        return state.SkipWithError("no guest memory");
    const std::vector<uint8_t> px = picture(3);
    for (auto _ : state) {
        std::vector<uint8_t> out;
        out.reserve(px.size());
        stbi_write_jpg_to_func(append, &out, kSide, kSide, 3, px.data(), 90);
        std::memcpy(vm_base + kStream, out.data(), out.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_JpgEncodeBaselineStbAndCopy);

} // namespace
