// cellSync2: the attribute blocks, the result codes of every import, timeouts
// in whole milliseconds, the host records that the title's stores into its
// objects cannot reach, the bounded record table, and many threads counted on
// the mutex, the semaphore, the condition variable and the queue.
#include "runtime/host/host_clock.h"
#include "runtime/lv2/sysprx/cell_sync2.h"
#include "runtime/lv2/sysprx/cell_sync2_objects.h"
#include "tests/kit/guest_memory.h"
#include "tests/lv2/lv2_fifo_stress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <semaphore>
#include <thread>
#include <vector>

namespace {

using plain_fn = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// Widens a call to the eight register arguments of an import: the last four are zero, and the
// result is cut to its low 32 bits so that it compares with the SYNC2 codes. The arguments stay 64
// bits wide, which lets a test pass a value such as 0x100000000.
uint32_t call(plain_fn fn, uint64_t r3 = 0, uint64_t r4 = 0, uint64_t r5 = 0, uint64_t r6 = 0)
{
    return static_cast<uint32_t>(fn(r3, r4, r5, r6, 0, 0, 0, 0));
}

// Only the mutex takes this value for "no limit". There a timeout of 0 means one try, while the
// condition wait, the semaphore acquire and the queue's push and pop wait without limit on 0.
constexpr uint64_t kForever = SYNC2_MUTEX_NO_TIMEOUT;

class CellSync2 : public GuestMemoryTest {
protected:
    // The four objects lie 0x100 apart. One test overwrites 128 bytes of each and another probes
    // kMutex + 0x40 as an address without an object, so moving them closer together would mix
    // those cases up.
    static constexpr uint32_t kMutex = 0x00200000;
    static constexpr uint32_t kCond = 0x00200100;
    static constexpr uint32_t kSem = 0x00200200;
    static constexpr uint32_t kQueue = 0x00200300;
    static constexpr uint32_t kAttr = 0x00201000;
    static constexpr uint32_t kOut = 0x00202000;
    static constexpr uint32_t kBuffer = 0x00210000;
    static constexpr uint32_t kElems = 0x00220000;   // per-thread element slots, 16 bytes apart

