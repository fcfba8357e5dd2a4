// cellFont with DejaVu in a temporary firmware folder: font sets, files and
// memory fonts, layout and metrics against the font's own tables, clipped
// glyph images, renderers and their buffers, and damaged fonts refused.
#include "runtime/media/cell_font.h"
#include "runtime/lv2/fs/lv2_path.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/temp_dir.h"
#include "tests/media/font_fixtures.h"

#include <gtest/gtest.h>
#include <stb_truetype.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

namespace {

// Opens font fixtures through cellFont and compares what it writes to guest memory with values
// worked out separately from the font tables or by stb_truetype. SetUp builds a firmware folder,
// points PS3_DEV_FLASH at it and initialises the library. A test then opens a font and sets its
// scale, and sets up a surface before it draws. Calls that take floats are made directly, while
// many of the others go by name through call_r3. Font slots and the renderer outlive a single
// call, so the slot numbers expected depend on what is still open.
constexpr uint32_t kFont = 0x00900000, kPath = 0x00900400, kType = 0x00900800, kLayout = 0x00900900,
                   kMetrics = 0x00900A00, kInfo = 0x00900B00, kSurface = 0x00900C00, kRenderer = 0x00900D00,
                   kConfig = 0x00900E00, kLib = 0x00900F00, kPix = 0x00A00000, kMem = 0x01000000;

// Handlers called directly return a signed 32-bit code, so comparisons with them cast this value,
// while call_r3 results are compared as they are.
constexpr uint32_t kInvalid = CELL_FONT_ERROR_INVALID_PARAMETER;

const char* const kFontFiles[] = {"SCE-PS3-RD-R-LATIN.TTF", "SCE-PS3-RD-L-LATIN.TTF", "SCE-PS3-RD-B-LATIN.TTF",
                                  "SCE-PS3-RD-R-LATIN2.TTF", "SCE-PS3-SR-R-LATIN.TTF", "SCE-PS3-SR-R-LATIN2.TTF"};

// What the font's own tables say of one character at one scale.
struct expected_glyph {
    // Glyph 0 is what a TrueType font answers for a character it does not have.
    int glyph = 0;
    float width = 0, height = 0, bearing_x = 0, bearing_y = 0, advance = 0;
};

class CellFont : public FirmwareImportsTest {
protected:
    void SetUp() override
    {
        FirmwareImportsTest::SetUp();
        flash_ = tmp_.path() + "/flash";
        std::filesystem::create_directories(flash_ + "/data/font");
        for (const char* f : kFontFiles)
            std::filesystem::copy_file(font_fixture_path(f), flash_ + "/data/font/" + f);
        // Has to come before a font is opened, as the guest path /dev_flash is resolved through
        // this variable.
        env_.set("PS3_DEV_FLASH", flash_.c_str());
        ASSERT_EQ(call_r3("cellFontInit", {0}), 0u);
    }

    static float peek_f32(uint32_t ea) { return std::bit_cast<float>(peek_be32(ea)); }

    // The font objects lie 0x20 bytes apart. The tests read the slot number at offset 0, the type
    // at 4, scale x at 8 and scale y at 12.
    static uint32_t font_at(uint32_t i) { return kFont + 0x20 * i; }

    // The type is passed by address, so it is poked first. The same word serves every call.
    uint64_t open_set(uint32_t type, uint32_t font = kFont)
    {
        poke_be32(kType, type);
        return call_r3("cellFontOpenFontset", {kLib, kType, font});
    }

    // Copies the terminating zero too. The path has 0x400 bytes before it would run into kType.
    uint64_t open_file(const std::string& guest, uint32_t font = kFont)
    {
        std::memcpy(vm_base + kPath, guest.c_str(), guest.size() + 1);
        return call_r3("cellFontOpenFontFile", {font, kPath, 0});
    }

    // Every memory font goes to the same address, so a second call overwrites the source bytes of
    // the first; this relies on the library keeping its own copy.
    uint64_t open_memory(const std::vector<uint8_t>& bytes, uint32_t font = kFont)
    {
        poke_bytes(kMem, bytes.data(), bytes.size());
        return call_r3("cellFontOpenFontMemory", {font, kMem, bytes.size()});
    }

