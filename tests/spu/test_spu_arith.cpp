// SPU arithmetic helpers: single precision against an exact integer
// reference (edge cases and a randomised run over the lanes the fast path
// must refuse), conversions, estimates, double precision and the MXCSR a run
// keeps.
#include "runtime/spu/spu_recomp.h"
#include "tests/spu/spu_exact_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

spu_reg splat(uint32_t v)
{
    spu_reg r;
    r.w[0] = r.w[1] = r.w[2] = r.w[3] = v;
    return r;
}

spu_reg quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    spu_reg r;
    r.w[0] = a, r.w[1] = b, r.w[2] = c, r.w[3] = d;
    return r;
}

// Each doubleword takes two words with its high half first: 1.0 is 0x3FF0000000000000, so it lands
// as words 0x3FF00000 and 0. dword() reads back in the same order, doubleword i from words 2i and
// 2i+1.
spu_reg dquad(uint64_t a, uint64_t b)
{
    return quad(static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a), static_cast<uint32_t>(b >> 32),
                static_cast<uint32_t>(b));
}

uint64_t dword(const spu_reg& r, int i)
{
    return (static_cast<uint64_t>(r.w[2 * i]) << 32) | r.w[2 * i + 1];
}

// Copies the representation instead of converting the value, so signed zeros, denormals and NaN
// payloads can be compared exactly. fbits() does the same for singles.
uint64_t dbits(double d)
{
    uint64_t v;
    std::memcpy(&v, &d, 8);
    return v;
}

