// The render-state keys and targets of a draw: the blend key's factor and
// operation codes, the depth-stencil key, the colour target with its further
// targets and size, the depth-surface fields, and the diagnostics' limits.
#include "runtime/d3d12/d3d12_state_keys.h"

#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/rsx_state.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Checks how raw rsx_state registers become the blend key, the depth-stencil key, the colour
// target and the depth-surface fields of a draw. The tests write registers into the fixture's st_
// and compare the results with hand-worked values. The key functions get the state as an argument,
// while current_rt_off and rec_zeta reach it through the pointer in the renderer's global data. A
// test that resets the runtime between cases therefore has to set that pointer again before it
// calls them. The last tests count diagnostic lines, so the order and number of their calls
// matter.
class D3d12StateKeysTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        // st_ has no initialiser, so without this the registers a test leaves alone would be
        // indeterminate. Several tests rely on them being 0, for example the alpha blend equation
        // and the stencil enable.
        std::memset(&st_, 0, sizeof st_);
        // The global data now points into the fixture object, so the pointer is good only for the
        // life of this test.
        d3d12_rd().d3d.state = &st_;
        // This is the back-buffer size that the display-by-size cases compare a target's clip size
        // with.
        d3d12_rd().d3d.width = 1280;
        d3d12_rd().d3d.height = 720;
    }
    // Offscreen colour target A of the given clip size.
    void target(uint32_t selector, uint32_t clip_w, uint32_t clip_h)
    {
        st_.color_target = selector;
        // The four offsets differ, so a returned offset alone tells which target was chosen:
        // selector 1 gives 0x00400000 and selector 2 gives 0x00800000.
        st_.color_offset[0] = 0x00400000;
        st_.color_offset[1] = 0x00800000;
        st_.color_offset[2] = 0x00C00000;
        st_.color_offset[3] = 0x01000000;
        st_.clip_width = clip_w;
        st_.clip_height = clip_h;
    }

    rsx_state st_;
};

// Fields of a blend key.
struct blend_fields {
    uint32_t src_colour, dst_colour, src_alpha, dst_alpha, colour_op, alpha_op;
};
// Unpacks four 5-bit factors from bit 1 upwards and two 3-bit operations from bit 21. The braces
// fill the members in declaration order, so the struct and the shifts must change together. The
// default key is 1 | 5 << 1 | 6 << 6 | 2 << 11 | 6 << 16 | 1 << 21 | 1 << 24 = 0x126118B. Bit 0,
// the enable, is not returned.
blend_fields fields_of(uint32_t key)
{
    return {(key >> 1) & 31, (key >> 6) & 31, (key >> 11) & 31, (key >> 16) & 31, (key >> 21) & 7, (key >> 24) & 7};
}

TEST_F(D3d12StateKeysTest, BlendKeyIsZeroWhenOffAndTheDefaultWithoutStateOrFactors)
{
    // The factors are real ones here, so the zero key below comes from the disabled flag alone.
    st_.blend_src = 0x0302;
    st_.blend_dst = 0x0303;
    EXPECT_EQ(rsx_blend_key(&st_, 0), 0u);
    EXPECT_EQ(rsx_blend_key(nullptr, 0), 0u);
    EXPECT_EQ(rsx_blend_key(nullptr, 1), RSX_BLEND_KEY_DEFAULT);
    // Both factor words must be 0 to get the default; a zero source beside a non-zero destination
    // is an ordinary key.
    st_.blend_src = st_.blend_dst = 0;
    EXPECT_EQ(rsx_blend_key(&st_, 1), RSX_BLEND_KEY_DEFAULT);
    // The default spells source alpha, inverse source alpha; one, inverse source alpha; add, add.
    const blend_fields d = fields_of(RSX_BLEND_KEY_DEFAULT);
    EXPECT_EQ(d.src_colour, 5u);
    EXPECT_EQ(d.dst_colour, 6u);
    EXPECT_EQ(d.src_alpha, 2u);
    EXPECT_EQ(d.dst_alpha, 6u);
    EXPECT_EQ(d.colour_op, 1u);
    EXPECT_EQ(d.alpha_op, 1u);
    // With bit 0 set, an enabled key can't equal 0, the key of disabled blending.
    EXPECT_EQ(RSX_BLEND_KEY_DEFAULT & 1, 1u);
}

