// The sample's SPURS job (samples/sample_title.h): its binary names the
// registered unit by fingerprint, and the hand-written translation does what
// the job's words do when the interpreter runs them from the same local store.
#include "generated/spu_units.h"
#include "runtime/spu/spu_elf.h"
#include "runtime/spu/spu_interp.h"
#include "runtime/spu/spu_job_runner.h"
#include "runtime/spu/spu_program_registry.h"
#include "samples/sample_title.h"
#include "tests/kit/guest_memory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t k_bin = 0x10000;
constexpr uint32_t k_desc = 0x11000;
constexpr uint32_t k_cmd = 0x11100;
constexpr uint32_t k_input = 0x11200;
constexpr uint32_t k_output = 0x11300;

std::vector<uint8_t> job_bytes()
{
    std::vector<uint8_t> out;
    for (uint32_t w : kSampleSpursJobWords)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(w >> shift));
    return out;
}

// The job's words through the interpreter alone: an image id below 0 finds no
// translated code, so every instruction is decoded from the local store.
void interpret_job(spu_context* ctx)
{
    ctx->image_id = -1;
    spu_interp_run(ctx, 0);
}

class SpursSampleJob : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        const std::vector<uint8_t> bin = job_bytes();
        poke_bytes(k_bin, bin.data(), bin.size());
        // The scene's descriptor shape, with this test's addresses.
        poke_be64(k_desc + 0x00, k_bin);
        poke_be32(k_desc + 0x08, (kSampleSpursJobSize / 16) << 16 | 8);
        poke_be32(k_desc + 0x14, kSampleSpursInputBytes);
        poke_be32(k_desc + 0x18, kSampleSpursInputBytes);
        poke_be32(k_desc + 0x30, kSampleSpursInputBytes);
        poke_be32(k_desc + 0x34, k_input);
        poke_be32(k_desc + 0x38, k_output);
        poke_be32(k_desc + 0x4C, k_cmd);
        poke_be32(k_cmd, kSampleSpursJobCmd << 16);
        spurs_job_set_ls_handle(0);
    }

    struct answer {
        uint32_t output, after_output, mbox, cmd;
    };
    static answer take()
    {
        const spurs_job_words w = spurs_job_last_words();
        answer a{peek_be32(k_output), peek_be32(k_output + 4), w.mbox, w.cmd};
        poke_be32(k_output, 0xEEEEEEEE);
        poke_be32(k_output + 4, 0xEEEEEEEE);
        return a;
    }
};

TEST_F(SpursSampleJob, TheBinarysFingerprintNamesTheRegisteredUnit)
{
    ASSERT_EQ(port_spu_jobs_registered(), 1);
    const std::vector<uint8_t> bin = job_bytes();
    ASSERT_EQ(bin.size(), 112u);
    EXPECT_EQ(spu_workload_fingerprint(bin.data(), bin.size()), kSpuSpursJobFingerprint);
    int32_t image = 0;
    EXPECT_EQ(spu_workload_find_img(kSpuSpursJobFingerprint, &image),
              spujob_67A171CC1B723402_spu_function_table[0].fn);
    EXPECT_EQ(image, kSpuSpursJobImageId);
}

// Each input: the sum of its 16 bytes PUT as one word (the word after it left
// alone), the same sum on the outbound mailbox, the command word 261; the
// interpreter running the words agrees with the translation found by
// fingerprint.
TEST_F(SpursSampleJob, TheTranslationAgreesWithTheWordsOnEveryInput)
{
    struct row {
        const char* what;
        std::array<uint8_t, 16> bytes;
        uint32_t sum;
    };
    const row rows[] = {
        {"the scene's first input", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 136},
        {"all zero", {}, 0},
        {"every byte 0xFF (each word's sum past one byte)",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 4080},
        {"one byte in each word's other place", {0x80, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0x10}, 0xF0},
    };
    const std::vector<uint8_t> bin = job_bytes();
    const spu_fn translated = spu_workload_find_img(kSpuSpursJobFingerprint, nullptr);
    ASSERT_NE(translated, nullptr);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        poke_bytes(k_input, r.bytes.data(), r.bytes.size());
        poke_be32(k_output + 4, 0xEEEEEEEE);
        ASSERT_EQ(spu_workload_dispatch_job(vm_base + k_bin, static_cast<uint32_t>(bin.size()), k_desc, 128), 1);
        const answer by_translation = take();
        ASSERT_EQ(spu_run_spurs_job(interpret_job, kSpuSpursJobImageId, k_desc, 128), 0);
        const answer by_words = take();
        EXPECT_EQ(by_translation.output, r.sum);
        EXPECT_EQ(by_translation.after_output, 0xEEEEEEEEu);
        EXPECT_EQ(by_translation.mbox, r.sum);
        EXPECT_EQ(by_translation.cmd, kSampleSpursJobCmd);
        EXPECT_EQ(by_words.output, by_translation.output);
        EXPECT_EQ(by_words.after_output, by_translation.after_output);
        EXPECT_EQ(by_words.mbox, by_translation.mbox);
        EXPECT_EQ(by_words.cmd, by_translation.cmd);
    }
}

} // namespace
