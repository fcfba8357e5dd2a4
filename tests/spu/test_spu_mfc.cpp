// The MFC command engine through the channels: single transfers and their
// checks, DMA lists with stall and resume, SDCRZ, PUTs against reservations,
// the repeat guard on the fake clock, engine records and the list bound.
#include "runtime/lv2/sysprx/sysprx_spu_image.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_mfc.h"
#include "runtime/spu/spu_mfc_internal.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/spu/spu_reservation.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/spu/spu_test_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class SpuMfc : public GuestMemoryTest {
protected:
    void TearDown() override
    {
        g_spu_put_hook = nullptr;
        g_spu_image_src_ea.store(0);
        GuestMemoryTest::TearDown();
    }
};

void wr(spu_context* ctx, uint32_t ch, uint32_t v)
{
    const spu_reg r{{v, 0, 0, 0}};
    spu_wrch(ctx, ch, &r);
}

uint32_t rd(spu_context* ctx, uint32_t ch)
{
    spu_reg r{};
    spu_rdch(&r, ctx, ch);
    return r.w[0];
}

void command(spu_context* ctx, uint32_t cmd, uint32_t lsa, uint64_t ea, uint32_t size, uint32_t tag = 1)
{
    wr(ctx, 16, lsa);
    wr(ctx, 17, static_cast<uint32_t>(ea >> 32));
    wr(ctx, 18, static_cast<uint32_t>(ea));
    wr(ctx, 19, size);
    wr(ctx, 20, tag);
    wr(ctx, 21, cmd);
}

// The tag group's completion as the program asks for it (mask, update, status).
bool tag_done(spu_context* ctx, uint32_t tag)
{
    wr(ctx, 22, 1u << tag);
    wr(ctx, 23, 2);
    return rd(ctx, 24) == (1u << tag);
}

