// The SPU interpreter: the decode table against the opcode map, each family of
// instructions against a per-element reference written from the instruction
// set's definitions (elements numbered from the most significant end, apart
// from the host layout the interpreter uses), and the run loop's decisions.
#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/spu/spu_fn_registry.h"
#include "runtime/spu/spu_interp.h"
#include "runtime/spu/spu_recomp.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/spu_asm.h"
#include "tests/spu/spu_exact_float.h"
#include "tests/spu/spu_test_context.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace {

namespace as = spu_asm;

// ISA elements of a register: word i, halfword i, byte i from the left.
uint32_t W(const spu_reg& r, int i)
{
    // The words sit in w in architectural order, so word 0 is the leftmost one. H and B are cut
    // out of these words by shifts, which keeps the references independent of host byte order.
    return r.w[i];
}
uint32_t H(const spu_reg& r, int i)
{
    // An even i is the upper half of its word. With w[1] = 0x55667788, halfword 2 is 0x5566 and
    // halfword 3 is 0x7788.
    return (r.w[i / 2] >> (i % 2 == 0 ? 16 : 0)) & 0xFFFF;
}
uint32_t B(const spu_reg& r, int i)
{
    // Byte 0 of a word is its top byte: for i = 5 the shift is 24 - 8 = 16, so w[1] = 0x55667788
    // gives 0x66.
    return (r.w[i / 4] >> (24 - 8 * (i % 4))) & 0xFF;
}
// Packs eight halfwords, cutting each to 16 bits first. The references rely on that cut: they may
// return a sum with a carry or a sign-extended value, so 0xFFFF + 1 = 0x10000 is stored as 0.
spu_reg from_h(const uint32_t h[8])
{
    spu_reg r;
    for (int i = 0; i < 4; ++i)
        r.w[i] = ((h[2 * i] & 0xFFFF) << 16) | (h[2 * i + 1] & 0xFFFF);
    return r;
}
// Packs sixteen bytes with the same cut as from_h, to 8 bits here, so a compare that returns
// 0xFFFFFFFF from mask() becomes a byte of 0xFF.
spu_reg from_b(const uint32_t b[16])
{
    spu_reg r;
    for (int i = 0; i < 4; ++i)
        r.w[i] = ((b[4 * i] & 0xFF) << 24) | ((b[4 * i + 1] & 0xFF) << 16) | ((b[4 * i + 2] & 0xFF) << 8) |
                 (b[4 * i + 3] & 0xFF);
    return r;
}
// Reads the low halfword as signed and ignores the upper half, so 0x0001FFFF gives -1. Callers
// that want the upper halfword shift it down first.
int32_t s16(uint32_t x)
{
    return static_cast<int16_t>(x & 0xFFFF);
}

// Gives each test a freshly reset runtime and its own context, and resets again afterwards, so
// that global state a test leaves behind, such as a registered function, does not reach the next
// one.
class SpuInterp : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtime_reset_for_tests();
        // The context is made after the reset, so it starts from the reset state. A test that
        // needs a translated image sets image_id itself.
        ctx = spu_test_context(-1);
    }
    void TearDown() override { runtime_reset_for_tests(); }

    // One instruction at 0x1000 on the registers as they are.
    int step(uint32_t w, uint32_t at = 0x1000)
    {
        // The word is written into the local store and fetched back through pc, so a step covers
        // fetch and decode as well as execution. It overwrites whatever the test had at that
        // address. The default address matters: the expected 0x1004 in run_family and the branch
        // rows are built on 0x1000.
        spu_test_put_be32(ctx.get(), at, w);
        ctx->pc = at;
        // The answer is 0 when execution may go on and 1 when the instruction stopped or halted
        // the processor.
        return spu_step(ctx.get());
    }

    std::unique_ptr<spu_context> ctx;
};

// --- Decoding ---

TEST_F(SpuInterp, TheDecodeTableIsTheOpcodeMap)
{
    // One counter for each value of the top 11 bits of an instruction word, which is what the
    // decode table is indexed by.
    int claims[2048] = {};
    std::set<std::string> names;
    for (const spu_op_def& d : spu_op_defs) {
        // An opcode shorter than 11 bits owns every entry that begins with it. The opcode of ai
        // has 8 bits, 0x1C, so it starts at 0x1C << 3 = 0xE0 and claims the 8 entries 0xE0 to
        // 0xE7.
        const uint32_t first = static_cast<uint32_t>(d.opcode) << (11 - d.width);
        for (uint32_t k = 0; k < (1u << (11 - d.width)); ++k)
            ++claims[first + k];
        names.insert(d.name);
    }
    int filled = 0, empty = 0;
    for (int i = 0; i < 2048; ++i) {
        // With two claims on one entry, the meaning of a word would depend on the order in which
        // the table was filled.
        EXPECT_LE(claims[i], 1) << "entry " << i << " claimed twice";
        (claims[i] ? filled : empty) += 1;
        // Operation 0 marks an entry that no instruction owns, so the built table has to be
        // nonzero exactly where a definition made a claim.
        EXPECT_EQ(spu_decode_tab[i].op != 0, claims[i] != 0) << i;
    }
    // The two totals add up to 2048. Pinning them catches a row that was lost or given a wrong
    // width even when it overlaps nothing.
    EXPECT_EQ(filled, 1264);
    EXPECT_EQ(empty, 784);
    EXPECT_EQ(names.size(), 199u);
    // Operation numbers follow the alphabet, and every one is reachable.
    std::set<int> seen;
    // The numbers are collected from the table and not from the definitions, so an operation that
    // has a name but no entry would be missing from the set.
    for (const spu_decode_entry& e : spu_decode_tab)
        if (e.op)
            seen.insert(e.op);
    EXPECT_EQ(seen.size(), 199u);
    // Strictly rising names also rule out duplicates. Inserting an instruction therefore shifts
    // the numbers of those after it in the alphabet, and the bounds here and below have to move
    // with it.
    for (uint32_t op = 2; op <= 199; ++op)
        EXPECT_LT(std::string(spu_op_name(op - 1)), std::string(spu_op_name(op))) << op;
    // Number 0 and the first number past the end still give a printable name; the halt report for
    // an undecodable word prints the ".word" one.
    EXPECT_STREQ(spu_op_name(0), ".word");
    EXPECT_STREQ(spu_op_name(1), "a");
    EXPECT_STREQ(spu_op_name(199), "xswd");
    EXPECT_STREQ(spu_op_name(200), "?");
}

TEST_F(SpuInterp, TheReferenceExampleWordsDecodeAsListed)
{
    struct example {
        uint32_t word;
        const char* name;
        uint32_t form;
    };
    // Where an opcode is short, immediate bits fall into the index. The lqd word 0x34FF8082 lands
    // on entry 0x1A7, the last of the eight that begin with 0x34. The two bi words differ only
    // below the index, so they share an entry.
    const example examples[] = {
        {0x40200000, "nop", 0},     {0x00200000, "lnop", 0},   {0x40FFFF83, "il", 7},
        {0x4291A284, "ila", 1},     {0x416F5685, "ilhu", 8},   {0x60DF7785, "iohl", 8},
        {0x1CF80081, "ai", 9},      {0x24004080, "stqd", 10},  {0x34FF8082, "lqd", 10},
        {0x38820386, "lqx", 0},     {0x33002000, "brsl", 5},   {0x327FFF00, "br", 5},
        {0x20000283, "brz", 5},     {0x35000000, "bi", 0},     {0x35040000, "bi", 0},
        {0x35480000, "iret", 0},    {0x35200480, "bisl", 0},   {0xB0614206, "shufb", 0},
        {0x80E2440A, "selb", 0},    {0xE163460E, "fma", 0},    {0x762B4203, "cflts", 11},
        {0x76A4C203, "csflt", 11},  {0x3FBF0203, "rotqmbyi", 13}, {0x0F584203, "rotmai", 13},
        {0x3EC10083, "cwd", 14},    {0x7F000180, "heqi", 9},   {0x01A00E83, "rdch", 0},
        {0x21A00E03, "wrch", 0},    {0x01E00004, "rchcnt", 0}, {0x00000102, "stop", 12},
        {0x12000803, "hbrr", 2},    {0x77F00203, "dftsv", 0},
    };
    for (const example& e : examples) {
        const spu_decode_entry d = spu_decode_tab[e.word >> 21];
        EXPECT_STREQ(spu_op_name(d.op), e.name) << std::hex << e.word;
        EXPECT_EQ(d.form, e.form) << e.name;
    }
    // The encodings the test assembler writes are those words.
    EXPECT_EQ(as::shufb(3, 4, 5, 6), 0xB0614206u);
    EXPECT_EQ(as::fma(11, 12, 13, 14), 0xE163460Eu);
    EXPECT_EQ(as::ai(1, 1, -32), 0x1CF80081u);
    EXPECT_EQ(as::lqd(2, 1, -32), 0x34FF8082u);
    // The branch field counts words from the instruction: (0x300 - 0x200) / 4 = 0x40, placed seven
    // bits up as 0x2000.
    EXPECT_EQ(as::brsl(0, 0x200, 0x300), 0x33002000u);
    EXPECT_EQ(as::cflts(3, 4, 0), 0x762B4203u);
    EXPECT_EQ(as::hbrr(0x400, 0x40C, 0x440), 0x12000803u);
    EXPECT_EQ(as::dftsv(3, 4, 0x40), 0x77F00203u);
    EXPECT_EQ(as::iret(true, false), 0x35480000u);
    // Immediates by form: sign extension, scaling, the pc-relative wrap.
    EXPECT_EQ(spu_decode_imm(0x34FF8082, 0, 10), static_cast<uint32_t>(-32));
    // The target lies 0x20 bytes behind pc 0x10, which is below zero, and comes out as 0x3FFF0
    // after the wrap to 18 bits. The lqr line below crosses the other end: 0x3FFF0 + 0x30 =
    // 0x40020, which wraps to 0x20.
    EXPECT_EQ(spu_decode_imm(as::br(0x10, 0x3FFF0), 0x10, 5), 0x3FFF0u);
    EXPECT_EQ(spu_decode_imm(as::lqr(1, 0x3FFF0, 0x20), 0x3FFF0, 4), 0x20u);
    // An absolute address does not use pc. Its field is 0xFFFF, which scaled by 4 and cut to 18
    // bits is 0x3FFFC.
    EXPECT_EQ(spu_decode_imm(as::bra(0x3FFFC), 0, 6), 0x3FFFCu);
    // The seven-bit field holds 0x7C, which is 124 unsigned and 124 - 128 = -4 once sign-extended.
    EXPECT_EQ(spu_decode_imm(0x3FBF0203, 0, 13), static_cast<uint32_t>(-4));
}

