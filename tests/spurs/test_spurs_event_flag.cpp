// SPURS event flags: the wait slots a set satisfies, the clear rules of the
// PPU waits, automatic binding and the table's end, re-initialising under a
// sleeper, racing bindings, and the wake of a PPU waiter by an SPU's
// lock-line commit.
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spurs/spurs_event_flag.h"
#include "runtime/spurs/spurs_kernel.h"
#include "runtime/vm/vm_coherence.h"
#include "tests/kit/fake_clock.h"
#include "tests/spurs/test_spurs_ef_fixture.h"

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace spurs_ef_test;

// Wait slot 3 is filled for task 21 in every row, then the row's sets run and the slot's result,
// the remaining events, the satisfied bit and the task's signal are compared. The rows share one
// flag and one taskset, so each starts with a fresh Initialize and ends by taking the signal back.
TEST_F(SpursEventFlag, ASetSatisfiesTheWaitSlotsItsBitsMeet)
{
    struct row {
        const char* what;
        uint8_t clear_mode;
        bool and_mode;
        uint16_t pattern;
        bool taken_already;                // the slot's satisfied bit is still set
        std::vector<uint16_t> sets;
        // The result is what the slot receives, and events is what stays in the flag after the
        // last set.
        uint16_t result, events;
        bool satisfied;
    };
    // In the first row 0x0003 meets the OR pattern 0x0001, so the result is 0x0001 and clear mode
    // 0 leaves 0x0002. In the fourth, 0x0001 stays pending until 0x0002 completes the pattern
    // 0x0003, and then both bits leave. An empty AND pattern lacks no bit, so 0x0004 satisfies it,
    // yet nothing matches and nothing is cleared.
    const row rows[] = {
        {"OR slot, clear mode 0: the matched bit leaves", 0, false, 0x0001, false, {0x0003}, 0x0001, 0x0002, true},
        {"OR slot, clear mode 1: the bits stay", 1, false, 0x0001, false, {0x0003}, 0x0001, 0x0003, true},
        {"AND slot: one bit of two is not enough", 0, true, 0x0003, false, {0x0001}, 0x0000, 0x0001, false},
        {"AND slot: the second bit completes it", 0, true, 0x0003, false, {0x0001, 0x0002}, 0x0003, 0x0000, true},
        {"AND slot with an empty pattern is met by any set", 0, true, 0x0000, false, {0x0004}, 0x0000, 0x0004, true},
        {"a slot not yet taken is not satisfied again", 0, false, 0x0001, true, {0x0001}, 0x0000, 0x0001, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(init(k_flag, r.clear_mode), 0u);
        fill_wait_slot(k_flag, 3, r.pattern, r.and_mode, 21);
        // Slot 3 owns bit 0x8000 >> 3 = 0x1000. Setting it by hand stands for an earlier result
        // the task has not collected, which a new set must not overwrite.
        if (r.taken_already)
            poke_be16(k_flag + SPURS_EF_SATISFIED, 0x8000 >> 3);
        quiet([&] {
            for (uint16_t b : r.sets)
                cellSpursEventFlagSet(k_flag, b, 0, 0, 0, 0, 0, 0);
            return 0;
        });
        // Results are two bytes per slot, so slot 3 lies at offset 6.
        EXPECT_EQ(peek_be16(k_flag + SPURS_EF_RESULT + 6), r.result);
        EXPECT_EQ(peek_be16(k_flag + SPURS_EF_EVENTS), r.events);
        EXPECT_EQ(peek_be16(k_flag + SPURS_EF_SATISFIED), r.satisfied ? 0x1000 : 0);
        // In the last row the satisfied bit is there from the start, so it proves nothing about
        // the set; the missing signal shows that the slot was passed over.
        EXPECT_EQ(bit(ts, TS_SIGNALLED, 21), r.satisfied && !r.taken_already) << "the slot's task is signalled";
        // The signal bit lies in the taskset, not in the flag. Left over from the second row, it
        // would fail the third, which expects no signal.
        clear_signal(21);
    }
}

// Runs the same rows through both calls. The events are stored before the call and meet the
// pattern, so Wait returns on the test's own thread without needing a set from another one.
TEST_F(SpursEventFlag, WaitAndTryWaitAnswerTheEventsAndClearTheSatisfyingBits)
{
    struct row {
        const char* what;
        uint32_t mode;   // 1: AND
        uint16_t pattern, events;
        uint8_t clear_mode;
        uint16_t left;
    };
    // Clear mode 0 removes the event bits that the pattern names: 0x0007 without 0x0005 leaves
    // 0x0002, and 0x0003 without the 0x0002 it shares with 0x0006 leaves 0x0001.
    const row rows[] = {
        {"AND 0x0005 on 0x0007 clears the pattern", 1, 0x0005, 0x0007, 0, 0x0002},
        {"OR 0x0006 on 0x0003 clears only the matched bit", 2, 0x0006, 0x0003, 0, 0x0001},
        {"clear mode 1 leaves the bits", 1, 0x0005, 0x0007, 1, 0x0007},
        {"an empty AND pattern is met and clears nothing", 1, 0x0000, 0x0009, 0, 0x0009},
    };
    for (bool try_wait : {false, true})
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(try_wait ? "TryWait: " : "Wait: ") + r.what);
            ASSERT_EQ(init(k_flag, r.clear_mode), 0u);
            // Stored after init, because Initialize zeroes the event word.
            poke_be16(k_flag + SPURS_EF_EVENTS, r.events);
            // The pattern word is both input and output, so the previous row's answer must be
            // replaced here.
            poke_be16(k_pattern, r.pattern);
            const uint32_t rc = static_cast<uint32_t>(
                quiet([&] { return (try_wait ? cellSpursEventFlagTryWait : cellSpursEventFlagWait)(
                                k_flag, k_pattern, r.mode, 0, 0, 0, 0, 0); }));
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(peek_be16(k_pattern), r.events) << "the pattern word gets the event bits as read";
            EXPECT_EQ(peek_be16(k_flag + SPURS_EF_EVENTS), r.left);
        }
    // 0x0003 and 0x0004 share no bit, so neither AND (1) nor OR (2) is met. The second call can
    // reuse the pattern word because the first leaves it alone.
    ASSERT_EQ(init(k_flag, 0), 0u);
    poke_be16(k_flag + SPURS_EF_EVENTS, 0x0003);
    poke_be16(k_pattern, 0x0004);
    EXPECT_EQ(cellSpursEventFlagTryWait(k_flag, k_pattern, 1, 0, 0, 0, 0, 0), SPURS_EF_EBUSY);
    EXPECT_EQ(cellSpursEventFlagTryWait(k_flag, k_pattern, 2, 0, 0, 0, 0, 0), SPURS_EF_EBUSY);
    EXPECT_EQ(peek_be16(k_pattern), 0x0004u) << "an unmet TryWait changes nothing";
    EXPECT_EQ(peek_be16(k_flag + SPURS_EF_EVENTS), 0x0003u);
}

