// The diagnostics' bitmap writer: the header's sizes, the row order and
// padding, each texel kind's conversion, the channel choices and the file.
#include "runtime/rsx_shaders/rsx_bmp.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

// Assembles the value byte by byte, so the result does not depend on the host's byte order or on
// alignment. Each byte is widened before its shift, which keeps a top byte of 0x80 or more out of
// signed arithmetic. The vector must hold at least at + 4 bytes, since the indexing is unchecked.
uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Binary mode keeps line-end bytes among the pixels as they are. A file that cannot be opened
// gives an empty vector, so a comparison with the expected bytes fails.
std::vector<uint8_t> read_file(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies the values' in-memory representation, in the host's byte order, so T has to be trivially
// copyable.
template <typename T>
std::vector<uint8_t> bytes_of(const std::vector<T>& v)
{
    std::vector<uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

} // namespace

// A row is three bytes per pixel rounded up to a multiple of four, and the file is 54 header bytes
// plus the rows. Width 1366 gives 4098, padded to 4100; width 1920 gives 5760, which needs no
// padding, and 5760 * 1080 + 54 = 6220854.
TEST(RsxBmp, TheHeaderCarriesTheSizesOfAPaddedBottomUpPicture)
{
    struct row { uint32_t w, h, row_bytes; uint64_t file; };
    const row cases[] = {
        {1920, 1080, 5760, 6220854},
        {1366, 768, 4100, 54 + 4100ull * 768},
        {1, 1, 4, 58},
        {2, 3, 8, 54 + 24},
        {3, 1, 12, 66},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(rsx_bmp_row_bytes(c.w), c.row_bytes);
        EXPECT_EQ(rsx_bmp_file_bytes(c.w, c.h), c.file);
        uint8_t h[54];
        ASSERT_TRUE(rsx_bmp_header(c.w, c.h, h));
        const std::vector<uint8_t> v(h, h + 54);
        EXPECT_EQ(v[0], 'B');
        EXPECT_EQ(v[1], 'M');
        EXPECT_EQ(le32(v, 2), c.file);
        EXPECT_EQ(le32(v, 6), 0u);
        EXPECT_EQ(le32(v, 10), 54u);
        EXPECT_EQ(le32(v, 14), 40u);
        EXPECT_EQ(le32(v, 18), c.w);
        // A positive height is what tells a BMP reader that the rows are stored bottom first, so
        // its sign and the encoder's row order have to change together.
        EXPECT_EQ(le32(v, 22), c.h);
        // Two 16-bit fields are read as one word here: one plane in the low half and 24 bits per
        // pixel in the high half.
        EXPECT_EQ(le32(v, 26), 1u | 24u << 16);
        EXPECT_EQ(le32(v, 30), 0u);
        EXPECT_EQ(le32(v, 34), c.file - 54);
        for (size_t at = 38; at < 54; at += 4)
            EXPECT_EQ(le32(v, at), 0u);
    }
}

// The size fields are 32 bits wide: 65536 x 65536 would need 196608 * 65536 bytes, about 12 GiB. A
// width of 0x80000000 does not fit the format's signed width field, even with a single row.
TEST(RsxBmp, PicturesTheFormatCannotHoldAreRefused)
{
    uint8_t h[54];
    EXPECT_FALSE(rsx_bmp_header(0, 10, h));
    EXPECT_FALSE(rsx_bmp_header(10, 0, h));
    EXPECT_FALSE(rsx_bmp_header(65536, 65536, h));   // more than 4 GiB of rows
    EXPECT_FALSE(rsx_bmp_header(0x80000000u, 1, h));
    std::vector<uint8_t> out{1, 2, 3};
    const uint8_t px[4] = {};
    EXPECT_FALSE(rsx_bmp_encode({px, 0, 1, 4, rsx_bmp_texel::rgba8, rsx_bmp_channels::rgb}, &out));
}

TEST(RsxBmp, RowsGoBottomFirstInBlueGreenRedOrderWithZeroPadding)
{
    // 2x2 RGBA8 with a source pitch wider than the row: the file's first row
    // is the picture's last, each row 6 bytes and 2 of padding.
    std::vector<uint8_t> src = {
        1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE,
        9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE,
    };
    std::vector<uint8_t> out;
    // The source is given as pixels, width, height, pitch in bytes, texel kind and channel choice.
    // With a pitch of 12 for 8 bytes of pixels, stepping by the width instead would bring 0xEE
    // bytes into the output.
    ASSERT_TRUE(rsx_bmp_encode({src.data(), 2, 2, 12, rsx_bmp_texel::rgba8, rsx_bmp_channels::rgb}, &out));
    ASSERT_EQ(out.size(), 54u + 16);
    const std::vector<uint8_t> rows(out.begin() + 54, out.end());
    // The last source row starts with 9, 10, 11, 12, which becomes 11, 10, 9: red and blue change
    // places and the alpha byte is dropped.
    const std::vector<uint8_t> want = {11, 10, 9, 15, 14, 13, 0, 0, 3, 2, 1, 7, 6, 5, 0, 0};
    EXPECT_EQ(rows, want);
}

// 0x0001 is the smallest subnormal, 2^-24, and 0x03FF is 1023 times that. 0x0400 is the smallest
// normal value, 2^-14, so these rows check both sides of the point where the implicit leading bit
// comes in. 0x7BFF is the largest finite half.
TEST(RsxBmp, HalfFloatsConvertWithSubnormalsAndSigns)
{
    struct row { uint16_t h; float f; };
    const row cases[] = {
        {0x3C00, 1.0f}, {0xBC00, -1.0f}, {0x3800, 0.5f}, {0x0000, 0.0f}, {0x0001, 5.9604645e-8f},
        {0x03FF, 6.097555e-5f}, {0x0400, 6.1035156e-5f}, {0x7BFF, 65504.0f}, {0xC000, -2.0f},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.h);
        EXPECT_FLOAT_EQ(rsx_half_to_float(c.h), c.f);
    }
    EXPECT_TRUE(std::isinf(rsx_half_to_float(0x7C00)));
    // NaN compares unequal even to itself, so it needs a classification check and cannot be a row
    // of the table.
    EXPECT_TRUE(std::isnan(rsx_half_to_float(0x7E00)));
}

