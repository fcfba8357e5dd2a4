// The 2D engine's CPU blit of a 1280x720 picture of 32-bit pixels in RSX local
// memory: unscaled (whole rows, one block store each) against memcpy of the same
// bytes, and scaled by 0.5 (a 1280x720 source shrunk to 640x360) and by 2 (a
// 640x360 source magnified to 1280x720), pixel by pixel.
#include "runtime/gcm/gcm_blit2d.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr uint32_t kPitch = kWidth * 4;
constexpr uint32_t kSrcOffset = 0x00100000;
constexpr uint32_t kDstOffset = 0x00600000;
constexpr uint32_t kUnit = 0x100000;  // 1.0 in 12.20 fixed point
constexpr uint32_t kLocal = 0xFEED0000;

bool guest_ready()
{
    if (!vm_base && !alloc_guest_vm())
        return false;
    static bool s_filled = false;
    if (!s_filled) {
        uint8_t* src = vm_span(GCM_LOCAL_ADDRESS + kSrcOffset, kPitch * kHeight);
        for (uint32_t i = 0; i < kPitch * kHeight; ++i)
            src[i] = static_cast<uint8_t>(i * 7);
        std::memset(vm_span(GCM_LOCAL_ADDRESS + kDstOffset, kPitch * kHeight), 0, kPitch * kHeight);
        s_filled = true;
    }
    return true;
}

// The 2D surface and the scaled image of an out_w x out_h blit at scale `step`
// (source pixels per output pixel, 12.20) from a source of in_w x in_h.
void set_up_blit(uint32_t out_w, uint32_t out_h, uint32_t in_w, uint32_t in_h, uint32_t step)
{
    gcm_2d_method(2, 0x184, kLocal);
    gcm_2d_method(2, 0x300, 0xA);
    gcm_2d_method(2, 0x304, kPitch << 16 | kPitch);
    gcm_2d_method(2, 0x30C, kDstOffset);
    gcm_2d_method(6, 0x184, kLocal);
    gcm_2d_method(6, 0x300, 3);
    gcm_2d_method(6, 0x308, 0);
    gcm_2d_method(6, 0x30C, 0);
    gcm_2d_method(6, 0x310, 0);
    gcm_2d_method(6, 0x314, out_h << 16 | out_w);
    gcm_2d_method(6, 0x318, step);
    gcm_2d_method(6, 0x31C, step);
    gcm_2d_method(6, 0x400, in_h << 16 | in_w);
    gcm_2d_method(6, 0x404, kPitch);
    gcm_2d_method(6, 0x408, kSrcOffset);
}

void run_blits(benchmark::State& state, uint32_t out_w, uint32_t out_h, uint32_t in_w, uint32_t in_h,
               uint32_t step)
{
    if (!guest_ready()) {
        state.SkipWithError("no guest memory");
        return;
    }
    set_up_blit(out_w, out_h, in_w, in_h, step);
    for (auto _ : state) {
        gcm_2d_method(6, 0x40C, 0);  // the in-point word runs the blit
        benchmark::ClobberMemory();
    }
    if (gcm_2d_view_now().refused != 0)
        state.SkipWithError("the blit refused rows");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * out_w * out_h * 4);
}

void BM_Blit2dUnscaled1280x720(benchmark::State& state)
{
    run_blits(state, kWidth, kHeight, kWidth, kHeight, kUnit);
}

// The baseline: memcpy of the same rows of guest memory.
void BM_Memcpy1280x720(benchmark::State& state)
{
    if (!guest_ready()) {
        state.SkipWithError("no guest memory");
        return;
    }
    const uint8_t* src = vm_span(GCM_LOCAL_ADDRESS + kSrcOffset, kPitch * kHeight);
    uint8_t* dst = vm_span(GCM_LOCAL_ADDRESS + kDstOffset, kPitch * kHeight);
    for (auto _ : state) {
        std::memcpy(dst, src, kPitch * kHeight);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPitch * kHeight);
}

void BM_Blit2dHalfScale1280x720To640x360(benchmark::State& state)
{
    run_blits(state, kWidth / 2, kHeight / 2, kWidth, kHeight, 2 * kUnit);
}

void BM_Blit2dDoubleScale640x360To1280x720(benchmark::State& state)
{
    run_blits(state, kWidth, kHeight, kWidth / 2, kHeight / 2, kUnit / 2);
}

BENCHMARK(BM_Blit2dUnscaled1280x720);
BENCHMARK(BM_Memcpy1280x720);
BENCHMARK(BM_Blit2dHalfScale1280x720To640x360);
BENCHMARK(BM_Blit2dDoubleScale640x360To1280x720);

} // namespace
