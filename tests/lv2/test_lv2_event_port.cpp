// Event ports: create, connect, disconnect and send with their error codes,
// the source of a send, sends on inactive ports, a full queue; and the ZARN_
// receive switches.
#include "tests/lv2/lv2_event_fixture.h"

#include "runtime/lv2/kernel/lv2_event_port.h"
#include "runtime/lv2/kernel/lv2_event_receive.h"
#include "tests/kit/log_capture.h"
#include "tests/lv2/lv2_rerun_probe.h"

#include <string>

namespace {

using EventPort = EventTest;

TEST_F(EventPort, ConnectDisconnectAndSendErrors)
{
    const uint32_t q = create_queue(4);
    const uint32_t p = create_port();
    // The rows below use p + 1 and q + 1 as IDs in range that were never created.
    ASSERT_EQ(p, 1u);
    // One call with its first two arguments; b is 0 where the call needs only the port. The label
    // is printed with a failure.
    struct row {
        const char* what;
        int64_t (*fn)(ppu_context*);
        uint64_t a, b;
        uint32_t code;
    };
    // The rows run in order, and each relies on the state the earlier ones left: unconnected,
    // connected, disconnected, destroyed. Moving a row changes the answer it gets. 129 and 257 are
    // the first IDs past the 128 queues and 256 ports.
    const row before[] = {
        {"send unconnected", sys_event_port_send, p, 0, LV2_ENOTCONN},
        {"disconnect unconnected", sys_event_port_disconnect, p, 0, LV2_ENOTCONN},
        {"connect to queue 0", sys_event_port_connect_local, p, 0, LV2_ESRCH},
        {"connect to queue 129", sys_event_port_connect_local, p, 129, LV2_ESRCH},
        {"connect port 257", sys_event_port_connect_local, 257, q, LV2_ESRCH},
        {"connect inactive queue", sys_event_port_connect_local, p, q + 1, LV2_ESRCH},
        {"connect inactive port", sys_event_port_connect_local, p + 1, q, LV2_ESRCH},
        {"connect", sys_event_port_connect_local, p, q, LV2_OK},
        {"connect again", sys_event_port_connect_local, p, q, LV2_EISCONN},
        {"send", sys_event_port_send, p, 0, LV2_OK},
        {"send port 0", sys_event_port_send, 0, 0, LV2_ESRCH},
        {"send port 257", sys_event_port_send, 257, 0, LV2_ESRCH},
        {"disconnect", sys_event_port_disconnect, p, 0, LV2_OK},
        {"disconnect again", sys_event_port_disconnect, p, 0, LV2_ENOTCONN},
        {"disconnect port 257", sys_event_port_disconnect, 257, 0, LV2_ESRCH},
        {"disconnect inactive", sys_event_port_disconnect, p + 1, 0, LV2_ESRCH},
        {"destroy", sys_event_port_destroy, p, 0, LV2_OK},
        {"destroy again", sys_event_port_destroy, p, 0, LV2_ESRCH},
        {"destroy port 0", sys_event_port_destroy, 0, 0, LV2_ESRCH},
    };
    for (const row& r : before)
        EXPECT_EQ(call(r.fn, {r.a, r.b}), lv2_error(r.code)) << r.what;
}

TEST_F(EventPort, LenientSwitchTurnsDestroyAndDisconnectErrorsIntoSuccess)
{
    env_.set("ZARN_EVT_LENIENT", "1");
    // The switch is set before fresh(), as in the other switch tests here; keep that order. IDs
    // start at 1 again afterwards.
    fresh();
    const uint32_t p = create_port();
    EXPECT_EQ(call(sys_event_port_disconnect, {p}), LV2_OK);     // not connected
    // 300 is beyond the port table, p + 1 was never created and 0 is no ID. Without the switch
    // these three answer ESRCH, and the unconnected port above ENOTCONN.
    EXPECT_EQ(call(sys_event_port_disconnect, {300}), LV2_OK);
    EXPECT_EQ(call(sys_event_port_destroy, {p + 1}), LV2_OK);
    EXPECT_EQ(call(sys_event_port_destroy, {0}), LV2_OK);
    EXPECT_EQ(call(sys_event_port_connect_local, {p, 129}), lv2_error(LV2_ESRCH));   // connect stays strict
}

TEST_F(EventPort, SendSourceIsTheNameOrTheProcessAndPort)
{
    const uint32_t q = create_queue(8);
    const uint32_t unnamed = create_port(0);
    const uint32_t named = create_port(0xFEEDFACE12345678ull);
    ASSERT_EQ(call(sys_event_port_connect_local, {unnamed, q}), LV2_OK);
    ASSERT_EQ(call(sys_event_port_connect_local, {named, q}), LV2_OK);
    ASSERT_EQ(call(sys_event_port_send, {unnamed, 0x11, 0x22, 0x33}), LV2_OK);
    ASSERT_EQ(call(sys_event_port_send, {named, 0x44, 0x55, 0x66}), LV2_OK);
    received r = receive(q, 0, kOut);
    ASSERT_EQ(r.rc, LV2_OK);
    // A port without a name is identified by 1001 in the upper half and the port ID in the lower,
    // here 0x3E900000001 for port 1. The extra parentheses are needed because the macro would
    // otherwise split the braced list at its commas.
    EXPECT_EQ(r.regs, (lv2_event{(1001ull << 32) | unnamed, 0x11, 0x22, 0x33}));
    r = receive(q, 0, kOut);
    ASSERT_EQ(r.rc, LV2_OK);
    EXPECT_EQ(r.regs, (lv2_event{0xFEEDFACE12345678ull, 0x44, 0x55, 0x66}));
}

TEST_F(EventPort, SendToAFullQueueAnswersBusyWithItsMessage)
{
    const uint32_t q = create_queue(1);
    const uint32_t p = create_port();
    ASSERT_EQ(call(sys_event_port_connect_local, {p, q}), LV2_OK);
    ASSERT_EQ(call(sys_event_port_send, {p, 1, 2, 3}), LV2_OK);
    int64_t rc = 0;
    const log_capture_text log =
        log_capture_run(LOG_CAPTURE_ERR, [&] { rc = call(sys_event_port_send, {p, 4, 5, 6}); });
    EXPECT_EQ(rc, lv2_error(LV2_EBUSY));
    EXPECT_EQ(log.err, "[evt] port_send(port=1): queue 1 FULL -> EBUSY\n");
    // The refused send must not have replaced anything: the event still held is the first one,
    // with data1 of 1 and not 4.
    EXPECT_EQ(receive(q, 0).regs.data1, 1u);
}

// A send on a port that is not active goes to the queue with the port's ID
// when there is one, unless ZARN_NO_PORTROUTE is set.
TEST_F(EventPort, SendOnInactivePortIsRoutedToTheQueueOfTheSameId)
{
    // No port is created at all, so ID 1 names an active queue and an inactive port at once.
    const uint32_t q1 = create_queue(1);
    int64_t rc = -1;
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] { rc = call(sys_event_port_send, {q1, 7, 8, 9}); });
    EXPECT_EQ(rc, LV2_OK);
    EXPECT_EQ(log.err, "[evt] port_send(port=1): port inactive -> ROUTED real event to queue id=1 (data=0x7/0x8/0x9) "
                       "rc=0\n");
    EXPECT_EQ(call(sys_event_port_send, {q1, 7, 8, 9}), lv2_error(LV2_EBUSY));   // queue of one is full
    const received r = receive(q1, 0);
    // The source is 0, unlike a send on an active port, whose source is its name or its process
    // and port.
    EXPECT_EQ(r.regs, (lv2_event{0, 7, 8, 9}));

    log = log_capture_run(LOG_CAPTURE_ERR, [&] { rc = call(sys_event_port_send, {2, 0, 0, 0}); });
    EXPECT_EQ(rc, lv2_error(LV2_ESRCH));
    EXPECT_EQ(log.err, "[evt] port_send(port=2): port NOT ACTIVE\n");
    // 200 is a valid port ID but lies above the 128 queues, so there can be no queue of the same
    // ID.
    EXPECT_EQ(call(sys_event_port_send, {200, 0, 0, 0}), lv2_error(LV2_ESRCH));   // above 128: never routed

    env_.set("ZARN_NO_PORTROUTE", "1");
    fresh();
    ASSERT_EQ(create_queue(4), 1u);
    EXPECT_EQ(call(sys_event_port_send, {1, 0, 0, 0}), lv2_error(LV2_ESRCH));
    // Queue 1 exists, so the switch alone stops the routing. The empty queue shows that the error
    // was not returned after the event had already been delivered.
    EXPECT_EQ(sys_event_queue_pending(1), 0);
}

