// Kernel event flags: AND/OR conditions and clear modes, blocking waits, the
// timeouts (once from the call, whatever wakes the waiter meanwhile), destroy
// while threads wait, slot hand-out, the host interfaces and the diagnostics.
#include "tests/kit/log_capture.h"
#include "tests/kit/text.h"
#include "tests/lv2/lv2_sync_fixture.h"

#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace {

// Each test runs with stderr captured, from after the base SetUp until before the base TearDown,
// so that it can check the diagnostics through stderr_so_far(). The two orders mirror each other:
// the capture starts last and ends first.
class Lv2EventFlag : public SyncTest {
protected:
    // Guest address that receives the 64-bit pattern of a wait. Tests with several waiters give
    // each its own eight bytes from here on; eight waiters reach up to 0x13040.
    static constexpr uint32_t kResult = 0x13000;

    void SetUp() override
    {
        SyncTest::SetUp();
        // The create, set and wait lines are not what these tests look at.
        ASSERT_TRUE(log_capture_start(&quiet_, LOG_CAPTURE_ERR));
    }
    void TearDown() override
    {
        // TearDown also runs when an ASSERT in SetUp failed, so the capture may not be running at
        // this point.
        if (quiet_.active)
            log_capture_stop(&quiet_);
        SyncTest::TearDown();
    }
    // Stderr written since the fixture started capturing it; capturing goes on.
    std::string stderr_so_far()
    {
        // Stopping the capture is what yields its text, so it is started again straight away. Each
        // call therefore returns only what was written since the previous call, and a call whose
        // result is ignored discards the earlier lines.
        const std::string err = log_capture_stop(&quiet_).err;
        log_capture_start(&quiet_, LOG_CAPTURE_ERR);
        return err;
    }
    // Number of threads asleep on the flag's condition variable. IDs count from 1 and slots from
    // 0, so the ID must come from a successful create. Tests poll this before they set or destroy,
    // because a waiter that had not gone to sleep yet would take a different path.
    static uint32_t sleepers(uint32_t id) { return g_sys_event_flags[id - 1].cv.waiters.load(); }

    log_capture quiet_;
};

// One wait call on a fresh flag. In mode, 0x01 asks for all bits (AND) and its absence for one of
// them (OR); 0x10 clears the requested bits and 0x20 the whole pattern. The expect field holds the
// plain code, which lv2_error() turns into the return value.
struct condition_case {
    uint64_t pattern;
    uint64_t bits;
    uint32_t mode;
    uint32_t expect;
    uint64_t after;   // pattern after the call
};

// Both the trywait and the wait test use these rows. Third row as an example: 0x7 & 0x3 is 0x3, so
// the AND holds, and clearing the requested bits leaves 0x7 & ~0x3 = 0x4. In the OR row with 0xF2
// and 0x6 the overlap 0x2 is enough, and mode 0x20 then drops the unrelated bits 0xF0 as well.
const condition_case k_conditions[] = {
    {0x1, 0x3, 0x01, LV2_EBUSY, 0x1},     // AND: one bit missing
    {0x7, 0x3, 0x01, LV2_OK, 0x7},        // AND met, no clear
    {0x7, 0x3, 0x11, LV2_OK, 0x4},        // AND met, clear the requested bits
    {0x7, 0x3, 0x21, LV2_OK, 0x0},        // AND met, clear everything
    {0x7, 0x3, 0x31, LV2_OK, 0x4},        // both clear bits: the requested ones win
    {0x3, 0x4, 0x00, LV2_EBUSY, 0x3},     // OR: none of the bits
    {0x2, 0x6, 0x00, LV2_OK, 0x2},        // OR: one of them is enough
    {0x2, 0x6, 0x10, LV2_OK, 0x0},
    {0xF2, 0x6, 0x20, LV2_OK, 0x0},
    {0x8000000000000001ull, 0x8000000000000000ull, 0x11, LV2_OK, 0x1},   // all 64 bits count
};