// --- Families against the per-element reference ---

using reference_fn = std::function<spu_reg(const spu_reg& a, const spu_reg& b, const spu_reg& c, const spu_reg& t)>;

// Pairs an encoded instruction with a function that computes its expected result. The function
// takes all four operands whatever the instruction uses; t is the value register 3 held before the
// step, needed by forms that also read their target, such as addx and mpyhha.
struct family_case {
    const char* name;
    uint32_t word;   // rt = 3, ra = 4, rb = 5, rc = 6 (four-register forms: rt = 3)
    reference_fn ref;
};

// Applies f to each pair of words. Cases with one source register pass it twice and ignore the
// second argument.
spu_reg per_word(const spu_reg& a, const spu_reg& b, const std::function<uint32_t(uint32_t, uint32_t)>& f)
{
    spu_reg r;
    for (int i = 0; i < 4; ++i)
        r.w[i] = f(W(a, i), W(b, i));
    return r;
}
// The elements reach f zero-extended, so a signed operation has to go through s16 itself. Results
// may be wider than a halfword, because from_h cuts them.
spu_reg per_half(const spu_reg& a, const spu_reg& b, const std::function<uint32_t(uint32_t, uint32_t)>& f)
{
    uint32_t h[8];
    for (int i = 0; i < 8; ++i)
        h[i] = f(H(a, i), H(b, i));
    return from_h(h);
}
// Same contract as per_half for bytes: f gets values from 0 to 255, and from_b drops the excess
// bits of what it returns.
spu_reg per_byte(const spu_reg& a, const spu_reg& b, const std::function<uint32_t(uint32_t, uint32_t)>& f)
{
    uint32_t v[16];
    for (int i = 0; i < 16; ++i)
        v[i] = f(B(a, i), B(b, i));
    return from_b(v);
}
// Compares answer with all ones or all zeros. The full 32-bit value serves the halfword and byte
// compares too, since packing cuts it to the element.
uint32_t mask(bool on)
{
    return on ? 0xFFFFFFFFu : 0;
}
// The 128-bit value with byte 0 first, as bytes.
void bytes_of(const spu_reg& r, uint8_t out[16])
{
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<uint8_t>(B(r, i));
}
spu_reg from_bytes(const uint8_t in[16])
{
    uint32_t b[16];
    for (int i = 0; i < 16; ++i)
        b[i] = in[i];
    return from_b(b);
}
// Shifts of the 128-bit value by bits (left positive), bit by bit.
spu_reg shift_bits(const spu_reg& r, int n, bool rotate)
{
    // The output starts as zero, so in a shift the positions with no source bit stay zero without
    // further work.
    uint8_t in[16], out[16] = {};
    bytes_of(r, in);
    // Bit 0 is the most significant bit of byte 0, the same left-to-right numbering as the
    // elements.
    auto bit = [&](int i) { return (in[i / 8] >> (7 - i % 8)) & 1; };
    for (int i = 0; i < 128; ++i) {
        // Each result bit looks up where it came from. With n = 8, byte 0 takes byte 1; with n =
        // -8, byte 1 takes byte 0 and byte 0 is left empty.
        int src = i + n;
        // In C++ the remainder of a negative number is negative or zero, so 128 is added and the
        // remainder taken again: -8 becomes 120. A plain shift drops sources outside the value, so
        // a count of 128 or more yields zero.
        if (rotate)
            src = ((src % 128) + 128) % 128;
        else if (src < 0 || src >= 128)
            continue;
        if (bit(src))
            out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    return from_bytes(out);
}

std::vector<family_case> integer_cases()
{
    using R = const spu_reg&;
    // A negative immediate makes a missing sign extension visible. As ten bits -77 is 0x3B3; the
    // word forms widen it to 0xFFFFFFB3, the halfword forms use 0xFFB3 and the byte forms 0xB3.
    const int32_t i10 = -77;   // 0x3B3
    // The subtracts compute b - a, not a - b. The carry and borrow forms use 1 for "carry" and for
    // "no borrow", so sfx takes off one more when the low bit of t is 0: with a = 3 and b = 5 it
    // gives 1 for t = 0 and 2 for t = 1. The gather forms put element 0 in the highest bit they
    // produce, and the fsm forms read it back from there, so for fsmb bit 15 controls byte 0. In
    // sumb the sum over b goes to the upper half.
    return {
        {"a", as::a(3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return x + y; }); }},
        {"sf", as::sf(3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return y - x; }); }},
        {"ah", as::rr(0x0C8, 3, 4, 5), [](R a, R b, R, R) { return per_half(a, b, [](uint32_t x, uint32_t y) { return x + y; }); }},
        {"sfh", as::rr(0x048, 3, 4, 5), [](R a, R b, R, R) { return per_half(a, b, [](uint32_t x, uint32_t y) { return y - x; }); }},
        {"ai", as::ai(3, 4, i10), [=](R a, R, R, R) { return per_word(a, a, [=](uint32_t x, uint32_t) { return x + static_cast<uint32_t>(i10); }); }},
        {"ahi", as::ri10(0x1D, 3, 4, i10), [=](R a, R, R, R) { return per_half(a, a, [=](uint32_t x, uint32_t) { return x + static_cast<uint32_t>(i10); }); }},
        {"sfi", as::ri10(0x0C, 3, 4, i10), [=](R a, R, R, R) { return per_word(a, a, [=](uint32_t x, uint32_t) { return static_cast<uint32_t>(i10) - x; }); }},
        {"sfhi", as::ri10(0x0D, 3, 4, i10), [=](R a, R, R, R) { return per_half(a, a, [=](uint32_t x, uint32_t) { return static_cast<uint32_t>(i10) - x; }); }},
        {"cg", as::rr(0x0C2, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return (uint64_t(x) + y) >> 32 ? 1u : 0u; }); }},
        {"bg", as::rr(0x042, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return y >= x ? 1u : 0u; }); }},
        {"addx", as::rr(0x340, 3, 4, 5), [](R a, R b, R, R t) { spu_reg r; for (int i = 0; i < 4; ++i) r.w[i] = W(a, i) + W(b, i) + (W(t, i) & 1); return r; }},
        {"sfx", as::rr(0x341, 3, 4, 5), [](R a, R b, R, R t) { spu_reg r; for (int i = 0; i < 4; ++i) r.w[i] = W(b, i) - W(a, i) - ((W(t, i) & 1) ? 0 : 1); return r; }},
        {"cgx", as::rr(0x342, 3, 4, 5), [](R a, R b, R, R t) { spu_reg r; for (int i = 0; i < 4; ++i) r.w[i] = static_cast<uint32_t>((uint64_t(W(a, i)) + W(b, i) + (W(t, i) & 1)) >> 32); return r; }},
        {"bgx", as::rr(0x343, 3, 4, 5), [](R a, R b, R, R t) { spu_reg r; for (int i = 0; i < 4; ++i) { const int64_t d = int64_t(W(b, i)) - W(a, i) - ((W(t, i) & 1) ? 0 : 1); r.w[i] = d >= 0 ? 1 : 0; } return r; }},
        {"mpy", as::rr(0x3C4, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return static_cast<uint32_t>(s16(x) * s16(y)); }); }},
        {"mpyu", as::rr(0x3CC, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return (x & 0xFFFF) * (y & 0xFFFF); }); }},
        {"mpyi", as::ri10(0x74, 3, 4, i10), [=](R a, R, R, R) { return per_word(a, a, [=](uint32_t x, uint32_t) { return static_cast<uint32_t>(s16(x) * i10); }); }},
        {"mpyui", as::ri10(0x75, 3, 4, i10), [=](R a, R, R, R) { return per_word(a, a, [=](uint32_t x, uint32_t) { return (x & 0xFFFF) * (static_cast<uint32_t>(i10) & 0xFFFF); }); }},
        {"mpya", as::rrr(0xC, 3, 4, 5, 6), [](R a, R b, R c, R) { spu_reg r; for (int i = 0; i < 4; ++i) r.w[i] = static_cast<uint32_t>(s16(W(a, i)) * s16(W(b, i))) + W(c, i); return r; }},
        {"mpyh", as::mpyh(3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return ((x >> 16) * (y & 0xFFFF)) << 16; }); }},
        {"mpys", as::rr(0x3C7, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return static_cast<uint32_t>((s16(x) * s16(y)) >> 16); }); }},
        {"mpyhh", as::rr(0x3C6, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return static_cast<uint32_t>(s16(x >> 16) * s16(y >> 16)); }); }},
        {"mpyhha", as::rr(0x346, 3, 4, 5), [](R a, R b, R, R t) { spu_reg r; for (int i = 0; i < 4; ++i) r.w[i] = W(t, i) + static_cast<uint32_t>(s16(W(a, i) >> 16) * s16(W(b, i) >> 16)); return r; }},
        {"mpyhhu", as::rr(0x3CE, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return (x >> 16) * (y >> 16); }); }},
        {"mpyhhau", as::rr(0x34E, 3, 4, 5), [](R a, R b, R, R t) { spu_reg r; for (int i = 0; i < 4; ++i) r.w[i] = W(t, i) + (W(a, i) >> 16) * (W(b, i) >> 16); return r; }},
        {"clz", as::rr(0x2A5, 3, 4, 0), [](R a, R, R, R) { return per_word(a, a, [](uint32_t x, uint32_t) { uint32_t n = 0; while (n < 32 && !(x & (0x80000000u >> n))) ++n; return n; }); }},
        {"cntb", as::cntb(3, 4), [](R a, R, R, R) { return per_byte(a, a, [](uint32_t x, uint32_t) { uint32_t n = 0; for (int k = 0; k < 8; ++k) n += (x >> k) & 1; return n; }); }},
        {"avgb", as::rr(0x0D3, 3, 4, 5), [](R a, R b, R, R) { return per_byte(a, b, [](uint32_t x, uint32_t y) { return (x + y + 1) >> 1; }); }},
        {"absdb", as::rr(0x053, 3, 4, 5), [](R a, R b, R, R) { return per_byte(a, b, [](uint32_t x, uint32_t y) { return x > y ? x - y : y - x; }); }},
        {"sumb", as::rr(0x253, 3, 4, 5), [](R a, R b, R, R) { spu_reg r; for (int i = 0; i < 4; ++i) { uint32_t sa = 0, sb = 0; for (int k = 0; k < 4; ++k) sa += B(a, 4 * i + k), sb += B(b, 4 * i + k); r.w[i] = (sb << 16) | sa; } return r; }},
        {"xsbh", as::rr(0x2B6, 3, 4, 0), [](R a, R, R, R) { return per_half(a, a, [](uint32_t x, uint32_t) { return static_cast<uint32_t>(static_cast<int8_t>(x & 0xFF)); }); }},
        {"xshw", as::rr(0x2AE, 3, 4, 0), [](R a, R, R, R) { return per_word(a, a, [](uint32_t x, uint32_t) { return static_cast<uint32_t>(s16(x)); }); }},
        {"xswd", as::rr(0x2A6, 3, 4, 0), [](R a, R, R, R) { spu_reg r; for (int d = 0; d < 2; ++d) { r.w[2 * d + 1] = W(a, 2 * d + 1); r.w[2 * d] = (W(a, 2 * d + 1) >> 31) ? 0xFFFFFFFFu : 0; } return r; }},
        {"fsmb", as::rr(0x1B6, 3, 4, 0), [](R a, R, R, R) { uint32_t v[16]; for (int i = 0; i < 16; ++i) v[i] = ((W(a, 0) >> (15 - i)) & 1) ? 0xFF : 0; return from_b(v); }},
        {"fsmh", as::rr(0x1B5, 3, 4, 0), [](R a, R, R, R) { uint32_t h[8]; for (int i = 0; i < 8; ++i) h[i] = ((W(a, 0) >> (7 - i)) & 1) ? 0xFFFF : 0; return from_h(h); }},
        {"fsm", as::rr(0x1B4, 3, 4, 0), [](R a, R, R, R) { spu_reg r; for (int i = 0; i < 4; ++i) r.w[i] = mask((W(a, 0) >> (3 - i)) & 1); return r; }},
        {"gbb", as::rr(0x1B2, 3, 4, 0), [](R a, R, R, R) { uint32_t g = 0; for (int i = 0; i < 16; ++i) g |= (B(a, i) & 1) << (15 - i); return spu_reg{{g, 0, 0, 0}}; }},
        {"gbh", as::rr(0x1B1, 3, 4, 0), [](R a, R, R, R) { uint32_t g = 0; for (int i = 0; i < 8; ++i) g |= (H(a, i) & 1) << (7 - i); return spu_reg{{g, 0, 0, 0}}; }},
        {"gb", as::rr(0x1B0, 3, 4, 0), [](R a, R, R, R) { uint32_t g = 0; for (int i = 0; i < 4; ++i) g |= (W(a, i) & 1) << (3 - i); return spu_reg{{g, 0, 0, 0}}; }},
        {"and", as::rr(0x0C1, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return x & y; }); }},
        {"andc", as::rr(0x2C1, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return x & ~y; }); }},
        {"andbi", as::ri10(0x16, 3, 4, i10), [=](R a, R, R, R) { return per_byte(a, a, [=](uint32_t x, uint32_t) { return x & (static_cast<uint32_t>(i10) & 0xFF); }); }},
        {"andhi", as::ri10(0x15, 3, 4, i10), [=](R a, R, R, R) { return per_half(a, a, [=](uint32_t x, uint32_t) { return x & static_cast<uint32_t>(i10); }); }},
        {"or", as::rr(0x041, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return x | y; }); }},
        {"orc", as::rr(0x2C9, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return x | ~y; }); }},
        {"orbi", as::ri10(0x06, 3, 4, i10), [=](R a, R, R, R) { return per_byte(a, a, [=](uint32_t x, uint32_t) { return x | (static_cast<uint32_t>(i10) & 0xFF); }); }},
        {"orx", as::rr(0x1F0, 3, 4, 0), [](R a, R, R, R) { return spu_reg{{W(a, 0) | W(a, 1) | W(a, 2) | W(a, 3), 0, 0, 0}}; }},
        {"xorhi", as::ri10(0x45, 3, 4, i10), [=](R a, R, R, R) { return per_half(a, a, [=](uint32_t x, uint32_t) { return x ^ static_cast<uint32_t>(i10); }); }},
        {"nand", as::rr(0x0C9, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return ~(x & y); }); }},
        {"nor", as::rr(0x049, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return ~(x | y); }); }},
        {"eqv", as::rr(0x249, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return ~(x ^ y); }); }},
        {"selb", as::selb(3, 4, 5, 6), [](R a, R b, R c, R) { spu_reg r; for (int i = 0; i < 4; ++i) r.w[i] = (W(a, i) & ~W(c, i)) | (W(b, i) & W(c, i)); return r; }},
        {"shufb", as::shufb(3, 4, 5, 6), [](R a, R b, R c, R) {
             uint32_t v[16];
             for (int i = 0; i < 16; ++i) {
                 const uint32_t k = B(c, i);
                 // The special ranges are tested from the top down, since each test only asks for
                 // a lower bound. Control 0xE1 gives 0x80, 0xC5 gives 0xFF and 0x85 gives 0. Below
                 // 0x80 only five bits count: 0x13 picks byte 3 of b, and 0x25 picks byte 5 of a.
                 v[i] = k >= 0xE0 ? 0x80 : k >= 0xC0 ? 0xFF : k >= 0x80 ? 0 : (k & 0x10) ? B(b, k & 0xF) : B(a, k & 0xF);
             }
             return from_b(v);
         }},
        {"ceq", as::rr(0x3C0, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return mask(x == y); }); }},
        {"ceqh", as::rr(0x3C8, 3, 4, 5), [](R a, R b, R, R) { return per_half(a, b, [](uint32_t x, uint32_t y) { return mask(x == y); }); }},
        {"ceqbi", as::ri10(0x7E, 3, 4, i10), [=](R a, R, R, R) { return per_byte(a, a, [=](uint32_t x, uint32_t) { return mask(x == (static_cast<uint32_t>(i10) & 0xFF)); }); }},
        {"cgt", as::rr(0x240, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return mask(int32_t(x) > int32_t(y)); }); }},
        {"cgth", as::rr(0x248, 3, 4, 5), [](R a, R b, R, R) { return per_half(a, b, [](uint32_t x, uint32_t y) { return mask(s16(x) > s16(y)); }); }},
        {"cgtb", as::rr(0x250, 3, 4, 5), [](R a, R b, R, R) { return per_byte(a, b, [](uint32_t x, uint32_t y) { return mask(int8_t(x) > int8_t(y)); }); }},
        {"cgti", as::ri10(0x4C, 3, 4, i10), [=](R a, R, R, R) { return per_word(a, a, [=](uint32_t x, uint32_t) { return mask(int32_t(x) > i10); }); }},
        {"cgtbi", as::ri10(0x4E, 3, 4, i10), [=](R a, R, R, R) { return per_byte(a, a, [=](uint32_t x, uint32_t) { return mask(int8_t(x) > int8_t(i10 & 0xFF)); }); }},
        {"clgt", as::rr(0x2C0, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { return mask(x > y); }); }},
        {"clgtb", as::rr(0x2D0, 3, 4, 5), [](R a, R b, R, R) { return per_byte(a, b, [](uint32_t x, uint32_t y) { return mask(x > y); }); }},
        {"clgti", as::ri10(0x5C, 3, 4, i10), [=](R a, R, R, R) { return per_word(a, a, [=](uint32_t x, uint32_t) { return mask(x > static_cast<uint32_t>(i10)); }); }},
        {"clgthi", as::ri10(0x5D, 3, 4, i10), [=](R a, R, R, R) { return per_half(a, a, [=](uint32_t x, uint32_t) { return mask(x > (static_cast<uint32_t>(i10) & 0xFFFF)); }); }},
    };
}

