// The walker's recovery: every resync reason, the landing on an SPU-written
// block, and the replay of what a resync skips.
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_sync.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/gcm_ring_builder.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

constexpr uint32_t UNMAPPED = 0x00800000;
constexpr uint32_t PUT = 0x100;

// The dumps in a stretch of standard error: each marks the word at its offset.
uint32_t gcm_dump_count(const std::string& err)
{
    uint32_t n = 0;
    for (size_t at = err.find("<-- bad word"); at != std::string::npos; at = err.find("<-- bad word", at + 1))
        ++n;
    return n;
}

class GcmFifoResyncTest : public GcmRingTest {
protected:
    static uint32_t walker_get() { return gcm_fifo_view_now().get; }
};

// Two jumps that chase each other: every drain burns its budget and ends at 0.
void two_jump_loop(gcm_ring_builder& r)
{
    r.jump(8);
    r.nops(1);
    r.jump(0);
}

struct reason_case {
    const char* what;
    void (*build)(gcm_ring_builder&);
    const char* circle_passes;  // GCM_FIFO_CIRCLE_PASSES, null for the default
    uint32_t drains;            // the last one recovers
    uint64_t ms_between;
    const char* log;            // what the recovering drain logs
    uint32_t dumps;
};

TEST_F(GcmFifoResyncTest, EveryReasonMovesGetToPut)
{
    const reason_case cases[] = {
        {"no IO mapping at get", [](gcm_ring_builder&) { cellGcm_syscall_iounmap(0, MIB); }, nullptr, 1, 0,
         "FIFO get=0x00000000 has no IO mapping -- resyncing to put=0x00000100", 0},
        {"long JUMP to an unmapped target", [](gcm_ring_builder& r) { r.jump(UNMAPPED); }, nullptr, 1, 0,
         "FIFO JUMP to unmapped IO 0x00800000 (word 0x20800000) -- not taken, drain stops here\n"
         "[FIFOSTEP] io=00000000 w=20800000  type=1 method=0x0000 count=32\n"
         "[FIFODUMP]  +0 io=00000000 w=20800000   <-- bad word\n"
         "[FIFODUMP]  +1 io=00000004 w=00000000\n"
         "[FIFODUMP]  +2 io=00000008 w=00000000\n"
         "[cellGcmSys] FIFO resync (unmapped-JUMP) 0x00000000 -> put 0x00000100",
         1},
        {"short JUMP to an unmapped target", [](gcm_ring_builder& r) { r.jump_short(UNMAPPED); }, nullptr, 1, 0,
         "FIFO resync (unmapped-JUMP)", 1},
        {"CALL to an unmapped target", [](gcm_ring_builder& r) { r.call(UNMAPPED); }, nullptr, 1, 0,
         "FIFO CALL to unmapped IO 0x00800000 (word 0x00800002) -- not taken, drain stops here\n"
         "[cellGcmSys] FIFO resync (unmapped-CALL)",
         0},
        {"parked on a self-jump past the grace time", [](gcm_ring_builder& r) { r.jump(0); }, nullptr, 3, 25,
         "FIFO resync (jump-park) 0x00000000 -> put 0x00000100", 1},
        {"circling for four drains", two_jump_loop, nullptr, 4, 0,
         "FIFO walker circling (get=0x00000000, put=0x00000100, full budget burned x4) -- following the write "
         "head\n[cellGcmSys] FIFO resync (circling)",
         0},
        {"stuck at one get for eight more drains", two_jump_loop, "0", 8, 0,
         "FIFO resync (stuck-get) 0x00000000 -> put 0x00000100", 1},
    };
    for (const reason_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        FakeClock clock;
        EnvGuard env;
        if (c.circle_passes)
            env.set("GCM_FIFO_CIRCLE_PASSES", c.circle_passes);
        c.build(ring);
        ring.seek(PUT);
        for (uint32_t i = 0; i + 1 < c.drains; ++i) {
            drain();
            clock.advance_ms(c.ms_between);
            EXPECT_NE(walker_get(), PUT) << "drain " << i;
        }
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { drain(); }).err;
        EXPECT_NE(err.find(c.log), std::string::npos) << err;
        EXPECT_EQ(walker_get(), PUT);
        EXPECT_EQ(gcm_dump_count(err), c.dumps) << err;
    }
}

