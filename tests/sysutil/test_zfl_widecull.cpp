// The widescreen culling factor: the boot's three refusals and its k word,
// the window's factor at each present, the forced factor, the alternation and
// the first four change lines.
#include "src/patches/zfl_patches.h"

#include "runtime/gcm/gcm_display.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

namespace {

constexpr uint32_t kKWord = 0x00D9C1F8;
// 2560/1080 is 64/27, and divided by 16/9 that gives 4/3, hence the 1.3333 in the log lines below.
constexpr float kWide = (2560.0f / 1080.0f) / (16.0f / 9.0f);   // a 21:9 window

class ZflWidecull : public GuestMemoryTest {
protected:
    // A fresh runtime (guest memory reads zero) with the switches, the words at
    // 0x00D9C1F0 and the k word laid out, then the boot.
    std::string boot(std::initializer_list<std::pair<const char*, const char*>> vars, uint32_t padding = 0)
    {
        // The order matters: the switches must be in place before the boot reads them, and the
        // padding word must be poked after the reset, which zeroes guest memory.
        env_.apply(vars);
        runtime_reset_for_tests();
        poke_be32(0x00D9C1F0, padding);
        return log_capture_run(LOG_CAPTURE_ERR, [] { zfl_widecull_boot(); }).err;
    }
    // Stands for one present with window factor x. It returns the log text, and the factor in use
    // goes out through k when the caller wants it.
    static std::string set(float x, float* k = nullptr)
    {
        return log_capture_run(LOG_CAPTURE_ERR, [&] {
                   const float got = zfl_widecull_set_k(x);
                   if (k)
                       *k = got;
               }).err;
    }
    static float k_word() { return std::bit_cast<float>(peek_be32(kKWord)); }

    EnvGuard env_;
};

TEST_F(ZflWidecull, TheBootArmsOnlyInExpandModeWithZeroWords)
{
    struct row {
        const char* aspect;
        const char* widecull;
        uint32_t padding;   // the word at 0x00D9C1F0
        const char* line;
        uint32_t k_word;
    };
    // The mode must match exactly, as "expand " with a trailing space leaves the patch off without
    // a line. Both refusals in expand mode say why. When armed, the k word starts as 0x3F800000,
    // the bits of 1.0f, so culling is unchanged until the first present.
    const row rows[] = {
        {nullptr, nullptr, 0, "", 0},
        {"fit", nullptr, 0, "", 0},
        {"expand ", nullptr, 0, "", 0},
        {"expand", "0", 0, "[widecull] ZFL_WIDECULL=0: culling left at 16:9\n", 0},
        {"expand", nullptr, 7, "[widecull] k word 0x00D9C1F8 not zero padding; culling left at 16:9\n", 0},
        {"expand", "1", 0, "[widecull] RSX_ASPECT=expand: culling aspect x k (k word 0x00D9C1F8)\n", 0x3F800000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.aspect ? r.aspect : "(unset)") + " " + (r.widecull ? r.widecull : ""));
        EXPECT_EQ(boot({{"RSX_ASPECT", r.aspect}, {"ZFL_WIDECULL", r.widecull}}, r.padding), r.line);
        EXPECT_EQ(peek_be32(kKWord), r.k_word);
        // Only an armed patch writes at a present.
        set(kWide);
        EXPECT_EQ(peek_be32(kKWord), r.k_word == 0 ? 0u : std::bit_cast<uint32_t>(kWide));
    }
}

TEST_F(ZflWidecull, TheWindowsFactorAndTheFirstFourChanges)
{
    boot({{"RSX_ASPECT", "expand"}});
    float k = 0;
    // The four logged changes are 1.3333, 1.0, 2.0 and 3.0. The calls with 0.75 and 9.0 both
    // resolve to the 1.0 already stored, so they use up none of the four.
    EXPECT_EQ(set(kWide, &k), "[widecull] k = 1.3333\n");
    EXPECT_FLOAT_EQ(k_word(), kWide);
    EXPECT_EQ(set(kWide), "") << "no change, no line";
    EXPECT_EQ(set(1.0f), "[widecull] k = 1.0000\n") << "back to 16:9";
    EXPECT_EQ(k_word(), 1.0f);
    EXPECT_EQ(set(0.75f), "") << "narrower than 16:9 keeps 1.0";
    EXPECT_EQ(set(9.0f), "") << "past 8 is 1.0";
    EXPECT_EQ(set(2.0f), "[widecull] k = 2.0000\n");
    EXPECT_EQ(set(3.0f), "[widecull] k = 3.0000\n");
    EXPECT_EQ(set(4.0f), "") << "the fifth change writes without a line";
    EXPECT_EQ(k_word(), 4.0f);
}

TEST_F(ZflWidecull, AForcedFactorInsideItsRange)
{
    struct row {
        const char* forced;
        float want;
    };
    // 0.1 and 9 fall outside the accepted range and x is no number, so the window's factor stands.
    // 0.25 is accepted although a window's own factor is never taken below 1.0.
    for (const row r : {row{"0.1", kWide}, row{"9", kWide}, row{"2", 2.0f}, row{"0.25", 0.25f}, row{"x", kWide}}) {
        SCOPED_TRACE(r.forced);
        boot({{"RSX_ASPECT", "expand"}, {"ZFL_WIDECULL_K", r.forced}});
        set(kWide);
        EXPECT_FLOAT_EQ(k_word(), r.want);
    }
}

TEST_F(ZflWidecull, TheAlternationSwitchesEveryPeriodOfFlips)
{
    boot({{"RSX_ASPECT", "expand"}, {"ZFL_WIDECULL_AB", "3"}});
    std::string seen;
    // The factor is set before the marker, so each round sees the count as it was before its own
    // flip.
    for (int flip = 0; flip < 12; ++flip) {
        set(kWide);
        seen += k_word() == 1.0f ? '1' : 'k';
        gcm_flip_marker_reached(0);
    }
    // The starting count is recovered afterwards by taking off the 12 flips made. Starting from 0,
    // counts 0 to 2 give k, 3 to 5 give 1.0, and so on.
    const uint32_t base = cellGcm_flip_request_count() - 12;
    // (flip count / 3) odd gives 1.0; the count started at `base`.
    std::string want;
    for (uint32_t f = base; f < base + 12; ++f)
        want += (f / 3) % 2 == 1 ? '1' : 'k';
    EXPECT_EQ(seen, want);
}

}   // namespace
