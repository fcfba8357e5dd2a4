// Kernel read-write locks: the error cases of every call, the writer that asks
// for a read hold, timed locks against one deadline, reader/writer exclusion
// under contention, and destroy racing a waiting thread.
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_rwlock.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

constexpr uint32_t kOut = 0x10000;
constexpr uint32_t kAttr = 0x10100;

// The handlers are called directly here and return a signed 64-bit result, so the expected codes
// stay signed too.
int64_t err(uint32_t code)
{
    return lv2_error(code);
}

// One guest thread's view: every call with its thread ID.
struct guest {
    uint64_t tid;
    // Builds a fresh context for each call, so no register carries over from the one before. The
    // thread ID in it is what the lock takes as the caller's identity.
    int64_t call(lv2_syscall_fn fn, uint64_t r3, uint64_t r4 = 0) const
    {
        ppu_context ctx = PpuContextBuilder().r(3, r3).r(4, r4).thread(tid).build();
        return fn(&ctx);
    }
    // The timeout is in microseconds and travels in r4. The default of 0 means to block without
    // limit, so a test must pass a limit wherever the lock may stay held.
    int64_t rlock(uint32_t id, uint64_t timeout = 0) const { return call(sys_rwlock_rlock, id, timeout); }
    int64_t tryrlock(uint32_t id) const { return call(sys_rwlock_tryrlock, id); }
    int64_t runlock(uint32_t id) const { return call(sys_rwlock_runlock, id); }
    int64_t wlock(uint32_t id, uint64_t timeout = 0) const { return call(sys_rwlock_wlock, id, timeout); }
    int64_t trywlock(uint32_t id) const { return call(sys_rwlock_trywlock, id); }
    int64_t wunlock(uint32_t id) const { return call(sys_rwlock_wunlock, id); }
};

// Two guest identities, not two host threads. Any host thread may call through either of them, and
// the tests use that to play both sides in sequence or to release a hold from elsewhere.
const guest g1{1}, g2{2};

double ms_since(steady::time_point t0)
{
    return std::chrono::duration<double, std::milli>(steady::now() - t0).count();
}

// Polls every 200 us and gives up after ms milliseconds with false. The condition is tested before
// the clock, so it gets at least one try even when the thread is scheduled late.
bool wait_until(const std::function<bool()>& pred, int ms = 5000)
{
    const auto end = steady::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (steady::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

class Lv2RwLock : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        // Fills a table that belongs to the fixture and leaves the global one alone. The other
        // tests call the handlers by name, so the registrar test is the one that reads it.
        sys_rwlock_init(table_);
    }

    // The out word is cleared first, so a failed create returns 0, which is not a valid lock ID.
    // The check is an EXPECT because ASSERT cannot be used in a function that returns a value.
    uint32_t create()
    {
        poke_be32(kOut, 0);
        EXPECT_EQ(g1.call(sys_rwlock_create, kOut, 0), 0);
        return peek_be32(kOut);
    }

    lv2_syscall_fn table_[LV2_SYSCALL_COUNT] = {};
};

TEST_F(Lv2RwLock, RegistrarInstallsTheEightHandlers)
{
    // The numbers are not one unbroken run: trywlock sits at 148, apart from the others between
    // 120 and 127.
    const struct {
        uint32_t num;
        lv2_syscall_fn fn;
    } rows[] = {{120, sys_rwlock_create}, {121, sys_rwlock_destroy},  {122, sys_rwlock_rlock},
                {123, sys_rwlock_tryrlock}, {124, sys_rwlock_runlock}, {125, sys_rwlock_wlock},
                {127, sys_rwlock_wunlock},  {148, sys_rwlock_trywlock}};
    for (const auto& r : rows)
        EXPECT_EQ(table_[r.num], r.fn) << r.num;
}

