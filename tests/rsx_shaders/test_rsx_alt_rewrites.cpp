// The alternative renderers' rewrites of translated shaders, on the
// translators' own texts, each result compiled again.
#include "runtime/rsx_shaders/rsx_alt_helpers.h"
#include "runtime/rsx_shaders/rsx_alt_rewrites.h"
#include "runtime/rsx_shaders/rsx_fp_fixups.h"
#include "runtime/rsx_shaders/rsx_fp_translate.h"
#include "runtime/rsx_shaders/rsx_vp_translate.h"
#include "tests/kit/fp_asm.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/shader_compile.h"
#include "tests/kit/vp_asm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <latch>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string ps_errors(const std::string& text)
{
    return shader_compile_errors(text, "ps_5_0", "fp");
}

std::string vs_errors(const std::string& text)
{
    return shader_compile_errors(text, "vs_5_0", "vp");
}

// Colour from unit 1 times a constant, optionally also into output 1 (r2) and
// offset by the window position.
fp_program fp_colour(bool two_targets = false, bool wpos = false)
{
    fp_program p;
    p.add(fp_ins(RSX_FP_TEX).dst(1).tex(1).src(0, fp_input()).input(4));
    // Reading input 0 is what makes the translator emit _rsx_wpos(input.position), the mark that
    // the grid rewrite needs to have something to do.
    if (wpos)
        p.add(fp_ins(RSX_FP_ADD).dst(1).src(0, fp_temp(1)).src(1, fp_input()).input(0));
    // Writing r2 turns the translator's float4 result into a PSOutput with t0 and t1, the second
    // form that the return rewrites must handle.
    if (two_targets)
        p.add(fp_ins(RSX_FP_MOV).dst(2).src(0, fp_temp(1)));
    p.add(fp_ins(RSX_FP_MUL).dst(0).src(0, fp_temp(1)).src(1, fp_const()).constant(0.5f, 1, 1, 1));
    return p;
}

// The literal form writes the constants into the text as numbers. The buffered form reads them
// from the PSConstants block, which also declares fp_alpha; the buffered alpha test and the depth
// bounds build on that member.
enum fp_form { literal, buffered };

// The translation of p; cube_mask nonzero declares one texture per unit.
std::string fp_text(const fp_program& p, fp_form form, uint32_t cube_mask = 0)
{
    const std::vector<uint8_t> b = p.bytes();
    std::vector<char> text(RSX_FP_TEXT_BYTES);
    uint32_t count = 0;
    const int32_t n =
        form == literal
            ? rsx_fp_decompile_ex(b.data(), uint32_t(b.size()), 0x40, cube_mask, text.data(), uint32_t(text.size()))
            : rsx_fp_decompile_buffered_color_ex(b.data(), uint32_t(b.size()), 0x40, cube_mask, nullptr,
                                                 text.data(), uint32_t(text.size()), &count);
    // An ASSERT can't be used in a function that returns a value, so a failed translation is
    // recorded here and an empty text goes back to the caller.
    EXPECT_GT(n, 0);
    return n > 0 ? std::string(text.data(), size_t(n)) : std::string();
}

std::string vp_text()
{
    vp_program p;
    p.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0));
    const std::vector<uint32_t> w = p.words();
    std::vector<char> text(262144);
    const int32_t n = rsx_vp_decompile_ex(w.data(), uint32_t(w.size() * 4), 0, text.data(), uint32_t(text.size()));
    EXPECT_GT(n, 0);
    return n > 0 ? std::string(text.data(), size_t(n)) : std::string();
}

using rewrite_fn = std::function<int32_t(char*, uint32_t)>;

// What a rewrite returned and what it did to the buffer, so that a test can tell a refusal from a
// partial write.
struct edited {
    int32_t r;
    std::string text;   // up to the first zero within the size
    bool untouched;     // every byte of the buffer as it was
    bool beyond_kept;   // nothing written past the size
};