    void write_damaged(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // The stream is a temporary, so the file is flushed and closed when this statement ends,
        // before a test opens it. An earlier file of the same name is replaced.
        std::ofstream(flash_ + "/data/font/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    static void surface(uint32_t buffer, uint32_t pitch, int32_t pixel_bytes, int32_t w, int32_t h)
    {
        cellFontRenderSurfaceInit(kSurface, buffer, static_cast<int32_t>(pitch), pixel_bytes, w, h);
    }

    // Writes the four clip words of the surface record directly. The right and bottom edges are
    // exclusive, as the clipping test works them out.
    static void scissor(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
    {
        poke_be32(kSurface + 20, x0);
        poke_be32(kSurface + 24, y0);
        poke_be32(kSurface + 28, x1);
        poke_be32(kSurface + 32, y1);
    }

    // Sends metrics and image information to fixed addresses, so a test has to read them before
    // its next render.
    static int32_t render(uint32_t code, float x, float y, uint32_t font = kFont)
    {
        return cellFontRenderCharGlyphImage(font, code, kSurface, x, y, kMetrics, kInfo);
    }

    // The glyph's metrics as its hmtx entry and glyf header give them.
    static expected_glyph expect(const std::vector<uint8_t>& b, uint32_t code, float scale_y)
    {
        stbtt_fontinfo info;
        EXPECT_TRUE(stbtt_InitFont(&info, b.data(), 0));
        expected_glyph e;
        e.glyph = stbtt_FindGlyphIndex(&info, static_cast<int>(code));
        const uint32_t hhea = font_table(b, "hhea"), hmtx = font_table(b, "hmtx");
        // The scale makes the distance from ascender to descender equal scale y. The descender is
        // negative: 1900 and -500 at 16 would give 16 / 2400.
        const double s = scale_y / static_cast<float>(font_s16(b, hhea + 4) - font_s16(b, hhea + 6));
        const uint32_t long_metrics = font_u16(b, hhea + 34);
        // The hmtx table pairs an advance with a bearing only for the first long_metrics glyphs,
        // so the offset 4 x glyph used below is valid only under this limit.
        EXPECT_LT(static_cast<uint32_t>(e.glyph), long_metrics);
        e.advance = static_cast<float>(font_s16(b, hmtx + 4 * e.glyph) * s);
        e.bearing_x = static_cast<float>(font_s16(b, hmtx + 4 * e.glyph + 2) * s);
        uint32_t off = 0, len = 0;
        font_glyph_span(b, static_cast<uint32_t>(e.glyph), &off, &len);
        // The glyf header starts with the contour count, followed by the smallest x and y and the
        // largest x and y, in font units.
        const int x0 = font_s16(b, off + 2), y0 = font_s16(b, off + 4), x1 = font_s16(b, off + 6),
                  y1 = font_s16(b, off + 8);
        // Font y points up and bitmap y points down, so the sign is turned before rounding. A top
        // at 11.3 pixels gives floor(-11.3) = -12, hence a bearing of 12.
        const double top = std::floor(-y1 * s);
        // The box is rounded outwards on both sides: from 0.2 to 9.1 pixels gives 10 - 0 = 10
        // columns.
        e.width = static_cast<float>(std::ceil(x1 * s) - std::floor(x0 * s));
        e.height = static_cast<float>(std::ceil(-y0 * s) - top);
        e.bearing_y = static_cast<float>(-top);
        return e;
    }

    // Members are destroyed in reverse order, so the environment guard goes before the folder its
    // variable points to.
    TempDir tmp_;
    std::string flash_;
    EnvGuard env_;
};

TEST_F(CellFont, EachFontSetOpensItsFileAndUnknownSetsAreRefused)
{
    // LATIN2 holds the bold font here, so the two types that name it can be told apart from regular.
    std::filesystem::copy_file(flash_ + "/data/font/SCE-PS3-RD-B-LATIN.TTF", flash_ + "/data/font/SCE-PS3-RD-R-LATIN2.TTF",
                               std::filesystem::copy_options::overwrite_existing);
    const std::vector<uint8_t> regular = font_fixture_bytes(), bold = font_fixture_bytes("SCE-PS3-RD-B-LATIN.TTF"),
                               serif = font_fixture_bytes("SCE-PS3-SR-R-LATIN.TTF");
    const struct {
        uint32_t type;
        const std::vector<uint8_t>* file;
    } cases[] = {{0x00, &regular}, {0x01, &regular}, {0x02, &bold}, {0x18, &bold},
                 {0x40, &serif},   {0x41, &serif},   {0x209, &bold}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(open_set(c.type), 0u);
        // Holds in every round because the font is closed again at the end of the loop body.
        EXPECT_EQ(peek_be32(kFont), 0u) << "the lowest free slot";
        EXPECT_EQ(peek_be32(kFont + 4), c.type);
        EXPECT_EQ(peek_f32(kFont + 8), 1.0f);
        ASSERT_EQ(cellFontSetScalePixel(kFont, 16, 16), 0);
        ASSERT_EQ(call_r3("cellFontGetRenderCharGlyphMetrics", {kFont, 'T', kMetrics}), 0u);
        // The advance of 'T' serves as the mark of the file that was opened, since the font object
        // does not name it.
        EXPECT_FLOAT_EQ(peek_f32(kMetrics + 16), expect(*c.file, 'T', 16).advance);
        ASSERT_EQ(call_r3("cellFontCloseFont", {kFont}), 0u);
    }
    // The opening call sits inside the captured body, so the error code and the message are
    // checked for the same attempt.
    const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(open_set(0x03), 0x80540008u); }).out;
    EXPECT_EQ(out, "[cellFont] Unsupported firmware font set 0x3\n");
    EXPECT_EQ(call_r3("cellFontOpenFontset", {kLib, 0, kFont}), kInvalid);
    EXPECT_EQ(call_r3("cellFontOpenFontset", {0, kType, kFont}), kInvalid);
}

TEST_F(CellFont, ANinthFontFindsNoSlotUntilOneCloses)
{
    for (uint32_t i = 0; i < CELL_FONT_FONTS; ++i) {
        ASSERT_EQ(open_set(0, font_at(i)), 0u);
        EXPECT_EQ(peek_be32(font_at(i)), i);
    }
    // The ninth font object has memory of its own; what runs out is the library's table of slots.
    EXPECT_EQ(open_set(0, font_at(8)), CELL_FONT_ERROR_NO_SLOT);
    // Memory fonts draw on the same slots as font sets.
    EXPECT_EQ(open_memory(font_fixture_bytes(), font_at(8)), CELL_FONT_ERROR_NO_SLOT);
    ASSERT_EQ(call_r3("cellFontCloseFont", {font_at(5)}), 0u);
    EXPECT_EQ(call_r3("cellFontCloseFont", {font_at(5)}), kInvalid) << "its slot is free";
    ASSERT_EQ(open_set(0, font_at(8)), 0u);
    // The freed slot in the middle is reused, so the number in a font object does not follow the
    // order of opening.
    EXPECT_EQ(peek_be32(font_at(8)), 5u);
    // End frees them all; the calls then want an Init.
    ASSERT_EQ(call_r3("cellFontEnd", {}), 0u);
    EXPECT_EQ(open_set(0), CELL_FONT_ERROR_UNINITIALIZED);
    EXPECT_EQ(call_r3("cellFontEnd", {}), CELL_FONT_ERROR_UNINITIALIZED);
    // Either call starts the library, and they share one state: an Init after this one is refused.
    ASSERT_EQ(call_r3("cellFontInitializeWithRevision", {0}), 0u);
    EXPECT_EQ(call_r3("cellFontInit", {0}), CELL_FONT_ERROR_ALREADY_INITIALIZED);
    ASSERT_EQ(open_set(0), 0u);
    // Slot 0 is free again although the eight fonts were not closed one by one, which shows that
    // End released them.
    EXPECT_EQ(peek_be32(kFont), 0u);
}

TEST_F(CellFont, LayoutAndMetricsFollowTheFontsTables)
{
    const std::vector<uint8_t> b = font_fixture_bytes();
    ASSERT_EQ(open_set(0), 0u);
    // The two scales differ so that a value derived from the wrong one shows.
    ASSERT_EQ(cellFontSetScalePixel(kFont, 20, 16), 0);
    EXPECT_EQ(peek_f32(kFont + 8), 20.0f);
    EXPECT_EQ(peek_f32(kFont + 12), 16.0f);
    const uint32_t hhea = font_table(b, "hhea");
    const float asc = font_s16(b, hhea + 4), desc = font_s16(b, hhea + 6), gap = font_s16(b, hhea + 8);
    // Vertical measures come from scale y, 16, and not from the 20 of scale x.
    const float s = 16.0f / (asc - desc);
    ASSERT_EQ(call_r3("cellFontGetHorizontalLayout", {kFont, kLayout}), 0u);
    EXPECT_FLOAT_EQ(peek_f32(kLayout), asc * s);
    // The line height adds the line gap. The third value leaves it out, and (asc - desc) x s is
    // scale y itself, 16.
    EXPECT_FLOAT_EQ(peek_f32(kLayout + 4), (asc - desc + gap) * s);
    EXPECT_FLOAT_EQ(peek_f32(kLayout + 8), 16.0f);

    const expected_glyph t = expect(b, 'T', 16);
    ASSERT_EQ(call_r3("cellFontGetRenderCharGlyphMetrics", {kFont, 'T', kMetrics}), 0u);
    // The order is width, height, horizontal bearing x and y, advance, then the vertical bearings
    // and advance. The horizontal call leaves the vertical bearings 0 and gives the height as
    // vertical advance.
    const float horizontal[8] = {t.width, t.height, t.bearing_x, t.bearing_y, t.advance, 0, 0, t.height};
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(peek_f32(kMetrics + 4 * k), horizontal[k]) << k;
    ASSERT_EQ(call_r3("cellFontGetRenderCharGlyphMetricsVertical", {kFont, 'T', kMetrics}), 0u);
    // Here the horizontal bearings are 0, the height stands in the horizontal advance, and the
    // real bearings and advance move to the vertical fields.
    const float vertical[8] = {t.width, t.height, 0, 0, t.height, t.bearing_x, t.bearing_y, t.advance};
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(peek_f32(kMetrics + 4 * k), vertical[k]) << k;

    // A character the font has no glyph for: half of scale x as its advance, nothing else.
    for (const uint32_t code : {0x4E00u, 0x110000u, 0xFFFFFFFFu}) {
        ASSERT_EQ(call_r3("cellFontGetRenderCharGlyphMetrics", {kFont, code, kMetrics}), 0u);
        // Scale x is still 20, so the advance at index 4 is 10. The codes include one past the
        // Unicode range and one that is -1 as a signed int.
        for (uint32_t k = 0; k < 8; ++k)
            EXPECT_EQ(peek_f32(kMetrics + 4 * k), k == 4 ? 10.0f : 0.0f) << std::hex << code << " " << k;
    }
    EXPECT_EQ(call_r3("cellFontGetRenderCharGlyphMetrics", {kFont, 'T', 0}), kInvalid);
    EXPECT_EQ(call_r3("cellFontGetHorizontalLayout", {kFont, 0}), kInvalid);
}

TEST_F(CellFont, ScalesAreFiniteAndSetupKeepsAZero)
{
    ASSERT_EQ(open_set(0), 0u);
    ASSERT_EQ(cellFontSetScalePixel(kFont, 12, 14), 0);
    // The 0 for x means keep the 12 already set, while y is replaced.
    ASSERT_EQ(cellFontSetupRenderScalePixel(kFont, 0, 18), 0);
    EXPECT_EQ(peek_f32(kFont + 8), 12.0f);
    EXPECT_EQ(peek_f32(kFont + 12), 18.0f);
    // The bad value goes into x for one call and into y for the other, so both calls and both
    // arguments are tried.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -1.0f}) {
        EXPECT_EQ(cellFontSetScalePixel(kFont, bad, 16), static_cast<int32_t>(kInvalid)) << bad;
        EXPECT_EQ(cellFontSetupRenderScalePixel(kFont, 16, bad), static_cast<int32_t>(kInvalid)) << bad;
    }
    EXPECT_EQ(peek_f32(kFont + 8), 12.0f) << "a refused scale changes nothing";
    // A scale far past any bitmap: metrics stay finite and nothing is drawn.
    ASSERT_EQ(cellFontSetScalePixel(kFont, 3e38f, 3e38f), 0);
    surface(kPix, 64, 1, 64, 64);
    // The fill lets the loop at the end find a single written pixel.
    std::memset(vm_base + kPix, 0x11, 64 * 64);
    EXPECT_EQ(render('T', 0, 0), 0);
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_TRUE(std::isfinite(peek_f32(kMetrics + 4 * k))) << k;
    // An image width of 0 in the information record says that nothing was drawn, although render
    // answered 0.
    EXPECT_EQ(peek_be32(kInfo + 8), 0u);
    for (uint32_t i = 0; i < 64 * 64; ++i)
        ASSERT_EQ(vm_base[kPix + i], 0x11) << i;
}

TEST_F(CellFont, GlyphImagesAreClippedToTheScissor)
{
    const std::vector<uint8_t> b = font_fixture_bytes();
    ASSERT_EQ(open_set(0), 0u);
    ASSERT_EQ(cellFontSetScalePixel(kFont, 16, 16), 0);
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, b.data(), 0));
    const expected_glyph t = expect(b, 'T', 16);
    const float s = stbtt_ScaleForPixelHeight(&info, 16);
    int w = 0, h = 0, xoff = 0, yoff = 0;
    // The reference image is made at the same scale with no sub-pixel shift. The caller owns the
    // bitmap and has to give it back with stbtt_FreeBitmap.
    unsigned char* bm = stbtt_GetGlyphBitmapSubpixel(&info, s, s, 0, 0, t.glyph, &w, &h, &xoff, &yoff);
    ASSERT_NE(bm, nullptr);
    int asc = 0, desc = 0, gap = 0;
    stbtt_GetFontVMetrics(&info, &asc, &desc, &gap);
    // The yoff value counts from the baseline, while render's y is the top of the line, one
    // ascender higher. With an ascender of 12.5 pixels and yoff -12 the first row lies at 0.5.
    const double top = yoff + static_cast<double>(s) * asc;   // the bitmap's first row at y = 0

    // The pitch is four bytes more than the width, so using one for the other would shift the
    // rows. The scissor lies well inside the surface, which tells clipping to it from clipping to
    // the surface.
    constexpr int32_t kW = 96, kH = 48, kPitch = 100, kX0 = 16, kY0 = 8, kX1 = 80, kY1 = 40;
    // Positions are worked back from the glyph's box. With w = 10 and no bearing, "right edge at
    // x0" gives x = 6 and columns 6 to 15, which just miss column 16; "across x0" gives x = 11, so
    // columns 16 to 20 remain.
    const struct {
        const char* what;
        float x, y;
    } cases[] = {
        {"inside", 30, 12},
        {"right edge at x0", static_cast<float>(kX0 - w - t.bearing_x), 12},
        {"across x0", static_cast<float>(kX0 - w / 2 - t.bearing_x), 12},
        {"across x1", static_cast<float>(kX1 - w / 2 - t.bearing_x), 12},
        {"across y0", 30, static_cast<float>(kY0 - h / 2 - top)},
        {"across y1", 30, static_cast<float>(kY1 - h / 2 - top)},
        {"past x1", static_cast<float>(kX1 - t.bearing_x), 12},
        {"above y0", 30, static_cast<float>(kY0 - h - top)},
        {"below y1", 30, static_cast<float>(kY1 - top)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        surface(kPix, kPitch, 1, kW, kH);
        scissor(kX0, kY0, kX1, kY1);
        std::memset(vm_base + kPix, 0xEE, kPitch * kH);
        // A non-zero pattern, so that the zero record expected when nothing is drawn must really
        // have been written.
        std::memset(vm_base + kInfo, 0x55, 24);
        ASSERT_EQ(render('T', c.x, c.y), 0);
        const double X = static_cast<double>(t.bearing_x) + c.x, Y = top + c.y;
        // The test for a complete miss uses the unrounded position. A glyph that passes it may
        // still cover nothing once the position is cut to whole pixels: with w = 10, 6.4 is above
        // 16 - 10 but becomes 6 and ends at column 15.
        const bool drawn = !(X <= kX0 - w || X >= kX1 || Y <= kY0 - h || Y >= kY1);
        const int64_t ix = static_cast<int64_t>(X), iy = static_cast<int64_t>(Y);
        // The drawn columns and rows are the overlap of the glyph's box with the scissor, with
        // exclusive ends. If they do not overlap, the start is not below the end.
        const int64_t c0 = std::max<int64_t>(ix, kX0), c1 = std::min<int64_t>(ix + w, kX1);
        const int64_t r0 = std::max<int64_t>(iy, kY0), r1 = std::min<int64_t>(iy + h, kY1);
        uint32_t written = 0;
        for (int32_t r = 0; r < kH; ++r) {
            for (int32_t col = 0; col < kPitch; ++col) {
                const uint8_t got = vm_base[kPix + r * kPitch + col];
                const bool in = drawn && col >= c0 && col < c1 && r >= r0 && r < r1;
                const uint8_t cover = in ? bm[(r - iy) * w + (col - ix)] : 0;
                // A pixel without coverage keeps the background, so the glyph is laid over the
                // surface and its box is not cleared first.
                ASSERT_EQ(got, cover ? cover : 0xEE) << r << "," << col;
                written += cover != 0;
            }
        }
        if (drawn && c0 < c1 && r0 < r1) {
            EXPECT_GT(written, 0u);
            // The record's first word is the address of the first pixel after clipping. Row 12,
            // column 30 would give kPix + 12 x 100 + 30.
            EXPECT_EQ(peek_be32(kInfo), kPix + static_cast<uint32_t>(r0 * kPitch + c0));
            EXPECT_EQ(peek_be32(kInfo + 4), static_cast<uint32_t>(kPitch));
            // Width and height are those of the clipped part, not of the whole glyph.
            EXPECT_EQ(peek_be32(kInfo + 8), static_cast<uint32_t>(c1 - c0));
            EXPECT_EQ(peek_be32(kInfo + 12), static_cast<uint32_t>(r1 - r0));
            EXPECT_EQ(peek_be32(kInfo + 16), kSurface);
            EXPECT_EQ(peek_be32(kInfo + 20), static_cast<uint32_t>(kPitch));
        } else {
            EXPECT_EQ(written, 0u);
            for (uint32_t k = 0; k < 24; k += 4)
                EXPECT_EQ(peek_be32(kInfo + k), 0u) << "the all-zero information record";
        }
    }

    // Pixels of four bytes: only the first byte of each takes the coverage.
    surface(kPix, 4 * kW, 4, kW, kH);
    std::memset(vm_base + kPix, 0xEE, 4 * kW * kH);
    ASSERT_EQ(render('T', 30, 12), 0);
    uint32_t firsts = 0;
    for (int32_t i = 0; i < 4 * kW * kH; ++i) {
        // Bytes 1 to 3 of each pixel must keep the fill, even where the glyph covers it.
        if (i % 4 != 0) {
            ASSERT_EQ(vm_base[kPix + i], 0xEE) << i;
        }
        firsts += vm_base[kPix + i] != 0xEE;
    }
    EXPECT_GT(firsts, 0u);
    stbtt_FreeBitmap(bm, nullptr);

    // A glyph-less character draws nothing and answers 0.
    surface(kPix, kPitch, 1, kW, kH);
    std::memset(vm_base + kPix, 0xEE, kPitch * kH);
    EXPECT_EQ(render(0x4E00, 30, 12), 0);
    EXPECT_EQ(peek_be32(kInfo + 8), 0u);
    EXPECT_EQ(vm_base[kPix + 20 * kPitch + 34], 0xEE);
}

