// Lightweight mutexes and conditions: owner and count words, recursion,
// trylock and timed locks against other threads, hand-off to a sleeper,
// exclusion under load through the handlers and through the dispatcher, the
// overflow tables behind a full address table, and the 1 ms condition wait.
#include "runtime/lv2/sysprx/lv2_lwcond.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/vm/vm_coherence.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/lv2/lv2_lwmutex_fixture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

struct lock_route;

class Lv2LwMutex : public LwMutexTest {
protected:
    // Each route in turn: `threads` threads bump a counter `per_thread` times
    // each under a fresh mutex at m, with the handlers in the dispatcher's tables.
    template <size_t N>
    static void expect_exact_totals(uint32_t m, uint32_t threads, uint32_t per_thread, const lock_route (&routes)[N]);
};

constexpr auto kLock = lwm_as_call<sys_lwmutex_lock>;
constexpr auto kTry = lwm_as_call<sys_lwmutex_trylock>;
constexpr auto kUnlock = lwm_as_call<sys_lwmutex_unlock>;
constexpr auto kWait = lwm_as_call<sys_lwcond_wait>;

// Lock and unlock as the dispatcher serves them: the fast handler first, the
// context handler when it declines.
void fast_lock(ppu_context* ctx)
{
    if (!sys_lwmutex_lock_fast(ctx))
        sys_lwmutex_lock(ctx);
}
void fast_unlock(ppu_context* ctx)
{
    if (!sys_lwmutex_unlock_fast(ctx))
        sys_lwmutex_unlock(ctx);
}

TEST_F(Lv2LwMutex, NestedLockCountsUpAndDownOnEveryPath)
{
    struct path {
        const char* name;
        uint32_t recursive;
        ps3_hle_ctx_fn lock;
        ps3_hle_ctx_fn unlock;
    };
    const path paths[] = {
        {"recursive, context handlers", kSyncRecursive, sys_lwmutex_lock, sys_lwmutex_unlock},
        {"not recursive, context handlers", kSyncNotRecursive, sys_lwmutex_lock, sys_lwmutex_unlock},
        {"recursive, fast handlers", kSyncRecursive, fast_lock, fast_unlock},
        {"not recursive, trylock", kSyncNotRecursive, sys_lwmutex_trylock, sys_lwmutex_unlock},
    };
    for (const path& p : paths) {
        const uint32_t m = kMutex;
        create(m, p.recursive);
        EXPECT_EQ(peek_be32(m + 8), 2u | p.recursive) << p.name;
        struct step {
            ps3_hle_ctx_fn fn;
            uint32_t owner, count;
        };
        const step steps[] = {{p.lock, 7, 1}, {p.lock, 7, 2}, {p.unlock, 7, 1}, {p.unlock, 0, 0}};
        for (const step& s : steps) {
            EXPECT_EQ(lwm_call(s.fn, 7, {m, 0}), 0u) << p.name;
            EXPECT_EQ(owner(m), s.owner) << p.name;
            EXPECT_EQ(count(m), s.count) << p.name;
        }
        EXPECT_EQ(lv2_lwmutex_state_for_tests(m), 0) << p.name;
    }
}

TEST_F(Lv2LwMutex, ThreadIdZeroOwnsAsItsStandIn)
{
    create(kMutex);
    EXPECT_EQ(lwm_call(sys_lwmutex_lock, 0, {kMutex, 0}), 0u);
    EXPECT_EQ(owner(kMutex), LWM_THREAD_ID_ZERO);
    EXPECT_EQ(lwm_call(sys_lwmutex_lock, 0, {kMutex, 0}), 0u);   // recursion is recognised
    EXPECT_EQ(count(kMutex), 2u);
}

TEST_F(Lv2LwMutex, TrylockOfAHeldMutexIsBusyForOthersOnly)
{
    create(kMutex);
    GuestThread a(2), b(3);
    ASSERT_EQ(a.call(kLock, {kMutex, 0}), 0);
    EXPECT_EQ(b.call(kTry, {kMutex}), LV2_EBUSY);
    EXPECT_EQ(owner(kMutex), 2u);
    EXPECT_EQ(count(kMutex), 1u);
    EXPECT_EQ(a.call(kTry, {kMutex}), 0);   // the holder nests
    EXPECT_EQ(count(kMutex), 2u);
    ASSERT_EQ(a.call(kUnlock, {kMutex}), 0);
    ASSERT_EQ(a.call(kUnlock, {kMutex}), 0);
    EXPECT_EQ(b.call(kTry, {kMutex}), 0);
    EXPECT_EQ(owner(kMutex), 3u);
}

