// The flatter form of translated vertex programs: which programs lose their
// loop and which get their register arrays split, what the text then looks
// like, and that every rewritten text still compiles.
#include "runtime/rsx_shaders/rsx_vs_slim.h"

#include "tests/rsx_shaders/vp_translate_fixture.h"

namespace {

// Every instruction built here reads input 0, so the programs below differ only in which
// temporaries they write and how control moves between instructions. Paired with out_from on the
// same temporary, it makes the shortest program that both writes and reads a register.
vp_ins mov_to(uint32_t t)
{
    return vp_ins().vec(VP_MOV, "xyzw").temp(t).src(0, vp_in()).input(0);
}
vp_ins out_from(uint32_t t)
{
    return vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_temp(t));
}

// Each call of slim overwrites out, and the result struct holds only flags. The new text must
// therefore be read from out before the next call, and only once rewritten is known to be true.
struct VsSlim : VpTranslateTest {
    std::vector<char> out = std::vector<char>(RSX_VS_SLIM_BYTES);
    rsx_vs_slim_result slim(const std::string& text) { return vs_slim(text.c_str(), out.data(), out.size()); }
};

// The two flags are what the rewrite is expected to report, not properties of the source text:
// loop_dropped is false also for a text that had no loop to lose.
struct slim_case {
    const char* name;
    vp_program program;
    bool loop_dropped;
    bool arrays_split;
};

TEST_F(VsSlim, WhichProgramsLoseTheirLoopAndTheirArrays)
{
    vp_program straight;
    straight.add(mov_to(1)).add(out_from(1));
    vp_program forward;
    // Instruction 1 jumps to 3 and so skips 2; a target counts instructions from 0. Control only
    // moves to higher numbers, so one pass in order is enough.
    forward.add(mov_to(0)).add(mov_to(1).sca(VP_BRA, "").target(3)).add(mov_to(2)).add(out_from(1));
    vp_program conditional;
    conditional.add(mov_to(0).update_cc()).add(mov_to(1).sca(VP_BRA, "").target(3).cond(VP_GT, "xxxx"))
        .add(mov_to(2)).add(out_from(1));
    vp_program backward;
    // Instruction 2 can go back to 1, which needs a second pass over the same code, so the loop
    // has to stay.
    backward.add(mov_to(0)).add(mov_to(1)).add(mov_to(2).sca(VP_BRA, "").target(1).cond(VP_GT, "xxxx"))
        .add(out_from(2));
    vp_program call;
    // The order of execution is 0, 3, 4, 1, 2, 5: the call enters at 3, the return at 4 goes back
    // to 1, and the jump at 2 steps over the subroutine.
    call.add(mov_to(0).sca(VP_CAL, "").target(3)).add(out_from(1)).add(vp_ins().sca(VP_BRA, "").target(5))
        .add(mov_to(1)).add(vp_ins().sca(VP_RET, "")).add(mov_to(2));
    vp_program relative;
    relative.add(vp_ins().vec(VP_ARL, "x").addr(0).src(0, vp_in()).input(1))
        .add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_const()).constant(4).relative(0, 0));
    const slim_case cases[] = {
        {"no flow control", straight, false, true},
        {"a forward jump", forward, true, true},
        {"a conditional forward jump", conditional, true, true},
        {"a backward jump", backward, false, true},
        {"a call", call, false, true},
        {"relative constants only", relative, false, true},
    };
    for (const slim_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = translate(c.program);
        const rsx_vs_slim_result r = slim(text);
        EXPECT_EQ(r.loop_dropped, c.loop_dropped);
        EXPECT_EQ(r.arrays_split, c.arrays_split);
        // This ends the whole test at the first failure, since the checks below would otherwise
        // read a text left by an earlier case.
        ASSERT_TRUE(r.rewritten);
        const std::string slimmed(out.data());
        // Both sides are true when the loop was dropped or the translation had none; otherwise the
        // slimmed text must still contain it.
        EXPECT_EQ(slimmed.find("[loop]") == std::string::npos, c.loop_dropped || text.find("[loop]") == std::string::npos);
        EXPECT_EQ(slimmed.find("r["), std::string::npos);
        EXPECT_EQ(slimmed.find("o["), std::string::npos);
        EXPECT_EQ(vp_compile_errors(slimmed), "") << slimmed;
    }
}