TEST_F(Lv2EventFlag, TrywaitAppliesTheConditionAndClearModeAndReportsThePatternBefore)
{
    for (const condition_case& c : k_conditions) {
        // Start over for each row, so that no row depends on the flag an earlier one left behind.
        reset();
        const uint32_t id = create_flag(c.pattern);
        // Marks the upper half of the result. The pattern has to be written in full even by a
        // refused trywait: if the call returned without writing, 0xDEADBEEF would still stand in
        // the high word and the comparison below would fail.
        poke_be32(kResult, 0xDEADBEEF);
        EXPECT_EQ(lv2_call(sys_event_flag_trywait, 2, {id, c.bits, c.mode, kResult}), lv2_error(c.expect))
            << std::hex << c.pattern << " " << c.bits << " " << c.mode;
        EXPECT_EQ(peek_be64(kResult), c.pattern) << "result word holds the pattern before clearing";
        EXPECT_EQ(flag_pattern(id), c.after) << std::hex << c.pattern << " " << c.bits << " " << c.mode;
    }
}

TEST_F(Lv2EventFlag, WaitAppliesTheSameConditionsWhenTheyHoldAtOnce)
{
    for (const condition_case& c : k_conditions) {
        // The rows that answer EBUSY to a trywait would block here for ever: the wait has no
        // timeout (last argument 0) and no other thread sets a bit.
        if (c.expect != LV2_OK)
            continue;
        reset();
        const uint32_t id = create_flag(c.pattern);
        EXPECT_EQ(lv2_call(sys_event_flag_wait, 2, {id, c.bits, c.mode, kResult, 0}), 0);
        EXPECT_EQ(peek_be64(kResult), c.pattern);
        EXPECT_EQ(flag_pattern(id), c.after);
    }
}

TEST_F(Lv2EventFlag, AndWaitBlocksUntilEveryBitIsSetThenClearsThem)
{
    // The pattern goes from 0x1 to 0x5 with the first set, and 0x5 & 0x3 is only 0x1, so the
    // waiter has to go back to sleep. The second set makes it 0x7, which satisfies the AND; 0x7 is
    // reported and 0x7 & ~0x3 = 0x4 remains.
    const uint32_t id = create_flag(0x1);
    GuestThread waiter(2), setter(3);
    waiter.start(sys_event_flag_wait, {id, 0x3, 0x11, kResult, 0});
    // The waiter must be asleep before the first set. Otherwise it could find 0x4 already there,
    // and the wake-up that does not satisfy it would not be exercised.
    ASSERT_TRUE(lv2_eventually([&] { return sleepers(id) == 1; }));
    EXPECT_EQ(setter.call(sys_event_flag_set, {id, 0x4}), 0);   // wakes it, does not satisfy it
    EXPECT_FALSE(waiter.wait_done(20));
    EXPECT_EQ(setter.call(sys_event_flag_set, {id, 0x2}), 0);
    ASSERT_TRUE(waiter.wait_done(5000));
    EXPECT_EQ(waiter.result(), 0);
    EXPECT_EQ(peek_be64(kResult), 0x7u);
    EXPECT_EQ(flag_pattern(id), 0x4u);
}

TEST_F(Lv2EventFlag, ClearKeepsOnlyTheGivenBitsAndGetWritesSixtyFourBits)
{
    const uint32_t id = create_flag(0xFFFFFFFF000000FFull);
    // The argument names the bits to keep, not the bits to drop: 0xFFFFFFFF000000FF & 0xF0 = 0xF0.
    // The high word has to go too, although the mask only mentions low bits.
    EXPECT_EQ(lv2_call(sys_event_flag_clear, 2, {id, 0xF0}), 0);
    EXPECT_EQ(flag_pattern(id), 0xF0u);
    // Bits in the top byte show that neither the argument nor the stored pattern is cut to 32
    // bits, and that set adds to what is there.
    EXPECT_EQ(lv2_call(sys_event_flag_set, 2, {id, 0xA000000000000000ull}), 0);
    EXPECT_EQ(flag_pattern(id), 0xA0000000000000F0ull);
    EXPECT_EQ(lv2_call(sys_event_flag_get, 2, {id, 0}), 0);   // no out-pointer: nothing written
}

