// Kernel condition variables: a recursive mutex across a wait, the error codes,
// wake order, lost signals, timeouts measured once from the call, and destroy
// while a thread waits.
#include "tests/kit/log_capture.h"
#include "tests/lv2/lv2_sync_fixture.h"

#include <atomic>
#include <string>
#include <vector>

namespace {

// Runs the condition syscalls from several guest threads and checks their return codes, the
// elapsed time and the entries of the global mutex and condition tables. A typical case binds a
// condition to a mutex, locks the mutex and starts sys_cond_wait on one GuestThread, then signals
// or destroys from another. The two helpers count the waiter list, and a case has to see its
// waiter there before it signals, since a signal without a waiter is lost. A woken thread returns
// holding the mutex, so it must unlock before the next one can come back.
class Lv2Cond : public SyncTest {
protected:
    // Threads in the condition's waiter list (read under its critical section).
    static uint32_t waiting(uint32_t cond_id)
    {
        // Ids count from 1, so id 0 would index in front of the table: pass only ids that
        // create_cond returned.
        lv2_cond& c = g_sys_conds[cond_id - 1];
        // Waits and signals on other host threads change this list, so the walk holds the critical
        // section from the head to the last node.
        host_cs_enter(&c.cs);
        uint32_t n = 0;
        for (lv2_cond_waiter* w = c.waiters; w; w = w->next)
            ++n;
        host_cs_leave(&c.cs);
        return n;
    }
    // Waits for exactly n, not at least n, and counts the list afresh at each check. Callers use
    // the mutex straight afterwards, so they rely on it being free once the waiter is counted.
    static bool wait_for_waiting(uint32_t cond_id, uint32_t n)
    {
        return lv2_eventually([&] { return waiting(cond_id) == n; });
    }
};

TEST_F(Lv2Cond, WaitReleasesEveryHoldOfARecursiveMutexAndTakesThemBack)
{
    const uint32_t mtx = create_mutex(true);
    const uint32_t cond = create_cond(mtx);
    GuestThread a(2), b(3);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(a.call(sys_mutex_lock, {mtx, 0}), 0);
    // A timeout of 0 sets no limit, so only the signal below can end this wait.
    a.start(sys_cond_wait, {cond, 0});
    ASSERT_TRUE(wait_for_waiting(cond, 1));

    // While A waits the mutex is free: B takes it and signals under it.
    EXPECT_EQ(b.call(sys_mutex_trylock, {mtx}), 0);
    // The signal does not hand over the mutex. B still holds it, so A is released from the
    // condition but cannot return yet.
    EXPECT_EQ(b.call(sys_cond_signal, {cond}), 0);
    // Gives A time to return wrongly. Too short a sleep could only miss that error, not make a
    // correct run fail.
    host_sleep_ms(10);
    EXPECT_FALSE(a.finished()) << "the waiter must wait for the mutex";
    EXPECT_EQ(b.call(sys_mutex_unlock, {mtx}), 0);
    ASSERT_TRUE(a.wait_done(5000));
    EXPECT_EQ(a.result(), 0);

    // Three locks went in before the wait, so the owner must again be thread 2 with a count of 3,
    // not 1.
    const lv2_mutex& m = g_sys_mutexes[mtx - 1];
    EXPECT_EQ(m.owner.load(), 2u);
    EXPECT_EQ(m.count.load(), 3);
    EXPECT_EQ(b.call(sys_mutex_trylock, {mtx}), lv2_error(LV2_EBUSY));
    // Three unlocks use up the restored holds. The fourth answers EPERM, which shows that the wait
    // gave back no extra hold.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(a.call(sys_mutex_unlock, {mtx}), 0);
    EXPECT_EQ(a.call(sys_mutex_unlock, {mtx}), lv2_error(LV2_EPERM));
}

// One call per row. expect is the plain LV2 code, which ErrorCodes passes through lv2_error before
// comparing.
struct cond_error_case {
    const char* name;
    lv2_syscall_fn fn;
    uint32_t id;        // kTheCond: the condition created for the row
    bool hold_mutex;    // the caller holds the bound mutex
    uint32_t expect;
};
// The condition is created inside the loop, so a row cannot know its id. This marker differs from
// the literal ids in the table: 0, 55 and 8193.
constexpr uint32_t kTheCond = UINT32_MAX;

const cond_error_case k_cond_errors[] = {
    {"wait by a thread that does not hold the mutex", sys_cond_wait, kTheCond, false, LV2_EPERM},
    {"wait on id 0", sys_cond_wait, 0, true, LV2_ESRCH},
    {"wait on id 8193", sys_cond_wait, 8193, true, LV2_ESRCH},
    {"wait on a free slot", sys_cond_wait, 55, true, LV2_ESRCH},
    {"signal of a free slot", sys_cond_signal, 55, false, LV2_ESRCH},
    {"signal_all of id 0", sys_cond_signal_all, 0, false, LV2_ESRCH},
    {"signal_to of id 8193", sys_cond_signal_to, 8193, false, LV2_ESRCH},
    {"destroy of a free slot", sys_cond_destroy, 55, false, LV2_ESRCH},
    {"destroy of id 8193", sys_cond_destroy, 8193, false, LV2_ESRCH},
    {"signal with nobody waiting", sys_cond_signal, kTheCond, false, LV2_OK},
    {"destroy with nobody waiting", sys_cond_destroy, kTheCond, false, LV2_OK},
};

TEST_F(Lv2Cond, ErrorCodes)
{
    for (const cond_error_case& c : k_cond_errors) {
        // Rows must not see each other's objects: one of them destroys its condition, and id 55
        // has to be free in the rows that name it.
        reset();
        const uint32_t mtx = create_mutex();
        const uint32_t cond = create_cond(mtx);
        GuestThread t(2);
        if (c.hold_mutex) {
            ASSERT_EQ(t.call(sys_mutex_lock, {mtx, 0}), 0);
        }
        // The second argument is the timeout of a wait, in microseconds, so a wait accepted by
        // mistake ends after about 1 ms instead of hanging the run.
        EXPECT_EQ(t.call(c.fn, {c.id == kTheCond ? cond : c.id, 1000}), lv2_error(c.expect)) << c.name;
        // A refused wait leaves the mutex as it was.
        if (c.hold_mutex) {
            // Unlocking succeeds only for the owner, so a refused wait that had already released
            // the mutex would show up here as EPERM.
            EXPECT_EQ(t.call(sys_mutex_unlock, {mtx}), 0) << c.name;
        }
    }
}

TEST_F(Lv2Cond, CreateNeedsALiveMutexAndReadsTheName)
{
    // No mutex exists yet, so id 1 is refused as a free slot and id 0 as no id at all.
    EXPECT_EQ(lv2_call(sys_cond_create, 1, {kOut, 1, 0}), lv2_error(LV2_ESRCH));
    EXPECT_EQ(lv2_call(sys_cond_create, 1, {kOut, 0, 0}), lv2_error(LV2_ESRCH));
    const uint32_t mtx = create_mutex();
    // The name sits 16 bytes into the attribute block and fills all eight bytes, leaving no
    // terminator. The comparison below therefore gives an explicit length.
    poke_bytes(kAttr + 0x100 + 16, "condname", 8);
    ASSERT_EQ(lv2_call(sys_cond_create, 1, {kOut, mtx, kAttr + 0x100}), 0);
    const uint32_t cond = peek_be32(kOut);
    EXPECT_EQ(std::string(g_sys_conds[cond - 1].name, 8), "condname");
    EXPECT_EQ(g_sys_conds[cond - 1].mutex_id, mtx);
    // Destroying the mutex succeeds although a condition is still bound to it. The same id is then
    // refused for a new condition.
    ASSERT_EQ(lv2_call(sys_mutex_destroy, 1, {mtx}), 0);
    EXPECT_EQ(lv2_call(sys_cond_create, 1, {kOut, mtx, 0}), lv2_error(LV2_ESRCH));

    // PS3_SYNCLOG reports creates.
    const uint32_t mtx2 = create_mutex();
    env_.set("PS3_SYNCLOG", "1");
    // The context is built by hand to set lr, which the log line prints next to the address that
    // receives the id.
    ppu_context ctx = PpuContextBuilder().r(3, kOut).r(4, mtx2).r(5, kAttr + 0x100).lr(0x12345678).build();
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(sys_cond_create(&ctx), 0); }).err;
    EXPECT_EQ(err, "[SYNC] cond_create id=" + std::to_string(peek_be32(kOut)) + " name='condname' mutex=" +
                       std::to_string(mtx2) + " id_at=0x00010000 lr=0x12345678\n");
}