TEST(RsxBmp, EachChannelIsTheTruncatedMagnitudeCutAtOne)
{
    struct row { float v; uint8_t b; };
    const row cases[] = {
        {0.0f, 0}, {1.0f, 255}, {-1.0f, 255}, {0.5f, 127}, {-0.25f, 63}, {7.0f, 255},
        {1.0f / 255.0f, 1}, {0.999f, 254}, {std::numeric_limits<float>::infinity(), 255},
        {std::numeric_limits<float>::quiet_NaN(), 255},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(rsx_bmp_channel(c.v), c.b);
    }
}

TEST(RsxBmp, EveryTexelKindAndChannelChoiceGivesItsBytes)
{
    const std::vector<uint8_t> rgba8 = {200, 100, 50, 25};
    const std::vector<uint8_t> grey8 = {77};
    const std::vector<uint8_t> h16 = bytes_of(std::vector<uint16_t>{0x3C00, 0x3800, 0xBC00, 0x3400});   // 1, .5, -1, .25
    const std::vector<uint8_t> f32 = bytes_of(std::vector<float>{0.25f, 2.0f, -0.5f, 1.0f});
    const std::vector<uint8_t> r32 = bytes_of(std::vector<float>{-0.5f});
    // The expected bytes stand in file order, blue first. alpha_for_red replaces only the red
    // byte, while alpha_as_grey puts alpha in all three: for rgba8 {200, 100, 50, 25} that is 50,
    // 100, 25 against 25, 25, 25.
    struct row {
        const char* name;
        const std::vector<uint8_t>* src;
        rsx_bmp_texel texel;
        rsx_bmp_channels ch;
        uint8_t b, g, r;
    };
    const row cases[] = {
        {"rgba8", &rgba8, rsx_bmp_texel::rgba8, rsx_bmp_channels::rgb, 50, 100, 200},
        {"rgba8 alpha for red", &rgba8, rsx_bmp_texel::rgba8, rsx_bmp_channels::alpha_for_red, 50, 100, 25},
        {"rgba8 alpha grey", &rgba8, rsx_bmp_texel::rgba8, rsx_bmp_channels::alpha_as_grey, 25, 25, 25},
        {"grey8", &grey8, rsx_bmp_texel::grey8, rsx_bmp_channels::rgb, 77, 77, 77},
        {"rgba16f", &h16, rsx_bmp_texel::rgba16f, rsx_bmp_channels::rgb, 255, 127, 255},
        {"rgba16f alpha for red", &h16, rsx_bmp_texel::rgba16f, rsx_bmp_channels::alpha_for_red, 255, 127, 63},
        {"rgba16f alpha grey", &h16, rsx_bmp_texel::rgba16f, rsx_bmp_channels::alpha_as_grey, 63, 63, 63},
        {"rgba32f", &f32, rsx_bmp_texel::rgba32f, rsx_bmp_channels::rgb, 127, 255, 63},
        {"rgba32f alpha for red", &f32, rsx_bmp_texel::rgba32f, rsx_bmp_channels::alpha_for_red, 127, 255, 255},
        {"r32f", &r32, rsx_bmp_texel::r32f, rsx_bmp_channels::rgb, 127, 127, 127},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        // Each source vector holds exactly one texel, so its size is both the expected texel size
        // and the pitch passed below.
        EXPECT_EQ(rsx_bmp_texel_bytes(c.texel), c.src->size());
        std::vector<uint8_t> out;
        ASSERT_TRUE(rsx_bmp_encode({c.src->data(), 1, 1, c.src->size(), c.texel, c.ch}, &out));
        // One pixel takes 3 bytes and one of padding after the 54-byte header, so byte 57 is the
        // padding.
        ASSERT_EQ(out.size(), 58u);
        EXPECT_EQ(out[54], c.b);
        EXPECT_EQ(out[55], c.g);
        EXPECT_EQ(out[56], c.r);
        EXPECT_EQ(out[57], 0);
    }
}

