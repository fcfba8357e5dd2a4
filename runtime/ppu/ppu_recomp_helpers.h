#pragma once
// Per-unit helpers of translated code: rotates and masks, the floating-point
// NaN and rounding rules, and the vector (VMX) element, saturation, flush and
// NaN rules.
//
// Included at the end of ppu_recomp.h. Every definition is `static inline`:
// each translation unit carries its own copy (translated code is compiled apart
// from the runtime and must not depend on runtime symbols for these), and a unit
// that uses only a few of them compiles without unused-function warnings.
//
// Conventions for authors of translated code:
//   - Vector registers hold guest byte order. Element i of a width counts from
//     the most significant end: word i is bytes 4i..4i+3, halfword i is bytes
//     2i..2i+1, byte i is b[i]. Read words and halfwords with vmx_w / vmx_h,
//     write them with vmx_sw / vmx_sh, write bytes with vmx_sb (read them as
//     v.b[i]). vmx_f / vmx_u reinterpret between the u32 element and a float.
//   - Saturating operations pass the context's vscr (ctx->vscr): SAT is sticky
//     and set only when a value is clamped; nothing else in vscr changes.
//   - Vector float operations: flush inputs and the result with vmx_flush
//     (a no-op unless VSCR.NJ), and pass the result through vmx_vnan1 /
//     vmx_vnan2 with the instruction's operands in operand order; vmaddfp uses
//     vmx_vmaddfp, whose NaN rule is its own (any NaN becomes 0x7FC00000).
//   - Double operations: ctx->fpr[d] = ppu_fp_nan(host result, frA, frB[, frC])
//     with the operands the instruction has, in the order frA, frB, frC.
//     Single-precision operations compute the same in double and then round:
//     ppu_fp_frsp(ppu_fp_nan(...)). frsp itself is ppu_fp_frsp(frB).
//   - Fused multiply-adds use the host fma / fmaf, square roots sqrt / sqrtf,
//     vector 2^x exp2f; the host's default rounding applies throughout and no
//     floating-point status is kept.

#include <bit>
#include <cmath>
#include <cstdint>

// ---------------------------------------------------------------------------
// Rotates and masks (64-bit, PowerPC bit numbering: bit 0 is the most
// significant)

// Rotate left by n mod 64.
static inline uint64_t ppc_rotl64(uint64_t x, uint32_t n)
{
    n &= 63;
    return (x << n) | (x >> ((64 - n) & 63));
}

// Ones from bit mb to bit me inclusive; when mb > me the ones wrap round
// (bits mb..63 and 0..me). Both are taken mod 64.
static inline uint64_t ppc_mask64(uint32_t mb, uint32_t me)
{
    const uint64_t from_mb = ~0ull >> (mb & 63);         // bits mb..63
    const uint64_t to_me = ~0ull << (63 - (me & 63));    // bits 0..me
    return (mb & 63) <= (me & 63) ? (from_mb & to_me) : (from_mb | to_me);
}

// ---------------------------------------------------------------------------
// Double-precision floating point

inline constexpr uint64_t PPU_FP_EXP_MASK = 0x7FF0000000000000ull;
inline constexpr uint64_t PPU_FP_FRAC_MASK = 0x000FFFFFFFFFFFFFull;
inline constexpr uint64_t PPU_FP_QUIET_BIT = 0x0008000000000000ull;   // bit 51
inline constexpr uint64_t PPU_FP_DEFAULT_QNAN = 0x7FF8000000000000ull;

// The value with its quiet bit (bit 51) set; the rest of a NaN is kept.
static inline double ppu_fp_quiet(double v)
{
    return std::bit_cast<double>(std::bit_cast<uint64_t>(v) | PPU_FP_QUIET_BIT);
}

// 0x7FF8000000000000: what an operation that produces a NaN of its own yields.
static inline double ppu_fp_default_qnan()
{
    return std::bit_cast<double>(PPU_FP_DEFAULT_QNAN);
}

// Exponent all ones and a nonzero fraction (bit test: unaffected by
// -ffast-math and never raises).
static inline bool ppu_fp_isnan(double v)
{
    const uint64_t u = std::bit_cast<uint64_t>(v);
    return (u & PPU_FP_EXP_MASK) == PPU_FP_EXP_MASK && (u & PPU_FP_FRAC_MASK) != 0;
}