TEST_F(Lv2Cond, SignalReleasesWaitersInArrivalOrderAndIsLostWithoutOne)
{
    const uint32_t mtx = create_mutex();
    const uint32_t cond = create_cond(mtx);
    GuestThread first(2), second(3), signaller(4);
    ASSERT_EQ(first.call(sys_mutex_lock, {mtx, 0}), 0);
    first.start(sys_cond_wait, {cond, 0});
    ASSERT_TRUE(wait_for_waiting(cond, 1));
    // This lock can succeed only because the first thread's wait released the mutex. Waiting for
    // each count in turn fixes the arrival order.
    ASSERT_EQ(second.call(sys_mutex_lock, {mtx, 0}), 0);
    second.start(sys_cond_wait, {cond, 0});
    ASSERT_TRUE(wait_for_waiting(cond, 2));

    EXPECT_EQ(signaller.call(sys_cond_signal, {cond}), 0);
    ASSERT_TRUE(first.wait_done(5000));
    EXPECT_EQ(first.result(), 0);
    // Without this unlock the second thread would be stuck on the mutex, and the next check would
    // pass even if one signal had released both.
    EXPECT_EQ(first.call(sys_mutex_unlock, {mtx}), 0);
    EXPECT_FALSE(second.wait_done(30)) << "one signal releases one waiter";
    EXPECT_EQ(waiting(cond), 1u);
    EXPECT_EQ(signaller.call(sys_cond_signal, {cond}), 0);
    ASSERT_TRUE(second.wait_done(5000));
    EXPECT_EQ(second.result(), 0);
    EXPECT_EQ(second.call(sys_mutex_unlock, {mtx}), 0);

    // A signal with nobody waiting is not remembered.
    EXPECT_EQ(signaller.call(sys_cond_signal, {cond}), 0);
    ASSERT_EQ(first.call(sys_mutex_lock, {mtx, 0}), 0);
    // A remembered signal would end this wait with 0; the timeout shows that it was dropped.
    EXPECT_EQ(first.call(sys_cond_wait, {cond, 20000}), lv2_error(LV2_ETIMEDOUT));
    EXPECT_EQ(first.call(sys_mutex_unlock, {mtx}), 0);
}