// A timed-out lock leaves the state at "sleepers", so the next unlock leaves a
// stray wake-up behind: a later sleeper takes it, must not own the mutex for
// it, and sleeps again until the real release.
TEST_F(Lv2LwMutex, LockTimeoutThenStrayWakeUpStillExcludes)
{
    create(kMutex);
    GuestThread a(2), b(3), c(4);
    ASSERT_EQ(a.call(kLock, {kMutex, 0}), 0);
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
    EXPECT_EQ(b.call(kLock, {kMutex, 1000}), LV2_ETIMEDOUT);
    const uint64_t waited = b.elapsed_us();
    EXPECT_GE(waited, 1000u);
    // The holder releases only after this call came back, so the wait ended by
    // its timeout; the bound allows for a loaded machine under a sanitizer.
    EXPECT_LT(waited, 1000000u);
    EXPECT_EQ(lv2_lwmutex_state_for_tests(kMutex), 2);
    EXPECT_EQ(owner(kMutex), 2u);

    host_sleep_ms(10);
    ASSERT_EQ(a.call(kUnlock, {kMutex}), 0);
    ASSERT_EQ(b.call(kLock, {kMutex, 0}), 0);
    c.start(kLock, {kMutex, 0});
    host_sleep_ms(20);
    EXPECT_FALSE(c.finished()) << "the stray wake-up let a second thread in";
    EXPECT_EQ(owner(kMutex), 3u);
    ASSERT_EQ(b.call(kUnlock, {kMutex}), 0);
    ASSERT_TRUE(c.wait_done(5000));
    EXPECT_EQ(c.result(), 0);
    EXPECT_EQ(owner(kMutex), 4u);
    const std::string err = log_capture_stop(&cap).err;
    EXPECT_NE(err.find("[LWM-BLOCK] tid=3 lwm=0x00200000 owner=2 recur=1 tmo=1000us\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[LWM-GOT] tid=4 lwm=0x00200000\n"), std::string::npos) << err;
}

// Timeouts so long that a deadline counted from now would wrap past 2^64 still
// wait for the release instead of timing out at once.
TEST_F(Lv2LwMutex, TimeoutsNearTheTopOfTheRangeWaitForTheRelease)
{
    const uint64_t timeouts[] = {~0ull, 0x8000000000000000ull, 0xFFFFFFFFFFFFFC18ull};
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
    for (uint64_t tmo : timeouts) {
        SCOPED_TRACE(testing::Message() << std::hex << tmo);
        runtime_reset_for_tests();   // each case on a fresh runtime
        create(kMutex);
        GuestThread a(2), b(3);
        ASSERT_EQ(a.call(kLock, {kMutex, 0}), 0);
        b.start(kLock, {kMutex, tmo});
        ASSERT_TRUE(lv2_eventually([] { return lv2_lwmutex_state_for_tests(kMutex) == 2; }));
        host_sleep_ms(5);
        EXPECT_FALSE(b.finished()) << "timed out although the timeout is centuries away";
        ASSERT_EQ(a.call(kUnlock, {kMutex}), 0);
        ASSERT_TRUE(b.wait_done(5000));
        EXPECT_EQ(b.result(), 0);
        EXPECT_EQ(owner(kMutex), 3u);
    }
    log_capture_stop(&cap);
}