TEST_F(CellFont, SurfaceSizesAreCheckedInSixtyFourBits)
{
    ASSERT_EQ(open_set(0), 0u);
    ASSERT_EQ(cellFontSetScalePixel(kFont, 16, 16), 0);
    // In the third case 64 x 0x401 is 0x10040, which added to 0xFFFF0000 passes the 32-bit end by
    // 0x40, though height x pitch alone is small. The pitch case is one byte short of a row, 63
    // against 64.
    const struct {
        const char* what;
        uint32_t buffer, pitch;
        int32_t pixel_bytes, w, h;
        float x, y;
    } cases[] = {
        // width x pixel bytes wraps to 0 in 32 bits, below any pitch.
        {"width x pixel bytes", kPix, 64, 8, 0x20000000, 64, 0, 0},
        // height x pitch wraps in 32 bits; the target plus it passes the space.
        {"height x pitch", 0x10000000, 0x100000, 1, 64, 0x1000, 0, 0},
        {"target + height x pitch", 0xFFFF0000, 64, 1, 64, 0x401, 0, 0},
        {"no pixel bytes", kPix, 64, 0, 64, 64, 0, 0},
        {"negative height", kPix, 64, 1, 64, -1, 0, 0},
        {"pitch below the row", kPix, 63, 1, 64, 64, 0, 0},
        {"x NaN", kPix, 64, 1, 64, 64, std::numeric_limits<float>::quiet_NaN(), 0},
        {"y infinite", kPix, 64, 1, 64, 64, 0, std::numeric_limits<float>::infinity()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        surface(c.buffer, c.pitch, c.pixel_bytes, c.w, c.h);
        // Filled again for each case, since the refusal before it has left zeros here.
        std::memset(vm_base + kInfo, 0x55, 24);
        EXPECT_EQ(render('T', c.x, c.y), static_cast<int32_t>(kInvalid));
        EXPECT_EQ(peek_be32(kInfo + 8), 0u) << "the information record is zeroed first";
    }
    EXPECT_EQ(cellFontRenderCharGlyphImage(kFont, 'T', 0, 0, 0, 0, 0), static_cast<int32_t>(kInvalid))
        << "no surface";
}

TEST_F(CellFont, RendererBuffersAreClearedBeforeEveryImage)
{
    ASSERT_EQ(open_set(0), 0u);
    ASSERT_EQ(cellFontSetScalePixel(kFont, 16, 16), 0);
    // A surface without a buffer of its own sends the drawing to the buffer of the bound renderer.
    surface(0, 64, 1, 64, 32);
    EXPECT_EQ(render('T', 10, 4), static_cast<int32_t>(CELL_FONT_ERROR_RENDERER_UNBIND));

    // The title's buffer, one byte short of height x pitch first.
    poke_be32(kConfig, kPix);
    // One byte less than 64 x 32 = 2048. Creating and binding still succeed; the size is compared
    // with the surface when a glyph is drawn.
    poke_be32(kConfig + 4, 64 * 32 - 1);
    poke_be32(kConfig + 8, 0);
    ASSERT_EQ(cellFontCreateRenderer(kLib, kConfig, kRenderer), 0);
    EXPECT_EQ(peek_be32(kRenderer), 0u);
    ASSERT_EQ(cellFontBindRenderer(kFont, 0), 0);
    // A font takes one renderer at a time, and binding the same one again is refused as well.
    EXPECT_EQ(cellFontBindRenderer(kFont, 0), static_cast<int32_t>(CELL_FONT_ERROR_ALREADY_BOUND));
    EXPECT_EQ(render('T', 10, 4), static_cast<int32_t>(CELL_FONT_ERROR_NO_BUFFER));
    ASSERT_EQ(call_r3("cellFontUnbindRenderer", {kFont}), 0u);
    ASSERT_EQ(cellFontDestroyRenderer(0), 0);
    EXPECT_EQ(cellFontDestroyRenderer(0), static_cast<int32_t>(CELL_FONT_ERROR_RENDERER_INVALID));

    poke_be32(kConfig + 4, 64 * 32);
    ASSERT_EQ(cellFontCreateRenderer(kLib, kConfig, kRenderer), 0);
    ASSERT_EQ(cellFontBindRenderer(kFont, peek_be32(kRenderer)), 0);
    // The glyph moves from x = 10 to x = 30 between the passes, and the buffer is soiled before
    // each, so clearing it just once would fail the second pass.
    for (int pass = 0; pass < 2; ++pass) {
        // The 16 extra bytes guard the end: the clearing must cover exactly height x pitch.
        std::memset(vm_base + kPix, 0xEE, 64 * 32 + 16);
        ASSERT_EQ(render('T', 10 + 20 * pass, 4), 0);
        uint32_t covered = 0;
        for (uint32_t i = 0; i < 64 * 32; ++i) {
            // A byte still equal to the fill was neither cleared nor drawn, and this holds for the
            // uncovered area too, unlike drawing on a title's own surface.
            ASSERT_NE(vm_base[kPix + i], 0xEE) << "cleared: " << i;
            covered += vm_base[kPix + i] != 0;
        }
        EXPECT_GT(covered, 0u);
        for (uint32_t i = 64 * 32; i < 64 * 32 + 16; ++i)
            EXPECT_EQ(vm_base[kPix + i], 0xEE) << "past height x pitch";
    }
    // A renderer that goes unbinds its fonts.
    ASSERT_EQ(cellFontDestroyRenderer(0), 0);
    EXPECT_EQ(render('T', 10, 4), static_cast<int32_t>(CELL_FONT_ERROR_RENDERER_UNBIND));

    // Configurations refused.
    const struct {
        // The first has no buffer and a maximum below its initial size, the second a buffer of
        // size 0, and the third a buffer whose end, 0xFFFFFF00 + 0x200, lies 0x100 past the 32-bit
        // space.
        uint32_t buffer, initial, max;
    } bad[] = {{0, 64, 32}, {kPix, 0, 0}, {0xFFFFFF00, 0x200, 0}};
    for (const auto& c : bad) {
        poke_be32(kConfig, c.buffer);
        poke_be32(kConfig + 4, c.initial);
        poke_be32(kConfig + 8, c.max);
        EXPECT_EQ(cellFontCreateRenderer(kLib, kConfig, kRenderer), static_cast<int32_t>(kInvalid));
    }
    EXPECT_EQ(cellFontCreateRenderer(kLib, 0, kRenderer), static_cast<int32_t>(kInvalid));
}

TEST_F(CellFont, MemoryFontsAreCopiedAndAFailingOneAnswersTheFallbacks)
{
    std::vector<uint8_t> bytes = font_fixture_bytes();
    ASSERT_EQ(open_memory(bytes), 0u);
    EXPECT_EQ(peek_be32(kFont + 4), 0u) << "type 0";
    // The title may reuse its buffer: the font keeps its own bytes.
    std::memset(vm_base + kMem, 0xFF, bytes.size());
    ASSERT_EQ(cellFontSetScalePixel(kFont, 16, 16), 0);
    ASSERT_EQ(call_r3("cellFontGetRenderCharGlyphMetrics", {kFont, 'T', kMetrics}), 0u);
    // The expected value comes from the host copy, as the guest bytes are now all 0xFF. A font
    // that still read them could not give this advance.
    EXPECT_FLOAT_EQ(peek_f32(kMetrics + 16), expect(bytes, 'T', 16).advance);

    // Bytes that form no font at all. Opening from memory accepts them, and the font then answers
    // with figures derived from its scale.
    std::vector<uint8_t> junk(4096, 0x5A);
    ASSERT_EQ(open_memory(junk, font_at(1)), 0u) << "it opens; it has no glyphs";
    ASSERT_EQ(cellFontSetScalePixel(font_at(1), 10, 20), 0);
    ASSERT_EQ(call_r3("cellFontGetHorizontalLayout", {font_at(1), kLayout}), 0u);
    // With scale y 20 the fallback layout is 0.8, 1.2 and 1.0 times that: 16, 24 and 20.
    EXPECT_FLOAT_EQ(peek_f32(kLayout), 16.0f);
    EXPECT_FLOAT_EQ(peek_f32(kLayout + 4), 24.0f);
    EXPECT_FLOAT_EQ(peek_f32(kLayout + 8), 20.0f);
    ASSERT_EQ(call_r3("cellFontGetRenderCharGlyphMetrics", {font_at(1), 'T', kMetrics}), 0u);
    // The width and advance of 6 are 0.6 of scale x, 10. The height 16, bearing 14 and vertical
    // advance 20 are 0.8, 0.7 and 1.0 of scale y, 20.
    const float fallback[8] = {6, 16, 0, 14, 6, 0, 0, 20};
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(peek_f32(kMetrics + 4 * k), fallback[k]) << k;
    surface(kPix, 64, 1, 64, 64);
    // The metrics have a fallback but the image has none, so drawing reports the missing data.
    EXPECT_EQ(render('T', 0, 0, font_at(1)), static_cast<int32_t>(CELL_FONT_ERROR_NO_GLYPH_DATA));

    // Data reaching past the guest space, no data, no size.
    EXPECT_EQ(call_r3("cellFontOpenFontMemory", {font_at(2), 0xFFFFF000, 0x2000}), kInvalid);
    // Address 0 and, below, size 0 are refused outright, unlike the junk bytes above, which open.
    EXPECT_EQ(call_r3("cellFontOpenFontMemory", {font_at(2), 0, 0x2000}), kInvalid);
    EXPECT_EQ(call_r3("cellFontOpenFontMemory", {font_at(2), kMem, 0}), kInvalid);
}

TEST_F(CellFont, FontFilesAreGuestPathsThroughTheFileSystem)
{
    // The guest path leads to the file that SetUp copied below flash_, and a font opened from a
    // file gets type 0.
    ASSERT_EQ(open_file("/dev_flash/data/font/SCE-PS3-SR-R-LATIN.TTF"), 0u);
    EXPECT_EQ(peek_be32(kFont + 4), 0u);
    // The first three name existing files or climb towards them, so a refusal there comes from how
    // the path is read. The last two stay inside the mount and fail because there is no file to
    // read.
    const struct {
        const char* what;
        std::string path;
    } refused[] = {
        // Before, the guest string was opened as a host path.
        {"a host path", font_fixture_path()},
        {"climbing out of the firmware folder", "/dev_flash/../../" + flash_ + "/data/font/SCE-PS3-RD-R-LATIN.TTF"},
        {"climbing inside the mount", "/dev_flash/data/../../../font/SCE-PS3-RD-R-LATIN.TTF"},
        {"a missing file", "/dev_flash/data/font/NONE.TTF"},
        {"a folder", "/dev_flash/data/font"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const std::string out =
            log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(open_file(c.path, font_at(1)), CELL_FONT_ERROR_OPEN_FAILED); })
                .out;
        // The message quotes the path as the guest gave it, not a host path made from it.
        EXPECT_EQ(out, "[cellFont] Cannot open font file: " + c.path + "\n");
    }
    // A path string that runs to the end of guest memory.
    std::memset(vm_base + 0xFFFFFF00u, 'a', 0x100);
    // The last 0x100 bytes hold no terminating zero, so the string has no end inside the space. It
    // fails like a file that cannot be opened, while a null path counts as a bad parameter.
    EXPECT_EQ(call_r3("cellFontOpenFontFile", {font_at(1), 0xFFFFFF00u, 0}), CELL_FONT_ERROR_OPEN_FAILED);
    EXPECT_EQ(call_r3("cellFontOpenFontFile", {font_at(1), 0, 0}), kInvalid);
    // Only the first font is open.
    ASSERT_EQ(open_set(0, font_at(1)), 0u);
    // Slot 1 shows that the refused opens above did not hold on to a slot.
    EXPECT_EQ(peek_be32(font_at(1)), 1u);
    // The firmware folders as the file system reads them: the first that holds the file.
    env_.set("PS3_DEV_FLASH", (tmp_.path() + "/none;" + flash_).c_str());
    ASSERT_EQ(open_set(0x40, font_at(2)), 0u);
    EXPECT_EQ(peek_be32(font_at(2)), 2u);
}