    // An ASSERT that fails in here leaves only this helper; the calling test goes on with the
    // failure recorded.
    static void init_all()
    {
        ASSERT_EQ(call(cellSync2MutexInit, kMutex), SYNC2_OK);
        ASSERT_EQ(call(cellSync2CondInit, kCond, kMutex), SYNC2_OK);
        ASSERT_EQ(call(cellSync2SemaphoreInit, kSem, 1, 0), SYNC2_OK);
        ASSERT_EQ(call(cellSync2QueueInit, kQueue, kBuffer, 8, 4), SYNC2_OK);
    }
    // An element is the word and its complement, so a reader can tell a whole element from a mixed
    // one. The slot is fixed, so only one thread at a time may use this helper, and with the
    // default timeout a push on a full queue waits until another thread pops.
    static uint32_t push_word(uint32_t v, uint64_t timeout = 0)
    {
        poke_be32(kElems, v);
        poke_be32(kElems + 4, ~v);
        return call(cellSync2QueuePush, kQueue, kElems, timeout);
    }
    // The word is read back whatever the result was, so *v holds old slot contents after a failed
    // pop; check the code first.
    static uint32_t pop_word(uint32_t* v, uint64_t timeout = 0)
    {
        // The destination starts 8 bytes on, behind the pushed element, so a pop that copied
        // nothing cannot pass by finding the pushed words there.
        const uint32_t rc = call(cellSync2QueuePop, kQueue, kElems + 8, timeout);
        *v = peek_be32(kElems + 8);
        return rc;
    }
};

// Runs `body` on a thread of its own while this thread waits for it.
template <typename F>
void on_other_thread(F body)
{
    // Ownership of the mutex belongs to a thread, so whether it is held can only be probed from
    // another one. The join comes before the return, which makes captures by reference in the body
    // valid.
    std::thread t(body);
    t.join();
}

// A thread that takes the mutex and holds it until release() is called.
class MutexHolder {
public:
    // The constructor returns only after the lock call has answered. From then on the mutex is
    // held, if locked_rc() is SYNC2_OK, and that code can be read without a race.
    explicit MutexHolder(uint32_t m)
        : thread_([this, m] {
              locked_rc_ = call(cellSync2MutexLock, m, kForever);
              // The count-down comes after the store to locked_rc_, so the thread leaving
              // held_.wait() sees the stored code.
              held_.count_down();
              release_.acquire();
              unlock_rc_ = call(cellSync2MutexUnlock, m);
          })
    {
        held_.wait();
    }
    // Also covers a test that an ASSERT ends early: destroying a std::thread that is still
    // joinable would terminate the whole program.
    ~MutexHolder() { release(); }
    void release()
    {
        // After the first call the thread is joined, so a later call, such as the destructor's
        // after an explicit release, does nothing.
        if (thread_.joinable()) {
            release_.release();
            thread_.join();
        }
    }
    uint32_t locked_rc() const { return locked_rc_; }
    // Holds the unlock's code only once release() has returned; before that it is the initial 0 or
    // still being written.
    uint32_t unlock_rc() const { return unlock_rc_; }

private:
    std::latch held_{1};
    std::binary_semaphore release_{0};
    uint32_t locked_rc_ = 0, unlock_rc_ = 0;
    // Must stay the last member. Members are built in the order of declaration, and the thread
    // uses the latch, the semaphore and both codes as soon as it starts.
    std::thread thread_;
};

TEST_F(CellSync2, AttributeInitialisersFillTheirBlocks)
{
    struct attr_case {
        const char* name;
        plain_fn fn;
        std::vector<std::pair<uint32_t, uint32_t>> words;   // offset, value
    };
    // Bytes of 0xA5 in an expected value are ones the initialiser must leave alone. For the mutex,
    // 0x00A5A5A5 at +4 means that, in big-endian order, only the byte at +4 is cleared; for the
    // queue, the word at +128 lies just behind the block.
    const attr_case cases[] = {
        {"mutex", cellSync2MutexAttributeInitialize, {{0, 32}, {4, 0x00A5A5A5}, {8, 0xA5A5A5A5}}},
        {"condition", cellSync2CondAttributeInitialize, {{0, 32}, {4, 0xA5A5A5A5}}},
        {"semaphore", cellSync2SemaphoreAttributeInitialize, {{0, 32}, {4, 0x7FFFFFFF}, {8, 0xA5A5A5A5}}},
        {"queue", cellSync2QueueAttributeInitialize, {{0, 0}, {12, 0}, {16, 0x00200020}, {20, 0}, {124, 0},
                                                      {128, 0xA5A5A5A5}}},
    };
    for (const attr_case& c : cases) {
        // Fills 136 bytes before each case, enough to cover the queue's word at +128 and to remove
        // what the case before wrote.
        for (uint32_t i = 0; i < 136; i += 4)
            poke_be32(kAttr + i, 0xA5A5A5A5);
        EXPECT_EQ(call(c.fn, 0), SYNC2_ENULL) << c.name;
        // The low 32 bits of this value are zero, so an import that narrowed the register before
        // its test would answer SYNC2_ENULL here.
        EXPECT_EQ(call(c.fn, 0x100000000ull), SYNC2_OK) << c.name << ": the whole register is tested for null";
        ASSERT_EQ(call(c.fn, kAttr), SYNC2_OK) << c.name;
        for (const auto& [off, v] : c.words)
            EXPECT_EQ(peek_be32(kAttr + off), v) << c.name << " +" << off;
    }
}

TEST_F(CellSync2, EveryImportAnswersNullThenNotInitialisedBeforeAnythingElse)
{
    // Objects at kMutex.. are not initialised; kLooksSet holds bytes that look
    // like a set flag but were never given to an Init; kOther is a queue, which
    // no mutex, condition or semaphore import takes, and kOtherMutex a mutex,
    // which no queue import takes.
    constexpr uint32_t kLooksSet = 0x00300000;
    constexpr uint32_t kOther = 0x00300100;
    constexpr uint32_t kOtherMutex = 0x00300200;
    // A set flag alone must not be enough: no Init has made a host record for this address.
    poke_be32(kLooksSet, 1);
    ASSERT_EQ(call(cellSync2QueueInit, kOther, kBuffer, 4, 1), SYNC2_OK);
    ASSERT_EQ(call(cellSync2MutexInit, kOtherMutex), SYNC2_OK);
    struct import_case {
        const char* name;
        plain_fn fn;
        uint64_t r4, r5;   // the other arguments, valid ones
    };
    // With the other arguments valid, the code can only come from the object address in r3.
    const import_case imports[] = {
        {"MutexLock", cellSync2MutexLock, kForever, 0},
        {"MutexTryLock", cellSync2MutexTryLock, 0, 0},
        {"MutexUnlock", cellSync2MutexUnlock, 0, 0},
        {"CondWait", cellSync2CondWait, 0, 0},
        {"CondSignal", cellSync2CondSignal, 0, 0},
        {"CondSignalAll", cellSync2CondSignalAll, 0, 0},
        {"SemaphoreAcquire", cellSync2SemaphoreAcquire, 1, 0},
        {"SemaphoreTryAcquire", cellSync2SemaphoreTryAcquire, 1, 0},
        {"SemaphoreRelease", cellSync2SemaphoreRelease, 1, 0},
        {"SemaphoreGetValue", cellSync2SemaphoreGetValue, kOut, 0},
        {"QueuePush", cellSync2QueuePush, kElems, 0},
        {"QueueTryPush", cellSync2QueueTryPush, kElems, 0},
        {"QueuePop", cellSync2QueuePop, kElems, 0},
        {"QueueTryPop", cellSync2QueueTryPop, kElems, 0},
        {"QueueSize", cellSync2QueueSize, kOut, 0},
    };
    for (const import_case& c : imports) {
        EXPECT_EQ(call(c.fn, 0, c.r4, c.r5), SYNC2_ENULL) << c.name;
        // This address lies between kMutex and kCond, where no test object was set up and the flag
        // word reads 0.
        EXPECT_EQ(call(c.fn, kMutex + 0x40, c.r4, c.r5), SYNC2_ENOTINIT) << c.name << ": flag 0";
        EXPECT_EQ(call(c.fn, kLooksSet, c.r4, c.r5), SYNC2_ENOTINIT) << c.name << ": never initialised";
        // Each import has to be given an object of a wrong kind that is itself initialised, so
        // queue imports get the mutex and all others get the queue.
        const bool queue_import = std::strncmp(c.name, "Queue", 5) == 0;
        EXPECT_EQ(call(c.fn, queue_import ? kOtherMutex : kOther, c.r4, c.r5), SYNC2_ENOTINIT)
            << c.name << ": another kind";
    }

    // The title clearing an initialised object's flag makes it "not initialised".
    init_all();
    // Only the flags go; the Inits above succeeded, so this is the opposite case to kLooksSet. An
    // import needs both the flag and a record of its own kind.
    for (uint32_t obj : {kMutex, kCond, kSem, kQueue})
        poke_be32(obj, 0);
    for (const import_case& c : imports) {
        // The object is chosen by the prefix of the row's name, with the queue as the remaining
        // case, so a renamed row may be given the wrong object.
        const uint32_t obj = std::strncmp(c.name, "Mutex", 5) == 0  ? kMutex
                             : std::strncmp(c.name, "Cond", 4) == 0 ? kCond
                             : std::strncmp(c.name, "Sema", 4) == 0 ? kSem
                                                                    : kQueue;
        EXPECT_EQ(call(c.fn, obj, c.r4, c.r5), SYNC2_ENOTINIT) << c.name << ": flag cleared";
    }
}

TEST_F(CellSync2, InitialisersAndAddressArgumentsAnswerTheirCodes)
{
    poke_be32(kAttr + 4, 3);   // a semaphore attribute's maximum
    struct rc_case {
        const char* name;
        plain_fn fn;
        uint64_t r3, r4, r5, r6;
        uint32_t rc;
    };
    // The rows run in order and build on each other: the value address rows need the kSem left by
    // the row at the maximum, and the size, push and pop rows need the kQueue of the row named
    // "queue". Addresses near the end test the extent as well as the start: 0xFFFFFF00 plus 0x80 *
    // 4 bytes runs past 32 bits, as does a 4-byte value at 0xFFFFFFFE or an 8-byte element at
    // 0xFFFFFFFC.
    const rc_case cases[] = {
        {"mutex null", cellSync2MutexInit, 0, 0, 0, 0, SYNC2_ENULL},
        {"mutex without attribute", cellSync2MutexInit, kMutex, 0, 0, 0, SYNC2_OK},
        {"mutex past the space", cellSync2MutexInit, 0xFFFFFFF0u, 0, 0, 0, SYNC2_ENULL},
        {"condition null", cellSync2CondInit, 0, kMutex, 0, 0, SYNC2_ENULL},
        {"condition without mutex", cellSync2CondInit, kCond, 0, 0, 0, SYNC2_ENULL},
        {"condition", cellSync2CondInit, kCond, kMutex, 0, 0, SYNC2_OK},
        {"semaphore null", cellSync2SemaphoreInit, 0, 1, 0, 0, SYNC2_ENULL},
        {"semaphore count above the attribute's maximum", cellSync2SemaphoreInit, kSem, 4, kAttr, 0, SYNC2_EFAILED},
        {"semaphore negative count", cellSync2SemaphoreInit, kSem, 0xFFFFFFFFu, 0, 0, SYNC2_EFAILED},
        {"semaphore at the attribute's maximum", cellSync2SemaphoreInit, kSem, 3, kAttr, 0, SYNC2_OK},
        {"queue null", cellSync2QueueInit, 0, kBuffer, 8, 4, SYNC2_ENULL},
        {"queue without buffer", cellSync2QueueInit, kQueue, 0, 8, 4, SYNC2_ENULL},
        {"queue size 0", cellSync2QueueInit, kQueue, kBuffer, 0, 4, SYNC2_ESIZE},
        {"queue depth 0", cellSync2QueueInit, kQueue, kBuffer, 8, 0, SYNC2_ESIZE},
        {"queue buffer past the space", cellSync2QueueInit, kQueue, 0xFFFFFF00u, 0x80, 4, SYNC2_ESIZE},
        {"queue", cellSync2QueueInit, kQueue, kBuffer, 8, 4, SYNC2_OK},
        {"value address null", cellSync2SemaphoreGetValue, kSem, 0, 0, 0, SYNC2_ENULL},
        {"value address past the space", cellSync2SemaphoreGetValue, kSem, 0xFFFFFFFEu, 0, 0, SYNC2_ENULL},
        {"size address null", cellSync2QueueSize, kQueue, 0, 0, 0, SYNC2_ENULL},
        {"push source null", cellSync2QueuePush, kQueue, 0, 0, 0, SYNC2_ENULL},
        {"try-push source null", cellSync2QueueTryPush, kQueue, 0, 0, 0, SYNC2_ENULL},
        {"push source past the space", cellSync2QueueTryPush, kQueue, 0xFFFFFFFCu, 0, 0, SYNC2_ENULL},
        {"pop destination null", cellSync2QueuePop, kQueue, 0, 0, 0, SYNC2_ENULL},
        {"try-pop destination null", cellSync2QueueTryPop, kQueue, 0, 0, 0, SYNC2_ENULL},
    };
    for (const rc_case& c : cases)
        EXPECT_EQ(call(c.fn, c.r3, c.r4, c.r5, c.r6), c.rc) << c.name;

    // What an Init leaves in guest memory: the flag, and zeros where the
    // mutex and queue initialisers clear.
    EXPECT_EQ(peek_be32(kMutex), 1u);
    EXPECT_EQ(peek_be32(kQueue), 1u);
    for (uint32_t off = 4; off < 56; off += 4)
        EXPECT_EQ(peek_be32(kMutex + off), 0u) << off;
    // The refused pushes in the table must not have counted as elements, so the queue is still
    // empty.
    EXPECT_EQ(call(cellSync2QueueSize, kQueue, kOut), SYNC2_OK);
    EXPECT_EQ(peek_be32(kOut), 0u);
}

TEST_F(CellSync2, MutexLockWaitsAtMostTheTimeoutInWholeMilliseconds)
{
    ASSERT_EQ(call(cellSync2MutexInit, kMutex), SYNC2_OK);
    // The holder has to be another thread, because a lock by the owner succeeds at once.
    MutexHolder holder(kMutex);
    ASSERT_EQ(holder.locked_rc(), SYNC2_OK);
    struct lock_case {
        const char* name;
        uint64_t timeout;
        uint64_t min_us, max_us;
    };
    // Timeouts are in microseconds and cut to whole milliseconds: 900 becomes 0 ms and 20000
    // becomes 20 ms. The lower bound of 19000 leaves 1 ms for clock rounding, and the wide upper
    // bounds leave room for a busy machine.
    const lock_case cases[] = {
        {"timeout 0 tries once", 0, 0, 1000000},
        {"below a millisecond tries once", 900, 0, 1000000},
        {"20 ms", 20000, 19000, 2000000},
    };
    for (const lock_case& c : cases) {
        const uint64_t t0 = host_clock_us();
        // A mutex lock that runs out of time answers SYNC2_EBUSY, the code of the try, where the
        // condition, semaphore and queue answer SYNC2_ETIMEDOUT.
        EXPECT_EQ(call(cellSync2MutexLock, kMutex, c.timeout), SYNC2_EBUSY) << c.name;
        const uint64_t took = host_clock_us() - t0;
        EXPECT_GE(took, c.min_us) << c.name;
        EXPECT_LE(took, c.max_us) << c.name;
    }
    EXPECT_EQ(call(cellSync2MutexTryLock, kMutex), SYNC2_EBUSY);
    EXPECT_EQ(call(cellSync2MutexUnlock, kMutex), SYNC2_OK) << "a thread that does not hold it changes nothing";
    // Shows that the unlock just above, although it answered SYNC2_OK, did not free the other
    // thread's mutex.
    EXPECT_EQ(call(cellSync2MutexTryLock, kMutex), SYNC2_EBUSY);

    // A lock with a timeout gets the mutex when the holder leaves in time.
    std::atomic<uint32_t> rc{~0u};
    std::thread waiter([&] { rc = call(cellSync2MutexLock, kMutex, 5000000); });
    // Gives the waiter time to block. The 5 s timeout is far longer than this sleep, and the
    // expected result is the same if the waiter starts late.
    host_sleep_ms(10);
    holder.release();
    waiter.join();
    EXPECT_EQ(holder.unlock_rc(), SYNC2_OK);
    EXPECT_EQ(rc.load(), SYNC2_OK);
    // The waiter has ended without an unlock, and the mutex stays taken all the same.
    on_other_thread([] { EXPECT_EQ(call(cellSync2MutexTryLock, kMutex), SYNC2_EBUSY) << "the waiter holds it"; });
}

TEST_F(CellSync2, MutexIsRecursiveForItsOwner)
{
    ASSERT_EQ(call(cellSync2MutexInit, kMutex), SYNC2_OK);
    ASSERT_EQ(call(cellSync2MutexLock, kMutex, kForever), SYNC2_OK);
    ASSERT_EQ(call(cellSync2MutexTryLock, kMutex), SYNC2_OK);
    ASSERT_EQ(call(cellSync2MutexUnlock, kMutex), SYNC2_OK);
    // Two takes and one unlock leave one take open, so another thread is still refused; only the
    // second unlock lets it in.
    on_other_thread([] { EXPECT_EQ(call(cellSync2MutexTryLock, kMutex), SYNC2_EBUSY); });
    ASSERT_EQ(call(cellSync2MutexUnlock, kMutex), SYNC2_OK);
    on_other_thread([] {
        EXPECT_EQ(call(cellSync2MutexTryLock, kMutex), SYNC2_OK);
        EXPECT_EQ(call(cellSync2MutexUnlock, kMutex), SYNC2_OK);
    });
}

TEST_F(CellSync2, ConditionWaitTimesOutWithTheMutexHeldAgainAndWakesOnSignal)
{
    init_all();
    // Without holding the mutex the wait has nothing to give up.
    EXPECT_EQ(call(cellSync2CondWait, kCond, 1000), SYNC2_EFAILED);

    ASSERT_EQ(call(cellSync2MutexLock, kMutex, kForever), SYNC2_OK);
    const uint64_t t0 = host_clock_us();
    // The wait gives up the mutex and takes it back before it returns, on a timeout as well. The
    // probe from another thread and the unlock further down both rely on that.
    EXPECT_EQ(call(cellSync2CondWait, kCond, 20000), SYNC2_ETIMEDOUT);
    EXPECT_GE(host_clock_us() - t0, 19000u);
    on_other_thread([] { EXPECT_EQ(call(cellSync2MutexTryLock, kMutex), SYNC2_EBUSY) << "held again"; });
    // 999 is cut to 0 ms but must still time out. It must not turn into the timeout of 0, which
    // waits without limit.
    EXPECT_EQ(call(cellSync2CondWait, kCond, 999), SYNC2_ETIMEDOUT) << "below a millisecond: no sleep";
    ASSERT_EQ(call(cellSync2MutexUnlock, kMutex), SYNC2_OK);

    // A waiter without a timeout wakes on a signal given under the mutex.
    std::atomic<uint32_t> ready{0};
    std::atomic<uint32_t> rc{~0u};
    // ready goes from 0 to 1 once the waiter owns the mutex, and to 2 when the main thread
    // signals. Because the waiter holds the mutex from its store until it sleeps in the wait, no
    // signal can fall between its test and its sleep.
    std::thread waiter([&] {
        ASSERT_EQ(call(cellSync2MutexLock, kMutex, kForever), SYNC2_OK);
        ready = 1;
        // The loop tests ready again after each return, so a wake-up that comes before the signal
        // only leads to another wait.
        while (ready.load() == 1)
            rc = call(cellSync2CondWait, kCond, 0);
        call(cellSync2MutexUnlock, kMutex);
    });
    while (ready.load() == 0)
        host_sleep_ms(1);
    // This lock can succeed only after the wait has given up the mutex, so no sleep is needed to
    // be sure that the waiter waits.
    ASSERT_EQ(call(cellSync2MutexLock, kMutex, kForever), SYNC2_OK);   // the waiter is asleep now
    ready = 2;
    EXPECT_EQ(call(cellSync2CondSignal, kCond), SYNC2_OK);
    // The waiter needs the mutex to return from its wait, so the join below would never end
    // without this unlock.
    ASSERT_EQ(call(cellSync2MutexUnlock, kMutex), SYNC2_OK);
    waiter.join();
    EXPECT_EQ(rc.load(), SYNC2_OK);
}

TEST_F(CellSync2, SemaphoreGetValueStoresTheInitialCount)
{
    ASSERT_EQ(call(cellSync2SemaphoreInit, kSem, 2, 0), SYNC2_OK);
    ASSERT_EQ(call(cellSync2SemaphoreGetValue, kSem, kOut), SYNC2_OK);
    EXPECT_EQ(peek_be32(kOut), 2u);
    ASSERT_EQ(call(cellSync2SemaphoreAcquire, kSem, 1, 0), SYNC2_OK);
    // Clears the 2 stored by the first call, so that the second result cannot be a leftover.
    poke_be32(kOut, 0);
    ASSERT_EQ(call(cellSync2SemaphoreGetValue, kSem, kOut), SYNC2_OK);
    EXPECT_EQ(peek_be32(kOut), 2u) << "the count given to Init, not the current one";
}

TEST_F(CellSync2, SemaphoreTakesUnitsOneByOneWithTheWholeTimeoutEach)
{
    // The word at +4 of the attribute is the maximum. With an initial count of 1, the semaphore
    // has one unit to give and room for one more.
    poke_be32(kAttr + 4, 2);
    ASSERT_EQ(call(cellSync2SemaphoreInit, kSem, 1, kAttr), SYNC2_OK);
    // Two units with one there: the first stays taken when the second times out.
    const uint64_t t0 = host_clock_us();
    // The first unit is taken at once and the second waits the full 20 ms. The one already taken
    // is not given back, so the count is now 0.
    EXPECT_EQ(call(cellSync2SemaphoreAcquire, kSem, 2, 20000), SYNC2_ETIMEDOUT);
    EXPECT_GE(host_clock_us() - t0, 19000u);
    // Would succeed if the timed-out acquire had returned its first unit.
    EXPECT_EQ(call(cellSync2SemaphoreTryAcquire, kSem, 1), SYNC2_EBUSY);
    // 500 is cut to 0 ms, yet the answer is that of a timeout and not the SYNC2_EBUSY of the try,
    // and the call does not wait without limit as a timeout of 0 would.
    EXPECT_EQ(call(cellSync2SemaphoreAcquire, kSem, 1, 500), SYNC2_ETIMEDOUT) << "below a millisecond: only tries";
    // Releases beyond the maximum of 2 are dropped.
    EXPECT_EQ(call(cellSync2SemaphoreRelease, kSem, 5), SYNC2_OK);
    // The count was 0 and five releases stop at 2, so two units can be taken and the try for a
    // third finds none.
    EXPECT_EQ(call(cellSync2SemaphoreTryAcquire, kSem, 2), SYNC2_OK);
    EXPECT_EQ(call(cellSync2SemaphoreTryAcquire, kSem, 1), SYNC2_EBUSY);
    // The count is 0 here and the timeout has no limit, so this returns only because asking for no
    // units needs no wait.
    EXPECT_EQ(call(cellSync2SemaphoreAcquire, kSem, 0, 0), SYNC2_OK);

    // A waiter without a timeout gets the unit another thread releases.
    std::atomic<uint32_t> rc{~0u};
    // No unit is left at this point, so the call has to wait. The value ~0u in rc stands for a
    // call that has not returned.
    std::thread waiter([&] { rc = call(cellSync2SemaphoreAcquire, kSem, 1, 0); });
    host_sleep_ms(10);
    EXPECT_EQ(rc.load(), ~0u);
    EXPECT_EQ(call(cellSync2SemaphoreRelease, kSem, 1), SYNC2_OK);
    waiter.join();
    EXPECT_EQ(rc.load(), SYNC2_OK);
}

TEST_F(CellSync2, QueueOfDepthOneAndItsTimeouts)
{
    // With one slot the queue is full after one push and empty after one pop, so both limits are
    // reached with a single element.
    ASSERT_EQ(call(cellSync2QueueInit, kQueue, kBuffer, 8, 1), SYNC2_OK);
    poke_be32(kElems, 0x11223344);
    poke_be32(kElems + 4, 0x55667788);
    EXPECT_EQ(call(cellSync2QueueTryPush, kQueue, kElems), SYNC2_OK);
    EXPECT_EQ(call(cellSync2QueueTryPush, kQueue, kElems), SYNC2_EFULL);
    ASSERT_EQ(call(cellSync2QueueSize, kQueue, kOut), SYNC2_OK);
    EXPECT_EQ(peek_be32(kOut), 1u);

    // Each transfer that cannot happen times out after its whole milliseconds.
    struct timeout_case {
        uint64_t timeout;
        uint64_t min_us;
    };
    // 700 and 1 are cut to 0 ms and must fail without a sleep. A timeout of 0 is left out because
    // it would block for good here.
    const timeout_case timeouts[] = {{20000, 19000}, {700, 0}, {1, 0}};
    auto expect_timeouts = [&](plain_fn fn, uint32_t element) {
        for (const timeout_case& c : timeouts) {
            const uint64_t t0 = host_clock_us();
            EXPECT_EQ(call(fn, kQueue, element, c.timeout), SYNC2_ETIMEDOUT) << c.timeout;
            EXPECT_GE(host_clock_us() - t0, c.min_us) << c.timeout;
        }
    };
    // The queue holds its one element now, so each push meets a full queue; the pops further down
    // meet an empty one.
    expect_timeouts(cellSync2QueuePush, kElems);

    // The element goes to a slot other than its source, so the two words checked next must have
    // been copied through the queue.
    EXPECT_EQ(call(cellSync2QueueTryPop, kQueue, kElems + 16), SYNC2_OK);
    EXPECT_EQ(peek_be32(kElems + 16), 0x11223344u);
    EXPECT_EQ(peek_be32(kElems + 20), 0x55667788u);
    EXPECT_EQ(call(cellSync2QueueTryPop, kQueue, kElems + 16), SYNC2_EEMPTY);
    expect_timeouts(cellSync2QueuePop, kElems + 16);

    // A pusher blocked on the full queue goes on when a pop makes room.
    EXPECT_EQ(call(cellSync2QueueTryPush, kQueue, kElems), SYNC2_OK);
    std::atomic<uint32_t> rc{~0u};
    // Only the blocking matters here. The element at kElems + 32 is never set or checked.
    std::thread pusher([&] { rc = call(cellSync2QueuePush, kQueue, kElems + 32, 0); });
    host_sleep_ms(10);
    // Still ~0u, so the push has not returned while the queue is full. The check would also pass
    // if the thread had not yet reached the call, hence the sleep before it.
    EXPECT_EQ(rc.load(), ~0u);
    EXPECT_EQ(call(cellSync2QueuePop, kQueue, kElems + 16, 0), SYNC2_OK);
    pusher.join();
    EXPECT_EQ(rc.load(), SYNC2_OK);
}

TEST_F(CellSync2, QueueKeepsOrderAcrossTheWrapAndTryAnswersBusyWhileItsLockIsHeld)
{
    ASSERT_EQ(call(cellSync2QueueInit, kQueue, kBuffer, 8, 3), SYNC2_OK);
    uint32_t next_in = 0, next_out = 0, v = 0;
    // Ten elements pass through three slots, two at a time, so positions have to wrap: the second
    // pair takes slots 2 and 0.
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(push_word(next_in++), SYNC2_OK);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(pop_word(&v), SYNC2_OK);
            EXPECT_EQ(v, next_out++);
            // kElems + 12 is the second word of the popped element, and its complement shows that
            // all 8 bytes came from the same push.
            EXPECT_EQ(peek_be32(kElems + 12), ~v);
        }
    }
    // While another thread is inside a transfer (holds the queue's section),
    // the tries answer busy instead of waiting.
    sync2_object* o = sync2_object_find(kQueue);
    ASSERT_NE(o, nullptr);
    std::latch held{1};
    std::binary_semaphore done{0};
    // Takes the section of the queue's host record directly, which holds the queue in the middle
    // of a transfer for as long as the test needs.
    std::thread inside([&] {
        host_cs_enter(&o->cs);
        held.count_down();
        done.acquire();
        host_cs_leave(&o->cs);
    });
    held.wait();
    // The queue is empty here, so the push has room and the pop would otherwise answer
    // SYNC2_EEMPTY. Both busy answers can only come from the held section.
    EXPECT_EQ(call(cellSync2QueueTryPush, kQueue, kElems), SYNC2_EBUSY);
    EXPECT_EQ(call(cellSync2QueueTryPop, kQueue, kElems + 8), SYNC2_EBUSY);
    done.release();
    inside.join();
    // The refused try-push must have left nothing behind, or the pop below would return its
    // element before 99.
    EXPECT_EQ(push_word(99), SYNC2_OK);
    ASSERT_EQ(pop_word(&v), SYNC2_OK);
    EXPECT_EQ(v, 99u);
}

