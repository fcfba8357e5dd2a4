#pragma once
// An exact reference for SPU single-precision arithmetic, written apart from
// the runtime's helpers: values as fixed-point integers of 768 bits whose
// lowest bit weighs 2^-320, summed and multiplied with no rounding, then cut
// to 24 significant bits by the architecture's rule (truncation, exponent 255
// ordinary, overflow saturates, tiny and zero results +0).

#include <array>
#include <cstdint>

namespace spu_exact {

constexpr int kLimbs = 12;
constexpr int kLsb = 320;   // bit index of 2^0

struct value {
    bool neg = false;
    std::array<uint64_t, kLimbs> mag{};
};

inline bool is_zero(const value& v)
{
    for (uint64_t l : v.mag)
        if (l)
            return false;
    return true;
}

// m * 2^shift placed at bit `shift` (m up to 64 bits).
inline void put(value* v, uint64_t m, int at)
{
    const int limb = at / 64, off = at % 64;
    v->mag[limb] |= m << off;
    if (off && limb + 1 < kLimbs)
        v->mag[limb + 1] |= m >> (64 - off);
}

inline value from_single(uint32_t x)
{
    value v;
    const uint32_t e = (x >> 23) & 0xFF;
    if (e == 0)
        return v;
    v.neg = (x >> 31) != 0;
    put(&v, (x & 0x7FFFFF) | 0x800000, static_cast<int>(e) - 150 + kLsb);
    return v;
}

inline int cmp_mag(const value& a, const value& b)
{
    for (int i = kLimbs - 1; i >= 0; --i)
        if (a.mag[i] != b.mag[i])
            return a.mag[i] < b.mag[i] ? -1 : 1;
    return 0;
}

inline value add(const value& a, const value& b)
{
    value r;
    if (a.neg == b.neg) {
        r.neg = a.neg;
        unsigned carry = 0;
        for (int i = 0; i < kLimbs; ++i) {
            const unsigned __int128 s = static_cast<unsigned __int128>(a.mag[i]) + b.mag[i] + carry;
            r.mag[i] = static_cast<uint64_t>(s);
            carry = static_cast<unsigned>(s >> 64);
        }
        return r;
    }
    const bool a_big = cmp_mag(a, b) >= 0;
    const value& x = a_big ? a : b;
    const value& y = a_big ? b : a;
    r.neg = x.neg;
    unsigned borrow = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const unsigned __int128 d = static_cast<unsigned __int128>(x.mag[i]) - y.mag[i] - borrow;
        r.mag[i] = static_cast<uint64_t>(d);
        borrow = (d >> 64) ? 1 : 0;
    }
    return r;
}

inline value neg(value v)
{
    v.neg = !v.neg;
    return v;
}

// The product of two singles (exact: 48 bits).
inline value mul(uint32_t a, uint32_t b)
{
    value v;
    const uint32_t ea = (a >> 23) & 0xFF, eb = (b >> 23) & 0xFF;
    if (ea == 0 || eb == 0)
        return v;
    v.neg = ((a ^ b) >> 31) != 0;
    const uint64_t m = static_cast<uint64_t>((a & 0x7FFFFF) | 0x800000) * ((b & 0x7FFFFF) | 0x800000);
    put(&v, m, static_cast<int>(ea + eb) - 300 + kLsb);
    return v;
}

inline bool bit(const value& v, int i)
{
    return i >= 0 && ((v.mag[i / 64] >> (i % 64)) & 1) != 0;
}

// The architecture's single-precision result of an exact value.
inline uint32_t to_single(const value& v)
{
    int top = -1;
    for (int i = kLimbs * 64 - 1; i >= 0; --i)
        if (bit(v, i)) {
            top = i;
            break;
        }
    if (top < 0)
        return 0;
    const int k = top - kLsb;
    const uint32_t sign = v.neg ? 0x80000000u : 0;
    if (k > 128)
        return sign | 0x7FFFFFFFu;
    if (k < -126)
        return 0;
    uint32_t frac = 0;
    for (int i = 1; i <= 23; ++i)
        frac = (frac << 1) | (bit(v, top - i) ? 1u : 0u);
    return sign | (static_cast<uint32_t>(k + 127) << 23) | frac;
}

inline uint32_t fa(uint32_t a, uint32_t b)
{
    return to_single(add(from_single(a), from_single(b)));
}
inline uint32_t fs(uint32_t a, uint32_t b)
{
    return to_single(add(from_single(a), neg(from_single(b))));
}
inline uint32_t fm(uint32_t a, uint32_t b)
{
    return to_single(mul(a, b));
}
inline uint32_t fma(uint32_t a, uint32_t b, uint32_t c)
{
    return to_single(add(mul(a, b), from_single(c)));
}
inline uint32_t fms(uint32_t a, uint32_t b, uint32_t c)
{
    return to_single(add(mul(a, b), neg(from_single(c))));
}
inline uint32_t fnms(uint32_t a, uint32_t b, uint32_t c)
{
    return to_single(add(from_single(c), neg(mul(a, b))));
}

} // namespace spu_exact
