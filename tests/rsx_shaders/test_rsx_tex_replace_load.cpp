// The replacement loaders: DDS and PNG files against what they hold (libpng
// writes the PNG files), the inflater against zlib, and the mip fitting.
#include "runtime/rsx_shaders/rsx_tex_replace_load.h"
#include "tests/kit/temp_dir.h"
#include "tests/rsx_shaders/png_oracle.h"

#include <fstream>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Copies v as it lies in memory, which is the little-endian order of a DDS file on a little-endian
// host. The caller makes sure that four bytes from at lie inside f.
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v)
{
    std::memcpy(f.data() + at, &v, 4);
}

// A DDS header; fourcc null for an uncompressed one with the given masks.
std::vector<uint8_t> dds(uint32_t w, uint32_t h, uint32_t mips, const char* fourcc, uint32_t rmask = 0xFF,
                         uint32_t bmask = 0xFF0000, uint32_t amask = 0xFF000000, bool alpha_flag = true,
                         uint32_t dx10_format = 0)
{
    // The magic takes 4 bytes and the header 124, so pixel data starts at 128. A DX10 header adds
    // 20 bytes and moves it to 148.
    std::vector<uint8_t> f(dx10_format ? 148 : 128, 0);
    std::memcpy(f.data(), "DDS ", 4);
    put32(f, 4, 124);
    // The height comes before the width in a DDS header, so these two offsets are not in the order
    // of the parameters.
    put32(f, 12, h);
    put32(f, 16, w);
    put32(f, 28, mips);
    // A DX10 format goes before fourcc and the masks: when it is given, none of those arguments
    // reaches the file.
    if (dx10_format) {
        put32(f, 80, 4);
        std::memcpy(f.data() + 84, "DX10", 4);
        put32(f, 128, dx10_format);
    } else if (fourcc) {
        put32(f, 80, 4);
        std::memcpy(f.data() + 84, fourcc, 4);
    } else {
        put32(f, 80, 0x40 | (alpha_flag ? 1 : 0));
        put32(f, 88, 32);
        put32(f, 92, rmask);
        put32(f, 96, 0xFF00);
        put32(f, 100, bmask);
        put32(f, 104, amask);
    }
    return f;
}

// The bytes run 3, 10, 17 and so on, wrapping at 256. The pattern starts at 3 again in every call,
// whatever f already holds.
void append_pattern(std::vector<uint8_t>& f, uint64_t n)
{
    for (uint64_t i = 0; i < n; ++i)
        f.push_back(static_cast<uint8_t>(i * 7 + 3));
}

// Frees the image on every way out of a scope, also when an ASSERT returns early. The destructor
// runs on images that were refused or already freed by hand too, so trp_img_free must accept
// those.
struct image_guard {
    trp_image img{};
    ~image_guard() { trp_img_free(&img); }
};

