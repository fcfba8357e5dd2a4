// Event queues: capacity, delivery order, the three timeout regimes, destroy
// modes with threads waiting, cancel and uncancel, try-receive, drain, the key
// lookup, and several host producers feeding one guest receiver.
#include "tests/lv2/lv2_event_fixture.h"

#include "runtime/lv2/kernel/lv2_event_flag.h"
#include "runtime/lv2/kernel/lv2_event_port.h"
#include "runtime/lv2/kernel/lv2_event_receive.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "tests/kit/log_capture.h"
#include "tests/lv2/lv2_rerun_probe.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

using EventQueue = EventTest;

TEST_F(EventQueue, CapacityFollowsTheRequestedSizeWithinOneTo127)
{
    struct row {
        int64_t requested;
        int32_t capacity;
    };
    // A size from 1 to 127 is used as it is; anything else, including 0 and negative values, gives
    // the full 127 and no error.
    const row rows[] = {{1, 1}, {5, 5}, {127, 127}, {0, 127}, {128, 127}, {200, 127}, {-1, 127}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.requested);
        const uint32_t id = create_queue(r.requested);
        ASSERT_NE(id, 0u);
        // The capacity cannot be read directly, so it is measured: exactly that many pushes
        // succeed and the next one is refused without changing the count.
        for (int32_t i = 0; i < r.capacity; ++i)
            ASSERT_EQ(sys_event_queue_push_by_id(id, 0, static_cast<uint64_t>(i), 0, 0), 0) << i;
        EXPECT_EQ(sys_event_queue_push_by_id(id, 0, 999, 0, 0), -1);   // full: dropped
        EXPECT_EQ(sys_event_queue_pending(id), r.capacity);
        // The queue is still full here. A normal destroy minds waiting threads, not events that
        // nobody has fetched.
        ASSERT_EQ(call(sys_event_queue_destroy, {id, 0}), LV2_OK);
    }
    // The host interface keeps the same rule.
    const uint32_t direct = sys_event_queue_create_direct(0x8000000000005250ull, 500);
    ASSERT_NE(direct, 0u);
    for (uint32_t i = 0; i < SYS_EVENT_QUEUE_RING; ++i)
        ASSERT_EQ(sys_event_queue_push_by_id(direct, 0, 0, 0, 0), 0);
    EXPECT_EQ(sys_event_queue_push_by_id(direct, 0, 0, 0, 0), -1);
}

TEST_F(EventQueue, SlotsAreHandedOutLowestFirstUpTo128)
{
    for (uint32_t i = 1; i <= SYS_EVENT_QUEUE_MAX; ++i)
        ASSERT_EQ(create_queue(4), i);
    EXPECT_EQ(call(sys_event_queue_create, {kOut, 0, 0, 4}), lv2_error(LV2_EAGAIN));
    // The host create has no error code to return; a full table shows as ID 0, which no queue has.
    EXPECT_EQ(sys_event_queue_create_direct(1, 4), 0u);
    // Freeing one slot in the middle of a full table leaves the next create only 77 to hand out.
    ASSERT_EQ(call(sys_event_queue_destroy, {77, 0}), LV2_OK);
    EXPECT_EQ(sys_event_queue_create_direct(1, 4), 77u);
}

TEST_F(EventQueue, EventsComeOutInPushOrderInRegistersAndGuestMemory)
{
    const uint32_t id = create_queue(8);
    // Every field has its own base, so fields that were swapped or events out of order would show:
    // the third event is 0x103, 0x203, 0x303, 0x403.
    for (uint64_t i = 1; i <= 5; ++i)
        ASSERT_EQ(sys_event_queue_push_by_id(id, 0x100 + i, 0x200 + i, 0x300 + i, 0x400 + i), 0);
    for (uint64_t i = 1; i <= 5; ++i) {
        const received r = receive(id, 0, kOut);
        ASSERT_EQ(r.rc, LV2_OK);
        const lv2_event want{0x100 + i, 0x200 + i, 0x300 + i, 0x400 + i};
        EXPECT_EQ(r.regs, want);
        EXPECT_EQ(peek_event(kOut), want);
    }
    EXPECT_EQ(sys_event_queue_pending(id), 0);
}