// Runs f over `in` in a buffer of `size` bytes (the text cut without its zero
// when it does not fit), with marked bytes behind it.
edited edit(const std::string& in, uint32_t size, const rewrite_fn& f)
{
    // The 64 marked bytes behind the size catch writes that run over. The copy takes the
    // terminating zero along when there is room; otherwise the rewrite gets a buffer without one,
    // and strnlen keeps the reading of the result within the size.
    std::vector<char> buf(size_t(size) + 64, '\x7F');
    memcpy(buf.data(), in.c_str(), std::min<size_t>(in.size() + 1, size));
    const std::vector<char> before = buf;
    const int32_t r = f(buf.data(), size);
    return {r, std::string(buf.data(), strnlen(buf.data(), size)), buf == before,
            std::equal(buf.begin() + size, buf.end(), before.begin() + size)};
}

edited edit(const std::string& in, const rewrite_fn& f)
{
    return edit(in, RSX_FP_TEXT_BYTES, f);
}

// These helpers bind a rewrite's options and leave buffer and size open, so that edit can run any
// of them. They capture by value because the returned function outlives the parameters.
rewrite_fn alpha(uint32_t function, float reference)
{
    return [=](char* t, uint32_t s) { return rsx_fp_apply_alpha_test(t, s, function, reference); };
}
rewrite_fn alpha_buffered(uint32_t function)
{
    return [=](char* t, uint32_t s) { return rsx_fp_apply_alpha_test_buffered(t, s, function); };
}
rewrite_fn dbounds(uint32_t unit)
{
    return [=](char* t, uint32_t s) { return rsx_fp_apply_depth_bounds(t, s, unit); };
}
const rewrite_fn srgb = [](char* t, uint32_t s) { return rsx_fp_apply_srgb_output(t, s); };
rewrite_fn wpos_grid(uint32_t h, uint32_t v)
{
    return [=](char* t, uint32_t s) { return rsx_fp_apply_wpos_grid(t, s, h, v); };
}
// Unlike the other rewrites, which return 1 when they change the text, this one returns 0 on
// success, also for a key that leaves the text alone.
rewrite_fn clip(uint32_t key)
{
    return [=](char* t, uint32_t s) { return rsx_vp_apply_user_clip(t, s, key); };
}

using RsxAltRewrites = RuntimeTest;

// The rewrites rely on these forms of the translators' texts.
TEST_F(RsxAltRewrites, TheTranslatorsEmitTheFormsTheRewritesFind)
{
    // Four variants are checked: constants in the text, constants in a block, separate texture
    // declarations (any nonzero cube mask brings these) and two colour targets. If the
    // translators' wording changes, this test names the form that was lost, where the other tests
    // would just report refusals.
    const std::string lit = fp_text(fp_colour(), literal), buf = fp_text(fp_colour(), buffered);
    const std::string units = fp_text(fp_colour(), buffered, 1u << 15), two = fp_text(fp_colour(true), buffered);
    EXPECT_TRUE(has(lit, "Texture2D    rsx_tex[16] : register(t0);\n"));
    EXPECT_TRUE(has(units, "Texture2D   rsx_tex1 : register(t1);\n"));
    EXPECT_TRUE(has(units, "TextureCube rsx_tex15 : register(t15);\n"));
    EXPECT_FALSE(has(lit, "fp_alpha"));
    EXPECT_TRUE(has(buf, "cbuffer PSConstants : register(b1) {\n    float4 fp_constants[1];\n    float4 fp_alpha;\n"));
    EXPECT_TRUE(has(lit, "float4 main(PSInput input) : SV_TARGET {\n"));
    EXPECT_TRUE(lit.ends_with("    return (_o == _o) ? _o : (float4)0;\n}\n"));
    EXPECT_TRUE(has(two, "struct PSOutput {\n    float4 t0 : SV_TARGET0;\n    float4 t1 : SV_TARGET1;\n"));
    EXPECT_TRUE(has(two, "PSOutput main(PSInput input) {\n"));
    EXPECT_TRUE(two.ends_with("    return _out;\n}\n"));
    EXPECT_TRUE(has(fp_text(fp_colour(false, true), literal), "_rsx_wpos(input.position)"));
    const std::string vs = vp_text();
    EXPECT_TRUE(has(vs, "    float4 t8:TEXCOORD8; float4 t9:TEXCOORD9;\n};\n"));
    EXPECT_TRUE(vs.ends_with("    return Out;\n}\n"));
}