// Shift and rotate counts come from RB (or I7); the inputs give RB small
// values, negative ones and ones beyond the element width.
std::vector<family_case> shift_cases()
{
    using R = const spu_reg&;
    // The count fields are one bit wider than the element needs, so shl by 32 to 63 gives zero
    // while 64 is a count of 0 again. The "rotm" forms shift right by the negated count: -4 shifts
    // by 4, but +4 becomes 60 and clears the word. The arithmetic ones clamp at the sign bit,
    // which fills the element with the sign and keeps the C++ shift in range. Rotates treat 0
    // apart, as x >> 32 is undefined. Quadword forms take their count from word 0 of b.
    std::vector<family_case> v = {
        {"shl", as::rr(0x05B, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { const uint32_t n = y & 0x3F; return n >= 32 ? 0 : x << n; }); }},
        {"shlh", as::rr(0x05F, 3, 4, 5), [](R a, R b, R, R) { return per_half(a, b, [](uint32_t x, uint32_t y) { const uint32_t n = y & 0x1F; return n >= 16 ? 0 : (x << n) & 0xFFFF; }); }},
        {"rot", as::rr(0x058, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { const uint32_t n = y & 31; return n ? (x << n) | (x >> (32 - n)) : x; }); }},
        {"roth", as::rr(0x05C, 3, 4, 5), [](R a, R b, R, R) { return per_half(a, b, [](uint32_t x, uint32_t y) { const uint32_t n = y & 15; return n ? ((x << n) | (x >> (16 - n))) & 0xFFFF : x; }); }},
        {"rotm", as::rr(0x059, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { const uint32_t n = (0 - y) & 0x3F; return n >= 32 ? 0 : x >> n; }); }},
        {"rothm", as::rr(0x05D, 3, 4, 5), [](R a, R b, R, R) { return per_half(a, b, [](uint32_t x, uint32_t y) { const uint32_t n = (0 - y) & 0x1F; return n >= 16 ? 0 : x >> n; }); }},
        {"rotma", as::rr(0x05A, 3, 4, 5), [](R a, R b, R, R) { return per_word(a, b, [](uint32_t x, uint32_t y) { const uint32_t n = (0 - y) & 0x3F; return static_cast<uint32_t>(int32_t(x) >> (n >= 32 ? 31 : n)); }); }},
        {"rotmah", as::rr(0x05E, 3, 4, 5), [](R a, R b, R, R) { return per_half(a, b, [](uint32_t x, uint32_t y) { const uint32_t n = (0 - y) & 0x1F; return static_cast<uint32_t>(s16(x) >> (n >= 16 ? 15 : n)) & 0xFFFF; }); }},
        {"rotqbi", as::rr(0x1D8, 3, 4, 5), [](R a, R b, R, R) { return shift_bits(a, int(W(b, 0) & 7), true); }},
        {"rotqby", as::rr(0x1DC, 3, 4, 5), [](R a, R b, R, R) { return shift_bits(a, 8 * int(W(b, 0) & 15), true); }},
        {"rotqbybi", as::rr(0x1CC, 3, 4, 5), [](R a, R b, R, R) { return shift_bits(a, 8 * int((W(b, 0) >> 3) & 15), true); }},
        {"shlqbi", as::rr(0x1DB, 3, 4, 5), [](R a, R b, R, R) { return shift_bits(a, int(W(b, 0) & 7), false); }},
        {"shlqby", as::rr(0x1DF, 3, 4, 5), [](R a, R b, R, R) { return shift_bits(a, 8 * int(W(b, 0) & 0x1F), false); }},
        {"shlqbybi", as::rr(0x1CF, 3, 4, 5), [](R a, R b, R, R) { return shift_bits(a, 8 * int((W(b, 0) >> 3) & 0x1F), false); }},
        {"rotqmbi", as::rr(0x1D9, 3, 4, 5), [](R a, R b, R, R) { return shift_bits(a, -int((0 - W(b, 0)) & 7), false); }},
        {"rotqmby", as::rr(0x1DD, 3, 4, 5), [](R a, R b, R, R) { return shift_bits(a, -8 * int((0 - W(b, 0)) & 0x1F), false); }},
        {"rotqmbybi", as::rr(0x1CD, 3, 4, 5), [](R a, R b, R, R) { return shift_bits(a, -8 * int((0 - ((W(b, 0) >> 3) & 0x1F)) & 0x1F), false); }},
    };
    // The immediate forms with counts at and around the edges.
    for (int32_t i7 : {0, 1, 15, 16, 31, 32, 63, -1, -15, -16, -31, -32, -64}) {
        // The conversion gives the negative counts well-defined wraparound under the masks and
        // negations below. The functions capture n by value, because they run long after this loop
        // iteration is over.
        const uint32_t n = static_cast<uint32_t>(i7);
        // Of the listed counts, 32, 63, -1, -15, -16, -31 and -32 have bit 5 set and clear the
        // word, while -64 has its low six bits clear and leaves it unchanged.
        v.push_back({"shli", as::ri7(0x07B, 3, 4, i7), [=](R a, R, R, R) { return per_word(a, a, [=](uint32_t x, uint32_t) { const uint32_t k = n & 0x3F; return k >= 32 ? 0 : x << k; }); }});
        v.push_back({"shlhi", as::ri7(0x07F, 3, 4, i7), [=](R a, R, R, R) { return per_half(a, a, [=](uint32_t x, uint32_t) { const uint32_t k = n & 0x1F; return k >= 16 ? 0 : (x << k) & 0xFFFF; }); }});
        v.push_back({"roti", as::ri7(0x078, 3, 4, i7), [=](R a, R, R, R) { return per_word(a, a, [=](uint32_t x, uint32_t) { const uint32_t k = n & 31; return k ? (x << k) | (x >> (32 - k)) : x; }); }});
        v.push_back({"rothi", as::ri7(0x07C, 3, 4, i7), [=](R a, R, R, R) { return per_half(a, a, [=](uint32_t x, uint32_t) { const uint32_t k = n & 15; return k ? ((x << k) | (x >> (16 - k))) & 0xFFFF : x; }); }});
        // The count is negated before it is masked: -1 shifts right by 1, whereas 1 becomes 63 and
        // clears the word.
        v.push_back({"rotmi", as::ri7(0x079, 3, 4, i7), [=](R a, R, R, R) { return per_word(a, a, [=](uint32_t x, uint32_t) { const uint32_t k = (0 - n) & 0x3F; return k >= 32 ? 0 : x >> k; }); }});
        v.push_back({"rothmi", as::ri7(0x07D, 3, 4, i7), [=](R a, R, R, R) { return per_half(a, a, [=](uint32_t x, uint32_t) { const uint32_t k = (0 - n) & 0x1F; return k >= 16 ? 0 : x >> k; }); }});
        // For -32 the count is 32 and is clamped to 31, so each result bit is a copy of the sign.
        v.push_back({"rotmai", as::ri7(0x07A, 3, 4, i7), [=](R a, R, R, R) { return per_word(a, a, [=](uint32_t x, uint32_t) { const uint32_t k = (0 - n) & 0x3F; return static_cast<uint32_t>(int32_t(x) >> (k >= 32 ? 31 : k)); }); }});
        v.push_back({"rotmahi", as::ri7(0x07E, 3, 4, i7), [=](R a, R, R, R) { return per_half(a, a, [=](uint32_t x, uint32_t) { const uint32_t k = (0 - n) & 0x1F; return static_cast<uint32_t>(s16(x) >> (k >= 16 ? 15 : k)) & 0xFFFF; }); }});
        v.push_back({"rotqbii", as::ri7(0x1F8, 3, 4, i7), [=](R a, R, R, R) { return shift_bits(a, int(n & 7), true); }});
        v.push_back({"rotqbyi", as::ri7(0x1FC, 3, 4, i7), [=](R a, R, R, R) { return shift_bits(a, 8 * int(n & 15), true); }});
        v.push_back({"shlqbii", as::ri7(0x1FB, 3, 4, i7), [=](R a, R, R, R) { return shift_bits(a, int(n & 7), false); }});
        v.push_back({"shlqbyi", as::ri7(0x1FF, 3, 4, i7), [=](R a, R, R, R) { return shift_bits(a, 8 * int(n & 0x1F), false); }});
        v.push_back({"rotqmbii", as::ri7(0x1F9, 3, 4, i7), [=](R a, R, R, R) { return shift_bits(a, -int((0 - n) & 7), false); }});
        // The byte count keeps five bits after negation: -16 shifts by 16 bytes and clears the
        // register, while -64 becomes 64 & 31 = 0 and changes nothing.
        v.push_back({"rotqmbyi", as::ri7(0x1FD, 3, 4, i7), [=](R a, R, R, R) { return shift_bits(a, -8 * int((0 - n) & 0x1F), false); }});
        // Insertion masks: the identity pattern with the slot at (RA + I7).
        v.push_back({"cwd", as::ri7(0x1F6, 3, 4, i7), [=](R a, R, R, R) {
                         uint32_t b[16];
                         // As a shufb control, 0x10 + i selects byte i of the second source, so
                         // the untouched pattern copies that register whole. The slot overwritten
                         // below selects from the first source instead.
                         for (int i = 0; i < 16; ++i) b[i] = 0x10 + i;
                         // The address is rounded down to a word inside the quadword: 0x1005 + 15
                         // = 0x1014 gives 4, so bytes 4 to 7 become 0, 1, 2, 3.
                         const uint32_t t = (W(a, 0) + n) & 0xC;
                         for (int i = 0; i < 4; ++i) b[t + i] = i;
                         return from_b(b);
                     }});
        v.push_back({"cbd", as::ri7(0x1F4, 3, 4, i7), [=](R a, R, R, R) {
                         uint32_t b[16];
                         for (int i = 0; i < 16; ++i) b[i] = 0x10 + i;
                         // A byte to insert is taken from byte 3 of the first source, the low end
                         // of its word 0, where a scalar byte is kept.
                         b[(W(a, 0) + n) & 0xF] = 3;
                         return from_b(b);
                     }});
        v.push_back({"chd", as::ri7(0x1F5, 3, 4, i7), [=](R a, R, R, R) {
                         uint32_t b[16];
                         for (int i = 0; i < 16; ++i) b[i] = 0x10 + i;
                         const uint32_t t = (W(a, 0) + n) & 0xE;
                         // A halfword scalar lies in bytes 2 and 3 of word 0, so those two numbers
                         // fill the slot, which the mask 0xE keeps on an even byte.
                         b[t] = 2, b[t + 1] = 3;
                         return from_b(b);
                     }});
        v.push_back({"cdd", as::ri7(0x1F7, 3, 4, i7), [=](R a, R, R, R) {
                         uint32_t b[16];
                         for (int i = 0; i < 16; ++i) b[i] = 0x10 + i;
                         // Only bit 3 of the sum matters: the doubleword slot begins at byte 0 or
                         // at byte 8.
                         const uint32_t t = (W(a, 0) + n) & 0x8;
                         for (int i = 0; i < 8; ++i) b[t + i] = i;
                         return from_b(b);
                     }});
    }
    return v;
}

