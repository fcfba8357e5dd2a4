// The FreeType-flavoured font calls, through the title's firmware table:
// library objects, font slots, fixed metrics and the empty glyph image.
#include "runtime/media/cell_freetype.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Guest addresses, not host pointers. The small blocks sit 0x100 apart, which leaves room for
// eight 32-byte font records between kFont and kMetrics.
constexpr uint32_t kOut = 0x00900000, kFont = 0x00900100, kMetrics = 0x00900200, kGlyph = 0x00900300,
                   kPath = 0x00900400, kCfg = 0x00900500, kLib = 0x00900600, kImage = 0x00A00000;

// Tests here leave the library initialised, while others begin by expecting the not-initialised
// error, so no test may inherit state from the one before.
class FontFt : public FirmwareImportsTest {
protected:
    float peek_f32(uint32_t ea) { return std::bit_cast<float>(peek_be32(ea)); }

    // The ASSERT macros return only from this helper, so a failure here does not stop the calling
    // test by itself. Afterwards the record at kFont holds slot 0.
    void init_and_open()
    {
        ASSERT_EQ(call_r3("cellFontFTInit", {0, kOut}), 0u);
        EXPECT_EQ(peek_be32(kOut), 1u);
        // 27 bytes are the 26 characters of the path plus its terminating zero.
        std::memcpy(vm_base + kPath, "/dev_flash/data/font/x.ttf", 27);
        ASSERT_EQ(call_r3("cellFontFTOpenFontFile", {0, kPath, 0, kFont}), 0u);
    }

    // The size is a float argument and travels in f1, which the integer list of call_r3 does not
    // fill, so the context is built by hand and the result read back from r3.
    uint64_t set_size(float size)
    {
        ppu_context ctx = PpuContextBuilder().r(3, kFont).build();
        ctx.fpr[1] = size;
        call("cellFontFTSetFontSize", &ctx);
        return ctx.gpr[3];
    }
};

TEST_F(FontFt, SizeSixteenMetricsAndTheEightByTwelveImage)
{
    init_and_open();
    EXPECT_EQ(peek_be32(kFont), 0u);
    EXPECT_EQ(peek_be32(kFont + 4), 1u);
    EXPECT_EQ(peek_f32(kFont + 8), 1.0f);
    ASSERT_EQ(call_r3("cellFontFTGetGlyphMetrics", {kFont, 'A', kMetrics}), 0u);
    // The values follow from the default size of 16: 8 is half of it, 12.8 is 0.8 times, 9.6 is
    // 0.6 times and 19.2 is 1.2 times.
    const float glyph[8] = {8, 12.8f, 0, 12.8f, 9.6f, -4, 1.6f, 19.2f};
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(peek_f32(kMetrics + 4 * k), glyph[k]) << k;
    ASSERT_EQ(call_r3("cellFontFTGetFontMetrics", {kFont, kMetrics}), 0u);
    const float font[4] = {12.8f, -3.2f, 19.2f, 9.6f};
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(peek_f32(kMetrics + 4 * k), font[k]) << k;
    poke_be32(kGlyph, kImage);
    // The 0x77 fill makes both effects visible: the 8 * 12 = 96 image bytes must turn to zero, and
    // byte 96 must keep its fill.
    std::memset(vm_base + kImage, 0x77, 200);
    ASSERT_EQ(call_r3("cellFontFTRenderGlyph", {kFont, 'A', kGlyph}), 0u);
    EXPECT_EQ(peek_be32(kGlyph + 4), 8u);
    EXPECT_EQ(peek_be32(kGlyph + 8), 12u);
    EXPECT_EQ(peek_be32(kGlyph + 12), 8u);
    for (uint32_t i = 0; i < 96; ++i)
        ASSERT_EQ(vm_base[kImage + i], 0) << i;
    EXPECT_EQ(vm_base[kImage + 96], 0x77);
}