TEST(TexReplaceLoad, DdsLevelsFormatsAndRefusals)
{
    struct row {
        const char* what;
        uint32_t w, h, mips;
        const char* fourcc;
        uint32_t dx10;
        uint64_t data;   // bytes of pixel data after the header
        bool ok;
        uint32_t levels, format;
    };
    // A whole 64x64 chain has seven levels and 21844 bytes. The first two rows use the same data,
    // so only the mip count in the header separates one level from seven.
    const uint64_t chain64 = 64 * 64 * 4 + 32 * 32 * 4 + 16 * 16 * 4 + 8 * 8 * 4 + 4 * 4 * 4 + 2 * 2 * 4 + 4;
    // Levels 0 to 2 of a 256x256 texture take 344064 bytes. Level 3 needs 32 x 32 x 4 = 4096 more,
    // so the 100 extra bytes in its row are not enough.
    const uint64_t l012 = 256 * 256 * 4 + 128 * 128 * 4 + 64 * 64 * 4;
    // Block formats count 4x4 blocks: DXT5 at 16 bytes a block needs 64 bytes for 8x8 and 16 for
    // 4x4. The last row is one byte short of the 1024 that a 16x16 RGBA level takes.
    const row rows[] = {
        {"mip count 0 is one level", 64, 64, 0, nullptr, 0, chain64, true, 1, TRP_FMT_RGBA8},
        {"mip count 10 stops at 1x1", 64, 64, 10, nullptr, 0, chain64, true, 7, TRP_FMT_RGBA8},
        {"a file ending inside level 3 keeps 0 to 2", 256, 256, 9, nullptr, 0, l012 + 100, true, 3, TRP_FMT_RGBA8},
        {"BC1 30x30 is no multiple of 4", 30, 30, 1, "DXT1", 0, 4096, false, 0, 0},
        {"RGBA 30x30 loads", 30, 30, 1, nullptr, 0, 30 * 30 * 4, true, 1, TRP_FMT_RGBA8},
        {"DXT5", 8, 8, 2, "DXT5", 0, 64 + 16, true, 2, TRP_FMT_BC3},
        {"DX10 BC7", 16, 16, 1, nullptr, 98, 256, true, 1, TRP_FMT_BC7},
        {"DX10 BC1", 16, 16, 1, nullptr, 71, 128, true, 1, TRP_FMT_BC1},
        {"DX10 of another format", 16, 16, 1, nullptr, 2, 4096, false, 0, 0},
        {"another FourCC", 16, 16, 1, "DXT3", 0, 4096, false, 0, 0},
        {"width 0", 0, 16, 1, nullptr, 0, 4096, false, 0, 0},
        {"height above 16384", 16, 16385, 1, nullptr, 0, 4096, false, 0, 0},
        {"no level whole", 16, 16, 1, nullptr, 0, 1023, false, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> f = dds(r.w, r.h, r.mips, r.fourcc, 0xFF, 0xFF0000, 0xFF000000, true, r.dx10);
        append_pattern(f, r.data);
        image_guard g;
        ASSERT_EQ(trp_dds_parse(f.data(), f.size(), &g.img), r.ok);
        if (!r.ok) {
            EXPECT_EQ(g.img.pixels[0], nullptr);
            continue;
        }
        EXPECT_EQ(g.img.mips, r.levels);
        EXPECT_EQ(g.img.format, r.format);
        uint64_t total = 0;
        for (uint32_t i = 0; i < g.img.mips; ++i)
            total += uint64_t(g.img.row_bytes[i]) * g.img.rows[i];
        EXPECT_EQ(g.img.total, total);
        // The pixel data is the tail of the file, so its start is found from the end, which holds
        // for both header lengths. The masks are in RGBA order, so even uncompressed levels keep
        // their bytes.
        EXPECT_EQ(std::memcmp(g.img.pixels[0], f.data() + f.size() - r.data, g.img.row_bytes[0] * g.img.rows[0]), 0);
    }
    // Truncated headers and a wrong magic.
    std::vector<uint8_t> f = dds(16, 16, 1, nullptr);
    image_guard g;
    // One byte less than the shortest header.
    EXPECT_FALSE(trp_dds_parse(f.data(), 127, &g.img));
    f[0] = 'X';
    // Enough pixels for the whole 16x16 level, so the wrong magic is the one thing left to refuse.
    append_pattern(f, 1024);
    EXPECT_FALSE(trp_dds_parse(f.data(), f.size(), &g.img));
}

// A file loads as its bytes parse: the levels it holds whole, the rest not.
TEST(TexReplaceLoad, DdsFilesLoadAsTheirBytesParse)
{
    TempDir dir;
    struct row {
        const char* what;
        uint32_t w, mips;
        const char* fourcc;
        uint64_t data;
    };
    // In the first row level 2 needs 1024 bytes and has 100, so two levels load. DXT1 takes 8
    // bytes a block and at least one block a level, hence the last three 8s.
    const row rows[] = {{"RGBA, cut inside level 2", 64, 7, nullptr, 64 * 64 * 4 + 32 * 32 * 4 + 100},
                        {"DXT1 whole chain", 16, 5, "DXT1", 128 + 32 + 8 + 8 + 8},
                        {"header only", 16, 1, nullptr, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> f = dds(r.w, r.w, r.mips, r.fourcc);
        append_pattern(f, r.data);
        const std::string path = dir.path() + "/t.dds";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), f.size());
        image_guard a, b;
        const bool parsed = trp_dds_parse(f.data(), f.size(), &a.img);
        // The parser's answer on the same bytes is the expected one, refusal included: the file
        // with only a header must fail in both.
        ASSERT_EQ(trp_dds_load(path.c_str(), &b.img), parsed);
        if (!parsed)
            continue;
        ASSERT_EQ(a.img.mips, b.img.mips);
        EXPECT_EQ(a.img.total, b.img.total);
        for (uint32_t i = 0; i < a.img.mips; ++i)
            EXPECT_EQ(std::memcmp(a.img.pixels[i], b.img.pixels[i], uint64_t(a.img.row_bytes[i]) * a.img.rows[i]), 0)
                << i;
    }
}

