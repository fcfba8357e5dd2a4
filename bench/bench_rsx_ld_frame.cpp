// The sample title's whole frame (the frames scene's ring: the display's
// clear, the inset drawn offscreen, the depth-tested pair, the blended
// triangle, the inset carried into the display) on the Vulkan executor
// (lavapipe on a machine without a GPU), presented into an offscreen window:
// through the live-draw renderer (its method entry, the inset's blit, the
// flip's present) against the main renderer's frame of the same words (decoded
// into records, the flip's replay with the inset composed, its present). Each
// renderer runs on a device of its own in the same binary; the first frames
// translate and compile the programs and are not timed.
#include "bench/bench_sample_frame.h"
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_window.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_window.h"
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/rsx_alt/rsx_alt_entry.h"
#include "runtime/rsx_alt/rsx_ld_draw.h"
#include "runtime/rsx_alt/rsx_ld_present.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_live_draw.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"
#include "samples/sample_title.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t k_w = 1280;
constexpr uint32_t k_h = 720;
constexpr uint32_t k_warm_frames = 3;

// ---- The main renderer ----------------------------------------------------------------

void BM_RsxLdFrameMainRenderer(benchmark::State& state)
{
    gpu_set_executor(gpu_executor::vulkan);
    rsx_d3d12_backend_set_window_mode(0, 1);
    std::fflush(stderr);
    if (rsx_d3d12_backend_init(k_w, k_h, "bench") != 0 || !d3d12_rd().d3d.pipeline_ready ||
        !bench_sample_frame_memory(k_w, k_h)) {
        state.SkipWithError("no Vulkan device for the main renderer, or no guest memory");
        rsx_d3d12_backend_shutdown();
        return;
    }
    bench_sample_frames_main_timed(state, k_warm_frames);
}
BENCHMARK(BM_RsxLdFrameMainRenderer)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// ---- The live-draw renderer ----------------------------------------------------------

// The words as the command walker hands them over: each method with its
// subchannel; then the inset's blit as the command processor offers it (the
// scaled-image copy at scale 1 into the display buffer's corner) and the flip.
void live_frame(const bench_sample_frame_words& words)
{
    for (uint32_t i = 0; i < bench_sample_frame_words::count;) {
        const uint32_t h = words.w[i++];
        const uint32_t n = h >> 18 & 0x7FF, method = h & 0x1FFC, sub = h >> 13 & 7;
        const bool non_inc = (h & 0x40000000) != 0;
        for (uint32_t k = 0; k < n && i < bench_sample_frame_words::count; ++k, ++i)
            rsx_live_draw_method((non_inc ? method : method + 4 * k) | sub << 13, words.w[i]);
    }
    rsx_live_draw_blit(0, kSampleFramesInsetOffset, kSampleFramesInsetPitch, 0, kSampleFramesBuffer0,
                       kSampleFramesPitch, kSampleFramesInsetSize, kSampleFramesInsetSize);
    ld_guest_scope turn;
    rsx_live_draw_present(0);
}

void BM_RsxLdFrameLiveDraw(benchmark::State& state)
{
    setenv("RSX_LIVE_DRAW", "1", 1);
    gpu_set_executor(gpu_executor::vulkan);
    host_state_reset_floor(host_floor::renderer);
    ps3_env_reset_for_tests();
    gpu_window_desc wd;
    wd.hidden = true;
    wd.offscreen_without_display = true;
    gpu_window* window = gpu_window_create(wd);
    std::fflush(stderr);
    if (!window || rsx_live_draw_init(window, k_w, k_h, rsx_live_draw_guest_read, nullptr) != 0 ||
        !rsx_live_draw_started() || !bench_sample_frame_memory(k_w, k_h)) {
        state.SkipWithError("no Vulkan device for the live-draw renderer, or no guest memory");
    } else {
        rsx_live_draw_take_display_buffers();   // as the command walker's hand-off does before a method
        const bench_sample_frame_words words;
        for (uint32_t i = 0; i < k_warm_frames; ++i)
            live_frame(words);
        const uint64_t groups = ld_g().ctr.stats[LD_STAT_GROUPS], exec = ld_g().ctr.stats[LD_STAT_EXEC];
        for (auto _ : state)
            live_frame(words);
        state.counters["draws/frame"] = double(exec) / double(k_warm_frames);
        state.counters["groups/frame"] = double(groups) / double(k_warm_frames);
        rsx_live_draw_shutdown();
    }
    if (window)
        gpu_window_release(window);
    host_state_reset_floor(host_floor::renderer);
    unsetenv("RSX_LIVE_DRAW");
    ps3_env_reset_for_tests();
}
BENCHMARK(BM_RsxLdFrameLiveDraw)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