void fill(uint8_t* p, uint32_t n, uint8_t seed)
{
    for (uint32_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(seed + i * 7);
}

TEST_F(SpuMfc, SingleTransfersAndTheirChecks)
{
    struct row {
        const char* what;
        uint32_t cmd, lsa, ea, size;
        bool moved;
    };
    const row rows[] = {
        {"GET 16", 0x40, 0x100, 0x10010, 16, true},
        {"GET, low bits differ", 0x40, 0x108, 0x10010, 16, false},
        {"GET 3 bytes", 0x40, 0x103, 0x20003, 3, true},
        {"GET 17 bytes", 0x40, 0x100, 0x20000, 17, false},
        {"GET 0 bytes", 0x40, 0x100, 0x20000, 0, false},
        {"GET 16 KiB", 0x40, 0x1000, 0x30000, 16384, true},
        {"GET 16 KiB + 16", 0x40, 0x1000, 0x30000, 16400, false},
        {"GET from low memory", 0x40, 0x200, 0x8000, 32, true},
        {"GET past the local store", 0x40, 0x3FFF0, 0x10000, 32, false},
        {"GET, fence bits ignored", 0x43, 0x300, 0x10030, 16, true},
        {"PUT 128", 0x20, 0x400, 0x40000, 128, true},
        {"PUT into low memory", 0x20, 0x400, 0x8000, 16, false},
        {"PUT 3 bytes", 0x20, 0x405, 0x40105, 3, true},
        {"neither GET nor PUT", 0x10, 0x400, 0x40200, 16, false},
    };
    for (const row& r : rows) {
        auto ctx = spu_test_context();
        fill(ctx->ls, SPU_LS_SIZE, 0x11);
        fill(vm_base + r.ea, r.size + 16, 0x55);
        const bool get = (r.cmd & 0x40) != 0;
        // One spare byte, so a 0-byte row copies into real storage.
        std::vector<uint8_t> want(r.size + 1);
        std::memcpy(want.data(), get ? vm_base + r.ea : ctx->ls + r.lsa, r.size);
        std::vector<uint8_t> before(r.size + 1);
        std::memcpy(before.data(), get ? ctx->ls + (r.lsa & 0x3FFFF) : vm_base + r.ea, r.size);
        command(ctx.get(), r.cmd, r.lsa, r.ea, r.size, 3);
        const uint8_t* dst = get ? ctx->ls + (r.lsa & 0x3FFFF) : vm_base + r.ea;
        if (r.size != 0 && (r.lsa & 0x3FFFF) + r.size <= SPU_LS_SIZE) {
            EXPECT_EQ(std::memcmp(dst, r.moved ? want.data() : before.data(), r.size), 0) << r.what;
        }
        EXPECT_TRUE(tag_done(ctx.get(), 3)) << r.what << ": every single transfer completes its group";
    }
}

TEST_F(SpuMfc, AListStallsAtItsFlagAndResumesOnTheAcknowledge)
{
    auto ctx = spu_test_context();
    wr(ctx.get(), 1, SPU_EVENT_LIST_STALL);
    // Four GET elements of 32 bytes from four guest blocks; the second stalls.
    const uint32_t list = 0x2000;
    const uint32_t ea[4] = {0x50000, 0x50100, 0x50200, 0x50300};
    for (int i = 0; i < 4; ++i) {
        fill(vm_base + ea[i], 32, static_cast<uint8_t>(0x20 * (i + 1)));
        spu_test_put_be32(ctx.get(), list + 8 * i, (i == 1 ? 0x80000000u : 0u) | 32u);
        spu_test_put_be32(ctx.get(), list + 8 * i + 4, ea[i]);
    }
    command(ctx.get(), 0x44, 0x4000, list, 4 * 8, 5);
    EXPECT_EQ(std::memcmp(ctx->ls + 0x4000, vm_base + ea[0], 32), 0);
    EXPECT_EQ(std::memcmp(ctx->ls + 0x4020, vm_base + ea[1], 32), 0);
    EXPECT_EQ(ctx->ls[0x4040], 0) << "element 3 waits";
    EXPECT_EQ(ctx->event_status.load() & SPU_EVENT_LIST_STALL, SPU_EVENT_LIST_STALL);
    EXPECT_EQ(spu_rchcnt(ctx.get(), 25), 1u);
    EXPECT_FALSE(tag_done(ctx.get(), 5));
    EXPECT_EQ(rd(ctx.get(), 25), 1u << 5);
    wr(ctx.get(), 26, 5);
    EXPECT_EQ(std::memcmp(ctx->ls + 0x4040, vm_base + ea[2], 32), 0);
    EXPECT_EQ(std::memcmp(ctx->ls + 0x4060, vm_base + ea[3], 32), 0);
    EXPECT_TRUE(tag_done(ctx.get(), 5));
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] { wr(ctx.get(), 26, 5); });
    EXPECT_NE(text.err.find("StallAck tag=5 but no parked list"), std::string::npos) << text.err;
}

TEST_F(SpuMfc, ListElementsOfSizeZeroAndFailingElements)
{
    auto ctx = spu_test_context();
    const uint32_t list = 0x2000;
    const uint32_t elems[][2] = {{16, 0x50000}, {0, 0x50100}, {16, 0x50200}, {16, 0xFFFFFFF8u}, {16, 0x50400}};
    for (int i = 0; i < 5; ++i) {
        fill(vm_base + (elems[i][1] & 0xFFFF0000u) + (elems[i][1] & 0xFFFF), 16, static_cast<uint8_t>(i + 1));
        spu_test_put_be32(ctx.get(), list + 8 * i, elems[i][0]);
        spu_test_put_be32(ctx.get(), list + 8 * i + 4, elems[i][1]);
    }
    command(ctx.get(), 0x44, 0x4000, list, 5 * 8, 2);
    EXPECT_EQ(std::memcmp(ctx->ls + 0x4000, vm_base + 0x50000, 16), 0);
    EXPECT_EQ(std::memcmp(ctx->ls + 0x4010, vm_base + 0x50200, 16), 0) << "size 0 keeps the destination";
    EXPECT_EQ(ctx->ls[0x4030], 0) << "the list ended at the failing element";
    EXPECT_TRUE(tag_done(ctx.get(), 2));
}