// The emitted condition is the one for passing, wrapped in a negation, so NEVER becomes if
// (!(false)) and discards every pixel. Writing it this way also discards a NaN alpha for the
// ordered comparisons, since they are false for NaN. Values outside the comparison functions,
// 0x1FF and 0x208, act like ALWAYS: answer 0 and no change.
TEST_F(RsxAltRewrites, AlphaTestDiscardsByTheComparisonOrLeavesTheTextAlone)
{
    struct alpha_case {
        uint32_t function;
        int32_t want;
        const char* condition;   // single target
    } cases[] = {
        {0x1FF, 0, nullptr},
        {RSX_CMP_ALWAYS, 0, nullptr},
        {0x208, 0, nullptr},
        {RSX_CMP_NEVER, 1, "false"},
        {RSX_CMP_LESS, 1, "_rsx_out.a < _rsx_alpha_ref"},
        {RSX_CMP_EQUAL, 1, "_rsx_out.a == _rsx_alpha_ref"},
        {RSX_CMP_LEQUAL, 1, "_rsx_out.a <= _rsx_alpha_ref"},
        {RSX_CMP_GREATER, 1, "_rsx_out.a > _rsx_alpha_ref"},
        {RSX_CMP_NOTEQUAL, 1, "_rsx_out.a != _rsx_alpha_ref"},
        {RSX_CMP_GEQUAL, 1, "_rsx_out.a >= _rsx_alpha_ref"},
    };
    const std::string one = fp_text(fp_colour(), literal);
    for (const alpha_case& c : cases) {
        SCOPED_TRACE(c.function);
        const edited e = edit(one, alpha(c.function, 0.5f));
        ASSERT_EQ(e.r, c.want);
        if (!c.want) {
            EXPECT_TRUE(e.untouched);
            continue;
        }
        EXPECT_TRUE(e.text.ends_with(std::string("    float4 _rsx_out = (_o == _o) ? _o : (float4)0;\n"
                                                 "    const float _rsx_alpha_ref = 0.5;\n    if (!(") +
                                     c.condition + ")) discard;\n    return _rsx_out;\n}\n"))
            << e.text;
        EXPECT_EQ(ps_errors(e.text), "");
    }
    // With two targets the alpha of t0 alone decides, and the discard drops both outputs.
    const edited two = edit(fp_text(fp_colour(true), literal), alpha(RSX_CMP_GREATER, 0.25f));
    ASSERT_EQ(two.r, 1);
    EXPECT_TRUE(two.text.ends_with("    PSOutput _rsx_out = _out;\n    const float _rsx_alpha_ref = 0.25;\n"
                                   "    if (!(_rsx_out.t0.a > _rsx_alpha_ref)) discard;\n    return _rsx_out;\n}\n"));
    EXPECT_EQ(ps_errors(two.text), "");
}

