// The movie libraries against baselines doing the same work:
//   - GetPicture of a black 1280 x 720 RGBA picture (with the DecodeAu that
//     makes it ready) against a memset of its 3,686,400 bytes in guest memory
//     (the call's own cost: the checks, the row buffer, one block store a row);
//   - a YUV 4:2:0 1280 x 720 picture converted to RGBA, to UYVY, and copied as
//     planes, each against a memcpy of the bytes it writes (the conversion's
//     own cost);
//   - cellRescSetConvertAndFlip against cellGcmSetFlipCommand of the same
//     buffer (the library's own cost: the rotation, its counters, the handler
//     check).
// Lines the calls would print go to /dev/null.
#include "runtime/gcm/gcm_display.h"
#include "runtime/host/host_state.h"
#include "runtime/media/cell_resc.h"
#include "runtime/media/cell_vdec.h"
#include "runtime/media/vdec_picture.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kType = 0x00900000, kHandleW = 0x00900010, kInfo = 0x00900040, kFormat = 0x00900080;
constexpr uint32_t kOut = 0x01000000;
constexpr uint32_t kW = 1280, kH = 720;

bool guest_ready()
{
    return vm_base || alloc_guest_vm();
}

// Standard output and error to /dev/null while it lives.
class quiet {
public:
    quiet()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        null_ = open("/dev/null", O_WRONLY);
        saved_[0] = dup(1);
        saved_[1] = dup(2);
        dup2(null_, 1);
        dup2(null_, 2);
    }
    ~quiet()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_[0], 1);
        dup2(saved_[1], 2);
        close(saved_[0]);
        close(saved_[1]);
        close(null_);
    }

private:
    int null_ = -1, saved_[2] = {-1, -1};
};

std::vector<uint8_t> test_picture()
{
    std::vector<uint8_t> p(vdec_picture_bytes(VDEC_FORMAT_YUV420, kW, kH));
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    return p;
}

void BM_VdecGetPictureBlackRgba720p(benchmark::State& state)
{
    if (!guest_ready()) {
        state.SkipWithError("no guest memory");
        return;
    }
    host_state_reset_floor(host_floor::firmware);
    quiet q;
    vm_put_be32(vm_base + kType, 1);
    cellVdecOpen(kType, 0, 0, kHandleW, 0, 0, 0, 0);
    const uint32_t h = vm_checked_load32(kHandleW);
    vm_put_be32(vm_base + kFormat, VDEC_FORMAT_RGBA);
    vm_put_be32(vm_base + kFormat + 4, 0);
    vm_base[kFormat + 8] = 0xFF;
    for (auto _ : state) {
        cellVdecDecodeAu(h, 0, kInfo, 0, 0, 0, 0, 0);
        benchmark::DoNotOptimize(cellVdecGetPicture(h, kFormat, kOut, 0, 0, 0, 0, 0));
        benchmark::ClobberMemory();
    }
    cellVdecClose(h, 0, 0, 0, 0, 0, 0, 0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_VdecGetPictureBlackRgba720p);

void BM_VdecBlackBaselineMemset(benchmark::State& state)
{
    if (!guest_ready()) {
        state.SkipWithError("no guest memory");
        return;
    }
    for (auto _ : state) {
        std::memset(vm_base + kOut, 0, size_t{kW} * kH * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_VdecBlackBaselineMemset);

// A conversion into guest memory, the argument its format.
void BM_VdecConvert720p(benchmark::State& state)
{
    if (!guest_ready()) {
        state.SkipWithError("no guest memory");
        return;
    }
    const uint32_t format = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> pic = test_picture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vdec_store_picture(kOut, pic.data(), kW, kH, format, 0, 0xFF));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * vdec_picture_bytes(format, kW, kH)));
}
BENCHMARK(BM_VdecConvert720p)->Arg(VDEC_FORMAT_RGBA)->Arg(VDEC_FORMAT_UYVY)->Arg(VDEC_FORMAT_YUV420);

// The bytes each conversion writes, copied from a host buffer.
void BM_VdecConvertBaselineMemcpy(benchmark::State& state)
{
    if (!guest_ready()) {
        state.SkipWithError("no guest memory");
        return;
    }
    const uint64_t n = vdec_picture_bytes(static_cast<uint32_t>(state.range(0)), kW, kH);
    const std::vector<uint8_t> src(n, 0x5A);
    for (auto _ : state) {
        std::memcpy(vm_base + kOut, src.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_VdecConvertBaselineMemcpy)->Arg(VDEC_FORMAT_RGBA)->Arg(VDEC_FORMAT_UYVY)->Arg(VDEC_FORMAT_YUV420);

void flip_setup()
{
    host_state_reset_floor(host_floor::firmware);
    cellGcmSetDisplayBuffer(0, 0x100000, kW * 4, kW, kH);
    cellGcmSetDisplayBuffer(1, 0x200000, kW * 4, kW, kH);
}

void BM_RescSetConvertAndFlip(benchmark::State& state)
{
    if (!guest_ready()) {
        state.SkipWithError("no guest memory");
        return;
    }
    quiet q;
    flip_setup();
    cellRescInit(kType, 0, 0, 0, 0, 0, 0, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(cellRescSetConvertAndFlip(0, 0, 0, 0, 0, 0, 0, 0));
    cellRescExit(0, 0, 0, 0, 0, 0, 0, 0);
}
BENCHMARK(BM_RescSetConvertAndFlip);

void BM_RescBaselineSetFlipCommand(benchmark::State& state)
{
    if (!guest_ready()) {
        state.SkipWithError("no guest memory");
        return;
    }
    quiet q;
    flip_setup();
    uint32_t id = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cellGcmSetFlipCommand(id));
        id ^= 1;
    }
}
BENCHMARK(BM_RescBaselineSetFlipCommand);

} // namespace
