// The sample's SPURS task program (samples/sample_title.h): its task ELF names
// the registered unit by fingerprint, and three tasks of one taskset2 made
// from it on the SPU runtime's own dispatcher play their roles: task 2 wakes
// task 0 through the taskset's line, the title's signal wakes task 1, each
// woken task leaves its value doubled and every join returns after its exit.
// A fourth role waits in an event flag's slot and answers the title's wait.
#include "generated/spu_units.h"
#include "runtime/spu/spu_elf.h"
#include "samples/sample_title.h"
#include "tests/spurs/test_spurs_ef_fixture.h"
#include "tests/spurs/test_spurs_task_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace spurs_task_test;

std::vector<uint8_t> sample_task_elf()
{
    std::vector<uint8_t> out(kSampleSpursTsElfSize, 0);
    for (const sample_word_block& b : kSampleSpursTsDataBlocks) {
        if (b.address >= kSampleSpursTsElf + kSampleSpursTsElfSize)
            continue;
        for (uint32_t i = 0; i < b.count; ++i)
            for (uint32_t k = 0; k < 4; ++k)
                out[b.address - kSampleSpursTsElf + 4 * i + k] = static_cast<uint8_t>(b.words[i] >> (24 - 8 * k));
    }
    return out;
}

class SpursSampleTask : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        spurs_kernel_threads_for_tests(false);
        spurs_task_dispatch_for_tests(nullptr);
        const std::vector<uint8_t> elf = sample_task_elf();
        poke_bytes(kSampleSpursTsElf, elf.data(), elf.size());
        for (uint32_t i = 0; i < std::size(kSampleSpursTsArgWords); ++i)
            poke_be32(kSampleSpursTsArgs + 4 * i, kSampleSpursTsArgWords[i]);
        for (uint32_t i = 0; i < std::size(kSampleSpursEfArgWords); ++i)
            poke_be32(kSampleSpursEfArg + 4 * i, kSampleSpursEfArgWords[i]);
        uint32_t rc = 0;
        log_capture_run(LOG_CAPTURE_ERR | LOG_CAPTURE_OUT,
                        [&] { rc = spurs_initialize_common(k_spurs, 2, nullptr, 4096); });
        ASSERT_EQ(rc, 0u);
    }
    void TearDown() override
    {
        host_thread_reap_closed(10000000);
        GuestMemoryTest::TearDown();
    }
    static uint64_t quiet(const std::function<uint64_t()>& body)
    {
        uint64_t r = 0;
        log_capture_run(LOG_CAPTURE_ERR | LOG_CAPTURE_OUT, [&] { r = body(); });
        return r;
    }
};

TEST_F(SpursSampleTask, TheElfsFingerprintNamesTheRegisteredUnit)
{
    ASSERT_EQ(port_spu_jobs_registered(), 1);
    const std::vector<uint8_t> elf = sample_task_elf();
    EXPECT_EQ(spu_elf_image_size(elf.data(), elf.size()), kSampleSpursTsElfSize);
    EXPECT_EQ(spu_workload_fingerprint(elf.data(), elf.size()), kSpuSpursTaskFingerprint);
    int32_t image = 0;
    EXPECT_EQ(spu_workload_find_img(kSpuSpursTaskFingerprint, &image),
              spujob_4E4A06BFC78E2614_spu_function_table[0].fn);
    EXPECT_EQ(spujob_4E4A06BFC78E2614_spu_function_table[0].address, kSampleSpursTsCodeLs);
    EXPECT_EQ(image, kSpuSpursTaskImageId);
}

