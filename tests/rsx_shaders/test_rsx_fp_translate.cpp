// The fragment program translator's texts: every opcode, the operands and
// their modifiers, the stores under masks and conditions, condition codes,
// texture fetches and their wrapping, kill, flow control, constants, the
// failures, the bounded writes and the debug capture. Every text that a
// translation produces here is compiled through the graphics layer.
#include "tests/rsx_shaders/fp_translate_fixture.h"

#include "runtime/host/host_env.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The operands of the opcode tables: temporary r1, half h2 and texture coordinate 0.
const char S0[] = "(r[1]).xyzw";
// The three operands differ in register, file and swizzle, so an expression that swaps two sources
// or drops a swizzle gives a different text and fails the comparison.
const char S1[] = "(h[2]).yzwx";
const char S2[] = "(input.tc0).wzyx";

// Sets all three sources even for opcodes that take one or two. An unused source that leaked into
// the text would show up as a mismatch. Input 4 is what makes the third source read tc0.
fp_ins with_sources(fp_ins i)
{
    return i.src(0, fp_temp(1)).src(1, fp_temp(2, "yzwx", true)).src(2, fp_input("wzyx")).input(4);
}

// The block of a value stored to all of r0 under condition always.
std::string store_r0(const std::string& expr)
{
    // The cast to float4 is part of the expected text because several expressions, such as dot or
    // rsqrt of one component, are scalars. It spreads them to four components before the swizzled
    // store.
    return "    { float4 _v = (float4)(" + expr + "); r[0].xyzw = _v.xyzw; }\n";
}

// Fills up to three %s places. Surplus arguments are ignored by printf, so a format with one place
// can leave b and c at their defaults, but a fourth %s would read an argument that was not passed.
std::string fmt(const char* f, const char* a = "", const char* b = "", const char* c = "")
{
    // A result of 512 characters or more is cut short by snprintf without an error, so a longer
    // expected text needs a larger buffer.
    char out[512];
    snprintf(out, sizeof out, f, a, b, c);
    return out;
}

// One row of the opcode table: expr is the bare value, without the cast and the store that
// store_r0 puts around it.
struct op_case {
    uint32_t op;
    std::string expr;
};

// ---------------------------------------------------------------- the whole shader

TEST_F(FpTranslateTest, AMoveOfColourZeroIsTheWholeSmallestShader)
{
    fp_program p;
    p.add(fp_ins(RSX_FP_MOV).src(0, fp_input()).input(1));
    // The comparison is over the complete text, so a change to a declaration, to the prologue or
    // to spacing shows here first. In the epilogue, _o == _o is false for a NaN component, which
    // is how NaN turns into 0 while the other components pass through.
    const std::string want = std::string(
        "struct PSInput {\n"
        "    float4 position : SV_POSITION; float4 col0 : COLOR0; float4 col1 : COLOR1;\n"
        "    float4 fog : FOG;\n"
        "    float4 tc0:TEXCOORD0; float4 tc1:TEXCOORD1; float4 tc2:TEXCOORD2; float4 tc3:TEXCOORD3;\n"
        "    float4 tc4:TEXCOORD4; float4 tc5:TEXCOORD5; float4 tc6:TEXCOORD6; float4 tc7:TEXCOORD7;\n"
        "};\n"
        "Texture2D    rsx_tex[16] : register(t0);\n"
        "SamplerState rsx_samp[16] : register(s0);\n"
        "float4 main(PSInput input) : SV_TARGET {\n") +
        RSX_FP_BODY_PROLOGUE +
        "    { float4 _v = (float4)((saturate(input.col0)).xyzw); r[0].xyzw = _v.xyzw; }\n"
        "    float4 _o = r[0];\n"
        "    return (_o == _o) ? _o : (float4)0;\n"
        "}\n";
    EXPECT_EQ(translate(p), want);
}

// The words as the format numbers them, in memory order (each word big-endian
// with its two halves swapped).
std::vector<uint8_t> fp_words(std::initializer_list<uint32_t> words)
{
    // Writes each word as bits 15-8, 7-0, 31-24, 23-16. For example 0x01003E61 becomes the bytes
    // 3E 61 01 00.
    std::vector<uint8_t> b;
    for (uint32_t w : words)
        b.insert(b.end(), {uint8_t(w >> 8), uint8_t(w), uint8_t(w >> 24), uint8_t(w >> 16)});
    return b;
}

// The instruction is given as literal words and not built with fp_ins, so the result does not
// depend on the encoder and the decoder agreeing with each other.
TEST_F(FpTranslateTest, AMoveIntoR48CompilesAsTheOnlyInstruction)
{
    const std::vector<uint8_t> words = fp_words({0x01003E61, 0x001DC801, 0, 0});
    // translate_raw returns the number of translated instructions and leaves the text in buf. The
    // ASSERT stops the test on a failure, so that buf is not examined as if it held a complete
    // text.
    ASSERT_EQ(translate_raw(words, {}), 1u);
    const std::string text(buf.data());
    EXPECT_EQ(body_of(text), "    { float4 _v = (float4)((saturate(input.col0)).xyzw); r[48].xyzw = _v.xyzw; }\n");
    EXPECT_EQ(fp_compile_errors(text), "") << text;
}

// Every index the six-bit register fields can name is declared, in both files,
// as a destination and as a source.
TEST_F(FpTranslateTest, EveryRegisterTheFieldsCanNameIsDeclared)
{
    // 63 is the largest value of six bits. 47 and 48 stand on both sides of the limit that the
    // debug capture applies to its register index.
    for (const uint32_t reg : {47u, 48u, 63u}) {
        for (const bool half : {false, true}) {
            SCOPED_TRACE(std::string(half ? "h" : "r") + std::to_string(reg));
            fp_program p;
            // The first move uses the register as a destination and the second reads it back as a
            // source, so one program produces both forms of the name that are searched for below.
            p.add(fp_ins(RSX_FP_MOV).dst(reg, half).src(0, fp_input()).input(1));
            p.add(fp_ins(RSX_FP_MOV).dst(0).src(0, fp_temp(reg, "xyzw", half)));
            const std::string name = std::string(half ? "h[" : "r[") + std::to_string(reg) + "]";
            const std::string b = body(p);
            EXPECT_TRUE(contains(b, name + ".xyzw = _v.xyzw;")) << b;
            EXPECT_TRUE(contains(b, "((" + name + ").xyzw)")) << b;
        }
    }
}

TEST_F(FpTranslateTest, SaturateAndScaleApplyBeforeTheStore)
{
    // The order shows in the result: a colour of 0.75 doubled is 1.5 and is then saturated to 1.0,
    // whereas saturating before the scale would store 1.5.
    fp_program p;
    p.add(fp_ins(RSX_FP_MOV).src(0, fp_input()).input(1).sat().scale(1));
    EXPECT_EQ(body(p), "    { float4 _v = (float4)((saturate(input.col0)).xyzw) * 2.0; _v = saturate(_v); "
                       "r[0].xyzw = _v.xyzw; }\n");
}

// ---------------------------------------------------------------- opcodes

TEST_F(FpTranslateTest, EveryValueOpcodeHasItsExpression)
{
    // Scalar opcodes read only x of their operand, after its swizzle. LRP takes its weight from
    // source 0: lerp(S2, S1, S0) gives source 1 at weight 1 and source 2 at weight 0, so its
    // arguments run in reverse order. DIVSQ tests the numerator per component, so a zero numerator
    // yields 0 even when the divisor is 0, where the plain division would be NaN.
    const std::vector<op_case> cases = {
        {RSX_FP_MOV, S0},
        {RSX_FP_MUL, fmt("(%s) * (%s)", S0, S1)},
        {RSX_FP_ADD, fmt("(%s) + (%s)", S0, S1)},
        {RSX_FP_MAD, fmt("(%s) * (%s) + (%s)", S0, S1, S2)},
        {RSX_FP_DP3, fmt("dot((%s).xyz, (%s).xyz)", S0, S1)},
        {RSX_FP_DP4, fmt("dot((%s), (%s))", S0, S1)},
        {RSX_FP_MIN, fmt("min((%s), (%s))", S0, S1)},
        {RSX_FP_MAX, fmt("max((%s), (%s))", S0, S1)},
        {RSX_FP_SLT, fmt("(float4)((%s) <  (%s))", S0, S1)},
        {RSX_FP_SGE, fmt("(float4)((%s) >= (%s))", S0, S1)},
        {RSX_FP_SLE, fmt("(float4)((%s) <= (%s))", S0, S1)},
        {RSX_FP_SGT, fmt("(float4)((%s) >  (%s))", S0, S1)},
        {RSX_FP_SNE, fmt("(float4)((%s) != (%s))", S0, S1)},
        {RSX_FP_SEQ, fmt("(float4)((%s) == (%s))", S0, S1)},
        {RSX_FP_FRC, fmt("frac(%s)", S0)},
        {RSX_FP_FLR, fmt("floor(%s)", S0)},
        {RSX_FP_PK4B, fmt("asfloat(_rsx_pk4b(%s))", S0)},
        {RSX_FP_UP4B, fmt("_rsx_up4b((%s).x)", S0)},
        {RSX_FP_DDX, fmt("ddx(%s)", S0)},
        {RSX_FP_DDY, fmt("ddy(%s)", S0)},
        {RSX_FP_RCP, fmt("(1.0 / (%s).x)", S0)},
        {RSX_FP_RSQ, fmt("rsqrt(abs((%s).x))", S0)},
        {RSX_FP_EX2, fmt("exp2((%s).x)", S0)},
        {RSX_FP_LG2, fmt("log2((%s).x)", S0)},
        {RSX_FP_LRP, fmt("lerp((%s), (%s), (%s))", S2, S1, S0)},
        {RSX_FP_COS, fmt("cos((%s).x)", S0)},
        {RSX_FP_SIN, fmt("sin((%s).x)", S0)},
        {RSX_FP_PK2H, fmt("asfloat(_rsx_pk2h(%s))", S0)},
        {RSX_FP_UP2H, fmt("_rsx_up2h((%s).x)", S0)},
        {RSX_FP_POW, fmt("pow((%s).x, (%s).x)", S0, S1)},
        {RSX_FP_PK4UB, fmt("asfloat(_rsx_pk4ub(%s))", S0)},
        {RSX_FP_UP4UB, fmt("_rsx_up4ub((%s).x)", S0)},
        {RSX_FP_PK2US, fmt("asfloat(_rsx_pk2us(%s))", S0)},
        {RSX_FP_UP2US, fmt("_rsx_up2us((%s).x)", S0)},
        {RSX_FP_PKG, fmt("asfloat(_rsx_pk4ub(_rsx_lin2srgb(%s)))", S0)},
        {RSX_FP_UPG, fmt("_rsx_srgb2lin(_rsx_up4ub((%s).x))", S0)},
        {RSX_FP_DP2, fmt("dot((%s).xy, (%s).xy)", S0, S1)},
        {RSX_FP_NRM, fmt("float4(normalize((%s).xyz), 1.0)", S0)},
        {RSX_FP_DIV, fmt("(%s) / (%s).x", S0, S1)},
        {RSX_FP_DIVSQ, fmt("(abs(%s) > 0.0 ? (%s) / sqrt(abs((%s).x)) : (float4)0.0)", S0, S0, S1)},
        {RSX_FP_LIF, fmt("float4(1.0, (%s).y, (%s).y > 0.0 ? exp2((%s).w) : 0.0, 1.0)", S0, S0, S0)},
    };
    // Collects the same instructions again so that, after the single checks, they also have to
    // work side by side in one shader.
    fp_program all;
    for (const op_case& c : cases) {
        // Names the opcode in a failure message, since the cases share the same assertion lines.
        SCOPED_TRACE(rsx_fp_opcode_name(c.op));
        fp_program p;
        p.add(with_sources(fp_ins(c.op)));
        const std::uint32_t n = translate_raw(p.bytes(), {});
        // A failed translation would leave no usable text in buf, so the test ends here and does
        // not go on to compare it.
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(body_of(buf.data()), store_r0(c.expr));
        all.add(with_sources(fp_ins(c.op)));
    }
    // All of them in one shader, which also carries the pack functions.
    const std::string text = translate(all);
    // The pack functions are declared ahead of the entry point, so they are looked for in the
    // header and not in the body, where a mere call would also match the name.
    EXPECT_TRUE(contains(header_of(text), "uint _rsx_pk4ub(float4 v)"));
}