// Draws four random words and, when counts is set, replaces about half of them by shift counts.
// Purely random words would seldom put the interesting values at the edges of an element's width.
spu_reg random_reg(std::mt19937& g, bool counts)
{
    spu_reg r;
    for (uint32_t& w : r.w) {
        w = g();
        // The second draw happens only when counts is set, so the flag also changes the sequence
        // of all later values from the same generator.
        if (counts && (g() & 1)) {
            // Counts in every element width: small, negative, past the width.
            static constexpr uint32_t kCounts[] = {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 0xFFFF, 0xFFF0, 0xFFE1};
            // The modulus has to equal the number of entries in kCounts.
            const uint32_t lo = kCounts[g() % 15], hi = kCounts[g() % 15];
            // One form puts a separate count in each halfword, which serves the halfword shifts.
            // The other negates the whole word, so that 8 becomes 0xFFFFFFF8, which the "rotm"
            // forms read as a right shift by 8.
            w = (g() & 1) ? (hi << 16) | lo : static_cast<uint32_t>(-static_cast<int32_t>(lo));
        }
    }
    return r;
}

// Runs each case 64 times on random operands and compares the target register and pc with the
// reference. The fixture's step is protected, so a free function cannot call it and gets it
// wrapped in a callable.
void run_family(SpuInterp* t, spu_context* ctx, const std::vector<family_case>& cases, bool counts,
                const std::function<int(uint32_t)>& step)
{
    // The fixed seed gives the same operands on each run, so a failure repeats. Adding a case in
    // the middle of a list changes the operands of the cases after it.
    std::mt19937 g(0xC0FFEE);
    for (const family_case& c : cases)
        for (int round = 0; round < 64; ++round) {
            // Only b gets counts, since the register forms of the shifts read theirs from RB.
            const spu_reg a = random_reg(g, false), b = random_reg(g, counts), cc = random_reg(g, false),
                          rt = random_reg(g, false);
            // These numbers are the ones encoded in the case words. Register 3 is loaded as well,
            // because some instructions read the old target.
            ctx->gpr[3] = rt, ctx->gpr[4] = a, ctx->gpr[5] = b, ctx->gpr[6] = cc;
            // The reference works on the local copies, so the instruction's write to register 3
            // cannot disturb it.
            const spu_reg want = c.ref(a, b, cc, rt);
            // A failed ASSERT leaves this function at once, so the first mismatch ends the family
            // and the later cases are not run.
            ASSERT_EQ(step(c.word), 0) << c.name;
            for (int i = 0; i < 4; ++i)
                ASSERT_EQ(ctx->gpr[3].w[i], want.w[i])
                    << c.name << " word " << i << std::hex << " a=" << a.w[0] << "." << a.w[1] << "." << a.w[2] << "."
                    << a.w[3] << " b=" << b.w[0] << "." << b.w[1] << "." << b.w[2] << "." << b.w[3];
            // None of these instructions branches, so pc has to end up on the next word.
            ASSERT_EQ(ctx->pc, 0x1004u) << c.name;
        }
    (void)t;
}