TEST_F(CellSync2, TheTitlesStoresOverItsObjectsNeverReachTheHostLocksOrCounts)
{
    // Were the host lock, counts and semaphore kept in the object's bytes, as
    // the original system keeps them, zeros there would free the held mutex
    // (a second owner gets in) and empty the queue, and 0xFF would leave the
    // mutex owned by a thread that never took it.
    struct store_case {
        const char* name;
        uint8_t byte;
        uint32_t from;   // first byte overwritten; the flag at +0 stays set either way
    };
    // The first pattern starts at +4 and keeps the flag at 1; the second turns the flag into
    // 0xFFFFFFFF, which still counts as set. With the flag cleared the imports would answer "not
    // initialised" and show nothing about the host state.
    const store_case stores[] = {{"zeros after the flag", 0x00, 4}, {"0xFF over everything", 0xFF, 0}};
    for (const store_case& c : stores) {
        // Runs again for the second pattern, on addresses whose records already exist, so each
        // pass starts with a free mutex and an empty queue.
        init_all();
        poke_be32(kAttr + 4, 2);
        ASSERT_EQ(call(cellSync2SemaphoreInit, kSem, 1, kAttr), SYNC2_OK);
        ASSERT_EQ(push_word(7), SYNC2_OK);
        ASSERT_EQ(push_word(8), SYNC2_OK);
        MutexHolder holder(kMutex);
        ASSERT_EQ(holder.locked_rc(), SYNC2_OK);
        for (uint32_t obj : {kMutex, kCond, kSem, kQueue})
            std::memset(vm_base + obj + c.from, c.byte, 128 - c.from);

        EXPECT_EQ(call(cellSync2MutexTryLock, kMutex), SYNC2_EBUSY) << c.name;
        holder.release();
        EXPECT_EQ(holder.unlock_rc(), SYNC2_OK) << c.name;
        // The main thread takes the mutex itself because the wait on the next line fails without
        // it.
        ASSERT_EQ(call(cellSync2MutexTryLock, kMutex), SYNC2_OK) << c.name;
        // The wait has to find the condition's mutex although the condition's bytes are
        // overwritten; it gives it up, times out after 2 ms and holds it again.
        EXPECT_EQ(call(cellSync2CondWait, kCond, 2000), SYNC2_ETIMEDOUT) << c.name;
        on_other_thread([&] { EXPECT_EQ(call(cellSync2MutexTryLock, kMutex), SYNC2_EBUSY) << c.name; });
        ASSERT_EQ(call(cellSync2MutexUnlock, kMutex), SYNC2_OK);

        ASSERT_EQ(call(cellSync2QueueSize, kQueue, kOut), SYNC2_OK);
        EXPECT_EQ(peek_be32(kOut), 2u) << c.name;
        uint32_t v = 0;
        EXPECT_EQ(pop_word(&v), SYNC2_OK);
        EXPECT_EQ(v, 7u) << c.name;
        EXPECT_EQ(pop_word(&v), SYNC2_OK);
        EXPECT_EQ(v, 8u) << c.name;

        // The semaphore began at 1 with a maximum of 2. One take empties it, and the three
        // releases that follow are capped at 2, so two units and no third can be taken.
        EXPECT_EQ(call(cellSync2SemaphoreTryAcquire, kSem, 1), SYNC2_OK) << c.name;
        EXPECT_EQ(call(cellSync2SemaphoreTryAcquire, kSem, 1), SYNC2_EBUSY) << c.name;
        EXPECT_EQ(call(cellSync2SemaphoreRelease, kSem, 3), SYNC2_OK);
        EXPECT_EQ(call(cellSync2SemaphoreTryAcquire, kSem, 2), SYNC2_OK) << c.name << ": the maximum is kept";
        EXPECT_EQ(call(cellSync2SemaphoreTryAcquire, kSem, 1), SYNC2_EBUSY) << c.name;
    }
}

