// RSX texture layouts, mip chains, cube strides, Morton order, the level
// decoder and the component remap.
#include "runtime/rsx_shaders/rsx_tex_layout.h"

#include "tests/kit/env_guard.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Checks how a texture's bytes in guest memory are measured and turned into rows for upload. A
// layout is computed first from format, size and pitch; the decoder then needs that same layout to
// find each texel, to bound its reads and to check the destination pitch. Mip chains place one
// layout per level behind the other, and cube strides are the padded size of such a chain. The
// Morton index is tested alone and then used to build swizzled levels, which must decode like
// linear ones. The component remap stands apart and needs no layout.
class RsxTexLayout : public RuntimeTest {};

// Decodes one level of the given sizes from src into a buffer of exactly the
// rows it needs, rows `pitch` apart.
bytes decode(uint32_t format, uint32_t w, uint32_t h, const bytes& src, uint32_t rgba = 0, uint32_t pitch = 0)
{
    // A pitch of 0 asks for the natural row size. Block formats are stored as rows of blocks, so
    // their destination has l.rows rows rather than h.
    rsx_tex_layout l;
    rsx_texture_layout_pitched(format, w, h, pitch, &l);
    const uint32_t rows = l.block_compressed ? l.rows : h;
    // The 0xCD fill makes a byte the decoder failed to write show up in the callers' comparisons.
    bytes dst(size_t(rows) * l.decoded_row_pitch, 0xCD);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(rsx_texture_decode(dst.data(), l.decoded_row_pitch, src.data(), src.size(), w, h, &l, rgba))
        << std::hex << format;
    return dst;
}

TEST_F(RsxTexLayout, EachFormatDecodesOneTexel)
{
    struct row {
        uint32_t format;
        uint32_t rgba;
        bytes src, out;
    };
    // Sixteen-bit texels are read high byte first and scaled by a truncating division. 0x8410
    // splits into 16, 32, 16, giving 16 * 255 / 31 = 131 and 32 * 255 / 63 = 129; repeating the
    // top bits instead would give 132 and 130. Byte swaps follow the component size: 0x95 swaps
    // within each half, 0x9C reverses the whole word.
    const row rows[] = {
        {0x85, 0, {0x80, 0x10, 0x20, 0x30}, {0x10, 0x20, 0x30, 0x80}},
        {0x85, 1, {0x80, 0x10, 0x20, 0x30}, {0x80, 0x10, 0x20, 0x30}},
        {0x9E, 0, {0x80, 0x10, 0x20, 0x30}, {0x10, 0x20, 0x30, 0xFF}},
        {0x9E, 1, {0x80, 0x10, 0x20, 0x30}, {0x80, 0x10, 0x20, 0xFF}},
        {0x84, 0, {0x84, 0x10}, {131, 129, 131, 255}},
        {0x84, 0, {0xFF, 0xFF}, {255, 255, 255, 255}},
        {0x82, 0, {0x7F, 0xFF}, {255, 255, 255, 0}},
        {0x82, 0, {0x80, 0x1F}, {0, 0, 255, 255}},
        {0x9D, 0, {0x7F, 0xFF}, {255, 255, 255, 255}},
        {0x83, 0, {0x12, 0x34}, {34, 51, 68, 17}},
        {0x97, 0, {0xF8, 0x01}, {255, 0, 0, 255}},
        {0x97, 0, {0x07, 0xFE}, {0, 255, 255, 0}},
        {0x90, 0, {0xFF, 0xFF, 0xFF, 0x00}, {0x00, 0x00, 0x80, 0x3F}},   // 1.0f
        {0x90, 0, {0x00, 0x00, 0x00, 0xFF}, {0, 0, 0, 0}},               // the stencil byte is dropped
        {0x92, 0, {0x12, 0x34}, {0x34, 0x12}},
        {0x94, 0, {0x12, 0x34}, {0x34, 0x12}},
        {0x95, 0, {0x12, 0x34, 0x56, 0x78}, {0x34, 0x12, 0x78, 0x56}},
        {0x9F, 0, {0x12, 0x34, 0x56, 0x78}, {0x34, 0x12, 0x78, 0x56}},
        {0x9A, 0, {1, 2, 3, 4, 5, 6, 7, 8}, {2, 1, 4, 3, 6, 5, 8, 7}},
        {0x9C, 0, {0x12, 0x34, 0x56, 0x78}, {0x78, 0x56, 0x34, 0x12}},
        {0x9B, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9, 16, 15, 14, 13}},
        {0x81, 0, {0x5A}, {0x5A}},
        {0x8B, 0, {0x12, 0x34}, {0x12, 0x34}},
        {0x8E, 0, {0x77}, {0x77}},   // a code the layout does not know: one byte, copied
    };
    for (const row& r : rows) {
        // A single texel sits at offset 0 in either storage order, so this checks the conversion
        // alone. The two-texel level below adds the step from one texel to the next, in source and
        // destination.
        EXPECT_EQ(decode(r.format, 1, 1, r.src, r.rgba), r.out) << std::hex << r.format << " rgba " << r.rgba;
        // The same texel in a linear level of two texels, the second one.
        bytes two(r.src.size() * 2, 0);
        std::copy(r.src.begin(), r.src.end(), two.begin() + r.src.size());
        const bytes out = decode(r.format | RSX_TEX_LINEAR, 2, 1, two, r.rgba);
        EXPECT_EQ(bytes(out.begin() + r.out.size(), out.end()), r.out) << std::hex << r.format;
    }
}