TEST_F(EventPort, PortTableHolds256AndReusesTheLowestSlot)
{
    // Fills the port table completely. Queues have a table of their own, so one can still be
    // created below.
    for (uint32_t i = 1; i <= SYS_EVENT_PORT_MAX; ++i)
        ASSERT_EQ(create_port(), i);
    EXPECT_EQ(call(sys_event_port_create, {kOut, 1, 0}), lv2_error(LV2_EAGAIN));
    // A destroyed port keeps its connection until the slot is created again.
    const uint32_t q = create_queue(4);
    ASSERT_EQ(call(sys_event_port_connect_local, {100, q}), LV2_OK);
    ASSERT_EQ(call(sys_event_port_destroy, {100}), LV2_OK);
    // Slot 100 is the only free one, so it must come back. The send then answers ENOTCONN, which
    // proves that the create cleared the connection left from the destroyed port.
    EXPECT_EQ(create_port(), 100u);
    EXPECT_EQ(call(sys_event_port_send, {100, 0, 0, 0}), lv2_error(LV2_ENOTCONN));
}

TEST_F(EventPort, SendHandsTheEventToTheSpuInterpreterFirst)
{
    const uint32_t q = create_queue(4);
    const uint32_t p = create_port();
    ASSERT_EQ(call(sys_event_port_connect_local, {p, q}), LV2_OK);
    const lv2_rerun_probe probe;
    // The counters are static and may already hold calls from other tests, so only the difference
    // counts.
    const uint32_t before = lv2_rerun_probe::calls.load();
    // Each value has a different upper half and lower half in use, to show the cut to 32 bits:
    // 0x200000002 arrives as work 2, and 0x300000003 as 3 in the last word.
    ASSERT_EQ(call(sys_event_port_send, {p, 0x100000001ull, 0x200000002ull, 0x300000003ull}), LV2_OK);
    EXPECT_EQ(lv2_rerun_probe::calls.load(), before + 1);
    EXPECT_EQ(lv2_rerun_probe::index.load(), q) << "the queue id, as the receive passes it";
    EXPECT_EQ(lv2_rerun_probe::work.load(), 2u);
    EXPECT_EQ(g_lv2_port_send_evt[0], 1u);
    EXPECT_EQ(g_lv2_port_send_evt[2], 3u);
    EXPECT_EQ(g_lv2_port_send_evt_valid, 0u);   // the interpreter did not take it
    // The interpreter only gets the first chance. As it did not take the event, the event went
    // into the queue as usual.
    EXPECT_EQ(sys_event_queue_pending(q), 1);
}

