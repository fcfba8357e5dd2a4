#pragma once
// SPU arithmetic that is not the host's: single precision that truncates, has
// no denormals, infinities or NaNs and uses exponent 255 for ordinary numbers;
// double precision with its own NaN and denormal rules; the conversions, the
// reciprocal estimates and the integer operations that take more than one host
// instruction. Translated units and the interpreter include this one header,
// so both compute the same bits.
//
// Everything here assumes separate roundings (the library is built with
// -ffp-contract=off; a contracted two-sum would lose the error term) and the
// MXCSR of spu_fp_env: round to nearest, denormals kept. Runs set that up.
//
// Register values are four host-order words, word 0 (the preferred slot)
// first; a double is words 0-1 and 2-3, the high word first.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <xmmintrin.h>

struct spu_reg;

// ---------------------------------------------------------------------------
// The floating-point environment of a run

// Round to nearest, no flush to zero, denormals read as denormals, every
// exception masked.
inline constexpr uint32_t SPU_HOST_MXCSR = 0x1F80;

// Saves the caller's MXCSR, sets the one SPU arithmetic needs and gives the
// caller's back at the end of the scope: runs also happen on guest threads,
// whose settings are theirs.
class spu_fp_env {
public:
    spu_fp_env() : saved_(_mm_getcsr())
    {
        if (saved_ != SPU_HOST_MXCSR)
            _mm_setcsr(SPU_HOST_MXCSR);
    }
    ~spu_fp_env()
    {
        if (saved_ != SPU_HOST_MXCSR)
            _mm_setcsr(saved_);
    }
    spu_fp_env(const spu_fp_env&) = delete;
    spu_fp_env& operator=(const spu_fp_env&) = delete;

private:
    uint32_t saved_;
};

// ---------------------------------------------------------------------------
// Bits

namespace spu_arith_detail {

inline double as_double(uint64_t v)
{
    return std::bit_cast<double>(v);
}
inline uint64_t bits_of(double d)
{
    return std::bit_cast<uint64_t>(d);
}
inline float as_float(uint32_t v)
{
    return std::bit_cast<float>(v);
}
inline uint32_t bits_of(float f)
{
    return std::bit_cast<uint32_t>(f);
}
inline uint32_t exp_of(uint32_t x)
{
    return (x >> 23) & 0xFF;
}
inline uint32_t mant_of(uint32_t x)
{
    return (x & 0x7FFFFF) | 0x800000;
}
// The operand as a host double; exponent 0 reads as zero. Exact for exponents
// 1 to 254 (and for 255, which the fast path never takes).
inline double widen(uint32_t x)
{
    return exp_of(x) == 0 ? 0.0 : static_cast<double>(as_float(x));
}
// A double that holds an exact or once-rounded result, truncated to single
// precision: 0 when zero, else the bits; `ok` false when the single exponent
// would leave 1 to 254.
inline uint32_t narrow_trunc(double d, bool* ok)
{
    const uint64_t b = bits_of(d);
    if ((b << 1) == 0) {
        *ok = true;
        return 0;
    }
    const uint32_t e = static_cast<uint32_t>(b >> 52) & 0x7FF;
    *ok = e >= 897 && e <= 1150;
    return (static_cast<uint32_t>(b >> 32) & 0x80000000u) | ((e - 896) << 23) |
           (static_cast<uint32_t>(b >> 29) & 0x7FFFFF);
}

inline int top_bit(unsigned __int128 v)
{
    const uint64_t hi = static_cast<uint64_t>(v >> 64);
    return hi ? 127 - __builtin_clzll(hi) : 63 - __builtin_clzll(static_cast<uint64_t>(v));
}

// A nonzero magnitude m * 2^e2 truncated to 24 significant bits, with its
// sign: saturated above exponent 128, +0 below -126.
inline uint32_t pack_trunc(uint32_t sign, unsigned __int128 m, int e2)
{
    const int t = top_bit(m);
    const int k = t + e2;
    if (k > 128)
        return sign | 0x7FFFFFFFu;
    if (k < -126)
        return 0;
    const uint32_t frac = t >= 23 ? static_cast<uint32_t>(m >> (t - 23)) & 0x7FFFFF
                                  : static_cast<uint32_t>(m << (23 - t)) & 0x7FFFFF;
    return sign | (static_cast<uint32_t>(k + 127) << 23) | frac;
}

} // namespace spu_arith_detail

// The exact sum of (-1)^sa ma 2^ea and (-1)^sb mb 2^eb (mantissas up to 48
// bits, signs in bit 31), truncated toward zero to single precision.
inline uint32_t spu__sf_sum(uint32_t sa, uint64_t ma, int32_t ea, uint32_t sb, uint64_t mb, int32_t eb)
{
    using namespace spu_arith_detail;
    sa &= 0x80000000u;
    sb &= 0x80000000u;
    if (ma == 0 && mb == 0)
        return 0;
    if (ma == 0)
        return pack_trunc(sb, mb, eb);
    if (mb == 0)
        return pack_trunc(sa, ma, ea);
    // Order by magnitude's scale: L the operand with the higher exponent.
    uint32_t sl = sa, ss = sb;
    uint64_t ml = ma, ms = mb;
    int32_t el = ea, es = eb;
    if (eb > ea || (eb == ea && mb > ma)) {
        sl = sb, ss = sa, ml = mb, ms = ma, el = eb, es = ea;
    }
    const int32_t diff = el - es;
    if (diff >= 80) {
        // The smaller operand lies below every step of the result: it only
        // decides which way the larger one is cut.
        if (sl == ss)
            return pack_trunc(sl, ml, el);
        return pack_trunc(sl, (static_cast<unsigned __int128>(ml) << 2) - 1, el - 2);
    }
    const unsigned __int128 big = static_cast<unsigned __int128>(ml) << diff;
    const unsigned __int128 small = ms;
    if (sl == ss)
        return pack_trunc(sl, big + small, es);
    if (big == small)
        return 0;
    return big > small ? pack_trunc(sl, big - small, es) : pack_trunc(ss, small - big, es);
}