// Checks the bytes Initialize writes, then the error codes for null, unaligned and out-of-range
// addresses.
TEST_F(SpursEventFlag, ArgumentsAndTheFreshLayout)
{
    // The 0xEE fill makes a byte that Initialize skips stand out, where zeroed memory would hide
    // it.
    poke_bytes(k_flag, std::vector<uint8_t>(128, 0xEE).data(), 128);
    EXPECT_EQ(quiet([&] { return cellSpursEventFlagInitialize(ts, k_flag, 1, 2, 0, 0, 0, 0); }), 0u);
    for (uint32_t off = 0; off < 128; ++off) {
        // Direction 2 and clear mode 1 differ, so exchanging the two fields would show.
        const uint8_t want = off == SPURS_EF_DIRECTION ? 2 : off == SPURS_EF_CLEAR_MODE ? 1 : 0;
        // The bytes from the taskset offset on are left out here, as the address stored there is
        // compared as one 64-bit value below.
        if (off < SPURS_EF_TASKSET) {
            EXPECT_EQ(vm_base[k_flag + off], want) << "byte " << off;
        }
    }
    EXPECT_EQ(peek_be64(k_flag + SPURS_EF_TASKSET), ts);
    EXPECT_EQ(cellSpursEventFlagGetDirection(k_flag, k_out, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(peek_be32(k_out), 2u);
    struct row {
        const char* what;
        uint64_t rc, want;
    };
    // A 128-byte flag at this address has its first 64 bytes inside the guest space and the other
    // 64 beyond it.
    const uint32_t last = static_cast<uint32_t>(VM_GUEST_SPACE - 64);
    // The calls run in order while the array is being built; the loop afterwards only compares
    // their answers.
    const row rows[] = {
        {"Initialize, null", cellSpursEventFlagInitialize(ts, 0, 0, 0, 0, 0, 0, 0), SPURS_TASK_ENULL},
        {"Initialize, unaligned", cellSpursEventFlagInitialize(ts, k_flag + 8, 0, 0, 0, 0, 0, 0), SPURS_TASK_EALIGN},
        {"_Initialize, null", quiet([&] { return _cellSpursEventFlagInitialize(0, ts, 0, 0, 0, 0, 0, 0); }),
         SPURS_TASK_ENULL},
        {"Set, null", cellSpursEventFlagSet(0, 1, 0, 0, 0, 0, 0, 0), SPURS_TASK_ENULL},
        {"Wait, null pattern", cellSpursEventFlagWait(k_flag, 0, 1, 0, 0, 0, 0, 0), SPURS_TASK_ENULL},
        {"TryWait, null flag", cellSpursEventFlagTryWait(0, k_pattern, 1, 0, 0, 0, 0, 0), SPURS_TASK_ENULL},
        {"Clear, null", cellSpursEventFlagClear(0, 1, 0, 0, 0, 0, 0, 0), SPURS_TASK_ENULL},
        {"GetDirection, null out", cellSpursEventFlagGetDirection(k_flag, 0, 0, 0, 0, 0, 0, 0), SPURS_TASK_ENULL},
        {"Attach, null", cellSpursEventFlagAttachLv2EventQueue(0, 0, 0, 0, 0, 0, 0, 0), SPURS_TASK_ENULL},
        {"Detach, null", cellSpursEventFlagDetachLv2EventQueue(0, 0, 0, 0, 0, 0, 0, 0), SPURS_TASK_ENULL},
        // A flag whose 128 bytes pass the end of the guest space is not touched.
        {"Set past the space", cellSpursEventFlagSet(last, 1, 0, 0, 0, 0, 0, 0), SPURS_TASK_EFAULT},
        {"Wait past the space", cellSpursEventFlagWait(last, k_pattern, 1, 0, 0, 0, 0, 0), SPURS_TASK_EFAULT},
    };
    for (const row& r : rows)
        EXPECT_EQ(r.rc, r.want) << r.what;
    // A refused address must not use up one of the table's slots.
    EXPECT_EQ(spurs_ef_slots_bound_for_tests(last), 0u);
}

// Shows that a first use binds a slot by itself, that later uses of the address find the same one,
// and that a full table gives an error instead of a binding.
TEST_F(SpursEventFlag, AFlagUsedBeforeInitializeIsBoundOnceAndTheTableEndsAt64)
{
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                EXPECT_EQ(cellSpursEventFlagSet(k_flag, 1, 0, 0, 0, 0, 0, 0), 0u);
                                EXPECT_EQ(cellSpursEventFlagClear(k_flag, 1, 0, 0, 0, 0, 0, 0), 0u);
                                EXPECT_EQ(cellSpursEventFlagSet(k_flag, 2, 0, 0, 0, 0, 0, 0), 0u);
                            }).err;
    EXPECT_EQ(count_of(err, "[cellSpurs] event flag 0x00500000 used before Initialize -- sync slot auto-allocated"),
              1u)
        << err;
    // Setting 1, clearing 1 and setting 2 leaves 0x0002, so the call that did the binding also did
    // its own work.
    EXPECT_EQ(peek_be16(k_flag), 0x0002u);
    EXPECT_EQ(spurs_ef_slots_bound_for_tests(k_flag), 1u);
    quiet([&] {
        // Starts at 1 because k_flag already holds a slot; the others bound here fill the table
        // exactly.
        for (uint32_t i = 1; i < SPURS_EF_SYNC_SLOTS; ++i)
            EXPECT_EQ(cellSpursEventFlagSet(flag_at(i), 1, 0, 0, 0, 0, 0, 0), 0u);
        return 0;
    });
    const uint32_t extra = flag_at(SPURS_EF_SYNC_SLOTS);
    EXPECT_EQ(cellSpursEventFlagSet(extra, 1, 0, 0, 0, 0, 0, 0), SPURS_EF_ENOSLOT);
    // The pattern is not met on this flag, so the Wait has to answer with the error before it
    // would sleep, or the test would hang.
    poke_be16(k_pattern, 1);
    EXPECT_EQ(cellSpursEventFlagWait(extra, k_pattern, 1, 0, 0, 0, 0, 0), SPURS_EF_ENOSLOT);
    EXPECT_EQ(peek_be16(extra), 0u) << "a PPU call without a slot changes nothing";
    // Initialize reports a full table with a code and a message of its own, unlike Set and Wait.
    const std::string init_err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                     EXPECT_EQ(cellSpursEventFlagInitialize(ts, extra, 0, 0, 0, 0, 0, 0),
                                               SPURS_EF_ENOSLOT_INIT);
                                 }).err;
    EXPECT_NE(init_err.find("[cellSpurs] EventFlagInitialize: no free sync slots!"), std::string::npos) << init_err;
}

