// The kernel's memory calls: user-memory placement around the image, the
// runtime area and the TLS window, the budget and first-fit reuse, containers,
// page attributes, mapped-memory placement and search-and-map, shared memory,
// virtual-memory areas, the calls without a guest space and concurrent creates.
#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/sys_memory.h"

#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "runtime/lv2/kernel/sys_memory_mapper.h"
#include "runtime/lv2/kernel/sys_vm.h"
#include "runtime/ppu/ppu_loader.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Both scratch addresses lie far below 0x10000000, the lowest address the placement tests expect,
// so reading or presetting an out word does not disturb memory a call has handed out. Tests that
// keep an ID from kOut2 read it before calling free_budget, which overwrites the same words.
constexpr uint32_t kOut = 0x00100000;      // out words of the calls
constexpr uint32_t kOut2 = 0x00100100;
constexpr uint64_t kMiB = 0x100000;

// The call's result as the guest sees it in r3, checked to be sign-extended.
uint32_t call(lv2_syscall_fn fn, uint64_t r3 = 0, uint64_t r4 = 0, uint64_t r5 = 0, uint64_t r6 = 0,
              uint64_t r7 = 0, uint64_t r8 = 0)
{
    // Arguments left out stay 0, so a test that omits the register carrying the out address passes
    // a null guest address. The order here is the raw register order of the system call, and the
    // position of the out address differs between calls: r3, r5, r6 or r8.
    ppu_context ctx = PpuContextBuilder().r(3, r3).r(4, r4).r(5, r5).r(6, r6).r(7, r7).r(8, r8).build();
    const int64_t rc = fn(&ctx);
    // The check compares the full 64-bit result with the value rebuilt from its low 32 bits, so a
    // handler returning a zero-extended error code fails here even though the truncated value
    // given to the test would match.
    EXPECT_EQ(rc, lv2_error(static_cast<uint32_t>(rc))) << "result codes reach r3 sign-extended";
    return static_cast<uint32_t>(rc);
}

// Every test gets the two subsystems registered into its own table, an empty list of image ranges
// and a running capture of standard error. The helpers wrap the raw calls into plain return values
// and use kOut and kOut2 as scratch, so a result left there survives only until the next helper
// call that uses the same word.
class SysMemory : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        g_ppu_image_ranges.clear();
        sys_memory_init(table_);
        sys_vm_init(table_);
        // The capture starts last, so output from the setup steps before it cannot appear in the
        // exact log texts the tests compare.
        cap_started_ = log_capture_start(&cap_, LOG_CAPTURE_ERR);
    }
    void TearDown() override
    {
        // Called for its side effect: a capture that the test did not collect is stopped here and
        // its text dropped.
        stderr_text();
        g_ppu_image_ranges.clear();
        GuestMemoryTest::TearDown();
    }

    // What the calls so far wrote to standard error (the capture then restarts).
    std::string stderr_text()
    {
        if (!cap_started_)
            return {};
        std::string text = log_capture_stop(&cap_).err;
        // Clearing the flag limits the capture to one stop. A second call in the same test,
        // including the one from TearDown, returns an empty string, so a test has to take its
        // whole log text at once, after the last call that should be in it.
        cap_started_ = false;
        return text;
    }

    void install_image(std::vector<ppu_image_range> ranges)
    {
        g_ppu_image_ranges = std::move(ranges);
    }

    // 348: the address, or 0 with the code in *rc.
    uint32_t allocate(uint64_t size, uint32_t flags, uint32_t* rc = nullptr)
    {
        // The word is cleared first so that a call which reports success without storing an
        // address yields 0 here instead of the address left by an earlier call.
        poke_be32(kOut, 0);
        const uint32_t r = call(sys_memory_allocate, size, flags, kOut);
        if (rc)
            *rc = r;
        return r == 0 ? peek_be32(kOut) : 0;
    }
    // The call stores two words, the total size and then the free part. The total is checked on
    // each use, because it has to stay at the whole budget whatever has been allocated; only the
    // second word moves.
    uint32_t free_budget()
    {
        EXPECT_EQ(call(sys_memory_container_get_size, kOut2, SYS_MEMORY_CONTAINER_DEFAULT), 0u);
        EXPECT_EQ(peek_be32(kOut2), SYS_MEMORY_BUDGET);
        return peek_be32(kOut2 + 4);
    }
    uint32_t reserve(uint64_t size, uint64_t alignment, uint32_t* rc = nullptr)
    {
        poke_be32(kOut, 0);
        // The second argument is passed as 0 and the alignment comes third. An alignment of 0 is
        // passed through unchanged, which lets the tests check how the call itself treats it.
        const uint32_t r = call(sys_mmapper_allocate_address, size, 0, alignment, kOut);
        if (rc)
            *rc = r;
        return r == 0 ? peek_be32(kOut) : 0;
    }

    lv2_syscall_fn table_[LV2_SYSCALL_COUNT] = {};
    log_capture cap_;
    bool cap_started_ = false;
};

// --- user memory ---

