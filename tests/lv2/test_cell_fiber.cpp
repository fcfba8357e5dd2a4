// cellFiber: schedulers and fibers run by the run call on one thread, with
// signals, yields, joins and exits, the choice rule, and every import's result
// codes. Guest entries are host functions registered as translated code; they
// call the handlers the way guest code reaches them. Each run call is made on a
// runner thread of its own with a bounded wait, so that a lost wake-up fails
// the test instead of hanging the suite.
#include "runtime/host/host_clock.h"
#include "runtime/host/host_thread.h"
#include "runtime/lv2/sysprx/cell_fiber.h"
#include "runtime/ppu/ppu_guest_call.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_run.h"
#include "runtime/vm/vm_coherence.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Scheduler and fiber objects sit on 128-byte boundaries because the handlers insist on it: kSched
// + 0x40 is refused with CELL_FIBER_ERROR_ALIGN in the result table.
constexpr uint32_t kSched = 0x00040000;
constexpr uint32_t kSched2 = 0x00040080;
constexpr uint32_t kFibers = 0x00041000;   // fiber objects, 128 bytes apart
constexpr uint32_t kOpds = 0x00030000;     // entry descriptors, 16 bytes apart
constexpr uint32_t kCode = 0x00050000;     // code addresses, 4 bytes apart
constexpr uint32_t kOut = 0x00032000;      // out words, 16 bytes apart
constexpr uint32_t kAttr = 0x00033000;
constexpr uint32_t kStacks = 0x00100000;   // guest stacks, 64 KiB each
constexpr uint32_t kStackSize = 0x10000;

using handler = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// Returns all 64 bits of the answer, so a comparison with 0 or an error code also fails on stray
// bits in the high word.
uint64_t call(handler fn, uint64_t r3 = 0, uint64_t r4 = 0, uint64_t r5 = 0, uint64_t r6 = 0, uint64_t r7 = 0,
              uint64_t r8 = 0, uint64_t r9 = 0, uint64_t r10 = 0)
{
    return fn(r3, r4, r5, r6, r7, r8, r9, r10);
}

// The inverse of self_index(): fiber 2 has its object at 0x00041100.
constexpr uint32_t fiber(uint32_t i)
{
    return kFibers + 128 * i;
}

// What the fibers did, in order: fiber index * 100 + step.
std::mutex s_log_lock;
std::vector<int> s_log;

// Locked because fibers add entries under the run call while the test thread may be reading the
// log.
void note(int v)
{
    std::lock_guard<std::mutex> g(s_log_lock);
    s_log.push_back(v);
}
// Hands out a copy, so the caller can compare it without the lock while fibers go on logging.
std::vector<int> log_copy()
{
    std::lock_guard<std::mutex> g(s_log_lock);
    return s_log;
}

// Works back from the object's address: (0x00041100 - 0x00041000) / 128 = 2. Valid only inside a
// fiber, because the self import answers 0 elsewhere.
int self_index()
{
    return static_cast<int>((call(cellFiberPpuSelf) - kFibers) / 128);
}

// The guest entries. Their argument (r3) says what to do beside their index.
enum entry_kind : uint32_t {
    ENTRY_LOG_RETURN,    // logs, returns with r3 = 0x100000000 | (index + 1000)
    ENTRY_YIELD_TWICE,   // logs, yields, logs, yields, logs
    ENTRY_PING,          // arg high word: peer index; sends, waits, N times
    ENTRY_PONG,          // waits, sends, N times
    ENTRY_WAIT_ONCE,     // waits for a signal, logs
    ENTRY_JOIN,          // joins the fiber in the arg's high word, logs its status
    ENTRY_EXIT_CALL,     // logs, exits with status 7 by the exit import
    ENTRY_RUN_OTHER,     // runs scheduler 2, then its own; logs both answers
    ENTRY_REGISTERS,     // records its registers and the thread's active context
    ENTRY_COUNT
};

// Shared by the ping and pong entries, whose waits and signals must match in number; with unequal
// counts one of them would sleep for good.
constexpr int kRounds = 50;

struct seen_registers {
    uint64_t r1, r3, r13, tid;
    bool active_is_own;
};
// One record for all fibers, so the last one to run leaves its values. The tests read it after
// finish() has joined the runner, which makes the plain variable visible to them.
seen_registers s_seen;