TEST_F(EventQueue, RingWrapsAroundWithoutLosingOrder)
{
    const uint32_t id = create_queue(3);
    uint64_t next_in = 0, next_out = 0;
    for (int round = 0; round < 10; ++round) {
        // The queue is filled until it refuses, and then two of its three events are taken, so it
        // never runs empty. The counter moves on only after a successful push; a refused number is
        // offered again in the next round. Over ten rounds 21 numbers go in and 20 come out.
        while (sys_event_queue_push_by_id(id, 0, next_in, 0, 0) == 0)
            ++next_in;
        for (int k = 0; k < 2; ++k) {
            const received r = receive(id, 0);
            ASSERT_EQ(r.rc, LV2_OK);
            EXPECT_EQ(r.regs.data1, next_out++);
        }
    }
}

TEST_F(EventQueue, TimeoutRegimesOnAnEmptyQueue)
{
    const uint32_t id = create_queue(4);
    // 1..999 us: one look, never waits.
    for (uint64_t t : {1ull, 500ull, 999ull}) {
        const received r = receive(id, t);
        EXPECT_EQ(r.rc, lv2_error(LV2_ETIMEDOUT)) << t;
        EXPECT_LT(r.elapsed_us, 1000u) << t;
    }
    // 1000 us and more: whole milliseconds, counted from the call.
    const received r1500 = receive(id, 1500);
    EXPECT_EQ(r1500.rc, lv2_error(LV2_ETIMEDOUT));
    EXPECT_GE(r1500.elapsed_us, 1500u);
    EXPECT_LT(r1500.elapsed_us, 50000u);
    const received r20ms = receive(id, 20000);
    EXPECT_EQ(r20ms.rc, lv2_error(LV2_ETIMEDOUT));
    EXPECT_GE(r20ms.elapsed_us, 20000u);
    EXPECT_LT(r20ms.elapsed_us, 200000u);
}

TEST_F(EventQueue, BlockingAndTimedReceivesTakeAnEventPushedWhileTheyWait)
{
    const uint32_t id = create_queue(4);
    // 0 blocks without limit; 5 seconds is far longer than the push takes, so both receives have
    // to end through the event.
    for (uint64_t timeout : {0ull, 5000000ull}) {
        SCOPED_TRACE(timeout);
        std::thread producer([id] {
            // The push comes only once the receiver is counted as waiting. Otherwise the event
            // could already be in the ring when the receive starts, and no thread would be woken.
            ASSERT_TRUE(wait_for_waiters(id, 1));
            // These 5 ms pass entirely inside the receive, which is why it must report at least
            // 5000 us at the end.
            host_sleep_ms(5);
            EXPECT_EQ(sys_event_queue_push_by_id(id, 7, 8, 9, 10), 0);
        });
        const received r = receive(id, timeout, kOut);
        producer.join();
        EXPECT_EQ(r.rc, LV2_OK);
        EXPECT_EQ(r.regs, (lv2_event{7, 8, 9, 10}));
        EXPECT_GE(r.elapsed_us, 5000u);
    }
}

// Wake-ups that bring no event must not restart the timeout: a stream of them
// still ends the receive once its whole timeout has passed since the call.
TEST_F(EventQueue, TimedReceiveEndsAfterItsTimeoutDespiteWakeUpsWithoutEvents)
{
    const uint32_t id = create_queue(4);
    std::atomic<bool> stop{false};
    std::thread waker([&] {
        // Reaches into the slot directly, because no call of the interface wakes receivers without
        // bringing an event or cancelling them. The slot index is the ID minus 1.
        sys_event_queue_slot* q = &g_sys_event_queues[id - 1];
        while (!stop.load()) {
            host_cs_enter(&q->lock);
            host_cond_broadcast(&q->cv);
            host_cs_leave(&q->lock);
            // A wake-up about every 300 us gives some thirty of them within the 10 ms timeout. A
            // receive that started its period again on each would not end while the waker runs.
            host_sleep_us(300);
        }
    });
    const received r = receive(id, 10000);
    stop = true;
    waker.join();
    EXPECT_EQ(r.rc, lv2_error(LV2_ETIMEDOUT));
    EXPECT_GE(r.elapsed_us, 10000u);
    EXPECT_LT(r.elapsed_us, 200000u);
}

