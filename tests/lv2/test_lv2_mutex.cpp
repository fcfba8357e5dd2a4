// Kernel mutexes: the error codes of every call, recursion, timed locks, the
// destroy refusal and its log, destroys racing locks, and slot hand-out.
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/text.h"
#include "tests/lv2/lv2_sync_fixture.h"

#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace {

// Drives the mutex syscalls as chosen guest threads and checks return codes, the fields of
// g_sys_mutexes and the captured error log. Scripted steps cover the calls that return at once;
// the later tests use host threads for waits, timeouts, destroy races and slot hand-out, and the
// last goes through the syscall table. An id is one more than its slot's index, so tests read a
// mutex at g_sys_mutexes[id - 1]. A test that needs a blocked waiter starts the call, waits for
// the waiter count or sleeps, and only then lets the holder unlock.
class Lv2Mutex : public SyncTest {};

// The real id is known only after create_mutex, so the runner swaps it in for this marker; literal
// ids such as 0 or 77 are passed on unchanged.
constexpr uint32_t kTheMutex = UINT32_MAX;   // a step on the mutex the script created

enum mutex_op { LOCK, TRY, UNLOCK, DESTROY };

struct mutex_step {
    char who;   // 'A' or 'B': two guest threads
    mutex_op op;
    uint32_t id;
    // A bare LV2 code; the runner converts it with lv2_error before comparing, and 0 stands for
    // success.
    uint32_t expect;
};

struct mutex_script {
    const char* name;
    bool recursive;
    std::vector<mutex_step> steps;
};

// Steps run one after another, and each expectation depends on the holds left by the steps before
// it. In the recursive script A takes three holds, so after two unlocks one remains and B still
// gets LV2_EBUSY; the third unlock frees the mutex and a fourth gives LV2_EPERM. LOCK is never
// given to B: on a mutex held by A it would wait without limit and the script would hang.
const mutex_script k_scripts[] = {
    {"bad ids", false,
     {{'A', LOCK, 0, LV2_ESRCH}, {'A', LOCK, 8193, LV2_ESRCH}, {'A', LOCK, 77, LV2_ESRCH},
      {'A', TRY, 0, LV2_ESRCH}, {'A', TRY, 77, LV2_ESRCH}, {'A', UNLOCK, 8193, LV2_ESRCH},
      {'A', DESTROY, 0, LV2_ESRCH}, {'A', DESTROY, 8193, LV2_ESRCH}, {'A', DESTROY, 77, LV2_ESRCH}}},
    {"holder locks a plain mutex again", false,
     {{'A', LOCK, kTheMutex, 0}, {'A', LOCK, kTheMutex, LV2_EDEADLK}, {'A', TRY, kTheMutex, LV2_EDEADLK},
      {'A', UNLOCK, kTheMutex, 0}, {'A', UNLOCK, kTheMutex, LV2_EPERM}}},
    {"recursive holds count up and down", true,
     {{'A', LOCK, kTheMutex, 0}, {'A', LOCK, kTheMutex, 0}, {'A', TRY, kTheMutex, 0},
      {'B', TRY, kTheMutex, LV2_EBUSY}, {'A', UNLOCK, kTheMutex, 0}, {'A', UNLOCK, kTheMutex, 0},
      {'B', TRY, kTheMutex, LV2_EBUSY}, {'A', UNLOCK, kTheMutex, 0}, {'A', UNLOCK, kTheMutex, LV2_EPERM},
      {'B', TRY, kTheMutex, 0}, {'B', UNLOCK, kTheMutex, 0}}},
    {"only the holder unlocks", false,
     {{'A', UNLOCK, kTheMutex, LV2_EPERM}, {'A', LOCK, kTheMutex, 0}, {'B', UNLOCK, kTheMutex, LV2_EPERM},
      {'B', TRY, kTheMutex, LV2_EBUSY}, {'A', UNLOCK, kTheMutex, 0}, {'B', TRY, kTheMutex, 0},
      {'A', UNLOCK, kTheMutex, LV2_EPERM}, {'B', UNLOCK, kTheMutex, 0}}},
    {"a held mutex is not destroyed", false,
     {{'A', LOCK, kTheMutex, 0}, {'B', DESTROY, kTheMutex, LV2_EBUSY}, {'A', DESTROY, kTheMutex, LV2_EBUSY},
      {'A', UNLOCK, kTheMutex, 0}, {'B', DESTROY, kTheMutex, 0}, {'A', LOCK, kTheMutex, LV2_ESRCH},
      {'A', UNLOCK, kTheMutex, LV2_ESRCH}, {'A', DESTROY, kTheMutex, LV2_ESRCH}}},
};