TEST_F(Lv2EventFlag, MissingFlagsAnswerNoSuchObject)
{
    const uint32_t id = create_flag(0);
    ASSERT_EQ(lv2_call(sys_event_flag_destroy, 2, {id}), 0);
    // Four ways to be missing: 0 and 257 lie just outside the table of 256, id was destroyed, and
    // 200 is in range but was never created.
    for (uint32_t bad : {0u, 257u, id, 200u}) {
        EXPECT_EQ(lv2_call(sys_event_flag_set, 2, {bad, 1}), lv2_error(LV2_ESRCH)) << bad;
        EXPECT_EQ(lv2_call(sys_event_flag_clear, 2, {bad, 0}), lv2_error(LV2_ESRCH)) << bad;
        EXPECT_EQ(lv2_call(sys_event_flag_get, 2, {bad, kResult}), lv2_error(LV2_ESRCH)) << bad;
        EXPECT_EQ(lv2_call(sys_event_flag_trywait, 2, {bad, 1, 0, kResult}), lv2_error(LV2_ESRCH)) << bad;
        // This wait has no timeout, so the flag has to be checked before going to sleep; a wait
        // that slept first would hang the test.
        EXPECT_EQ(lv2_call(sys_event_flag_wait, 2, {bad, 1, 0, kResult, 0}), lv2_error(LV2_ESRCH)) << bad;
        EXPECT_EQ(lv2_call(sys_event_flag_destroy, 2, {bad}), lv2_error(LV2_ESRCH)) << bad;
    }
    const std::string err = stderr_so_far();
    EXPECT_NE(err.find("[evt] flag_wait flag=257 OUT-OF-RANGE (max=256) -> ESRCH\n"), std::string::npos) << err;
    // The destroyed flag was the first one created, hence ID 1. In range but inactive gets its own
    // message, apart from the out-of-range one above.
    EXPECT_NE(err.find("[evt] flag_wait flag=1 NOT ACTIVE -> ESRCH; r3=0x00000001 r29=0x00000000"),
              std::string::npos)
        << err;

    // PS3_EVF_OK_IF_MISSING lets a wait on a missing flag succeed with the requested bits.
    env_.set("PS3_EVF_OK_IF_MISSING", "1");
    EXPECT_EQ(lv2_call(sys_event_flag_wait, 2, {id, 0x30, 0, kResult, 0}), 0);
    EXPECT_EQ(peek_be64(kResult), 0x30u);
}

TEST_F(Lv2EventFlag, ZeroBitsCopyTheCompletionWordAndSucceedWithoutAFlag)
{
    // Source and destination hold different values so that the copy shows. The log prints the
    // source as "target" and the old destination as "cur", which means the old word is read before
    // it is overwritten.
    poke_be32(kWord, 0x11223344);
    poke_be32(kWord + 36, 0x55667788);
    // Flag 999 is outside the table, so success proves that zero bits are handled before the ID is
    // checked. The context is built by hand because this path takes its address from r29. Only the
    // low 32 bits of r29 count: the upper half is all ones, yet the address used is 0x00012000.
    ppu_context ctx = PpuContextBuilder().r(3, 999).r(4, 0).r(29, 0xFFFFFFFF00000000ull | kWord).thread(2).build();
    EXPECT_EQ(sys_event_flag_wait(&ctx), 0);
    EXPECT_EQ(peek_be32(kWord + 36), 0x11223344u);
    const std::string err = stderr_so_far();
    EXPECT_NE(err.find("[evt] SPU-completion shim: flag=999 r29=0x00012000 target=11223344 cur=55667788 -> "
                       "satisfied\n"),
              std::string::npos)
        << err;
}

struct timeout_case {
    uint64_t timeout_us;
    uint32_t mode;
};

TEST_F(Lv2EventFlag, TimedWaitsEndAfterTheirTimeoutWithTheCurrentPattern)
{
    // Bit 0x2 is absent from 0x5, so neither the AND nor the OR modes below can be met. The cases
    // cover timeouts under a millisecond, one that is not a whole number of milliseconds, and a
    // long one, each with a different mode.
    const uint32_t id = create_flag(0x5);
    GuestThread waiter(2);
    for (const timeout_case& c : {timeout_case{300, 0x01}, timeout_case{999, 0x00}, timeout_case{1500, 0x11},
                                  timeout_case{20000, 0x21}}) {
        poke_be32(kResult, 0);
        EXPECT_EQ(waiter.call(sys_event_flag_wait, {id, 0x2, c.mode, kResult, c.timeout_us}),
                  lv2_error(LV2_ETIMEDOUT))
            << c.timeout_us;
        // The lower bound is strict, since a wait must not end early. The 250 ms on top are slack
        // for a busy host.
        EXPECT_GE(waiter.elapsed_us(), c.timeout_us);
        EXPECT_LT(waiter.elapsed_us(), c.timeout_us + 250000);
        EXPECT_EQ(peek_be64(kResult), 0x5u) << "a timed-out wait writes the pattern and clears nothing";
        EXPECT_EQ(flag_pattern(id), 0x5u);
    }
}

