// sceNpTus: the title-context calls' ids and argument checks, and the older
// in-memory calls' variables and data blocks.
#include "runtime/net/np_tus.h"
#include "runtime/net/np_online.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Covers two families of calls that share one Init and Term. The title-context calls hand out IDs
// from 0x7001 and check their arguments, but no transaction comes into being, so even a
// well-formed request ends in an error. The older calls do work: they keep variables and data
// blocks by slot in memory, and tests write a slot, read it back through guest memory and delete
// it. SetUp runs Init, and Term drops the contexts and the stored slots. go_online() and
// go_offline() choose which answer a request gets once its arguments have passed.
constexpr uint32_t kCommId = 0x10000;
constexpr uint32_t kPass = 0x10100;
constexpr uint32_t kNpId = 0x10200;
constexpr uint32_t kIds = 0x10300;
constexpr uint32_t kValues = 0x10400;
constexpr uint32_t kRecords = 0x10800;
constexpr uint32_t kOut = 0x20000;
constexpr uint32_t kData = 0x30000;
constexpr uint32_t kBuf = 0x40000;
constexpr uint32_t kInfo = 0x50000;

using handler = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

uint32_t call(handler fn, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0, uint64_t e = 0,
              uint64_t f = 0, uint64_t g = 0, uint64_t h = 0)
{
    // The cut to 32 bits lets results compare directly with the codes; arguments left out go in as
    // zero.
    return static_cast<uint32_t>(fn(a, b, c, d, e, f, g, h));
}

// A free function, so that the thread bodies in the last test can call it without capturing the
// fixture.
uint32_t create_title_static()
{
    return call(sceNpTusCreateTitleCtx, kCommId, kPass, kNpId);
}

class NpTus : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        ASSERT_EQ(call(sceNpTusInit), 0u);
    }
    // Online needs both switches; the relay client reads them on each ask.
    void go_online() { env.apply({{"PS3_NET_ONLINE", "1"}, {"RELM_SERVER", "127.0.0.1:1"}}); }
    void go_offline() { env.apply({{"PS3_NET_ONLINE", nullptr}, {"RELM_SERVER", nullptr}}); }
    uint32_t create_title() { return create_title_static(); }
    EnvGuard env;
};

TEST_F(NpTus, TitleContextIdsAreTheLowestFree)
{
    EXPECT_EQ(create_title(), 0x7001u);
    EXPECT_EQ(create_title(), 0x7002u);
    // 0x7002 is still held, so the next ID shows that the gap at 0x7001 is filled before a higher
    // number is used.
    EXPECT_EQ(call(sceNpTusDestroyTitleCtx, 0x7001), 0u);
    EXPECT_EQ(call(sceNpTusDestroyTitleCtx, 0x7001), 0x8002A1A3u);
    EXPECT_EQ(create_title(), 0x7001u);
    // Two IDs are taken, so the loop goes on at 0x7001 + 2 = 0x7003 and ends at 0x7020, the 32nd.
    for (uint32_t i = 2; i < NP_TUS_TITLE_CONTEXTS; ++i)
        EXPECT_EQ(create_title(), 0x7001u + i);
    EXPECT_EQ(create_title(), 0x8002A107u);   // the 33rd
    // The table is full here, yet a null pointer is reported, so arguments are checked before
    // room.
    EXPECT_EQ(call(sceNpTusCreateTitleCtx, 0, kPass, kNpId), 0x8002A1A1u);
    EXPECT_EQ(call(sceNpTusCreateTitleCtx, kCommId, 0, kNpId), 0x8002A1A1u);
    EXPECT_EQ(call(sceNpTusCreateTitleCtx, kCommId, kPass, 0), 0x8002A1A1u);
    EXPECT_EQ(call(sceNpTusTerm), 0u);
    EXPECT_EQ(create_title(), 0x8002A102u);
    // After Term the missing library is reported, not the unknown ID.
    EXPECT_EQ(call(sceNpTusDestroyTitleCtx, 0x7001), 0x8002A102u);
    ASSERT_EQ(call(sceNpTusInit), 0u);
    EXPECT_EQ(create_title(), 0x7001u);   // Term cleared them
}

