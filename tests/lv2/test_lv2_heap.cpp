// The guest heap: block placement per bin and alignment, reuse from the free
// lists, frees that must change nothing, realloc's copy rule, exhaustion of the
// region, the named-heap ids, the debug lines and concurrent callers.
#include "runtime/host/host_state.h"
#include "runtime/lv2/sysprx/lv2_heap.h"
#include "runtime/host/host_env.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

uint32_t heap_malloc(uint32_t size)
{
    return static_cast<uint32_t>(_sys_malloc(size, 0, 0, 0, 0, 0, 0, 0));
}

uint32_t heap_memalign(uint32_t alignment, uint32_t size)
{
    return static_cast<uint32_t>(_sys_memalign(alignment, size, 0, 0, 0, 0, 0, 0));
}

void heap_free(uint32_t p)
{
    EXPECT_EQ(_sys_free(p, 0, 0, 0, 0, 0, 0, 0), 0u);
}

uint32_t heap_realloc(uint64_t p, uint32_t size)
{
    return static_cast<uint32_t>(_sys_realloc(p, size, 0, 0, 0, 0, 0, 0));
}

class Lv2Heap : public GuestMemoryTest {
protected:
    std::vector<uint32_t> bins()
    {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < KQ_HEAP_BINS; ++i)
            v.push_back(kq_heap_bin_for_tests(i));
        return v;
    }

    void fill(uint32_t p, uint32_t n, uint8_t seed)
    {
        for (uint32_t i = 0; i < n; ++i)
            vm_base[p + i] = static_cast<uint8_t>(seed + i);
    }

    bool holds(uint32_t p, uint32_t n, uint8_t seed)
    {
        for (uint32_t i = 0; i < n; ++i)
            if (vm_base[p + i] != static_cast<uint8_t>(seed + i))
                return false;
        return true;
    }
};

TEST_F(Lv2Heap, FirstBlockPlacementPerSizeAndAlignment)
{
    struct placement_case {
        uint32_t alignment, size;
        uint32_t bin, offset;   // block size 2^bin; p = 0x50000000 + offset
    };
    const placement_case cases[] = {
        {16, 16, 6, 0x10},        // malloc(16): a 64-byte block, raw + 16
        {16, 0, 5, 0x10},         // 0 + 16 + 16 = 32
        {16, 17, 6, 0x10},        // 49 bytes round up to 64
        {8, 16, 6, 0x10},         // alignments below 16 act as 16
        {128, 100, 8, 0x80},      // 244 <= 256; p a multiple of 128, 16 past the start at least
        {0x1000, 1, 13, 0x1000},  // 0x1011 needs an 8 KiB block
        {100, 10, 8, 0x80},       // not a power of two: raised to 128
        {16, 0x7FFFFE0, 27, 0x10},// the whole region in one block
    };
    for (const placement_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "align " << c.alignment << " size " << c.size);
        host_state_reset_floor(host_floor::lv2);   // each case places into an empty region
        const uint32_t p = heap_memalign(c.alignment, c.size);
        ASSERT_EQ(p, KQ_HEAP_BASE + c.offset);
        EXPECT_EQ(peek_be32(p - 12), KQ_HEAP_MAGIC);
        EXPECT_EQ(peek_be32(p - 8), c.bin);
        EXPECT_EQ(peek_be32(p - 4), c.offset);
        EXPECT_EQ(kq_heap_bump_for_tests(), KQ_HEAP_BASE + (1u << c.bin));
        EXPECT_LE(c.offset + c.size, 1u << c.bin);
    }
}

TEST_F(Lv2Heap, BlocksFollowEachOtherAndFreedBlocksComeBackPerBin)
{
    const uint32_t a = heap_malloc(16);       // bin 6 at 0x50000000
    const uint32_t b = heap_malloc(200);      // bin 8 at 0x50000040
    const uint32_t c = heap_malloc(16);       // bin 6 at 0x50000140
    EXPECT_EQ(a, 0x50000010u);
    EXPECT_EQ(b, 0x50000050u);
    EXPECT_EQ(c, 0x50000150u);

    heap_free(a);
    heap_free(c);
    EXPECT_EQ(peek_be32(a - 12), 0u);         // magic cleared
    EXPECT_EQ(kq_heap_bin_for_tests(6), c - 16);
    EXPECT_EQ(peek_be32(c - 16), a - 16);     // link word in the free block
    const uint32_t bump = kq_heap_bump_for_tests();

    EXPECT_EQ(heap_malloc(32), 0x50000150u) << "same bin, last freed first";
    EXPECT_EQ(heap_malloc(16), a);
    EXPECT_EQ(heap_malloc(16), bump + 16) << "list empty: bump again";
    heap_free(b);
    EXPECT_EQ(heap_memalign(64, 100), 0x50000080u) << "bin 8 reused, realigned within the block";
}

