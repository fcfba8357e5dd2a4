// SPU event ports, mailbox hooks and user events: sends, throws and
// event-flag sets through the interrupt mailbox, the bindings behind them,
// the outbound-mailbox events, and the PPU's signal and mailbox writes.
#include "tests/spu/spu_group_fixture.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_event_flag.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/lv2/kernel/lv2_event_receive.h"
#include "runtime/spu/spu_neighbour_hooks.h"
#include "tests/kit/env_guard.h"
#include "tests/spu/spu_test_context.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kUserEvent = 0xFFFFFFFF53505501ull;

struct event {
    int64_t rc;
    uint64_t source, d1, d2, d3;
};

class SpuPorts : public SpuGroupTest {
protected:
    uint32_t queue()
    {
        uint32_t q = 0;
        quiet([&] {
            q = sys_event_queue_create_direct(0x5350550000ull + next_key_++, 32);
            return 0;
        });
        return q;
    }
    // Waits without a limit: every test has the event on its way.
    event receive(uint32_t q)
    {
        ppu_context ctx{};
        const int64_t rc = quiet([&] { return call(sys_event_queue_receive, {q, 0, 0}, &ctx); });
        return {rc, ctx.gpr[4], ctx.gpr[5], ctx.gpr[6], ctx.gpr[7]};
    }
    int64_t connect(uint32_t tid, uint32_t q, uint32_t port)
    {
        return quiet([&] { return call(sys_spu_thread_connect_event_handler, {tid, q, 1, port}); });
    }
    // A context that speaks for thread `tid` of group `g`.
    std::unique_ptr<spu_context> speaker(uint32_t g, uint32_t tid)
    {
        auto ctx = spu_test_context();
        ctx->group_id = g;
        ctx->thread_id = tid;
        return ctx;
    }
    uint32_t next_key_ = 1;
};

TEST_F(SpuPorts, SendsThrowsAndFlagSetsThroughTheInterruptMailbox)
{
    const uint32_t g = create(1);
    const uint32_t tid = thread(g, 0, kUntranslated);
    const uint32_t q = queue();
    ASSERT_EQ(connect(tid, q, 1), 0);
    auto ctx = speaker(g, tid);

    // Send on port 1: the event, and 0 in the inbound mailbox.
    spu_ring_push(&ctx->out_mbox, 0x12345678);
    EXPECT_EQ(spu_deliver_user_event(ctx.get(), 0x01000005), 1);
    event e = receive(q);
    EXPECT_EQ(e.rc, 0);
    EXPECT_EQ(e.source, kUserEvent);
    EXPECT_EQ(e.d1, tid);
    EXPECT_EQ(e.d2, (1ull << 32) | 5);
    EXPECT_EQ(e.d3, 0x12345678u);
    EXPECT_EQ(spu_channel_read(&ctx->in_mbox), 0u);

    // A throw sends the same and replies nothing.
    spu_ring_push(&ctx->out_mbox, 0x12345678);
    EXPECT_EQ(spu_deliver_user_event(ctx.get(), 0x41000005), 1);
    e = receive(q);
    EXPECT_EQ(e.d2, (1ull << 32) | 5);
    EXPECT_EQ(ctx->in_mbox.count.load(), 0u);

    // No data word: 0x80010002.
    EXPECT_EQ(spu_deliver_user_event(ctx.get(), 0x01000005), 1);
    EXPECT_EQ(spu_channel_read(&ctx->in_mbox), LV2_EINVAL);

    // Event flags: bit 3 of flag f, then a bit number above 63.
    ppu_context made{};
    ASSERT_EQ(quiet([&] { return sys_event_flag_create_host(kOut, 0); }), 0);
    const uint32_t flag = peek_be32(kOut);
    spu_ring_push(&ctx->out_mbox, flag);
    EXPECT_EQ(spu_deliver_user_event(ctx.get(), 0x80000003), 1);
    EXPECT_EQ(spu_channel_read(&ctx->in_mbox), 0u);
    EXPECT_EQ(call(sys_event_flag_get, {flag, kOut}, &made), 0);
    EXPECT_EQ(peek_be64(kOut), 8u);
    spu_ring_push(&ctx->out_mbox, flag);
    EXPECT_EQ(spu_deliver_user_event(ctx.get(), 0x80000040), 1);
    EXPECT_EQ(spu_channel_read(&ctx->in_mbox), LV2_EINVAL);
    spu_ring_push(&ctx->out_mbox, flag);
    EXPECT_EQ(spu_deliver_user_event(ctx.get(), 0xC0000001), 1);
    EXPECT_EQ(ctx->in_mbox.count.load(), 0u) << "0xC0 replies nothing";

    // Other words of 0x80000000 and above go on to the interrupt mailbox.
    EXPECT_EQ(spu_deliver_user_event(ctx.get(), 0x90000000), 0);
}

