#pragma once
// Scalar conversions of RSX vertex data, shared by every renderer's vertex
// path: half floats, the signed fields of the packed 11:11:10 element, and the
// normalised integer forms. Inputs are host-order values already read from
// big-endian guest bytes.

#include <bit>
#include <cstdint>

// A half float: exponent 0 gives a signed zero (no denormals), exponent 31
// infinity or NaN with the mantissa kept, anything else rebiased.
inline float rsx_half_to_float(uint16_t h)
{
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
    const uint32_t exp = h >> 10 & 0x1F;
    const uint32_t mant = h & 0x3FF;
    uint32_t bits;
    if (exp == 0)
        bits = sign;
    else if (exp == 31)
        bits = sign | 0x7F800000u | mant << 13;
    else
        bits = sign | (exp + 112) << 23 | mant << 13;
    return std::bit_cast<float>(bits);
}

// The low `bits` bits of v as a signed value.
inline int32_t rsx_sign_extend(uint32_t v, int bits)
{
    const int shift = 32 - bits;
    return static_cast<int32_t>(v << shift) >> shift;
}

// The packed 11:11:10 element's fields: x and y over 1023, z over 511.
inline float rsx_cmp_x(uint32_t word)
{
    return static_cast<float>(rsx_sign_extend(word & 0x7FF, 11)) / 1023.0f;
}
inline float rsx_cmp_y(uint32_t word)
{
    return static_cast<float>(rsx_sign_extend(word >> 11 & 0x7FF, 11)) / 1023.0f;
}
inline float rsx_cmp_z(uint32_t word)
{
    return static_cast<float>(rsx_sign_extend(word >> 22, 10)) / 511.0f;
}

// A signed 16-bit value over 32767 (-32768 gives slightly below -1).
inline float rsx_snorm16(uint16_t v)
{
    return static_cast<float>(static_cast<int16_t>(v)) / 32767.0f;
}
