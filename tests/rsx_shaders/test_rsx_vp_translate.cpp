// The vertex program translator's texts: every opcode, the operands, the
// stores under masks and conditions, and the whole shader of the smallest
// program. Every text built here must compile through the graphics layer.
#include "tests/rsx_shaders/vp_translate_fixture.h"

namespace {

// The operands of the opcode tables: input 3, temporary 2 and constant 5.
const char S0[] = "(v[3]).xyzw";
// The swizzle differs from the one on the input and from the one on the constant, so an expected
// text shows which source slot an opcode reads.
const char S1[] = "(r[2]).yzwx";
const char S2[] = "(vp_c[5]).wzyx";

// Fills all three source slots whether or not the opcode reads them. ADD, for example, must pair
// source 0 with source 2, and a translator that took source 1 would print r[2] instead of vp_c[5].
// The indices 3 and 5 belong to the instruction rather than to the operands, so they are set once
// here.
vp_ins with_sources(vp_ins i)
{
    return i.src(0, vp_in()).src(1, vp_temp(2, "yzwx")).src(2, vp_const("wzyx")).input(3).constant(5);
}

// Builds the text expected for one result. The braces give each result its own _v, so an
// instruction with a vector and a scalar result can declare the name twice. The cast spreads a
// one-component expression, such as a dot product, over four components.
std::string block(const std::string& expr, const std::string& stores)
{
    return "    { float4 _v = (float4)(" + expr + ");\n" + stores + "    }\n";
}

// A full mask is expected as one four-component store, not as four separate ones.
const char STORE_O1[] = "        o[1].xyzw = _v.xyzw;\n";

struct op_case {
    uint32_t op;
    // The text inside the float4 cast, without the stores. Rows that join strings at run time need
    // std::string here.
    std::string expr;
};

TEST_F(VpTranslateTest, TheSmallestProgramIsOneBlockWithoutAProgramCounterLoop)
{
    // One instruction without a branch: its block must stand directly in main, with no dispatch
    // code around it.
    vp_program p;
    p.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0));
    const std::string text = translate(p);
    const std::string want = R"(struct VSInput {
    float4 a0:ATTR0;  float4 a1:ATTR1;  float4 a2:ATTR2;  float4 a3:ATTR3;
    float4 a4:ATTR4;  float4 a5:ATTR5;  float4 a6:ATTR6;  float4 a7:ATTR7;
    float4 a8:ATTR8;  float4 a9:ATTR9;  float4 a10:ATTR10; float4 a11:ATTR11;
    float4 a12:ATTR12; float4 a13:ATTR13; float4 a14:ATTR14; float4 a15:ATTR15;
};
struct VSOutput {
    float4 pos:SV_Position; float4 col0:COLOR0; float4 col1:COLOR1;
    float4 fog:FOG;
    float4 t0:TEXCOORD0; float4 t1:TEXCOORD1; float4 t2:TEXCOORD2; float4 t3:TEXCOORD3;
    float4 t4:TEXCOORD4; float4 t5:TEXCOORD5; float4 t6:TEXCOORD6; float4 t7:TEXCOORD7;
    float4 t8:TEXCOORD8; float4 t9:TEXCOORD9;
};
cbuffer VPConst : register(b0) {
    float4 vp_c[512];
    float4 vp_posscale;
    float4 vp_posoffset;
};
float vp_mul1(float a, float b) { return (a == 0.0 || b == 0.0) ? 0.0 : a * b; }
float4 vp_mul(float4 a, float4 b) { return float4(vp_mul1(a.x, b.x), vp_mul1(a.y, b.y), vp_mul1(a.z, b.z), vp_mul1(a.w, b.w)); }
float vp_dot3(float4 a, float4 b) { float4 m = vp_mul(a, b); return m.x + m.y + m.z; }
float vp_dot4(float4 a, float4 b) { float4 m = vp_mul(a, b); return m.x + m.y + m.z + m.w; }
VSOutput main(VSInput input) {
    float4 v[16];
    v[0]=input.a0;  v[1]=input.a1;  v[2]=input.a2;  v[3]=input.a3;
    v[4]=input.a4;  v[5]=input.a5;  v[6]=input.a6;  v[7]=input.a7;
    v[8]=input.a8;  v[9]=input.a9;  v[10]=input.a10; v[11]=input.a11;
    v[12]=input.a12; v[13]=input.a13; v[14]=input.a14; v[15]=input.a15;
    float4 r[32]; float4 o[16];
    [unroll] for (int _i=0;_i<32;_i++) r[_i]=(float4)0;
    [unroll] for (int _j=0;_j<16;_j++) o[_j]=float4(0,0,0,1);
    int4 a0 = (int4)0; int4 a1 = (int4)0;
    float4 cc[2]; cc[0] = (float4)0; cc[1] = (float4)0;
    { float4 _v = (float4)((v[0]).xyzw);
        o[0].xyzw = _v.xyzw;
    }
    VSOutput Out;
    float4 _p = o[0];
    Out.pos = float4(_p.xyz * vp_posscale.xyz + _p.w * vp_posoffset.xyz, _p.w);
    Out.col0 = o[1]; Out.col1 = o[2]; Out.fog = o[5].xxxx;
    Out.t0=o[7];  Out.t1=o[8];  Out.t2=o[9];  Out.t3=o[10];
    Out.t4=o[11]; Out.t5=o[12]; Out.t6=o[13]; Out.t7=o[14];
    Out.t8=o[15]; Out.t9=o[6];
    return Out;
}
)";
    // The comparison is exact to the last space, so a change to the translator's fixed text has to
    // be repeated in the literal above. The tests below compare mostly the part that body_of()
    // cuts out, which leaves this one to cover the declarations, the initial register values and
    // the output mapping.
    EXPECT_EQ(text, want);
    EXPECT_EQ(vp_compile_errors(text), "");
    // The length is in bytes: one instruction is four 32-bit words, hence 16. The return value is
    // the number of instructions translated.
    EXPECT_EQ(rsx_vp_decompile(p.words().data(), 16, buf.data(), VP_TEST_TEXT_BYTES), 1);
}

