#pragma once
// Block conversions of RSX vertex data, shared by every renderer's vertex
// path: runs of elements at a fixed stride converted into 16-byte float4
// slots at once. A column kernel converts one attribute's elements (float
// elements as whole vectors with SSE2); a row kernel converts whole vertices
// of up to four slots with SSSE3 byte shuffles, chosen at run time. Each
// gives, element for element, what the scalar conversions of
// rsx_vertex_scalar.h give. The callers keep their own element rules (sizes,
// fills, the packed type) and bounds: a kernel reads only where it is told.

#include "runtime/gcm/rsx_vertex_scalar.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// The four floats are built in registers and stored once: a vector written
// component by component in memory and then copied out stalls on the copy.
inline void rsx_vertex_store4(float* out, float x, float y, float z, float w)
{
    typedef float v4f __attribute__((vector_size(16)));
    const v4f v = {x, y, z, w};
    std::memcpy(out, &v, 16);
}

namespace rsx_vertex_block_detail {

typedef uint32_t v4u __attribute__((vector_size(16)));
typedef uint16_t v8u16 __attribute__((vector_size(16)));
typedef uint64_t v2u64 __attribute__((vector_size(16)));

// Four big-endian words to host order in vector registers (rotating each word
// by 16 bits, then each half by 8: plain SSE2 shifts).
inline v4u bswap32x4(v4u x)
{
    x = x << 16 | x >> 16;
    v8u16 h = reinterpret_cast<v8u16>(x);
    h = h << 8 | h >> 8;
    return reinterpret_cast<v4u>(h);
}

} // namespace rsx_vertex_block_detail

// n float elements of N (2 to 4) components at src, src + stride, ... into
// the vectors at out, out + out_stride, ...: the words keep their bits, as the
// scalar moves do; z and w come from (0, 0, 0, 1). A float3 element is loaded
// as 16 bytes while those lie below `end` (the fourth word is replaced), then
// word by word.
template <uint32_t N>
void rsx_vertex_column_float(const uint8_t* src, uint32_t stride, uint8_t* out, uint32_t out_stride, uint32_t n,
                             const uint8_t* end)
{
    using namespace rsx_vertex_block_detail;
    static_assert(N >= 2 && N <= 4, "float columns of 2 to 4 components");
    constexpr v4u keep = {~0u, ~0u, N >= 3 ? ~0u : 0u, N >= 4 ? ~0u : 0u};
    constexpr v4u fill = {0u, 0u, 0u, N >= 4 ? 0u : 0x3F800000u};
    uint32_t wide = n;
    if (N == 3) {
        const uint64_t left = end > src ? uint64_t(end - src) : 0;
        wide = left < 16 ? 0 : stride == 0 ? n : static_cast<uint32_t>(std::min<uint64_t>(n, (left - 16) / stride + 1));
    }
    uint32_t i = 0;
    for (; i < wide; ++i, src += stride, out += out_stride) {
        v4u x = {};
        if constexpr (N == 2) {
            uint64_t q;
            std::memcpy(&q, src, 8);
            x = reinterpret_cast<v4u>(v2u64{q, 0});
        } else {
            std::memcpy(&x, src, 16);
        }
        x = (bswap32x4(x) & keep) | fill;
        std::memcpy(out, &x, 16);
    }
    for (; i < n; ++i, src += stride, out += out_stride)
        rsx_vertex_store4(reinterpret_cast<float*>(out), rsx_vertex_component<2>(src, 0),
                          rsx_vertex_component<2>(src, 1), N >= 3 ? rsx_vertex_component<2>(src, 2) : 0.0f,
                          N >= 4 ? rsx_vertex_component<2>(src, 3) : 1.0f);
}

// A slot of the row kernel. Each element is one 16-byte load at src (so 16
// bytes must be readable there, whatever the element's size), a byte shuffle
// that swaps the big-endian lanes into place and zeroes the missing ones, then
// either the float bits as they are, or the lanes' integers (shifted down to
// sign-extend 16-bit values) converted and divided as the scalar decode does;
// then the fill's bits (w = 1.0 for fewer than four components). A constant
// is the bits of its vector read with stride 0.
struct rsx_vertex_row_slot {
    alignas(16) uint8_t shuffle[16];
    alignas(16) uint32_t fill[4];
    alignas(16) float divisor[4];
    int32_t shift;
    uint32_t stride;
    bool convert;
    const uint8_t* src;
};

constexpr uint32_t RSX_VERTEX_ROW_SLOTS = 4;   // the most slots a row kernel takes

// Whether elements of the type have a shuffle form: normalised and plain
// shorts, floats, normalised and plain bytes (not halves, not 11:11:10).
inline bool rsx_vertex_row_type(uint32_t type)
{
    return type == 1 || type == 2 || type == 4 || type == 5 || type == 7;
}

// The shuffle, fill, divisor, shift and conversion of a row of the type with
// n (1 to 4) components; type 0 is a constant, which keeps its bytes as they
// are. Row is any record with those fields, zero-initialised by the caller.
template <class Row>
void rsx_vertex_row_terms(uint32_t type, uint32_t n, Row* r)
{
    constexpr uint8_t ZERO_BYTE = 0x80;   // a shuffle index that gives zero
    for (uint8_t b = 0; b < 16; ++b)
        r->shuffle[b] = b;
    r->divisor[0] = r->divisor[1] = r->divisor[2] = r->divisor[3] = 1.0f;
    if (type == 0)
        return;
    r->convert = type != 2;
    const uint32_t bytes = type == 2 ? 4 : type == 1 || type == 5 ? 2 : 1;
    r->shift = bytes == 2 ? 16 : 0;
    for (uint32_t k = 0; k < 4; ++k) {
        for (uint32_t b = 0; b < 4; ++b) {
            uint8_t idx = ZERO_BYTE;
            if (k < n && bytes == 4)
                idx = static_cast<uint8_t>(4 * k + 3 - b);   // the word reversed
            else if (k < n && bytes == 2 && b >= 2)
                idx = static_cast<uint8_t>(2 * k + 3 - b);   // the upper half, reversed
            else if (k < n && bytes == 1 && b == 0)
                idx = static_cast<uint8_t>(k);
            r->shuffle[4 * k + b] = idx;
        }
        r->divisor[k] = type == 1 ? 32767.0f : type == 4 ? 255.0f : 1.0f;
    }
    r->fill[3] = n < 4 ? 0x3F800000u : 0u;
}

// count vertices of `slots` slots each, in order, at out (16 x slots bytes a
// vertex); slot j's src advances by its stride a vertex.
using rsx_vertex_rows_fn = void (*)(const rsx_vertex_row_slot* s, uint32_t count, uint8_t* out);

// Whether the processor runs the row kernels (SSSE3).
bool rsx_vertex_rows_supported();
// The row kernel of 1 to 4 slots whose converting slots are the bits of
// `convert_mask`; null for another number of slots or where there are no row
// kernels. The caller checks rsx_vertex_rows_supported first.
rsx_vertex_rows_fn rsx_vertex_rows_kernel(uint32_t slots, uint32_t convert_mask);
