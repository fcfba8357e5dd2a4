// The font library's peripheral imports: the context adapters' register rules
// (floats from f1 upward, r8/r9 behind them, low 32 bits of addresses, sign- or
// zero-extended results) and the renderer handles read from guest memory.
#include "runtime/media/media_pending_probe.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kFontInvalidParameter = 0x0000000080540002ull;

class FontPeripheral : public FirmwareImportsTest {};   // the runtime reset empties the stand-in records

TEST_F(FontPeripheral, AdaptersPassRegistersAsTheCallingConventionPlacesThem)
{
    const float f11 = 1.1f, f123 = 12.3f, f456 = 45.6f;
    kit_check_adapter_cases({
        {"cellFontSetScalePixel", {{3, 0x0000000100020000ull}}, {{1, 12.3}, {2, 45.6}}, &g_media_pending_last,
         "cellFontSetScalePixel", {0x20000}, {f123, f456}, static_cast<int32_t>(0x80540002u),
         0xFFFFFFFF80540002ull},
        {"cellFontSetupRenderScalePixel", {{3, 0x20000}}, {{1, 12.3}, {2, 0.0}}, &g_media_pending_last,
         "cellFontSetupRenderScalePixel", {0x20000}, {f123, 0.0}, 0, 0},
        {"cellFontSetEffectWeight", {{3, 0x20000}}, {{1, 1.1}}, &g_media_pending_last, "cellFontSetEffectWeight",
         {0x20000}, {f11}, 0, 0},
        {"cellFontSetEffectSlant", {{3, 0x20000}}, {{1, 1.1}}, &g_media_pending_last, "cellFontSetEffectSlant",
         {0x20000}, {f11}, 0, 0},
        // x and y use up r6 and r7: the metrics and transfer addresses come from r8 and r9.
        {"cellFontRenderCharGlyphImage",
         {{3, 0x30000}, {4, 0x41}, {5, 0x31000}, {6, 0x66666666}, {7, 0x77777777}, {8, 0xFFFFFFFF00032000ull},
          {9, 0x33000}},
         {{1, 1.1}, {2, -2.5}}, &g_media_pending_last, "cellFontRenderCharGlyphImage",
         {0x30000, 0x41, 0x31000, 0x32000, 0x33000}, {f11, -2.5}, -1, ~0ull},
        {"cellFontCreateRenderer", {{3, 0xFFFFFFFF00040000ull}, {4, 0x41000}, {5, 0x42000}}, {},
         &g_media_pending_last, "cellFontCreateRenderer", {0x40000, 0x41000, 0x42000},
         {}, static_cast<int32_t>(0x80540023u), 0xFFFFFFFF80540023ull},
        // Returns nothing: r3 keeps the surface address, whole.
        {"cellFontRenderSurfaceInit",
         {{3, 0x0000000100060000ull}, {4, 0x61000}, {5, 0xFFFFFFFF}, {6, 4}, {7, 640}, {8, 480}}, {},
         &g_media_pending_last, "cellFontRenderSurfaceInit", {0x60000, 0x61000, ~0ull, 4, 640, 480}, {}, 7,
         0x0000000100060000ull},
    });
}

TEST_F(FontPeripheral, RendererHandlesAreReadFromTheRecordAndResultsZeroExtended)
{
    poke_be32(0x70000, 2);
    g_media_pending_last.answer = static_cast<int32_t>(0x80540022u);
    ppu_context destroy = PpuContextBuilder().r(3, 0xFFFFFFFF00070000ull).build();
    call("cellFontDestroyRenderer", &destroy);
    hle_pending_args last = hle_pending_last(&g_media_pending_last);
    EXPECT_STREQ(last.fn, "cellFontDestroyRenderer");
    EXPECT_EQ(last.i[0], 2u) << "the handle word, not the record's address";
    EXPECT_EQ(destroy.gpr[3], 0x0000000080540022ull);

    g_media_pending_last.answer = static_cast<int32_t>(0x80540020u);
    ppu_context bind = PpuContextBuilder().r(3, 0x71000).r(4, 0x70000).build();
    call("cellFontBindRenderer", &bind);
    last = hle_pending_last(&g_media_pending_last);
    EXPECT_STREQ(last.fn, "cellFontBindRenderer");
    EXPECT_EQ(last.i[0], 0x71000u);
    EXPECT_EQ(last.i[1], 2u);
    EXPECT_EQ(bind.gpr[3], 0x0000000080540020ull);

    // A null record is refused before any call.
    const uint32_t calls = g_media_pending_last.calls;
    ppu_context destroy_null = PpuContextBuilder().r(3, 0).build();
    call("cellFontDestroyRenderer", &destroy_null);
    ppu_context bind_null = PpuContextBuilder().r(3, 0x71000).r(4, 0).build();
    call("cellFontBindRenderer", &bind_null);
    EXPECT_EQ(destroy_null.gpr[3], kFontInvalidParameter);
    EXPECT_EQ(bind_null.gpr[3], kFontInvalidParameter);
    EXPECT_EQ(g_media_pending_last.calls, calls);
}

} // namespace
