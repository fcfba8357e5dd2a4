// Display buffers and flips, and the handler pump that completes them: the
// status a title polls, ring flips through markers, direct flips, the ticks,
// and the vblank, flip and user-command handlers on the pumping thread.
#include "runtime/gcm/gcm_display.h"

#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_handlers.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_pump.h"
#include "runtime/gcm/gcm_user_command.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_event.h"
#include "runtime/lv2/sysprx/sysprx_gcm.h"
#include "runtime/ppu/ppu_recomp.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t IO_AREA = 0x30000000;   // IO offset 0
constexpr uint32_t CTX = 0x10000000;       // a ring context {begin, end, current, callback}
constexpr uint32_t RING = IO_AREA;
constexpr uint32_t RING_SIZE = 0x10000;
constexpr uint32_t FLIP_OPD = 0x10000100;
constexpr uint32_t VBLANK_OPD = 0x10000110;
constexpr uint32_t USER_OPD = 0x10000120;

class GcmFlipTest : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        gcm_io_map_start(IO_AREA, 0x00200000);
        for (uint32_t id = 0; id < GCM_DISPLAY_BUFFERS; ++id)
            ASSERT_EQ(cellGcmSetDisplayBuffer(id, 0x100000 * id, 5120, 1280, 720), 0);
        set_context(RING, RING + RING_SIZE - 4, RING);
        guest_.on(FLIP_OPD, [this](const fake_guest_call& c) {
            flip_args_.push_back(c.args[0]);
            return 0;
        });
        guest_.on(VBLANK_OPD, [this](const fake_guest_call& c) {
            vblank_args_.push_back(c.args[0]);
            if (std::this_thread::get_id() == fixture_thread_)
                vblank_on_fixture_thread_.fetch_add(1);
            return 0;
        });
        guest_.on(USER_OPD, [this](const fake_guest_call& c) {
            user_args_.push_back(c.args[0]);
            return 0;
        });
    }

    static void set_context(uint32_t begin, uint32_t end, uint32_t current)
    {
        poke_be32(CTX, begin);
        poke_be32(CTX + 4, end);
        poke_be32(CTX + 8, current);
    }
    static uint32_t current() { return peek_be32(CTX + 8); }

    FakeGuestCaller guest_;
    std::vector<uint64_t> flip_args_, vblank_args_, user_args_;
    // Which thread ran the vblank handler: the handler thread may run it while
    // the test still looks, so the test asks by thread rather than by count.
    const std::thread::id fixture_thread_ = std::this_thread::get_id();
    std::atomic<int> vblank_on_fixture_thread_{0};
};