TEST_F(SysMemory, PlacementSkipsTheImageTheTlsWindowAndEarlierAllocations)
{
    struct step {
        uint64_t size;
        uint32_t flags;
        uint32_t address;   // 0: refused with ENOMEM
    };
    // The steps of a case build on each other. In the first one, a 1-byte request takes 0x10000000
    // to 0x10010000, the 1 MiB page has to start at 0x10100000, and the later 64 KiB requests go
    // back into the gap: 0x10001 bytes become two pages at 0x10020000. In the last one, 0x1D000000
    // + 0x3100000 passes the end at 0x20000000, while 0x1D000000 + 0x3000000 meets it exactly.
    const struct {
        const char* name;
        std::vector<ppu_image_range> image;
        std::vector<step> steps;
    } cases[] = {
        {"empty space: 64 KiB first, then 1 MiB on a 1 MiB boundary, then the 64 KiB gap",
         {},
         {{1, 0, 0x10000000}, {1, 0x400, 0x10100000}, {0x10000, 0, 0x10010000}, {0x10001, 0, 0x10020000}}},
        {"an image at the bottom is stepped over at the page size",
         {{0x10000000, 0x10234567}},
         {{1, 0, 0x10240000}, {1, 0x400, 0x10300000}}},
        {"two image ranges with a gap that is used",
         {{0x10000000, 0x10010000}, {0x10030000, 0x10040000}},
         {{0x20000, 0, 0x10010000}, {0x10000, 0, 0x10040000}}},
        {"a range reaching into the TLS window moves above it",
         {},
         {{0xF00000, 0x400, 0x10000000}, {0x10000, 0, 0x11000000}}},
        {"a range straddling the TLS window moves above it",
         {},
         {{0xF80000, 0, 0x11000000}, {0x10000, 0, 0x10000000}}},
        {"a range that would end above user memory is refused, one that ends at it is not",
         {{0x10000000, 0x1D000000}},
         {{0x3100000, 0, 0}, {0x3000000, 0, 0x1D000000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset, allocations of the previous case would still occupy the bottom of
        // user memory and shift the expected addresses.
        host_state_reset_floor(host_floor::lv2);
        install_image(c.image);
        for (const step& s : c.steps) {
            uint32_t rc = 0;
            EXPECT_EQ(allocate(s.size, s.flags, &rc), s.address) << std::hex << s.size;
            EXPECT_EQ(rc, s.address ? 0u : LV2_ENOMEM);
        }
    }
}

TEST_F(SysMemory, AllocationRoundsToItsPageAndChargesTheBudget)
{
    // Flag value 0x400 selects 1 MiB pages and 0 selects 64 KiB pages. The charge is the rounded
    // size, so 0x10001 bytes cost 0x100000 with the flag although they would cost only 0x20000
    // without it.
    const struct {
        uint64_t size;
        uint32_t flags;
        uint32_t charged;
        uint32_t page;
    } cases[] = {
        {1, 0, 0x10000, 0x10000},
        {0x10000, 0, 0x10000, 0x10000},
        {0x10001, 0x400, 0x100000, 0x100000},
        {0x300000, 0x400, 0x300000, 0x100000},
    };
    for (const auto& c : cases) {
        host_state_reset_floor(host_floor::lv2);
        const uint32_t a = allocate(c.size, c.flags);
        ASSERT_NE(a, 0u);
        EXPECT_EQ(free_budget(), SYS_MEMORY_BUDGET - c.charged) << std::hex << c.size;
        // Page attribute: attribute 0x40000 and access right 8 as 64-bit values, the page size, 0.
        std::memset(vm_base + kOut2, 0xAA, 28);
        // The last byte of the rounded range is queried, not the start, so the attribute has to
        // cover the padding added by rounding. The buffer is filled after free_budget has run,
        // because that helper writes to kOut2 as well.
        EXPECT_EQ(call(sys_memory_get_page_attribute, a + c.charged - 1, kOut2), 0u);
        // The 64-bit values appear as two big-endian words each, high word first. The seventh word
        // lies behind the 24 bytes of the structure and must keep the fill pattern.
        const uint32_t expect[] = {0, 0x40000, 0, 8, c.page, 0, 0xAAAAAAAA};
        for (uint32_t i = 0; i < 7; ++i)
            EXPECT_EQ(peek_be32(kOut2 + 4 * i), expect[i]) << i;
        // Past the allocation the default page size is reported.
        EXPECT_EQ(call(sys_memory_get_page_attribute, a + c.charged, kOut2), 0u);
        EXPECT_EQ(peek_be32(kOut2 + 16), 0x10000u);
    }
    EXPECT_EQ(call(sys_memory_get_page_attribute, 0x10000000, 0), 0u) << "no out address";
}

TEST_F(SysMemory, InformationWordsThatWouldLeaveTheGuestSpaceAreRefused)
{
    EXPECT_EQ(call(sys_memory_container_create, kOut2, 0x100000), 0u);
    const uint32_t id = peek_be32(kOut2);
    // The page attribute takes 24 bytes and the container size 8, so the last valid starts are
    // 0xFFFFFFE8 and 0xFFFFFFF8: both end exactly at 0x100000000. From 0xFFFFFFFC the first size
    // word would still fit, which is why the refusal also has to leave that word alone.
    const struct {
        const char* name;
        lv2_syscall_fn fn;
        uint64_t r3, r4;
        uint32_t code;
    } cases[] = {
        {"page attribute, 24 bytes from 0xFFFFFFF0", sys_memory_get_page_attribute, 0x10000000, 0xFFFFFFF0,
         LV2_EINVAL},
        {"page attribute ending at the top", sys_memory_get_page_attribute, 0x10000000, 0xFFFFFFE8, 0},
        {"default container size", sys_memory_container_get_size, 0xFFFFFFFC, SYS_MEMORY_CONTAINER_DEFAULT,
         LV2_EINVAL},
        {"container size", sys_memory_container_get_size, 0xFFFFFFFC, id, LV2_EINVAL},
        {"an unknown container is reported first", sys_memory_container_get_size, 0xFFFFFFFC, 9, LV2_ESRCH},
        {"container size ending at the top", sys_memory_container_get_size, 0xFFFFFFF8, id, 0},
    };
    for (const auto& c : cases) {
        std::memset(vm_base + 0xFFFFFFE0, 0xAA, 0x20);
        EXPECT_EQ(call(c.fn, c.r3, c.r4), c.code) << c.name;
        const auto untouched = [](uint8_t b) { return b == 0xAA; };
        if (c.code != 0) {
            EXPECT_TRUE(std::all_of(vm_base + 0xFFFFFFE0, vm_base + VM_GUEST_SPACE, untouched))
                << c.name << ": nothing written";
        }
    }
}

TEST_F(SysMemory, RefusedSizes)
{
    // Rounding comes before the range decision: 0xFFFFFFFF on 64 KiB pages and 0xFFF00001 on 1 MiB
    // pages both become 0x100000000, which no longer fits 32 bits and gives EINVAL. One byte over
    // the budget is a valid size that is merely too large, so it gives ENOMEM.
    const struct {
        uint64_t size;
        uint32_t flags;
        uint32_t code;
    } cases[] = {
        {0, 0, LV2_EINVAL},
        {0x100000000ull, 0, LV2_EINVAL},
        {0xFFFFFFFF, 0, LV2_EINVAL},           // rounds up past 32 bits
        {0xFFF00001, 0x400, LV2_EINVAL},
        {SYS_MEMORY_BUDGET + 1ull, 0, LV2_ENOMEM},
    };
    for (const auto& c : cases) {
        uint32_t rc = 0;
        EXPECT_EQ(allocate(c.size, c.flags, &rc), 0u);
        EXPECT_EQ(rc, c.code) << std::hex << c.size;
    }
    // A refused request must leave no charge behind.
    EXPECT_EQ(free_budget(), SYS_MEMORY_BUDGET);
}

TEST_F(SysMemory, BudgetExhaustionThenFirstFitReuseReadsZero)
{
    const uint32_t a = allocate(0x10000, 0);
    const uint32_t b = allocate(0x10000, 0);
    const uint32_t c = allocate(0x10000, 0);
    EXPECT_EQ(b, 0x10010000u);
    EXPECT_EQ(c, 0x10020000u);
    // The rest of the budget in one piece: it cannot sit below the TLS window.
    EXPECT_EQ(allocate(SYS_MEMORY_BUDGET - 0x30000, 0), 0x11000000u);
    EXPECT_EQ(free_budget(), 0u);
    uint32_t rc = 0;
    // Addresses from 0x10030000 up to the TLS window are still unused at this point, so the
    // refusal comes from the empty budget and not from a lack of address space.
    EXPECT_EQ(allocate(0x10000, 0, &rc), 0u);
    EXPECT_EQ(rc, LV2_ENOMEM);

    // This marker separates the two moments at which memory could be cleared: it has to survive
    // the free and be gone after the next allocation of the same range.
    poke_be32(b + 0x100, 0x12345678);
    EXPECT_EQ(call(sys_memory_free, b + 4), LV2_EINVAL) << "not the start of an allocation";
    EXPECT_EQ(call(sys_memory_free, b), 0u);
    EXPECT_EQ(call(sys_memory_free, b), LV2_EINVAL) << "already free";
    EXPECT_EQ(peek_be32(b + 0x100), 0x12345678u) << "freed memory keeps its contents";
    EXPECT_TRUE(vm_is_committed(b));

    // The free returned exactly 0x10000 to the budget, which pays for this request, and the hole
    // between the first and third allocation lies below the other unused addresses.
    EXPECT_EQ(allocate(0x10000, 0), b) << "the lowest gap";
    EXPECT_EQ(peek_be32(b + 0x100), 0u) << "a fresh allocation reads zero";
    EXPECT_EQ(a, 0x10000000u);
}

// --- containers ---

TEST_F(SysMemory, ContainersAccountInsideTheBudget)
{
    EXPECT_EQ(call(sys_memory_container_create, kOut2, 0x200000), 0u);
    const uint32_t id = peek_be32(kOut2);
    EXPECT_EQ(id, 1u);

    EXPECT_EQ(call(sys_memory_allocate_from_container, 0x100000, id, 0x400, kOut), 0u);
    const uint32_t a = peek_be32(kOut);
    EXPECT_EQ(call(sys_memory_container_get_size, kOut2, id), 0u);
    EXPECT_EQ(peek_be32(kOut2), 0x200000u);
    EXPECT_EQ(peek_be32(kOut2 + 4), 0x100000u);
    // The 0x200000 container is not deducted as a whole. Only the 0x100000 allocated from it is
    // charged, which leaves 0x0D500000 - 0x100000.
    EXPECT_EQ(free_budget(), 0x0D400000u) << "container allocations count against the budget";

    // The first four rows change no count. The last one takes 0x10000 from the default container,
    // which accounts for the step from 0x0D400000 to 0x0D3F0000 checked after the destroy.
    const struct {
        uint32_t cid;
        uint64_t size;
        uint32_t code;
    } cases[] = {
        {id, 0x100001, LV2_ENOMEM},       // rounds to 0x110000, over the 0x100000 left
        {0, 0x10000, LV2_ESRCH},
        {2, 0x10000, LV2_ESRCH},          // not created
        {17, 0x10000, LV2_ESRCH},
        {SYS_MEMORY_CONTAINER_DEFAULT, 0x10000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(sys_memory_allocate_from_container, c.size, c.cid, 0, kOut), c.code) << c.cid;

    EXPECT_EQ(call(sys_memory_container_destroy, id), 0u);
    EXPECT_EQ(call(sys_memory_container_destroy, id), LV2_ESRCH);
    EXPECT_EQ(call(sys_memory_container_get_size, kOut2, id), LV2_ESRCH);
    EXPECT_EQ(free_budget(), 0x0D3F0000u) << "its allocations stay";

    // A new container takes the ID; freeing the old allocation must not drive its count below zero.
    EXPECT_EQ(call(sys_memory_container_create, kOut2, 0x100000), 0u);
    EXPECT_EQ(peek_be32(kOut2), id);
    EXPECT_EQ(call(sys_memory_free, a), 0u);
    EXPECT_EQ(call(sys_memory_container_get_size, kOut2, id), 0u);
    // The free part equals the full size, so the 0x100000 allocated under the previous holder of
    // this ID is not booked against the new container.
    EXPECT_EQ(peek_be32(kOut2 + 4), 0x100000u);
}

TEST_F(SysMemory, ConcurrentCreatesNeverShareARecord)
{
    // Every table gets more creators than records: each record is handed out
    // once and the surplus callers get the table-full answer.
    const struct {
        const char* name;
        lv2_syscall_fn fn;
        uint32_t records;
        uint32_t full;
    } cases[] = {
        {"containers", sys_memory_container_create, SYS_MEMORY_CONTAINERS, LV2_EAGAIN},
        {"shared memory", sys_mmapper_allocate_shared_memory, SYS_MMAPPER_SHARED, LV2_EAGAIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_state_reset_floor(host_floor::lv2);
        const uint32_t threads = c.records + 8;
        // The vector has its final size before the threads start, and each thread writes only its
        // own element, so the results need no lock. They are read after the joins.
        std::vector<uint32_t> codes(threads);
        std::vector<std::thread> pool;
        for (uint32_t t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                // A separate out word for each thread keeps the IDs apart; with a shared word a
                // later create would hide a duplicate.
                const uint32_t out = kOut + 4 * t;
                // One register set serves both calls. The container create takes the out address
                // in r3 and the size in r4; the shared memory create takes its key in r3, the size
                // in r4 and the out address in r6. The thread's out address therefore doubles as a
                // distinct key.
                ppu_context ctx = PpuContextBuilder().r(3, out).r(4, 0x10000).r(6, out).build();
                codes[t] = static_cast<uint32_t>(c.fn(&ctx));
            });
        for (std::thread& th : pool)
            th.join();
        std::set<uint32_t> ids;
        uint32_t refused = 0;
        for (uint32_t t = 0; t < threads; ++t) {
            if (codes[t] == 0)
                ids.insert(peek_be32(kOut + 4 * t));
            else
                refused += codes[t] == c.full;
        }
        // The set merges duplicates, so a full count means no ID was given out twice. Together
        // with the smallest being 1 and the largest being the record count, the IDs are exactly 1
        // to that count.
        EXPECT_EQ(ids.size(), c.records);
        EXPECT_EQ(*ids.begin(), 1u);
        EXPECT_EQ(*ids.rbegin(), c.records);
        // Only the expected table-full code is counted, so a surplus caller refused for another
        // reason makes this fail.
        EXPECT_EQ(refused, threads - c.records);
    }

    // Virtual-memory areas: 8 concurrent 32 MiB maps fill the window with distinct areas.
    std::vector<std::thread> pool;
    for (uint32_t t = 0; t < SYS_VM_AREAS; ++t)
        pool.emplace_back([t] { call(sys_vm_memory_map, 0x2000000, 0x10000, 0, 0, 0, kOut + 4 * t); });
    for (std::thread& th : pool)
        th.join();
    std::set<uint32_t> areas;
    for (uint32_t t = 0; t < SYS_VM_AREAS; ++t)
        areas.insert(peek_be32(kOut + 4 * t));
    // The areas start 0x2000000 apart, so eight distinct starts from 0x60000000 to 0x6E000000
    // leave no part of the 256 MiB window unused.
    EXPECT_EQ(areas.size(), SYS_VM_AREAS);
    EXPECT_EQ(*areas.begin(), 0x60000000u);
    EXPECT_EQ(*areas.rbegin(), 0x6E000000u);
}

// --- mapped memory ---

TEST_F(SysMemory, ReservationsStepOverTheReservedWindows)
{
    struct step {
        uint64_t size;
        uint64_t alignment;
        uint32_t address;   // 0: refused with ENOMEM
    };
    // Placement only moves forward. In the first case the piece after 0x40000000 would start in
    // the heap at 0x50000000, and the next 256 MiB boundary is the virtual-memory window at
    // 0x60000000, so it lands at 0x70000000. With 64 KiB alignment the third case can stop at
    // 0x59000000 instead: its 0x20000 bytes from 0x4FFF0000 would end at 0x50010000, inside the
    // heap.
    const struct {
        const char* name;
        std::vector<ppu_image_range> image;
        std::vector<step> steps;
    } cases[] = {
        {"256 MiB pieces skip the heap, the audio ports and the virtual-memory window, up to 0xC0000000",
         {},
         {{0x10000000, 0x10000000, 0x40000000},
          {0x10000000, 0x10000000, 0x70000000},
          {0x10000000, 0x10000000, 0x80000000},
          {0x20000000, 0x20000000, 0xA0000000},
          {0x10000, 0, 0}}},
        {"alignment 0 means 64 KiB",
         {},
         {{0x1000, 0, 0x40000000}, {0x1000, 0, 0x40010000}, {0x10000, 0x100000, 0x40100000}}},
        {"a piece reaching into the heap moves past the audio ports",
         {},
         {{0x0FFF0000, 0x10000, 0x40000000}, {0x20000, 0x10000, 0x59000000}}},
        {"an image in the region is stepped over",
         {{0x40000000, 0x40800000}},
         {{0x100000, 0x100000, 0x40800000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_state_reset_floor(host_floor::lv2);
        install_image(c.image);
        for (const step& s : c.steps) {
            uint32_t rc = 0;
            EXPECT_EQ(reserve(s.size, s.alignment, &rc), s.address) << std::hex << s.size;
            EXPECT_EQ(rc, s.address ? 0u : LV2_ENOMEM);
        }
    }
}

TEST_F(SysMemory, ReservationArgumentsThatAreRefused)
{
    // The alignment must fit 32 bits and be a power of two; 0x30000 is a multiple of 64 KiB and
    // still refused. The size must be nonzero and fit 32 bits.
    const struct {
        uint64_t size;
        uint64_t alignment;
    } cases[] = {
        {0x10000, 0x100000000ull},
        {0x10000, 0x30000},
        {0, 0x10000},
        {0x100000000ull, 0x10000},
    };
    for (const auto& c : cases) {
        uint32_t rc = 0;
        EXPECT_EQ(reserve(c.size, c.alignment, &rc), 0u);
        EXPECT_EQ(rc, LV2_EINVAL) << std::hex << c.size << " " << c.alignment;
    }
    EXPECT_EQ(reserve(0x10000, 0), 0x40000000u) << "refusals take no address space";
    // The free is accepted, but the next reservation continues behind the freed one, so address
    // space used up by reservations does not come back within a process.
    EXPECT_EQ(call(sys_mmapper_free_address, 0x40000000), 0u);
    EXPECT_EQ(reserve(0x10000, 0), 0x40010000u) << "freeing gives nothing back";
}

TEST_F(SysMemory, SearchAndMapStepsThroughAReservationInMiB)
{
    const uint32_t low = reserve(0x400000, 0x100000);
    const uint32_t high = reserve(0x400000, 0x100000);
    ASSERT_EQ(low, 0x40000000u);
    ASSERT_EQ(high, 0x40400000u);

    // Each reservation has its own cursor, and a mapping takes whole MiB from it. The third step
    // starts at 0x40401000, rounds up to 0x40500000 and leaves the cursor at 0x40600000; the
    // skipped MiB at 0x40400000 is not offered again. The fourth takes 2 MiB up to 0x40800000, the
    // end. The first reservation still has 2 MiB then, which the sixth step uses up.
    const struct {
        uint32_t start;
        uint32_t size;
        uint32_t code;
        uint32_t address;
    } steps[] = {
        {0, 0x10000, 0, 0x40000000},             // start 0: the lowest record
        {0, 0x10000, 0, 0x40100000},
        {high + 0x1000, 0x10000, 0, 0x40500000}, // inside the second: rounded up to 1 MiB
        {high, 0x100001, 0, 0x40600000},         // from the cursor; takes 2 MiB
        {high, 0x10000, LV2_ENOMEM, 0},          // the second is used up
        {0, 0x200000, 0, 0x40200000},
        {0, 0x10000, LV2_ENOMEM, 0},
        {0x30000000, 0x10000, LV2_EINVAL, 0},    // no reservation contains it
        {0, 0, LV2_EINVAL, 0},
    };
    for (const auto& s : steps) {
        // A value that is not a possible mapping address, so a store on a failing path is noticed.
        uint32_t addr = 0xDEAD;
        const int32_t rc = sys_mmapper_search_map_address(s.start, s.size, &addr);
        EXPECT_EQ(static_cast<uint32_t>(rc), s.code) << std::hex << s.start << " " << s.size;
        if (s.code == 0) {
            EXPECT_EQ(addr, s.address);
            EXPECT_TRUE(vm_is_committed(addr));
        } else {
            EXPECT_EQ(addr, 0xDEADu) << "nothing stored on failure";
        }
    }
    // The lowest reservation is already used up, so EINVAL instead of ENOMEM shows that the
    // missing out pointer is judged before the remaining space.
    EXPECT_EQ(static_cast<uint32_t>(sys_mmapper_search_map_address(0, 0x10000, nullptr)), LV2_EINVAL);
}

TEST_F(SysMemory, SearchAndMapTakesTheRecordedSizeOr1MiB)
{
    sys_mmapper_block_size_record(0x1005, 0x200000);
    sys_mmapper_block_size_record(0x1100, 0x300000);   // outside the IDs: ignored
    EXPECT_EQ(sys_mmapper_block_size(0x1005), 0x200000u);
    EXPECT_EQ(sys_mmapper_block_size(0x1100), 0u);
    EXPECT_EQ(sys_mmapper_block_size(0x0FFF), 0u);
    ASSERT_EQ(reserve(0x01000000, 0x01000000), 0x40000000u);

    // Each mapping takes the object's size (1 MiB when none is recorded) from the reservation's cursor.
    const struct {
        uint32_t id;
        uint32_t address;
    } cases[] = {{0x1005, 0x40000000}, {0x1006, 0x40200000}, {0x2000, 0x40300000}};
    // The first object moves the cursor by its recorded 2 MiB to 0x40200000. The other two have no
    // recorded size and take 1 MiB each, and 0x2000 shows that an ID for which no size can be kept
    // is still mapped.
    for (const auto& c : cases) {
        EXPECT_EQ(call(sys_mmapper_search_and_map, 0x40000000, c.id, 0, kOut2), 0u) << c.id;
        EXPECT_EQ(peek_be32(kOut2), c.address) << c.id;
    }

    // A failure stores nothing: the 16 MiB reservation has 12 MiB left, and no
    // reservation contains 0x30000000.
    sys_mmapper_block_size_record(0x1007, 0x00D00000);
    // The first failure needs 13 MiB where 12 are left; the second uses an ID that would map
    // without trouble, so only its start address can be the cause.
    const struct {
        uint32_t start;
        uint32_t id;
        uint32_t code;
    } failures[] = {{0x40000000, 0x1007, LV2_ENOMEM}, {0x30000000, 0x1006, LV2_EINVAL}};
    for (const auto& f : failures) {
        poke_be32(kOut2, 0x11111111);
        EXPECT_EQ(call(sys_mmapper_search_and_map, f.start, f.id, 0, kOut2), f.code) << std::hex << f.start;
        EXPECT_EQ(peek_be32(kOut2), 0x11111111u);
    }
    EXPECT_EQ(call(sys_mmapper_search_and_map, 0x40000000, 0x1006, 0, 0), 0u) << "no address wanted";

    // A fresh process has no sizes.
    host_state_reset_floor(host_floor::lv2);
    EXPECT_EQ(sys_mmapper_block_size(0x1005), 0u);
}

TEST_F(SysMemory, MemoryObjectsComeFromTheBumpPointerAndLogTheirFirstFour)
{
    EXPECT_EQ(call(sys_mmapper_allocate_memory, kOut, 0), LV2_EINVAL);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 5; ++i) {
        // A size of 0x1800 is rounded to 4 KiB units, which puts the objects 0x2000 apart.
        EXPECT_EQ(call(sys_mmapper_allocate_memory, kOut, 0x1800), 0u);
        ids.push_back(peek_be32(kOut));
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x40000000, 0x40002000, 0x40004000, 0x40006000, 0x40008000}));
    // Five objects leave the pointer at 0x4000A000, and the reservation rounds that up to its 64
    // KiB alignment.
    EXPECT_EQ(reserve(0x10000, 0), 0x40010000u) << "reservations share the bump pointer";
    EXPECT_EQ(call(sys_mmapper_allocate_memory_from_container, 0, 0), 0u);
    // The comparison covers the complete capture, so the refused call, the fifth object, the
    // reservation and the container variant must all stay silent.
    EXPECT_EQ(stderr_text(), "[sys_memory] mmapper_allocate_memory size=0x1800 -> 0x40000000\n"
                             "[sys_memory] mmapper_allocate_memory size=0x1800 -> 0x40002000\n"
                             "[sys_memory] mmapper_allocate_memory size=0x1800 -> 0x40004000\n"
                             "[sys_memory] mmapper_allocate_memory size=0x1800 -> 0x40006000\n");
}

TEST_F(SysMemory, SharedMemoryIsZeroedWhereverItIsMapped)
{
    EXPECT_EQ(call(sys_mmapper_allocate_shared_memory, 0xABCDEF0123ull, 0x1801, 0, kOut), 0u);
    const uint32_t id = peek_be32(kOut);
    EXPECT_EQ(id, 1u);
    // The record index is the ID minus 1. The size 0x1801 is kept rounded up to 0x2000, and the
    // key needs more than 32 bits, so storing it truncated would fail the next check.
    EXPECT_EQ(g_sys_mmapper_shared[0].size, 0x2000u);
    EXPECT_EQ(g_sys_mmapper_shared[0].key, 0xABCDEF0123ull);

    const uint32_t at = 0x30000000;
    for (int round = 0; round < 2; ++round) {
        // Four bytes more than the object are dirtied so that clearing past its end shows up. The
        // second round dirties the range again and maps at the same address, which proves that
        // each mapping clears it, not just the first.
        std::memset(vm_base + at, 0x5A, 0x2004);
        EXPECT_EQ(call(sys_mmapper_map_shared_memory, at, id), 0u);
        EXPECT_TRUE(std::all_of(vm_base + at, vm_base + at + 0x2000, [](uint8_t b) { return b == 0; }))
            << "round " << round;
        EXPECT_EQ(vm_base[at + 0x2000], 0x5A);
        EXPECT_EQ(g_sys_mmapper_shared[0].addr, at);
    }

    const struct {
        uint64_t ea;
        uint64_t id;
        uint32_t code;
    } refused[] = {
        {at, 0, LV2_ESRCH},
        {at, 2, LV2_ESRCH},
        {at, 65, LV2_ESRCH},
        {0xFFFFF000, id, LV2_EINVAL},   // 8 KiB from here leave the guest space
    };
    for (const auto& r : refused)
        EXPECT_EQ(call(sys_mmapper_map_shared_memory, r.ea, r.id), r.code) << std::hex << r.ea << " " << r.id;
    // The first byte of the range is inside the guest space, so a handler that cleared before
    // checking the end would change it.
    vm_base[0xFFFFF000] = 0x77;
    EXPECT_EQ(call(sys_mmapper_map_shared_memory, 0xFFFFF000, id), LV2_EINVAL);
    EXPECT_EQ(vm_base[0xFFFFF000], 0x77) << "nothing zeroed for a refused range";
}

// --- virtual-memory areas ---

TEST_F(SysMemory, VirtualMemoryMapSizes)
{
    const struct {
        uint64_t vsize;
        uint64_t psize;
        uint32_t code;
    } cases[] = {
        {0x1000000, 0x100000, LV2_EINVAL},    // not a multiple of 32 MiB
        {0, 0x100000, LV2_EINVAL},
        {0x2000000, 0, LV2_EINVAL},
        {0x2000000, 0x18000, LV2_EINVAL},     // not a multiple of 64 KiB
        {0x12000000, 0x100000, LV2_EINVAL},   // above 256 MiB
        {0x2000000, 0x100000, 0},
    };
    // The accepted size comes last on purpose of order: its address of 0x60000000, the start of
    // the window, shows that the refused maps before it took no space, and the log holds its line
    // alone.
    for (const auto& c : cases) {
        poke_be32(kOut, 0);
        EXPECT_EQ(call(sys_vm_memory_map, c.vsize, c.psize, 0, 0, 0, kOut), c.code) << std::hex << c.vsize;
        EXPECT_EQ(peek_be32(kOut), c.code == 0 ? 0x60000000u : 0u);
    }
    EXPECT_EQ(stderr_text(), "[sys_vm] memory_map(vsize=0x2000000, psize=0x100000) -> 0x60000000\n");
}

TEST_F(SysMemory, VirtualMemoryWindowIsNeverReused)
{
    EXPECT_EQ(call(sys_vm_memory_map, 0x2000000, 0x10000, 0, 0, 0, kOut), 0u);
    EXPECT_EQ(peek_be32(kOut), 0x60000000u);
    EXPECT_EQ(call(sys_vm_memory_map, 0x4000000, 0x10000, 0, 0, 0, kOut), 0u);
    EXPECT_EQ(peek_be32(kOut), 0x62000000u);

    // The areas are half-open ranges of 32 and 64 MiB that touch at 0x62000000. The probes take
    // the first and last byte of each and the bytes just outside the pair.
    const struct {
        uint32_t ea;
        bool inside;
    } probes[] = {{0x5FFFFFFF, false}, {0x60000000, true}, {0x61FFFFFF, true},
                  {0x62000000, true},  {0x65FFFFFF, true}, {0x66000000, false}};
    for (const auto& p : probes)
        EXPECT_EQ(sys_vm_area_contains(p.ea), p.inside) << std::hex << p.ea;

    // Only the exact start of a mapped area is accepted, and neither this refusal nor the repeated
    // unmap below adds a log line.
    EXPECT_EQ(call(sys_vm_unmap, 0x60000004), LV2_EINVAL);
    EXPECT_EQ(call(sys_vm_unmap, 0x60000000), 0u);
    EXPECT_EQ(call(sys_vm_unmap, 0x60000000), LV2_EINVAL);
    EXPECT_FALSE(sys_vm_area_contains(0x60000000));

    // The size 0x0A000000 from 0x66000000 ends exactly at 0x70000000. The unmapped 32 MiB at
    // 0x60000000 would be large enough for the request after it, which is still refused.
    EXPECT_EQ(call(sys_vm_memory_map, 0x0A000000, 0x10000, 0, 0, 0, kOut), 0u);
    EXPECT_EQ(peek_be32(kOut), 0x66000000u) << "up to the end of the window";
    EXPECT_EQ(call(sys_vm_memory_map, 0x2000000, 0x10000, 0, 0, 0, kOut), LV2_ENOMEM)
        << "exhausted although an area was unmapped";
    EXPECT_EQ(stderr_text(), "[sys_vm] memory_map(vsize=0x2000000, psize=0x10000) -> 0x60000000\n"
                             "[sys_vm] memory_map(vsize=0x4000000, psize=0x10000) -> 0x62000000\n"
                             "[sys_vm] unmap(0x60000000)\n"
                             "[sys_vm] memory_map(vsize=0xA000000, psize=0x10000) -> 0x66000000\n");
}

TEST_F(SysMemory, AppendAndReturnPhysicalMemory)
{
    ASSERT_EQ(call(sys_vm_memory_map, 0x2000000, 0x100000, 0, 0, 0, kOut), 0u);
    const uint32_t area = peek_be32(kOut);
    // Each step starts from the value the previous one left. The map gave 0x100000, appending
    // 0x30000 makes 0x130000, and returning 0x140000 is more than there is. Sizes must be nonzero
    // multiples of 64 KiB where tested, and the address must be the start of the area. Returning
    // everything is allowed and leaves 0, after which even 64 KiB is too much.
    const struct {
        lv2_syscall_fn fn;
        uint32_t ea;
        uint64_t size;
        uint32_t code;
        uint32_t psize;   // afterwards
    } steps[] = {
        {sys_vm_append_memory, area, 0x30000, 0, 0x130000},
        {sys_vm_append_memory, area, 0x1000, LV2_EINVAL, 0x130000},
        {sys_vm_append_memory, area, 0, LV2_EINVAL, 0x130000},
        {sys_vm_append_memory, area + 0x10000, 0x10000, LV2_EINVAL, 0x130000},
        {sys_vm_return_memory, area, 0x140000, LV2_EINVAL, 0x130000},
        {sys_vm_return_memory, area, 0x1000, LV2_EINVAL, 0x130000},
        {sys_vm_return_memory, area, 0x130000, 0, 0},
        {sys_vm_return_memory, area, 0x10000, LV2_EINVAL, 0},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(call(s.fn, s.ea, s.size), s.code) << std::hex << s.size;
        EXPECT_EQ(g_sys_vm_maps[0].psize, s.psize);
    }
    // The null context means these handlers must answer 0 without reading any register.
    for (uint32_t n = 304; n <= 310; ++n)
        EXPECT_EQ(table_[n](nullptr), 0) << n;
}

// --- without a guest space and in the system-call table ---

TEST_F(SysMemory, WithoutAGuestSpaceNothingIsCommitted)
{
    // The object has to exist before the guest space is taken away; otherwise mapping ID 1 would
    // end in the unknown-ID answer instead of reaching EFAULT.
    EXPECT_EQ(call(sys_mmapper_allocate_shared_memory, 1, 0x1000), 0u);
    uint8_t* const base = vm_base;
    vm_base = nullptr;
    uint32_t addr = 0;
    // The codes are collected first and compared after vm_base is restored, so that a failed
    // comparison cannot leave the test with a null base. The out addresses are 0 because there is
    // no guest memory to store to.
    const uint32_t codes[] = {
        call(sys_memory_allocate, 0x10000, 0, 0),
        call(sys_mmapper_allocate_address, 0x10000, 0, 0, 0),
        call(sys_mmapper_allocate_memory, 0, 0x10000),
        call(sys_mmapper_map_shared_memory, 0x30000000, 1),
        static_cast<uint32_t>(sys_mmapper_search_map_address(0, 0x10000, &addr)),
        call(sys_vm_memory_map, 0x2000000, 0x10000),
    };
    vm_base = base;
    // The search reports EINVAL and not ENOMEM, since the refused reservation before it left no
    // record that could be searched.
    const uint32_t expect[] = {LV2_ENOMEM, LV2_ENOMEM, LV2_ENOMEM, LV2_EFAULT, LV2_EINVAL, LV2_ENOMEM};
    for (size_t i = 0; i < std::size(codes); ++i)
        EXPECT_EQ(codes[i], expect[i]) << i;
    // Nothing was recorded: the space serves the same addresses afterwards.
    EXPECT_EQ(allocate(1, 0), 0x10000000u);
    EXPECT_EQ(free_budget(), SYS_MEMORY_BUDGET - 0x10000);
    EXPECT_EQ(reserve(0x10000, 0), 0x40000000u);
    EXPECT_EQ(call(sys_vm_memory_map, 0x2000000, 0x10000, 0, 0, 0, kOut), 0u);
    EXPECT_EQ(peek_be32(kOut), 0x60000000u);
}

TEST_F(SysMemory, AllocationLogLine)
{
    // The log shows the values after processing: 0x1234 appears as the rounded 0x100000, and the
    // default container as cid 0. The missing out address does not prevent the allocation.
    EXPECT_EQ(call(sys_memory_allocate_from_container, 0x1234, SYS_MEMORY_CONTAINER_DEFAULT, 0x400, 0), 0u);
    EXPECT_EQ(stderr_text(), "[sys_memory] allocate(size=0x100000, flags=0x400, cid=0) -> 0x10000000\n");
}

TEST_F(SysMemory, RegistrarsFillTheirNumbers)
{
    // The coverage query takes no table argument, so the registration goes into g_lv2_syscalls and
    // not into the fixture's own table_.
    lv2_register_all_syscalls(g_lv2_syscalls);
    for (uint32_t n : {300, 301, 302, 303, 304, 310, 313, 324, 325, 330, 331, 332, 334, 341, 342, 343, 348, 349,
                       350, 351})
        EXPECT_EQ(lv2_syscall_coverage(n), 2) << n;
    EXPECT_EQ(lv2_syscall_coverage(352), 1) << "the front end answers 352";
}

} // namespace