TEST_F(SpuInterp, IntegerArithmeticLogicAndComparesFollowTheReference)
{
    // No counts are mixed in here: the operands stay uniformly random words.
    run_family(this, ctx.get(), integer_cases(), false, [&](uint32_t w) { return step(w); });
}

TEST_F(SpuInterp, ShiftsRotatesAndInsertionMasksFollowTheReference)
{
    run_family(this, ctx.get(), shift_cases(), true, [&](uint32_t w) { return step(w); });
}

TEST_F(SpuInterp, SinglePrecisionGoesThroughTheExactHelpers)
{
    using R = const spu_reg&;
    // Works on raw bit patterns, one word at a time. A plain function pointer takes both the
    // helpers with three operands and the captureless lambdas that drop the third.
    auto per = [](R a, R b, R c, uint32_t (*f)(uint32_t, uint32_t, uint32_t)) {
        spu_reg r;
        for (int i = 0; i < 4; ++i)
            r.w[i] = f(a.w[i], b.w[i], c.w[i]);
        return r;
    };
    // The cases refer to per by reference, so the list must not outlive this test body.
    const std::vector<family_case> cases = {
        {"fa", as::fa(3, 4, 5), [&](R a, R b, R c, R) { return per(a, b, c, [](uint32_t x, uint32_t y, uint32_t) { return spu_exact::fa(x, y); }); }},
        {"fs", as::rr(0x2C5, 3, 4, 5), [&](R a, R b, R c, R) { return per(a, b, c, [](uint32_t x, uint32_t y, uint32_t) { return spu_exact::fs(x, y); }); }},
        {"fm", as::fm(3, 4, 5), [&](R a, R b, R c, R) { return per(a, b, c, [](uint32_t x, uint32_t y, uint32_t) { return spu_exact::fm(x, y); }); }},
        {"fma", as::fma(3, 4, 5, 6), [&](R a, R b, R c, R) { return per(a, b, c, spu_exact::fma); }},
        {"fms", as::rrr(0xF, 3, 4, 5, 6), [&](R a, R b, R c, R) { return per(a, b, c, spu_exact::fms); }},
        {"fnms", as::rrr(0xD, 3, 4, 5, 6), [&](R a, R b, R c, R) { return per(a, b, c, spu_exact::fnms); }},
        {"fceq", as::rr(0x3C2, 3, 4, 5), [&](R a, R b, R c, R) { return per(a, b, c, [](uint32_t x, uint32_t y, uint32_t) {
             // Turns a bit pattern into its number. Exponent 0 counts as zero whatever the sign
             // and fraction, so 0x80000001 equals 0. Any other exponent, 255 included, is an
             // ordinary number: 0x3F800000 is 0x800000 * 2^(127 - 150) = 1. Comparing the bits or
             // host floats would differ in both places.
             auto v = [](uint32_t q) { return ((q >> 23) & 0xFF) == 0 ? 0.0L : ((q >> 31) ? -1.0L : 1.0L) * ((q & 0x7FFFFF) | 0x800000) * __builtin_powil(2.0L, int((q >> 23) & 0xFF) - 150); };
             return mask(v(x) == v(y)); }); }},
        {"fcmgt", as::rr(0x2CA, 3, 4, 5), [&](R a, R b, R c, R) { return per(a, b, c, [](uint32_t x, uint32_t y, uint32_t) {
             // The sign is left out because this compare is on magnitudes: -2 (0xC0000000) counts
             // as greater than 1 (0x3F800000).
             auto v = [](uint32_t q) { return ((q >> 23) & 0xFF) == 0 ? 0.0L : ((q & 0x7FFFFF) | 0x800000) * __builtin_powil(2.0L, int((q >> 23) & 0xFF) - 150); };
             return mask(v(x) > v(y)); }); }},
    };
    // Random bit patterns, so exponents 0 and 255 and far-apart exponents all come up.
    run_family(this, ctx.get(), cases, false, [&](uint32_t w) { return step(w); });
}