// The size comes from f1; the glyph sides are truncated from a clamped size
// and never below 1, whatever float the title passes.
TEST_F(FontFt, GlyphSidesFromTitleSizes)
{
    init_and_open();
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct {
        float size;
        // Width is half the size and height 0.8 of it, truncated: 3 gives 1.5 and 2.4, so 1 and 2;
        // 24 gives 12 and 19.2, so 12 and 19. Huge sizes end at 4096 on both sides.
        uint32_t w, h;
    } const cases[] = {{3.0f, 1, 2}, {2.0f, 1, 1}, {0.0f, 1, 1}, {-50.0f, 1, 1}, {nan, 1, 1},
                       {1e30f, 4096, 4096}, {inf, 4096, 4096}, {24.0f, 12, 19}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_EQ(set_size(c.size), 0u);
        // With a null image pointer the call still succeeds and reports the sides, so the 4096 by
        // 4096 cases need no buffer.
        poke_be32(kGlyph, 0);
        ASSERT_EQ(call_r3("cellFontFTRenderGlyph", {kFont, 'A', kGlyph}), 0u);
        EXPECT_EQ(peek_be32(kGlyph + 4), c.w);
        EXPECT_EQ(peek_be32(kGlyph + 8), c.h);
    }
    // The third word of the record is a scale relative to size 16, so 32 stores 2.0.
    ASSERT_EQ(set_size(32.0f), 0u);
    EXPECT_EQ(peek_f32(kFont + 8), 2.0f);
    // An image that would run past the guest space is refused before anything is stored.
    poke_be32(kGlyph, 0xFFFFFFF0u);
    // Only 16 bytes remain above the image address, while size 32 needs 16 * 25 = 400. The marker
    // shows that the width field stays untouched.
    poke_be32(kGlyph + 4, 0x5A5A5A5A);
    EXPECT_EQ(call_r3("cellFontFTRenderGlyph", {kFont, 'A', kGlyph}), CELL_FONTFT_ERROR_INVALID_FONT);
    EXPECT_EQ(peek_be32(kGlyph + 4), 0x5A5A5A5Au);
}