TEST_F(FpTranslateTest, PackFunctionsAreDeclaredOnlyWhenAPackOpcodeIsUsed)
{
    // ADD needs no helper, so the name must be absent from the complete text, declarations as well
    // as calls.
    fp_program p;
    p.add(with_sources(fp_ins(RSX_FP_ADD)));
    EXPECT_FALSE(contains(translate(p), "_rsx_pk4ub"));
}

TEST_F(FpTranslateTest, UnhandledOpcodesLeaveACommentAndStillCount)
{
    // 0x19 is RSX_FP_TXD, the opcode 25 of the gamma failure further down, and 0x33 is
    // RSX_FP_TEX_33. Without a gamma or expand table they end up as plain comments like the rest
    // of this list.
    const uint32_t unhandled[] = {0x07, 0x19, 0x1E, 0x20, 0x21, 0x2B, 0x2E, 0x30, 0x32, 0x33,
                                  0x34, 0x35, 0x36, 0x37, 0x3F};
    for (uint32_t op : unhandled) {
        SCOPED_TRACE(op);
        fp_program p;
        // The end flag is set explicitly because it is a bit of the instruction, and the expected
        // comment prints the instruction's words in full.
        p.add(fp_ins(op).end());
        // The words are decoded from the same bytes that are translated, so the expected
        // hexadecimal values follow the encoding and need no copy in the test.
        const rsx_fp_instr i = rsx_fp_decode(p.bytes().data());
        char want[256];
        snprintf(want, sizeof want, "    /* TODO: unhandled FP opcode 0x%02X (%s) words %08X %08X %08X %08X */\n", op,
                 rsx_fp_opcode_name(op), i.w[0], i.w[1], i.w[2], i.w[3]);
        EXPECT_EQ(body(p), want);
    }
    // 0x2B is an opcode without a name, for which the comment shows a question mark in the
    // parentheses.
    fp_program q;
    q.add(fp_ins(0x2B));
    EXPECT_TRUE(contains(body(q), "(?) words"));
}

TEST_F(FpTranslateTest, NopAndTheFencesProduceNothing)
{
    // An empty body is the exact expectation: these opcodes must not leave even the comment that
    // an unhandled opcode leaves.
    for (uint32_t op : {uint32_t(RSX_FP_NOP), uint32_t(RSX_FP_FENCT), uint32_t(RSX_FP_FENCB)}) {
        fp_program p;
        p.add(fp_ins(op));
        EXPECT_EQ(body(p), "") << op;
    }
}

// ---------------------------------------------------------------- operands

struct operand_case {
    const char* what;
    fp_ins ins;        // a MOV (or ADD for source 1) into r0
    // Holds the operand with its modifiers applied, before store_r0 adds the cast and the store.
    std::string expr;  // the value stored
};

TEST_F(FpTranslateTest, OperandsByTypeSwizzleAndModifier)
{
    // Each case starts from a copy of this instruction, so modifiers set for one case do not carry
    // over to the next.
    const fp_ins mov(RSX_FP_MOV);
    // Inputs 4 to 13 are the texture coordinates, tc number = input - 4, so input 13 is tc9. The
    // modifiers nest as absolute, then clamp, then negate: with r1.x = -3, the negated absolute
    // under clamp 4 gives 3, then 1, then -1. A type 3 operand has no constant of its own. It
    // reads the one that another operand brought into the same instruction, or zero if there is
    // none, and its swizzle is kept in both cases.
    const std::vector<operand_case> cases = {
        {"full register", fp_ins(mov).src(0, fp_temp(47, "wzyx")), "(r[47]).wzyx"},
        {"half register", fp_ins(mov).src(0, fp_temp(5, "xxyy", true)), "(h[5]).xxyy"},
        {"window position", fp_ins(mov).src(0, fp_input()).input(0), "(_rsx_wpos(input.position)).xyzw"},
        {"colour 1", fp_ins(mov).src(0, fp_input()).input(2), "(saturate(input.col1)).xyzw"},
        {"fog", fp_ins(mov).src(0, fp_input()).input(3), "(input.fog).xyzw"},
        {"tc7", fp_ins(mov).src(0, fp_input()).input(11), "(input.tc7).xyzw"},
        {"tc8", fp_ins(mov).src(0, fp_input()).input(12), "(input.tc8).xyzw"},
        {"tc9", fp_ins(mov).src(0, fp_input()).input(13), "(input.tc9).xyzw"},
        {"face", fp_ins(mov).src(0, fp_input()).input(14),
         "((input._rsx_front ? float4(1,1,1,1) : float4(-1,-1,-1,-1))).xyzw"},
        {"input 15", fp_ins(mov).src(0, fp_input()).input(15), "(float4(0,0,0,0)).xyzw"},
        {"tc0 over w", fp_ins(mov).src(0, fp_input()).input(4).div_w(),
         "((input.tc0 * _rsx_inv_w(input.position))).xyzw"},
        {"tc9 over w", fp_ins(mov).src(0, fp_input()).input(13).div_w(),
         "((input.tc9 * _rsx_inv_w(input.position))).xyzw"},
        {"colour is never divided", fp_ins(mov).src(0, fp_input()).input(1).div_w(), "(saturate(input.col0)).xyzw"},
        {"literal constant", fp_ins(mov).src(0, fp_const()).constant(1.5f, 1e-7f, -2, 0), "(float4(1.5,1e-07,-2,0)).xyzw"},
        {"type 3 without a constant", fp_ins(mov).src(0, fp_const3("yyyy")), "(float4(0,0,0,0)).yyyy"},
        {"type 3 reads the instruction's constant",
         fp_ins(RSX_FP_ADD).src(0, fp_const3()).src(1, fp_const("xxxx")).constant(3, 4, 5, 6),
         "((float4(3,4,5,6)).xyzw) + ((float4(3,4,5,6)).xxxx)"},
        {"negate", fp_ins(mov).src(0, fp_temp(1).neg()), "-((r[1]).xyzw)"},
        {"absolute source 0", fp_ins(mov).src(0, fp_temp(1)).abs(0), "abs((r[1]).xyzw)"},
        {"negated absolute", fp_ins(mov).src(0, fp_temp(1).neg()).abs(0), "-(abs((r[1]).xyzw))"},
        {"absolute source 1", fp_ins(RSX_FP_ADD).src(0, fp_temp(1)).src(1, fp_temp(2)).abs(1),
         "((r[1]).xyzw) + (abs((r[2]).xyzw))"},
        {"clamp 1", fp_ins(mov).src(0, fp_temp(1)).clamp(0, 1), "clamp((r[1]).xyzw, -65504.0, 65504.0)"},
        {"clamp 2", fp_ins(mov).src(0, fp_temp(1)).clamp(0, 2), "clamp((r[1]).xyzw, -2.0, 2.0)"},
        {"clamp 3", fp_ins(mov).src(0, fp_temp(1)).clamp(0, 3), "clamp((r[1]).xyzw, -1.0, 1.0)"},
        {"clamp 4 of a negated absolute", fp_ins(mov).src(0, fp_temp(1).neg()).abs(0).clamp(0, 4),
         "-(clamp(abs((r[1]).xyzw), 0.0, 1.0))"},
        {"clamp selector 5 clamps nothing", fp_ins(mov).src(0, fp_temp(1)).clamp(0, 5), "(r[1]).xyzw"},
        {"clamps of sources 1 and 2",
         fp_ins(RSX_FP_MAD).src(0, fp_temp(1)).src(1, fp_temp(2)).src(2, fp_temp(3)).clamp(1, 2).clamp(2, 3),
         "((r[1]).xyzw) * (clamp((r[2]).xyzw, -2.0, 2.0)) + (clamp((r[3]).xyzw, -1.0, 1.0))"},
    };
    fp_program all;
    for (const operand_case& c : cases) {
        SCOPED_TRACE(c.what);
        fp_program p;
        p.add(c.ins);
        // Each operand is translated alone first, so a mismatch points at one case. The combined
        // program below then has to declare everything that the cases need together.
        ASSERT_EQ(translate_raw(p.bytes(), {}), 1u);
        EXPECT_EQ(body_of(buf.data()), store_r0(c.expr));
        all.add(c.ins);
    }
    const std::string text = translate(all);
    const std::string header = header_of(text);
    // tc8, tc9 and the face flag are not part of the smallest shader's PSInput shown above. They
    // appear here because instructions of the combined program read them.
    EXPECT_TRUE(contains(header, "    float4 tc8:TEXCOORD8; float4 tc9:TEXCOORD9;\n"));
    EXPECT_TRUE(contains(header, "    bool _rsx_front : SV_IsFrontFace;\n"));
    EXPECT_TRUE(contains(header, "#define _rsx_inv_w(p) (1.0 / (p).w)\n"));
    // Without the constant buffer the window position is passed through as it is. The buffered
    // form, which can flip and offset it, is checked in a later test.
    EXPECT_TRUE(contains(header, "#define _rsx_wpos(p) (p)\n"));
}

