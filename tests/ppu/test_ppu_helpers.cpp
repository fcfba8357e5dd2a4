// The per-unit helpers of translated code: rotates and masks, the double NaN
// and single-rounding rules, vector elements, saturation, flush, the vector NaN
// rule, the multiply-add rounding and float-to-integer conversion.
#include "runtime/ppu/ppu_recomp.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

// Feeds the arithmetic helpers of translated code chosen operands and checks the answers, mostly
// as raw bits. Bits matter because a NaN compares unequal to itself and -0.0 compares equal to
// +0.0, so a plain floating-point comparison would fail on a correct NaN and miss a lost sign.
// Most tests walk a table of cases, each holding inputs and the wanted pattern. The scalar NaN
// helper is given the host's result followed by the operands, while the saturating vector helpers
// also take a status word by reference, which the tests inspect after the call.
double d_of(uint64_t u)
{
    return std::bit_cast<double>(u);
}
uint64_t bits_of(double d)
{
    return std::bit_cast<uint64_t>(d);
}

// Host arithmetic at run time, not folded by the compiler, so the operands
// reach the host's floating-point unit as translated code would pass them.
double host_add(double a, double b)
{
    volatile double x = a, y = b;
    return x + y;
}
double host_mul(double a, double b)
{
    volatile double x = a, y = b;
    return x * y;
}

constexpr uint64_t kSnanLow = 0x7FF0000000000001ull;     // signalling NaN, payload 1
// The payloads all differ, so a result shows which operand it came from. Bit 51 is the quiet bit:
// set in the two kQnan values, clear in the two kSnan values, which must gain it on the way
// through.
constexpr uint64_t kQnanA = 0x7FF8000000000AAAull;
constexpr uint64_t kQnanB = 0xFFF8000000000BBBull;
constexpr uint64_t kSnanC = 0x7FF00000000CCCCCull;
constexpr uint64_t kOne = 0x3FF0000000000000ull;
constexpr uint64_t kInf = 0x7FF0000000000000ull;

TEST(PpuHelpers, RotateAndMaskFollowBigEndianBitNumbering)
{
    struct rot_case {
        uint64_t x;
        uint32_t n;
        uint64_t want;
    };
    // The count is taken modulo 64, so 68 rotates by 4 and moves the leading hex digit 0 to the
    // end. A left rotate by 63 equals a right rotate by 1: the low bit of ...CDEF is 1 and comes
    // back as the leading 8.
    const rot_case rots[] = {
        {0x8000000000000001ull, 0, 0x8000000000000001ull},
        {0x8000000000000001ull, 1, 0x0000000000000003ull},
        {0x8000000000000001ull, 64, 0x8000000000000001ull},   // n mod 64
        {0x0123456789ABCDEFull, 68, 0x123456789ABCDEF0ull},
        {0x0123456789ABCDEFull, 32, 0x89ABCDEF01234567ull},
        {0x0123456789ABCDEFull, 63, 0x8091A2B3C4D5E6F7ull},
    };
    for (const rot_case& c : rots)
        EXPECT_EQ(ppc_rotl64(c.x, c.n), c.want) << "n " << c.n;

    struct mask_case {
        uint32_t mb, me;
        uint64_t want;
    };
    // Bit 0 is the most significant, and both ends are included. When mb is above me the mask runs
    // off the low end and resumes at the top: 60 to 3 sets bits 60-63 (the final F) and bits 0-3
    // (the leading F).
    const mask_case masks[] = {
        {0, 63, ~0ull},
        {60, 3, 0xF00000000000000Full},   // wraps round
        {0, 0, 0x8000000000000000ull},
        {63, 63, 0x0000000000000001ull},
        {32, 63, 0x00000000FFFFFFFFull},
        {0, 31, 0xFFFFFFFF00000000ull},
        {33, 32, ~0ull},                  // mb = me + 1: every bit
        {63, 0, 0x8000000000000001ull},
    };
    for (const mask_case& c : masks)
        EXPECT_EQ(ppc_mask64(c.mb, c.me), c.want) << "mb " << c.mb << " me " << c.me;
}