// %.9g gives a float back exactly, but prints infinities and NaN as words the
// compiler does not know.
TEST_F(RsxAltRewrites, TheLiteralAlphaReferenceIsExactAndCompilesForEveryFloat)
{
    // The half 0x0001 is 2^-24, printed as 5.96046448e-08. Infinities and NaN go in by their bits
    // through asfloat instead: the half NaN 0x7E00 widens to 0x7FC00000.
    const float inf = std::numeric_limits<float>::infinity();
    struct ref_case {
        float ref;
        const char* line;
    } cases[] = {
        {1.0f / 3.0f, "const float _rsx_alpha_ref = 0.333333343;"},
        {rsx_fp_alpha_ref(0x0001, 14), "const float _rsx_alpha_ref = 5.96046448e-08;"},
        {rsx_fp_alpha_ref(0x7C00, 14), "const float _rsx_alpha_ref = asfloat(0x7F800000u);"},
        {-inf, "const float _rsx_alpha_ref = asfloat(0xFF800000u);"},
        {rsx_fp_alpha_ref(0x7E00, 14), "const float _rsx_alpha_ref = asfloat(0x7FC00000u);"},
    };
    const std::string one = fp_text(fp_colour(), literal);
    for (const ref_case& c : cases) {
        SCOPED_TRACE(c.line);
        const edited e = edit(one, alpha(RSX_CMP_LESS, c.ref));
        ASSERT_EQ(e.r, 1);
        EXPECT_TRUE(has(e.text, c.line)) << e.text;
        EXPECT_EQ(ps_errors(e.text), "");
    }
    const edited b = edit(fp_text(fp_colour(), buffered), alpha_buffered(RSX_CMP_GEQUAL));
    ASSERT_EQ(b.r, 1);
    EXPECT_TRUE(has(b.text, "    const float _rsx_alpha_ref = fp_alpha.x;\n    if (!(_rsx_out.a >= _rsx_alpha_ref)) "
                            "discard;\n"));
    EXPECT_EQ(ps_errors(b.text), "");
}

// The text with its final return expression replaced by one of n characters.
std::string with_return_of(const std::string& text, size_t n)
{
    // Starts with the two characters of _o and adds +0.0 while four more fit, then lengthens the
    // last number with zeros. For 95 that is 2 + 23 * 4 = 94 and one zero; for 96, two zeros. n
    // must be 2 or at least 6, as zeros straight after _o would make another name.
    std::string e = "_o";
    while (e.size() + 4 <= n)
        e += "+0.0";
    e.append(n - e.size(), '0');
    // The 11 skips four spaces, the word return and one space; rfind picks the final return, the
    // one the rewrites work on.
    const size_t at = text.rfind("    return ") + 11;
    return text.substr(0, at) + e + text.substr(text.find(";\n}\n", at));
}

TEST_F(RsxAltRewrites, ReturnRewritesTakeExpressionsOfUpTo95Characters)
{
    const std::string base = fp_text(fp_colour(), literal);
    for (const auto& [what, f] : {std::pair{"alpha test", alpha(RSX_CMP_LESS, 0.5f)}, std::pair{"sRGB", srgb}}) {
        SCOPED_TRACE(what);
        const std::string t95 = with_return_of(base, 95), t96 = with_return_of(base, 96);
        // The longer text is valid shader code, so the refusal further down comes from the length
        // of the expression and not from a broken text.
        ASSERT_EQ(ps_errors(t96), "");
        const edited ok = edit(t95, f);
        EXPECT_EQ(ok.r, 1);
        EXPECT_EQ(ps_errors(ok.text), "");
        const edited no = edit(t96, f);
        EXPECT_EQ(no.r, -1);
        EXPECT_TRUE(no.untouched);
    }
}