// The set needs no slot, only the PPU wake does: an SPU-side set on a flag
// past the table's end still satisfies its wait slot and signals the task.
TEST_F(SpursEventFlag, AnSpuSetWithoutASyncSlotStillReachesItsWaitingTask)
{
    // A set of no bits still binds its address, which fills the table without raising any event.
    quiet([&] {
        for (uint32_t i = 0; i < SPURS_EF_SYNC_SLOTS; ++i)
            cellSpursEventFlagSet(flag_at(i), 0, 0, 0, 0, 0, 0, 0);
        return 0;
    });
    const uint32_t extra = flag_at(SPURS_EF_SYNC_SLOTS);
    // The answer is not checked, since with the table full Initialize reports that no slot is
    // free. The set below still needs the taskset address in the flag to signal task 9.
    quiet([&] { return init(extra, 0); });
    fill_wait_slot(extra, 0, 0x0003, true, 9);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                // 0x0001 alone misses the AND pattern 0x0003. Adding 0x0006 makes
                                // 0x0007, which meets it; the slot gets 0x0003 and clear mode 0
                                // leaves 0x0004.
                                spurs_ef_set_from_spu(extra, 0x0001);
                                spurs_ef_set_from_spu(extra, 0x0006);
                            }).err;
    EXPECT_EQ(peek_be16(extra + SPURS_EF_SATISFIED), 0x8000u);
    EXPECT_EQ(peek_be16(extra + SPURS_EF_RESULT), 0x0003u);
    EXPECT_EQ(peek_be16(extra + SPURS_EF_EVENTS), 0x0004u);
    EXPECT_TRUE(bit(ts, TS_SIGNALLED, 9));
    EXPECT_EQ(count_of(err, "has no sync slot"), 1u) << "said once: " << err;
    EXPECT_EQ(spurs_ef_slots_bound_for_tests(extra), 0u);
}

