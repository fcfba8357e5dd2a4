// Task signals: waits that consume their bit, the drain switch on the fake
// clock, the round the graphics side asks about, line commits and watches,
// latched wake-ups and owed event-flag bits.
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/spurs/test_spurs_task_fixture.h"

#include <string>

namespace {

using namespace spurs_task_test;

// Exercises a taskset's signal bits from both ends: a signal sets the task's bit in guest memory,
// and a wait clears it again or, under a drain switch, gives up. Later tests follow the state kept
// around those bits: the parked list with an object for each entry, the round built from waits and
// exits, owed event-flag bits and latched wake-ups. Some tests call the runtime on the test's own
// thread and add parked entries by hand, which they must also remove. Others let a real task park,
// and must wait for it to end before they read what it did.
class SpursSignal : public SpursTaskTest {
protected:
    void SetUp() override
    {
        SpursTaskTest::SetUp();
        ASSERT_EQ(create_taskset(ts), 0u);
    }
    // Each search restarts one character after the last hit, so overlapping matches would count
    // separately; "sleeping" cannot overlap itself.
    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // The log texts expected below spell this address out as 0x00200000, so they depend on the
    // taskset being number 0.
    const uint32_t ts = taskset_at(0);
};

TEST_F(SpursSignal, ASignalBeforeTheWaitIsTakenByIt)
{
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                spu_taskset_signal_task(ts, 37);
                                // Task 37 is bit 5 of the second word, counted from the top: 37 -
                                // 32 = 5, and 0x80000000 >> 5 is 0x04000000.
                                EXPECT_EQ(peek_be32(ts + TS_SIGNALLED + 4), 0x04000000u) << "the bit stays set";
                                EXPECT_EQ(spu_taskset_wait_signal(ts, 37), 0u);
                            }).err;
    EXPECT_EQ(peek_be32(ts + TS_SIGNALLED + 4), 0u) << "the wait consumed it";
    EXPECT_NE(err.find("[spu_workload] signal task 37 (taskset 0x00200000)"), std::string::npos) << err;
    EXPECT_NE(err.find("[spu_workload] WAIT_SIGNAL#1 enter task=37 taskset=0x00200000 ran=0ms"), std::string::npos);
    EXPECT_EQ(err.find("sleeping"), std::string::npos);
}

TEST_F(SpursSignal, TwoSignalsAreConsumedByOneWaitAndOthersBitsStay)
{
    // A signal is a bit and not a count, so the second one for task 2 changes nothing and a single
    // wait uses up both.
    quiet([&] {
        spu_taskset_signal_task(ts, 2);
        spu_taskset_signal_task(ts, 2);
        spu_taskset_signal_task(ts, 3);
        spu_taskset_wait_signal(ts, 2);
        return 0;
    });
    EXPECT_FALSE(bit(ts, TS_SIGNALLED, 2));
    EXPECT_TRUE(bit(ts, TS_SIGNALLED, 3));
}

TEST_F(SpursSignal, WithDrain3AWaitWithoutSignalGivesUpAfterThreeSeconds)
{
    EnvGuard env{{"POMR_WS_DRAIN", "3"}};
    FakeClock clock;
    const uint64_t start = clock.now_ns();
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { spu_taskset_wait_signal(ts, 4); }).err;
    // The division drops fractions, so a wait of 3.0 up to just under 4 fake seconds passes.
    EXPECT_EQ((clock.now_ns() - start) / 1000000000ull, 3u);
    // One line is logged per one-second timeout, at 1s, 2s and 3s; the resume line does not
    // contain the word and is counted separately.
    EXPECT_EQ(count(err, "sleeping"), 3u) << err;
    for (const char* line : {"task 4 (taskset 0x00200000) sleeping 1s in WAIT_SIGNAL",
                             "task 4 (taskset 0x00200000) sleeping 3s in WAIT_SIGNAL",
                             "task 4 (taskset 0x00200000) WS_DRAIN resume after 3s (no signal)"})
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    EXPECT_EQ(count(err, "WS_DRAIN resume"), 1u);
    // A drain of 0 (or text) gives up at the first timeout.
    env.set("POMR_WS_DRAIN", "x");
    const std::string once = log_capture_run(LOG_CAPTURE_ERR, [&] { spu_taskset_wait_signal(ts, 4); }).err;
    EXPECT_EQ(count(once, "sleeping"), 1u) << once;
    EXPECT_FALSE(bit(ts, TS_SIGNALLED, 4)) << "a drained wait leaves the bit alone";
}

TEST_F(SpursSignal, TheRoundCountsWaitedTasksThatAreNotParkedIdle)
{
    uint32_t t_ts = 0, t_task = 0;
    EXPECT_EQ(spu_taskset_round_busy(&t_ts, &t_task), 0u) << "nothing waited yet";
    spu_taskset_parked_add(ts, 5, 0);
    EXPECT_EQ(spu_taskset_round_busy(&t_ts, &t_task), 0u) << "parked with its bit clear: idle";
    quiet([&] {
        spu_taskset_signal_task(ts, 5);
        return 0;
    });
    EXPECT_EQ(spu_taskset_round_busy(&t_ts, &t_task), 1u) << "parked but signalled: busy";
    EXPECT_EQ(t_ts, ts);
    EXPECT_EQ(t_task, 5u);
    quiet([&] { return spu_taskset_wait_signal(ts, 5); });
    // The wait has cleared the bit, so with the entry still in place the task would count as
    // parked and idle. Removing it is what makes the task busy again.
    spu_taskset_parked_del(ts, 5);
    EXPECT_EQ(spu_taskset_round_busy(nullptr, nullptr), 1u) << "waited once and running again: busy";
    quiet([&] {
        spu_taskset_task_exited(ts, 5);
        return 0;
    });
    EXPECT_EQ(spu_taskset_round_busy(nullptr, nullptr), 0u) << "its exit takes it out of the round";
}

