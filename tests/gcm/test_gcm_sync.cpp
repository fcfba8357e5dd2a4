// Fences of the command stream reach the ref word one at a time (at a drain's
// end, and paced on polls); GET_REPORT and NOTIFY write their records.
#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_fifo_kick.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_neighbour_hooks.h"
#include "runtime/gcm/gcm_pump.h"
#include "runtime/gcm/gcm_reports.h"
#include "runtime/gcm/gcm_sync.h"
#include "runtime/host/host_event.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// Exercises the path of a fence from its push, through a queue, to the ref word in guest memory,
// then the report and notify records and the hold that delays a report while tasks are busy. The
// tests call the runtime directly and read the results back as big-endian guest words. Queue, IO
// map, hooks and counters are shared runtime state, so a test that runs several rounds resets the
// runtime and maps the IO area again. Time comes from a fake clock wherever an exact pace or
// timestamp is checked.
constexpr uint32_t IO_AREA = 0x30000000;   // main memory mapped at IO offset 0

class GcmSyncTest : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        // Maps 2 MiB, so IO offsets below 0x200000 reach IO_AREA and the report test can use
        // 0x300000 as an unmapped offset.
        gcm_io_map_start(IO_AREA, 0x00200000);
    }

    static uint32_t ref_word() { return peek_be32(gcm_area_ea(GCM_CONTROL_REF)); }
};

TEST_F(GcmSyncTest, FencesReachTheRefWordOneAtATimeAtThePace)
{
    FakeClock clock;
    for (uint32_t v : {0x11u, 0x22u, 0x33u})
        gcm_ref_push_at(v, 0);
    // The end of a drain publishes one value, not the whole queue: 0x11 goes out while 0x22 and
    // 0x33 stay queued. It does not start the pace of the polls, so the next poll may publish at
    // the same clock time.
    gcm_ref_publish_at_drain_end();
    EXPECT_EQ(ref_word(), 0x11u);

    host_event* kick = cellGcm_fifo_kick_event();
    // Cleared here so that a set event further down can come from the polls alone.
    host_event_reset(kick);
    cellGcm_ref_on_poll();   // the first poll publishes at once
    EXPECT_EQ(ref_word(), 0x22u);
    clock.advance_us(199);
    cellGcm_ref_on_poll();   // too early
    EXPECT_EQ(ref_word(), 0x22u);
    EXPECT_FALSE(host_event_is_set(kick)) << "the queue is not empty yet";
    // 199 + 1 us reaches the default pace of 200 us exactly, so the limit itself already counts as
    // late enough.
    clock.advance_us(1);
    cellGcm_ref_on_poll();
    EXPECT_EQ(ref_word(), 0x33u);
    EXPECT_TRUE(host_event_is_set(kick)) << "the poll that empties the queue kicks the frame clock";

    const gcm_ref_stats st = gcm_ref_stats_now();
    EXPECT_EQ(st.pushed, 3u);
    EXPECT_EQ(st.published, 3u);
    EXPECT_EQ(st.backlog, 0u);
    EXPECT_EQ(gcm_ref_publications(), 3u);
}

TEST_F(GcmSyncTest, PaceComesFromTheSwitchAndANegativeValueMeansTheDefault)
{
    struct pace_case {
        const char* value;
        uint64_t pace_us;
    };
    for (const pace_case& c : {pace_case{"1000", 1000}, pace_case{"-5", 200}, pace_case{"0", 0}}) {
        // Drops the queue, the counters and the ref word of the previous round; the IO map has to
        // be started again after it.
        runtime_reset_for_tests();
        gcm_io_map_start(IO_AREA, 0x00200000);
        EnvGuard env;
        env.set("GCM_REF_PACE_US", c.value);
        FakeClock clock;
        for (uint32_t v : {1u, 2u, 3u})
            gcm_ref_push_at(v, 0);
        cellGcm_ref_on_poll();
        EXPECT_EQ(ref_word(), 1u) << c.value;
        // A pace of 0 has no "too early" moment, and pace_us - 1 would wrap round to a huge
        // unsigned advance.
        if (c.pace_us > 0) {
            clock.advance_us(c.pace_us - 1);
            cellGcm_ref_on_poll();
            EXPECT_EQ(ref_word(), 1u) << c.value;
        }
        clock.advance_us(1);
        cellGcm_ref_on_poll();
        EXPECT_EQ(ref_word(), 2u) << c.value;
    }
}

