// The slot-based plain handlers of the lightweight mutex and condition NIDs:
// binding to slots, counts, contention between host threads, unknown slots,
// slot exhaustion and reset, destroy refusals, and condition waits.
#include "runtime/lv2/sysprx/lv2_lwmutex_plain.h"
#include "tests/kit/log_capture.h"
#include "tests/lv2/lv2_lwmutex_fixture.h"

#include <string>

namespace {

using plain_fn = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// Passes zero for the five arguments the tests have no use for and keeps the low 32 bits of the
// result, so that a code compares directly with the LV2_ constants. The handler runs on the
// calling thread, which therefore becomes the owner of whatever it locks.
uint32_t plain(plain_fn fn, uint64_t r3, uint64_t r4 = 0, uint64_t r5 = 0)
{
    return static_cast<uint32_t>(fn(r3, r4, r5, 0, 0, 0, 0, 0));
}

// A plain handler as a call GuestThread runs (r3..r5 from the context).
template <plain_fn F>
int64_t plain_call(ppu_context* ctx)
{
    // The cast drops the upper half and the widening to int64_t then fills with zeros, so an error
    // code with its top bit set stays positive and still equals its unsigned constant.
    return static_cast<uint32_t>(F(ctx->gpr[3], ctx->gpr[4], ctx->gpr[5], 0, 0, 0, 0, 0));
}

// Fixture for objects laid out in guest memory. The words the tests rely on are the lock word at
// +0, the attribute at +8, the nesting count at +12 and the sleep-queue word at +16, which holds
// the slot number plus one.
class Lv2LwMutexPlain : public LwMutexTest {
protected:
    // Creates the mutex object at m; its slot + 1 (the sleep-queue word).
    static uint32_t create_plain(uint32_t m)
    {
        // The handler reads two attribute words and stores them ORed together at +8 of the object,
        // which the first test checks.
        poke_be32(kAttr, 2);
        poke_be32(kAttr + 4, kSyncRecursive);
        // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and so can't
        // stand in a function that returns one.
        EXPECT_EQ(plain(sys_lwmutex_create_plain, m, kAttr), 0u);
        return peek_be32(m + 16);
    }
};

TEST_F(Lv2LwMutexPlain, LockWordAndCountFollowNestedCalls)
{
    const uint32_t m = kMutex;
    // The first slot is number 0 and is stored as 1.
    EXPECT_EQ(create_plain(m), 1u);
    EXPECT_EQ(peek_be32(m + 8), 2u | kSyncRecursive);
    struct step {
        plain_fn fn;
        uint32_t lock_word, count;
    };
    // The count goes 1, 2, 1, 0 while the lock word stays 1 until the last unlock: an inner unlock
    // must not let the mutex go.
    const step steps[] = {{sys_lwmutex_lock_plain, 1, 1}, {sys_lwmutex_trylock_plain, 1, 2},
                          {sys_lwmutex_unlock_plain, 1, 1}, {sys_lwmutex_unlock_plain, 0, 0}};
    for (const step& s : steps) {
        EXPECT_EQ(plain(s.fn, m), 0u);
        EXPECT_EQ(peek_be32(m), s.lock_word);
        EXPECT_EQ(peek_be32(m + 12), s.count);
    }
    // An object that was never created gets a slot at its first lock.
    EXPECT_EQ(plain(sys_lwmutex_lock_plain, m + 0x20), 0u);
    // Slot 1, since m already has slot 0. The 0x20 step keeps the 24-byte objects apart.
    EXPECT_EQ(peek_be32(m + 0x20 + 16), 2u);
    EXPECT_EQ(plain(sys_lwmutex_unlock_plain, m + 0x20), 0u);
    EXPECT_EQ(plain(sys_lwmutex_lock_plain, 0), LV2_EFAULT);
}

TEST_F(Lv2LwMutexPlain, AnotherThreadIsRefusedByTrylockAndBlockedByLock)
{
    const uint32_t m = kMutex;
    create_plain(m);
    GuestThread a(2), b(3);
    ASSERT_EQ(a.call(plain_call<sys_lwmutex_lock_plain>, {m}), 0);
    // The mutex is recursive only for its owner: b gets no second level, and its refused unlock
    // leaves a's hold intact, as a's own unlock further down still succeeds.
    EXPECT_EQ(b.call(plain_call<sys_lwmutex_trylock_plain>, {m}), LV2_EBUSY);
    EXPECT_EQ(b.call(plain_call<sys_lwmutex_unlock_plain>, {m}), LV2_EPERM);
    // Fetched now because b can't run another call once it is blocked in the lock.
    const uint64_t b_tid = static_cast<uint64_t>(b.call(lwm_host_tid_call, {}));
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
    b.start(plain_call<sys_lwmutex_lock_plain>, {m});
    // Gives b time to reach the lock. An unfinished b alone would not prove that it blocked, as it
    // might not have started; the BLOCKING line compared below does.
    host_sleep_ms(10);
    EXPECT_FALSE(b.finished());
    ASSERT_EQ(a.call(plain_call<sys_lwmutex_unlock_plain>, {m}), 0);
    ASSERT_TRUE(b.wait_done(5000));
    const std::string err = log_capture_stop(&cap).err;
    EXPECT_EQ(b.result(), 0);
    // The count is b's own first level, with nothing carried over from a.
    EXPECT_EQ(peek_be32(m + 12), 1u);
    const std::string tid = std::to_string(b_tid);
    EXPECT_EQ(err, "[LWMTX] tid " + tid + " BLOCKING on lwmutex slot 0 (guest 0x00200000)\n[LWMTX] tid " + tid +
                       " acquired slot 0\n");
    EXPECT_EQ(b.call(plain_call<sys_lwmutex_unlock_plain>, {m}), 0);
}

TEST_F(Lv2LwMutexPlain, UnknownSlotIsReportedAndRefused)
{
    // The sleep-queue word is slot plus one, so 300 names slot 299 and 5 names slot 4. The first
    // fails on its range, the second because no object was bound to that slot.
    struct tc {
        const char* name;
        uint32_t sleep_queue;
        const char* why;
        bool lock_ok;
        uint32_t rc;
    };
    const tc cases[] = {
        {"slot number past the table", 300, "bad slot", false, LV2_ESRCH},
        {"slot not handed out", 5, "slot not in use", false, LV2_ESRCH},
        {"failure switched off", 5, "slot not in use", true, 0},
    };
    const uint64_t me = host_thread_current_id();
    for (const tc& c : cases) {
        // With the variable set to 1 the failed lock returns 0 but still prints its ESRCH line.
        // Trylock and unlock ignore the setting and go on returning ESRCH.
        if (c.lock_ok)
            env_.set("VESK_LOCKOK", "1");
        else
            env_.unset("VESK_LOCKOK");
        poke_be32(kMutex + 16, c.sleep_queue);
        uint32_t rc = 0;
        const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] { rc = plain(sys_lwmutex_lock_plain, kMutex); }).out;
        EXPECT_EQ(rc, c.rc) << c.name;
        char line[200];
        std::snprintf(line, sizeof line,
                      "[sysPrxForUser] sys_lwmutex_lock FAIL guest=0x%08X sleep_queue=0x%08X (%s) [host tid %lu] -> "
                      "ESRCH\n",
                      kMutex, c.sleep_queue, c.why, static_cast<unsigned long>(me));
        EXPECT_EQ(out, line) << c.name;
        EXPECT_EQ(plain(sys_lwmutex_trylock_plain, kMutex), LV2_ESRCH) << c.name;
        EXPECT_EQ(plain(sys_lwmutex_unlock_plain, kMutex), LV2_ESRCH) << c.name;
    }
}