TEST_F(FpTranslateTest, BufferedConstantsAreIndexedByConstantBearingInstruction)
{
    fp_program p;
    // The index counts the instructions that carry a constant and not the instructions themselves:
    // this one gets index 0, the MOV after it gets none, and the third instruction gets index 1,
    // not 2.
    p.add(fp_ins(RSX_FP_MUL).dst(1).src(0, fp_input()).src(1, fp_const()).input(1).constant(1, 2, 3, 4));
    p.add(fp_ins(RSX_FP_MOV).dst(2).src(0, fp_temp(1)));
    p.add(fp_ins(RSX_FP_MUL).src(0, fp_temp(2)).src(1, fp_const("xxxx")).constant(5, 6, 7, 8));
    fp_options o;
    o.buffered = true;
    const std::string text = translate(p, o);
    // The count is also the size of the declared array. A caller that fills the buffer has to
    // supply this many vectors, followed by fp_alpha.
    EXPECT_EQ(constants, 2u);
    EXPECT_TRUE(contains(text, "((r[2]).xyzw) * ((fp_constants[1]).xxxx)"));
    EXPECT_TRUE(contains(text, "((saturate(input.col0)).xyzw) * ((fp_constants[0]).xyzw)"));
    EXPECT_TRUE(contains(text, "cbuffer PSConstants : register(b1) {\n    float4 fp_constants[2];\n"
                               "    float4 fp_alpha;\n};\n"));
    // Literal: no count, constants printed.
    EXPECT_TRUE(contains(translate(p), "float4(5,6,7,8)"));
    // A literal translation has to report zero, and not leave the 2 of the buffered translation
    // before it standing.
    EXPECT_EQ(constants, 0u);
}

TEST_F(FpTranslateTest, ABufferedProgramWithoutConstantsDeclaresOneAndReadsWposThroughFpAlpha)
{
    fp_program p;
    p.add(fp_ins(RSX_FP_MOV).src(0, fp_input()).input(0));
    fp_options o;
    o.buffered = true;
    const std::string text = translate(p, o);
    // The reported count stays 0 although the declared array has one element. HLSL has no arrays
    // of length zero, and fp_alpha has to follow at a fixed place.
    EXPECT_EQ(constants, 0u);
    EXPECT_TRUE(contains(text, "    float4 fp_constants[1];\n"));
    // A nonzero fp_alpha.y mirrors the row and fp_alpha.z is added to both x and y. With
    // fp_alpha.y = 720 and fp_alpha.z = 0, a y of 0.5 becomes 719.5. With fp_alpha.y = 0 the row
    // is kept.
    EXPECT_TRUE(contains(text, "#define _rsx_wpos(p) float4((p).x + fp_alpha.z, (fp_alpha.y != 0.0 ? fp_alpha.y - "
                               "(p).y : (p).y) + fp_alpha.z, (p).z, (p).w)\n"));
}

TEST_F(FpTranslateTest, AConstantCutOffByTheLengthReadsZeroAndStillTakesItsIndex)
{
    fp_program p;
    p.add(fp_ins(RSX_FP_MOV).src(0, fp_const()).constant(9, 9, 9, 9));
    // Taken without the end flag, so the length is what bounds the program. The instruction and
    // its constant are 16 bytes each, and the resize below keeps just the instruction.
    std::vector<uint8_t> bytes = p.bytes(false);
    bytes.resize(16);   // the constant lies past len
    ASSERT_EQ(translate_raw(bytes, {}), 1u);
    EXPECT_EQ(body_of(buf.data()), store_r0("(float4(0,0,0,0)).xyzw"));
    // Buffered: the constants cannot be collected and the translation fails.
    fp_options o;
    o.buffered = true;
    // The same bytes give different outcomes in the two modes: a literal translation can print
    // zeros in place of the lost constant, while a buffered one has no value to hand to its
    // caller.
    EXPECT_EQ(translate_raw(bytes, o), RSX_FP_TRANSLATE_FAILED);
}

TEST_F(FpTranslateTest, NonFiniteConstantsReadAsZero)
{
    fp_program p;
    // The components are infinity, NaN, 3.1e38 and 3.0e38. 3.1e38 is still a finite float, yet it
    // reads as zero, so the cut-off lies between the last two values and below the largest float.
    p.add(fp_ins(RSX_FP_MOV).src(0, fp_const()).constant_bits(0x7F800000u, 0x7FC00000u, fp_float_bits(3.1e38f),
                                                               fp_float_bits(3.0e38f)));
    EXPECT_EQ(body(p), store_r0("(float4(0,0,0,3e+38)).xyzw"));
}

// ---------------------------------------------------------------- stores and condition codes

struct store_case {
    const char* what;
    fp_ins ins;   // with source 0 = r1.xyzw
    // The complete block including its braces, because its layout changes with the kind of store.
    std::string block;
};

TEST_F(FpTranslateTest, StoresUnderMasksConditionsAndConditionUpdates)
{
    const fp_ins mov = fp_ins(RSX_FP_MOV).src(0, fp_temp(1));
    // The opening of the blocks that run over several lines. A store without a condition or a
    // condition-code update stays on one line, which is why the first rows write out their whole
    // text.
    const std::string v = "    { float4 _v = (float4)((r[1]).xyzw);\n";
    // The condition codes are read back from the register and not from _v when there is a store.
    // Under a condition a component that was not written therefore updates its code from the old
    // register value. Without a destination there is no register to read, so _v is used. The
    // swizzle applies to the code before the mask selects: with swizzle wzyx and mask y, _p.y
    // tests cc1.z.
    const std::vector<store_case> cases = {
        {"mask xz of h3", fp_ins(mov).dst(3, true).mask("xz"),
         "    { float4 _v = (float4)((r[1]).xyzw); h[3].xz = _v.xz; }\n"},
        {"mask w", fp_ins(mov).dst(5).mask("w"), "    { float4 _v = (float4)((r[1]).xyzw); r[5].w = _v.w; }\n"},
        {"scale / 8", fp_ins(mov).scale(7), "    { float4 _v = (float4)((r[1]).xyzw) / 8.0; r[0].xyzw = _v.xyzw; }\n"},
        {"scale 4 is none", fp_ins(mov).scale(4), "    { float4 _v = (float4)((r[1]).xyzw); r[0].xyzw = _v.xyzw; }\n"},
        {"no destination, no update", fp_ins(mov).no_dest(), ""},
        {"no destination, update cc1", fp_ins(mov).no_dest().update_cc(1).mask("xy"),
         v + "      cc1.xy = _v.xy;\n    }\n"},
        {"update cc0 with the store", fp_ins(mov).dst(2).update_cc(0),
         v + "      r[2].xyzw = _v.xyzw;\n      cc0.xyzw = r[2].xyzw;\n    }\n"},
        {"never", fp_ins(mov).cond(0), v + "      /* exec_if=none: write suppressed */\n    }\n"},
        {"less than cc0", fp_ins(mov).cond(RSX_FP_EXEC_LT, "xyzw", 0),
         v + "      float4 _p = (float4)((cc0).xyzw < (float4)0.0);\n"
             "      r[0].xyzw = (_p.xyzw != 0.0) ? _v.xyzw : r[0].xyzw;\n    }\n"},
        {"equal, swizzled cc1", fp_ins(mov).dst(4, true).mask("y").cond(RSX_FP_EXEC_EQ, "wzyx", 1),
         v + "      float4 _p = (float4)((cc1).wzyx == (float4)0.0);\n"
             "      h[4].y = (_p.y != 0.0) ? _v.y : h[4].y;\n    }\n"},
        {"less or equal", fp_ins(mov).cond(RSX_FP_EXEC_LT | RSX_FP_EXEC_EQ),
         v + "      float4 _p = (float4)((cc0).xyzw <= (float4)0.0);\n"
             "      r[0].xyzw = (_p.xyzw != 0.0) ? _v.xyzw : r[0].xyzw;\n    }\n"},
        {"greater", fp_ins(mov).cond(RSX_FP_EXEC_GT, "xxxx"),
         v + "      float4 _p = (float4)((cc0).xxxx > (float4)0.0);\n"
             "      r[0].xyzw = (_p.xyzw != 0.0) ? _v.xyzw : r[0].xyzw;\n    }\n"},
        {"not equal", fp_ins(mov).cond(RSX_FP_EXEC_LT | RSX_FP_EXEC_GT),
         v + "      float4 _p = (float4)((cc0).xyzw != (float4)0.0);\n"
             "      r[0].xyzw = (_p.xyzw != 0.0) ? _v.xyzw : r[0].xyzw;\n    }\n"},
        {"greater or equal, then update cc1", fp_ins(mov).dst(6).mask("x").cond(RSX_FP_EXEC_EQ | RSX_FP_EXEC_GT).update_cc(1),
         v + "      float4 _p = (float4)((cc0).xyzw >= (float4)0.0);\n"
             "      r[6].x = (_p.x != 0.0) ? _v.x : r[6].x;\n      cc1.x = r[6].x;\n    }\n"},
    };
    fp_program all;
    for (const store_case& c : cases) {
        SCOPED_TRACE(c.what);
        fp_program p;
        p.add(c.ins);
        // The count is 1 even for the case whose block is empty, so an instruction that stores
        // nothing is still counted.
        ASSERT_EQ(translate_raw(p.bytes(), {}), 1u);
        EXPECT_EQ(body_of(buf.data()), c.block);
        all.add(c.ins);
    }
    // The blocks reuse the names _v and _p. They can follow each other in one function because
    // each block has its own braces.
    translate(all);
}