TEST_F(EventQueue, ReceiveOnMissingQueueAnswersNoSuchObject)
{
    // 0 and 129 lie outside the table. These receives have no timeout, so the queue must be
    // checked before waiting, or the test would hang.
    EXPECT_EQ(receive(0, 0).rc, lv2_error(LV2_ESRCH));
    EXPECT_EQ(receive(129, 0).rc, lv2_error(LV2_ESRCH));
    EXPECT_EQ(receive(5, 0).rc, lv2_error(LV2_ESRCH));   // never created
    const uint32_t id = create_queue(4);
    ASSERT_EQ(call(sys_event_queue_destroy, {id, 0}), LV2_OK);
    EXPECT_EQ(receive(id, 0).rc, lv2_error(LV2_ESRCH));
    // The host push has a single failure value, -1, for a missing queue as for a full one.
    EXPECT_EQ(sys_event_queue_push_by_id(id, 0, 0, 0, 0), -1);
    EXPECT_EQ(sys_event_queue_push_by_id(0, 0, 0, 0, 0), -1);
    EXPECT_EQ(sys_event_queue_push_by_id(129, 0, 0, 0, 0), -1);
}

TEST_F(EventQueue, DestroyArgumentErrors)
{
    const uint32_t id = create_queue(4);
    EXPECT_EQ(call(sys_event_queue_destroy, {0, 0}), lv2_error(LV2_ESRCH));
    EXPECT_EQ(call(sys_event_queue_destroy, {129, 0}), lv2_error(LV2_ESRCH));
    // Only the modes 0 and 1 exist. The queue stays intact after this error, as the successful
    // destroy further down shows.
    EXPECT_EQ(call(sys_event_queue_destroy, {id, 2}), lv2_error(LV2_EINVAL));
    EXPECT_EQ(call(sys_event_queue_destroy, {id + 1, 0}), lv2_error(LV2_ESRCH));
    EXPECT_EQ(call(sys_event_queue_destroy, {id, 0}), LV2_OK);
    EXPECT_EQ(call(sys_event_queue_destroy, {id, 0}), lv2_error(LV2_ESRCH));

    env_.set("ZARN_EVT_LENIENT", "1");
    fresh();
    EXPECT_EQ(call(sys_event_queue_destroy, {129, 0}), LV2_OK);
    EXPECT_EQ(call(sys_event_queue_destroy, {3, 0}), LV2_OK);
    // The lenient switch hides missing queues but not a wrong mode, and the mode error wins even
    // though queue 3 does not exist.
    EXPECT_EQ(call(sys_event_queue_destroy, {3, 2}), lv2_error(LV2_EINVAL));
}

// Normal destroy refuses while threads wait; forced destroy releases them with
// "cancelled", waits until they are out, and the slot is then safe to reuse at
// once while those threads unwind.
TEST_F(EventQueue, DestroyWithBlockedReceivers)
{
    constexpr int kWaiters = 4;
    for (uint64_t timeout : {0ull, 10000000ull}) {
        SCOPED_TRACE(timeout);
        const uint32_t id = create_queue(4);
        std::vector<std::thread> threads;
        std::atomic<int> cancelled{0};
        for (int i = 0; i < kWaiters; ++i)
            threads.emplace_back([&, id] {
                if (receive(id, timeout).rc == lv2_error(LV2_ECANCELED))
                    cancelled.fetch_add(1);
            });
        // All receivers must be blocked before the first destroy. With none waiting, the normal
        // destroy would succeed, and a latecomer could reach the new queue in the same slot and
        // take its event.
        ASSERT_TRUE(wait_for_waiters(id, kWaiters));
        EXPECT_EQ(call(sys_event_queue_destroy, {id, 0}), lv2_error(LV2_EBUSY));
        EXPECT_TRUE(sys_event_queue_is_active(id));
        EXPECT_EQ(call(sys_event_queue_destroy, {id, 1}), LV2_OK);
        // The forced destroy returns only when the waiter count is back to 0. That is what allows
        // the slot to be created again without old waiters being counted on the new queue.
        EXPECT_EQ(waiters(id), 0);
        // The same slot, created again right away, works while the old
        // receivers may still be leaving.
        EXPECT_EQ(create_queue(2), id);
        // The old receivers may not have returned yet. None of them may take this event: each has
        // to report ECANCELED, and 42 must go to the receive below.
        EXPECT_EQ(sys_event_queue_push_by_id(id, 0, 42, 0, 0), 0);
        const received r = receive(id, 0);
        EXPECT_EQ(r.rc, LV2_OK);
        EXPECT_EQ(r.regs.data1, 42u);
        for (std::thread& t : threads)
            t.join();
        // Checked after the join, so that every receiver has had its chance to count itself.
        EXPECT_EQ(cancelled.load(), kWaiters);
        ASSERT_EQ(call(sys_event_queue_destroy, {id, 0}), LV2_OK);
    }
}