TEST_F(Lv2Heap, FreesOfNonBlocksChangeNothing)
{
    const uint32_t a = heap_malloc(16);
    const uint32_t forged = heap_malloc(100);
    heap_free(a);
    const std::vector<uint32_t> before = bins();
    const uint32_t bump = kq_heap_bump_for_tests();

    // A live block whose header was damaged by the title.
    poke_be32(forged - 8, 40);
    const uint32_t forged_far = forged + 0x40;
    poke_be32(forged_far - 12, KQ_HEAP_MAGIC);
    poke_be32(forged_far - 8, 6);
    poke_be32(forged_far - 4, 65);            // offset larger than the block
    const uint32_t below = KQ_HEAP_BASE + 0x20;
    poke_be32(below - 12, KQ_HEAP_MAGIC);
    poke_be32(below - 8, 8);
    poke_be32(below - 4, 0x30);               // would start the block below the region

    const uint32_t ignored[] = {a, KQ_HEAP_BASE, 0x40000010, KQ_HEAP_END + 0x10, 0, 0xFFFFFFFF, forged, forged_far,
                                below};
    for (uint32_t p : ignored) {
        SCOPED_TRACE(testing::Message() << std::hex << p);
        heap_free(p);
        EXPECT_EQ(bins(), before);
        EXPECT_EQ(kq_heap_bump_for_tests(), bump);
    }
    // The double free linked nothing twice: two allocations are two blocks.
    const uint32_t x = heap_malloc(16);
    const uint32_t y = heap_malloc(16);
    EXPECT_EQ(x, a);
    EXPECT_NE(y, a);
}

TEST_F(Lv2Heap, OversizedRequestsLeaveTheRegionUntouched)
{
    EXPECT_EQ(heap_malloc(0x8000001), 0u);
    EXPECT_EQ(heap_memalign(0x8000001, 16), 0u);
    EXPECT_EQ(heap_malloc(0xFFFFFFFF), 0u);
    EXPECT_EQ(kq_heap_bump_for_tests(), 0u);
    EXPECT_EQ(heap_malloc(0x7FFFFF0), 0u) << "needs a 256 MiB block";
    EXPECT_EQ(kq_heap_bump_for_tests(), KQ_HEAP_BASE) << "only the first-use set-up";
}

TEST_F(Lv2Heap, ReallocCopiesTheSmallerOfOldBlockAndNewSize)
{
    struct realloc_case {
        uint32_t old_size, new_size, kept;
    };
    const realloc_case cases[] = {
        {10, 11, 10},
        {10, 7, 7},
        {10, 1000, 64},          // a 64-byte block: min(64, 1000) bytes from the old address
        {300, 40, 40},
    };
    for (const realloc_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.old_size << " -> " << c.new_size);
        host_state_reset_floor(host_floor::lv2);   // each case places into an empty region
        const uint32_t p = heap_malloc(c.old_size);
        fill(p, c.old_size, 0x41);
        const uint32_t q = heap_realloc(p, c.new_size);
        ASSERT_NE(q, 0u);
        ASSERT_NE(q, p);
        EXPECT_TRUE(holds(q, std::min(c.old_size, c.kept), 0x41));
        EXPECT_EQ(peek_be32(p - 12), 0u) << "old block freed";
        EXPECT_EQ(peek_be32(q - 12), KQ_HEAP_MAGIC);
    }
}

TEST_F(Lv2Heap, ReallocNullZeroFailureAndForeignPointers)
{
    EXPECT_EQ(heap_realloc(0, 16), 0x50000010u) << "realloc(0, n) is malloc(n)";
    const uint32_t p = 0x50000010u;
    EXPECT_EQ(heap_realloc(p, 0), 0u);
    EXPECT_EQ(peek_be32(p - 12), 0u);
    EXPECT_EQ(heap_malloc(16), p) << "realloc(p, 0) freed p";

    // Failure leaves the old block alone.
    EXPECT_EQ(heap_realloc(p, 0x8000001), 0u);
    EXPECT_EQ(peek_be32(p - 12), KQ_HEAP_MAGIC);

    // Not a heap block: size bytes are copied and nothing is freed.
    fill(0x10000000, 24, 7);
    const uint32_t q = heap_realloc(0x10000000, 24);
    ASSERT_NE(q, 0u);
    EXPECT_TRUE(holds(q, 24, 7));

    // A source running past the guest space is refused without a host access.
    const uint32_t bump = kq_heap_bump_for_tests();
    EXPECT_EQ(heap_realloc(0xFFFFFFF0u, 0x100), 0u);
    EXPECT_EQ(heap_malloc(0x100), bump + 16) << "the refused copy's block went back to its bin";
}

