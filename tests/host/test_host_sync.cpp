#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_futex.h"
#include "runtime/host/host_rwlock.h"
#include "runtime/host/host_semaphore.h"
#include "runtime/host/host_wait.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

int64_t elapsed_us(clock_type::time_point since)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - since).count();
}

void pause_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Polls until pred holds or about a second has passed.
template <class Pred>
bool eventually(Pred pred)
{
    for (int i = 0; i < 1000; ++i) {
        if (pred())
            return true;
        pause_ms(1);
    }
    return pred();
}

// Runs fn on a thread and joins it: for "another thread tries this" checks.
template <class Fn>
auto on_other_thread(Fn fn)
{
    decltype(fn()) r{};
    std::thread t([&] { r = fn(); });
    t.join();
    return r;
}

constexpr int64_t SHORT_US = 5000;

}  // namespace

// The lv2 and firmware records embed these objects at fixed offsets, sized like
// their Win32 counterparts (CRITICAL_SECTION 40 bytes, the others 8).
static_assert(sizeof(host_critical_section) <= 40);
static_assert(sizeof(host_rwlock) <= 8);
static_assert(sizeof(host_cond) <= 8);
static_assert(sizeof(host_semaphore) <= 8);
static_assert(sizeof(host_event) <= 8);

// ---------------------------------------------------------------- futex

TEST(HostFutex, WaitTimesOutComparesAndWakes)
{
    std::atomic<uint32_t> word{7};
    auto t0 = clock_type::now();
    EXPECT_FALSE(host_futex_wait(&word, 7, SHORT_US));
    EXPECT_GE(elapsed_us(t0), SHORT_US);
    EXPECT_TRUE(host_futex_wait(&word, 8, -1));   // differs: no sleep at all
    EXPECT_FALSE(host_futex_wait(&word, 7, 0));

    std::thread waker([&] {
        pause_ms(5);
        word.store(9);
        host_futex_wake(&word, UINT32_MAX);
    });
    while (word.load() == 7)
        EXPECT_TRUE(host_futex_wait(&word, 7, -1));
    waker.join();
}

class HostFutexEither : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { host_futex_force_waitv_fallback(GetParam()); }
    void TearDown() override { host_futex_force_waitv_fallback(false); }
};

TEST_P(HostFutexEither, WakesOnEitherWordAndTimesOut)
{
    std::atomic<uint32_t> a{1}, b{2};
    auto t0 = clock_type::now();
    EXPECT_FALSE(host_futex_wait_either_until(&a, 1, &b, 2, host_futex_deadline(SHORT_US)));
    EXPECT_GE(elapsed_us(t0), SHORT_US);
    EXPECT_TRUE(host_futex_wait_either_until(&a, 1, &b, 3, HOST_FUTEX_NO_DEADLINE));

    for (int which = 0; which < 2; ++which) {
        a = 1;
        b = 2;
        std::atomic<uint32_t>* w = which == 0 ? &a : &b;
        std::thread waker([&] {
            pause_ms(3);
            w->store(5);
            host_futex_wake(w, 1);
        });
        auto start = clock_type::now();
        while (a.load() == 1 && b.load() == 2)
            host_futex_wait_either_until(&a, 1, &b, 2, host_futex_deadline(1000000));
        waker.join();
        EXPECT_LT(elapsed_us(start), 500000) << "word " << which;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, HostFutexEither, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SteppedFallback" : "Waitv"; });

// ---------------------------------------------------------------- critical section

TEST(HostCriticalSection, RecursesForTheOwnerAndRefusesOthers)
{
    host_critical_section cs{};
    host_cs_enter(&cs);
    EXPECT_TRUE(host_cs_try_enter(&cs));   // recursion
    EXPECT_TRUE(host_cs_held_by_caller(&cs));
    EXPECT_FALSE(on_other_thread([&] { return host_cs_try_enter(&cs); }));

    // A stray leave from another thread changes nothing.
    on_other_thread([&] {
        host_cs_leave(&cs);
        return 0;
    });
    host_cs_leave(&cs);
    EXPECT_FALSE(on_other_thread([&] { return host_cs_try_enter(&cs); }));   // still held once
    host_cs_leave(&cs);
    EXPECT_FALSE(host_cs_held_by_caller(&cs));

    // Now free: another thread takes it, and then it is ours no longer.
    std::atomic<int> stage{0};
    std::thread holder([&] {
        EXPECT_TRUE(host_cs_try_enter(&cs));
        stage = 1;
        while (stage != 2)
            pause_ms(1);
        host_cs_leave(&cs);
    });
    ASSERT_TRUE(eventually([&] { return stage == 1; }));
    EXPECT_FALSE(host_cs_try_enter(&cs));
    stage = 2;
    host_cs_enter(&cs);   // blocks until the holder leaves
    host_cs_leave(&cs);
    holder.join();
}

TEST(HostCriticalSection, ExcludesUnderContention)
{
    host_critical_section cs{};
    long counter = 0;   // plain: only the section protects it
    std::vector<std::thread> ts;
    for (int t = 0; t < 6; ++t) {
        ts.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                host_cs_enter(&cs);
                host_cs_enter(&cs);
                ++counter;
                host_cs_leave(&cs);
                host_cs_leave(&cs);
            }
        });
    }
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(counter, 6 * 20000);
}