TEST(PpuHelpers, DoubleOpReturnsFirstNanOperandQuietedElseHostResultWithOwnNanDefault)
{
    // frA + frB with a signalling NaN: that NaN, bit 51 set.
    double a = d_of(kSnanLow), b = d_of(kOne);
    EXPECT_EQ(bits_of(ppu_fp_nan(host_add(a, b), a, b)), 0x7FF8000000000001ull);
    // With the operands swapped the NaN comes second, and the 1.0 ahead of it must not end the
    // search.
    EXPECT_EQ(bits_of(ppu_fp_nan(host_add(b, a), b, a)), 0x7FF8000000000001ull);

    // 0 * inf and inf - inf: the host's own NaN (negative on x86) becomes the default.
    EXPECT_EQ(bits_of(ppu_fp_nan(host_mul(0.0, d_of(kInf)), 0.0, d_of(kInf))), 0x7FF8000000000000ull);
    EXPECT_EQ(bits_of(ppu_fp_nan(host_add(d_of(kInf), -d_of(kInf)), d_of(kInf), -d_of(kInf))),
              0x7FF8000000000000ull);
    // The -1 is computed at run time so that the square root is not folded. No operand is a NaN
    // here, so the host's invalid result has to be replaced by the default one.
    EXPECT_EQ(bits_of(ppu_fp_nan(std::sqrt(-host_add(1.0, 0.0)), -1.0)), 0x7FF8000000000000ull);

    // No NaN: the host result untouched.
    EXPECT_EQ(ppu_fp_nan(host_add(1.5, 2.25), 1.5, 2.25), 3.75);
    EXPECT_EQ(bits_of(ppu_fp_nan(host_mul(-0.0, 1.0), -0.0, 1.0)), 0x8000000000000000ull);

    // Order frA, frB, frC whatever the arithmetic order (fmadd: frA * frC + frB).
    struct order_case {
        uint64_t a, b, c, want;
    };
    // Position alone decides, not the kind of NaN: in the fourth row a signalling frA beats a
    // quiet frC and comes back with bit 51 added. In the third row frC is used only because the
    // two operands before it are numbers.
    const order_case order[] = {
        {kQnanA, kQnanB, kSnanC, kQnanA},
        {kOne, kQnanB, kSnanC, kQnanB},
        {kOne, kOne, kSnanC, kSnanC | 0x0008000000000000ull},
        {kSnanC, kOne, kQnanA, kSnanC | 0x0008000000000000ull},
        {kOne, kOne, kOne, 0x4000000000000000ull},   // 1 * 1 + 1
    };
    for (const order_case& c : order) {
        double fa = d_of(c.a), fb = d_of(c.b), fc = d_of(c.c);
        volatile double va = fa, vb = fb, vc = fc;
        // std::fma takes the two factors first and the addend last, hence va, vc, vb, while the
        // NaN helper takes the operands in register order a, b, c. Passing both in the same order
        // would hide a wrong priority between frB and frC.
        EXPECT_EQ(bits_of(ppu_fp_nan(std::fma(va, vc, vb), fa, fb, fc)), c.want)
            << std::hex << c.a << " " << c.b << " " << c.c;
    }
    EXPECT_EQ(bits_of(ppu_fp_quiet(d_of(kSnanLow))), 0x7FF8000000000001ull);
    EXPECT_EQ(bits_of(ppu_fp_default_qnan()), 0x7FF8000000000000ull);
}

TEST(PpuHelpers, FrspMasksNanFractionAndRoundsOtherValuesThroughFloat)
{
    struct frsp_case {
        uint64_t in, want;
    };
    // A NaN keeps its top 23 fraction bits, loses the low 29 and gains bit 51: in the second row
    // 9ABCDEF0 is cut to 80000000 and FFF4 becomes FFFC. The payload of 1 in the first row lies
    // wholly in the cleared part. For 1/3 the dropped bits 0x15555555 exceed half of 2^29, so the
    // last kept place rounds up from 4 to 6.
    const frsp_case cases[] = {
        {kSnanLow, 0x7FF8000000000000ull},              // low payload cleared, quieted
        {0xFFF456789ABCDEF0ull, 0xFFFC567880000000ull},  // sign, exponent, top 23 fraction bits kept
        {0x7FFFFFFFFFFFFFFFull, 0x7FFFFFFFE0000000ull},
        {0x3FD5555555555555ull, 0x3FD5555560000000ull},  // 1/3 rounded to float
        {0x7E37E43C8800759Cull, kInf},                   // 1e300 overflows
        {0x0000000000000001ull, 0},                      // double denormal underflows to +0
        {0x8000000000000000ull, 0x8000000000000000ull},
        {kInf, kInf},
    };
    for (const frsp_case& c : cases)
        EXPECT_EQ(bits_of(ppu_fp_frsp(d_of(c.in))), c.want) << std::hex << c.in;
}