uint32_t fbits(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// Only fma, fms and fnms read the third operand. The dispatchers below take a c for every op and
// drop it for fa, fs and fm.
enum class op { fa, fs, fm, fma, fms, fnms };

const char* name(op o)
{
    switch (o) {
    case op::fa: return "fa";
    case op::fs: return "fs";
    case op::fm: return "fm";
    case op::fma: return "fma";
    case op::fms: return "fms";
    case op::fnms: return "fnms";
    }
    return "?";
}

// The helper on four identical lanes and on the lane given alone in lane i
// with ordinary neighbours, so both the all-fast and the mixed paths are seen.
uint32_t helper(op o, uint32_t a, uint32_t b, uint32_t c, int lane = 0)
{
    // The neighbours hold 1.0, 2.0 and 0.5 in a, b and c, so an odd operand in the chosen lane is
    // the only unusual one in the register. Only that lane is returned; what the neighbours become
    // is not checked here.
    spu_reg ra = splat(0x3F800000), rb = splat(0x40000000), rc = splat(0x3F000000), r;
    ra.w[lane] = a, rb.w[lane] = b, rc.w[lane] = c;
    switch (o) {
    case op::fa: spu_fa(&r, &ra, &rb); break;
    case op::fs: spu_fs(&r, &ra, &rb); break;
    case op::fm: spu_fm(&r, &ra, &rb); break;
    case op::fma: spu_fma(&r, &ra, &rb, &rc); break;
    case op::fms: spu_fms(&r, &ra, &rb, &rc); break;
    case op::fnms: spu_fnms(&r, &ra, &rb, &rc); break;
    }
    return r.w[lane];
}

// Works on one lane's bits with no neighbours, so the answer cannot depend on the lane position.
// That is why the same value can be compared with the helper's result in any lane.
uint32_t reference(op o, uint32_t a, uint32_t b, uint32_t c)
{
    switch (o) {
    case op::fa: return spu_exact::fa(a, b);
    case op::fs: return spu_exact::fs(a, b);
    case op::fm: return spu_exact::fm(a, b);
    case op::fma: return spu_exact::fma(a, b, c);
    case op::fms: return spu_exact::fms(a, b, c);
    case op::fnms: return spu_exact::fnms(a, b, c);
    }
    return 0;
}

// The wanted bits are written out by hand and do not come from the reference, so a row can catch a
// mistake in either the reference or the helper.
struct edge_case {
    op o;
    uint32_t a, b, c;
    uint32_t want;
    const char* why;
};

TEST(SpuArith, SinglePrecisionEdgeCasesGiveTheArchitecturesBits)
{
    // The rows turn on truncation. Near 1 a step is 2^-23, so adding 1.5*2^-24 is three quarters
    // of a step: rounding to nearest would give 0x3F800001, truncation keeps 0x3F800000. In the
    // rows with 0x4B800000, which is 2^24, subtracting 2^-50 must give 2^24 - 1, since the exact
    // value lies just below 2^24 and the step there is 1.
    const edge_case cases[] = {
        {op::fa, 0x3F800000, 0x33C00000, 0, 0x3F800000, "1 + 1.5*2^-24 truncates to 1"},
        {op::fa, 0x7F7FFFFF, 0x7F7FFFFF, 0, 0x7FFFFFFF, "exponent 255 is an ordinary exponent"},
        {op::fa, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0x7FFFFFFF, "overflow saturates"},
        {op::fa, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF, "negative overflow saturates with its sign"},
        {op::fm, 0xC0000000, 0x7FFFFFFF, 0, 0xFFFFFFFF, "-2 times the largest saturates"},
        {op::fm, 0x0D800000, 0x0D800000, 0, 0x00000000, "2^-100 squared is +0"},
        {op::fm, 0xBF800000, 0x00000001, 0, 0x00000000, "exponent 0 is zero whatever its fraction"},
        {op::fs, 0x40490FDB, 0x40490FDB, 0, 0x00000000, "x - x is +0"},
        {op::fa, 0x80000000, 0x80000000, 0, 0x00000000, "-0 + -0 is +0"},
        {op::fa, 0x7FFFFFFF, 0x00000000, 0, 0x7FFFFFFF, "x + 0 is x, also for exponent 255"},
        {op::fa, 0x00000000, 0xFF800001, 0, 0xFF800001, "0 + x is x"},
        {op::fm, 0xFFFFFFFF, 0x80000000, 0, 0x00000000, "x times 0 is +0"},
        {op::fma, 0x3F800000, 0x3F800000, 0x97800000, 0x3F7FFFFF,
         "1*1 - 2^-80 is below 1 although the double sum rounds to 1"},
        {op::fnms, 0x3F800000, 0x3F800000, 0x40000000, 0x3F800000, "fnms is c - a*b"},
        {op::fms, 0x40000000, 0x40400000, 0x3F800000, 0x40A00000, "fms is a*b - c"},
        {op::fa, 0x00800000, 0x80800001, 0, 0x00000000, "a result below 2^-126 is +0"},
        {op::fa, 0x4B800000, 0xA6800000, 0, 0x4B7FFFFF, "a far smaller negative lowers an exact value by one step"},
        {op::fa, 0x4B800001, 0xA6800000, 0, 0x4B800000, "and truncates an inexact one"},
        {op::fa, 0x4B800000, 0x26800000, 0, 0x4B800000, "a far smaller positive leaves it"},
        {op::fma, 0x7FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF, "a saturating product stays saturated"},
        {op::fma, 0x00000000, 0x7F800000, 0xFF800000, 0xFF800000, "a zero product gives c"},
        {op::fma, 0x40000000, 0x40000000, 0x00000000, 0x40800000, "a zero addend gives the product"},
    };
    for (const edge_case& k : cases) {
        // The randomised tests below compare the helpers with the reference alone, so the
        // reference is first held to known bits here.
        EXPECT_EQ(reference(k.o, k.a, k.b, k.c), k.want) << "reference: " << k.why;
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(helper(k.o, k.a, k.b, k.c, lane), k.want) << name(k.o) << " lane " << lane << ": " << k.why;
    }
}

// Operands with the exponents the fast path refuses or must get right, and
// results on truncation boundaries.
uint32_t random_single(std::mt19937& g)
{
    // The modulus 9 in the draw below must match the length of this table. Exponent 0 reads as
    // zero whatever the fraction, 255 is an ordinary exponent here, 126 to 128 lie around 1.0, and
    // the rest sit next to the ends of the range.
    static constexpr uint32_t kExps[] = {0, 1, 2, 126, 127, 128, 253, 254, 255};
    const uint32_t e = (g() & 1) ? kExps[g() % 9] : 1 + g() % 254;
    uint32_t f = g() & 0x7FFFFF;
    if ((g() & 3) == 0)
        f = 0;   // powers of two sit on boundaries
    // This is a separate draw made after the one for zero fractions, so it overrides it when both
    // hit. An all-ones fraction is one step below the next power of two, where a carry moves into
    // the exponent.
    if ((g() & 7) == 0)
        f = 0x7FFFFF;
    return (g() & 0x80000000u) | (e << 23) | f;
}

// A partner whose exponent lies near the other's, so sums cancel, carry, or
// land just beside a step.
uint32_t near_partner(std::mt19937& g, uint32_t x)
{
    // The partner's exponent is 0 to 39 below that of x and never above it. A single has 24
    // significant bits, so small gaps make the mantissas overlap, while gaps past 24 leave the
    // partner wholly below the last step of x, where only its sign can matter.
    const int e = static_cast<int>((x >> 23) & 0xFF) - static_cast<int>(g() % 40);
    // Exponents that would go below 0 stop at 0, which the operations read as zero. Without the
    // clamp a negative value shifted left by 23 would spill ones into the sign and exponent
    // fields.
    const uint32_t ee = e < 0 ? 0 : static_cast<uint32_t>(e);
    const uint32_t f = (g() & 1) ? 0 : (g() & 0x7FFFFF);
    return (g() & 0x80000000u) | (ee << 23) | f;
}

TEST(SpuArith, FastPathAndFixHelpersAgreeWithTheExactReference)
{
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
    // operand set comes up again on the next run.
    std::mt19937 g(0x5B0E);
    const op ops[] = {op::fa, op::fs, op::fm, op::fma, op::fms, op::fnms};
    int failures = 0;
    // The failure limit keeps a broken helper from flooding the log. It is tested once per operand
    // set and each set runs six operations, so at most 25 failures are reported: 19 before the
    // last set and 6 in it.
    for (int i = 0; i < 60000 && failures < 20; ++i) {
        const uint32_t a = random_single(g);
        const uint32_t b = (i & 1) ? near_partner(g, a) : random_single(g);
        // This draw survives when i % 3 is 2. For i % 3 of 0 the addend is the negated truncated
        // product, so fma must return just the bits that truncation dropped. With a = b =
        // 0x3F800001 the square is 1 + 2^-22 + 2^-46, fm keeps 1 + 2^-22, and the right fma result
        // is 2^-46; a helper that cut the product before adding would give 0.
        uint32_t c = random_single(g);
        // Addends that cancel the product's leading bits or sit just below a step.
        if ((i % 3) == 0)
            c = spu_exact::fm(a, b) ^ 0x80000000u;
        else if ((i % 3) == 1)
            c = near_partner(g, spu_exact::fm(a, b));
        for (op o : ops) {
            const uint32_t want = reference(o, a, b, c);
            const uint32_t got = helper(o, a, b, c, i & 3);
            if (got != want) {
                ADD_FAILURE() << std::hex << name(o) << "(0x" << a << ", 0x" << b << ", 0x" << c << ") = 0x" << got
                              << ", exact 0x" << want;
                ++failures;
            }
        }
    }
}

// All four lanes at once: the fast path works on whole registers, so lanes
// it takes and lanes it refuses sit side by side, in every position.
uint32_t lane_of(op o, const spu_reg& a, const spu_reg& b, const spu_reg& c, int lane)
{
    // The whole register is computed on each call and one lane is reported, so checking four lanes
    // runs the operation four times on the same inputs.
    spu_reg r;
    switch (o) {
    case op::fa: spu_fa(&r, &a, &b); break;
    case op::fs: spu_fs(&r, &a, &b); break;
    case op::fm: spu_fm(&r, &a, &b); break;
    case op::fma: spu_fma(&r, &a, &b, &c); break;
    case op::fms: spu_fms(&r, &a, &b, &c); break;
    case op::fnms: spu_fnms(&r, &a, &b, &c); break;
    }
    return r.w[lane];
}

TEST(SpuArith, WholeRegistersMixLanesTheFastPathTakesAndRefuses)
{
    struct lane {
        uint32_t a, b, c;
    };
    // Ordinary operands, exponent 255, exponent 0 with a fraction, sums near
    // the top of the range (the two-sum's own steps overflow), sums and
    // products below 2^-126, cancellation, and sums rounded away from zero.
    const lane kinds[] = {
        {0x3F812345, 0x40C00001, 0x3C000001},
        {0x7F812345, 0x3F800000, 0x7FFFFFFF},
        {0x00412345, 0xBF800011, 0x00000001},
        {0x7E9FEDF7, 0xFF7FFFFF, 0x7F7FFFFF},
        {0x7F7FFFFF, 0x7F7FFFFF, 0xFF7FFFFF},
        {0x00800001, 0x80800000, 0x00800000},
        {0x1F800000, 0x1F800000, 0x80800001},
        {0x40490FDB, 0xC0490FDB, 0x40490FDB},
        {0x3F800000, 0x33C00000, 0x97800000},
        {0xBF800000, 0xB3C00001, 0x17800000},
        {0x4B800000, 0xA6800000, 0xCB800000},
    };
    constexpr int n = sizeof kinds / sizeof kinds[0];
    const op ops[] = {op::fa, op::fs, op::fm, op::fma, op::fms, op::fnms};
    for (int k0 = 0; k0 < n; ++k0)
        for (int k1 = 0; k1 < n; ++k1) {
            // Lanes 0 and 1 go through all 121 ordered pairs of the 11 kinds, while lanes 2 and 3
            // are derived from the same counters, with the modulus keeping them in the table. For
            // k0 = 5 and k1 = 3 the lanes take kinds 5, 3, 8 and 5. As 3 has no common factor with
            // 11, lane 3 also meets each kind; adding or removing a kind changes n, and a multiple
            // of 3 would break that.
            const int pick[4] = {k0, k1, (k0 + k1) % n, (k0 * 3 + 1) % n};
            spu_reg a, b, c;
            for (int i = 0; i < 4; ++i)
                a.w[i] = kinds[pick[i]].a, b.w[i] = kinds[pick[i]].b, c.w[i] = kinds[pick[i]].c;
            for (op o : ops)
                for (int i = 0; i < 4; ++i)
                    EXPECT_EQ(lane_of(o, a, b, c, i), reference(o, a.w[i], b.w[i], c.w[i]))
                        << std::hex << name(o) << " lane " << i << " (0x" << a.w[i] << ", 0x" << b.w[i] << ", 0x"
                        << c.w[i] << ")";
        }
    // And four independent random lanes.
    std::mt19937 g(0xFA57);
    int failures = 0;
    for (int it = 0; it < 20000 && failures < 20; ++it) {
        spu_reg a, b, c;
        for (int i = 0; i < 4; ++i) {
            a.w[i] = random_single(g);
            b.w[i] = (g() & 1) ? near_partner(g, a.w[i]) : random_single(g);
            // Half of the addends get an exponent at or up to 39 below that of the truncated
            // product, where the alignment of the fused sum decides the last bit. The others are
            // unrelated to the product.
            c.w[i] = (g() & 1) ? near_partner(g, spu_exact::fm(a.w[i], b.w[i]) ^ (g() & 0x80000000u)) : random_single(g);
        }
        for (op o : ops)
            for (int i = 0; i < 4; ++i) {
                const uint32_t want = reference(o, a.w[i], b.w[i], c.w[i]);
                const uint32_t got = lane_of(o, a, b, c, i);
                if (got != want) {
                    ADD_FAILURE() << std::hex << name(o) << " lane " << i << " (0x" << a.w[i] << ", 0x" << b.w[i]
                                  << ", 0x" << c.w[i] << ") = 0x" << got << ", exact 0x" << want;
                    ++failures;
                }
            }
    }
}

TEST(SpuArith, FixHelpersComputeOnlyTheLanesTheFastPathLeft)
{
    const spu_reg a = quad(0x3F800000, 0x7F7FFFFF, 0x3F800000, 0x00000000);
    const spu_reg b = quad(0x3F800000, 0x7F7FFFFF, 0x40000000, 0x40000000);
    // These markers are not the sum, difference or product of the operands in their lanes. Lane 0
    // would be 1 + 1 = 0x40000000, for instance, so a marker that survives shows the lane was
    // passed through and not computed again.
    const spu_reg fast = quad(0x11111111, 0x22222222, 0x33333333, 0x44444444);
    // Lanes 0 and 2 are marked as done and must keep the value in fast. Lanes 1 and 3 are left to
    // the fix helper: lane 1 overflows and lane 3 has a zero operand.
    const spu_reg done = quad(0x80000000, 0, 0x80000000, 0);
    spu_reg r;
    spu__x4_fa_fix(&r, &fast, &done, &a, &b, 0);
    EXPECT_EQ(r.w[0], 0x11111111u);
    EXPECT_EQ(r.w[1], 0x7FFFFFFFu);
    EXPECT_EQ(r.w[2], 0x33333333u);
    EXPECT_EQ(r.w[3], 0x40000000u);
    // The last argument flips the sign of b, which turns the addition into fs with the same
    // helper. Lane 3 then computes 0 - 2, hence 0xC0000000 where the addition gave 0x40000000.
    spu__x4_fa_fix(&r, &fast, &done, &a, &b, 0x80000000u);
    EXPECT_EQ(r.w[1], 0x00000000u);   // fs: x - x
    EXPECT_EQ(r.w[3], 0xC0000000u);
    spu__x4_fm_fix(&r, &fast, &done, &a, &b);
    EXPECT_EQ(r.w[1], 0x7FFFFFFFu);
    EXPECT_EQ(r.w[3], 0x00000000u);
    const spu_reg c = quad(0, 0x7F7FFFFF, 0, 0x3F800000);
    // The two sign arguments belong to the product and the addend; flipping only the product gives
    // c - a*b. Lane 3 is 1 - 0*2 = 1.
    spu__x4_fma_fix(&r, &fast, &done, &a, &b, &c, 0x80000000u, 0);   // fnms
    EXPECT_EQ(r.w[0], 0x11111111u);
    EXPECT_EQ(r.w[1], spu_exact::fnms(0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF));
    EXPECT_EQ(r.w[3], 0x3F800000u);
}

TEST(SpuArith, SumOfMantissasTruncatesTheExactValue)
{
    // Each operand is a sign in bit 31, an integer mantissa and a power of two, standing for m *
    // 2^e. So 0x800000 with exponent -23 is 1, and the mantissa need not fit 24 bits:
    // 0xC00000000000 with exponent -47 is 1.5, as an unrounded product would arrive.
    struct row {
        uint32_t sa;
        uint64_t ma;
        int32_t ea;
        uint32_t sb;
        uint64_t mb;
        int32_t eb;
        uint32_t want;
    };
    // Two rows reach the ends of the range. Two times 0xFFFFFF * 2^106 is close to 2^131 and
    // saturates, while 0x800000 * 2^-150 is 2^-127, which is below the smallest magnitude 2^-126
    // and becomes +0.
    const row rows[] = {
        {0, 0x800000, -23, 0, 0x800000, -23, 0x40000000},                  // 1 + 1
        {0, 0x800000, -23, 0x80000000, 0x800000, -23, 0x00000000},         // 1 - 1: +0
        {0x80000000, 0x800000, -23, 0, 0x400000, -23, 0xBF000000},         // -1 + 0.5
        {0, 0x800000, -23, 0x80000000, 1, -200, 0x3F7FFFFF},               // 1 - tiny
        {0, 0x800000, -23, 0, 1, -200, 0x3F800000},                        // 1 + tiny
        {0, 0xFFFFFF, 106, 0, 0xFFFFFF, 106, 0x7FFFFFFF},                  // beyond exponent 128
        {0, 0x800000, -150, 0x80000000, 1, -150, 0x00000000},              // below -126
        {0, 0xC00000000000ull, -47, 0x80000000, 1, -90, 0x3FBFFFFF},        // 48-bit product less a trace
    };
    for (const row& k : rows)
        EXPECT_EQ(spu__sf_sum(k.sa, k.ma, k.ea, k.sb, k.mb, k.eb), k.want) << std::hex << k.want;
}

TEST(SpuArith, ConversionsTruncateAndSaturate)
{
    struct row {
        int kind;   // 0 cflts, 1 cfltu, 2 csflt, 3 cuflt
        uint32_t in, i8, want;
    };
    // The immediate encodes the scale as a distance from a bias: 173 for the conversions to
    // integer, which multiply by 2^(173 - i8), and 155 for those from integer, which divide by
    // 2^(155 - i8). So 1.0 with 165 gives 2^8 = 0x100, and 256 with 147 gives 256 / 2^8 = 1.0.
    const row rows[] = {
        {0, 0x4F000000, 173, 0x7FFFFFFF},   // 2^31 saturates
        {0, 0xCF000000, 173, 0x80000000},
        {0, 0x3FC00000, 173, 0x00000001},   // 1.5 truncates to 1
        {0, 0xBFC00000, 173, 0xFFFFFFFF},   // -1.5 to -1
        {0, 0x3F800000, 165, 0x00000100},   // 1 * 2^8
        {0, 0x00400000, 173, 0x00000000},   // exponent 0
        {0, 0x7FFFFFFF, 173, 0x7FFFFFFF},
        {1, 0xBF800000, 173, 0x00000000},   // negative gives 0
        {1, 0x80000000, 173, 0x00000000},
        {1, 0x4F800000, 173, 0xFFFFFFFF},   // 2^32 saturates
        {1, 0x4F7FFFFF, 173, 0xFFFFFF00},
        {2, 0x7FFFFFFF, 155, 0x4EFFFFFF},   // 2^31 - 128, not rounded up
        {2, 0x80000000, 155, 0xCF000000},
        {2, 0x00000000, 155, 0x00000000},
        {2, 0x00000001, 0, 0x00000000},     // 2^-155 is below the range
        {2, 0x00000100, 147, 0x3F800000},   // 256 / 2^8
        {3, 0xFFFFFFFF, 155, 0x4F7FFFFF},
        {3, 0x00000001, 155, 0x3F800000},
    };
    for (const row& k : rows) {
        // The value under test sits in lanes 0 and 2 beside unrelated words, so a saturating or
        // zeroed lane must not affect, or be affected by, its neighbours.
        const spu_reg a = quad(k.in, 0, k.in, 0x3F800000);
        spu_reg r;
        switch (k.kind) {
        case 0: spu_cflts(&r, &a, k.i8); break;
        case 1: spu_cfltu(&r, &a, k.i8); break;
        case 2: spu_csflt(&r, &a, k.i8); break;
        default: spu_cuflt(&r, &a, k.i8); break;
        }
        EXPECT_EQ(r.w[0], k.want) << std::hex << "kind " << k.kind << " of 0x" << k.in;
        EXPECT_EQ(r.w[2], k.want);
    }
}

TEST(SpuArith, EstimatesReadTheirTables)
{
    struct row {
        bool rsq;
        uint32_t in, want;
    };
    // The frest rows fit a result exponent of 253 minus the input's: 127 gives 126, and 253 gives
    // 0. A zero input gets exponent 255 instead. For frsqest, exponents 127 and 128 both give 126,
    // because 1 and 1/sqrt(2) are reached from the same binade; the parity of the exponent picks a
    // different table entry.
    const row rows[] = {
        {false, 0x3F800000, (126u << 23) | 0x7FFBE0},
        {false, 0xBF800000, 0x80000000u | (126u << 23) | 0x7FFBE0},
        {false, 0x00000000, (255u << 23) | 0x7FFBE0},
        {false, 0x7E800000, 0x7FFBE0},                       // exponent 253: a zero keeping the fraction
        {false, 0x3FF80000, (126u << 23) | 0x041D07},         // top fraction bits 11111
        {true, 0x3F800000, (126u << 23) | 0x7FFDF4},
        {true, 0xBF800000, (126u << 23) | 0x7FFDF4},          // the sign is ignored
        {true, 0x00000000, (255u << 23) | 0x350160},
        {true, 0x40000000, (126u << 23) | 0x350160},          // exponent 128: entry 0
    };
    for (const row& k : rows) {
        const spu_reg a = splat(k.in);
        spu_reg r;
        if (k.rsq)
            spu_frsqest(&r, &a);
        else
            spu_frest(&r, &a);
        EXPECT_EQ(r.w[0], k.want) << std::hex << (k.rsq ? "frsqest 0x" : "frest 0x") << k.in;
    }
    // fi interpolates the estimate's table step by the value's low fraction
    // bits: for 1.0 only the base of entry 0 remains.
    {
        const spu_reg a = splat(0x3F800000);
        spu_reg est, r;
        spu_frest(&est, &a);
        spu_fi(&r, &a, &est);
        // The fraction 0x7FFBE0 of the estimate holds a base in its upper 13 bits and a step in
        // its low 10: 0x7FF800 and 0x3E0. The low fraction bits of 1.0 are zero, so nothing is
        // taken off the base, and exponent 126 with 0x7FF800 makes 0x3F7FF800.
        EXPECT_EQ(r.w[0], 0x3F7FF800u);
    }
    for (float x : {1.5f, 3.0f, 0.7f, 123.0f}) {
        const spu_reg a = splat(fbits(x));
        spu_reg est, r;
        spu_frest(&est, &a);
        spu_fi(&r, &a, &est);
        float got;
        std::memcpy(&got, &r.w[0], 4);
        // Multiplying by x turns the check into a relative error, so one tolerance serves 0.7 and
        // 123 alike.
        EXPECT_NEAR(got * x, 1.0f, 1e-3f) << x;
    }
    const spu_reg zero = splat(0), one = splat(0x3F800000);
    spu_reg r;
    spu_fi(&r, &one, &zero);
    EXPECT_EQ(r.w[0], 0u);
}

TEST(SpuArith, DoublePrecisionFollowsItsNanAndDenormalRules)
{
    // The quiet NaN carries a payload, 0x123, so a helper that passed an operand's NaN through
    // would differ from the single NaN pattern the rows expect.
    const uint64_t one = dbits(1.0), two = dbits(2.0), qnan = 0x7FF8000000000123ull, snan = 0x7FF0000000000001ull;
    const uint64_t neg_denorm = 0x8000000000000001ull, inf = 0x7FF0000000000000ull;
    struct row {
        int kind;   // 0 dfa 1 dfs 2 dfm 3 dfma 4 dfms 5 dfnma 6 dfnms
        uint64_t a, b, c, want;
    };
    // Rows of kinds 0 to 2 leave c at 0, as those operations do not read it. In the last row the
    // exact product is 1 - 2^-104, which rounds to 1 as a double; rounding it before adding -1
    // would give 0, while one rounding at the end keeps -2^-104. Kinds 5 and 6 negate the finished
    // result: -(2*2 + 1) = -5 and -(2*2 - 1) = -3.
    const row rows[] = {
        {0, qnan, one, 0, SPU_DOUBLE_NAN},
        {0, snan, one, 0, SPU_DOUBLE_NAN},
        {2, neg_denorm, one, 0, 0x8000000000000000ull},   // the denormal reads as -0
        {1, inf, inf, 0, SPU_DOUBLE_NAN},
        {0, inf, one, 0, inf},
        {0, one, two, 0, dbits(3.0)},
        {3, two, two, one, dbits(5.0)},
        {4, two, two, one, dbits(3.0)},
        {5, two, two, one, dbits(-5.0)},
        {6, two, two, one, dbits(-3.0)},
        {5, inf, 0, one, SPU_DOUBLE_NAN},                  // NaN results are not negated
        {3, dbits(1.0 + 0x1p-52), dbits(1.0 - 0x1p-52), dbits(-1.0), dbits(-0x1p-104)},   // one rounding
    };
    for (const row& k : rows) {
        // The second doubleword holds ordinary operands and is not checked here, so each row puts
        // its special values beside a plain calculation.
        const spu_reg a = dquad(k.a, one), b = dquad(k.b, one), c = dquad(k.c, 0);
        spu_reg r;
        switch (k.kind) {
        case 0: spu_dfa(&r, &a, &b); break;
        case 1: spu_dfs(&r, &a, &b); break;
        case 2: spu_dfm(&r, &a, &b); break;
        case 3: spu_dfma(&r, &a, &b, &c); break;
        case 4: spu_dfms(&r, &a, &b, &c); break;
        case 5: spu_dfnma(&r, &a, &b, &c); break;
        default: spu_dfnms(&r, &a, &b, &c); break;
        }
        EXPECT_EQ(dword(r, 0), k.want) << "kind " << k.kind << std::hex << " a=0x" << k.a;
    }
}

// The fused forms on both doublewords at once, each doubleword with its own
// kind of operand, against a per-doubleword reference.
TEST(SpuArith, FusedDoublesTreatEachDoublewordByItsOwnOperands)
{
    const uint64_t qnan = 0x7FF8000000000123ull, snan = 0x7FF0000000000001ull, inf = 0x7FF0000000000000ull;
    const uint64_t denorm = 0x0000000000000003ull, neg_denorm = 0x800000000000000Full;
    // The list spans both zeros, denormals, the smallest normal 2^-1022, which must not be flushed
    // as a denormal would be, and magnitudes whose products overflow or underflow.
    const uint64_t values[] = {dbits(1.5),   dbits(-2.25), qnan, snan,           inf, inf | (1ull << 63),
                               denorm,       neg_denorm,   0,    1ull << 63,     dbits(0x1p-1022),
                               dbits(1e300), dbits(-1e-300)};
    // With the sign masked off, any pattern above that of infinity has a full exponent and a
    // nonzero fraction, which is what makes it a NaN, quiet or signalling.
    auto is_nan = [](uint64_t v) { return (v & 0x7FFFFFFFFFFFFFFFull) > inf; };
    // Applies the rule that a denormal operand reads as a zero of its own sign, which std::fma
    // would not do by itself. With no exponent bits set, only the sign is kept: 0x800000000000000F
    // becomes -0.
    auto operand = [](uint64_t v) {
        double d;
        if ((v & inf) == 0)
            v &= 1ull << 63;
        std::memcpy(&d, &v, 8);
        return d;
    };
    // The kinds are numbered apart from those of the test above: 0 dfma, 1 dfms, 2 dfnma, 3 dfnms.
    // Odd kinds subtract c, and kinds from 2 up negate the result. For kind 3 with 2, 2 and 1 that
    // is 4 - 1 = 3, then -3.
    auto want = [&](int kind, uint64_t a, uint64_t b, uint64_t c) {
        if (is_nan(a) || is_nan(b) || is_nan(c))
            return SPU_DOUBLE_NAN;
        const double q = (kind == 1 || kind == 3) ? -operand(c) : operand(c);
        const double f = std::fma(operand(a), operand(b), q);
        // NaN operands have left already, so this catches NaNs the calculation makes, such as
        // infinity times 0. It has to come before the negation, or the result could carry a sign.
        if (std::isnan(f))
            return SPU_DOUBLE_NAN;
        // The rounded result is negated, not the operands. The difference shows at zero: -(1*1 -
        // 1) is -0, whereas -1*1 + 1 would be +0.
        return dbits(kind >= 2 ? -f : f);
    };
    constexpr size_t n = sizeof values / sizeof values[0];
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            // The first doubleword walks all pairs of a and b. The second steps through the same
            // 13 values by 5 and by 7, which share no factor with 13, so it meets all pairs too,
            // in another order. At i = j = 0 the first works on 1.5 three times while the second
            // gets a signalling NaN, -2.25 and minus infinity.
            const uint64_t a0 = values[i], b0 = values[j], c0 = values[(i + j) % n];
            const uint64_t a1 = values[(i * 5 + 3) % n], b1 = values[(j * 7 + 1) % n], c1 = values[(i + 2 * j + 5) % n];
            const spu_reg a = dquad(a0, a1), b = dquad(b0, b1), c = dquad(c0, c1);
            for (int kind = 0; kind < 4; ++kind) {
                spu_reg r;
                switch (kind) {
                case 0: spu_dfma(&r, &a, &b, &c); break;
                case 1: spu_dfms(&r, &a, &b, &c); break;
                case 2: spu_dfnma(&r, &a, &b, &c); break;
                default: spu_dfnms(&r, &a, &b, &c); break;
                }
                EXPECT_EQ(dword(r, 0), want(kind, a0, b0, c0)) << "kind " << kind << std::hex << " 0x" << a0 << " 0x"
                                                                << b0 << " 0x" << c0;
                EXPECT_EQ(dword(r, 1), want(kind, a1, b1, c1)) << "kind " << kind << std::hex << " 0x" << a1 << " 0x"
                                                                << b1 << " 0x" << c1;
            }
        }
}