// ---------------------------------------------------------------------------
// Single-precision add, multiply and multiply-add: the fast path on host
// doubles, then the fix helpers for the lanes it cannot vouch for.

// fa (flip 0) and fs (flip 0x80000000) of the lanes whose `done` sign bit is
// clear; the other lanes are taken from `fast`.
inline void spu__x4_fa_fix(spu_reg* r, const spu_reg* fast, const spu_reg* done, const spu_reg* a,
                           const spu_reg* b, uint32_t flip);
inline void spu__x4_fm_fix(spu_reg* r, const spu_reg* fast, const spu_reg* done, const spu_reg* a,
                           const spu_reg* b);
inline void spu__x4_fma_fix(spu_reg* r, const spu_reg* fast, const spu_reg* done, const spu_reg* a,
                            const spu_reg* b, const spu_reg* c, uint32_t flip_a, uint32_t flip_c);

namespace spu_arith_detail {

// Four lanes as plain words (the register type is defined by the contract).
struct w4 {
    uint32_t w[4];
};
inline w4 load4(const spu_reg* r)
{
    w4 v;
    std::memcpy(v.w, r, 16);
    return v;
}
inline void store4(spu_reg* r, const w4& v)
{
    std::memcpy(r, v.w, 16);
}

inline uint32_t fm_exact(uint32_t a, uint32_t b)
{
    const uint32_t ea = exp_of(a), eb = exp_of(b);
    if (ea == 0 || eb == 0)
        return 0;
    if (ea != 255 && eb != 255) {
        bool ok;
        const uint32_t r = narrow_trunc(widen(a) * widen(b), &ok);
        if (ok)
            return r;
    }
    const uint64_t p = static_cast<uint64_t>(mant_of(a)) * mant_of(b);
    const int t = 63 - __builtin_clzll(p);
    const int e = static_cast<int>(ea + eb) + t;
    const uint32_t sign = (a ^ b) & 0x80000000u;
    if (e > 428)
        return sign | 0x7FFFFFFFu;
    if (e < 174)
        return 0;
    return sign | (static_cast<uint32_t>(e - 173) << 23) | (static_cast<uint32_t>(p >> (t - 23)) & 0x7FFFFF);
}

inline uint32_t fa_exact(uint32_t a, uint32_t b)
{
    const uint32_t ea = exp_of(a), eb = exp_of(b);
    if (ea == 0)
        return eb != 0 ? b : 0;
    if (eb == 0)
        return a;
    if (ea != 255 && eb != 255 && (ea > eb ? ea - eb : eb - ea) <= 29) {
        bool ok;
        const double s = widen(a) + widen(b);
        const uint32_t r = narrow_trunc(s, &ok);
        if (ok && s != 0.0)
            return r;
    }
    return spu__sf_sum(a, mant_of(a), static_cast<int32_t>(ea) - 150, b, mant_of(b), static_cast<int32_t>(eb) - 150);
}

// a and c carry their flips already.
inline uint32_t fma_exact(uint32_t a, uint32_t b, uint32_t c)
{
    const uint32_t ea = exp_of(a), eb = exp_of(b), ec = exp_of(c);
    if (ea != 0 && ea != 255 && eb != 0 && eb != 255 && ec != 0 && ec != 255) {
        const double p = widen(a) * widen(b);
        const double s = p + widen(c);
        bool ok;
        const uint32_t r = narrow_trunc(s, &ok);
        if (ok && (bits_of(s) & 0x1FFFFFFFull) != 0)
            return r;
    }
    if (ea == 0 || eb == 0)
        return ec != 0 ? c : 0;
    if (ec == 0)
        return fm_exact(a, b);
    return spu__sf_sum((a ^ b) & 0x80000000u, static_cast<uint64_t>(mant_of(a)) * mant_of(b),
                       static_cast<int32_t>(ea + eb) - 300, c, mant_of(c), static_cast<int32_t>(ec) - 150);
}

} // namespace spu_arith_detail

inline void spu__x4_fa_fix(spu_reg* r, const spu_reg* fast, const spu_reg* done, const spu_reg* a,
                           const spu_reg* b, uint32_t flip)
{
    using namespace spu_arith_detail;
    const w4 f = load4(fast), d = load4(done), va = load4(a), vb = load4(b);
    w4 o;
    for (int i = 0; i < 4; ++i)
        o.w[i] = (d.w[i] & 0x80000000u) ? f.w[i] : fa_exact(va.w[i], vb.w[i] ^ flip);
    store4(r, o);
}

