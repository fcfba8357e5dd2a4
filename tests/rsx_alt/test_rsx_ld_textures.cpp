// The live-draw renderer's guest textures on the CPU: formats against texels
// worked out by hand, the remap, swizzled addresses, spans and level counts,
// the content hash's reach, the upload placement and the vertex-texture copy.
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_ld_textures.h"
#include "runtime/rsx_shaders/rsx_tex_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace {

// Fields that are not set here stay zero through the value initialisation, among them the offset
// and the memory flag that the hash test fills in itself. A pitch of 0 means the description gives
// none; the span rows use it for linear textures, whose row size then comes from the width.
rsx_dsp_texture tex(uint32_t format, uint32_t w, uint32_t h, uint32_t pitch = 0, uint32_t mips = 1,
                    uint32_t cube = 0)
{
    rsx_dsp_texture t{};
    t.enabled = 1;
    t.format = format;
    t.dimension = 2;
    t.width = w;
    t.height = h;
    t.pitch = pitch;
    t.mip_levels = mips;
    t.cube = cube;
    t.control1 = LD_REMAP_IDENTITY;
    return t;
}

// The decoder gets a bare pointer and no length, so `src` must hold as many bytes as one texel of
// the format takes, in guest order with the most significant byte first. The result is in R, G, B,
// A order whatever the order in memory.
std::array<uint8_t, 4> texel(uint32_t fmt, std::vector<uint8_t> src, uint32_t remap = LD_REMAP_IDENTITY)
{
    std::array<uint8_t, 4> out{};
    ld_decode_texel(fmt, src.data(), remap, out.data());
    return out;
}

TEST(LdTextureDecode, EachFormatGivesItsHandComputedTexel)
{
    struct row {
        const char* name;
        uint32_t fmt;
        std::vector<uint8_t> src;
        std::array<uint8_t, 4> rgba;
    };
    // A 4-bit channel is repeated: 0x3C5F splits into A 3, R 0xC, G 5 and B 0xF, and 3 becomes
    // 0x33. Channels of 5 and 6 bits scale by 255 and round down. Half floats clamp to 0..1 and
    // round to nearest, so 0.5 gives 0.5 x 255 + 0.5 = 128, a NaN gives 255 and negative zero
    // gives 0.
    const row rows[] = {
        {"B8 fills R, G and B", 0x81, {0x5A}, {0x5A, 0x5A, 0x5A, 255}},
        // 0x7C1F: alpha clear, R 31, G 0, B 31.
        {"A1R5G5B5 clear alpha", 0x82, {0x7C, 0x1F}, {255, 0, 255, 0}},
        // 0x8421: alpha set, R 1, G 1, B 1: floor(255 / 31) = 8.
        {"A1R5G5B5 set alpha", 0x82, {0x84, 0x21}, {8, 8, 8, 255}},
        {"A4R4G4B4", 0x83, {0x3C, 0x5F}, {0xCC, 0x55, 0xFF, 0x33}},
        // 0x0820: R 1 -> 8, G 1 -> floor(255 / 63) = 4, B 0.
        {"R5G6B5", 0x84, {0x08, 0x20}, {8, 4, 0, 255}},
        {"A8R8G8B8 as stored", 0x85, {0x11, 0x22, 0x33, 0x44}, {0x22, 0x33, 0x44, 0x11}},
        {"G8B8", 0x8B, {0x12, 0x34}, {0x12, 0x12, 0x34, 255}},
        {"depth from its first byte", 0x90, {0xAB, 0xCD, 0xEF, 0x01}, {0xAB, 0xAB, 0xAB, 255}},
        // Halves 2.0, -0.5, 0.5 and infinity as R, G, B and A.
        {"half floats", 0x9A, {0x40, 0x00, 0xB8, 0x00, 0x38, 0x00, 0x7C, 0x00}, {255, 0, 128, 255}},
        {"half NaN and zero", 0x9A, {0x7E, 0x00, 0x00, 0x00, 0x80, 0x00, 0x3C, 0x00}, {255, 0, 0, 255}},
        {"linear flag ignored", 0x85 | 0x20 | 0x40, {1, 2, 3, 4}, {2, 3, 4, 1}},
    };
    for (const row& r : rows)
        EXPECT_EQ(texel(r.fmt, r.src), r.rgba) << r.name;
}

