// The text edits of translated pixel shaders: each on known inputs and on real
// translator output (which must still compile afterwards), their edge cases,
// and bounded writes: an edit that does not fit reports so, and nothing is
// written at or past the buffer's capacity.
#include "tests/rsx_shaders/fp_translate_fixture.h"

#include "runtime/host/host_state.h"
#include "runtime/rsx_shaders/rsx_fp_fixups.h"
#include "tests/kit/env_guard.h"

#include <algorithm>
#include <functional>

namespace {

fp_ins tex_of(uint32_t unit, uint32_t dst)
{
    return fp_ins(RSX_FP_TEX).dst(dst).tex(unit).src(0, fp_input()).input(4);
}

// r0 = tex0(tc0) * wpos * k + tex5(tc0), with two window-position reads; a
// second target when `two`.
fp_program rich_program(bool two)
{
    fp_program p;
    p.add(tex_of(0, 1));
    p.add(tex_of(5, 5));
    // Input 0 is the window position. It is read here and again as the third operand of the MAD
    // below, which gives the two _rsx_wpos(input.position) reads that the window-position test
    // counts.
    p.add(fp_ins(RSX_FP_MUL).dst(6).src(0, fp_temp(1)).src(1, fp_input()).input(0));
    p.add(fp_ins(RSX_FP_MAD).src(0, fp_temp(6)).src(1, fp_const()).src(2, fp_input("xxxx")).input(0).constant(0.5f,
                                                                                                         1, 1, 1));
    p.add(fp_ins(RSX_FP_ADD).src(0, fp_temp(0)).src(1, fp_temp(5)));
    // Writing register 2 gives the translation a second render target: main then returns a
    // PSOutput struct named _out instead of a plain expression, and the edits have to handle both
    // forms.
    if (two)
        p.add(fp_ins(RSX_FP_MOV).dst(2).src(0, fp_temp(1)));
    return p;
}

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct FpFixupsTest : FpTranslateTest {
    // A buffered translation with the constant buffer rebound.
    std::string rebound(const fp_program& p, uint32_t cube = 0)
    {
        fp_options o;
        o.buffered = true;
        o.cube = cube;
        translate(p, o);
        // The rebind goes first because the window-position edit finds its anchor only in rebound
        // text. The result is checked with EXPECT since an ASSERT cannot be used in a function
        // that returns a value.
        EXPECT_EQ(fp_rebind_b1(buf.data(), RSX_FP_TEXT_BYTES, constants), 1);
        return buf.data();
    }
    void set_text(const std::string& s) { memcpy(buf.data(), s.c_str(), s.size() + 1); }
    std::string text() const { return buf.data(); }
};

// The hand-written text is compared whole: the rebind puts rsx_texscale and rsx_alphatest in front
// of the program's rows, replaces the row count, and moves fp_alpha out of the buffer into a
// static zero constant, leaving the lines A and B alone.
TEST_F(FpFixupsTest, RebindLaysOutTheDrawConstantsWithAtLeastOneProgramRow)
{
    // A count of 0 is declared as one row, because HLSL has no zero-length arrays; 1 and 75 are
    // declared as they are. The 9 in the input differs from all three, so a count left in place
    // would show.
    for (uint32_t n : {0u, 1u, 75u}) {
        SCOPED_TRACE(n);
        set_text("A\ncbuffer PSConstants : register(b1) {\n    float4 fp_constants[9];\n    float4 fp_alpha;\n};\nB\n");
        ASSERT_EQ(fp_rebind_b1(buf.data(), RSX_FP_TEXT_BYTES, n), 1);
        EXPECT_EQ(text(), "A\ncbuffer PSConstants : register(b1) {\n    float4 rsx_texscale[4];\n    float4 rsx_alphatest;\n"
                          "    float4 fp_constants[" + std::to_string(n ? n : 1) +
                              "];\n};\nstatic const float4 fp_alpha = float4(0, 0, 0, 0);\nB\n");
    }
    set_text("cbuffer PSConstants : register(b1) {\n    float4 x;\n");
    EXPECT_EQ(fp_rebind_b1(buf.data(), RSX_FP_TEXT_BYTES, 1), -1);
    set_text("float4 main() {}\n");
    EXPECT_EQ(fp_rebind_b1(buf.data(), RSX_FP_TEXT_BYTES, 1), -1);
    // A real program, with and without constants, still compiles.
    EXPECT_EQ(fp_compile_errors(rebound(rich_program(false))), "");
    fp_program none;
    none.add(fp_ins(RSX_FP_MOV).src(0, fp_input()).input(1));
    const std::string t = rebound(none);
    EXPECT_TRUE(contains(t, "float4 fp_constants[1];"));
    EXPECT_EQ(fp_compile_errors(t), "");
}

TEST_F(FpFixupsTest, AlphaTestWrapsTheFinalReturnOfOneAndOfTwoTargets)
{
    for (bool two : {false, true}) {
        SCOPED_TRACE(two);
        rebound(rich_program(two));
        ASSERT_EQ(fp_apply_dynamic_alpha_test(buf.data(), RSX_FP_TEXT_BYTES), 1);
        const std::string t = text();
        // With one target the returned value is first cleared of NaNs: a NaN is not equal to
        // itself, so _o == _o is false for such a component and it becomes zero. With two targets
        // the whole struct is copied.
        EXPECT_TRUE(contains(t, two ? "    PSOutput _rsx_out = _out;\n" : "    float4 _rsx_out = (_o == _o) ? _o : (float4)0;\n"));
        EXPECT_TRUE(contains(t, two ? "const float _rsx_a = _rsx_out.t0.a" : "const float _rsx_a = _rsx_out.a"));
        EXPECT_TRUE(ends_with(t, "    return _rsx_out;\n}\n"));
        EXPECT_EQ(fp_compile_errors(t), "");
    }
    // The returned expression: 95 characters are wrapped, 96 are not.
    for (size_t n : {95u, 96u}) {
        // The tail +float4(0) is 10 characters, so n - 10 letters in front make the expression
        // exactly n long: 85 + 10 = 95 is accepted, 86 + 10 = 96 is refused.
        const std::string before = "float4 main() : SV_TARGET {\n    return " + std::string(n - 10, 'x') + "+float4(0);\n}\n";
        set_text(before);
        EXPECT_EQ(fp_apply_dynamic_alpha_test(buf.data(), RSX_FP_TEXT_BYTES), n == 95 ? 1 : -1) << n;
        if (n == 96) {
            EXPECT_EQ(text(), before);
        }
    }
    // In turn: no return statement, a return with an empty expression, and a return that no
    // closing brace follows. None is taken for the final return of main.
    for (const char* bad : {"float4 main() {\n}\n", "    return ;\n}\n", "    return x;\n"}) {
        set_text(bad);
        EXPECT_EQ(fp_apply_dynamic_alpha_test(buf.data(), RSX_FP_TEXT_BYTES), -1) << bad;
        EXPECT_EQ(text(), bad);
    }
}

TEST_F(FpFixupsTest, AlphaKillWrapsTheSamplesOfUnitsZeroToThreeOnly)
{
    fp_program p;
    p.add(tex_of(0, 1));
    p.add(tex_of(3, 2));
    p.add(fp_ins(RSX_FP_TXL).dst(3).tex(1).src(0, fp_input()).src(1, fp_temp(1)).input(4));
    p.add(tex_of(5, 4));
    p.add(fp_ins(RSX_FP_ADD).src(0, fp_temp(1)).src(1, fp_temp(2)));
    // One cube unit changes the names of the other textures as well: with bit 1 set, unit 0 turns
    // from rsx_tex[0] into rsx_tex0. The edit must find both spellings.
    for (uint32_t cube : {0u, 1u << 1}) {
        SCOPED_TRACE(cube);
        rebound(p, cube);
        EXPECT_EQ(fp_apply_alpha_kill(buf.data(), RSX_FP_TEXT_BYTES), 3);
        const std::string t = text();
        EXPECT_TRUE(contains(t, cube ? "_rsx_akill(0u, rsx_tex0.Sample(rsx_samp[0], " : "_rsx_akill(0u, rsx_tex[0].Sample(rsx_samp[0], "));
        EXPECT_TRUE(contains(t, cube ? "_rsx_akill(1u, rsx_tex1.SampleLevel(" : "_rsx_akill(1u, rsx_tex[1].SampleLevel("));
        EXPECT_FALSE(contains(t, "_rsx_akill(5u"));
        EXPECT_TRUE(contains(t, "    return v;\n}\nPSOutput main(PSInput input)"));
        EXPECT_EQ(fp_compile_errors(t), "");
    }
    // Units 4 to 15 only: nothing to wrap, no helper.
    fp_program high;
    high.add(tex_of(4, 0));
    high.add(tex_of(15, 1));
    const std::string before = rebound(high);
    EXPECT_EQ(fp_apply_alpha_kill(buf.data(), RSX_FP_TEXT_BYTES), 0);
    EXPECT_EQ(text(), before);
    // Failures: no main, an unclosed call (the wraps before it stay).
    set_text("float4 f() { return rsx_tex0.Sample(s, x); }\n");
    EXPECT_EQ(fp_apply_alpha_kill(buf.data(), RSX_FP_TEXT_BYTES), -1);
    set_text("float4 main(PSInput input) {\n    a = rsx_tex0.Sample(s, x);\n    b = rsx_tex1.Sample(s, (x);\n}\n");
    // The second call opens two parentheses and closes one, so its end is never found. By then the
    // first sample is already wrapped: after -1 from this edit a caller must not count on the
    // original text.
    EXPECT_EQ(fp_apply_alpha_kill(buf.data(), RSX_FP_TEXT_BYTES), -1);
    EXPECT_TRUE(contains(text(), "_rsx_akill(0u, rsx_tex0.Sample(s, x))"));
}

TEST_F(FpFixupsTest, SubrectScaleMultipliesTwoComponentCoordinatesOfItsUnits)
{
    fp_program p;
    p.add(tex_of(0, 1));
    p.add(tex_of(1, 2));
    p.add(tex_of(2, 3));
    p.add(fp_ins(RSX_FP_ADD).src(0, fp_temp(1)).src(1, fp_temp(2)));
    p.add(fp_ins(RSX_FP_ADD).src(0, fp_temp(0)).src(1, fp_temp(3)));
    // The first two numbers are the size of the used part; the third packs the target's width in
    // the high 16 bits and its height in the low 16. The scale is the quotient: for unit 0, 320 /
    // 1280 and 180 / 720 both give 0.25.
    rsx_pso_dims dims[16] = {};
    dims[0] = {320, 180, 1280u << 16 | 720};   // a quarter of the target
    dims[1] = {64, 64, 0u << 16 | 64};          // W zero: not scaled
    dims[2] = {64, 64, 64u << 16 | 0};          // H zero: not scaled
    dims[3] = {64, 64, 128u << 16 | 128};       // unit 3: a cube below
    for (uint32_t cube : {0u, 1u << 2}) {
        SCOPED_TRACE(cube);
        rebound(p, cube);
        // The mask 0x7 asks for units 0 to 2, yet one sample is changed: units 1 and 2 have a zero
        // width or height, and dividing by it would give no usable scale.
        EXPECT_EQ(fp_apply_subrect_scale(buf.data(), RSX_FP_TEXT_BYTES, 0x7, dims), 1);
        const std::string t = text();
        EXPECT_TRUE(contains(t, cube ? "rsx_tex0.Sample(rsx_samp[0], ((input.tc0).xyzw).xy * float2(0.25, 0.25))"
                                     : "rsx_tex[0].Sample(rsx_samp[0], ((input.tc0).xyzw).xy * float2(0.25, 0.25))"))
            << t;
        EXPECT_EQ(fp_compile_errors(t), "");
    }
    // A cube sample (.xyz) is never scaled; each sample of a unit once.
    set_text("float4 main(PSInput input) {\n a = rsx_tex3.Sample(rsx_samp[3], (x).xyz);\n"
             " b = rsx_tex3.Sample(rsx_samp[3], (x).xy) + rsx_tex3.Sample(rsx_samp[3], (y).xy);\n}\n");
    // Unit 3 scales by 64 / 128 = 0.5. The result counts samples, not units: both .xy samples on
    // the one line are changed, and neither is multiplied twice.
    EXPECT_EQ(fp_apply_subrect_scale(buf.data(), RSX_FP_TEXT_BYTES, 1u << 3, dims), 2);
    EXPECT_EQ(text(), "float4 main(PSInput input) {\n a = rsx_tex3.Sample(rsx_samp[3], (x).xyz);\n"
                      " b = rsx_tex3.Sample(rsx_samp[3], (x).xy * float2(0.5, 0.5)) + rsx_tex3.Sample(rsx_samp[3], "
                      "(y).xy * float2(0.5, 0.5));\n}\n");
}

TEST_F(FpFixupsTest, WindowPositionScaleOnceGrowingByTheFunctionAndEachRead)
{
    const std::string before = rebound(rich_program(false));
    ASSERT_EQ(std::count(before.begin(), before.end(), '\n') > 0, true);
    size_t reads = 0;
    for (size_t at = before.find("_rsx_wpos(input.position)"); at != std::string::npos;
         at = before.find("_rsx_wpos(input.position)", at + 1))
        reads++;
    ASSERT_EQ(reads, 2u);
    ASSERT_EQ(fp_apply_wpos_scale(buf.data(), RSX_FP_TEXT_BYTES), 1);
    const std::string after = text();
    // The inserted function accounts for 208 characters. Each of the two reads gains _rsx_wpos_s(
    // and a closing parenthesis, 12 + 1 = 13 characters, hence 26; a missed or doubly wrapped read
    // would change the sum.
    EXPECT_EQ(after.size(), before.size() + 208 + 26);
    EXPECT_TRUE(contains(after, std::string(RSX_FP_ALPHA_LINE) + "float4 _rsx_wpos_s(float4 p) {\n"));
    EXPECT_TRUE(contains(after, "_rsx_wpos(_rsx_wpos_s(input.position))"));
    EXPECT_EQ(fp_compile_errors(after), "");
    // A second run changes nothing.
    EXPECT_EQ(fp_apply_wpos_scale(buf.data(), RSX_FP_TEXT_BYTES), -1);
    EXPECT_EQ(text(), after);
    // Without the anchor (not rebound) it is not applied.
    translate(rich_program(false), {0x40, 0, 0, true});
    const std::string plain = text();
    EXPECT_EQ(fp_apply_wpos_scale(buf.data(), RSX_FP_TEXT_BYTES), -1);
    EXPECT_EQ(text(), plain);
}

// The override is written between the alpha test and the return, so it replaces the colour without
// changing the alpha that was tested.
TEST_F(FpFixupsTest, OverrideOutputAssignsBeforeTheFinalReturn)
{
    for (bool two : {false, true}) {
        SCOPED_TRACE(two);
        rebound(rich_program(two));
        // The translator's own multi-target output, then the alpha test's.
        if (two) {
            EXPECT_EQ(fp_override_output(buf.data(), RSX_FP_TEXT_BYTES, "float4(1, 0, 1, 1)"), 1);
            EXPECT_TRUE(contains(text(), "    _out.t0 = float4(1, 0, 1, 1);\n    return _out;\n}\n"));
        }
        ASSERT_EQ(fp_apply_dynamic_alpha_test(buf.data(), RSX_FP_TEXT_BYTES), 1);
        EXPECT_EQ(fp_override_output(buf.data(), RSX_FP_TEXT_BYTES, "float4(0.5, 0.5, 0.5, 1)"), 1);
        EXPECT_TRUE(contains(text(), two ? "    _rsx_out.t0 = float4(0.5, 0.5, 0.5, 1);\n    return _rsx_out;\n"
                                         : "    _rsx_out = float4(0.5, 0.5, 0.5, 1);\n    return _rsx_out;\n"));
        EXPECT_EQ(fp_compile_errors(text()), "");
    }
    // A single-target translation has no named output until the alpha test.
    translate(rich_program(false));
    EXPECT_EQ(fp_override_output(buf.data(), RSX_FP_TEXT_BYTES, "float4(1, 1, 1, 1)"), -1);
    set_text("    PSOutput _out;\n    return _out;\n}\n");
    // The expression has a length limit of its own: 320 characters are refused and 300 accepted,
    // although the buffer has room for either. The accepted edit works on the text the refused one
    // left behind.
    EXPECT_EQ(fp_override_output(buf.data(), RSX_FP_TEXT_BYTES, std::string(320, 'x').c_str()), -1);
    EXPECT_EQ(fp_override_output(buf.data(), RSX_FP_TEXT_BYTES, std::string(300, 'x').c_str()), 1);
}

TEST_F(FpFixupsTest, ShadowDebugMarksTheLastComparisonOnlyWhenSwitchedOn)
{
    fp_program p;
    p.add(tex_of(0, 0));
    rsx_fp_shadow_desc shadow[16] = {};
    shadow[0] = {1, 1, 1, 0};   // bilinear, less
    fp_options o{0x40, 0, 0, true, shadow};
    translate(p, o);
    ASSERT_EQ(fp_rebind_b1(buf.data(), RSX_FP_TEXT_BYTES, constants), 1);
    ASSERT_EQ(fp_apply_dynamic_alpha_test(buf.data(), RSX_FP_TEXT_BYTES), 1);
    const std::string before = text();
    fp_apply_shadow_dbg(buf.data(), RSX_FP_TEXT_BYTES);
    EXPECT_EQ(text(), before);
    EnvGuard env{{"RSX_SHADOW_DBG", "1"}};
    // A switch is read once and then remembered, and the call above has already read this one as
    // off. Without the reset the new value would not be seen.
    host_state_reset_floor(host_floor::shaders);
    fp_apply_shadow_dbg(buf.data(), RSX_FP_TEXT_BYTES);
    const std::string t = text();
    EXPECT_TRUE(contains(t, "static float4 _rsx_sdbg = (float4)0;\nfloat _rsx_shadow_cmp0"));
    EXPECT_TRUE(contains(t, "    _rsx_sdbg = float4(reference, d0, "));
    EXPECT_TRUE(contains(t, "input.position.x < 400.0) _rsx_out = float4(saturate(_rsx_sdbg.x)"));
    EXPECT_EQ(fp_compile_errors(t), "");
}

TEST_F(FpFixupsTest, EveryFixupTogetherStillCompiles)
{
    rsx_pso_dims dims[16] = {};
    dims[0] = {640, 360, 1280u << 16 | 720};
    for (bool two : {false, true}) {
        SCOPED_TRACE(two);
        rebound(rich_program(two));
        EXPECT_EQ(fp_apply_dynamic_alpha_test(buf.data(), RSX_FP_TEXT_BYTES), 1);
        // rich_program samples units 0 and 5, and only unit 0 lies in the range of the alpha kill,
        // hence 1. From here on that sample is an argument of _rsx_akill, and the sub-rectangle
        // scale below must still find it there.
        EXPECT_EQ(fp_apply_alpha_kill(buf.data(), RSX_FP_TEXT_BYTES), 1);
        EXPECT_EQ(fp_apply_subrect_scale(buf.data(), RSX_FP_TEXT_BYTES, 1, dims), 1);
        EXPECT_EQ(fp_apply_wpos_scale(buf.data(), RSX_FP_TEXT_BYTES), 1);
        EXPECT_EQ(fp_compile_errors(text()), "") << text();
    }
}

// Each edit at every capacity from the text's own up to the edited text's:
// below that it reports failure, keeps the text (alpha kill keeps its earlier
// wraps) and writes nothing at or past the capacity.
TEST_F(FpFixupsTest, EditsThatDoNotFitReportSoAndWriteNothingPastTheBuffer)
{
    rsx_pso_dims dims[16] = {};
    dims[0] = {640, 360, 1280u << 16 | 720};
    struct edit_case {
        const char* what;
        std::function<int32_t(char*, uint32_t)> edit;
        bool keeps_text;       // a failure leaves the text as it was
        bool on_translation;   // edits the translator's text (else the rebound, alpha-tested one)
    };
    // The lambdas give the edits one signature and one failure value. The sub-rectangle scale
    // reports a number of samples, so anything but the one expected sample is turned into -1.
    // Alpha kill is the one edit that does not promise to keep the text on failure.
    const edit_case cases[] = {
        {"rebind", [](char* t, uint32_t cap) { return fp_rebind_b1(t, cap, 3); }, true, true},
        {"alpha test", [](char* t, uint32_t cap) { return fp_apply_dynamic_alpha_test(t, cap); }, true, true},
        {"alpha kill", [](char* t, uint32_t cap) { return fp_apply_alpha_kill(t, cap); }, false, false},
        {"subrect", [&](char* t, uint32_t cap) { return fp_apply_subrect_scale(t, cap, 1, dims) == 1 ? 1 : -1; },
         true, false},
        {"wpos", [](char* t, uint32_t cap) { return fp_apply_wpos_scale(t, cap); }, true, false},
        {"override", [](char* t, uint32_t cap) { return fp_override_output(t, cap, "float4(1, 0, 0, 1)"); }, true, false},
    };
    fp_options o;
    o.buffered = true;
    translate(rich_program(true), o);
    const std::string translated = text();
    // The rebound text with the alpha test, which the later edits need.
    ASSERT_EQ(fp_rebind_b1(buf.data(), RSX_FP_TEXT_BYTES, constants), 1);
    ASSERT_EQ(fp_apply_dynamic_alpha_test(buf.data(), RSX_FP_TEXT_BYTES), 1);
    const std::string prepared = text();
    std::vector<char> work(RSX_FP_TEXT_BYTES);
    for (const edit_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& source = c.on_translation ? translated : prepared;
        memcpy(work.data(), source.c_str(), source.size() + 1);
        // A run with full capacity gives the reference result. It must be longer than the source,
        // otherwise the loop below would have no capacity that is too small.
        ASSERT_GT(c.edit(work.data(), RSX_FP_TEXT_BYTES), 0);
        const std::string edited = work.data();
        ASSERT_GT(edited.size(), source.size());
        // Capacities include the terminating zero. A source of 100 characters edited to 140 would
        // be tried at 101 to 141: 101 to 140 must fail and 141, the exact fit, must succeed.
        for (uint32_t cap = uint32_t(source.size()) + 1; cap <= edited.size() + 1; cap++) {
            std::fill(work.begin(), work.end(), '#');
            memcpy(work.data(), source.c_str(), source.size() + 1);
            const int32_t r = c.edit(work.data(), cap);
            if (cap == edited.size() + 1) {
                EXPECT_GT(r, 0);
                EXPECT_EQ(std::string(work.data()), edited);
            } else {
                ASSERT_EQ(r, -1) << "capacity " << cap;
                if (c.keeps_text) {
                    ASSERT_EQ(std::string(work.data()), source) << "capacity " << cap;
                }
            }
            for (size_t k = cap; k < work.size(); k++)
                ASSERT_EQ(work[k], '#') << "capacity " << cap << ": byte " << k << " written";
        }
    }
    // A buffer without its terminating zero is refused by every edit.
    std::fill(work.begin(), work.begin() + 64, 'x');
    // The capacity equals the run of 64 letters, so a search for the end of the text must stop at
    // the capacity and report failure instead of finding a zero further on.
    for (const edit_case& c : cases)
        EXPECT_EQ(c.edit(work.data(), 64), -1) << c.what;
}

TEST_F(FpFixupsTest, SwitchesAreReadOnce)
{
    EXPECT_TRUE(fp_constbuf_on());
    EXPECT_TRUE(wpos_scale_on());
    EnvGuard env{{"FP_CONSTBUF", "0"}, {"RSX_WPOS_SCALE", "0ff"}};
    // Still on, because the value read above is remembered. The reset below makes both switches be
    // read again, and 0ff, which begins with a zero digit, counts as off like a plain 0.
    EXPECT_TRUE(fp_constbuf_on());
    host_state_reset_floor(host_floor::shaders);
    EXPECT_FALSE(fp_constbuf_on());
    EXPECT_FALSE(wpos_scale_on());
}

} // namespace