TEST_F(RsxTexLayout, TexRgbaIsReadAsANumber)
{
    const struct {
        // The value comes back as a number, not as a flag: "7" stays 7, and text without digits
        // gives 0. The decoder takes its rgba argument from the caller, so the other tests pass it
        // directly.
        const char* value;
        int32_t rgba;
    } cases[] = {{nullptr, 0}, {"0", 0}, {"1", 1}, {"7", 7}, {"x", 0}};
    for (const auto& c : cases) {
        EnvGuard env{{"TEX_RGBA", c.value}};
        EXPECT_EQ(rsx_texture_argb_is_rgba(), c.rgba) << (c.value ? c.value : "unset");
    }
}

TEST_F(RsxTexLayout, LayoutsOfLevels)
{
    struct row {
        uint32_t format, w, h, pitch;
        uint32_t swizzled, row_pitch, rows;
        uint64_t byte_size;
        uint32_t decoded_row_pitch, block;
    };
    // A linear pitch is used only if it holds a whole row: 100 texels of 4 bytes need 400, so 512
    // is kept and 256 is replaced by 400. The decoded pitch leaves out the padding and follows the
    // output texel size. Block sizes round up, so 5x5 is 2x2 blocks: 16 bytes a row, 2 rows, 32
    // bytes.
    const row rows[] = {
        {0xA5, 100, 10, 512, 0, 512, 10, 5120, 400, 0},
        {0xA5, 100, 10, 256, 0, 400, 10, 4000, 400, 0},
        {0x85, 100, 10, 512, 0, 400, 10, 4000, 400, 0},   // the pitch counts only for linear levels
        {0xA5, 64, 64, 0, 0, 256, 64, 16384, 256, 0},
        {0x85, 64, 64, 0, 1, 256, 64, 16384, 256, 0},
        {0x84, 64, 32, 0, 1, 128, 32, 4096, 256, 0},      // 16-bit texels decode to 32 bits
        {0xA4, 64, 2, 512, 0, 512, 2, 1024, 256, 0},
        {0x86, 5, 5, 0, 0, 16, 2, 32, 16, 8},
        {0xA8, 256, 256, 4096, 0, 1024, 64, 65536, 1024, 16},   // block formats ignore the pitch
        {0x81, 3, 3, 0, 0, 3, 3, 9, 3, 0},                      // not a power of two: linear
        // 64-bit sizes: 16384 x 16384 x 16 is 4 GiB, and the largest sides pass it.
        {0x9B, 16384, 16384, 0, 1, 262144, 16384, 1ull << 32, 262144, 0},
        {0xBB, 65535, 65535, 0xFFFFF, 0, 1048575, 65535, 65535ull * 1048575, 1048560, 0},
        {0x88, 65535, 65535, 0, 0, 262144, 16384, 16384ull * 262144, 262144, 16},
    };
    for (const row& r : rows) {
        rsx_tex_layout l;
        rsx_texture_layout_pitched(r.format, r.w, r.h, r.pitch, &l);
        SCOPED_TRACE(testing::Message() << std::hex << r.format << std::dec << " " << r.w << "x" << r.h);
        // The layout keeps the code without its linear and unnormalized flags, so 0xA5 is stored
        // as 0x85.
        EXPECT_EQ(l.format, r.format & 0x9F);
        EXPECT_EQ(l.swizzled, r.swizzled);
        EXPECT_EQ(l.row_pitch, r.row_pitch);
        EXPECT_EQ(l.rows, r.rows);
        EXPECT_EQ(l.byte_size, r.byte_size);
        EXPECT_EQ(l.decoded_row_pitch, r.decoded_row_pitch);
        EXPECT_EQ(l.block_bytes, r.block);
        EXPECT_EQ(l.block_compressed, r.block ? 1u : 0u);
    }
    rsx_texture_layout(0x85, 4, 4, nullptr);   // nothing happens
}