TEST_F(EventQueue, DestroyDisconnectsThePortsOfTheQueue)
{
    const uint32_t id = create_queue(4);
    const uint32_t other = create_queue(4);
    const uint32_t p1 = create_port(), p2 = create_port();
    ASSERT_EQ(call(sys_event_port_connect_local, {p1, id}), LV2_OK);
    ASSERT_EQ(call(sys_event_port_connect_local, {p2, other}), LV2_OK);
    ASSERT_EQ(call(sys_event_queue_destroy, {id, 0}), LV2_OK);
    // The port itself survives its queue: it answers ENOTCONN, not ESRCH, and could be connected
    // again. The second port shows that connections to other queues are left alone.
    EXPECT_EQ(call(sys_event_port_send, {p1, 1, 2, 3}), lv2_error(LV2_ENOTCONN));
    EXPECT_EQ(call(sys_event_port_send, {p2, 1, 2, 3}), LV2_OK);
}

TEST_F(EventQueue, CancelReleasesBlockingReceivesUntilUncancelled)
{
    const uint32_t id = create_queue(4);
    std::thread blocked([&] { EXPECT_EQ(receive(id, 0).rc, lv2_error(LV2_ECANCELED)); });
    ASSERT_TRUE(wait_for_waiters(id, 1));
    // The receiver is known to be blocked by now, so the cancel has somebody to release. It has no
    // timeout and could not return in any other way here.
    const log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] { sys_event_queue_cancel_by_id(id); });
    blocked.join();
    EXPECT_NE(log.err.find("[evt] queue " + std::to_string(id) + " cancelled (producer gone) -- waiters released\n"),
              std::string::npos);

    // Cancelled and empty: blocking and long timed receives answer at once,
    // short ones still time out.
    received r = receive(id, 0);
    EXPECT_EQ(r.rc, lv2_error(LV2_ECANCELED));
    EXPECT_LT(r.elapsed_us, 100000u);
    EXPECT_EQ(receive(id, 1500).rc, lv2_error(LV2_ECANCELED));
    EXPECT_EQ(receive(id, 500).rc, lv2_error(LV2_ETIMEDOUT));
    // Pushes still succeed and held events are still delivered.
    ASSERT_EQ(sys_event_queue_push_by_id(id, 0, 5, 0, 0), 0);
    r = receive(id, 0);
    EXPECT_EQ(r.rc, LV2_OK);
    EXPECT_EQ(r.regs.data1, 5u);

    // The text must match one line exactly, so it also proves that the second uncancel and the
    // cancel of queue 129 write nothing.
    const log_capture_text log2 = log_capture_run(LOG_CAPTURE_ERR, [&] {
        sys_event_queue_uncancel_by_id(id);
        sys_event_queue_uncancel_by_id(id);   // not cancelled any more: silent
        sys_event_queue_cancel_by_id(129);    // ignored
    });
    EXPECT_EQ(log2.err, "[evt] queue " + std::to_string(id) + " un-cancelled (producer attached again)\n");
    EXPECT_EQ(receive(id, 1500).rc, lv2_error(LV2_ETIMEDOUT));   // waits again
}