TEST_F(SpuPorts, GroupPortsServeThreadsWithoutABindingAndAnUnboundSendAnswersNotConnected)
{
    const uint32_t g = create(2);
    const uint32_t tid = thread(g, 0, kUntranslated);
    const uint32_t q1 = queue(), q2 = queue();
    poke_be32(kOut, 0xEEEEEEEE);
    // Port 1 taken, set {1, 2}: port 2 is chosen.
    ASSERT_EQ(call(sys_spu_thread_group_connect_event_all_threads_handler, {g, q1, 0x2, kOut}), 0);
    ASSERT_EQ(call(sys_spu_thread_group_connect_event_all_threads_handler, {g, q2, 0x6, kOut}), 0);
    EXPECT_EQ(vm_base[kOut], 2);
    EXPECT_EQ(call(sys_spu_thread_group_connect_event_all_threads_handler, {g, q2, 0x6, kOut}), lv2_error(LV2_EISCONN));
    EXPECT_EQ(call(sys_spu_thread_group_connect_event_all_threads_handler, {g, q2, 0, kOut}), lv2_error(LV2_EINVAL));
    EXPECT_EQ(call(sys_spu_thread_group_connect_event_all_threads_handler, {g, q2, 8, 0}), lv2_error(LV2_EFAULT));
    EXPECT_EQ(call(sys_spu_thread_group_connect_event_all_threads_handler, {0x7777, q2, 8, kOut}),
              lv2_error(LV2_ESRCH));

    auto ctx = speaker(g, tid);
    spu_ring_push(&ctx->out_mbox, 0xD0);
    EXPECT_EQ(spu_deliver_user_event(ctx.get(), 0x02000001), 1);
    EXPECT_EQ(receive(q2).d3, 0xD0u);
    EXPECT_EQ(spu_channel_read(&ctx->in_mbox), 0u);

    // Port 9 is bound nowhere: after its wait the send answers not connected.
    spu_ring_push(&ctx->out_mbox, 0xD1);
    EXPECT_EQ(spu_deliver_user_event(ctx.get(), 0x09000001), 1);
    EXPECT_EQ(spu_channel_read(&ctx->in_mbox), LV2_ENOTCONN);
}

// A thread may bind all 64 SPU ports: a ninth binding is kept like the first.
TEST_F(SpuPorts, EveryPortOfAThreadCanBeBound)
{
    const uint32_t g = create(1);
    const uint32_t tid = thread(g, 0, kUntranslated);
    const uint32_t q = queue(), other = queue();
    for (uint32_t port = 0; port < 9; ++port)
        ASSERT_EQ(connect(tid, port == 8 ? q : other, port), 0);
    auto ctx = speaker(g, tid);
    spu_ring_push(&ctx->out_mbox, 0xAA);
    EXPECT_EQ(spu_deliver_user_event(ctx.get(), 0x08000000), 1);
    EXPECT_EQ(spu_channel_read(&ctx->in_mbox), 0u);
    EXPECT_EQ(receive(q).d3, 0xAAu);
    // Binding a port again moves it to the new queue.
    ASSERT_EQ(connect(tid, other, 8), 0);
    spu_ring_push(&ctx->out_mbox, 0xAB);
    EXPECT_EQ(spu_deliver_user_event(ctx.get(), 0x08000000), 1);
    EXPECT_EQ(receive(other).d3, 0xABu);
    EXPECT_EQ(connect(0x9999, q, 1), lv2_error(LV2_ESRCH));
}

