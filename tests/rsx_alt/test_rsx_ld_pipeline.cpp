// The live-draw renderer's pipeline keys: what the programs' hash keeps in
// each constant mode, what the render state and the shader control add, and
// the guest's blend, stencil and comparison codes as the layer's.
#include "runtime/rsx_alt/rsx_dispatch.h"
#include "runtime/rsx_alt/rsx_ld_draw.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fp_asm.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Compares pipeline keys built from slightly different inputs, and checks what is decoded from
// register writes sent to a dispatch state. Most key checks go through key_of, which hashes a
// fixed vertex program with a small fragment program and then adds the control word and render
// state. One test bypasses it and recomputes the key by hand. The runtime is reset before and
// after a test, so nothing carries over to the next.
struct LiveDrawPipelineKeys : ::testing::Test {
    void SetUp() override { runtime_reset_for_tests(); }
    void TearDown() override { runtime_reset_for_tests(); }

    // A fragment program multiplying by one inline constant.
    static std::vector<uint8_t> fp_with(float k)
    {
        // Only the first component of the constant varies, so two of these programs with different
        // k differ in nothing else.
        return fp_program()
            .add(fp_ins(RSX_FP_MUL).dst(0).src(0, fp_input()).src(1, fp_const()).input(1).constant(k, 2, 2, 1))
            .bytes();
    }
    static uint64_t key_of(const std::vector<uint8_t>& fp, char mode, const ld_render_state& rs,
                           uint32_t control = 0)
    {
        const uint32_t vp[8] = {0x401F9C6C, 0x0040000D, 0x8106C083, 0x6041FF80, 0, 0, 0, 1};
        ld_pipeline_key_input in{};
        // The vertex length counts instructions of four words, so 2 covers all eight words of vp;
        // the fragment length is in bytes.
        in.program_hash = ld_program_hash(vp, 2, fp.data(), uint32_t(fp.size()), mode);
        in.shader_control = control;
        in.render_state = &rs;
        in.mode = mode;
        return ld_pipeline_key(in);
    }
};

TEST_F(LiveDrawPipelineKeys, BufferedConstantsShareAPipelineLiteralOnesDoNot)
{
    const ld_render_state rs{};
    const std::vector<uint8_t> a = fp_with(0.25f), b = fp_with(0.75f);
    EXPECT_EQ(key_of(a, 'B', rs), key_of(b, 'B', rs));
    EXPECT_NE(key_of(a, 'L', rs), key_of(b, 'L', rs));
    // The same program still gets a different key in each mode, so a pipeline built for one is not
    // found for the other.
    EXPECT_NE(key_of(a, 'B', rs), key_of(a, 'L', rs));
    // A null vertex program of length zero is accepted, and the hash is still not zero.
    EXPECT_NE(ld_program_hash(nullptr, 0, a.data(), uint32_t(a.size()), 'B'), 0u);
}

TEST_F(LiveDrawPipelineKeys, TheAlphaReferenceAndColourFormatStayOutOfABufferedKey)
{
    const std::vector<uint8_t> fp = fp_with(1.0f);
    ld_render_state a{}, b{};
    b.alpha_ref = 0x80;
    b.colour_format = 11;
    EXPECT_EQ(key_of(fp, 'B', a), key_of(fp, 'B', b));
    EXPECT_NE(key_of(fp, 'L', a), key_of(fp, 'L', b));
    // Any other field changes both.
    ld_render_state c{};
    c.depth_func = 0x0203;
    EXPECT_NE(key_of(fp, 'B', a), key_of(fp, 'B', c));
    EXPECT_NE(key_of(fp, 'L', a), key_of(fp, 'L', c));
}

