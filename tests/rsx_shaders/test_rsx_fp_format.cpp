// Fragment program format and analysis: the word order of the microcode, the
// decoded fields, constant sanitising, program size, inline constants, the two
// hashes, the texture-unit masks, the depth-compare descriptor and the reader
// of programs in guest memory, on hand-assembled programs.
#include "runtime/rsx_shaders/rsx_fp_format.h"

#include "runtime/gcm/gcm_io_map.h"
#include "runtime/host/host_state.h"
#include "runtime/vm/vm.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fp_asm.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr uint64_t k_debug_seed = 0x14650FB0739D0383ull;

// FNV-1a over 32 bits, written out here so that the code under test is checked against an
// independent loop. A byte is folded in before the multiplication, and an empty input returns the
// start value 0x811C9DC5, which the null-argument test expects from the code hash.
uint32_t fnv32_ref(const std::vector<uint8_t>& bytes)
{
    uint32_t h = 0x811C9DC5u;
    for (uint8_t b : bytes)
        h = (h ^ b) * 0x01000193u;
    return h;
}

// The 64-bit form takes its start value from the caller, because the structural hash uses its seed
// there. The multiplication wraps modulo 2 to the 64, as FNV intends.
uint64_t fnv64_ref(uint64_t h, const std::vector<uint8_t>& bytes)
{
    for (uint8_t b : bytes)
        h = (h ^ b) * 0x100000001B3ull;
    return h;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t n)
{
    return {v.begin() + long(from), v.begin() + long(from + n)};
}

uint32_t len_of(const std::vector<uint8_t>& v)
{
    return uint32_t(v.size());
}

// An instruction whose source 1 reads the inline constant (x, y, z, w).
fp_ins with_constant(uint32_t op, float x, float y, float z, float w)
{
    // Adds 32 bytes to a program: 16 for the instruction and 16 for the constant that follows it
    // in the stream. The lengths and offsets in the tests below count on this.
    return fp_ins(op).src(1, fp_const()).constant(x, y, z, w);
}

class FpFormat : public ::testing::Test {
protected:
    // The count of replaced constants outlives a single test, and the sanitising tests expect it
    // to start at 0. Resetting afterwards as well keeps what a test leaves behind from reaching
    // the next one.
    void SetUp() override { runtime_reset_for_tests(); }
    void TearDown() override { runtime_reset_for_tests(); }
};

// ---------------------------------------------------------------- words and fields

TEST(FpWord, IsBigEndianWithItsHalvesSwapped)
{
    // Read big-endian the bytes are 0x11223344; swapping the 16-bit halves gives 0x33441122.
    // fp_put_word must undo exactly this.
    const uint8_t b[4] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(rsx_fp_word(b), 0x33441122u);
    uint8_t back[4];
    fp_put_word(back, 0x33441122u);
    EXPECT_EQ(std::memcmp(back, b, 4), 0);
}