TEST_F(VpTranslateTest, EveryVectorOpcodeBuildsItsExpressionAndCompiles)
{
    // An operand standing alone, as in MOV or FRC, appears as it is, while one inside a larger
    // expression gets another pair of parentheses. DPH reads w from source 1 alone, and MAD takes
    // its addend from source 2.
    const op_case cases[] = {
        {VP_MOV, S0},
        {VP_MUL, "vp_mul(((v[3]).xyzw),((r[2]).yzwx))"},
        {VP_ADD, "((v[3]).xyzw)+((vp_c[5]).wzyx)"},
        {VP_MAD, "vp_mul(((v[3]).xyzw),((r[2]).yzwx))+((vp_c[5]).wzyx)"},
        {VP_DP3, "vp_dot3(((v[3]).xyzw),((r[2]).yzwx))"},
        {VP_DPH, "(vp_dot3(((v[3]).xyzw),((r[2]).yzwx))+((r[2]).yzwx).w)"},
        {VP_DP4, "vp_dot4(((v[3]).xyzw),((r[2]).yzwx))"},
        {VP_DST, "float4(1,((v[3]).xyzw).y*((r[2]).yzwx).y,((v[3]).xyzw).z,((r[2]).yzwx).w)"},
        {VP_MIN, "min(((v[3]).xyzw),((r[2]).yzwx))"},
        {VP_MAX, "max(((v[3]).xyzw),((r[2]).yzwx))"},
        {VP_SLT, "(float4)(((v[3]).xyzw)<((r[2]).yzwx))"},
        {VP_SGE, "(float4)(((v[3]).xyzw)>=((r[2]).yzwx))"},
        {VP_FRC, "frac((v[3]).xyzw)"},
        {VP_FLR, "floor((v[3]).xyzw)"},
        {VP_SEQ, "(float4)(((v[3]).xyzw)==((r[2]).yzwx))"},
        {VP_SFL, "(float4)0"},
        {VP_SGT, "(float4)(((v[3]).xyzw)>((r[2]).yzwx))"},
        {VP_SLE, "(float4)(((v[3]).xyzw)<=((r[2]).yzwx))"},
        {VP_SNE, "(float4)(((v[3]).xyzw)!=((r[2]).yzwx))"},
        {VP_STR, "float4(1,1,1,1)"},
        {VP_SSG, "sign((v[3]).xyzw)"},
        {VP_TXL, "float4(0,0,0,0)"},   // no vertex texture units
    };
    for (const op_case& c : cases) {
        // The failing row is reported by opcode name, since the loop would otherwise give the same
        // place for each row.
        SCOPED_TRACE(rsx_vp_vec_name(c.op));
        vp_program p;
        // The destination and the mask stay fixed, so the store text is the same for each row and
        // a mismatch points at the expression.
        p.add(with_sources(vp_ins().vec(c.op, "xyzw").out(1)));
        const std::string text = translate(p);
        EXPECT_EQ(body_of(text), block(c.expr, STORE_O1));
        EXPECT_EQ(vp_compile_errors(text), "");
    }
}