TEST(LdTextureDecode, RemapChoosesEachChannelByOperationAndSelector)
{
    // Four different bytes in stored order A, R, G, B, so that a channel taken from the wrong
    // place shows in the result.
    const std::vector<uint8_t> argb = {0x11, 0x22, 0x33, 0x44};
    struct row {
        const char* name;
        uint32_t remap;
        std::array<uint8_t, 4> rgba;
    };
    // The low byte holds a 2-bit selector per channel, from A in the lowest bits up to B, with 0
    // to 3 naming A, R, G and B. The next byte holds a 2-bit operation in the same order: 0 gives
    // zero, 1 gives 255 and 2 takes the selected byte. In 0xA9E4 the operation byte 0xA9 is 10 10
    // 10 01, so A alone is forced to 255.
    const row rows[] = {
        {"identity", 0xAAE4, {0x22, 0x33, 0x44, 0x11}},
        {"all ones: opaque white", 0x55E4, {255, 255, 255, 255}},
        {"all zeros", 0x00E4, {0, 0, 0, 0}},
        // Selectors reversed: A <- B, R <- G, G <- R, B <- A.
        {"reversed selectors", 0xAA1B, {0x33, 0x22, 0x11, 0x44}},
        // Alpha forced to one, colour kept.
        {"opaque", 0xA9E4, {0x22, 0x33, 0x44, 255}},
        {"upper half ignored", 0xFFFF0000u | 0xAAE4, {0x22, 0x33, 0x44, 0x11}},
    };
    for (const row& r : rows)
        EXPECT_EQ(texel(0x85, argb, r.remap), r.rgba) << r.name;
}

// A swizzled texture whose texel at Morton index i holds i in its red byte.
std::vector<uint8_t> decode_indexed(uint32_t w, uint32_t h, uint32_t remap = LD_REMAP_IDENTITY)
{
    // Red holds just the low 8 bits of the index, so it names a texel uniquely up to 256 texels.
    // The largest texture decoded this way is 16 x 8, which has 128.
    std::vector<uint8_t> src(size_t(w) * h * 4);
    for (uint32_t i = 0; i < w * h; ++i) {
        src[4 * i + 0] = uint8_t(i * 7);   // alpha
        src[4 * i + 1] = uint8_t(i);
        src[4 * i + 2] = uint8_t(i >> 8);
        src[4 * i + 3] = 0x5C;
    }
    // The output starts as 0xEE rather than zero, so a texel the decoder skipped does not pass for
    // Morton index 0.
    std::vector<uint8_t> out(size_t(w) * h * 4, 0xEE);
    ld_decode_level(0x85, src.data(), w * 4, true, w, h, remap, out.data());
    return out;
}

TEST(LdTextureDecode, SwizzledTexelsReadTheirMortonIndex)
{
    struct row {
        uint32_t w, h, x, y, index;
    };
    // Bits of x and y alternate from x bit 0 until the shorter side has none left. For 16 x 8 at
    // (9, 5), x is 1001 and y is 101: x gives bits 0 and 6, y gives bits 1 and 5, so the index is
    // 1 + 64 + 2 + 32 = 0x63.
    const row rows[] = {
        {4, 4, 1, 0, 1}, {4, 4, 0, 1, 2}, {4, 4, 1, 1, 3}, {4, 4, 3, 3, 15},
        // x bits 0 and 2, y bit 1: the wider side's bits follow.
        {4, 2, 2, 1, 6}, {2, 4, 1, 2, 5}, {8, 1, 5, 0, 5}, {1, 8, 0, 6, 6},
        {16, 8, 9, 5, 0x63},
    };
    for (const row& r : rows) {
        // Both the vector road (identity) and the texel road (another remap).
        for (uint32_t remap : {LD_REMAP_IDENTITY, 0xAAE5u}) {
            // 0xAAE5 differs from the identity in the alpha selector alone, which now names R. Red
            // still carries the index, so one expected value serves both roads.
            const std::vector<uint8_t> out = decode_indexed(r.w, r.h, remap);
            EXPECT_EQ(out[(size_t(r.y) * r.w + r.x) * 4], r.index)
                << r.w << "x" << r.h << " (" << r.x << "," << r.y << ") remap " << std::hex << remap;
        }
    }
}

