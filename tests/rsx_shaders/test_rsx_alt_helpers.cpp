// The alternative renderers' small decisions and translation entry points.
#include "runtime/rsx_shaders/rsx_alt_helpers.h"
#include "runtime/rsx_shaders/rsx_fp_translate.h"
#include "runtime/rsx_shaders/rsx_tex_layout.h"
#include "runtime/rsx_shaders/rsx_vp_translate.h"
#include "tests/kit/fp_asm.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/shader_compile.h"
#include "tests/kit/vp_asm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using RsxAltHelpers = RuntimeTest;

// The bytes 11 22 33 44 read big-endian give 0x11223344; exchanging the two 16-bit halves then
// gives 0x33441122.
TEST_F(RsxAltHelpers, AFragmentProgramWordIsBigEndianWithItsHalvesSwapped)
{
    const uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(rsx_fp_read_word(bytes), 0x33441122u);
}

// The format number chooses how the word is read: 14 takes the low 16 bits as a half float, 15 and
// 16 take the whole word as a 32-bit float, 8 takes the low byte over 255, and 0 gives 0. In
// format 14, 0x03FF has a zero exponent, so it is 1023 times 2^-24.
TEST_F(RsxAltHelpers, TheAlphaReferenceFollowsTheColourFormat)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct ref_case {
        uint32_t word, format;
        float want;
    } cases[] = {
        {0x3C00, 14, 1.0f},
        {0x0001, 14, std::ldexp(1.0f, -24)},      // the smallest denormal
        {0x8001, 14, -std::ldexp(1.0f, -24)},
        {0x03FF, 14, std::ldexp(1023.0f, -24)},   // the largest denormal
        {0x0400, 14, std::ldexp(1.0f, -14)},      // the smallest normal
        {0x7BFF, 14, 65504.0f},
        {0x7C00, 14, inf},
        {0xFC00, 14, -inf},
        {0xABCD3C00, 14, 1.0f},                   // only the low half
        {0x3F800000, 15, 1.0f},
        {0xC0490FDB, 16, -3.14159274f},
        {0x80, 8, 128.0f / 255.0f},
        {0x1FF, 8, 1.0f},                         // only the low byte
        {0x3C00, 0, 0.0f},
    };
    for (const ref_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.word << " format " << std::dec << c.format);
        EXPECT_EQ(rsx_fp_alpha_ref(c.word, c.format), c.want);
    }
    // Equality can't check these two: a NaN differs from itself, and negative zero compares equal
    // to positive zero, so the sign bit is looked at directly.
    EXPECT_TRUE(std::isnan(rsx_fp_alpha_ref(0x7E00, 14)));
    EXPECT_TRUE(std::signbit(rsx_fp_alpha_ref(0x8000, 14)));
}

// Three conditions must hold together: the word is nonzero, bit 0x40 of the control word is clear,
// and the format isn't 11, 12 or 13. Control 0xFFFFFFBF sets every bit except 0x40 and still gives
// 1, so the other control bits have no say.
TEST_F(RsxAltHelpers, SrgbOutputNeedsTheWordTheHalfOutputFileAndAnEightBitFormat)
{
    struct srgb_case {
        uint32_t word, control, format;
        int32_t want;
    } cases[] = {
        {1, 0, 8, 1},          {0x80000000u, 0x3F, 10, 1}, {0, 0, 8, 0},  {1, 0x40, 8, 0},
        {1, 0xFFFFFFBFu, 8, 1}, {1, 0, 11, 0},               {1, 0, 12, 0}, {1, 0, 13, 0},
        {1, 0, 14, 1},
    };
    for (const srgb_case& c : cases)
        EXPECT_EQ(rsx_fp_srgb_output_enabled(c.word, c.control, c.format) != 0, c.want != 0)
            << c.word << " " << c.control << " " << c.format;
}