TEST_F(CellSync2, AFullRecordTableRefusesNewObjectsAndKnownOnesKeepWorking)
{
    constexpr uint32_t kMany = 0x00400000;
    // Fills the table with one mutex per slot, 64 bytes apart, all with their flags still set.
    for (uint32_t i = 0; i < SYNC2_OBJECT_SLOTS; ++i)
        ASSERT_EQ(call(cellSync2MutexInit, kMany + i * 64), SYNC2_OK) << i;
    // The first address behind the filled range, so it has no record and would need a new slot.
    constexpr uint32_t kNew = kMany + SYNC2_OBJECT_SLOTS * 64;
    EXPECT_EQ(call(cellSync2MutexInit, kNew), SYNC2_EFAILED);
    // kMany is a working mutex, so the refusal comes from the full table and not from the second
    // argument. All four kinds share that one table.
    EXPECT_EQ(call(cellSync2CondInit, kNew, kMany), SYNC2_EFAILED);
    EXPECT_EQ(call(cellSync2SemaphoreInit, kNew, 1, 0), SYNC2_EFAILED);
    EXPECT_EQ(call(cellSync2QueueInit, kNew, kBuffer, 4, 4), SYNC2_EFAILED);
    EXPECT_EQ(peek_be32(kNew), 0u) << "a refused Init leaves the object alone";
    EXPECT_EQ(call(cellSync2MutexTryLock, kNew), SYNC2_ENOTINIT);

    // Known addresses take a new Init, of any kind.
    const uint32_t known = kMany + 123 * 64;
    // The table is still full, so this succeeds only because the address keeps its slot and
    // changes its kind there.
    EXPECT_EQ(call(cellSync2SemaphoreInit, known, 1, 0), SYNC2_OK);
    EXPECT_EQ(call(cellSync2MutexTryLock, known), SYNC2_ENOTINIT) << "a semaphore now";
    EXPECT_EQ(call(cellSync2SemaphoreTryAcquire, known, 1), SYNC2_OK);
    EXPECT_EQ(call(cellSync2MutexLock, kMany, kForever), SYNC2_OK);
    EXPECT_EQ(call(cellSync2MutexUnlock, kMany), SYNC2_OK);
}