TEST_F(VsSlim, DeclarationsBecomeOneScalarPerElement)
{
    vp_program p;
    p.add(mov_to(3)).add(out_from(3));
    ASSERT_TRUE(slim(translate(p)).rewritten);
    const std::string s(out.data());
    // All 16 inputs, 32 temporaries and 16 outputs get a name, although this program touches only
    // v_0, r_3 and o_0.
    EXPECT_NE(s.find("    float4 v_0, v_1, v_2, v_3, v_4, v_5, v_6, v_7, v_8, v_9, v_10, v_11, v_12, v_13, v_14, "
                     "v_15;\n"),
              std::string::npos);
    EXPECT_NE(s.find("    float4 r_0, r_1, "), std::string::npos);
    EXPECT_NE(s.find(", r_31; float4 o_0, o_1, "), std::string::npos);
    EXPECT_NE(s.find("    r_0=(float4)0; r_1=(float4)0;"), std::string::npos) << s;
    EXPECT_NE(s.find(" o_15=float4(0,0,0,1);\n"), std::string::npos);
    EXPECT_NE(s.find("r_3.xyzw = _v.xyzw;"), std::string::npos);
    EXPECT_NE(s.find("v_0=input.a0;"), std::string::npos);
}

// Hand-made texts for what the translator does not emit today.
TEST_F(VsSlim, AComputedIndexKeepsTheArraysAndAnUnknownJumpKeepsTheLoop)
{
    const std::string head = "    float4 r[32]; float4 o[16];\n    int _pc = 0; int _cs[8]; int _csp = 0;\n"
                             "    [loop] for (int _it = 0; _it < 16384 && _pc >= 0; _it++) {\n";
    struct text_case {
        const char* name;
        std::string body;
        bool loop, arrays;
    };
    // A jump counts as forward only if its number is above that of its own block: 4 to 2 and 0 to
    // 0 both keep the loop, while -1 just leaves it. One computed index is enough to keep the
    // arrays.
    const text_case cases[] = {
        {"computed index", "    if (_pc == 0) {\n        o[0] = r[a0.x];\n        _pc = -1;\n    }\n", true, false},
        {"a jump to a register", "    if (_pc == 0) {\n        o[0] = r[1];\n        _pc = a0.x;\n    }\n", false, true},
        {"a jump back", "    if (_pc == 0) {\n    }\n    if (_pc == 4) {\n        _pc = 2;\n    }\n", false, true},
        {"neither", "    if (_pc == 0) {\n        o[0] = r[a0.x];\n        _pc = 0;\n    }\n", false, false},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = head + c.body + "    }\n";
        const rsx_vs_slim_result r = slim(text);
        EXPECT_EQ(r.loop_dropped, c.loop);
        EXPECT_EQ(r.arrays_split, c.arrays);
        EXPECT_EQ(r.rewritten, c.loop || c.arrays);
    }
}

TEST_F(VsSlim, ATextThatDoesNotFitStaysUntouched)
{
    vp_program p;
    p.add(mov_to(1)).add(out_from(1));
    const std::string text = translate(p);
    // Eight spare bytes would hold an unchanged copy, but splitting r[32] into 32 names needs far
    // more. The same program reports split arrays in the first test, so the false flags here come
    // from the buffer size alone.
    std::vector<char> small(text.size() + 8);
    const rsx_vs_slim_result r = vs_slim(text.c_str(), small.data(), small.size());
    EXPECT_FALSE(r.rewritten);
    EXPECT_FALSE(r.loop_dropped);
    EXPECT_FALSE(r.arrays_split);
}

} // namespace