TEST_F(Lv2Cond, SignalAllAndSignalToReleaseEveryWaiter)
{
    for (lv2_syscall_fn fn : {sys_cond_signal_all, sys_cond_signal_to}) {
        reset();
        const uint32_t mtx = create_mutex();
        const uint32_t cond = create_cond(mtx);
        GuestThread w1(2), w2(3), w3(4), signaller(5);
        uint32_t n = 0;
        for (GuestThread* w : {&w1, &w2, &w3}) {
            ASSERT_EQ(w->call(sys_mutex_lock, {mtx, 0}), 0);
            w->start(sys_cond_wait, {cond, 0});
            ASSERT_TRUE(wait_for_waiting(cond, ++n));
        }
        // signal_to names a thread, but every waiter goes; they take the mutex
        // back one after the other, in whatever order.
        EXPECT_EQ(signaller.call(fn, {cond, 3}), 0);
        // A waiter finishes only once it has the mutex, so at most one pending thread is finished
        // at a time. Its unlock lets the next one through, and the loop accepts whichever comes.
        std::vector<GuestThread*> pending = {&w1, &w2, &w3};
        while (!pending.empty()) {
            GuestThread* done = nullptr;
            ASSERT_TRUE(lv2_eventually([&] {
                for (GuestThread* w : pending)
                    if (w->finished())
                        done = w;
                return done != nullptr;
            }));
            EXPECT_EQ(done->result(), 0);
            EXPECT_EQ(done->call(sys_mutex_unlock, {mtx}), 0);
            std::erase(pending, done);
        }
        EXPECT_EQ(waiting(cond), 0u);
    }
}

TEST_F(Lv2Cond, TimedWaitRoundsUpToWholeMillisecondsAndKeepsTheMutex)
{
    const uint32_t mtx = create_mutex(true);
    const uint32_t cond = create_cond(mtx);
    GuestThread a(2), b(3);
    ASSERT_EQ(a.call(sys_mutex_lock, {mtx, 0}), 0);
    ASSERT_EQ(a.call(sys_mutex_lock, {mtx, 0}), 0);
    // The lower bound rounds up to whole milliseconds: 500 gives 1499 / 1000 * 1000 = 1000, 1500
    // gives 2000, and 10000 stays 10000. The upper bound leaves 250 ms for scheduling delays.
    for (uint64_t timeout : {500ull, 1500ull, 10000ull}) {
        EXPECT_EQ(a.call(sys_cond_wait, {cond, timeout}), lv2_error(LV2_ETIMEDOUT)) << timeout;
        // The host waits are whole milliseconds: 1500 us waits 2 ms.
        EXPECT_GE(a.elapsed_us(), (timeout + 999) / 1000 * 1000) << timeout;
        EXPECT_LT(a.elapsed_us(), timeout + 250000) << timeout;
        // A timeout must restore both holds just as a signal does, and take the waiter off the
        // list.
        EXPECT_EQ(g_sys_mutexes[mtx - 1].count.load(), 2);
        EXPECT_EQ(g_sys_mutexes[mtx - 1].owner.load(), 2u);
        EXPECT_EQ(waiting(cond), 0u);
    }
    EXPECT_EQ(b.call(sys_mutex_trylock, {mtx}), lv2_error(LV2_EBUSY));
}

