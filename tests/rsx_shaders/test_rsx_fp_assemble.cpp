// The shader around a translated fragment program: the body prologue, the
// output epilogue and entry line chosen from the registers written and the
// control word, the assembly into the caller's buffer, and the coordinate
// rewrite of units sampled with texel coordinates.
#include "runtime/rsx_shaders/rsx_fp_assemble.h"

#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A plain substring search over the whole text, body included, so a check for generated code has
// to look for something the body does not itself contain.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Every text made in a test writes to the same buffer, so a result has to be checked or copied
// before the next text() call. The facts persist between assemblies until a test changes them.
struct FpAssemble : RuntimeTest {
    char buf[4096];
    rsx_fp_shader_facts facts{};

    // The capacity counts the terminating zero.
    rsx_fp_text text(uint32_t cap = sizeof(buf)) { return rsx_fp_text_over(buf, cap); }
};

// The prologue is 171 characters and needs one more byte for its terminator. At 171 bytes it is
// refused whole, leaving an empty string and not a truncated prologue.
TEST_F(FpAssemble, ThePrologueNeedsMoreThan171Bytes)
{
    rsx_fp_text t = text(171);
    rsx_fp_body_begin(t);
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(buf[0], 0);
    rsx_fp_text u = text(172);
    rsx_fp_body_begin(u);
    EXPECT_TRUE(u.ok);
    EXPECT_EQ(std::string(buf), RSX_FP_BODY_PROLOGUE);
}

// The failure is sticky: "x" alone would still fit after "abc", but writing it would leave a text
// with a hole in the middle. The second text is the exact fit, 8 characters plus the terminator in
// 9 bytes.
TEST_F(FpAssemble, APieceThatDoesNotFitIsNotWrittenAndLaterPiecesAreSkipped)
{
    rsx_fp_text t = text(8);
    rsx_fp_text_put(t, "abc");
    rsx_fp_text_put(t, "defgh");   // 3 + 5 + 1 > 8
    rsx_fp_text_put(t, "x");
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(std::string(buf), "abc");
    rsx_fp_text v = text(9);
    rsx_fp_text_printf(v, "%s%d", "abc", 12345);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(std::string(buf), "abc12345");
}

// The index is the register number and the value is the output it feeds, with -1 for none. The
// flag selects the table h: output 1 comes from register 2 in the first table but from register 4
// in h, so the file has to be known before the number means anything.
TEST_F(FpAssemble, TheOutputRegistersOfEachFile)
{
    const int r[] = {0, -1, 1, 2, 3, -1, -1, -1, -1};
    const int h[] = {0, -1, -1, -1, 1, -1, 2, -1, 3};
    for (uint32_t k = 0; k < 9; k++) {
        EXPECT_EQ(rsx_fp_output_of(false, k), r[k]) << k;
        EXPECT_EQ(rsx_fp_output_of(true, k), h[k]) << k;
    }
}

// The body is written first and the header is then placed ahead of it in the same buffer, so the
// capacity has to cover both.
TEST_F(FpAssemble, AssemblyPutsTheHeaderInFrontOfTheBodyOrFails)
{
    facts.control = 0x40;
    rsx_fp_text t = text();
    rsx_fp_text_put(t, "BODY\n");
    ASSERT_TRUE(rsx_fp_assemble(t, facts));
    const std::string s(buf);
    EXPECT_EQ(s.substr(0, 16), "struct PSInput {");
    // The entry line is 41 characters with its newline and the body 5, hence 46. The body directly
    // follows the opening brace.
    EXPECT_EQ(s.substr(s.size() - 46), "float4 main(PSInput input) : SV_TARGET {\nBODY\n");
    EXPECT_EQ(t.len, s.size());
    // Header plus body one byte over the capacity.
    const uint32_t need = uint32_t(s.size()) + 1;
    // Filling with a marker makes a write past the stated capacity visible, because the real array
    // is larger than the capacity passed.
    std::memset(buf, '#', sizeof buf);
    rsx_fp_text u = text(need - 1);
    rsx_fp_text_put(u, "BODY\n");
    EXPECT_FALSE(rsx_fp_assemble(u, facts));
    for (size_t k = need - 1; k < sizeof buf; k++)
        ASSERT_EQ(buf[k], '#') << k;
    // A failed body is never assembled.
    rsx_fp_text w = text();
    // The buffer has ample room here, so the flag alone causes the refusal.
    w.ok = false;
    EXPECT_FALSE(rsx_fp_assemble(w, facts));
}