TEST_F(SpuMfc, AListLongerThanTheArchitecturesIsRefused)
{
    auto ctx = spu_test_context();
    // Every local-store element would GET 16 bytes from 0x50000 (all zero list
    // words but these): 2049 elements are one too many.
    for (uint32_t i = 0; i < 2049; ++i) {
        spu_test_put_be32(ctx.get(), 8 * i, 16);
        spu_test_put_be32(ctx.get(), 8 * i + 4, 0x50000);
    }
    fill(vm_base + 0x50000, 16, 0x61);
    command(ctx.get(), 0x44, 0x20000, 0, 2049 * 8, 4);
    EXPECT_EQ(ctx->ls[0x20000], 0) << "nothing moved";
    EXPECT_TRUE(tag_done(ctx.get(), 4));
    command(ctx.get(), 0x44, 0x20000, 0, 2048 * 8, 4);
    EXPECT_EQ(ctx->ls[0x20000], 0x61);
    EXPECT_EQ(ctx->ls[0x20000 + 2047 * 16], 0x61);
}

TEST_F(SpuMfc, SdcrzZeroesWholeLinesAndRefusesOthers)
{
    auto other = spu_test_context();
    spu_lockline_lock();
    spu_coh_reserve(other.get(), 0x60080);
    other->resv_ea.store(0x60080);
    other->resv_valid.store(1);
    spu_lockline_unlock();
    struct row {
        const char* what;
        uint32_t ea, size;
        bool zeroed;
    };
    const row rows[] = {
        {"256 at a line", 0x60000, 256, true},
        {"64-byte aligned", 0x60040, 256, false},
        {"200 bytes", 0x60000, 200, false},
    };
    for (const row& r : rows) {
        auto ctx = spu_test_context();
        fill(vm_base + 0x60000, 0x200, 0x33);
        command(ctx.get(), 0x89, 0, r.ea, r.size, 6);
        EXPECT_EQ(vm_base[r.ea] == 0 && vm_base[r.ea + r.size - 1] == 0, r.zeroed) << r.what;
        EXPECT_EQ(tag_done(ctx.get(), 6), r.zeroed) << r.what << ": a refused SDCRZ leaves its group incomplete";
    }
    EXPECT_EQ(other->resv_valid.load(), 0u) << "both lines were notified";
    spu_coh_unregister(other.get());
}

TEST_F(SpuMfc, APutTakesOtherSpusReservationsButSparesItsOwn)
{
    auto a = spu_test_context();
    auto b = spu_test_context();
    for (spu_context* c : {a.get(), b.get()}) {
        spu_lockline_lock();
        spu_coh_reserve(c, 0x70080);
        c->resv_ea.store(0x70080);
        c->resv_valid.store(1);
        spu_lockline_unlock();
    }
    static std::vector<std::pair<uint32_t, uint32_t>> s_puts;
    s_puts.clear();
    g_spu_put_hook = [](uint32_t ea, uint32_t size) { s_puts.emplace_back(ea, size); };
    // Three lines, the middle one marked.
    fill(a->ls + 0x800, 0x140, 0x71);
    command(a.get(), 0x20, 0x840, 0x70040, 0x100, 1);
    EXPECT_EQ(std::memcmp(vm_base + 0x70040, a->ls + 0x840, 0x100), 0);
    EXPECT_EQ(a->resv_valid.load(), 1u);
    EXPECT_EQ(a->event_status.load(), 0u);
    EXPECT_EQ(b->resv_valid.load(), 0u);
    EXPECT_EQ(b->event_status.load(), SPU_EVENT_RESV_LOST);
    EXPECT_EQ(s_puts, (std::vector<std::pair<uint32_t, uint32_t>>{{0x70040, 0x100}}));
    EXPECT_EQ(g_lockline.load(), 0);
    for (spu_context* c : {a.get(), b.get()})
        spu_coh_unregister(c);
}