TEST_F(SpursSignal, AParkedTaskIsWokenByAStoreToItsSignalLine)
{
    // The role captures nothing, so its counter needs static storage; the reset keeps a repeated
    // run from starting at the old count.
    static std::atomic<uint32_t> s_woken;
    s_woken = 0;
    g_seam.role.store([](spu_context* ctx, uint32_t, uint32_t) {
        // The taskset call's wait, as task code makes it.
        ctx->gpr[3].w[0] = 2;
        spu_spurs_taskset_syscall(ctx);
        s_woken.fetch_add(1);
    });
    ASSERT_EQ(create_task(ts), 0u);
    const uint64_t start = host_clock_ms();
    // Parked, and its watch on the line is on: from then on every store to
    // the line goes through the lock line.
    while ((spu_taskset_parked_now() == 0 || !spu_coh_is_reserved(ts + TS_SIGNALLED)) &&
           host_clock_ms() - start < 20000)
        host_sleep_ms(1);
    // The loop also ends when its 20 seconds run out, so this tells a parked task from a timeout.
    ASSERT_EQ(spu_taskset_parked_now(), 1u);
    EXPECT_EQ(s_woken.load(), 0u);
    // A task program's plain store of the bit, through the store sequence.
    quiet([&] {
        vm_rt::vm_write32(ts + TS_SIGNALLED, 0x80000000u);
        return 0;
    });
    // The counter rises on the task's thread after its wait returns, so it may be read only once
    // the task has ended.
    wait_tasks_ended();
    EXPECT_EQ(s_woken.load(), 1u);
    EXPECT_FALSE(bit(ts, TS_SIGNALLED, 0));
    EXPECT_EQ(spu_taskset_parked_now(), 0u);
}

TEST_F(SpursSignal, ACommitToATasksetsFirstLineStartsItsTasks)
{
    // Pending but not ready, and planting starts nothing, so a start can only come from one of the
    // commits below.
    plant_task(ts, 9, k_elf, false, true);
    quiet([&] {
        spu_taskset_line_committed(ts + 0x80);   // another line
        return 0;
    });
    EXPECT_TRUE(starts().empty());
    quiet([&] {
        spu_taskset_line_committed(ts);
        return 0;
    });
    wait_tasks_ended();
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_EQ(starts()[0].task, 9u);
}

TEST_F(SpursSignal, ParkedTasksOfAnObjectAreSignalled)
{
    spu_taskset_parked_add(ts, 1, 0x700000);
    spu_taskset_parked_add(ts, 2, 0x710000);
    spu_taskset_parked_add(ts, 3, 0);
    spu_taskset_parked_add(taskset_at(1), 4, 0x700000);
    uint32_t n = 0;
    quiet([&] {
        // An entry matches when its object is equal or either side is 0. Task 4 has the right
        // object but belongs to another taskset, so it is left out.
        n = spu_taskset_signal_parked_obj(ts, 0x700000);
        return 0;
    });
    EXPECT_EQ(n, 2u) << "the object's task and the one parked without an object";
    EXPECT_TRUE(bit(ts, TS_SIGNALLED, 1));
    EXPECT_FALSE(bit(ts, TS_SIGNALLED, 2));
    EXPECT_TRUE(bit(ts, TS_SIGNALLED, 3));
    quiet([&] {
        n = spu_taskset_signal_parked_obj(ts, 0);
        return 0;
    });
    // Tasks 1 and 3 already carry their bits from the first call, so the result counts matching
    // tasks, not newly set bits.
    EXPECT_EQ(n, 3u) << "object 0 matches every parked task of the taskset";
    for (uint32_t t = 1; t <= 3; ++t)
        spu_taskset_parked_del(ts, t);
    spu_taskset_parked_del(taskset_at(1), 4);
    EXPECT_EQ(spu_taskset_parked_now(), 0u);
}

TEST_F(SpursSignal, OwedBitsAreOredAndTakenOnceAndWakeUpsLatchOnce)
{
    spu_ef_bits_post(0x700000, 0x0101);
    spu_ef_bits_post(0x700000, 0x8001);
    spu_ef_bits_post(0x710000, 0x0002);
    // 0x0101 | 0x8001 is 0x8101; the shared bit 0x0001 stays single, where adding would give
    // 0x8102.
    EXPECT_EQ(spu_ef_bits_take(0x700000), 0x8101u);
    EXPECT_EQ(spu_ef_bits_take(0x700000), 0u);
    EXPECT_EQ(spu_ef_bits_take(0x710000), 0x0002u);
    spu_taskset_latch_wake(ts);
    spu_taskset_latch_wake(ts);
    EXPECT_EQ(spu_taskset_consume_wake(ts), 1);
    EXPECT_EQ(spu_taskset_consume_wake(ts), 0) << "two latches of one taskset are one wake-up";
    EXPECT_EQ(spu_taskset_consume_wake(taskset_at(1)), 0);
}

} // namespace
