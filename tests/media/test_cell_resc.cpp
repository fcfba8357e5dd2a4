// The resolution library against the real display code through the hook:
// display buffers flipped in turn, the handlers, the flip status, the fixed
// sizes, the interlace table and the two ratio calls' context handlers.
#include "runtime/gcm/gcm_display.h"
#include "runtime/media/cell_resc.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// kCfg serves twice: its address is the non-zero argument Init needs, and FixedAnswers later
// writes a source description there. kFlipH and kVblankH stand for guest functions, so they mean
// something only once handlers() has registered fakes at them.
constexpr uint32_t kCfg = 0x00900000, kOut = 0x00900100, kFlipH = 0x00930000, kVblankH = 0x00930100;

using handler = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// Pads the unused arguments with zeros and drops what the call prints. Tests that check the log
// text therefore call the function directly inside their own capture.
uint64_t call(handler fn, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0)
{
    uint64_t rc = 0;
    log_capture_run(LOG_CAPTURE_OUT, [&] { rc = fn(a, b, c, d, 0, 0, 0, 0); });
    return rc;
}

class CellResc : public GuestMemoryTest {
protected:
    // Registering a fake does not make the library call it: a test must also pass its address to
    // the matching Set...Handler call. Each handler must receive 1 as its first argument.
    void handlers(FakeGuestCaller& guest)
    {
        guest.on(kFlipH, [this](const fake_guest_call& c) {
            EXPECT_EQ(c.args[0], 1u);
            heard.push_back("flip");
            return 0;
        });
        guest.on(kVblankH, [this](const fake_guest_call& c) {
            EXPECT_EQ(c.args[0], 1u);
            heard.push_back("vblank");
            return 0;
        });
    }
    std::vector<std::string> heard;
};

TEST_F(CellResc, FlipsTheDisplayBuffersInTurnWhateverTheSource)
{
    FakeGuestCaller guest;
    handlers(guest);
    ASSERT_EQ(call(cellRescInit, kCfg), 0u);
    ASSERT_EQ(call(cellRescSetFlipHandler, kFlipH), 0u);
    // No display buffer yet: the flip still counts and the handler hears it.
    ASSERT_EQ(call(cellRescSetConvertAndFlip, 0), 0u);
    // With no buffer to show, nothing reaches the display code, yet the handler below has run.
    EXPECT_EQ(cellGcm_flip_request_count(), 0u);
    EXPECT_EQ(heard, std::vector<std::string>{"flip"});
    ASSERT_EQ(cellGcmSetDisplayBuffer(0, 0x100000, 5120, 1280, 720), 0);
    ASSERT_EQ(cellGcmSetDisplayBuffer(1, 0x200000, 5120, 1280, 720), 0);
    std::vector<uint32_t> shown;
    std::string text = log_capture_run(LOG_CAPTURE_OUT, [&] {
        // Source 5 comes twice on purpose: it shows buffer 0 and then buffer 1, so the choice
        // follows the turn and not the source. The earlier flip without buffers took no turn, as
        // the first one here shows 0.
        for (uint64_t src : {5, 5, 3, 0}) {
            EXPECT_EQ(cellRescSetConvertAndFlip(src, 0, 0, 0, 0, 0, 0, 0), 0u);
            shown.push_back(cellGcmGetCurrentDisplayBufferId());
        }
    }).out;
    EXPECT_EQ(shown, (std::vector<uint32_t>{0, 1, 0, 1}));
    EXPECT_EQ(cellGcm_flip_request_count(), 4u);
    // One flip without buffers plus these four.
    EXPECT_EQ(heard.size(), 5u);
    // Three lines for four calls: the flip without buffers used the first of the four log slots,
    // and call() dropped its text. The flip of source 0 is the fifth call and prints nothing.
    EXPECT_EQ(text, "[cellResc] SetConvertAndFlip(src=5) -> flip, 2 display buffer(s)\n"
                    "[cellResc] SetConvertAndFlip(src=5) -> flip, 2 display buffer(s)\n"
                    "[cellResc] SetConvertAndFlip(src=3) -> flip, 2 display buffer(s)\n")
        << "the first four calls are logged";
    ASSERT_EQ(call(cellRescGetLastFlipTime, kOut), 0u);
    // The time reported here equals the number of flips so far, the one without buffers included.
    EXPECT_EQ(peek_be64(kOut), 5u);
    // Exit and Init: the rotation starts again at 0.
    call(cellRescExit);
    EXPECT_EQ(call(cellRescSetConvertAndFlip, 0), CELL_RESC_ERROR_NOT_INITIALIZED);
    ASSERT_EQ(call(cellRescInit, kCfg), 0u);
    ASSERT_EQ(call(cellRescSetConvertAndFlip, 1), 0u);
    EXPECT_EQ(cellGcmGetCurrentDisplayBufferId(), 0u);
}