TEST_F(LiveDrawPipelineKeys, OnlyTheControlBitsTheTranslatorReadsEnterTheKey)
{
    const std::vector<uint8_t> fp = fp_with(1.0f);
    const ld_render_state rs{};
    // 0x4E is bits 1, 2, 3 and 6. All ones gives the same key, so the other 28 bits are dropped;
    // 0xFFFFFFB1 below is the exact complement and equals 0.
    EXPECT_EQ(key_of(fp, 'B', rs, 0x4E), key_of(fp, 'B', rs, 0xFFFFFFFF));
    EXPECT_EQ(key_of(fp, 'B', rs, 0), key_of(fp, 'B', rs, 0xFFFFFFB1));
    EXPECT_NE(key_of(fp, 'B', rs, 0), key_of(fp, 'B', rs, 0x40));

    auto d = std::make_unique<rsx_dispatch_state>();
    rsx_dispatch_init(d.get(), nullptr);
    rsx_dispatch_method(d.get(), 0x1D60, 0x02000040);
    EXPECT_EQ(ld_shader_control(*d), 0x02000040u);
    // The variable is read on the call, not at init: the same state now reports all ones whatever
    // the register holds.
    EnvGuard env{{"RSX_FP_CTRL_AUTO", "1"}};
    EXPECT_EQ(ld_shader_control(*d), 0xFFFFFFFFu);
}

TEST_F(LiveDrawPipelineKeys, TheMixesFollowTheKeyRecipe)
{
    // The recipe's byte steps, spelled out for one input.
    ld_pipeline_key_input in{};
    in.program_hash = 0x1234;
    // 0x0A lies inside the 0x4E mask, so the recipe below can use it unmasked: 0x1234 ^ 0x0A =
    // 0x123E.
    in.shader_control = 0x0A;
    in.cube_mask = 3;
    in.branches = true;
    in.branch_bits = 0x55;
    in.unnorm_mask = 1;
    in.unnorm_sizes[0][0] = 640;
    in.unnorm_sizes[0][1] = 360;
    in.input_mask_pipelines = true;
    in.input_mask = 0x9;
    in.stride = 32;
    in.compact = true;
    in.mode = 'B';
    uint64_t h = (0x1234ull ^ 0x0A) * LD_FNV_PRIME4;
    for (uint32_t v : {3u, 0u, 0x55u, 1u})
        h = ld_fnv_u32(h, v);
    // The sizes go in whole, 48 values in row order, although unnorm_mask names one unit; the
    // unset ones count as zeros.
    for (uint32_t i = 0; i < 48; i++)
        h = ld_fnv_u32(h, i == 0 ? 640 : i == 1 ? 360 : 0);
    // These four tag bytes are mixed singly, ahead of the input mask and then the stride. The hash
    // depends on order, so moving a step changes the key.
    for (uint8_t c : {'M', 'S', 'K', '1'})
        h = (h ^ c) * RSX_ALT_FNV_PRIME;
    h = ld_fnv_u32(ld_fnv_u32(h, 0x9), 32);
    h = ld_fnv_u32(h, 1);   // the compact flag as a 32-bit value
    // render_state is null here and h has no term for it or for the mode.
    EXPECT_EQ(ld_pipeline_key(in), h);
    // Without a branch on the branch bits they stay out.
    ld_pipeline_key_input a = in, b = in;
    a.branches = b.branches = false;
    b.branch_bits = 0xAA;
    EXPECT_EQ(ld_pipeline_key(a), ld_pipeline_key(b));
}

