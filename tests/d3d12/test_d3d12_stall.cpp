// The stall watch: off unless RSX_STALL_DBG is a positive number; on the fake
// clock its status cadence, one stack per stage that stays stuck, one
// all-threads dump per stall of the flips and none before the first flip;
// and its stack samples while threads wait on every host sync object and
// the frame-clock thread marks stages (run under ThreadSanitizer too).
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_stall.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_futex.h"
#include "runtime/host/host_rwlock.h"
#include "runtime/host/host_semaphore.h"
#include "runtime/host/host_thread.h"
#include "runtime/host/host_thread_sample.h"
#include "runtime/host/host_wait.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The search resumes one character after each hit, so overlapping matches would be counted too.
// Tests count with this where a line must appear exactly once or not at all, which a plain find
// cannot tell.
size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Each test begins and ends on a reset runtime. The tests also reset again once RSX_STALL_DBG is
// in place, before their first mark; keep that order when adding one.
class D3d12StallWatch : public ::testing::Test {
protected:
    void SetUp() override { runtime_reset_for_tests(); }
    void TearDown() override { runtime_reset_for_tests(); }
    // `n` wake-ups of the watch, 500 ms apart on the fake clock; their standard error.
    std::string wake(FakeClock& clock, int n)
    {
        return log_capture_run(LOG_CAPTURE_ERR, [&] {
                   for (int i = 0; i < n; ++i) {
                       // The clock moves before the step, so the first wake-up of a fresh clock is
                       // at 500 ms, not 0. The clock belongs to the caller, so a second call
                       // carries on from the time the first one reached.
                       clock.advance_ms(500);
                       d3d12_stall_watch_step();
                   }
               }).err;
    }
};

} // namespace

TEST_F(D3d12StallWatch, OffUnlessThePeriodIsAPositiveNumber)
{
    // The braced list needs one element type, hence the cast. The null entry leaves the variable
    // unset.
    for (const char* v : {static_cast<const char*>(nullptr), "0", "-3", "x"}) {
        SCOPED_TRACE(v ? v : "unset");
        EnvGuard env({{"RSX_STALL_DBG", v}});
        runtime_reset_for_tests();
        d3d12_stall_watch_start();
        EXPECT_FALSE(d3d12_stall_watch_running());
        // With the watch off a mark must change nothing: the stage keeps its initial name and the
        // heartbeat count stays 0.
        d3d12_stall_mark("rf:gpuwait");
        EXPECT_STREQ(d3d12_stall_view().stage.load(), "init");
        EXPECT_EQ(d3d12_stall_view().hb.load(), 0u);
    }
    EnvGuard env({{"RSX_STALL_DBG", "2"}});
    runtime_reset_for_tests();
    log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_stall_watch_start(); });
    EXPECT_TRUE(d3d12_stall_watch_running());
    runtime_reset_for_tests();
    EXPECT_FALSE(d3d12_stall_watch_running()) << "the reset stops the watch";
}

TEST_F(D3d12StallWatch, AStatusLineAtTheFirstWakeUpAndEveryFiveSeconds)
{
    FakeClock clock;
    EnvGuard env({{"RSX_STALL_DBG", "3"}});
    runtime_reset_for_tests();
    d3d12_stall_mark("loop");
    // The count is 7 just while the second mark is made and 0 again before the first wake-up. The
    // status line must still say pending=7, so the value has to be taken by the mark and not read
    // when the line is printed.
    d3d12_rd().d3d.record_count = 7;
    d3d12_stall_mark("rf:record");
    d3d12_rd().d3d.record_count = 0;
    // Lines are due at 0.5, 5.5 and 10.5 s; the next would be at 15.5 s, so 24 wake-ups give
    // three.
    const std::string e = wake(clock, 24);   // 0.5 s .. 12 s
    EXPECT_EQ(occurrences(e, "[STALL] status "), 3u) << e;
    // rfind with position 0 is a test for "starts with": the status line must be the first thing
    // printed. Its hb_age is 0 because the age counts from the wake-up that notices the marks.
    EXPECT_EQ(e.rfind("[STALL] status stage=rf:record hb_age=0 flips=0 frames=0 pending=7 put=0x00000000 "
                      "get=0x00000000 ",
                      0),
              0u)
        << e;
}

