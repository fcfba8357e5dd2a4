// The layer's codes of the RSX's blend factors, equations and stencil
// operations, which every renderer building layer pipelines shares.
#include "runtime/rsx_shaders/rsx_state_codes.h"

#include <gtest/gtest.h>

namespace {

// Each row gives one RSX code and the two codes expected from it, one for the colour slot and one
// for the alpha slot. The forms part only for the factors that read a colour: 0x0300 stays a
// source colour in the colour slot but becomes source alpha in the alpha slot.
TEST(RsxStateCodes, BlendFactorsHaveAColourAndAnAlphaForm)
{
    struct factor_case {
        uint32_t rsx;
        gpu_blend colour, alpha;
    };
    // The constant-alpha codes 0x8003 and 0x8004 share the results of 0x8001 and 0x8002, so the
    // factor code alone no longer tells them apart. The last two rows lie just past the two runs
    // of known codes and fall back to one.
    const factor_case cases[] = {
        {0x0000, gpu_blend_zero, gpu_blend_zero},
        {0x0001, gpu_blend_one, gpu_blend_one},
        {0x0300, gpu_blend_src_color, gpu_blend_src_alpha},
        {0x0301, gpu_blend_inv_src_color, gpu_blend_inv_src_alpha},
        {0x0302, gpu_blend_src_alpha, gpu_blend_src_alpha},
        {0x0303, gpu_blend_inv_src_alpha, gpu_blend_inv_src_alpha},
        {0x0304, gpu_blend_dest_alpha, gpu_blend_dest_alpha},
        {0x0305, gpu_blend_inv_dest_alpha, gpu_blend_inv_dest_alpha},
        {0x0306, gpu_blend_dest_color, gpu_blend_dest_alpha},
        {0x0307, gpu_blend_inv_dest_color, gpu_blend_inv_dest_alpha},
        {0x0308, gpu_blend_src_alpha_sat, gpu_blend_src_alpha_sat},
        {0x8001, gpu_blend_blend_factor, gpu_blend_blend_factor},
        {0x8002, gpu_blend_inv_blend_factor, gpu_blend_inv_blend_factor},
        {0x8003, gpu_blend_blend_factor, gpu_blend_blend_factor},
        {0x8004, gpu_blend_inv_blend_factor, gpu_blend_inv_blend_factor},
        {0x0309, gpu_blend_one, gpu_blend_one},
        {0x8005, gpu_blend_one, gpu_blend_one},
    };
    for (const factor_case& c : cases) {
        SCOPED_TRACE(c.rsx);
        EXPECT_EQ(rsx_blend_factor_code(c.rsx, false), c.colour);
        EXPECT_EQ(rsx_blend_factor_code(c.rsx, true), c.alpha);
    }
}

TEST(RsxStateCodes, EquationsAndStencilOperationsFallBackToAddAndKeep)
{
    // 0x8009 lies between max and subtract and has no operation of its own here, so like 0xF005 it
    // yields add.
    const std::pair<uint32_t, gpu_blend_op> ops[] = {
        {0x8006, gpu_blend_op_add},      {0x8007, gpu_blend_op_min},          {0x8008, gpu_blend_op_max},
        {0x8009, gpu_blend_op_add},      {0x800A, gpu_blend_op_subtract},     {0x800B, gpu_blend_op_rev_subtract},
        {0xF005, gpu_blend_op_add},
    };
    for (const auto& [rsx, op] : ops)
        EXPECT_EQ(rsx_blend_op_code(rsx), op) << std::hex << rsx;
    // The fallback is keep, not zero: 0x0000 is a real code for zero, while the unlisted 0x0001
    // must leave the stencil alone.
    const std::pair<uint32_t, gpu_stencil_op> stencil[] = {
        {0x0000, gpu_stencil_op_zero},     {0x1E00, gpu_stencil_op_keep},    {0x1E01, gpu_stencil_op_replace},
        {0x1E02, gpu_stencil_op_incr_sat}, {0x1E03, gpu_stencil_op_decr_sat}, {0x150A, gpu_stencil_op_invert},
        {0x8507, gpu_stencil_op_incr},     {0x8508, gpu_stencil_op_decr},    {0x0001, gpu_stencil_op_keep},
    };
    for (const auto& [rsx, op] : stencil)
        EXPECT_EQ(rsx_stencil_op_code(rsx), op) << std::hex << rsx;
}

TEST(RsxStateCodes, TheBlendColourComesApartAsRedGreenBlueAlpha)
{
    float rgba[4];
    // Alpha is the top byte, then red, green and blue: 0x80, 0xFF, 0x40, 0x00 become 128/255, 1,
    // 64/255 and 0, stored with red first.
    rsx_blend_color_floats(0x80FF4000, rgba);
    EXPECT_FLOAT_EQ(rgba[0], 1.0f);
    EXPECT_FLOAT_EQ(rgba[1], 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(rgba[2], 0.0f);
    EXPECT_FLOAT_EQ(rgba[3], 128.0f / 255.0f);
    // The raw-register form the alternative renderers call: constant alpha
    // alone spreads the alpha.
    EXPECT_EQ(rsx_blend_constant_color(0x00018003, 0x00000303, 0x80FF4020), 0x80808080u);
    // One constant-colour factor (0x8001) beside the constant-alpha one is enough to keep the
    // whole word.
    EXPECT_EQ(rsx_blend_constant_color(0x00018003, 0x00018001, 0x80FF4020), 0x80FF4020u);
}

} // namespace