// The result of a double operation: the first NaN operand, quieted, in the
// order the arguments are given (pass them as frA, frB, frC, leaving out those
// the instruction does not have); with no NaN operand the host result, where a
// NaN the operation produced itself becomes the default NaN.
static inline double ppu_fp_nan(double result, double a)
{
    if (ppu_fp_isnan(a))
        return ppu_fp_quiet(a);
    return ppu_fp_isnan(result) ? ppu_fp_default_qnan() : result;
}
static inline double ppu_fp_nan(double result, double a, double b)
{
    if (ppu_fp_isnan(a))
        return ppu_fp_quiet(a);
    return ppu_fp_nan(result, b);
}
static inline double ppu_fp_nan(double result, double a, double b, double c)
{
    if (ppu_fp_isnan(a))
        return ppu_fp_quiet(a);
    return ppu_fp_nan(result, b, c);
}

// Round to single precision (frsp, and the result of every single-precision
// operation), kept widened to double. A NaN keeps its sign, exponent and the
// top 23 fraction bits and is quieted; the low 29 fraction bits are cleared.
static inline double ppu_fp_frsp(double v)
{
    if (ppu_fp_isnan(v))
        return std::bit_cast<double>((std::bit_cast<uint64_t>(v) & 0xFFF7FFFFE0000000ull) | PPU_FP_QUIET_BIT);
    return static_cast<double>(static_cast<float>(v));
}

// ---------------------------------------------------------------------------
// Vector elements (guest order, most significant first)

static inline float vmx_f(uint32_t u)
{
    return std::bit_cast<float>(u);
}

static inline uint32_t vmx_u(float f)
{
    return std::bit_cast<uint32_t>(f);
}

// The float 2^e, built as the bit pattern (e + 127) << 23 (normal range only:
// -126 <= e <= 127).
static inline float vmx_pow2(int32_t e)
{
    return vmx_f(static_cast<uint32_t>(e + 127) << 23);
}