inline void spu__x4_fm_fix(spu_reg* r, const spu_reg* fast, const spu_reg* done, const spu_reg* a,
                           const spu_reg* b)
{
    using namespace spu_arith_detail;
    const w4 f = load4(fast), d = load4(done), va = load4(a), vb = load4(b);
    w4 o;
    for (int i = 0; i < 4; ++i)
        o.w[i] = (d.w[i] & 0x80000000u) ? f.w[i] : fm_exact(va.w[i], vb.w[i]);
    store4(r, o);
}

inline void spu__x4_fma_fix(spu_reg* r, const spu_reg* fast, const spu_reg* done, const spu_reg* a,
                            const spu_reg* b, const spu_reg* c, uint32_t flip_a, uint32_t flip_c)
{
    using namespace spu_arith_detail;
    const w4 f = load4(fast), d = load4(done), va = load4(a), vb = load4(b), vc = load4(c);
    w4 o;
    for (int i = 0; i < 4; ++i)
        o.w[i] = (d.w[i] & 0x80000000u) ? f.w[i] : fma_exact(va.w[i] ^ flip_a, vb.w[i], vc.w[i] ^ flip_c);
    store4(r, o);
}

// The whole instructions: the fast path on all four lanes at once (SSE2), and
// the fix helper only when a lane needs it. Exponent 255 reads as infinity or
// NaN on the host, so such operands leave an exponent-255 result there and
// the lane is refused by the result alone.
namespace spu_arith_detail {

inline __m128i vload(const spu_reg* r)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
}
inline void vstore(spu_reg* r, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r), v);
}
inline __m128i vsplat(uint32_t x)
{
    return _mm_set1_epi32(static_cast<int>(x));
}

// The exponent bits of four singles in place.
inline __m128i vexp_bits(__m128i x)
{
    return _mm_and_si128(x, vsplat(0x7F800000u));
}
// Lanes with exponent 0 (zero whatever the fraction) cleared to +0.
inline __m128i vzeroed(__m128i x)
{
    return _mm_andnot_si128(_mm_cmpeq_epi32(vexp_bits(x), _mm_setzero_si128()), x);
}
inline __m128i vext(__m128i x)
{
    return _mm_cmpeq_epi32(vexp_bits(x), vsplat(0x7F800000u));
}

// Four singles as two pairs of exact doubles (lanes 0-1, lanes 2-3).
inline void vwiden(__m128i x, __m128d* lo, __m128d* hi)
{
    const __m128 f = _mm_castsi128_ps(x);
    *lo = _mm_cvtps_pd(f);
    *hi = _mm_cvtps_pd(_mm_movehl_ps(f, f));
}

// The low words of two pairs of 64-bit lane masks as one four-lane mask.
inline __m128i vpack_masks(__m128d lo, __m128d hi)
{
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(lo), _mm_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Doubles truncated to single precision: magnitudes below 2^-126 (either
// zero among them) give +0; at 2^128 and above the result has exponent 255, which the caller
// refuses. Clearing the low 29 fraction bits leaves a value the conversion
// represents exactly, so its rounding never matters.
inline __m128i vnarrow(__m128d lo, __m128d hi)
{
    const __m128d cut = _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(~0x1FFFFFFFull)));
    const __m128d absmask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m128d tiny = _mm_set1_pd(0x1p-126);
    const __m128i small = vpack_masks(_mm_cmplt_pd(_mm_and_pd(lo, absmask), tiny),
                                      _mm_cmplt_pd(_mm_and_pd(hi, absmask), tiny));
    const __m128 flo = _mm_cvtpd_ps(_mm_and_pd(lo, cut)), fhi = _mm_cvtpd_ps(_mm_and_pd(hi, cut));
    return _mm_andnot_si128(small, _mm_castps_si128(_mm_movelh_ps(flo, fhi)));
}

inline bool none_refused(__m128i refuse)
{
    return _mm_movemask_ps(_mm_castsi128_ps(refuse)) == 0;
}
// The lane-done mask the fix helpers take.
inline spu_reg* vdone(spu_reg* out, __m128i refuse)
{
    vstore(out, _mm_xor_si128(refuse, vsplat(~0u)));
    return out;
}

} // namespace spu_arith_detail

