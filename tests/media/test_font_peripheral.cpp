// The font library's peripheral imports: the context adapters' register rules
// (floats from f1 upward, r8/r9 behind them, low 32 bits of addresses, sign- or
// zero-extended results) and the renderer handles read from guest memory,
// seen in what the library writes.
#include "runtime/media/cell_font.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/media/font_fixtures.h"

#include <gtest/gtest.h>

#include <bit>

namespace {

// The error code zero-extended to 64 bits. Other imports return the same code sign-extended, as
// 0xFFFFFFFF80540002, and the tests compare the whole register to tell the two apart.
constexpr uint64_t kFontInvalidParameter = 0x0000000080540002ull;
constexpr uint32_t kFont = 0x20000, kBadFont = 0x21000, kMem = 0x01000000, kPix = 0x00A00000;

// Loads the fixture font into guest memory, since the library takes its address, and opens it at
// kFont. The library has to be initialised before the font is opened. kBadFont holds a slot number
// that was not opened, for the refusals.
class FontPeripheral : public FirmwareImportsTest {
protected:
    void SetUp() override
    {
        FirmwareImportsTest::SetUp();
        const std::vector<uint8_t> bytes = font_fixture_bytes();
        poke_bytes(kMem, bytes.data(), bytes.size());
        ASSERT_EQ(call_r3("cellFontInit", {0}), 0u);
        ASSERT_EQ(call_r3("cellFontOpenFontMemory", {kFont, kMem, bytes.size()}), 0u);
        poke_be32(kBadFont, 7);   // a slot nobody opened
    }

    // Swaps the big-endian word to host order first and then takes its bits as a float.
    static float peek_f32(uint32_t ea) { return std::bit_cast<float>(peek_be32(ea)); }