// The timeout counts once from the call: sets that wake the waiter without
// satisfying it, more often than once per millisecond, must not start its
// timeout again. (A wait that restarted its period on every wake-up would never
// time out here.)
TEST_F(Lv2EventFlag, TimedWaitEndsOnceDespiteNonMatchingSets)
{
    for (uint64_t timeout : {1500ull, 30000ull}) {
        reset();
        const uint32_t id = create_flag(0);
        GuestThread waiter(2);
        std::atomic<bool> stop{false};
        std::atomic<uint32_t> sets{0};
        std::thread setter([&] {
            while (!stop.load()) {
                lv2_call(sys_event_flag_set, 3, {id, 0x100});
                sets.fetch_add(1);
                host_sleep_us(200);
            }
        });
        // Wait for the first set, so that the pattern is already 0x100 when the wait begins. The
        // result check at the end then holds even if no further set gets in during a short wait.
        while (sets.load() == 0)
            host_sleep_us(50);
        waiter.start(sys_event_flag_wait, {id, 0x1, 0x01, kResult, timeout});
        const bool done = waiter.wait_done(3000);
        // The setter has to be stopped and joined before the ASSERT below. A failed ASSERT returns
        // from the test, and destroying a std::thread that is still joinable ends the whole
        // process.
        stop.store(true);
        setter.join();
        ASSERT_TRUE(done) << timeout << " us: the wait restarted its timeout on wake-ups";
        EXPECT_EQ(waiter.result(), lv2_error(LV2_ETIMEDOUT));
        EXPECT_GE(waiter.elapsed_us(), timeout);
        EXPECT_LT(waiter.elapsed_us(), timeout + 250000);
        // Non-matching sets came during the wait (a loaded machine may manage only
        // a few within 1.5 ms; within 30 ms many).
        EXPECT_GT(sets.load(), timeout >= 30000 ? 3u : 0u);
        EXPECT_EQ(peek_be64(kResult), 0x100u);
    }
}

TEST_F(Lv2EventFlag, DestroyWakesEveryWaiterWithNoSuchObject)
{
    const uint32_t id = create_flag(0);
    GuestThread forever(2), timed(3), other(4);
    forever.start(sys_event_flag_wait, {id, 0x1, 0x01, kResult, 0});
    // Its own timeout is 10 seconds, so finishing in under 5 shows that the destroy released it.
    // It also has its own result address, so the two waiters do not write to the same words.
    timed.start(sys_event_flag_wait, {id, 0x1, 0x00, kResult + 8, 10000000});
    ASSERT_TRUE(lv2_eventually([&] { return sleepers(id) == 2; }));
    EXPECT_EQ(other.call(sys_event_flag_destroy, {id}), 0);
    ASSERT_TRUE(forever.wait_done(5000));
    ASSERT_TRUE(timed.wait_done(5000));
    EXPECT_EQ(forever.result(), lv2_error(LV2_ESRCH));
    EXPECT_EQ(timed.result(), lv2_error(LV2_ESRCH));
    EXPECT_LT(timed.elapsed_us(), 5000000u);
}

// A flag destroyed and created again in the same slot while a thread still
// waits: the waiter belongs to the old flag and leaves; the new one is untouched.
TEST_F(Lv2EventFlag, WaiterOfADestroyedFlagDoesNotWaitOnItsSuccessor)
{
    const uint32_t id = create_flag(0);
    GuestThread waiter(2), other(3);
    waiter.start(sys_event_flag_wait, {id, 0x1, 0x11, kResult, 0});
    ASSERT_TRUE(lv2_eventually([&] { return sleepers(id) == 1; }));
    // Destroy and create while the waiter cannot get back in: this thread holds
    // the flag's critical section (which is recursive for it) across both, so
    // the waiter wakes to find the slot active again, with a pattern that would
    // satisfy it.
    lv2_event_flag& f = g_sys_event_flags[id - 1];
    host_cs_enter(&f.cs);
    EXPECT_EQ(lv2_call(sys_event_flag_destroy, 3, {id}), 0);
    // The new flag starts at 0x1, exactly what the old waiter asks for with mode 0x11. A waiter
    // that only looked at the slot again would return success and clear the new pattern to 0.
    EXPECT_EQ(lv2_call(sys_event_flag_create, 3, {kOut + 0x40, 0, 0x1}), 0);
    // Still inside the critical section: this gives the waiter time to wake and queue up for it,
    // so that it gets in only after the slot is active again.
    host_sleep_ms(10);
    host_cs_leave(&f.cs);
    ASSERT_TRUE(waiter.wait_done(5000));
    EXPECT_EQ(waiter.result(), lv2_error(LV2_ESRCH));
    // The test means something only if create reused the slot; with another ID the old waiter
    // would never have met the new flag.
    EXPECT_EQ(peek_be32(kOut + 0x40), id);
    EXPECT_EQ(flag_pattern(id), 0x1u) << "the old waiter must not clear bits of the new flag";
}