// The rewrite declares fp_dbounds after fp_alpha and puts the test first in main, ahead of the
// colour work. A text without fp_alpha is refused, as are unit 16, past the 16 units, and a cube
// unit, since TextureCube has no Load. Depths equal to either bound are kept, because the test
// discards on less and greater alone.
TEST_F(RsxAltRewrites, DepthBoundsReadsTheUnitsDepthOnceAndOnlyInBufferedTexts)
{
    struct bounds_case {
        const char* what;
        std::string text;
        uint32_t unit;
        const char* load;   // null: refused
    } cases[] = {
        {"the array", fp_text(fp_colour(), buffered), 1, "rsx_tex[1].Load("},
        {"one per unit", fp_text(fp_colour(), buffered, 1u << 15), 3, "rsx_tex3.Load("},
        {"a cube unit", fp_text(fp_colour(), buffered, 1u << 15), 15, nullptr},
        {"unit 16", fp_text(fp_colour(), buffered), 16, nullptr},
        {"literal constants: no fp_alpha", fp_text(fp_colour(), literal), 1, nullptr},
    };
    for (const bounds_case& c : cases) {
        SCOPED_TRACE(c.what);
        const edited e = edit(c.text, dbounds(c.unit));
        if (!c.load) {
            EXPECT_EQ(e.r, -1);
            EXPECT_TRUE(e.untouched);
            continue;
        }
        ASSERT_EQ(e.r, 1);
        EXPECT_TRUE(has(e.text, "    float4 fp_alpha;\n    float4 fp_dbounds;\n"));
        const std::string test = std::string("main(PSInput input) : SV_TARGET {\n    { const float _rsx_zs = ") +
                                 c.load + "int3(int2(input.position.xy), 0)).r;\n      if (_rsx_zs < fp_dbounds.x "
                                          "|| _rsx_zs > fp_dbounds.y) discard; }\n";
        EXPECT_TRUE(has(e.text, test)) << e.text;
        EXPECT_EQ(ps_errors(e.text), "");
        // A second run is refused, so the member and the test can't be put in twice.
        const edited again = edit(e.text, dbounds(c.unit));
        EXPECT_EQ(again.r, -1);
        EXPECT_TRUE(again.untouched);
    }
}

// The main renderer's constant layout replaces the block that declares
// fp_alpha: the rewrites take the translator's texts, never that one.
TEST_F(RsxAltRewrites, DepthBoundsRefusesTheMainRenderersConstantLayout)
{
    std::vector<char> buf(RSX_FP_TEXT_BYTES);
    const std::string t = fp_text(fp_colour(), buffered);
    memcpy(buf.data(), t.c_str(), t.size() + 1);
    // The rebinding itself has to succeed, or the refusal on the next line would prove nothing
    // about the new layout.
    ASSERT_EQ(fp_rebind_b1(buf.data(), uint32_t(buf.size()), 1), 1);
    EXPECT_EQ(edit(buf.data(), dbounds(1)).r, -1);
}

// The encoding function goes to the front of the text, and the final return is replaced by a copy
// whose targets are encoded one by one. The function raises negative colours to 0 before it
// encodes them.
TEST_F(RsxAltRewrites, SrgbOutputEncodesEachDeclaredTargetOnce)
{
    const edited one = edit(fp_text(fp_colour(), literal), srgb);
    ASSERT_EQ(one.r, 1);
    EXPECT_TRUE(one.text.starts_with("float4 _rsx_srgb_output(float4 c) { float3 v = max(c.rgb, 0.0); "));
    EXPECT_TRUE(one.text.ends_with("    float4 _rsx_color_out = (_o == _o) ? _o : (float4)0;\n"
                                   "    _rsx_color_out = _rsx_srgb_output(_rsx_color_out);\n"
                                   "    return _rsx_color_out;\n}\n"));
    EXPECT_EQ(ps_errors(one.text), "");

    const edited two = edit(fp_text(fp_colour(true), buffered), srgb);
    ASSERT_EQ(two.r, 1);
    EXPECT_TRUE(two.text.ends_with("    PSOutput _rsx_color_out = _out;\n"
                                   "    _rsx_color_out.t0 = _rsx_srgb_output(_rsx_color_out.t0);\n"
                                   "    _rsx_color_out.t1 = _rsx_srgb_output(_rsx_color_out.t1);\n"
                                   "    return _rsx_color_out;\n}\n"));
    EXPECT_EQ(ps_errors(two.text), "");

    // The first two texts have been encoded already; the third has a comment behind the closing
    // brace, so it no longer ends in the return that the rewrite looks for.
    for (const std::string& refused : {one.text, two.text, fp_text(fp_colour(), literal) + "// after\n"}) {
        const edited e = edit(refused, srgb);
        EXPECT_EQ(e.r, -1);
        EXPECT_TRUE(e.untouched);
    }
    // A PSOutput that declares no colour target.
    std::string no_target = fp_text(fp_colour(true), buffered);
    // Both members must be found: replace throws when find has returned npos. The entry point and
    // its return stay, with no colour target left to encode.
    for (const char* member : {"    float4 t0 : SV_TARGET0;", "    float4 t1 : SV_TARGET1;"})
        no_target.replace(no_target.find(member), strlen(member), "");
    EXPECT_EQ(edit(no_target, srgb).r, -1);
}

