// Simple heaps: the bump rule, alignment, the entry table, refusals, sizes and
// alignments near 2^32 that must not wrap, and several threads allocating from
// one heap.
#include "runtime/sysutil/cell_sheap.h"
#include "tests/sysutil/services_fixture.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace {

constexpr uint64_t kInval = fw_err(CELL_SHEAP_ERROR_INVAL);
// The attribute record is three words, 12 bytes from here, so the id at +0x10 and the query result
// at +0x20 never overlap it.
constexpr uint32_t kAttr = 0x00A10000;
constexpr uint32_t kId = 0x00A10010;
constexpr uint32_t kOut = 0x00A10020;
constexpr uint32_t kBase = 0x00B00000;

class CellSheap : public ServicesTest {
protected:
    // A heap over [base, base + size); its id, or the refusal's code as ~0 - code.
    uint64_t make(uint32_t base, uint32_t size, uint32_t alignment)
    {
        // The result is the call's r3, 0 on success; the new heap's id is not returned but left in
        // guest memory at kId.
        poke_be32(kAttr, base);
        poke_be32(kAttr + 4, size);
        poke_be32(kAttr + 8, alignment);
        // A marker no heap id equals, so a refused call that still wrote an id would show;
        // InitializeRefusals reads it back.
        poke_be32(kId, 0xEEEEEEEE);
        return run("cellSheapInitialize", {kAttr, kId});
    }
    // For heaps that must succeed. A function returning a value cannot use ASSERT, so after a
    // failure the test goes on with whatever kId holds.
    uint32_t heap(uint32_t base, uint32_t size, uint32_t alignment)
    {
        EXPECT_EQ(make(base, size, alignment), 0u);
        return peek_be32(kId);
    }
    // A refused allocation is r3 0, not an error code, so callers compare with 0 and never with
    // kInval.
    static uint64_t alloc(uint32_t id, uint64_t n) { return run("cellSheapAllocate", {id, n}); }
    uint32_t query(const char* which, uint32_t id)
    {
        EXPECT_EQ(run(which, {id, kOut}), 0u) << which;
        return peek_be32(kOut);
    }
};

// Initialize is called directly here, not through heap(), because the test also wants the printed
// lines.
TEST_F(CellSheap, BumpsAlignedBlocksAndReportsWhatIsLeft)
{
    std::string lines;
    poke_be32(kAttr, kBase);
    poke_be32(kAttr + 4, 0x1000);
    poke_be32(kAttr + 8, 0);
    ASSERT_EQ(run("cellSheapInitialize", {kAttr, kId}, &lines), 0u);
    const uint32_t id = peek_be32(kId);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(alloc(id, 1), kBase);
    EXPECT_EQ(alloc(id, 1), kBase + 16) << "alignment 0 is 16";
    // Two one-byte blocks cost 16 bytes each, so 4096 - 32 = 4064 remain. Free and max agree
    // because the space left is one run at the heap's end.
    EXPECT_EQ(query("cellSheapQueryFree", id), 0x1000u - 32);
    EXPECT_EQ(query("cellSheapQueryMax", id), 0x1000u - 32);
    // Exactly the rest fits; one byte more does not.
    EXPECT_EQ(alloc(id, 0x1000 - 32 + 1), 0u);
    // Also shows that the refused request just before moved nothing: the block still starts at
    // +32. 4064 is a multiple of 16, so rounding adds nothing and the heap ends up exactly full.
    EXPECT_EQ(alloc(id, 0x1000 - 32), kBase + 32);
    EXPECT_EQ(query("cellSheapQueryFree", id), 0u);
    EXPECT_EQ(alloc(id, 1), 0u);
    ASSERT_EQ(run("cellSheapFinalize", {id}, &lines), 0u);
    // Both calls were given the same string, so run has to append to it for the two lines to
    // appear together.
    EXPECT_EQ(lines, "[cellSheap] Initialize()\n[cellSheap] Finalize(0)\n");
}