TEST_F(Lv2RwLock, CreateHandsOutTheLowestFreeIdAndReadsTheAttribute)
{
    // The protocol is the first word of the attribute and the name is 8 bytes at offset 24. The
    // name has no terminator, so it is read back with an explicit length.
    poke_be32(kAttr, 0x20);
    poke_bytes(kAttr + 24, "rwlock_a", 8);
    EXPECT_EQ(g1.call(sys_rwlock_create, kOut, kAttr), 0);
    EXPECT_EQ(peek_be32(kOut), 1u);
    // ID 1 lives in slot 0. The tests that look into g_sys_rwlocks use id - 1 for the same reason.
    EXPECT_EQ(g_sys_rwlocks[0].protocol, 0x20u);
    EXPECT_EQ(std::string(g_sys_rwlocks[0].name, 8), "rwlock_a");
    for (uint32_t i = 2; i <= LV2_RWLOCK_COUNT; ++i)
        ASSERT_EQ(create(), i);
    EXPECT_EQ(g1.call(sys_rwlock_create, kOut, 0), err(LV2_EAGAIN));
    // Frees a single slot in the full table. The create with r3 = 0 writes no ID but still takes
    // that slot, and the last create proves it by failing with LV2_EAGAIN.
    EXPECT_EQ(g1.call(sys_rwlock_destroy, 9), 0);
    poke_be32(kOut, 0xAAAAAAAA);
    EXPECT_EQ(g1.call(sys_rwlock_create, 0, 0), 0) << "no ID written for r3 = 0";
    EXPECT_EQ(peek_be32(kOut), 0xAAAAAAAAu);
    EXPECT_EQ(g1.call(sys_rwlock_create, kOut, 0), err(LV2_EAGAIN)) << "slot 9 went to the call before";
}

TEST_F(Lv2RwLock, EveryCallRejectsUnknownIds)
{
    const uint32_t destroyed = create();
    ASSERT_EQ(g1.call(sys_rwlock_destroy, destroyed), 0);
    const lv2_syscall_fn calls[] = {sys_rwlock_destroy,  sys_rwlock_rlock, sys_rwlock_tryrlock, sys_rwlock_runlock,
                                    sys_rwlock_wlock,    sys_rwlock_trywlock, sys_rwlock_wunlock};
    // The three cases are the reserved ID 0, an ID that was valid until its lock was destroyed,
    // and one past the end. The 1000 in r4 limits rlock and wlock to 1 ms, so an ID accepted by
    // mistake would not hang the test.
    for (uint32_t id : {0u, destroyed, 257u})
        for (lv2_syscall_fn fn : calls)
            EXPECT_EQ(g1.call(fn, id, 1000), err(LV2_ESRCH)) << id;
}

TEST_F(Lv2RwLock, OwnershipAndBusyCases)
{
    const uint32_t id = create();
    // The call is stored as a function and runs later in the loop, not while the list is being
    // built.
    struct step {
        const char* what;
        std::function<int64_t()> call;
        int64_t result;
    };
    // One lock goes through all the steps, so each result depends on the holds left by those
    // before it, and a new step must leave the state its successor expects. The writer asking
    // again for the write lock gets LV2_EDEADLK, but its timed read request runs into
    // LV2_ETIMEDOUT, because a read request is not checked against the caller's own write hold.
    const std::vector<step> steps = {
        {"read unlock without a reader", [&] { return g1.runlock(id); }, err(LV2_EPERM)},
        {"write unlock without a writer", [&] { return g1.wunlock(id); }, err(LV2_EPERM)},
        {"read lock", [&] { return g1.rlock(id); }, 0},
        {"second reader", [&] { return g2.tryrlock(id); }, 0},
        {"try write while read", [&] { return g1.trywlock(id); }, err(LV2_EBUSY)},
        {"timed write while read", [&] { return g2.wlock(id, 2000); }, err(LV2_ETIMEDOUT)},
        {"destroy while read", [&] { return g1.call(sys_rwlock_destroy, id); }, err(LV2_EBUSY)},
        {"read unlock", [&] { return g1.runlock(id); }, 0},
        {"read unlock (other reader)", [&] { return g2.runlock(id); }, 0},
        {"read unlock past zero", [&] { return g2.runlock(id); }, err(LV2_EPERM)},
        {"write lock", [&] { return g1.wlock(id); }, 0},
        {"write lock by the writer", [&] { return g1.wlock(id); }, err(LV2_EDEADLK)},
        {"try write by the writer", [&] { return g1.trywlock(id); }, err(LV2_EDEADLK)},
        {"try write by another", [&] { return g2.trywlock(id); }, err(LV2_EBUSY)},
        {"try read while written", [&] { return g2.tryrlock(id); }, err(LV2_EBUSY)},
        {"short timed read by the writer", [&] { return g1.rlock(id, 500); }, err(LV2_ETIMEDOUT)},
        {"write unlock by another", [&] { return g2.wunlock(id); }, err(LV2_EPERM)},
        {"destroy while written", [&] { return g1.call(sys_rwlock_destroy, id); }, err(LV2_EBUSY)},
        {"write unlock", [&] { return g1.wunlock(id); }, 0},
        {"write unlock again", [&] { return g1.wunlock(id); }, err(LV2_EPERM)},
        {"try write", [&] { return g2.trywlock(id); }, 0},
        {"write unlock by the new writer", [&] { return g2.wunlock(id); }, 0},
        {"destroy", [&] { return g1.call(sys_rwlock_destroy, id); }, 0},
    };
    for (const step& s : steps)
        EXPECT_EQ(s.call(), s.result) << s.what;
}