// ---------------------------------------------------------------- rwlock

TEST(HostRwlock, SharedHoldsCoexistAndExcludeWriters)
{
    host_rwlock l{};
    host_rwlock_lock_shared(&l);
    EXPECT_TRUE(on_other_thread([&] { return host_rwlock_try_lock_shared(&l); }));
    EXPECT_FALSE(host_rwlock_try_lock_exclusive(&l));
    host_rwlock_unlock_shared(&l);
    host_rwlock_unlock_shared(&l);
    EXPECT_TRUE(host_rwlock_try_lock_exclusive(&l));
    EXPECT_FALSE(on_other_thread([&] { return host_rwlock_try_lock_shared(&l); }));
    EXPECT_FALSE(host_rwlock_try_lock_exclusive(&l));   // not recursive
    host_rwlock_unlock_exclusive(&l);
    EXPECT_EQ(l.state.load(), 0u);
}

TEST(HostRwlock, AnyThreadMayRelease)
{
    host_rwlock l{};
    for (bool exclusive : {true, false}) {
        if (exclusive)
            host_rwlock_lock_exclusive(&l);
        else
            host_rwlock_lock_shared(&l);
        std::atomic<bool> got{false};
        std::thread blocked([&] {
            host_rwlock_lock_exclusive(&l);
            got = true;
        });
        pause_ms(10);
        EXPECT_FALSE(got);
        // The holder's release happens on a third thread.
        std::thread releaser([&] {
            if (exclusive)
                host_rwlock_unlock_exclusive(&l);
            else
                host_rwlock_unlock_shared(&l);
        });
        releaser.join();
        blocked.join();
        EXPECT_TRUE(got);
        // And the blocked thread's exclusive hold is released from here.
        host_rwlock_unlock_exclusive(&l);
        EXPECT_TRUE(host_rwlock_try_lock_exclusive(&l));
        host_rwlock_unlock_exclusive(&l);
    }
}

TEST(HostRwlock, WaitingWriterHoldsBackNewReaders)
{
    host_rwlock l{};
    host_rwlock_lock_shared(&l);
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        host_rwlock_lock_exclusive(&l);
        wrote = true;
        host_rwlock_unlock_exclusive(&l);
    });
    auto reader_gets_in = [&] {
        return on_other_thread([&] {
            bool got = host_rwlock_try_lock_shared(&l);
            if (got)
                host_rwlock_unlock_shared(&l);
            return got;
        });
    };
    ASSERT_TRUE(eventually([&] { return !reader_gets_in(); }));
    EXPECT_FALSE(wrote);
    host_rwlock_unlock_shared(&l);
    writer.join();
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(host_rwlock_try_lock_shared(&l));
    host_rwlock_unlock_shared(&l);
}