TEST_F(EventQueue, TryReceiveTakesUpToTheMaximum)
{
    struct row {
        int64_t max;
        int pushed;
        uint32_t taken;
    };
    // A maximum below 1 counts as 1, and a larger one is only an upper limit: 4 asked with 2 held
    // gives 2. An empty queue is no error; the call succeeds and reports 0 events.
    const row rows[] = {{0, 2, 1}, {1, 2, 1}, {-5, 2, 1}, {4, 2, 2}, {2, 3, 2}, {4, 0, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.max);
        fresh();
        const uint32_t id = create_queue(8);
        for (int i = 0; i < r.pushed; ++i)
            ASSERT_EQ(sys_event_queue_push_by_id(id, 0xA, static_cast<uint64_t>(i), 0xB, 0xC), 0);
        // Filler, so that a count of 0 must really have been written.
        poke_be32(kNumber, 0xFFFFFFFF);
        // A negative maximum travels as its 64-bit two's complement, as in a guest register: -5
        // becomes 0xFFFFFFFFFFFFFFFB. The call has to read it as signed, or it would take both
        // events.
        ASSERT_EQ(call(sys_event_queue_tryreceive, {id, kArray, static_cast<uint64_t>(r.max), kNumber}), LV2_OK);
        EXPECT_EQ(peek_be32(kNumber), r.taken);
        for (uint32_t i = 0; i < r.taken; ++i)
            EXPECT_EQ(peek_event(kArray + i * 32), (lv2_event{0xA, i, 0xB, 0xC}));
        EXPECT_EQ(sys_event_queue_pending(id), r.pushed - static_cast<int32_t>(r.taken));
    }
    EXPECT_EQ(call(sys_event_queue_tryreceive, {129, kArray, 1, kNumber}), lv2_error(LV2_ESRCH));
    EXPECT_EQ(call(sys_event_queue_tryreceive, {50, kArray, 1, kNumber}), lv2_error(LV2_ESRCH));
    // The cancelled mark does not matter to it.
    const uint32_t id = create_queue(4);
    sys_event_queue_cancel_by_id(id);
    ASSERT_EQ(sys_event_queue_push_by_id(id, 0, 0, 0, 0), 0);
    // With array address 0 the call still succeeds and still counts the event it took.
    ASSERT_EQ(call(sys_event_queue_tryreceive, {id, 0, 1, kNumber}), LV2_OK);
    EXPECT_EQ(peek_be32(kNumber), 1u);
}

TEST_F(EventQueue, DrainEmptiesTheRing)
{
    const uint32_t id = create_queue(4);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(sys_event_queue_push_by_id(id, 0, 0, 0, 0), 0);
    // Draining must reset the count and not just hide the events: if the three were still counted,
    // only one of the four pushes below would fit.
    EXPECT_EQ(call(sys_event_queue_drain, {id}), LV2_OK);
    EXPECT_EQ(sys_event_queue_pending(id), 0);
    EXPECT_EQ(receive(id, 500).rc, lv2_error(LV2_ETIMEDOUT));
    for (int i = 0; i < 4; ++i)   // the full capacity is there again
        EXPECT_EQ(sys_event_queue_push_by_id(id, 0, 0, 0, 0), 0);
    EXPECT_EQ(call(sys_event_queue_drain, {129}), lv2_error(LV2_ESRCH));
    EXPECT_EQ(call(sys_event_queue_drain, {id + 1}), lv2_error(LV2_ESRCH));
}

TEST_F(EventQueue, FindByKeyAnswersTheLowestActiveQueue)
{
    const uint32_t a = sys_event_queue_create_direct(0x8000000000000001ull, 8);
    const uint32_t b = create_queue(8, 0x8000000000000001ull);   // duplicate keys are allowed
    const uint32_t c = create_queue(8, 0x55);
    EXPECT_EQ(sys_event_find_queue_by_key(0x8000000000000001ull), a);
    EXPECT_EQ(sys_event_find_queue_by_key(0x55), c);
    EXPECT_EQ(sys_event_find_queue_by_key(0x56), 0u);
    // The lower of the two queues with this key goes away. The lookup has to skip its inactive
    // slot and answer the other queue, whatever the old slot still holds.
    ASSERT_EQ(call(sys_event_queue_destroy, {a, 0}), LV2_OK);
    EXPECT_EQ(sys_event_find_queue_by_key(0x8000000000000001ull), b);
    EXPECT_EQ(sys_event_find_queue_by_key(0), 0u);   // queues without a key are never found
}