TEST(TexReplaceLoad, DdsChannelOrderAndAlpha)
{
    struct row {
        const char* what;
        uint32_t rmask, bmask, amask;
        bool alpha_flag;
        uint8_t expect[4];
    };
    // Stored bytes 10, 20, 30, 40.
    const row rows[] = {
        {"RGBA masks", 0xFF, 0xFF0000, 0xFF000000, true, {10, 20, 30, 40}},
        {"BGRA masks swap R and B", 0xFF0000, 0xFF, 0xFF000000, true, {30, 20, 10, 40}},
        {"no alpha-pixels flag: opaque", 0xFF0000, 0xFF, 0xFF000000, false, {30, 20, 10, 255}},
        {"alpha mask 0: opaque", 0xFF, 0xFF0000, 0, true, {10, 20, 30, 255}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> f = dds(1, 1, 1, nullptr, r.rmask, r.bmask, r.amask, r.alpha_flag);
        for (uint8_t b : {10, 20, 30, 40})
            f.push_back(b);
        image_guard g;
        ASSERT_TRUE(trp_dds_parse(f.data(), f.size(), &g.img));
        EXPECT_EQ(std::memcmp(g.img.pixels[0], r.expect, 4), 0);
    }
    // Red lies in the second byte here, which fits neither the RGBA nor the BGRA order.
    std::vector<uint8_t> f = dds(1, 1, 1, nullptr, 0xFF00, 0xFF, 0xFF000000);
    append_pattern(f, 4);
    image_guard g;
    EXPECT_FALSE(trp_dds_parse(f.data(), f.size(), &g.img)) << "other masks";
    // The zero masks and the missing alpha flag have no effect, because dds() leaves them out of a
    // DX10 file. The format number alone gives the channel order and keeps the stored alpha of 40.
    std::vector<uint8_t> x = dds(1, 1, 1, nullptr, 0, 0, 0, false, 87);
    for (uint8_t b : {10, 20, 30, 40})
        x.push_back(b);
    ASSERT_TRUE(trp_dds_parse(x.data(), x.size(), &g.img));
    const uint8_t bgra[4] = {30, 20, 10, 40};
    EXPECT_EQ(std::memcmp(g.img.pixels[0], bgra, 4), 0) << "DX10 B8G8R8A8";
}

std::vector<uint8_t> samples(uint32_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (uint8_t& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

// Every accepted colour type and depth, written by libpng, decodes as libpng
// decodes it.
TEST(TexReplaceLoad, PngOfEachAcceptedTypeEqualsLibpngsDecode)
{
    struct row {
        int type, depth, channels;
    };
    const row rows[] = {{PNG_COLOR_TYPE_GRAY, 8, 1},       {PNG_COLOR_TYPE_GRAY, 16, 1},
                        {PNG_COLOR_TYPE_RGB, 8, 3},        {PNG_COLOR_TYPE_RGB, 16, 3},
                        {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2}, {PNG_COLOR_TYPE_GRAY_ALPHA, 16, 2},
                        {PNG_COLOR_TYPE_RGBA, 8, 4},       {PNG_COLOR_TYPE_RGBA, 16, 4},
                        {PNG_COLOR_TYPE_PALETTE, 8, 1}};
    // With an odd width the row lengths are mostly no multiple of 4, so a decoder that pads or
    // miscounts rows gives a different picture.
    const uint32_t w = 37, h = 23;
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "type " << r.type << " depth " << r.depth);
        std::vector<uint8_t> s = samples(w * h * r.channels * r.depth / 8, r.type * 31 + r.depth);
        std::vector<png_color> pal;
        // All 256 entries are filled, because the random samples are used as indices and may take
        // any 8-bit value.
        if (r.type == PNG_COLOR_TYPE_PALETTE)
            for (int i = 0; i < 256; ++i)
                pal.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3)});
        const std::vector<uint8_t> file = oracle_png(w, h, r.type, r.depth, s, pal);
        ASSERT_FALSE(file.empty());
        uint32_t ow = 0, oh = 0;
        const std::vector<uint8_t> want = oracle_png_rgba(file, &ow, &oh);
        image_guard g;
        ASSERT_TRUE(trp_png_parse(file.data(), file.size(), 1ull << 30, &g.img));
        EXPECT_EQ(g.img.width, w);
        EXPECT_EQ(g.img.height, h);
        EXPECT_EQ(g.img.mips, 1u);
        EXPECT_EQ(g.img.format, TRP_FMT_RGBA8);
        // The sizes must agree before the memcmp, which reads want.size() bytes from both
        // pictures.
        ASSERT_EQ(want.size(), uint64_t(w) * h * 4);
        EXPECT_EQ(std::memcmp(g.img.pixels[0], want.data(), want.size()), 0);
    }
}