TEST_F(VpTranslateTest, EveryScalarOpcodeBuildsItsExpressionFromSourceTwoAndCompiles)
{
    // A std::string copy, because two character arrays cannot be joined with +.
    const std::string s = S2;
    // The lower bounds keep the functions finite at zero: RSQ of 0 becomes rsqrt(1e-10), which is
    // 100000, and LOG of 0 about -33.2. LIT reads x, y and w: with x = 1, y = 0.5 and w = 2 its
    // third component is exp2(2 * log2(0.5)) = 0.25, and with x = 0 it is 0.
    const op_case cases[] = {
        {VP_SMOV, S2},
        {VP_RCP, "(1.0/(" + s + ").x)"},
        {VP_RCC, "clamp(1.0/(" + s + ").x, 5.42101e-20, 1.884467e19)"},
        {VP_RSQ, "rsqrt(max(abs((" + s + ").x), 1e-10))"},
        {VP_EXP, "exp2((" + s + ").x)"},
        {VP_LOG, "log2(max(abs((" + s + ").x), 1e-10))"},
        {VP_LIT, "float4(1.0, max((" + s + ").x, 0.0), ((" + s + ").x > 0.0) ? exp2(clamp((" + s +
                     ").w, -127.996, 127.996) * log2(max((" + s + ").y, 1e-10))) : 0.0, 1.0)"},
        {VP_LG2, "log2(max(abs((" + s + ").x), 1e-10))"},
        {VP_EX2, "exp2((" + s + ").x)"},
        {VP_SIN, "sin((" + s + ").x)"},
        {VP_COS, "cos((" + s + ").x)"},
    };
    for (const op_case& c : cases) {
        SCOPED_TRACE(rsx_vp_sca_name(c.op));
        vp_program p;
        // The false hands the output register to the scalar result; without it the register would
        // belong to the vector result, which is not set here.
        p.add(with_sources(vp_ins().sca(c.op, "xyzw").out(1, false)));
        const std::string text = translate(p);
        EXPECT_EQ(body_of(text), block(c.expr, STORE_O1));
        EXPECT_EQ(vp_compile_errors(text), "");
    }
}