// The scan takes whole 16-byte instructions up to the one with the end bit, or up to the given
// length when there is none, and answers 1 if a BRB or CLB is among them. BRA is flow control too
// but doesn't count.
TEST_F(RsxAltHelpers, BranchBitsAreUsedByBrbOrClbUpToTheEndInstruction)
{
    const vp_ins mov = vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0);
    auto words = [](std::initializer_list<vp_ins> ins, bool end) {
        vp_program p;
        for (const vp_ins& i : ins)
            p.add(i);
        return p.words(end);
    };
    const vp_ins brb = vp_ins().sca(VP_BRB, "").target(1), clb = vp_ins().sca(VP_CLB, "").target(1);
    const vp_ins bra = vp_ins().sca(VP_BRA, "").target(1);
    // The length is in bytes. Two instructions take 2 * 4 * 4 = 32, so a length of 31 leaves the
    // second one partial and its BRB isn't counted.
    struct bits_case {
        const char* what;
        std::vector<uint32_t> w;
        uint32_t len;   // 0: the whole program
        int32_t want;
    } cases[] = {
        {"BRB", words({mov, brb, mov}, true), 0, 1},
        {"CLB last", words({mov, mov, clb}, true), 0, 1},
        {"other flow", words({bra, mov}, true), 0, 0},
        {"after the end", words({mov, brb}, false), 0, 0},
        {"no end bit: every whole instruction", words({mov, brb}, false), 32, 1},
        {"a partial instruction", words({mov, brb}, true), 31, 0},
    };
    // "after the end": the first instruction carries the end bit.
    cases[3].w[3] |= 1;
    // The edit above goes by position: index 3 is the "after the end" row and word 3 ends its
    // first instruction. A row put in before it would send the end bit into another program.
    for (const bits_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rsx_vp_uses_branch_bits(c.w.data(), c.len ? c.len : uint32_t(c.w.size() * 4)), c.want);
    }
    EXPECT_EQ(rsx_vp_uses_branch_bits(nullptr, 64), 0);
}

TEST_F(RsxAltHelpers, SettingTheBranchBaseOrBitsKeepsTheOther)
{
    rsx_vp_set_branch_settings(0, 0);
    rsx_vp_set_branch_bits(1u << 5);
    rsx_vp_set_branch_base(0x100);
    uint32_t base = 0, bits = 0;
    rsx_vp_branch_settings(&base, &bits);
    EXPECT_EQ(base, 0x100u);
    EXPECT_EQ(bits, 1u << 5);
    rsx_vp_set_branch_bits(0);
    rsx_vp_branch_settings(&base, &bits);
    EXPECT_EQ(base, 0x100u);
    EXPECT_EQ(bits, 0u);
    // The settings outlive the call that makes them, so they go back to zero for translations that
    // follow on this thread.
    rsx_vp_set_branch_settings(0, 0);
}

// Control-1 remap words: the default order, and red from the constant 1.
constexpr uint32_t k_remap_default = 0xAAE4;
// This differs from the default in bits 10-11 alone, where the pair goes from 2 to 1, the value
// that picks the constant. 0x55E4, used further down, has 1 in all four pairs of its upper byte.
constexpr uint32_t k_remap_red_one = 0xA6E4;
// Filter bits 28-31: texel components 0-3 signed.
constexpr uint32_t signed_components(uint32_t m)
{
    return m << 28;
}