TEST_F(NpTus, TransactionsAreNeverMade)
{
    ASSERT_EQ(create_title(), 0x7001u);
    go_offline();
    EXPECT_EQ(call(sceNpTusCreateTransactionCtx, 0x7001), 0x8002A1A4u);
    go_online();
    // Makes sure the switches took effect; otherwise the next line would test the offline answer
    // again.
    ASSERT_TRUE(np_relm_enabled());
    EXPECT_EQ(call(sceNpTusCreateTransactionCtx, 0x7001), 0x80010003u);
    // 0x7100 lies outside the IDs handed out, and even online that is reported first.
    EXPECT_EQ(call(sceNpTusCreateTransactionCtx, 0x7100), 0x8002A1A3u);
    EXPECT_EQ(call(sceNpTusDestroyTransactionCtx, 1), 0x8002A1A3u);
    // The filler makes the zero read below prove that the call wrote its result.
    poke_be32(kOut, 0xFFFFFFFF);
    // Polling and waiting succeed with result 0 even for a transaction that does not exist, while
    // destroying it is an error.
    EXPECT_EQ(call(sceNpTusPollAsync, 1, kOut), 0u);
    EXPECT_EQ(peek_be32(kOut), 0u);
    poke_be32(kOut, 0xFFFFFFFF);
    EXPECT_EQ(call(sceNpTusWaitAsync, 1, kOut), 0u);
    EXPECT_EQ(peek_be32(kOut), 0u);
    EXPECT_EQ(call(sceNpTusAbortRequest, 1), 0u);
    ASSERT_EQ(call(sceNpTusTerm), 0u);
    EXPECT_EQ(call(sceNpTusCreateTransactionCtx, 0x7001), 0x8002A102u);
    EXPECT_EQ(call(sceNpTusDestroyTransactionCtx, 1), 0x8002A102u);
}

// The multi-slot requests check in the platform's order; the rows show which
// check answers first when several fail.
TEST_F(NpTus, MultiSlotRequestsCheckTheirArgumentsInOrder)
{
    poke_be32(kIds, 1);
    poke_be32(kIds + 4, 2);
    // Requests with a count of 2 stop short of this slot; the rows with a count of 3 reach it.
    poke_be32(kIds + 8, 0xFFFFFFFF);   // slot -1 third
    // A row may break several rules, and its code tells which check comes first: "no ids" also has
    // a bad option and a count of 0. Get requests need 120 bytes a record, so 240 for 2, 360 for 3
    // and 7800 for 65; with 7700 the size is reported before the count. Set requests have no size,
    // and the field is not passed.
    struct row {
        const char* what;
        bool get;
        uint32_t ids, values, size, option, target;
        int32_t count;
        bool online;
        uint32_t code;
    } const rows[] = {
        {"set: no ids", false, 0, kValues, 0, 1, kNpId, 0, false, 0x8002A1A1},
        {"set: option", false, kIds, kValues, 0, 1, kNpId, 1, false, 0x8002A104},
        {"set: count 0", false, kIds, kValues, 0, 0, kNpId, 0, false, 0x8002A104},
        {"set: count 65", false, kIds, kValues, 0, 0, kNpId, 65, false, 0x8002A1B1},
        {"set: negative slot", false, kIds, kValues, 0, 0, kNpId, 3, false, 0x8002A104},
        {"set: no target", false, kIds, kValues, 0, 0, 0, 2, false, 0x8002A1A1},
        {"set: offline", false, kIds, kValues, 0, 0, kNpId, 2, false, 0x8002A1A4},
        {"set: online", false, kIds, kValues, 0, 0, kNpId, 2, true, 0x8002A1A3},
        {"get: no records", true, kIds, 0, 240, 0, kNpId, 2, false, 0x8002A1A1},
        {"get: size 200 for 2", true, kIds, kRecords, 200, 0, kNpId, 2, false, 0x8002A1AC},
        {"get: 65 of 7800", true, kIds, kRecords, 7800, 0, kNpId, 65, false, 0x8002A1B1},
        {"get: 65, size first", true, kIds, kRecords, 7700, 0, kNpId, 65, false, 0x8002A1AC},
        {"get: negative slot", true, kIds, kRecords, 360, 0, kNpId, 3, false, 0x8002A104},
        {"get: offline", true, kIds, kRecords, 240, 0, kNpId, 2, false, 0x8002A1A4},
        {"get: online", true, kIds, kRecords, 240, 0, kNpId, 2, true, 0x8002A1A3},
    };
    for (const row& r : rows) {
        // Set for each row, so that no row depends on the one before. Online, a request that
        // passes the checks still fails, as transaction 1 does not exist.
        r.online ? go_online() : go_offline();
        const uint32_t got = r.get ? call(sceNpTusGetMultiSlotVariableAsync, 1, r.target, r.ids, r.values, r.size,
                                          static_cast<uint32_t>(r.count), r.option)
                                   : call(sceNpTusSetMultiSlotVariableAsync, 1, r.target, r.ids, r.values,
                                          static_cast<uint32_t>(r.count), r.option);
        EXPECT_EQ(got, r.code) << r.what;
    }
    go_offline();
    ASSERT_EQ(call(sceNpTusTerm), 0u);
    EXPECT_EQ(call(sceNpTusSetMultiSlotVariableAsync, 1, kNpId, kIds, kValues, 2, 0), 0x8002A102u);
    // The null ID list is reported even after Term, so in this call the pointer check comes before
    // the library check.
    EXPECT_EQ(call(sceNpTusSetMultiSlotVariableAsync, 1, kNpId, 0, kValues, 2, 0), 0x8002A1A1u);
}