// Dividing by the factors and taking the floor gives the cell's number, and 0.5 moves to its
// centre. With factors 2 and 4 the position (5.5, 6.5) becomes (floor(2.75), floor(1.625)) + 0.5 =
// (2.5, 1.5), counted in cells.
TEST_F(RsxAltRewrites, TheWindowPositionGridSnapsReadsToCellCentres)
{
    const std::string plain = fp_text(fp_colour(), buffered), wpos = fp_text(fp_colour(false, true), buffered);
    const edited e = edit(wpos, wpos_grid(2, 4));
    ASSERT_EQ(e.r, 1);
    EXPECT_TRUE(has(e.text, "main(PSInput input) : SV_TARGET {\n"
                            "    input.position.xy = floor(input.position.xy / float2(2, 4)) + 0.5;\n"));
    EXPECT_EQ(ps_errors(e.text), "");
    const edited two = edit(fp_text(fp_colour(true, true), literal), wpos_grid(2, 1));
    ASSERT_EQ(two.r, 1);
    EXPECT_TRUE(has(two.text, "PSOutput main(PSInput input) {\n    input.position.xy = floor("));
    EXPECT_EQ(ps_errors(two.text), "");

    // An answer of 0 means there is nothing to do, -1 that the request is refused. The last row
    // cuts the text before main and adds a read of the position, so that the missing entry point
    // is the reason and not an unread position.
    struct grid_case {
        const char* what;
        std::string text;
        uint32_t h, v;
        int32_t want;
    } cases[] = {
        {"never reads the position", plain, 2, 1, 0},
        {"factors of 1", wpos, 1, 1, 0},
        {"a zero factor", wpos, 0, 2, -1},
        {"twice", e.text, 2, 4, -1},
        {"no entry point", wpos.substr(0, wpos.find("main(PSInput")) + "_rsx_wpos(input.position)", 2, 2, -1},
    };
    for (const grid_case& c : cases) {
        const edited g = edit(c.text, wpos_grid(c.h, c.v));
        EXPECT_EQ(g.r, c.want) << c.what;
        EXPECT_TRUE(g.untouched) << c.what;
    }
}