TEST_F(RsxTexLayout, MipChains)
{
    rsx_tex_mip chain[RSX_TEX_MAX_LEVELS];
    ASSERT_EQ(rsx_texture_mip_chain(0x85, 256, 128, 20, 0, chain), 9u);
    // Twenty levels were asked for, but the chain ends at 1x1: 256 halves eight times, which makes
    // nine levels. The shorter side stays at 1 once it gets there.
    const uint32_t sizes[9][2] = {{256, 128}, {128, 64}, {64, 32}, {32, 16}, {16, 8}, {8, 4}, {4, 2}, {2, 1}, {1, 1}};
    uint64_t offset = 0;
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(chain[i].width, sizes[i][0]);
        EXPECT_EQ(chain[i].height, sizes[i][1]);
        EXPECT_EQ(chain[i].offset, offset) << i;
        // Levels are packed without gaps: level 1 starts at 256 * 128 * 4 = 131072 and level 2 at
        // 131072 + 32768 = 163840.
        offset += uint64_t(sizes[i][0]) * sizes[i][1] * 4;
    }
    // Asking for 0 levels still gives the base level. A zero side or a null array gives 0, which
    // callers have to treat as no chain.
    EXPECT_EQ(rsx_texture_mip_chain(0x85, 256, 128, 0, 0, chain), 1u);
    EXPECT_EQ(rsx_texture_mip_chain(0x85, 1, 1, 5, 0, chain), 1u);
    EXPECT_EQ(rsx_texture_mip_chain(0x85, 0, 16, 5, 0, chain), 0u);
    EXPECT_EQ(rsx_texture_mip_chain(0x85, 16, 16, 5, 0, nullptr), 0u);

    // Level 0 keeps a linear pitch, the others take the natural one.
    ASSERT_EQ(rsx_texture_mip_chain(0xA5, 64, 64, 2, 1024, chain), 2u);
    EXPECT_EQ(chain[0].layout.row_pitch, 1024u);
    // The offset counts the padded rows of level 0: 64 * 1024 = 65536. Level 1 is 32 texels wide,
    // so its natural row is 128 bytes.
    EXPECT_EQ(chain[1].offset, 65536u);
    EXPECT_EQ(chain[1].layout.row_pitch, 128u);

    // A 4 GiB level fits the guest space alone; one more level does not.
    ASSERT_EQ(rsx_texture_mip_chain(0x9B, 16384, 16384, 1, 0, chain), 1u);
    EXPECT_EQ(chain[0].layout.byte_size, 1ull << 32);
    // The second level would add 8192 * 8192 * 16 bytes, 1 GiB. The whole chain is refused with 0
    // rather than cut to the level that fits.
    EXPECT_EQ(rsx_texture_mip_chain(0x9B, 16384, 16384, 2, 0, chain), 0u);
    // Here one level is too large by itself: 65535 rows of 1048575 bytes come to almost 64 GiB.
    EXPECT_EQ(rsx_texture_mip_chain(0xBB, 65535, 65535, 1, 0xFFFFF, chain), 0u);
}