TEST_F(GcmFlipTest, DisplayBuffersAreKeptForTheRendererAndABadIdIsRefused)
{
    std::string out = log_capture_run(LOG_CAPTURE_OUT, [] {
        EXPECT_EQ(cellGcmSetDisplayBuffer(8, 0x1000, 5120, 1280, 720), static_cast<int32_t>(0x80210003));
    }).out;
    EXPECT_NE(out.find("[cellGcmSys] SetDisplayBuffer(id=8, offset=0x1000, pitch=5120, 1280x720)\n"),
              std::string::npos);
    EXPECT_EQ(cellGcm_display_buffer_count(), 8u);
    EXPECT_EQ(cellGcmOffsetIsDisplay(0x300000), 1);
    EXPECT_EQ(cellGcmOffsetIsDisplay(0x300004), 0);

    ASSERT_EQ(cellGcmSetFlipCommand(3), 0);
    uint32_t offset = 0, width = 0;
    EXPECT_EQ(cellGcm_current_scanout(&offset, nullptr, &width, nullptr), 1);
    EXPECT_EQ(offset, 0x300000u);
    EXPECT_EQ(width, 1280u);
    EXPECT_EQ(cellGcmGetCurrentDisplayBufferId(), 3u);

    gcm_display_reset(0);   // start-up forgets the buffers
    EXPECT_EQ(cellGcm_current_scanout(&offset, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(cellGcmSetFlipCommand(0), static_cast<int32_t>(0x80210003));
}

// The whole life of a ring flip: the marker is written and the status waits; a
// tick before the walker reaches it does nothing; after it, the tick completes
// the flip and the pump clears the status and calls the handler with 1.
// The request comes from the title on a guest thread.
struct as_guest_thread {
    ppu_context ctx{};
    ppu_context* saved = g_active_ctx;
    as_guest_thread() { g_active_ctx = &ctx; }
    ~as_guest_thread() { g_active_ctx = saved; }
};

TEST_F(GcmFlipTest, RingFlipCompletesAtTheTickAfterTheWalkerReachedTheMarker)
{
    as_guest_thread guest;
    cellGcmSetFlipHandler(FLIP_OPD);
    ASSERT_EQ(_cellGcmSetFlipCommand(CTX, 5), 0);
    EXPECT_EQ(peek_be32(RING), 0xFEAD0105u);
    EXPECT_EQ(current(), RING + 4);
    EXPECT_EQ(cellGcmGetFlipStatus(), 1u);
    EXPECT_EQ(flip_args_, std::vector<uint64_t>{0}) << "the request calls the handler at once with 0";
    gcm_flip_view v = gcm_flip_view_now();
    EXPECT_EQ(v.queued, 1u);
    EXPECT_EQ(v.pending, 0u) << "a ring flip is pending only when the walker reaches the marker";

    cellGcmTickFlip();
    EXPECT_EQ(gcm_pump_bits() & GCM_PUMP_FLIP, 0u);

    gcm_flip_marker_reached(5);
    EXPECT_EQ(cellGcm_take_flip_pending(), 1u);
    EXPECT_EQ(cellGcmGetCurrentDisplayBufferId(), 5u);
    cellGcmTickFlip();
    EXPECT_EQ(gcm_pump_bits() & GCM_PUMP_FLIP, GCM_PUMP_FLIP);
    ppu_gcm_pump();
    EXPECT_EQ(cellGcmGetFlipStatus(), 0u);
    EXPECT_EQ(flip_args_, (std::vector<uint64_t>{0, 1}));
    v = gcm_flip_view_now();
    EXPECT_EQ(v.reached, 1u);
    EXPECT_EQ(v.completed, 1u);
}

TEST_F(GcmFlipTest, DirectFlipCompletesAtTheFirstTickOnly)
{
    const uint32_t count = cellGcm_flip_request_count();
    ASSERT_EQ(cellGcmSetFlip(0, 2), 0);
    EXPECT_EQ(cellGcm_flip_request_count(), count + 1);
    EXPECT_EQ(gcm_flip_view_now().direct_pending, 1u);
    cellGcmTickFlip();
    EXPECT_EQ(gcm_pump_bits(), GCM_PUMP_FLIP);
    ppu_gcm_pump();
    EXPECT_EQ(cellGcmGetFlipStatus(), 0u);
    cellGcmResetFlipStatus();
    cellGcmTickFlip();
    EXPECT_EQ(gcm_pump_bits(), 0u) << "nothing left to complete";
}

TEST_F(GcmFlipTest, AFlipRequestedBeforeThePumpKeepsTheStatusWaiting)
{
    as_guest_thread guest;
    cellGcmSetFlipHandler(FLIP_OPD);
    cellGcmSetFlipCommand(1);
    cellGcmTickFlip();
    cellGcmSetFlipCommand(2);   // a newer request before the pump runs
    ppu_gcm_pump();
    EXPECT_EQ(flip_args_, (std::vector<uint64_t>{0, 0, 1}));
    EXPECT_EQ(cellGcmGetFlipStatus(), 1u);
}

// A flip the walker requests on the frame-clock thread (a host thread) does not
// run guest code there: the pump runs the handler's call with 0 on a guest
// thread, before the completion's call with 1.
TEST_F(GcmFlipTest, AFlipRequestedOnAHostThreadCallsTheHandlerFromThePump)
{
    cellGcmSetFlipHandler(FLIP_OPD);
    ASSERT_EQ(gcm_flip_request(3, 0), 0);
    EXPECT_TRUE(flip_args_.empty());
    EXPECT_EQ(gcm_pump_bits(), GCM_PUMP_FLIP_REQUEST);
    cellGcmTickFlip();
    ppu_gcm_pump();
    EXPECT_EQ(flip_args_, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(cellGcmGetFlipStatus(), 0u);
}

TEST_F(GcmFlipTest, AMarkerNeedsRoomForACommandBlockBehindIt)
{
    struct room_case {
        uint32_t room;   // end - current
        bool marker;
    };
    for (const room_case& c : {room_case{0x1008, true}, room_case{0x1004, false}}) {
        runtime_reset_for_tests();
        gcm_io_map_start(IO_AREA, 0x00200000);
        cellGcmSetDisplayBuffer(0, 0, 5120, 1280, 720);
        const uint32_t cur = RING + 0x100;
        set_context(RING, cur + c.room, cur);
        EXPECT_EQ(gcm_flip_into_fifo(CTX, 0), c.marker ? 1u : 0u) << c.room;
        EXPECT_EQ(peek_be32(cur), c.marker ? 0xFEAD0100u : 0u) << c.room;
        EXPECT_EQ(current(), c.marker ? cur + 4 : cur) << c.room;
    }
    // Without room the import falls back to a direct flip.
    ASSERT_EQ(_cellGcmSetFlipCommand(CTX, 0), 0);
    EXPECT_EQ(gcm_flip_view_now().direct_pending, 1u);
    EXPECT_EQ(gcm_flip_view_now().pending, 1u);
}

// The default ring, drained up to 0x30000 by the walker.
class GcmFlipRingTest : public GcmFlipTest {
protected:
    uint32_t default_ring()
    {
        const uint32_t ctx = cellGcmSetupContext(0x10000200, 0x40000, 0x100000, IO_AREA, gcm_guest_alloc,
                                                 gcm_guest_write32);
        EXPECT_NE(ctx, 0u);
        cellGcmSetDisplayBuffer(0, 0, 5120, 1280, 720);
        gcm_control_store(GCM_CONTROL_PUT, 0x30000);
        cellGcm_rsx_process_fifo();
        EXPECT_EQ(gcm_fifo_view_now().get, 0x30000u);
        return ctx;
    }
};

TEST_F(GcmFlipRingTest, AMarkerBehindTheWalkerBecomesADirectFlip)
{
    const uint32_t ctx = default_ring();
    poke_be32(ctx + 8, IO_AREA + 0x1000);   // the writer wrapped; the walker is further on
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(_cellGcmSetFlipCommand(ctx, 0), 0); }).err;
    EXPECT_NE(err.find("[marker] flip marker is behind the walker: io=0x1000 get=0x30000; using immediate flip\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(peek_be32(IO_AREA + 0x1000), 0u);
    EXPECT_EQ(gcm_flip_view_now().direct_pending, 1u);
}

TEST_F(GcmFlipRingTest, NearTheRingsEndTheMarkerWrapsTheRingWithoutWaiting)
{
    EnvGuard env;
    env.set("GCM_FLIP_WRAP_WAIT", "0");
    const uint32_t ctx = default_ring();
    const uint32_t cur = IO_AREA + 0x38000;
    poke_be32(ctx + 8, cur);
    ASSERT_EQ(gcm_flip_into_fifo(ctx, 0), 1u);
    EXPECT_EQ(peek_be32(cur), 0xFEAD0100u);
    EXPECT_EQ(peek_be32(cur + 4), 0x20000000u) << "a jump to the ring's begin";
    EXPECT_EQ(peek_be32(ctx + 8), IO_AREA) << "current is back at begin";
    EXPECT_EQ(gcm_control_put(), 0x30000u) << "no wait moved put";
}

// The wait words move the writer on to the next segment; when the marker then
// cannot be written the flip falls back with current restored in that segment.
TEST_F(GcmFlipTest, AWaitLabelFlipThatMovedTheSegmentRestoresCurrentInTheNewSegment)
{
    EnvGuard env;
    env.set("GCM_FIFO_SEGMENT", "0x8000");
    FakeClock clock;
    const uint32_t ctx =
        cellGcmSetupContext(0x10000200, 0x20000, 0x100000, IO_AREA, gcm_guest_alloc, gcm_guest_write32);
    ASSERT_NE(ctx, 0u);
    cellGcmSetDisplayBuffer(0, 0, 5120, 1280, 720);
    gcm_control_store(GCM_CONTROL_PUT, 0x8100);
    cellGcm_rsx_process_fifo();   // the walker is already inside the next segment
    poke_be32(ctx + 8, IO_AREA + 0x7FF0);
    log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(_cellGcmSetFlipCommandWithWaitLabel(ctx, 0, 2, 0x77), 0); });
    EXPECT_EQ(peek_be32(ctx), IO_AREA + 0x8000) << "the segment moved";
    EXPECT_EQ(peek_be32(ctx + 8), IO_AREA + 0x8000) << "current restored where the wait words went";
    EXPECT_EQ(peek_be32(gcm_area_ea(GCM_LABEL_AREA + 2 * GCM_LABEL_SIZE)), 0x77u) << "the direct fallback";
    EXPECT_EQ(gcm_flip_view_now().direct_pending, 1u);
}

TEST_F(GcmFlipTest, MarkersAreRefusedForUnregisteredBuffersAndUnmappedRings)
{
    gcm_display_reset(0);
    EXPECT_EQ(gcm_flip_into_fifo(CTX, 0), 0u);
    EXPECT_EQ(_cellGcmSetFlipCommand(CTX, 0), static_cast<int32_t>(0x80210003));
    cellGcmSetDisplayBuffer(0, 0, 5120, 1280, 720);
    set_context(0x40000000, 0x4000FFFC, 0x40000000);   // not IO-mapped
    EXPECT_EQ(gcm_flip_into_fifo(CTX, 0), 0u);
    EXPECT_EQ(gcm_flip_into_fifo(0, 0), 0u);
    EXPECT_EQ(gcm_flip_into_fifo(CTX, 8), 0u);
}

TEST_F(GcmFlipTest, WaitLabelFlipMakesTheRsxWaitForTheLabelBeforeTheMarker)
{
    ASSERT_EQ(_cellGcmSetFlipCommandWithWaitLabel(CTX, 4, 7, 0xCAFE), 0);
    const uint32_t words[] = {0x00040064, 7 << 4, 0x00040068, 0xCAFE, 0xFEAD0104};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(peek_be32(RING + 4 * i), words[i]) << i;
    EXPECT_EQ(current(), RING + 20);

    // A bad label index falls back to the direct form, which refuses it.
    EXPECT_EQ(_cellGcmSetFlipCommandWithWaitLabel(CTX, 4, 256, 1), static_cast<int32_t>(0x80210003));
    // Without room: the label is written directly and the flip is direct.
    set_context(RING, RING + 0x100, RING + 0x40);
    ASSERT_EQ(_cellGcmSetFlipCommandWithWaitLabel(CTX, 4, 9, 0xBEEF), 0);
    EXPECT_EQ(current(), RING + 0x40);
    EXPECT_EQ(peek_be32(gcm_area_ea(GCM_LABEL_AREA + 9 * GCM_LABEL_SIZE)), 0xBEEFu);
    EXPECT_EQ(gcm_flip_view_now().direct_pending, 1u);
}

TEST_F(GcmFlipTest, PrepareFlipIsImmediateAndLeavesNothingForTheTick)
{
    cellGcmResetFlipStatus();
    const uint32_t count = cellGcm_flip_request_count();
    ASSERT_EQ(cellGcmSetPrepareFlip(0, 6), 0);
    EXPECT_EQ(cellGcmGetFlipStatus(), 0u);
    EXPECT_EQ(cellGcm_flip_request_count(), count + 1);
    EXPECT_EQ(cellGcm_take_flip_pending(), 0u);
    EXPECT_EQ(cellGcmGetCurrentDisplayBufferId(), 6u);
    EXPECT_EQ(cellGcmSetPrepareFlip(0, 9), static_cast<int32_t>(0x80210003));
}

TEST_F(GcmFlipTest, VBlankCountReadsMoveItOnAndWaitFlipGivesUpAfter64Sleeps)
{
    cellGcmTickVBlank();
    const uint32_t n = cellGcmGetVBlankCount();
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(cellGcmGetVBlankCount(), n + 1);

    FakeClock clock;
    cellGcmResetFlipStatus();
    cellGcmSetWaitFlip();
    EXPECT_EQ(clock.sleep_calls(), 64u);
    EXPECT_EQ(clock.slept_ns(), 64u * 1000000u);
}

TEST_F(GcmFlipTest, FlipDebugDescribesTheFlipState)
{
    cellGcmSetFlipCommand(1);
    char line[512];
    const int n = cellGcm_flip_debug(line, sizeof line);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(line).rfind("fst=1 req=1 tick=0 fq=0 fr=0 fc=0 direct=1 gpend=0 ", 0), 0u) << line;
    EXPECT_EQ(cellGcm_flip_debug(line, 8), n) << "the length is the whole line's, as snprintf answers";
}

