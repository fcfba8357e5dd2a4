// The walker with the default command ring of the library mode: the ring's
// bounds when put has wrapped below get, and the recycle of a title's own ring
// that its writer ran past.
#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/gcm_ring_builder.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr uint32_t CTX_PTR = 0x10000100;   // the title's current-context pointer
constexpr uint32_t TITLE_CTX = 0x10000200; // a context of the title's own
constexpr uint32_t RING_BYTES = 0x100000;

class GcmFifoContextTest : public GcmRingTest {
protected:
    void SetUp() override
    {
        GcmRingTest::SetUp();
        ctx_ = setup_default_context(CTX_PTR, RING_BYTES);
        ASSERT_NE(ctx_, 0u);
    }
    uint32_t ctx_ = 0;
};

std::vector<uint64_t> s_passed;

TEST_F(GcmFifoContextTest, FlipMarkerMeasuresTheQueueAcrossTheRingEnd)
{
    struct wrap_case {
        uint32_t put;
        bool passes;
    };
    // From get 0xF0004 to the context's end 0xFFFFC, then from the begin to put.
    const wrap_case cases[] = {{0x8000, true}, {0x8, true}, {0x0, false}};
    for (const wrap_case& c : cases) {
        SCOPED_TRACE(c.put);
        fresh();
        ASSERT_NE(setup_default_context(CTX_PTR, RING_BYTES), 0u);
        s_passed.clear();
        g_gcm_flip_passed_hook = +[](uint64_t n) { s_passed.push_back(n); };
        start_at(0xF0000);
        gcm_ring_poke(0xF0000, 0xFEAD0101);
        ring.seek(c.put);
        drain();
        EXPECT_EQ(s_passed.size(), c.passes ? 1u : 0u);
        if (!c.passes) {
            EXPECT_EQ(gcm_fifo_view_now().last_stop, gcm_fifo_stop::flip);
        }
    }
}

// The title writes its own ring past the end and never recycles it: once the
// walker has caught up, it wraps the ring back to the begin itself.
TEST_F(GcmFifoContextTest, OverrunTitleRingIsRecycledOnceCaughtUp)
{
    start_at(0x50100);
    const uint32_t begin = RING_EA + 0x40000;
    const uint32_t end = begin + 0x10000 - 4;
    poke_be32(TITLE_CTX, begin);
    poke_be32(TITLE_CTX + 4, end);
    poke_be32(TITLE_CTX + 8, end + 0x100);  // past the end
    poke_be32(CTX_PTR, TITLE_CTX);
    const uint32_t back_jumps = gcm_fifo_view_now().back_jumps;
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { drain(); }).err;
    EXPECT_NE(err.find("recycled the title's own ring (ctx=0x10000200 begin=0x30040000 end=0x3004FFFC)"),
              std::string::npos)
        << err;
    EXPECT_EQ(peek_be32(end), 0x20000000u | 0x40000);
    EXPECT_EQ(peek_be32(TITLE_CTX + 8), begin);
    EXPECT_EQ(control_put(), 0x40000u);
    EXPECT_EQ(control_get(), 0x40000u);
    EXPECT_EQ(gcm_fifo_view_now().back_jumps, back_jumps + 1);
}

TEST_F(GcmFifoContextTest, RingWithinItsBoundsIsLeftAlone)
{
    const uint32_t begin = RING_EA + 0x40000;
    poke_be32(TITLE_CTX, begin);
    poke_be32(TITLE_CTX + 4, begin + 0xFFFC);
    poke_be32(TITLE_CTX + 8, begin + 0x100);
    poke_be32(CTX_PTR, TITLE_CTX);
    start_at(0x40100);
    drain();
    EXPECT_EQ(peek_be32(TITLE_CTX + 8), begin + 0x100);
    EXPECT_EQ(control_get(), 0x40100u);
}

TEST_F(GcmFifoContextTest, SegmentModeLeavesTheDefaultContextToItsSegments)
{
    EnvGuard env{{"GCM_FIFO_SEGMENT", "0x8000"}};
    fresh();
    const uint32_t ctx = setup_default_context(CTX_PTR, RING_BYTES);
    ASSERT_NE(ctx, 0u);
    const uint32_t end = peek_be32(ctx + 4);
    poke_be32(ctx + 8, end + 0x100);  // the default context written past its segment
    start_at(0x100);
    drain();
    EXPECT_EQ(peek_be32(ctx + 8), end + 0x100);
}

} // namespace