TEST_F(RsxTexLayout, CubeFaceStrides)
{
    // A stride is the size of the face's whole chain rounded up to a multiple of 128. Five levels
    // of 16x16 take 1024 + 256 + 64 + 16 + 4 = 1364, hence 1408, and a single 8-byte block takes
    // 128. A refused chain gives 0.
    const struct {
        uint32_t format, w, h, levels;
        uint64_t stride;
    } rows[] = {
        {0x85, 16, 16, 1, 1024},
        {0x85, 16, 16, 5, 1408},   // 1,364 rounded up
        {0x86, 4, 4, 1, 128},
        {0x81, 0, 4, 1, 0},
        {0x9B, 16384, 16384, 1, 1ull << 32},
        {0x9B, 16384, 16384, 3, 0},   // refused
    };
    for (const auto& r : rows)
        EXPECT_EQ(rsx_texture_cube_face_stride(r.format, r.w, r.h, r.levels, 0), r.stride)
            << r.w << "x" << r.h << " levels " << r.levels;
}

TEST_F(RsxTexLayout, MortonIndices)
{
    // Bits of x and y alternate, x first, until the shorter side runs out; the longer side's
    // remaining bits follow in order. For (5, 1) with 3 and 1 bits: x0 = 1, y0 = 1, x1 = 0, x2 = 1
    // from the lowest bit up, so 1 + 2 + 8 = 11.
    const struct {
        uint32_t x, y, lw, lh, index;
    } rows[] = {
        {3, 2, 8, 8, 13}, {5, 1, 3, 1, 11}, {3, 5, 2, 4, 23}, {7, 0, 3, 0, 7},
        {0, 9, 0, 4, 9},  {1, 1, 1, 1, 3},  {65535, 65535, 16, 16, 0xFFFFFFFF},
    };
    for (const auto& r : rows)
        EXPECT_EQ(rsx_swizzle_offset(r.x, r.y, r.lw, r.lh), r.index) << r.x << "," << r.y;
    // Zero gives 0 like one does. The largest input gives 32, the full width of uint32_t, so
    // shifting a 32-bit 1 by the result is undefined for it.
    const uint32_t log2[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {4096, 12}, {0xFFFFFFFF, 32}};
    for (const auto& l : log2)
        EXPECT_EQ(rsx_log2_ceil(l[0]), l[1]) << l[0];
}

TEST_F(RsxTexLayout, SwizzledLevelsDecodeInMortonOrder)
{
    // Bytes 0..7 of a 4x2 B8 level in memory order.
    EXPECT_EQ(decode(0x81, 4, 2, {0, 1, 2, 3, 4, 5, 6, 7}), (bytes{0, 1, 4, 5, 2, 3, 6, 7}));
    // Every format: a swizzled level decodes as the linear level of the same texels.
    const uint32_t formats[] = {0x81, 0x82, 0x83, 0x84, 0x85, 0x8B, 0x90, 0x92, 0x94,
                                0x95, 0x97, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F};
    // Each side is a power of two, as swizzling needs. Tall, wide and one-texel-wide shapes make
    // either side run out of bits first.
    const uint32_t sizes[][2] = {{8, 4}, {2, 16}, {16, 16}, {1, 8}, {64, 4}, {4, 128}, {2, 2}};
    for (uint32_t f : formats)
        for (const auto& s : sizes)
            for (uint32_t rgba = 0; rgba < 2; ++rgba) {
            rsx_tex_layout l;
            rsx_texture_layout(f, s[0], s[1], &l);
            // Without this, a layout that fell back to linear would send both decodes down the
            // same path.
            ASSERT_EQ(l.swizzled, 1u);
            bytes linear(l.byte_size), swizzled(l.byte_size);
            // The odd factor 37 makes the bytes run through all 256 values before repeating, so
            // neighbouring source texels differ.
            for (size_t i = 0; i < linear.size(); ++i)
                linear[i] = uint8_t(i * 37 + 11);
            // Builds the swizzled source from the linear one by moving whole texels, with src_bpp
            // as a count of bytes. The bytes inside a texel keep their order, so any difference
            // after decoding comes from the addressing.
            for (uint32_t y = 0; y < s[1]; ++y)
                for (uint32_t x = 0; x < s[0]; ++x)
                    std::memcpy(&swizzled[size_t(rsx_swizzle_offset(x, y, rsx_log2_ceil(s[0]), rsx_log2_ceil(s[1]))) *
                                          l.src_bpp],
                                &linear[(size_t(y) * s[0] + x) * l.src_bpp], l.src_bpp);
            EXPECT_EQ(decode(f, s[0], s[1], swizzled, rgba), decode(f | RSX_TEX_LINEAR, s[0], s[1], linear, rgba))
                << std::hex << f << std::dec << " " << s[0] << "x" << s[1] << " rgba " << rgba;
        }
}