TEST_F(Lv2Heap, ExhaustedRegionStillServesFreeLists)
{
    std::vector<uint32_t> small{heap_malloc(16)};
    for (uint32_t bin = 26; bin >= 6; --bin) {
        for (;;) {
            const uint32_t p = heap_malloc((1u << bin) - 32);
            if (!p)
                break;
            if (bin == 6)
                small.push_back(p);
        }
    }
    EXPECT_EQ(kq_heap_bump_for_tests(), KQ_HEAP_END);
    ASSERT_FALSE(small.empty());
    EXPECT_EQ(heap_malloc(16), 0u);
    EXPECT_EQ(heap_malloc(1), 0u);

    heap_free(small.back());
    EXPECT_EQ(heap_malloc(100), 0u) << "bin 8 has no free block";
    EXPECT_EQ(heap_malloc(16), small.back()) << "bin 6 still serves from its list";
    EXPECT_EQ(heap_malloc(16), 0u);
}

TEST_F(Lv2Heap, NamedHeapIdsAndTheirLimit)
{
    const uint32_t out = 0x10000100;
    log_capture_text text = log_capture_run(LOG_CAPTURE_OUT, [&] {
        for (uint32_t i = 1; i <= KQ_HEAP_NAMED; ++i) {
            ASSERT_EQ(sys_heap_create_heap(out, 0, 4096, 0, 0, 0, 0, 0), 0u);
            ASSERT_EQ(peek_be32(out), i);
        }
        EXPECT_EQ(sys_heap_create_heap(out, 0, 1, 0, 0, 0, 0, 0), 0x80010004u);
        EXPECT_EQ(sys_heap_create_heap(0, 0, 2, 0, 0, 0, 0, 0), 0x8001000Du);
        EXPECT_EQ(sys_heap_destroy_heap(3, 0, 0, 0, 0, 0, 0, 0), 0u);
        EXPECT_EQ(sys_heap_destroy_heap(3, 0, 0, 0, 0, 0, 0, 0), 0x80010005u);
        EXPECT_EQ(sys_heap_create_heap(out, 0, 3, 0, 0, 0, 0, 0), 0u);
        EXPECT_EQ(peek_be32(out), 17u) << "slots are reused, ids are not";
    });
    EXPECT_NE(text.out.find("[sysPrxForUser] sys_heap_create_heap(size=4096)\n"), std::string::npos);
    EXPECT_NE(text.out.find("[sysPrxForUser] sys_heap_create_heap(size=2)\n"), std::string::npos);
    EXPECT_NE(text.out.find("[sysPrxForUser] sys_heap_destroy_heap(id=3)\n"), std::string::npos);

    EXPECT_EQ(sys_heap_create_heap_ret(0, 0, 0, 0, 0, 0, 0, 0), 256u);
    EXPECT_EQ(_sys_heap_create_heap(0, 0, 0, 0, 0, 0, 0, 0), 257u);
    EXPECT_EQ(sys_heap_create_heap_ret(0, 0, 0, 0, 0, 0, 0, 0), 258u);
    EXPECT_EQ(_sys_heap_delete_heap(0, 0, 0, 0, 0, 0, 0, 0), 0u);

    // The heap forms ignore the heap argument and share the bins.
    const uint32_t p = static_cast<uint32_t>(sys_heap_malloc(5, 16, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(p, 0x50000010u);
    EXPECT_EQ(_sys_heap_free(9, p, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(_sys_heap_malloc(1, 16, 0, 0, 0, 0, 0, 0), p);
    EXPECT_EQ(sys_heap_free(1, p, 0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(_sys_heap_memalign(1, 128, 100, 0, 0, 0, 0, 0), 0x50000080u);
    EXPECT_EQ(sys_heap_memalign(1, 16, 16, 0, 0, 0, 0, 0), p);
}

TEST_F(Lv2Heap, DebugLinesForTheFirst400AllocationsAndFrees)
{
    log_capture_child child = log_capture_run_child([] {
        setenv("SYS_HEAP_DBG", "1", 1);
        // In the child: the cache and the heap decide the switch again.
        ps3_env_reset_for_tests();
        host_state_reset_floor(host_floor::lv2);
        uint32_t last = 0;
        for (int i = 0; i < 401; ++i)
            last = heap_malloc(16);
        heap_free(0x50000010);
        heap_free(0x50000010);   // ignored: no line
        return last ? 0 : 1;
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 0);
    const std::string& err = child.text.err;
    EXPECT_EQ(err.rfind("[heap] alloc size=16 align=16 -> 0x50000010 (raw 0x50000000, bin 6)\n", 0), 0u);
    size_t lines = 0;
    for (size_t at = 0; (at = err.find("[heap] alloc ", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 400u);
    EXPECT_EQ(err.find("0x50006410"), std::string::npos) << "the 401st allocation is not logged";
    const std::string free_line = "[heap] free  0x50000010 (bin 6)\n";
    EXPECT_NE(err.find(free_line), std::string::npos);
    EXPECT_EQ(err.find(free_line), err.rfind(free_line));
}

// Threads freeing one block at the same moment: only one of them links it, so
// the next two allocations of its size are two different blocks.
TEST_F(Lv2Heap, ConcurrentFreesOfOneBlockLinkItOnce)
{
    constexpr int kThreads = 4;
    constexpr uint32_t kRounds = 300;
    std::atomic<uint32_t> block{0}, round{0}, freed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (uint32_t seen = 0; seen < kRounds; ++seen) {
                while (round.load() == seen)
                    std::this_thread::yield();
                _sys_free(block.load(), 0, 0, 0, 0, 0, 0, 0);
                freed.fetch_add(1);
            }
        });
    uint32_t linked_twice = 0;
    for (uint32_t r = 1; r <= kRounds; ++r) {
        const uint32_t p = heap_malloc(16);
        block.store(p);
        round.store(r);   // all threads free p at once
        while (freed.load() < r * kThreads)
            std::this_thread::yield();
        const uint32_t x = heap_malloc(16);
        const uint32_t y = heap_malloc(16);
        EXPECT_EQ(x, p) << "round " << r;
        linked_twice += y == p;
        heap_free(y);
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(linked_twice, 0u) << "rounds in which the next two allocations shared the freed block";
}

TEST_F(Lv2Heap, ConcurrentCallersGetDistinctIntactBlocks)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::vector<uint32_t>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &kept] {
            for (int i = 0; i < kRounds; ++i) {
                const uint32_t size = 16u << (i % 4);
                const uint32_t p = heap_malloc(size);
                if (i % 2)
                    _sys_free(p, 0, 0, 0, 0, 0, 0, 0);
                else
                    kept[t].push_back(p);
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    std::set<uint32_t> seen;
    for (const std::vector<uint32_t>& v : kept) {
        for (uint32_t p : v) {
            EXPECT_TRUE(seen.insert(p).second) << std::hex << p;
            EXPECT_EQ(peek_be32(p - 12), KQ_HEAP_MAGIC);
        }
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kRounds / 2));
}

// Eight threads allocate and free blocks of a few sizes as fast as they can,
// each keeping a few alive: a block handed to two threads at once shows as a
// claim on an address that is already claimed, or as another thread's tag in a
// block that is still held.
TEST_F(Lv2Heap, EightThreadsNeverHoldTheSameBlockAtOnce)
{
    constexpr uint32_t kThreads = 8;
    constexpr uint32_t kRounds = 20000;
    constexpr uint32_t kKept = 4;
    constexpr uint32_t kSpan = 0x400000;   // far more than the blocks alive at once need
    std::vector<std::atomic<uint32_t>> claim(kSpan / 16);
    std::atomic<uint32_t> faults{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const uint32_t tag = t + 1;
            uint32_t held[kKept] = {};
            for (uint32_t i = 0; i < kRounds; ++i) {
                uint32_t& slot = held[i % kKept];
                if (slot) {
                    if (peek_be32(slot) != tag)
                        faults.fetch_add(1);
                    claim[(slot - KQ_HEAP_BASE) / 16].store(0);
                    _sys_free(slot, 0, 0, 0, 0, 0, 0, 0);
                }
                slot = heap_malloc(16u << (i % 3));
                if (slot < KQ_HEAP_BASE || slot - KQ_HEAP_BASE >= kSpan) {
                    faults.fetch_add(1);
                    slot = 0;
                    continue;
                }
                if (claim[(slot - KQ_HEAP_BASE) / 16].exchange(tag) != 0)
                    faults.fetch_add(1);
                poke_be32(slot, tag);
            }
            for (uint32_t p : held)
                if (p) {
                    claim[(p - KQ_HEAP_BASE) / 16].store(0);
                    _sys_free(p, 0, 0, 0, 0, 0, 0, 0);
                }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(faults.load(), 0u);
    // Every block went back: each thread's last four blocks include a 16-byte
    // one, freed at its end, so a 16-byte request comes from the list, not the
    // bump. (How many distinct 16-byte blocks exist depends on how the threads
    // interleaved, so only one is certain.)
    const uint32_t bump = kq_heap_bump_for_tests();
    heap_malloc(16);
    EXPECT_EQ(kq_heap_bump_for_tests(), bump);
}

} // namespace