TEST_F(D3d12StateKeysTest, BlendKeyTranslatesEachFactorForColourAndAlpha)
{
    struct factor_case {
        uint32_t rsx, colour, alpha;
    };
    // The codes are Direct3D 12 blend values. That API takes no colour factors for alpha, so
    // 0x0300, 0x0301, 0x0306 and 0x0307 have a different alpha code: source colour is 3 for colour
    // but becomes source alpha, 5, for alpha. The last two rows are unknown factors, which fall
    // back to one, code 2.
    const factor_case cases[] = {
        {0x0000, 1, 1},  {0x0001, 2, 2},  {0x0300, 3, 5},  {0x0301, 4, 6},  {0x0302, 5, 5},
        {0x0303, 6, 6},  {0x0304, 7, 7},  {0x0305, 8, 8},  {0x0306, 9, 7},  {0x0307, 10, 8},
        {0x0308, 11, 11}, {0x8001, 14, 14}, {0x8003, 14, 14}, {0x8002, 15, 15}, {0x8004, 15, 15},
        {0x1234, 2, 2},  {0x0309, 2, 2},
    };
    for (const factor_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "factor 0x" << std::hex << c.rsx);
        // The low half of a factor word is for colour and the high half for alpha, so 0x0300
        // becomes 0x03000300 and a single key tests both columns.
        const uint32_t both = c.rsx | c.rsx << 16;
        // As source factors, with destination "one" so that a zero source is not the default.
        st_.blend_src = both;
        st_.blend_dst = 0x00010001;
        const blend_fields s = fields_of(rsx_blend_key(&st_, 1));
        EXPECT_EQ(s.src_colour, c.colour);
        EXPECT_EQ(s.src_alpha, c.alpha);
        EXPECT_EQ(s.dst_colour, 2u);
        EXPECT_EQ(s.dst_alpha, 2u);
        // As destination factors.
        st_.blend_src = 0x00010001;
        st_.blend_dst = both;
        const blend_fields d = fields_of(rsx_blend_key(&st_, 1));
        EXPECT_EQ(d.dst_colour, c.colour);
        EXPECT_EQ(d.dst_alpha, c.alpha);
    }
}

TEST_F(D3d12StateKeysTest, BlendKeyMixedFactorWordsAndAZeroSource)
{
    // Alpha one, colour source alpha.
    st_.blend_src = 0x00010302;
    st_.blend_dst = 0x03030303;
    blend_fields f = fields_of(rsx_blend_key(&st_, 1));
    EXPECT_EQ(f.src_colour, 5u);
    EXPECT_EQ(f.src_alpha, 2u);
    EXPECT_EQ(f.dst_colour, 6u);
    EXPECT_EQ(f.dst_alpha, 6u);
    // A zero source with a destination factor is zero, not the default.
    st_.blend_src = 0;
    // Only the colour half is set, so the destination alpha factor is zero, code 1, while the
    // destination colour is 6.
    st_.blend_dst = 0x0303;
    const uint32_t key = rsx_blend_key(&st_, 1);
    EXPECT_NE(key, RSX_BLEND_KEY_DEFAULT);
    f = fields_of(key);
    EXPECT_EQ(f.src_colour, 1u);
    EXPECT_EQ(f.dst_colour, 6u);
    EXPECT_EQ(f.dst_alpha, 1u);
}