TEST_F(D3d12StallWatch, AStageThatStaysStuckIsReportedOnceWithTheFrameThreadsStack)
{
    FakeClock clock;
    EnvGuard env({{"RSX_STALL_DBG", "3"}});
    runtime_reset_for_tests();
    // The frame-clock thread waits in a held GPU wait: like the fence wait it
    // waits in steps (an event nobody sets yet), and it yields between them,
    // where a sanitizer runtime delivers the sampling signal.
    host_event held;
    host_event_init(&held, true, false);
    std::atomic<uint64_t> tid{0};
    std::thread frame([&] {
        tid.store(host_thread_current_id());
        d3d12_stall_mark("rf:gpuwait");
        while (!host_event_wait(&held, 1000))
            std::this_thread::yield();
    });
    // Both conditions matter. The id is needed for sampling, and the heartbeat shows that the mark
    // is made before the clock moves; a later mark would shift the 3 s computed below.
    while (tid.load() == 0 || d3d12_stall_view().hb.load() == 0)
        std::this_thread::yield();
    d3d12_stall_watch_set_frame_thread(tid.load());
    // The first wake-up sees the mark; 3 s later the stage is reported.
    std::string e = wake(clock, 6);
    // These wake-ups run from 0.5 to 3.0 s. The mark is noticed at 0.5 s, so its age at the last
    // one is 2500 ms, still under the 3000 ms limit.
    EXPECT_EQ(occurrences(e, "frame-clock thread"), 0u) << e;
    // The next wake-up, at 3.5 s, brings the age to 3000 ms and the report; the other 20 must not
    // repeat it. C++ leaves the order of the two calls open, but the count over all 21 wake-ups is
    // the same either way.
    e = wake(clock, 1) + wake(clock, 20);
    EXPECT_EQ(occurrences(e, "[STALL] frame-clock thread at 'rf:gpuwait' for 3000 ms, stack:\n"), 1u) << e;
    EXPECT_NE(e.find("[STALL]   #00 "), std::string::npos) << "the waiting thread's stack: " << e;
    // The thread loops until the event is set, so this must come before the join.
    host_event_set(&held);
    frame.join();
    // A new stage that gets stuck is reported again.
    d3d12_stall_mark("rf:Present");
    // The first of the 8 wake-ups notices the new stage, the seventh reaches 3000 ms and the
    // eighth must stay silent.
    e = wake(clock, 8);
    EXPECT_EQ(occurrences(e, "[STALL] frame-clock thread at 'rf:Present' for 3000 ms, stack:\n"), 1u) << e;
}

TEST_F(D3d12StallWatch, OneAllThreadsDumpPerStallOfTheFlipsAndNoneBeforeTheFirst)
{
    FakeClock clock;
    // The limit for flips stays at 10000 ms although the period is 60, as the expected messages
    // below show.
    EnvGuard env({{"RSX_STALL_DBG", "60"}});
    runtime_reset_for_tests();
    // Another thread for the dump to show.
    host_event held;
    host_event_init(&held, true, false);
    std::thread other([&] { host_event_wait(&held, -1); });
    std::string e = wake(clock, 60);   // 30 s at flip count 0
    EXPECT_EQ(occurrences(e, "no guest flip"), 0u) << e;
    // Three flips fall between two wake-ups, so the watch sees the count go straight from 0 to 3.
    for (int i = 0; i < 3; ++i)
        gcm_flip_marker_reached(0);
    // 40 s is four times the limit, yet one dump is allowed while the count stays at 3.
    e = wake(clock, 80);   // 40 s at flip count 3
    EXPECT_EQ(occurrences(e, "[STALL] no guest flip for 10000 ms at flips=3: all threads\n"), 1u) << e;
    EXPECT_EQ(occurrences(e, "no guest flip"), 1u) << e;
    EXPECT_NE(e.find("[STALL] thread "), std::string::npos) << e;
    // One more flip ends the stall and allows a new dump; 30 wake-ups are 15 s, enough for one
    // limit of 10 s.
    gcm_flip_marker_reached(0);
    e = wake(clock, 30);
    EXPECT_EQ(occurrences(e, "[STALL] no guest flip for 10000 ms at flips=4: all threads\n"), 1u) << e;
    host_event_set(&held);
    other.join();
}