TEST_F(GcmFifoResyncTest, UnmappedGetCatchesTheFlipCountUp)
{
    gcm_flip_note_marker(0x100, 0);   // two markers written, none reached
    gcm_flip_note_marker(0x200, 0);
    cellGcm_syscall_iounmap(0, MIB);
    ring.seek(PUT);
    drain();
    EXPECT_EQ(gcm_fifo_view_now().last_stop, gcm_fifo_stop::no_io_mapping);
    EXPECT_EQ(gcm_flip_view_now().reached, 2u);
    EXPECT_EQ(gcm_ref_stats_now().pushed, 0u);  // no replay
}

TEST_F(GcmFifoResyncTest, ParkingNeedsTheSameGetPutAndWordForTheWholeGrace)
{
    FakeClock clock;
    ring.jump(0);
    ring.seek(PUT);
    drain();
    EXPECT_EQ(gcm_fifo_view_now().last_stop, gcm_fifo_stop::parked);
    clock.advance_ms(49);
    drain();
    EXPECT_EQ(walker_get(), 0u);
    // A new put restarts the grace time.
    ring.seek(PUT + 4);
    drain();
    clock.advance_ms(49);
    drain();
    EXPECT_EQ(walker_get(), 0u);
    clock.advance_ms(1);
    drain();
    EXPECT_EQ(walker_get(), PUT + 4);
}

// The stuck counter does not count parked drains.
TEST_F(GcmFifoResyncTest, ParkedDrainsAreNotStuck)
{
    ring.jump(0);
    ring.seek(PUT);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                for (int i = 0; i < 20; ++i)
                                    drain();
                            }).err;
    EXPECT_EQ(walker_get(), 0u);
    EXPECT_EQ(gcm_dump_count(err), 0u) << err;
}

TEST_F(GcmFifoResyncTest, LandsOnAnSpuBlockEndingUpTo64BytesBeforePut)
{
    struct landing_case {
        uint32_t gap;
        uint32_t landing;
    };
    const landing_case cases[] = {{64, 0x1000}, {65, 0x1040 + 65}, {0, 0x1000}};
    for (const landing_case& c : cases) {
        SCOPED_TRACE(c.gap);
        fresh();
        gcm_note_spu_put(RING_EA + 0x1000, 0x40);
        ring.jump(UNMAPPED);
        ring.seek(0x1040 + c.gap);
        drain();
        EXPECT_EQ(walker_get(), c.landing);
    }
}

TEST_F(GcmFifoResyncTest, TheHighestEndingSpuBlockWins)
{
    gcm_note_spu_put(RING_EA + 0x1000, 0x20);   // {0x1000, 0x1020}
    gcm_note_spu_put(RING_EA + 0x2000, 0x20);   // {0x2000, 0x2020}
    gcm_note_spu_put(RING_EA + 0x1800, 0x820);  // {0x1800, 0x2020}: same end, later slot
    ring.jump(UNMAPPED);
    ring.seek(0x2040);
    drain();
    EXPECT_EQ(walker_get(), 0x1800u);
}

// A block recorded on an IO page that was unmapped, or that now shows another
// guest page, no longer holds what the SPU wrote: get goes to put instead.
TEST_F(GcmFifoResyncTest, ABlockOnAnUnmappedOrRemappedPageIsNeverLandedOn)
{
    struct page_case {
        const char* what;
        void (*change)();
    };
    const page_case cases[] = {
        {"kept", [] {}},
        {"unmapped", [] { ASSERT_EQ(cellGcmUnmapIoAddress(2 * MIB), 0); }},
        {"remapped", [] { ASSERT_EQ(cellGcmMapEaIoAddress(RING_EA + 5 * MIB, 2 * MIB, MIB), 0); }},
    };
    for (const page_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        FakeClock clock;
        ASSERT_EQ(cellGcmMapEaIoAddress(RING_EA + 2 * MIB, 2 * MIB, MIB), 0);
        ASSERT_EQ(cellGcmMapEaIoAddress(RING_EA + 3 * MIB, 3 * MIB, MIB), 0);
        gcm_note_spu_put(RING_EA + 0x2FFFF0, 0x10);   // {0x2FFFF0, 0x300000}
        c.change();
        ring.nops(3);
        ring.jump(0xC);   // the walker parks on it
        ring.seek(0x300000);
        bool landed = false;
        std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
            for (int i = 0; i < 3; ++i) {
                drain();
                landed = landed || walker_get() == 0x2FFFF0;
                clock.advance_ms(25);
            }
        }).err;
        landed = landed || err.find("resync landing on SPU pushbuffer 0x002FFFF0") != std::string::npos;
        const bool kept = c.change == cases[0].change;
        EXPECT_EQ(landed, kept) << err;
        if (!kept) {
            EXPECT_EQ(walker_get(), 0x300000u);
        }
    }
}