// A translated program that repeats one GET r3 times, a millisecond of the
// fake clock apart.
FakeClock* s_clock = nullptr;

void repeat_get(spu_context* ctx)
{
    while (ctx->gpr[3].w[0] != 0) {
        --ctx->gpr[3].w[0];
        command(ctx, 0x40, 0x100, 0x10000, 16, 1);
        s_clock->advance_ms(1);
    }
}

TEST_F(SpuMfc, TheRepeatGuardHaltsAfterItsEpisodeAndRestartsPerContext)
{
    FakeClock clock;
    s_clock = &clock;
    auto ctx = spu_test_context();
    // Below the limit and far beyond it in time: nothing happens.
    ctx->gpr[3].w[0] = 255;
    EXPECT_EQ(spu_run_with_halt(repeat_get, ctx.get()), 0u);
    clock.advance_ms(60000);
    // From the 256th identical transfer on the guard backs off (yields, then
    // sleeps 1 ms per transfer); 30 s into the episode, the SPU halts.
    ctx->gpr[3].w[0] = 100000;
    const log_capture_text text =
        log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(spu_run_with_halt(repeat_get, ctx.get()), 1u); });
    EXPECT_NE(text.err.find("identical transfers to ea=0x00010000 -- halting the SPU"), std::string::npos);
    // The first run's first transfer only set the pair: 254 repeats. Then the
    // 255th, the 256th and the next at 1 ms apart (yields), and 2 ms apart
    // (a 1 ms sleep each) from an elapsed 2 ms up to the halting one at 30 s.
    EXPECT_EQ(100000u - ctx->gpr[3].w[0], 3u + 15000u);
    EXPECT_EQ(clock.slept_ns(), 14999ull * 1000000ull);

    // An episode that was running on this thread is not the next context's.
    auto first = spu_test_context();
    first->gpr[3].w[0] = 256 + 100;
    EXPECT_EQ(spu_run_with_halt(repeat_get, first.get()), 0u);
    clock.advance_ms(31000);
    auto next = spu_test_context();
    next->gpr[3].w[0] = 1;
    EXPECT_EQ(spu_run_with_halt(repeat_get, next.get()), 0u) << "halted at its first transfer";
    // Another transfer in between resets the count.
    auto c = spu_test_context();
    c->gpr[3].w[0] = 200;
    spu_run_with_halt(repeat_get, c.get());
    command(c.get(), 0x40, 0x200, 0x10000, 16, 1);
    c->gpr[3].w[0] = 200;
    EXPECT_EQ(spu_run_with_halt(repeat_get, c.get()), 0u);
}

TEST_F(SpuMfc, TheImageSubstituteForAddressZeroIsCheckedLikeAnyAddress)
{
    EnvGuard env{{"SPU_DSP_IMAGE_EA", "1"}};
    fill(vm_base + 0x90000, 64, 0x42);
    struct row {
        const char* what;
        uint32_t image, size;
        bool read;
    };
    const row rows[] = {
        {"an image in guest memory", 0x90000, 64, true},
        {"an image whose end passes 4 GiB", 0xFFFFFFC0u, 128, false},
    };
    for (const row& r : rows) {
        auto ctx = spu_test_context();
        g_spu_image_src_ea.store(r.image);
        command(ctx.get(), 0x40, 0x1000, 0, r.size, 1);
        EXPECT_EQ(ctx->ls[0x1000] == 0x42, r.read) << r.what;
        if (!r.read) {
            EXPECT_EQ(ctx->ls[0x1000], 0) << r.what;
        }
    }
    std::memset(vm_base + 0xA0000, 0, 0x2000);
    ASSERT_TRUE(vm_guard_add(0xA1000, VM_GUARD_PAGE));
    auto ctx = spu_test_context();
    g_spu_image_src_ea.store(0xA0F80);
    command(ctx.get(), 0x40, 0x1000, 0, 0x100, 1);   // its last page is a guard page
    EXPECT_EQ(ctx->ls[0x1000], 0);
    vm_guard_remove(0xA1000, VM_GUARD_PAGE);
}