// Each kind of wait gets its own thread, which is sampled while it waits and then released. A
// sample must neither end a wait early nor make it miss its wake-up. No fake clock is used here.
TEST_F(D3d12StallWatch, SamplingWhileThreadsWaitOnEverySyncObjectLosesNoWakeUp)
{
    EnvGuard env({{"RSX_STALL_DBG", "1"}});
    runtime_reset_for_tests();
    struct objects {
        std::atomic<uint32_t> word{0};
        host_cond cv{};
        host_critical_section cs{};
        host_rwlock rw{};
        host_event ev{}, ev2{};
        host_semaphore sem{};
        std::atomic<bool> released{false};
    };
    // One minute in microseconds. A lost wake-up then ends as a timed-out wait and a failed check,
    // not as a test that hangs.
    constexpr int64_t LONG_US = 60ll * 1000 * 1000;
    struct wait_kind {
        std::function<bool(objects&)> wait;
        std::function<void(objects&)> release;
    };
    const std::vector<wait_kind> kinds = {
        {[](objects& o) { return host_futex_wait(&o.word, 0, LONG_US); },
         [](objects& o) { o.word.store(1); host_futex_wake(&o.word, UINT32_MAX); }},
        {[](objects& o) {
             host_cs_enter(&o.cs);
             bool ok = true;
             // A condition variable may wake without a signal, so the loop checks the flag again.
             // The release signals while holding the same lock, so the signal cannot fall between
             // this check and the start of the wait.
             while (!o.released.load() && ok)
                 ok = host_cond_wait_cs(&o.cv, &o.cs, LONG_US);
             host_cs_leave(&o.cs);
             return ok;
         },
         [](objects& o) { host_cs_enter(&o.cs); host_cond_signal(&o.cv); host_cs_leave(&o.cs); }},
        {[](objects& o) {
             host_rwlock_lock_exclusive(&o.rw);
             bool ok = true;
             while (!o.released.load() && ok)
                 ok = host_cond_wait_rw(&o.cv, &o.rw, LONG_US);
             host_rwlock_unlock_exclusive(&o.rw);
             return ok;
         },
         [](objects& o) { host_rwlock_lock_exclusive(&o.rw); host_cond_broadcast(&o.cv); host_rwlock_unlock_exclusive(&o.rw); }},
        {[](objects& o) { return host_event_wait(&o.ev, LONG_US); }, [](objects& o) { host_event_set(&o.ev); }},
        {[](objects& o) { return host_sem_wait(&o.sem, LONG_US); }, [](objects& o) { host_sem_post(&o.sem, 1); }},
        {[](objects& o) { return host_wait_sem_or_event(&o.sem, &o.ev2, LONG_US) == HOST_WAIT_SECOND; },
         [](objects& o) { host_event_set(&o.ev2); }},
    };
    std::atomic<bool> stop_frame{false};
    std::atomic<uint64_t> frame_tid{0};
    std::thread frame([&] {
        frame_tid.store(host_thread_current_id());
        static const char* const stages[] = {"rf:gpuwait", "rf:record", "rf:exec", "rf:post", "rf:Present"};
        for (uint32_t i = 0; !stop_frame.load(); ++i)
            d3d12_stall_mark(stages[i % 5]);
    });
    while (frame_tid.load() == 0)
        std::this_thread::yield();
    d3d12_stall_watch_set_frame_thread(frame_tid.load());
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // The vectors get their full size at once: atomics cannot be moved, and the waiters keep
        // references to the elements.
        std::vector<objects> objs(kinds.size());
        std::vector<std::atomic<uint64_t>> tids(kinds.size());
        std::vector<std::atomic<int>> result(kinds.size());   // 0 running, 1 right, 2 early or failed
        std::vector<std::thread> waiters;
        for (size_t k = 0; k < kinds.size(); ++k) {
            host_event_init(&objs[k].ev, false, false);
            host_event_init(&objs[k].ev2, false, false);
            host_sem_init(&objs[k].sem, 0, 4);
            tids[k].store(0);
            result[k].store(0);
            // The index is captured by value because the loop goes on changing it while the thread
            // runs.
            waiters.emplace_back([&, k] {
                tids[k].store(host_thread_current_id());
                const bool ok = kinds[k].wait(objs[k]);
                // A wait counts as right if it reported success and the release had been flagged
                // before it returned. A timeout or an early return gives 2.
                result[k].store(ok && objs[k].released.load() ? 1 : 2);
            });
        }
        for (auto& t : tids)
            while (t.load() == 0)
                std::this_thread::yield();
        // The watch samples every waiter and the marking frame thread, and reads the marks.
        uintptr_t frames[24];
        log_capture_run(LOG_CAPTURE_ERR, [&] {
            for (int pass = 0; pass < 8; ++pass) {
                for (auto& t : tids)
                    host_thread_sample_stack(t.load(), frames, 24, 100);
                host_thread_sample_stack(frame_tid.load(), frames, 24, 100);
                d3d12_stall_watch_step();
            }
        });
        for (size_t k = 0; k < kinds.size(); ++k)
            EXPECT_EQ(result[k].load(), 0) << "waiter " << k << " returned before its release";
        for (size_t k = 0; k < kinds.size(); ++k) {
            // The flag is set before the wake-up, so a woken thread finds it true; the other order
            // could make a correct wake-up look early.
            objs[k].released.store(true);
            kinds[k].release(objs[k]);
        }
        for (auto& w : waiters)
            w.join();
        for (size_t k = 0; k < kinds.size(); ++k)
            EXPECT_EQ(result[k].load(), 1) << "waiter " << k;
    }
    // The marking thread runs through all rounds and uses locals of this test, so it is stopped
    // and joined before they go.
    stop_frame.store(true);
    frame.join();
}