TEST_F(EventQueue, CreateLogsAndStoresTheId)
{
    const log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(call(sys_event_queue_create, {kOut, 0, 0xABC, 0}), LV2_OK);
        EXPECT_EQ(sys_event_queue_create_direct(0x8000000000005250ull, 32), 2u);
        // Output address 0 only suppresses storing the ID. The queue is created and logged as 3,
        // and the word at kOut keeps the 1 from the first call.
        EXPECT_EQ(call(sys_event_queue_create, {0, 0, 0, 3}), LV2_OK);   // no ID out
    });
    EXPECT_EQ(peek_be32(kOut), 1u);
    // The log gives the size in effect and not the one requested, so the request for 0 appears as
    // 127.
    EXPECT_EQ(log.err,
              "[evt] queue_create -> id=1 key=0xABC size=127\n"
              "[evt] queue_create_direct -> id=2 key=0x8000000000005250 size=32\n"
              "[evt] queue_create -> id=3 key=0x0 size=3\n");
}

// The timer path puts events into the ring without touching the last-event
// record; only pushes feed the EVT_RECV_KICK re-delivery.
TEST_F(EventQueue, RecvKickReDeliversTheLastPushedEventOnAnIdleQueue)
{
    // Queue 1, after 20 ms idle. The setting names the queue by its ID, so the test relies on the
    // first queue being 1.
    env_.set("EVT_RECV_KICK", "1:20");
    fresh();
    const uint32_t id = create_queue(4);
    ASSERT_EQ(id, 1u);
    // This call takes the slot index, 0, where the others take the ID, 1. The event can be
    // received like any other, but it is not remembered for re-delivery.
    ASSERT_EQ(event_queue_ring_put(0, lv2_event{1, 1, 1, 1}), 0);
    ASSERT_EQ(receive(id, 0).rc, LV2_OK);
    EXPECT_EQ(receive(id, 1500).rc, lv2_error(LV2_ETIMEDOUT));   // no last event yet, timed: no kick

    // This event is remembered, and the receive after it empties the ring. The next blocking
    // receive then has no event and no producer, so only the re-delivery can end it.
    ASSERT_EQ(sys_event_queue_push_by_id(id, 9, 8, 7, 6), 0);
    ASSERT_EQ(receive(id, 0).rc, LV2_OK);
    received r{};
    const log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] { r = receive(id, 0, kOut); });
    EXPECT_EQ(r.rc, LV2_OK);
    EXPECT_EQ(r.regs, (lv2_event{9, 8, 7, 6}));
    EXPECT_EQ(peek_event(kOut), (lv2_event{9, 8, 7, 6}));
    EXPECT_GE(r.elapsed_us, 20000u);
    EXPECT_EQ(log.err, "[evt] EVT_RECV_KICK: q=1 idle 20 ms -> re-delivered last event\n");
    // The re-delivered event goes straight to the receiver; no copy is left in the ring for the
    // next one.
    EXPECT_EQ(sys_event_queue_pending(id), 0);
}