TEST(SpuArith, SingleDoubleConversionsAndClassTests)
{
    struct fesd_row {
        uint32_t in;
        uint64_t want;
    };
    // Infinity keeps its sign and a NaN becomes the default pattern. The two zero-like inputs
    // differ: -0 stays -0, but the negative denormal 0x80000001 is expected as +0.
    const fesd_row up[] = {
        {0x7F800000, 0x7FF0000000000000ull}, {0xFF800000, 0xFFF0000000000000ull},
        {0x7F800001, SPU_DOUBLE_NAN},        {0x80000000, 0x8000000000000000ull},
        {0x80000001, 0},                     {0x3F800000, dbits(1.0)},
    };
    for (const fesd_row& k : up) {
        // The conversion reads words 0 and 2. The odd words are all ones, a NaN pattern, so
        // reading the wrong word would show at once.
        const spu_reg a = quad(k.in, 0xFFFFFFFF, k.in, 0xFFFFFFFF);
        spu_reg r;
        spu_fesd(&r, &a);
        EXPECT_EQ(dword(r, 0), k.want) << std::hex << k.in;
        EXPECT_EQ(dword(r, 1), k.want);
    }
    // fa reads the same bits as 2^128.
    const spu_reg big = splat(0x7F800000), zero = splat(0);
    spu_reg s;
    spu_fa(&s, &big, &zero);
    EXPECT_EQ(s.w[0], 0x7F800000u);

    struct frds_row {
        uint64_t in;
        uint32_t want;
    };
    // This conversion treats the single format's top exponent as infinity, so 1e300 gives
    // 0x7F800000 and does not saturate to 0x7FFFFFFF as the single precision arithmetic does. A
    // denormal input reads as a signed zero, yet 1e-40 shows that a denormal result is kept.
    const frds_row down[] = {
        {0x7FF0000000000001ull, 0x7FC00000}, {0x8000000000000001ull, 0x80000000},
        {dbits(1e300), 0x7F800000},          {dbits(1.5), 0x3FC00000},
        {dbits(1e-40), fbits(1e-40f)},
    };
    for (const frds_row& k : down) {
        const spu_reg a = dquad(k.in, k.in);
        spu_reg r;
        spu_frds(&r, &a);
        EXPECT_EQ(r.w[0], k.want) << std::hex << k.in;
        EXPECT_EQ(r.w[1], 0u);
        EXPECT_EQ(r.w[2], k.want);
        EXPECT_EQ(r.w[3], 0u);
    }

    struct class_row {
        uint64_t in;
        uint32_t cls;
    };
    const class_row classes[] = {
        {SPU_DOUBLE_NAN, 0x40}, {0x7FF0000000000000ull, 0x20}, {0xFFF0000000000000ull, 0x10},
        {0, 0x08},              {0x8000000000000000ull, 0x04}, {1, 0x02},
        {0x8000000000000001ull, 0x01},                         {dbits(1.0), 0},
    };
    // The masks run 0x00, 0x11 and so on to 0x77, each joining a class bit with the one four
    // places up. Mask 0x22 picks +infinity and positive denormals, so +infinity answers all ones
    // there and zero for 0x44. The second doubleword holds 1.0, which is in no class and must stay
    // zero under every mask.
    for (const class_row& k : classes)
        for (uint32_t mask = 0; mask < 0x80; mask += 0x11) {
            const spu_reg a = dquad(k.in, dbits(1.0));
            spu_reg r;
            spu_dftsv(&r, &a, mask);
            EXPECT_EQ(dword(r, 0), (k.cls & mask) ? ~0ull : 0ull) << std::hex << k.in << " mask " << mask;
            EXPECT_EQ(dword(r, 1), 0ull);
        }
}