// The pump: vblank, flip and user command in that order on the pumping thread;
// bits set twice before a pump run their handler once.
TEST_F(GcmFlipTest, PumpRunsEachPendingHandlerOnce)
{
    cellGcmSetVBlankHandler(VBLANK_OPD);
    cellGcmSetUserHandler(USER_OPD);
    cellGcmTickVBlank();
    cellGcmTickVBlank();
    cellGcmQueueUserCommand(5);
    cellGcmQueueUserCommand(0);
    ppu_gcm_pump();
    EXPECT_EQ(vblank_args_, std::vector<uint64_t>{2});
    EXPECT_EQ(user_args_, std::vector<uint64_t>{0}) << "the newer command replaces the older, 0 included";
    ppu_gcm_pump();
    EXPECT_EQ(vblank_args_.size(), 1u);

    cellGcmSetVBlankHandler(0);   // uninstalled: the bit is taken and dropped
    cellGcmTickVBlank();
    ppu_gcm_pump();
    EXPECT_EQ(vblank_args_.size(), 1u);
    EXPECT_EQ(gcm_pump_bits(), 0u);
}

TEST_F(GcmFlipTest, StreamUserCommandsReachTheHandlerOnlyWhenOneIsInstalled)
{
    gcm_user_command_from_stream(0x11, true);
    ppu_gcm_pump();
    EXPECT_TRUE(user_args_.empty());
    cellGcmSetUserHandler(USER_OPD);
    gcm_user_command_from_stream(0x22, true);
    ppu_gcm_pump();
    gcm_user_command_from_stream(0x33, false);
    ppu_gcm_pump();
    EXPECT_EQ(user_args_, (std::vector<uint64_t>{0x22, 0x33}));
}