// The pipeline has one blend factor for constant colour and constant alpha:
// colour factors of the constant alpha alone get the alpha in every channel.
TEST_F(D3d12StateKeysTest, BlendFactorColourFollowsTheConstantTheColourFactorsUse)
{
    struct factor_case {
        const char* what;
        uint32_t src, dst, expected;
    };
    // The constant's top byte is its alpha, so 0x80FF4020 becomes 0x80808080 when it is spread.
    // The fifth row has the constant-alpha factors in the high halves only, which changes nothing.
    // In the last row the source uses constant colour and the destination constant alpha; one
    // value can't serve both, and the colour is kept.
    const factor_case cases[] = {
        {"no constant", 0x03020302, 0x03030303, 0x80FF4020},
        {"constant colour", 0x00018001, 0x00018002, 0x80FF4020},
        {"constant alpha source", 0x00018003, 0x00000303, 0x80808080},
        {"one minus constant alpha destination", 0x00000302, 0x00018004, 0x80808080},
        {"alpha factors only use constant alpha", 0x80030302, 0x80040303, 0x80FF4020},
        {"colour and alpha constants together", 0x00018001, 0x00018004, 0x80FF4020},
    };
    st_.blend_color = 0x80FF4020;
    for (const factor_case& c : cases) {
        SCOPED_TRACE(c.what);
        st_.blend_src = c.src;
        st_.blend_dst = c.dst;
        EXPECT_EQ(rsx_blend_factor_color(&st_), c.expected);
    }
    EXPECT_EQ(rsx_blend_factor_color(nullptr), 0u);
}

TEST_F(D3d12StateKeysTest, BlendKeyTranslatesTheEquations)
{
    struct op_case {
        uint32_t rsx, code;
    };
    // The codes are Direct3D 12 blend operations: add 1, subtract 2, reverse subtract 3, min 4,
    // max 5. A zero, 0x8009 or an unknown equation becomes add.
    const op_case cases[] = {{0x8006, 1}, {0x0000, 1}, {0x8009, 1}, {0x8007, 4},
                             {0x8008, 5}, {0x800A, 2}, {0x800B, 3}, {0xFFFF, 1}};
    // Non-zero factors keep the key away from the default that two zero factor words give.
    st_.blend_src = 0x03020302;
    st_.blend_dst = 0x03030303;
    for (const op_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "equation 0x" << std::hex << c.rsx);
        st_.blend_equation = c.rsx;   // colour only; alpha stays 0 (add)
        blend_fields f = fields_of(rsx_blend_key(&st_, 1));
        EXPECT_EQ(f.colour_op, c.code);
        EXPECT_EQ(f.alpha_op, 1u);
        // The high half is the alpha equation. With 0x8007 the word is 0x80078006: colour stays
        // add, code 1, and alpha becomes min, code 4.
        st_.blend_equation = c.rsx << 16 | 0x8006;
        f = fields_of(rsx_blend_key(&st_, 1));
        EXPECT_EQ(f.colour_op, 1u);
        EXPECT_EQ(f.alpha_op, c.code);
    }
}

TEST_F(D3d12StateKeysTest, DepthStencilKeyDepthPart)
{
    EXPECT_EQ(rsx_zs_key(nullptr), 0u);
    struct depth_case {
        uint32_t test, write, func;
        uint64_t key;
    };
    // Bit 0 is the test, bit 1 the write and the compare code starts at bit 2, so less-equal with
    // write is 1 | 2 | 12 = 15. With the test off the write bit is dropped too, because Direct3D
    // writes no depth while the depth test is disabled.
    const depth_case cases[] = {
        {0, 1, 0x0203, 0},                // off with write on: nothing
        {1, 0, 0x0201, 1 | 1 << 2},       // less
        {1, 1, 0x0203, 1 | 2 | 3 << 2},   // less-equal with write
        {1, 1, 0x0207, 1 | 2 | 7 << 2},   // always
    };
    for (const depth_case& c : cases) {
        st_.depth_test_enable = c.test;
        st_.depth_write_enable = c.write;
        st_.depth_func = c.func;
        EXPECT_EQ(rsx_zs_key(&st_), c.key) << "test " << c.test << " write " << c.write;
    }
}