static inline uint32_t vmx_w(const ppu_vr& v, int i)
{
    const uint8_t* p = v.b + 4 * i;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

static inline void vmx_sw(ppu_vr& v, int i, uint32_t x)
{
    uint8_t* p = v.b + 4 * i;
    p[0] = static_cast<uint8_t>(x >> 24);
    p[1] = static_cast<uint8_t>(x >> 16);
    p[2] = static_cast<uint8_t>(x >> 8);
    p[3] = static_cast<uint8_t>(x);
}

static inline uint16_t vmx_h(const ppu_vr& v, int i)
{
    const uint8_t* p = v.b + 2 * i;
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

static inline void vmx_sh(ppu_vr& v, int i, uint16_t x)
{
    uint8_t* p = v.b + 2 * i;
    p[0] = static_cast<uint8_t>(x >> 8);
    p[1] = static_cast<uint8_t>(x);
}

static inline void vmx_sb(ppu_vr& v, int i, uint8_t x)
{
    v.b[i] = x;
}

// ---------------------------------------------------------------------------
// Saturation

// Clamps to [min, max]; sets VSCR.SAT when it clamps.
static inline int64_t vmx_sat_s(int64_t value, int64_t min, int64_t max, uint32_t& vscr)
{
    if (value < min) {
        vscr |= PPU_VSCR_SAT;
        return min;
    }
    if (value > max) {
        vscr |= PPU_VSCR_SAT;
        return max;
    }
    return value;
}

// Clamps to [0, max] (a negative value becomes 0); sets VSCR.SAT when it clamps.
static inline uint64_t vmx_sat_u(int64_t value, uint64_t max, uint32_t& vscr)
{
    if (value < 0) {
        vscr |= PPU_VSCR_SAT;
        return 0;
    }
    if (static_cast<uint64_t>(value) > max) {
        vscr |= PPU_VSCR_SAT;
        return max;
    }
    return static_cast<uint64_t>(value);
}

// ---------------------------------------------------------------------------
// Vector floats: flush, NaN rule

// With VSCR.NJ set, a value whose exponent field is 0 (a denormal) becomes a
// zero of the same sign; otherwise the value is returned unchanged.
static inline float vmx_flush(float v, uint32_t vscr)
{
    const uint32_t u = vmx_u(v);
    if ((vscr & PPU_VSCR_NJ) && (u & 0x7F800000u) == 0)
        return vmx_f(u & 0x80000000u);
    return v;
}

// Exponent all ones and a nonzero fraction.
static inline bool vmx_isnan(float v)
{
    const uint32_t u = vmx_u(v);
    return (u & 0x7F800000u) == 0x7F800000u && (u & 0x007FFFFFu) != 0;
}

// Any NaN becomes 0x7FC00000; other values pass.
static inline float vmx_fix(float v)
{
    return vmx_isnan(v) ? vmx_f(0x7FC00000u) : v;
}

// The first NaN operand quieted (value | 0x7FC00000), else vmx_fix(result).
static inline float vmx_vnan1(float result, float a)
{
    return vmx_isnan(a) ? vmx_f(vmx_u(a) | 0x7FC00000u) : vmx_fix(result);
}

static inline float vmx_vnan2(float result, float a, float b)
{
    if (vmx_isnan(a))
        return vmx_f(vmx_u(a) | 0x7FC00000u);
    return vmx_vnan1(result, b);
}

// ---------------------------------------------------------------------------
// Vector multiply-add family

// Rounds the double d (which holds a product of two floats plus a float,
// itself rounded once) to float. When d lies exactly halfway between two floats
// the double rounding may have decided the tie, and outside the normal float
// exponent range the float's own precision is smaller; there `exact` (the host
// fmaf, rounded once) is taken instead.
static inline bool vmx_madd_needs_fmaf(double d)
{
    const uint64_t u = std::bit_cast<uint64_t>(d);
    const uint32_t exp = static_cast<uint32_t>(u >> 52) & 0x7FF;
    if (exp < 1023 - 126 || exp > 1023 + 127)
        return d != 0.0;                           // zero rounds the same either way
    return (u & 0x1FFFFFFFull) == 0x10000000ull;   // the 29 dropped bits are exactly one half
}

// vmaddfp: vA * vC + vB (arguments in instruction operand order a = vA,
// b = vB, c = vC). Any NaN result becomes 0x7FC00000, without operand
// propagation. Flushing (VSCR.NJ) is the caller's, as for other float ops.
static inline float vmx_vmaddfp(float a, float b, float c)
{
    const double d = static_cast<double>(a) * static_cast<double>(c) + static_cast<double>(b);
    const float r = vmx_madd_needs_fmaf(d) ? std::fmaf(a, c, b) : static_cast<float>(d);
    return vmx_fix(r);
}

// vnmsubfp: -(vA * vC - vB) (a = vA, b = vB, c = vC), rounded like
// vmx_vmaddfp. A NaN result is returned as the host produced it; the caller
// applies the instruction's NaN rule.
static inline float vmx_vnmsubfp(float a, float b, float c)
{
    const double d = -(static_cast<double>(a) * static_cast<double>(c) - static_cast<double>(b));
    return vmx_madd_needs_fmaf(d) ? -std::fmaf(a, c, -b) : static_cast<float>(d);
}

// ---------------------------------------------------------------------------
// Float to integer (vctsxs / vctuxs): v * 2^scale, rounded toward zero and
// saturated; saturation sets VSCR.SAT. A NaN converts to 0.

static inline int32_t vmx_vctsxs(float v, uint32_t scale, uint32_t& vscr)
{
    if (vmx_isnan(v))
        return 0;
    const double t = std::trunc(std::ldexp(static_cast<double>(v), static_cast<int>(scale & 31)));
    if (t > 2147483647.0) {
        vscr |= PPU_VSCR_SAT;
        return INT32_MAX;
    }
    if (t < -2147483648.0) {
        vscr |= PPU_VSCR_SAT;
        return INT32_MIN;
    }
    return static_cast<int32_t>(t);
}

static inline uint32_t vmx_vctuxs(float v, uint32_t scale, uint32_t& vscr)
{
    if (vmx_isnan(v))
        return 0;
    const double t = std::trunc(std::ldexp(static_cast<double>(v), static_cast<int>(scale & 31)));
    if (t > 4294967295.0) {
        vscr |= PPU_VSCR_SAT;
        return UINT32_MAX;
    }
    if (t < 0.0) {
        vscr |= PPU_VSCR_SAT;
        return 0;
    }
    return static_cast<uint32_t>(t);
}