    // Calls the import with a fresh register set, so nothing is left over from an earlier call,
    // and returns the full 64 bits of r3.
    uint64_t run(const char* import, PpuContextBuilder b)
    {
        ppu_context ctx = b.build();
        call(import, &ctx);
        return ctx.gpr[3];
    }
};

TEST_F(FontPeripheral, AdaptersPassRegistersAsTheCallingConventionPlacesThem)
{
    // Bit 32 of r3 is set on purpose: the adapter must use the low 32 bits as the address. The
    // values in f1 and f2 are doubles and are stored as floats.
    EXPECT_EQ(run("cellFontSetScalePixel", PpuContextBuilder().r(3, 0x0000000100000000ull | kFont).f(1, 12.3).f(2, 45.6)),
              0u);
    EXPECT_EQ(peek_f32(kFont + 8), 12.3f);
    EXPECT_EQ(peek_f32(kFont + 12), 45.6f);
    EXPECT_EQ(run("cellFontSetupRenderScalePixel", PpuContextBuilder().r(3, kFont).f(1, 16.0).f(2, 0.0)), 0u);
    EXPECT_EQ(peek_f32(kFont + 8), 16.0f);
    EXPECT_EQ(peek_f32(kFont + 12), 45.6f) << "f2 = 0 keeps scale y";
    EXPECT_EQ(run("cellFontSetScalePixel", PpuContextBuilder().r(3, kBadFont).f(1, 1).f(2, 1)), 0xFFFFFFFF80540002ull);
    EXPECT_EQ(run("cellFontSetScalePixel", PpuContextBuilder().r(3, kFont).f(1, -1).f(2, 1)), 0xFFFFFFFF80540002ull)
        << "f1 is read";
    EXPECT_EQ(run("cellFontSetEffectWeight", PpuContextBuilder().r(3, kFont).f(1, 1.1)), 0u);
    EXPECT_EQ(run("cellFontSetEffectWeight", PpuContextBuilder().r(3, kBadFont).f(1, 1.1)), 0xFFFFFFFF80540002ull);
    EXPECT_EQ(run("cellFontSetEffectSlant", PpuContextBuilder().r(3, kFont).f(1, 1.1)), 0u);
    EXPECT_EQ(run("cellFontSetEffectSlant", PpuContextBuilder().r(3, kBadFont).f(1, 1.1)), 0xFFFFFFFF80540002ull);

    // Returns nothing: r3 keeps the surface address, whole; the record is at its low 32 bits.
    EXPECT_EQ(run("cellFontRenderSurfaceInit", PpuContextBuilder()
                                                   .r(3, 0x0000000100060000ull)
                                                   .r(4, kPix)
                                                   .r(5, 0xFFFFFFFF)
                                                   .r(6, 4)
                                                   .r(7, 640)
                                                   .r(8, 480)),
              0x0000000100060000ull);
    // The five arguments in their order, followed by 0, 0 and the width and height once more.
    const uint32_t record[9] = {kPix, 0xFFFFFFFF, 4, 640, 480, 0, 0, 640, 480};
    for (uint32_t k = 0; k < 9; ++k)
        EXPECT_EQ(peek_be32(0x60000 + 4 * k), record[k]) << k;

    // x and y use up r6 and r7: the metrics and information addresses come from r8 and r9.
    cellFontRenderSurfaceInit(0x31000, kPix, 64, 1, 64, 64);
    // r6 and r7 hold junk addresses: an adapter that took its pointers from there would leave the
    // records at r8 and r9 unwritten.
    EXPECT_EQ(run("cellFontRenderCharGlyphImage", PpuContextBuilder()
                                                      .r(3, kFont)
                                                      .r(4, 'T')
                                                      .r(5, 0x31000)
                                                      .r(6, 0x66666666)
                                                      .r(7, 0x77777777)
                                                      .r(8, 0xFFFFFFFF00032000ull)
                                                      .r(9, 0x33000)
                                                      .f(1, 10.0)
                                                      .f(2, 4.0)),
              0u);
    EXPECT_GT(peek_f32(0x32000 + 16), 0.0f) << "the advance, at r8's low 32 bits";
    EXPECT_EQ(peek_be32(0x33000 + 16), 0x31000u) << "the information record at r9";
    // Row 4, column 10 is byte 4 * 64 + 10 = 266 of the surface. The glyph may begin further on,
    // hence at least.
    EXPECT_GE(peek_be32(0x33000), kPix + 4 * 64 + 10) << "drawn from x = f1, y = f2";
    EXPECT_EQ(run("cellFontRenderCharGlyphImage", PpuContextBuilder().r(3, kFont).r(4, 'T').r(5, 0)),
              0xFFFFFFFF80540002ull);

    std::memset(vm_base + 0x41000, 0, 12);
    EXPECT_EQ(run("cellFontCreateRenderer",
                  PpuContextBuilder().r(3, 0xFFFFFFFF00040000ull).r(4, 0x41000).r(5, 0xFFFFFFFF00042000ull)),
              0u);
    EXPECT_EQ(peek_be32(0x42000), 0u);
    // With the one made above these fill the four renderer places, so the next create is refused
    // with an error of its own.
    for (int i = 1; i < 4; ++i)
        ASSERT_EQ(run("cellFontCreateRenderer", PpuContextBuilder().r(3, 0x40000).r(4, 0x41000).r(5, 0x42000)), 0u);
    EXPECT_EQ(run("cellFontCreateRenderer", PpuContextBuilder().r(3, 0x40000).r(4, 0x41000).r(5, 0x42000)),
              0xFFFFFFFF80540023ull);
}

TEST_F(FontPeripheral, RendererHandlesAreReadFromTheRecordAndResultsZeroExtended)
{
    std::memset(vm_base + 0x41000, 0, 12);
    // Makes renderers 0 and 1 by calling the library directly, so the adapters are tested against
    // known handles.
    ASSERT_EQ(cellFontCreateRenderer(0x40000, 0x41000, 0x42000), 0);
    ASSERT_EQ(cellFontCreateRenderer(0x40000, 0x41000, 0x42000), 0);
    EXPECT_EQ(peek_be32(0x42000), 1u);

    poke_be32(0x70000, 2);
    EXPECT_EQ(run("cellFontDestroyRenderer", PpuContextBuilder().r(3, 0xFFFFFFFF00070000ull)), 0x0000000080540022ull)
        << "the handle word 2, not the record's address";
    // The same record address now succeeds because the word in it is 1, which shows that the
    // adapter reads the word. Destroying it a second time is refused.
    poke_be32(0x70000, 1);
    EXPECT_EQ(run("cellFontDestroyRenderer", PpuContextBuilder().r(3, 0x70000)), 0u);
    EXPECT_EQ(run("cellFontDestroyRenderer", PpuContextBuilder().r(3, 0x70000)), 0x0000000080540022ull);

    poke_be32(0x70000, 0);
    EXPECT_EQ(run("cellFontBindRenderer", PpuContextBuilder().r(3, kFont).r(4, 0x70000)), 0u);
    // Binding again without releasing the first binding is refused, and this error too comes back
    // zero-extended.
    EXPECT_EQ(run("cellFontBindRenderer", PpuContextBuilder().r(3, kFont).r(4, 0x70000)), 0x0000000080540020ull);

    // A null record is refused before any call.
    EXPECT_EQ(run("cellFontDestroyRenderer", PpuContextBuilder().r(3, 0)), kFontInvalidParameter);
    EXPECT_EQ(run("cellFontBindRenderer", PpuContextBuilder().r(3, kFont).r(4, 0)), kFontInvalidParameter);
    // The word is written again so that the record names renderer 0, which neither the bindings
    // nor the refused calls have removed.
    poke_be32(0x70000, 0);
    EXPECT_EQ(run("cellFontDestroyRenderer", PpuContextBuilder().r(3, 0x70000)), 0u) << "renderer 0 was still there";
}

} // namespace