// The key has two bits for each of six planes, plane 0 lowest: 1 negates the value, 2 takes it as
// it is, 0 and 3 are off. Key 0x9 is 1001 in binary, so plane 0 is 1 and gives -(o[5].y), and
// plane 1 is 2 and gives o[5].z. An off plane gets 0.5, since a positive distance clips nothing.
// Planes 4 and 5 live in clipd1, which is declared only when one of them is on.
TEST_F(RsxAltRewrites, UserClipKeysBecomeClipDistances)
{
    const std::string vs = vp_text();
    struct clip_case {
        uint32_t key;
        const char* clipd0;
        const char* clipd1;   // null: not declared
    } cases[] = {
        {0x9, "float4(-(o[5].y), o[5].z, 0.5, 0.5)", nullptr},
        {0xFF, "float4(0.5, 0.5, 0.5, 0.5)", nullptr},   // mode 3 is off
        {0xAA, "float4(o[5].y, o[5].z, o[5].w, o[6].y)", nullptr},
        {0x65, "float4(-(o[5].y), -(o[5].z), o[5].w, -(o[6].y))", nullptr},
        {0x100, "float4(0.5, 0.5, 0.5, 0.5)", "float2(-(o[6].z), 0.5)"},
        {0x600, "float4(0.5, 0.5, 0.5, 0.5)", "float2(o[6].z, -(o[6].w))"},
    };
    for (const clip_case& c : cases) {
        SCOPED_TRACE(c.key);
        const edited e = edit(vs, clip(c.key));
        ASSERT_EQ(e.r, 0);
        EXPECT_TRUE(has(e.text, std::string("    float4 t8:TEXCOORD8; float4 t9:TEXCOORD9;\n"
                                            "    float4 clipd0:SV_ClipDistance0;") +
                                    (c.clipd1 ? " float2 clipd1:SV_ClipDistance1;" : "") + "\n};\n"));
        std::string assign = std::string("    Out.clipd0 = ") + c.clipd0 + ";\n";
        if (c.clipd1)
            assign += std::string("    Out.clipd1 = ") + c.clipd1 + ";\n";
        EXPECT_TRUE(e.text.ends_with(assign + "    return Out;\n}\n")) << e.text;
        EXPECT_EQ(vs_errors(e.text), "");
    }
    const edited off = edit(vs, clip(0));
    EXPECT_EQ(off.r, 0);
    EXPECT_TRUE(off.untouched);
    std::string no_outputs = vs;
    // 45 is the length of the whole t8 and t9 line without its line break. The rewrite adds its
    // outputs after that line and refuses when it is gone.
    no_outputs.erase(no_outputs.find("    float4 t8:TEXCOORD8;"), 45);
    EXPECT_EQ(edit(no_outputs, clip(0x9)).r, -1);
    EXPECT_EQ(rsx_vp_apply_user_clip(nullptr, 4096, 0x9), -1);
}

// Every rewrite sizes the grown text before writing: one byte short it
// refuses and leaves every byte as it was; with exactly the room it writes.
TEST_F(RsxAltRewrites, ARewriteThatDoesNotFitChangesNothing)
{
    // One fragment text serves five rows because it has both fp_alpha and a read of the position.
    // Key 0x609 turns on planes 0, 1, 4 and 5, so that clipd0 and clipd1 are both written.
    const std::string buf = fp_text(fp_colour(false, true), buffered), vs = vp_text();
    struct fit_case {
        const char* what;
        std::string text;
        rewrite_fn f;
        int32_t done;
    } cases[] = {
        {"alpha test", buf, alpha(RSX_CMP_LESS, 0.5f), 1},
        {"alpha test, buffered", buf, alpha_buffered(RSX_CMP_LESS), 1},
        {"depth bounds", buf, dbounds(1), 1},
        {"sRGB", buf, srgb, 1},
        {"window-position grid", buf, wpos_grid(2, 2), 1},
        {"user clip planes", vs, clip(0x609), 0},
    };
    for (const fit_case& c : cases) {
        SCOPED_TRACE(c.what);
        const edited full = edit(c.text, c.f);
        ASSERT_EQ(full.r, c.done);
        const uint32_t need = uint32_t(full.text.size() + 1);
        const edited exact = edit(c.text, need, c.f);
        EXPECT_EQ(exact.r, c.done);
        EXPECT_EQ(exact.text, full.text);
        EXPECT_TRUE(exact.beyond_kept);
        // The sizes go down from one byte short of the grown text, to the old text with its zero,
        // the old text without it, and 16 and 1 bytes, which cut the text itself. The last three
        // leave no zero within the size.
        for (uint32_t size : {need - 1, uint32_t(c.text.size() + 1), uint32_t(c.text.size()), 16u, 1u}) {
            const edited e = edit(c.text, size, c.f);
            EXPECT_EQ(e.r, -1) << size;
            EXPECT_TRUE(e.untouched) << size;
        }
        EXPECT_EQ(c.f(nullptr, 4096), -1);
    }
}