TEST(SpuArith, TheFloatingPointEnvironmentIsSetForTheRunAndGivenBack)
{
    const uint32_t caller = _mm_getcsr();
    const uint32_t ftz_rz = (caller & ~0x6000u) | 0x8000u | 0x6000u | 0x0040u;   // FTZ, DAZ, toward zero
    // The settings put in place here differ from what the run wants, so an environment object that
    // changed nothing, or restored some default instead of the caller's value, would fail the
    // checks below.
    _mm_setcsr(ftz_rz);
    uint32_t inside = 0;
    spu_reg r;
    {
        // The object sets the MXCSR when built and gives it back when the block closes, so the
        // register has to be read once inside and once after the brace.
        spu_fp_env env;
        inside = _mm_getcsr();
        // A denormal double result stays denormal under the run's settings.
        const spu_reg a = dquad(0x0010000000000000ull, 0), b = dquad(dbits(0.5), 0);
        // 2^-1022 times 0.5 is 2^-1023, stored as 0x0008000000000000. With the flush-to-zero
        // setting above still active it would come out as 0.
        spu_dfm(&r, &a, &b);
    }
    const uint32_t after = _mm_getcsr();
    // The caller's settings return before the checks, so that neither their reporting nor later
    // tests run with flushing and truncation on.
    _mm_setcsr(caller);
    EXPECT_EQ(inside, SPU_HOST_MXCSR);
    EXPECT_EQ(after, ftz_rz);
    EXPECT_EQ(dword(r, 0), 0x0008000000000000ull);
}