TEST_F(Lv2LwMutexPlain, SlotsRunOutAndResetAllHandsThemOutAgain)
{
    // Slots are handed out in ascending order, so object i must read i + 1. ASSERT ends the test
    // at the first gap, as the exhaustion checks below need a full table.
    for (uint32_t i = 0; i < LWM_PLAIN_SLOTS; ++i)
        ASSERT_EQ(create_plain(kMutex + 0x20 * i), i + 1);
    EXPECT_EQ(plain(sys_lwmutex_create_plain, kMutex + 0x20 * LWM_PLAIN_SLOTS, kAttr), LV2_EAGAIN);
    EXPECT_EQ(plain(sys_lwmutex_lock_plain, kMutex + 0x20 * LWM_PLAIN_SLOTS), LV2_EAGAIN);   // lazy binding too
    ASSERT_EQ(plain(sys_lwmutex_lock_plain, kMutex), 0u);   // a held section is deleted with its slot
    sys_lwmutex_reset_all(0, 0, 0, 0, 0, 0, 0, 0);
    // This address was not used above: slot 299 is already past the table, so the loop stayed
    // below an offset of 300 * 0x20 = 0x2580. Reading 1 shows that numbering starts over at slot
    // 0.
    EXPECT_EQ(create_plain(kMutex + 0x4000), 1u);
    // The trylock has to come from another thread. The test's own thread held slot 0 before the
    // reset and could simply nest on a leftover hold, while other would get EBUSY.
    GuestThread other(3);
    EXPECT_EQ(other.call(plain_call<sys_lwmutex_trylock_plain>, {kMutex + 0x4000}), 0);
}