TEST_F(FpTranslateTest, KillAlwaysNeverAndByCondition)
{
    // any() makes one matching component enough to discard the pixel. Always needs no test and
    // never needs no text, so neither of these two reads a condition code.
    struct kil_case {
        uint32_t exec;
        const char* swz;
        uint32_t cc;
        std::string text;
    } cases[] = {
        {RSX_FP_EXEC_ALWAYS, "xyzw", 0, "    discard;\n"},
        {0, "xyzw", 0, ""},
        {RSX_FP_EXEC_LT, "xxxx", 0, "    if (any(cc0.xxxx < (float4)0)) discard;\n"},
        {RSX_FP_EXEC_EQ | RSX_FP_EXEC_GT, "wzyx", 1, "    if (any(cc1.wzyx >= (float4)0)) discard;\n"},
    };
    for (const kil_case& c : cases) {
        fp_program p;
        p.add(fp_ins(RSX_FP_KIL).cond(c.exec, c.swz, c.cc));
        EXPECT_EQ(body(p), c.text) << c.exec;
    }
}

// ---------------------------------------------------------------- outputs

struct output_case {
    // The columns are the control word given to the translator, the registers that the program
    // writes, the end of the text, and the declaration with which main is introduced.
    const char* what;
    uint32_t control;
    std::vector<std::pair<uint32_t, bool>> writes;   // register, half
    std::string epilogue;
    std::string entry;
};

TEST_F(FpTranslateTest, OutputFileTargetsAndDepthExport)
{
    const std::string single = "float4 main(PSInput input) : SV_TARGET {\n";
    // Control 0x40 selects file r, 0 selects h, and all ones decides by the writes: h when h0 is
    // written and r0 is not. Targets 0 to 3 are r0, r2, r3, r4 or h0, h4, h6, h8. The highest one
    // written sets the count, so writing r0 and r4 also outputs r2 and r3. Bit 0x02 adds depth
    // from r1.z, with file h as well. The all-ones value contains that bit too, but exports no
    // depth.
    const std::vector<output_case> cases = {
        {"control 0x40: r0", 0x40, {{0, false}}, "    float4 _o = r[0];\n    return (_o == _o) ? _o : (float4)0;\n}\n",
         single},
        {"control 0: file h", 0, {{0, false}, {0, true}}, "    float4 _o = h[0];\n    return (_o == _o) ? _o : (float4)0;\n}\n",
         single},
        {"automatic with only h0", 0xFFFFFFFF, {{0, true}},
         "    float4 _o = h[0];\n    return (_o == _o) ? _o : (float4)0;\n}\n", single},
        {"automatic with r0 and h0", 0xFFFFFFFF, {{0, true}, {0, false}},
         "    float4 _o = r[0];\n    return (_o == _o) ? _o : (float4)0;\n}\n", single},
        {"control 0x4E: r0, r2 and depth", 0x4E, {{0, false}, {2, false}},
         "    PSOutput _out;\n"
         "    float4 _o0 = r[0];\n    _out.t0 = (_o0 == _o0) ? _o0 : (float4)0;\n"
         "    float4 _o1 = r[2];\n    _out.t1 = (_o1 == _o1) ? _o1 : (float4)0;\n"
         "    float _d = r[1].z;\n    _out.depth = (_d == _d) ? saturate(_d) : 0.0;\n"
         "    return _out;\n}\n",
         "struct PSOutput {\n    float4 t0 : SV_TARGET0;\n    float4 t1 : SV_TARGET1;\n    float depth : SV_Depth;\n"
         "};\nPSOutput main(PSInput input) {\n"},
        {"control 0x40 with r4: four targets", 0x40, {{0, false}, {4, false}},
         "    PSOutput _out;\n"
         "    float4 _o0 = r[0];\n    _out.t0 = (_o0 == _o0) ? _o0 : (float4)0;\n"
         "    float4 _o1 = r[2];\n    _out.t1 = (_o1 == _o1) ? _o1 : (float4)0;\n"
         "    float4 _o2 = r[3];\n    _out.t2 = (_o2 == _o2) ? _o2 : (float4)0;\n"
         "    float4 _o3 = r[4];\n    _out.t3 = (_o3 == _o3) ? _o3 : (float4)0;\n"
         "    return _out;\n}\n",
         "struct PSOutput {\n    float4 t0 : SV_TARGET0;\n    float4 t1 : SV_TARGET1;\n    float4 t2 : SV_TARGET2;\n"
         "    float4 t3 : SV_TARGET3;\n};\nPSOutput main(PSInput input) {\n"},
        {"file h outputs are h0, h4, h6, h8", 0, {{6, true}},
         "    PSOutput _out;\n"
         "    float4 _o0 = h[0];\n    _out.t0 = (_o0 == _o0) ? _o0 : (float4)0;\n"
         "    float4 _o1 = h[4];\n    _out.t1 = (_o1 == _o1) ? _o1 : (float4)0;\n"
         "    float4 _o2 = h[6];\n    _out.t2 = (_o2 == _o2) ? _o2 : (float4)0;\n"
         "    return _out;\n}\n",
         "struct PSOutput {\n    float4 t0 : SV_TARGET0;\n    float4 t1 : SV_TARGET1;\n    float4 t2 : SV_TARGET2;\n"
         "};\nPSOutput main(PSInput input) {\n"},
        {"depth export alone", 0x02, {}, 
         "    PSOutput _out;\n"
         "    float4 _o0 = h[0];\n    _out.t0 = (_o0 == _o0) ? _o0 : (float4)0;\n"
         "    float _d = r[1].z;\n    _out.depth = (_d == _d) ? saturate(_d) : 0.0;\n"
         "    return _out;\n}\n",
         "struct PSOutput {\n    float4 t0 : SV_TARGET0;\n    float depth : SV_Depth;\n};\nPSOutput main(PSInput input) {\n"},
        {"automatic control never exports depth", 0xFFFFFFFF, {{2, false}},
         "    PSOutput _out;\n"
         "    float4 _o0 = r[0];\n    _out.t0 = (_o0 == _o0) ? _o0 : (float4)0;\n"
         "    float4 _o1 = r[2];\n    _out.t1 = (_o1 == _o1) ? _o1 : (float4)0;\n"
         "    return _out;\n}\n",
         "struct PSOutput {\n    float4 t0 : SV_TARGET0;\n    float4 t1 : SV_TARGET1;\n};\nPSOutput main(PSInput input) {\n"},
    };
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.what);
        fp_program p;
        for (const auto& w : c.writes)
            p.add(fp_ins(RSX_FP_MOV).dst(w.first, w.second).src(0, fp_input()).input(1));
        // Depth export alone has no writes to encode, so a NOP keeps the program from being empty
        // without marking an output.
        if (c.writes.empty())
            p.add(fp_ins(RSX_FP_NOP));
        fp_options o;
        o.control = c.control;
        const std::string text = translate(p, o);
        // Finding the epilogue is not enough: together with the size check it has to be the last
        // thing in the text, so stray code after the return would be noticed.
        const size_t at = text.find(c.epilogue);
        EXPECT_NE(at, std::string::npos) << text;
        EXPECT_EQ(at + c.epilogue.size(), text.size()) << "the epilogue ends the text";
        EXPECT_TRUE(contains(header_of(text), c.entry)) << text;
    }
}

TEST_F(FpTranslateTest, WritesMarkOutputsWhateverTheConditionButNotWithoutADestination)
{
    fp_program p;
    p.add(fp_ins(RSX_FP_MOV).src(0, fp_input()).input(1));
    p.add(fp_ins(RSX_FP_MOV).dst(3).mask("x").cond(0).src(0, fp_input()).input(1));   // never, still marks r3
    // r4 would be the fourth target. The instruction names it but only updates a condition code,
    // so the register is never written and must not become an output.
    p.add(fp_ins(RSX_FP_MOV).dst(4).no_dest().update_cc(0).src(0, fp_input()).input(1));
    const std::string text = translate(p);
    // r3 is the third target, which is t2 counted from zero.
    EXPECT_TRUE(contains(text, "_out.t2 = "));
    EXPECT_FALSE(contains(text, "_out.t3 = "));
}

// ---------------------------------------------------------------- textures

struct tex_case {
    const char* what;
    fp_ins ins;   // source 0 = tc0 (input 4), source 1 = r1
    fp_options options;
    // The sampled value before store_r0 wraps it. The unit number appears in it twice, once for
    // the texture and once for the sampler.
    std::string expr;
};

// Source 1 is set for each opcode, although only the fetches with an explicit level or a bias read
// it, as its x component.
fp_ins fetch(uint32_t op, uint32_t unit)
{
    return fp_ins(op).dst(0).tex(unit).src(0, fp_input()).input(4).src(1, fp_temp(1));
}