TEST(HostRwlock, ReadersNeverSeeAWriterAtWork)
{
    host_rwlock l{};
    std::atomic<int> writers_in{0};
    std::atomic<bool> bad{false};
    long value = 0;   // plain: protected by the lock
    std::vector<std::thread> ts;
    for (int t = 0; t < 6; ++t) {
        ts.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) {
                if (t < 2) {
                    host_rwlock_lock_exclusive(&l);
                    if (writers_in.fetch_add(1) != 0)
                        bad = true;
                    ++value;
                    writers_in.fetch_sub(1);
                    host_rwlock_unlock_exclusive(&l);
                } else {
                    host_rwlock_lock_shared(&l);
                    if (writers_in.load() != 0)
                        bad = true;
                    volatile long seen = value;
                    (void)seen;
                    host_rwlock_unlock_shared(&l);
                }
            }
        });
    }
    for (auto& t : ts)
        t.join();
    EXPECT_FALSE(bad);
    EXPECT_EQ(value, 2 * 5000);
    EXPECT_EQ(l.state.load(), 0u);
}

// ---------------------------------------------------------------- event

namespace {

// Starts n threads that each wait once (no limit) and count their pass.
struct waiter_crowd {
    std::atomic<int> started{0};
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;

    waiter_crowd(host_event* ev, int n)
    {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this, ev] {
                started.fetch_add(1);
                if (host_event_wait(ev, -1))
                    passed.fetch_add(1);
            });
        // Every thread is on its way into the wait; give them time to fall asleep
        // (a loaded machine may take a while to schedule them).
        while (started.load() < n)
            pause_ms(1);
        pause_ms(20);
    }
    ~waiter_crowd()
    {
        for (auto& t : threads)
            t.join();
    }
};

}  // namespace

TEST(HostEvent, AutoResetLetsOneWaiterThroughPerSet)
{
    host_event ev{};   // zero: auto-reset, not signalled
    EXPECT_FALSE(host_event_wait(&ev, 0));
    auto t0 = clock_type::now();
    EXPECT_FALSE(host_event_wait(&ev, SHORT_US));
    EXPECT_GE(elapsed_us(t0), SHORT_US);

    waiter_crowd crowd(&ev, 3);
    host_event_set(&ev);
    ASSERT_TRUE(eventually([&] { return crowd.passed == 1; }));
    pause_ms(10);
    EXPECT_EQ(crowd.passed, 1);
    EXPECT_FALSE(host_event_is_set(&ev));   // the waiter consumed it
    host_event_set(&ev);
    ASSERT_TRUE(eventually([&] { return crowd.passed == 2; }));
    host_event_set(&ev);
    ASSERT_TRUE(eventually([&] { return crowd.passed == 3; }));

    // Two sets with nobody waiting are one signal.
    host_event_set(&ev);
    host_event_set(&ev);
    EXPECT_TRUE(host_event_wait(&ev, 0));
    EXPECT_FALSE(host_event_wait(&ev, 0));
}

// On a fake clock a timed wait moves the fake time by its time-out instead of
// sleeping; a set event still passes at once, and consumes its signal.
TEST(HostEvent, AWaitOnTheClockSleepsOnTheInstalledSource)
{
    host_event ev{};
    {
        FakeClock clock;
        const uint64_t t0 = clock.now_ns();
        EXPECT_FALSE(host_event_wait_on_clock(&ev, 5000000));   // 5 s of fake time
        EXPECT_EQ(clock.now_ns() - t0, 5000000000ull);
        host_event_set(&ev);
        EXPECT_TRUE(host_event_wait_on_clock(&ev, 5000000));
        EXPECT_EQ(clock.now_ns() - t0, 5000000000ull) << "a set event does not wait";
        EXPECT_FALSE(host_event_is_set(&ev));
    }
    auto t0 = clock_type::now();
    EXPECT_FALSE(host_event_wait_on_clock(&ev, SHORT_US));   // the real clock again
    EXPECT_GE(elapsed_us(t0), SHORT_US);
}

