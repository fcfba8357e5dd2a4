// Job chains: the command kinds, the event sequences of a run, parking,
// guards, malformed lists, a small queue, and the registry's edges.
#include "tests/spurs/spurs_chain_fixture.h"

#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace spurs_test {
namespace {

constexpr uint32_t k_jc = 0x150000;
constexpr uint32_t k_list = 0x160000;
constexpr uint32_t k_sub = 0x161000;
constexpr uint32_t k_guard = 0x170000;

class SpursJobChain : public SpursChainTest {
protected:
    // Runs the chain to its end and returns its events.
    std::vector<chain_event> run_chain(uint32_t jc = k_jc)
    {
        EXPECT_EQ(cellSpursRunJobChain(jc, 0, 0, 0, 0, 0, 0, 0), 0u);
        EXPECT_EQ(cellSpursJoinJobChain(jc, 0, 0, 0, 0, 0, 0, 0), 0u);
        return take_events();
    }
    static std::vector<chain_event> sorted(std::vector<chain_event> v, size_t from, size_t to)
    {
        std::sort(v.begin() + from, v.begin() + to,
                  [](const chain_event& a, const chain_event& b) { return a.data2 < b.data2; });
        return v;
    }
};

// Each command kind, with the jobs it runs and the events the run sends.
TEST_F(SpursJobChain, EachCommandKindDoesWhatItSays)
{
    struct row {
        const char* what;
        std::vector<uint64_t> words;
        std::vector<uint32_t> runs;            // per descriptor 0..2
        std::vector<uint64_t> data2;           // the events' data2 in order
    };
    const row rows[] = {
        {"one job then END", {job(0), k_end}, {1, 0, 0}, {0, 0, 0}},
        {"two jobs, SYNC, END", {job(0), job(1), k_sync, k_end}, {1, 1, 0}, {0, 1, 1, 0}},
        {"a zero word is skipped", {0, job(0), k_end}, {1, 0, 0}, {0, 0, 0}},
        {"a jump", {jump(k_list + 24), job(1), k_end, job(0), k_end}, {1, 0, 0}, {0, 0, 0}},
        {"a call and its return", {call(k_sub), job(1), k_end}, {1, 1, 0}, {0, 1, 1, 0}},
        {"a RETURN without a CALL ends without END", {job(0), k_sync, k_return, job(1)}, {1, 0, 0}, {0, 0}},
        {"ABORT ends without END", {job(0), k_abort, job(1)}, {1, 0, 0}, {0, 0}},
        {"a guard nobody initialised is passed over", {guard_cmd(0x171000), job(0), k_end}, {1, 0, 0}, {0, 0, 0}},
        {"END with no job sends only the final event", {k_end}, {0, 0, 0}, {0}},
    };
    create(k_jc, k_list);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::memset(vm_base + k_list, 0, 0x100);
        std::memset(vm_base + k_counts, 0, 16);
        list(k_list, r.words);
        list(k_sub, {job(0), k_return});
        const std::vector<chain_event> ev = run_chain();
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(runs(i), r.runs[i]) << i;
        std::vector<uint64_t> d2;
        for (const chain_event& e : ev) {
            d2.push_back(e.data2);
            EXPECT_EQ(e.jc, k_jc);
            EXPECT_EQ(e.data3, 0u);
        }
        // Jobs of one batch finish in any order.
        if (d2.size() == 4)
            std::sort(d2.begin(), d2.begin() + 2);
        EXPECT_EQ(d2, r.data2);
    }
}

// A job binary in user memory (0x10000000 and above) is a binary like any
// other: it runs and reports.
TEST_F(SpursJobChain, AJobBinaryInUserMemoryRuns)
{
    const uint32_t user_bin = 0x10010000;
    std::memcpy(vm_base + user_bin, vm_base + k_bin, 64);
    const uint32_t d = desc(0);
    poke_be64(d, user_bin);
    create(k_jc, k_list);
    list(k_list, {d, k_end});
    EXPECT_EQ(run_chain().size(), 3u);
    EXPECT_EQ(runs(0), 1u);
}

std::atomic<int> s_deepest{0};

// Translated calls 4000 deep with a 512-byte frame each: 2 MiB of host stack.
__attribute__((noinline)) void deep_call(spu_context* ctx, int n)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(n);
    spu_call_enter(ctx);
    if (n > s_deepest.load())
        s_deepest.store(n);
    if (n < 4000)
        deep_call(ctx, n + 1);
    --ctx->call_depth;
    (void)frame[0];
}

