// The deferred-release queue: objects go only after a successful GPU wait in a
// replay at or past their due frame, in queue order, and a full queue refuses.
#include "runtime/d3d12/d3d12_defer.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/host/gpu/gpu.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// An object that counts its releases instead of freeing itself.
struct counted_object : gpu_object {
    uint32_t releases = 0;
    uint32_t add_ref() override { return 2; }
    uint32_t release() override { return ++releases, 0; }
    void set_name(const char*) override {}
};

class DeferTest : public RuntimeTest {
protected:
    static void at_frame(uint64_t f) { d3d12_rd().d3d.frame_count.store(f); }
};

TEST_F(DeferTest, AnObjectGoesOnlyAfterASuccessfulWaitInALaterReplay)
{
    counted_object a;
    at_frame(3);
    ASSERT_TRUE(d3d12_defer_release(&a, 3));
    // The list of frame 3 is still being recorded.
    EXPECT_EQ(d3d12_defer_drain(true), 0u);
    at_frame(4);
    // The GPU did not finish: nothing goes.
    EXPECT_EQ(d3d12_defer_drain(false), 0u);
    EXPECT_EQ(a.releases, 0u);
    EXPECT_EQ(d3d12_defer_count(), 1u);
    EXPECT_EQ(d3d12_defer_drain(true), 1u);
    EXPECT_EQ(a.releases, 1u);
    EXPECT_EQ(d3d12_defer_count(), 0u);
    // Released once only.
    at_frame(9);
    EXPECT_EQ(d3d12_defer_drain(true), 0u);
    EXPECT_EQ(a.releases, 1u);
}

TEST_F(DeferTest, EntriesThatAreNotDueKeepTheirOrder)
{
    counted_object a, b, c, d;
    at_frame(3);
    ASSERT_TRUE(d3d12_defer_release(&a, 3));
    ASSERT_TRUE(d3d12_defer_release(&b, 3, 6));   // the texture cache's six frames
    ASSERT_TRUE(d3d12_defer_release(&c, 4));
    ASSERT_TRUE(d3d12_defer_release(&d, 3, 6));
    ASSERT_TRUE(d3d12_defer_release(nullptr, 3));
    EXPECT_EQ(d3d12_defer_count(), 4u);
    at_frame(5);
    EXPECT_EQ(d3d12_defer_drain(true), 2u);
    EXPECT_EQ(a.releases + c.releases, 2u);
    EXPECT_EQ(b.releases + d.releases, 0u);
    at_frame(8);
    EXPECT_EQ(d3d12_defer_drain(true), 0u);
    at_frame(9);
    EXPECT_EQ(d3d12_defer_drain(true), 2u);
    EXPECT_EQ(b.releases, 1u);
    EXPECT_EQ(d.releases, 1u);
}

TEST_F(DeferTest, AFullQueueRefusesAndTheCallerKeepsItsObject)
{
    std::vector<counted_object> objs(D3D12_DEFER_CAPACITY + 1);
    for (uint32_t i = 0; i < D3D12_DEFER_CAPACITY; ++i)
        ASSERT_TRUE(d3d12_defer_release(&objs[i], 0));
    EXPECT_EQ(d3d12_defer_room(), 0u);
    EXPECT_FALSE(d3d12_defer_release(&objs.back(), 0));
    EXPECT_EQ(objs.back().releases, 0u);
    // Shutdown releases everything queued.
    d3d12_defer_release_all();
    EXPECT_EQ(d3d12_defer_count(), 0u);
    for (uint32_t i = 0; i < D3D12_DEFER_CAPACITY; ++i)
        EXPECT_EQ(objs[i].releases, 1u) << i;
    EXPECT_EQ(objs.back().releases, 0u);
}

} // namespace
