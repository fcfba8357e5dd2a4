// Filling the kernel's system-call table: what the registrars fill, the shared
// stand-in, the firmware imports that behave like system calls, and the
// object-ID rule. (The table's dispatch is tested with the PPU core.)
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_syscall_pending.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/host/host_env.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Each test starts from a table filled by lv2_register_all_syscalls and the fill runs again
// afterwards, because g_lv2_syscalls is one global that all tests share. The tests go through the
// lookup helpers (lv2_syscall_coverage, lv2_pending_name) or through lv2_try_syscall with a
// context from call_ctx.
class Lv2Table : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        // After the reset: the firmware rows of the raw SPU registrar stay.
        lv2_register_all_syscalls(g_lv2_syscalls);
    }
    void TearDown() override
    {
        // Runs before the base class tears down, the reverse of SetUp's order.
        lv2_register_all_syscalls(g_lv2_syscalls);   // drops the tests' own handlers
        RuntimeTest::TearDown();
    }

    // The system-call number travels in r11 and the arguments start at r3. The handler's answer
    // comes back in r3 as well, so a test that expects 0 should pass something else in r3.
    static ppu_context call_ctx(uint64_t r11, uint64_t r3 = 0, uint64_t r4 = 0)
    {
        return PpuContextBuilder().r(11, r11).r(3, r3).r(4, r4).lr(0x00012340).build();
    }
};

// Every number the filled table holds, by registrar, as the kernel lists them.
const std::vector<uint32_t>& expected_numbers()
{
    // Built once, on the first call, and then shared by reference. The order of the groups does
    // not matter, since the test compares sets, but a number must appear in one group only: 84, 88
    // and 89 are listed under raw SPU and therefore left out of the events row.
    static const std::vector<uint32_t> numbers = [] {
        std::vector<uint32_t> v = {1, 3, 14, 22, 25, 402, 403, 540, 872, 988};             // process, tty, misc
        for (uint32_t n : {156, 157, 158, 165, 166, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 181, 182,
                           184, 185, 186, 187, 188, 190, 191, 192, 193, 194, 251})          // SPU threads
            v.push_back(n);
        for (uint32_t n : {41, 42, 43, 44, 45, 46, 47, 48, 49, 56})                           // PPU threads
            v.push_back(n);
        for (uint32_t n = 100; n <= 110; ++n)                                                 // mutex, cond
            v.push_back(n);
        for (uint32_t n : {90, 91, 92, 93, 94, 114, 120, 121, 122, 123, 124, 125, 127, 148})  // semaphore, rwlock
            v.push_back(n);
        for (uint32_t n : {70, 71, 73, 74, 75, 76, 141, 142, 144, 145, 147})                  // timers, time
            v.push_back(n);
        for (uint32_t n : {82, 83, 85, 86, 87, 118, 128, 129, 130, 131, 133, 134, 135, 136, 137, 138, 139})
            v.push_back(n);                                                                   // events
        for (uint32_t n : {324, 325, 330, 331, 332, 334, 341, 342, 343, 348, 349, 350, 351, 352})
            v.push_back(n);                                                                   // memory
        for (uint32_t n = 300; n <= 310; ++n)                                                 // virtual memory
            v.push_back(n);
        v.push_back(313);
        for (uint32_t n : {801, 802, 803, 804, 805, 806, 807, 808, 809, 811, 812, 813, 814, 818, 820, 831, 832})
            v.push_back(n);                                                                   // file system
        for (uint32_t n = 666; n <= 677; ++n)                                                 // RSX
            v.push_back(n);
        for (uint32_t n : {84, 88, 89, 150, 151, 152, 153, 154, 160, 161, 163})               // raw SPU
            v.push_back(n);
        return v;
    }();
    return numbers;
}

TEST_F(Lv2Table, FilledTableHoldsExactlyTheRegistrarsNumbers)
{
    const std::set<uint32_t> expected(expected_numbers().begin(), expected_numbers().end());
    // A set drops duplicates silently, so the fixed size catches a number entered twice or lost
    // from the list above. Whoever adds a system call must raise this count too.
    ASSERT_EQ(expected.size(), 167u);
    std::set<uint32_t> filled;
    for (uint32_t n = 0; n < LV2_SYSCALL_COUNT; ++n) {
        // An unfilled slot holds lv2_syscall_unimplemented, not null, so every entry can be called
        // without a null check.
        ASSERT_NE(g_lv2_syscalls[n], nullptr) << n;
        if (g_lv2_syscalls[n] != lv2_syscall_unimplemented)
            filled.insert(n);
    }
    // Comparing whole sets fails in both directions: for a listed number nobody registered and for
    // a registered number nobody listed.
    EXPECT_EQ(filled, expected);

    // Every filled number is either real or the stand-in; the process, tty,
    // thread, mutex, condition, semaphore, read-write lock, event, event-flag,
    // timer, memory, file-system, SPU thread and raw SPU calls are real.
    for (uint32_t n : expected)
        EXPECT_NE(lv2_syscall_coverage(n), 0) << n;
    for (uint32_t n : {1u, 3u, 14u, 22u, 25u, 402u, 540u, 872u, 41u, 44u, 100u, 105u, 90u, 120u, 128u, 141u, 70u,
                       82u, 300u, 310u, 313u, 324u, 330u, 348u, 801u, 814u, 820u, 832u})
        EXPECT_EQ(lv2_syscall_coverage(n), 2) << n;
    for (uint32_t n : {156u, 157u, 158u, 165u, 166u, 169u, 170u, 171u, 172u, 173u, 174u, 175u, 176u, 177u, 178u,
                       181u, 182u, 184u, 185u, 186u, 187u, 188u, 190u, 191u, 192u, 193u, 194u, 251u})
        EXPECT_EQ(lv2_syscall_coverage(n), 2) << n;
    for (uint32_t n : {84u, 88u, 89u, 150u, 151u, 152u, 153u, 154u, 160u, 161u, 163u})   // raw SPU
        EXPECT_EQ(lv2_syscall_coverage(n), 2) << n;
    // Coverage 0 means unfilled. 2 and 140 lie between filled neighbours (1 and 3, 139 and 141),
    // while 5000 checks that a large number is answered too.
    for (uint32_t n : {0u, 2u, 4u, 140u, 337u, 1023u, 1024u, 5000u})
        EXPECT_EQ(lv2_syscall_coverage(n), 0) << n;
}