// Bindings race: every address ends up in one slot, said once, however many
// threads name it first at the same moment.
TEST_F(SpursEventFlag, RacingFirstUsesBindEachAddressOnce)
{
    // The flag count must not exceed the table's size, or some sets would fail for lack of a slot.
    // The thread count sets the expected event word: eight threads with one bit each give 0x00FF.
    constexpr uint32_t k_threads = 8, k_flags = 32;
    std::atomic<uint32_t> ready{0};
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                std::vector<std::thread> threads;
                                for (uint32_t t = 0; t < k_threads; ++t)
                                    threads.emplace_back([&, t] {
                                        ready.fetch_add(1);
                                        // Spins until all threads have arrived, so that their
                                        // first uses overlap.
                                        while (ready.load() < k_threads) {
                                        }
                                        // Thread t starts at flag t and wraps round: thread 3
                                        // takes 3 to 31, then 0 to 2. All threads visit all flags,
                                        // but in the first moment they bind different ones.
                                        for (uint32_t i = 0; i < k_flags; ++i)
                                            cellSpursEventFlagSet(flag_at((i + t) % k_flags), 1u << t, 0, 0, 0, 0,
                                                                  0, 0);
                                    });
                                for (std::thread& th : threads)
                                    th.join();
                            }).err;
    for (uint32_t i = 0; i < k_flags; ++i) {
        EXPECT_EQ(spurs_ef_slots_bound_for_tests(flag_at(i)), 1u) << i;
        EXPECT_EQ(peek_be16(flag_at(i)), 0x00FFu) << "every thread's set reached the flag";
    }
    // The 256 sets may report only 32 bindings, one per flag.
    EXPECT_EQ(count_of(err, "sync slot auto-allocated"), k_flags);
}