TEST_F(LiveDrawPipelineKeys, TheRenderStateComesFromItsRegisters)
{
    auto d = std::make_unique<rsx_dispatch_state>();
    rsx_dispatch_init(d.get(), nullptr);
    // The blend registers pack two fields, alpha in the upper half and colour in the lower:
    // 0x03030302 gives src_alpha 0x0303 and src_colour 0x0302.
    const struct {
        uint32_t method, data;
    } writes[] = {{0x0304, 1},          {0x030C, 0x40},     {0x0208, 0x2B},     {0x0310, 1},
                  {0x0314, 0x03030302}, {0x0318, 0x80048001}, {0x0320, 0x800B8007}, {0x0A74, 1},
                  {0x0220, 0x17},       {0x0348, 1},        {0x0364, 0x1E01}};
    for (const auto& w : writes)
        rsx_dispatch_method(d.get(), w.method, w.data);
    ld_render_state rs;
    ld_decode_render_state(*d, &rs);
    EXPECT_EQ(rs.alpha_test, 1u);
    EXPECT_EQ(rs.alpha_ref, 0x40u);
    // Only the low bits of 0x2B are the format: 0x0B is 11, and the 0x20 above it is dropped.
    EXPECT_EQ(rs.colour_format, 11u);
    EXPECT_EQ(rs.float_target, 1u);
    EXPECT_EQ(rs.src_colour, 0x0302u);
    EXPECT_EQ(rs.src_alpha, 0x0303u);
    EXPECT_EQ(rs.dst_colour, 0x8001u);
    EXPECT_EQ(rs.dst_alpha, 0x8004u);
    EXPECT_EQ(rs.colour_eq, 0x8007u);
    EXPECT_EQ(rs.alpha_eq, 0x800Bu);
    EXPECT_EQ(rs.depth_test, 1u);
    // 0x17 is a set of bits, not a count: its three lowest bits select three targets.
    EXPECT_EQ(rs.target_count, 3u);
    EXPECT_EQ(rs.two_sided_stencil, 1u);
    EXPECT_EQ(rs.back_stencil_pass, 0x1E01u);
    // Decoding the same registers again must overwrite the 1 already in rs.
    EnvGuard env{{"LD_NO_DEPTH", "1"}};
    ld_decode_render_state(*d, &rs);
    EXPECT_EQ(rs.depth_test, 0u);
}

TEST_F(LiveDrawPipelineKeys, ComparisonsAndTheConstantBlendColour)
{
    EXPECT_EQ(ld_comparison(0x0200), gpu_comparison_func_never);
    EXPECT_EQ(ld_comparison(0x0203), gpu_comparison_func_less_equal);
    EXPECT_EQ(ld_comparison(0x0206), gpu_comparison_func_greater_equal);
    EXPECT_EQ(ld_comparison(0x0207), gpu_comparison_func_always);
    // Just below the range of codes: an unknown comparison passes everything.
    EXPECT_EQ(ld_comparison(0x01FF), gpu_comparison_func_always);

    auto d = std::make_unique<rsx_dispatch_state>();
    rsx_dispatch_init(d.get(), nullptr);
    rsx_dispatch_method(d.get(), 0x031C, 0x80FF4000);   // A8R8G8B8
    struct row {
        uint32_t src, dst;
        float rgba[4];
    };
    // The register's bytes are alpha 0x80, red 0xFF, green 0x40 and blue 0, hence 128/255, 1,
    // 64/255 and 0.
    const float a = 128.0f / 255.0f;
    // One RGBA serves all factors, so constant alpha as a colour factor needs a repeated in every
    // channel. The low halves hold the colour factors: in the first row 0x8001 is only an alpha
    // factor, and in the last 0x8002 is the destination's colour factor.
    const row rows[] = {
        {0x00010001, 0x80010001, {1.0f, 64.0f / 255.0f, 0.0f, a}},   // colour factors without a constant
        {0x80038003, 0x00000001, {a, a, a, a}},                     // constant alpha alone
        {0x80040001, 0x00008002, {1.0f, 64.0f / 255.0f, 0.0f, a}},  // both: the colour wins
    };
    for (const row& r : rows) {
        // Both registers are rewritten for each row, so no factor is left from the row before.
        rsx_dispatch_method(d.get(), 0x0314, r.src);
        rsx_dispatch_method(d.get(), 0x0318, r.dst);
        float out[4];
        ld_blend_factor_floats(*d, out);
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(out[c], r.rgba[c]) << std::hex << r.src << " " << r.dst << " channel " << c;
    }
}

}   // namespace