// With no default case, a compiler can warn when an operation is added but not handled; the null
// return is reached only by a value outside the enumerators.
lv2_syscall_fn handler_of(mutex_op op)
{
    switch (op) {
    case LOCK: return sys_mutex_lock;
    case TRY: return sys_mutex_trylock;
    case UNLOCK: return sys_mutex_unlock;
    case DESTROY: return sys_mutex_destroy;
    }
    return nullptr;
}

TEST_F(Lv2Mutex, ErrorCodeScripts)
{
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));   // keeps the refusal lines out of the test log
    for (const mutex_script& s : k_scripts) {
        // Scripts other than the last leave their mutex alive, so each one starts from a reset.
        reset();
        const uint32_t id = create_mutex(s.recursive);
        GuestThread a(2), b(3);
        for (size_t i = 0; i < s.steps.size(); ++i) {
            const mutex_step& st = s.steps[i];
            GuestThread& t = st.who == 'A' ? a : b;
            // The trailing 0 is the lock timeout, meaning no limit; the same argument list serves
            // all four operations.
            const int64_t rc = t.call(handler_of(st.op), {st.id == kTheMutex ? id : st.id, 0});
            EXPECT_EQ(rc, lv2_error(st.expect)) << s.name << ", step " << i;
        }
    }
    log_capture_stop(&cap);
}

TEST_F(Lv2Mutex, RecursiveHoldsAreCountedAndCreateReadsTheAttribute)
{
    const uint32_t id = create_mutex(true);
    // A reference into the table, so the checks after the locks read the slot's current values.
    const lv2_mutex& m = g_sys_mutexes[id - 1];
    EXPECT_EQ(m.recursive.load(), 1u);
    EXPECT_EQ(m.protocol.load(), 2u);
    // Exactly three bytes are read, so the check needs no terminator after the name.
    EXPECT_EQ(std::string(m.name, 3), "mtx");
    GuestThread a(2);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(a.call(sys_mutex_lock, {id, 0}), 0);
    // The count is the number of holds, first lock included: three locks give 3.
    EXPECT_EQ(m.count.load(), 3);
    EXPECT_EQ(m.owner.load(), 2u);
    EXPECT_EQ(m.waiters.load(), 0);

    // Without an attribute a mutex is not recursive; a null out-pointer is allowed.
    ASSERT_EQ(lv2_call(sys_mutex_create, 1, {0, 0}), 0);
    // The null out-pointer means no id comes back, so the new mutex is found by position: the
    // first sits at id - 1 and the next one is expected at index id.
    EXPECT_EQ(g_sys_mutexes[id].recursive.load(), 0u);
    EXPECT_EQ(g_sys_mutexes[id].in_use.load(), 1);
}

struct timed_case {
    uint64_t timeout_us;
    uint64_t min_us;
};

TEST_F(Lv2Mutex, TimedLockOnAHeldMutexTimesOutAfterItsTimeout)
{
    const uint32_t id = create_mutex();
    GuestThread holder(2), waiter(3);
    ASSERT_EQ(holder.call(sys_mutex_lock, {id, 0}), 0);
    // Rounding down to whole milliseconds would turn 500 into 0 and 1500 into 1000, both below the
    // required minimum.
    for (const timed_case& c : {timed_case{500, 500}, timed_case{1500, 1500}, timed_case{20000, 20000}}) {
        EXPECT_EQ(waiter.call(sys_mutex_lock, {id, c.timeout_us}), lv2_error(LV2_ETIMEDOUT)) << c.timeout_us;
        EXPECT_GE(waiter.elapsed_us(), c.min_us);
        // The 250 ms of slack allows for a busy host; a 500 us timeout may take anything from 500
        // up to 250,500 us.
        EXPECT_LT(waiter.elapsed_us(), c.min_us + 250000);
        // A waiter that gives up must take itself off the count, or the next round would start
        // with one too many.
        EXPECT_EQ(g_sys_mutexes[id - 1].waiters.load(), 0);
    }
    // A timed lock that gets the mutex in time holds it.
    waiter.start(sys_mutex_lock, {id, 2000000});
    // Gives the waiter time to block first. If it is late it finds a free mutex, and the checks
    // below hold all the same.
    host_sleep_ms(5);
    ASSERT_EQ(holder.call(sys_mutex_unlock, {id}), 0);
    ASSERT_TRUE(waiter.wait_done(5000));
    EXPECT_EQ(waiter.result(), 0);
    EXPECT_EQ(g_sys_mutexes[id - 1].owner.load(), 3u);
}