// A sleeper owns the mutex right after whichever release comes: the holder's
// unlock, an unlock by a thread that never held it, or a re-creation.
TEST_F(Lv2LwMutex, SleeperOwnsTheMutexAfterEveryKindOfRelease)
{
    struct release {
        const char* name;
        char by;   // 'A' holder, 'C' another thread
        lv2_syscall_fn fn;
    };
    const release releases[] = {
        {"holder unlocks", 'A', kUnlock},
        {"another thread unlocks", 'C', kUnlock},
        {"the object is created again", 'C', lwm_as_call<sys_lwmutex_create>},
    };
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
    for (const release& r : releases) {
        runtime_reset_for_tests();   // each case on a fresh runtime
        create(kMutex);
        GuestThread a(2), b(3), c(4);
        ASSERT_EQ(a.call(kLock, {kMutex, 0}), 0) << r.name;
        b.start(kLock, {kMutex, 0});
        ASSERT_TRUE(lv2_eventually([] { return lv2_lwmutex_state_for_tests(kMutex) == 2; })) << r.name;
        host_sleep_ms(5);
        EXPECT_FALSE(b.finished()) << r.name;
        EXPECT_EQ((r.by == 'A' ? a : c).call(r.fn, {kMutex, 0}), 0) << r.name;
        ASSERT_TRUE(b.wait_done(5000)) << r.name;
        EXPECT_EQ(b.result(), 0) << r.name;
        EXPECT_EQ(owner(kMutex), 3u) << r.name;
        EXPECT_EQ(count(kMutex), 1u) << r.name;
        EXPECT_EQ(c.call(kTry, {kMutex}), LV2_EBUSY) << r.name;
    }
    log_capture_stop(&cap);
}

// Threads (two unless asked), each a guest thread with its own stack, bump a
// plain counter under the mutex; any lapse of exclusion loses increments (and
// the thread sanitizer sees the race).
void contend(uint32_t m, uint32_t per_thread, void (*lock)(ppu_context*), void (*unlock)(ppu_context*),
             uint64_t* counter, uint32_t thread_count = 2)
{
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < thread_count; ++t)
        threads.emplace_back([=] {
            ppu_context ctx = PpuContextBuilder().thread(2 + t).stack(LwMutexTest::kStacks + 0x10000 * t).build();
            for (uint32_t i = 0; i < per_thread; ++i) {
                ctx.gpr[3] = m;
                ctx.gpr[4] = 0;
                lock(&ctx);
                ++*counter;
                ctx.gpr[3] = m;
                unlock(&ctx);
            }
        });
    for (std::thread& th : threads)
        th.join();
}

void hle_lock(ppu_context* ctx)
{
    static const uint32_t nid = ps3_compute_nid("sys_lwmutex_lock");
    ps3_hle_call(nid, ctx);
}
void hle_unlock(ppu_context* ctx)
{
    static const uint32_t nid = ps3_compute_nid("sys_lwmutex_unlock");
    ps3_hle_call(nid, ctx);
}

// The lock and unlock handlers of both tables in emptied dispatcher tables.
void register_lock_handlers()
{
    const uint32_t lock_nid = ps3_compute_nid("sys_lwmutex_lock");
    const uint32_t unlock_nid = ps3_compute_nid("sys_lwmutex_unlock");
    ps3_hle_register_ctx(lock_nid, "sys_lwmutex_lock", sys_lwmutex_lock);
    ps3_hle_register_ctx(unlock_nid, "sys_lwmutex_unlock", sys_lwmutex_unlock);
    ps3_hle_register_fast(lock_nid, sys_lwmutex_lock_fast);
    ps3_hle_register_fast(unlock_nid, sys_lwmutex_unlock_fast);
}

struct lock_route {
    const char* name;
    void (*lock)(ppu_context*);
    void (*unlock)(ppu_context*);
};

template <size_t N>
void Lv2LwMutex::expect_exact_totals(uint32_t m, uint32_t threads, uint32_t per_thread,
                                     const lock_route (&routes)[N])
{
    register_lock_handlers();
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
    for (const lock_route& r : routes) {
        create(m);
        uint64_t counter = 0;
        contend(m, per_thread, r.lock, r.unlock, &counter, threads);
        EXPECT_EQ(counter, uint64_t{threads} * per_thread) << r.name;
        EXPECT_EQ(owner(m), 0u) << r.name;
        EXPECT_EQ(count(m), 0u) << r.name;
        EXPECT_EQ(lv2_lwmutex_state_for_tests(m), 0) << r.name;
    }
    log_capture_stop(&cap);
}

