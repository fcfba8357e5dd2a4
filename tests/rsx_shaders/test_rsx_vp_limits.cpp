// The program length and input analysis of vertex programs, and the limits of
// translation: argument checks, the capacity of the text buffer and of the
// body buffer, never written beyond.
#include "tests/rsx_shaders/vp_translate_fixture.h"

namespace {

// An instruction of the given opcodes whose three sources are inputs of index `input`.
vp_ins reading(uint32_t vec, uint32_t sca, uint32_t input)
{
    // An opcode of 0 gets an empty write mask, which switches that half of the instruction off.
    // All three sources name the same input, so a case that wants to show which source an opcode
    // reads overrides the others with a temp: ADD with sources 0 and 2 replaced still has input 6
    // in source 1, yet must report mask 0.
    return vp_ins()
        .vec(vec, vec ? "xyzw" : "")
        .sca(sca, sca ? "x" : "")
        .temp(1)
        .src(0, vp_in())
        .src(1, vp_in())
        .src(2, vp_in())
        .input(input);
}

TEST(VpProgramSize, CountsInstructionsUpToTheEndBit)
{
    vp_program p;
    // Each instruction takes 16 bytes, and the end bit sits on the third of four, so the fourth
    // must not be counted.
    p.add(vp_ins()).add(vp_ins()).add(vp_ins().end()).add(vp_ins());
    const std::vector<uint32_t> w = p.words(false);
    EXPECT_EQ(rsx_vp_program_size_instrs(w.data(), 64), 3u);
    // 48 bytes is exactly 3 * 16, the shortest length that still holds the end instruction.
    EXPECT_EQ(rsx_vp_program_size_instrs(w.data(), 48), 3u);
    EXPECT_EQ(rsx_vp_program_size_instrs(w.data(), 47), 0u);   // the end instruction is not whole
    EXPECT_EQ(rsx_vp_program_size_instrs(w.data(), 32), 0u);
    EXPECT_EQ(rsx_vp_program_size_instrs(nullptr, 64), 0u);
}

TEST(VpAnalyzeInputs, EachOpcodeReadsItsSources)
{
    // Bit n of the mask stands for input n, so input 4 gives 1 << 4 = 16. When complete is 0 the
    // mask is 0xFFFF, naming all sixteen inputs rather than too few.
    struct input_case {
        const char* what;
        vp_ins ins;
        int32_t mask, complete;
    } cases[] = {
        {"MOV reads source 0", reading(VP_MOV, 0, 4), 1 << 4, 1},
        {"ARL reads source 0", reading(VP_ARL, 0, 4), 1 << 4, 1},
        {"TXL reads source 0", reading(VP_TXL, 0, 4), 1 << 4, 1},
        {"DP4 reads sources 0 and 1", reading(VP_DP4, 0, 5).src(0, vp_temp(0)), 1 << 5, 1},
        {"ADD reads sources 0 and 2, not 1", reading(VP_ADD, 0, 6).src(0, vp_temp(0)).src(2, vp_temp(0)), 0, 1},
        {"ADD through source 2", reading(VP_ADD, 0, 6).src(0, vp_temp(0)).src(1, vp_temp(0)), 1 << 6, 1},
        {"MAD reads source 2", reading(VP_MAD, 0, 7).src(0, vp_temp(0)).src(1, vp_temp(0)), 1 << 7, 1},
        {"SFL reads nothing", reading(VP_SFL, 0, 8), 0, 1},
        {"STR reads nothing", reading(VP_STR, 0, 8), 0, 1},
        {"a constant source is no input", reading(VP_MOV, 0, 8).src(0, vp_const()), 0, 1},
        {"no vector mask: the opcode is not looked at", reading(VP_V23, 0, 9).vec(VP_V23, ""), 0, 1},
        {"opcode 23 makes the analysis incomplete", reading(VP_V23, 0, 9), 0xFFFF, 0},
        {"opcode 31 too", reading(31, 0, 9), 0xFFFF, 0},
        {"RCP reads source 2", reading(0, VP_RCP, 10), 1 << 10, 1},
        {"COS reads source 2", reading(0, VP_COS, 10), 1 << 10, 1},
        {"a flow opcode with a scalar mask is incomplete", reading(0, VP_BRA, 10), 0xFFFF, 0},
        {"a flow opcode without one reads nothing", reading(0, VP_BRA, 10).sca(VP_BRA, ""), 0, 1},
        {"PSH with a mask is incomplete", reading(0, VP_PSH, 10), 0xFFFF, 0},
    };
    for (const input_case& c : cases) {
        SCOPED_TRACE(c.what);
        vp_program p;
        // The second instruction reads only temps and so adds nothing to the mask. It lets the
        // expected count of 2 show that an incomplete first instruction does not cut the count
        // short.
        p.add(c.ins).add(reading(VP_MOV, 0, 0).src(0, vp_temp(0)));
        const std::vector<uint32_t> w = p.words();
        // Neither value is a possible result, so an output left unwritten fails the comparison.
        int32_t out[2] = {-7, -7};
        EXPECT_EQ(rsx_vp_analyze_inputs(w.data(), uint32_t(w.size() * 4), out), 2);
        EXPECT_EQ(out[0], c.mask);
        EXPECT_EQ(out[1], c.complete);
    }
}

TEST(VpAnalyzeInputs, MasksAccumulateAndOnlyTheProgramUpToItsEndCounts)
{
    vp_program p;
    // The first instruction reads input 0 through both halves, source 0 for MOV and source 2 for
    // RCP, and the bit is simply set once. The three instructions together give 1 + 0x8000 + 8 =
    // 0x8009.
    p.add(reading(VP_MOV, VP_RCP, 0)).add(reading(VP_MUL, 0, 15)).add(reading(0, VP_SIN, 3).end());
    p.add(reading(VP_MOV, 0, 9)).add(reading(VP_V24, 0, 9));   // after the end bit
    const std::vector<uint32_t> w = p.words(false);
    int32_t out[2];
    EXPECT_EQ(rsx_vp_analyze_inputs(w.data(), uint32_t(w.size() * 4), out), 3);
    EXPECT_EQ(out[0], 1 << 0 | 1 << 15 | 1 << 3);
    EXPECT_EQ(out[1], 1);

    // No end bit within the length.
    out[0] = out[1] = 5;
    // 32 bytes cover two instructions while the end bit is on the third. The call fails but still
    // writes the cautious answer, all inputs and not complete, unlike the null cases below.
    EXPECT_EQ(rsx_vp_analyze_inputs(w.data(), 32, out), -1);
    EXPECT_EQ(out[0], 0xFFFF);
    EXPECT_EQ(out[1], 0);
    // Null pointers leave out untouched.
    out[0] = out[1] = 5;
    EXPECT_EQ(rsx_vp_analyze_inputs(nullptr, 64, out), -1);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(rsx_vp_analyze_inputs(w.data(), 64, nullptr), -1);
}

TEST_F(VpTranslateTest, ArgumentsAndCapacityBelowTheMinimumAreRefused)
{
    vp_program p;
    p.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()));
    const std::vector<uint32_t> w = p.words();
    // The fill character marks untouched bytes. The buffer is larger than the capacities of 255
    // and 256 passed below, so a write past the stated capacity lands in memory the test owns and
    // can inspect.
    std::vector<char> small(300, '#');
    EXPECT_EQ(rsx_vp_decompile(w.data(), 16, small.data(), 255), -1);
    EXPECT_EQ(small[0], '#') << "refused before anything was written";
    EXPECT_EQ(rsx_vp_decompile(nullptr, 16, small.data(), 300), -1);
    EXPECT_EQ(rsx_vp_decompile(w.data(), 16, nullptr, 300), -1);
    // 256 bytes are accepted but the shader does not fit.
    EXPECT_EQ(rsx_vp_decompile(w.data(), 16, small.data(), 256), -1);
    // The 300 - 256 = 44 bytes behind the stated capacity must keep their fill.
    EXPECT_EQ(std::string(small.begin() + 256, small.end()), std::string(44, '#'));
}