// Whatever lies behind the text's zero is not part of it.
TEST_F(RsxAltRewrites, ARewriteSeesOnlyTheTerminatedText)
{
    // The zero is added as a separate char because a string literal would end at it. edit copies
    // by the string's size, so a complete shader lies behind the zero. The grid row gives 0, not
    // -1: the visible part doesn't read the position.
    const std::string cut = std::string("// cut\n") + '\0';
    struct cut_case {
        const char* what;
        std::string behind;
        rewrite_fn f;
        int32_t want;
    } cases[] = {
        {"alpha test", fp_text(fp_colour(), buffered), alpha(RSX_CMP_LESS, 0.5f), -1},
        {"depth bounds", fp_text(fp_colour(), buffered), dbounds(1), -1},
        {"sRGB", fp_text(fp_colour(), buffered), srgb, -1},
        {"window-position grid", fp_text(fp_colour(false, true), buffered), wpos_grid(2, 2), 0},
        {"user clip planes", vp_text(), clip(0x9), -1},
    };
    for (const cut_case& c : cases) {
        const edited e = edit(cut + c.behind, c.f);
        EXPECT_EQ(e.r, c.want) << c.what;
        EXPECT_TRUE(e.untouched) << c.what;
    }
}

// Fragment translations share nothing, so two threads translate and rewrite at
// once; vertex translations share the translator's buffers and take turns, but
// each sees the branch settings of its own thread.
TEST_F(RsxAltRewrites, TwoThreadsTranslateWithTheirOwnSettings)
{
    const std::string want_fp = edit(fp_text(fp_colour(true, true), buffered), srgb).text;
    vp_program vp;
    // The branch goes to 0x102 and depends on bit 5 being 1. With the base 0x100 the target is
    // instruction 2, so the two moves that follow give the taken and the untaken path different
    // numbers.
    vp.add(vp_ins().sca(VP_BRB, "").target(0x102).branch_bit(5, 1));
    for (uint32_t t = 1; t <= 2; t++)
        vp.add(vp_ins().vec(VP_MOV, "xyzw").temp(t).src(0, vp_in()).input(0));
    const std::vector<uint32_t> w = vp.words();
    std::mutex vp_turns;
    // Neither thread goes on until both have set their bits. If the settings were shared, both
    // translations would see the later value and one of the last two checks would fail.
    std::latch both_set(2);

    auto run = [&](uint32_t bits, std::string* fp_out, std::string* vp_out) {
        rsx_vp_set_branch_base(0x100);
        rsx_vp_set_branch_bits(bits);
        both_set.arrive_and_wait();
        // These translations run without the lock, and there are eight of them to give the threads
        // a chance to overlap.
        for (int i = 0; i < 8; i++)
            *fp_out = edit(fp_text(fp_colour(true, true), buffered), srgb).text;
        std::vector<char> text(262144);
        // The settings were made before this lock was taken, so the other thread may have used the
        // translator in between and this thread's bits must still hold.
        std::lock_guard<std::mutex> turn(vp_turns);
        if (rsx_vp_decompile_ex(w.data(), uint32_t(w.size() * 4), 0, text.data(), uint32_t(text.size())) > 0)
            *vp_out = text.data();
    };
    std::string fp_a, fp_b, vp_a, vp_b;
    std::thread a(run, 1u << 5, &fp_a, &vp_a), b(run, 0u, &fp_b, &vp_b);
    a.join();
    b.join();
    EXPECT_EQ(fp_a, want_fp);
    EXPECT_EQ(fp_b, want_fp);
    // Bit 5 set: taken to 0x102 less the base; clear: on to the next instruction.
    EXPECT_TRUE(has(vp_a, "*/\n        _pc = 2;\n    }\n")) << vp_a;
    EXPECT_TRUE(has(vp_b, "*/\n        _pc = 1;\n    }\n")) << vp_b;
}

} // namespace