TEST_F(Lv2LwMutex, TwoThreadsMillionIncrementsEachGiveTheExactTotal)
{
    const lock_route routes[] = {
        {"fast handlers", fast_lock, fast_unlock},
        {"dispatcher", hle_lock, hle_unlock},
    };
    expect_exact_totals(kMutex + 0x20, 2, 1000000, routes);
}

// Eight threads on one mutex keep it contended all the time: the fast handler's
// refusal, the sleep on the state word and the hand-off on release all run, by
// the handlers and through the dispatcher, and not one increment is lost.
TEST_F(Lv2LwMutex, EightContendingThreadsGiveTheExactTotal)
{
    const lock_route routes[] = {
        {"context handlers", [](ppu_context* c) { sys_lwmutex_lock(c); }, [](ppu_context* c) { sys_lwmutex_unlock(c); }},
        {"fast handlers", fast_lock, fast_unlock},
        {"dispatcher", hle_lock, hle_unlock},
    };
    expect_exact_totals(kMutex + 0x40, 8, 20000, routes);
}

// The owner word is the lock word where it can be; elsewhere the entry's host
// word is, with the owner mirrored. Both must exclude, and so must the lock
// line's path for a line an SPU has reserved, where every compare-and-swap and
// exchange goes through the lock line.
TEST_F(Lv2LwMutex, EveryKindOfLockWordExcludesEightThreads)
{
    struct word_case {
        const char* name;
        uint32_t m;
        bool spu_line;
    };
    const word_case cases[] = {
        {"misaligned object: the host word locks", kMutex + 0x62, false},
        {"line an SPU reserved: the lock line's path", kMutex + 0x8000, true},
    };
    for (const word_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.spu_line) {
            ASSERT_TRUE(spu_coh_mark_line(c.m));
        }
        const lock_route routes[] = {
            {"context handlers", [](ppu_context* x) { sys_lwmutex_lock(x); },
             [](ppu_context* x) { sys_lwmutex_unlock(x); }},
            {"dispatcher", hle_lock, hle_unlock},
        };
        expect_exact_totals(c.m, 8, 5000, routes);
        // The guest words still read as the holder's while it holds.
        GuestThread a(2), b(3);
        ASSERT_EQ(a.call(kLock, {c.m, 0}), 0);
        EXPECT_EQ(owner(c.m), 2u);
        EXPECT_EQ(count(c.m), 1u);
        EXPECT_EQ(b.call(kTry, {c.m}), LV2_EBUSY);
        ASSERT_EQ(a.call(kUnlock, {c.m}), 0);
        EXPECT_EQ(b.call(kTry, {c.m}), 0);
        EXPECT_EQ(owner(c.m), 3u);
    }
}

// Each step below probes the whole full table first, so the loads are small.
TEST_F(Lv2LwMutex, AddressesBeyondAFullTableStillExclude)
{
    struct tc {
        const char* name;
        uint32_t full_overflow_tables;
    };
    const tc cases[] = {{"primary table full", 0}, {"first overflow table full too", 1}};
    log_capture cap;
    for (const tc& c : cases) {
        runtime_reset_for_tests();   // each case on a fresh runtime
        lv2_lwmutex_fill_table_for_tests(c.full_overflow_tables);
        const uint32_t m = kMutex + 0x40;
        create(m);
        EXPECT_EQ(lv2_lwmutex_overflow_tables_for_tests(), c.full_overflow_tables + 1) << c.name;

        GuestThread a(2), b(3);
        ASSERT_EQ(a.call(kLock, {m, 0}), 0) << c.name;
        EXPECT_EQ(b.call(kTry, {m}), LV2_EBUSY) << c.name;
        ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
        EXPECT_EQ(b.call(kLock, {m, 1000}), LV2_ETIMEDOUT) << c.name;
        log_capture_stop(&cap);
        ASSERT_EQ(a.call(kUnlock, {m}), 0) << c.name;

        uint64_t counter = 0;
        ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
        contend(m, 100, fast_lock, fast_unlock, &counter);
        log_capture_stop(&cap);
        EXPECT_EQ(counter, 200u) << c.name;
        // A second new address shares the table that has room.
        create(m + 0x20);
        EXPECT_EQ(lwm_call(sys_lwmutex_trylock, 2, {m + 0x20}), 0u) << c.name;
        EXPECT_EQ(b.call(kTry, {m + 0x20}), LV2_EBUSY) << c.name;
        EXPECT_EQ(lv2_lwmutex_overflow_tables_for_tests(), c.full_overflow_tables + 1) << c.name;
    }
}

