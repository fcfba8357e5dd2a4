// Lock-line coherence of SPU reservations: marking, the holder list, the fast
// reservation, the notification and its order, watches, unregistering,
// forgetting a range and the owner's release guard.
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/spu/spu_reservation.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_hooks.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/spu/spu_test_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Checks how a store to guest memory reaches the SPU contexts that have reserved the line. reserve
// marks the line and puts the context on the holder list; a later vm_write to a marked line then
// notifies, which breaks PPU reservations, runs the watches and finally clears each matching
// holder's resv_valid and raises its lost event. The marks, the holder list, the watch list and
// the counters are global, so the cases take their contexts off the list before the memory goes
// where they grow or split it. Adding and removing a watch is done under the lock line.
class SpuCoherence : public GuestMemoryTest {};

constexpr uint32_t kLine = 0x20080;

// GETLLAR's slow road: under the lock line, mark, register and reserve.
void reserve(spu_context* ctx, uint32_t line)
{
    // The lock line covers all the steps, and valid is set last, so whoever sees it set also finds
    // the mark, the list entry and the address in place. resv_data is not filled here.
    spu_lockline_lock();
    spu_coh_reserve(ctx, line);
    ctx->resv_ea.store(line);
    ctx->resv_valid.store(1);
    spu_lockline_unlock();
}

bool holds(const spu_context* ctx)
{
    return ctx->resv_valid.load() != 0;
}

TEST_F(SpuCoherence, NothingIsMarkedBeforeTheFirstReservation)
{
    // The mark table does not exist until it is first needed, so the query has to answer 0 without
    // it, up to the last address.
    EXPECT_EQ(g_spu_coh_bits.load(), nullptr);
    for (uint32_t ea : {0u, kLine, 0x7FFFFFFFu, 0xFFFFFFFFu})
        EXPECT_EQ(spu_coh_is_reserved(ea), 0) << std::hex << ea;
    // Notifications are compared before and after, as the counter runs on. A store to an unmarked
    // line must not add to it.
    const uint64_t notes = spu_coh_notifications();
    vm_rt::vm_write32(kLine, 1);
    EXPECT_EQ(spu_coh_notifications(), notes);
}

TEST_F(SpuCoherence, AStoreIntoAReservedLineTakesEveryHoldersReservation)
{
    auto a = spu_test_context();
    auto b = spu_test_context();
    auto other_line = spu_test_context();
    reserve(a.get(), kLine);
    reserve(b.get(), kLine);
    reserve(other_line.get(), kLine + 0x80);
    EXPECT_EQ(spu_coh_holder_count(), 3u);
    struct row {
        const char* what;
        void (*store)();
        bool notifies;
    };
    // The line before ends at 0x2007F, one byte below kLine. It is the row that catches an error
    // in rounding the store address.
    const row rows[] = {
        {"first byte", [] { vm_rt::vm_write8(kLine, 1); }, true},
        {"last byte", [] { vm_rt::vm_write8(kLine + 0x7F, 1); }, true},
        {"word", [] { vm_rt::vm_write32(kLine + 0x40, 2); }, true},
        {"line before", [] { vm_rt::vm_write8(kLine - 1, 1); }, false},
    };
    for (const row& r : rows) {
        // Both contexts are still registered and the line is still marked, so setting the fields
        // again is enough to re-arm them for the next row.
        for (spu_context* c : {a.get(), b.get()}) {
            c->resv_ea.store(kLine);
            c->resv_valid.store(1);
            c->event_status.store(0);
        }
        const uint64_t notes = spu_coh_notifications();
        r.store();
        // One notification per store, however many holders the line has.
        EXPECT_EQ(spu_coh_notifications() - notes, r.notifies ? 1u : 0u) << r.what;
        for (spu_context* c : {a.get(), b.get()}) {
            EXPECT_EQ(holds(c), !r.notifies) << r.what;
            EXPECT_EQ(c->event_status.load(), r.notifies ? SPU_EVENT_RESV_LOST : 0u) << r.what;
        }
        EXPECT_TRUE(holds(other_line.get())) << r.what;
        EXPECT_EQ(g_lockline.load(), 0) << r.what;
    }
    // The next line is marked (other_line holds it): its store notifies and takes it.
    vm_rt::vm_write32(kLine + 0x80, 3);
    EXPECT_FALSE(holds(other_line.get()));
    // Losses count reservations and not stores: three notifying rows with two holders each, and
    // the one on the next line, make 7.
    EXPECT_EQ(spu_coh_losses(), 3u * 2u + 1u);
}

TEST_F(SpuCoherence, TheWriterSparedIsTheOneWhoseStoreItIs)
{
    auto a = spu_test_context();
    auto b = spu_test_context();
    reserve(a.get(), kLine);
    reserve(b.get(), kLine);
    spu_lockline_lock();
    // Called with the lock line held. The context passed in keeps its reservation and gets no
    // event; the other holder of the line is treated as after any other store.
    EXPECT_EQ(spu_coh_notify_write_except(kLine + 8, a.get()), 1);
    spu_lockline_unlock();
    EXPECT_TRUE(holds(a.get()));
    EXPECT_FALSE(holds(b.get()));
    EXPECT_EQ(b->event_status.load(), SPU_EVENT_RESV_LOST);
    EXPECT_EQ(a->event_status.load(), 0u);
}