// The walker sits at 0x1000 past a wrapped put; its last word below put was at 0,
// so the replay runs from 4 up to put.
TEST_F(GcmFifoResyncTest, ReplayRescuesFencesMarkersReleasesAndLabels)
{
    gcm_flip_note_marker(0x18, 0);   // the marker below, written and not yet reached
    start_at(0x1000);
    gcm_ring_poke(0x1000, 0x20000000u | UNMAPPED);
    ring.seek(4);
    ring.method(0x64, {0x20});
    ring.method(0x6C, {0xCAFE});
    ring.method(0x50, {0x11});
    ring.method(0x50, {0x22}, 3);  // SET_REFERENCE on another subchannel counts as a fence
    ring.flip_marker(1);
    ring.nops(3);
    ring.jump(0x60);
    ring.seek(0x60);
    ring.method(0x1D70, {0x01020304});
    ring.method(0x1D74, {5});
    ring.method(0x64, {0x2000});  // the control register's put: outside the label area
    ring.method(0x6C, {0xBAD});
    ring.method(0x64, {0x30});
    ring.method(0x6C, {0xD00D}, 2);  // other subchannels are not replayed
    ring.nops(2);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { drain(); }).err;
    EXPECT_NE(err.find("resync rescued 2 fence(s) and 3 label write(s) from 0x00000004..0x000000"), std::string::npos)
        << err;
    EXPECT_EQ(walker_get(), ring.put);
    EXPECT_EQ(label(0x20), 0xCAFEu);
    EXPECT_EQ(label(0x30), 0u);
    EXPECT_EQ(control_put(), ring.put);
    EXPECT_EQ(gcm_ref_stats_now().pushed, 2u);
    EXPECT_EQ(label(GCM_CONTROL_REF), 0x11u) << "the first, published at the drain's end";
    gcm_ref_publish_at_drain_end();
    EXPECT_EQ(label(GCM_CONTROL_REF), 0x22u);
    EXPECT_EQ(gcm_flip_view_now().reached, 1u) << "the skipped marker counts as reached";
}

TEST_F(GcmFifoResyncTest, ReplayStopsAtWhatItCannotFollow)
{
    struct stop_case {
        const char* what;
        void (*between)(gcm_ring_builder&);  // written between two releases
    };
    const stop_case cases[] = {
        {"a backward jump", [](gcm_ring_builder& r) { r.jump(4); }},
        {"a CALL", [](gcm_ring_builder& r) { r.call(0x200); }},
        {"an unknown word", [](gcm_ring_builder& r) { r.word(0x80000000); }},
        {"a header with count 0", [](gcm_ring_builder& r) { r.word(gcm_ring_header(0x100, 0)); }},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        start_at(0x1000);
        gcm_ring_poke(0x1000, 0x20000000u | UNMAPPED);
        ring.seek(4);
        ring.method(0x64, {0x20});
        ring.method(0x6C, {1});
        c.between(ring);
        ring.method(0x64, {0x24});
        ring.method(0x6C, {2});
        drain();
        EXPECT_EQ(label(0x20), 1u);
        EXPECT_EQ(label(0x24), 0u);
        EXPECT_EQ(walker_get(), ring.put);
    }
}

TEST_F(GcmFifoResyncTest, ReplayOverAnUnmappedStretchSkipsItsPages)
{
    // The ring spans IO pages 0-3 with page 1 unmapped; the fence in page 2 is found.
    cellGcm_syscall_iomap(RING_EA + 2 * MIB, 2 * MIB, 2 * MIB);
    cellGcm_syscall_iounmap(MIB, MIB);
    ring.jump(UNMAPPED);
    ring.seek(2 * MIB + 0x40);
    ring.method(0x50, {0x99});
    ring.nops(1);
    drain();
    EXPECT_EQ(walker_get(), ring.put);
    EXPECT_EQ(gcm_ref_stats_now().pushed, 1u);
    EXPECT_EQ(label(GCM_CONTROL_REF), 0x99u);
}

} // namespace