// The facts stay at their defaults, so the names found in the body alone decide which declarations
// appear. Either of tc8 and tc9 brings in both. Each case is assembled again with a neutral body
// to show that its line is not simply always present.
TEST_F(FpAssemble, TheInputStructureGrowsWithTheInputsTheBodyReads)
{
    struct input_case {
        const char* body;
        const char* line;
    } cases[] = {
        {"input.tc8", "    float4 tc8:TEXCOORD8; float4 tc9:TEXCOORD9;\n"},
        {"input.tc9", "    float4 tc8:TEXCOORD8; float4 tc9:TEXCOORD9;\n"},
        {"input._rsx_front", "    bool _rsx_front : SV_IsFrontFace;\n"},
        {"_rsx_inv_w(", "#ifdef RSX_FRAGCOORD_W_IS_RCP\n#define _rsx_inv_w(p) ((p).w)\n#else\n"
                        "#define _rsx_inv_w(p) (1.0 / (p).w)\n#endif\n"},
        {"_rsx_gamma_input(", "float4 _rsx_gamma_input(float4 v, uint mask) {\n"},
        {"_rsx_expand_input(", "float4 _rsx_expand_input(float4 v, uint mask, bool bx2) {\n"},
    };
    for (const input_case& c : cases) {
        rsx_fp_text t = text();
        rsx_fp_text_put(t, c.body);
        ASSERT_TRUE(rsx_fp_assemble(t, facts));
        EXPECT_TRUE(contains(buf, c.line)) << c.body;
        rsx_fp_text u = text();
        rsx_fp_text_put(u, "nothing");
        ASSERT_TRUE(rsx_fp_assemble(u, facts));
        EXPECT_FALSE(contains(buf, c.line)) << c.body;
    }
}

// The bodies are empty, so the helpers here come from the facts alone. A nonzero bx2_units or
// expand_units is enough for the expand helper, and uses_pack brings in the sRGB conversion.
TEST_F(FpAssemble, HelperFunctionsFollowTheUnitMasks)
{
    facts.gamma_units = 1;
    rsx_fp_text t = text();
    ASSERT_TRUE(rsx_fp_assemble(t, facts));
    EXPECT_TRUE(contains(buf, "_rsx_gamma_input("));
    EXPECT_FALSE(contains(buf, "_rsx_expand_input("));
    // Clearing the facts keeps the gamma mask of the first assembly from influencing the next one.
    facts = {};
    facts.bx2_units = 4;
    rsx_fp_text u = text();
    ASSERT_TRUE(rsx_fp_assemble(u, facts));
    EXPECT_TRUE(contains(buf, "_rsx_expand_input("));
    facts = {};
    facts.expand_units = 4;
    facts.uses_pack = true;
    rsx_fp_text v = text();
    ASSERT_TRUE(rsx_fp_assemble(v, facts));
    EXPECT_TRUE(contains(buf, "_rsx_expand_input("));
    EXPECT_TRUE(contains(buf, "float4 _rsx_srgb2lin(float4 cs)"));
}

TEST_F(FpAssemble, DepthCompareFunctionsOnlyForSampledUnits)
{
    rsx_fp_shadow_desc shadow[16] = {};
    shadow[2] = {1, 7, 0, 0};
    shadow[3] = {1, 0, 0, 0};
    // The facts refer to this local array, so it has to outlive both assemblies.
    facts.shadow = shadow;
    // Bit n stands for unit n. Units 2 and 3 are both described, but only unit 2 is sampled, so no
    // text for unit 3 may appear.
    facts.sampled_units = 1u << 2;
    rsx_fp_text t = text();
    ASSERT_TRUE(rsx_fp_assemble(t, facts));
    EXPECT_TRUE(contains(buf, "float _rsx_shadow_cmp2(float reference, float depth) { return (float)(1.0); }\n"));
    EXPECT_FALSE(contains(buf, "_rsx_shadow3"));
    // The two descriptors differ only in their second field: 7 gives a comparison that is
    // constantly 1.0, 0 one that is constantly 0.0.
    facts.sampled_units = 1u << 3;
    rsx_fp_text u = text();
    ASSERT_TRUE(rsx_fp_assemble(u, facts));
    EXPECT_TRUE(contains(buf, "{ return (float)(0.0); }\n"));
}

// ---------------------------------------------------------------- coordinate rewrite

struct FpUnnormScale : RuntimeTest {
    std::vector<char> text = std::vector<char>(1024);
    rsx_fp_unit_dims dims[16] = {};

    // Restores the text before each rewrite and puts '#' after its terminator to expose stray
    // writes. units, skip and volume are bit masks by unit number. The result is the number of
    // calls rewritten, or -1 when an insertion does not fit. The string and its terminator must
    // fit in 1024 bytes.
    int32_t apply(const char* s, uint32_t units, uint32_t skip = 0, uint32_t volume = 0, int32_t cap = 1024)
    {
        std::fill(text.begin(), text.end(), '#');
        std::memcpy(text.data(), s, std::strlen(s) + 1);
        return rsx_fp_apply_unnorm_scale(text.data(), cap, units, dims, skip, volume);
    }
    std::string result() const { return text.data(); }
};