TEST_F(RsxTexLayout, LinearRowsFollowThePitch)
{
    // A 4x2 R5G6B5 strip with a 512-byte pitch: row 1 starts at byte 512.
    bytes src(512 + 8, 0);
    // The bytes F8 00 form 0xF800, with the five red bits set. Green is split across both bytes:
    // 07 E0 is 0x07E0, whose six middle bits are all ones.
    src[512] = 0xF8;   // red
    src[0] = 0x07;     // a green bit and...
    src[1] = 0xE0;     // ...the rest of green
    const bytes out = decode(0xA4, 4, 2, src, 0, 512);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 4), (bytes{0, 255, 0, 255}));
    // Decoded rows are packed, 4 texels of 4 bytes, so row 1 starts at byte 16 although the source
    // row started at 512.
    EXPECT_EQ(bytes(out.begin() + 16, out.begin() + 20), (bytes{255, 0, 0, 255}));
    // Block levels: each block row copied as it is.
    bytes dxt1(32);
    for (size_t i = 0; i < dxt1.size(); ++i)
        dxt1[i] = uint8_t(i);
    // 5x5 covers 2x2 blocks of 8 bytes, exactly the 32 bytes supplied.
    EXPECT_EQ(decode(0x86, 5, 5, dxt1), dxt1);
}

TEST_F(RsxTexLayout, DecodeNeverReadsPastItsSource)
{
    // The span is (rows - 1) * pitch plus one unpadded row. For the first row that is 9 * 512 +
    // 400 = 5008, less than the layout's byte_size of 5120, so a texture ending right after its
    // last texel is still accepted.
    const struct {
        uint32_t format, w, h, pitch;
        uint64_t needs;   // bytes the level reads
    } rows[] = {
        {0xA5, 100, 10, 512, 9 * 512 + 400},   // the last row needs no pitch after it
        {0x85, 64, 64, 0, 16384},
        {0x86, 5, 5, 0, 32},
        {0x88, 1024, 4, 0, 4096},
        {0xA1, 7, 3, 16, 2 * 16 + 7},
        {0x8B, 4, 4, 0, 32},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.format << std::dec << " " << r.w << "x" << r.h);
        rsx_tex_layout l;
        rsx_texture_layout_pitched(r.format, r.w, r.h, r.pitch, &l);
        EXPECT_EQ(rsx_texture_source_bytes(l, r.w, r.h), r.needs);
        const uint32_t rows_out = l.block_compressed ? l.rows : r.h;
        // The source holds exactly the bytes needed, and the fill shows whether a refused call
        // wrote something. The refusals run before the successful decode, because that one
        // overwrites the fill.
        bytes src(r.needs, 0x11), dst(size_t(rows_out) * l.decoded_row_pitch, 0xCD);
        EXPECT_FALSE(rsx_texture_decode(dst.data(), l.decoded_row_pitch, src.data(), r.needs - 1, r.w, r.h, &l, 0));
        EXPECT_EQ(dst, bytes(dst.size(), 0xCD)) << "nothing written";
        // Sizes larger than the layout's are held to the same span (block
        // levels copy the layout's rows whatever the sizes).
        if (!l.block_compressed) {
            // The pitch of 1 << 20 is wide enough for the larger rows, so the source span has to
            // be the reason for refusing. dst is far too small for such a pitch, so the refusal
            // must come before the first write.
            EXPECT_FALSE(rsx_texture_decode(dst.data(), 1u << 20, src.data(), r.needs, r.w + 8, r.h + 8, &l, 0));
        }
        // One byte less than a decoded row would make rows overlap, so the call is refused, again
        // before writing.
        EXPECT_FALSE(
            rsx_texture_decode(dst.data(), l.decoded_row_pitch - 1, src.data(), r.needs, r.w, r.h, &l, 0));
        EXPECT_EQ(dst, bytes(dst.size(), 0xCD)) << "nothing written";
        EXPECT_TRUE(rsx_texture_decode(dst.data(), l.decoded_row_pitch, src.data(), r.needs, r.w, r.h, &l, 0));
    }
    rsx_tex_layout l;
    rsx_texture_layout(0x85, 4, 4, &l);
    // 64 bytes and a pitch of 16 fit a 4x4 level exactly, so each call below has one thing wrong:
    // a zero width or a null pointer.
    uint8_t b[64] = {};
    EXPECT_FALSE(rsx_texture_decode(b, 16, b, 64, 0, 4, &l, 0));
    EXPECT_FALSE(rsx_texture_decode(b, 16, b, 64, 4, 4, nullptr, 0));
    EXPECT_FALSE(rsx_texture_decode(nullptr, 16, b, 64, 4, 4, &l, 0));
    EXPECT_FALSE(rsx_texture_decode(b, 16, nullptr, 64, 4, 4, &l, 0));
}