TEST_F(D3d12StateKeysTest, DepthStencilKeyStencilOneAndTwoSided)
{
    st_.stencil_func = 0x0202;         // equal
    st_.stencil_fail = 0x1E01;         // replace
    st_.stencil_zfail = 0x1E02;        // increment
    st_.stencil_pass = 0x8508;         // decrement-wrap
    // Both masks have bits above the low eight, which must not reach the key: 0x1F0 is stored as
    // 0xF0 and 0x2AB as 0xAB.
    st_.stencil_func_mask = 0x1F0;
    st_.stencil_write_mask = 0x2AB;
    st_.back_stencil_func = 0x0206;    // greater-equal
    st_.back_stencil_fail = 0;         // zero
    st_.back_stencil_zfail = 0x150A;   // invert
    st_.back_stencil_pass = 0x1E00;    // keep
    // Stencil off: the stencil registers leave no trace.
    EXPECT_EQ(rsx_zs_key(&st_), 0u);

    st_.stencil_test_enable = 1;
    // One face takes 12 bits, three each for compare, fail, depth-fail and pass. Here that is 2 +
    // 16 + 192 + 3584 = 0xED2. The front face starts at bit 6 and the back face at bit 18.
    const uint64_t front = 2 | 2 << 3 | 3 << 6 | 7 << 9;
    const uint64_t masks = uint64_t(0xF0) << 32 | uint64_t(0xAB) << 40;
    uint64_t key = rsx_zs_key(&st_);
    EXPECT_EQ(key, 1u << 5 | front << 6 | front << 18 | masks);
    // The back registers already hold other operations, so equal halves show that they are ignored
    // until two-sided stencil is on.
    EXPECT_EQ((key >> 6) & 0xFFF, (key >> 18) & 0xFFF);   // back repeats front

    st_.two_sided_stencil = 1;
    const uint64_t back = 6 | 1 << 3 | 5 << 6 | 0 << 9;
    EXPECT_EQ(rsx_zs_key(&st_), 1u << 5 | front << 6 | back << 18 | masks);

    // The remaining operation codes, and the reference stays out of the key.
    struct op_case {
        uint32_t rsx;
        uint64_t code;
    };
    // The front pass operation sits at bit 15, the face's start at 6 plus 9. An unknown operation
    // falls back to keep, code 0.
    const op_case ops[] = {{0x1E03, 4}, {0x8507, 6}, {0x1E00, 0}, {0x1234, 0}};
    for (const op_case& c : ops) {
        st_.stencil_pass = c.rsx;
        EXPECT_EQ((rsx_zs_key(&st_) >> 15) & 7, c.code) << std::hex << c.rsx;
    }
    const uint64_t before = rsx_zs_key(&st_);
    // Direct3D 12 sets the stencil reference on the command list rather than in the pipeline, so
    // draws that differ only in it can share a key.
    st_.stencil_ref = 0x55;
    EXPECT_EQ(rsx_zs_key(&st_), before);
}

TEST_F(D3d12StateKeysTest, ColourTargetBySelectorWithFurtherTargets)
{
    struct rt_case {
        uint32_t selector;
        uint32_t offset;
        uint32_t mrt[3];
    };
    // Selector 0x12 still returns the first target and reports no further ones; 0x13, 0x17 and
    // 0x1F add one, two and three.
    const rt_case cases[] = {
        {0x00, 0x00400000, {0, 0, 0}},
        {0x01, 0x00400000, {0, 0, 0}},
        {0x02, 0x00800000, {0, 0, 0}},
        {0x12, 0x00400000, {0, 0, 0}},
        {0x13, 0x00400000, {0x00800000, 0, 0}},
        {0x17, 0x00400000, {0x00800000, 0x00C00000, 0}},
        {0x1F, 0x00400000, {0x00800000, 0x00C00000, 0x01000000}},
    };
    for (const rt_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "selector 0x" << std::hex << c.selector);
        target(c.selector, 640, 360);
        // The outputs start at 7 so that an entry left unwritten can't pass for a reported 0.
        uint32_t w = 7, h = 7, mrt[3] = {7, 7, 7};
        EXPECT_EQ(current_rt_off(&w, &h, mrt), c.offset);
        EXPECT_EQ(w, 640u);
        EXPECT_EQ(h, 360u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(mrt[i], c.mrt[i]) << "mrt " << i;
        EXPECT_EQ(current_rt_off(nullptr, nullptr, nullptr), c.offset);
    }
}