// An SPU that sends before the PPU has connected its port is held until the
// binding arrives, not answered "not connected".
TEST_F(SpuPorts, ASendBeforeThePpuConnectsWaitsForTheBinding)
{
    const uint32_t g = create(1);
    const uint32_t tid = thread(g, 0, kUntranslated);
    const uint32_t q = queue();
    auto ctx = speaker(g, tid);
    spu_ring_push(&ctx->out_mbox, 0xBEEF);
    std::thread ppu([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        connect(tid, q, 3);
    });
    EXPECT_EQ(spu_deliver_user_event(ctx.get(), 0x03000002), 1);
    ppu.join();
    EXPECT_EQ(spu_channel_read(&ctx->in_mbox), 0u);
    EXPECT_EQ(receive(q).d3, 0xBEEFu);
}

TEST_F(SpuPorts, OutboundMailboxWordsBecomeEventsOfTheThreadOrItsGroup)
{
    const uint32_t g = create(2);
    const uint32_t tid = thread(g, 0, kUntranslated);
    const uint32_t plain = thread(g, 1, kUntranslated);
    const uint32_t q_port = queue(), q_default = queue(), q_group = queue();
    ASSERT_EQ(connect(tid, q_default, 0x20), 0);   // the first connection: the default queue
    ASSERT_EQ(connect(tid, q_port, 0x05), 0);
    ASSERT_EQ(quiet([&] { return call(sys_spu_thread_group_connect_event_handler, {g, q_group}); }), 0);

    zarn_spu_out_mbox_deliver(g, tid, 1, 0x05000011);
    event e = receive(q_port);
    EXPECT_EQ(e.source, (uint64_t(tid) << 32) | 2);
    EXPECT_EQ(e.d1, 0x05000011u);
    zarn_spu_out_mbox_deliver(g, tid, 0, 0x06000012);
    e = receive(q_default);
    EXPECT_EQ(e.source, (uint64_t(tid) << 32) | 1);
    zarn_spu_out_mbox_deliver(g, plain, 1, 0x13);
    EXPECT_EQ(receive(q_group).d1, 0x13u);
    ASSERT_EQ(quiet([&] { return call(sys_spu_thread_group_disconnect_event_handler, {g}); }), 0);
    zarn_spu_out_mbox_deliver(g, plain, 1, 0x14);
    EXPECT_EQ(sys_event_queue_pending(q_group), 0) << "no queue: dropped";
    EXPECT_EQ(quiet([&] { return call(sys_spu_thread_group_connect_event_handler, {0x7777, q_group}); }),
              lv2_error(LV2_ESRCH));
    EXPECT_EQ(quiet([&] { return call(sys_spu_thread_group_disconnect_event_handler, {0x7777}); }), 0);
}

TEST_F(SpuPorts, SignalWritesOverwriteOrOrByTheConfigurationWord)
{
    const uint32_t g = create(1);
    const uint32_t tid = thread(g, 0, kHoldProgram);
    ASSERT_EQ(start(g), 0);   // the lifted thread has its context
    EXPECT_EQ(call(sys_spu_thread_set_spu_cfg_handler, {tid, 1}), 0);   // register 1 in OR mode
    for (uint32_t v : {0x1u, 0x4u})
        EXPECT_EQ(quiet([&] { return call(sys_spu_thread_write_snr_handler, {tid, 0, v}); }), 0);
    for (uint32_t v : {0x1u, 0x4u})
        EXPECT_EQ(quiet([&] { return call(sys_spu_thread_write_snr_handler, {tid, 1, v}); }), 0);
    EXPECT_EQ(call(sys_spu_thread_write_snr_handler, {tid, 2, 1}), lv2_error(LV2_EINVAL));
    EXPECT_EQ(call(sys_spu_thread_write_snr_handler, {0x9999, 0, 1}), lv2_error(LV2_ESRCH));
    g_group_hold_release.store(1);
    join(g);
    uint8_t* ls = spu_thread_get_local_store(tid);
    ASSERT_NE(ls, nullptr);
    // The context outlives the run: its signal rings hold what was written.
    const spu_context* ctx = reinterpret_cast<const spu_context*>(ls - offsetof(spu_context, ls));
    EXPECT_EQ(ctx->snr[0].count.load(), 1u);
    EXPECT_EQ(ctx->snr[0].front.load(), 0x5u);
    EXPECT_EQ(ctx->snr[1].count.load(), 2u) << "overwrite mode queues each value";
    // A thread without a context ignores the write.
    const uint32_t fallback = thread(create(1), 0, kUntranslated);
    EXPECT_EQ(call(sys_spu_thread_write_snr_handler, {fallback, 0, 1}), 0);
}