// Bit n of either mask stands for texture unit n: a cube mask of 0x80 makes unit 7 a cube, and a
// volume mask of 0x20 makes unit 5 a volume.
fp_options non2d(uint32_t cube, uint32_t volume)
{
    fp_options o;
    o.cube = cube;
    o.volume = volume;
    return o;
}

TEST_F(FpTranslateTest, TextureFetchesByOpcodeAndTextureKind)
{
    const char* c = "(input.tc0).xyzw";
    // One unit that is not 2D changes the names of all units from rsx_tex[3] to rsx_tex3, because
    // an HLSL array holds a single texture type. The samplers keep their array. Cubes and volumes
    // take three coordinates. TXP divides by w except for a cube, where the lookup depends only on
    // the direction and not on the length of the vector.
    const std::vector<tex_case> cases = {
        {"TEX, all 2D", fetch(RSX_FP_TEX, 3), {}, fmt("rsx_tex[3].Sample(rsx_samp[3], (%s).xy)", c)},
        {"TEX of a 2D unit beside a cube", fetch(RSX_FP_TEX, 3), non2d(1, 0), fmt("rsx_tex3.Sample(rsx_samp[3], (%s).xy)", c)},
        {"TEX of a cube", fetch(RSX_FP_TEX, 0), non2d(1, 0), fmt("rsx_tex0.Sample(rsx_samp[0], (%s).xyz)", c)},
        {"TEX of a volume", fetch(RSX_FP_TEX, 5), non2d(0, 0x20), fmt("rsx_tex5.Sample(rsx_samp[5], (%s).xyz)", c)},
        {"TXP, all 2D", fetch(RSX_FP_TXP, 15), {}, fmt("rsx_tex[15].Sample(rsx_samp[15], (%s).xy / (%s).w)", c, c)},
        {"TXP of a 2D unit beside a volume", fetch(RSX_FP_TXP, 1), non2d(0, 1),
         fmt("rsx_tex1.Sample(rsx_samp[1], (%s).xy / (%s).w)", c, c)},
        {"TXP of a cube is not divided", fetch(RSX_FP_TXP, 2), non2d(4, 0), fmt("rsx_tex2.Sample(rsx_samp[2], (%s).xyz)", c)},
        {"TXP of a volume", fetch(RSX_FP_TXP, 2), non2d(0, 4), fmt("rsx_tex2.Sample(rsx_samp[2], (%s).xyz / (%s).w)", c, c)},
        {"TXL", fetch(RSX_FP_TXL, 7), {}, fmt("rsx_tex[7].SampleLevel(rsx_samp[7], (%s).xy, ((r[1]).xyzw).x)", c)},
        {"TXB of a cube", fetch(RSX_FP_TXB, 7), non2d(0x80, 0),
         fmt("rsx_tex7.SampleBias(rsx_samp[7], (%s).xyz, ((r[1]).xyzw).x)", c)},
    };
    for (const tex_case& t : cases) {
        SCOPED_TRACE(t.what);
        fp_program p;
        p.add(t.ins);
        EXPECT_EQ(body(p, t.options), store_r0(t.expr));
    }
}

TEST_F(FpTranslateTest, TexturesAreOneArrayOrDeclaredOneByOne)
{
    fp_program p;
    p.add(fetch(RSX_FP_TEX, 0));
    EXPECT_TRUE(contains(translate(p), "Texture2D    rsx_tex[16] : register(t0);\n"));
    // Cube mask 0x2 is unit 1 and volume mask 0x4 is unit 2. The units between and after them are
    // still declared, so each register number stays equal to its unit number.
    const std::string text = translate(p, non2d(0x2, 0x4));
    EXPECT_FALSE(contains(text, "rsx_tex[16]"));
    EXPECT_TRUE(contains(text, "Texture2D   rsx_tex0 : register(t0);\nTextureCube rsx_tex1 : register(t1);\n"
                               "Texture3D   rsx_tex2 : register(t2);\nTexture2D   rsx_tex3 : register(t3);\n"));
    EXPECT_TRUE(contains(text, "Texture2D   rsx_tex15 : register(t15);\nSamplerState rsx_samp[16] : register(s0);\n"));
}

struct wrap_case {
    const char* what;
    fp_ins ins;
    // A zero entry asks for no conversion.
    uint8_t gamma3;    // gamma[3] (a table is given when nonzero or `tables`)
    uint8_t expand3;   // expand[3]
    bool tables;
    std::string expr;
};

TEST_F(FpTranslateTest, FetchedValuesAreGammaConvertedAndExpanded)
{
    const std::string s = "rsx_tex[3].Sample(rsx_samp[3], ((input.tc0).xyzw).xy)";
    // Only the low four bits of a gamma entry are components, so 0x17 is passed as 7. Components
    // that get gamma are removed from the expand entry: 0x1F without 0x3 is 0x1C, passed as 28.
    // With 0x13 just 0x10 is left, which names no component, so the expand call disappears. A bx2
    // instruction passes 15 and true, and takes precedence over gamma.
    const std::vector<wrap_case> cases = {
        {"bx2", fetch(RSX_FP_TEX, 3).bx2(), 0, 0, false, "_rsx_expand_input(" + s + ", 15u, true)"},
        {"gamma", fetch(RSX_FP_TEX, 3), 0x17, 0, true, "_rsx_gamma_input(" + s + ", 7u)"},
        {"gamma is not applied with bx2", fetch(RSX_FP_TEX, 3).bx2(), 0x7, 0, true,
         "_rsx_expand_input(" + s + ", 15u, true)"},
        {"expand", fetch(RSX_FP_TEX, 3), 0, 0x1B, true, "_rsx_expand_input(" + s + ", 27u, false)"},
        {"expand leaves the gamma components", fetch(RSX_FP_TEX, 3), 0x3, 0x1F, true,
         "_rsx_expand_input(_rsx_gamma_input(" + s + ", 3u), 28u, false)"},
        {"expand of gamma components only", fetch(RSX_FP_TEX, 3), 0x3, 0x13, true, "_rsx_gamma_input(" + s + ", 3u)"},
        {"expand table of another unit", fetch(RSX_FP_TEX, 3), 0, 0, true, s},
    };
    for (const wrap_case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t gamma[16] = {}, expand[16] = {};
        gamma[3] = c.gamma3;
        expand[3] = c.expand3;
        // Unit 4 is not fetched by any case. Its entry would give itself away in the text if the
        // table were read at the wrong unit.
        expand[4] = 0xF;
        fp_options o;
        // Without tables the options keep their defaults, so the bx2 case shows that the modifier
        // of the instruction is enough to bring in the expand function.
        if (c.tables) {
            o.gamma = gamma;
            o.expand = expand;
        }
        fp_program p;
        p.add(c.ins);
        const std::string text = translate(p, o);
        EXPECT_EQ(body_of(text), store_r0(c.expr));
        // The functions are declared for the units the scanners report, used or not.
        EXPECT_EQ(contains(header_of(text), "float4 _rsx_gamma_input("), contains(c.expr, "_rsx_gamma_input("));
        // The declaration depends on the table entry and not on the call. In the case with expand
        // 0x13 and gamma 0x3 the function is declared although the body does not call it.
        EXPECT_EQ(contains(header_of(text), "float4 _rsx_expand_input("),
                  contains(c.expr, "_rsx_expand_input(") || c.expand3 != 0);
    }
}

TEST_F(FpTranslateTest, UnsupportedFetchesFailOrAreReadUnexpanded)
{
    // A gamma conversion that cannot be applied stops the translation, whereas an expansion that
    // cannot be applied is only logged and the fetch is read as it is. Each program therefore uses
    // a unit of its own with just one of the two tables set.
    uint8_t gamma[16] = {}, expand[16] = {};
    gamma[2] = 1;
    expand[5] = 1;
    fp_options o;
    o.gamma = gamma;
    o.expand = expand;
    fp_program gamma_txd, expand_txd;
    gamma_txd.add(fetch(RSX_FP_TXD, 2));
    expand_txd.add(fetch(RSX_FP_TEX_33, 5));
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
    // Both results are kept in variables and checked after the capture has stopped, so nothing but
    // the translator runs while the error stream is redirected.
    const uint32_t failed = translate_raw(gamma_txd.bytes(), o);
    const uint32_t read = translate_raw(expand_txd.bytes(), o);
    // buf holds the text of the last translation, which is why the program expected to succeed
    // comes second.
    const std::string body = body_of(buf.data());
    const log_capture_text err = log_capture_stop(&cap);
    EXPECT_EQ(failed, RSX_FP_TRANSLATE_FAILED);
    EXPECT_EQ(read, 1u);
    EXPECT_TRUE(contains(body, "unhandled FP opcode 0x33"));
    EXPECT_EQ(err.err, "[RSX fp] gamma fetch opcode 25 unsupported on unit 2\n"
                       "[RSX fp] sign-expand fetch opcode 51 unsupported on unit 5 (read unexpanded)\n");
}

rsx_fp_shadow_desc desc(uint8_t mode, uint8_t func, uint8_t linear, uint8_t unnorm)
{
    // The braces fill the fields in their declared order, so reordering rsx_fp_shadow_desc would
    // silently change what each call here means.
    return {mode, func, linear, unnorm};
}