TEST_F(CellResc, AResetFlipStatusIsCompletedOnceByGetFlipStatus)
{
    FakeGuestCaller guest;
    handlers(guest);
    ASSERT_EQ(call(cellRescInit, kCfg), 0u);
    call(cellRescSetFlipHandler, kFlipH);
    call(cellRescSetVBlankHandler, kVblankH);
    // The reset leaves a flip pending. The first GetFlipStatus completes it, running the flip
    // handler before the vblank handler, and the second finds nothing pending and calls neither.
    call(cellRescResetFlipStatus);
    EXPECT_EQ(call(cellRescGetFlipStatus), 0u);
    EXPECT_EQ(heard, (std::vector<std::string>{"flip", "vblank"}));
    EXPECT_EQ(call(cellRescGetFlipStatus), 0u);
    EXPECT_EQ(heard.size(), 2u);
    ASSERT_EQ(call(cellRescGetLastFlipTime, kOut), 0u);
    // Completing the pending flip counts as one flip, and the repeated status call adds none.
    EXPECT_EQ(peek_be64(kOut), 1u);
    // Address 0 removes the handler, so the next completion adds one entry to the two already
    // heard.
    call(cellRescSetFlipHandler, 0);
    call(cellRescResetFlipStatus);
    call(cellRescGetFlipStatus);
    EXPECT_EQ(heard.size(), 3u) << "only the vblank handler is left";
}

TEST_F(CellResc, FixedAnswers)
{
    // These checks must come before Init: reading the mode works without it, while setting the
    // mode or asking for sizes does not.
    ASSERT_EQ(call(cellRescGetDisplayMode, kOut), 0u);
    EXPECT_EQ(peek_be32(kOut), 4u) << "before any SetDisplayMode";
    EXPECT_EQ(call(cellRescSetDisplayMode, 2), CELL_RESC_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(call(cellRescGetBufferSize, kOut, 0, 0), CELL_RESC_ERROR_NOT_INITIALIZED);
    // A refused Init leaves the library uninitialised, which is why the next Init succeeds instead
    // of reporting a second initialisation.
    EXPECT_EQ(call(cellRescInit, 0), CELL_RESC_ERROR_ARG);
    ASSERT_EQ(call(cellRescInit, kCfg), 0u);
    EXPECT_EQ(call(cellRescInit, kCfg), CELL_RESC_ERROR_REINITIALIZED);
    ASSERT_EQ(call(cellRescSetDisplayMode, 2), 0u);
    ASSERT_EQ(call(cellRescGetDisplayMode, kOut), 0u);
    EXPECT_EQ(peek_be32(kOut), 2u);
    EXPECT_EQ(call(cellRescGetDisplayMode, 0), CELL_RESC_ERROR_ARG);
    // Modes 2 to 4 give 6 and the modes on either side give 2, so the loop crosses both edges of
    // the range.
    for (uint32_t mode = 0; mode <= 5; ++mode) {
        ASSERT_EQ(call(cellRescGetNumColorBuffers, 0, mode, kOut), 0u);
        EXPECT_EQ(peek_be32(kOut), mode >= 2 && mode <= 4 ? 6u : 2u) << mode;
    }
    // The second output pointer is 0 and the call still succeeds: an output the caller does not
    // want may be left out.
    ASSERT_EQ(call(cellRescGetBufferSize, kOut, 0, kOut + 8), 0u);
    EXPECT_EQ(peek_be32(kOut), 8294400u);
    EXPECT_EQ(peek_be32(kOut + 8), 262144u);
    EXPECT_EQ(call(cellRescSetDsts, 1, 0), CELL_RESC_ERROR_ARG);
    EXPECT_EQ(call(cellRescSetSrc, 8, kCfg), CELL_RESC_ERROR_ARG);
    // The description is four big-endian words: format, pitch, width in the high half with height
    // in the low half, and offset. 0xA is printed as fmt=10, and the third word as 1280x720.
    poke_be32(kCfg, 0xA);
    poke_be32(kCfg + 4, 5120);
    poke_be32(kCfg + 8, (1280u << 16) | 720u);
    poke_be32(kCfg + 12, 0x10000);
    const std::string text = log_capture_run(LOG_CAPTURE_OUT, [&] {
        EXPECT_EQ(cellRescSetSrc(1, kCfg, 0, 0, 0, 0, 0, 0), 0u);
    }).out;
    EXPECT_EQ(text, "[cellResc] SetSrc(index=1)\n[cellResc] SetSrc(1): offset=0x10000 pitch=5120 1280x720 fmt=10\n");
    // Only 8 bytes remain from 0xFFFFFFF8 to the end of the 32-bit space, while the description
    // takes 16.
    EXPECT_EQ(call(cellRescSetSrc, 1, 0xFFFFFFF8u), CELL_RESC_ERROR_ARG) << "a description past the space";
}

TEST_F(CellResc, InterlaceTables)
{
    // Guest floats are big-endian words, so the word is read in host order first and its bits are
    // then copied into a float.
    auto f32 = [&](uint32_t ea) {
        const uint32_t bits = peek_be32(ea);
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    };
    // Entry i of a table of length n is i / (n - 1), so length 5 steps by 0.25. Length 1 would
    // divide by zero and must give 0 instead. These values are exact in binary, which allows the
    // plain equality check.
    struct {
        uint32_t length;
        std::vector<float> want;
    } cases[] = {{1, {0.0f}}, {2, {0.0f, 1.0f}}, {5, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}}};
    for (const auto& c : cases) {
        ASSERT_EQ(call(cellRescCreateInterlaceTable, kOut, 0, c.length, 8), 0u);
        for (uint32_t i = 0; i < c.length; ++i)
            EXPECT_EQ(f32(kOut + 4 * i), c.want[i]) << c.length << " " << i;
    }
    EXPECT_EQ(call(cellRescCreateInterlaceTable, 0, 0, 4, 8), CELL_RESC_ERROR_ARG);
    // A length of zero is an empty table and succeeds, unlike a null address.
    EXPECT_EQ(call(cellRescCreateInterlaceTable, kOut, 0, 0, 8), 0u);
    // A table that would run past the guest space (or wrap round in 32 bits) is refused, nothing written.
    poke_be32(0xFFFFFFF0u, 0x77777777);
    // Five floats need 20 bytes and only 16 are left before the end of the space.
    EXPECT_EQ(call(cellRescCreateInterlaceTable, 0xFFFFFFF0u, 0, 5, 8), CELL_RESC_ERROR_ARG);
    EXPECT_EQ(peek_be32(0xFFFFFFF0u), 0x77777777u);
    poke_be32(0, 0x77777777);
    // 0x40000000 entries of 4 bytes make exactly 2^32 bytes, which is 0 in 32 bits. The size has
    // to be worked out in a wider type for this table to be refused.
    EXPECT_EQ(call(cellRescCreateInterlaceTable, 0x100, 0, 0x40000000, 8), CELL_RESC_ERROR_ARG);
    EXPECT_EQ(peek_be32(0x100), 0u);
}