TEST_F(SpuPorts, MailboxWritesReachALiveRunAndAnswerBusyWhileTheWordIsUnread)
{
    const uint32_t g = create(1);
    const uint32_t tid = thread(g, 0, kHoldProgram);
    ASSERT_EQ(start(g), 0);
    EXPECT_EQ(quiet([&] { return call(sys_spu_thread_write_spu_mb_handler, {tid, 0x11}); }), 0);
    EXPECT_EQ(quiet([&] { return call(sys_spu_thread_write_spu_mb_handler, {tid, 0x12}); }), lv2_error(LV2_EBUSY))
        << "the SPU never reads its mailbox";
    EXPECT_EQ(quiet([&] { return call(sys_spu_thread_write_spu_mb_handler, {0x9999, 0x12}); }), 0);
    g_group_hold_release.store(1);
    join(g);
}

// The port program through a whole group run: the thread sends on port 1
// and exits with the reply.
TEST_F(SpuPorts, AGroupThreadSendsThroughItsPortAndReadsTheReply)
{
    const uint32_t g = create(1);
    const uint32_t tid = thread(g, 0, kPortProgram, 0x01000042, 0xCAFE);
    const uint32_t q = queue();
    ASSERT_EQ(connect(tid, q, 1), 0);
    ASSERT_EQ(start(g), 0);
    const event e = receive(q);
    join(g);
    EXPECT_EQ(e.d2, (1ull << 32) | 0x42);
    EXPECT_EQ(e.d3, 0xCAFEu);
    int32_t status = -1;
    EXPECT_EQ(exit_status(tid, &status), 0);
    EXPECT_EQ(status, 0) << "the send's reply";
}

std::atomic<uint32_t> s_spurs_queue{0};

uint32_t spurs_queue_of(uint32_t port)
{
    return port == 4 || port == 0 ? s_spurs_queue.load() : 0;
}

// A SPURS job or task context (no group) sends only on the ports SPURS binds.
TEST_F(SpuPorts, AContextWithoutAGroupSendsOnlyOnPortsSpursBound)
{
    auto ctx = speaker(0, 0);
    ctx->image_id = 3;
    spu_ring_push(&ctx->out_mbox, 0x61);
    const log_capture_text dropped = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(spu_deliver_user_event(ctx.get(), 0x04000001), 0);
    });
    EXPECT_EQ(dropped.err, "[spu-evt] SPURS user event on unbound port 4 dropped (img=3 value=0x04000001)\n");
    const uint32_t q = queue();
    s_spurs_queue.store(q);
    const auto saved = g_spu_neighbour_hooks.spurs_port_queue;
    g_spu_neighbour_hooks.spurs_port_queue = spurs_queue_of;
    EXPECT_EQ(spu_deliver_user_event(ctx.get(), 0x04000001), 1);
    EXPECT_EQ(spu_deliver_user_event(ctx.get(), 0x80000001), 0) << "no event flags without a group";
    g_spu_neighbour_hooks.spurs_port_queue = saved;
    const event e = receive(q);
    EXPECT_EQ(e.d2, (4ull << 32) | 1);
    EXPECT_EQ(e.d3, 0x61u);
    EXPECT_EQ(spu_channel_read(&ctx->in_mbox), 0u);
}

} // namespace