TEST_F(Lv2EventFlag, ConcurrentCreatesGetDistinctSlotsUntilTheTableIsFull)
{
    constexpr uint32_t kThreads = 8;
    // Sized before the threads start, so each thread appends only to its own inner vector and no
    // lock is needed.
    std::vector<std::vector<uint32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // A separate output word for each thread, so that nobody reads an ID another thread
            // has just stored.
            const uint32_t out = kOut + 0x100 + t * 4;
            // Eight threads with 32 creates each make 256, exactly the size of the table, so every
            // create must succeed.
            for (uint32_t i = 0; i < LV2_EVENT_FLAG_COUNT / kThreads; ++i) {
                EXPECT_EQ(lv2_call(sys_event_flag_create, 1, {out, 0, i}), 0);
                ids[t].push_back(peek_be32(out));
            }
        });
    for (std::thread& t : threads)
        t.join();
    std::set<uint32_t> all;
    for (const auto& v : ids)
        all.insert(v.begin(), v.end());
    // A slot handed out twice would make the set smaller than 256. The set is sorted, so its last
    // element is the highest ID, which must not go past the table.
    EXPECT_EQ(all.size(), LV2_EVENT_FLAG_COUNT);
    EXPECT_EQ(*all.rbegin(), LV2_EVENT_FLAG_COUNT);
    EXPECT_EQ(sys_event_flag_create_host(kOut, 0), lv2_error(LV2_EAGAIN));
    // With one slot freed in a full table, the next create has no choice but 17.
    ASSERT_EQ(lv2_call(sys_event_flag_destroy, 1, {17}), 0);
    EXPECT_EQ(sys_event_flag_create_host(kOut, 0), 0);
    EXPECT_EQ(peek_be32(kOut), 17u);
}

TEST_F(Lv2EventFlag, HostCreateReadsTheAttributeAndLogsAPrintableName)
{
    poke_be32(kAttr, 2);
    poke_be32(kAttr + 4, 0x10000);
    // Eight name bytes with a control character and a NUL inside. The log shows the first as a dot
    // and stops at the second, so "xy" does not appear.
    poke_bytes(kAttr + 8, "ev\x01nt\0xy", 8);
    // Drops the lines written so far, because the log is compared as a whole below.
    stderr_so_far();
    ASSERT_EQ(sys_event_flag_create_host(kOut, kAttr), 0);
    const uint32_t id = peek_be32(kOut);
    const lv2_event_flag& f = g_sys_event_flags[id - 1];
    EXPECT_EQ(f.protocol, 2u);
    EXPECT_EQ(f.type, 0x10000u);
    EXPECT_EQ(f.pattern, 0u);
    EXPECT_EQ(stderr_so_far(),
              "[evt] flag_create id=" + std::to_string(id) + " name=\"ev.nt\" init=0x0 type=65536\n");
}

TEST_F(Lv2EventFlag, WakeAllSetsEveryPatternAndReleasesEveryWaiter)
{
    const uint32_t a = create_flag(0), b = create_flag(0x10);
    GuestThread wa(2), wb(3);
    wa.start(sys_event_flag_wait, {a, 0xF0F0, 0x01, kResult, 0});
    wb.start(sys_event_flag_wait, {b, 0x3, 0x11, kResult + 8, 0});
    ASSERT_TRUE(lv2_eventually([&] { return sleepers(a) == 1 && sleepers(b) == 1; }));
    // Sets all 64 bits in both flags, so any AND or OR condition holds. The first waiter's mode
    // clears nothing and leaves all ones; the second clears its 0x3 and leaves 0xFFFFFFFFFFFFFFFC.
    zarn_wake_all_event_flags();
    ASSERT_TRUE(wa.wait_done(5000));
    ASSERT_TRUE(wb.wait_done(5000));
    EXPECT_EQ(wa.result(), 0);
    EXPECT_EQ(wb.result(), 0);
    EXPECT_EQ(flag_pattern(a), ~0ull);
    EXPECT_EQ(flag_pattern(b), ~0ull & ~0x3ull);
}