TEST(HostEvent, ManualResetReleasesEveryWaiterUntilReset)
{
    host_event ev{};
    host_event_init(&ev, true, false);
    {
        waiter_crowd crowd(&ev, 4);
        EXPECT_EQ(crowd.passed, 0);
        host_event_set(&ev);
        ASSERT_TRUE(eventually([&] { return crowd.passed == 4; }));
    }
    EXPECT_TRUE(host_event_wait(&ev, 0));
    EXPECT_TRUE(host_event_wait(&ev, 0));
    host_event_reset(&ev);
    EXPECT_FALSE(host_event_wait(&ev, 0));

    // A set that is reset again before the sleepers run still releases them.
    {
        waiter_crowd crowd(&ev, 3);
        host_event_set(&ev);
        host_event_reset(&ev);
        ASSERT_TRUE(eventually([&] { return crowd.passed == 3; }));
    }
    EXPECT_FALSE(host_event_is_set(&ev));

    host_event_init(&ev, true, true);
    EXPECT_TRUE(host_event_wait(&ev, 0));
    host_event_init(&ev, false, true);
    EXPECT_TRUE(host_event_wait(&ev, 0));
    EXPECT_FALSE(host_event_wait(&ev, 0));
}

// A baton passed round by an auto-reset event: each holder sets it for the next.
// A lost wake-up leaves the event set while everybody sleeps, and the waits time out.
TEST(HostEvent, BatonNeverStallsBetweenManyWaiters)
{
    host_event ev{};
    host_event_set(&ev);
    std::atomic<int> rounds{0};
    std::atomic<bool> stalled{false};
    std::vector<std::thread> ts;
    for (int t = 0; t < 6; ++t) {
        ts.emplace_back([&] {
            while (rounds.load() < 20000 && !stalled) {
                if (!host_event_wait(&ev, 1000000)) {
                    stalled = true;
                    break;
                }
                rounds.fetch_add(1);
                host_event_set(&ev);
            }
        });
    }
    for (auto& t : ts)
        t.join();
    EXPECT_FALSE(stalled);
}

// ---------------------------------------------------------------- semaphore

TEST(HostSemaphore, KeepsToItsMaximum)
{
    host_semaphore sem{};
    host_sem_init(&sem, 1, 3);
    EXPECT_TRUE(host_sem_post(&sem, 2));
    EXPECT_FALSE(host_sem_post(&sem, 1));
    EXPECT_EQ(host_sem_count(&sem), 3u);
    EXPECT_TRUE(host_sem_wait(&sem, 0));
    EXPECT_FALSE(host_sem_post(&sem, 2));   // 2 + 2 > 3: nothing changes
    EXPECT_EQ(host_sem_count(&sem), 2u);
    EXPECT_FALSE(host_sem_post(&sem, UINT32_MAX));
    EXPECT_TRUE(host_sem_post(&sem, 0));
    EXPECT_TRUE(host_sem_try_wait(&sem));
    EXPECT_TRUE(host_sem_try_wait(&sem));
    EXPECT_FALSE(host_sem_try_wait(&sem));
    auto t0 = clock_type::now();
    EXPECT_FALSE(host_sem_wait(&sem, SHORT_US));
    EXPECT_GE(elapsed_us(t0), SHORT_US);

    // Initial counts beyond the maximum are cut; large maxima mean the largest count.
    host_sem_init(&sem, 10, 4);
    EXPECT_EQ(host_sem_count(&sem), 4u);
    host_sem_init(&sem, 0, UINT32_MAX);
    EXPECT_TRUE(host_sem_post(&sem, HOST_SEM_COUNT_MAX));
    EXPECT_FALSE(host_sem_post(&sem, 1));
}