// fa in single precision: the sum rounded to nearest and its exact error (the
// two-sum); a sum rounded away from zero is one step too large, and one step
// down in magnitude is the bits less one.
inline void spu_fa(spu_reg* r, const spu_reg* a, const spu_reg* b, uint32_t flip = 0)
{
    using namespace spu_arith_detail;
    const __m128 x = _mm_castsi128_ps(vzeroed(vload(a)));
    const __m128 y = _mm_castsi128_ps(vzeroed(_mm_xor_si128(vload(b), vsplat(flip))));
    const __m128 s = _mm_add_ps(x, y);
    const __m128 bb = _mm_sub_ps(s, x);
    const __m128 err = _mm_add_ps(_mm_sub_ps(x, _mm_sub_ps(s, bb)), _mm_sub_ps(y, bb));
    const __m128i si = _mm_castps_si128(s);
    // Rounded away from zero: the error's sign, seen through the sum's, is
    // negative (a zero error of either sign is not).
    const __m128 signs = _mm_and_ps(s, _mm_castsi128_ps(vsplat(0x80000000u)));
    const __m128i away = _mm_castps_si128(_mm_cmplt_ps(_mm_xor_ps(err, signs), _mm_setzero_ps()));
    // A sum below 2^-126 is exact (a denormal or zero on the host) and gives +0.
    const __m128i fast = _mm_andnot_si128(_mm_cmpeq_epi32(vexp_bits(si), _mm_setzero_si128()), _mm_add_epi32(si, away));
    // An infinite or NaN sum (exponent 255 involved, or beyond the range), or
    // a two-sum whose own steps overflowed near the top of the range, leaves
    // the sum and its error no finite total; such lanes are refused.
    const __m128 total = _mm_add_ps(s, err);
    const __m128i refuse = _mm_castps_si128(_mm_cmpunord_ps(_mm_sub_ps(total, total), _mm_setzero_ps()));
    if (none_refused(refuse)) [[likely]] {
        vstore(r, fast);
        return;
    }
    spu_reg f, dn;
    vstore(&f, fast);
    spu__x4_fa_fix(r, &f, vdone(&dn, refuse), a, b, flip);
}

inline void spu_fs(spu_reg* r, const spu_reg* a, const spu_reg* b)
{
    spu_fa(r, a, b, 0x80000000u);
}

// fm: the double product is exact.
inline void spu_fm(spu_reg* r, const spu_reg* a, const spu_reg* b)
{
    using namespace spu_arith_detail;
    const __m128i va = vzeroed(vload(a)), vb = vzeroed(vload(b));
    __m128d alo, ahi, blo, bhi;
    vwiden(va, &alo, &ahi);
    vwiden(vb, &blo, &bhi);
    // A product of +0 and a negative factor is -0 on the host; narrowing
    // gives +0 for it as for every magnitude below 2^-126.
    const __m128i fast = vnarrow(_mm_mul_pd(alo, blo), _mm_mul_pd(ahi, bhi));
    const __m128i refuse = vext(fast);
    if (none_refused(refuse)) [[likely]] {
        vstore(r, fast);
        return;
    }
    spu_reg f, dn;
    vstore(&f, fast);
    spu__x4_fm_fix(r, &f, vdone(&dn, refuse), a, b);
}

// r = a * b + c with the flips of fma (0, 0), fms (0, sign) and fnms (sign, 0).
inline void spu_fma(spu_reg* r, const spu_reg* a, const spu_reg* b, const spu_reg* c, uint32_t flip_a = 0,
                    uint32_t flip_c = 0)
{
    using namespace spu_arith_detail;
    const __m128i va = vzeroed(_mm_xor_si128(vload(a), vsplat(flip_a)));
    const __m128i vb = vzeroed(vload(b));
    const __m128i vc = vzeroed(_mm_xor_si128(vload(c), vsplat(flip_c)));
    __m128d alo, ahi, blo, bhi, clo, chi;
    vwiden(va, &alo, &ahi);
    vwiden(vb, &blo, &bhi);
    vwiden(vc, &clo, &chi);
    // The product is exact (a zero factor gives a zero, -0 at worst, which the
    // +0 of a zero addend or any nonzero addend absorbs); the sum is rounded
    // once, and the two-sum gives its error.
    const __m128d plo = _mm_mul_pd(alo, blo), phi = _mm_mul_pd(ahi, bhi);
    const __m128d slo = _mm_add_pd(plo, clo), shi = _mm_add_pd(phi, chi);
    const __m128d bblo = _mm_sub_pd(slo, plo), bbhi = _mm_sub_pd(shi, phi);
    const __m128d errlo = _mm_add_pd(_mm_sub_pd(plo, _mm_sub_pd(slo, bblo)), _mm_sub_pd(clo, bblo));
    const __m128d errhi = _mm_add_pd(_mm_sub_pd(phi, _mm_sub_pd(shi, bbhi)), _mm_sub_pd(chi, bbhi));
    const __m128i fast = vnarrow(slo, shi);
    // A rounded sum whose low 29 bits are zero may sit on a single-precision
    // boundary that the exact value lies just below.
    const __m128i low29 = _mm_set1_epi64x(0x1FFFFFFF);
    const __m128i cut = vpack_masks(_mm_castsi128_pd(_mm_and_si128(_mm_castpd_si128(slo), low29)),
                                    _mm_castsi128_pd(_mm_and_si128(_mm_castpd_si128(shi), low29)));
    const __m128i on_step = _mm_cmpeq_epi32(cut, _mm_setzero_si128());
    const __m128i inexact = vpack_masks(_mm_cmpneq_pd(errlo, _mm_setzero_pd()), _mm_cmpneq_pd(errhi, _mm_setzero_pd()));
    const __m128i refuse = _mm_or_si128(vext(fast), _mm_and_si128(on_step, inexact));
    if (none_refused(refuse)) [[likely]] {
        vstore(r, fast);
        return;
    }
    spu_reg f, dn;
    vstore(&f, fast);
    spu__x4_fma_fix(r, &f, vdone(&dn, refuse), a, b, c, flip_a, flip_c);
}
inline void spu_fms(spu_reg* r, const spu_reg* a, const spu_reg* b, const spu_reg* c)
{
    spu_fma(r, a, b, c, 0, 0x80000000u);
}
inline void spu_fnms(spu_reg* r, const spu_reg* a, const spu_reg* b, const spu_reg* c)
{
    spu_fma(r, a, b, c, 0x80000000u, 0);
}