TEST_F(Lv2Table, StandInsCarryTheHandlerNamesAndAnswerZero)
{
    const struct {
        uint32_t num;
        const char* name;
    } cases[] = {
        {352, "sys_memory_get_user_memory_size"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(lv2_pending_name(c.num), c.name) << c.num;
        // r3 starts as 0x77 so that the 0 checked after the call can only come from the handler.
        ppu_context ctx = call_ctx(c.num, 0x77);
        log_capture_text first = log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(lv2_try_syscall(&ctx), 1); });
        EXPECT_EQ(ctx.gpr[3], 0u) << c.num;
        EXPECT_EQ(first.err, "[lv2] " + std::string(c.name) + " (syscall " + std::to_string(c.num) +
                                 ") is not implemented yet -- answering 0\n");
        // The same context is used again, which works because r11 still holds the number after the
        // first call.
        log_capture_text again = log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(lv2_try_syscall(&ctx), 1); });
        EXPECT_EQ(again.err, "") << "logged once per number";
        // The counter goes on counting although the second call logged nothing, so silence in the
        // log does not mean the call stopped.
        EXPECT_EQ(lv2_pending_calls(c.num), 2u);
    }
}

class Lv2FirmwareImports : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        // This set-up is used instead of the bare registrar because the test needs the firmware
        // imports as well as the table.
        lv2_init_syscalls();
    }
    void TearDown() override
    {
        lv2_register_all_syscalls(g_lv2_syscalls);   // without the firmware imports' own handlers
        GuestMemoryTest::TearDown();
    }
};

// Runs each function twice from equal register contents, once as a firmware import found by its
// NID and once as a system call, and expects the same answer in r3.
TEST_F(Lv2FirmwareImports, SpuImageImportsRunTheSystemCallHandlers)
{
    const struct {
        const char* import;
        uint32_t num;
    } cases[] = {{"sys_spu_image_open", 156}, {"sys_spu_image_import", 157}};
    for (const auto& c : cases) {
        ASSERT_TRUE(ps3_hle_has(ps3_compute_nid(c.import))) << c.import;
        ppu_context by_import = PpuContextBuilder().r(3, 9).r(4, 0x2000).stack(0x0FE80000).build();
        // The copy must be taken before either call, since a call overwrites r3. Only r11 differs
        // afterwards.
        ppu_context by_sc = by_import;
        by_sc.gpr[11] = c.num;
        // The capture just keeps both handlers' output off the test log; its text is not examined.
        log_capture_run(LOG_CAPTURE_BOTH, [&] {
            ps3_hle_call(ps3_compute_nid(c.import), &by_import);
            EXPECT_EQ(lv2_try_syscall(&by_sc), 1);
        });
        EXPECT_FALSE(lv2_pending_holds(g_lv2_syscalls, c.num)) << c.import;
        EXPECT_EQ(by_import.gpr[3], by_sc.gpr[3]) << c.import;
    }
}

// An ID is its slot plus one, which leaves 0 free to mean "no object". Turning an ID back into a
// slot also requires that the slot is in range and in use.
TEST(Lv2ObjectId, IdsAreSlotsPlusOneCheckedAgainstTheTable)
{
    bool used[4] = {true, false, true, false};
    // Captures the array by reference, so the changes to used[] further down are seen by the later
    // lookups.
    auto in_use = [&](uint32_t s) { return used[s]; };
    // Slots 0 and 2 are taken, so the lowest free one is 1, and its ID is 2.
    EXPECT_EQ(lv2_lowest_free_slot(4, in_use), 1);
    EXPECT_EQ(lv2_id_of_slot(1), 2u);
    used[1] = used[3] = true;
    EXPECT_EQ(lv2_lowest_free_slot(4, in_use), -1) << "full table";

    used[3] = false;
    // With only slot 3 free, ID 3 gives slot 2, ID 4 names the free slot and ID 5 lies past the
    // four slots. 0 and 0xFFFFFFFF check both ends of the 32-bit range, where a careless
    // subtraction or comparison would wrap.
    const struct {
        uint32_t id;
        int32_t slot;
    } ids[] = {{0, -1}, {1, 0}, {3, 2}, {4, -1}, {5, -1}, {0xFFFFFFFF, -1}};
    for (const auto& c : ids)
        EXPECT_EQ(lv2_slot_of_id(c.id, 4, in_use), c.slot) << c.id;
}

class Lv2ObjectIdStore : public GuestMemoryTest {};

TEST_F(Lv2ObjectIdStore, IdIsStoredBigEndianOnlyThroughANonZeroPointer)
{
    // Four different bytes make a wrong byte order visible.
    lv2_store_id(0x10000, 0x01020304);
    EXPECT_EQ(peek_be32(0x10000), 0x01020304u);
    lv2_store_id(0, 7);   // nothing to store through
    // Four bytes from 0xFFFFFFFE would end two bytes beyond the 32-bit space.
    lv2_store_id(0xFFFFFFFE, 7);   // would run past the guest space: refused
    EXPECT_EQ(peek_be32(0xFFFFFFFC), 0u);
}

} // namespace
