// The translated-code contract: fixed offsets, local-store quadwords, the link
// word, the stop store and the conditions of a direct tail call.
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_recomp.h"
#include "tests/kit/runtime_reset.h"
#include "tests/spu/spu_test_context.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// Pins down what translated code relies on at run time: the offsets of spu_context fields, how
// quadwords and words move to and from local store, what the link and stop helpers write, and when
// spu_may_direct allows a tail call. The layout test needs no object, since offsetof works on the
// type; the others build a context, call a helper and inspect the result. The tail-call test also
// writes process-wide variables and runs under a fixture.
TEST(SpuContract, FieldsSitAtTheirFixedOffsets)
{
    struct row {
        const char* field;
        size_t at;
        size_t want;
    };
    // The first offsets follow from sizes: 128 registers of 16 bytes end at 0x800, and 256 KiB of
    // local store (0x40000) after that ends at 0x40800, where ls_ptr sits.
    const row rows[] = {
        {"gpr", offsetof(spu_context, gpr), 0x0},
        {"ls", offsetof(spu_context, ls), 0x800},
        {"ls_ptr", offsetof(spu_context, ls_ptr), 0x40800},
        {"pc", offsetof(spu_context, pc), 0x40808},
        {"status", offsetof(spu_context, status), 0x4080C},
        {"stop_code", offsetof(spu_context, stop_code), 0x40810},
        {"image_id", offsetof(spu_context, image_id), 0x4081C},
        {"event_status", offsetof(spu_context, event_status), 0x40834},
        {"event_mask", offsetof(spu_context, event_mask), 0x40838},
        {"dec_base_ns", offsetof(spu_context, dec_base_ns), 0x40828},
        {"srr0", offsetof(spu_context, srr0), 0x40830},
        {"resv_data", offsetof(spu_context, resv_data), 0x40DD8},
        {"ch_sync", offsetof(spu_context, ch_sync), 0x40F00},
        {"pm_mode", offsetof(spu_context, pm_mode), 0x40E58},
        {"call_depth", offsetof(spu_context, call_depth), 0x40EE0},
        {"hops", offsetof(spu_context, hops), 0x40EE4},
        {"machine_status", offsetof(spu_context, machine_status), 0x40F18},
    };
    for (const row& r : rows)
        EXPECT_EQ(r.at, r.want) << r.field;
    // 0x40DD8 + 0x80 = 0x40E58, so one 128-byte line fills the space up to pm_mode exactly.
    EXPECT_EQ(offsetof(spu_context, resv_data) + 128, offsetof(spu_context, pm_mode));
    EXPECT_EQ(offsetof(spu_context, irq_regs) % 16, 0u);
}

TEST(SpuContract, QuadwordsMoveWordReversedAndWrapInTheLocalStore)
{
    auto ctx = spu_test_context();
    spu_reg v{{0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00}};
    // 0x3FFFC drops its low four bits: the quadword at 0x3FFF0.
    spu_stq(ctx.get(), 0x3FFFC, &v);
    EXPECT_EQ(spu_test_be32(ctx.get(), 0x3FFF0), 0x11223344u);
    EXPECT_EQ(ctx->ls[0x3FFF0], 0x11);   // most significant byte first
    // Word 3 lies 12 bytes into the quadword: 0x3FFF0 + 12 = 0x3FFFC.
    EXPECT_EQ(spu_test_be32(ctx.get(), 0x3FFFC), 0xDDEEFF00u);
    // 0x40010 wraps to 0x10.
    spu_test_put_be32(ctx.get(), 0x10, 0xCAFEF00D);
    spu_reg r{};
    spu_lq(ctx.get(), 0x40010, &r);
    EXPECT_EQ(r.w[0], 0xCAFEF00Du);
    spu_lq(ctx.get(), 0x3FFF7, &r);
    EXPECT_EQ(r.w[3], 0xDDEEFF00u);
    EXPECT_EQ(spu_ls_poll32(ctx.get(), 0x40010), 0xCAFEF00Du);
}

TEST(SpuContract, LinkWordAndStopStore)
{
    auto ctx = spu_test_context();
    // The nonzero filler proves that spu_set_link clears words 1 to 3 instead of leaving them
    // alone.
    ctx->gpr[0] = spu_reg{{7, 7, 7, 7}};
    // Only the local-store part of the address is kept: 0x40104 & 0x3FFFF = 0x104.
    spu_set_link(&ctx->gpr[0], 0x40104);
    EXPECT_EQ(ctx->gpr[0].w[0], 0x104u);
    EXPECT_EQ(ctx->gpr[0].w[1] | ctx->gpr[0].w[2] | ctx->gpr[0].w[3], 0u);
    ctx->pc = 0x2D4;
    // The stored code loses the 0x10000 bit, and pc must keep the value set above.
    spu_set_stop(ctx.get(), 0x12345);
    EXPECT_EQ(ctx->status.load(), SPU_STATUS_STOPPED);
    EXPECT_EQ(ctx->stop_code, 0x2345u);
    EXPECT_EQ(ctx->pc, 0x2D4u);
}

class SpuDirect : public RuntimeTest {};

TEST_F(SpuDirect, TailCallOnlyWhenAllFourConditionsHold)
{
    auto ctx = spu_test_context();
    struct row {
        int direct;
        uint32_t hops;
        uint8_t hint;
        uint32_t machine_status, events, mask;
        bool want;
    };
    // The first row passes and the next three break one condition each. The last three vary the
    // interrupt test, which refuses when machine_status is 1 and events & mask is nonzero: 4 & 4
    // refuses, 4 & 2 does not.
    const row rows[] = {
        {1, 1, 0, 0, 0, 0, true},
        {0, 1, 0, 0, 0, 0, false},      // trampoline road
        {1, 0, 0, 0, 0, 0, false},      // the run's first block
        {1, 1, 1, 0, 0, 0, false},      // a hinted stack-reset target
        {1, 1, 0, 1, 4, 4, false},      // an enabled pending event
        {1, 1, 0, 1, 4, 2, true},       // pending but masked
        {1, 1, 0, 0, 4, 4, true},       // interrupts disabled
    };
    for (const row& r : rows) {
        g_spu_direct.store(r.direct);
        ctx->hops = r.hops;
        // The index is the word address modulo 1024: 0x1234 >> 2 = 0x48D, masked to 0x8D. Targets
        // 0x1000 bytes apart therefore share a slot.
        g_spu_stack_reset_hint[(0x1234 >> 2) & 0x3FF] = r.hint;
        ctx->machine_status = r.machine_status;
        ctx->event_status.store(r.events);
        ctx->event_mask = r.mask;
        EXPECT_EQ(spu_may_direct(ctx.get(), 0x1234), r.want) << r.direct << r.hops << int(r.hint) << r.machine_status;
    }
    // The hint table outlives this test, so the slot is left clear whichever row ran last.
    g_spu_stack_reset_hint[(0x1234 >> 2) & 0x3FF] = 0;
}

} // namespace