// What the notification did, in order.
std::vector<std::string> s_order;
// A global because the watch callback is a captureless lambda and has to look at the holder while
// it runs.
spu_context* s_watched_holder = nullptr;

TEST_F(SpuCoherence, TheNotificationBreaksPpuReservationsThenRunsWatchesThenTakesHolders)
{
    s_order.clear();
    // The hook table is global, so it is saved here and put back right after the store.
    const vm_upper_hooks saved = g_vm_hooks;
    g_vm_hooks.resv_break_line = [](uint32_t ea) { s_order.push_back("ppu " + std::to_string(ea)); };
    auto ctx = spu_test_context();
    s_watched_holder = ctx.get();
    reserve(ctx.get(), kLine);
    spu_coh_watch w{};
    spu_lockline_lock();
    spu_coh_watch_add(&w, kLine + 0x10, [](void*) {
        // Records whether the holder still had its reservation at that moment, which is how the
        // order of watches and holders becomes visible.
        s_order.push_back(s_watched_holder->resv_valid.load() ? "watch, holder still valid" : "watch, holder taken");
    }, nullptr);
    spu_lockline_unlock();
    vm_rt::vm_write32(kLine + 4, 1);
    g_vm_hooks = saved;
    // The PPU hook receives the address of the store, kLine + 4, and not the start of the line.
    EXPECT_EQ(s_order, (std::vector<std::string>{"ppu " + std::to_string(kLine + 4), "watch, holder still valid"}));
    EXPECT_FALSE(holds(ctx.get()));
    spu_lockline_lock();
    // The list links the caller's own struct, so w must be taken out before it goes out of scope.
    spu_coh_watch_remove(&w);
    spu_lockline_unlock();
}

TEST_F(SpuCoherence, AWatchRunsOnEveryNotifiedStoreUntilItIsRemoved)
{
    int seen = 0;
    spu_coh_watch w{};
    spu_lockline_lock();
    EXPECT_EQ(spu_coh_watch_add(&w, kLine + 0x33, [](void* n) { ++*static_cast<int*>(n); }, &seen), &w);
    spu_lockline_unlock();
    // An address inside the line is rounded down, 0x200B3 to 0x20080.
    EXPECT_EQ(w.line, kLine);
    // The watch alone marks the line. Without the mark, stores would not notify and the callback
    // would not run.
    EXPECT_TRUE(spu_coh_is_reserved(kLine));
    vm_rt::vm_write8(kLine + 0x7F, 1);
    vm_rt::vm_write32(kLine, 1);
    vm_rt::vm_write32(kLine + 0x80, 1);   // another line
    // Two of the three stores fall in the line, at its last byte and its first word.
    EXPECT_EQ(seen, 2);
    spu_lockline_lock();
    spu_coh_watch_remove(&w);
    spu_coh_watch_remove(&w);   // twice: nothing linked
    spu_lockline_unlock();
    EXPECT_EQ(w.next, nullptr);
    vm_rt::vm_write8(kLine, 2);
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(spu_coh_is_reserved(kLine)) << "the line stays marked";
}

TEST_F(SpuCoherence, TheFastReservationNeedsARegisteredHolderAndAMarkedLine)
{
    auto ctx = spu_test_context();
    EXPECT_EQ(spu_coh_reserve_fast(nullptr, kLine), 0);
    // An unregistered context would not be found by a notification, so it has to take the slow
    // road first.
    EXPECT_EQ(spu_coh_reserve_fast(ctx.get(), kLine), 0) << "not registered";
    reserve(ctx.get(), kLine);
    // On an unmarked line a store would not notify, so the fast road refuses even a registered
    // holder.
    EXPECT_EQ(spu_coh_reserve_fast(ctx.get(), kLine + 0x100), 0) << "line not marked";
    EXPECT_EQ(ctx->resv_ea.load(), kLine) << "a refused fast reservation changes nothing";
    ctx->resv_valid.store(0);
    EXPECT_EQ(spu_coh_reserve_fast(ctx.get(), kLine + 0x7F), 1);
    EXPECT_EQ(ctx->resv_ea.load(), kLine);
    EXPECT_TRUE(holds(ctx.get()));
    // A fast reservation is lost to a store just like one made on the slow road.
    vm_rt::vm_write8(kLine, 1);
    EXPECT_FALSE(holds(ctx.get()));
}