TEST_F(D3d12StateKeysTest, ColourTargetSizeOnlyInsideTheLimits)
{
    struct size_case {
        uint32_t w, h, want_w, want_h;
    };
    // Each side must lie in 16 to 2048. One side out of range zeroes both, as 15x720 shows, yet
    // the offset is still returned, so a zero size does not mean the display.
    const size_case cases[] = {
        {16, 16, 16, 16},     {2048, 2048, 2048, 2048}, {15, 720, 0, 0},
        {1280, 2049, 0, 0},   {4096, 4096, 0, 0},       {0, 0, 0, 0},
    };
    for (const size_case& c : cases) {
        target(1, c.w, c.h);
        uint32_t w = 1, h = 1;
        EXPECT_EQ(current_rt_off(&w, &h, nullptr), 0x00400000u);
        EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
    }
}

TEST_F(D3d12StateKeysTest, WithoutStateEveryOutputIsZero)
{
    d3d12_rd().d3d.state = nullptr;
    uint32_t w = 9, h = 9, mrt[3] = {9, 9, 9};
    EXPECT_EQ(current_rt_off(&w, &h, mrt), 0u);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(mrt[0] | mrt[1] | mrt[2], 0u);
    draw_record r{};
    // Every field starts non-zero, and the OR below is 0 only if rec_zeta cleared each of them.
    r.surface_offset = r.clip_width = r.clip_height = r.zeta_offset = r.has_zeta = r.depth_only = 5;
    rec_zeta(&r);
    EXPECT_EQ(r.surface_offset | r.clip_width | r.clip_height | r.zeta_offset | r.has_zeta | r.depth_only, 0u);
}

TEST_F(D3d12StateKeysTest, ARegisteredDisplayBufferIsTheDisplayWhateverItsSize)
{
    // Buffer 1 gets the same offset as the second colour target. The ASSERT leaves only the
    // lambda, so a failed registration does not stop the test.
    log_capture_run(LOG_CAPTURE_ERR, [] { ASSERT_EQ(cellGcmSetDisplayBuffer(1, 0x00800000, 5120, 1280, 720), 0); });
    target(2, 640, 480);   // B, the display buffer
    uint32_t w = 5, h = 5, mrt[3] = {};
    EXPECT_EQ(current_rt_off(&w, &h, mrt), 0u);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    // Further targets are reported before the display test.
    target(0x17, 1280, 720);
    // The first target now shares the display buffer's offset. The result is 0, but the further
    // targets are still filled in, so a caller can't take non-zero entries as a sign of an
    // offscreen draw.
    st_.color_offset[0] = 0x00800000;
    EXPECT_EQ(current_rt_off(nullptr, nullptr, mrt), 0u);
    EXPECT_EQ(mrt[0], 0x00800000u);
    EXPECT_EQ(mrt[1], 0x00C00000u);
    EXPECT_EQ(mrt[2], 0u);
    // An offset that is no display buffer's stays offscreen.
    target(1, 1280, 720);
    EXPECT_EQ(current_rt_off(nullptr, nullptr, nullptr), 0x00400000u);
}

TEST_F(D3d12StateKeysTest, DisplayBySizeTakesSingleTargetsOfTheBackBufferSize)
{
    struct by_size_case {
        bool env;
        uint32_t selector, w, h;
        uint32_t offset;
    };
    const by_size_case cases[] = {
        {false, 1, 1280, 720, 0x00400000},
        {true, 1, 1280, 720, 0},
        {true, 0x12, 1280, 720, 0},
        {true, 0x13, 1280, 720, 0x00400000},   // several targets: not the display
        {true, 1, 1280, 719, 0x00400000},
    };
    for (const by_size_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "env " << c.env << " selector 0x" << std::hex << c.selector);
        // The reset comes before the case's environment, so nothing remembered from the previous
        // case decides this one. The pointer and size are then set again as in SetUp.
        runtime_reset_for_tests();
        d3d12_rd().d3d.state = &st_;
        d3d12_rd().d3d.width = 1280;
        d3d12_rd().d3d.height = 720;
        EnvGuard env({{"RT_DISPLAY_BY_SIZE", c.env ? "" : nullptr}});
        target(c.selector, c.w, c.h);
        EXPECT_EQ(current_rt_off(nullptr, nullptr, nullptr), c.offset);
    }
}