// There is no destroy import: an object is done with once the title reuses
// its memory and every import answers "not initialised" for it. Its record
// then serves a new object, unless a thread still holds or waits on it.
TEST_F(CellSync2, RecordsOfObjectsWhoseMemoryWasReusedServeNewObjects)
{
    constexpr uint32_t kRound = SYNC2_OBJECT_SLOTS * 64;
    constexpr uint32_t kFirst = 0x00400000;
    // Each round covers its own kRound bytes, so no address of one round comes up again in
    // another.
    const auto at = [](uint32_t round, uint32_t i) { return kFirst + round * kRound + i * 64; };
    for (uint32_t i = 0; i < SYNC2_OBJECT_SLOTS; ++i)
        ASSERT_EQ(call(cellSync2MutexInit, at(0, i)), SYNC2_OK) << i;
    // Owns the mutex at index 0 through both rounds, so its record is in use although its flag is
    // cleared below.
    MutexHolder holder(at(0, 0));
    ASSERT_EQ(holder.locked_rc(), SYNC2_OK);
    const uint32_t kept = at(0, 1);
    // The title reuses the memory of every object but one; the held mutex's too.
    std::memset(vm_base + at(0, 2), 0, kRound - 2 * 64);
    // Clears only the flag of the held mutex. The object at index 1 keeps its flag, so two records
    // in all must survive: one held, one still initialised.
    poke_be32(at(0, 0), 0);

    for (uint32_t round = 1; round <= 2; ++round) {
        // SYNC2_OBJECT_SLOTS - 2 records can be reused, and this loop takes each of them, so the
        // mutex after it finds no place.
        for (uint32_t i = 0; i < SYNC2_OBJECT_SLOTS - 2; ++i)
            ASSERT_EQ(call(cellSync2SemaphoreInit, at(round, i), 1, 0), SYNC2_OK) << round << " " << i;
        EXPECT_EQ(call(cellSync2MutexInit, at(round, SYNC2_OBJECT_SLOTS - 2)), SYNC2_EFAILED)
            << "the held record and the kept one are not taken";
        // Samples the first, a middle and the last object of the round. Each gives its single unit
        // once, which shows that the reused record carries nothing over from its former object.
        for (uint32_t i : {0u, 777u, SYNC2_OBJECT_SLOTS - 3}) {
            EXPECT_EQ(call(cellSync2SemaphoreTryAcquire, at(round, i), 1), SYNC2_OK) << round << " " << i;
            EXPECT_EQ(call(cellSync2SemaphoreTryAcquire, at(round, i), 1), SYNC2_EBUSY) << round << " " << i;
        }
        EXPECT_EQ(call(cellSync2MutexTryLock, at(0, 5)), SYNC2_ENOTINIT);
        EXPECT_EQ(call(cellSync2MutexTryLock, kept), SYNC2_OK) << round;
        EXPECT_EQ(call(cellSync2MutexUnlock, kept), SYNC2_OK);
        // Clears this round's flags, so its records can serve the next round. The second round
        // shows that a record can be reused more than once.
        std::memset(vm_base + at(round, 0), 0, kRound);
    }
    // The held mutex kept its record: with its flag back its owner lets it go.
    poke_be32(at(0, 0), 1);
    // The flag had to come back first: with it cleared, the holder's unlock would answer "not
    // initialised" and the mutex would stay held.
    holder.release();
    EXPECT_EQ(holder.unlock_rc(), SYNC2_OK);
    EXPECT_EQ(call(cellSync2MutexTryLock, at(0, 0)), SYNC2_OK);
    EXPECT_EQ(call(cellSync2MutexUnlock, at(0, 0)), SYNC2_OK);
}