TEST_F(EventPort, ConnectLogsBothSteps)
{
    const uint32_t q = create_queue(4);
    const uint32_t p = create_port();
    // One connect call writes two lines. The ASSERT inside the lambda leaves only the lambda when
    // it fails; the test then goes on to compare the log.
    const log_capture_text log =
        log_capture_run(LOG_CAPTURE_ERR, [&] { ASSERT_EQ(call(sys_event_port_connect_local, {p, q}), LV2_OK); });
    EXPECT_EQ(log.err, "[evt] port_connect(port=1 -> queue=1)\n[evt] port_connect_local(port=1 -> q=1)\n");
    const log_capture_text created =
        log_capture_run(LOG_CAPTURE_ERR, [&] { ASSERT_EQ(call(sys_event_port_create, {kOut, 3, 0xAB}), LV2_OK); });
    EXPECT_EQ(created.err, "[evt] port_create -> id=2 type=3 name=0xAB\n");
}

// The ZARN_ receive switches answer receives on particular queues at once.
TEST_F(EventPort, ZarnReceiveSwitches)
{
    struct row {
        const char* var;
        const char* value;
        uint32_t queue;
        uint64_t timeout;
        lv2_event out;
    };
    const row rows[] = {
        {"ZARN_SPURS_READY", "1", 1, 0, {0, 0, 1, 0}},
        {"ZARN_SPURS_READY", "1", 4, 0, {0, 0, 1, 0}},
        {"ZARN_FAKECOMPLETE", "1", 2, 0, {0, 0, 0, 0}},
        {"ZARN_FAKECOMPLETE", "1", 3, 1500, {0, 0, 0, 0}},
        {"ZARN_HLE_DRAW", "1", 1, 0, {0, 0, 0, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.var) + " q" + std::to_string(r.queue));
        // The guard lives for one row only, so its switch does not reach the rows that follow.
        EnvGuard g{{r.var, r.value}};
        fresh();
        // All four queues exist in every row, so whichever queue the row names is active and
        // empty.
        for (uint32_t i = 1; i <= 4; ++i)
            ASSERT_EQ(create_queue(4), i);
        // Registers stay as they were; the out address gets the synthesized event.
        for (uint32_t i = 0; i < 8; ++i)
            poke_be32(kOut + i * 4, 0xEEEEEEEE);
        // Built by hand so that r6 can be checked afterwards: 0x66 must survive, which shows that
        // a synthesized event goes to memory and not into the registers.
        ppu_context ctx = PpuContextBuilder().r(3, r.queue).r(4, kOut).r(5, r.timeout).r(6, 0x66).build();
        EXPECT_EQ(sys_event_queue_receive(&ctx), LV2_OK);
        EXPECT_EQ(ctx.gpr[6], 0x66u);
        EXPECT_EQ(peek_event(kOut), r.out);
        // An event in the ring is delivered normally.
        ASSERT_EQ(sys_event_queue_push_by_id(r.queue, 5, 6, 7, 8), 0);
        EXPECT_EQ(receive(r.queue, r.timeout).regs, (lv2_event{5, 6, 7, 8}));
    }
    // The ready event's data2 comes from ZARN_RDY_D2 (any base); 64 per queue.
    EnvGuard g{{"ZARN_SPURS_READY", "1"}, {"ZARN_RDY_D2", "0x7"}};
    // An earlier row has already taken a ready event from queue 1. The limit is 64 per queue, so
    // the 64 receives below succeed only because fresh() starts the count again.
    fresh();
    ASSERT_EQ(create_queue(4), 1u);
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(receive(1, 0, kOut).rc, LV2_OK);
    });
    EXPECT_EQ(peek_event(kOut), (lv2_event{0, 0, 7, 0}));
    EXPECT_NE(log.err.find("[zarn] SPURS_READY: synthesized ready event on q=1 (#64)\n"), std::string::npos);
    EXPECT_EQ(receive(1, 1500).rc, lv2_error(LV2_ETIMEDOUT));   // not timeout 0: not answered
}