TEST(HostSemaphore, PostWakesAsManyAsItAdds)
{
    host_semaphore sem{};
    std::atomic<int> passed{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            if (host_sem_wait(&sem, -1))
                passed.fetch_add(1);
        });
    pause_ms(10);
    EXPECT_TRUE(host_sem_post(&sem, 2));
    ASSERT_TRUE(eventually([&] { return passed == 2; }));
    pause_ms(10);
    EXPECT_EQ(passed, 2);
    EXPECT_EQ(host_sem_count(&sem), 0u);
    EXPECT_TRUE(host_sem_post(&sem, 1));
    EXPECT_TRUE(host_sem_post(&sem, 1));
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(passed, 4);
}

// A lost wake-up strands a sleeper while units are there; its wait then times out.
TEST(HostSemaphore, UnitsAreNeitherLostNorDuplicated)
{
    host_semaphore sem{};
    constexpr int producers = 3, consumers = 4, per_producer = 8000, total = producers * per_producer;
    std::atomic<int> taken{0};
    std::atomic<bool> stalled{false};
    std::vector<std::thread> cs, ps;
    for (int c = 0; c < consumers; ++c)
        cs.emplace_back([&] {
            while (taken.load() < total) {
                if (host_sem_wait(&sem, 1000000))
                    taken.fetch_add(1);
                else if (taken.load() < total)
                    stalled = true;
            }
        });
    for (int p = 0; p < producers; ++p)
        ps.emplace_back([&] {
            for (int i = 0; i < per_producer; ++i)
                host_sem_post(&sem, 1);
        });
    for (auto& t : ps)
        t.join();
    ASSERT_TRUE(eventually([&] { return taken.load() >= total; }));
    host_sem_post(&sem, consumers);   // lets out whoever still sleeps
    for (auto& t : cs)
        t.join();
    EXPECT_FALSE(stalled);
    EXPECT_EQ(taken.load() + static_cast<int>(host_sem_count(&sem)), total + consumers);
}

// ---------------------------------------------------------------- condition variable

TEST(HostCond, TimeoutReacquiresTheWholeRecursiveHold)
{
    host_critical_section cs{};
    host_cond cv{};
    host_cs_enter(&cs);
    host_cs_enter(&cs);
    auto t0 = clock_type::now();
    EXPECT_FALSE(host_cond_wait_cs(&cv, &cs, SHORT_US));
    EXPECT_GE(elapsed_us(t0), SHORT_US);
    EXPECT_TRUE(host_cs_held_by_caller(&cs));
    host_cs_leave(&cs);
    EXPECT_FALSE(on_other_thread([&] { return host_cs_try_enter(&cs); }));
    host_cs_leave(&cs);
    EXPECT_TRUE(on_other_thread([&] {
        bool got = host_cs_try_enter(&cs);
        host_cs_leave(&cs);
        return got;
    }));

    host_rwlock l{};
    host_rwlock_lock_exclusive(&l);
    EXPECT_FALSE(host_cond_wait_rw(&cv, &l, SHORT_US));
    EXPECT_FALSE(on_other_thread([&] { return host_rwlock_try_lock_shared(&l); }));
    host_rwlock_unlock_exclusive(&l);
}