namespace {

constexpr uint32_t kEvents = 0x10003000;   // try-receive's event array

// A send's reply is in the inbound mailbox before the event can be received:
// a PPU that takes the event and writes its next word at once must not get
// that word in ahead of the reply. The reply's ring is held locked while the
// SPU sends, so the send cannot finish; a receiver must not have the event
// meanwhile, and when it has it, the reply is there.
TEST_F(SpuPorts, AReceivedSendEventFindsItsReplyAlreadyInTheMailbox)
{
    const uint32_t g = create(1);
    const uint32_t tid = thread(g, 0, kUntranslated);
    const uint32_t q = queue();
    ASSERT_EQ(connect(tid, q, 1), 0);
    auto ctx = speaker(g, tid);
    spu_ring_push(&ctx->out_mbox, 0x77);

    std::atomic<int> received{0};
    std::atomic<uint32_t> reply_count_at_receive{99};
    std::thread ppu([&] {
        const event e = receive(q);
        reply_count_at_receive.store(ctx->in_mbox.count.load());
        received.store(1);
        EXPECT_EQ(e.d3, 0x77u);
    });
    ctx->in_mbox.lock.store(1);   // the reply cannot go in yet
    std::thread spu([&] { EXPECT_EQ(spu_deliver_user_event(ctx.get(), 0x01000005), 1); });
    while (sys_event_queue_pending(q) == 0)
        std::this_thread::yield();
    // Long enough for a receiver that could take the event now to have done so.
    for (int i = 0; i < 20000 && !received.load(); ++i)
        std::this_thread::yield();
    EXPECT_EQ(received.load(), 0) << "the event was received before its reply could be put in";
    ctx->in_mbox.lock.store(0, std::memory_order_release);
    spu.join();
    ppu.join();
    EXPECT_EQ(reply_count_at_receive.load(), 1u);
    EXPECT_EQ(spu_channel_read(&ctx->in_mbox), 0u);
}

// The same for an event-flag message: a PPU thread woken by the bit finds the
// reply already in the mailbox, so its next word cannot pass it; a flag that
// does not exist answers its error as the reply.
TEST_F(SpuPorts, AWaiterWokenByAFlagBitFindsItsReplyAlreadyInTheMailbox)
{
    const uint32_t g = create(1);
    const uint32_t tid = thread(g, 0, kUntranslated);
    auto ctx = speaker(g, tid);
    ASSERT_EQ(quiet([&] { return sys_event_flag_create_host(kOut, 0); }), 0);
    const uint32_t flag = peek_be32(kOut);

    std::atomic<int> woken{0};
    std::atomic<uint32_t> reply_count_at_wake{99};
    std::thread ppu([&] {
        quiet([&] { return call(sys_event_flag_wait, {flag, 1u << 5, 0u, kOut + 8, 0}); });
        reply_count_at_wake.store(ctx->in_mbox.count.load());
        woken.store(1);
    });
    // The waiter is asleep on the flag before the bit comes.
    host_sleep_ms(50);
    spu_ring_push(&ctx->out_mbox, flag);
    ctx->in_mbox.lock.store(1);   // the reply cannot go in yet
    std::thread spu([&] { quiet([&] { return int64_t(spu_deliver_user_event(ctx.get(), 0x80000005)); }); });
    for (int i = 0; i < 20000 && !woken.load(); ++i)
        std::this_thread::yield();
    EXPECT_EQ(woken.load(), 0) << "the waiter returned before its reply could be put in";
    ctx->in_mbox.lock.store(0, std::memory_order_release);
    spu.join();
    ppu.join();
    EXPECT_EQ(reply_count_at_wake.load(), 1u);
    EXPECT_EQ(spu_channel_read(&ctx->in_mbox), 0u);

    spu_ring_push(&ctx->out_mbox, 0xDEAD);
    EXPECT_EQ(quiet([&] { return int64_t(spu_deliver_user_event(ctx.get(), 0x80000001)); }), 1);
    EXPECT_EQ(spu_channel_read(&ctx->in_mbox), LV2_ESRCH) << "no such flag";
}

// Several words in a row through a whole group run: the PPU writes each word
// as soon as it has the event of the one before, as the title does; every
// event carries its own word and every reply reaches the SPU as a reply.
TEST_F(SpuPorts, WordsWrittenRightAfterEachEventAreAnsweredInOrder)
{
    constexpr uint32_t kWords = 200;
    const uint32_t g = create(1);
    const uint32_t tid = thread(g, 0, kEchoProgram, 0, kWords);
    const uint32_t q = queue();
    ASSERT_EQ(connect(tid, q, 1), 0);
    ASSERT_EQ(start(g), 0);
    // Polls, as a busy PPU thread does, to take an event the moment it is
    // there; gives up only when none comes at all (a word the SPU took for a
    // reply leaves both sides waiting).
    const auto take_event = [&] {
        for (uint32_t polls = 0; polls < 6000; ++polls) {
            poke_be32(kOut, 0);
            EXPECT_EQ(call(sys_event_queue_tryreceive, {q, kEvents, 1, kOut}), 0);
            if (peek_be32(kOut) == 1)
                return true;
            if (polls >= 1000)
                host_sleep_ms(1);
        }
        return false;
    };
    std::vector<uint64_t> want, got;
    quiet([&] {
        for (uint32_t i = 0; i < kWords; ++i) {
            const uint32_t word = 0x10 + i;
            EXPECT_EQ(call(sys_spu_thread_write_spu_mb_handler, {tid, word}), 0) << i;
            want.push_back((uint64_t(word + kEchoAdd) << 32) | i);
            if (!take_event())
                break;
            got.push_back((peek_be64(kEvents + 24) << 32) | (peek_be64(kEvents + 16) & 0xFFFFFFFF));
        }
        // A run thrown out of step still ends: words until it has.
        int32_t status = 0;
        while (got.size() != kWords && exit_status(tid, &status) == lv2_error(LV2_ESTAT)) {
            call(sys_spu_thread_write_spu_mb_handler, {tid, 0});
            call(sys_event_queue_tryreceive, {q, kEvents, 1, kOut});
            host_sleep_ms(1);
        }
        return 0;
    });
    const join_result j = join(g);
    EXPECT_EQ(j.rc, 0);
    EXPECT_EQ(got, want);
    int32_t status = -1;
    EXPECT_EQ(exit_status(tid, &status), 0);
    EXPECT_EQ(status, static_cast<int32_t>(kWords)) << "exchanges whose reply was the send's success";
}

} // namespace