TEST_F(Lv2RwLock, TimedLocksTimeOutAfterTheirDeadline)
{
    const uint32_t id = create();
    // The write hold stays for the whole loop, so neither the read nor the write request of the
    // other guest thread can be granted and both must run to their deadline.
    ASSERT_EQ(g1.wlock(id), 0);
    for (uint64_t timeout_us : {300ull, 1500ull, 20000ull}) {
        auto t0 = steady::now();
        EXPECT_EQ(g2.rlock(id, timeout_us), err(LV2_ETIMEDOUT)) << timeout_us;
        double ms = ms_since(t0);
        // The limits are in milliseconds: 1500 us gives 1.5 as the lower bound and 201.5 as the
        // upper one. The lower bound is strict, since a wait must not end early, and the 200 ms on
        // top allow for a busy machine.
        EXPECT_GE(ms, timeout_us / 1000.0);
        EXPECT_LT(ms, timeout_us / 1000.0 + 200);
        t0 = steady::now();
        EXPECT_EQ(g2.wlock(id, timeout_us), err(LV2_ETIMEDOUT)) << timeout_us;
        ms = ms_since(t0);
        EXPECT_GE(ms, timeout_us / 1000.0);
        EXPECT_LT(ms, timeout_us / 1000.0 + 200);
    }
    EXPECT_EQ(g1.wunlock(id), 0);
    // The timed-out requests must leave nothing behind. A write request still counted as pending
    // or a leaked hold would make this read lock fail.
    EXPECT_EQ(g2.rlock(id, 1000), 0);
    EXPECT_EQ(g2.runlock(id), 0);
}

TEST_F(Lv2RwLock, WriterAskingForAReadHoldBlocksUntilTheWriteHoldEnds)
{
    // Timeouts 0 and above 2^40 us block without limit.
    for (uint64_t timeout_us : {0ull, (1ull << 40) + 1}) {
        const uint32_t id = create();
        std::atomic<bool> locked{false}, done{false};
        // Starts at 1, which is neither success nor an error code, so a result that was not stored
        // cannot pass for one.
        std::atomic<int64_t> result{1};
        std::thread writer([&] {
            ASSERT_EQ(g1.wlock(id), 0);
            locked.store(true);
            result.store(g1.rlock(id, timeout_us));
            done.store(true);
        });
        ASSERT_TRUE(wait_until([&] { return locked.load(); }));
        // Gives the request time to return wrongly. Without the pause, done could still be false
        // just because the thread had not got that far.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(done.load()) << timeout_us;
        // Another host thread running guest thread 1 ends the write hold.
        EXPECT_EQ(g1.wunlock(id), 0);
        ASSERT_TRUE(wait_until([&] { return done.load(); }));
        writer.join();
        EXPECT_EQ(result.load(), 0);
        // The granted request must be a real read hold. It is released before the destroy, which
        // would otherwise answer LV2_EBUSY.
        EXPECT_EQ(g_sys_rwlocks[id - 1].readers.load(), 1);
        EXPECT_EQ(g1.runlock(id), 0);
        EXPECT_EQ(g1.call(sys_rwlock_destroy, id), 0);
    }
}