// The title's order: the three tasks, then its signal to task 1, then the
// joins. Whether task 0 waits before task 2's store or after it, and task 1
// before the title's signal or after it, the ids and the outcome are the same.
TEST_F(SpursSampleTask, TheThreeRolesEndWithTheWokenTasksOutputsAndEveryJoinAfterItsExit)
{
    const uint32_t ts = kSampleSpursTsTaskset;
    ASSERT_EQ(quiet([&] { return cellSpursCreateTaskset2(k_spurs, ts, 0, 0, 0, 0, 0, 0); }), 0u);
    for (uint32_t t = 0; t < kSampleSpursTsTasks; ++t) {
        ASSERT_EQ(quiet([&] {
                      return cellSpursCreateTask(ts, k_id_out, kSampleSpursTsElf, 0, 0, 0, kSampleSpursTsArgs + 16 * t,
                                                 0);
                  }),
                  0u);
        EXPECT_EQ(peek_be32(k_id_out), t);
    }
    EXPECT_EQ(quiet([&] { return cellSpursSendSignal(ts, 1, 0, 0, 0, 0, 0, 0); }), 0u);
    for (uint32_t t = 0; t < kSampleSpursTsTasks; ++t)
        EXPECT_EQ(quiet([&] { return cellSpursJoinTask(ts, t, 0, 0, 0, 0, 0, 0); }), 0u) << "task " << t;
    EXPECT_EQ(peek_be32(kSampleSpursTsOutputs), 2 * kSampleSpursTsValues[0]);
    EXPECT_EQ(peek_be32(kSampleSpursTsOutputs + 16), 2 * kSampleSpursTsValues[1]);
    EXPECT_EQ(peek_be32(kSampleSpursTsOutputs + 32), 0u) << "the signalling task writes nothing";
    for (uint32_t t = 0; t < kSampleSpursTsTasks; ++t) {
        EXPECT_EQ(vm_base[ts + TS2_EXIT_SLOTS + 16 * t + 15], 2) << "task " << t << "'s slot: exited";
        EXPECT_FALSE((vm_base[ts + TS_SIGNALLED + t / 8] & (0x80u >> (t % 8))) != 0) << "every signal was taken";
    }
}

// The flag waiter fills its wait slot by lock-line stores (AND 0x0003, its own
// id) before the title's sets: 0x0001 leaves the slot waiting, 0x0002 meets
// it and signals the task, which releases the slot and raises 0x0100 under
// the lock line; that commit ends the title's AND wait, and the task's output
// is its slot's result.
TEST_F(SpursSampleTask, TheFlagWaiterTakesItsSlotsResultAndItsCommitEndsTheTitlesWait)
{
    using spurs_ef_test::be16;
    const uint32_t ts = kSampleSpursTsTaskset, flag = kSampleSpursEfFlag, bits = kSampleSpursEfResults + 0x18;
    ASSERT_EQ(quiet([&] { return cellSpursCreateTaskset2(k_spurs, ts, 0, 0, 0, 0, 0, 0); }), 0u);
    ASSERT_EQ(quiet([&] { return cellSpursEventFlagInitialize(ts, flag, 0, 3, 0, 0, 0, 0); }), 0u);
    ASSERT_EQ(quiet([&] { return cellSpursCreateTask(ts, k_id_out, kSampleSpursTsElf, 0, 0, 0, kSampleSpursEfArg, 0); }),
              0u);
    const uint32_t id = peek_be32(k_id_out);
    ASSERT_TRUE(spurs_ef_test::within_seconds([&] { return (be16(flag + SPURS_EF_USED) & 0x8000) != 0; }))
        << "the task never filled its slot";
    EXPECT_EQ(be16(flag + SPURS_EF_MODES) & 0x8000, 0x8000) << "an AND slot";
    EXPECT_EQ(be16(flag + SPURS_EF_PATTERN), 0x0003);
    EXPECT_EQ(vm_base[flag + SPURS_EF_TASK_ID], id) << "the task's own id";

    ASSERT_EQ(quiet([&] { return cellSpursEventFlagSet(flag, 1, 0, 0, 0, 0, 0, 0); }), 0u);
    EXPECT_EQ(be16(flag + SPURS_EF_SATISFIED) & 0x8000, 0) << "0x0001 alone is not enough";
    EXPECT_EQ(be16(flag + SPURS_EF_EVENTS), 0x0001);
    ASSERT_EQ(quiet([&] { return cellSpursEventFlagSet(flag, 2, 0, 0, 0, 0, 0, 0); }), 0u);

    poke_be32(bits, 0x01000000);
    EXPECT_EQ(quiet([&] { return cellSpursEventFlagWait(flag, bits, 1, 0, 0, 0, 0, 0); }), 0u);
    EXPECT_EQ(be16(bits), 0x0100) << "the title's wait got the task's bit";
    EXPECT_EQ(quiet([&] { return cellSpursJoinTask(ts, id, 0, 0, 0, 0, 0, 0); }), 0u);
    EXPECT_EQ(peek_be32(kSampleSpursEfOutput), 0x00030000u) << "the slot's result, both bits";
    EXPECT_EQ(be16(flag + SPURS_EF_EVENTS), 0) << "each wait cleared the bits it took";
    EXPECT_EQ((be16(flag + SPURS_EF_USED) | be16(flag + SPURS_EF_SATISFIED) | be16(flag + SPURS_EF_MODES)) & 0x8000, 0)
        << "the task released its slot";
}

} // namespace