TEST_F(Lv2LwMutex, NullObjectTakesNoEntryAndAnswersZero)
{
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_BOTH));   // the null-area store reports
    for (ps3_hle_ctx_fn fn : {sys_lwmutex_create, sys_lwmutex_lock, sys_lwmutex_trylock, sys_lwmutex_unlock})
        EXPECT_EQ(lwm_call(fn, 2, {0, 0}), 0u);
    log_capture_stop(&cap);
    ppu_context ctx = PpuContextBuilder().thread(2).r(3, 0).build();
    EXPECT_EQ(sys_lwmutex_lock_fast(&ctx), 0);   // left to the context handler
    EXPECT_EQ(lv2_lwmutex_state_for_tests(0), -1);
}

TEST_F(Lv2LwMutex, TraceSwitchSendsEveryCallToTheContextHandlers)
{
    env_.set("PS3_LWMUTEX_TRACE", "1");
    create(kMutex);
    ppu_context ctx = PpuContextBuilder().thread(2).r(3, kMutex).build();
    EXPECT_EQ(sys_lwmutex_lock_fast(&ctx), 0);
    EXPECT_EQ(sys_lwmutex_unlock_fast(&ctx), 0);
    EXPECT_EQ(owner(kMutex), 0u);
}

// A hold over 100 ms is reported at the unlock, with the code pointers found
// on the holder's stack: words in 0x10000..0x8FFFFF, repeats dropped.
TEST_F(Lv2LwMutex, TraceReportsALongHoldWithTheHoldersCodePointers)
{
    env_.set("PS3_LWMUTEX_TRACE", "1");
    create(kMutex);
    const uint32_t sp = kStacks;
    const uint32_t words[] = {0x00012340, 0x00012340, 0x00900000, 0x0000FFFF, 0x00010000, 0x008FFFFF};
    for (uint32_t i = 0; i < 6; ++i)
        poke_be32(sp + 4 * i, words[i]);
    ppu_context ctx = PpuContextBuilder().thread(2).stack(sp).r(3, kMutex).r(4, 0).build();
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        sys_lwmutex_lock(&ctx);
        host_sleep_ms(120);
        ctx.gpr[3] = kMutex;
        sys_lwmutex_unlock(&ctx);
        // A short hold says nothing.
        ctx.gpr[3] = kMutex;
        sys_lwmutex_lock(&ctx);
        ctx.gpr[3] = kMutex;
        sys_lwmutex_unlock(&ctx);
    }).err;
    const std::string head = "[LWM-CONVOY] tid=2 RELEASES lwm=0x00200000 after holding ";
    ASSERT_EQ(err.rfind(head, 0), 0u) << err;
    EXPECT_NE(err.find("us (LONG HOLD) fences=0 cpu=-1us (-1% cpu-bound) last-hle-from=0x00000000\n"
                       "[LWM-CONVOY]   holder-bt sp=0x00300000 codeptrs: 00012340 00010000 008FFFFF\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("RELEASES", head.size()), std::string::npos) << err;
}

TEST_F(Lv2LwMutex, CountSwitchWritesCreateAndDestroyLines)
{
    env_.set("LWM_COUNT", "1");
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [] {
        create(kMutex);
        lwm_call(sys_lwmutex_destroy_counted, 1, {kMutex, 0x11, 0x22});
    }).err;
    EXPECT_EQ(err, "[LWM] create #1 lwm=0x00200000 attr=0x00210000\n"
                   "[LWM] destroy #1 lwm=0x00200000 r4=0x00000011 r5=0x00000022\n");
}

class Lv2LwCond : public LwMutexTest {};

TEST_F(Lv2LwCond, EachConditionGetsTheNextId)
{
    EXPECT_EQ(lwm_call(sys_lwcond_create, 1, {kCond, kMutex, 0}), 0u);
    EXPECT_EQ(lwm_call(sys_lwcond_create, 1, {kCond + 8, kMutex + 0x20, 0}), 0u);
    EXPECT_EQ(peek_be32(kCond), kMutex);
    EXPECT_EQ(peek_be32(kCond + 4), 0x4C000001u);
    EXPECT_EQ(peek_be32(kCond + 8), kMutex + 0x20);
    EXPECT_EQ(peek_be32(kCond + 12), 0x4C000002u);
}