TEST_F(EventQueue, BlockingReceiveOfAnEmptyQueueAsksTheSpuInterpreterFirst)
{
    const uint32_t id = create_queue(4);
    const lv2_rerun_probe probe;
    const uint32_t before = lv2_rerun_probe::calls.load();
    // A short timed receive on the same empty queue must not call the interpreter; only a receive
    // that is about to block does.
    EXPECT_EQ(receive(id, 500).rc, lv2_error(LV2_ETIMEDOUT));
    EXPECT_EQ(lv2_rerun_probe::calls.load(), before);
    ASSERT_EQ(sys_event_queue_push_by_id(id, 0, 0, 0, 0), 0);
    ASSERT_EQ(receive(id, 0).rc, LV2_OK);   // an event is there: no dispatch
    EXPECT_EQ(lv2_rerun_probe::calls.load(), before);
    std::thread producer([id] {
        ASSERT_TRUE(wait_for_waiters(id, 1));
        sys_event_queue_push_by_id(id, 0, 0, 0, 0);
    });
    ASSERT_EQ(receive(id, 0).rc, LV2_OK);
    producer.join();
    // Exactly one call, although the receiver then sleeps until the push. The work value is 0
    // because a receive has no data to hand over, unlike a send on a port.
    EXPECT_EQ(lv2_rerun_probe::calls.load(), before + 1);
    EXPECT_EQ(lv2_rerun_probe::index.load(), id);
    EXPECT_EQ(lv2_rerun_probe::work.load(), 0u);
}

// Several host threads push into one small queue while a guest thread
// receives; a full ring drops, so producers retry. Every event arrives once,
// and each producer's events arrive in the order it pushed them.
TEST_F(EventQueue, HostProducersLoseNothingAndKeepTheirOrder)
{
    constexpr int kProducers = 4;
    constexpr uint64_t kPerProducer = 20000;
    const uint32_t id = create_queue(16);
    std::vector<std::thread> producers;
    std::atomic<uint64_t> drops{0};
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            // An event carries its producer as source, the sequence number in data1 and the
            // complement in data2. The receiver can thus check each producer's order and see
            // whether the fields of one event stayed together.
            for (uint64_t seq = 0; seq < kPerProducer; ++seq)
                while (sys_event_queue_push_by_id(id, static_cast<uint64_t>(p), seq, ~seq, 0) != 0) {
                    drops.fetch_add(1, std::memory_order_relaxed);
                    host_sleep_ns(0);
                }
        });
    uint64_t next[kProducers] = {};
    bool ordered = true, intact = true;
    // Exactly 80000 events are expected, so the loop ends without a stop signal. A lost event
    // would leave a receive with nothing to take near the end.
    for (uint64_t n = 0; n < kProducers * kPerProducer; ++n) {
        const received r = receive(id, n % 2 ? 0 : 5000000);   // blocking and timed receives alike
        ASSERT_EQ(r.rc, LV2_OK) << n;
        // Must stay an ASSERT and come before the next line, which uses the source as an array
        // index.
        ASSERT_LT(r.regs.source, static_cast<uint64_t>(kProducers));
        ordered &= r.regs.data1 == next[r.regs.source]++;
        intact &= r.regs.data2 == ~r.regs.data1;
    }
    for (std::thread& t : producers)
        t.join();
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(intact);
    for (uint64_t n : next)
        EXPECT_EQ(n, kPerProducer);
    // All expected events have been taken, so anything still in the queue would be a duplicate.
    EXPECT_EQ(sys_event_queue_pending(id), 0);
}