TEST_F(Lv2EventFlag, ForceSwitchSatisfiesAWaitThatWouldBlock)
{
    env_.set("PS3_EVF_FORCE", "1");
    const uint32_t id = create_flag(0x1);
    // The pattern 0x1 has none of the bits 0x6, so this would block for ever without the switch.
    // The result is 0x1 | 0x6 = 0x7, and the clear mode takes 0x6 away again, which leaves 0x1.
    // The log prints the mode in decimal: 0x11 is 17.
    EXPECT_EQ(lv2_call(sys_event_flag_wait, 2, {id, 0x6, 0x11, kResult, 0}), 0);
    EXPECT_EQ(peek_be64(kResult), 0x7u);
    EXPECT_EQ(flag_pattern(id), 0x1u);
    EXPECT_NE(stderr_so_far().find("[evt] PS3_EVF_FORCE: force-satisfy flag=1 bits=0x6 mode=17\n"),
              std::string::npos);
}

TEST_F(Lv2EventFlag, OnceOnlyMessagesStopAtTheirLimits)
{
    const uint32_t id = create_flag(~0ull);
    stderr_so_far();
    // 250 rounds go past the largest limit, 200. The pattern has every bit set, so each wait is
    // met at once and no second thread is needed.
    for (int i = 0; i < 250; ++i) {
        lv2_call(sys_event_flag_set, 2, {id, 1});
        lv2_call(sys_event_flag_wait, 2, {id, 1, 0, 0, 0});
    }
    const std::string err = stderr_so_far();
    // Each message has its own limit; one that has run out does not silence the others.
    EXPECT_EQ(kit_count_of(err, "[evt] flag_set(flag=1 bits=0x1)\n"), 200u);
    EXPECT_EQ(kit_count_of(err, "[WAIT] event_flag_wait(flag=1 pat=0x1 mode=0)\n"), 30u);
    EXPECT_EQ(kit_count_of(err, "[WAIT] event_flag_wait(flag=1 bits=0x1 timeout=0)\n"), 40u);
    EXPECT_EQ(kit_count_of(err, "-> BLOCK\n"), 8u);
}

// Many waiters with different conditions and several setters (ThreadSanitizer).
TEST_F(Lv2EventFlag, WaitersWithDifferentBitsAreEachReleasedByTheirOwnBit)
{
    const uint32_t id = create_flag(0);
    constexpr uint32_t kWaiters = 8;
    std::vector<std::unique_ptr<GuestThread>> waiters;
    for (uint32_t i = 0; i < kWaiters; ++i) {
        // Guest thread IDs start at 10 to stay clear of 3 and 4, which the setters use. The
        // objects live on the heap, so a growing vector does not move a thread that is already
        // running.
        waiters.push_back(std::make_unique<GuestThread>(10 + i));
        waiters.back()->start(sys_event_flag_wait, {id, 1ull << i, 0x10, kResult + i * 8, 0});
    }
    // All eight sleep on one condition variable. If a set woke just one of them, it could be the
    // wrong one, and the waiter whose bit arrived would sleep on.
    ASSERT_TRUE(lv2_eventually([&] { return sleepers(id) == kWaiters; }));
    std::thread s1([&] {
        for (uint32_t i = 0; i < kWaiters; i += 2)
            lv2_call(sys_event_flag_set, 3, {id, 1ull << i});
    });
    // One thread sets the even bits and the other the odd ones, so sets can overlap while each bit
    // is still set exactly once.
    std::thread s2([&] {
        for (uint32_t i = 1; i < kWaiters; i += 2)
            lv2_call(sys_event_flag_set, 4, {id, 1ull << i});
    });
    s1.join();
    s2.join();
    for (uint32_t i = 0; i < kWaiters; ++i) {
        ASSERT_TRUE(waiters[i]->wait_done(5000)) << i;
        EXPECT_EQ(waiters[i]->result(), 0) << i;
        // Only the waiter's own bit is certain. Which other bits are reported with it depends on
        // how far the setters and the other waiters have got.
        EXPECT_NE(peek_be64(kResult + i * 8) & (1ull << i), 0u) << i;
    }
    EXPECT_EQ(flag_pattern(id), 0u) << "each waiter cleared its own bit";
}

} // namespace