// Truncation leaves no margin: a product that landed just under b would give b - 1. Rounding
// differs from one byte to the next, so all 256 are tried rather than a few samples.
TEST(RsxBmp, EveryByteOfAnRgba8TexelSurvivesTheFloatRule)
{
    // The rule's b / 255 x 255 truncated gives b back for every byte, so the
    // byte path may copy.
    for (uint32_t b = 0; b < 256; ++b)
        EXPECT_EQ(rsx_bmp_channel(static_cast<float>(b) / 255.0f), b);
}

TEST(RsxBmp, AFileHoldsWhatTheEncoderGivesAndALargePictureGoesInPieces)
{
    TempDir dir;
    // Tall enough that the rows leave in several pieces.
    const uint32_t w = 333, h = 900;
    std::vector<uint8_t> src(size_t(w) * 4 * h);
    // Without the shifted term the pattern would repeat every 256 bytes, and rows 64 apart would
    // be identical because 64 * 1332 is a multiple of 256. The term makes such rows differ, so a
    // misplaced piece shows up.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    const rsx_bmp_source s{src.data(), w, h, uint64_t(w) * 4, rsx_bmp_texel::rgba8, rsx_bmp_channels::rgb};
    std::vector<uint8_t> enc;
    ASSERT_TRUE(rsx_bmp_encode(s, &enc));
    ASSERT_EQ(enc.size(), rsx_bmp_file_bytes(w, h));
    // Every pixel, whichever road the row took: source row y is file row h - 1 - y.
    size_t wrong = 0;
    // Mismatches are counted and asserted once, which avoids a separate report for each of the
    // 299700 pixels.
    for (uint32_t y = 0; y < h; ++y) {
        // A row is 999 bytes padded to 1000, so source row 0 starts at 54 + 899 * 1000 = 899054,
        // the last row of the file.
        const size_t row = 54 + size_t(rsx_bmp_row_bytes(w)) * (h - 1 - y);
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = &src[(size_t(y) * w + x) * 4];
            const uint8_t* q = &enc[row + 3 * size_t(x)];
            wrong += q[0] != p[2] || q[1] != p[1] || q[2] != p[0];
        }
        for (size_t pad = 3 * size_t(w); pad < rsx_bmp_row_bytes(w); ++pad)
            wrong += enc[row + pad] != 0;
    }
    EXPECT_EQ(wrong, 0u);
    const std::string path = dir.path() + "/pic.bmp";
    {
        // The inner scope closes this stream before the writer opens the same path. The old
        // content is far longer than the 900054-byte picture, so any tail left behind would make
        // the comparison below fail.
        std::ofstream old(path, std::ios::binary);
        old << std::string(10 * 1000 * 1000, 'x');   // a longer file is emptied first
    }
    ASSERT_TRUE(rsx_bmp_write(path.c_str(), s));
    EXPECT_EQ(read_file(path), enc);
    // Missing parent folders are not created; the failure comes back as false.
    EXPECT_FALSE(rsx_bmp_write((dir.path() + "/no/such/folder/pic.bmp").c_str(), s));
}