// ---------------------------------------------------------------------------
// Conversions (scale: the instruction's I8 field)

inline void spu_cflts(spu_reg* r, const spu_reg* a, uint32_t i8)
{
    using namespace spu_arith_detail;
    w4 v = load4(a);
    for (uint32_t& x : v.w) {
        const int e = static_cast<int>(exp_of(x));
        if (e == 0) {
            x = 0;
            continue;
        }
        const int d = e - static_cast<int>(i8);
        const bool neg = (x & 0x80000000u) != 0;
        if (d >= -15) {
            x = neg ? 0x80000000u : 0x7FFFFFFFu;
            continue;
        }
        const uint32_t m = mant_of(x);
        const uint32_t mag = d >= -23 ? m << (d + 23) : d >= -46 ? m >> (-23 - d) : 0;
        x = neg ? 0u - mag : mag;
    }
    store4(r, v);
}

inline void spu_cfltu(spu_reg* r, const spu_reg* a, uint32_t i8)
{
    using namespace spu_arith_detail;
    w4 v = load4(a);
    for (uint32_t& x : v.w) {
        const int e = static_cast<int>(exp_of(x));
        if (e == 0 || (x & 0x80000000u)) {
            x = 0;
            continue;
        }
        const int d = e - static_cast<int>(i8);
        if (d >= -14) {
            x = 0xFFFFFFFFu;
            continue;
        }
        const uint32_t m = mant_of(x);
        x = d >= -23 ? m << (d + 23) : d >= -46 ? m >> (-23 - d) : 0;
    }
    store4(r, v);
}

namespace spu_arith_detail {
inline uint32_t int_to_single(uint32_t sign, uint32_t mag, uint32_t i8)
{
    if (mag == 0)
        return 0;
    return pack_trunc(sign, mag, static_cast<int>(i8) - 155);
}
} // namespace spu_arith_detail

inline void spu_csflt(spu_reg* r, const spu_reg* a, uint32_t i8)
{
    using namespace spu_arith_detail;
    w4 v = load4(a);
    for (uint32_t& x : v.w) {
        const uint32_t sign = x & 0x80000000u;
        x = int_to_single(sign, sign ? 0u - x : x, i8);
    }
    store4(r, v);
}

inline void spu_cuflt(spu_reg* r, const spu_reg* a, uint32_t i8)
{
    using namespace spu_arith_detail;
    w4 v = load4(a);
    for (uint32_t& x : v.w)
        x = int_to_single(0, x, i8);
    store4(r, v);
}

// ---------------------------------------------------------------------------
// Estimates

inline constexpr uint32_t spu_frest_fraction_lut[32] = {
    0x7FFBE0, 0x7F87A6, 0x70EF72, 0x708B40, 0x638B12, 0x633AEA, 0x5792C4, 0x574AA0,
    0x4CCA7E, 0x4C9262, 0x430A44, 0x42D62A, 0x3A2E12, 0x39FDFA, 0x3215E4, 0x31F1D2,
    0x2AA9BE, 0x2A85AC, 0x23D59A, 0x23BD8E, 0x1D8576, 0x1D8576, 0x17AD5A, 0x17AD5A,
    0x124543, 0x124543, 0x0D392D, 0x0D392D, 0x08851A, 0x08851A, 0x041D07, 0x041D07,
};

inline constexpr uint32_t spu_frsqest_fraction_lut[64] = {
    0x350160, 0x34E954, 0x2F993D, 0x2F993D, 0x2AA523, 0x2AA523, 0x26190D, 0x26190D,
    0x21E4F9, 0x21E4F9, 0x1E00E9, 0x1E00E9, 0x1A5CD9, 0x1A5CD9, 0x16F8CB, 0x16F8CB,
    0x13CCC0, 0x13CCC0, 0x10CCB3, 0x10CCB3, 0x0E00AA, 0x0E00AA, 0x0B58A1, 0x0B58A1,
    0x08D498, 0x08D498, 0x067491, 0x067491, 0x043089, 0x043089, 0x020C83, 0x020C83,
    0x7FFDF4, 0x7FD1DE, 0x7859C8, 0x783DBA, 0x71559C, 0x71559C, 0x6AE57C, 0x6AE57C,
    0x64F561, 0x64F561, 0x5F7149, 0x5F7149, 0x5A4D33, 0x5A4D33, 0x55811F, 0x55811F,
    0x51050F, 0x51050F, 0x4CC8FE, 0x4CC8FE, 0x48D0F0, 0x48D0F0, 0x4510E4, 0x4510E4,
    0x4180D7, 0x4180D7, 0x3E24CC, 0x3E24CC, 0x3AF4C3, 0x3AF4C3, 0x37E8BA, 0x37E8BA,
};

inline void spu_frest(spu_reg* r, const spu_reg* a)
{
    using namespace spu_arith_detail;
    w4 v = load4(a);
    for (uint32_t& x : v.w) {
        const uint32_t e = exp_of(x);
        const uint32_t re = e == 0 ? 255 : e >= 253 ? 0 : 253 - e;
        x = (x & 0x80000000u) | (re << 23) | (spu_frest_fraction_lut[(x >> 18) & 0x1F] & 0x7FFFFF);
    }
    store4(r, v);
}

