// Spin locks (the word in place, exclusion, the stuck report) and once-calls
// (one run, late callers waiting for it, a recursive call on the same control).
#include "runtime/host/host_state.h"
#include "runtime/lv2/sysprx/lv2_once.h"
#include "runtime/lv2/sysprx/lv2_spinlock.h"
#include "runtime/ppu/ppu_process.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/kit/log_capture.h"
#include "tests/lv2/lv2_lwmutex_fixture.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

class Lv2Spinlock : public LwMutexTest {};

// Wrapped this way, the handlers can run on a GuestThread. A lock call then gives back the lock's
// address, which the stuck test uses as its success check.
constexpr auto kSpinLock = lwm_as_call<sys_spinlock_lock>;
constexpr auto kSpinUnlock = lwm_as_call<sys_spinlock_unlock>;
constexpr uint32_t kHeldWord = 0x01000000;   // the big-endian 1 as the host reads it

// Waits in real time (the fake clock does not move by itself) until cond holds.
bool real_eventually(const std::function<bool()>& cond, int timeout_ms = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before the deadline, so it is tried at least once even with a
    // timeout of 0.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Moves on by one character after each hit, so overlapping matches count too: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(Lv2Spinlock, TrylockTakesOnlyAFreeWord)
{
    struct tc {
        const char* name;
        uint32_t addr;
        uint32_t before;
        uint32_t rc;
    };
    // Trylock swaps in 1 and judges by the old value. A refused try therefore still rewrites the
    // word: 0x80000000 gives EBUSY and reads 1 afterwards. Address 0 is refused as busy, and there
    // is no word to check.
    const tc cases[] = {
        {"free word", kWord, 0, 0},
        {"held word", kWord, 1, LV2_EBUSY},
        {"any nonzero value is held", kWord, 0x80000000, LV2_EBUSY},
        {"address 0", 0, 0, LV2_EBUSY},
    };
    for (const tc& c : cases) {
        if (c.addr)
            poke_be32(c.addr, c.before);
        EXPECT_EQ(lwm_call(sys_spinlock_trylock, 2, {c.addr}), c.rc) << c.name;
        if (c.addr) {
            EXPECT_EQ(peek_be32(c.addr), 1u) << c.name;   // taken, or still held (the exchange stores 1)
        }
    }
    // Initialise clears the word whatever it held before, so it also drops a lock that is in use.
    poke_be32(kWord, 0x1234);
    lwm_call(sys_spinlock_initialize, 2, {kWord});
    EXPECT_EQ(peek_be32(kWord), 0u);
    lwm_call(sys_spinlock_lock, 2, {0});   // nothing to spin on
}

TEST_F(Lv2Spinlock, TwoThreadsIncrementExactlyUnderTheLock)
{
    // Deliberately a plain integer: the spin lock is all that orders the two threads' increments.
    // Any overlap could lose an update and leave the sum below 2 * 200000 = 400000.
    uint64_t counter = 0;
    std::vector<std::thread> threads;
    for (uint64_t t = 0; t < 2; ++t)
        threads.emplace_back([&counter, t] {
            // Each thread has its own context, because the handlers take their argument from its
            // registers.
            ppu_context ctx = PpuContextBuilder().thread(2 + t).build();
            for (int i = 0; i < 200000; ++i) {
                ctx.gpr[3] = kWord;
                sys_spinlock_lock(&ctx);
                ++counter;
                sys_spinlock_unlock(&ctx);
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(counter, 400000u);
    EXPECT_EQ(peek_be32(kWord), 0u);
}

// A lock that stays taken is reported once, at attempt 200,000, with what is
// known of its holder; the caller keeps spinning and gets it after the release.
TEST_F(Lv2Spinlock, StuckLockIsReportedOnceWithItsHolder)
{
    struct tc {
        const char* name;
        char holder;   // 'S' the spinning thread itself, 'O' another thread, '-' nobody recorded
        const char* suffix;
    };
    const tc cases[] = {
        {"self-deadlock", 'S', "  <== SELF-DEADLOCK: this thread already holds it"},
        {"held by another thread", 'O', ""},
        {"word set without a lock call", '-', "  (holder unknown -- released without us seeing it?)"},
    };
    for (const tc& c : cases) {
        host_state_reset_floor(host_floor::lv2);   // each case starts without recorded holders
        poke_be32(kWord, 0);
        GuestThread spinner(2), other(3);
        // The id is fetched before the spin starts, since the spinner can't answer another call
        // while it is in the loop.
        const uint64_t me = static_cast<uint64_t>(spinner.call(lwm_host_tid_call, {}));
        uint64_t holder = 0;
        if (c.holder == 'S') {
            holder = me;
            // The first lock succeeds. The spinner's second one, started below, then waits for
            // itself, because this lock does not nest.
            ASSERT_EQ(spinner.call(kSpinLock, {kWord}), kWord) << c.name;
        } else if (c.holder == 'O') {
            holder = static_cast<uint64_t>(other.call(lwm_host_tid_call, {}));
            ASSERT_EQ(other.call(kSpinLock, {kWord}), kWord) << c.name;
        } else {
            // Setting the word directly leaves no holder on record, so holder stays 0 and the
            // report prints tid 0 with the unknown-holder suffix.
            poke_be32(kWord, 1);
        }

        log_capture cap;
        ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
        {
            // Installed only after the set-up calls, so that the count covers the spin alone. The
            // yields cost no real time under it, which makes hundreds of thousands of them
            // practical, and the progress check has to use real time instead.
            FakeClock clock;   // counts the spinner's yields
            spinner.start(kSpinLock, {kWord});
            // Well past the report, so that a second one would show.
            EXPECT_TRUE(real_eventually([&] { return clock.sleep_calls() >= 400000; })) << c.name;
            EXPECT_FALSE(spinner.finished()) << c.name;
            // The spinner is busy in its loop, so the release comes from elsewhere. It works in
            // all three cases, even where the spinner is the recorded holder: unlock is not tied
            // to the owner.
            lwm_call(sys_spinlock_unlock, 4, {kWord});
            EXPECT_TRUE(spinner.wait_done(30000)) << c.name;
        }
        const std::string err = log_capture_stop(&cap).err;
        char line[256];
        // The expected line carries the low 32 bits of each thread id, widened again only to suit
        // the %lu format.
        std::snprintf(line, sizeof line,
                      "[spinlock] STUCK on 0x%08X after 200k spins: guest lr=0x00000000, held by tid %lu, this is tid "
                      "%lu%s\n",
                      kWord, static_cast<unsigned long>(static_cast<uint32_t>(holder)),
                      static_cast<unsigned long>(static_cast<uint32_t>(me)), c.suffix);
        EXPECT_EQ(err, line) << c.name;
        EXPECT_EQ(occurrences(err, "STUCK"), 1u) << c.name;
        EXPECT_EQ(peek_be32(kWord), 1u) << c.name;   // the spinner holds it now
        spinner.call(kSpinUnlock, {kWord});
    }
}

// --- once-calls ---

std::atomic<uint32_t> g_init_runs{0};
// Descriptor address the handler passed to the guest caller. Atomic, like the run counter, because
// the initialiser runs on the guest threads while the test thread reads it.
std::atomic<uint32_t> g_init_opd{0};
std::function<void()> g_init_body;   // set before the calls, read by the initialiser


// Lets a GuestThread make the once-call, with the control word's address in r3 and the
// initialiser's descriptor in r4.
int64_t once_call(ppu_context* ctx)
{
    return static_cast<int64_t>(sys_ppu_thread_once(ctx->gpr[3], ctx->gpr[4], 0, 0, 0, 0, 0, 0));
}

// Fixture that puts a host function in the place of the guest initialiser at kInit. Each run is
// counted and its descriptor noted before g_init_body, if set, does what the test wants: block,
// nest or call back. The body runs on the thread that made the once-call.
class Lv2Once : public LwMutexTest {
protected:
    static constexpr uint32_t kInit = 0x00240000;   // the initialiser's descriptor

    void SetUp() override
    {
        LwMutexTest::SetUp();
        guest_.on(kInit, [](const fake_guest_call& c) -> uint64_t {
            // Counted before the body runs, so a run that is still blocked or nested is already
            // included.
            g_init_runs.fetch_add(1);
            g_init_opd.store(c.opd);
            if (g_init_body)
                g_init_body();
            return 0;
        });
        g_init_runs.store(0);
        g_init_opd.store(0);
        g_init_body = nullptr;
    }
    void TearDown() override
    {
        // The bodies capture locals of the test by reference, and those are gone by now, so the
        // function must not outlive the test.
        g_init_body = nullptr;
        LwMutexTest::TearDown();
    }

private:
    FakeGuestCaller guest_;
};

TEST_F(Lv2Once, InitialiserRunsOnlyForAClearControlWord)
{
    struct tc {
        const char* name;
        uint32_t ctrl;
        uint32_t before;
        uint32_t init;
        bool caller;
        uint32_t rc;
        uint32_t runs;
        const char* out;
    };
    // A clear word ends up as 1 even when nothing could be run, either for want of an initialiser
    // or of a guest caller. A word that is already set keeps its value, 7 in the second case, and
    // a null control is refused before anything runs.
    const tc cases[] = {
        {"clear word", kWord, 0, kInit, true, 0, 1,
         "[sysPrxForUser] sys_ppu_thread_once: running init 0x00240000 (ctrl 0x00230000)\n"},
        {"word already set", kWord, 7, kInit, true, 0, 0, ""},
        {"no initialiser", kWord, 0, 0, true, 0, 0, ""},
        {"no guest caller installed", kWord, 0, kInit, false, 0, 0, ""},
        {"null control", 0, 0, kInit, true, LV2_EINVAL, 0, ""},
    };
    for (const tc& c : cases) {
        host_state_reset_floor(host_floor::lv2);   // each case starts without running records
        g_init_runs.store(0);
        if (c.ctrl)
            poke_be32(c.ctrl, c.before);
        // The hook is global, so it is saved and put back right after the calls; otherwise the
        // cases that follow would run without a caller.
        ps3_guest_caller_fn installed = g_ps3_guest_caller;
        if (!c.caller)
            g_ps3_guest_caller = nullptr;
        const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] {
            EXPECT_EQ(sys_ppu_thread_once(c.ctrl, c.init, 0, 0, 0, 0, 0, 0), c.rc) << c.name;
            // The second, identical call must find the word set: runs stays at 1 and the "running
            // init" line appears once.
            EXPECT_EQ(sys_ppu_thread_once(c.ctrl, c.init, 0, 0, 0, 0, 0, 0), c.rc) << c.name;
        }).out;
        g_ps3_guest_caller = installed;
        EXPECT_EQ(g_init_runs.load(), c.runs) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
        if (c.ctrl) {
            EXPECT_EQ(peek_be32(c.ctrl), c.before ? c.before : 1u) << c.name;
        }
    }
    // Only the first case runs the initialiser and the loop doesn't clear this value, so it still
    // holds what that case passed.
    EXPECT_EQ(g_init_opd.load(), kInit);
}

TEST_F(Lv2Once, LateCallerWaitsUntilTheInitialiserReturns)
{
    std::atomic<bool> entered{false}, release{false}, returned{false};
    // Holds the initialiser open until the test sets release. The returned flag is set last, so
    // seeing it means the body has come to its end.
    g_init_body = [&] {
        entered.store(true);
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        returned.store(true);
    };
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_OUT));
    GuestThread first(2), late(3), other(4);
    first.start(once_call, {kWord, kInit});
    // Without this wait, late could get to the control word first and become the one that runs the
    // initialiser.
    ASSERT_TRUE(lv2_eventually([&] { return entered.load(); }));
    late.start(once_call, {kWord, kInit});
    // A call on another control word is not held up.
    EXPECT_EQ(other.call(once_call, {kWord + 4, 0}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(late.finished()) << "the second caller came back while the initialiser ran";
    release.store(true);
    ASSERT_TRUE(late.wait_done(5000));
    // Checked before first is waited for: late's return alone must imply that the initialiser had
    // finished.
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(late.result(), 0);
    ASSERT_TRUE(first.wait_done(5000));
    log_capture_stop(&cap);
    EXPECT_EQ(g_init_runs.load(), 1u);
}

// Nested once-calls 300 deep hold more in-progress records than the first
// block has; a caller on the innermost control still waits for it.
TEST_F(Lv2Once, CallerWaitsAlsoWhenMoreInitialisersRunThanTheFirstBlockHolds)
{
    constexpr uint32_t kDepth = 300;
    std::atomic<uint32_t> depth{0};
    std::atomic<bool> innermost{false}, release{false};
    g_init_body = [&] {
        // Run d, counted from 1, works on control kWord + 4 * (d - 1) and opens the next one at
        // kWord + 4 * d. Run 1 has kWord, run 2 has kWord + 4, and run 300 stops nesting and
        // blocks. All the runs are on one thread, so 300 records are open at once.
        const uint32_t d = depth.fetch_add(1) + 1;
        if (d < kDepth) {
            sys_ppu_thread_once(kWord + 4 * d, kInit, 0, 0, 0, 0, 0, 0);
            return;
        }
        innermost.store(true);
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_OUT));
    GuestThread nest(2), late(3);
    nest.start(once_call, {kWord, kInit});
    ASSERT_TRUE(lv2_eventually([&] { return innermost.load(); }));
    // The control of run 300, at kWord + 4 * 299 = kWord + 0x4AC. Its record was added last, so it
    // is the one that would be missed if only the first block were searched.
    late.start(once_call, {kWord + 4 * (kDepth - 1), kInit});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(late.finished()) << "the caller on the innermost control did not wait";
    release.store(true);
    ASSERT_TRUE(late.wait_done(5000));
    ASSERT_TRUE(nest.wait_done(5000));
    log_capture_stop(&cap);
    // One run for each control; the late caller adds none.
    EXPECT_EQ(g_init_runs.load(), kDepth);
}

TEST_F(Lv2Once, InitialiserCallingOnceOnItsOwnControlDoesNotWaitForItself)
{
    // Starts at all ones, so that an inner call that never returned can't pass for the expected 0.
    std::atomic<uint64_t> inner{~0ull};
    // The inner call comes from the thread that is already running this initialiser. It must
    // return 0 at once without a second run, as waiting for the outer call to finish would never
    // end.
    g_init_body = [&] { inner.store(sys_ppu_thread_once(kWord, kInit, 0, 0, 0, 0, 0, 0)); };
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_OUT));
    GuestThread t(2);
    t.start(once_call, {kWord, kInit});
    // The result is kept and the capture stopped before the ASSERT, which leaves the test on
    // failure and would otherwise skip the stop.
    const bool done = t.wait_done(5000);
    log_capture_stop(&cap);
    ASSERT_TRUE(done) << "a recursive once-call waits for itself";
    EXPECT_EQ(inner.load(), 0u);
    EXPECT_EQ(g_init_runs.load(), 1u);
}

} // namespace
