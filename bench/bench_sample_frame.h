#pragma once
// The sample title's whole frame (the frames scene's ring) as the frame
// benchmarks replay it: its user memory laid out as the title leaves it, its
// drawing words relocated, and the main renderer's frame of those words.

#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_window.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"
#include "samples/sample_title.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

// The sample's 2 MiB of user memory: the IO area, then the vertex memory
// mapped at IO offset 1 MiB with the graphics scene's and the frames' blocks
// as the title leaves them; the display buffer registered (width x height).
inline bool bench_sample_frame_memory(uint32_t width, uint32_t height)
{
    constexpr uint32_t k_user_memory = 0x30000000;
    if (!vm_base && !alloc_guest_vm())
        return false;
    gcm_io_map_start(k_user_memory, kSampleGfxIoSize);
    const uint32_t vertex_memory = k_user_memory + kSampleGfxIoSize;
    auto put = [vertex_memory](uint32_t at, const uint32_t* words, uint32_t n) {
        uint8_t* p = vm_span(vertex_memory + at, uint64_t(n) * 4);
        for (uint32_t i = 0; p && i < n; ++i)
            vm_put_be32(p + 4 * i, words[i]);
        return p != nullptr;
    };
    return cellGcmMapEaIoAddress(vertex_memory, kSampleGfxIoSize, kSampleGfxIoSize) == 0 &&
           put(0, kSampleGfxVertexBlock, kSampleGfxVertexBlockWords) &&
           put(kSampleFramesDrawAt, kSampleFramesDraw, kSampleFramesDrawWords) &&
           cellGcmSetDisplayBuffer(0, kSampleFramesBuffer0, kSampleFramesPitch, width, height) == 0;
}

// The frame's drawing words (those before its semaphores), relocated as the
// frames prologue does: the vertex memory's IO offset added.
struct bench_sample_frame_words {
    static constexpr uint32_t count = kSampleFramesAtAcquire - 3;
    static_assert(kSampleFramesCommands[count] == sample_gcm_method(0x0064, 1));
    uint32_t w[count];
    bench_sample_frame_words()
    {
        std::memcpy(w, kSampleFramesCommands, sizeof w);
        for (uint32_t r : kSampleFramesRelocWords)
            w[r / 4] += kSampleGfxIoSize;
    }
};

// One frame through the main renderer: its words decoded, then the flip's
// replay with the inset composed.
inline void bench_sample_frame_main(rsx_state* st, const bench_sample_frame_words& words)
{
    rsx_process_command_buffer(st, words.w, 4 * bench_sample_frame_words::count);
    rsx_d3d12_composite_from_offscreen(kSampleFramesInsetOffset);
    d3d12_replay("bench", 1);
}

// Times the main renderer, already started, on the sample's frames: the
// first `warm_frames` translate and compile the programs and are not timed;
// counts a frame's records, then shuts the renderer down.
inline void bench_sample_frames_main_timed(benchmark::State& state, uint32_t warm_frames)
{
    auto st = std::make_unique<rsx_state>();
    rsx_state_init(st.get());
    const bench_sample_frame_words words;
    for (uint32_t i = 0; i < warm_frames; ++i)
        bench_sample_frame_main(st.get(), words);
    const uint32_t records = d3d12_rd().marks.dbg_last_draws;
    for (auto _ : state)
        bench_sample_frame_main(st.get(), words);
    wait_for_gpu();
    state.counters["records/frame"] = records;
    rsx_d3d12_backend_shutdown();
}