// Wake-ups that do not concern the waiter (signals for another waiter, or the
// host condition variable's own spurious returns) must not restart its timeout:
// the wait ends once, its timeout after the call.
TEST_F(Lv2Cond, TimeoutCountsOnceFromTheCallDespiteWakeUps)
{
    const uint32_t mtx = create_mutex();
    const uint32_t cond = create_cond(mtx);
    GuestThread timed(2);
    ASSERT_EQ(timed.call(sys_mutex_lock, {mtx, 0}), 0);
    std::atomic<bool> stop{false};
    // Broadcasts on the host variable directly, without sys_cond_signal, so the waiter wakes with
    // no signal meant for it. At a wake-up about every 300 us, a 30 ms timeout that restarted each
    // time would not run out.
    std::thread waker([&] {
        while (!stop.load()) {
            host_cond_broadcast(&g_sys_conds[cond - 1].cv);
            host_sleep_us(300);
        }
    });
    timed.start(sys_cond_wait, {cond, 30000});
    const bool done = timed.wait_done(3000);
    // Stop and join come before the assertion: ASSERT_TRUE returns on failure, and destroying a
    // std::thread that is still joinable ends the process.
    stop.store(true);
    waker.join();
    ASSERT_TRUE(done) << "the wait restarted its timeout on every wake-up";
    EXPECT_EQ(timed.result(), lv2_error(LV2_ETIMEDOUT));
    EXPECT_GE(timed.elapsed_us(), 30000u);
    EXPECT_LT(timed.elapsed_us(), 300000u);
    EXPECT_EQ(timed.call(sys_mutex_unlock, {mtx}), 0);
}

TEST_F(Lv2Cond, SpuriousSwitchBoundsAnUnlimitedWait)
{
    // The value is in milliseconds: a wait with timeout 0 now ends with ETIMEDOUT after at least
    // 5000 us.
    env_.set("PS3_COND_SPURIOUS_MS", "5");
    const uint32_t mtx = create_mutex();
    const uint32_t cond = create_cond(mtx);
    GuestThread a(2);
    ASSERT_EQ(a.call(sys_mutex_lock, {mtx, 0}), 0);
    EXPECT_EQ(a.call(sys_cond_wait, {cond, 0}), lv2_error(LV2_ETIMEDOUT));
    EXPECT_GE(a.elapsed_us(), 5000u);
    EXPECT_EQ(a.call(sys_mutex_unlock, {mtx}), 0);
}

TEST_F(Lv2Cond, PeekSwitchShowsTheGuestWordAtEveryWait)
{
    // The address is read as hexadecimal without a prefix: 12000 is guest word 0x00012000, where
    // the next line stores 42.
    env_.set("PS3_COND_PEEK", "12000");
    poke_be32(kWord, 0x2A);
    const uint32_t mtx = create_mutex();
    const uint32_t cond = create_cond(mtx);
    GuestThread a(2);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // The thread does not hold the mutex, so the call returns EPERM without blocking. The peek
        // line is still printed for this refused wait.
        EXPECT_EQ(a.call(sys_cond_wait, {cond, 0}), lv2_error(LV2_EPERM));
    }).err;
    EXPECT_EQ(err, "[PEEK] [0x00012000]=42 (0x0000002A) at cond_wait(cond=" + std::to_string(cond) + ")\n");
}

TEST_F(Lv2Cond, DestroyWhileAThreadWaitsIsRefusedAndTheWaiterStaysIntact)
{
    const uint32_t mtx = create_mutex();
    const uint32_t cond = create_cond(mtx);
    GuestThread a(2), b(3);
    ASSERT_EQ(a.call(sys_mutex_lock, {mtx, 0}), 0);
    a.start(sys_cond_wait, {cond, 0});
    ASSERT_TRUE(wait_for_waiting(cond, 1));
    EXPECT_EQ(b.call(sys_cond_destroy, {cond}), lv2_error(LV2_EBUSY));
    // The refused destroy must leave the waiter linked, or this signal would find nobody and the
    // thread would not return.
    EXPECT_EQ(b.call(sys_cond_signal, {cond}), 0);
    ASSERT_TRUE(a.wait_done(5000));
    EXPECT_EQ(a.result(), 0);
    EXPECT_EQ(a.call(sys_mutex_unlock, {mtx}), 0);
    EXPECT_EQ(b.call(sys_cond_destroy, {cond}), 0);
    EXPECT_EQ(b.call(sys_cond_signal, {cond}), lv2_error(LV2_ESRCH));
}