// One host function serves every fiber and picks its behaviour from the argument: the low word is
// the kind, the high word the peer's index. ENTRY_JOIN | (4ull << 32) arrives as
// 0x0000000400000005, kind 5 with peer 4. Cases that break end with status 0, while those that
// return have set r3 themselves.
void guest_entry(ppu_context* ctx)
{
    const uint32_t kind = static_cast<uint32_t>(ctx->gpr[3]);
    const uint32_t peer = static_cast<uint32_t>(ctx->gpr[3] >> 32);
    const int me = self_index();
    switch (kind) {
    case ENTRY_LOG_RETURN:
        note(me * 100);
        // Bit 32 is set on purpose: a joiner must receive only the low word, so fiber 4 returns
        // 0x1000003EC and is joined with 1004.
        ctx->gpr[3] = 0x100000000ull | static_cast<uint32_t>(me + 1000);
        return;
    case ENTRY_YIELD_TWICE:
        for (int step = 0; step < 3; ++step) {
            note(me * 100 + step);
            if (step < 2) {
                EXPECT_EQ(call(cellFiberPpuYield), 0u);
            }
        }
        break;
    case ENTRY_PING:
        // Ping signals first and then waits, the opposite of pong. If both began by waiting,
        // neither would ever be woken.
        for (int i = 0; i < kRounds; ++i) {
            note(me * 100);
            EXPECT_EQ(call(cellFiberPpuSendSignal, fiber(peer)), 0u);
            EXPECT_EQ(call(cellFiberPpuWaitSignal), 0u);
        }
        break;
    case ENTRY_PONG:
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_EQ(call(cellFiberPpuWaitSignal), 0u);
            note(me * 100);
            EXPECT_EQ(call(cellFiberPpuSendSignal, fiber(peer)), 0u);
        }
        break;
    case ENTRY_WAIT_ONCE:
        EXPECT_EQ(call(cellFiberPpuWaitSignal), 0u);
        note(me * 100);
        break;
    case ENTRY_JOIN: {
        // Each joiner has its own status word, so several joins in one run do not overwrite each
        // other; fiber 3 uses 0x00032030.
        const uint32_t out = kOut + 16 * me;
        // Must be refused at once, since a fiber waiting for its own exit would never wake.
        EXPECT_EQ(call(cellFiberPpuJoinFiber, fiber(me)), CELL_FIBER_ERROR_INVAL) << "joining itself";
        EXPECT_EQ(call(cellFiberPpuJoinFiber, fiber(peer), out), 0u);
        note(me * 100 + 1);
        break;
    }
    case ENTRY_EXIT_CALL:
        note(me * 100);
        // This call ends the fiber, so the line after it is reached only if the import wrongly
        // comes back.
        call(cellFiberPpuExit, 7);
        ADD_FAILURE() << "the exit import returned";
        break;
    case ENTRY_RUN_OTHER:
        // The answers are cut to their low byte to fit the log, and the test compares them with
        // the low byte of the busy code. The third call tries to finalize the scheduler that is
        // running this very fiber.
        note(static_cast<int>(call(cellFiberPpuRunFibers, kSched2) & 0xFF));
        note(static_cast<int>(call(cellFiberPpuRunFibers, kSched) & 0xFF));
        note(static_cast<int>(call(cellFiberPpuFinalizeScheduler, kSched) & 0xFF));
        break;
    case ENTRY_REGISTERS:
        // The pointer comparison has to be made here, while the fiber is running, because the
        // active context changes once control leaves it.
        s_seen = {ctx->gpr[1], ctx->gpr[3], ctx->gpr[13], ctx->tid, g_active_ctx == ctx};
        // The high word is all ones, so the status 0x42 seen by the joiner proves that only the
        // low word is kept.
        ctx->gpr[3] = 0xFFFFFFFF00000042ull;
        return;
    default:
        ADD_FAILURE() << "unknown entry " << kind;
    }
    ctx->gpr[3] = 0;
}

constexpr uint32_t kEntryOpd = kOpds;