// A push with an after-step: the step runs once the event is in, only then,
// and a receiver waiting for the event sees what the step did.
TEST_F(EventQueue, APushsAfterStepRunsBeforeAnyReceiverHasTheEvent)
{
    struct row {
        const char* what;
        int32_t queue_size;   // 0: no queue
        int pushed_before;
        int32_t rc;
        int steps;
    };
    // The step must run exactly when the event was stored: with three of four places taken it
    // still does, with four it does not, and -1 is returned.
    const row rows[] = {
        {"room", 4, 0, 0, 1},
        {"the last place", 4, 3, 0, 1},
        {"full", 4, 4, -1, 0},
        {"no such queue", 0, 0, -1, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fresh();
        const uint32_t id = r.queue_size ? create_queue(r.queue_size) : 77;
        for (int i = 0; i < r.pushed_before; ++i)
            ASSERT_EQ(sys_event_queue_push_by_id(id, 1, 2, 3, 4), 0);
        int steps = 0;
        // The step is a plain function pointer, so the lambda cannot capture anything; the counter
        // reaches it through the argument.
        const int32_t rc = sys_event_queue_push_by_id_then(
            id, lv2_event{5, 6, 7, 8}, [](void* arg) { ++*static_cast<int*>(arg); }, &steps);
        EXPECT_EQ(rc, r.rc);
        EXPECT_EQ(steps, r.steps);
        // The count rises by one just when the step ran. A queue that does not exist reports -1
        // pending, not 0.
        EXPECT_EQ(sys_event_queue_pending(id), r.queue_size ? r.pushed_before + r.steps : -1);
    }

    // A receiver already waiting takes the event only after the step has
    // finished, however long the step takes.
    fresh();
    const uint32_t id = create_queue(4);
    std::atomic<int> step_done{0};
    // Starts at -1, so that a receiver that never stored its value cannot be mistaken for one that
    // saw the step unfinished.
    std::atomic<int> seen_at_receive{-1};
    std::thread receiver([&] {
        const received r = receive(id, 0);
        // Read straight after the receive returned: 0 here would mean that the event was handed
        // out while the step was still running.
        seen_at_receive.store(step_done.load());
        EXPECT_EQ(r.regs, (lv2_event{5, 6, 7, 8}));
    });
    ASSERT_TRUE(wait_for_waiters(id, 1));
    ASSERT_EQ(sys_event_queue_push_by_id_then(
                  id, lv2_event{5, 6, 7, 8},
                  [](void* arg) {
                      // Long enough for a receiver that could take the event
                      // now to have done so.
                      for (int i = 0; i < 2000; ++i)
                          std::this_thread::yield();
                      // The step's last action. The pushing thread sits in the yields before it
                      // while the receiver already waits for the event.
                      static_cast<std::atomic<int>*>(arg)->store(1);
                  },
                  &step_done),
              0);
    receiver.join();
    EXPECT_EQ(seen_at_receive.load(), 1);
}

// Many creators at once never share a slot.
TEST_F(EventQueue, ConcurrentCreatorsGetDistinctSlots)
{
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    // Eight threads with 16 creates each make 128, the whole queue table, so each create has to
    // succeed and each slot is used once. Each thread writes only its own 16 elements.
    std::atomic<uint32_t> ids[kThreads * 16];
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 16; ++i)
                ids[t * 16 + i] = sys_event_queue_create_direct(static_cast<uint64_t>(t * 16 + i + 1), 4);
        });
    for (std::thread& t : threads)
        t.join();
    std::vector<bool> seen(SYS_EVENT_QUEUE_MAX + 1, false);
    for (auto& id : ids) {
        const uint32_t v = id.load();
        // 0 is the answer of a failed create. It has to be ruled out along with values past the
        // table before the ID is used as an index into the vector.
        ASSERT_GE(v, 1u);
        ASSERT_LE(v, SYS_EVENT_QUEUE_MAX);
        EXPECT_FALSE(seen[v]) << v;
        seen[v] = true;
    }
}

TEST_F(EventQueue, RegistrarInstallsTheQueueAndPortCalls)
{
    // All entries start as null, so an entry that is set afterwards was set by one of the two
    // registrars.
    lv2_syscall_fn table[LV2_SYSCALL_COUNT] = {};
    sys_event_init(table);
    sys_event_flag_init(table);
    // The numbers are fixed, because the table is indexed by system call number; a handler placed
    // one entry off would answer a different call.
    EXPECT_EQ(table[128], sys_event_queue_create);
    EXPECT_EQ(table[129], sys_event_queue_destroy);
    EXPECT_EQ(table[130], sys_event_queue_receive);
    EXPECT_EQ(table[131], sys_event_queue_tryreceive);
    EXPECT_EQ(table[133], sys_event_queue_drain);
    EXPECT_EQ(table[134], sys_event_port_create);
    EXPECT_EQ(table[135], sys_event_port_destroy);
    EXPECT_EQ(table[136], sys_event_port_connect_local);
    EXPECT_EQ(table[137], sys_event_port_disconnect);
    EXPECT_EQ(table[138], sys_event_port_send);
    // For these numbers only the presence of a handler is checked, not which one it is.
    for (uint32_t n : {82u, 83u, 85u, 86u, 87u, 118u, 139u})
        EXPECT_NE(table[n], nullptr) << n;
}

} // namespace