// The wait hands the mutex over for its 1 ms: a thread that was blocked on it
// gets it, and the waiter comes back only after that thread lets go, with its
// own owner and count words restored.
TEST_F(Lv2LwCond, WaitReleasesForAMillisecondAndRestoresOwnerAndCount)
{
    create(kMutex, kSyncRecursive);
    ASSERT_EQ(lwm_call(sys_lwcond_create, 2, {kCond, kMutex, 0}), 0u);
    GuestThread a(2), b(3);
    ASSERT_EQ(a.call(kLock, {kMutex, 0}), 0);
    ASSERT_EQ(a.call(kLock, {kMutex, 0}), 0);

    // Alone: back after about a millisecond, holding the mutex as before.
    EXPECT_EQ(a.call(kWait, {kCond, 0}), 0);
    EXPECT_GE(a.elapsed_us(), 1000u);
    EXPECT_EQ(owner(kMutex), 2u);
    EXPECT_EQ(count(kMutex), 2u);
    EXPECT_EQ(b.call(kTry, {kMutex}), LV2_EBUSY);

    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
    b.start(kLock, {kMutex, 0});
    ASSERT_TRUE(lv2_eventually([] { return lv2_lwmutex_state_for_tests(kMutex) == 2; }));
    // Each wait frees the mutex for about a millisecond. On a loaded machine the
    // sleeper may not wake within it and the waiter takes the mutex back first;
    // it then waits again, until the sleeper got the mutex meanwhile.
    bool handed = false;
    for (int round = 0; round < 500 && !handed; ++round) {
        a.start(kWait, {kCond, 0});
        while (!handed && !a.finished()) {
            handed = b.finished();
            host_sleep_ms(1);
        }
    }
    ASSERT_TRUE(handed);
    EXPECT_EQ(owner(kMutex), 3u);
    host_sleep_ms(10);
    EXPECT_FALSE(a.finished()) << "the wait came back while another thread held the mutex";
    ASSERT_EQ(b.call(kUnlock, {kMutex}), 0);
    ASSERT_TRUE(a.wait_done(5000));
    log_capture_stop(&cap);
    EXPECT_EQ(a.result(), 0);
    EXPECT_EQ(owner(kMutex), 2u);
    EXPECT_EQ(count(kMutex), 2u);
}

// The owner word is the lock word, so a mutex cannot be held under owner 0: a
// wait by a thread that does not hold the mutex comes back holding it under
// its own id, and another thread is kept out until it unlocks.
TEST_F(Lv2LwCond, WaitWithoutTheMutexComesBackHoldingIt)
{
    create(kMutex);
    ASSERT_EQ(lwm_call(sys_lwcond_create, 2, {kCond, kMutex, 0}), 0u);
    GuestThread a(2), b(3);
    EXPECT_EQ(a.call(kWait, {kCond, 0}), 0);
    EXPECT_EQ(owner(kMutex), 2u);
    EXPECT_EQ(count(kMutex), 1u);
    EXPECT_EQ(b.call(kTry, {kMutex}), LV2_EBUSY);
    ASSERT_EQ(a.call(kUnlock, {kMutex}), 0);
    EXPECT_EQ(b.call(kTry, {kMutex}), 0);
}

TEST_F(Lv2LwCond, SignalsWithNobodyWaitingAnswerZero)
{
    ASSERT_EQ(lwm_call(sys_lwcond_create, 2, {kCond, kMutex, 0}), 0u);
    for (ps3_hle_ctx_fn fn : {sys_lwcond_signal, sys_lwcond_signal_all, sys_lwcond_signal_to, sys_lwcond_destroy})
        EXPECT_EQ(lwm_call(fn, 2, {kCond, 3}), 0u);
    EXPECT_EQ(lwm_call(sys_lwcond_wait, 2, {0, 0}), 0u);   // no condition, nothing to release
}

} // namespace
