// The cellSync objects: each handler's error codes, the words the mutex, barrier
// and queues leave in guest memory, the lock-line notifications on a line an SPU
// marked, the trace switches, the barrier round of a participant that notifies
// last and then waits, a read attempt against a writer, and many threads
// counting through every object.
#include "runtime/host/host_state.h"
#include "runtime/lv2/sysprx/cell_sync.h"

#include "runtime/host/host_thread.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_hooks.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using sync_fn = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// The handlers share one signature of eight 64-bit register arguments. The tests never need more
// than five, so the last three are passed as zero, and so is any argument a caller leaves out.
uint64_t call(sync_fn f, uint64_t r3 = 0, uint64_t r4 = 0, uint64_t r5 = 0, uint64_t r6 = 0, uint64_t r7 = 0)
{
    return f(r3, r4, r5, r6, r7, 0, 0, 0);
}

// The five regions lie 64 KiB apart, far more than the largest offset a test adds (kBuf + 0x2000),
// so an object, its buffer, the elements and the result word never overlap.
constexpr uint32_t kObj = 0x00200000;      // the object under test (128-byte aligned)
constexpr uint32_t kBuf = 0x00210000;      // element or shared buffer
constexpr uint32_t kIn = 0x00220000;       // source element
constexpr uint32_t kOut = 0x00230000;      // destination element
constexpr uint32_t kValue = 0x00240000;    // a getter's result word

// The helpers reach guest memory in two byte orders, and the choice depends on the object. The
// tests check barrier, reader-writer and lock-free queue words in host order with host32. Mutex
// words, queue words and getter results are checked big-endian with peek_be32.
class CellSync : public GuestMemoryTest {
protected:
    // Words that other threads change or read meanwhile, so atomic here too.
    static std::atomic_ref<uint32_t> word(uint32_t ea) { return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(vm_base + ea)); }
    static uint32_t host32(uint32_t ea) { return word(ea).load(); }
    static void put_host32(uint32_t ea, uint32_t v) { word(ea).store(v); }
    // The swap happens before the single atomic store, so a thread polling the word sees the old
    // value or the new one, never a half-written mix. On a little-endian host, 0x00000001 is
    // stored as 0x01000000, which puts the 1 in the last guest byte.
    static void put_be32(uint32_t ea, uint32_t v) { word(ea).store(__builtin_bswap32(v)); }
    // A plain memset, not atomic: use it only while no other thread touches the range.
    static void fill(uint32_t ea, uint8_t byte, uint32_t n) { std::memset(vm_base + ea, byte, n); }
    static uint8_t byte_at(uint32_t ea) { return vm_base[ea]; }
};