TEST_F(CellResc, TheRatioCallsReadTheirFloats)
{
    // The ratios travel in floating point registers, so these handlers take the whole context and
    // leave their result in r3.
    ppu_context ctx = PpuContextBuilder().f(1, 1.5).f(2, 0.75).build();
    std::string text = log_capture_run(LOG_CAPTURE_OUT, [&] { resc_adjust_aspect_ratio_ctx(&ctx); }).out;
    EXPECT_EQ(text, "[cellResc] AdjustAspectRatio(h=1.50, v=0.75)\n");
    // The ratios are logged even when the call is refused for want of Init.
    EXPECT_EQ(ctx.gpr[3], CELL_RESC_ERROR_NOT_INITIALIZED);
    ASSERT_EQ(call(cellRescInit, kCfg), 0u);
    log_capture_run(LOG_CAPTURE_OUT, [&] { resc_adjust_aspect_ratio_ctx(&ctx); });
    EXPECT_EQ(ctx.gpr[3], 0u);
    // The 99 in r3 proves that the handler writes its result and does not merely leave a zero
    // there.
    ctx = PpuContextBuilder().r(3, 99).f(1, 0.125).build();
    text = log_capture_run(LOG_CAPTURE_OUT, [&] { resc_set_pal_interpolate_drop_flex_ratio_ctx(&ctx); }).out;
    // 0.125 is exact in binary, a tie at two decimals, and printf rounds it to the even digit:
    // 0.12.
    EXPECT_EQ(text, "[cellResc] SetPalInterpolateDropFlexRatio(0.12)\n");
    EXPECT_EQ(ctx.gpr[3], 0u);
}

} // namespace

namespace {

// The firmware imports of the two ratio calls reach the context handlers,
// which read f1 and f2 (a plain handler sees only r3..r10).
class RescImports : public FirmwareImportsTest {};

// Inside this fixture, call takes an import name and a context and hides the free function of the
// same name above.
TEST_F(RescImports, TheRatioImportsReadTheirFloats)
{
    ppu_context ctx = PpuContextBuilder().r(3, 7).f(1, 2.25).f(2, 0.5).build();
    std::string text = log_capture_run(LOG_CAPTURE_OUT, [&] { call("cellRescAdjustAspectRatio", &ctx); }).out;
    EXPECT_EQ(text, "[cellResc] AdjustAspectRatio(h=2.25, v=0.50)\n");
    EXPECT_EQ(ctx.gpr[3], CELL_RESC_ERROR_NOT_INITIALIZED);
    ctx = PpuContextBuilder().f(1, 0.5).build();
    text = log_capture_run(LOG_CAPTURE_OUT, [&] { call("cellRescSetPalInterpolateDropFlexRatio", &ctx); }).out;
    EXPECT_EQ(text, "[cellResc] SetPalInterpolateDropFlexRatio(0.50)\n");
    // This call succeeds without Init, although the aspect ratio call was refused in the same
    // state.
    EXPECT_EQ(ctx.gpr[3], 0u);
}

} // namespace