TEST(PpuHelpers, VectorElementsCountFromTheMostSignificantEnd)
{
    ppu_vr v;
    // Each byte holds its own index, so an element's value spells out the bytes it was read from:
    // word 3 covers bytes 12 to 15 and reads 0x0C0D0E0F whatever the host's byte order.
    for (int i = 0; i < 16; ++i)
        v.b[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(vmx_w(v, 0), 0x00010203u);
    EXPECT_EQ(vmx_w(v, 3), 0x0C0D0E0Fu);
    EXPECT_EQ(vmx_h(v, 0), 0x0001u);
    EXPECT_EQ(vmx_h(v, 7), 0x0E0Fu);

    vmx_sw(v, 1, 0xAABBCCDDu);
    vmx_sh(v, 6, 0x1234);
    vmx_sb(v, 15, 0x99);
    const uint8_t want[16] = {0, 1, 2, 3, 0xAA, 0xBB, 0xCC, 0xDD, 8, 9, 10, 11, 0x12, 0x34, 14, 0x99};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(v.b[i], want[i]) << "byte " << i;
    // Halfword 2 is bytes 4 and 5, the upper half of the word 1 just written, so the views of
    // different widths must agree on the layout.
    EXPECT_EQ(vmx_h(v, 2), 0xAABBu);

    EXPECT_EQ(vmx_u(1.0f), 0x3F800000u);
    EXPECT_EQ(vmx_f(0xC0490FDBu), -3.14159274f);
    struct pow2_case {
        int32_t e;
        float want;
    };
    // -126 and 127 are the ends of the normal float exponent range, with biased exponents 1 and
    // 254.
    const pow2_case pows[] = {{0, 1.0f}, {10, 1024.0f}, {-1, 0.5f}, {-126, 0x1p-126f}, {127, 0x1p127f}};
    for (const pow2_case& c : pows)
        EXPECT_EQ(vmx_pow2(c.e), c.want) << "e " << c.e;
}

TEST(PpuHelpers, SaturationClampsAndSetsOnlyTheStickySatBit)
{
    struct sat_s_case {
        int64_t value, min, max, want;
        bool sat;
    };
    // Both limits themselves are in range and must leave SAT clear; one step beyond sets it. The
    // inputs are 64 bits wide so that 0x80000000 arrives as 2^31, not as a negative number.
    const sat_s_case signed_cases[] = {
        {300, -128, 127, 127, true},
        {-129, -128, 127, -128, true},
        {127, -128, 127, 127, false},
        {-128, -128, 127, -128, false},
        {0x80000000ll, INT32_MIN, INT32_MAX, INT32_MAX, true},
        {-40000, -32768, 32767, -32768, true},
    };
    for (const sat_s_case& c : signed_cases) {
        // NJ is set beforehand to show that a clamp adds SAT to the status word instead of
        // overwriting it.
        uint32_t vscr = PPU_VSCR_NJ;
        EXPECT_EQ(vmx_sat_s(c.value, c.min, c.max, vscr), c.want) << c.value;
        EXPECT_EQ(vscr, PPU_VSCR_NJ | (c.sat ? PPU_VSCR_SAT : 0)) << c.value;
    }

    struct sat_u_case {
        int64_t value;
        uint64_t max, want;
        bool sat;
    };
    // The value is signed although the range is not, so -1 clamps to 0 and not to the maximum.
    // 0x1FFFFFFFE is the sum of two 0xFFFFFFFF words, which needs more than 32 bits before
    // clamping.
    const sat_u_case unsigned_cases[] = {
        {-1, 255, 0, true},
        {256, 255, 255, true},
        {255, 255, 255, false},
        {0, 255, 0, false},
        {0x1FFFFFFFEll, 0xFFFFFFFFu, 0xFFFFFFFFu, true},
        {INT64_MIN, 0xFFFF, 0, true},
    };
    for (const sat_u_case& c : unsigned_cases) {
        uint32_t vscr = 0;
        EXPECT_EQ(vmx_sat_u(c.value, c.max, vscr), c.want) << c.value;
        EXPECT_EQ(vscr, c.sat ? PPU_VSCR_SAT : 0u) << c.value;
    }

    // Sticky: an in-range value after a clamp leaves SAT set.
    uint32_t vscr = 0;
    vmx_sat_s(1000, -128, 127, vscr);
    vmx_sat_s(5, -128, 127, vscr);
    EXPECT_EQ(vscr, PPU_VSCR_SAT);
}

TEST(PpuHelpers, FlushTurnsDenormalsIntoSignedZeroOnlyUnderNj)
{
    struct flush_case {
        uint32_t in;
        uint32_t vscr;
        uint32_t want;
    };
    // 0x807FFFFF is the negative denormal of largest magnitude, and its sign must survive as
    // 0x80000000. SAT without NJ does not cause a flush.
    const flush_case cases[] = {
        {0x00000001u, PPU_VSCR_NJ, 0x00000000u},
        {0x807FFFFFu, PPU_VSCR_NJ, 0x80000000u},
        {0x80000000u, PPU_VSCR_NJ, 0x80000000u},
        {0x00800000u, PPU_VSCR_NJ, 0x00800000u},   // smallest normal stays
        {0x7FC00001u, PPU_VSCR_NJ, 0x7FC00001u},
        {0x00000001u, PPU_VSCR_SAT, 0x00000001u},  // NJ clear: untouched
        {0x807FFFFFu, 0, 0x807FFFFFu},
    };
    for (const flush_case& c : cases)
        EXPECT_EQ(vmx_u(vmx_flush(vmx_f(c.in), c.vscr)), c.want) << std::hex << c.in;
}

TEST(PpuHelpers, VectorNanRulePropagatesFirstOperandElseFixesOwnNan)
{
    EXPECT_FALSE(vmx_isnan(vmx_f(0x7F800000u)));
    EXPECT_FALSE(vmx_isnan(vmx_f(0xFF800000u)));
    EXPECT_TRUE(vmx_isnan(vmx_f(0x7F800001u)));
    EXPECT_TRUE(vmx_isnan(vmx_f(0xFFC00000u)));
    EXPECT_FALSE(vmx_isnan(vmx_f(0x3F800000u)));

    // The fix maps a NaN of either sign and with any of these payloads to 0x7FC00000, yet leaves
    // an infinity alone, since its fraction is zero.
    EXPECT_EQ(vmx_u(vmx_fix(vmx_f(0xFFC00000u))), 0x7FC00000u);
    EXPECT_EQ(vmx_u(vmx_fix(vmx_f(0x7F800001u))), 0x7FC00000u);
    EXPECT_EQ(vmx_u(vmx_fix(vmx_f(0xFF800000u))), 0xFF800000u);

    const float one = 1.0f, inf = vmx_f(0x7F800000u);
    volatile float vinf = inf;
    const float own_nan = vinf - vinf;   // the host's NaN (0xFFC00000 on x86)
    struct vnan_case {
        float result, a, b;
        uint32_t want;
    };
    // The first two rows pass an ordinary 1.0 as the result, so the answer can only come from
    // inspecting the operands. Quieting sets bit 22: 0x7F800001 becomes 0x7FC00001.
    const vnan_case cases[] = {
        {one, vmx_f(0x7F800001u), vmx_f(0x7FC00005u), 0x7FC00001u},   // a first, quieted
        {one, one, vmx_f(0xFF800002u), 0xFFC00002u},                   // then b, sign kept
        {own_nan, inf, inf, 0x7FC00000u},                              // own NaN fixed
        {2.0f, one, one, 0x40000000u},
    };
    for (const vnan_case& c : cases)
        EXPECT_EQ(vmx_u(vmx_vnan2(c.result, c.a, c.b)), c.want) << std::hex << c.want;
    EXPECT_EQ(vmx_u(vmx_vnan1(own_nan, vmx_f(0x80000000u))), 0x7FC00000u);
    EXPECT_EQ(vmx_u(vmx_vnan1(one, vmx_f(0xFF800001u))), 0xFFC00001u);
    EXPECT_EQ(vmx_u(vmx_vnan1(-one, one)), 0xBF800000u);
}

TEST(PpuHelpers, MultiplyAddRoundsOnceWhereDoubleRoundingWouldTie)
{
    // a * c = 1 + 2^-11 + 2^-24 lies exactly halfway between two floats; adding
    // 2^-60 puts the true sum just above, but in double it rounds back onto the
    // tie, which rounding to float would break to even (downwards).
    const float a = 1.0f + 0x1p-12f, c = 1.0f + 0x1p-12f, tiny = 0x1p-60f;
    const double through_double = static_cast<double>(a) * c + tiny;
    // Guards the premise: floats just above 1 are 2^-23 apart, so 2^-24 is half a step and the tie
    // falls to the even 0x3F801000. Were this not so, the first two rows below would prove
    // nothing.
    ASSERT_EQ(vmx_u(static_cast<float>(through_double)), 0x3F801000u);

    struct madd_case {
        float a, b, c;
        uint32_t madd, nmsub;
    };
    // The negated form computes -(a * c - b), so the sign of the tiny term works the other way:
    // with -tiny the magnitude ends just above the tie and rounds to 0xBF801001. 2^-140 is 512
    // steps of 2^-149, hence 0x200, and is not flushed.
    const madd_case cases[] = {
        {a, tiny, c, 0x3F801001u, 0xBF801000u},
        {a, -tiny, c, 0x3F801000u, 0xBF801001u},
        {2.0f, 3.0f, 4.0f, 0x41300000u, 0xC0A00000u},   // vA * vC + vB = 11, -(8 - 3) = -5
        {0x1p-70f, 0.0f, 0x1p-70f, 0x00000200u, 0x80000200u},   // 2^-140: a float denormal
        {0x1p100f, 0.0f, 0x1p100f, 0x7F800000u, 0xFF800000u},   // overflow
    };
    for (const madd_case& m : cases) {
        EXPECT_EQ(vmx_u(vmx_vmaddfp(m.a, m.b, m.c)), m.madd) << std::hex << m.madd;
        EXPECT_EQ(vmx_u(vmx_vnmsubfp(m.a, m.b, m.c)), m.nmsub) << std::hex << m.nmsub;
    }

    // vmaddfp: any NaN becomes 0x7FC00000, an operand's NaN included.
    EXPECT_EQ(vmx_u(vmx_vmaddfp(vmx_f(0x7F800001u), 1.0f, 1.0f)), 0x7FC00000u);
    // Zero times infinity is invalid, so the NaN arises inside the operation with no NaN operand.
    EXPECT_EQ(vmx_u(vmx_vmaddfp(0.0f, 1.0f, vmx_f(0x7F800000u))), 0x7FC00000u);
    EXPECT_EQ(vmx_u(vmx_vmaddfp(1.0f, vmx_f(0xFFC00123u), 1.0f)), 0x7FC00000u);
}

TEST(PpuHelpers, FloatToIntegerTruncatesSaturatesAndTurnsNanIntoZero)
{
    struct cts_case {
        uint32_t in, scale;
        int32_t want;
        bool sat;
    };
    // The input is multiplied by 2^scale before truncation: 1.5 with scale 4 gives 24. The range
    // is lopsided, so 1.0 with scale 31 is one too large and saturates while -1.0 fits exactly. A
    // NaN gives 0 without setting SAT.
    const cts_case signed_cases[] = {
        {0x7FC00000u, 0, 0, false},           // NaN
        {0xFF800001u, 5, 0, false},
        {vmx_u(-2.7f), 0, -2, false},          // toward zero
        {vmx_u(1.5f), 4, 24, false},
        {vmx_u(1.0f), 31, INT32_MAX, true},    // 2^31
        {vmx_u(-1.0f), 31, INT32_MIN, false},  // -2^31 fits
        {vmx_u(3e9f), 0, INT32_MAX, true},
        {vmx_u(-3e9f), 0, INT32_MIN, true},
        {0x7F800000u, 0, INT32_MAX, true},
        {0xFF800000u, 0, INT32_MIN, true},
    };
    for (const cts_case& c : signed_cases) {
        uint32_t vscr = PPU_VSCR_NJ;
        EXPECT_EQ(vmx_vctsxs(vmx_f(c.in), c.scale, vscr), c.want) << std::hex << c.in;
        EXPECT_EQ(vscr, PPU_VSCR_NJ | (c.sat ? PPU_VSCR_SAT : 0)) << std::hex << c.in;
    }

    struct ctu_case {
        uint32_t in, scale;
        uint32_t want;
        bool sat;
    };
    // Truncation comes before the range check, so -0.5 becomes 0 with SAT clear while -1.0 clamps.
    // 0.75 with scale 31 is 1610612736. 4294967040 is 2^32 - 256, the largest float below the
    // limit.
    const ctu_case unsigned_cases[] = {
        {0x7FC00000u, 0, 0, false},
        {vmx_u(-1.0f), 0, 0, true},
        {vmx_u(-0.5f), 0, 0, false},           // truncates to zero, in range
        {vmx_u(0.75f), 31, 1610612736u, false},
        {vmx_u(4294967296.0f), 0, UINT32_MAX, true},
        {vmx_u(4294967040.0f), 0, 4294967040u, false},
        {0x7F800000u, 0, UINT32_MAX, true},
    };
    for (const ctu_case& c : unsigned_cases) {
        uint32_t vscr = 0;
        EXPECT_EQ(vmx_vctuxs(vmx_f(c.in), c.scale, vscr), c.want) << std::hex << c.in;
        EXPECT_EQ(vscr, c.sat ? PPU_VSCR_SAT : 0u) << std::hex << c.in;
    }
}

} // namespace