TEST_F(VpTranslateTest, OpcodesWithoutATranslationLeaveCommentsAndStillCompile)
{
    // The comment replaces the whole block, the store to o[1] included, so the output keeps the
    // (0,0,0,1) it was given at the start of main.
    for (uint32_t op : {23u, 24u, 26u, 31u}) {
        vp_program p;
        p.add(with_sources(vp_ins().vec(op, "xyzw").out(1)));
        const std::string text = translate(p);
        EXPECT_EQ(body_of(text), "    /* TODO: unhandled VP vec op */\n") << op;
        EXPECT_EQ(vp_compile_errors(text), "");
    }
    // The casts give the list a single element type, which the range-based for needs to deduce it.
    // The x mask asks for a store, and the expected text shows that none is made.
    for (uint32_t op : {uint32_t(VP_PSH), uint32_t(VP_POP), 21u, 31u}) {
        vp_program p;
        p.add(with_sources(vp_ins().sca(op, "x").out(1, false)));
        const std::string text = translate(p);
        EXPECT_EQ(body_of(text), "    /* TODO: VP flow-control op skipped */\n") << op;
        EXPECT_EQ(vp_compile_errors(text), "");
    }
    // No mask or opcode 0: nothing at all.
    vp_program p;
    // Both instructions name output 1, so a half that was wrongly translated would show up as a
    // store. The first pairs live opcodes with no mask, the second full masks with no operation.
    p.add(with_sources(vp_ins().vec(VP_MOV, "").sca(VP_RCP, "").out(1)));
    p.add(with_sources(vp_ins().vec(VP_VNOP, "xyzw").sca(VP_SNOP, "xyzw").out(1)));
    EXPECT_EQ(body_of(translate(p)), "");
}

TEST_F(VpTranslateTest, OperandsCarrySwizzleNegateAbsoluteValueAndTheirRegister)
{
    // Negation is printed outside abs in whichever order the builder calls come, so neg().abs()
    // gives -abs(...). The swizzle follows the modified register.
    struct operand_case {
        vp_src src;
        // Goes into the instruction's constant field, not into the operand. A fixed index is
        // reduced while translating, so 600 prints as 88.
        uint32_t const_index;
        // With a relative index the reduction has to wait for the address register and is done in
        // the shader. The sum is unsigned, so a negative address wraps as well: 7 + (-8) masked
        // with 511 is 511.
        bool relative;
        std::string text;
    } cases[] = {
        {vp_in("xxxx"), 0, false, "(v[3]).xxxx"},
        {vp_in("wzyx").neg(), 0, false, "-(v[3]).wzyx"},
        {vp_in().abs(), 0, false, "abs(v[3]).xyzw"},
        {vp_in("yyzz").neg().abs(), 0, false, "-abs(v[3]).yyzz"},
        {vp_temp(40, "zwxy"), 0, false, "(r[8]).zwxy"},   // only the low 5 bits of the index
        {vp_src{1u | 7u << 2 | vp_swizzle_bits("xyzw")}, 0, false, "(r[7]).xyzw"},   // type 1 is a temporary too
        {vp_const(), 600, false, "(vp_c[88]).xyzw"},   // 600 & 511
        {vp_const("xxyy"), 600, true, "(vp_c[(600u + a1.z) & 511u]).xxyy"},
        {vp_const().neg().abs(), 7, true, "-abs(vp_c[(7u + a1.z) & 511u]).xyzw"},
    };
    for (const operand_case& c : cases) {
        SCOPED_TRACE(c.text);
        vp_ins i = vp_ins().vec(VP_MOV, "xyzw").out(1).src(0, c.src).input(3).constant(c.const_index);
        // The arguments pick address register 1 and component 2, which is printed as a1.z.
        if (c.relative)
            i.relative(1, 2);
        vp_program p;
        p.add(i);
        const std::string text = translate(p);
        EXPECT_EQ(body_of(text), block(c.text, STORE_O1));
        EXPECT_EQ(vp_compile_errors(text), "");
    }
    // Sources 1 and 2 have their own absolute-value and negate bits.
    vp_program p;
    // MAD reads all three sources, so one instruction can show that the modifiers stay apart:
    // source 0 has none, source 1 has abs and source 2 has both. A bit taken from the wrong source
    // would change a neighbour's text.
    p.add(vp_ins()
              .vec(VP_MAD, "xyzw")
              .out(1)
              .src(0, vp_in())
              .src(1, vp_temp(2).abs())
              .src(2, vp_const("xyzw").neg().abs())
              .input(3)
              .constant(5));
    const std::string text = translate(p);
    EXPECT_EQ(body_of(text), block("vp_mul(((v[3]).xyzw),(abs(r[2]).xyzw))+(-abs(vp_c[5]).xyzw)", STORE_O1));
    EXPECT_EQ(vp_compile_errors(text), "");
}