// Re-initialising a flag keeps its sync slot: a PPU thread asleep on it
// wakes, finds the fresh flag not met, sleeps on, and the next set reaches
// it. On the fake clock no 2 ms poll ends a wait, so only wakes do.
TEST_F(SpursEventFlag, InitializeAgainUnderASleeperKeepsItsSlot)
{
    // Declared before the waiter so that it is destroyed after it: the waiter's destructor may
    // still advance this clock to release a stuck thread.
    FakeClock clock;
    ASSERT_EQ(init(k_flag, 0), 0u);
    poke_be16(k_pattern, 0x0001);
    ppu_waiter w(k_flag, k_pattern, 1, &clock);
    // Initialising before the waiter is counted would test a wait on a fresh flag, not one already
    // under way.
    ASSERT_TRUE(until_waiting(1));
    ASSERT_EQ(quiet([&] { return init(k_flag, 0); }), 0u);
    EXPECT_EQ(spurs_ef_slots_bound_for_tests(k_flag), 1u);
    EXPECT_FALSE(w.done.load()) << "the fresh flag is not met";
    quiet([&] { return cellSpursEventFlagSet(k_flag, 0x0001, 0, 0, 0, 0, 0, 0); });
    // Called without a clock, so fake time stands still during the normal wait and the set has to
    // do the waking. The clock given to the constructor moves only if that fails.
    EXPECT_TRUE(w.finish()) << "the set after the re-initialisation did not wake the sleeper";
    EXPECT_EQ(w.rc, 0u);
    EXPECT_EQ(peek_be16(k_pattern), 0x0001u);
    EXPECT_EQ(spurs_ef_timed_out_waits_for_tests(), 0u);
}