void deep_job(spu_context* ctx)
{
    deep_call(ctx, 1);
}

// A job on the chain thread has the stack a lane job has: a deep job runs to
// its end there instead of being halted by the depth guard.
TEST_F(SpursJobChain, AJobOnTheChainThreadHasTheStackOfALaneJob)
{
    std::vector<uint8_t> bin(64, 0x7C);
    poke_bytes(0x118000, bin.data(), bin.size());
    spu_workload_register_img(spu_workload_fingerprint(bin.data(), bin.size()), deep_job, 0x5E000003, "deep job");
    const uint32_t d = desc(0);
    poke_be64(d, 0x118000);
    create(k_jc, k_list);
    list(k_list, {d, k_end});   // a batch of one: it runs on the chain thread
    s_deepest.store(0);
    log_capture_run(LOG_CAPTURE_ERR, [&] { run_chain(); });
    EXPECT_EQ(s_deepest.load(), 4000);
}

TEST_F(SpursJobChain, ALaneCountOfOneRunsEveryJobOnTheChainThread)
{
    for (const char* lanes : {"0", "1", "9"}) {
        SCOPED_TRACE(lanes);
        EnvGuard env{{"JC_PARALLEL", lanes}};
        SetUp();   // the runtime reads the switch anew
        create(k_jc, k_list);
        list(k_list, {job(0), job(1), job(2), k_sync, k_end});
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                    const std::vector<chain_event> ev = run_chain();
                                    ASSERT_EQ(ev.size(), 5u);
                                    if (lanes[0] != '9') {   // one lane: in order
                                        EXPECT_EQ(ev[0].data2, 0u);
                                        EXPECT_EQ(ev[1].data2, 1u);
                                        EXPECT_EQ(ev[2].data2, 2u);
                                    }
                                }).err;
        EXPECT_NE(err.find(std::string("job chain lanes: ") + (lanes[0] == '9' ? "8" : "1")), std::string::npos) << err;
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(runs(i), 1u);
    }
}

TEST_F(SpursJobChain, SpursEventD3GivesEveryEventItsData3)
{
    EnvGuard env{{"SPURS_EVENT_D3", "7"}};
    SetUp();   // the runtime reads the switch anew
    create(k_jc, k_list);
    list(k_list, {job(0), k_end});
    for (const chain_event& e : run_chain())
        EXPECT_EQ(e.data3, 7u);
}

// Zero words only, and a list that runs off the end of guest memory: the
// chain ends as malformed and still sends its final event.
TEST_F(SpursJobChain, AMalformedListEndsTheChainWithItsFinalEvent)
{
    create(k_jc, k_list);
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(run_chain(), (std::vector<chain_event>{{k_jc, 0, 0}})); }).err;
    EXPECT_NE(err.find("chain 0x00150000: 4096 commands with no job run after 0 job(s) -- malformed?"), std::string::npos);
    EXPECT_NE(err.find("stopped at pc="), std::string::npos);
    const uint32_t jc2 = 0x150080;
    create(jc2, 0xFFFFFF00u);
    err = log_capture_run(LOG_CAPTURE_ERR, [&] {
              EXPECT_EQ(cellSpursRunJobChain(jc2, 0, 0, 0, 0, 0, 0, 0), 0u);
              EXPECT_EQ(cellSpursJoinJobChain(jc2, 0, 0, 0, 0, 0, 0, 0), 0u);
          }).err;
    EXPECT_NE(err.find("outside guest memory -- malformed list"), std::string::npos) << err;
}