class CellFiberTest : public GuestMemoryTest {
protected:
    // The base class goes first because the descriptor is written into guest memory. Two links
    // lead a fiber to its code: the descriptor at kEntryOpd names kCode, and the registration ties
    // kCode to guest_entry. The trampoline is a process-wide pointer, so its old value is kept for
    // TearDown(). The log is emptied because it outlives each test.
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        saved_trampoline_ = g_ppu_thread_entry_trampoline;
        g_ppu_thread_entry_trampoline = ppu_thread_entry_trampoline;
        ppu_register_function(kCode, guest_entry);
        poke_be32(kEntryOpd, kCode);
        poke_be32(kEntryOpd + 4, 0);
        std::lock_guard<std::mutex> g(s_log_lock);
        s_log.clear();
    }
    void TearDown() override
    {
        g_ppu_thread_entry_trampoline = saved_trampoline_;
        GuestMemoryTest::TearDown();
    }

    // The index selects the stack as well as the object: fiber 1 gets 0x00110000 up to 0x00120000.
    // Live fibers therefore need different indexes, or they would run on the same stack.
    static uint64_t create(uint32_t sched, uint32_t index, uint32_t priority, uint64_t arg)
    {
        return call(cellFiberPpuCreateFiber, sched, fiber(index), kEntryOpd, arg, priority,
                    kStacks + index * kStackSize, kStackSize, 0);
    }

    // A run call on a thread of its own.
    struct runner {
        // The thread works on this object through a pointer, so the object must stay in place
        // until finish() has joined it.
        host_thread* thread = nullptr;
        uint32_t sched = 0;
        // Starts as all ones, so an answer that was never stored is not taken for success.
        std::atomic<uint64_t> result{~0ull};
    };
    static void runner_main(void* arg)
    {
        auto* r = static_cast<runner*>(arg);
        r->result.store(call(cellFiberPpuRunFibers, r->sched));
    }
    static void start(runner& r, uint32_t sched)
    {
        r.sched = sched;
        host_thread_options opt;
        opt.name = "fiber runner";
        r.thread = host_thread_create(runner_main, &r, opt);
        ASSERT_NE(r.thread, nullptr);
    }
    // The run call's answer; a runner that does not finish within 20 s has lost
    // a wake-up, and the process ends (its fibers cannot be released under it).
    static uint64_t finish(runner& r)
    {
        // The limit is in microseconds. Returning after a timeout would leave the thread using a
        // runner and guest memory that the test is about to give up.
        if (!host_thread_join(r.thread, 20'000'000)) {
            ADD_FAILURE() << "the run call did not return";
            std::fprintf(stderr, "cellFiber runner stuck: ending the test process\n");
            // _Exit() does not flush the standard streams, so without this the failure message
            // could be lost.
            std::fflush(nullptr);
            std::_Exit(1);
        }
        host_thread_close(r.thread);
        // Read after the join, when the runner thread has stored its answer.
        return r.result.load();
    }
    static uint64_t run(uint32_t sched)
    {
        runner r;
        start(r, sched);
        return finish(r);
    }

private:
    void (*saved_trampoline_)(ppu_context*) = nullptr;
};

TEST_F(CellFiberTest, PingPongBySignalsAlternates)
{
    ASSERT_EQ(call(cellFiberPpuInitializeScheduler, kSched), 0u);
    // The two fibers name each other as peers. Their equal priority leaves the turn-taking to the
    // signals and the creation order.
    ASSERT_EQ(create(kSched, 1, 0, ENTRY_PING | (2ull << 32)), 0u);
    ASSERT_EQ(create(kSched, 2, 0, ENTRY_PONG | (1ull << 32)), 0u);
    EXPECT_EQ(run(kSched), 0u);
    const std::vector<int> log = log_copy();
    // Each fiber logs once per round, so 50 rounds give 100 entries, with ping at the even places
    // and pong at the odd ones.
    ASSERT_EQ(log.size(), 2u * kRounds);
    for (size_t i = 0; i < log.size(); ++i)
        ASSERT_EQ(log[i], i % 2 ? 200 : 100) << i;
    EXPECT_EQ(call(cellFiberPpuFinalizeScheduler, kSched), 0u);
}