TEST_F(SpuInterp, RunsTheArithmeticWithItsOwnMxcsrWhateverTheCallerSet)
{
    // 2^-126 * 0.5 in double is a denormal; 1 * 1 - 2^-80 in single needs the
    // exact fix; both must come out the same under the caller's flush to zero
    // and round toward zero.
    as::program p;
    p.org(0x100) << as::fma(7, 4, 4, 5) << as::dfm(8, 9, 10) << as::stop(0x55);
    p.write(ctx->ls);
    ctx->gpr[4] = spu_reg{{0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000}};
    // 0x97800000 is -2^-80. Words 0 and 1 therefore compute 1 - 2^-80, word 2 computes 1 + 0 and
    // word 3 computes 1 + 1, the last two as controls that a correction must leave alone.
    ctx->gpr[5] = spu_reg{{0x97800000, 0x97800000, 0, 0x3F800000}};
    // The high word 0x00100000 makes the smallest normal double, 2^-1022. Multiplied by 0.5 it
    // gives 2^-1023, whose high word is 0x00080000.
    ctx->gpr[9] = spu_reg{{0x00100000, 0, 0x00100000, 0}};
    ctx->gpr[10] = spu_reg{{0x3FE00000, 0, 0x3FE00000, 0}};
    const uint32_t caller = _mm_getcsr();
    // Bit 0x8000 flushes denormal results to zero, 0x6000 selects rounding toward zero and 0x0040
    // treats denormal inputs as zero.
    const uint32_t ftz_rz = caller | 0x8000u | 0x6000u | 0x0040u;
    _mm_setcsr(ftz_rz);
    const uint32_t result = spu_interp_run(ctx.get(), 0x100);
    const uint32_t after = _mm_getcsr();
    // The register is read first and then put back before the checks, so that a failing check
    // cannot leave the test process with changed rounding.
    _mm_setcsr(caller);
    EXPECT_EQ(result, 0x55u);
    EXPECT_EQ(after, ftz_rz) << "the caller's settings come back";
    // The exact value lies just below 1 and is cut toward zero, which gives the largest single
    // below 1. Rounding to nearest would give 0x3F800000.
    EXPECT_EQ(ctx->gpr[7].w[0], 0x3F7FFFFFu);
    EXPECT_EQ(ctx->gpr[7].w[2], 0x3F800000u);
    EXPECT_EQ(ctx->gpr[7].w[3], 0x40000000u);
    EXPECT_EQ(ctx->gpr[8].w[0], 0x00080000u) << "the denormal product is kept";
}

// --- Loads, stores, branches and the control decisions ---

TEST_F(SpuInterp, LoadsAndStoresWrapInsideTheLocalStore)
{
    for (int i = 0; i < 16; ++i)
        ctx->ls[i] = static_cast<uint8_t>(0xA0 + i);
    // The base is deliberately not a multiple of 16. The sum 0x40008 is both wrapped to 18 bits
    // and rounded down to a quadword.
    ctx->gpr[4] = spu_reg{{0x3FFF8, 0, 0, 0}};
    ASSERT_EQ(step(as::lqd(3, 4, 0x10)), 0);
    EXPECT_EQ(ctx->gpr[3].w[0], 0xA0A1A2A3u) << "0x3FFF8 + 0x10 reads the quadword at 0";
    EXPECT_EQ(ctx->gpr[3].w[3], 0xACADAEAFu);
    ctx->gpr[6] = spu_reg{{0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00}};
    ctx->gpr[5] = spu_reg{{0x0000C, 0, 0, 0}};
    ASSERT_EQ(step(as::stqx(6, 4, 5)), 0);   // 0x3FFF8 + 0xC = 0x40004: quadword 0
    EXPECT_EQ(spu_test_be32(ctx.get(), 0), 0x11223344u);
    // An absolute store to the last quadword puts word 3 at 0x3FFFC, the last word of the local
    // store.
    ASSERT_EQ(step(as::stqa(6, 0x3FFF0)), 0);
    EXPECT_EQ(spu_test_be32(ctx.get(), 0x3FFFC), 0xDDEEFF00u);
    // The load itself is placed at 0x3FFF0, over the first word of the quadword just stored. Its
    // target 0x40000 wraps to 0, where the stqx above left 0x11223344.
    ASSERT_EQ(step(as::lqr(7, 0x3FFF0, 0x40000), 0x3FFF0), 0);
    EXPECT_EQ(ctx->gpr[7].w[0], 0x11223344u) << "pc-relative addresses wrap too";
    ASSERT_EQ(step(as::ilhu(8, 0xDEAD)), 0);
    // This ORs into the low half only, so it has to follow ilhu, which sets the upper half and
    // clears the lower: 0xDEAD0000 | 0xBEEF.
    ASSERT_EQ(step(as::iohl(8, 0xBEEF)), 0);
    EXPECT_EQ(ctx->gpr[8].w[3], 0xDEADBEEFu);
    ASSERT_EQ(step(as::ilh(9, 0x8001)), 0);
    EXPECT_EQ(ctx->gpr[9].w[1], 0x80018001u);
    ASSERT_EQ(step(as::il(10, -2)), 0);
    EXPECT_EQ(ctx->gpr[10].w[2], 0xFFFFFFFEu);
    // One mask bit stands for one byte, highest bit first: the leading F fills word 0, the two
    // zeros clear words 1 and 2, and the last F fills word 3.
    ASSERT_EQ(step(as::fsmbi(11, 0xF00F)), 0);
    EXPECT_EQ(ctx->gpr[11].w[0], 0xFFFFFFFFu);
    EXPECT_EQ(ctx->gpr[11].w[1], 0u);
    EXPECT_EQ(ctx->gpr[11].w[3], 0xFFFFFFFFu);
}

TEST_F(SpuInterp, AnUnalignedPcFetchesTheWordItLiesIn)
{
    // The taskset entry resumes at r0 AND 0x3FFFF, which need not be aligned:
    // the fetch takes the word at pc AND 0x3FFFC and never reads past the end.
    spu_test_put_be32(ctx.get(), 0x3FFFC, as::il(3, 77));
    // The second instruction sits at 0 because pc after the word at 0x3FFFC is 0x40000, which
    // wraps.
    spu_test_put_be32(ctx.get(), 0, as::stop(0x12));
    ctx->pc = 0x3FFFD;
    ASSERT_EQ(spu_step(ctx.get()), 0);
    EXPECT_EQ(ctx->gpr[3].w[0], 77u);
    EXPECT_EQ(ctx->pc, 0u);
    ASSERT_EQ(spu_step(ctx.get()), 1);
    EXPECT_EQ(ctx->stop_code, 0x12u);
}