TEST_F(VpTranslateTest, ResultsGoToTheirDestinationsUnderTheWriteMasks)
{
    // Register numbers wrap to the size of their array: temporary 40 is 40 & 31 = 8 and output 17
    // is 17 & 15 = 1. Output 31 has to be recognised before that wrap, or it would land on o[15].
    // Saturation changes _v ahead of the stores, so what is stored is already clamped.
    struct dest_case {
        const char* what;
        vp_ins ins;
        // The complete body rather than the stores alone, since an instruction with two results
        // gives two blocks, the vector one first, and ARL has a form of its own. ARL takes the
        // floor before the integer cast because the cast truncates: -0.5 must become -1, not 0.
        // Its o[1] destination is ignored.
        std::string body;
    } cases[] = {
        {"vector mask xz to o[1]", with_sources(vp_ins().vec(VP_MOV, "xz").out(1)),
         block(S0, "        o[1].xz = _v.xz;\n")},
        {"vector mask w to temporary 40 (r[8])", with_sources(vp_ins().vec(VP_MOV, "w").temp(40)),
         block(S0, "        r[8].w = _v.w;\n")},
        {"output register 17 is o[1]", with_sources(vp_ins().vec(VP_MOV, "xyzw").out(17)), block(S0, STORE_O1)},
        {"output register 31 is none", with_sources(vp_ins().vec(VP_MOV, "xyzw").out(31)), block(S0, "")},
        {"saturate", with_sources(vp_ins().vec(VP_MOV, "xyzw").out(1).sat()),
         "    { float4 _v = (float4)((v[3]).xyzw); _v = saturate(_v);\n" + std::string(STORE_O1) + "    }\n"},
        {"output, temporary and condition register in that order",
         with_sources(vp_ins().vec(VP_MOV, "xy").out(1).temp(4).update_cc(1)),
         block(S0, "        o[1].xy = _v.xy;\n        r[4].xy = _v.xy;\n        cc[1].xy = _v.xy;\n")},
        {"one condition-update bit alone updates nothing",
         with_sources(vp_ins().vec(VP_MOV, "xyzw").temp(4).update_cc_bits(true, false)),
         block(S0, "        r[4].xyzw = _v.xyzw;\n")},
        {"the other bit alone neither", with_sources(vp_ins().vec(VP_MOV, "xyzw").temp(4).update_cc_bits(false, true)),
         block(S0, "        r[4].xyzw = _v.xyzw;\n")},
        {"vector result to the output, scalar result to its temporary",
         with_sources(vp_ins().vec(VP_MOV, "xyzw").sca(VP_RCP, "y").out(1).stemp(6)),
         block(S0, STORE_O1) + block("(1.0/((vp_c[5]).wzyx).x)", "        r[6].y = _v.y;\n")},
        {"scalar result to the output, vector result to its temporary",
         with_sources(vp_ins().vec(VP_MOV, "xyzw").sca(VP_RCP, "zw").out(1, false).temp(3)),
         block(S0, "        r[3].xyzw = _v.xyzw;\n") + block("(1.0/((vp_c[5]).wzyx).x)", "        o[1].zw = _v.zw;\n")},
        {"the scalar result never updates a condition register",
         with_sources(vp_ins().sca(VP_SMOV, "x").stemp(2).update_cc(0)), block(S2, "        r[2].x = _v.x;\n")},
        {"ARL writes its address register under the mask", with_sources(vp_ins().vec(VP_ARL, "xw").addr(1).out(1)),
         "    { int4 _a = (int4)floor((v[3]).xyzw); a1.xw = _a.xw; }\n"},
    };
    for (const dest_case& c : cases) {
        SCOPED_TRACE(c.what);
        vp_program p;
        p.add(c.ins);
        const std::string text = translate(p);
        EXPECT_EQ(body_of(text), c.body);
        EXPECT_EQ(vp_compile_errors(text), "");
    }
}