TEST(HostCond, SignalWakesOneAndBroadcastWakesAll)
{
    for (bool over_rwlock : {false, true}) {
        SCOPED_TRACE(over_rwlock ? "rwlock" : "critical section");
        host_critical_section cs{};
        host_rwlock l{};
        host_cond cv{};
        int released = 0;   // guarded by the lock
        std::atomic<int> woke{0};
        auto lock = [&] { over_rwlock ? host_rwlock_lock_exclusive(&l) : host_cs_enter(&cs); };
        auto unlock = [&] { over_rwlock ? host_rwlock_unlock_exclusive(&l) : host_cs_leave(&cs); };

        std::vector<std::thread> ts;
        for (int i = 0; i < 4; ++i)
            ts.emplace_back([&] {
                lock();
                while (released == 0) {
                    if (over_rwlock)
                        host_cond_wait_rw(&cv, &l, -1);
                    else
                        host_cond_wait_cs(&cv, &cs, -1);
                }
                --released;
                woke.fetch_add(1);
                unlock();
            });
        ASSERT_TRUE(eventually([&] { return cv.waiters.load() == 4; }));

        lock();
        released = 1;
        host_cond_signal(&cv);
        unlock();
        ASSERT_TRUE(eventually([&] { return woke == 1; }));
        pause_ms(10);
        EXPECT_EQ(woke, 1);

        lock();
        released = 3;
        host_cond_broadcast(&cv);
        unlock();
        for (auto& t : ts)
            t.join();
        EXPECT_EQ(woke, 4);
    }
}

TEST(HostCond, ProducerConsumerQueueDeliversEverything)
{
    host_critical_section cs{};
    host_cond not_empty{}, not_full{};
    int queued = 0;   // guarded by cs
    constexpr int depth = 4, items = 5000;
    long received = 0;
    std::thread consumer([&] {
        for (int i = 0; i < items; ++i) {
            host_cs_enter(&cs);
            while (queued == 0)
                host_cond_wait_cs(&not_empty, &cs, -1);
            --queued;
            ++received;
            host_cond_signal(&not_full);
            host_cs_leave(&cs);
        }
    });
    for (int i = 0; i < items; ++i) {
        host_cs_enter(&cs);
        while (queued == depth)
            host_cond_wait_cs(&not_full, &cs, -1);
        ++queued;
        host_cond_signal(&not_empty);
        host_cs_leave(&cs);
    }
    consumer.join();
    EXPECT_EQ(received, items);
}

// ---------------------------------------------------------------- waits on two objects

class HostWaitTwo : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { host_futex_force_waitv_fallback(GetParam()); }
    void TearDown() override { host_futex_force_waitv_fallback(false); }
};

TEST_P(HostWaitTwo, SemOrEventReportsAndConsumesTheReadySide)
{
    struct row {
        uint32_t sem_count;
        bool event_set;
        host_wait_result want;
        uint32_t sem_after;
        bool event_after;
    };
    const row rows[] = {
        {1, false, HOST_WAIT_FIRST, 0, false},
        {0, true, HOST_WAIT_SECOND, 0, false},
        {2, true, HOST_WAIT_FIRST, 1, true},   // both ready: the first wins, the event stays set
        {0, false, HOST_WAIT_TIMEOUT, 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.sem_count * 10 + r.event_set);
        host_semaphore sem{};
        host_sem_init(&sem, r.sem_count, 0);
        host_event ev{};
        host_event_init(&ev, false, r.event_set);
        EXPECT_EQ(host_wait_sem_or_event(&sem, &ev, SHORT_US), r.want);
        EXPECT_EQ(host_sem_count(&sem), r.sem_after);
        EXPECT_EQ(host_event_is_set(&ev), r.event_after);
    }
}

TEST_P(HostWaitTwo, SleeperWakesForTheSideThatCame)
{
    host_semaphore sem{};
    host_event ev{}, other{};
    for (int side = 0; side < 2; ++side) {
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = host_wait_sem_or_event(&sem, &ev, 1000000); });
        pause_ms(5);
        if (side == 0)
            host_sem_post(&sem, 1);
        else
            host_event_set(&ev);
        waiter.join();
        EXPECT_EQ(result, side == 0 ? HOST_WAIT_FIRST : HOST_WAIT_SECOND);
        EXPECT_EQ(host_sem_count(&sem), 0u);
        EXPECT_FALSE(host_event_is_set(&ev));

        std::thread waiter2([&] { result = host_wait_event_or_event(&ev, &other, 1000000); });
        pause_ms(5);
        host_event_set(side == 0 ? &ev : &other);
        waiter2.join();
        EXPECT_EQ(result, side == 0 ? HOST_WAIT_FIRST : HOST_WAIT_SECOND);
    }
    auto t0 = clock_type::now();
    EXPECT_EQ(host_wait_event_or_event(&ev, &other, SHORT_US), HOST_WAIT_TIMEOUT);
    EXPECT_GE(elapsed_us(t0), SHORT_US);
}