TEST_F(SpuInterp, BranchesLinksAndInterruptBits)
{
    struct row {
        const char* name;
        uint32_t word;
        uint32_t r3, r4;   // preferred slots before
        uint32_t want_pc;
        bool link;         // r5 = {0x1004, 0, 0, 0}
        int ms;            // machine_status after (-1: unchanged from 7)
    };
    // For "br wraps", the field 0x8000 is -0x8000 words, or -0x20000 bytes, so the target is
    // 0x1000 - 0x20000, which wraps to 0x21000. The halfword branches test only the low half of
    // word 0, so 0x10000 counts as zero. The D and E bits act only when the branch is taken.
    const row rows[] = {
        {"br back", as::br(0x1000, 0x0F00), 0, 0, 0x0F00, false, -1},
        {"br wraps", as::ri16(0x064, 0, 0x8000), 0, 0, (0x1000 + 0x20000 * 0 - 0x20000) & 0x3FFFF, false, -1},
        {"bra", as::bra(0x3FFFC), 0, 0, 0x3FFFC, false, -1},
        {"brsl", as::brsl(5, 0x1000, 0x2000), 0, 0, 0x2000, true, -1},
        {"brasl", as::brasl(5, 0x2000), 0, 0, 0x2000, true, -1},
        {"brz taken", as::brz(3, 0x1000, 0x1100), 0, 0, 0x1100, false, -1},
        {"brz not taken", as::brz(3, 0x1000, 0x1100), 1, 0, 0x1004, false, -1},
        {"brnz taken", as::brnz(3, 0x1000, 0x1100), 5, 0, 0x1100, false, -1},
        {"brhz ignores the upper half", as::brhz(3, 0x1000, 0x1100), 0x10000, 0, 0x1100, false, -1},
        {"brhnz", as::brhnz(3, 0x1000, 0x1100), 0x10000, 0, 0x1004, false, -1},
        {"bi masks the target", as::bi(4), 0, 0x12347, 0x12344, false, -1},
        {"bi with E", as::bi(4, false, true), 0, 0x200, 0x200, false, 1},
        {"bi with D", as::bi(4, true, false), 0, 0x200, 0x200, false, 0},
        {"bi with D and E enables", as::bi(4, true, true), 0, 0x200, 0x200, false, 1},
        {"bisl reads the target before the link", as::bisl(4, 4), 0, 0x300, 0x300, false, -1},
        {"biz taken", as::rr_de(0x128, 3, 4, true, false), 0, 0x400, 0x400, false, 0},
        {"biz not taken leaves the bits", as::rr_de(0x128, 3, 4, true, false), 1, 0x400, 0x1004, false, -1},
        {"binz", as::binz(3, 4), 9, 0x400, 0x400, false, -1},
        {"bihz", as::bihz(3, 4), 0xFFFF0000, 0x400, 0x400, false, -1},
        {"bihnz", as::bihnz(3, 4), 0xFFFF0000, 0x400, 0x1004, false, -1},
    };
    for (const row& k : rows) {
        // The other slots are nonzero, so a branch that looked outside word 0 would go wrong in
        // the rows that expect zero there.
        ctx->gpr[3] = spu_reg{{k.r3, 7, 7, 7}};
        ctx->gpr[4] = spu_reg{{k.r4, 7, 7, 7}};
        // The nines show that a link also clears the three other words and does not only write the
        // first.
        ctx->gpr[5] = spu_reg{{9, 9, 9, 9}};
        // The value 7 is neither 0 nor 1, so a branch that touches the interrupt enable without
        // being asked to is noticed.
        ctx->machine_status = 7;
        ASSERT_EQ(step(k.word), 0) << k.name;
        EXPECT_EQ(ctx->pc, k.want_pc) << k.name;
        if (k.link) {
            EXPECT_EQ(ctx->gpr[5].w[0], 0x1004u) << k.name;
            EXPECT_EQ(ctx->gpr[5].w[1] | ctx->gpr[5].w[2] | ctx->gpr[5].w[3], 0u) << k.name;
        }
        EXPECT_EQ(ctx->machine_status, k.ms < 0 ? 7u : static_cast<uint32_t>(k.ms)) << k.name;
    }
    // bisl's link lands in RA after the target was taken from it.
    ctx->gpr[4] = spu_reg{{0x300, 1, 1, 1}};
    ASSERT_EQ(step(as::bisl(4, 4)), 0);
    EXPECT_EQ(ctx->gpr[4].w[0], 0x1004u);
    // bisled: taken only with an enabled event pending; the link always.
    ctx->gpr[4] = spu_reg{{0x500, 0, 0, 0}};
    // Status 0x2 and mask 0x1 share no bit, so the branch falls through to 0x1004. With mask 0x2
    // the same pending event sends it to 0x500.
    ctx->event_status.store(0x2);
    ctx->event_mask = 0x1;
    ASSERT_EQ(step(as::bisled(5, 4)), 0);
    EXPECT_EQ(ctx->pc, 0x1004u);
    EXPECT_EQ(ctx->gpr[5].w[0], 0x1004u);
    ctx->event_mask = 0x2;
    ASSERT_EQ(step(as::bisled(5, 4)), 0);
    EXPECT_EQ(ctx->pc, 0x500u);
}

TEST_F(SpuInterp, IretRestoresTheInterruptedRegisters)
{
    // The return address differs from the saved pc only in its two low bits. These are dropped
    // before the comparison, so 0x2223 matches 0x2220 and the saved registers come back.
    ctx->srr0 = 0x2223;
    ctx->irq_saved = 1;
    ctx->irq_saved_pc = 0x2220;
    ctx->irq_regs[3] = spu_reg{{42, 0, 0, 0}};
    ctx->gpr[3] = spu_reg{{1, 0, 0, 0}};
    ctx->machine_status = 0;
    ASSERT_EQ(step(as::iret(false, true)), 0);
    EXPECT_EQ(ctx->pc, 0x2220u);
    EXPECT_EQ(ctx->gpr[3].w[0], 42u);
    // The saved set is used up by the return, so a second iret to the same address would not
    // restore it again.
    EXPECT_EQ(ctx->irq_saved, 0u);
    EXPECT_EQ(ctx->machine_status, 1u);
    // Another return address leaves the registers alone.
    ctx->irq_saved = 1;
    // Now 0x3000 does not match the saved 0x2220, so the registers stay as they are and the saved
    // set remains for the return it belongs to.
    ctx->srr0 = 0x3000;
    ctx->gpr[3] = spu_reg{{1, 0, 0, 0}};
    ASSERT_EQ(step(as::iret()), 0);
    EXPECT_EQ(ctx->gpr[3].w[0], 1u);
    EXPECT_EQ(ctx->irq_saved, 1u);
}

TEST_F(SpuInterp, StopsHaltsAndUndecodableWords)
{
    struct row {
        const char* name;
        uint32_t word;
        uint32_t r3, r4;
        int answer;
        uint32_t status, stop_code, pc;
    };
    // A stop leaves pc on the next instruction, but a halt leaves it on the halting one and
    // records that address as the stop code. The -1 cases separate the compares: hgt halts because
    // 1 > -1 as signed numbers, while hlgti does not, because 0xFFFFFFFE is below 0xFFFFFFFF
    // unsigned.
    const row rows[] = {
        {"stop 0x102", as::stop(0x102), 0, 0, 1, SPU_STATUS_STOPPED, 0x102, 0x1004},
        {"stopd", as::stopd(), 0, 0, 1, SPU_STATUS_STOPPED, 0x3FFF, 0x1004},
        {"heq equal", as::heq(3, 4), 5, 5, 1, SPU_STATUS_HALTED, 0x1000, 0x1000},
        {"heq unequal", as::heq(3, 4), 5, 6, 0, SPU_STATUS_RUNNING, 0x77, 0x1004},
        {"heqi", as::heqi(3, -1), 0xFFFFFFFF, 0, 1, SPU_STATUS_HALTED, 0x1000, 0x1000},
        {"hgt signed", as::hgt(3, 4), 1, 0xFFFFFFFF, 1, SPU_STATUS_HALTED, 0x1000, 0x1000},
        {"hlgti unsigned", as::hlgti(3, -1), 0xFFFFFFFE, 0, 0, SPU_STATUS_RUNNING, 0x77, 0x1004},
        {"undecodable", 0x00800000, 0, 0, 1, SPU_STATUS_HALTED, 0x77, 0x1000},
    };
    for (const row& k : rows) {
        ctx->gpr[3] = spu_reg{{k.r3, 0, 0, 0}};
        ctx->gpr[4] = spu_reg{{k.r4, 0, 0, 0}};
        // 0x77 is a marker that shows whether the stop code was written at all; an undecodable
        // word halts without changing it.
        ctx->stop_code = 0x77;
        ctx->status.store(SPU_STATUS_RUNNING);
        const log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(step(k.word), k.answer) << k.name; });
        EXPECT_EQ(ctx->status.load(), k.status) << k.name;
        EXPECT_EQ(ctx->stop_code, k.stop_code) << k.name;
        EXPECT_EQ(ctx->pc, k.pc) << k.name;
        // The top 11 bits of this word are 4, an entry with no instruction, so the report shows
        // the name of operation 0.
        if (k.word == 0x00800000) {
            EXPECT_NE(log.err.find("[spu_interp] unimplemented op '.word' (0x00800000) at LS 0x01000"),
                      std::string::npos)
                << log.err;
        }
    }
}