// An SPU's lock-line commit to the flag's line runs the commit hook, which
// wakes the PPU waiter: on the fake clock, with no 2 ms poll ever timing out.
TEST_F(SpursEventFlag, AnSpuCommitToTheFlagsLineWakesAPpuWaiter)
{
    // The hook is a global shared with other tests, so the old value is kept and put back at the
    // end.
    void (*const previous)(uint32_t) = g_spu_line_commit_hook;
    g_spu_line_commit_hook = spurs_commit_hook;
    FakeClock clock;
    ASSERT_EQ(init(k_flag, 1), 0u);
    poke_be16(k_pattern, 0x0030);
    {
        // The inner block ends the waiter's thread before the hook is restored, so no wait
        // outlives the hook it depends on.
        ppu_waiter w(k_flag, k_pattern, 1, &clock);
        ASSERT_TRUE(until_waiting(1));
        // This commit also runs the hook, but 0x0010 is half of the AND pattern 0x0030, so the
        // waiter has to go on waiting.
        spu_line_or(k_flag, 0x0010);
        EXPECT_FALSE(w.done.load()) << "one bit of the AND pattern";
        spu_line_or(k_flag, 0x0020);
        EXPECT_TRUE(w.finish()) << "the commit hook did not wake the waiter";
        EXPECT_EQ(w.rc, 0u);
    }
    // Clear mode 1 and two ORed commits leave 0x0010 | 0x0020 in the flag, which is the value the
    // wait hands back.
    EXPECT_EQ(peek_be16(k_pattern), 0x0030u);
    EXPECT_EQ(spurs_ef_timed_out_waits_for_tests(), 0u) << "woken, not polled";
    EXPECT_EQ(spurs_ef_ppu_waiters(), 0);
    g_spu_line_commit_hook = previous;
}

// Without a wake (a plain guest store), the 2 ms poll finds the bits: the
// time is the clock module's.
TEST_F(SpursEventFlag, AStoreWithoutAWakeIsFoundByThePoll)
{
    FakeClock clock;
    ASSERT_EQ(init(k_flag, 1), 0u);
    poke_be16(k_pattern, 0x0001);
    // No release clock is needed here, because finish is given the clock directly.
    ppu_waiter w(k_flag, k_pattern, 2);
    // Time moves 1 ms per check until one wait has timed out. That proves the waiter was polling
    // an unmet flag before the store; otherwise it might find the bit on its first look.
    ASSERT_TRUE(within_seconds([&] {
        clock.advance_ms(1);
        return spurs_ef_timed_out_waits_for_tests() >= 1;
    })) << "the waiter polls while the flag is not met";
    // Writes the bytes straight into guest memory. No runtime call is made, so nothing wakes the
    // waiter.
    poke_be16(k_flag, 0x0001);
    // Passing the clock keeps fake time moving, without which the next poll would never come due.
    EXPECT_TRUE(w.finish(&clock));
    EXPECT_EQ(w.rc, 0u);
    EXPECT_EQ(peek_be16(k_pattern), 0x0001u);
}

// A signal reaches the taskset directly, with no event flag involved. A null taskset is also
// answered with 0, and Attach and Detach succeed on a flag without a queue being given.
TEST_F(SpursEventFlag, SendSignalAndTheCallsThatOnlyLog)
{
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                EXPECT_EQ(_cellSpursSendSignal(ts, 12, 0, 0, 0, 0, 0, 0), 0u);
                                EXPECT_EQ(_cellSpursSendSignal(0, 13, 0, 0, 0, 0, 0, 0), 0u);
                                EXPECT_EQ(cellSpursEventFlagAttachLv2EventQueue(k_flag, 0, 0, 0, 0, 0, 0, 0), 0u);
                                EXPECT_EQ(cellSpursEventFlagDetachLv2EventQueue(k_flag, 0, 0, 0, 0, 0, 0, 0), 0u);
                            }).err;
    // Signals are stored from the top bit of each byte down, so task 12 is bit 0x08 of the second
    // byte.
    EXPECT_TRUE(bit(ts, TS_SIGNALLED, 12));
    for (const char* line : {"[cellSpurs] _SendSignal(taskset=0x00200000 id=12)",
                             "[cellSpurs] EventFlagAttachLv2EventQueue()", "[cellSpurs] EventFlagDetachLv2EventQueue()"})
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
}

} // namespace