TEST_F(FpTranslateTest, DepthCompareUnitsSampleThroughTheirCompareFunction)
{
    rsx_fp_shadow_desc shadow[16] = {};
    // Unit 2 has the linear flag and compares with <, unit 4 samples a single point and compares
    // with <=, and unit 6 is linear with unnormalised coordinates. Units left at zero are not
    // depth-compare units.
    shadow[2] = desc(1, 1, 1, 0);
    shadow[4] = desc(1, 3, 0, 0);
    shadow[6] = desc(1, 6, 1, 1);
    fp_program p;
    p.add(fetch(RSX_FP_TEX, 2).bx2());   // never expanded
    // The projective fetch divides xyz by w, so the reference depth in z is projected together
    // with the coordinates.
    p.add(fetch(RSX_FP_TXP, 4).dst(2));
    p.add(fetch(RSX_FP_TEX, 6).dst(3));
    fp_options o;
    o.shadow = shadow;
    const std::string text = translate(p, o);
    const std::string c = "(input.tc0).xyzw";
    EXPECT_EQ(body_of(text), store_r0("_rsx_shadow2((" + c + ").xyz)") +
                                 "    { float4 _v = (float4)(_rsx_shadow4((" + c + ").xyz / (" + c +
                                 ").w)); r[2].xyzw = _v.xyzw; }\n" +
                                 "    { float4 _v = (float4)(_rsx_shadow6((" + c + ").xyz)); r[3].xyzw = _v.xyzw; }\n");
    // The four depths are compared first and the results are blended, because a blend of depths
    // would compare a value that no texel holds. The stored depth is the left operand. Along an
    // axis of 4 texels, uv 0.5 gives position 1.5, base 1 and fraction 0.5, so the samples lie at
    // 1.5/4 and 2.5/4, which are texel centres, and weigh half each.
    const std::string bilinear =
        "float _rsx_shadow_cmp2(float reference, float depth) { return (float)(depth < reference); }\n"
        "float4 _rsx_shadow2(float3 coordinate) {\n"
        "    float reference = saturate(coordinate.z);\n"
        "    uint width, height; rsx_tex[2].GetDimensions(width, height);\n"
        "    float2 size = float2(width, height);\n"
        "    float2 uv = coordinate.xy;\n"
        "    float2 position = uv * size - 0.5;\n"
        "    float2 base = floor(position); float2 fraction = position - base;\n"
        "    float d0 = rsx_tex[2].SampleLevel(rsx_samp[2], (base + float2(0.5, 0.5)) / size, 0.0).r;\n"
        "    float c0 = _rsx_shadow_cmp2(reference, d0);\n"
        "    float d1 = rsx_tex[2].SampleLevel(rsx_samp[2], (base + float2(1.5, 0.5)) / size, 0.0).r;\n"
        "    float c1 = _rsx_shadow_cmp2(reference, d1);\n"
        "    float d2 = rsx_tex[2].SampleLevel(rsx_samp[2], (base + float2(0.5, 1.5)) / size, 0.0).r;\n"
        "    float c2 = _rsx_shadow_cmp2(reference, d2);\n"
        "    float d3 = rsx_tex[2].SampleLevel(rsx_samp[2], (base + float2(1.5, 1.5)) / size, 0.0).r;\n"
        "    float c3 = _rsx_shadow_cmp2(reference, d3);\n"
        "    return (float4)lerp(lerp(c0, c1, fraction.x), lerp(c2, c3, fraction.x), fraction.y);\n}\n";
    EXPECT_TRUE(contains(text, bilinear)) << text;
    // A point lookup needs neither the texture size nor weights, so its function has no
    // GetDimensions call. The single result is spread to four components.
    const std::string point =
        "float _rsx_shadow_cmp4(float reference, float depth) { return (float)(depth <= reference); }\n"
        "float4 _rsx_shadow4(float3 coordinate) {\n"
        "    float reference = saturate(coordinate.z);\n"
        "    float2 uv = coordinate.xy;\n"
        "    float depth = rsx_tex[4].SampleLevel(rsx_samp[4], uv, 0.0).r;\n"
        "    return (float4)_rsx_shadow_cmp4(reference, depth);\n}\n";
    EXPECT_TRUE(contains(text, point)) << text;
    // Only unit 6 has unnormalised coordinates. They are divided by the texture size first, so the
    // remaining steps can work with the same 0 to 1 range as for the other units.
    EXPECT_TRUE(contains(text, "    float2 uv = coordinate.xy / size;\n"));
    EXPECT_FALSE(contains(body_of(text), "_rsx_expand_input"));
}

TEST_F(FpTranslateTest, ThePcfSwitchGivesSixteenTentWeightedComparisons)
{
    EnvGuard env{{"RSX_SHADOW_PCF", "1"}};
    rsx_fp_shadow_desc shadow[16] = {};
    // The linear flag is 0 here, so the switch in the environment gives the wider filter to a unit
    // that would otherwise take one sample.
    shadow[1] = desc(1, 4, 0, 0);
    fp_program p;
    p.add(fetch(RSX_FP_TEX, 1));
    // Bit 8 makes unit 8 a cube. Unit 1 stays 2D, but the textures are now declared one by one, so
    // this also covers the name rsx_tex1 inside the compare function.
    fp_options o = non2d(0x100, 0);
    o.shadow = shadow;
    const std::string text = translate(p, o);
    EXPECT_TRUE(contains(text, "    float2 uv = coordinate.xy;\n"
                               "    uint width, height; rsx_tex1.GetDimensions(width, height);\n"));
    // The offsets are texel centres relative to base: index 0 gives base - 0.5, the centre of the
    // texel before base. Each comparison is weighted by the product of its two axis weights, and
    // the division by 9.0 brings the sum back to a fraction.
    EXPECT_TRUE(contains(text, "            float depth = rsx_tex1.SampleLevel(rsx_samp[1], (base + float2(i - 0.5, "
                               "j - 0.5)) / size, 0.0).r;\n"
                               "            sum += wx[i] * wy[j] * _rsx_shadow_cmp1(reference, depth);\n"
                               "        }\n    }\n    return (float4)(sum / 9.0);\n}\n"));
}

TEST_F(FpTranslateTest, DepthCompareLayoutsAndFetchesTheTranslatorCannotExpressFail)
{
    struct fail_case {
        const char* what;
        rsx_fp_shadow_desc d;
        fp_ins ins;
        fp_options options;
        const char* message;
    } cases[] = {
        {"mode 2", desc(2, 3, 0, 0), fetch(RSX_FP_TEX, 1), {},
         "[RSX fp] unsupported depth comparison layout on texture unit 1\n"},
        {"linear flag 2", desc(1, 3, 2, 0), fetch(RSX_FP_TEX, 1), {},
         "[RSX fp] unsupported depth comparison layout on texture unit 1\n"},
        {"a cube unit", desc(1, 3, 0, 0), fetch(RSX_FP_TEX, 1), non2d(2, 0),
         "[RSX fp] unsupported depth comparison layout on texture unit 1\n"},
        {"TXL", desc(1, 3, 0, 0), fetch(RSX_FP_TXL, 1), {},
         "[RSX fp] unsupported depth comparison fetch on texture unit 1\n"},
        {"TXB", desc(1, 3, 0, 0), fetch(RSX_FP_TXB, 1), {},
         "[RSX fp] unsupported depth comparison fetch on texture unit 1\n"},
    };
    // The reference is not const because the descriptor table of this iteration is entered into
    // the case's options. The options keep a pointer, so the table has to live until the
    // translation is done.
    for (fail_case& c : cases) {
        SCOPED_TRACE(c.what);
        rsx_fp_shadow_desc shadow[16] = {};
        shadow[1] = c.d;
        c.options.shadow = shadow;
        fp_program p;
        p.add(c.ins);
        const log_capture_text err =
            log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(translate_raw(p.bytes(), c.options), RSX_FP_TRANSLATE_FAILED); });
        EXPECT_EQ(err.err, c.message);
    }
    // A descriptor of a unit the program does not sample is not checked.
    rsx_fp_shadow_desc shadow[16] = {};
    // This is the layout that the first case refuses, placed on unit 9. Unit 1, which the program
    // does sample, keeps a descriptor of zeros.
    shadow[9] = desc(2, 3, 0, 0);
    fp_options o;
    o.shadow = shadow;
    fp_program p;
    p.add(fetch(RSX_FP_TEX, 1));
    translate(p, o);
}

TEST_F(FpTranslateTest, EachFailureMessageIsPrintedThirtyTwoTimes)
{
    rsx_fp_shadow_desc shadow[16] = {};
    shadow[1] = desc(2, 3, 0, 0);
    fp_options o;
    o.shadow = shadow;
    fp_program p;
    p.add(fetch(RSX_FP_TEX, 1));
    const log_capture_text err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Forty failures are more than the limit of 32. The test before this one prints the same
        // message three times, so the exact count holds only if the counter starts from zero for
        // this test.
        for (int i = 0; i < 40; i++)
            translate_raw(p.bytes(), o);
    });
    size_t lines = 0;
    for (char ch : err.err)
        lines += ch == '\n';
    EXPECT_EQ(lines, 32u);
}

// ---------------------------------------------------------------- flow control

fp_ins if_(uint32_t else_off, uint32_t end_off, uint32_t exec = RSX_FP_EXEC_ALWAYS)
{
    // Both offsets are in bytes from the start of the program, 16 for each instruction or
    // constant, and not relative to the IF.
    return fp_ins().flow(RSX_FP_FLOW_IF).cond(exec, "xyzw").if_offsets(else_off, end_off);
}

fp_ins mov_to(uint32_t r)
{
    // Writes the saturated colour 0 to the chosen register, so each instruction leaves a text that
    // can be recognised by its register number.
    return fp_ins(RSX_FP_MOV).dst(r).src(0, fp_input()).input(1);
}

// The exact text that mov_to(r) produces. The two have to be changed together.
std::string mov_block(uint32_t r)
{
    return "    { float4 _v = (float4)((saturate(input.col0)).xyzw); r[" + std::to_string(r) + "].xyzw = _v.xyzw; }\n";
}

TEST_F(FpTranslateTest, IfElseOpensAndClosesAtItsOffsets)
{
    fp_program p;
    // The later call to cond replaces the swizzle and the condition register that if_ had set. A
    // branch needs a single value, so only the first letter of the swizzle counts: yxzw tests
    // cc1.y.
    p.add(if_(32, 48, RSX_FP_EXEC_GT).cond(RSX_FP_EXEC_GT, "yxzw", 1));   // 0
    p.add(mov_to(1));                                                     // 16
    p.add(mov_to(2));                                                     // 32: else
    p.add(mov_to(3));                                                     // 48: end
    EXPECT_EQ(body(p), "    if (cc1.y > 0.0) {\n" + mov_block(1) + "    } else {\n" + mov_block(2) + "    }\n" +
                           mov_block(3));
}