TEST_F(VpTranslateTest, AShaderFitsExactlyOrFailsWithoutWritingPastTheCapacity)
{
    vp_program p;
    for (uint32_t n = 0; n < 16; n++)
        p.add(vp_ins().vec(VP_MAD, "xyzw").sca(VP_RSQ, "w").out(n).temp(n).stemp(n + 1).src(0, vp_in()).input(n));
    const std::vector<uint32_t> w = p.words();
    const std::string full = translate(p);
    // At 256 characters or fewer, a capacity equal to the length could be refused by the minimum
    // check instead of running out of room.
    ASSERT_GT(full.size(), 256u);
    for (uint32_t compact = 0; compact < 2; compact++) {
        // The reference text is made with the same compact flag and mask as the direct calls
        // below, since its length sets their capacities.
        const std::string want = [&] {
            std::string t;
            translate(w, &t, 0, compact, 0x00FF);
            return t;
        }();
        const uint32_t len = uint32_t(want.size());
        // One byte for the terminating zero, then 64 guard bytes that are not part of the capacity
        // passed in.
        std::vector<char> exact(len + 1 + 64, '#');
        EXPECT_EQ(rsx_vp_decompile_impl(w.data(), uint32_t(w.size() * 4), 0, compact, 0x00FF, exact.data(), len + 1),
                  16);
        // Building the string from the bare pointer stops at the first zero, so this checks the
        // terminator as well as the text.
        EXPECT_EQ(std::string(exact.data()), want);
        EXPECT_EQ(std::string(exact.begin() + len + 1, exact.end()), std::string(64, '#'));
        // One byte less: the last piece does not fit with its terminating zero.
        std::vector<char> short_by_one(len + 64, '#');
        EXPECT_EQ(rsx_vp_decompile_impl(w.data(), uint32_t(w.size() * 4), 0, compact, 0x00FF, short_by_one.data(),
                                        len),
                  -1);
        EXPECT_EQ(std::string(short_by_one.begin() + len, short_by_one.end()), std::string(64, '#'));
        // Even after a failure the buffer holds a terminated string that ends within the capacity.
        EXPECT_LT(strlen(short_by_one.data()), size_t(len));
    }
}

