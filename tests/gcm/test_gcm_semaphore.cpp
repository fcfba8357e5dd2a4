// The NV406E semaphores of the command stream: offset, release (get first, the
// label kept inside the label area) and acquire (ignored, blocking, or bounded).
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_semaphore.h"
#include "runtime/gcm/rsx_state.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/gcm_ring_builder.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

class GcmSemaphoreTest : public GcmRingTest {
protected:
    static uint32_t walker_get() { return gcm_fifo_view_now().get; }
    static gcm_fifo_stop last_stop() { return gcm_fifo_view_now().last_stop; }
    // An acquire of `value` at label offset 0x40, then a marker method.
    void acquire_ring(uint32_t value)
    {
        ring.method(0x64, {0x40});
        ring.method(0x68, {value});
        ring.method(0x1D90, {0x77});
    }
};

TEST_F(GcmSemaphoreTest, ReleaseWritesGetThenTheLabel)
{
    gcm_sema_set_offset(0x10);
    EXPECT_EQ(gcm_sema_word(NV406E_SEMAPHORE_RELEASE, 0xD00D, 0x200, 0x20C, false), gcm_sema_step::go_on);
    EXPECT_EQ(label(0x10), 0xD00Du);
    EXPECT_EQ(control_get(), 0x20Cu);

    // Through the ring: the run's get lies past the whole run.
    fresh();
    ring.method(0x64, {0x10});
    ring.method(0x6C, {0xBEEF});
    ring.flip_marker(0);  // stops the drain before its own get write
    drain();
    EXPECT_EQ(label(0x10), 0xBEEFu);
}

TEST_F(GcmSemaphoreTest, ReleaseWithGetEqPutWritesNoGet)
{
    gcm_control_store(GCM_CONTROL_GET, 0x44);
    gcm_sema_set_offset(0x10);
    gcm_sema_word(NV406E_SEMAPHORE_RELEASE, 1, 0x200, 0x20C, true);
    EXPECT_EQ(control_get(), 0x44u);
    EXPECT_EQ(label(0x10), 1u);
}

// A release whose word would leave the label area is dropped: the stream cannot
// reach the control register or the published tables through a label.
TEST_F(GcmSemaphoreTest, ReleasesStayInsideTheLabelArea)
{
    struct offset_case {
        uint32_t offset;
        bool written;
    };
    const offset_case cases[] = {
        {0x0, true},     {0xFFC, true},     {0x10FFC, true},  // only the low 16 bits count
        {0xFFD, false},  {0x1000, false},   {0x2000, false},  // the control register's put
        {0x3000, false}, {0x12004, false},  {0xFFFF, false},
    };
    for (const offset_case& c : cases) {
        SCOPED_TRACE(c.offset);
        fresh();
        ring.method(0x64, {c.offset});
        ring.method(0x6C, {0x5A5A5A5A});
        const uint32_t put = ring.put;
        drain();
        const uint32_t at = c.offset & 0xFFFF;
        EXPECT_EQ(peek_be32(ppu_hle_inject_base + at) == 0x5A5A5A5A, c.written);
        EXPECT_EQ(control_put(), put);
        EXPECT_EQ(walker_get(), put);
        EXPECT_EQ(peek_be32(ppu_hle_inject_base + 0x3000), 0u);
    }
}

TEST_F(GcmSemaphoreTest, OutsideReleasesAreLoggedAtMostEightTimes)
{
    for (int i = 0; i < 12; ++i) {
        ring.method(0x64, {0x2000});
        ring.method(0x6C, {1});
    }
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { drain(); }).err;
    size_t lines = 0;
    for (size_t p = err.find("outside the label area"); p != std::string::npos;
         p = err.find("outside the label area", p + 1))
        ++lines;
    EXPECT_EQ(lines, 8u);
}

TEST_F(GcmSemaphoreTest, AcquireIsIgnoredByDefault)
{
    acquire_ring(5);
    drain();
    EXPECT_EQ(walker_get(), ring.put);
    EXPECT_EQ(gcm_fifo_state()->clear_color, 0x77u);
}

TEST_F(GcmSemaphoreTest, BlockingAcquireHoldsGetOnTheHeaderUntilTheLabelMatches)
{
    EnvGuard env{{"GCM_SEMA_ACQUIRE", "1"}};
    acquire_ring(5);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                for (int i = 0; i < 12; ++i) {  // blocked drains are never stuck
                                    drain();
                                    EXPECT_EQ(last_stop(), gcm_fifo_stop::sema);
                                    EXPECT_EQ(walker_get(), 8u);
                                    EXPECT_EQ(control_get(), 8u);
                                }
                            }).err;
    EXPECT_EQ(err.find("[FIFODUMP]"), std::string::npos) << err;
    poke_be32(ppu_hle_inject_base + 0x40, 5);
    drain();
    EXPECT_EQ(walker_get(), ring.put);
    EXPECT_EQ(gcm_fifo_state()->clear_color, 0x77u);
}

TEST_F(GcmSemaphoreTest, AcquireTimeLimitGivesUp)
{
    FakeClock clock;
    EnvGuard env{{"GCM_SEMA_ACQUIRE", "1"}, {"GCM_SEMA_ACQUIRE_MS", "20"}};
    acquire_ring(5);
    drain();
    clock.advance_ms(19);
    drain();
    EXPECT_EQ(last_stop(), gcm_fifo_stop::sema);
    clock.advance_ms(1);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { drain(); }).err;
    EXPECT_NE(err.find("[SEMA] acquire off=0x40 == 0x00000005 gave up after 20 ms (label 0x00000000)"),
              std::string::npos)
        << err;
    EXPECT_EQ(walker_get(), ring.put);
}

TEST_F(GcmSemaphoreTest, RunReachingTheMethodsByIncrement)
{
    // 0x60, 0x64 (offset), 0x68 (acquire, matching), 0x6C (release).
    poke_be32(ppu_hle_inject_base + 0x80, 9);
    EnvGuard env{{"GCM_SEMA_ACQUIRE", "1"}};
    ring.method(0x60, {0, 0x80, 9, 0x1234});
    drain();
    EXPECT_EQ(walker_get(), ring.put);
    EXPECT_EQ(label(0x80), 0x1234u);
    EXPECT_EQ(gcm_sema_offset(), 0x80u);
}

TEST_F(GcmSemaphoreTest, UnmappedDataWordEndsTheRunAndGetPassesIt)
{
    cellGcm_syscall_iounmap(MIB, MIB);
    start_at(MIB - 8);
    ring.seek(MIB - 8);
    ring.word(gcm_ring_header(0x64, 3));
    ring.word(0x20);  // offset, the last mapped word
    ring.word(0xAB);  // 0x68 and 0x6C lie in the unmapped page
    ring.word(0xCD);
    ring.seek(MIB + 0x100);
    drain();
    EXPECT_EQ(gcm_sema_offset(), 0x20u);
    EXPECT_EQ(label(0x20), 0u);
    EXPECT_EQ(last_stop(), gcm_fifo_stop::no_io_mapping);
}

} // namespace