inline void spu_frsqest(spu_reg* r, const spu_reg* a)
{
    using namespace spu_arith_detail;
    w4 v = load4(a);
    for (uint32_t& x : v.w) {
        const uint32_t e = exp_of(x);
        const uint32_t re = e == 0 ? 255 : 190 - (e + 1) / 2;
        x = (re << 23) | (spu_frsqest_fraction_lut[(x >> 18) & 0x3F] & 0x7FFFFF);
    }
    store4(r, v);
}

// a: the value, b: its estimate.
inline void spu_fi(spu_reg* r, const spu_reg* a, const spu_reg* b)
{
    using namespace spu_arith_detail;
    const w4 va = load4(a), vb = load4(b);
    w4 o;
    for (int i = 0; i < 4; ++i) {
        const uint32_t x = va.w[i], y = vb.w[i];
        uint32_t e = exp_of(y);
        if (e == 0) {
            o.w[i] = 0;
            continue;
        }
        const uint64_t base = (1ull << 32) + (static_cast<uint64_t>((y >> 10) & 0x1FFF) << 19);
        uint64_t d = base - static_cast<uint64_t>(y & 0x3FF) * (x & 0x7FFFF);
        if (((d >> 32) & 1) == 0) {
            if (--e == 0) {
                o.w[i] = 0;
                continue;
            }
            d <<= 1;
        }
        o.w[i] = (y & 0x80000000u) | (e << 23) | (static_cast<uint32_t>(d >> 9) & 0x7FFFFF);
    }
    store4(r, o);
}

// ---------------------------------------------------------------------------
// Double precision

inline constexpr uint64_t SPU_DOUBLE_NAN = 0x7FF8000000000000ull;

namespace spu_arith_detail {
inline uint64_t dword(const w4& v, int i)
{
    return (static_cast<uint64_t>(v.w[2 * i]) << 32) | v.w[2 * i + 1];
}
inline void set_dword(w4* v, int i, uint64_t d)
{
    v->w[2 * i] = static_cast<uint32_t>(d >> 32);
    v->w[2 * i + 1] = static_cast<uint32_t>(d);
}
inline bool is_nan(uint64_t d)
{
    return (d & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull;
}
// A denormal operand reads as the zero of its sign.
inline double operand(uint64_t d)
{
    if ((d & 0x7FF0000000000000ull) == 0)
        d &= 0x8000000000000000ull;
    return as_double(d);
}
inline uint64_t result(double d)
{
    return std::isnan(d) ? SPU_DOUBLE_NAN : bits_of(d);
}

// kind: 0 dfa, 1 dfs, 2 dfm.
template <int kind>
inline void dbl2(spu_reg* r, const spu_reg* a, const spu_reg* b)
{
    const w4 va = load4(a), vb = load4(b);
    w4 o;
    for (int i = 0; i < 2; ++i) {
        const uint64_t x = dword(va, i), y = dword(vb, i);
        uint64_t v;
        if (is_nan(x) || is_nan(y)) {
            v = SPU_DOUBLE_NAN;
        } else {
            const double p = operand(x), q = operand(y);
            v = result(kind == 0 ? p + q : kind == 1 ? p - q : p * q);
        }
        set_dword(&o, i, v);
    }
    store4(r, o);
}

// Two doubles of a register (high word first in each) as host doubles, and back.
inline __m128d vdoubles(const spu_reg* r)
{
    return _mm_castsi128_pd(_mm_shuffle_epi32(vload(r), _MM_SHUFFLE(2, 3, 0, 1)));
}
inline void vstore_doubles(spu_reg* r, __m128d d)
{
    vstore(r, _mm_shuffle_epi32(_mm_castpd_si128(d), _MM_SHUFFLE(2, 3, 0, 1)));
}
// Denormal operands read as the zero of their sign (zeros stay as they are).
inline __m128d vflush(__m128d d)
{
    const __m128d absmask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m128d den = _mm_cmplt_pd(_mm_and_pd(d, absmask), _mm_set1_pd(0x1p-1022));
    return _mm_andnot_pd(_mm_and_pd(den, absmask), d);
}

// a * b + (negate_c ? -c : c), negated afterwards when `negate` (unless NaN).
// The tests and clears run on both doublewords at once; the fused operation
// itself is the library's, one doubleword at a time.
inline void dbl3(spu_reg* r, const spu_reg* a, const spu_reg* b, const spu_reg* c, bool negate_c, bool negate)
{
    const __m128d sign = _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(0x8000000000000000ull)));
    const __m128d x = vdoubles(a), y = vdoubles(b), z = vdoubles(c);
    const __m128d nan_in = _mm_or_pd(_mm_cmpunord_pd(x, y), _mm_cmpunord_pd(z, z));
    const __m128d p = vflush(x), q = vflush(y);
    const __m128d t = negate_c ? _mm_xor_pd(vflush(z), sign) : vflush(z);
    const double lo = std::fma(_mm_cvtsd_f64(p), _mm_cvtsd_f64(q), _mm_cvtsd_f64(t));
    const double hi = std::fma(_mm_cvtsd_f64(_mm_unpackhi_pd(p, p)), _mm_cvtsd_f64(_mm_unpackhi_pd(q, q)),
                               _mm_cvtsd_f64(_mm_unpackhi_pd(t, t)));
    __m128d f = _mm_set_pd(hi, lo);
    const __m128d nan = _mm_or_pd(nan_in, _mm_cmpunord_pd(f, f));
    if (negate)
        f = _mm_xor_pd(f, sign);
    const __m128d dnan = _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(SPU_DOUBLE_NAN)));
    vstore_doubles(r, _mm_or_pd(_mm_andnot_pd(nan, f), _mm_and_pd(nan, dnan)));
}
} // namespace spu_arith_detail