// Bit 0 of the result stands for red and bit 3 for alpha. Address bits 20-23 ask for channels, and
// a channel is taken out again when the texel component that the remap feeds it from is signed.
// With components 0xF signed and red taken from the constant, red alone is left: 0x1.
TEST_F(RsxAltHelpers, TheGammaMaskDropsChannelsWhoseSourceIsSigned)
{
    const uint32_t all = 0xFu << 20;
    struct gamma_case {
        const char* what;
        uint32_t format, control1, filter, address, want;
    } cases[] = {
        {"all four", 0x85, k_remap_default, 0, all, 0xF},
        {"red's source signed", 0x85, k_remap_default, signed_components(1), all, 0xE},
        {"alpha's source signed", 0x85, k_remap_default, signed_components(8), all, 0x7},
        {"zero remap reads as the default", 0x85, 0, signed_components(1), all, 0xE},
        {"only the low half of control 1", 0x85, 0xFFFF0000u, signed_components(1), all, 0xE},
        {"a constant source is never signed", 0x85, k_remap_red_one, signed_components(0xF), all, 0x1},
        {"the address word's bits only", 0x85, k_remap_default, 0, 5u << 20, 0x5},
        {"none asked", 0x85, k_remap_default, 0, 0, 0},
        {"flag bits of the format ignored", 0xA5, k_remap_default, 0, all, 0xF},
        {"B8: RGB from one component", 0x81, k_remap_default, signed_components(1), all, 0x8},
        {"a format that takes no part", 0x8A, k_remap_default, 0, all, 0},
        {"nor a depth format", 0x90, k_remap_default, 0, all, 0},
        {"0x9E takes part", 0x9E, k_remap_default, 0, all, 0xF},
    };
    // Two rows reach the default remap in different ways: control 1 of 0, and 0xFFFF0000, whose
    // low half is 0. 0xA5 is 0x85 with bit 0x20 added and gives the same mask.
    for (const gamma_case& c : cases)
        EXPECT_EQ(rsx_texture_gamma_mask(c.format, c.control1, c.filter, c.address), c.want) << c.what;
}

// One switch, address bit 12, asks for the whole set here. A constant source is dropped, where the
// gamma mask keeps it, and the depth format 0x92 takes part. For 0x94 the answer 0x1A is channel
// bits 1 and 3 (0xA) plus 0x10 for 16-bit components; that mark isn't returned when no channel is
// left.
TEST_F(RsxAltHelpers, TheExpandMaskTakesUnsignedComponentsWhenAddressBitTwelveIsSet)
{
    const uint32_t on = 1u << 12;
    struct expand_case {
        const char* what;
        uint32_t format, control1, filter, address, want;
    } cases[] = {
        {"all four", 0x85, k_remap_default, 0, on, 0xF},
        {"red's source signed", 0x85, k_remap_default, signed_components(1), on, 0xE},
        {"off", 0x85, k_remap_default, 0, 0xFFFFEFFFu, 0},
        {"a constant source is not expanded", 0x85, k_remap_red_one, 0, on, 0xE},
        {"X16: two channels, 16-bit", 0x94, k_remap_default, 0, on, 0x1A},
        {"X16 with only constants", 0x94, 0x55E4, 0, on, 0},
        {"a depth format takes part", 0x92, k_remap_default, 0, on, 0xF},
        {"a format that takes no part", 0x8C, k_remap_default, 0, on, 0},
        {"nor 0x96", 0x96, k_remap_default, 0, on, 0},
    };
    for (const expand_case& c : cases)
        EXPECT_EQ(rsx_texture_expand_mask(c.format, c.control1, c.filter, c.address), c.want) << c.what;
}