TEST_F(Lv2LwMutexPlain, DestroyRefusesAHeldOrUnknownMutex)
{
    const uint32_t m = kMutex;
    create_plain(m);
    GuestThread a(2), b(3);
    const std::string b_tid = std::to_string(b.call(lwm_host_tid_call, {}));
    ASSERT_EQ(a.call(plain_call<sys_lwmutex_lock_plain>, {m}), 0);
    struct step {
        GuestThread* by;
        uint32_t rc;
        const char* outcome;
    };
    // The order matters: b is refused while a holds the mutex, a may destroy it although it holds
    // it itself, and after that b finds no mutex there.
    const step steps[] = {{&b, LV2_EBUSY, "EBUSY"}, {&a, 0, "OK"}, {&b, LV2_ESRCH, "ESRCH"}};
    for (const step& s : steps) {
        log_capture cap;
        ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_OUT));
        const int64_t rc = s.by->call(plain_call<sys_lwmutex_destroy_plain>, {m});
        const std::string out = log_capture_stop(&cap).out;
        EXPECT_EQ(rc, s.rc) << s.outcome;
        const std::string tid = std::to_string(s.by->call(lwm_host_tid_call, {}));
        EXPECT_EQ(out, "[sysPrxForUser] sys_lwmutex_destroy(guest=0x00200000) [host tid " + tid +
                           "]\n[sysPrxForUser] sys_lwmutex_destroy -> " + s.outcome + "\n");
    }
    // Destroy clears all six words of the object, the sleep-queue word included, so no stale slot
    // number stays behind in guest memory.
    for (uint32_t off = 0; off < 24; off += 4)
        EXPECT_EQ(peek_be32(m + off), 0u) << off;
    // The freed slot is unheld for its next object.
    EXPECT_EQ(create_plain(m + 0x20), 2u);
    EXPECT_EQ(b.call(plain_call<sys_lwmutex_trylock_plain>, {m + 0x20}), 0);
}

TEST_F(Lv2LwMutexPlain, ConditionWaitTimesOutOrWakesOnSignal)
{
    const uint32_t m = kMutex;
    const uint32_t c = kCond;
    create_plain(m);
    // The name fills all 8 bytes and has no terminator, so the handler must stop by length.
    poke_bytes(kAttr + 0x100, "cond_one", 8);
    std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] {
        EXPECT_EQ(plain(sys_lwcond_create_plain, c, m, kAttr + 0x100), 0u);
        EXPECT_EQ(plain(sys_lwcond_create_plain, 0, m, 0), LV2_EFAULT);
    }).out;
    // The create line is printed even for the call that fails with EFAULT, and a null attribute
    // gives three question marks as the name. They are escaped because two of them before a quote
    // would form a trigraph.
    EXPECT_EQ(out, "[sysPrxForUser] sys_lwcond_create(name='cond_one')\n[sysPrxForUser] sys_lwcond_create(name='?\?\?')\n");
    EXPECT_EQ(peek_be32(c), m);
    EXPECT_EQ(peek_be32(c + 4), 1u);

    GuestThread a(2), b(3);
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
    EXPECT_EQ(a.call(plain_call<sys_lwcond_wait_plain>, {c, 0}), LV2_EFAULT);   // mutex not held
    ASSERT_EQ(a.call(plain_call<sys_lwmutex_lock_plain>, {m}), 0);
    // The timeout is in microseconds. A wait that times out takes the mutex back before it
    // returns, which is why a can wait again below without another lock.
    EXPECT_EQ(a.call(plain_call<sys_lwcond_wait_plain>, {c, 2000}), LV2_ETIMEDOUT);
    EXPECT_GE(a.elapsed_us(), 2000u);

    // A timeout of 0 sets no limit; this wait ends only through the signal.
    a.start(plain_call<sys_lwcond_wait_plain>, {c, 0});
    // a still owns the mutex when its call starts, so b gets it only after the wait has released
    // it. That keeps the signal from arriving before there is a waiter.
    ASSERT_EQ(b.call(plain_call<sys_lwmutex_lock_plain>, {m}), 0);   // the wait let go of it
    EXPECT_EQ(b.call(plain_call<sys_lwcond_signal_plain>, {c}), 0);
    host_sleep_ms(5);
    EXPECT_FALSE(a.finished());   // woken, but the mutex is still b's
    ASSERT_EQ(b.call(plain_call<sys_lwmutex_unlock_plain>, {m}), 0);
    ASSERT_TRUE(a.wait_done(5000));
    EXPECT_EQ(a.result(), 0);
    EXPECT_EQ(b.call(plain_call<sys_lwmutex_trylock_plain>, {m}), LV2_EBUSY);   // a holds it again
    const std::string err = log_capture_stop(&cap).err;
    // Searched for rather than compared whole, because blocking on the mutex writes lines to the
    // same stream.
    EXPECT_NE(err.find("[WAIT] lwcond_wait(timeout=2000)\n"), std::string::npos) << err;
    ASSERT_EQ(a.call(plain_call<sys_lwmutex_unlock_plain>, {m}), 0);

    out = log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(plain(sys_lwcond_destroy_plain, c), 0u); }).out;
    EXPECT_EQ(out, "[sysPrxForUser] sys_lwcond_destroy()\n");
    EXPECT_EQ(plain(sys_lwcond_signal_all_plain, c), LV2_ESRCH);
}

} // namespace