TEST_F(VpTranslateTest, ABodyBeyondItsBufferFailsTheTranslation)
{
    // Conditional stores of four components to three destinations for both
    // results: nearly a kilobyte of body per instruction.
    vp_ins heavy = vp_ins()
                       .vec(VP_MAD, "xyzw")
                       .sca(VP_LIT, "xyzw")
                       .out(1, false)
                       .temp(2)
                       .stemp(3)
                       .update_cc(1)
                       .cond(VP_GE, "xyzw", 1)
                       .src(0, vp_in())
                       .src(1, vp_const())
                       .src(2, vp_temp(4));
    vp_program p;
    p.ins.assign(100, heavy);
    std::string text;
    ASSERT_EQ(translate(p.words(), &text), 100);
    // The size is measured from a translation that succeeds, so the counts below follow any change
    // in the generated text. The division rounds down.
    const size_t per_instruction = body_of(text).size() / 100;
    ASSERT_GT(per_instruction, 900u);
    // Two instructions more than the quotient pass the limit despite the rounding, and two fewer
    // stay under it. With 1000 bytes each and a buffer of 100000, for example, 102 would fail and
    // 98 would fit.
    p.ins.assign(RSX_VP_BODY_BYTES / per_instruction + 2, heavy);
    EXPECT_EQ(translate(p.words(), &text), -1);
    // A program that fits still translates afterwards.
    p.ins.assign(RSX_VP_BODY_BYTES / per_instruction - 2, heavy);
    EXPECT_EQ(translate(p.words(), &text), int32_t(p.ins.size()));
}

}  // namespace