// Both plans answer 1 when the block fits at the given offset, 0 when the ring has to wrap first,
// and -1 for a request they refuse. The fragment plan rounds the size up to 256 bytes and returns
// it; the vertex plan refuses a size that isn't already a multiple.
TEST_F(RsxAltHelpers, ConstantRingsPlaceBlocksOrAskForAWrap)
{
    struct ring_case {
        const char* what;
        uint32_t offset, capacity, size;
        int32_t want;
        uint32_t size_out;
    } fp[] = {
        {"rounded up and fits", 0, 0x10000, 0x101, 1, 0x200},
        {"rounded size past the end: wrap", 0xFF00, 0x10000, 0x101, 0, 0},
        {"ends at the end", 0xFE00, 0x10000, 0x200, 1, 0x200},
        {"offset past the end", 0x20000, 0x10000, 0x100, 0, 0},
        {"the sum is taken in 64 bits", 0xFFFFFF00u, 0xFFFFFFFFu, 0x100, 0, 0},
        {"empty", 0, 0x10000, 0, -1, 0},
        {"larger than the ring", 0, 0x10000, 0x10001, -1, 0},
        {"rounding overflows", 0, 0xFFFFFFFFu, 0xFFFFFF01u, -1, 0},
    };
    // 0x101 rounds to 0x200, and 0xFF00 + 0x200 = 0x10100 is past 0x10000, so it wraps; 0xFE00 +
    // 0x200 ends exactly at the capacity and fits. In 32 bits 0xFFFFFF00 + 0x100 would be 0 and
    // seem to fit. The marked outputs must change on an answer of 1 and stay as they were
    // otherwise.
    for (const ring_case& c : fp) {
        uint32_t at = 0xDEAD, size = 0xBEEF;
        EXPECT_EQ(rsx_fp_constant_ring_plan(c.offset, c.capacity, c.size, &at, &size), c.want) << c.what;
        if (c.want == 1) {
            EXPECT_EQ(at, c.offset) << c.what;
            EXPECT_EQ(size, c.size_out) << c.what;
        } else {
            EXPECT_EQ(at, 0xDEADu) << c.what;
            EXPECT_EQ(size, 0xBEEFu) << c.what;
        }
    }
    uint32_t at = 0, size = 0;
    EXPECT_EQ(rsx_fp_constant_ring_plan(0, 0x10000, 0x100, nullptr, &size), -1);
    EXPECT_EQ(rsx_fp_constant_ring_plan(0, 0x10000, 0x100, &at, nullptr), -1);

    // This plan has no size output, so size_out stays 0 and isn't read. 0xFFFFFF00 + 0x200 would
    // be 0x100 in 32 bits and look like room.
    ring_case vp[] = {
        {"fits", 0x100, 0x10000, 0x100, 1, 0},
        {"past the end: wrap", 0xFF80, 0x10000, 0x100, 0, 0},
        {"the sum is taken in 64 bits", 0xFFFFFF00u, 0xFFFFFFFFu, 0x200, 0, 0},
        {"not a multiple of 256", 0, 0x10000, 0x101, -1, 0},
        {"empty", 0, 0x10000, 0, -1, 0},
        {"larger than the ring", 0, 0x10000, 0x10100, -1, 0},
    };
    for (const ring_case& c : vp) {
        uint32_t out = 0xDEAD;
        EXPECT_EQ(rsx_vertex_constant_ring_plan(c.offset, c.capacity, c.size, &out), c.want) << c.what;
        EXPECT_EQ(out, c.want == 1 ? c.offset : 0xDEADu) << c.what;
    }
    EXPECT_EQ(rsx_vertex_constant_ring_plan(0, 0x10000, 0x100, nullptr), -1);
}

// MUL r0 <- input * constant.
fp_program fp_with_constant(float x, float y, float z, float w)
{
    fp_program p;
    p.add(fp_ins(RSX_FP_MUL).dst(0).src(0, fp_input()).src(1, fp_const()).input(1).constant(x, y, z, w));
    return p;
}

