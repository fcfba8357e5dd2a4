// SPU channels: the channel table, the queue rules, the decrementer on the fake
// clock, the event acknowledge, the lazy reservation check, the mailboxes'
// hooks and waits, and blocking reads woken by a producer or ended by a stop
// request.
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_recomp.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/spu/spu_test_context.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// Checks what a program sees when it reads, writes or counts a channel, and what the producer on
// the other side does to it. rd and wr go through the real channel calls and also watch the three
// unused words of the register, while many cases set context fields directly to reach a state
// quickly. Reads do not block by default; the blocking cases switch that on with
// g_spu_force_ch_block, run the program on a second thread and wait for its status to show the
// wait before they act. Time comes from a fake clock wherever a decrementer value is compared.
class SpuChannels : public RuntimeTest {};

// The register is filled with 0xDEAD first, so the check on words 1 to 3 proves the read cleared
// them. The value is in word 0.
uint32_t rd(spu_context* ctx, uint32_t ch)
{
    spu_reg r{{0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD}};
    spu_rdch(&r, ctx, ch);
    EXPECT_EQ(r.w[1] | r.w[2] | r.w[3], 0u) << "ch " << ch;
    return r.w[0];
}

// Words 1 to 3 are all ones, so a channel that took more than word 0 would store a visibly wrong
// value.
void wr(spu_context* ctx, uint32_t ch, uint32_t v)
{
    const spu_reg r{{v, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
    spu_wrch(ctx, ch, &r);
}

// A context whose every readable channel holds something.
void give_state(spu_context* ctx)
{
    // Channel 0 answers events that are both pending and in the mask: 0xC01 pending with mask
    // 0x403 reads as 0x401, and bit 0x800 stays hidden.
    wr(ctx, 1, 0x403);
    ctx->event_status.store(0x401 | 0x800);
    // One word for the first signal channel and two for the second, so their counts are 1 and 2
    // and the second reads its older word, 0x22.
    spu_ring_push(&ctx->snr[0], 0x11);
    spu_ring_push(&ctx->snr[1], 0x22);
    spu_ring_push(&ctx->snr[1], 0x33);
    // Starts the decrementer. It still reads 1000 later only because the caller's clock stands
    // still.
    wr(ctx, 7, 1000);
    // Channel 15 gives this back as 0x12344, without the two low bits.
    wr(ctx, 14, 0x12347);
    wr(ctx, 22, 0xF0);
    ctx->tag_status = 0x30;
    ctx->list_stall_status = 4;
    ctx->atomic_status = 2;
    // Channel 13 reads 1 from this 3, so bit 1 is not passed on.
    ctx->machine_status = 3;
    // One queued word fills channel 28 from the SPU's side, so its count drops from 1 to 0. The
    // push to out_intr_mbox does the same for channel 30.
    spu_ring_push(&ctx->out_mbox, 5);
    // One staged word and two in the ring make channel 29 count 3, and the staged 0x77 is read
    // first.
    ctx->in_staged[0] = 0x77;
    ctx->in_staged_count = 1;
    spu_ring_push(&ctx->in_mbox, 0x88);
    spu_ring_push(&ctx->in_mbox, 0x99);
    spu_ring_push(&ctx->out_intr_mbox, 6);
}

TEST_F(SpuChannels, TheChannelTableFreshAndWithState)
{
    // Keeps time still, so channel 8 reads exactly 0 when fresh and exactly 1000 with state.
    FakeClock clock;
    struct row {
        // The count is what can be done without waiting: words or events to read on a channel such
        // as 0, 3, 4 or 29, free places on 28 and 30, and 16 on the command channel 21. Channels
        // without such a state answer 1, the unassigned 64 and 127 among them.
        uint32_t ch;
        uint32_t fresh_count, fresh_read;
        uint32_t state_count, state_read;
    };
    // Counts are taken before the read, each on a context of its own.
    const row rows[] = {
        {0, 0, 0, 1, 0x401},  {1, 1, 0, 1, 0},        {2, 1, 0, 1, 0},     {3, 0, 0, 1, 0x11},
        {4, 0, 0, 2, 0x22},   {5, 1, 0, 1, 0},        {6, 1, 0, 1, 0},     {7, 1, 0, 1, 0},
        {8, 1, 0, 1, 1000},   {9, 1, 0, 1, 0},        {10, 1, 0, 1, 0},    {11, 1, 0, 1, 0x403},
        {12, 1, 0, 1, 0xF0},  {13, 1, 0, 1, 1},       {14, 1, 0, 1, 0},    {15, 1, 0, 1, 0x12344},
        {16, 1, 0, 1, 0},     {17, 1, 0, 1, 0},       {18, 1, 0, 1, 0},    {19, 1, 0, 1, 0},
        {20, 1, 0, 1, 0},     {21, 16, 0, 16, 0},     {22, 1, 0, 1, 0},    {23, 1, 0, 1, 0},
        {24, 1, 0, 1, 0x30},  {25, 0, 0, 1, 4},       {26, 1, 0, 1, 0},    {27, 1, 0, 1, 2},
        {28, 1, 0, 0, 0},     {29, 0, 0, 3, 0x77},    {30, 1, 0, 0, 0},    {31, 1, 0, 1, 0},
        {64, 1, 0, 1, 0},     {127, 1, 0, 1, 0},
    };
    for (const row& r : rows) {
        // Reading may use up what it returns, so each channel gets one untouched context and one
        // filled context.
        auto fresh = spu_test_context();
        EXPECT_EQ(spu_rchcnt(fresh.get(), r.ch), r.fresh_count) << "fresh count ch " << r.ch;
        EXPECT_EQ(rd(fresh.get(), r.ch), r.fresh_read) << "fresh read ch " << r.ch;
        auto full = spu_test_context();
        give_state(full.get());
        EXPECT_EQ(spu_rchcnt(full.get(), r.ch), r.state_count) << "count with state ch " << r.ch;
        EXPECT_EQ(rd(full.get(), r.ch), r.state_read) << "read with state ch " << r.ch;
    }
}

TEST_F(SpuChannels, WritesLandInTheirFieldsAndIgnoredOnesTouchNothing)
{
    auto ctx = spu_test_context();
    const uint32_t fields[][2] = {{16, 0x3FF80}, {17, 0x1}, {18, 0x10000}, {19, 0x4000}, {20, 0x25}};
    for (const auto& f : fields)
        wr(ctx.get(), f[0], f[1]);
    EXPECT_EQ(ctx->mfc_lsa, 0x3FF80u);
    EXPECT_EQ(ctx->mfc_eah, 0x1u);
    EXPECT_EQ(ctx->mfc_eal, 0x10000u);
    EXPECT_EQ(ctx->mfc_size, 0x4000u);
    // 0x25 & 0x1F = 0x05.
    EXPECT_EQ(ctx->mfc_tag, 0x5u);   // the tag field is 5 bits
    auto before = spu_test_context();
    std::memcpy(before->ls, ctx->ls, 16);
    // Channels on which a write has no effect. All ones would show in whichever field it reached.
    for (uint32_t ch : {0u, 3u, 4u, 5u, 6u, 8u, 10u, 11u, 13u, 15u, 29u, 31u, 64u, 127u})
        wr(ctx.get(), ch, 0xFFFFFFFF);
    EXPECT_EQ(ctx->event_status.load(), 0u);
    EXPECT_EQ(ctx->event_mask, 0u);
    EXPECT_EQ(ctx->in_mbox.count.load() + ctx->snr[0].count.load() + ctx->snr[1].count.load(), 0u);
    // Still 0, so the write to channel 8 did not start the decrementer.
    EXPECT_EQ(ctx->dec_base_ns, 0u);
}

TEST_F(SpuChannels, RingsKeepSixtyFourAndRepeatTheLastValueWhenEmpty)
{
    auto ctx = spu_test_context();
    spu_channel_ring* in = &ctx->in_mbox;
    // An empty ring answers the last value read: 0 on a fresh context.
    EXPECT_EQ(spu_rchcnt(ctx.get(), 29), 0u);
    EXPECT_EQ(rd(ctx.get(), 29), 0u);
    EXPECT_EQ(spu_rchcnt(ctx.get(), 29), 0u);
    // The 65th push is refused and returns false; the 64 words already queued are kept.
    for (uint32_t i = 1; i <= 65; ++i)
        EXPECT_EQ(spu_ring_push(in, i), i <= 64) << i;
    EXPECT_EQ(spu_rchcnt(ctx.get(), 29), 64u);
    // Words come out in the order they were pushed, 1 to 64, so the refused push displaced none of
    // them.
    for (uint32_t i = 1; i <= 64; ++i)
        ASSERT_EQ(rd(ctx.get(), 29), i);
    EXPECT_EQ(spu_rchcnt(ctx.get(), 29), 0u);
    // Reading an empty ring repeats the last word, 64, and leaves the count at 0 instead of going
    // below it.
    EXPECT_EQ(rd(ctx.get(), 29), 64u);
    EXPECT_EQ(rd(ctx.get(), 29), 64u);
    EXPECT_EQ(spu_rchcnt(ctx.get(), 29), 0u);
    // Round the slot array: the head wraps at 64.
    for (uint32_t i = 100; i < 130; ++i) {
        spu_ring_push(in, i);
        ASSERT_EQ(spu_channel_read(in), i);
    }
    // OR mode merges into the oldest queued value and pushes on an empty ring.
    spu_snr_write(ctx.get(), 1, 0x1, true);
    // The second OR finds 0x1 still queued and turns it into 0x5, so the count stays 1.
    spu_snr_write(ctx.get(), 1, 0x4, true);
    // Without OR mode each write takes its own slot. Signal number 2 is snr[1], read on channel 4.
    spu_snr_write(ctx.get(), 2, 0x8, false);
    spu_snr_write(ctx.get(), 2, 0x10, false);
    EXPECT_EQ(spu_rchcnt(ctx.get(), 3), 1u);
    EXPECT_EQ(rd(ctx.get(), 3), 0x5u);
    EXPECT_EQ(spu_rchcnt(ctx.get(), 4), 2u);
    EXPECT_EQ(rd(ctx.get(), 4), 0x8u);
    EXPECT_EQ(rd(ctx.get(), 4), 0x10u);
}

TEST_F(SpuChannels, StagedInboundWordsComeFirst)
{
    auto ctx = spu_test_context();
    // Written to the ring first and still read last: the two staged words go ahead of it.
    spu_in_mbox_write(ctx.get(), 0xA);
    ctx->in_staged[0] = 1;
    ctx->in_staged[1] = 2;
    ctx->in_staged_count = 2;
    // The count adds both places, two staged and one in the ring.
    EXPECT_EQ(spu_rchcnt(ctx.get(), 29), 3u);
    EXPECT_EQ(rd(ctx.get(), 29), 1u);
    EXPECT_EQ(rd(ctx.get(), 29), 2u);
    EXPECT_EQ(spu_rchcnt(ctx.get(), 29), 1u);
    EXPECT_EQ(rd(ctx.get(), 29), 0xAu);
    EXPECT_EQ(spu_rchcnt(ctx.get(), 29), 0u);
}

TEST_F(SpuChannels, TheDecrementerCountsDownOnTheFakeClockAndWraps)
{
    FakeClock clock;
    auto ctx = spu_test_context();
    // A read before any write starts it at 0 now.
    EXPECT_EQ(rd(ctx.get(), 8), 0u);
    clock.advance_ms(1);
    // The decrementer runs at 79,800,000 ticks a second, so one millisecond takes 79,800 off.
    // Starting from 0 the result wraps below zero as an unsigned number.
    EXPECT_EQ(rd(ctx.get(), 8), 0u - 79800u);
    wr(ctx.get(), 7, 1000);
    EXPECT_EQ(rd(ctx.get(), 8), 1000u);
    clock.advance_ms(1);
    EXPECT_EQ(rd(ctx.get(), 8), 1000u - 79800u);
    wr(ctx.get(), 7, 0xFFFFFFFF);
    clock.advance(1000000000ull * 53);
    // 53 seconds are 4,229,400,000 ticks, which still fits in 32 bits and leaves 65,567,295 to go.
    EXPECT_EQ(rd(ctx.get(), 8), 0xFFFFFFFFu - 53u * 79800000u);
    clock.advance(1000000000ull * 1 + 500000000ull);   // 54.5 s: past 0
    // 54.5 seconds are 4,349,100,000 ticks, more than 32 bits hold, so the sum is done in 64 bits
    // and then cut. The counter has passed zero by 54,132,705.
    EXPECT_EQ(rd(ctx.get(), 8), static_cast<uint32_t>(0xFFFFFFFFull - 54ull * 79800000ull - 39900000ull));
    // A counter that stopped at 0 would fail here; a wrapped one stands just below 2^32.
    EXPECT_GT(rd(ctx.get(), 8), 0xF0000000u);
}

TEST_F(SpuChannels, AcknowledgeKeepsAPendingListStall)
{
    auto ctx = spu_test_context();
    wr(ctx.get(), 1, 0x3);
    ctx->event_status.store(0x3);
    // A stall on tag 5 that the program has not read yet. While it is there, event bit 0x2 has to
    // survive an acknowledge.
    ctx->list_stall_status = 1u << 5;
    wr(ctx.get(), 2, 0x3);
    // The acknowledge named both bits, but only 0x1 went away.
    EXPECT_EQ(ctx->event_status.load(), 0x2u);
    EXPECT_EQ(spu_rchcnt(ctx.get(), 25), 1u);
    // Reading channel 25 returns the stalled tags, here 0x20, and clears them. After that the
    // acknowledge of 0x2 takes effect.
    EXPECT_EQ(rd(ctx.get(), 25), 1u << 5);
    EXPECT_EQ(spu_rchcnt(ctx.get(), 25), 0u);
    wr(ctx.get(), 2, 0x2);
    EXPECT_EQ(ctx->event_status.load(), 0u);
}

// For the lazy check, which needs a real line of guest memory to compare with the reserved bytes.
class SpuChannelsGuest : public GuestMemoryTest {};

TEST_F(SpuChannelsGuest, AStoreOutsideTheProtocolIsFoundByTheLazyCheck)
{
    const uint32_t line = 0x10080;
    poke_be32(line + 0x40, 7);
    // Three ways to ask about channel 0. Each has to run the comparison itself, because a program
    // may poll with any one of them.
    struct row {
        const char* how;
        uint32_t (*look)(spu_context*);
    };
    const row rows[] = {
        {"read", [](spu_context* c) { return rd(c, 0); }},
        {"count", [](spu_context* c) { return spu_rchcnt(c, 0); }},
        {"ready", [](spu_context* c) { return static_cast<uint32_t>(spu_ch_ready(c, 0)); }},
    };
    for (const row& r : rows) {
        // Undoes the 9 left by the row before, and must come before the copy into resv_data.
        poke_be32(line + 0x7C, 0);
        auto ctx = spu_test_context();
        // The reservation is set up by hand, without registering the context as a holder, so the
        // loss can only be found by comparing bytes.
        std::memcpy(ctx->resv_data, vm_base + line, 128);
        ctx->resv_ea.store(line);
        ctx->resv_valid.store(1);
        wr(ctx.get(), 1, SPU_EVENT_RESV_LOST);
        EXPECT_EQ(r.look(ctx.get()), 0u) << r.how << ": the line is unchanged";
        EXPECT_EQ(ctx->resv_valid.load(), 1u) << r.how;
        poke_be32(line + 0x7C, 9);   // no lock line, no notification
        // The three answers differ in value, an event mask, a count or a flag, so the test only
        // asks for nonzero.
        EXPECT_NE(r.look(ctx.get()), 0u) << r.how;
        EXPECT_EQ(ctx->resv_valid.load(), 0u) << r.how;
        EXPECT_EQ(ctx->event_status.load(), SPU_EVENT_RESV_LOST) << r.how;
    }
    // Without 0x400 in the mask the reservation is left alone.
    auto quiet = spu_test_context();
    quiet->resv_ea.store(line);
    quiet->resv_valid.store(1);
    // This context's resv_data was not filled from the line, which holds 7 and 9 by now. A
    // comparison would find a difference, so a reservation that stays valid shows none was made.
    wr(quiet.get(), 1, 0x1);
    EXPECT_EQ(spu_rchcnt(quiet.get(), 0), 0u);
    EXPECT_EQ(quiet->resv_valid.load(), 1u);
}

TEST_F(SpuChannels, OutboundInterruptWordsGoToTheHooks)
{
    static std::vector<uint32_t> s_events, s_mbox;
    s_events.clear();
    s_mbox.clear();
    const spu_channel_hooks_off off;
    auto ctx = spu_test_context();
    ctx->group_id = 0x1000;
    ctx->thread_id = 0x2001;
    // Without hooks the word is queued.
    wr(ctx.get(), 30, 0x10);
    EXPECT_EQ(ctx->out_intr_mbox.count.load(), 1u);
    // Nonzero means the event hook has consumed the word. Here that is any value from 0x80 up.
    g_spu_user_event_hook = [](spu_context*, uint32_t v) {
        s_events.push_back(v);
        return v >= 0x80 ? 1 : 0;
    };
    g_spu_out_mbox_hook = [](uint32_t grp, uint32_t spu, uint32_t intr, uint32_t v) {
        // The hook gets the group and thread ids of the writing context, and intr is 1 for this
        // mailbox.
        EXPECT_EQ(grp, 0x1000u);
        EXPECT_EQ(spu, 0x2001u);
        EXPECT_EQ(intr, 1u);
        s_mbox.push_back(v);
    };
    wr(ctx.get(), 30, 0x80);   // consumed: neither queued nor passed on
    wr(ctx.get(), 30, 0x20);
    EXPECT_EQ(s_events, (std::vector<uint32_t>{0x80, 0x20}));
    EXPECT_EQ(s_mbox, (std::vector<uint32_t>{0x20}));
    // The words 0x10 and 0x20; the consumed 0x80 took no slot.
    EXPECT_EQ(ctx->out_intr_mbox.count.load(), 2u);
    // A full mailbox drops the word but the hook still hears of it.
    for (int i = 0; i < 70; ++i)
        wr(ctx.get(), 30, 0x30);
    // Two words were queued, so 62 of the 70 fit and 8 are dropped. The hook heard all 70 and the
    // earlier 0x20, which makes 71.
    EXPECT_EQ(ctx->out_intr_mbox.count.load(), 64u);
    EXPECT_EQ(s_mbox.size(), 71u);
}

TEST_F(SpuChannels, OnlyARawSpuWaitsForItsOutboundMailboxToEmpty)
{
    auto thread_ctx = spu_test_context();
    wr(thread_ctx.get(), 28, 1);
    wr(thread_ctx.get(), 28, 2);   // its own local store: no wait
    EXPECT_EQ(thread_ctx->out_mbox.count.load(), 2u);

    auto raw = spu_test_context();
    std::vector<uint8_t> window(SPU_LS_SIZE);
    // Local store outside the context is what makes it count as a raw SPU here. The window has to
    // outlive the thread, which is joined before the test ends.
    raw->ls_ptr = window.data();
    wr(raw.get(), 28, 1);
    std::atomic<int> second_done{0};
    // On a thread of its own, because this write blocks until the mailbox is read.
    std::thread spu([&] {
        wr(raw.get(), 28, 2);
        second_done.store(1);
    });
    // The second word waits until the PPU side has read the first.
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    // The yields give the thread time to reach its wait. If it is slow to start, the two checks
    // still hold.
    EXPECT_EQ(second_done.load(), 0);
    EXPECT_EQ(raw->out_mbox.count.load(), 1u);
    // Emptying the mailbox lets the second write go on, so this must come before the join.
    EXPECT_EQ(spu_channel_read(&raw->out_mbox), 1u);
    spu.join();
    EXPECT_EQ(raw->out_mbox.count.load(), 1u);
    EXPECT_EQ(spu_channel_read(&raw->out_mbox), 2u);
}

// A translated program that reads its inbound mailbox into r3.
void read_in_mbox(spu_context* ctx)
{
    // Reads into a local first. When a stop request ends the wait, control does not come back here
    // and r3 keeps its old value.
    spu_reg v;
    spu_rdch(&v, ctx, 29);
    ctx->gpr[3] = v;
}

void read_events(spu_context* ctx)
{
    // Waits until an event that is also in event_mask is pending.
    spu_reg v;
    spu_rdch(&v, ctx, 0);
    ctx->gpr[3] = v;
}

void wait_for_status(spu_context* ctx, uint32_t status)
{
    // Spins without a time limit, so it suits only a status the other thread will reach and then
    // stay in until the caller acts.
    while (ctx->status.load() != status)
        std::this_thread::yield();
}

TEST_F(SpuChannels, BlockingReadsAreWokenByTheirProducer)
{
    // Contexts made by the test helper answer an empty read at once; this flag makes them wait.
    g_spu_force_ch_block.store(1);
    struct row {
        const char* what;
        spu_fn program;
        void (*produce)(spu_context*);
        uint32_t want;
    };
    const row rows[] = {
        {"inbound mailbox", read_in_mbox, [](spu_context* c) { spu_in_mbox_write(c, 0x1234); }, 0x1234},
        {"event", read_events,
         [](spu_context* c) {
             // The event is set before the wake, so the woken reader finds it when it looks again.
             c->event_status.fetch_or(SPU_EVENT_TAG_UPDATE);
             spu_ch_wake(c);
         },
         SPU_EVENT_TAG_UPDATE},
    };
    for (const row& r : rows) {
        auto ctx = spu_test_context();
        ctx->event_mask = SPU_EVENT_TAG_UPDATE;
        // Neither 0 nor 1, the two results spu_run_with_halt gives in these tests.
        uint32_t halted = 9;
        std::thread spu([&] { halted = spu_run_with_halt(r.program, ctx.get()); });
        // Producing only after the wait has begun makes sure the wake is tested, and not a read
        // that finds its word already there.
        wait_for_status(ctx.get(), SPU_STATUS_CHANNEL_WAIT);
        r.produce(ctx.get());
        spu.join();
        EXPECT_EQ(halted, 0u) << r.what;
        EXPECT_EQ(ctx->gpr[3].w[0], r.want) << r.what;
        EXPECT_EQ(ctx->status.load(), SPU_STATUS_RUNNING) << r.what;
    }
}

TEST_F(SpuChannels, AStopRequestEndsABlockingRead)
{
    g_spu_force_ch_block.store(1);
    auto ctx = spu_test_context();
    ctx->gpr[3].w[0] = 0x5A5A;
    uint32_t halted = 9;
    std::thread spu([&] { halted = spu_run_with_halt(read_in_mbox, ctx.get()); });
    wait_for_status(ctx.get(), SPU_STATUS_CHANNEL_WAIT);
    // The request is stored before the wake, or the reader could wake, see nothing new and wait
    // again.
    ctx->stop_request.store(1);
    spu_ch_wake(ctx.get());
    spu.join();
    // 1 says the program was halted inside the read; a program that returns normally gives 0.
    EXPECT_EQ(halted, 1u);
    EXPECT_EQ(ctx->status.load(), SPU_STATUS_IDLE);
    EXPECT_EQ(ctx->gpr[3].w[0], 0x5A5Au);   // the read was abandoned
}

TEST_F(SpuChannels, NonBlockingReadsNeverWait)
{
    auto ctx = spu_test_context();
    // An event is enabled but none is pending, the state in which channel 0 would block if waiting
    // were on.
    ctx->event_mask = 0x1;
    // On this thread: a wait would never end.
    EXPECT_EQ(rd(ctx.get(), 29), 0u);
    EXPECT_EQ(rd(ctx.get(), 3), 0u);
    EXPECT_EQ(rd(ctx.get(), 0), 0u);
    EXPECT_EQ(ctx->status.load(), SPU_STATUS_RUNNING);
}

TEST_F(SpuChannels, TheChannelHistogramCountsEveryChannelNumber)
{
    EnvGuard env{{"SPU_CHHIST", "4"}};
    auto ctx = spu_test_context();
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Four counts reach the interval of 4 set in the environment, and the report comes out in
        // ascending channel order with the two calls on 127 added up.
        for (uint32_t ch : {127u, 127u, 64u, 31u})
            spu_rchcnt(ctx.get(), ch);
    });
    EXPECT_NE(text.err.find("[chc] 4 rchcnt: ch31=1 ch64=1 ch127=2\n"), std::string::npos) << text.err;
}

} // namespace