TEST_F(SpuInterp, SpecialRegistersReadAsZeroAfterDoubleArithmetic)
{
    as::program p;
    p.org(0x200) << as::dfm(3, 4, 4) << as::mfspr(5, 0) << as::fscrrd(6) << as::stop(1);
    p.write(ctx->ls);
    // The largest finite double, squared. In IEEE arithmetic this sets the overflow and inexact
    // flags, so a status register that kept them would not read as zero afterwards.
    ctx->gpr[4] = spu_reg{{0x7FEFFFFF, 0xFFFFFFFF, 0x7FEFFFFF, 0xFFFFFFFF}};   // overflows to infinity
    // Starting from nonzero values shows that both reads really wrote their target.
    ctx->gpr[5] = ctx->gpr[6] = spu_reg{{9, 9, 9, 9}};
    EXPECT_EQ(spu_interp_run(ctx.get(), 0x200), 1u);
    EXPECT_EQ(ctx->gpr[3].w[0], 0x7FF00000u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ctx->gpr[5].w[i], 0u);
        EXPECT_EQ(ctx->gpr[6].w[i], 0u);
    }
}

TEST_F(SpuInterp, ARunHandsBackAtTranslatedCodeUnlessTheImageIsNegative)
{
    // Static, because the registered lambda captures nothing and so cannot reach an ordinary
    // local.
    static int calls = 0;
    spu_begin_image(7);
    spu_register_function(0x600, [](spu_context*) { ++calls; });
    // The context has to carry the number the function was registered under, as the hand-back
    // depends on the image.
    ctx->image_id = 7;
    as::program p;
    p.org(0x500) << as::il(3, 1) << as::br(0x504, 0x600);
    p.org(0x600) << as::il(3, 2) << as::stop(0x33);
    p.write(ctx->ls);
    // The return value is a pc here and a stop code further down; the status tells them apart,
    // staying at running after a hand-back and changing to stopped after a stop.
    EXPECT_EQ(spu_interp_run(ctx.get(), 0x600), 0x600u) << "a translated start ends at once";
    EXPECT_EQ(spu_interp_steps(), 0u);
    EXPECT_EQ(spu_interp_run(ctx.get(), 0x500), 0x600u);
    // The two steps are il and br; the run ends on arrival at 0x600, before anything there is
    // interpreted.
    EXPECT_EQ(spu_interp_steps(), 2u);
    EXPECT_EQ(ctx->status.load(), SPU_STATUS_RUNNING);
    // The run ends before the instruction at the given address: only il has been executed and the
    // branch at 0x504 has not.
    EXPECT_EQ(spu_interp_run_until(ctx.get(), 0x500, 0x504), 0x504u) << "the stop pc";
    ctx->image_id = -1;
    // Address 0x600 is still registered, but now the interpreter executes the instructions there
    // itself, which leaves 2 in register 3.
    EXPECT_EQ(spu_interp_run(ctx.get(), 0x500), 0x33u) << "image -1 never hands back";
    EXPECT_EQ(ctx->gpr[3].w[0], 2u);
    EXPECT_EQ(ctx->status.load(), SPU_STATUS_STOPPED);
    // The mixed dispatch runs the translated function where the interpreter stopped.
    ctx->image_id = 7;
    calls = 0;
    // The interpreter covers 0x500 and 0x504, and dispatch then calls the registered function once
    // at 0x600.
    spu_dispatch(ctx.get(), 0x500);
    EXPECT_EQ(calls, 1);
}

TEST_F(SpuInterp, TheCallTraceKeepsTheLast32CallsOfBrslButNotBisl)
{
    EnvGuard env{{"SPU_CALLTRACE", "1"}};
    // The variable is set before the host state is reset, an order the step cap test below keeps
    // as well.
    host_state_reset_floor(host_floor::firmware);
    as::program p;
    p.org(0x100) << as::ila(4, 0x180) << as::bisl(0, 4);   // not traced
    p.org(0x180) << as::il(7, 40);
    p.org(0x184) << as::brsl(0, 0x184, 0x200);
    // Register 7 counts down from 40, so the call at 0x184 is made 40 times, more than the 32 the
    // trace holds. When it reaches zero the branch falls through and heq of the register with
    // itself halts at 0x208, which triggers the report.
    p.org(0x200) << as::ai(7, 7, -1) << as::brnz(7, 0x204, 0x184) << as::heq(7, 7);
    p.write(ctx->ls);
    const log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] { spu_interp_run(ctx.get(), 0x100); });
    EXPECT_EQ(ctx->status.load(), SPU_STATUS_HALTED);
    EXPECT_EQ(ctx->pc, 0x208u);
    uint32_t from[32], to[32];
    // The answer is the number of entries copied out. 32 shows that the buffer was full and had
    // dropped the oldest calls.
    ASSERT_EQ(spu_trace_recent(from, to, 32), 32u);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(from[i], 0x184u);
        EXPECT_EQ(to[i], 0x200u);
    }
    EXPECT_NE(log.err.find("[SPU-TRACE] halt at LS 0x00208; last 32 calls (from->to):\n   0x00184 -> 0x00200\n"),
              std::string::npos)
        << log.err;
    EXPECT_EQ(log.err.find("0x00104"), std::string::npos) << "bisl is not traced";
}

TEST_F(SpuInterp, AStepCapEndsTheRunWithItsReport)
{
    EnvGuard env{{"ZARN_SPU_TRACE", "1"}, {"SPU_STEPCAP", "5"}};
    host_state_reset_floor(host_floor::firmware);
    // The branch goes to itself, so nothing but the cap can end this run.
    spu_test_put_be32(ctx.get(), 0x100, as::br(0x100, 0x100));
    const log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(spu_interp_run(ctx.get(), 0x100), 0x2000u); });
    // Reaching the cap is neither a stop nor a halt, so the status stays at running although the
    // run has returned.
    EXPECT_EQ(ctx->status.load(), SPU_STATUS_RUNNING);
    EXPECT_NE(log.err.find("[spu-trace] STEPCAP pc=0x00100 after 5 steps; last 5 PCs: 00100 00100 00100 00100 00100\n"),
              std::string::npos)
        << log.err;
    EXPECT_NE(log.err.find("[spu-trace] LS ctx: RUN="), std::string::npos);
    // The one report is spent: the next run has no cap.
    spu_test_put_be32(ctx.get(), 0x100, as::stop(3));
    EXPECT_EQ(spu_interp_run(ctx.get(), 0x100), 3u);
}

TEST_F(SpuInterp, AReceiveStopTakesOnlyTheEventItsOwnThreadSent)
{
    as::program p;
    // The program writes queue number 9 to the outbound mailbox (channel 28), issues the receive
    // stop, then reads four words from the inbound mailbox (channel 29). It gets to stop 0x200
    // only if the receive stop was answered inside the run.
    p.org(0x100) << as::il(3, 9) << as::wrch(28, 3) << as::stop(0x110) << as::rdch(10, 29) << as::rdch(11, 29)
                 << as::rdch(12, 29) << as::rdch(13, 29) << as::stop(0x200);
    p.write(ctx->ls);
    // No event: the stop ends the run.
    EXPECT_EQ(spu_interp_run(ctx.get(), 0x100), 0x110u);
    // An event this thread's send left: the run takes it and goes on.
    auto fresh = spu_test_context(-1);
    // A new context keeps the mailbox contents and registers of the first run out of this one.
    p.write(fresh->ls);
    g_lv2_port_send_evt[0] = 0x11;
    g_lv2_port_send_evt[1] = 0x22;
    g_lv2_port_send_evt[2] = 0x33;
    // The three data words are filled in first and then marked valid.
    g_lv2_port_send_evt_valid = 1;
    EXPECT_EQ(spu_interp_run(fresh.get(), 0x100), 0x200u);
    // The first word read is 0, ahead of the three data words, so the program needs four reads for
    // a three-word event.
    EXPECT_EQ(fresh->gpr[10].w[0], 0u);
    EXPECT_EQ(fresh->gpr[11].w[0], 0x11u);
    EXPECT_EQ(fresh->gpr[12].w[0], 0x22u);
    EXPECT_EQ(fresh->gpr[13].w[0], 0x33u);
    EXPECT_EQ(fresh->out_mbox.count.load(), 0u) << "the queue number left the outbound mailbox";
    // Taking the event clears the mark, so it is delivered only once.
    EXPECT_EQ(g_lv2_port_send_evt_valid, 0u);
    // An event another thread's send left is not this run's.
    g_lv2_port_send_evt_valid = 1;
    auto other = spu_test_context(-1);
    p.write(other->ls);
    uint32_t result = 0;
    // The event was left by the main thread, so a run on another thread has to end at the stop
    // just as if there were none.
    std::thread t([&] { result = spu_interp_run(other.get(), 0x100); });
    // The join comes before the checks, because result is written by the other thread.
    t.join();
    EXPECT_EQ(result, 0x110u);
    EXPECT_EQ(g_lv2_port_send_evt_valid, 1u) << "still waiting for its own run";
    // Cleared by hand, since nothing took the event and a later run on this thread would otherwise
    // find it.
    g_lv2_port_send_evt_valid = 0;
}

} // namespace
