// The movie compositor's CPU halves: the coverage mask of a captured interface
// and its blend over a movie frame, against hand-computed values.
#include "runtime/rsx_alt/rsx_ld_present.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct picture {
    uint32_t w, h;
    std::vector<uint8_t> rgba, mask;
    picture(uint32_t w_, uint32_t h_) : w(w_), h(h_), rgba(size_t(w_) * h_ * 4), mask(size_t(w_) * h_, 0xEE) {}
    void set(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b)
    {
        uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = 0;
    }
    uint8_t m(uint32_t x, uint32_t y) const { return mask[size_t(y) * w + x]; }
    bool build(uint64_t* glyphs = nullptr, uint64_t* area = nullptr)
    {
        return ld_overlay_build_mask(rgba.data(), mask.data(), w, h, glyphs, area);
    }
};

// 100 x 50: the region is rows 26..47 and columns 5..94 (1980 pixels).
TEST(LdCompositor, CoverageOfLightNearlyGreyPixelsInsideTheRegionOnly)
{
    struct row {
        uint8_t r, g, b;
        uint8_t coverage;
    } rows[] = {
        {255, 255, 255, 255}, {145, 145, 145, 78},   // (m x 255 - 24480) / 159
        {144, 144, 144, 0},   {200, 148, 200, 166},  // spread 52: still grey
        {200, 147, 200, 0},   {255, 0, 0, 0},        // spread 53, a colour
    };
    picture p(100, 50);
    for (uint32_t x = 10; x < 18; ++x)   // eight glyph pixels make the capture count
        p.set(x, 40, 255, 255, 255);
    for (uint32_t i = 0; i < std::size(rows); ++i)
        p.set(20 + 10 * i, 30, rows[i].r, rows[i].g, rows[i].b);
    p.set(50, 25, 255, 255, 255);   // one row above the region
    p.set(4, 30, 255, 255, 255);    // one column left of it
    p.set(95, 30, 255, 255, 255);   // the first column right of it
    uint64_t glyphs = 0, area = 0;
    EXPECT_TRUE(p.build(&glyphs, &area));
    EXPECT_EQ(area, 1980u);
    EXPECT_EQ(glyphs, 8u + 3u);
    for (uint32_t i = 0; i < std::size(rows); ++i) {
        if (rows[i].coverage)
            EXPECT_EQ(p.m(20 + 10 * i, 30), rows[i].coverage) << "case " << i;
        else
            EXPECT_LE(p.m(20 + 10 * i, 30), 1) << "case " << i << ": no coverage, at most the halo";
    }
    EXPECT_EQ(p.m(50, 25), 0);
    EXPECT_EQ(p.m(4, 30), 0);
    EXPECT_EQ(p.m(95, 30), 0);
    EXPECT_EQ(p.m(0, 0), 0) << "the mask outside the region is cleared";
}

TEST(LdCompositor, AcceptedBetweenEightGlyphPixelsAndASixthOfTheRegion)
{
    // 1980 / 6 = 330.
    for (auto [count, accepted] : {std::pair{7u, false}, {8u, true}, {329u, true}, {330u, false}}) {
        picture p(100, 50);
        for (uint32_t i = 0; i < count; ++i)
            p.set(5 + i % 90, 26 + i / 90, 230, 230, 230);
        uint64_t glyphs = 0;
        EXPECT_EQ(p.build(&glyphs), accepted) << count;
        EXPECT_EQ(glyphs, count);
    }
}

TEST(LdCompositor, AnAcceptedCaptureHasAHaloTwoPixelsAroundItsGlyphsClippedToThePicture)
{
    // 20 x 50: the region's columns are 1..18, so a glyph at column 1 reaches
    // past the picture's left edge, one at row 47 to its last row.
    picture p(20, 50);
    for (uint32_t x = 1; x < 9; ++x)
        p.set(x, 47, 255, 255, 255);
    ASSERT_TRUE(p.build());
    for (uint32_t y = 0; y < 50; ++y)
        for (uint32_t x = 0; x < 20; ++x) {
            const bool glyph = y == 47 && x >= 1 && x < 9;
            const bool near = y >= 45 && x <= 10;
            EXPECT_EQ(p.m(x, y), glyph ? 255 : near ? 1 : 0) << x << "," << y;
        }
    // Rejected: no halo, the coverage stays.
    picture q(20, 50);
    for (uint32_t x = 1; x < 8; ++x)
        q.set(x, 47, 255, 255, 255);
    EXPECT_FALSE(q.build());
    EXPECT_EQ(q.m(1, 47), 255);
    EXPECT_EQ(q.m(1, 46), 0);
}

TEST(LdCompositor, TheBlendDarkensTheHaloAndMixesTowardTheInterfaceBrightness)
{
    struct row {
        uint8_t mask;
        uint8_t overlay;   // the captured pixel's brightest channel
        uint8_t movie;
        uint8_t out;
        uint8_t alpha;
    } rows[] = {
        {0, 255, 200, 200, 17},      // no interface: untouched
        {1, 0, 200, 50, 17},         // 200 x 64 / 255 rounded
        {1, 0, 255, 64, 17},
        {255, 255, 10, 255, 255},    // (255 x 255 + 10 x 0 + 127) / 255
        {128, 200, 40, 120, 255},    // (200 x 128 + 40 x 127 + 127) / 255 = 120
        {78, 145, 0, 44, 255},       // (145 x 78 + 127) / 255 = 44
    };
    // One row of 13 columns, the cases at columns 9..12 and 2, so both the
    // eight-column skip and the tail are crossed; the overlay is 16 wide.
    const uint32_t cols[] = {2, 9, 10, 11, 12, 3};
    std::vector<uint8_t> frame(64 * 2, 0), ov(16 * 4 * 2, 0), mask(16 * 2, 0);
    for (uint32_t i = 0; i < std::size(rows); ++i) {
        const uint32_t x = cols[i];
        for (int c = 0; c < 3; ++c)
            frame[x * 4 + c] = rows[i].movie;
        frame[x * 4 + 3] = 17;
        ov[x * 4 + 0] = rows[i].overlay / 2;
        ov[x * 4 + 1] = rows[i].overlay;   // the brightest channel counts
        mask[x] = rows[i].mask;
    }
    mask[13] = 255;   // past the frame's columns: never touched
    frame[13 * 4] = 9;
    ld_overlay_blend(frame.data(), 64, 13, 1, ov.data(), mask.data(), 16);
    for (uint32_t i = 0; i < std::size(rows); ++i) {
        const uint32_t x = cols[i];
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(frame[x * 4 + c], rows[i].out) << "case " << i << " channel " << c;
        EXPECT_EQ(frame[x * 4 + 3], rows[i].alpha) << "case " << i;
    }
    EXPECT_EQ(frame[13 * 4], 9);
    EXPECT_EQ(frame[0], 0);
}

}  // namespace