TEST_F(FpTranslateTest, FlowConditionsAlwaysNeverAndEachComparison)
{
    struct cond_case {
        uint32_t exec;
        std::string text;
    } cases[] = {
        {RSX_FP_EXEC_ALWAYS, "true"},
        {0, "false"},
        {RSX_FP_EXEC_LT, "cc0.z < 0.0"},
        {RSX_FP_EXEC_EQ, "cc0.z == 0.0"},
        {RSX_FP_EXEC_LT | RSX_FP_EXEC_EQ, "cc0.z <= 0.0"},
        {RSX_FP_EXEC_GT, "cc0.z > 0.0"},
        {RSX_FP_EXEC_LT | RSX_FP_EXEC_GT, "cc0.z != 0.0"},
        {RSX_FP_EXEC_EQ | RSX_FP_EXEC_GT, "cc0.z >= 0.0"},
    };
    for (const cond_case& c : cases) {
        fp_program p;
        // An else offset of 0 means that there is no else. The end at 32 leaves one move inside,
        // and the swizzle zyxw makes each comparison read z.
        p.add(if_(0, 32).cond(c.exec, "zyxw"));
        p.add(mov_to(1));
        // A condition that never holds still opens a block with false. The instructions inside it
        // are translated all the same, so the braces stay balanced.
        EXPECT_EQ(body(p), "    if (" + c.text + ") {\n" + mov_block(1) + "    }\n") << c.exec;
    }
}

TEST_F(FpTranslateTest, AnElseAtTheEndOpensNoBranchAndAnEndAtTheNextInstructionIsMalformed)
{
    fp_program p;
    // The else offset equals the end offset, so there would be no instruction in the else branch
    // and the text closes the if without one.
    p.add(if_(32, 32));
    p.add(mov_to(1));
    p.add(mov_to(2));
    EXPECT_EQ(body(p), "    if (true) {\n" + mov_block(1) + "    }\n" + mov_block(2));
    fp_program q;
    // The IF is at 0 and its end at 16, so it would enclose nothing. It is replaced by a comment,
    // and the move after it runs without a condition.
    q.add(if_(0, 16));
    q.add(mov_to(1));
    EXPECT_EQ(body(q), "    /* TODO: malformed flow-control op skipped */\n" + mov_block(1));
}

TEST_F(FpTranslateTest, ThirtyThreeNestedIfsMakeTheLastMalformed)
{
    fp_program p;
    // The 33 IFs fill the bytes 0 to 527, the first move is at 528 and the second at 34 * 16 =
    // 544, which is the shared end.
    const uint32_t end = 34 * 16;
    for (int k = 0; k < 33; k++)
        p.add(if_(0, end));
    p.add(mov_to(1));
    p.add(mov_to(2));   // at `end`: every construct closes here
    std::string want;
    // 32 constructs can be open at a time. The 33rd opens no block and so adds no closing brace,
    // which is why both loops of the expected text count to 32.
    for (int k = 0; k < 32; k++)
        want += "    if (true) {\n";
    want += "    /* TODO: malformed flow-control op skipped */\n" + mov_block(1);
    for (int k = 0; k < 32; k++)
        want += "    }\n";
    want += mov_block(2);
    EXPECT_EQ(body(p), want);
}

TEST_F(FpTranslateTest, LoopsAndRepeatsAreCountedForLoopsWithBreaks)
{
    fp_program p;
    // The arguments are first value, limit, step and end offset. A step of 0 is emitted as 1,
    // since a loop that adds 0 would not end. The end at 80 closes the loop before the instruction
    // at that offset.
    p.add(fp_ins().flow(RSX_FP_FLOW_LOOP).cond(RSX_FP_EXEC_ALWAYS).loop(2, 10, 0, 5 * 16));    // 0
    p.add(fp_ins().flow(RSX_FP_FLOW_BRK).cond(RSX_FP_EXEC_LT, "wwww"));                       // 16
    p.add(fp_ins().flow(RSX_FP_FLOW_REP).cond(RSX_FP_EXEC_EQ, "yyyy").loop(0, 255, 3, 4 * 16));   // 32
    p.add(mov_to(1));                                                                          // 48
    p.add(fp_ins().flow(RSX_FP_FLOW_BRK));                                                     // 64: outer loop body
    // The outer loop has closed at 80, so this break has nothing to leave and adds no text between
    // the closing brace and the comment of the call.
    p.add(fp_ins().flow(RSX_FP_FLOW_BRK));                                                     // 80: after both loops
    p.add(fp_ins().flow(5));                                                                   // 96: call
    // Each loop variable has a number of its own, _l0 and _l1, so that the inner loop does not
    // hide the counter of the outer one.
    EXPECT_EQ(body(p), "    if (true) [loop] for (int _l0 = 2; _l0 < 10; _l0 += 1) {\n"
                       "    if (cc0.w < 0.0) break;\n"
                       "    if (cc0.y == 0.0) [loop] for (int _l1 = 0; _l1 < 255; _l1 += 3) {\n" +
                           mov_block(1) +
                           "    }\n"
                           "    if (true) break;\n"
                           "    }\n"
                           "    /* TODO: CAL/RET flow-control op skipped */\n");
}

TEST_F(FpTranslateTest, ABreakOutsideAnyLoopProducesNoText)
{
    fp_program p;
    // A break statement outside a loop is an error in HLSL, so the instruction has to vanish for
    // the shader to compile.
    p.add(fp_ins().flow(RSX_FP_FLOW_BRK));
    p.add(mov_to(1));
    EXPECT_EQ(body(p), mov_block(1));
}

TEST_F(FpTranslateTest, ConstructsStillOpenAtTheEndAreClosed)
{
    fp_program p;
    // Both end offsets lie far beyond the three instructions, so neither block is closed on the
    // way. The closing braces have to be added after the last instruction for the text to be
    // valid.
    p.add(if_(0, 0x1000));
    p.add(fp_ins().flow(RSX_FP_FLOW_LOOP).loop(0, 4, 1, 0x2000));
    p.add(mov_to(1));
    EXPECT_EQ(body(p), "    if (true) {\n    if (true) [loop] for (int _l0 = 0; _l0 < 4; _l0 += 1) {\n" + mov_block(1) +
                           "    }\n    }\n");
}

TEST_F(FpTranslateTest, AFlowInstructionWithAConstantOperandSkipsTheConstant)
{
    fp_program p;
    // The constant occupies 16 bytes and counts in the offsets, so the end at 48 is the second
    // move. Read as an instruction, the constant would appear in the text and the branch would not
    // close where it should.
    p.add(if_(0, 48).src(0, fp_const()).constant(1, 2, 3, 4));   // 0, constant at 16
    p.add(mov_to(1));                                             // 32
    p.add(fp_ins(RSX_FP_MOV).dst(2).src(0, fp_const()).constant(5, 6, 7, 8));   // 48
    fp_options o;
    o.buffered = true;
    EXPECT_EQ(body(p, o), "    if (true) {\n" + mov_block(1) + "    }\n" +
                              "    { float4 _v = (float4)((fp_constants[1]).xyzw); r[2].xyzw = _v.xyzw; }\n");
    // The constant of the flow instruction takes index 0 although nothing reads it, so the MOV
    // gets index 1. Skipping it in one place and not in the other would shift each later constant
    // by one.
    EXPECT_EQ(constants, 2u);
}

// ---------------------------------------------------------------- lengths, failures and bounds

TEST_F(FpTranslateTest, AProgramWithoutAnEndIsTranslatedUpToItsLength)
{
    fp_program p;
    p.add(mov_to(1));
    p.add(mov_to(2));
    std::vector<uint8_t> bytes = p.bytes(false);
    // The extra 8 bytes are half an instruction. The count stays at 2 and reading stops before
    // them.
    bytes.resize(bytes.size() + 8);   // a partial instruction is not read
    ASSERT_EQ(translate_raw(bytes, {}), 2u);
    EXPECT_EQ(body_of(buf.data()), mov_block(1) + mov_block(2));
    // The end flag stops the translation before later instructions.
    fp_program q;
    q.add(mov_to(1).end());
    q.add(mov_to(2));
    EXPECT_EQ(translate_raw(q.bytes(false), {}), 1u);
}

TEST_F(FpTranslateTest, NullPointersAndZeroCapacityFail)
{
    fp_program p;
    p.add(mov_to(1));
    const std::vector<uint8_t> bytes = p.bytes();
    // Each of these calls spoils one argument of the last call, which succeeds. The failures
    // therefore come from that argument and not from the program or the control word.
    EXPECT_EQ(rsx_fp_decompile(nullptr, 16, 0x40, buf.data(), 4096), RSX_FP_TRANSLATE_FAILED);
    EXPECT_EQ(rsx_fp_decompile(bytes.data(), 16, 0x40, nullptr, 4096), RSX_FP_TRANSLATE_FAILED);
    EXPECT_EQ(rsx_fp_decompile(bytes.data(), 16, 0x40, buf.data(), 0), RSX_FP_TRANSLATE_FAILED);
    EXPECT_EQ(rsx_fp_decompile(bytes.data(), 16, 0x40, buf.data(), 4096), 1u);
}