TEST_F(CellSheap, FreeDropsTheEntryButNotTheSpace)
{
    const uint32_t id = heap(kBase, 0x1000, 64);
    // At alignment 64 the lengths round to 64, 128 and 64, which puts the blocks at +0, +64 and
    // +192 and the next free byte at +256.
    const uint64_t a = alloc(id, 10), b = alloc(id, 100), c = alloc(id, 64);
    EXPECT_EQ(a, kBase);
    EXPECT_EQ(b, kBase + 64);
    EXPECT_EQ(c, kBase + 192);
    const uint32_t left = query("cellSheapQueryFree", id);
    EXPECT_EQ(run("cellSheapFree", {id, a}), 0u);
    EXPECT_EQ(run("cellSheapFree", {id, a}), kInval) << "already freed";
    EXPECT_EQ(run("cellSheapFree", {id, kBase + 1}), kInval) << "not a block's start";
    EXPECT_EQ(run("cellSheapFree", {id, 0}), kInval);
    EXPECT_EQ(query("cellSheapQueryFree", id), left);
    EXPECT_EQ(alloc(id, 1), kBase + 256) << "the freed space is not handed out again";
    // Freed out of allocation order, after the first entry has gone, so the lookup must not depend
    // on an entry's position in the table.
    EXPECT_EQ(run("cellSheapFree", {id, c}), 0u);
    EXPECT_EQ(run("cellSheapFree", {id, b}), 0u) << "the later blocks stay findable";
    sheap_view v{};
    ASSERT_TRUE(cell_sheap_view(id, &v));
    // Four blocks were allocated and three freed. The top counts all four: 256 + 64 = 320.
    EXPECT_EQ(v.count, 1u);
    EXPECT_EQ(v.top, 320u);
}