TEST_F(D3d12StateKeysTest, DepthSurfaceFieldsAndTheDepthOnlyTargetSize)
{
    struct zeta_case {
        const char* depth_tex;   // RSX_DEPTH_TEX, null unset
        uint32_t format, selector, zeta, clip;
        uint32_t has_zeta, depth_only, rt_size;
    };
    // Depth-only needs a depth format, selector 0 and a non-zero zeta offset together. It raises
    // the size limit from 2048 to 4096, but only while RSX_DEPTH_TEX is on; past the limit the
    // target size is 0.
    const zeta_case cases[] = {
        {nullptr, 0x05, 0x01, 0x00100000, 1280, 0, 0, 1280},   // no depth format
        {nullptr, 0x45, 0x01, 0x00100000, 1280, 1, 0, 1280},   // colour with depth
        {nullptr, 0x40, 0x00, 0x00100000, 4096, 1, 1, 4096},   // depth-only beyond 2048
        {"1", 0x40, 0x00, 0x00100000, 4096, 1, 1, 4096},
        {"0", 0x40, 0x00, 0x00100000, 4096, 1, 1, 0},          // RSX_DEPTH_TEX off
        {nullptr, 0x40, 0x00, 0x00100000, 4097, 1, 1, 0},      // beyond 4096
        {nullptr, 0x40, 0x00, 0x00000000, 1024, 1, 0, 1024},   // no zeta offset: not depth-only
        {nullptr, 0x45, 0x01, 0x00100000, 4096, 1, 0, 0},      // offscreen colour of 4096: back-buffer size
    };
    for (const zeta_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format << " clip " << std::dec << c.clip
                                        << " RSX_DEPTH_TEX " << (c.depth_tex ? c.depth_tex : "unset"));
        runtime_reset_for_tests();
        d3d12_rd().d3d.state = &st_;
        EnvGuard env({{"RSX_DEPTH_TEX", c.depth_tex}});
        target(c.selector, c.clip, c.clip);
        st_.surface_format = c.format;
        st_.zeta_offset = c.zeta;
        draw_record r{};
        r.rt_offset = current_rt_off(&r.rt_width, &r.rt_height, r.mrt_offset);
        rec_zeta(&r);
        EXPECT_EQ(r.has_zeta, c.has_zeta);
        EXPECT_EQ(r.depth_only, c.depth_only);
        // Without a depth format the offset is reported as 0, although the register holds
        // 0x00100000.
        EXPECT_EQ(r.zeta_offset, c.has_zeta ? c.zeta : 0u);
        EXPECT_EQ(r.surface_offset, 0x00400000u);
        // The record keeps the raw clip size even where the target size was rejected: a 4097 clip
        // stays 4097 beside an rt_width of 0.
        EXPECT_EQ(r.clip_width, c.clip);
        EXPECT_EQ(r.clip_height, c.clip);
        EXPECT_EQ(r.rt_width, c.rt_size);
        EXPECT_EQ(r.rt_height, c.rt_size);
    }
}

TEST_F(D3d12StateKeysTest, DepthTexSwitchReadsOnceOnUnlessZero)
{
    struct env_case {
        const char* value;
        int on;
    };
    // "0x" turns the switch off and "no" leaves it on, so the value is not simply parsed as a
    // number: that would read "no" as 0 too.
    for (const env_case& c : {env_case{nullptr, 1}, env_case{"", 1}, env_case{"1", 1}, env_case{"0", 0},
                              env_case{"0x", 0}, env_case{"no", 1}}) {
        runtime_reset_for_tests();
        EnvGuard env({{"RSX_DEPTH_TEX", c.value}});
        EXPECT_EQ(rsx_depth_tex_on(), c.on) << (c.value ? c.value : "unset");
        // The variable now says the opposite, and the first answer must hold until the next
        // runtime reset.
        env.set("RSX_DEPTH_TEX", c.on ? "0" : "1");
        EXPECT_EQ(rsx_depth_tex_on(), c.on) << "read once";
    }
}