// ---- many threads, counted ----

constexpr uint32_t kThreads = 8;

TEST_F(CellSync2, ManyThreadsCountEveryIncrementUnderTheMutexAndTheSemaphore)
{
    ASSERT_EQ(call(cellSync2MutexInit, kMutex), SYNC2_OK);
    ASSERT_EQ(call(cellSync2SemaphoreInit, kSem, 1, 0), SYNC2_OK);
    constexpr uint32_t kRounds = 4000;
    uint64_t under_mutex = 0, under_sem = 0;   // plain words: the objects keep them safe
    // Worker threads count failures here and the main thread checks the sum after the joins, so a
    // bad code does not stop a worker halfway through its rounds.
    std::atomic<uint32_t> failures{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < kRounds; ++i) {
                // Each way in: no limit, a long timeout, or tries.
                uint32_t rc = SYNC2_OK;
                // In the same round, neighbouring threads take different ways in: in round 0
                // threads 0, 1 and 2 use cases 0, 1 and 2. All three therefore compete for the one
                // mutex.
                switch ((t + i) % 3) {
                case 0: rc = call(cellSync2MutexLock, kMutex, kForever); break;
                case 1: rc = call(cellSync2MutexLock, kMutex, 60000000); break;
                default:
                    // Busy is the expected answer while another thread is inside. Any other code
                    // ends the loop and is judged on the line after the switch.
                    while ((rc = call(cellSync2MutexTryLock, kMutex)) == SYNC2_EBUSY)
                        host_sleep_ns(0);
                }
                failures += rc != SYNC2_OK;
                ++under_mutex;
                failures += call(cellSync2MutexUnlock, kMutex) != SYNC2_OK;

                // With one unit the semaphore serves as a second lock: each thread takes the unit,
                // counts and puts it back.
                failures += call(cellSync2SemaphoreAcquire, kSem, 1, 0) != SYNC2_OK;
                ++under_sem;
                failures += call(cellSync2SemaphoreRelease, kSem, 1) != SYNC2_OK;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0u);
    // 8 threads of 4000 rounds make 32000. Two threads inside at once could lose an increment and
    // leave the total lower.
    EXPECT_EQ(under_mutex, uint64_t{kThreads} * kRounds);
    EXPECT_EQ(under_sem, uint64_t{kThreads} * kRounds);
}