// Runs fn on a thread and answers whether it returned within timeout_ms; the
// thread is kept (detached only after it returned) so that a caller can unstick it.
class bounded_call {
public:
    // The thread captures this, so the object has to stay where it was built. done_ is set only
    // after fn has returned, so a caller that has seen true can read what fn wrote.
    explicit bounded_call(std::function<void()> fn) : t_([this, fn] { fn(); done_.store(true); }) {}
    // The join has no time limit. A call that is still blocked when the object goes out of scope
    // hangs the test, so the test must release it first.
    ~bounded_call() { t_.join(); }
    // Polls once a millisecond. A false answer neither stops nor disturbs the thread, so the same
    // object can be asked again: the tests use a short limit to show that a call blocks, then a
    // long one after releasing it.
    bool returned_within(int timeout_ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done_.load()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    // Declared before t_ because members are initialised in declaration order: the flag has to
    // exist before the thread that sets it starts.
    std::atomic<bool> done_{false};
    std::thread t_;
};

// ---- Error codes ----------------------------------------------------------

struct error_case {
    const char* what;
    sync_fn fn;
    uint64_t r3, r4, r5, r6, r7;
    // Widened to 64 bits for the comparison with the handler's full return value, so a code
    // returned with any upper bit set does not match.
    uint32_t expect;
};

TEST_F(CellSync, EachHandlerAnswersItsErrorCodes)
{
    // Three valid objects come first, so that a row which passes a null or misaligned second
    // argument fails for that argument and not for an unusable object.
    ASSERT_EQ(call(cellSyncQueueInitialize, kObj + 0x100, kBuf, 16, 4), 0u);
    ASSERT_EQ(call(cellSyncLFQueueInitialize, kObj + 0x200, kBuf + 0x1000, 16, 4, 1), 0u);
    ASSERT_EQ(call(cellSyncRwmInitialize, kObj + 0x300, kBuf + 0x2000, 16), 0u);
    const uint32_t q = kObj + 0x100, lfq = kObj + 0x200, rwm = kObj + 0x300;
    constexpr uint32_t NUL = CELL_SYNC_ERROR_NULL_POINTER, ALN = CELL_SYNC_ERROR_ALIGN, INV = CELL_SYNC_ERROR_INVAL;
    // Rows run in order on shared objects. One row alone expects 0: a null queue buffer is
    // accepted when the element size is 0, and it initialises q anew. Two rows fix the order of
    // the checks by breaking several rules at once: null wins over size, and size wins over
    // alignment. Range rows place the end beyond 32 bits, as in 0xFFFFFFF0 + 0x20 = 0x100000010.
    // The row with 0x100000000 shows that only the low word of a pointer argument counts.
    const error_case cases[] = {
        {"mutex init null", cellSyncMutexInitialize, 0, 0, 0, 0, 0, NUL},
        {"mutex init misaligned", cellSyncMutexInitialize, kObj + 2, 0, 0, 0, 0, ALN},
        {"mutex lock null", cellSyncMutexLock, 0, 0, 0, 0, 0, NUL},
        {"mutex lock misaligned", cellSyncMutexLock, kObj + 1, 0, 0, 0, 0, ALN},
        {"mutex trylock misaligned", cellSyncMutexTryLock, kObj + 3, 0, 0, 0, 0, ALN},
        {"mutex unlock null", cellSyncMutexUnlock, 0, 0, 0, 0, 0, NUL},
        {"mutex null in the low word only", cellSyncMutexLock, 0x100000000ull, 0, 0, 0, 0, NUL},
        {"barrier init null", cellSyncBarrierInitialize, 0, 2, 0, 0, 0, NUL},
        {"barrier init total 0", cellSyncBarrierInitialize, kObj, 0, 0, 0, 0, INV},
        {"barrier init total in the low 16 bits", cellSyncBarrierInitialize, kObj, 0x10000, 0, 0, 0, INV},
        {"barrier misaligned", cellSyncBarrierNotify, kObj + 2, 0, 0, 0, 0, ALN},
        {"barrier past the space", cellSyncBarrierNotify, 0xFFFFFFFC, 0, 0, 0, 0, ALN},
        {"barrier notify null", cellSyncBarrierNotify, 0, 0, 0, 0, 0, NUL},
        {"barrier trynotify null", cellSyncBarrierTryNotify, 0, 0, 0, 0, 0, NUL},
        {"barrier wait null", cellSyncBarrierWait, 0, 0, 0, 0, 0, NUL},
        {"barrier trywait null", cellSyncBarrierTryWait, 0, 0, 0, 0, 0, NUL},
        {"rwm init null object", cellSyncRwmInitialize, 0, kBuf, 16, 0, 0, NUL},
        {"rwm init null buffer", cellSyncRwmInitialize, rwm, 0, 16, 0, 0, NUL},
        {"rwm init size 0", cellSyncRwmInitialize, rwm, kBuf, 0, 0, 0, INV},
        {"rwm init buffer past the space", cellSyncRwmInitialize, rwm, 0xFFFFFFF0, 0x20, 0, 0, INV},
        {"rwm read null destination", cellSyncRwmRead, rwm, 0, 0, 0, 0, NUL},
        {"rwm tryread null", cellSyncRwmTryRead, 0, kOut, 0, 0, 0, NUL},
        {"rwm write null source", cellSyncRwmWrite, rwm, 0, 0, 0, 0, NUL},
        {"rwm trywrite misaligned", cellSyncRwmTryWrite, rwm + 4, kIn, 0, 0, 0, ALN},
        {"queue init null queue", cellSyncQueueInitialize, 0, kBuf, 16, 4, 0, NUL},
        {"queue init null buffer", cellSyncQueueInitialize, q, 0, 16, 4, 0, NUL},
        {"queue init null buffer, size 0", cellSyncQueueInitialize, q, 0, 0, 4, 0, 0},
        {"queue init size 24", cellSyncQueueInitialize, q, kBuf, 24, 4, 0, INV},
        {"queue init depth 0", cellSyncQueueInitialize, q, kBuf, 16, 0, 0, INV},
        {"queue init buffer ending in 8", cellSyncQueueInitialize, q, kBuf + 8, 16, 4, 0, ALN},
        {"queue init queue not 32-aligned", cellSyncQueueInitialize, q + 16, kBuf, 16, 4, 0, ALN},
        {"queue init: null before size", cellSyncQueueInitialize, 0, kBuf + 8, 24, 0, 0, NUL},
        {"queue init: size before alignment", cellSyncQueueInitialize, q + 16, kBuf + 8, 24, 4, 0, INV},
        {"queue init buffer past the space", cellSyncQueueInitialize, q, 0xFFFFFF00, 0x100, 2, 0, INV},
        {"queue push null source", cellSyncQueuePush, q, 0, 0, 0, 0, NUL},
        {"queue trypush null queue", cellSyncQueueTryPush, 0, kIn, 0, 0, 0, NUL},
        {"queue pop null destination", cellSyncQueuePop, q, 0, 0, 0, 0, NUL},
        {"queue trypop misaligned", cellSyncQueueTryPop, q + 4, kOut, 0, 0, 0, ALN},
        {"queue peek null", cellSyncQueuePeek, q, 0, 0, 0, 0, NUL},
        {"queue size null", cellSyncQueueSize, q, 0, 0, 0, 0, NUL},
        {"queue clear null", cellSyncQueueClear, 0, 0, 0, 0, 0, NUL},
        {"queue trypush never initialised", cellSyncQueueTryPush, kObj + 0x400, kIn, 0, 0, 0, INV},
        {"queue trypop never initialised", cellSyncQueueTryPop, kObj + 0x400, kOut, 0, 0, 0, INV},
        {"lfqueue init null", cellSyncLFQueueInitialize, 0, kBuf, 16, 4, 0, NUL},
        {"lfqueue init null buffer", cellSyncLFQueueInitialize, lfq, 0, 16, 4, 0, NUL},
        {"lfqueue init size 0", cellSyncLFQueueInitialize, lfq, kBuf, 0, 4, 0, INV},
        {"lfqueue init depth 0", cellSyncLFQueueInitialize, lfq, kBuf, 16, 0, 0, INV},
        {"lfqueue push null source", cellSyncLFQueuePush, lfq, 0, 0, 0, 0, NUL},
        {"lfqueue trypush null", cellSyncLFQueueTryPush, 0, kIn, 0, 0, 0, NUL},
        {"lfqueue pop null destination", cellSyncLFQueuePop, lfq, 0, 0, 0, 0, NUL},
        {"lfqueue trypop null", cellSyncLFQueueTryPop, 0, kOut, 0, 0, 0, NUL},
        {"lfqueue direction null", cellSyncLFQueueGetDirection, lfq, 0, 0, 0, 0, NUL},
        {"lfqueue depth null", cellSyncLFQueueDepth, 0, kValue, 0, 0, 0, NUL},
        {"lfqueue size misaligned", cellSyncLFQueueSize, lfq + 4, kValue, 0, 0, 0, ALN},
        {"lfqueue clear null", cellSyncLFQueueClear, 0, 0, 0, 0, 0, NUL},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide those after it; the row's text
    // tells which one failed.
    for (const error_case& c : cases)
        EXPECT_EQ(call(c.fn, c.r3, c.r4, c.r5, c.r6, c.r7), c.expect) << c.what;
}

// ---- Mutex ----------------------------------------------------------------

TEST_F(CellSync, MutexTicketsMoveAsTheyAreTakenAndServed)
{
    // A non-zero word first, so that the zero read back must come from the initialisation. The low
    // half of the word is the next ticket to hand out and the high half the ticket being served;
    // the mutex is free when both are equal.
    poke_be32(kObj, 0x12345678);
    EXPECT_EQ(call(cellSyncMutexInitialize, kObj), 0u);
    EXPECT_EQ(peek_be32(kObj), 0u);
    EXPECT_EQ(call(cellSyncMutexLock, kObj), 0u);
    EXPECT_EQ(peek_be32(kObj), 0x00000001u) << "ticket 0 taken";
    uint64_t other = 0;
    // The temporary thread is joined within the statement, so its result is complete before the
    // next line reads other.
    std::thread([&] { other = call(cellSyncMutexTryLock, kObj); }).join();
    EXPECT_EQ(other, CELL_SYNC_ERROR_BUSY);
    EXPECT_EQ(peek_be32(kObj), 0x00000001u) << "a failed attempt takes no ticket";
    EXPECT_EQ(call(cellSyncMutexUnlock, kObj), 0u);
    // Unlocking advances the served half only: 0x00000001 becomes 0x00010001. The halves are equal
    // again, so the next attempt succeeds and takes ticket 1, giving 0x00010002.
    EXPECT_EQ(peek_be32(kObj), 0x00010001u);
    std::thread([&] { other = call(cellSyncMutexTryLock, kObj); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(peek_be32(kObj), 0x00010002u);
}

TEST_F(CellSync, MutexTicketsWrapAtSixteenBits)
{
    // Both halves are 0xFFFF, so the mutex is free with ticket 0xFFFF next. Taking it wraps the
    // low half to 0 and must not carry into the high half, hence 0xFFFF0000. A plain 32-bit add of
    // 1 would carry through and leave 0. The unlock then wraps the high half in the same way.
    poke_be32(kObj, 0xFFFFFFFF);
    EXPECT_EQ(call(cellSyncMutexLock, kObj), 0u);
    EXPECT_EQ(peek_be32(kObj), 0xFFFF0000u);
    EXPECT_EQ(call(cellSyncMutexUnlock, kObj), 0u);
    EXPECT_EQ(peek_be32(kObj), 0x00000000u);
}

TEST_F(CellSync, MutexLockWaitsForItsTicket)
{
    // No initialisation is needed: the test relies on the fixture's memory starting as zero, and a
    // zero word is a free mutex.
    ASSERT_EQ(call(cellSyncMutexLock, kObj), 0u);
    bounded_call waiter([] { call(cellSyncMutexLock, kObj); });
    EXPECT_FALSE(waiter.returned_within(50)) << "owned by the first ticket";
    EXPECT_EQ(call(cellSyncMutexUnlock, kObj), 0u);
    EXPECT_TRUE(waiter.returned_within(10000));
    // Two tickets taken and one served: the waiter now owns the mutex and returns without
    // unlocking it.
    EXPECT_EQ(peek_be32(kObj), 0x00010002u);
}

// ---- Lock line and coherence -----------------------------------------------

struct notify_record {
    std::atomic<uint32_t> calls{0};
    std::atomic<uint32_t> without_lockline{0};
    std::atomic<uint32_t> last_ea{0};
};
// The hook is a plain function pointer and cannot carry a context, so the counters live at
// namespace scope and SetUp resets the counts for each test.
notify_record s_notes;

int count_notify(uint32_t ea)
{
    s_notes.calls.fetch_add(1);
    s_notes.last_ea.store(ea);
    // A zero lock line means that nobody holds it at the moment of the notification, which breaks
    // the rule these tests check. Such calls are only counted here and asserted by the test
    // afterwards.
    if (g_lockline.load() == 0)
        s_notes.without_lockline.fetch_add(1);
    return 0;
}

class CellSyncCoherence : public CellSync {
protected:
    void SetUp() override
    {
        CellSync::SetUp();
        // The previous hook is kept so that TearDown can put it back; otherwise later tests in the
        // same process would still call the counter.
        saved_ = g_vm_hooks.spu_line_written;
        g_vm_hooks.spu_line_written = count_notify;
        s_notes.calls.store(0);
        s_notes.without_lockline.store(0);
    }
    void TearDown() override
    {
        g_vm_hooks.spu_line_written = saved_;
        CellSync::TearDown();
    }
    int (*saved_)(uint32_t) = nullptr;
};

TEST_F(CellSyncCoherence, MutexChangesOnAMarkedLineNotifyUnderTheLockLine)
{
    // The lock changes the word, but an unmarked line must cost no notification. This gives the
    // counts below a baseline of zero.
    EXPECT_EQ(call(cellSyncMutexLock, kObj), 0u);
    EXPECT_EQ(s_notes.calls.load(), 0u) << "no SPU marked the line";
    ASSERT_TRUE(spu_coh_mark_line(kObj));
    EXPECT_EQ(call(cellSyncMutexUnlock, kObj), 0u);
    EXPECT_EQ(call(cellSyncMutexTryLock, kObj), 0u);
    EXPECT_EQ(call(cellSyncMutexUnlock, kObj), 0u);
    EXPECT_EQ(call(cellSyncMutexInitialize, kObj), 0u);
    // One notification for each of the four calls since the line was marked: unlock, try-lock,
    // unlock and initialise.
    EXPECT_EQ(s_notes.calls.load(), 4u);
    EXPECT_EQ(s_notes.without_lockline.load(), 0u);
    EXPECT_EQ(s_notes.last_ea.load(), kObj);
    // Marks cover whole 128-byte lines, so a different mutex four bytes further on notifies as
    // well.
    EXPECT_EQ(call(cellSyncMutexTryLock, kObj + 4), 0u);
    EXPECT_EQ(s_notes.calls.load(), 5u) << "a word elsewhere in the marked line";
    EXPECT_EQ(g_lockline.load(), 0u) << "the lock line is released";
}

TEST_F(CellSyncCoherence, QueueControlWordsAndElementCopiesNotifyMarkedLines)
{
    // Elements of 256 bytes span two 128-byte lines, and the depth of 2 puts the slots at kBuf and
    // kBuf + 256. That lets the test mark one line of a slot and leave the other unmarked.
    ASSERT_EQ(call(cellSyncQueueInitialize, kObj, kBuf, 256, 2), 0u);
    fill(kIn, 0xAB, 256);
    EXPECT_EQ(call(cellSyncQueueTryPush, kObj, kIn), 0u);
    EXPECT_EQ(s_notes.calls.load(), 0u);
    // The element buffer's second line only: a copy of two lines notifies that one.
    ASSERT_TRUE(spu_coh_mark_line(kBuf + 256 + 128));
    // This push fills the second slot, kBuf + 256 to kBuf + 511. Only the line at kBuf + 384 is
    // marked, so the copy reports that line alone, by its own address.
    EXPECT_EQ(call(cellSyncQueueTryPush, kObj, kIn), 0u);
    EXPECT_EQ(s_notes.calls.load(), 1u);
    EXPECT_EQ(s_notes.last_ea.load(), kBuf + 256 + 128);
    EXPECT_EQ(byte_at(kBuf + 511), 0xAB);
    // The control words' line: taking and clearing the flag, two notifications a call.
    ASSERT_TRUE(spu_coh_mark_line(kObj));
    EXPECT_EQ(call(cellSyncQueueTryPop, kObj, kOut), 0u);
    // One from the push before and two from this pop's control words. The element copy adds none,
    // because neither the first slot nor kOut lies on a marked line.
    EXPECT_EQ(s_notes.calls.load(), 3u);
    EXPECT_EQ(s_notes.without_lockline.load(), 0u);
    EXPECT_EQ(g_lockline.load(), 0u);
}

// ---- Barrier ----------------------------------------------------------------

TEST_F(CellSync, BarrierOfTwoCompletesARoundOnTheSecondNotify)
{
    // The barrier keeps the arrival count at +0, the total at +4 and the generation at +8. The
    // upper half of 0xFFFF0002 has to be dropped, leaving a total of 2.
    EXPECT_EQ(call(cellSyncBarrierInitialize, kObj, 0xFFFF0002), 0u);
    EXPECT_EQ(host32(kObj + 4), 2u) << "the total is r4's low 16 bits";
    EXPECT_EQ(call(cellSyncBarrierTryWait, kObj), 0u) << "count 0";
    EXPECT_EQ(call(cellSyncBarrierNotify, kObj), 0u);
    EXPECT_EQ(host32(kObj), 1u);
    // With one of two arrivals in, the round is open and the try form refuses. The second notify
    // resets the count to 0 and raises the generation to 1, after which the try form succeeds
    // again.
    EXPECT_EQ(call(cellSyncBarrierTryWait, kObj), CELL_SYNC_ERROR_BUSY);
    EXPECT_EQ(call(cellSyncBarrierTryNotify, kObj), 0u);
    EXPECT_EQ(host32(kObj), 0u);
    EXPECT_EQ(host32(kObj + 8), 1u) << "generation";
    EXPECT_EQ(call(cellSyncBarrierTryWait, kObj), 0u);
}

// The last participant of a round notifies, which completes the round, and only
// then waits: its wait belongs to the round it completed and returns at once.
TEST_F(CellSync, BarrierWaitOfTheLastArriverReturns)
{
    ASSERT_EQ(call(cellSyncBarrierInitialize, kObj, 2), 0u);
    bounded_call first([] {
        call(cellSyncBarrierNotify, kObj);
        call(cellSyncBarrierWait, kObj);
    });
    // Waits until the first thread's notify is counted, so that the second thread is certain to be
    // the one that completes the round.
    while (host32(kObj) != 1)
        std::this_thread::yield();
    bounded_call last([] {
        call(cellSyncBarrierNotify, kObj);
        call(cellSyncBarrierWait, kObj);
    });
    const bool returned = last.returned_within(10000);
    // EXPECT and not ASSERT: an early return here would skip the release below, and the destructor
    // would then join a thread that is still blocked.
    EXPECT_TRUE(returned) << "the last arriver waits for a round nobody else joins";
    EXPECT_TRUE(first.returned_within(10000));
    if (!returned)
        put_host32(kObj + 8, host32(kObj + 8) + 5);   // unstick it for the join
}

TEST_F(CellSync, BarrierWaitWithoutANotifyWaitsForTheNextRound)
{
    // With a total of 1 a single notify is a whole round, so the main thread can release the
    // watcher alone.
    ASSERT_EQ(call(cellSyncBarrierInitialize, kObj, 1), 0u);
    bounded_call watcher([] { call(cellSyncBarrierWait, kObj); });
    // The count is 0 here, a state in which the try form answers success, yet the blocking wait
    // must not return until a round completes after it began. The 50 ms also give the watcher time
    // to enter its wait before the notify.
    EXPECT_FALSE(watcher.returned_within(50));
    EXPECT_EQ(call(cellSyncBarrierNotify, kObj), 0u);
    EXPECT_TRUE(watcher.returned_within(10000));
}

// ---- Reader-writer buffer ----------------------------------------------------

TEST_F(CellSync, RwmCopiesTheWholeBufferBothWays)
{
    // The object holds the reader count at +0, the writer flag at +4 and the buffer size at +8. A
    // size of 40 is no multiple of 16, so the checks on bytes 39 and 40 show that the copy ends
    // exactly at the size.
    ASSERT_EQ(call(cellSyncRwmInitialize, kObj, kBuf, 40), 0u);
    EXPECT_EQ(host32(kObj + 8), 40u);
    fill(kIn, 0x5A, 40);
    EXPECT_EQ(call(cellSyncRwmWrite, kObj, kIn), 0u);
    EXPECT_EQ(byte_at(kBuf + 39), 0x5A);
    EXPECT_EQ(byte_at(kBuf + 40), 0);
    EXPECT_EQ(call(cellSyncRwmTryRead, kObj, kOut), 0u);
    EXPECT_EQ(byte_at(kOut + 39), 0x5A);
    // A second pattern, because kOut still holds 0x5A from the first read: a read that copied
    // nothing would otherwise go unnoticed.
    fill(kIn, 0x33, 40);
    EXPECT_EQ(call(cellSyncRwmTryWrite, kObj, kIn), 0u);
    EXPECT_EQ(call(cellSyncRwmRead, kObj, kOut), 0u);
    EXPECT_EQ(byte_at(kOut), 0x33);
    EXPECT_EQ(host32(kObj), 0u) << "no reader left counted";
    EXPECT_EQ(host32(kObj + 4), 0u) << "no writer left";
}

// A writer that holds the object (its flag taken, waiting for a reader to leave):
// a read attempt answers busy at once instead of waiting for the writer.
TEST_F(CellSync, RwmReadAttemptAgainstAWriterAnswersBusyAtOnce)
{
    ASSERT_EQ(call(cellSyncRwmInitialize, kObj, kBuf, 16), 0u);
    put_host32(kObj, 1);   // a reader inside, so that the writer holds the flag and waits
    bounded_call writer([] { call(cellSyncRwmWrite, kObj, kIn); });
    // Goes on only once the writer has set its flag. Before that, the read attempt would succeed
    // as one more reader and the test would prove nothing.
    while (host32(kObj + 4) == 0)
        std::this_thread::yield();
    // Declared before the bounded_call that writes it, so it outlives that thread's join at the
    // end of the scope.
    uint64_t rc = 0;
    bounded_call attempt([&] { rc = call(cellSyncRwmTryRead, kObj, kOut); });
    const bool returned = attempt.returned_within(2000);
    EXPECT_TRUE(returned) << "the read attempt waits for the writer";
    EXPECT_EQ(call(cellSyncRwmTryWrite, kObj, kIn), CELL_SYNC_ERROR_BUSY) << "another writer is active";
    // This must come before the scope ends whatever the attempt did, since the writer's thread
    // cannot finish while a reader is counted.
    put_host32(kObj, 0);   // the reader leaves; the writer finishes
    EXPECT_TRUE(writer.returned_within(10000));
    EXPECT_TRUE(attempt.returned_within(10000));
    // If the attempt did block, it gets in once the writer has left and answers 0. Expecting that
    // here keeps such a failure reported once, by the check on returned.
    EXPECT_EQ(rc, returned ? CELL_SYNC_ERROR_BUSY : 0u);
    EXPECT_EQ(host32(kObj), 0u) << "the attempt left the reader count as it found it";
}

TEST_F(CellSync, RwmWriteAttemptAgainstAReaderAnswersBusy)
{
    ASSERT_EQ(call(cellSyncRwmInitialize, kObj, kBuf, 16), 0u);
    // A reader counted by hand. The write attempt has to take the flag, find the reader and clear
    // the flag again; a flag left set would turn away the read attempt that follows.
    put_host32(kObj, 1);
    EXPECT_EQ(call(cellSyncRwmTryWrite, kObj, kIn), CELL_SYNC_ERROR_BUSY);
    EXPECT_EQ(host32(kObj + 4), 0u) << "the flag is given back";
    EXPECT_EQ(call(cellSyncRwmTryRead, kObj, kOut), 0u) << "readers share";
}

// ---- Queue ------------------------------------------------------------------

void put_element(uint32_t ea, uint32_t tag)
{
    // Clears the 16 bytes of an element and puts the tag in the first four, in host order.
    // element_tag reads it back the same way, so the tag survives any plain byte copy.
    std::memset(vm_base + ea, 0, 16);
    std::memcpy(vm_base + ea, &tag, 4);
}

uint32_t element_tag(uint32_t ea)
{
    uint32_t tag;
    std::memcpy(&tag, vm_base + ea, 4);
    return tag;
}

TEST_F(CellSync, QueueOfDepthTwoFillsPeeksAndPopsInOrder)
{
    // Filled with 0xEE so that the zeros checked below must have been written by the
    // initialisation and are not left over from fresh memory.
    fill(kObj, 0xEE, 32);
    ASSERT_EQ(call(cellSyncQueueInitialize, kObj, kBuf, 16, 2), 0u);
    EXPECT_EQ(peek_be32(kObj + 0), 0u);
    EXPECT_EQ(peek_be32(kObj + 4), 0u);
    EXPECT_EQ(peek_be32(kObj + 8), 16u);
    EXPECT_EQ(peek_be32(kObj + 12), 2u);
    EXPECT_EQ(peek_be32(kObj + 20), kBuf) << "the low word of the 64-bit buffer address";
    EXPECT_EQ(peek_be32(kObj + 28), 0u);
    put_element(kIn, 11);
    EXPECT_EQ(call(cellSyncQueueTryPush, kObj, kIn), 0u);
    put_element(kIn, 22);
    EXPECT_EQ(call(cellSyncQueuePush, kObj, kIn), 0u);
    EXPECT_EQ(call(cellSyncQueueTryPush, kObj, kIn), CELL_SYNC_ERROR_BUSY) << "full";
    // The word at +0 is the next slot to write and the word at +4 the number of elements. Two
    // pushes at depth 2 move the index 0, 1, 0, so index 0 stands for both full and empty, and
    // only the count tells them apart.
    EXPECT_EQ(peek_be32(kObj + 0), 0u) << "the write index went round";
    EXPECT_EQ(call(cellSyncQueueSize, kObj, kValue), 0u);
    EXPECT_EQ(peek_be32(kValue), 2u);
    EXPECT_EQ(call(cellSyncQueuePeek, kObj, kOut), 0u);
    EXPECT_EQ(element_tag(kOut), 11u);
    EXPECT_EQ(peek_be32(kObj + 4), 2u) << "a peek keeps the element";
    // The oldest element lies count slots behind the write index, modulo the depth. With index 0
    // and count 2 that is slot 0, tag 11; after this pop the count is 1 and it is slot 1, tag 22.
    EXPECT_EQ(call(cellSyncQueueTryPop, kObj, kOut), 0u);
    EXPECT_EQ(element_tag(kOut), 11u);
    EXPECT_EQ(call(cellSyncQueuePop, kObj, kOut), 0u);
    EXPECT_EQ(element_tag(kOut), 22u);
    EXPECT_EQ(call(cellSyncQueueTryPop, kObj, kOut), CELL_SYNC_ERROR_BUSY) << "empty";
}

TEST_F(CellSync, QueueAnswersBusyWhileAnotherPushOrPopIsInProgress)
{
    ASSERT_EQ(call(cellSyncQueueInitialize, kObj, kBuf, 16, 4), 0u);
    ASSERT_EQ(call(cellSyncQueueTryPush, kObj, kIn), 0u);
    ASSERT_EQ(call(cellSyncQueueTryPush, kObj, kIn), 0u);
    // The top byte of the count word flags a push in progress, and the low bits already include
    // the element being written. Of the two elements one is therefore complete: the first pop
    // takes it, and the second must answer busy although the count is still 1.
    poke_be32(kObj + 4, 0x01000002);   // a push in progress
    EXPECT_EQ(call(cellSyncQueueTryPush, kObj, kIn), CELL_SYNC_ERROR_BUSY);
    EXPECT_EQ(call(cellSyncQueueTryPop, kObj, kOut), 0u) << "the older element is complete";
    EXPECT_EQ(call(cellSyncQueueTryPop, kObj, kOut), CELL_SYNC_ERROR_BUSY) << "the newest is being written";
    poke_be32(kObj + 4, 0x00000001);
    // The top byte of the index word flags a pop in progress. A second pop is refused, but a push
    // needs only a free slot: one element and the slot being read leave two of the four. The index
    // moves from 2 to 3 and the flag must survive the update.
    poke_be32(kObj + 0, 0x01000002);   // a pop in progress
    EXPECT_EQ(call(cellSyncQueueTryPop, kObj, kOut), CELL_SYNC_ERROR_BUSY);
    EXPECT_EQ(call(cellSyncQueueTryPush, kObj, kIn), 0u) << "room besides the slot being read";
    EXPECT_EQ(peek_be32(kObj + 0), 0x01000003u) << "the pop flag stays";
}

TEST_F(CellSync, QueueClearEmptiesItAndWaitsForAPopInProgress)
{
    ASSERT_EQ(call(cellSyncQueueInitialize, kObj, kBuf, 16, 4), 0u);
    ASSERT_EQ(call(cellSyncQueueTryPush, kObj, kIn), 0u);
    // The pop flag set by hand over write index 1. Here and below put_be32 is used because the
    // clearing thread reads this word at the same time.
    put_be32(kObj + 0, 0x01000001);
    bounded_call clear([] { call(cellSyncQueueClear, kObj); });
    EXPECT_FALSE(clear.returned_within(50));
    // Drops the flag and keeps the index, as the end of a pop would. Only then may the clear reset
    // both words to 0.
    put_be32(kObj + 0, 0x00000001);
    EXPECT_TRUE(clear.returned_within(10000));
    EXPECT_EQ(peek_be32(kObj + 0), 0u);
    EXPECT_EQ(peek_be32(kObj + 4), 0u);
    EXPECT_EQ(call(cellSyncQueueTryPop, kObj, kOut), CELL_SYNC_ERROR_BUSY);
}

// ---- Lock-free queue -----------------------------------------------------------

TEST_F(CellSync, LockFreeQueueAnswersFullEmptyAndItsFields)
{
    // Two elements of 16 bytes take 32 bytes. Filling 64 lets the checks on bytes 31 and 32 show
    // that the zeroing covers all the elements and nothing after them.
    fill(kBuf, 0x77, 64);
    const std::string out = log_capture_run(LOG_CAPTURE_OUT, [] {
                                EXPECT_EQ(call(cellSyncLFQueueInitialize, kObj, kBuf, 16, 2, 3), 0u);
                            }).out;
    EXPECT_EQ(out, "[cellSync] LFQueueInitialize(size=16, depth=2, dir=3)\n");
    EXPECT_EQ(byte_at(kBuf + 31), 0) << "the elements are zeroed";
    EXPECT_EQ(byte_at(kBuf + 32), 0x77);
    // Unlike the other queue, which answers busy for both, this one has separate codes for empty
    // and full. Busy is left for a spin word that is taken, as the check further down shows.
    EXPECT_EQ(call(cellSyncLFQueueTryPop, kObj, kOut), CELL_SYNC_ERROR_LFQ_EMPTY);
    put_element(kIn, 1);
    EXPECT_EQ(call(cellSyncLFQueueTryPush, kObj, kIn), 0u);
    put_element(kIn, 2);
    EXPECT_EQ(call(cellSyncLFQueuePush, kObj, kIn), 0u);
    EXPECT_EQ(call(cellSyncLFQueueTryPush, kObj, kIn), CELL_SYNC_ERROR_LFQ_FULL);
    EXPECT_EQ(call(cellSyncLFQueueDepth, kObj, kValue), 0u);
    EXPECT_EQ(peek_be32(kValue), 2u);
    EXPECT_EQ(call(cellSyncLFQueueGetDirection, kObj, kValue), 0u);
    EXPECT_EQ(peek_be32(kValue), 3u);
    EXPECT_EQ(call(cellSyncLFQueueSize, kObj, kValue), 0u);
    EXPECT_EQ(peek_be32(kValue), 2u);
    // Two elements are queued, so the busy answer can come only from the spin word. It has to be
    // given back before the pops that follow.
    put_host32(kObj + 36, 1);   // the spin word taken
    EXPECT_EQ(call(cellSyncLFQueueTryPop, kObj, kOut), CELL_SYNC_ERROR_BUSY);
    put_host32(kObj + 36, 0);
    EXPECT_EQ(call(cellSyncLFQueueTryPop, kObj, kOut), 0u);
    EXPECT_EQ(element_tag(kOut), 1u);
    EXPECT_EQ(call(cellSyncLFQueuePop, kObj, kOut), 0u);
    EXPECT_EQ(element_tag(kOut), 2u);
    // Leaves an element in the queue, so that the empty answer after the clear is the work of the
    // clear.
    EXPECT_EQ(call(cellSyncLFQueueTryPush, kObj, kIn), 0u);
    EXPECT_EQ(call(cellSyncLFQueueClear, kObj), 0u);
    EXPECT_EQ(call(cellSyncLFQueueTryPop, kObj, kOut), CELL_SYNC_ERROR_LFQ_EMPTY);
}

// ---- Switches --------------------------------------------------------------------

TEST_F(CellSync, TraceSwitchesWriteTheirLines)
{
    char watch[16];
    // Written without a 0x prefix here and with one in the next test, so both spellings of the
    // watched address are covered.
    std::snprintf(watch, sizeof watch, "%X", kObj);
    EnvGuard env({{"SYNC_TRACE", ""}, {"SYNC_QTRACE", "1"}, {"SYNC_WATCH", watch}});
    host_state_reset_floor(host_floor::lv2);
    // Taken on the test's own thread: the captured body runs on it too, so each line that shows a
    // thread id must show this one.
    const unsigned long tid = static_cast<unsigned long>(host_thread_current_id());
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [] {
                                call(cellSyncMutexInitialize, kObj);
                                call(cellSyncMutexLock, kObj);
                                // Fails because the lock above still holds the mutex. It leaves a
                                // watch line but no [SYNC] line, since no ticket was taken.
                                call(cellSyncMutexTryLock, kObj);
                                call(cellSyncMutexUnlock, kObj);
                                call(cellSyncMutexLock, kObj + 4);   // traced, not watched
                                call(cellSyncQueueInitialize, kObj + 0x80, kBuf, 16, 2);
                                call(cellSyncQueuePush, kObj + 0x80, kIn);
                                call(cellSyncQueuePeek, kObj + 0x80, kOut);
                                call(cellSyncQueuePop, kObj + 0x80, kOut);
                            }).err;
    char expect[1024];
    // The watch lines show the word as it was before the operation: LOCK prints 00000000 and not
    // 00000001, and UNLOCK prints 00000001 and not 00010001. The arguments must stay in the order
    // of the lines, an address and a thread id for each of the first seven.
    std::snprintf(expect, sizeof expect,
                  "[SYNCW] INIT ea=0x%08X word=00000000 tid=%lu\n"
                  "[SYNCW] LOCK ea=0x%08X word=00000000 tid=%lu\n"
                  "[SYNC] LOCK    ea=0x%08X tid=%lu ticket=0\n"
                  "[SYNCW] TRYLOCK ea=0x%08X word=00000001 tid=%lu\n"
                  "[SYNCW] UNLOCK ea=0x%08X word=00000001 tid=%lu\n"
                  "[SYNC] UNLOCK  ea=0x%08X tid=%lu\n"
                  "[SYNC] LOCK    ea=0x%08X tid=%lu ticket=0\n"
                  "[SYNCQ] init q=0x%08X buf=0x%08X size=16 depth=2\n"
                  "[SYNCQ] push q=0x%08X pos=0\n"
                  "[SYNCQ] peek q=0x%08X pos=0\n"
                  "[SYNCQ] pop  q=0x%08X pos=0\n",
                  kObj, tid, kObj, tid, kObj, tid, kObj, tid, kObj, tid, kObj, tid, kObj + 4, tid, kObj + 0x80, kBuf,
                  kObj + 0x80, kObj + 0x80, kObj + 0x80);
    EXPECT_EQ(err, expect);
}

TEST_F(CellSync, WatchWritesAtMostFourHundredLinesPerOperation)
{
    char watch[16];
    std::snprintf(watch, sizeof watch, "0x%X", kObj);
    EnvGuard env({{"SYNC_WATCH", watch}});
    host_state_reset_floor(host_floor::lv2);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [] {
                                // 450 rounds take each operation past its limit of 400. A limit
                                // shared by both would stop at about 200 each, so the two separate
                                // counts show that every operation has its own.
                                for (int i = 0; i < 450; ++i) {
                                    call(cellSyncMutexTryLock, kObj);
                                    call(cellSyncMutexUnlock, kObj);
                                }
                            }).err;
    size_t trylock = 0, unlock = 0;
    // The 15 characters compared are exactly the length of "[SYNCW] TRYLOCK". Any other watch line
    // counts as an unlock, so an unexpected kind of line would upset that total.
    for (size_t at = err.find("[SYNCW] "); at != std::string::npos; at = err.find("[SYNCW] ", at + 1))
        (err.compare(at, 15, "[SYNCW] TRYLOCK") == 0 ? trylock : unlock)++;
    EXPECT_EQ(trylock, 400u);
    EXPECT_EQ(unlock, 400u);
}

// ---- Many threads ------------------------------------------------------------------

constexpr int kThreads = 8;

// Runs body(0) to body(n - 1) on a thread each and joins them all before returning, which is why
// body can be captured by reference. The index is captured by value because the loop goes on
// changing it.
template <typename Body>
void run_threads(int n, Body body)
{
    std::vector<std::thread> ts;
    for (int i = 0; i < n; ++i)
        ts.emplace_back([&body, i] { body(i); });
    for (std::thread& t : ts)
        t.join();
}

TEST_F(CellSync, ManyThreadsIncrementExactlyUnderTheMutex)
{
    // Tickets are served in order, so a waiter that the host scheduler parks holds
    // up all behind it: a few threads more than there are free cores make this slow.
    constexpr int kMutexThreads = 4, kIncrements = 10000;
    ASSERT_EQ(call(cellSyncMutexInitialize, kObj), 0u);
    uint64_t counter = 0;   // plain: the mutex alone orders the increments
    std::atomic<int> failures{0};
    run_threads(kMutexThreads, [&](int) {
        for (int i = 0; i < kIncrements; ++i) {
            if (call(cellSyncMutexLock, kObj) != 0)
                failures.fetch_add(1);
            ++counter;
            call(cellSyncMutexUnlock, kObj);
        }
    });
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(counter, static_cast<uint64_t>(kMutexThreads) * kIncrements);
    // The ticket halves hold 16 bits, hence the mask. 4 * 10000 = 40000 is 0x9C40 and still fits,
    // so the final word is 0x9C409C40: all tickets taken and all served.
    const uint32_t tickets = (kMutexThreads * kIncrements) & 0xFFFF;
    EXPECT_EQ(peek_be32(kObj), (tickets << 16) | tickets);
}

TEST_F(CellSync, EveryThreadArrivesInEveryBarrierRound)
{
    constexpr int kRounds = 300;
    ASSERT_EQ(call(cellSyncBarrierInitialize, kObj, kThreads), 0u);
    std::vector<std::atomic<int>> arrived(kRounds);
    std::atomic<int> early{0};
    run_threads(kThreads, [&](int) {
        for (int r = 0; r < kRounds; ++r) {
            // Counted before the notify, so a thread that comes out of the wait for round r must
            // find all eight arrivals in arrived[r]. Each thread adds one per round, so a smaller
            // number means that the wait ended early.
            arrived[r].fetch_add(1);
            call(cellSyncBarrierNotify, kObj);
            call(cellSyncBarrierWait, kObj);
            if (arrived[r].load() != kThreads)
                early.fetch_add(1);
        }
    });
    EXPECT_EQ(early.load(), 0) << "a wait returned before every thread arrived";
    // One generation per round and no more. A thread still waiting in round r has not notified for
    // round r + 1, so that round cannot complete without it and the generation is never more than
    // one ahead of a waiter.
    EXPECT_EQ(host32(kObj + 8), static_cast<uint32_t>(kRounds));
    EXPECT_EQ(host32(kObj), 0u);
}

// Producers push (producer, sequence) elements, consumers pop them: every element
// arrives exactly once and each consumer sees each producer's elements in order.
template <typename Push, typename Pop>
void check_producers_and_consumers(Push push, Pop pop)
{
    constexpr int kProducers = 4, kConsumers = 4, kItems = 3000;
    constexpr int kTotal = kProducers * kItems;
    std::vector<std::atomic<int>> seen(kTotal);
    std::atomic<int> taken{0}, out_of_order{0};
    run_threads(kProducers + kConsumers, [&](int id) {
        if (id < kProducers) {
            // Each thread has its own element, 0x100 bytes from the next, so the only memory the
            // threads contend for is the queue itself.
            const uint32_t src = kIn + 0x100 * static_cast<uint32_t>(id);
            for (int s = 0; s < kItems; ++s) {
                // Packs producer and sequence into one number that also indexes seen. Producer 2
                // with sequence 5 gives 2 * 3000 + 5 = 6005, and the consumer gets them back as
                // 6005 / 3000 = 2 and 6005 % 3000 = 5.
                const uint32_t tag = static_cast<uint32_t>(id * kItems + s);
                std::memcpy(vm_base + src, &tag, 4);
                push(src);
            }
            return;
        }
        const uint32_t dst = kOut + 0x100 * static_cast<uint32_t>(id);
        // Starts at -1 so that sequence 0 counts as in order. The list needs one entry per
        // producer: an entry left out would be 0, and that producer's first element would be
        // reported as out of order.
        int last[kProducers] = {-1, -1, -1, -1};
        // Claims an element before popping it. Exactly 12000 claims succeed, one for each push, so
        // no consumer blocks in a pop that no push will answer; each consumer ends on its first
        // claim past the total.
        while (taken.fetch_add(1) < kTotal) {
            pop(dst);
            uint32_t tag;
            std::memcpy(&tag, vm_base + dst, 4);
            // Checked before the tag is used as an index, since a damaged element could hold any
            // value and reach outside seen.
            if (tag >= static_cast<uint32_t>(kTotal)) {
                out_of_order.fetch_add(1);
                continue;
            }
            seen[tag].fetch_add(1);
            const int p = static_cast<int>(tag) / kItems, s = static_cast<int>(tag) % kItems;
            // Gaps are fine, because other consumers take the elements between. What one consumer
            // sees of one producer must only rise; a repeat or a step back is an error.
            if (s <= last[p])
                out_of_order.fetch_add(1);
            last[p] = s;
        }
    });
    int missing = 0, twice = 0;
    for (std::atomic<int>& n : seen) {
        missing += n.load() == 0;
        twice += n.load() > 1;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(out_of_order.load(), 0);
}

TEST_F(CellSync, QueueDeliversEveryElementOnceInProducerOrder)
{
    // 12000 elements through 8 slots make the index wrap many times and let producers meet a full
    // queue and consumers an empty one.
    ASSERT_EQ(call(cellSyncQueueInitialize, kObj, kBuf, 16, 8), 0u);
    check_producers_and_consumers([](uint32_t src) { EXPECT_EQ(call(cellSyncQueuePush, kObj, src), 0u); },
                                  [](uint32_t dst) { EXPECT_EQ(call(cellSyncQueuePop, kObj, dst), 0u); });
    EXPECT_EQ(peek_be32(kObj + 4), 0u) << "empty, no flag left";
    EXPECT_EQ(peek_be32(kObj) >> 24, 0u);
}

TEST_F(CellSync, LockFreeQueueDeliversEveryElementOnceInProducerOrder)
{
    // Captured only to keep the line that the initialisation prints out of the test's output.
    log_capture_run(LOG_CAPTURE_OUT, [] { EXPECT_EQ(call(cellSyncLFQueueInitialize, kObj, kBuf, 16, 8, 0), 0u); });
    check_producers_and_consumers([](uint32_t src) { EXPECT_EQ(call(cellSyncLFQueuePush, kObj, src), 0u); },
                                  [](uint32_t dst) { EXPECT_EQ(call(cellSyncLFQueuePop, kObj, dst), 0u); });
    EXPECT_EQ(host32(kObj + 8), 0u);
}

TEST_F(CellSync, QueueTryFormsUnderContentionLoseNothing)
{
    // Three slots for four producers and four consumers keep the queue close to full or empty, so
    // the try forms are often refused.
    ASSERT_EQ(call(cellSyncQueueInitialize, kObj, kBuf, 16, 3), 0u);
    check_producers_and_consumers(
        [](uint32_t src) {
            // Retries on busy alone. Any other error ends the loop with the element not queued,
            // and the tally of missing elements would then show it.
            while (call(cellSyncQueueTryPush, kObj, src) == CELL_SYNC_ERROR_BUSY)
                std::this_thread::yield();
        },
        [](uint32_t dst) {
            while (call(cellSyncQueueTryPop, kObj, dst) == CELL_SYNC_ERROR_BUSY)
                std::this_thread::yield();
        });
}

} // namespace