TEST_F(CellSheap, InitializeRefusals)
{
    // The last two rows sit either side of the limit: 0xFFFFF000 + 0x2000 passes 2^32 and is
    // refused, while 0xFFFFF000 + 0x1000 is exactly 2^32 and is accepted. That one success takes
    // slot 0.
    const struct {
        const char* what;
        uint32_t base, size, alignment;
        uint64_t r3;
    } cases[] = {
        {"base 0", 0, 0x1000, 16, kInval},
        {"size 0", kBase, 0, 16, kInval},
        {"alignment 24", kBase, 0x1000, 24, fw_err(CELL_SHEAP_ERROR_ALIGN)},
        {"alignment 0xFFFFFFFF", kBase, 0x1000, 0xFFFFFFFF, fw_err(CELL_SHEAP_ERROR_ALIGN)},
        {"past the guest space", 0xFFFFF000, 0x2000, 16, kInval},
        {"the space's last byte", 0xFFFFF000, 0x1000, 16, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(make(c.base, c.size, c.alignment), c.r3) << c.what;
        if (c.r3 != 0) {
            EXPECT_EQ(peek_be32(kId), 0xEEEEEEEEu) << c.what;
        }
    }
    EXPECT_EQ(run("cellSheapInitialize", {0, kId}), kInval);
    // kAttr still holds the accepted attributes of the last row, so these two refusals come from
    // the id pointer alone. At 0xFFFFFFFE only two of the id's four bytes would fit below 2^32.
    EXPECT_EQ(run("cellSheapInitialize", {kAttr, 0}), kInval);
    EXPECT_EQ(run("cellSheapInitialize", {kAttr, 0xFFFFFFFE}), kInval);
    // Seven more fill the table; the ninth finds none free.
    for (uint32_t i = 1; i < SHEAP_HEAPS; ++i)
        EXPECT_EQ(heap(kBase, 0x100, 16), i);
    // All the heaps filling the table share kBase, so overlapping ranges are accepted and only the
    // lack of a slot refuses this one.
    EXPECT_EQ(make(kBase, 0x100, 16), fw_err(CELL_SHEAP_ERROR_BUSY));
}

TEST_F(CellSheap, BadIdsAndHeapsNotInUse)
{
    const uint32_t id = heap(kBase, 0x1000, 16);
    ASSERT_EQ(run("cellSheapFinalize", {id}), 0u);
    // id is 0, a slot used and then finalized; 4 is a slot never used; 8 is the first number past
    // the table. The cast gives every element one type, which the braced list needs to compile.
    for (uint64_t bad : {static_cast<unsigned long long>(id), 4ull, 8ull, 16ull, 0xFFFFFFFFull}) {
        // Kept out of the step table because allocation reports a bad id as 0 rather than kInval.
        EXPECT_EQ(alloc(static_cast<uint32_t>(bad), 16), 0u) << bad;
        const std::vector<service_step> steps = {
            {"cellSheapFinalize", {bad}, kInval},
            {"cellSheapFree", {bad, kBase}, kInval},
            {"cellSheapQueryMax", {bad, kOut}, kInval},
            {"cellSheapQueryFree", {bad, kOut}, kInval},
        };
        run_steps(std::to_string(bad).c_str(), steps);
    }
    const uint32_t live = heap(kBase, 0x1000, 16);
    // The heap is live, so only the output pointer can cause these refusals.
    EXPECT_EQ(run("cellSheapQueryFree", {live, 0}), kInval);
    EXPECT_EQ(run("cellSheapQueryMax", {live, 0xFFFFFFFE}), kInval);
}

// Rounding and the end test in 32 bits would wrap each of these to a small
// number and hand out a block outside the heap.
TEST_F(CellSheap, SizesAndAlignmentsNearTwoToTheThirtyTwoDoNotWrap)
{
    // In 32 bits, 0xFFFFFFF0 rounded up to 32 and 0x80000001 rounded up to 2^31 both become 0. In
    // the third row each 1 rounds to 0x80000000, so the second block would end at 2^32, again 0.
    // In the last, 0x200 + 0xFFFFFF00 becomes 0x100, which looks as if it fits in 0x1000.
    const struct {
        const char* what;
        uint32_t size, alignment;
        std::vector<uint64_t> sizes;   // allocated in order; the last must fail
    } cases[] = {
        {"n rounds past 2^32", 0x1000, 32, {0xFFFFFFF0}},
        {"n rounds to 2^32 at alignment 2^31", 0x1000, 0x80000000, {0x80000001}},
        {"offset + length reaches 2^32 at alignment 2^31", 0x80000001, 0x80000000, {1, 1}},
        {"offset + length passes 2^32", 0x1000, 16, {0x200, 0xFFFFFF00}},
    };
    for (const auto& c : cases) {
        const uint32_t id = heap(kBase, c.size, c.alignment);
        for (size_t i = 0; i + 1 < c.sizes.size(); ++i)
            EXPECT_NE(alloc(id, c.sizes[i]), 0u) << c.what;
        EXPECT_EQ(alloc(id, c.sizes.back()), 0u) << c.what;
        sheap_view v{};
        ASSERT_TRUE(cell_sheap_view(id, &v));
        // A refused request must leave the top inside the heap too, not just return 0.
        EXPECT_LE(v.top, c.size) << c.what;
        ASSERT_EQ(run("cellSheapFinalize", {id}), 0u);
    }
    // A heap ending at the space's last byte hands out its last byte, never address 0.
    const uint32_t id = heap(0xFFFFF000, 0x1000, 16);
    EXPECT_EQ(alloc(id, 0x1000), 0xFFFFF000u);
    EXPECT_EQ(alloc(id, 0), 0u);
}

TEST_F(CellSheap, TheEntryTableHolds256Blocks)
{
    const uint32_t id = heap(kBase, 0x10000, 16);
    for (uint32_t i = 0; i < SHEAP_ENTRIES; ++i)
        ASSERT_EQ(alloc(id, 16), kBase + 16 * i) << i;
    // Only 4096 of the 65536 bytes are used by now, so it is the full table that refuses this, not
    // the space.
    EXPECT_EQ(alloc(id, 16), 0u);
    ASSERT_EQ(run("cellSheapFree", {id, kBase}), 0u);
    EXPECT_EQ(alloc(id, 16), kBase + 16 * SHEAP_ENTRIES) << "a freed entry makes room in the table";
}

TEST_F(CellSheap, ThreadsAllocatingFromOneHeapGetDisjointBlocks)
{
    // 48 is a multiple of 16, so rounding adds nothing, and 240 blocks take 11520 bytes: neither
    // the table nor the space can run out.
    constexpr uint32_t kThreads = 8, kEach = 30, kSize = 48;   // 240 of 256 entries
    const uint32_t id = heap(kBase, 0x100000, 16);
    // One vector for each thread, so the results need no lock and only the heap is contended.
    std::vector<uint64_t> got[kThreads];
    std::atomic<uint32_t> ready{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Spinning until all threads have started makes their allocations overlap instead of
            // running one thread after another.
            while (ready.load() < kThreads) {
            }
            // The handler itself: the dispatcher's output capture is for one thread at a time.
            for (uint32_t i = 0; i < kEach; ++i)
                got[t].push_back(cellSheapAllocate(id, kSize, 0, 0, 0, 0, 0, 0));
        });
    for (std::thread& t : threads)
        t.join();
    std::vector<uint64_t> all;
    for (const auto& g : got)
        all.insert(all.end(), g.begin(), g.end());
    // The threads interleave in no fixed order, so only the sorted addresses can be predicted. A
    // block handed out twice breaks the even 48-byte steps, and a refused allocation, being 0,
    // sorts first and fails at index 0.
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), kThreads * kEach);
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], kBase + kSize * i) << "blocks are disjoint and leave no gap";
    sheap_view v{};
    ASSERT_TRUE(cell_sheap_view(id, &v));
    EXPECT_EQ(v.count, kThreads * kEach);
    EXPECT_EQ(v.top, kThreads * kEach * kSize);
}

} // namespace