TEST_F(CellSync2, ConditionHandsEveryTokenToAWaiterWithoutLosingAWakeUp)
{
    init_all();
    constexpr uint32_t kProducers = 3, kConsumers = 5, kTokens = 3000;
    constexpr uint32_t kTotal = kProducers * kTokens;
    uint32_t available = 0, taken = 0;   // under the mutex
    std::atomic<uint32_t> failures{0};
    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (uint32_t i = 0; i < kTokens; ++i) {
                failures += call(cellSync2MutexLock, kMutex, kForever) != SYNC2_OK;
                ++available;
                // Odd values of i + p wake one waiter and even ones wake all, so waiters can also
                // wake to find their token already taken.
                failures += call((i + p) % 2 ? cellSync2CondSignal : cellSync2CondSignalAll, kCond) != SYNC2_OK;
                failures += call(cellSync2MutexUnlock, kMutex) != SYNC2_OK;
            }
        });
    }
    for (uint32_t c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&] {
            failures += call(cellSync2MutexLock, kMutex, kForever) != SYNC2_OK;
            for (;;) {
                // The test runs under the mutex and is repeated after each wake-up, since another
                // consumer may have taken the token first. The second half ends the waiting once
                // all 9000 tokens are gone.
                while (available == 0 && taken < kTotal)
                    failures += call(cellSync2CondWait, kCond, 0) != SYNC2_OK;
                // Leaves the loop with the mutex still held; the unlock after the loop belongs to
                // this exit.
                if (taken == kTotal)
                    break;
                --available;
                ++taken;
                // The last token wakes every other consumer so they see the end.
                if (taken == kTotal)
                    call(cellSync2CondSignalAll, kCond);
            }
            failures += call(cellSync2MutexUnlock, kMutex) != SYNC2_OK;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0u);
    EXPECT_EQ(taken, kTotal);
    EXPECT_EQ(available, 0u);
}