TEST_F(EventPort, VerboseReceiveAndDeliveryReports)
{
    env_.set("PS3_VERBOSE", "1");
    env_.set("PS3_EVT_RECV", "all");
    env_.set("PS3_EVT_RECV_TRACE", "1");
    fresh();
    const uint32_t q = create_queue(4);
    // The event is there before the receive, which has no timeout and would otherwise block this
    // thread.
    ASSERT_EQ(sys_event_queue_push_by_id(q, 0xA, 0xB, 0xC, 0xD), 0);
    const log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        ppu_context ctx = PpuContextBuilder().r(3, q).r(5, 0).thread(3).lr(0x12340).build();
        ctx.cia = 0x10200;
        ASSERT_EQ(sys_event_queue_receive(&ctx), LV2_OK);
    });
    // The whole text is compared, so the order matters as well: the wait line comes before the
    // delivery lines, and the count of 0 is taken after the event has left the queue.
    EXPECT_EQ(log.err,
              "[WAIT] event_queue_receive(q=1 timeout=0) tid=3 cia=0x00010200 lr=0x00012340\n"
              "[RECV] q=1 source=0xA data1=0xB data2=0xC\n"
              "[evt] q=1 receive RETURNED to tid=3: src=0xA d1=0xB d2=0xC d3=0xD (qcount now 0)\n");
}

} // namespace