TEST_F(RsxTexLayout, ComponentRemapWords)
{
    struct row {
        uint32_t remap, format;
        const char* x16_as_b8;
        uint8_t out[4];
    };
    // Outputs stand in the order alpha, red, green, blue: 0 to 3 pick a component, 4 and 5 are the
    // constants 0 and 1. The low byte holds two selector bits per output, the next byte two mode
    // bits, and selector s picks component (s + 3) % 4. So 0x1B, read from its low bits as 3, 2,
    // 1, 0, gives 2, 1, 0, 3. A zero word acts as 0xAAE4. The two-component codes 0x95, 0x98 and
    // 0x99 first replace certain low bytes, depending on whether bits above the low 16 are set.
    const row rows[] = {
        {0, 0x85, nullptr, {3, 0, 1, 2}},
        {0xAAE4, 0xA5, nullptr, {3, 0, 1, 2}},
        {0, 0x81, nullptr, {5, 0, 0, 0}},
        {0, 0x8B, nullptr, {1, 0, 1, 0}},
        {0xA8E4, 0x85, nullptr, {4, 0, 1, 2}},    // bits 8-9 zero: constant 0
        {0xA9E4, 0x85, nullptr, {5, 0, 1, 2}},    // mode 1: constant 1
        {0xFF1B, 0x85, nullptr, {2, 1, 0, 3}},    // reversed selectors, mode 3
        {0, 0x94, nullptr, {0, 5, 0, 5}},
        {0, 0x94, "1", {5, 0, 0, 0}},
        {0, 0x90, nullptr, {0, 0, 0, 0}},
        {0, 0x92, nullptr, {0, 0, 0, 0}},
        {0, 0x9C, nullptr, {3, 0, 1, 2}},
        {0, 0x95, nullptr, {1, 0, 1, 0}},         // 0xE4 becomes 0x66
        {0x1AAE4, 0x95, nullptr, {1, 0, 0, 0}},   // with high bits 0x56
        {0xAA44, 0x95, nullptr, {0, 0, 0, 0}},    // 0x44 becomes 0x55
        {0xAA44, 0x85, nullptr, {3, 0, 3, 0}},    // other formats keep it
        {0xAA4E, 0x98, nullptr, {0, 1, 0, 1}},    // 0x99
        {0x1AA4E, 0x99, nullptr, {0, 1, 1, 1}},   // 0xA9
        {0xAAEE, 0x95, nullptr, {1, 1, 1, 1}},    // 0xAA
        {0xAA1B, 0x95, nullptr, {2, 1, 0, 3}},    // other bytes stay
    };
    for (const row& r : rows) {
        EnvGuard env{{"RSX_X16_AS_B8", r.x16_as_b8}};
        // 9 is not a possible output, so an entry left unwritten fails the comparison.
        uint8_t out[4] = {9, 9, 9, 9};
        rsx_texture_component_remap(r.remap, r.format, out);
        EXPECT_EQ(bytes(out, out + 4), bytes(r.out, r.out + 4)) << std::hex << r.remap << " " << r.format;
    }
    // A null output array must be accepted and ignored; the test passes if the call returns.
    rsx_texture_component_remap(0, 0x85, nullptr);
}

} // namespace