inline void spu_dfa(spu_reg* r, const spu_reg* a, const spu_reg* b)
{
    spu_arith_detail::dbl2<0>(r, a, b);
}
inline void spu_dfs(spu_reg* r, const spu_reg* a, const spu_reg* b)
{
    spu_arith_detail::dbl2<1>(r, a, b);
}
inline void spu_dfm(spu_reg* r, const spu_reg* a, const spu_reg* b)
{
    spu_arith_detail::dbl2<2>(r, a, b);
}
// c: the accumulator (the instruction's RT).
inline void spu_dfma(spu_reg* r, const spu_reg* a, const spu_reg* b, const spu_reg* c)
{
    spu_arith_detail::dbl3(r, a, b, c, false, false);
}
inline void spu_dfms(spu_reg* r, const spu_reg* a, const spu_reg* b, const spu_reg* c)
{
    spu_arith_detail::dbl3(r, a, b, c, true, false);
}
inline void spu_dfnma(spu_reg* r, const spu_reg* a, const spu_reg* b, const spu_reg* c)
{
    spu_arith_detail::dbl3(r, a, b, c, false, true);
}
inline void spu_dfnms(spu_reg* r, const spu_reg* a, const spu_reg* b, const spu_reg* c)
{
    spu_arith_detail::dbl3(r, a, b, c, true, true);
}

// Singles in words 0 and 2 to doubles; unlike the single-precision arithmetic
// fesd reads exponent 255 as infinity or NaN.
inline void spu_fesd(spu_reg* r, const spu_reg* a)
{
    using namespace spu_arith_detail;
    const w4 v = load4(a);
    w4 o;
    for (int i = 0; i < 2; ++i) {
        const uint32_t x = v.w[2 * i];
        const uint64_t sign = static_cast<uint64_t>(x & 0x80000000u) << 32;
        const uint32_t e = exp_of(x), f = x & 0x7FFFFF;
        uint64_t d;
        if (e == 255)
            d = f == 0 ? sign | 0x7FF0000000000000ull : SPU_DOUBLE_NAN;
        else if (e == 0)
            d = f == 0 ? sign : 0;
        else
            d = bits_of(static_cast<double>(as_float(x)));
        set_dword(&o, i, d);
    }
    store4(r, o);
}

// Doubles to singles in words 0 and 2, words 1 and 3 zero.
inline void spu_frds(spu_reg* r, const spu_reg* a)
{
    using namespace spu_arith_detail;
    const w4 v = load4(a);
    w4 o{};
    for (int i = 0; i < 2; ++i) {
        const uint64_t d = dword(v, i);
        o.w[2 * i] = is_nan(d) ? 0x7FC00000u : bits_of(static_cast<float>(operand(d)));
    }
    store4(r, o);
}

// All ones in a doubleword whose class the 7-bit mask selects: 0x40 NaN,
// 0x20 +infinity, 0x10 -infinity, 0x08 +0, 0x04 -0, 0x02 +denormal,
// 0x01 -denormal.
inline void spu_dftsv(spu_reg* r, const spu_reg* a, uint32_t mask)
{
    using namespace spu_arith_detail;
    const w4 v = load4(a);
    w4 o;
    for (int i = 0; i < 2; ++i) {
        const uint64_t d = dword(v, i);
        const bool neg = (d >> 63) != 0;
        const uint64_t mag = d & 0x7FFFFFFFFFFFFFFFull;
        uint32_t cls = 0;
        if (mag > 0x7FF0000000000000ull)
            cls = 0x40;
        else if (mag == 0x7FF0000000000000ull)
            cls = neg ? 0x10 : 0x20;
        else if (mag == 0)
            cls = neg ? 0x04 : 0x08;
        else if ((mag >> 52) == 0)
            cls = neg ? 0x01 : 0x02;
        set_dword(&o, i, (cls & mask) ? ~0ull : 0);
    }
    store4(r, o);
}

// ---------------------------------------------------------------------------
// Integer operations of more than one host instruction (ISA byte i is host
// byte i XOR 3, halfword i host halfword i XOR 1)

namespace spu_arith_detail {
struct h8 {
    uint16_t h[8];
};
struct b16 {
    uint8_t b[16];
};
inline h8 load8(const spu_reg* r)
{
    h8 v;
    std::memcpy(v.h, r, 16);
    return v;
}
inline b16 load16(const spu_reg* r)
{
    b16 v;
    std::memcpy(v.b, r, 16);
    return v;
}
} // namespace spu_arith_detail