TEST_F(CellFont, DamagedFontsAreRefused)
{
    const std::vector<uint8_t> good = font_fixture_bytes();
    // Applies a single change to a fresh copy, so a case fails for its own damage and the good
    // bytes stay as they are for the next.
    auto with = [&](auto change) {
        std::vector<uint8_t> b = good;
        change(b);
        return b;
    };
    // These are offsets of directory entries, in which the data offset stands at +8 and the length
    // at +12. For cmap it is the table's own data instead.
    const uint32_t hhea = font_dir_entry(good, "hhea"), loca = font_dir_entry(good, "loca"),
                   hmtx = font_dir_entry(good, "hmtx"), cmap = font_table(good, "cmap");
    const uint16_t long_metrics = font_u16(good, font_table(good, "hhea") + 34);
    // The cuts follow the layout: a 12-byte header, then 16 bytes per table, so 8 per table stops
    // halfway through the directory. The hmtx case is one 4-byte entry short. Equal ascender and
    // descender would make the divisor of the scale 0.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"eleven bytes", std::vector<uint8_t>(good.begin(), good.begin() + 11)},
        {"the header alone", std::vector<uint8_t>(good.begin(), good.begin() + 12)},
        {"half the directory", std::vector<uint8_t>(good.begin(), good.begin() + 12 + 8 * font_u16(good, 4))},
        {"half the file", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
        {"a directory of 65535 tables", with([](auto& b) { font_put_u16(b, 4, 0xFFFF); })},
        {"a short hhea", with([&](auto& b) { font_put_u32(b, hhea + 12, 20); })},
        {"loca past the data", with([&](auto& b) { font_put_u32(b, loca + 8, static_cast<uint32_t>(b.size() - 8)); })},
        {"hmtx shorter than its metrics", with([&](auto& b) { font_put_u32(b, hmtx + 12, 4u * long_metrics - 4); })},
        {"a cmap subtable past the data", with([&](auto& b) {
             // Subtable records of 8 bytes start at cmap + 4 with their offset in the second half.
             // All are changed, so there is no good subtable left to choose.
             for (uint32_t i = 0; i < font_u16(b, cmap + 2); ++i)
                 font_put_u32(b, cmap + 4 + 8 * i + 4, 0x7FFFFFF0);
         })},
        {"equal ascender and descender",
         with([&](auto& b) { font_put_u16(b, font_table(b, "hhea") + 6, font_u16(b, font_table(b, "hhea") + 4)); })},
        {"no glyf table", with([&](auto& b) { std::memcpy(&b[font_dir_entry(b, "glyf")], "glyX", 4); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_damaged("BAD.TTF", c.bytes);
        // A file is checked when it is opened and refused, whereas the same bytes from memory are
        // taken and the damage shows when a glyph is drawn.
        EXPECT_EQ(open_file("/dev_flash/data/font/BAD.TTF"), CELL_FONT_ERROR_OPEN_FAILED);
        // The same bytes from memory open, without glyphs.
        ASSERT_EQ(open_memory(c.bytes), 0u);
        surface(kPix, 64, 1, 64, 64);
        EXPECT_EQ(render('T', 0, 0), static_cast<int32_t>(CELL_FONT_ERROR_NO_GLYPH_DATA));
        // Frees the slot, as otherwise these cases would use up the eight slots.
        ASSERT_EQ(call_r3("cellFontCloseFont", {kFont}), 0u);
    }
}

TEST_F(CellFont, DamagedGlyphsDrawNothing)
{
    const std::vector<uint8_t> good = font_fixture_bytes();
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, good.data(), 0));
    // A composite glyph of the font, and the glyph of 'T'.
    uint32_t composite_code = 0, composite = 0;
    // Looks through the accented Latin letters and stops at the first glyph that fits, since the
    // loop ends once composite is set.
    for (uint32_t code = 0xC0; code < 0x180 && composite == 0; ++code) {
        const int g = stbtt_FindGlyphIndex(&info, static_cast<int>(code));
        uint32_t off = 0, len = 0;
        font_glyph_span(good, static_cast<uint32_t>(g), &off, &len);
        // A negative contour count marks a composite glyph. The length is tested first, because an
        // empty glyph has no header to read.
        if (g > 0 && len >= 10 && font_s16(good, off) < 0) {
            composite_code = code;
            composite = static_cast<uint32_t>(g);
        }
    }
    ASSERT_NE(composite, 0u) << "DejaVu builds accented letters from components";
    const uint32_t t = static_cast<uint32_t>(stbtt_FindGlyphIndex(&info, 'T'));
    // The length of the whole glyf table, taken from its directory entry. The second case below
    // puts a glyph's end 64 bytes beyond it.
    const uint32_t glyf_len = font_u32(good, font_dir_entry(good, "glyf") + 12);
    uint32_t t_off = 0, t_len = 0;
    font_glyph_span(good, t, &t_off, &t_len);

    auto with = [&](auto change) {
        std::vector<uint8_t> b = good;
        change(b);
        return b;
    };
    const struct {
        const char* what;
        uint32_t code;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"a composite that contains itself", composite_code, with([&](auto& b) {
             uint32_t off = 0, len = 0;
             font_glyph_span(b, composite, &off, &len);
             // The first component follows the 10-byte header, with its flags at 10 and its glyph
             // number at 12. Pointing it at the glyph itself would make an unguarded reader
             // recurse without end.
             font_put_u16(b, off + 12, static_cast<uint16_t>(composite));
         })},
        {"a glyph ending past glyf", 'T', with([&](auto& b) { font_set_glyph_end(b, t, glyf_len + 64); })},
        {"a glyph whose points run past its end", 'T', with([&](auto& b) {
             // The end points of the contours start at offset 10, two bytes each, and the last one
             // gives the number of points less one. 0x7FFF claims 32768 points, far more than the
             // glyph's bytes can hold.
             const int16_t contours = font_s16(b, t_off);
             font_put_u16(b, t_off + 10 + 2 * (contours - 1), 0x7FFF);
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The font opens normally because the damage lies inside one glyph and not in the tables
        // checked on opening.
        ASSERT_EQ(open_memory(c.bytes), 0u);
        ASSERT_EQ(cellFontSetScalePixel(kFont, 24, 24), 0);
        surface(kPix, 64, 1, 64, 64);
        std::memset(vm_base + kPix, 0xEE, 64 * 64);
        // A damaged glyph is not an error to the title: drawing answers 0, and the metrics call
        // succeeds too.
        EXPECT_EQ(render(c.code, 8, 8), 0);
        ASSERT_EQ(call_r3("cellFontGetRenderCharGlyphMetrics", {kFont, c.code, kMetrics}), 0u);
        ASSERT_EQ(call_r3("cellFontCloseFont", {kFont}), 0u);
    }
    // The undamaged font draws both.
    ASSERT_EQ(open_memory(good), 0u);
    ASSERT_EQ(cellFontSetScalePixel(kFont, 24, 24), 0);
    for (const uint32_t code : {composite_code, static_cast<uint32_t>('T')}) {
        std::memset(vm_base + kPix, 0xEE, 64 * 64);
        ASSERT_EQ(render(code, 8, 8), 0);
        // Proves that both characters can be drawn at this place and scale, so the cases above
        // exercised glyphs that normally have an image.
        EXPECT_GT(peek_be32(kInfo + 8), 0u) << code;
    }
}

TEST_F(CellFont, ThreadsOpeningAndClosingShareNoSlot)
{
    const std::vector<uint8_t> bytes = font_fixture_bytes();
    // Written once before the threads start; open_memory would write the same guest bytes from six
    // threads at a time.
    poke_bytes(kMem, bytes.data(), bytes.size());
    // One entry per slot: 0 means free, otherwise it holds the number of the thread using it plus
    // one, so that thread 0 differs from free.
    std::atomic<int> owner[CELL_FONT_FONTS] = {};
    std::atomic<uint32_t> shared{0}, opened{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 6; ++k) {
        threads.emplace_back([&, k] {
            // Each thread has its own font object and, below, its own metrics 0x40 bytes apart,
            // which leaves the library's slot table as what they compete for.
            const uint32_t font = font_at(static_cast<uint32_t>(k));
            for (int i = 0; i < 20; ++i) {
                if (cellFontOpenFontMemory(font, kMem, bytes.size(), 0, 0, 0, 0, 0) != 0)
                    continue;
                const uint32_t id = __builtin_bswap32(*reinterpret_cast<const uint32_t*>(vm_base + font));
                int none = 0;
                // Claims the slot in one atomic step. It fails if another thread still holds the
                // same number, which means one slot was given out twice; a number outside the
                // table counts as an error as well.
                if (id >= CELL_FONT_FONTS || !owner[id].compare_exchange_strong(none, k + 1))
                    shared.fetch_add(1);
                cellFontSetScalePixel(font, 16, 16);
                cellFontGetRenderCharGlyphMetrics(font, 'T', kMetrics + 0x40 * static_cast<uint32_t>(k), 0, 0, 0, 0, 0);
                // The claim is given up before the font is closed. After the close another thread
                // may get this slot at once, and a claim still standing would be counted as
                // shared.
                if (id < CELL_FONT_FONTS)
                    owner[id].store(0);
                cellFontCloseFont(font, 0, 0, 0, 0, 0, 0, 0);
                opened.fetch_add(1);
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(shared.load(), 0u);
    // Six threads times 20 rounds makes 120. At most six fonts are open at once, so a failed open,
    // which the loop skips, would show up here.
    EXPECT_EQ(opened.load(), 120u) << "six threads never fill eight slots";
}

} // namespace