TEST_F(Lv2Mutex, TimeoutAboveTwoToTheFortyWaitsWithoutLimit)
{
    const uint32_t id = create_mutex();
    GuestThread holder(2), waiter(3);
    ASSERT_EQ(holder.call(sys_mutex_lock, {id, 0}), 0);
    waiter.start(sys_mutex_lock, {id, (1ull << 40) + 1});
    // Shows that the value is neither rejected nor expired at once. 2^40 us is about 12.7 days, so
    // the wait itself cannot be run to its end.
    EXPECT_FALSE(waiter.wait_done(50));
    EXPECT_EQ(g_sys_mutexes[id - 1].waiters.load(), 1);
    ASSERT_EQ(holder.call(sys_mutex_unlock, {id}), 0);
    ASSERT_TRUE(waiter.wait_done(5000));
    EXPECT_EQ(waiter.result(), 0);
}

TEST_F(Lv2Mutex, DestroyWithAWaiterIsRefusedAndLoggedSixteenTimesAtMost)
{
    const uint32_t id = create_mutex();
    GuestThread holder(2), waiter(3), other(4);
    ASSERT_EQ(holder.call(sys_mutex_lock, {id, 0}), 0);
    waiter.start(sys_mutex_lock, {id, 0});
    // The log line checked below contains waiters=1, so the destroys must not begin before the
    // waiter is counted.
    ASSERT_TRUE(lv2_eventually([&] { return g_sys_mutexes[id - 1].waiters.load() == 1; }));

    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
    // Twenty attempts go past the limit of 16 lines: every call must still return LV2_EBUSY while
    // the last four log nothing.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(other.call(sys_mutex_destroy, {id}), lv2_error(LV2_EBUSY));
    const std::string err = log_capture_stop(&cap).err;
    EXPECT_EQ(kit_count_of(err, "[mutex] destroy of mutex"), 16u);
    EXPECT_NE(err.find("[mutex] destroy of mutex " + std::to_string(id) +
                       " 'mtx' refused: owner tid=2 count=1 waiters=1 (EBUSY)\n"),
              std::string::npos)
        << err;

    // The refused destroys left the mutex working: the waiter gets it in turn.
    ASSERT_EQ(holder.call(sys_mutex_unlock, {id}), 0);
    ASSERT_TRUE(waiter.wait_done(5000));
    EXPECT_EQ(waiter.result(), 0);
    EXPECT_EQ(waiter.call(sys_mutex_unlock, {id}), 0);
    EXPECT_EQ(other.call(sys_mutex_destroy, {id}), 0);
}

// Lockers race a thread that destroys and re-creates the mutex. A lock either
// finds no mutex or holds a live one that nobody can destroy under it: every
// successful lock is followed by a successful unlock, never by a second holder.
TEST_F(Lv2Mutex, DestroyRacingLocksNeverFreesAHeldMutex)
{
    const uint32_t id = create_mutex();
    // The lockers keep using this id and the final checks read slot 0, so the mutex must be the
    // first one.
    ASSERT_EQ(id, 1u);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> bad{0}, locked{0}, holders{0};
    auto locker = [&](uint64_t tid, bool try_only) {
        while (!stop.load()) {
            // A lock that cannot get a free mutex within 2 s found one that a
            // destroyed slot left held: counted as a fault instead of hanging.
            const int64_t rc = lv2_call(try_only ? sys_mutex_trylock : sys_mutex_lock, tid, {id, 2000000});
            if (rc == 0) {
                // A previous value other than 0 means another thread is between its lock and
                // unlock at the same moment.
                if (holders.fetch_add(1) != 0)
                    bad.fetch_add(1);
                locked.fetch_add(1);
                // Lowered before the unlock: once the mutex is free another thread may enter, and
                // a late decrement would look like a second holder.
                holders.fetch_sub(1);
                if (lv2_call(sys_mutex_unlock, tid, {id}) != 0)
                    bad.fetch_add(1);
                host_sleep_us(50);   // leaves the destroyer moments without waiters
            } else if (rc != lv2_error(LV2_ESRCH) && rc != lv2_error(LV2_EBUSY)) {
                // LV2_ESRCH falls between a destroy and the next create, and LV2_EBUSY is a failed
                // try; any other code, a timeout included, counts as bad.
                bad.fetch_add(1);
            }
        }
    };
    std::thread l1(locker, 2, false), l2(locker, 3, false), l3(locker, 4, true);
    uint32_t destroyed = 0;
    const uint64_t end = host_clock_ms() + 300;
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
    // Runs for at least 300 ms and until 20 destroys have succeeded, giving up 10 s after the
    // first deadline.
    while (host_clock_ms() < end || destroyed < 20) {
        if (lv2_call(sys_mutex_destroy, 5, {id}) == 0) {
            ++destroyed;
            ASSERT_EQ(lv2_call(sys_mutex_create, 5, {kOut, 0}), 0);
            // The freed slot must be handed out again, or the lockers would go on calling an id
            // with no mutex.
            ASSERT_EQ(peek_be32(kOut), id);
        }
        if (host_clock_ms() > end + 10000)
            break;
    }
    log_capture_stop(&cap);
    stop.store(true);
    l1.join();
    l2.join();
    l3.join();
    EXPECT_EQ(bad.load(), 0u);
    // Without one successful lock the race would not have been exercised and bad == 0 would prove
    // nothing.
    EXPECT_GT(locked.load(), 0u);
    EXPECT_GE(destroyed, 20u);
    EXPECT_EQ(g_sys_mutexes[0].waiters.load(), 0);
    EXPECT_EQ(g_sys_mutexes[0].count.load(), 0);
}