// Byte i all ones when bit i (from the most significant) of the 16 bits is set.
inline void spu_fsmbi(spu_reg* r, uint32_t i16)
{
    spu_arith_detail::b16 o;
    for (int i = 0; i < 16; ++i)
        o.b[i ^ 3] = ((i16 >> (15 - i)) & 1) ? 0xFF : 0x00;
    std::memcpy(r, o.b, 16);
}
inline void spu_fsmb(spu_reg* r, const spu_reg* a)
{
    uint32_t w0;
    std::memcpy(&w0, a, 4);
    spu_fsmbi(r, w0 & 0xFFFF);
}

inline void spu_gbb(spu_reg* r, const spu_reg* a)
{
    const spu_arith_detail::b16 v = spu_arith_detail::load16(a);
    uint32_t g = 0;
    for (int i = 0; i < 16; ++i)
        g |= static_cast<uint32_t>(v.b[i ^ 3] & 1) << (15 - i);
    const uint32_t o[4] = {g, 0, 0, 0};
    std::memcpy(r, o, 16);
}

inline void spu_gbh(spu_reg* r, const spu_reg* a)
{
    const spu_arith_detail::h8 v = spu_arith_detail::load8(a);
    uint32_t g = 0;
    for (int i = 0; i < 8; ++i)
        g |= static_cast<uint32_t>(v.h[i ^ 1] & 1) << (7 - i);
    const uint32_t o[4] = {g, 0, 0, 0};
    std::memcpy(r, o, 16);
}

// Halfword shifts and rotates, each halfword by the same halfword of b.
inline void spu_shlh(spu_reg* r, const spu_reg* a, const spu_reg* b)
{
    spu_arith_detail::h8 v = spu_arith_detail::load8(a);
    const spu_arith_detail::h8 n = spu_arith_detail::load8(b);
    for (int i = 0; i < 8; ++i) {
        const uint32_t s = n.h[i] & 0x1F;
        v.h[i] = s >= 16 ? 0 : static_cast<uint16_t>(v.h[i] << s);
    }
    std::memcpy(r, v.h, 16);
}
inline void spu_roth(spu_reg* r, const spu_reg* a, const spu_reg* b)
{
    spu_arith_detail::h8 v = spu_arith_detail::load8(a);
    const spu_arith_detail::h8 n = spu_arith_detail::load8(b);
    for (int i = 0; i < 8; ++i) {
        const uint32_t s = n.h[i] & 0xF;
        v.h[i] = static_cast<uint16_t>((v.h[i] << s) | (v.h[i] >> ((16 - s) & 15)));
    }
    std::memcpy(r, v.h, 16);
}
inline void spu_rothm(spu_reg* r, const spu_reg* a, const spu_reg* b)
{
    spu_arith_detail::h8 v = spu_arith_detail::load8(a);
    const spu_arith_detail::h8 n = spu_arith_detail::load8(b);
    for (int i = 0; i < 8; ++i) {
        const uint32_t s = (0u - n.h[i]) & 0x1F;
        v.h[i] = s >= 16 ? 0 : static_cast<uint16_t>(v.h[i] >> s);
    }
    std::memcpy(r, v.h, 16);
}
inline void spu_rothma(spu_reg* r, const spu_reg* a, const spu_reg* b)
{
    spu_arith_detail::h8 v = spu_arith_detail::load8(a);
    const spu_arith_detail::h8 n = spu_arith_detail::load8(b);
    for (int i = 0; i < 8; ++i) {
        const uint32_t s = (0u - n.h[i]) & 0x1F;
        v.h[i] = static_cast<uint16_t>(static_cast<int16_t>(v.h[i]) >> (s >= 16 ? 15 : s));
    }
    std::memcpy(r, v.h, 16);
}
// Word shift right logical by (0 - b) AND 0x3F.
inline void spu_rotm(spu_reg* r, const spu_reg* a, const spu_reg* b)
{
    using namespace spu_arith_detail;
    w4 v = load4(a);
    const w4 n = load4(b);
    for (int i = 0; i < 4; ++i) {
        const uint32_t s = (0u - n.w[i]) & 0x3F;
        v.w[i] = s >= 32 ? 0 : v.w[i] >> s;
    }
    store4(r, v);
}
// Borrow of b - a - (the borrow in bit 0 of t).
inline void spu_bgx(spu_reg* r, const spu_reg* a, const spu_reg* b, const spu_reg* t)
{
    using namespace spu_arith_detail;
    const w4 va = load4(a), vb = load4(b), vt = load4(t);
    w4 o;
    for (int i = 0; i < 4; ++i) {
        const uint64_t s = static_cast<uint64_t>(vb.w[i]) + static_cast<uint32_t>(~va.w[i]) + (vt.w[i] & 1);
        o.w[i] = static_cast<uint32_t>(s >> 32);
    }
    store4(r, o);
}
// Upper halfword: the bytes of b summed, lower: those of a.
inline void spu_sumb(spu_reg* r, const spu_reg* a, const spu_reg* b)
{
    using namespace spu_arith_detail;
    const w4 va = load4(a), vb = load4(b);
    w4 o;
    for (int i = 0; i < 4; ++i) {
        auto sum = [](uint32_t x) { return (x & 0xFF) + ((x >> 8) & 0xFF) + ((x >> 16) & 0xFF) + (x >> 24); };
        o.w[i] = (sum(vb.w[i]) << 16) | sum(va.w[i]);
    }
    store4(r, o);
}