TEST_F(FontFt, SlotsPointersAndInitialisation)
{
    EXPECT_EQ(call_r3("cellFontFTOpenFontFile", {0, kPath, 0, kFont}), CELL_FONTFT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(call_r3("cellFontFTCloseFont", {0}), CELL_FONTFT_ERROR_INVALID_FONT) << "the pointer first";
    EXPECT_EQ(call_r3("cellFontFTCloseFont", {kFont}), CELL_FONTFT_ERROR_NOT_INITIALIZED);
    init_and_open();
    EXPECT_EQ(call_r3("cellFontFTInit", {0, 0}), CELL_FONTFT_ERROR_INVALID_PARAMETER);
    // Slot 0 is already taken by init_and_open, so starting at 1 fills the table exactly. The
    // second word is 2 for a font opened from memory and 1 for one from a file.
    for (uint32_t k = 1; k < CELL_FONTFT_FONTS; ++k) {
        ASSERT_EQ(call_r3("cellFontFTOpenFontMemory", {0, kPath, 100, 0, kFont + 32 * k}), 0u);
        EXPECT_EQ(peek_be32(kFont + 32 * k), k);
        EXPECT_EQ(peek_be32(kFont + 32 * k + 4), 2u);
    }
    EXPECT_EQ(call_r3("cellFontFTOpenFontMemory", {0, kPath, 100, 0, kOut}), CELL_FONTFT_ERROR_NO_FONT_SLOT);
    // The table is still full here, so this result shows that the null path is checked before a
    // free slot is sought.
    EXPECT_EQ(call_r3("cellFontFTOpenFontFile", {0, 0, 0, kOut}), CELL_FONTFT_ERROR_INVALID_FONT);
    ASSERT_EQ(call_r3("cellFontFTCloseFont", {kFont}), 0u);
    for (uint32_t i = 0; i < 28; ++i)
        EXPECT_EQ(vm_base[kFont + i], 0) << i;
    // The record names slot 0 again, yet the call fails: a valid index is not enough, the slot
    // must also be open.
    poke_be32(kFont, 0);
    EXPECT_EQ(call_r3("cellFontFTGetFontMetrics", {kFont, kMetrics}), CELL_FONTFT_ERROR_INVALID_FONT) << "closed";
    // The index is read back from guest memory, where a title can overwrite it, so an out-of-range
    // 16 must be refused.
    poke_be32(kFont, 16);
    EXPECT_EQ(call_r3("cellFontFTGetFontMetrics", {kFont, kMetrics}), CELL_FONTFT_ERROR_INVALID_FONT);
    // Slot 1 is still open, so the refusal comes from the null metrics pointer.
    EXPECT_EQ(call_r3("cellFontFTGetGlyphMetrics", {kFont + 32, 'A', 0}), CELL_FONTFT_ERROR_INVALID_FONT);
    EXPECT_EQ(call_r3("cellFontFTGetCharGlyphCode", {0, 0x41, kOut}), 0u);
    EXPECT_EQ(peek_be32(kOut), 0x41u);
    EXPECT_EQ(call_r3("cellFontFTGetCharGlyphCode", {0, 0x41, 0}), CELL_FONTFT_ERROR_INVALID_FONT);
    // Nonzero values first, so that the zeros read below must have been written by the kerning
    // call.
    poke_be32(kOut, 9);
    poke_be32(kOut + 4, 9);
    EXPECT_EQ(call_r3("cellFontFTGetKerning", {0, 0, 0, kOut, kOut + 4}), 0u);
    EXPECT_EQ(peek_be32(kOut) | peek_be32(kOut + 4), 0u);
    ASSERT_EQ(call_r3("cellFontFTEnd", {}), 0u);
    // Slot 1 was never closed, so the error comes from the ended library and not from the slot.
    EXPECT_EQ(call_r3("cellFontFTGetGlyphMetrics", {kFont + 32, 'A', kMetrics}), CELL_FONTFT_ERROR_NOT_INITIALIZED);
}

TEST_F(FontFt, LibrariesThroughTheMemoryInterface)
{
    // An allocation function without a release function: 0 stored first, then refused.
    std::memset(vm_base + kCfg, 0, 16);
    poke_be32(kCfg + 8, 0x10000);
    poke_be32(kLib, 0xAAAAAAAA);
    EXPECT_EQ(call_r3("cellFontInitLibraryFreeTypeWithRevision", {1, kCfg, kLib}),
              CELL_FONTFT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(peek_be32(kLib), 0u);
    EXPECT_EQ(call_r3("cellFontInitLibraryFreeTypeWithRevision", {1, 0, kLib}), CELL_FONTFT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(call_r3("cellFontInitLibraryFreeTypeWithRevision", {1, kCfg, 0}), CELL_FONTFT_ERROR_INVALID_PARAMETER);
    // Neither: the library object comes from the system's memory.
    poke_be32(kCfg + 8, 0);
    // The revision is passed as 64 bits, but only the low word is kept: 0x100000007 is stored as 7
    // in the object's second word.
    ASSERT_EQ(call_r3("cellFontInitLibraryFreeTypeWithRevision", {0x100000007ull, kCfg, kLib}), 0u);
    const uint32_t lib = peek_be32(kLib);
    ASSERT_NE(lib, 0u);
    EXPECT_EQ(peek_be32(lib), 0u);
    EXPECT_EQ(peek_be32(lib + 4), 7u);
    EXPECT_EQ(call_r3("cellFontFTReleaseLibrary", {lib}), 0u);
    // A released object is no longer accepted, so a second release fails.
    EXPECT_EQ(call_r3("cellFontFTReleaseLibrary", {lib}), CELL_FONTFT_ERROR_INVALID_PARAMETER);
}

TEST_F(FontFt, FreeTypeVersionAndLibrary)
{
    EXPECT_EQ(call_r3("cellFreeTypeGetLibrary", {kOut}), CELL_FREETYPE_ERROR_NOT_INITIALIZED);
    ASSERT_EQ(call_r3("cellFreeTypeInit", {0, kOut}), 0u);
    // The null pointer goes unreported because the state is checked first, whereas cellFontFTInit
    // reports its null pointer even when already initialised.
    EXPECT_EQ(call_r3("cellFreeTypeInit", {0, 0}), CELL_FREETYPE_ERROR_ALREADY_INITIALIZED);
    ASSERT_EQ(call_r3("cellFreeTypeGetLibrary", {kOut}), 0u);
    EXPECT_EQ(peek_be32(kOut), 1u);
    ASSERT_EQ(call_r3("cellFreeTypeGetVersion", {kOut}), 0u);
    // The version is written as three consecutive words, here 2, 4 and 12.
    EXPECT_EQ(peek_be32(kOut), 2u);
    EXPECT_EQ(peek_be32(kOut + 4), 4u);
    EXPECT_EQ(peek_be32(kOut + 8), 12u);
    EXPECT_EQ(call_r3("cellFreeTypeGetVersion", {0}), CELL_FREETYPE_ERROR_NULL);
    ASSERT_EQ(call_r3("cellFreeTypeEnd", {}), 0u);
    EXPECT_EQ(call_r3("cellFreeTypeGetLibrary", {kOut}), CELL_FREETYPE_ERROR_NOT_INITIALIZED);
}

} // namespace