// One instruction written byte by byte, every field set to a value that tells
// it apart from its neighbours; the kit writes the same bytes from names.
TEST(FpDecode, ReadsEveryFieldOfAHandWrittenInstruction)
{
    const uint8_t bytes[16] = {
        0x8B, 0x8B, 0x97, 0x26,   // W0 0x97268B8B: end, r5 half, cc update, mask xz, input 4, TEX unit 3, bx2, sat
        0x72, 0x01, 0xE0, 0x1A,   // W1 0xE01A7201: input .yzwx negated, exec = >, cond .xxxx, abs, cc1 / cc1
        0xC8, 0x02, 0x52, 0x25,   // W2 0x5225C802: constant .xyzw, abs, clamps 4 / 0 / 1, scale 5
        0x37, 0x1C, 0x80, 0x00,   // W3 0x8000371C: h7.wzyx, divide by w
    };
    // The same instruction through the named setters. Comparing the two byte for byte checks the
    // assembler before it is used for the programs below, so a mistake in it cannot hide one in
    // the decoder.
    const fp_ins named = fp_ins(RSX_FP_TEX)
                             .end()
                             .dst(5, true)
                             .update_cc(1)
                             .mask("xz")
                             .input(4)
                             .tex(3)
                             .bx2()
                             .sat()
                             .src(0, fp_input("yzwx").neg())
                             .abs(0)
                             .cond(RSX_FP_EXEC_EQ | RSX_FP_EXEC_GT, "xxxx", 1)
                             .src(1, fp_const())
                             .abs(1)
                             .clamp(0, 4)
                             .clamp(2, 1)
                             .scale(5)
                             .src(2, fp_temp(7, "wzyx", true))
                             .div_w();
    std::vector<uint8_t> assembled;
    named.emit(assembled);
    ASSERT_EQ(assembled, std::vector<uint8_t>(bytes, bytes + 16));

    const rsx_fp_instr i = rsx_fp_decode(bytes);
    EXPECT_EQ(i.w[0], 0x97268B8Bu);
    EXPECT_EQ(i.w[1], 0xE01A7201u);
    EXPECT_EQ(i.w[2], 0x5225C802u);
    EXPECT_EQ(i.w[3], 0x8000371Cu);
    EXPECT_TRUE(i.end);
    EXPECT_EQ(i.dst_index, 5u);
    EXPECT_TRUE(i.dst_half);
    EXPECT_TRUE(i.update_cc);
    EXPECT_EQ(i.write_mask, 0x5u);
    EXPECT_EQ(i.input, 4u);
    EXPECT_EQ(i.tex_unit, 3u);
    EXPECT_TRUE(i.bx2);
    // W0 begins with the byte 0x97, whose low six bits are the opcode: 0x97 & 0x3F = 0x17, TEX.
    // The top bit of the same byte is the saturate flag and must be masked off.
    EXPECT_EQ(i.opcode, uint32_t(RSX_FP_TEX));
    EXPECT_FALSE(i.no_dest);
    EXPECT_TRUE(i.saturate);
    EXPECT_EQ(i.exec, uint32_t(RSX_FP_EXEC_EQ | RSX_FP_EXEC_GT));
    // Swizzles are decoded to one component number per entry, x to w as 0 to 3: .xxxx is 0 0 0 0,
    // and .yzwx of source 0 is 1 2 3 0.
    EXPECT_EQ(std::vector<uint8_t>(i.cond_swizzle, i.cond_swizzle + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_TRUE(i.abs0);
    EXPECT_EQ(i.cc_update_reg, 1u);
    EXPECT_EQ(i.cc_test_reg, 1u);
    EXPECT_TRUE(i.abs1);
    EXPECT_EQ(i.clamp[0], 4u);
    EXPECT_EQ(i.clamp[1], 0u);
    EXPECT_EQ(i.clamp[2], 1u);
    EXPECT_EQ(i.scale, 5u);
    EXPECT_FALSE(i.flow);
    EXPECT_TRUE(i.div_w);
    EXPECT_TRUE(i.has_constant);

    EXPECT_EQ(i.src[0].type, uint32_t(RSX_FP_SRC_INPUT));
    EXPECT_TRUE(i.src[0].negate);
    EXPECT_EQ(std::vector<uint8_t>(i.src[0].swizzle, i.src[0].swizzle + 4), (std::vector<uint8_t>{1, 2, 3, 0}));
    EXPECT_EQ(i.src[1].type, uint32_t(RSX_FP_SRC_CONST));
    EXPECT_FALSE(i.src[1].negate);
    EXPECT_EQ(std::vector<uint8_t>(i.src[1].swizzle, i.src[1].swizzle + 4), (std::vector<uint8_t>{0, 1, 2, 3}));
    EXPECT_EQ(i.src[2].type, uint32_t(RSX_FP_SRC_TEMP));
    EXPECT_EQ(i.src[2].index, 7u);
    EXPECT_TRUE(i.src[2].half);
    EXPECT_EQ(std::vector<uint8_t>(i.src[2].swizzle, i.src[2].swizzle + 4), (std::vector<uint8_t>{3, 2, 1, 0}));

    // The raw-byte tests of the fast scanners agree with the decoded words.
    EXPECT_TRUE(rsx_fp_raw_end(bytes));
    EXPECT_EQ(rsx_fp_raw_opcode(bytes), uint32_t(RSX_FP_TEX));
    EXPECT_EQ(rsx_fp_raw_tex_unit(bytes), 3u);
    EXPECT_TRUE(rsx_fp_raw_bx2(bytes));
    EXPECT_FALSE(rsx_fp_raw_flow(bytes));
    EXPECT_TRUE(rsx_fp_raw_has_constant(bytes));
}

TEST(FpDecode, FlowInstructionsCarryOffsetsAndCounts)
{
    std::vector<uint8_t> b;
    fp_ins().flow(RSX_FP_FLOW_IF).cond(RSX_FP_EXEC_LT, "yyyy").if_offsets(0x40, 0x80).emit(b);
    fp_ins().flow(RSX_FP_FLOW_LOOP).loop(3, 200, 7, 0x1F0).emit(b);
    const rsx_fp_instr i = rsx_fp_decode(b.data());
    EXPECT_TRUE(i.flow);
    EXPECT_EQ(i.opcode, uint32_t(RSX_FP_FLOW_IF));
    EXPECT_EQ(i.exec, uint32_t(RSX_FP_EXEC_LT));
    EXPECT_EQ(i.cond_swizzle[0], 1u);
    EXPECT_EQ(i.else_offset, 0x40u);   // W2 x 4: the flow flag drops out
    EXPECT_EQ(i.end_offset, 0x80u);
    EXPECT_TRUE(rsx_fp_raw_flow(b.data()));

    // The if has no constant operand, so the loop follows directly at byte 16. Its counts 3, 200
    // and 7 are all different, so swapped fields would show.
    const rsx_fp_instr l = rsx_fp_decode(b.data() + 16);
    EXPECT_EQ(l.opcode, uint32_t(RSX_FP_FLOW_LOOP));
    EXPECT_EQ(l.loop_init, 3u);
    EXPECT_EQ(l.loop_end, 200u);
    EXPECT_EQ(l.loop_step, 7u);
    EXPECT_EQ(l.end_offset, 0x1F0u);
}

TEST(FpDecode, EmptyWriteMaskMeansAllFour)
{
    std::vector<uint8_t> b;
    fp_ins(RSX_FP_MOV).mask("").emit(b);
    fp_ins(RSX_FP_MOV).mask("w").emit(b);
    EXPECT_EQ(rsx_fp_write_mask(rsx_fp_decode(b.data())), 0xFu);
    EXPECT_EQ(rsx_fp_write_mask(rsx_fp_decode(b.data() + 16)), 0x8u);
}

TEST(FpOpcodeName, NamesTheTableAndQuestionMarksTheRest)
{
    // The table has gaps, such as 0x2B and 0x30, and covers the six-bit opcodes. 64 and 0xFFFFFFFF
    // lie outside that range and must give the question mark too, instead of an index past the
    // names.
    const struct {
        uint32_t op;
        const char* name;
    } cases[] = {
        {0x00, "NOP"}, {0x04, "MAD"}, {0x0F, "SEQ"},  {0x17, "TEX"},   {0x19, "TXD"},   {0x1F, "LRP"},
        {0x27, "PK4UB"}, {0x2A, "UP2US"}, {0x2B, "?"}, {0x2C, "PKG"}, {0x2F, "TXL"},   {0x30, "?"},
        {0x31, "TXB"}, {0x32, "?"},   {0x35, "?"},    {0x36, "RFL"},   {0x37, "?"},     {0x38, "DP2"},
        {0x3B, "DIVSQ"}, {0x3E, "FENCB"}, {0x3F, "?"}, {64, "?"},      {0xFFFFFFFF, "?"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(rsx_fp_opcode_name(c.op), c.name) << c.op;
}

// ---------------------------------------------------------------- constants

TEST_F(FpFormat, SanitisingKeepsMagnitudesUpTo3e38)
{
    const float inf = std::numeric_limits<float>::infinity();
    // The rows step across the limit from both sides. With the sign bit left out, the bit patterns
    // of IEEE floats grow with their magnitude, and infinities and NaNs sort above every finite
    // value, so one bound on the bits can catch them together with the large finite numbers.
    const struct {
        const char* what;
        uint32_t word;
        bool replaced;
    } cases[] = {
        {"zero", 0, false},
        {"minus zero", 0x80000000u, false},
        {"1.5", fp_float_bits(1.5f), false},
        {"a denormal", 1, false},
        {"3.0e38", fp_float_bits(3.0e38f), false},
        {"-3.0e38", fp_float_bits(-3.0e38f), false},
        {"the limit's bits", RSX_FP_CONSTANT_LIMIT_BITS, false},
        {"one above the limit", RSX_FP_CONSTANT_LIMIT_BITS + 1, true},
        {"3.1e38", fp_float_bits(3.1e38f), true},
        {"-3.1e38", fp_float_bits(-3.1e38f), true},
        {"the largest float", fp_float_bits(std::numeric_limits<float>::max()), true},
        {"+infinity", fp_float_bits(inf), true},
        {"-infinity", fp_float_bits(-inf), true},
        {"a quiet NaN", 0x7FC00000u, true},
        {"a negative NaN", 0xFFC00001u, true},
    };
    uint64_t replaced = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rsx_fp_sanitize_constant_word(c.word), c.replaced ? 0u : c.word);
        // The count runs on across the rows. Comparing it after each one shows that a kept word
        // adds nothing and a replaced word adds exactly 1.
        replaced += c.replaced;
        EXPECT_EQ(rsx_fp_nonfinite_constants(), replaced);
    }
}

TEST_F(FpFormat, EveryConstantReaderSanitises)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Three of the four components are replaced: the infinity, the NaN and 3.1e38, which is finite
    // but above the limit. Each reader counts them anew, so the total is 3 after the collection
    // and 6 after the extraction.
    const std::vector<uint8_t> p =
        fp_program().add(with_constant(RSX_FP_MUL, inf, std::nanf(""), 3.1e38f, 3.0e38f)).bytes();
    rsx_fp_constant_list list;
    ASSERT_EQ(rsx_fp_collect_constants(p.data(), len_of(p), &list), 1);
    EXPECT_EQ(list.k[0][0], 0.0f);
    EXPECT_EQ(list.k[0][1], 0.0f);
    EXPECT_EQ(list.k[0][2], 0.0f);
    EXPECT_EQ(list.k[0][3], 3.0e38f);
    EXPECT_EQ(rsx_fp_nonfinite_constants(), 3u);

    float out[4] = {9, 9, 9, 9};
    ASSERT_EQ(rsx_fp_extract_consts(p.data(), len_of(p), out, 75), 1);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[3], 3.0e38f);
    EXPECT_EQ(rsx_fp_nonfinite_constants(), 6u);
}