TEST_F(SpuMfc, EngineRecordsLiveUntilTheirOwnerReleasesThem)
{
    auto a = spu_test_context();
    auto b = spu_test_context();
    EXPECT_EQ(spu_mfc_engine_count(), 0u);
    EXPECT_EQ(spu_rchcnt(a.get(), 21), 16u);
    EXPECT_EQ(mfc_for(a.get()), mfc_for(a.get()));
    EXPECT_NE(mfc_for(a.get()), mfc_for(b.get()));
    EXPECT_EQ(spu_mfc_done_tags(a.get()), ~0u) << "a fresh record has every group complete";
    EXPECT_EQ(spu_mfc_engine_count(), 2u);
    {
        spu_context_release_guard release(a.get());
    }
    EXPECT_EQ(spu_mfc_engine_count(), 1u);
    spu_mfc_forget_range(b.get(), b.get() + 1);
    EXPECT_EQ(spu_mfc_engine_count(), 0u);
    // The memo follows releases: a record made anew is found, not a freed one.
    EnvGuard env{{"SPU_MFC_LOOKUP_CACHE", "1"}};
    mfc_engine* first = mfc_for(a.get());
    spu_mfc_release(a.get());
    mfc_engine* again = mfc_for(a.get());
    EXPECT_EQ(spu_mfc_engine_count(), 1u);
    EXPECT_EQ(spu_mfc_done_tags(a.get()), ~0u);
    (void)first;
    (void)again;
    spu_mfc_release(a.get());
}

// The memo is on unless the switch says otherwise; on or off, a record freed
// and made anew is the one found, also for a context at the same address.
TEST_F(SpuMfc, TheEngineMemoNeverAnswersWithAFreedRecord)
{
    for (const char* memo : {static_cast<const char*>(nullptr), "1", "0"}) {
        EnvGuard env{{"SPU_MFC_LOOKUP_CACHE", memo}};
        runtime_reset_for_tests();
        auto ctx = spu_test_context();
        // A list parked at its stall keeps tag 2 incomplete in this record.
        spu_test_put_be32(ctx.get(), 0x100, 0x80000010);
        spu_test_put_be32(ctx.get(), 0x104, 0x20000);
        command(ctx.get(), 0x44, 0x1000, 0x100, 8, 2);
        EXPECT_EQ(spu_mfc_done_tags(ctx.get()), ~0u & ~4u) << (memo ? memo : "unset");
        spu_mfc_release(ctx.get());
        EXPECT_EQ(spu_mfc_done_tags(ctx.get()), ~0u) << (memo ? memo : "unset");
        EXPECT_EQ(spu_mfc_engine_count(), 1u);
        spu_mfc_release(ctx.get());
    }
}

TEST_F(SpuMfc, ATagUpdateReadsTheMaskedCompletions)
{
    auto ctx = spu_test_context();
    wr(ctx.get(), 1, SPU_EVENT_TAG_UPDATE);
    wr(ctx.get(), 22, 0x5);
    wr(ctx.get(), 23, 0);
    EXPECT_EQ(rd(ctx.get(), 24), 0x5u);
    EXPECT_EQ(ctx->event_status.load(), 0u) << "an update of 0 raises nothing";
    wr(ctx.get(), 23, 2);
    EXPECT_EQ(ctx->event_status.load(), SPU_EVENT_TAG_UPDATE);
}

} // namespace