TEST_F(GcmFlipTest, WaitPumpMakesItsEventAndSignalsWorkAlreadyPending)
{
    cellGcmTickVBlank();
    void (*pump)() = nullptr;
    host_event* ev = ppu_gcm_wait_pump(&pump);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(pump, &ppu_gcm_pump);
    EXPECT_TRUE(host_event_wait(ev, 0)) << "bits were pending when the event was made";
    cellGcmTickVBlank();
    EXPECT_TRUE(host_event_wait(ev, 0));
    EXPECT_FALSE(host_event_wait(ev, 0)) << "auto-reset: one signal, one waiter";
}

TEST_F(GcmFlipTest, HandlerFixRestoresAZeroedDescriptorBeforeTheCall)
{
    EnvGuard env;
    env.set("ZARN_HANDLERFIX", "1");
    gcm_handlers_reset_for_tests();
    poke_be32(VBLANK_OPD, 0x00012340);
    cellGcmSetVBlankHandler(VBLANK_OPD);
    poke_be32(VBLANK_OPD, 0);   // the title clobbers its descriptor
    cellGcmTickVBlank();
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [] { ppu_gcm_pump(); }).err;
    EXPECT_EQ(peek_be32(VBLANK_OPD), 0x00012340u);
    EXPECT_EQ(vblank_args_.size(), 1u);
    EXPECT_NE(err.find("[HANDLERFIX] restored clobbered OPD 0x10000110 code=0x00012340\n"), std::string::npos) << err;
}