// ---------------------------------------------------------------- size, constants, hashes

TEST_F(FpFormat, AnEndOnlyProgramHasItsReferenceSizeAndHashes)
{
    const std::vector<uint8_t> p = fp_program().add(fp_ins(RSX_FP_MOV).dst(0).src(0, fp_input()).input(1)).bytes();
    ASSERT_EQ(p.size(), 16u);
    // The length given may exceed the program, because the end flag stops the walk. Here 4096 is
    // passed for a vector of 16 bytes, so a scanner that ignored the flag would read beyond it.
    EXPECT_EQ(rsx_fp_program_size(p.data(), 4096), 16u);
    EXPECT_EQ(rsx_fp_code_hash(p.data(), 16), fnv32_ref(p));

    // The structural hash covers a tag, the instruction bytes and then two little-endian 32-bit
    // counts, of instructions and constants: here 1 and 0. The seed is the start value, so even
    // the tag is hashed on top of it.
    std::vector<uint8_t> hashed = {'F', 'P', 'S', '1'};
    hashed.insert(hashed.end(), p.begin(), p.end());
    hashed.insert(hashed.end(), {1, 0, 0, 0, 0, 0, 0, 0});
    for (uint64_t seed : {uint64_t(0), k_debug_seed, uint64_t(0xCBF29CE484222325ull)})
        EXPECT_EQ(rsx_fp_structural_hash(p.data(), 16, seed), fnv64_ref(seed, hashed)) << seed;

    rsx_fp_constant_list list;
    EXPECT_EQ(rsx_fp_collect_constants(p.data(), 16, &list), 0);
    EXPECT_EQ(list.count, 0u);
    float out[4];
    EXPECT_EQ(rsx_fp_extract_consts(p.data(), 16, out, 75), 0);
}

