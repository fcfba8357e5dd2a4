// Block conversions of RSX vertex data (rsx_vertex_block.h): the row kernels.
#include "runtime/gcm/rsx_vertex_block.h"

#include <array>
#include <utility>

#if defined(__x86_64__)
#include <tmmintrin.h>

namespace {

// count packed vertices of N slots in order; bit j of CONV: slot j converts.
// The slots' terms stay in registers, each vertex is a few instructions a slot.
template <uint32_t N, uint32_t CONV>
__attribute__((target("ssse3"))) void rows_ssse3(const rsx_vertex_row_slot* s, uint32_t count, uint8_t* out)
{
    const uint8_t* p[N];
    uint64_t stride[N];
    __m128i shuffle[N], fill[N], shift[N];
    __m128 divisor[N];
#pragma GCC unroll 4
    for (uint32_t j = 0; j < N; ++j) {
        p[j] = s[j].src;
        stride[j] = s[j].stride;
        shuffle[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(s[j].shuffle));
        fill[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(s[j].fill));
        shift[j] = _mm_cvtsi32_si128(s[j].shift);
        divisor[j] = _mm_load_ps(s[j].divisor);
    }
    for (uint32_t i = 0; i < count; ++i, out += 16 * N) {
#pragma GCC unroll 4
        for (uint32_t j = 0; j < N; ++j) {
            __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p[j])), shuffle[j]);
            if ((CONV >> j & 1) != 0)   // folded once the loop is unrolled
                x = _mm_castps_si128(_mm_div_ps(_mm_cvtepi32_ps(_mm_sra_epi32(x, shift[j])), divisor[j]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), _mm_or_si128(x, fill[j]));
            p[j] += stride[j];
        }
    }
}

template <uint32_t N, uint32_t... C>
constexpr std::array<rsx_vertex_rows_fn, 16> rows_of(std::integer_sequence<uint32_t, C...>)
{
    return {rows_ssse3<N, C % (1u << N)>...};
}

// The row kernel of 1-4 slots and each set of converting slots.
const std::array<rsx_vertex_rows_fn, 16> k_rows[RSX_VERTEX_ROW_SLOTS] = {
    rows_of<1>(std::make_integer_sequence<uint32_t, 16>{}),
    rows_of<2>(std::make_integer_sequence<uint32_t, 16>{}),
    rows_of<3>(std::make_integer_sequence<uint32_t, 16>{}),
    rows_of<4>(std::make_integer_sequence<uint32_t, 16>{}),
};

} // namespace

bool rsx_vertex_rows_supported()
{
    return __builtin_cpu_supports("ssse3");
}

rsx_vertex_rows_fn rsx_vertex_rows_kernel(uint32_t slots, uint32_t convert_mask)
{
    if (slots < 1 || slots > RSX_VERTEX_ROW_SLOTS)
        return nullptr;
    return k_rows[slots - 1][convert_mask & 15];
}

#else

bool rsx_vertex_rows_supported()
{
    return false;
}

rsx_vertex_rows_fn rsx_vertex_rows_kernel(uint32_t, uint32_t)
{
    return nullptr;
}

#endif