TEST_F(SpursJobChain, AParkedChainRunsTheRewrittenWord)
{
    create(k_jc, k_list);
    const uint64_t next = job(1);   // its descriptor written before the chain starts
    list(k_list, {job(0), jump(k_list + 8), k_end});
    ASSERT_EQ(cellSpursRunJobChain(k_jc, 0, 0, 0, 0, 0, 0, 0), 0u);
    // The job before the park finishes and reports while the chain waits.
    while (runs(0) == 0)
        std::this_thread::yield();
    poke_be64(k_list + 8, next);
    ASSERT_EQ(cellSpursJoinJobChain(k_jc, 0, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(runs(1), 1u);
    EXPECT_EQ(take_events().size(), 4u);
}

TEST_F(SpursJobChain, AGuardHoldsTheChainUntilNotifiedAndReArms)
{
    ASSERT_EQ(cellSpursJobGuardInitialize(k_jc, k_guard, 2, 0, 1, 0, 0, 0), 0u);
    EXPECT_EQ(peek_be32(k_guard), 2u);
    create(k_jc, k_list);
    list(k_list, {guard_cmd(k_guard), job(0), k_end});
    ASSERT_EQ(cellSpursRunJobChain(k_jc, 0, 0, 0, 0, 0, 0, 0), 0u);
    ASSERT_EQ(cellSpursJobGuardNotify(k_guard, 0, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(runs(0), 0u);
    ASSERT_EQ(cellSpursJobGuardNotify(k_guard, 0, 0, 0, 0, 0, 0, 0), 0u);
    ASSERT_EQ(cellSpursJoinJobChain(k_jc, 0, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(runs(0), 1u);
    EXPECT_EQ(peek_be32(k_guard), 2u);   // autoReset re-armed it
    EXPECT_EQ(cellSpursJobGuardNotify(0x171000, 0, 0, 0, 0, 0, 0, 0), SPURS_JOB_ESRCH);
    EXPECT_EQ(cellSpursJobGuardReset(0x171000, 0, 0, 0, 0, 0, 0, 0), SPURS_JOB_ESRCH);
}

// Notifications count down the guard word and never below 0.
TEST_F(SpursJobChain, NotifiesCountTheGuardWordDown)
{
    ASSERT_EQ(cellSpursJobGuardInitialize(k_jc, k_guard, 2, 0, 0, 0, 0, 0), 0u);
    const uint32_t words[] = {1, 0, 0};
    for (uint32_t w : words) {
        ASSERT_EQ(cellSpursJobGuardNotify(k_guard, 0, 0, 0, 0, 0, 0, 0), 0u);
        EXPECT_EQ(peek_be32(k_guard), w);
    }
    ASSERT_EQ(cellSpursJobGuardReset(k_guard, 0, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(peek_be32(k_guard), 2u);
}

class SpursJobChainSmallQueue : public SpursJobChain {
protected:
    uint32_t queue_size() const override { return 2; }
};

// More jobs than the queue holds: job events may drop (and are counted), but
// END and the final event wait for room while the title drains the queue.
TEST_F(SpursJobChainSmallQueue, TheTitleStillGetsEndAndTheFinalEvent)
{
    EnvGuard env{{"JC_PARALLEL", "1"}};
    SetUp();   // the runtime reads the switch anew
    create(k_jc, k_list);
    list(k_list, {job(0), job(1), job(2), job(3), k_end});
    std::vector<chain_event> seen;
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        ASSERT_EQ(cellSpursRunJobChain(k_jc, 0, 0, 0, 0, 0, 0, 0), 0u);
        // The title takes events only once END found the queue full too
        // (and waits for room, or was dropped).
        while (spurs_jc_delivery_waits() == 0 && spurs_jc_dropped_events() < 3)
            std::this_thread::yield();
        while (seen.size() < 4 && spurs_jc_dropped_events() < 3) {
            for (const chain_event& e : take_events())
                seen.push_back(e);
            std::this_thread::yield();
        }
        ASSERT_EQ(cellSpursJoinJobChain(k_jc, 0, 0, 0, 0, 0, 0, 0), 0u);
    });
    for (const chain_event& e : take_events())
        seen.push_back(e);
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[seen.size() - 2].data2, 3u);   // END
    EXPECT_EQ(seen.back().data2, 0u);              // the thread's end
    EXPECT_EQ(spurs_jc_dropped_events(), 2u);      // jobs 2 and 3 found the queue full
}

class SpursJobChainOneSlotQueue : public SpursJobChain {
protected:
    uint32_t queue_size() const override { return 1; }
};

// A Kick that comes after the chain has read END, while END still waits for
// room in the title's queue, is not lost: the chain runs again once it has
// finished.
TEST_F(SpursJobChainOneSlotQueue, AKickAfterEndRunsTheChainAgain)
{
    EnvGuard env{{"JC_PARALLEL", "1"}};
    SetUp();   // the runtime reads the switch anew
    create(k_jc, k_list);
    list(k_list, {job(0), k_end});
    ASSERT_EQ(sys_event_queue_push_by_id(queue, 0, 1, 2, 3), 0);   // the queue is full
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        ASSERT_EQ(cellSpursRunJobChain(k_jc, 0, 0, 0, 0, 0, 0, 0), 0u);
        while (spurs_jc_delivery_waits() == 0)
            std::this_thread::yield();
        ASSERT_EQ(cellSpursKickJobChain(k_jc, 0, 0, 0, 0, 0, 0, 0), 0u);
        std::atomic<bool> joined{false};
        std::thread title([&] {
            while (!joined.load())
                take_events();
        });
        EXPECT_EQ(cellSpursJoinJobChain(k_jc, 0, 0, 0, 0, 0, 0, 0), 0u);
        joined.store(true);
        title.join();
    });
    EXPECT_EQ(runs(0), 2u);
}

// Nobody drains a full queue: END and the final event are each retried for a
// second of the clock's time, nap by nap, then dropped. On the fake clock the
// naps move its time and nothing sleeps for real.
TEST_F(SpursJobChainOneSlotQueue, UndeliverableEventsGiveUpAfterASecondOfNapsOnTheFakeClock)
{
    EnvGuard env{{"JC_PARALLEL", "1"}, {"JC_NAP_US", "1000"}};
    SetUp();   // the runtime reads the switches anew
    create(k_jc, k_list);
    list(k_list, {job(0), k_end});
    ASSERT_EQ(sys_event_queue_push_by_id(queue, 0, 1, 2, 3), 0);   // the queue is full
    FakeClock clock;
    std::atomic<bool> joined{false};
    // Only a safety net: a nap that ignored the fake clock would never see
    // its deadline; this ends such a run so the checks below fail.
    std::thread net([&] {
        for (int i = 0; i < 3000 && !joined.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (!joined.load()) {
            clock.advance_ms(10000);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        ASSERT_EQ(cellSpursRunJobChain(k_jc, 0, 0, 0, 0, 0, 0, 0), 0u);
        EXPECT_EQ(cellSpursJoinJobChain(k_jc, 0, 0, 0, 0, 0, 0, 0), 0u);
    });
    joined.store(true);
    net.join();
    EXPECT_EQ(runs(0), 1u);
    EXPECT_EQ(spurs_jc_dropped_events(), 3u);   // the job's, END's and the final one
    // A second per event, 1 ms a nap.
    EXPECT_GE(clock.slept_ns(), 2000000000ull);
    EXPECT_LE(clock.slept_ns(), 2010000000ull);
    EXPECT_GE(spurs_jc_delivery_waits(), 1999u);
    EXPECT_LE(spurs_jc_delivery_waits(), 2010u);
}

TEST_F(SpursJobChain, TheRegistryAnswersItsEdges)
{
    EnvGuard env{{"JC_REG_CAP", "2"}};
    SetUp();   // the runtime reads the switch anew
    create(0x150100, k_list);
    create(0x150100, k_list);   // the same chain takes its own slot again
    create(0x150200, k_list);
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                          EXPECT_EQ(cellSpursCreateJobChain(k_spurs, 0x150300, k_list, 256, 1, 0, 1, 0), SPURS_JOB_ENOMEM);
                      }).err;
    EXPECT_NE(err.find("CreateJobChain(jc=0x00150300): registry full (2 slots, #1) -- this chain will NOT run"),
              std::string::npos)
        << err;
    EXPECT_EQ(cellSpursCreateJobChain(k_spurs, 0, k_list, 256, 1, 0, 1, 0), SPURS_JOB_ENULL);
    // Join of a chain never started, shutdown and kick of unknown chains.
    EXPECT_EQ(cellSpursJoinJobChain(0x150200, 0, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(cellSpursShutdownJobChain(0x159900, 0, 0, 0, 0, 0, 0, 0), 0u);
    err = log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(cellSpursKickJobChain(0x159900, 0, 0, 0, 0, 0, 0, 0), 0u); }).err;
    EXPECT_NE(err.find("KickJobChain(jc=0x00159900) -- UNKNOWN chain (no Create seen)"), std::string::npos);
}

TEST_F(SpursJobChain, ExceptionHandlerRecordsHaveTheirAnswers)
{
    struct row {
        uint32_t jc, handler;
        uint32_t rc;
    };
    const row rows[] = {{0, 1, 0x80410A11}, {0x150001, 1, 0x80410A10}, {0x150080, 0x1000, 0}, {0x150080, 0, 0},
                        {0x150100, 0, 0}};
    for (const row& r : rows)
        EXPECT_EQ(cellSpursJobChainSetExceptionEventHandler(r.jc, r.handler, 0, 0, 0, 0, 0, 0), r.rc) << r.jc;
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(cellSpursJobChainSetExceptionEventHandler(0x200000 + 128 * i, 1, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(cellSpursJobChainSetExceptionEventHandler(0x300000, 1, 0, 0, 0, 0, 0, 0), 0x80410A04u);
}

} // namespace
} // namespace spurs_test