TEST_F(VpTranslateTest, ConditionalStoresTestTheConditionSwizzleOfEachWrittenComponent)
{
    // The swizzle yxwz is indexed by the destination component, not by the position within the
    // mask. With mask xw, x tests the first letter, y, and w tests the fourth, z. Counting written
    // components instead would make w test x.
    struct cond_case {
        uint32_t cond;
        // The enable bit. Without it the condition code has no effect, as the second LT row shows.
        // TR under test needs no comparison and gives one plain store, while FL keeps the block
        // but drops its stores.
        bool test;
        std::string stores;
    } cases[] = {
        {VP_FL, true, ""},
        {VP_TR, true, "        o[1].xw = _v.xw;\n"},
        {VP_LT, false, "        o[1].xw = _v.xw;\n"},   // without the enable bit the store is plain
        {VP_LT, true, "        if (cc[1].y < 0.0) o[1].x = _v.x;\n        if (cc[1].z < 0.0) o[1].w = _v.w;\n"},
        {VP_EQ, true, "        if (cc[1].y == 0.0) o[1].x = _v.x;\n        if (cc[1].z == 0.0) o[1].w = _v.w;\n"},
        {VP_LE, true, "        if (cc[1].y <= 0.0) o[1].x = _v.x;\n        if (cc[1].z <= 0.0) o[1].w = _v.w;\n"},
        {VP_GT, true, "        if (cc[1].y > 0.0) o[1].x = _v.x;\n        if (cc[1].z > 0.0) o[1].w = _v.w;\n"},
        {VP_NE, true, "        if (cc[1].y != 0.0) o[1].x = _v.x;\n        if (cc[1].z != 0.0) o[1].w = _v.w;\n"},
        {VP_GE, true, "        if (cc[1].y >= 0.0) o[1].x = _v.x;\n        if (cc[1].z >= 0.0) o[1].w = _v.w;\n"},
    };
    for (const cond_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "condition " << c.cond << " test " << c.test);
        vp_program p;
        // The 1 selects cc[1], so a translator that always tested cc[0] would fail.
        p.add(with_sources(vp_ins().vec(VP_MOV, "xw").out(1).cond(c.cond, "yxwz", 1, c.test)));
        const std::string text = translate(p);
        EXPECT_EQ(body_of(text), block(S0, c.stores));
        EXPECT_EQ(vp_compile_errors(text), "");
    }
    // Every destination of the instruction is stored under the condition.
    vp_program p;
    // The instruction tests and updates the same register, cc[0], so the condition register has to
    // be stored last. If it came first, a swizzle that reads a freshly written component would
    // make the output and temporary stores test the new value.
    p.add(with_sources(vp_ins().vec(VP_MOV, "y").out(2).temp(9).update_cc(0).cond(VP_GE, "wwww", 0)));
    const std::string text = translate(p);
    EXPECT_EQ(body_of(text), block(S0,
                                   "        if (cc[0].w >= 0.0) o[2].y = _v.y;\n"
                                   "        if (cc[0].w >= 0.0) r[9].y = _v.y;\n"
                                   "        if (cc[0].w >= 0.0) cc[0].y = _v.y;\n"));
    EXPECT_EQ(vp_compile_errors(text), "");
}