// The bound mutex destroyed during the wait (it is free then): the waiter comes
// back without taking a mutex that no longer exists.
TEST_F(Lv2Cond, MutexDestroyedDuringTheWaitIsNotTakenAgain)
{
    const uint32_t mtx = create_mutex();
    const uint32_t cond = create_cond(mtx);
    GuestThread a(2), b(3);
    ASSERT_EQ(a.call(sys_mutex_lock, {mtx, 0}), 0);
    a.start(sys_cond_wait, {cond, 0});
    ASSERT_TRUE(wait_for_waiting(cond, 1));
    ASSERT_EQ(b.call(sys_mutex_destroy, {mtx}), 0);
    EXPECT_EQ(b.call(sys_cond_signal, {cond}), 0);
    ASSERT_TRUE(a.wait_done(5000));
    // The wait still reports success although there is no mutex to take back; the unlock below
    // then fails with ESRCH.
    EXPECT_EQ(a.result(), 0);
    EXPECT_EQ(a.call(sys_mutex_unlock, {mtx}), lv2_error(LV2_ESRCH));
    // The slot is reusable and free.
    const uint32_t again = create_mutex();
    EXPECT_EQ(again, mtx);
    // B, not A, tries the lock: had the returning waiter marked the slot as its own, this would
    // answer EBUSY.
    EXPECT_EQ(b.call(sys_mutex_trylock, {again}), 0);
    EXPECT_EQ(b.call(sys_mutex_unlock, {again}), 0);
}

// Producers and consumers through one mutex and condition: nothing lost,
// nothing taken twice (run under ThreadSanitizer too).
TEST_F(Lv2Cond, ProducersAndConsumersHandOverEveryItem)
{
    const uint32_t mtx = create_mutex();
    const uint32_t cond = create_cond(mtx);
    constexpr int kItems = 2000;
    // A plain int on purpose: if the guest mutex failed to exclude the threads, ThreadSanitizer
    // could report the race. The final read is made after all joins.
    int available = 0;   // guarded by the guest mutex
    std::atomic<int> consumed{0};
    std::atomic<uint32_t> errors{0};
    auto check = [&](int64_t rc) {
        if (rc != 0)
            errors.fetch_add(1);
    };
    auto consumer = [&](uint64_t tid) {
        for (;;) {
            check(lv2_call(sys_mutex_lock, tid, {mtx, 0}));
            // Checks again after each return, since another consumer may have taken the item
            // first. The wait returns with the mutex held, on a timeout too, so available stays
            // guarded.
            while (available == 0 && consumed.load() < kItems) {
                // The timeout is needed to finish. Taking the last item signals nobody, so a
                // consumer waiting at that moment wakes after 20 ms and sees that consumed has
                // reached kItems. ETIMEDOUT is therefore no error.
                const int64_t rc = lv2_call(sys_cond_wait, tid, {cond, 20000});
                if (rc != 0 && rc != lv2_error(LV2_ETIMEDOUT))
                    errors.fetch_add(1);
            }
            // Leaving the loop with nothing available means all items are consumed. The mutex must
            // be released before returning, or the other consumer could not finish.
            if (available == 0) {
                check(lv2_call(sys_mutex_unlock, tid, {mtx}));
                return;
            }
            --available;
            consumed.fetch_add(1);
            check(lv2_call(sys_mutex_unlock, tid, {mtx}));
        }
    };
    auto producer = [&](uint64_t tid) {
        // Two producers add 1000 items each, which makes the 2000 that the consumers count up to.
        for (int i = 0; i < kItems / 2; ++i) {
            check(lv2_call(sys_mutex_lock, tid, {mtx, 0}));
            ++available;
            check(lv2_call(sys_cond_signal, tid, {cond}));
            check(lv2_call(sys_mutex_unlock, tid, {mtx}));
        }
    };
    // Each thread needs its own id, because the mutex records its owner by that id.
    std::thread c1(consumer, 2), c2(consumer, 3), p1(producer, 4), p2(producer, 5);
    p1.join();
    p2.join();
    c1.join();
    c2.join();
    EXPECT_EQ(errors.load(), 0u);
    EXPECT_EQ(consumed.load(), kItems);
    EXPECT_EQ(available, 0);
}

} // namespace
