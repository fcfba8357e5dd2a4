/*
 * Runs two guest scenes on the calling thread while a second thread starts and wakes the frame
 * clock. The two hand over through one atomic phase, and the clock thread is joined on every path
 * before returning, since it uses this function's locals by reference.
 */
#include "tests/kit/sample_frames_run.h"

#include "runtime/host/host_clock.h"
#include "runtime/ppu/ppu_guest_call.h"
#include "samples/sample_title.h"

#include <atomic>
#include <thread>

int kit_sample_frames_through(const frame_clock_renderer& renderer, const std::function<bool()>& finish)
{
    // 0 starting, 1 started, 2 scenes done, 3 finished, 4 failed
    std::atomic<int> phase{0};
    std::thread clock([&] {
        frame_clock_loop loop{};
        frame_clock_begin(&loop, frame_clock_config{}, renderer);
        if (!loop.started) {
            phase.store(4);
            return;
        }
        phase.store(1);
        while (phase.load() == 1)
            frame_clock_wake(&loop);
        for (int i = 0; i < 8; ++i)   // what the ring still holds
            frame_clock_wake(&loop);
        phase.store(finish() ? 3 : 4);
    });
    while (phase.load() == 0)
        host_sleep_ms(1);
    // The clock thread cannot leave phase 1 by itself, so here the phase is either 1 or 4.
    if (phase.load() != 1) {
        clock.join();
        return 12;
    }
    ppu_guest_call_ct(kSampleGraphicsScene, kSampleToc, 0, 0, 0, 0, 0, 0, 0, 0);
    ppu_guest_call_ct(kSampleFramesPrepare, kSampleToc, 0, 0, 0, 0, 0, 0, 0, 0);
    phase.store(2);
    clock.join();
    return phase.load() == 3 ? 0 : 13;
}