TEST_F(NpTus, TryAndSetAsyncChecksInOrder)
{
    // The option's first word is its size: 16 is accepted, while the second option, with 12, is
    // refused.
    poke_be32(kRecords, 16);
    poke_be32(kRecords + 0x100, 12);
    // As above, rows with several faults show the order: "negative slot" also has the wrong size
    // of 100, so the slot is checked first. "No target" runs online and gets the argument code,
    // not the one for the unknown transaction.
    struct row {
        const char* what;
        uint32_t target, slot, result, size, option;
        bool online;
        uint32_t code;
    } const rows[] = {
        {"no result", kNpId, 0, 0, 120, 0, true, 0x8002A1A1},
        {"negative slot", kNpId, 0xFFFFFFFF, kOut, 100, 0, true, 0x8002A104},
        {"size 100", kNpId, 1, kOut, 100, 0, true, 0x8002A1AC},
        {"option of 12", kNpId, 1, kOut, 120, kRecords + 0x100, true, 0x8002A1AC},
        {"no target", 0, 1, kOut, 120, kRecords, true, 0x8002A1A1},
        {"online", kNpId, 1, kOut, 120, 0, true, 0x8002A1A3},
        {"online with option 16", kNpId, 1, kOut, 120, kRecords, true, 0x8002A1A3},
        {"offline", kNpId, 1, kOut, 120, 0, false, 0x8002A1A4},
    };
    for (const row& r : rows) {
        r.online ? go_online() : go_offline();
        EXPECT_EQ(call(sceNpTusTryAndSetVariableAsync, 1, r.target, r.slot, 0, 5, r.result, r.size, r.option), r.code)
            << r.what;
    }
    ASSERT_EQ(call(sceNpTusTerm), 0u);
    EXPECT_EQ(call(sceNpTusTryAndSetVariableAsync, 1, kNpId, 1, 0, 5, kOut, 120, 0), 0x8002A102u);
}