TEST_F(CellFiberTest, LowerPriorityValuesRunFirstAndYieldGoesToTheBackOfItsPriority)
{
    ASSERT_EQ(call(cellFiberPpuInitializeScheduler, kSched), 0u);
    ASSERT_EQ(create(kSched, 1, 1, ENTRY_YIELD_TWICE), 0u);
    ASSERT_EQ(create(kSched, 2, 0, ENTRY_YIELD_TWICE), 0u);
    ASSERT_EQ(create(kSched, 3, 0, ENTRY_YIELD_TWICE), 0u);
    EXPECT_EQ(run(kSched), 0u);
    // Fibers 2 and 3 share priority 0 and swap at each yield, giving 200, 300, 201, 301, 202, 302.
    // Fiber 1 has priority 1 and starts only when both are done; its own yields then come straight
    // back to it, as nothing else is ready.
    EXPECT_EQ(log_copy(), (std::vector<int>{200, 300, 201, 301, 202, 302, 100, 101, 102}));
}

TEST_F(CellFiberTest, JoinsGetTheExitStatusOfAReturnAndOfTheExitImport)
{
    ASSERT_EQ(call(cellFiberPpuInitializeScheduler, kSched), 0u);
    // Fiber 1 joins 2 before 2 has run; 2 ends by the exit import. Fiber 3 joins
    // 4, which ends by returning; 5 joins 4 after it has exited.
    ASSERT_EQ(create(kSched, 1, 0, ENTRY_JOIN | (2ull << 32)), 0u);
    ASSERT_EQ(create(kSched, 2, 1, ENTRY_EXIT_CALL), 0u);
    ASSERT_EQ(create(kSched, 3, 0, ENTRY_JOIN | (4ull << 32)), 0u);
    ASSERT_EQ(create(kSched, 4, 1, ENTRY_LOG_RETURN), 0u);
    ASSERT_EQ(create(kSched, 5, 2, ENTRY_JOIN | (4ull << 32)), 0u);
    EXPECT_EQ(run(kSched), 0u);
    // Fibers 1 and 3 go first and fall asleep in their joins. Fiber 2 logs 200 and exits, which
    // wakes fiber 1; at priority 0 that one logs 101 before fiber 4 gets its turn. Fiber 4 logs
    // 400 and wakes fiber 3 for 301. Fiber 5, at priority 2, comes last and joins a fiber that is
    // already gone.
    EXPECT_EQ(log_copy(), (std::vector<int>{200, 101, 400, 301, 501}));
    // Fiber 2 passed 7 to the exit import; the other two joiners get 1004, the index 4 plus 1000
    // that fiber 4 returned.
    EXPECT_EQ(peek_be32(kOut + 16 * 1), 7u);
    EXPECT_EQ(peek_be32(kOut + 16 * 3), 1004u);
    EXPECT_EQ(peek_be32(kOut + 16 * 5), 1004u);
    // The records stay until the scheduler goes, so later joins still find them.
    EXPECT_EQ(call(cellFiberPpuJoinFiber, fiber(2), kOut), 0u);
    EXPECT_EQ(peek_be32(kOut), 7u);
    // A status address of 0 is allowed: the join succeeds and the status is dropped.
    EXPECT_EQ(call(cellFiberPpuJoinFiber, fiber(4), 0), 0u);
    EXPECT_EQ(call(cellFiberPpuFinalizeScheduler, kSched), 0u);
    // Finalizing removed the records together with the scheduler, so the same object is now
    // unknown.
    EXPECT_EQ(call(cellFiberPpuJoinFiber, fiber(4), kOut), CELL_FIBER_ERROR_INVAL);
}