// Every capacity from the prologue's up to the whole text: a text that does not
// fit fails, and nothing is written at or beyond the capacity.
TEST_F(FpTranslateTest, ATextThatDoesNotFitFailsAndNothingIsWrittenPastTheCapacity)
{
    fp_program p;
    for (uint32_t k = 0; k < 6; k++)
        p.add(fetch(RSX_FP_TEX, k).dst(k).bx2());
    // The IF does not end within the program, so its closing brace is added late. The bounds then
    // also cover text that is written after the last instruction.
    p.add(if_(0, 0x1000));
    const std::string whole = translate(p);
    // The terminating zero needs a byte of its own, so a capacity equal to the length of the text
    // is still too small.
    const uint32_t need = uint32_t(whole.size()) + 1;
    // need - 1 and need are the two sides of the limit: the first has room for the characters but
    // not for the terminating zero and must fail, the second must give the whole text.
    for (uint32_t cap : {1u, 171u, 172u, 400u, need / 2, need - 2, need - 1, need}) {
        SCOPED_TRACE(cap);
        // The marker is restored before each translation, because a text left by an earlier
        // capacity would hide a write past the current one.
        std::fill(buf.begin(), buf.end(), '#');
        const uint32_t n = translate_raw(p.bytes(), {}, cap);
        if (cap >= need) {
            // Six fetches and the IF make seven instructions.
            EXPECT_EQ(n, 7u);
            EXPECT_EQ(std::string(buf.data()), whole);
        } else {
            EXPECT_EQ(n, RSX_FP_TRANSLATE_FAILED);
        }
        // Checked after failures as well, since a text that does not fit is the case in which a
        // write past the end would be expected.
        for (size_t k = cap; k < buf.size(); k++)
            ASSERT_EQ(buf[k], '#') << "byte " << k << " written";
    }
}

TEST_F(FpTranslateTest, TheWrappersPassTheirOptions)
{
    fp_program p;
    // Source 1 is replaced by a constant that TEX does not use. It still belongs to the
    // instruction, so the buffered calls have one constant to count.
    p.add(fetch(RSX_FP_TEX, 0).src(1, fp_const()).constant(1, 1, 1, 1));
    const std::vector<uint8_t> bytes = p.bytes();
    const uint32_t len = uint32_t(bytes.size());
    // Starts at a value that the program cannot produce, so the check below shows that the
    // function wrote the count.
    uint32_t n = 7;
    ASSERT_EQ(rsx_fp_decompile_buffered_ex(bytes.data(), len, 0x40, 1, buf.data(), RSX_FP_TEXT_BYTES, &n), 1u);
    EXPECT_EQ(n, 1u);
    EXPECT_TRUE(contains(buf.data(), "TextureCube rsx_tex0"));
    EXPECT_TRUE(contains(buf.data(), "fp_constants[1]"));
    rsx_fp_shadow_desc shadow[16] = {};
    shadow[0] = desc(1, 2, 0, 0);
    // The cube mask is 0 this time, because a depth-compare unit that is also a cube is refused.
    ASSERT_EQ(rsx_fp_decompile_buffered_shadow_ex(bytes.data(), len, 0x40, 0, shadow, buf.data(), RSX_FP_TEXT_BYTES,
                                                  &n),
              1u);
    EXPECT_TRUE(contains(buf.data(), "_rsx_shadow0("));
    ASSERT_EQ(rsx_fp_decompile(bytes.data(), len, 0x40, buf.data(), RSX_FP_TEXT_BYTES), 1u);
    EXPECT_FALSE(contains(buf.data(), "cbuffer"));
}

// ---------------------------------------------------------------- debug capture

struct FpDebugTest : FpTranslateTest {
    // Three moves with a NOP after the first. The NOP leaves no text, so a capture just before it
    // and one just after it look the same.
    fp_program program()
    {
        fp_program p;
        p.add(mov_to(1));
        p.add(fp_ins(RSX_FP_NOP));
        p.add(mov_to(2));
        p.add(mov_to(3));
        return p;
    }
    std::string hash_of(const fp_program& p)
    {
        const std::vector<uint8_t> b = p.bytes();
        char h[32];
        // Lower-case hexadecimal without a prefix or leading zeros, which is the form in which
        // RSX_FP_DEBUG names the program.
        snprintf(h, sizeof h, "%llx",
                 static_cast<unsigned long long>(rsx_fp_structural_hash(b.data(), uint32_t(b.size()), RSX_FP_DEBUG_SEED)));
        return h;
    }
};

TEST_F(FpDebugTest, TheNamedRegisterIsCapturedBeforeTheNthValueAndOutput)
{
    const fp_program p = program();
    // The setting reads hash, position and register. The position counts from zero and the capture
    // goes in front of that instruction, so 1 places it after the store to r1.
    EnvGuard env{{"RSX_FP_DEBUG", (hash_of(p) + ":1:r1.xyzw").c_str()}};
    std::string text;
    const log_capture_text err = log_capture_run(LOG_CAPTURE_ERR, [&] { text = translate(p); });
    // The captured value is written to both r[0] and h[0] at the end, so it becomes the colour
    // whichever file the output is taken from. Its w is set to 1.0, which keeps it visible
    // regardless of the captured alpha.
    EXPECT_EQ(body_of(text), "    float4 _rsx_dbg = (float4)0;\n" + mov_block(1) +
                                 "    _rsx_dbg = (float4)((r[1]).xyzw);\n" + mov_block(2) + mov_block(3) +
                                 "    { float4 _d = _rsx_dbg; _d.w = 1.0; r[0] = _d; h[0] = _d; }\n");
    char want[128];
    // The report pads the hash to 16 digits while the setting does not, so the text is parsed and
    // printed again and the two strings are not compared directly.
    snprintf(want, sizeof want, "[RSX fp] RSX_FP_DEBUG %016llx: r1.xyzw after instruction 1\n",
             std::strtoull(hash_of(p).c_str(), nullptr, 16));
    EXPECT_EQ(err.err, want);
}

TEST_F(FpDebugTest, ACaptureBeyondTheProgramIsReportedAndAnIndexAbove47ReadsZero)
{
    const fp_program p = program();
    // Position 9 lies beyond the four instructions. The capture variable keeps its initial zero,
    // and the report has to say that the position was not reached.
    EnvGuard env{{"RSX_FP_DEBUG", (hash_of(p) + ":9:h60").c_str()}};
    std::string text;
    const log_capture_text err = log_capture_run(LOG_CAPTURE_ERR, [&] { text = translate(p); });
    EXPECT_FALSE(contains(text, "_rsx_dbg = (float4)(("));
    EXPECT_TRUE(contains(err.err, ": h60 after instruction 9 not reached (program is shorter)\n"));
    // The inner guard replaces the setting for the rest of the test. The two are undone in reverse
    // order, so the value from before the test comes back last.
    EnvGuard env0{{"RSX_FP_DEBUG", (hash_of(p) + ":0:h60").c_str()}};
    EXPECT_TRUE(contains(log_capture_run(LOG_CAPTURE_ERR, [&] { text = translate(p); }).err, "after instruction 0\n"));
    // Position 0 captures before the first instruction. The index 60 falls back to register 0 of
    // the same file, and a setting without a swizzle adds none to the expression. The report still
    // shows h60 as it was typed.
    EXPECT_TRUE(contains(body_of(text), "    float4 _rsx_dbg = (float4)0;\n    _rsx_dbg = (float4)((h[0]));\n"));
}

TEST_F(FpDebugTest, OtherProgramsAndIncompleteSettingsCaptureNothing)
{
    const fp_program p = program();
    const std::string h = hash_of(p);
    // The values are, in order, a hash that does not match, a missing register, an unknown
    // register file and the hash alone. None of them may change the text or print a message.
    for (const std::string& v : {std::string("123:1:r1"), h + ":1", h + ":1:x1", h}) {
        EnvGuard env{{"RSX_FP_DEBUG", v.c_str()}};
        std::string text;
        const log_capture_text err = log_capture_run(LOG_CAPTURE_ERR, [&] { text = translate(p); });
        EXPECT_FALSE(contains(text, "_rsx_dbg")) << v;
        EXPECT_EQ(err.err, "") << v;
    }
}

TEST_F(FpDebugTest, TheReportIsPrintedEightTimes)
{
    const fp_program p = program();
    EnvGuard env{{"RSX_FP_DEBUG", (hash_of(p) + ":1:r1").c_str()}};
    const std::vector<uint8_t> bytes = p.bytes();
    const log_capture_text err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Twelve translations exceed the limit of eight reports. The exact count relies on the
        // counter starting from zero here, as earlier tests print reports too.
        for (int i = 0; i < 12; i++)
            translate_raw(bytes, {});
    });
    size_t lines = 0;
    for (char ch : err.err)
        lines += ch == '\n';
    EXPECT_EQ(lines, 8u);
    // buf holds the twelfth text, so the capture itself goes on after the reports have stopped.
    EXPECT_TRUE(contains(buf.data(), "_rsx_dbg = (float4)((r[1]));"));
}

// A flow instruction with a constant operand type carries a constant that the
// translator steps over; so does the walk that finds the sampled units, or the
// depth-compare function of the fetch after it would be missing.
TEST_F(FpTranslateTest, TheSampledUnitsFollowTheTranslatorPastAFlowInstructionsConstant)
{
    fp_program p;
    // The constant reads as an instruction with a constant operand of its own.
    p.add(fp_ins().flow(RSX_FP_FLOW_IF).src(0, fp_const()).if_offsets(0x30, 0x30).constant_bits(0, 2, 0, 0));
    // The fetch is at 32, after the flow instruction and its constant, and the branch ends at 0x30
    // right behind it. A walk that took the constant for an instruction would skip 16 more bytes
    // as that instruction's constant, pass over this fetch and miss unit 5.
    p.add(fetch(RSX_FP_TEX, 5));
    rsx_fp_shadow_desc shadow[16] = {};
    shadow[5] = desc(1, 1, 0, 0);
    fp_options o;
    o.buffered = true;
    o.shadow = shadow;
    const std::string text = translate(p, o);
    // The declaration comes from the walk over the sampled units and the call from the translation
    // itself. Both are checked, because a call without its declaration would not compile.
    EXPECT_TRUE(contains(text, "float4 _rsx_shadow5(float3 coordinate)"));
    EXPECT_TRUE(contains(text, "_rsx_shadow5(("));
}

} // namespace