TEST(SpuArith, BitGatherAndHalfwordShifts)
{
    spu_reg r;
    // Each of the 16 mask bits widens to one byte, the top bit first, so 0x8001 fills just the
    // first and the last byte of the register.
    spu_fsmbi(&r, 0x8001);
    EXPECT_EQ(r.w[0], 0xFF000000u);
    EXPECT_EQ(r.w[3], 0x000000FFu);
    const spu_reg m = quad(0x0000A005, 0, 0, 0);
    spu_fsmb(&r, &m);
    EXPECT_EQ(r.w[0], 0xFF00FF00u);
    EXPECT_EQ(r.w[3], 0x00FF00FFu);
    // The lowest bit of each byte is gathered from the left: the words give 1011, 0000, 1111 and
    // 1110, hence 0xB0FE. The halfword form below reads 3 as 1 and 2 as 0, since only the lowest
    // bit counts.
    const spu_reg bytes = quad(0x01000101, 0x00000000, 0xFFFFFFFF, 0x01010100);
    spu_gbb(&r, &bytes);
    EXPECT_EQ(r.w[0], 0xB0FEu);
    EXPECT_EQ(r.w[1] | r.w[2] | r.w[3], 0u);
    const spu_reg halves = quad(0x00010000, 0x00010001, 0x00000000, 0x00030002);
    spu_gbh(&r, &halves);
    EXPECT_EQ(r.w[0], 0xB2u);
    const spu_reg h = quad(0x80010002, 0xFFFF0001, 0, 0);
    const spu_reg n = quad(0x00010010, 0x00000004, 0, 0);
    spu_shlh(&r, &h, &n);
    EXPECT_EQ(r.w[0], 0x00020000u);   // 16 gives 0
    EXPECT_EQ(r.w[1], 0xFFFF0010u);
    // A rotate takes its count modulo 16, so the halfword with count 16 stays 0x0002 where the
    // shift above cleared it, and 0x8001 by 1 wraps its top bit round to give 0x0003.
    spu_roth(&r, &h, &n);
    EXPECT_EQ(r.w[0], 0x00030002u);
    const spu_reg neg = quad(0xFFFFFFF0, 0x0000FFF1, 0, 0);   // counts -1, -16, 0, -15
    // These shift right by the negated count: 0x8001 by -1 gives 0x4000, and the arithmetic form
    // below copies the sign to give 0xC000. A count of -16 moves every bit out.
    spu_rothm(&r, &h, &neg);
    EXPECT_EQ(r.w[0], 0x40000000u);
    EXPECT_EQ(r.w[1], 0xFFFF0000u);
    spu_rothma(&r, &h, &neg);
    EXPECT_EQ(r.w[0], 0xC0000000u);
    EXPECT_EQ(r.w[1], 0xFFFF0000u);
    const spu_reg w = quad(0x80000000, 0x80000000, 0x80000000, 0x80000000);
    // Negated, the counts are 1, 0, 32 and 63. Shifts of 32 or more must give 0, which a plain C++
    // shift of a 32-bit word does not promise.
    const spu_reg wn = quad(0xFFFFFFFF, 0, 0xFFFFFFE0, 0xFFFFFFC1);   // -1, 0, -32, -63
    spu_rotm(&r, &w, &wn);
    EXPECT_EQ(r.w[0], 0x40000000u);
    EXPECT_EQ(r.w[1], 0x80000000u);
    EXPECT_EQ(r.w[2], 0u);
    EXPECT_EQ(r.w[3], 0u);
    const spu_reg x = quad(5, 5, 5, 0), y = quad(5, 6, 4, 0), t = quad(1, 0, 1, 0);
    // Each word is 1 when y - x needs no borrow. A 1 in the low bit of t means no borrow came in,
    // so equal values pass then and fail when t is 0.
    spu_bgx(&r, &x, &y, &t);
    EXPECT_EQ(r.w[0], 1u);   // 5 >= 5 with no borrow in
    EXPECT_EQ(r.w[1], 1u);   // 6 > 5
    EXPECT_EQ(r.w[2], 0u);
    EXPECT_EQ(r.w[3], 0u);   // 0 > 0 fails with a borrow in
    const spu_reg sa = quad(0x01020304, 0xFFFFFFFF, 0, 0), sb = quad(0x10101010, 0, 0, 0x01010101);
    // The four bytes of each sb word are summed into the upper halfword and those of sa into the
    // lower: 4 * 0x10 = 0x40 and 1 + 2 + 3 + 4 = 10. The largest sum, 4 * 0xFF = 0x3FC, needs more
    // than a byte but fits the halfword.
    spu_sumb(&r, &sa, &sb);
    EXPECT_EQ(r.w[0], (0x40u << 16) | 10u);
    EXPECT_EQ(r.w[1], 0x3FCu);
    EXPECT_EQ(r.w[3], 4u << 16);
}

} // namespace