TEST_F(NpTus, OlderCallsKeepVariablesInMemory)
{
    ASSERT_EQ(call(sceNpTusCreateCtx, kOut), 0u);
    // The older contexts count from 0, unlike the title contexts.
    EXPECT_EQ(peek_be32(kOut), 0u);
    ASSERT_EQ(call(sceNpTusSetVariable, 0, 5, 10), 0u);
    ASSERT_EQ(call(sceNpTusAddAndGetVariable, 0, 5, 7, kRecords), 0u);
    // 10 was set and 7 added. The word eight bytes on counts the writes to the slot: 2 here, 3
    // after the third, and 1 for slot 9 after its first.
    EXPECT_EQ(peek_be64(kRecords), 17u);
    EXPECT_EQ(peek_be64(kRecords + 8), 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(vm_base + kRecords + 16), "corvane_user");
    EXPECT_EQ(vm_base[kRecords + 35], 0);
    EXPECT_EQ(vm_base[kRecords + 36], 1);
    // Slot 6 is valid but empty, slot 64 is one past the end; the two have different codes.
    EXPECT_EQ(call(sceNpTusGetVariable, 0, 0, 6, kRecords), 0x80022E06u);
    EXPECT_EQ(call(sceNpTusGetVariable, 0, 0, 64, kRecords), 0x80022E03u);
    EXPECT_EQ(call(sceNpTusGetVariable, 0, 0, 5, 0), 0x80022E03u);
    ASSERT_EQ(call(sceNpTusAddAndGetVariable, 0, 9, static_cast<uint64_t>(-4), kRecords), 0u);   // unset: 0 - 4
    // Values are signed 64-bit numbers, so the sum has to come back as -4 and not as a large
    // positive one.
    EXPECT_EQ(static_cast<int64_t>(peek_be64(kRecords)), -4);
    EXPECT_EQ(peek_be64(kRecords + 8), 1u);
    ASSERT_EQ(call(sceNpTusTryAndSetVariable, 0, 5, 0, 99, kRecords), 0u);
    EXPECT_EQ(peek_be64(kRecords), 99u);
    EXPECT_EQ(peek_be64(kRecords + 8), 3u);
    poke_be32(kIds, 5);
    poke_be32(kIds + 4, 200);   // ignored
    // Slot 200 is out of range, yet the call succeeds and still deletes slot 5.
    ASSERT_EQ(call(sceNpTusDeleteMultiSlotVariable, 0, kIds, 2), 0u);
    EXPECT_EQ(call(sceNpTusGetVariable, 0, 0, 5, kRecords), 0x80022E06u);
    EXPECT_EQ(call(sceNpTusDeleteMultiSlotVariable, 0, 0, 2), 0x80022E03u);
    EXPECT_EQ(call(sceNpTusSetVariable, 0, 64, 1), 0x80022E03u);
    // Starts at 1 because one context was made at the top of the test.
    for (uint32_t i = 1; i < NP_TUS_CONTEXTS; ++i)
        EXPECT_EQ(call(sceNpTusCreateCtx, kOut), 0u);
    EXPECT_EQ(call(sceNpTusCreateCtx, kOut), 0x80022E04u);
    EXPECT_EQ(call(sceNpTusDestroyCtx, 8), 0x80022E03u);
    EXPECT_EQ(call(sceNpTusDestroyCtx, 3), 0u);
    // A number given back is no longer valid, so destroying it again fails.
    EXPECT_EQ(call(sceNpTusDestroyCtx, 3), 0x80022E03u);
    EXPECT_EQ(call(sceNpTusInit), 0x80022E02u);
    ASSERT_EQ(call(sceNpTusTerm), 0u);
    // A second Term fails, and so do calls on slots that were valid before it.
    EXPECT_EQ(call(sceNpTusTerm), 0x80022E01u);
    EXPECT_EQ(call(sceNpTusSetVariable, 0, 5, 10), 0x80022E01u);
    EXPECT_EQ(call(sceNpTusAddAndGetVariable, 0, 5, 1, 0), 0x80022E01u);
    ASSERT_EQ(call(sceNpTusInit), 0u);
    EXPECT_EQ(call(sceNpTusGetVariable, 0, 0, 9, kRecords), 0x80022E06u);   // Init cleared them
}