TEST_F(Lv2Mutex, ConcurrentCreatesGetDistinctSlotsUntilTheTableIsFull)
{
    constexpr int kThreads = 8;
    std::vector<std::vector<uint32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    std::atomic<uint32_t> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread gets its own guest word for the new id, four bytes apart, so no create
            // overwrites another's result.
            const uint32_t out = kOut + 0x100 + static_cast<uint32_t>(t) * 4;
            // The division must leave no remainder, or the threads together would not fill the
            // table.
            for (uint32_t i = 0; i < LV2_MUTEX_COUNT / kThreads; ++i) {
                if (lv2_call(sys_mutex_create, 1, {out, 0}) != 0)
                    failures.fetch_add(1);
                ids[t].push_back(peek_be32(out));
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0u);
    std::set<uint32_t> all;
    for (const auto& v : ids)
        all.insert(v.begin(), v.end());
    // The set drops duplicates, so a full-size set running from 1 to LV2_MUTEX_COUNT means each id
    // was given out exactly once.
    EXPECT_EQ(all.size(), LV2_MUTEX_COUNT);
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), LV2_MUTEX_COUNT);

    EXPECT_EQ(lv2_call(sys_mutex_create, 1, {kOut, 0}), lv2_error(LV2_EAGAIN));
    // In a full table the freed slot is the only one left, so the next create has to return 100.
    ASSERT_EQ(lv2_call(sys_mutex_destroy, 1, {100}), 0);
    ASSERT_EQ(lv2_call(sys_mutex_create, 1, {kOut, 0}), 0);
    EXPECT_EQ(peek_be32(kOut), 100u);
}

// The registrars install the real handlers; calls through the table reach them.
TEST_F(Lv2Mutex, RegistrarsInstallTheMutexConditionAndFlagCalls)
{
    lv2_register_all_syscalls(g_lv2_syscalls);
    for (uint32_t n = 100; n <= 110; ++n)
        EXPECT_EQ(lv2_syscall_coverage(n), 2) << n;
    for (uint32_t n : {82u, 83u, 85u, 86u, 87u, 118u, 139u})
        EXPECT_EQ(g_lv2_syscalls[n] != nullptr && lv2_syscall_coverage(n) == 2, true) << n;
    // Coverage alone would not notice two handlers swapped, so a few numbers are tied to their
    // functions.
    EXPECT_EQ(g_lv2_syscalls[102], sys_mutex_lock);
    EXPECT_EQ(g_lv2_syscalls[110], sys_cond_signal_to);
    EXPECT_EQ(g_lv2_syscalls[85], sys_event_flag_wait);

    ppu_context ctx = PpuContextBuilder().r(11, 100).r(3, kOut).r(4, 0).thread(2).build();
    ASSERT_EQ(lv2_try_syscall(&ctx), 1);
    EXPECT_EQ(ctx.gpr[3], 0u);
    const uint32_t id = peek_be32(kOut);
    // Thread 2 never locked this mutex, so LV2_EPERM shows that the unlock handler itself ran and
    // found the mutex.
    ctx = PpuContextBuilder().r(11, 104).r(3, id).thread(2).build();
    ASSERT_EQ(lv2_try_syscall(&ctx), 1);
    EXPECT_EQ(ctx.gpr[3], static_cast<uint64_t>(lv2_error(LV2_EPERM)));
}

} // namespace