// The factors are reciprocals of the size, 1 / 640 = 0.0015625 and 1 / 480 = 0.00208333333. The
// rewrite does not recognise its own output, so a second pass scales the coordinate twice; a
// caller must run it once per text.
TEST_F(FpUnnormScale, ASampleCoordinateIsDividedByTheUnitSizeAgainOnEveryCall)
{
    dims[0] = {640, 480, 1};
    ASSERT_EQ(apply("x = rsx_tex[0].Sample(rsx_samp[0], (r[1]).xy);", 1), 1);
    EXPECT_EQ(result(), "x = rsx_tex[0].Sample(rsx_samp[0], (r[1]).xy * float2(0.0015625, 0.00208333333));");
    const std::string once = result();
    EXPECT_EQ(rsx_fp_apply_unnorm_scale(text.data(), 1024, 1, dims, 0, 0), 1);
    EXPECT_EQ(result(), "x = rsx_tex[0].Sample(rsx_samp[0], (r[1]).xy * float2(0.0015625, 0.00208333333) * "
                        "float2(0.0015625, 0.00208333333));");
}

TEST_F(FpUnnormScale, BothNamingFormsEveryOccurrenceAndVolumeUnits)
{
    dims[1] = {2, 4, 8};
    dims[11] = {16, 16, 0};
    // The first call nests parentheses and a comma inside its coordinate, so the factor must go
    // before the parenthesis that closes Sample, not the first one met. The name rsx_tex1 is also
    // a prefix of rsx_tex11, and the two units must not be confused.
    const char* s = "a = rsx_tex1.Sample(rsx_samp[1], f((r[0]).xyz, (r[2]).x)); "
                    "b = rsx_tex1.Sample(rsx_samp[1], (r[3]).xyz); c = rsx_tex11.Sample(rsx_samp[11], (r[4]).xy);";
    ASSERT_EQ(apply(s, 0x802, 0, 0x802), 2);   // unit 11 is a volume of depth 0: left alone
    EXPECT_EQ(result(), "a = rsx_tex1.Sample(rsx_samp[1], f((r[0]).xyz, (r[2]).x) * float3(0.5, 0.25, 0.125)); "
                        "b = rsx_tex1.Sample(rsx_samp[1], (r[3]).xyz * float3(0.5, 0.25, 0.125)); "
                        "c = rsx_tex11.Sample(rsx_samp[11], (r[4]).xy);");
    // The count is of calls, not units: two for unit 1 and one for unit 11. Without its volume
    // bit, unit 11 no longer needs a depth and gets 1 / 16 = 0.0625 for each of two components.
    ASSERT_EQ(apply(s, 0x802, 0, 0x2), 3);   // unit 11 as a 2D unit
    EXPECT_TRUE(contains(result(), "(r[4]).xy * float2(0.0625, 0.0625));"));
}

TEST_F(FpUnnormScale, SkippedUnitsZeroSizesAndOtherCallsAreLeftAlone)
{
    dims[0] = {64, 64, 1};
    dims[1] = {0, 64, 1};
    const char* s = "rsx_tex[0].Sample(rsx_samp[0], u); rsx_tex[1].Sample(rsx_samp[1], u); "
                    "rsx_tex[0].SampleLevel(rsx_samp[0], u, 0); _rsx_shadow0(u);";
    // Both units are requested, but the skip mask takes out unit 0, and the zero width of unit 1
    // has no reciprocal.
    EXPECT_EQ(apply(s, 3, 1), 0);
    EXPECT_EQ(result(), s);
    EXPECT_EQ(apply(s, 0), 0);
    EXPECT_EQ(rsx_fp_apply_unnorm_scale(nullptr, 1024, 1, dims, 0, 0), 0);
    // The closing parenthesis here matches the inner one, so the call itself never ends and there
    // is no place to insert the factor.
    EXPECT_EQ(apply("rsx_tex[0].Sample(rsx_samp[0], (u)", 1), 0) << "an unbalanced call is not rewritten";
    EXPECT_EQ(result(), "rsx_tex[0].Sample(rsx_samp[0], (u)");
}

// The text is 69 characters and each factor adds 21, so two insertions and the terminator need 112
// bytes. With 111 the first one fits and the second does not.
TEST_F(FpUnnormScale, AnInsertionThatDoesNotFitStopsWithMinusOneAndKeepsTheEarlierOnes)
{
    dims[0] = {4, 4, 1};
    const char* s = "rsx_tex[0].Sample(rsx_samp[0], a); rsx_tex[0].Sample(rsx_samp[0], b);";
    const int32_t len = int32_t(std::strlen(s));
    const int32_t grow = int32_t(std::strlen(" * float2(0.25, 0.25)"));
    EXPECT_EQ(apply(s, 1, 0, 0, len + 2 * grow + 1), 2);
    EXPECT_EQ(apply(s, 1, 0, 0, len + 2 * grow), -1);
    // The text stays terminated but only partly scaled. Running the rewrite again on it would
    // scale the first coordinate twice, so -1 calls for starting from a fresh text.
    EXPECT_EQ(result(), "rsx_tex[0].Sample(rsx_samp[0], a * float2(0.25, 0.25)); rsx_tex[0].Sample(rsx_samp[0], b);");
    EXPECT_EQ(text[size_t(len + grow + 1)], '#') << "nothing written past the text";
}

} // namespace
