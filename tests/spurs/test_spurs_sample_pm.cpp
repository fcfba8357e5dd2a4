// The sample's SPURS policy module (samples/sample_title.h): its words name
// the registered unit by fingerprint, and a run of the translation found that
// way, like the interpreter running the words from the same local store,
// increments the word its workload data names once, leaves the rest of the
// line alone and returns to the kernel's exit entry.
#include "generated/spu_units.h"
#include "runtime/spu/spu_indirect.h"
#include "runtime/spu/spu_interp.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/spurs/spurs_pm.h"
#include "runtime/spurs/spurs_scheduler.h"
#include "samples/sample_title.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t k_pm = 0x10000;
constexpr uint32_t k_spurs = 0x11000;
constexpr uint32_t k_line = 0x12000;   // the counter's 128-byte line

std::vector<uint8_t> pm_bytes()
{
    std::vector<uint8_t> out;
    for (uint32_t w : kSampleSpursWlPmWords)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(w >> shift));
    return out;
}

// The module's words through the interpreter alone (no translated code has
// this image id) until they branch to the kernel's exit entry, which the
// dispatcher then takes as it does for the translation.
constexpr int32_t k_no_image = 0x7FFF0001;
void interpret_pm(spu_context* ctx)
{
    ctx->image_id = k_no_image;
    ctx->pc = spu_interp_run_until(ctx, kSampleSpursWlPmLs, 0x9C0);
    g_spu_trampoline_fn = spu_indirect_branch;
}

class SpursSamplePm : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        const std::vector<uint8_t> bin = pm_bytes();
        poke_bytes(k_pm, bin.data(), bin.size());
    }
    // One run on SPU `spu` (a context of its own each time the entry changes).
    static int32_t run(spu_fn entry, int32_t image, uint32_t counter, uint32_t spu)
    {
        int32_t rc = 0;
        log_capture_run(LOG_CAPTURE_ERR, [&] {
            rc = spu_run_policy_module(entry, image, vm_base + k_pm, kSampleSpursWlPmSize, counter, 0, k_spurs, spu);
        });
        return rc;
    }
};

TEST_F(SpursSamplePm, TheWordsFingerprintNamesTheRegisteredUnit)
{
    ASSERT_EQ(port_spu_jobs_registered(), 1);
    const std::vector<uint8_t> bin = pm_bytes();
    ASSERT_EQ(bin.size(), kSampleSpursWlPmSize);
    EXPECT_EQ(spu_workload_fingerprint(bin.data(), bin.size()), kSpuSpursPmFingerprint);
    int32_t image = 0;
    EXPECT_EQ(spu_workload_find_img(kSpuSpursPmFingerprint, &image),
              spujob_981EEB82611147A7_spu_function_table[0].fn);
    EXPECT_EQ(spujob_981EEB82611147A7_spu_function_table[0].address, kSampleSpursWlPmLs);
    EXPECT_EQ(image, kSpuSpursPmImageId);
}

// The counter starts its 128-byte line (the module adds to the line's first
// word); a carry into its upper bytes and a wrap: only that word changes, by
// one per run, on both roads.
TEST_F(SpursSamplePm, EachRunIncrementsTheNamedWordByOneOnBothRoads)
{
    struct row {
        const char* what;
        uint32_t start;
    };
    const row rows[] = {
        {"a counter from 0", 0},
        {"a carry into the upper bytes", 0x00FFFFFF},
        {"the word wraps", 0xFFFFFFFF},
    };
    int32_t image = 0;
    const spu_fn translated = spu_workload_find_img(kSpuSpursPmFingerprint, &image);
    ASSERT_NE(translated, nullptr);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        for (uint32_t i = 0; i < 128; i += 4)
            poke_be32(k_line + i, 0xA5A50000 | i);
        poke_be32(k_line, r.start);
        EXPECT_EQ(run(translated, image, k_line, 0), 0);
        EXPECT_EQ(peek_be32(k_line), r.start + 1);
        EXPECT_EQ(run(interpret_pm, image, k_line, 1), 0);
        EXPECT_EQ(peek_be32(k_line), r.start + 2);
        for (uint32_t i = 4; i < 128; i += 4) {
            EXPECT_EQ(peek_be32(k_line + i), 0xA5A50000 | i) << "word " << i;
        }
    }
    spurs_policy_release_instance(k_spurs);
}

} // namespace