TEST_F(GcmFlipTest, HandlerThreadModeRunsHandlersOnlyOnItsOwnThread)
{
    // A child: the handler thread, once started, runs for the rest of the process.
    const log_capture_child child = log_capture_run_child([this] {
        EnvGuard env;
        env.set("GCM_HANDLER_THREAD", "1");
        gcm_handlers_reset_for_tests();
        // The library's line of the call stays out of the report below.
        log_capture_run(LOG_CAPTURE_OUT, [this] { cellGcmSetVBlankHandler(VBLANK_OPD); });
        cellGcmTickVBlank();
        ppu_gcm_pump();   // a guest thread: starts the handler thread, runs nothing
        // Up to 10 s for the handler thread on a loaded machine under a sanitizer.
        for (int i = 0; i < 10000 && gcm_pump_bits() != 0; ++i)
            host_sleep_ms(1);
        const bool ran_here = vblank_on_fixture_thread_.load() != 0;
        std::printf("here=%d bits=%u ran=%zu\n", ran_here ? 1 : 0, gcm_pump_bits(), vblank_args_.size());
        std::fflush(stdout);
        return 0;
    });
    EXPECT_TRUE(child.exited) << child.text.err;
    EXPECT_EQ(child.text.out, "here=0 bits=0 ran=1\n");
}

} // namespace
