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

// Unsigned bytes over 255, divided once as the decode would.
struct rsx_unorm8_table {
    float v[256];
    constexpr rsx_unorm8_table() : v{}
    {
        for (int i = 0; i < 256; ++i)
            v[i] = static_cast<float>(i) / 255.0f;
    }
};
inline constexpr rsx_unorm8_table k_rsx_unorm8{};

// Component i of a vertex element of type T (1 normalised shorts, 2 floats, 3
// half floats, 4 normalised bytes, 5 shorts, 7 bytes; the packed type 6 has
// fields, not components) from its big-endian bytes.
template <uint32_t T>
inline float rsx_vertex_component(const uint8_t* src, uint32_t i)
{
    auto be16 = [](const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); };
    if constexpr (T == 1)
        return rsx_snorm16(be16(src + 2 * i));
    else if constexpr (T == 3)
        return rsx_half_to_float(be16(src + 2 * i));
    else if constexpr (T == 4)
        return k_rsx_unorm8.v[src[i]];
    else if constexpr (T == 5)
        return static_cast<float>(static_cast<int16_t>(be16(src + 2 * i)));
    else if constexpr (T == 7)
        return static_cast<float>(src[i]);
    else {
        const uint8_t* p = src + 4 * i;
        return std::bit_cast<float>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                    static_cast<uint32_t>(p[2]) << 8 | p[3]);
    }
}