// Where the inline constant lies against len decides what each scanner says.
TEST_F(FpFormat, InlineConstantsAgainstTheLength)
{
    const float no = -1234.0f;   // what extract leaves in an entry it does not store
    // The readers differ on incomplete input. Up to an end flag, size counts a constant if all of
    // it lies within len; collecting fails with -1 and the structural hash with 0; extraction
    // still counts the constant but does not store it. In the row with the second end instruction,
    // len 48 ends where the constant of the MUL begins: the size is 48, two constants are counted
    // and one is stored.
    const struct {
        const char* what;
        fp_program prog;
        bool end;
        uint32_t len;
        uint32_t size;
        int32_t collected;
        int32_t extracted;
        int32_t stored;      // entries extract wrote
        bool hashed;         // structural hash nonzero
    } cases[] = {
        {"an end instruction whose constant lies past len",
         fp_program().add(with_constant(RSX_FP_MOV, 1, 2, 3, 4)), true, 16, 16, -1, 1, 0, false},
        {"the same with its constant within len",
         fp_program().add(with_constant(RSX_FP_MOV, 1, 2, 3, 4)), true, 32, 32, 1, 1, 1, true},
        {"the constant half within len", fp_program().add(with_constant(RSX_FP_MOV, 1, 2, 3, 4)), true, 24, 16,
         -1, 1, 0, false},
        {"a second end instruction's constant past len",
         fp_program().add(with_constant(RSX_FP_ADD, 1, 2, 3, 4)).add(with_constant(RSX_FP_MUL, 5, 6, 7, 8)), true,
         48, 48, -1, 2, 1, false},
        {"a constant past len before any end", fp_program().add(with_constant(RSX_FP_ADD, 1, 2, 3, 4)).add(fp_ins()),
         true, 24, 0, -1, 1, 0, false},
        {"type 3 carries no inline constant", fp_program().add(fp_ins(RSX_FP_MOV).src(0, fp_const3())), true, 4096,
         16, 0, 0, 0, true},
        {"a constant through source 0", fp_program().add(fp_ins(RSX_FP_MOV).src(0, fp_const()).constant(1, 2, 3, 4)),
         true, 4096, 32, 1, 1, 1, true},
        {"a constant through source 2",
         fp_program().add(fp_ins(RSX_FP_MAD).src(2, fp_const()).constant(1, 2, 3, 4)), true, 4096, 32, 1, 1, 1,
         true},
        {"two constant operands share one constant",
         fp_program().add(fp_ins(RSX_FP_MUL).src(0, fp_const()).src(1, fp_const("wzyx")).constant(1, 2, 3, 4)), true,
         4096, 32, 1, 1, 1, true},
        {"no end flag", fp_program().add(with_constant(RSX_FP_MUL, 1, 2, 3, 4)).add(fp_ins()), false, 48, 0, -1, 1, 1,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> p = c.prog.bytes(c.end);
        // The buffer grows to len but never shrinks to it, so constant bytes past len are really
        // there and a reader that ignored len would pick them up.
        p.resize(std::max<size_t>(p.size(), c.len));   // zero bytes behind the program
        EXPECT_EQ(rsx_fp_program_size(p.data(), c.len), c.size);
        rsx_fp_constant_list list;
        EXPECT_EQ(rsx_fp_collect_constants(p.data(), c.len, &list), c.collected);
        float out[8] = {no, no, no, no, no, no, no, no};
        EXPECT_EQ(rsx_fp_extract_consts(p.data(), c.len, out, 75), c.extracted);
        // An entry counts as stored when its x is no longer the marker. Both entries are looked
        // at, so storing too many is caught as well as too few.
        for (int32_t k = 0; k < 2; k++)
            EXPECT_EQ(out[4 * k] != no, k < c.stored) << "entry " << k;
        EXPECT_EQ(rsx_fp_structural_hash(p.data(), c.len, 0) != 0, c.hashed);
    }
}

TEST_F(FpFormat, ConstantsAreCollectedInProgramOrder)
{
    const std::vector<uint8_t> p = fp_program()
                                       .add(with_constant(RSX_FP_MUL, 1, 2, 3, 4))
                                       .add(fp_ins(RSX_FP_MOV))
                                       .add(with_constant(RSX_FP_ADD, 0.5f, -1, 0, 1e-7f))
                                       .bytes();
    // 32 + 16 + 32 bytes: the MOV in the middle has no constant, so the second constant belongs to
    // the third instruction but is entry 1 in the list.
    ASSERT_EQ(p.size(), 80u);
    EXPECT_EQ(rsx_fp_program_size(p.data(), 4096), 80u);
    rsx_fp_constant_list list;
    ASSERT_EQ(rsx_fp_collect_constants(p.data(), len_of(p), &list), 2);
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(std::vector<float>(list.k[0], list.k[0] + 4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<float>(list.k[1], list.k[1] + 4), (std::vector<float>{0.5f, -1, 0, 1e-7f}));
    // Packed: constant k at byte 4 + 16k of the output area.
    uint8_t raw[4 + 32];
    // Copying the raw bytes checks the layout itself: a 4-byte count followed by rows of 16 bytes
    // with no padding, so the second row's x is at 4 + 16 = 20.
    std::memcpy(raw, &list, sizeof raw);
    float k1x;
    std::memcpy(&k1x, raw + 4 + 16, 4);
    EXPECT_EQ(k1x, 0.5f);
}

TEST_F(FpFormat, HashesSkipConstantsAndSeeInstructions)
{
    auto program = [](uint32_t op, float k) {
        return fp_program().add(with_constant(op, k, k, k, k)).add(fp_ins(RSX_FP_MOV)).bytes();
    };
    // a and b differ in the constant alone and must hash alike; c differs from a in the opcode
    // alone and must not.
    const std::vector<uint8_t> a = program(RSX_FP_MUL, 1), b = program(RSX_FP_MUL, 2), c = program(RSX_FP_ADD, 1);
    EXPECT_EQ(rsx_fp_code_hash(a.data(), 4096), rsx_fp_code_hash(b.data(), 4096));
    EXPECT_EQ(rsx_fp_structural_hash(a.data(), 4096, 0), rsx_fp_structural_hash(b.data(), 4096, 0));
    EXPECT_NE(rsx_fp_code_hash(a.data(), 4096), rsx_fp_code_hash(c.data(), 4096));
    EXPECT_NE(rsx_fp_structural_hash(a.data(), 4096, 0), rsx_fp_structural_hash(c.data(), 4096, 0));
    EXPECT_NE(rsx_fp_structural_hash(a.data(), 4096, 0), rsx_fp_structural_hash(a.data(), 4096, 1));

    // Two instructions and one constant, in that order, after the bytes.
    std::vector<uint8_t> hashed = {'F', 'P', 'S', '1'};
    // The constant at bytes 16 to 31 is left out: the instructions are at 0 and 32. Of the
    // constants only their number, 1, enters the structural hash, in the last four bytes.
    const std::vector<uint8_t> first = slice(a, 0, 16), second = slice(a, 32, 16);
    hashed.insert(hashed.end(), first.begin(), first.end());
    hashed.insert(hashed.end(), second.begin(), second.end());
    hashed.insert(hashed.end(), {2, 0, 0, 0, 1, 0, 0, 0});
    EXPECT_EQ(rsx_fp_structural_hash(a.data(), len_of(a), 7), fnv64_ref(7, hashed));
    std::vector<uint8_t> code = first;
    code.insert(code.end(), second.begin(), second.end());
    EXPECT_EQ(rsx_fp_code_hash(a.data(), len_of(a)), fnv32_ref(code));
}

TEST_F(FpFormat, WithoutAnEndFlagTheCodeHashCoversLen)
{
    const std::vector<uint8_t> p =
        fp_program().add(with_constant(RSX_FP_MUL, 1, 2, 3, 4)).add(fp_ins(RSX_FP_MOV)).bytes(false);
    std::vector<uint8_t> code = slice(p, 0, 16), second = slice(p, 32, 16);
    code.insert(code.end(), second.begin(), second.end());
    EXPECT_EQ(rsx_fp_code_hash(p.data(), len_of(p)), fnv32_ref(code));
    // The second instruction spans bytes 32 to 47 and needs len 48. At 47 it is dropped whole, so
    // a partial instruction does not affect the hash.
    EXPECT_EQ(rsx_fp_code_hash(p.data(), 47), fnv32_ref(slice(p, 0, 16)));   // the last one is not whole
    // Without an end flag the structural hash and the size are 0, which a caller can take as no
    // complete program; the code hash still gives a value for the same bytes.
    EXPECT_EQ(rsx_fp_structural_hash(p.data(), len_of(p), 0), 0u);
    EXPECT_EQ(rsx_fp_program_size(p.data(), len_of(p)), 0u);
}

TEST_F(FpFormat, AtMost2048ConstantsAreCollectedOrHashed)
{
    // Each instruction is 32 bytes with its constant, so the programs are 65,536 and 65,568 bytes
    // long. One constant too many makes the collection fail as a whole and the structural hash 0,
    // while the size, which stores nothing, still walks to the end flag.
    const fp_ins k = with_constant(RSX_FP_ADD, 1, 1, 1, 1);
    const std::vector<uint8_t> fits = fp_program().add(k, 2048).bytes();
    const std::vector<uint8_t> over = fp_program().add(k, 2049).bytes();
    std::vector<rsx_fp_constant_list> list(1);
    EXPECT_EQ(rsx_fp_collect_constants(fits.data(), len_of(fits), list.data()), 2048);
    EXPECT_NE(rsx_fp_structural_hash(fits.data(), len_of(fits), 0), 0u);
    EXPECT_EQ(rsx_fp_collect_constants(over.data(), len_of(over), list.data()), -1);
    EXPECT_EQ(rsx_fp_structural_hash(over.data(), len_of(over), 0), 0u);
    EXPECT_EQ(rsx_fp_program_size(over.data(), len_of(over)), len_of(over));
}

TEST_F(FpFormat, ExtractStoresAtMostMaxConstants)
{
    fp_program prog;
    for (int i = 0; i < 80; i++)
        prog.add(with_constant(RSX_FP_ADD, float(i), float(i) + 0.5f, -float(i), 1));
    const std::vector<uint8_t> p = prog.bytes();
    std::vector<float> out(4 * 80, -1.0f);
    // Extraction stops at the given maximum and returns 75, not the 80 in the program. This
    // differs from a constant past len, which is counted without being stored.
    EXPECT_EQ(rsx_fp_extract_consts(p.data(), len_of(p), out.data(), 75), 75);
    for (int i = 0; i < 80; i++) {
        const std::vector<float> got(out.begin() + 4 * i, out.begin() + 4 * i + 4);
        if (i < 75)
            EXPECT_EQ(got, (std::vector<float>{float(i), float(i) + 0.5f, -float(i), 1})) << i;
        else
            EXPECT_EQ(got, (std::vector<float>{-1, -1, -1, -1})) << i;
    }
    EXPECT_EQ(rsx_fp_extract_consts(p.data(), len_of(p), out.data(), 0), 0);
    // A walk without an end flag counts up to len.
    const std::vector<uint8_t> open = prog.bytes(false);
    // Each of the ten instructions with its constant takes 32 bytes, so len 320 holds exactly ten.
    // Extraction needs no end flag, unlike collection.
    EXPECT_EQ(rsx_fp_extract_consts(open.data(), 10 * 32, out.data(), 75), 10);
}

TEST_F(FpFormat, NullArgumentsGiveTheDocumentedValues)
{
    const std::vector<uint8_t> p = fp_program().add(fp_ins(RSX_FP_TEX).tex(2)).bytes();
    const uint8_t table[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    rsx_fp_constant_list list;
    float out[4];
    EXPECT_EQ(rsx_fp_program_size(nullptr, 4096), 0u);
    EXPECT_EQ(rsx_fp_collect_constants(nullptr, 4096, &list), -1);
    EXPECT_EQ(rsx_fp_collect_constants(p.data(), 4096, nullptr), -1);
    EXPECT_EQ(rsx_fp_extract_consts(nullptr, 4096, out, 75), 0);
    EXPECT_EQ(rsx_fp_extract_consts(p.data(), 4096, nullptr, 75), 0);
    EXPECT_EQ(rsx_fp_structural_hash(nullptr, 4096, 1), 0u);
    // 15 bytes hold no whole instruction, so there is nothing to hash and the result is 0. The
    // code hash of nothing is its start value instead, so 0 cannot be tested for there.
    EXPECT_EQ(rsx_fp_structural_hash(p.data(), 15, 1), 0u);
    EXPECT_EQ(rsx_fp_code_hash(nullptr, 4096), 0x811C9DC5u);
    EXPECT_EQ(rsx_fp_code_hash(p.data(), 0), 0x811C9DC5u);
    EXPECT_EQ(rsx_fp_texture_units(nullptr, 4096), 0u);
    EXPECT_EQ(rsx_fp_texture_gamma_units(nullptr, 4096, table), 0u);
    EXPECT_EQ(rsx_fp_texture_gamma_units(p.data(), 4096, nullptr), 0u);
    EXPECT_EQ(rsx_fp_texture_expand_units(nullptr, 4096, table), 0u);
    EXPECT_EQ(rsx_fp_texture_expand_units(p.data(), 4096, nullptr), 0u);
    EXPECT_EQ(rsx_fp_texture_bx2_units(nullptr, 4096), 0u);
    // The arguments describe an enabled comparison, the same as the default row in the
    // depth-compare test. With no place to write to, the call has to return without storing; the
    // test passes by getting past it.
    rsx_fp_shadow_desc_from_texture(nullptr, 0x92, 2, 0, 1, 0x02020000, 0x30000000, 0x80000000);
}

TEST_F(FpFormat, ConstantExtractionDiagnosticsPrintTheFirstThreeCalls)
{
    const std::vector<uint8_t> p =
        fp_program().add(with_constant(RSX_FP_MUL, 1, 2, 3, 4)).add(with_constant(RSX_FP_ADD, 0.5f, -1, 0, 1e-7f)).bytes();
    const std::string report = "[FPK] 2 consts\n   k[ 0] = (1 2 3 4)\n   k[ 1] = (0.5 -1 0 1e-07)\n";
    float out[8];
    {
        EnvGuard env({{"FP_KDBG", "1"}});
        host_state_reset_floor(host_floor::shaders);
        // Four calls with the full maximum and one with maximum 1 give three reports: the fourth
        // and fifth stay silent. The entire output is compared, so even a shortened fourth report
        // would fail.
        const log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
            for (int i = 0; i < 4; i++)
                rsx_fp_extract_consts(p.data(), len_of(p), out, 75);
            rsx_fp_extract_consts(p.data(), len_of(p), out, 1);
        });
        EXPECT_EQ(t.err, report + report + report);
    }
    {
        EnvGuard env({{"FP_KDBG", "0"}});
        // The reset has to follow the change of the variable; otherwise this block could still run
        // with the remembered value 1.
        host_state_reset_floor(host_floor::shaders);
        EXPECT_EQ(log_capture_run(LOG_CAPTURE_ERR, [&] { rsx_fp_extract_consts(p.data(), len_of(p), out, 75); }).err,
                  "");
    }
}

// ---------------------------------------------------------------- texture units

TEST(FpTextureUnits, MasksOfEachFetch)
{
    // The tables are indexed by texture unit and nonzero for 3 and 5 alone, so a fetch from
    // another unit shows up in the plain mask but not in the gamma or expand mask.
    uint8_t gamma[16] = {}, expand[16] = {};
    gamma[3] = gamma[5] = 0xF;
    expand[3] = expand[5] = 0x1F;
    const fp_ins tex3 = fp_ins(RSX_FP_TEX).tex(3).src(0, fp_input()).input(4);
    // The rows show how bx2 and the opcode select masks. A fetch with bx2 is left out of gamma;
    // expand keeps it, but takes TEX, TXP, TXL and TXB alone. In the TXP, TXL and TXB row, unit 7
    // has zero table bytes and unit 5 has bx2: the plain mask holds 3, 5 and 7, gamma 3, expand 3
    // and 5, bx2 5.
    const struct {
        const char* what;
        std::vector<uint8_t> prog;
        uint32_t units, gamma, expand, bx2;
    } cases[] = {
        {"TEX on unit 3 with bx2", fp_program().add(fp_ins(tex3).bx2()).bytes(), 1u << 3, 0, 1u << 3, 1u << 3},
        {"TEX on unit 3", fp_program().add(tex3).bytes(), 1u << 3, 1u << 3, 1u << 3, 0},
        {"TEX on unit 4, whose bytes are zero", fp_program().add(fp_ins(tex3).tex(4)).bytes(), 1u << 4, 0, 0, 0},
        {"TXP, TXL and TXB are expandable",
         fp_program().add(fp_ins(RSX_FP_TXP).tex(3)).add(fp_ins(RSX_FP_TXL).tex(5).bx2()).add(fp_ins(RSX_FP_TXB).tex(7)).bytes(),
         1u << 3 | 1u << 5 | 1u << 7, 1u << 3, 1u << 3 | 1u << 5, 1u << 5},
        {"TXD", fp_program().add(fp_ins(RSX_FP_TXD).tex(5)).bytes(), 1u << 5, 1u << 5, 0, 0},
        {"TXD with bx2", fp_program().add(fp_ins(RSX_FP_TXD).tex(5).bx2()).bytes(), 1u << 5, 0, 0, 0},
        {"0x33 and 0x34 fetch but never expand",
         fp_program().add(fp_ins(RSX_FP_TEX_33).tex(3).bx2()).add(fp_ins(RSX_FP_TEX_34).tex(5)).bytes(),
         1u << 3 | 1u << 5, 1u << 5, 0, 0},
        {"other opcodes name no unit", fp_program().add(fp_ins(RSX_FP_MOV).tex(3)).add(fp_ins(RSX_FP_TXD + 1).tex(5)).bytes(),
         0, 0, 0, 0},
        {"no end flag: only the plain mask", fp_program().add(fp_ins(tex3).bx2()).bytes(false), 1u << 3, 0, 0, 0},
        {"a flow instruction with TEX's opcode is no fetch", fp_program().add(fp_ins(RSX_FP_TEX).tex(3).flow(RSX_FP_TEX)).bytes(),
         0, 0, 0, 0},
        {"a flow instruction's constant is no fetch, as the translator steps over it",
         fp_program()
             .add(fp_ins().flow(RSX_FP_FLOW_IF).src(0, fp_const()).if_offsets(0x30, 0x30)
                      .constant_bits(RSX_FP_TEX << 24 | 3u << 17, 0, 0, 0))
             .add(fp_ins(tex3).tex(5))
             .bytes(),
         1u << 5, 1u << 5, 1u << 5, 0},
        {"a constant is no instruction",
         fp_program()
             .add(fp_ins(RSX_FP_TEX).tex(1).src(1, fp_const()).constant_bits(RSX_FP_TEX << 24 | 3u << 17, 0, 0, 0))
             .add(fp_ins())
             .bytes(),
         1u << 1, 0, 0, 0},
        {"units of several fetches", fp_program().add(fp_ins(RSX_FP_TEX).tex(0)).add(fp_ins(RSX_FP_TEX).tex(15)).bytes(),
         1u | 1u << 15, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t len = len_of(c.prog);
        EXPECT_EQ(rsx_fp_texture_units(c.prog.data(), len), c.units);
        EXPECT_EQ(rsx_fp_texture_gamma_units(c.prog.data(), len, gamma), c.gamma);
        EXPECT_EQ(rsx_fp_texture_expand_units(c.prog.data(), len, expand), c.expand);
        EXPECT_EQ(rsx_fp_texture_bx2_units(c.prog.data(), len), c.bx2);
        const rsx_fp_texture_masks m = rsx_fp_texture_scan(c.prog.data(), len, gamma, expand);
        EXPECT_EQ(m.units, c.units);
        // The combined scan reports separately whether it met an end flag; its gamma mask counts
        // only then, which matches the 0 of the separate function for a program without one.
        EXPECT_EQ(m.ended ? m.gamma : 0, c.gamma);
    }
}

// Every scanner reads a constant after every instruction with a constant
// operand, flow control or not, as the translator does: the TEX after the if
// is its constant, for the texture masks too.
TEST(FpTextureUnits, FlowControlConstantsAreSteppedOverByEveryScanner)
{
    // The if at byte 0 has a constant operand, so bytes 16 to 31 are data although they look like
    // a TEX with an end flag. Nothing follows them: the walk finds no fetch and no end.
    const std::vector<uint8_t> p =
        fp_program().add(fp_ins().flow(RSX_FP_FLOW_IF).src(0, fp_const()).if_offsets(0x20, 0x20))
            .add(fp_ins(RSX_FP_TEX).tex(9).bx2())
            .bytes();
    EXPECT_EQ(rsx_fp_texture_units(p.data(), len_of(p)), 0u);
    EXPECT_EQ(rsx_fp_texture_bx2_units(p.data(), len_of(p)), 0u);
    EXPECT_EQ(rsx_fp_program_size(p.data(), len_of(p)), 0u);   // the TEX was read as the if's constant
    EXPECT_EQ(rsx_fp_code_hash(p.data(), len_of(p)), fnv32_ref(slice(p, 0, 16)));
}

// ---------------------------------------------------------------- depth-compare descriptor

TEST(FpShadowDesc, DepthCompareUnits)
{
    // The defaults describe a unit that is compared in mode 1, and a row changes just the fields
    // it names through the lambda below. A row with another result therefore points to what it
    // sets.
    struct tex {
        uint32_t format = 0x92, dimension = 2, cube = 0, levels = 1;
        uint32_t min = 2, mag = 2;
        uint32_t address = 3u << 28, control0 = 0x80000000u;
    };
    auto with = [](auto change) {
        tex t;
        change(t);
        return t;
    };
    // The wanted values are mode, func, linear and unnorm. A unit without a comparison gives all
    // zeros. The rows with mode 1 have format 0x90 or 0x92, a 2D texture with at most one level,
    // filters of the same kind both ways and a func below 8; the other compared rows give mode 2.
    // Format flags are taken off first: 0xB2 is 0x92 with 0x20, and 0xD2 is 0x92 with 0x40, which
    // sets unnorm.
    const struct {
        const char* what;
        tex t;
        rsx_fp_shadow_desc want;
    } cases[] = {
        {"format 0x92, less-or-equal, linear, one level, 2D", tex{}, {1, 3, 1, 0}},
        {"a float depth format 0x93", with([](tex& t) { t.format = 0x93; }), {2, 3, 1, 0}},
        {"float depth format 0x91", with([](tex& t) { t.format = 0x91; }), {2, 3, 1, 0}},
        {"format 0x90", with([](tex& t) { t.format = 0x90; }), {1, 3, 1, 0}},
        {"compare always", with([](tex& t) { t.address = 7u << 28; }), {0, 0, 0, 0}},
        {"compare never", with([](tex& t) { t.address = 0; }), {0, 0, 0, 0}},
        {"compare greater", with([](tex& t) { t.address = 4u << 28 | 0x0FFFFFFF; }), {1, 4, 1, 0}},
        {"address bit 31", with([](tex& t) { t.address = 0xBu << 28; }), {2, 0xB, 1, 0}},
        {"a colour format", with([](tex& t) { t.format = 0x85; }), {0, 0, 0, 0}},
        {"the linear-layout flag", with([](tex& t) { t.format = 0xB2; }), {1, 3, 1, 0}},
        {"the unnormalized flag", with([](tex& t) { t.format = 0xD2; }), {1, 3, 1, 1}},
        {"format 0x96 (bit 2 set)", with([](tex& t) { t.format = 0x96; }), {0, 0, 0, 0}},
        {"unit disabled", with([](tex& t) { t.control0 = 0; }), {0, 0, 0, 0}},
        {"control0 bit 2", with([](tex& t) { t.control0 = 0x80000004u; }), {0, 0, 0, 0}},
        {"nearest both ways", with([](tex& t) { t.min = 1, t.mag = 1; }), {1, 3, 0, 0}},
        {"linear minification 4", with([](tex& t) { t.min = 4; }), {1, 3, 1, 0}},
        {"linear minification 6", with([](tex& t) { t.min = 6; }), {1, 3, 1, 0}},
        {"nearest minification, linear magnification", with([](tex& t) { t.min = 3; }), {2, 3, 0, 0}},
        {"linear minification, nearest magnification", with([](tex& t) { t.mag = 1; }), {2, 3, 1, 0}},
        {"magnification 3", with([](tex& t) { t.mag = 3; }), {2, 3, 1, 0}},
        {"minification 0", with([](tex& t) { t.min = 0, t.mag = 1; }), {2, 3, 0, 0}},
        {"minification 7", with([](tex& t) { t.min = 7, t.mag = 1; }), {2, 3, 0, 0}},
        {"two levels", with([](tex& t) { t.levels = 2; }), {2, 3, 1, 0}},
        {"no levels", with([](tex& t) { t.levels = 0; }), {1, 3, 1, 0}},
        {"a cube map", with([](tex& t) { t.cube = 1; }), {2, 3, 1, 0}},
        {"a 3D texture", with([](tex& t) { t.dimension = 3; }), {2, 3, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from nines shows that all four fields are written, also when the result is all
        // zeros.
        rsx_fp_shadow_desc d{9, 9, 9, 9};
        const uint32_t filter = c.t.min << 16 | c.t.mag << 24 | 0x2000;   // other filter bits do not count
        rsx_fp_shadow_desc_from_texture(&d, c.t.format, c.t.dimension, c.t.cube, c.t.levels, filter, c.t.address,
                                        c.t.control0);
        EXPECT_EQ(d.mode, c.want.mode);
        EXPECT_EQ(d.func, c.want.func);
        EXPECT_EQ(d.linear, c.want.linear);
        EXPECT_EQ(d.unnorm, c.want.unnorm);
    }
}

// ---------------------------------------------------------------- programs in guest memory

class FpGuestProgram : public GuestMemoryTest {
protected:
    static void put(uint32_t ea, const std::vector<uint8_t>& bytes) { poke_bytes(ea, bytes.data(), bytes.size()); }
};

TEST_F(FpGuestProgram, TheWordNamesLocalOrMainMemory)
{
    cellGcm_syscall_iomap(0x30000000, 1u << 20, 1u << 20);   // IO page 1 -> guest page 0x300
    // The low two bits of the word select the memory and are not part of the offset: 0x00012340
    // with 1 is 0xC0000000 + 0x12340. Main offsets go through the map, where 0x00100200 is 0x200
    // into the mapped page and gives 0x30000200.
    const struct {
        const char* what;
        uint32_t word;
        uint32_t ea;
    } cases[] = {
        {"local memory", 0x00012340 | 1, 0xC0012340},
        {"main memory through the IO map", 0x00100200, 0x30000200},
        {"location 2 reads as main memory", 0x00100200 | 2, 0x30000200},
        {"location 3 too", 0x00100200 | 3, 0x30000200},
        {"an unmapped main offset falls back to local memory", 0x00500000, 0xC0500000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const rsx_fp_guest_bytes g = rsx_fp_guest_program(c.word);
        EXPECT_EQ(g.ea, c.ea);
        EXPECT_EQ(g.data, vm_base + c.ea);
        EXPECT_EQ(g.len, RSX_FP_PROGRAM_BYTES);
    }
}

TEST_F(FpGuestProgram, TheLengthStopsAtTheEndOfTheGuestSpace)
{
    cellGcm_syscall_iomap(0xFFF00000, 7u << 20, 1u << 20);   // IO page 7 -> the top guest page
    // The length is the smaller of 4096 and what is left below 4 GiB. 0xFFFFF800 has 0x800 = 2048
    // bytes left; 0xFFFFE000 has 8192 and is cut to 4096. The last row reaches the top through the
    // IO map and is bounded the same way. A length of 4 holds no whole instruction.
    const struct {
        uint32_t word;
        uint32_t ea;
        uint32_t len;
    } cases[] = {
        {0x3FFFE000 | 1, 0xFFFFE000, 4096},
        {0x3FFFF000 | 1, 0xFFFFF000, 4096},
        {0x3FFFF800 | 1, 0xFFFFF800, 2048},
        {0x3FFFFFF0 | 1, 0xFFFFFFF0, 16},
        {0x3FFFFFFC | 1, 0xFFFFFFFC, 4},
        {(7u << 20) + 0xFFFF0, 0xFFFFFFF0, 16},
    };
    for (const auto& c : cases) {
        const rsx_fp_guest_bytes g = rsx_fp_guest_program(c.word);
        EXPECT_EQ(g.ea, c.ea) << std::hex << c.word;
        EXPECT_EQ(g.len, c.len) << std::hex << c.word;
        EXPECT_EQ(g.data, vm_base + c.ea);
    }
}

// The top instruction of the guest space has no end flag. The bytes beyond the
// space (the reservation's spare tail) hold what would be a texture fetch with
// an end flag: no scanner may see it.
TEST_F(FpGuestProgram, ScannersStopAtTheTopOfTheGuestSpace)
{
    const uint32_t top = uint32_t(VM_GUEST_SPACE - 16);
    // The constant operand makes a scanner look for 16 more bytes, which would lie past the top of
    // the space.
    put(top, fp_program().add(fp_ins(RSX_FP_TEX).tex(1).src(0, fp_const())).bytes(false));
    // Read past the top, they would be the top instruction's constant and an end.
    std::vector<uint8_t> beyond(16);
    for (int c = 0; c < 4; c++)
        fp_put_word(&beyond[4 * size_t(c)], fp_float_bits(1.0f));
    fp_ins(RSX_FP_TEX).tex(6).end().emit(beyond);
    std::memcpy(vm_base + VM_GUEST_SPACE, beyond.data(), beyond.size());

    // The word holds an offset into local memory with the location in its low bits: 0xFFFFFFF0 -
    // 0xC0000000 is 0x3FFFFFF0, and the 1 selects local memory.
    const rsx_fp_guest_bytes g = rsx_fp_guest_program((top - GCM_LOCAL_ADDRESS) | 1);
    ASSERT_EQ(g.ea, top);
    EXPECT_EQ(g.len, 16u);
    const uint8_t all[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    rsx_fp_constant_list list;
    float out[8] = {};
    EXPECT_EQ(rsx_fp_program_size(g.data, g.len), 0u);
    EXPECT_EQ(rsx_fp_collect_constants(g.data, g.len, &list), -1);
    // The constant is counted but not stored. The bytes past the top hold 1.0, so the 0 left in
    // out[0] shows that they were not copied.
    EXPECT_EQ(rsx_fp_extract_consts(g.data, g.len, out, 75), 1);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(rsx_fp_structural_hash(g.data, g.len, 0), 0u);
    EXPECT_EQ(rsx_fp_code_hash(g.data, g.len), fnv32_ref(std::vector<uint8_t>(g.data, g.data + 16)));
    // Bit 6 would appear here if the walk went on past the top. The gamma and expand masks are 0
    // because a program without an end flag gives none.
    EXPECT_EQ(rsx_fp_texture_units(g.data, g.len), 1u << 1);
    EXPECT_EQ(rsx_fp_texture_gamma_units(g.data, g.len, all), 0u);
    EXPECT_EQ(rsx_fp_texture_expand_units(g.data, g.len, all), 0u);

    // With its end flag the top instruction is the whole program; its constant would lie beyond.
    put(top, fp_program().add(fp_ins(RSX_FP_TEX).tex(1).src(0, fp_const())).bytes());
    // g still points at the same guest bytes, so it sees the rewritten instruction without another
    // lookup.
    EXPECT_EQ(rsx_fp_program_size(g.data, g.len), 16u);
    EXPECT_EQ(rsx_fp_collect_constants(g.data, g.len, &list), -1);
    EXPECT_EQ(rsx_fp_texture_gamma_units(g.data, g.len, all), 1u << 1);
}

TEST_F(FpGuestProgram, NothingIsReadWithoutGuestMemory)
{
    uint8_t* const base = vm_base;
    vm_base = nullptr;
    const rsx_fp_guest_bytes g = rsx_fp_guest_program(0x100 | 1);
    // The pointer is put back before the checks, so a failing one cannot leave the fixture or
    // later tests without guest memory.
    vm_base = base;
    EXPECT_EQ(g.data, nullptr);
    EXPECT_EQ(rsx_fp_program_size(g.data, g.len), 0u);
}

} // namespace