TEST_F(VpTranslateTest, VertexTexturesAreDeclaredAndSampledOnlyForUnitsThatExist)
{
    vp_program p;
    // The unit overlaps source 1, which TXL does not read.
    p.add(with_sources(vp_ins().vec(VP_TXL, "xyzw").out(7)).tex_unit(1));
    // Unit 2 is missing from the mask passed below, so this sample must become zeros instead of
    // naming an undeclared texture.
    p.add(with_sources(vp_ins().vec(VP_TXL, "xyzw").out(8)).tex_unit(2));
    // Bits 1 and 3 are set, so units 1 and 3 exist.
    const std::string text = translate(p, 0b1010);
    // The declarations follow the mask, not the program: unit 3 is declared though nothing samples
    // it. Textures start at register t16, so unit 1 is t17, while samplers start at s0. Ending the
    // searched text with main shows that nothing else comes between.
    EXPECT_NE(text.find("Texture2D rsx_vtex1 : register(t17);\nSamplerState rsx_vsamp1 : register(s1);\n"
                        "Texture2D rsx_vtex3 : register(t19);\nSamplerState rsx_vsamp3 : register(s3);\n"
                        "VSOutput main("),
              std::string::npos)
        << text;
    // The coordinates are x and y of source 0, and the level is fixed at 0.
    EXPECT_EQ(body_of(text), block("rsx_vtex1.SampleLevel(rsx_vsamp1, ((v[3]).xyzw).xy, 0.0)",
                                   "        o[7].xyzw = _v.xyzw;\n") +
                                 block("float4(0,0,0,0)", "        o[8].xyzw = _v.xyzw;\n"));
    EXPECT_EQ(vp_compile_errors(text), "");
}

TEST_F(VpTranslateTest, CompactInputsDeclareOnlyTheMaskedAttributes)
{
    vp_program p;
    p.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(2));
    // Bits 0, 2 and 5 are set, which gives a0, a2 and a5.
    std::string text = translate(p, 0, 1, 0b100101);
    EXPECT_EQ(text.substr(0, text.find("struct VSOutput")),
              "struct VSInput {\n    float4 a0:ATTR0;\n    float4 a2:ATTR2;\n    float4 a5:ATTR5;\n};\n");
    // The default has to be written before the loads, or it would overwrite them. The array keeps
    // its sixteen entries, so a program that reads an undeclared attribute still compiles and gets
    // (0,0,0,1).
    EXPECT_NE(text.find("VSOutput main(VSInput input) {\n    float4 v[16];\n"
                        "    [unroll] for (int _k=0;_k<16;_k++) v[_k]=float4(0,0,0,1);\n"
                        "    v[0]=input.a0;\n    v[2]=input.a2;\n    v[5]=input.a5;\n    float4 r[32];"),
              std::string::npos)
        << text;
    EXPECT_EQ(vp_compile_errors(text), "");
    // No attribute at all: the vertex id keeps the input structure from being empty.
    text = translate(p, 0, 1, 0x10000);
    EXPECT_EQ(text.substr(0, text.find("struct VSOutput")), "struct VSInput {\n    uint vertex_id:SV_VertexID;\n};\n");
    EXPECT_EQ(vp_compile_errors(text), "");
}

TEST_F(VpTranslateTest, OpcodeNames)
{
    // The numbers include gaps among the known opcodes, the first number past the last scalar
    // name, and the largest 32-bit value, which would run far outside a table if it were used as
    // an index unchecked.
    const struct {
        // Vector and scalar opcodes are numbered separately, so a number means nothing without
        // this flag.
        bool vector;
        uint32_t op;
        const char* name;
    } cases[] = {
        {true, 0, "NOP"},   {true, 13, "ARL"},  {true, 22, "SSG"},  {true, 23, "?"},
        {true, 24, "?"},    {true, 25, "TXL"},  {true, 26, "?"},    {false, 8, "BRA"},
        {false, 12, "RET"}, {false, 18, "CLB"}, {false, 20, "POP"}, {false, 21, "?"},
        {false, 0xFFFFFFFFu, "?"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.vector ? rsx_vp_vec_name(c.op) : rsx_vp_sca_name(c.op), c.name) << c.op;
}

}  // namespace