TEST_F(SpuCoherence, HoldersGrowPastTheFirstSixtyFour)
{
    std::vector<std::unique_ptr<spu_context>> ctxs;
    // 130 goes past 64 and past 128, so one store must reach holders added well after the first
    // block.
    for (int i = 0; i < 130; ++i) {
        ctxs.push_back(spu_test_context());
        reserve(ctxs.back().get(), kLine);
    }
    reserve(ctxs[0].get(), kLine);   // registered once only
    EXPECT_EQ(spu_coh_holder_count(), 130u);
    vm_rt::vm_write32(kLine, 1);
    for (const auto& c : ctxs)
        ASSERT_FALSE(holds(c.get()));
    // The list keeps pointers, so each context is unregistered before ctxs frees it.
    for (const auto& c : ctxs)
        spu_coh_unregister(c.get());
    EXPECT_EQ(spu_coh_holder_count(), 0u);
}

TEST_F(SpuCoherence, UnregisteringAContextNotInTheListOnlyClearsItsFlag)
{
    auto in = spu_test_context();
    auto out = spu_test_context();
    reserve(in.get(), kLine);
    // The flag is set by hand to contradict the list. Unregistering has to clear it without
    // removing the real holder, whose entry is still counted below.
    out->coh_registered = 1;
    spu_coh_unregister(out.get());
    spu_coh_unregister(nullptr);
    EXPECT_EQ(out->coh_registered, 0u);
    EXPECT_EQ(spu_coh_holder_count(), 1u);
    spu_coh_unregister(in.get());
    EXPECT_EQ(in->coh_registered, 0u);
    EXPECT_EQ(spu_coh_holder_count(), 0u);
}

TEST_F(SpuCoherence, ForgettingARangeDropsOnlyTheContextsInsideIt)
{
    // Five contexts side by side; the middle three lie in the range.
    const size_t n = 5;
    // One array, so that an address range can cover some contexts and not others. The entries do
    // not come from the test helper, so ls_ptr is set by hand.
    std::unique_ptr<spu_context[]> block(new spu_context[n]());
    for (size_t i = 0; i < n; ++i) {
        block[i].ls_ptr = block[i].ls;
        reserve(&block[i], kLine);
    }
    // The end of the range is exclusive: entries 1, 2 and 3 are dropped and entry 4 stays.
    const log_capture_text text =
        log_capture_run(LOG_CAPTURE_ERR, [&] { spu_coh_forget_range(&block[1], &block[4]); });
    EXPECT_EQ(spu_coh_holder_count(), 2u);
    size_t leaks = 0;
    for (size_t at = text.err.find("leaked ctx"); at != std::string::npos; at = text.err.find("leaked ctx", at + 1))
        ++leaks;
    // One message for each context dropped while still registered.
    EXPECT_EQ(leaks, 3u) << text.err;
    vm_rt::vm_write32(kLine, 1);
    EXPECT_FALSE(holds(&block[0]));
    EXPECT_FALSE(holds(&block[4]));
    // Its resv_valid stays set because forgetting only removes the list entry and the store no
    // longer reaches it.
    EXPECT_TRUE(holds(&block[2])) << "forgotten: no longer notified";
    spu_coh_unregister(&block[0]);
    spu_coh_unregister(&block[4]);
}

// An owner whose run ends by an exception still gives its context back.
void own_and_throw(spu_context* ctx)
{
    // Created before the reservation, so its destructor runs when the exception leaves the
    // function and takes the context off the list.
    spu_context_release_guard release(ctx);
    reserve(ctx, kLine);
    throw std::runtime_error("the owner's run ended");
}

TEST_F(SpuCoherence, TheOwnersGuardReleasesAlsoWhenUnwinding)
{
    auto ctx = spu_test_context();
    EXPECT_THROW(own_and_throw(ctx.get()), std::runtime_error);
    EXPECT_EQ(spu_coh_holder_count(), 0u);
    EXPECT_EQ(ctx->coh_registered, 0u);
    {
        // The same context again, after its first release: it can be registered anew and is
        // released at the end of the block.
        spu_context_release_guard release(ctx.get());
        reserve(ctx.get(), kLine);
        EXPECT_EQ(spu_coh_holder_count(), 1u);
    }
    EXPECT_EQ(spu_coh_holder_count(), 0u);
}

TEST_F(SpuCoherence, ALossWakesABlockingEventRead)
{
    g_spu_force_ch_block.store(1);
    auto ctx = spu_test_context();
    // Channel 0 compares the line with resv_data once the lost event is in the mask. Equal bytes
    // keep that check quiet, so the read really waits and is ended by the store.
    std::memcpy(ctx->resv_data, vm_base + kLine, 128);
    reserve(ctx.get(), kLine);
    ctx->event_mask = SPU_EVENT_RESV_LOST;
    spu_reg got{};
    std::thread spu([&] { spu_rdch(&got, ctx.get(), 0); });
    // The store must come after the wait has begun, or the event would be pending before the read
    // and no wake would be tested.
    while (ctx->status.load() != SPU_STATUS_CHANNEL_WAIT)
        std::this_thread::yield();
    vm_rt::vm_write32(kLine + 0x20, 5);
    spu.join();
    EXPECT_EQ(got.w[0], SPU_EVENT_RESV_LOST);
}

} // namespace