namespace {

// SPU_MBOXTRACE: the first 64 deliveries of the outbound-mailbox hook say
// which queue they found and whether the thread exists.
TEST_F(SpuPorts, TheMailboxTraceShowsTheFirstDeliveriesAndTheirQueues)
{
    const struct {
        const char* value;
        size_t lines;
    } rows[] = {{nullptr, 0}, {"1", 64}};
    for (const auto& r : rows) {
        EnvGuard env{{"SPU_MBOXTRACE", r.value}};
        host_state_reset_floor(host_floor::firmware);   // the first-64 count starts again
        const uint32_t g2 = create(1);
        const uint32_t tid2 = thread(g2, 0, kUntranslated);
        const uint32_t q2 = queue();
        ASSERT_EQ(connect(tid2, q2, 0x01), 0);
        const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
            zarn_spu_out_mbox_deliver(g2, tid2, 1, 0x01000007);
            for (int i = 0; i < 70; ++i)
                zarn_spu_out_mbox_deliver(g2, 0x9999, 0, 0x05);
        });
        EXPECT_EQ(receive(q2).d1, 0x01000007u);
        size_t lines = 0;
        for (size_t at = text.err.find("[SPU->PPU] deliver? "); at != std::string::npos;
             at = text.err.find("[SPU->PPU] deliver? ", at + 1))
            ++lines;
        EXPECT_EQ(lines, r.lines) << (r.value ? r.value : "unset");
        if (r.lines) {
            char found[128];
            std::snprintf(found, sizeof found,
                          "[SPU->PPU] deliver? spu=0x%X intr=1 val=0x01000007 q=%u (thread found)\n", tid2, q2);
            EXPECT_NE(text.err.find(found), std::string::npos) << text.err.substr(0, 400);
            EXPECT_NE(text.err.find("[SPU->PPU] deliver? spu=0x9999 intr=0 val=0x00000005 q=0 (thread MISSING)\n"),
                      std::string::npos);
        }
    }
}

} // namespace