// The FNV-1a step with the 64-bit prime, started from a given hash instead of the usual offset
// basis. The loop takes unsigned chars, as a negative signed one would spread its sign through the
// upper bits of the xor.
uint64_t fold(uint64_t h, const std::string& s)
{
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

// The structural hash leaves out the constants' values, so programs a and b share it. The literal
// source hash carries on from that value and folds in the constant's text, which tells the two
// apart.
TEST_F(RsxAltHelpers, TheLiteralSourceHashFoldsEachConstantAsItsText)
{
    const uint64_t seed = 0x1234;
    const std::vector<uint8_t> a = fp_with_constant(1, 2, 3, 4).bytes();
    const std::vector<uint8_t> b = fp_with_constant(1, 2, 3, 5).bytes();
    const uint64_t structural = rsx_fp_structural_hash(a.data(), uint32_t(a.size()), seed);
    // 0 is the failure answer, and two failures would compare equal on the next line.
    ASSERT_NE(structural, 0u);
    EXPECT_EQ(rsx_fp_structural_hash(b.data(), uint32_t(b.size()), seed), structural);
    EXPECT_EQ(rsx_fp_literal_source_hash(a.data(), uint32_t(a.size()), seed), fold(structural, "float4(1,2,3,4)"));
    EXPECT_NE(rsx_fp_literal_source_hash(b.data(), uint32_t(b.size()), seed),
              rsx_fp_literal_source_hash(a.data(), uint32_t(a.size()), seed));

    // Constants are folded as collected: a NaN component reads 0.
    fp_program nan;
    nan.add(fp_ins(RSX_FP_MUL).dst(0).src(0, fp_input()).src(1, fp_const()).input(1).constant_bits(
        0x7FC00000, fp_float_bits(2), fp_float_bits(3), fp_float_bits(4)));
    // The expected hash below starts from the structural value of a, because this program differs
    // from it in the constant alone.
    const std::vector<uint8_t> n = nan.bytes();
    EXPECT_EQ(rsx_fp_literal_source_hash(n.data(), uint32_t(n.size()), seed), fold(structural, "float4(0,2,3,4)"));

    fp_program plain;
    plain.add(fp_ins(RSX_FP_MOV).dst(0).src(0, fp_input()).input(1));
    const std::vector<uint8_t> c = plain.bytes();
    EXPECT_EQ(rsx_fp_literal_source_hash(c.data(), uint32_t(c.size()), seed),
              rsx_fp_structural_hash(c.data(), uint32_t(c.size()), seed));
    const std::vector<uint8_t> open = fp_with_constant(1, 2, 3, 4).bytes(false);
    EXPECT_EQ(rsx_fp_literal_source_hash(open.data(), uint32_t(open.size()), seed), 0u);
    EXPECT_EQ(rsx_fp_literal_source_hash(nullptr, 64, seed), 0u);
}

// Offset bits are handed out from the lowest up, going round x, y, z and passing over an axis once
// its log2 size is used up. For 3,0,0 with sizes 2,1,1 the order is x0 y0 z0 x1, so x = 3 sets
// bits 0 and 3: 9.
TEST_F(RsxAltHelpers, TheVolumeSwizzleInterleavesUntilEachSizeIsUsedUp)
{
    struct swz_case {
        uint32_t x, y, z, lw, lh, ld, want;
    } cases[] = {
        {1, 1, 1, 1, 1, 1, 7},
        {0, 0, 1, 1, 1, 1, 4},
        {1, 1, 5, 1, 1, 0, 3},             // depth 1: z never counts
        {3, 0, 0, 2, 1, 1, 9},             // x's second bit after y and z are used up
        {0, 0, 3, 1, 0, 2, 6},
        {2, 2, 2, 2, 2, 2, 0x38},
        {7, 7, 7, 0, 0, 0, 0},
        {0xFFFFF, 0xFFFFF, 0xFFFFF, 20, 20, 20, 0xFFFFFFFFu},   // bits past 31 dropped
    };
    for (const swz_case& c : cases)
        EXPECT_EQ(rsx_swizzle_offset_3d(c.x, c.y, c.z, c.lw, c.lh, c.ld), c.want)
            << c.x << " " << c.y << " " << c.z << " / " << c.lw << " " << c.lh << " " << c.ld;
    // A depth of one is the square 2D order.
    for (uint32_t x = 0; x < 8; x++)
        for (uint32_t y = 0; y < 8; y++)
            EXPECT_EQ(rsx_swizzle_offset_3d(x, y, 0, 3, 3, 0), rsx_swizzle_offset(x, y, 3, 3));
}

// ---- Translation entry points

// TEX r0 <- unit 1 at input 4, times a constant.
fp_program fp_textured()
{
    fp_program p;
    p.add(fp_ins(RSX_FP_TEX).dst(1).tex(1).src(0, fp_input()).input(4));
    p.add(fp_ins(RSX_FP_MUL).dst(0).src(0, fp_temp(1)).src(1, fp_const()).constant(0.5f, 1, 1, 1));
    return p;
}

// Each wrapper is run against the internal translator given the same options, with null or 0 for
// those the wrapper has no parameter for. Equal text shows that the options arrive in the right
// places.
TEST_F(RsxAltHelpers, EachFragmentEntryPointIsTheTranslationWithItsOptions)
{
    const std::vector<uint8_t> prog = fp_textured().bytes();
    const uint32_t len = uint32_t(prog.size());
    rsx_fp_shadow_desc shadow[16] = {};
    shadow[1] = {1, 3, 0, 0};
    uint8_t gamma[16] = {}, expand[16] = {};
    gamma[1] = 0x7;
    expand[1] = 0x3;
    std::vector<char> got(RSX_FP_TEXT_BYTES), want(RSX_FP_TEXT_BYTES);
    struct entry_case {
        const char* what;
        uint32_t cube, volume, buffered;
        const rsx_fp_shadow_desc* shadow;
        const uint8_t *gamma, *expand;
    } cases[] = {
        {"literal", 0x2, 0, 0, nullptr, nullptr, nullptr},
        {"buffered colour", 0, 0, 1, nullptr, gamma, nullptr},
        {"with shadow", 0, 0, 1, shadow, gamma, nullptr},
        {"with expansion", 0, 0, 1, shadow, gamma, expand},
        {"with volumes", 0x1, 0x4, 1, shadow, gamma, expand},
    };
    // c has to be a reference: the switch finds the row's number as &c - cases, which needs the
    // array element itself. The rows must also keep the order of the switch's cases.
    for (const entry_case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t count = 0xDEAD, want_count = 0xBEEF;
        const char* t = got.data();
        const uint32_t cap = uint32_t(got.size());
        int32_t n = -2;
        switch (&c - cases) {
        case 0: n = rsx_fp_decompile_ex(prog.data(), len, 0x40, c.cube, got.data(), cap); break;
        case 1:
            n = rsx_fp_decompile_buffered_color_ex(prog.data(), len, 0x40, c.cube, c.gamma, got.data(), cap, &count);
            break;
        case 2:
            n = rsx_fp_decompile_buffered_shadow_color_ex(prog.data(), len, 0x40, c.cube, c.shadow, c.gamma,
                                                          got.data(), cap, &count);
            break;
        case 3:
            n = rsx_fp_decompile_buffered_shadow_color_expand_ex(prog.data(), len, 0x40, c.cube, c.shadow, c.gamma,
                                                                 c.expand, got.data(), cap, &count);
            break;
        default:
            n = rsx_fp_decompile_buffered_shadow_color_expand_vol_ex(prog.data(), len, 0x40, c.cube, c.volume,
                                                                     c.shadow, c.gamma, c.expand, got.data(), cap,
                                                                     &count);
        }
        ASSERT_NE(rsx_fp_decompile_internal(prog.data(), len, 0x40, c.cube, c.volume, c.buffered, c.shadow, c.gamma,
                                            c.expand, want.data(), cap, &want_count),
                  RSX_FP_TRANSLATE_FAILED);
        EXPECT_EQ(std::string(t), std::string(want.data()));
        EXPECT_EQ(n, int32_t(strlen(t)));
        if (c.buffered) {
            EXPECT_EQ(count, 1u);
            EXPECT_NE(std::string(t).find("    float4 fp_alpha;\n"), std::string::npos);
        }
        EXPECT_EQ(shader_compile_errors(t, "ps_5_0", "fp"), "");
    }
}

TEST_F(RsxAltHelpers, AFragmentEntryPointFailsWithoutRoom)
{
    const std::vector<uint8_t> prog = fp_textured().bytes();
    std::vector<char> text(RSX_FP_TEXT_BYTES);
    uint32_t count = 0;
    // The buffer is larger than this, but the size passed is 512, and that is the limit the
    // translator must obey.
    EXPECT_LT(rsx_fp_decompile_buffered_color_ex(prog.data(), uint32_t(prog.size()), 0x40, 0, nullptr, text.data(),
                                                 512, &count),
              0);
    EXPECT_LT(rsx_fp_decompile_ex(prog.data(), uint32_t(prog.size()), 0x40, 0, nullptr, 4096), 0);
    EXPECT_LT(rsx_fp_decompile_ex(nullptr, 64, 0x40, 0, text.data(), uint32_t(text.size())), 0);
}

// MOV o[0] <- v[0] + v[3].
vp_program vp_reading_0_and_3()
{
    vp_program p;
    // Inputs 0 and 3 are read, which gives the attribute mask 1 + 8 = 0x9. Both instructions write
    // o[0], so the move's value is the one that stays.
    p.add(vp_ins().vec(VP_ADD, "xyzw").out(0).src(0, vp_in()).input(0).src(1, vp_temp(0)));
    p.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(3));
    return p;
}