TEST(TexReplaceLoad, PngPaletteAlphaAndRefusedShapes)
{
    // Two tRNS entries give those palette entries their alpha; the rest stay opaque.
    std::vector<png_color> pal = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const std::vector<uint8_t> idx = {0, 1, 2, 1};
    const std::vector<uint8_t> file = oracle_png(4, 1, PNG_COLOR_TYPE_PALETTE, 8, idx, pal, {17, 99});
    image_guard g;
    ASSERT_TRUE(trp_png_parse(file.data(), file.size(), 1 << 20, &g.img));
    const uint8_t want[16] = {1, 2, 3, 17, 4, 5, 6, 99, 7, 8, 9, 255, 4, 5, 6, 99};
    EXPECT_EQ(std::memcmp(g.img.pixels[0], want, 16), 0);
    // The same image is used again below, so its pixels are freed first; the refused files must
    // then leave the pointer null.
    trp_img_free(&g.img);

    struct row {
        const char* what;
        std::vector<uint8_t> file;
    };
    // Both are whole files that libpng wrote, so they are refused for their shape and not for
    // damage. The grey one packs two pixels into a byte: 16 rows of 8 bytes.
    const row refused[] = {
        {"interlaced", oracle_png(16, 16, PNG_COLOR_TYPE_RGB, 8, samples(16 * 16 * 3, 1), {}, {}, true)},
        {"4-bit grey", oracle_png(16, 16, PNG_COLOR_TYPE_GRAY, 4, samples(16 * 8, 2))},
    };
    for (const row& r : refused) {
        ASSERT_FALSE(r.file.empty()) << r.what;
        EXPECT_FALSE(trp_png_parse(r.file.data(), r.file.size(), 1 << 20, &g.img)) << r.what;
        EXPECT_EQ(g.img.pixels[0], nullptr) << r.what;
    }
}

// Big-endian helpers for hand-made PNG chunks.
void chunk(std::vector<uint8_t>& f, const char* type, const std::vector<uint8_t>& data, uint32_t len_field)
{
    // The length is written from len_field and not from data.size(), so a test can make a chunk
    // that claims more than it holds.
    for (int s = 24; s >= 0; s -= 8)
        f.push_back(static_cast<uint8_t>(len_field >> s));
    f.insert(f.end(), type, type + 4);
    f.insert(f.end(), data.begin(), data.end());
    // Zeros fill the place of the CRC; no checksum is worked out.
    for (int i = 0; i < 4; ++i)
        f.push_back(0);
}

// Gives the 13 bytes of an IHDR chunk: two big-endian sizes, depth, colour type, and zeros for
// compression, filter and interlace.
std::vector<uint8_t> ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t type)
{
    return {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 8),
            static_cast<uint8_t>(w),       static_cast<uint8_t>(h >> 24), static_cast<uint8_t>(h >> 16),
            static_cast<uint8_t>(h >> 8),  static_cast<uint8_t>(h),       depth,
            type,                          0,                             0,
            0};
}