TEST_F(CellFiberTest, AFiberThatExitsWakesAPlainThreadJoiningIt)
{
    ASSERT_EQ(call(cellFiberPpuInitializeScheduler, kSched), 0u);
    ASSERT_EQ(create(kSched, 1, 0, ENTRY_WAIT_ONCE), 0u);
    runner r;
    start(r, kSched);
    // Like runner, this is shared with its thread by pointer, and the join further down comes
    // before it goes out of scope.
    struct join_call {
        host_thread* thread;
        std::atomic<uint64_t> result{~0ull};
    } j{};
    host_thread_options opt;
    j.thread = host_thread_create(
        [](void* a) {
            static_cast<join_call*>(a)->result.store(call(cellFiberPpuJoinFiber, fiber(1), kOut + 0x100));
        },
        &j, opt);
    ASSERT_NE(j.thread, nullptr);
    // Waits 50 ms for a thread that must not finish. The joiner is a plain host thread, so it has
    // to block on its own and not hand control to another fiber.
    EXPECT_FALSE(host_thread_join(j.thread, 50'000)) << "the joiner sleeps while the fiber waits";
    // Correct even if the fiber has not reached its wait yet, since an early signal is kept for
    // it.
    EXPECT_EQ(call(cellFiberPpuSendSignal, fiber(1)), 0u);
    ASSERT_TRUE(host_thread_join(j.thread, 20'000'000));
    host_thread_close(j.thread);
    EXPECT_EQ(j.result.load(), 0u);
    EXPECT_EQ(peek_be32(kOut + 0x100), 0u);
    EXPECT_EQ(finish(r), 0u);
}

TEST_F(CellFiberTest, TheRunnerSleepsWhileAFiberWaitsForASignalFromAnotherThread)
{
    ASSERT_EQ(call(cellFiberPpuInitializeScheduler, kSched), 0u);
    ASSERT_EQ(create(kSched, 1, 0, ENTRY_WAIT_ONCE), 0u);
    // Both have a lower priority than fiber 1, so they get to run only once it is asleep.
    ASSERT_EQ(create(kSched, 2, 1, ENTRY_LOG_RETURN), 0u);
    ASSERT_EQ(create(kSched, 3, 1, ENTRY_LOG_RETURN), 0u);
    runner r;
    start(r, kSched);
    // Polls with a deadline, so that fibers which never run end in a failed check and not in an
    // endless loop.
    const uint64_t until = host_clock_ms() + 20'000;
    while (log_copy().size() < 2 && host_clock_ms() < until)
        host_sleep_ms(1);
    // Fiber 1 is first by priority, so these two entries also prove that it has reached its wait.
    // The checks that follow depend on that.
    ASSERT_EQ(log_copy(), (std::vector<int>{200, 300}));
    EXPECT_FALSE(host_thread_join(r.thread, 50'000)) << "one fiber is still waiting";
    EXPECT_EQ(call(cellFiberPpuFinalizeScheduler, kSched), CELL_FIBER_ERROR_BUSY) << "running";
    // Filled with a marker first, so that the 0 read back must have been written by the signal
    // call.
    poke_be32(kOut, 0xDEADBEEF);
    EXPECT_EQ(call(cellFiberPpuSendSignal, fiber(1), kOut), 0u);
    EXPECT_EQ(peek_be32(kOut), 0u) << "the count word";
    EXPECT_EQ(finish(r), 0u);
    EXPECT_EQ(log_copy(), (std::vector<int>{200, 300, 100}));
}

TEST_F(CellFiberTest, ASignalSentBeforeTheWaitIsKeptForIt)
{
    ASSERT_EQ(call(cellFiberPpuInitializeScheduler, kSched), 0u);
    ASSERT_EQ(create(kSched, 1, 0, ENTRY_WAIT_ONCE), 0u);
    // The fiber can be signalled from its creation on, before any run call. If the signal were
    // lost, the fiber would sleep for good and finish() would end the process.
    EXPECT_EQ(call(cellFiberPpuSendSignal, fiber(1), 0), 0u);
    EXPECT_EQ(run(kSched), 0u);
    EXPECT_EQ(log_copy(), (std::vector<int>{100}));
    EXPECT_EQ(call(cellFiberPpuSendSignal, fiber(1)), 0u) << "an exited fiber takes no signal, without error";
}

TEST_F(CellFiberTest, FinalizingASchedulerWithUnfinishedFibersAnswersBusy)
{
    ASSERT_EQ(call(cellFiberPpuInitializeScheduler, kSched), 0u);
    ASSERT_EQ(create(kSched, 1, 0, ENTRY_LOG_RETURN), 0u);
    // A fiber that has been created but never run already counts as unfinished.
    EXPECT_EQ(call(cellFiberPpuFinalizeScheduler, kSched), CELL_FIBER_ERROR_BUSY);
    EXPECT_EQ(run(kSched), 0u);
    EXPECT_EQ(log_copy(), (std::vector<int>{100}));
    EXPECT_EQ(call(cellFiberPpuFinalizeScheduler, kSched), 0u);
    EXPECT_EQ(call(cellFiberPpuFinalizeScheduler, kSched), CELL_FIBER_ERROR_INVAL);
    // Both objects may be registered again.
    ASSERT_EQ(call(cellFiberPpuInitializeScheduler, kSched), 0u);
    // Creating fiber 1 again works only because its old record went with the scheduler; while a
    // record exists the answer is busy.
    EXPECT_EQ(create(kSched, 1, 0, ENTRY_LOG_RETURN), 0u);
    EXPECT_EQ(run(kSched), 0u);
}

TEST_F(CellFiberTest, ARunCallFromAFiberAnswersBusyAndRunsNoOtherSchedulersFibers)
{
    ASSERT_EQ(call(cellFiberPpuInitializeScheduler, kSched), 0u);
    ASSERT_EQ(call(cellFiberPpuInitializeScheduler, kSched2), 0u);
    // Ready to run under the second scheduler, so a nested run call that went ahead would leave
    // 200 in the log.
    ASSERT_EQ(create(kSched2, 2, 0, ENTRY_LOG_RETURN), 0u);
    ASSERT_EQ(create(kSched, 1, 0, ENTRY_RUN_OTHER), 0u);
    EXPECT_EQ(run(kSched), 0u);
    constexpr int busy = CELL_FIBER_ERROR_BUSY & 0xFF;
    EXPECT_EQ(log_copy(), (std::vector<int>{busy, busy, busy})) << "fiber 2 must not have run";
    // The refused nested call must have left the second scheduler usable, with its fiber still
    // waiting to run.
    EXPECT_EQ(run(kSched2), 0u);
    EXPECT_EQ(log_copy(), (std::vector<int>{busy, busy, busy, 200}));
}

TEST_F(CellFiberTest, AFiberStartsOnItsOwnStackWithItsArgumentAndTheCreatorsThread)
{
    ASSERT_EQ(call(cellFiberPpuInitializeScheduler, kSched), 0u);
    // A new fiber takes r13 and the thread ID from the context that is active when it is created.
    // This one carries recognisable values and is made active just around the creation calls.
    ppu_context creator = PpuContextBuilder().r(13, 0x10F17000).thread(0x01000123).build();
    ppu_context* saved = g_active_ctx;
    g_active_ctx = &creator;
    // An odd stack end: r1 is its 16-byte floor less 256.
    ASSERT_EQ(call(cellFiberPpuCreateFiber, kSched, fiber(1), kEntryOpd, ENTRY_REGISTERS, 0, kStacks, 0x1009, 0), 0u);
    // Put back before fiber 2 is created, so that fiber takes nothing from the creator and must
    // report CELL_FIBER_NO_THREAD_ID.
    g_active_ctx = saved;
    ASSERT_EQ(call(cellFiberPpuCreateFiber, kSched, fiber(2), kEntryOpd, ENTRY_REGISTERS | (9ull << 32), 0,
                   kStacks + 0x10000, 0x400, 0),
              0u);
    EXPECT_EQ(run(kSched), 0u);   // fiber 2 (created last, same priority) runs last
    // The stack ends at 0x00110400, already a multiple of 16, so r1 is 0x00110300.
    EXPECT_EQ(s_seen.r1, kStacks + 0x10000 + 0x400 - 256);
    EXPECT_EQ(s_seen.r3, ENTRY_REGISTERS | (9ull << 32));
    EXPECT_EQ(s_seen.tid, CELL_FIBER_NO_THREAD_ID) << "created without an active context";
    EXPECT_TRUE(s_seen.active_is_own);
    EXPECT_EQ(call(cellFiberPpuJoinFiber, fiber(2), kOut), 0u);
    EXPECT_EQ(peek_be32(kOut), 0x42u) << "the low word of r3";

    // Fiber 2 overwrote what fiber 1 recorded. Registering the scheduler afresh lets fiber 1 be
    // created and run alone, so its own values can be checked.
    ASSERT_EQ(call(cellFiberPpuFinalizeScheduler, kSched), 0u);
    ASSERT_EQ(call(cellFiberPpuInitializeScheduler, kSched), 0u);
    g_active_ctx = &creator;
    ASSERT_EQ(call(cellFiberPpuCreateFiber, kSched, fiber(1), kEntryOpd, ENTRY_REGISTERS, 0, kStacks, 0x1009, 0), 0u);
    g_active_ctx = saved;
    EXPECT_EQ(run(kSched), 0u);
    // The end 0x00101009 rounds down to 0x00101000, and 256 less gives 0x00100F00.
    EXPECT_EQ(s_seen.r1, ((kStacks + 0x1009) & ~15u) - 256);
    EXPECT_EQ(s_seen.r13, 0x10F17000u);
    EXPECT_EQ(s_seen.tid, 0x01000123u);
}

// One call per row with the registers it needs; the eighth argument stays 0. The expected value is
// 64 bits wide, so stray high bits fail the row.
struct result_case {
    const char* what;
    handler fn;
    uint64_t r3, r4, r5, r6, r7, r8, r9;
    uint64_t expected;
};

TEST_F(CellFiberTest, ResultCodes)
{
    // The rows rely on this state: kSched is registered with fiber 1 unfinished, while kSched2 and
    // fiber(2) are never registered and serve as the unknown objects.
    ASSERT_EQ(call(cellFiberPpuInitializeScheduler, kSched), 0u);
    ASSERT_EQ(create(kSched, 1, 0, ENTRY_LOG_RETURN), 0u);
    const uint64_t E = kEntryOpd, S = kStacks, Z = kStackSize;
    // Rows with two faults fix the order of the checks: nulls before alignment, alignment before
    // stack size. The stack of 1023 bytes is one short of the 0x400 accepted in the stack test,
    // and 0xFFFFF000 + 0x2000 runs past the 32-bit space. The last row does signal fiber 1, which
    // has no effect on its run because that entry never waits.
    const result_case cases[] = {
        {"initialize", _cellFiberPpuInitialize, 0, 0, 0, 0, 0, 0, 0, 0},
        {"scheduler attribute at 0", _cellFiberPpuSchedulerAttributeInitialize, 0, 0, 0, 0, 0, 0, 0,
         CELL_FIBER_ERROR_NULL_POINTER},
        {"fiber attribute at 0", _cellFiberPpuAttributeInitialize, 0, 0, 0, 0, 0, 0, 0, CELL_FIBER_ERROR_NULL_POINTER},
        {"attribute past the space", _cellFiberPpuAttributeInitialize, 0xFFFFFF80, 0, 0, 0, 0, 0, 0,
         CELL_FIBER_ERROR_INVAL},
        {"scheduler at 0", cellFiberPpuInitializeScheduler, 0, 0, 0, 0, 0, 0, 0, CELL_FIBER_ERROR_NULL_POINTER},
        {"scheduler at ...40", cellFiberPpuInitializeScheduler, kSched + 0x40, 0, 0, 0, 0, 0, 0,
         CELL_FIBER_ERROR_ALIGN},
        {"scheduler twice", cellFiberPpuInitializeScheduler, kSched, 0, 0, 0, 0, 0, 0, CELL_FIBER_ERROR_BUSY},
        {"finalize 0", cellFiberPpuFinalizeScheduler, 0, 0, 0, 0, 0, 0, 0, CELL_FIBER_ERROR_NULL_POINTER},
        {"finalize unknown", cellFiberPpuFinalizeScheduler, kSched2, 0, 0, 0, 0, 0, 0, CELL_FIBER_ERROR_INVAL},
        {"create: scheduler 0", cellFiberPpuCreateFiber, 0, fiber(2), E, 0, 0, S, Z, CELL_FIBER_ERROR_NULL_POINTER},
        {"create: fiber 0", cellFiberPpuCreateFiber, kSched, 0, E, 0, 0, S, Z, CELL_FIBER_ERROR_NULL_POINTER},
        {"create: entry 0", cellFiberPpuCreateFiber, kSched, fiber(2), 0, 0, 0, S, Z, CELL_FIBER_ERROR_NULL_POINTER},
        {"create: stack 0", cellFiberPpuCreateFiber, kSched, fiber(2), E, 0, 0, 0, Z, CELL_FIBER_ERROR_NULL_POINTER},
        {"create: nulls before alignment", cellFiberPpuCreateFiber, kSched, fiber(2) + 0x40, E, 0, 0, 0, 0,
         CELL_FIBER_ERROR_NULL_POINTER},
        {"create: fiber at ...40", cellFiberPpuCreateFiber, kSched, fiber(2) + 0x40, E, 0, 0, S, Z,
         CELL_FIBER_ERROR_ALIGN},
        {"create: alignment before stack size", cellFiberPpuCreateFiber, kSched, fiber(2) + 0x40, E, 0, 0, S, 1,
         CELL_FIBER_ERROR_ALIGN},
        {"create: stack of 1023", cellFiberPpuCreateFiber, kSched, fiber(2), E, 0, 0, S, 1023, CELL_FIBER_ERROR_INVAL},
        {"create: stack past the space", cellFiberPpuCreateFiber, kSched, fiber(2), E, 0, 0, 0xFFFFF000, 0x2000,
         CELL_FIBER_ERROR_INVAL},
        {"create: unknown scheduler", cellFiberPpuCreateFiber, kSched2, fiber(2), E, 0, 0, S, Z,
         CELL_FIBER_ERROR_INVAL},
        {"create: fiber exists", cellFiberPpuCreateFiber, kSched, fiber(1), E, 0, 0, S, Z, CELL_FIBER_ERROR_BUSY},
        {"run 0", cellFiberPpuRunFibers, 0, 0, 0, 0, 0, 0, 0, CELL_FIBER_ERROR_NULL_POINTER},
        {"run unknown", cellFiberPpuRunFibers, kSched2, 0, 0, 0, 0, 0, 0, CELL_FIBER_ERROR_INVAL},
        {"wait outside a fiber", cellFiberPpuWaitSignal, 0, 0, 0, 0, 0, 0, 0, CELL_FIBER_ERROR_PERM},
        {"yield outside a fiber", cellFiberPpuYield, 0, 0, 0, 0, 0, 0, 0, CELL_FIBER_ERROR_PERM},
        {"exit outside a fiber", cellFiberPpuExit, 5, 0, 0, 0, 0, 0, 0, CELL_FIBER_ERROR_PERM},
        {"self outside a fiber", cellFiberPpuSelf, 0, 0, 0, 0, 0, 0, 0, 0},
        {"signal 0", cellFiberPpuSendSignal, 0, 0, 0, 0, 0, 0, 0, CELL_FIBER_ERROR_NULL_POINTER},
        {"signal unknown", cellFiberPpuSendSignal, fiber(2), 0, 0, 0, 0, 0, 0, CELL_FIBER_ERROR_INVAL},
        {"join 0", cellFiberPpuJoinFiber, 0, kOut, 0, 0, 0, 0, 0, CELL_FIBER_ERROR_NULL_POINTER},
        {"join unknown", cellFiberPpuJoinFiber, fiber(2), kOut, 0, 0, 0, 0, 0, CELL_FIBER_ERROR_INVAL},
        {"high register bits are ignored", cellFiberPpuSendSignal, 0xFFFFFFFF00000000ull | fiber(1), 0, 0, 0, 0, 0, 0,
         0},
    };
    for (const result_case& c : cases)
        EXPECT_EQ(call(c.fn, c.r3, c.r4, c.r5, c.r6, c.r7, c.r8, c.r9), c.expected) << c.what;
    // Running afterwards shows that no refused creation left a fiber behind; one that had would
    // log a second entry.
    EXPECT_EQ(run(kSched), 0u);
    EXPECT_EQ(log_copy(), (std::vector<int>{100})) << "only the one fiber was created";
}

TEST_F(CellFiberTest, AttributeInitialisationZeroesTheBlockAlsoOnMarkedLines)
{
    for (handler fn : {_cellFiberPpuSchedulerAttributeInitialize, _cellFiberPpuAttributeInitialize}) {
        // Done without and then with a marked line, because the clearing has to reach memory in
        // both states.
        for (bool marked : {false, true}) {
            // The fill begins 16 bytes before the block and ends 16 bytes after it, so the words
            // next to both edges show whether the clearing went too far.
            std::memset(vm_base + kAttr - 16, 0xA5, CELL_FIBER_ATTRIBUTE_BYTES + 32);
            if (marked) {
                ASSERT_TRUE(spu_coh_mark_line(kAttr + 128));
            }
            EXPECT_EQ(call(fn, kAttr), 0u);
            for (uint32_t i = 0; i < CELL_FIBER_ATTRIBUTE_BYTES; ++i)
                ASSERT_EQ(vm_base[kAttr + i], 0) << i;
            EXPECT_EQ(peek_be32(kAttr - 4), 0xA5A5A5A5u);
            EXPECT_EQ(peek_be32(kAttr + CELL_FIBER_ATTRIBUTE_BYTES), 0xA5A5A5A5u);
        }
    }
}

} // namespace