// Bit n is set when the text declares attribute n. The search includes the colon and the
// semicolon, so a1:ATTR1; is not found inside a11:ATTR11; and numbers with a common start stay
// apart.
uint32_t declared_attributes(const std::string& text)
{
    uint32_t mask = 0;
    for (uint32_t a = 0; a < 16; a++)
        if (text.find("a" + std::to_string(a) + ":ATTR" + std::to_string(a) + ";") != std::string::npos)
            mask |= 1u << a;
    return mask;
}

// The plain entry point declares the 16 inputs whatever the program reads. The compact one
// declares just those read, provided that its analysis is complete and the available mask holds
// them all. Mask 0x1 lacks input 3, so that row falls back to 0xFFFF.
TEST_F(RsxAltHelpers, VertexEntryPointsDeclareAllInputsOrOnlyTheAvailableOnesRead)
{
    const std::vector<uint32_t> w = vp_reading_0_and_3().words();
    const uint32_t len = uint32_t(w.size() * 4);
    std::vector<char> text(262144);
    const uint32_t cap = uint32_t(text.size());

    const int32_t n = rsx_vp_decompile_ex(w.data(), len, 0, text.data(), cap);
    EXPECT_EQ(n, int32_t(strlen(text.data())));
    EXPECT_EQ(declared_attributes(text.data()), 0xFFFFu);
    EXPECT_EQ(shader_compile_errors(text.data(), "vs_5_0", "vp"), "");

    struct compact_case {
        const char* what;
        uint32_t available, want;
    } cases[] = {
        {"all available", 0xFFFF, 0x9},
        {"exactly those", 0x9, 0x9},
        {"one missing", 0x1, 0xFFFF},
    };
    for (const compact_case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t m = rsx_vp_decompile_compact_ex(w.data(), len, 0, c.available, text.data(), cap);
        EXPECT_EQ(m, int32_t(strlen(text.data())));
        EXPECT_EQ(declared_attributes(text.data()), c.want);
        EXPECT_EQ(shader_compile_errors(text.data(), "vs_5_0", "vp"), "");
    }
    // No end bit: the analysis is not complete, so every input is declared.
    const std::vector<uint32_t> open = vp_reading_0_and_3().words(false);
    ASSERT_GT(rsx_vp_decompile_compact_ex(open.data(), len, 0, 0xFFFF, text.data(), cap), 0);
    EXPECT_EQ(declared_attributes(text.data()), 0xFFFFu);
    EXPECT_LT(rsx_vp_decompile_ex(w.data(), len, 0, text.data(), 255), 0);
}

} // namespace