TEST_F(CellSync2, QueueDeliversEveryElementOnceAndInEachProducersOrder)
{
    constexpr uint32_t kProducers = 4, kConsumers = 4, kPerProducer = 4000;
    // Eight slots for 16000 elements keep the queue wrapping and let producers and consumers run
    // into the full and the empty case.
    ASSERT_EQ(call(cellSync2QueueInit, kQueue, kBuffer, 8, 8), SYNC2_OK);
    const fifo_stress_counts n = fifo_stress_run(
        kProducers, kConsumers, kPerProducer,
        [](uint32_t p, fifo_item it) {
            // Each producer writes its element in its own 16-byte slot, so no thread changes an
            // element while another's push copies it.
            const uint32_t src = kElems + p * 16;
            poke_be32(src, it.producer);
            poke_be32(src + 4, it.seq);
            // Blocking pushes with a timeout that may run out (try again then):
            // a long one and one of 2 ms.
            const uint32_t rc = call(cellSync2QueuePush, kQueue, src, it.seq % 2 ? 1000000 : 2000);
            // 1 means pushed, 0 means that the timeout ran out and the same item is to be tried
            // again, and -1 is a real failure.
            return rc == SYNC2_OK ? 1 : rc == SYNC2_ETIMEDOUT ? 0 : -1;
        },
        [](uint32_t c, fifo_item* it) {
            // Starts 0x1000 behind the producers' slots, which take up only 4 * 16 bytes, so a pop
            // cannot overwrite an element waiting to be pushed.
            const uint32_t dst = kElems + 0x1000 + c * 16;
            // Half the consumers wait (with a timeout, to see the end), half try.
            const uint32_t rc = c % 2 ? call(cellSync2QueuePop, kQueue, dst, 5000)
                                      : call(cellSync2QueueTryPop, kQueue, dst);
            // Empty, busy and timed out all count as "nothing this time". The waiting consumers
            // use 5 ms because a timeout of 0 would leave them blocked once the producers are
            // done.
            if (rc != SYNC2_OK)
                return false;
            *it = fifo_item{peek_be32(dst), peek_be32(dst + 4)};
            return true;
        });
    // Expects 4 * 4000 = 16000 elements; the size read afterwards confirms that none stayed in the
    // queue.
    fifo_stress_expect_clean(n, uint64_t{kProducers} * kPerProducer);
    ASSERT_EQ(call(cellSync2QueueSize, kQueue, kOut), SYNC2_OK);
    EXPECT_EQ(peek_be32(kOut), 0u);
}

} // namespace