TEST_F(GcmSyncTest, AFullQueueDropsItsOldestValueAndSaysSoFourTimes)
{
    const log_capture_text log = log_capture_run(LOG_CAPTURE_OUT, [] {
        // Six pushes more than the queue holds: values 1 to 6 are pushed out, 7 becomes the
        // oldest, and four of the six drops are logged.
        for (uint32_t v = 1; v <= GCM_FENCE_QUEUE + 6; ++v)
            gcm_ref_push_at(v, 0);
    });
    EXPECT_EQ(kit_count_of(log.out, "[cellGcmSys] fence queue overflow -- oldest dropped\n"), 4u);
    EXPECT_EQ(gcm_ref_stats_now().backlog, GCM_FENCE_QUEUE);
    gcm_ref_publish_at_drain_end();
    EXPECT_EQ(ref_word(), 7u) << "the six oldest were dropped";
}

// One pushing thread (the drain) races polls on other threads, pushing past the
// queue's size: every value published is newer than the last one a poller saw,
// and nothing is published twice.
TEST_F(GcmSyncTest, PollsOnOtherThreadsNeverSeeAValueTwiceOrOutOfOrder)
{
    EnvGuard env;
    env.set("GCM_REF_PACE_US", "0");
    // Three times the queue size, so the pusher can overrun the pollers and overflow drops can mix
    // with the publishing.
    constexpr uint32_t N = 3 * GCM_FENCE_QUEUE;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> faults{0};
    std::vector<std::thread> pollers;
    for (int t = 0; t < 3; ++t)
        pollers.emplace_back([&] {
            uint32_t last = 0;
            while (!done.load(std::memory_order_acquire)) {
                cellGcm_ref_on_poll();
                const uint32_t v = gcm_ref_stats_now().last;
                // An equal value is fine, since a poller may look twice between two publications;
                // a smaller one means the order was broken.
                if (v < last)
                    faults.fetch_add(1);
                last = v;
            }
        });
    for (uint32_t v = 1; v <= N; ++v)
        gcm_ref_push_at(v, 0);
    // The pollers are still running and take values too, so this loop ends when both sides
    // together have emptied the queue.
    while (gcm_ref_stats_now().backlog != 0)
        gcm_ref_publish_at_drain_end();
    done.store(true, std::memory_order_release);
    for (std::thread& t : pollers)
        t.join();
    EXPECT_EQ(faults.load(), 0u);
    // Overflow drops the oldest value, so N, pushed last, always survives. The joins above make
    // sure that no poller is still in the middle of a publication.
    EXPECT_EQ(ref_word(), N);
    // Dropped values are never published, so the count may stay below N.
    EXPECT_LE(gcm_ref_publications(), N);
}

TEST_F(GcmSyncTest, GetReportIntoMainMemoryWritesTimestampAndValue)
{
    FakeClock clock(0x0000000123456789ull);
    gcm_set_report_dma(0xFEED0001);
    struct report_case {
        uint32_t type;
        uint32_t offset;
        uint32_t value;
    };
    for (const report_case& c : {report_case{1, 0x100, 0xFFFF}, report_case{2, 0x110, 0}}) {
        // The top byte is the report type and the low 24 bits are the offset. Type 1 stores the
        // value 0xFFFF and type 2 stores 0, in a record of a 64-bit timestamp, the value and a
        // zero word.
        gcm_get_report(c.type << 24 | c.offset);
        const uint32_t ea = IO_AREA + c.offset;
        EXPECT_EQ(peek_be32(ea), 0x00000001u) << c.type;
        EXPECT_EQ(peek_be32(ea + 8), c.value) << c.type;
        EXPECT_EQ(peek_be32(ea + 12), 0u) << c.type;
    }
    // The clock did not move: the second report is one nanosecond later.
    EXPECT_EQ(peek_be32(IO_AREA + 0x100 + 4), 0x23456789u);
    EXPECT_EQ(peek_be32(IO_AREA + 0x110 + 4), 0x2345678Au);

    const log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [] { gcm_get_report(1u << 24 | 0x00300000); });
    EXPECT_NE(log.err.find("[GET_REPORT] main-memory offset 0x300000 is not IO-mapped\n"), std::string::npos)
        << log.err;
}