TEST(LdTextureDecode, VectorRoadMatchesTexelRoadEverywhere)
{
    // Square, wide, tall, very small and single-row shapes. All sides are powers of two, which the
    // swizzled half of the test needs.
    for (auto [w, h] : {std::pair{8u, 8u}, {16u, 4u}, {4u, 32u}, {2u, 2u}, {64u, 1u}}) {
        std::vector<uint8_t> src(size_t(w) * h * 4);
        // Multiplying by an odd number keeps the 256 byte values of a run distinct, so a texel
        // read from a nearby wrong address gives different bytes.
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = uint8_t(i * 31 + 7);
        std::vector<uint8_t> fast(src.size()), want(src.size());
        ld_decode_level(0x85, src.data(), w * 4, true, w, h, LD_REMAP_IDENTITY, fast.data());
        // For a power of two the count of trailing zero bits is its base-2 logarithm, which is
        // what the swizzle offset takes: 16 x 4 gives 4 and 2. The reference texels are then
        // fetched one by one at those offsets and written in row order.
        const uint32_t lw = std::countr_zero(w), lh = std::countr_zero(h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ld_decode_texel(0x85, src.data() + 4 * rsx_swizzle_offset(x, y, lw, lh), LD_REMAP_IDENTITY,
                                want.data() + (size_t(y) * w + x) * 4);
        EXPECT_EQ(fast, want) << w << "x" << h;
        // Linear rows at a pitch wider than the texels.
        std::vector<uint8_t> lin(size_t(w) * h * 4), lin_want(lin.size());
        // Twelve extra bytes are three texels of padding per row. They are filled with the same
        // running pattern as the texels, so a decoder stepping by w * 4 would pick up wrong bytes
        // from the second row on.
        const uint32_t pitch = w * 4 + 12;
        std::vector<uint8_t> padded(size_t(pitch) * h);
        for (size_t i = 0; i < padded.size(); ++i)
            padded[i] = uint8_t(i * 13 + 1);
        ld_decode_level(0x85, padded.data(), pitch, false, w, h, LD_REMAP_IDENTITY, lin.data());
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ld_decode_texel(0x85, padded.data() + size_t(y) * pitch + 4 * x, LD_REMAP_IDENTITY,
                                lin_want.data() + (size_t(y) * w + x) * 4);
        EXPECT_EQ(lin, lin_want) << w << "x" << h << " linear";
    }
}

TEST(LdTextureSpan, LevelsAndSpansFollowTheLayoutRules)
{
    struct row {
        const char* name;
        rsx_dsp_texture t;
        uint32_t levels, span;
    };
    // Linear textures keep one level even when five are asked for. The 8 x 2 chain is 16 + 4 + 2 +
    // 1 = 23 bytes, because a side that has reached 1 stays there. Block formats count whole 4 x 4
    // blocks, so the DXT3 levels of 4, 2 and 1 texels take 16 bytes each. A DXT5 cube with no mip
    // count still gets levels down to 4 x 4, and a cube's span is six times one face's chain.
    const row rows[] = {
        {"linear with a pitch uses it", tex(0x85 | 0x20, 16, 4, 100, 5), 1, 400},
        {"linear without a pitch uses the texel row", tex(0x85 | 0x20, 16, 4, 0, 5), 1, 256},
        {"swizzled ignores the pitch", tex(0x85, 16, 4, 100, 1), 1, 256},
        {"swizzled mips stop at 1x1", tex(0x81, 8, 2, 0, 9), 4, 16 + 4 + 2 + 1},
        {"no mips in the description is one level", tex(0x85, 8, 8, 0, 0), 1, 256},
        {"a chain from 4096 ends at 1x1 after 13 levels", tex(0x81, 4096, 1, 0, 15), 13, 8191},
        {"DXT1 2x2 is one 4x4 block", tex(0x86, 2, 2, 0, 1), 1, 8},
        {"DXT3 mips down to 1x1", tex(0x87, 16, 16, 0, 0xF), 5, 16 * 16 + 16 * 4 + 16 + 16 + 16},
        {"DXT5 cube without mips", tex(0x88, 16, 16, 0, 0, 1), 3, 6 * (256 + 64 + 16)},
        {"DXT5 cube limited by its mips", tex(0x88, 16, 16, 0, 2, 1), 2, 6 * (256 + 64)},
        {"DXT1 cube 4x4", tex(0x86, 4, 4, 0, 0, 1), 1, 6 * 8},
        {"decoded cube", tex(0x85, 4, 4, 0, 3, 1), 3, 6 * (64 + 16 + 4)},
    };
    for (const row& r : rows) {
        ld_tex_plan p;
        // The plan has to succeed before its fields are read, since `p` starts uninitialised.
        ASSERT_TRUE(ld_texture_plan(r.t, &p)) << r.name;
        EXPECT_EQ(p.levels, r.levels) << r.name;
        EXPECT_EQ(p.span, r.span) << r.name;
        EXPECT_EQ(ld_texture_source_span(r.t), r.span) << r.name;
    }
    ld_tex_plan p;
    ASSERT_TRUE(ld_texture_plan(tex(0x86, 2, 2), &p));
    // Block levels report their size rounded up to whole blocks, and their rows are rows of
    // blocks: 2 x 2 DXT1 becomes 4 x 4 with a single row of 8 bytes.
    EXPECT_EQ(p.level[0].width, 4u);
    EXPECT_EQ(p.level[0].height, 4u);
    EXPECT_EQ(p.level[0].row_pitch, 8u);
    EXPECT_EQ(p.level[0].rows, 1u);
    ASSERT_TRUE(ld_texture_plan(tex(0x88, 16, 16, 0, 0, 1), &p));
    // Each face holds its whole chain before the next face begins, so the stride is 256 + 64 + 16
    // = 336 and level 2 starts after the first two levels, at 320.
    EXPECT_EQ(p.face_stride, 256u + 64 + 16);
    EXPECT_EQ(p.level[2].width, 4u);
    EXPECT_EQ(p.level[2].offset, 256u + 64);
}

TEST(LdTextureSpan, RefusedTexturesHaveNoSpan)
{
    rsx_dsp_texture three_d = tex(0x85, 4, 4);
    three_d.dimension = 3;
    struct row {
        const char* name;
        rsx_dsp_texture t;
    };
    // A refused description reports a span of 0, which callers can tell from any accepted texture.
    // In the pitch row 64 texels need 256 bytes and the pitch gives 128. In the last row 0x10001 x
    // 4096 is 4096 bytes more than 256 MiB.
    const row rows[] = {
        {"unknown format", tex(0x9B, 4, 4)},
        {"width 0", tex(0x85, 0, 4)},
        {"width 4097", tex(0x85, 4097, 4)},
        {"height 4097", tex(0x85, 4, 4097)},
        {"3D", three_d},
        // A pitch below the row of texels would read the last rows past the span.
        {"linear pitch below the texel row", tex(0x85 | 0x20, 64, 4, 128)},
        // 0xFFFFF x 4096 x 6 faces passes 4 GiB (a 32-bit sum wraps to about 4 GiB).
        {"linear cube past 256 MiB", tex(0x85 | 0x20, 4096, 4096, 0xFFFFF, 1, 1)},
        {"linear plane past 256 MiB", tex(0x81 | 0x20, 4096, 4096, 0x10001)},
    };
    for (const row& r : rows)
        EXPECT_EQ(ld_texture_source_span(r.t), 0u) << r.name;
    // The largest plane the reader maps still has its span.
    EXPECT_EQ(ld_texture_source_span(tex(0x81 | 0x20, 4096, 4096, 0x10000)), 256u << 20);
}

TEST(LdTextureSpan, SwizzledNonPowerOfTwoIsNotDecodedButLinearIs)
{
    // Having a plan and being decodable are separate answers. The swizzled 6 x 4 texture still
    // gets a plan, so a caller must ask both questions before it decodes.
    ld_tex_plan p;
    ASSERT_TRUE(ld_texture_plan(tex(0x85, 6, 4), &p));
    EXPECT_FALSE(ld_texture_decodable(p));
    ASSERT_TRUE(ld_texture_plan(tex(0x85 | 0x20, 6, 4), &p));
    EXPECT_TRUE(ld_texture_decodable(p));
    ASSERT_TRUE(ld_texture_plan(tex(0x86, 6, 4), &p));
    EXPECT_TRUE(ld_texture_decodable(p));
}

struct fake_memory {
    std::vector<uint8_t> bytes;
    // 99 is neither location that a texture can name here, so the location check cannot pass
    // unless a read really took place.
    uint32_t last_location = 99, last_offset = 0, last_size = 0;
    static const uint8_t* read(void* ctx, uint32_t location, uint32_t offset, uint32_t size)
    {
        auto* m = static_cast<fake_memory*>(ctx);
        m->last_location = location, m->last_offset = offset, m->last_size = size;
        // The sum is taken in 64 bits, so an offset near the top of the range cannot wrap and
        // appear to fit. The request is recorded first, which keeps refused reads visible too.
        if (uint64_t(offset) + size > m->bytes.size())
            return nullptr;
        return m->bytes.data() + offset;
    }
};

TEST(LdTextureHash, HashCoversExactlyTheSpan)
{
    fake_memory mem;
    mem.bytes.assign(4096, 0);
    rsx_dsp_texture t = tex(0x81, 8, 2, 0, 9);   // span 23: two words and seven bytes
    t.offset = 100;
    t.in_main = 1;
    // 7 is neither success nor failure, so the check below proves that the call wrote the flag.
    int ok = 7;
    const uint64_t base = ld_texture_content_hash_read(t, fake_memory::read, &mem, &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(mem.last_location, 1u);
    EXPECT_EQ(mem.last_offset, 100u);
    EXPECT_EQ(mem.last_size, 23u);
    // The span covers bytes 100 to 122: words at 100 and 108, then a tail from 116. These four are
    // the first byte, the last byte of the second word and both ends of the tail. Each flip is
    // undone, so each is compared with the base alone.
    for (uint32_t at : {100u, 115u, 116u, 122u}) {
        mem.bytes[at] ^= 1;
        EXPECT_NE(ld_texture_content_hash_read(t, fake_memory::read, &mem, &ok), base) << at;
        mem.bytes[at] ^= 1;
    }
    // The bytes just outside either end, 123 and 99, may change without moving the hash.
    mem.bytes[123] = 9;
    mem.bytes[99] = 9;
    EXPECT_EQ(ld_texture_content_hash_read(t, fake_memory::read, &mem, &ok), base);
    // The hash of nothing is the basis; an empty reader or range is not readable.
    EXPECT_EQ(rsx_alt_fnv1a_words(nullptr, 0), RSX_ALT_FNV_BASIS);
    EXPECT_EQ(ld_texture_content_hash_read(t, nullptr, &mem, &ok), 0u);
    EXPECT_EQ(ok, 0);
    // 4090 + 23 passes the 4096 bytes of the fake memory, so its reader returns null and the hash
    // reports failure with 0.
    t.offset = 4090;
    EXPECT_EQ(ld_texture_content_hash_read(t, fake_memory::read, &mem, &ok), 0u);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(ld_texture_content_hash_read(tex(0x9B, 4, 4), fake_memory::read, &mem, &ok), 0u);
    EXPECT_EQ(ok, 0);
}

TEST(LdTextureUpload, LevelsThatDoNotFitBelowTheLimitAreLeftOut)
{
    // 256 x 256 A8R8G8B8 mips: rows of 1024, 512 and 256 bytes.
    ld_tex_plan p;
    ASSERT_TRUE(ld_texture_plan(tex(0x85, 256, 256, 0, 3), &p));
    uint32_t after = 0;
    EXPECT_EQ(ld_upload_fit(0, p.level, p.levels, LD_UPLOAD_BYTES, &after), 3u);
    EXPECT_EQ(after, 256u * 1024 + 512 * 128 + 256 * 64);
    // Two levels fit below the limit, the third does not.
    const uint32_t used = LD_UPLOAD_BYTES - (256 * 1024 + 128 * 512) - 100;
    // Two levels take 256 x 1024 + 128 x 512 = 327680 bytes. The 100 spare bytes cover rounding
    // the start up to its placement, and the third level would need 16384 more.
    EXPECT_EQ(ld_upload_fit(used, p.level, p.levels, LD_UPLOAD_BYTES, &after), 2u);
    // Rows are placed at 512 bytes with 256-byte pitches: a 1x1 level takes 256.
    const ld_tex_level tiny[2] = {{1, 1, 0, 4, 1}, {1, 1, 4, 4, 1}};
    // A start of 1 rounds up to 512 and the first level ends at 768. The second is placed at 1024
    // and ends at 1280, so the gap between levels counts as used.
    EXPECT_EQ(ld_upload_fit(1, tiny, 2, LD_UPLOAD_BYTES, &after), 2u);
    EXPECT_EQ(after, 512u + 512 + 256);
    // 255 bytes are left and one row takes 256, so nothing is placed and the position comes back
    // unchanged.
    EXPECT_EQ(ld_upload_fit(LD_UPLOAD_BYTES - 255, tiny, 2, LD_UPLOAD_BYTES, &after), 0u);
    EXPECT_EQ(after, LD_UPLOAD_BYTES - 255);
}

TEST(LdVertexTexture, FormatsPitchesAndTheByteReversedCopy)
{
    rsx_dsp_vertex_texture t{};
    t.dimension = 2;
    t.format = 0x9C;
    t.width = 3;
    t.height = 2;
    EXPECT_EQ(ld_vertex_texture_pitch(t), 12u);
    t.pitch = 16;
    EXPECT_EQ(ld_vertex_texture_pitch(t), 16u);
    t.pitch = 8;
    EXPECT_EQ(ld_vertex_texture_pitch(t), 0u) << "pitch below the texel row";
    t.pitch = 0;
    t.cube = 1;
    EXPECT_EQ(ld_vertex_texture_pitch(t), 0u);
    t.cube = 0;
    t.format = 0x85;
    EXPECT_EQ(ld_vertex_texture_pitch(t), 0u);
    // Here the row is wide enough, as 4096 texels of 4 bytes are 16384. It is the product 0x100000
    // x 4096 = 2^32 that refuses the texture.
    t.format = 0x9F;
    t.width = 4096;
    t.height = 4096;
    t.pitch = 0x100000;
    EXPECT_EQ(ld_vertex_texture_pitch(t), 0u) << "rows reaching 4 GiB";

    struct row {
        uint32_t fmt, dxgi;
        std::vector<uint8_t> src, want;
    };
    // Bytes are reversed within each component, not across the texel: pairs for the 16-bit formats
    // 0x9A and 0x9F, groups of four for 0x9B and 0x9C.
    const row rows[] = {
        {0x9A, 10, {1, 2, 3, 4, 5, 6, 7, 8}, {2, 1, 4, 3, 6, 5, 8, 7}},
        {0x9C, 41, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {0x9F, 34, {1, 2, 3, 4}, {2, 1, 4, 3}},
        {0x9B, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9, 16, 15, 14, 13}},
    };
    for (const row& r : rows) {
        ld_vtex_format f;
        ASSERT_TRUE(ld_vtex_format_of(r.fmt, &f));
        EXPECT_EQ(f.dxgi, r.dxgi);
        // Two rows, the second after a pad of 3 bytes that the copy leaves out.
        std::vector<uint8_t> src = r.src;
        src.insert(src.end(), {0xEE, 0xEE, 0xEE});
        src.insert(src.end(), r.src.begin(), r.src.end());
        std::vector<uint8_t> out(2 * r.src.size());
        // The source pitch is the texel plus its pad, with one texel per row and two rows. The
        // output is tightly packed, so the expected bytes are simply the row twice and a copied
        // 0xEE would show.
        ld_vertex_texture_copy(src.data(), uint32_t(r.src.size() + 3), 1, 2, f, out.data());
        std::vector<uint8_t> want = r.want;
        want.insert(want.end(), r.want.begin(), r.want.end());
        EXPECT_EQ(out, want) << std::hex << r.fmt;
    }
}

TEST(LdDumpTexel, EightBitCopiesAndHalfFloatsToneMap)
{
    const uint8_t rgba[4] = {1, 2, 3, 4};
    uint8_t out[3];
    ld_dump_texel_rgb(rgba, 0, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{1, 2, 3}));
    // Host-order halves 1.0 (-> 128), -2.0 (-> 0), infinity (65504 -> 255); alpha ignored.
    const uint16_t halves[4] = {0x3C00, 0xC000, 0x7C00, 0x1234};
    // These halves are native 16-bit values, unlike the byte-reversed guest texels of the decode
    // tests. Each channel maps as x / (1 + x) after negatives go to 0, so 1.0 gives 0.5 x 255 +
    // 0.5 = 128.
    ld_dump_texel_rgb(reinterpret_cast<const uint8_t*>(halves), 1, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{128, 0, 255}));
    // 3.0 -> 0.75 x 255 + 0.5 = 191.75; 0 -> 0.
    const uint16_t more[4] = {0x4200, 0x0000, 0x7E00, 0};
    ld_dump_texel_rgb(reinterpret_cast<const uint8_t*>(more), 1, out);
    // The third channel is a NaN and comes out as 255, like infinity above.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{191, 0, 255}));
}

} // namespace