TEST(TexReplaceLoad, PngSizesAreCheckedInSixtyFourBits)
{
    const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A chunk whose length is near 2^32: offset + 12 + length wraps in 32 bits.
    std::vector<uint8_t> f(sig, sig + 8);
    chunk(f, "IHDR", ihdr(4, 4, 8, 6), 13);
    // This chunk starts at offset 33, after the signature and the 25 bytes of IHDR. In 32 bits 33
    // + 12 + 0xFFFFFFF0 wraps to 29, which lies inside the file and before the chunk itself.
    chunk(f, "tEXt", std::vector<uint8_t>(16, 'x'), 0xFFFFFFF0u);
    image_guard g;
    EXPECT_FALSE(trp_png_parse(f.data(), f.size(), 1 << 20, &g.img));

    // A picture whose RGBA8 size passes the cap is refused, however small the file.
    const std::vector<uint8_t> small = oracle_png(64, 64, PNG_COLOR_TYPE_RGBA, 8, samples(64 * 64 * 4, 3));
    EXPECT_FALSE(trp_png_parse(small.data(), small.size(), 64 * 64 * 4 - 1, &g.img));
    // The cap is inclusive: the 16384 bytes of this picture pass at exactly 16384 and fail at
    // 16383.
    EXPECT_TRUE(trp_png_parse(small.data(), small.size(), 64 * 64 * 4, &g.img));
    trp_img_free(&g.img);

    // 16384 x 16384 16-bit RGBA: 16384 x (131,072 + 1) rows of filtered bytes
    // pass 2^31; with a 3 GiB cap the size is taken whole and the stream is
    // too short for it.
    std::vector<uint8_t> big(sig, sig + 8);
    chunk(big, "IHDR", ihdr(16384, 16384, 16, 6), 13);
    const std::vector<uint8_t> z = oracle_deflate(std::vector<uint8_t>(4096, 0), 6, Z_DEFAULT_STRATEGY);
    chunk(big, "IDAT", z, static_cast<uint32_t>(z.size()));
    chunk(big, "IEND", {}, 0);
    // As RGBA8 the picture takes 16384 x 16384 x 4 bytes, 1 GiB, which is more than the 768 MiB
    // allowed here.
    EXPECT_FALSE(trp_png_parse(big.data(), big.size(), 768ull << 20, &g.img)) << "over the cap";
}

TEST(TexReplaceLoad, InflateEqualsZlibForStoredFixedAndDynamicBlocks)
{
    // With the 5000 random bytes this makes 75000. A stored block holds at most 65535, so level 0
    // needs more than one block, and the data is also longer than the 32 KiB window.
    std::vector<uint8_t> data;
    for (int i = 0; i < 70000; ++i)
        data.push_back(static_cast<uint8_t>((i % 251) ^ (i / 1000)));
    const std::vector<uint8_t> random = samples(5000, 9);
    data.insert(data.end(), random.begin(), random.end());
    struct row {
        const char* what;
        int level, strategy;
    };
    const row rows[] = {{"stored", 0, Z_DEFAULT_STRATEGY},
                        {"fixed", 6, Z_FIXED},
                        {"dynamic", 9, Z_DEFAULT_STRATEGY},
                        {"dynamic, runs", 6, Z_RLE},
                        {"dynamic, literals", 6, Z_HUFFMAN_ONLY}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::vector<uint8_t> z = oracle_deflate(data, r.level, r.strategy);
        std::vector<uint8_t> out(data.size());
        ASSERT_EQ(trp_inflate(z.data(), z.size(), out.data(), out.size()), static_cast<int64_t>(data.size()));
        EXPECT_EQ(out, data);
        // One byte less room, or the stream cut short, fails.
        EXPECT_EQ(trp_inflate(z.data(), z.size(), out.data(), out.size() - 1), -1);
        // A zlib stream ends in a 4-byte checksum. Cutting 5 bytes also takes one from the
        // compressed data, so this is more than a missing checksum.
        EXPECT_EQ(trp_inflate(z.data(), z.size() - 5, out.data(), out.size()), -1);
    }
}

TEST(TexReplaceLoad, InflateEdgeStreams)
{
    uint8_t out[16];
    // A stored block whose NLEN is not LEN's complement still decodes.
    const uint8_t stored[] = {0x78, 0x01, 0x01, 0x03, 0x00, 0x12, 0x34, 'a', 'b', 'c'};
    // The stream stops right after its data, with no checksum, and is still accepted. The result
    // is the 3 bytes written and not the 16 there is room for.
    ASSERT_EQ(trp_inflate(stored, sizeof stored, out, sizeof out), 3);
    EXPECT_EQ(std::memcmp(out, "abc", 3), 0);
    struct row {
        const char* what;
        std::vector<uint8_t> z;
    };
    // 0x07 sets the final bit and block type 3. In the second row LEN asks for 8 bytes and one
    // follows. In the third, a fixed block opens with a copy of length 3 at distance 1 while the
    // output is still empty.
    const row refused[] = {
        {"block type 3", {0x78, 0x01, 0x07, 0x00}},
        {"stored block past the input", {0x78, 0x01, 0x01, 0x08, 0x00, 0xF7, 0xFF, 'a'}},
        {"a distance before the output's start", {0x78, 0x01, 0x03, 0x02, 0x00}},
        {"empty", {0x78}},
    };
    for (const row& r : refused)
        EXPECT_EQ(trp_inflate(r.z.data(), r.z.size(), out, sizeof out), -1) << r.what;
}