TEST_F(NpTus, DataBlocksRoundTripWithTheirInformation)
{
    for (uint32_t i = 0; i < 100; ++i)
        vm_base[kData + i] = static_cast<uint8_t>(i + 1);
    poke_be32(kInfo, 6);
    std::memcpy(vm_base + kInfo + 4, "about!", 6);
    // The last of the 384 information bytes, far beyond the stated size of 6; finding it again
    // shows that the whole block is kept, not just the stated part.
    vm_base[kInfo + 4 + 383] = 0x5A;
    ASSERT_EQ(call(sceNpTusSetData, 0, 3, kData, 100, kInfo), 0u);
    // The filler shows how far the copy went: 40 bytes are asked for, so byte 40 must still be
    // 0xEE.
    std::memset(vm_base + kBuf, 0xEE, 64);
    ASSERT_EQ(call(sceNpTusGetData, 0, 0, 3, kBuf, 40, kOut, kRecords), 0u);
    EXPECT_EQ(peek_be32(kOut), 100u);   // the whole size
    EXPECT_EQ(std::memcmp(vm_base + kBuf, vm_base + kData, 40), 0);
    EXPECT_EQ(vm_base[kBuf + 40], 0xEE);   // only the buffer's size was copied
    EXPECT_EQ(peek_be32(kRecords), 6u);
    EXPECT_EQ(std::memcmp(vm_base + kRecords + 4, "about!", 6), 0);
    EXPECT_EQ(vm_base[kRecords + 4 + 383], 0x5A);
    // Starts at offset 50, so the first byte read back is 50 + 1 = 51.
    ASSERT_EQ(call(sceNpTusSetData, 0, 3, kData + 50, 8, 0), 0u);   // replaced, without information
    ASSERT_EQ(call(sceNpTusGetData, 0, 0, 3, kBuf, 64, kOut, kRecords), 0u);
    EXPECT_EQ(peek_be32(kOut), 8u);
    EXPECT_EQ(vm_base[kBuf], 51);
    // Replacing a block without information clears the old information too, both its size and its
    // last byte.
    EXPECT_EQ(peek_be32(kRecords), 0u);
    EXPECT_EQ(vm_base[kRecords + 4 + 383], 0);
    EXPECT_EQ(call(sceNpTusGetData, 0, 0, 4, kBuf, 64, kOut, 0), 0x80022E06u);
    EXPECT_EQ(call(sceNpTusGetData, 0, 0, 64, kBuf, 64, kOut, 0), 0x80022E03u);
    EXPECT_EQ(call(sceNpTusSetData, 0, 64, kData, 8, 0), 0x80022E03u);
    // A null address with a nonzero size is refused, and so is a slot past 63.
    EXPECT_EQ(call(sceNpTusSetData, 0, 4, 0, 8, 0), 0x80022E03u);
    poke_be32(kIds, 3);
    ASSERT_EQ(call(sceNpTusDeleteMultiSlotData, 0, kIds, 1), 0u);
    EXPECT_EQ(call(sceNpTusGetData, 0, 0, 3, kBuf, 64, kOut, 0), 0x80022E06u);
    // Nothing survives the library's end.
    ASSERT_EQ(call(sceNpTusSetData, 0, 7, kData, 8, 0), 0u);
    ASSERT_EQ(call(sceNpTusTerm), 0u);
    EXPECT_EQ(call(sceNpTusGetData, 0, 0, 7, kBuf, 64, kOut, 0), 0x80022E01u);
    ASSERT_EQ(call(sceNpTusInit), 0u);
    EXPECT_EQ(call(sceNpTusGetData, 0, 0, 7, kBuf, 64, kOut, 0), 0x80022E06u);
}