TEST_F(D3d12StateKeysTest, BlendDiagnosticsPrintEachNewValueUpToTheirLimits)
{
    EnvGuard env({{"BLENDDBG", "1"}, {"RSX_BLEND_LOG", "1"}});
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [this] {
        // Forty different source factors exceed the 32 lines BLENDDBG may print, so the disabled
        // value afterwards adds none.
        for (uint32_t i = 0; i < 40; ++i) {
            st_.blend_src = 0x0300 + i;
            st_.blend_dst = 0x0303;
            rsx_blend_key(&st_, 1);
            rsx_blend_key(&st_, 1);   // the same again: no new line
        }
        // Disabled blending is its own BLENDDBG value and no RSX_BLEND_LOG line.
        st_.blend_src = 0x0300;
        rsx_blend_key(&st_, 0);
        // Combinations of all four words for RSX_BLEND_LOG, beyond its 64.
        for (uint32_t i = 0; i < 80; ++i) {
            // The first loop used 40 combinations. Colour 0 repeats one of them, so this loop
            // brings 79 new ones; 119 in all are cut to 64 lines.
            st_.blend_src = 0x0300;
            st_.blend_color = i;
            rsx_blend_key(&st_, 1);
        }
    }).err;
    EXPECT_EQ(kit_count_of(err, "[BLEND] "), 32u);
    EXPECT_NE(err.find("[BLEND] enable=1 sfactor=0x300 dfactor=0x303\n"), std::string::npos);
    EXPECT_EQ(kit_count_of(err, "[BLENDLOG] "), 64u);
    EXPECT_NE(err.find("[BLENDLOG] frame=0 sf=0x00000300 df=0x00000303 eq=0x00000000 color=0x00000000\n"),
              std::string::npos);
}

TEST_F(D3d12StateKeysTest, TargetDiagnosticsFollowOffsetChangesAndNewTargets)
{
    EnvGuard env({{"RT_SEQDBG", ""}, {"RT_OFFDBG", ""}});
    // The buffer is registered in a capture of its own, so whatever that call logs stays out of
    // the text examined below.
    log_capture_run(LOG_CAPTURE_ERR, [] { cellGcmSetDisplayBuffer(0, 0x00400000, 5120, 1280, 720); });
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [this] {
        target(1, 1280, 720);   // A is the display
        current_rt_off(nullptr, nullptr, nullptr);
        current_rt_off(nullptr, nullptr, nullptr);
        // This offset belongs to no display buffer, so the draw goes offscreen and a second
        // [RTSEQ] line appears. The repeated call before it and the width changes after it add
        // none.
        st_.color_offset[0] = 0x00500000;
        current_rt_off(nullptr, nullptr, nullptr);
        for (uint32_t i = 0; i < 40; ++i) {
            // Widths 100 to 139 with the two earlier keys make 42 different ones, of which 32 are
            // printed.
            st_.clip_width = 100 + i;   // 40 new RT_OFFDBG keys, same offset A
            current_rt_off(nullptr, nullptr, nullptr);
        }
    }).err;
    EXPECT_EQ(kit_count_of(err, "[RTSEQ] "), 2u);
    // The sequence line shows the register's offset even for the display, whereas the [RTOFF] line
    // ends with the returned value, 0x0.
    EXPECT_NE(err.find("[RTSEQ] #0 -> 0x400000\n"), std::string::npos);
    EXPECT_NE(err.find("[RTSEQ] #1 -> 0x500000\n"), std::string::npos);
    EXPECT_EQ(kit_count_of(err, "[RTOFF] "), 32u);
    EXPECT_NE(err.find("[RTOFF] fmt=0x0 tgt=0x1 off[0]=0x400000 off[1]=0x800000 zeta=0x0 clip=1280x720 disp=1 -> 0x0\n"),
              std::string::npos);
    EXPECT_NE(err.find("off[0]=0x500000 off[1]=0x800000 zeta=0x0 clip=1280x720 disp=0 -> 0x500000\n"),
              std::string::npos);
}

} // namespace
