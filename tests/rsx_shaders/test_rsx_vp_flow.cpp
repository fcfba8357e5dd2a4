// Flow control in translated vertex programs: block leaders, the program
// counter loop, the transfer statements of branches, calls and returns, the
// branch settings, and flow beyond the leader range.
#include "tests/kit/text.h"
#include "tests/rsx_shaders/vp_translate_fixture.h"

#include <thread>

namespace {

// MOV r[t] <- v[0].
vp_ins mov_to(uint32_t t)
{
    return vp_ins().vec(VP_MOV, "xyzw").temp(t).src(0, vp_in()).input(0);
}

std::string mov_block(uint32_t t)
{
    return "    { float4 _v = (float4)((v[0]).xyzw);\n        r[" + std::to_string(t) + "].xyzw = _v.xyzw;\n    }\n";
}

TEST_F(VpTranslateTest, ABranchSplitsTheProgramIntoBlocksRunByTheProgramCounter)
{
    vp_program p;
    p.add(mov_to(0)).add(mov_to(1)).add(mov_to(2).sca(VP_BRA, "").target(5)).add(mov_to(3)).add(mov_to(4));
    p.add(mov_to(5));
    const std::string text = translate(p);
    const std::string want = "    if (_pc == 0) {\n" + mov_block(0) + mov_block(1) + mov_block(2) +
                             "    /* FLOW BRA @2 -> 5 cond=7 test=0 swz=xyzw */\n"
                             "        _pc = true ? 5 : 3;\n"
                             "    }\n"
                             "    if (_pc == 3) {\n" +
                             mov_block(3) + mov_block(4) +
                             "        _pc = 5;\n"
                             "    }\n"
                             "    if (_pc == 5) {\n" +
                             mov_block(5) +
                             "        _pc = -1;\n"
                             "    }\n";
    EXPECT_EQ(body_of(text),
              "    int _pc = 0; int _cs[8]; int _csp = 0;\n"
              "    [loop] for (int _it = 0; _it < 16384 && _pc >= 0; _it++) {\n" +
                  want + "    }\n");
    EXPECT_EQ(vp_compile_errors(text), "");
}

TEST_F(VpTranslateTest, TransferStatementsOfEachFlowOpcode)
{
    struct flow_case {
        const char* what;
        vp_ins ins;
        std::string comment, transfer;
    } cases[] = {
        {"BRA on a condition", vp_ins().sca(VP_BRA, "").target(1).cond(VP_GT, "zxyw", 1),
         "/* FLOW BRA @0 -> 1 cond=4 test=1 swz=zxyw */", "        _pc = (cc[1].z > 0.0) ? 1 : 1;\n"},
        {"BRI never taken", vp_ins().sca(VP_BRI, "").target(1).cond(VP_FL, "xyzw", 0, false),
         "/* FLOW BRI @0 -> 1 cond=0 test=0 swz=xyzw */", "        _pc = false ? 1 : 1;\n"},
        {"the test bit does not change the condition text", vp_ins().sca(VP_BRA, "").target(1).cond(VP_NE, "wxyz", 0, false),
         "/* FLOW BRA @0 -> 1 cond=5 test=0 swz=wxyz */", "        _pc = (cc[0].w != 0.0) ? 1 : 1;\n"},
        {"CAL", vp_ins().sca(VP_CAL, "").target(1),
         "/* FLOW CAL @0 -> 1 cond=7 test=0 swz=xyzw */",
         "        if (true) { _cs[_csp] = 1; _csp = min(_csp + 1, 7); _pc = 1; } else _pc = 1;\n"},
        {"CLI on a condition", vp_ins().sca(VP_CLI, "").target(1).cond(VP_LE, "yyyy", 0),
         "/* FLOW CLI @0 -> 1 cond=3 test=1 swz=yyyy */",
         "        if ((cc[0].y <= 0.0)) { _cs[_csp] = 1; _csp = min(_csp + 1, 7); _pc = 1; } else _pc = 1;\n"},
        {"RET", vp_ins().sca(VP_RET, ""),
         "/* FLOW RET @0 -> 0 cond=7 test=0 swz=xyzw */",
         "        if (true) { if (_csp > 0) { _csp--; _pc = _cs[_csp]; } else _pc = -1; } else _pc = 1;\n"},
        {"BRB with bit 0 clear, taken on 0", vp_ins().sca(VP_BRB, "").target(1).branch_bit(0, 0),
         "/* FLOW BRB @0 -> 1 cond=7 test=0 swz=xyzw */", "        _pc = 1;\n"},
        {"CLB taken on 0", vp_ins().sca(VP_CLB, "").target(1).branch_bit(3, 0),
         "/* FLOW CLB @0 -> 1 cond=7 test=0 swz=xyzw */",
         "        _cs[_csp] = 1; _csp = min(_csp + 1, 7); _pc = 1;\n"},
    };
    for (const flow_case& c : cases) {
        SCOPED_TRACE(c.what);
        vp_program p;
        p.add(c.ins).add(mov_to(1));
        const std::string text = translate(p);
        EXPECT_EQ(body_of(text), "    int _pc = 0; int _cs[8]; int _csp = 0;\n"
                                 "    [loop] for (int _it = 0; _it < 16384 && _pc >= 0; _it++) {\n"
                                 "    if (_pc == 0) {\n    " +
                                     c.comment + "\n" + c.transfer + "    }\n    if (_pc == 1) {\n" + mov_block(1) +
                                     "        _pc = -1;\n    }\n    }\n");
        EXPECT_EQ(vp_compile_errors(text), "");
    }
}

TEST_F(VpTranslateTest, BranchBitsDecideBrbAndClbWhenTranslatingAndTheBaseShiftsTargets)
{
    rsx_vp_set_branch_settings(0x100, 1u << 5);
    struct bits_case {
        vp_ins ins;
        std::string transfer;
    } cases[] = {
        {vp_ins().sca(VP_BRB, "").target(0x102).branch_bit(5, 1), "        _pc = 2;\n"},   // taken, 0x102 - base
        {vp_ins().sca(VP_BRB, "").target(0x102).branch_bit(5, 0), "        _pc = 1;\n"},   // not taken
        {vp_ins().sca(VP_BRB, "").target(2).branch_bit(4, 0), "        _pc = 2;\n"},       // below the base: kept
        {vp_ins().sca(VP_CLB, "").target(0x102).branch_bit(5, 1),
         "        _cs[_csp] = 1; _csp = min(_csp + 1, 7); _pc = 2;\n"},
        {vp_ins().sca(VP_CLB, "").target(0x102).branch_bit(6, 1), "        _pc = 1;\n"},
    };
    for (const bits_case& c : cases) {
        SCOPED_TRACE(c.transfer);
        vp_program p;
        p.add(c.ins).add(mov_to(1)).add(mov_to(2));
        const std::string text = translate(p);
        EXPECT_NE(text.find("*/\n" + c.transfer + "    }\n"), std::string::npos) << text;
        EXPECT_EQ(vp_compile_errors(text), "");
    }
}

// The settings belong to the thread that set them: a renderer setting them on
// its thread must not change what the shader workers translate at that time.
TEST_F(VpTranslateTest, BranchSettingsOfAnotherThreadDoNotReachThisThreadsTranslation)
{
    vp_program p;
    p.add(vp_ins().sca(VP_BRB, "").target(0x102).branch_bit(5, 1)).add(mov_to(1)).add(mov_to(2));
    rsx_vp_set_branch_settings(0, 0);
    std::thread([] { rsx_vp_set_branch_settings(0x100, 1u << 5); }).join();
    const std::string text = translate(p);
    // Bit 5 clear here, so the branch is not taken and its target is not rebased.
    EXPECT_NE(text.find("*/\n        _pc = 1;\n    }\n"), std::string::npos) << text;
    std::string other;
    std::thread([&] {
        rsx_vp_set_branch_settings(0x100, 1u << 5);
        other = translate(p);
        rsx_vp_set_branch_settings(0, 0);
    }).join();
    EXPECT_NE(other.find("*/\n        _pc = 2;\n    }\n"), std::string::npos) << other;
}

TEST_F(VpTranslateTest, TargetsUseTheirTenthBitAndLeadersStopAtTheLeaderRange)
{
    // `count` moves with a BRA at `at` to `target`; the text must compile.
    auto branching = [&](uint32_t count, uint32_t at, uint32_t target) {
        vp_program p;
        p.ins.assign(count, mov_to(1));
        p.ins[at].sca(VP_BRA, "").target(target);
        const std::string text = translate(p);
        EXPECT_EQ(vp_compile_errors(text), "");
        return text;
    };
    // Target 0x205 (bit 9 from D0 bit 23) lies inside the leader range and
    // starts a block; the block of 1 falls through to it.
    std::string text = branching(0x206, 0, 0x205);
    EXPECT_NE(text.find("-> 517 "), std::string::npos);
    EXPECT_EQ(kit_count_of(text, "    if (_pc == "), 3u);
    EXPECT_NE(text.find("        _pc = 517;\n    }\n    if (_pc == 517) {\n"), std::string::npos);

    // A flow instruction beyond the first 544 keeps its comment, but the
    // program has no flow control: no loop, no transfer.
    text = branching(560, 550, 3);
    EXPECT_NE(text.find("    /* FLOW BRA @550 -> 3 cond=7 test=0 swz=xyzw */\n"), std::string::npos);
    EXPECT_EQ(text.find("_pc"), std::string::npos);

    // A target beyond the range is no leader: only 0 and the instruction after the branch are.
    text = branching(4, 1, 600);
    EXPECT_EQ(kit_count_of(text, "    if (_pc == "), 2u);
    EXPECT_NE(text.find("        _pc = true ? 600 : 2;\n"), std::string::npos);
}

TEST_F(VpTranslateTest, LeadersAreOnlyMarkedUpToTheEndBit)
{
    // A branch after the end bit is not translated and marks nothing.
    vp_program p;
    p.add(mov_to(1).end()).add(vp_ins().sca(VP_BRA, "").target(0));
    std::string text;
    EXPECT_EQ(translate(p.words(), &text), 1);
    EXPECT_EQ(text.find("_pc"), std::string::npos);
    EXPECT_EQ(body_of(text), mov_block(1));
    // Without an end bit every whole instruction within the length is translated.
    vp_program open;
    open.add(mov_to(1)).add(mov_to(2));
    std::vector<uint32_t> words = open.words(false);
    words.push_back(0);   // a partial third instruction
    EXPECT_EQ(translate(words, &text), 2);
    EXPECT_EQ(body_of(text), mov_block(1) + mov_block(2));
}

}  // namespace