// Sizes and counts come from the title: a range that leaves guest space is
// refused, whatever its 32-bit sum would wrap to.
TEST_F(NpTus, RangesOutsideGuestSpaceAreRefused)
{
    // 0xFFFFFF00 + 0x200 would wrap to 0x100, and 0x10000 + 0xFFFFFFF0 on the next line to 0xFFF0;
    // a 32-bit sum would make both look in range.
    ASSERT_EQ(call(sceNpTusSetData, 0, 1, 0xFFFFFF00u, 0x200, 0), 0x80022E03u);
    ASSERT_EQ(call(sceNpTusSetData, 0, 1, 0x10000, 0xFFFFFFF0u, 0), 0x80022E03u);
    // Here the data is fine and the information block, 4 + 384 bytes, runs past the end. The call
    // must fail before it stores anything.
    ASSERT_EQ(call(sceNpTusSetData, 0, 1, kData, 16, 0xFFFFFF00u), 0x80022E03u);
    EXPECT_EQ(call(sceNpTusGetData, 0, 0, 1, kBuf, 64, kOut, 0), 0x80022E06u);   // nothing was set
    // A real block is needed for the reads below, or they would fail for an empty slot and not for
    // their ranges.
    ASSERT_EQ(call(sceNpTusSetData, 0, 1, kData, 0x100, 0), 0u);
    EXPECT_EQ(call(sceNpTusGetData, 0, 0, 1, 0xFFFFFFC0u, 0x100, kOut, 0), 0x80022E03u);
    // The size output takes four bytes, and just two are left at this address.
    EXPECT_EQ(call(sceNpTusGetData, 0, 0, 1, kBuf, 0x100, 0xFFFFFFFEu, 0), 0x80022E03u);
    EXPECT_EQ(call(sceNpTusGetData, 0, 0, 1, kBuf, 0x100, kOut, 0xFFFFFF00u), 0x80022E03u);
    // Two IDs take eight bytes: the first still fits, the second does not.
    EXPECT_EQ(call(sceNpTusDeleteMultiSlotData, 0, 0xFFFFFFFCu, 2), 0x80022E03u);
    // 4 x 0x40000001 is 0x100000004, which wraps to 4; the count on the next line wraps to 0.
    EXPECT_EQ(call(sceNpTusDeleteMultiSlotData, 0, kIds, 0x40000001u), 0x80022E03u);   // 4 x count wraps 32 bits
    EXPECT_EQ(call(sceNpTusDeleteMultiSlotVariable, 0, kIds, 0xC0000000u), 0x80022E03u);
    EXPECT_EQ(call(sceNpTusGetData, 0, 0, 1, kBuf, 0x100, kOut, 0), 0u);   // still there
}

// Several title threads set, read and delete data blocks and title contexts
// at once (run under ThreadSanitizer too).
TEST_F(NpTus, DataAndTitleContextsFromSeveralThreads)
{
    constexpr int kThreads = 4, kRounds = 300;
    for (uint32_t t = 0; t < kThreads; ++t)
        poke_be32(kIds + t * 4, t % 2);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &bad] {
            // Output buffers are kept apart by thread, so that the threads meet in the library's
            // slots and not in guest memory.
            const uint32_t buf = kBuf + static_cast<uint32_t>(t) * 0x1000;
            const uint32_t size_out = kOut + static_cast<uint32_t>(t) * 8;
            for (int i = 0; i < kRounds; ++i) {
                const uint32_t slot = static_cast<uint32_t>(i % 2);
                // The sizes are 64, 72, 80 and 88 by thread, all within the 0x100 bytes offered to
                // the read.
                if (call(sceNpTusSetData, 0, slot, kData, 64 + static_cast<uint32_t>(t) * 8, 0) != 0)
                    bad++;
                const uint32_t got = call(sceNpTusGetData, 0, 0, slot, buf, 0x100, size_out, 0);
                // An empty slot is a valid answer, since another thread may delete the block
                // between this thread's set and its read.
                if (got != 0 && got != 0x80022E06u)
                    bad++;
                // Deleting has to succeed even when another thread has already emptied the slot.
                if (call(sceNpTusDeleteMultiSlotData, 0, kIds + static_cast<uint32_t>(t) * 4, 1) != 0)
                    bad++;
                const uint32_t id = create_title_static();
                // Each thread holds one title context at a time, so four of the 32 at most are in
                // use and creation must not fail. An error code would fall outside 0x7001 to
                // 0x7020.
                if (id < 0x7001u || id > 0x7020u || call(sceNpTusDestroyTitleCtx, id) != 0)
                    bad++;
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