// Waiters on "semaphore or event" beside plain semaphore waiters: every unit and
// every signal is taken exactly once, and no sleeper is left behind.
TEST_P(HostWaitTwo, MixedWaitersShareUnitsAndSignals)
{
    host_semaphore sem{};
    host_event ev{};
    constexpr int units = 6000;
    std::atomic<int> got_units{0}, got_signals{0}, sets{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> ts;
    for (int i = 0; i < 3; ++i)
        ts.emplace_back([&] {
            while (!stop) {
                host_wait_result r = host_wait_sem_or_event(&sem, &ev, 2000);
                if (r == HOST_WAIT_FIRST)
                    got_units.fetch_add(1);
                else if (r == HOST_WAIT_SECOND)
                    got_signals.fetch_add(1);
            }
        });
    ts.emplace_back([&] {
        while (!stop) {
            if (host_sem_wait(&sem, 2000))
                got_units.fetch_add(1);
        }
    });
    for (int i = 0; i < units; ++i) {
        host_sem_post(&sem, 1);
        if (i % 16 == 0 && !host_event_is_set(&ev)) {
            host_event_set(&ev);
            sets.fetch_add(1);
        }
    }
    EXPECT_TRUE(eventually([&] { return got_units == units && host_sem_count(&sem) == 0; }));
    EXPECT_TRUE(eventually([&] { return !host_event_is_set(&ev); }));
    stop = true;
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(got_units, units);
    // Sets only happen on an unset event, so each is consumed once.
    EXPECT_EQ(got_signals, sets);
}

INSTANTIATE_TEST_SUITE_P(Modes, HostWaitTwo, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SteppedFallback" : "Waitv"; });

// ---------------------------------------------------------------- zeroed records in guest memory

class HostSyncInGuestMemory : public GuestMemoryTest {};

TEST_F(HostSyncInGuestMemory, ZeroedRecordsAreReadyToUse)
{
    // Laid out the way a firmware record embeds them, never constructed.
    uint8_t* rec = vm_base + 0x20000;
    auto* cs = reinterpret_cast<host_critical_section*>(rec + 16);
    auto* cv = reinterpret_cast<host_cond*>(rec + 72);
    auto* lock = reinterpret_cast<host_rwlock*>(rec + 80);
    auto* sem = reinterpret_cast<host_semaphore*>(rec + 88);
    auto* ev = reinterpret_cast<host_event*>(rec + 96);

    EXPECT_TRUE(host_cs_try_enter(cs));
    EXPECT_FALSE(on_other_thread([&] { return host_cs_try_enter(cs); }));
    EXPECT_FALSE(host_cond_wait_cs(cv, cs, 1000));
    host_cs_leave(cs);

    EXPECT_TRUE(host_rwlock_try_lock_shared(lock));
    host_rwlock_unlock_shared(lock);
    EXPECT_TRUE(host_rwlock_try_lock_exclusive(lock));
    host_rwlock_unlock_exclusive(lock);

    EXPECT_EQ(host_sem_count(sem), 0u);
    EXPECT_FALSE(host_sem_wait(sem, 0));
    EXPECT_TRUE(host_sem_post(sem, HOST_SEM_COUNT_MAX));   // zero maximum: the largest count
    EXPECT_FALSE(host_sem_post(sem, 1));

    EXPECT_FALSE(host_event_wait(ev, 0));   // auto-reset, not signalled
    host_event_set(ev);
    EXPECT_EQ(host_wait_sem_or_event(sem, ev, 0), HOST_WAIT_FIRST);
    EXPECT_TRUE(host_event_wait(ev, 0));
    EXPECT_FALSE(host_event_wait(ev, 0));
}
