// The kick event and the frame clock's wait on it, the ring callback's wrap of
// the default ring and the advance of a segmented ring.
#include "runtime/gcm/gcm_fifo_kick.h"

#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_neighbour_hooks.h"
#include "runtime/host/host_event.h"
#include "runtime/lv2/sysprx/sysprx_gcm.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace {

constexpr uint32_t CTX_OUT = 0x10000000;
constexpr uint32_t IO_ADDR = 0x30000000;   // IO offset 0
constexpr uint32_t MIB = 0x100000;

class GcmFifoKickTest : public GuestMemoryTest {
protected:
    uint32_t setup(uint32_t ring_size)
    {
        const uint32_t ctx = cellGcmSetupContext(CTX_OUT, ring_size, MIB, IO_ADDR, gcm_guest_alloc, gcm_guest_write32);
        EXPECT_NE(ctx, 0u);
        return ctx;
    }
    static uint32_t begin(uint32_t ctx) { return peek_be32(ctx); }
    static uint32_t end(uint32_t ctx) { return peek_be32(ctx + 4); }
    static uint32_t current(uint32_t ctx) { return peek_be32(ctx + 8); }
};

TEST_F(GcmFifoKickTest, RecycleWithNothingWrittenLeavesTheRingAlone)
{
    const uint32_t ctx = setup(0x10000);
    cellGcm_fifo_recycle(ctx);
    EXPECT_EQ(peek_be32(IO_ADDR), 0u);
    EXPECT_EQ(current(ctx), IO_ADDR);
    cellGcm_fifo_recycle(0);
}

// A writer near the ring's end: the callback writes a jump to begin at current
// and sets put there; it returns once the walker, draining on another thread,
// has taken that jump back, and puts current back at begin.
TEST_F(GcmFifoKickTest, RecycleWaitsForTheWalkerToComeRound)
{
    const uint32_t ctx = setup(0x10000);
    const uint32_t cur = IO_ADDR + 0x8000;
    poke_be32(ctx + 8, cur);
    gcm_control_store(GCM_CONTROL_PUT, 0x8000);
    cellGcm_rsx_process_fifo();   // the walker caught up with the writer
    ASSERT_EQ(gcm_fifo_view_now().get, 0x8000u);
    std::atomic<bool> stop{false};
    std::thread frame_clock([&] {
        while (!stop.load()) {
            cellGcm_rsx_process_fifo();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const uint32_t jumps = gcm_fifo_view_now().back_jumps;
    cellGcm_fifo_recycle(ctx);
    stop.store(true);
    frame_clock.join();
    EXPECT_EQ(peek_be32(cur), 0x20000000u) << "a jump to IO offset 0";
    EXPECT_EQ(current(ctx), IO_ADDR);
    EXPECT_EQ(gcm_control_put(), 0u);
    EXPECT_GT(gcm_fifo_view_now().back_jumps, jumps);
    EXPECT_FALSE(gcm_ring_recycler_waiting());
}

TEST_F(GcmFifoKickTest, RecycleGivesUpWhenNoWalkerRuns)
{
    const uint32_t ctx = setup(0x10000);
    poke_be32(ctx + 8, IO_ADDR + 0x100);
    FakeClock clock;
    const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] { cellGcm_fifo_recycle(ctx); }).out;
    EXPECT_NE(out.find("[cellGcmSys] fifo recycle: drain stalled (drained=0x00000000 begin=0x30000000, 2000 ms)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(current(ctx), IO_ADDR) << "advanced anyway";
    EXPECT_EQ(clock.sleep_calls(), 2000u);
}

TEST_F(GcmFifoKickTest, SegmentAdvanceFollowsOnOrWrapsToTheRingsBegin)
{
    EnvGuard env;
    env.set("GCM_FIFO_SEGMENT", "0x8000");
    FakeClock clock;   // the walker never drains here: the wrap's wait gives up at once
    const uint32_t ctx = setup(0x20000);   // four segments
    ASSERT_EQ(gcm_ring_setup_now().seg_size, 0x8000u);
    struct segment_case {
        uint32_t seg_begin;   // the current segment
        uint32_t next;        // where the next one starts
    };
    for (const segment_case& c : {segment_case{IO_ADDR, IO_ADDR + 0x8000},
                                  segment_case{IO_ADDR + 0x10000, IO_ADDR + 0x18000},
                                  segment_case{IO_ADDR + 0x18000, IO_ADDR}}) {
        poke_be32(ctx, c.seg_begin);
        poke_be32(ctx + 4, c.seg_begin + 0x8000 - 4);
        const uint32_t cur = c.seg_begin + 0x7F00;
        poke_be32(ctx + 8, cur);
        host_event_reset(cellGcm_fifo_kick_event());
        cellGcm_fifo_recycle(ctx);   // segment mode: the callback advances
        EXPECT_EQ(peek_be32(cur), (c.next - IO_ADDR) | 0x20000000u) << c.seg_begin;
        EXPECT_EQ(gcm_control_put(), cur - IO_ADDR) << c.seg_begin;
        EXPECT_EQ(begin(ctx), c.next) << c.seg_begin;
        EXPECT_EQ(current(ctx), c.next) << c.seg_begin;
        EXPECT_EQ(end(ctx), c.next + 0x8000 - 4) << c.seg_begin;
        EXPECT_TRUE(host_event_is_set(cellGcm_fifo_kick_event())) << c.seg_begin;
    }
}

TEST_F(GcmFifoKickTest, KickWaitEndsAtAKickOrSleepsWithTheEventOff)
{
    host_event_set(cellGcm_fifo_kick_event());
    const auto t0 = std::chrono::steady_clock::now();
    cellGcm_fifo_kick_wait(1000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));

    EnvGuard env;
    env.set("GCM_FIFO_KICK", "0");
    runtime_reset_for_tests();
    FakeClock clock;
    cellGcm_fifo_kick_wait(4);
    EXPECT_EQ(clock.slept_ns(), 4000000u);
}

uint32_t s_period_ms = 0;
double fake_period()
{
    return s_period_ms;
}

TEST_F(GcmFifoKickTest, PacedWaitTicksWhenTheVBlankIsDue)
{
    EnvGuard env;
    env.set("GCM_FIFO_KICK", "0");
    runtime_reset_for_tests();
    FakeClock clock;
    const gcm_neighbour_hooks saved = g_gcm_neighbour_hooks;
    g_gcm_neighbour_hooks.fps_vblank_ms = fake_period;
    s_period_ms = 33;
    cellGcmTickVBlank();
    const uint32_t n = gcm_vblank_count();
    cellGcm_fifo_kick_wait(4);   // 33 ms not yet passed: a 4 ms wait, no tick
    EXPECT_EQ(gcm_vblank_count(), n);
    clock.advance_ms(30);
    cellGcm_fifo_kick_wait(4);   // the period has run out: tick at once
    EXPECT_EQ(gcm_vblank_count(), n + 1);
    g_gcm_neighbour_hooks = saved;
}

} // namespace