TEST_F(GcmSyncTest, GetReportInLocalMemoryGoesToTheHostRecords)
{
    gcm_set_report_dma(0xFEED0000);
    // Records are 16 bytes, so offset 0xFFFF0 is record 0xFFFF, the last one. The 0xFFFF read back
    // is the value of a type 1 report, not the index.
    gcm_get_report(1u << 24 | 0x000FFFF0);
    EXPECT_EQ(cellGcmGetReportDataLocation(0xFFFF, 0), 0xFFFFu);
    gcm_get_report(1u << 24 | 0x00100000);   // past the host records: ignored, not wrapped to record 0
    EXPECT_EQ(cellGcmGetReportDataLocation(0, 0), 0u);
    const uint32_t copy = cellGcmGetReportDataAddress(0xFFFF);
    ASSERT_NE(copy, 0u);
    // No fake clock runs here, so the two halves can only be checked for being non-zero together.
    EXPECT_NE(peek_be32(copy) | peek_be32(copy + 4), 0u) << "the timestamp";
    EXPECT_EQ(peek_be32(copy + 8), 0xFFFFu);
}

TEST_F(GcmSyncTest, NotifyWritesItsSlotOnlyForTheNotifyContexts)
{
    FakeClock clock(5ull * 1000000000ull);
    // IO page 0xF1 (offset 0x0F100000) onto guest page 0x400.
    ASSERT_EQ(cellGcmMapEaIoAddress(0x40000000, 0x0F100000, 0x100000), 0);
    // The slot is 0x6660420F minus the context, and a slot takes 64 bytes: context 0x66604208
    // gives slot 7 at byte 448.
    gcm_notify(0x66604208 + 7);   // slot 0
    const uint64_t n = 5000ull * 1000000ull;
    EXPECT_EQ(peek_be32(0x40000000), static_cast<uint32_t>(n >> 32));
    EXPECT_EQ(peek_be32(0x40000004), static_cast<uint32_t>(n));
    gcm_notify(0x66604208);       // slot 7
    EXPECT_EQ(peek_be32(0x40000000 + 7 * 64 + 4), static_cast<uint32_t>(n));
    gcm_notify(0x66604210);       // not a notify context
    EXPECT_EQ(peek_be32(0x40000000 + 6 * 64 + 4), 0u);
}

// A global because the hook is a plain function without a context argument; the test changes it
// between calls.
uint32_t s_busy = 0;
uint32_t fake_round_busy(uint32_t* taskset, uint32_t* task)
{
    *taskset = 0x12340000;
    *task = 3;
    return s_busy;
}

TEST_F(GcmSyncTest, ReportHoldWaitsForBusyTasksAtMostTheGivenTime)
{
    EnvGuard env;
    env.set("GCM_REPORT_SPU_HOLD_MS", "10");
    FakeClock clock;
    // The hook table is global, so it is copied here and put back before the test ends.
    const gcm_neighbour_hooks saved = g_gcm_neighbour_hooks;
    g_gcm_neighbour_hooks.spu_taskset_round_busy = fake_round_busy;
    s_busy = 2;
    // True means keep holding. The first call for a header starts its time: still held at 9 ms,
    // given up at 10 ms.
    EXPECT_TRUE(gcm_report_hold(0x100));
    clock.advance_ms(9);
    EXPECT_TRUE(gcm_report_hold(0x100));
    clock.advance_ms(1);
    const log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [] { EXPECT_FALSE(gcm_report_hold(0x100)); });
    EXPECT_NE(log.err.find("[report-hold] #1 get=0x00000100 held 10 ms, gave up with a task still busy (1 given up "
                           "so far)\n[report-hold]   busy: 2, first taskset 0x12340000 task 3\n"),
              std::string::npos)
        << log.err;

    EXPECT_TRUE(gcm_report_hold(0x200));   // a new header holds afresh
    s_busy = 0;
    // With no task busy the hold ends at once, without waiting for the limit.
    EXPECT_FALSE(gcm_report_hold(0x200));
    g_gcm_neighbour_hooks = saved;

    env.unset("GCM_REPORT_SPU_HOLD_MS");
    runtime_reset_for_tests();
    s_busy = 1;
    EXPECT_FALSE(gcm_report_hold(0x100)) << "off by default";
}

} // namespace