TEST(TexReplaceLoad, FitLevelsDropsOrBuildsTheChain)
{
    struct row {
        const char* what;
        int64_t mode;
        uint32_t image, tex, levels, want;
    };
    // From 256 to 1024 is two doublings, so 9 + 2 = 11 levels. In the last row 0 guest levels
    // count as one, and the two doublings from 16 to 64 make it 3.
    const row rows[] = {
        {"mode 1: the texture's 9 levels plus 2 doublings", 1, 1024, 256, 9, 11},
        {"mode 0 keeps one", 0, 1024, 256, 9, 1},
        {"mode 2: the full chain", 2, 64, 64, 1, 7},
        {"mode 1, no guest levels", 1, 64, 16, 0, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        image_guard g;
        g.img.width = g.img.height = r.image;
        g.img.mips = 1;
        g.img.format = TRP_FMT_RGBA8;
        g.img.level_width[0] = g.img.level_height[0] = r.image;
        g.img.row_bytes[0] = r.image * 4;
        g.img.rows[0] = r.image;
        g.img.total = uint64_t(r.image) * r.image * 4;
        // The guard hands this buffer to trp_img_free, so it comes from the C allocator and not
        // from new.
        g.img.pixels[0] = static_cast<uint8_t*>(std::calloc(g.img.total, 1));
        ASSERT_TRUE(trp_fit_levels(&g.img, r.tex, r.tex, r.levels, r.mode));
        EXPECT_EQ(g.img.mips, r.want);
        EXPECT_EQ(g.img.level_width[g.img.mips - 1], std::max(r.image >> (r.want - 1), 1u));
    }
    // Four pixels of alphas 255, 0, 0, 0: the opaque one's colour, alpha 64.
    image_guard g;
    g.img.width = g.img.height = 2;
    g.img.mips = 1;
    g.img.level_width[0] = g.img.level_height[0] = 2;
    g.img.row_bytes[0] = 8;
    g.img.rows[0] = 2;
    g.img.total = 16;
    g.img.pixels[0] = static_cast<uint8_t*>(std::malloc(16));
    const uint8_t px[16] = {200, 100, 50, 255, 0, 0, 0, 0, 9, 9, 9, 0, 1, 2, 3, 0};
    std::memcpy(g.img.pixels[0], px, 16);
    ASSERT_TRUE(trp_fit_levels(&g.img, 1, 1, 1, 3));
    ASSERT_EQ(g.img.mips, 2u);
    // Mode 3 weights each colour by its alpha, so the three transparent pixels add nothing and
    // 200, 100, 50 stays as it is. The alpha is a plain average: 255 / 4 = 63.75, rounded to 64.
    const uint8_t want[4] = {200, 100, 50, 64};
    EXPECT_EQ(std::memcmp(g.img.pixels[1], want, 4), 0);
    // Mode 2 is a plain box filter of the colours.
    image_guard b;
    b.img.width = b.img.height = 2;
    b.img.mips = 1;
    b.img.level_width[0] = b.img.level_height[0] = 2;
    b.img.row_bytes[0] = 8;
    b.img.rows[0] = 2;
    b.img.total = 16;
    b.img.pixels[0] = static_cast<uint8_t*>(std::malloc(16));
    std::memcpy(b.img.pixels[0], px, 16);
    ASSERT_TRUE(trp_fit_levels(&b.img, 1, 1, 1, 2));
    // Each channel is the rounded average of four: red 210 / 4 = 52.5 gives 53, green 111 / 4 =
    // 27.75 gives 28, blue 62 / 4 = 15.5 gives 16. Here the transparent pixels do pull the colour
    // down.
    const uint8_t box[4] = {53, 28, 16, 64};
    EXPECT_EQ(std::memcmp(b.img.pixels[1], box, 4), 0);
}

} // namespace