TEST_F(Lv2RwLock, ReadersAndWritersExcludeEachOther)
{
    // The shared data is plain: a broken exclusion shows up as a torn pair (and
    // as a data race under ThreadSanitizer).
    const uint32_t id = create();
    uint64_t a = 0, b = 0;
    std::atomic<int> active_readers{0}, active_writers{0}, violations{0}, failures{0};
    constexpr int kRounds = 400;
    std::vector<std::thread> threads;
    // Threads 0 and 1 write and 2 to 5 read, with guest IDs 10 to 15. Odd numbers use a 5 second
    // timeout and even ones block without limit, so both waiting paths meet on the one lock for
    // readers and for writers.
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            const guest g{static_cast<uint64_t>(10 + t)};
            const bool writer = t < 2;
            const uint64_t timeout = (t & 1) ? 5000000 : 0;
            for (int i = 0; i < kRounds; ++i) {
                if (writer) {
                    if (g.wlock(id, timeout) != 0) {
                        failures.fetch_add(1);
                        continue;
                    }
                    // fetch_add returns the count before the addition, so anything but 0 means
                    // that another writer is inside.
                    if (active_writers.fetch_add(1) != 0 || active_readers.load() != 0)
                        violations.fetch_add(1);
                    ++a;
                    ++b;
                    // The count goes down while the lock is still held. After the unlock, the next
                    // holder could come in first, see this thread as active and report a violation
                    // that did not happen.
                    active_writers.fetch_sub(1);
                    if (g.wunlock(id) != 0)
                        failures.fetch_add(1);
                } else {
                    // Every third round only tries the lock, and being turned away with LV2_EBUSY
                    // is a normal outcome there. Such a round holds nothing, so it skips both the
                    // check and the unlock.
                    const int64_t rc = (i % 3 == 0) ? g.tryrlock(id) : g.rlock(id, timeout);
                    if (rc == err(LV2_EBUSY))
                        continue;
                    if (rc != 0) {
                        failures.fetch_add(1);
                        continue;
                    }
                    active_readers.fetch_add(1);
                    // a and b are raised one after the other, so a reader let in between the two
                    // steps would see them differ.
                    if (active_writers.load() != 0 || a != b)
                        violations.fetch_add(1);
                    active_readers.fetch_sub(1);
                    if (g.runlock(id) != 0)
                        failures.fetch_add(1);
                }
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    // Two writers with 400 rounds each make 800. A lost update would leave the sum short even if
    // no reader had caught a torn pair.
    EXPECT_EQ(a, 2u * kRounds);
    EXPECT_EQ(g_sys_rwlocks[id - 1].readers.load(), 0);
    EXPECT_EQ(g1.call(sys_rwlock_destroy, id), 0);
}

TEST_F(Lv2RwLock, DestroyRacingAWaiterNeverLeavesAHoldBehind)
{
    // A timed writer polls while a reader holds the lock; the reader lets go
    // and the lock is destroyed at once. Either the writer got in first (and
    // destroy is refused) or destroy won and the writer answers "no such
    // object" without keeping the host lock. The next lock in the slot is free.
    for (int round = 0; round < 40; ++round) {
        const uint32_t id = create();
        ASSERT_EQ(g1.rlock(id), 0);
        std::atomic<int64_t> result{1};
        std::atomic<bool> done{false};
        std::thread writer([&] {
            // The 2 second timeout is far longer than a round should need, so a writer that misses
            // the destroy ends with LV2_ETIMEDOUT and fails the check instead of hanging.
            result.store(g2.wlock(id, 2000000));
            done.store(true);
        });
        // Gives the writer time to reach its polling loop while the read hold still blocks it. The
        // race itself lies between the unlock and the destroy that follows it directly.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(g1.runlock(id), 0);
        const int64_t destroyed = g1.call(sys_rwlock_destroy, id);
        ASSERT_TRUE(wait_until([&] { return done.load(); }));
        writer.join();
        // Both outcomes are correct, but the two results must agree: a destroy that succeeded goes
        // with LV2_ESRCH for the writer, and a refused one with a granted lock, which is released
        // here before the slot is freed.
        if (destroyed == 0) {
            EXPECT_EQ(result.load(), err(LV2_ESRCH)) << round;
        } else {
            EXPECT_EQ(destroyed, err(LV2_EBUSY)) << round;
            EXPECT_EQ(result.load(), 0) << round;
            ASSERT_EQ(g2.wunlock(id), 0);
            ASSERT_EQ(g1.call(sys_rwlock_destroy, id), 0);
        }
        // Lowest-free allocation brings the same slot back at once. Guest thread 1 can take the
        // write lock there only if the writer of the destroyed lock left no hold on it.
        const uint32_t again = create();
        ASSERT_EQ(again, id);
        EXPECT_EQ(g1.trywlock(again), 0) << round;
        EXPECT_EQ(g1.wunlock(again), 0);
        ASSERT_EQ(g1.call(sys_rwlock_destroy, again), 0);
    }
}

} // namespace
