// The alternative renderers' translation entry points and small decisions.
#include "runtime/rsx_shaders/rsx_alt_helpers.h"

#include "runtime/rsx_shaders/rsx_fp_edit.h"
#include "runtime/rsx_shaders/rsx_fp_translate.h"
#include "runtime/rsx_shaders/rsx_tex_layout.h"
#include "runtime/rsx_shaders/rsx_vp_translate.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace {

// The channel bit (0 red, 1 green, 2 blue, 3 alpha) of each remapped output,
// which rsx_texture_component_remap gives in the order alpha, red, green, blue.
const uint32_t k_channel_bit[4] = {3, 0, 1, 2};

// Every half value fits a float exactly, so nothing is rounded on the way.
float half_to_float_exact(uint16_t h)
{
    const float sign = h & 0x8000 ? -1.0f : 1.0f;
    const uint32_t e = h >> 10 & 0x1F, m = h & 0x3FF;
    if (e == 0x1F)
        return m ? std::nanf("") : sign * INFINITY;
    // Without the implicit leading bit the mantissa counts in units of 2^-24, and a zero mantissa
    // keeps its sign: 0x8000 gives -0.0.
    if (e == 0)
        return sign * std::ldexp(float(m), -24);
    // The exponent bias of 15 and the 10 mantissa bits make up the 25. For 0x3C00, e is 15 and m
    // is 0, so 0x400 * 2^-10 gives 1.0.
    return sign * std::ldexp(float(m | 0x400), int(e) - 25);
}

bool in_list(uint32_t v, std::initializer_list<uint32_t> list)
{
    for (uint32_t x : list)
        if (x == v)
            return true;
    return false;
}

// The remapped source (0..3 a texel component, larger a constant) of each output channel.
void texture_sources(uint32_t format, uint32_t control1, uint8_t out[4])
{
    rsx_texture_component_remap(control1 & 0xFFFF, format, out);
}

// Bits 28 to 31 of the filter word flag texel components 0 to 3 as signed. The range test must
// come first: a constant source of 4 would shift by 32, which is undefined.
bool source_signed(uint8_t source, uint32_t filter)
{
    return source <= 3 && (filter >> (28 + source) & 1);
}

// A translation's text length, when it succeeded and left a terminated text.
int32_t text_length(bool translated, const char* text, uint32_t size)
{
    if (!translated || !text || !size)
        return -1;
    // An empty text counts as failure, and n equal to size means no terminator was found within
    // the buffer.
    const size_t n = strnlen(text, size);
    return n == 0 || n >= size || n > INT32_MAX ? -1 : int32_t(n);
}

} // namespace

uint32_t rsx_fp_read_word(const uint8_t* p)
{
    return rsx_fp_word(p);
}

// The colour format decides how the reference word is read: the low 16 bits as a half for 14, the
// whole word as float bits for 15 and 16, otherwise the low byte as a fraction of 255, so 0x80
// gives about 0.502.
float rsx_fp_alpha_ref(uint32_t ref_word, uint32_t color_format)
{
    if (color_format == 14)
        return half_to_float_exact(uint16_t(ref_word));
    if (color_format == 15 || color_format == 16) {
        float f;
        memcpy(&f, &ref_word, 4);
        return f;
    }
    return float(ref_word & 0xFF) / 255.0f;
}

// Packs the alpha reference and two window terms into one four-float row. Bits 12 to 15 of the
// window word gate its low 12 bits, and bits 16 to 19 gate the -0.5: 0x12D0 gives 720 and 0,
// 0x112D0 gives 720 and -0.5.
void rsx_fp_alpha_row(uint32_t ref_word, uint32_t color_format, uint32_t window_word, float out[4])
{
    out[0] = rsx_fp_alpha_ref(ref_word, color_format);
    out[1] = (window_word & 0xF000) ? float(window_word & 0xFFF) : 0.0f;
    out[2] = (window_word & 0xF0000) ? -0.5f : 0.0f;
    out[3] = 0.0f;
}

int32_t rsx_fp_srgb_output_enabled(uint32_t srgb_word, uint32_t shader_control, uint32_t color_format)
{
    return srgb_word != 0 && !(shader_control & 0x40) && !in_list(color_format, {11, 12, 13});
}

// The length is in bytes, 16 to an instruction, and a trailing partial instruction is ignored.
// Returns 1 at the first listed opcode, read from the top five bits of the second word.
int32_t rsx_vp_has_branch_targets(const uint32_t* words, uint32_t len)
{
    if (!words)
        return 0;
    for (uint32_t i = 0; i < len / 16; i++) {
        const uint32_t* d = words + 4 * size_t(i);
        switch (d[1] >> 27 & 0x1F) {
        case 8: case 9: case 10: case 11: case 17: case 18: return 1;
        default: break;
        }
        // The end bit is tested after the opcode, so the final instruction still counts while
        // words behind it do not.
        if (d[3] & 1)
            break;
    }
    return 0;
}

// The same walk as rsx_vp_has_branch_targets with a narrower opcode set, so a 1 here implies a 1
// there.
int32_t rsx_vp_uses_branch_bits(const uint32_t* words, uint32_t len)
{
    if (!words)
        return 0;
    for (uint32_t i = 0; i < len / 16; i++) {
        const uint32_t* d = words + 4 * size_t(i);
        const uint32_t op = d[1] >> 27 & 0x1F;
        if (op == 17 || op == 18)
            return 1;
        if (d[3] & 1)
            break;
    }
    return 0;
}

// Base and bits are stored together by one setter, so the current bits are read first and written
// back unchanged.
void rsx_vp_set_branch_base(uint32_t base)
{
    uint32_t bits;
    rsx_vp_branch_settings(nullptr, &bits);
    rsx_vp_set_branch_settings(base, bits);
}

void rsx_vp_set_branch_bits(uint32_t bits)
{
    uint32_t base;
    rsx_vp_branch_settings(&base, nullptr);
    rsx_vp_set_branch_settings(base, bits);
}

// Returns a mask with bit 0 red to bit 3 alpha, taken from address bits 20 to 23 and reduced to
// the channels whose source is not signed.
uint32_t rsx_texture_gamma_mask(uint32_t format, uint32_t control1, uint32_t filter, uint32_t address)
{
    // Dropping bits 5 and 6 lets 0xA1 match as 0x81; the full format still goes to the remap
    // below.
    const uint32_t f = format & 0x9F;
    if (!((f >= 0x81 && f <= 0x88) || in_list(f, {0x8B, 0x8D, 0x8E, 0x8F, 0x97, 0x9D, 0x9E})))
        return 0;
    uint32_t g = address >> 20 & 0xF;
    if (!g)
        return 0;
    uint8_t src[4];
    texture_sources(format, control1, src);
    // The sources come alpha first, hence the lookup. If only red's source is signed, c = 1 clears
    // bit 0 and 0xF becomes 0xE. Channels fed by a constant keep their bit.
    for (uint32_t c = 0; c < 4; c++)
        if (source_signed(src[c], filter))
            g &= ~(1u << k_channel_bit[c]);
    return g;
}

// Like the gamma mask, but address bit 12 switches all channels at once, and channels fed by a
// constant are left out.
uint32_t rsx_texture_expand_mask(uint32_t format, uint32_t control1, uint32_t filter, uint32_t address)
{
    const uint32_t f = format & 0x9F;
    // The gamma formats plus 0x90 to 0x95 and 0x98.
    const bool takes_part =
        (f >= 0x81 && f <= 0x88) || (f >= 0x8D && f <= 0x95) || in_list(f, {0x8B, 0x97, 0x98, 0x9D, 0x9E});
    if (!takes_part || !(address >> 12 & 1))
        return 0;
    uint8_t src[4];
    texture_sources(format, control1, src);
    uint32_t mask = 0;
    for (uint32_t c = 0; c < 4; c++)
        if (src[c] <= 3 && !source_signed(src[c], filter))
            mask |= 1u << k_channel_bit[c];
    // Bit 4 is an extra flag for these two formats, not a channel, and is set only when some
    // channel is expanded.
    if (mask && (f == 0x94 || f == 0x95))
        mask |= 0x10;
    return mask;
}

// Returns 1 with a placement, 0 when the block would fit the ring but not at this offset, and -1
// when it can never fit or an argument is unusable. The outputs are written only on 1.
int32_t rsx_fp_constant_ring_plan(uint32_t offset, uint32_t capacity, uint32_t size, uint32_t* out_offset,
                                  uint32_t* out_size)
{
    // Rounds up to 256 bytes, so 260 becomes 512. The 64-bit sum keeps a size near UINT32_MAX from
    // wrapping to a small one.
    const uint64_t rounded = (uint64_t(size) + 255) & ~uint64_t(255);
    if (!out_offset || !out_size || !size || rounded > UINT32_MAX || rounded > capacity)
        return -1;
    if (uint64_t(offset) + rounded > capacity)
        return 0;
    *out_offset = offset;
    *out_size = uint32_t(rounded);
    return 1;
}

// Same results as the fragment plan, but a size that is not a multiple of 256 is refused instead
// of rounded.
int32_t rsx_vertex_constant_ring_plan(uint32_t offset, uint32_t capacity, uint32_t size, uint32_t* out_offset)
{
    if (!out_offset || !size || size % 256 || size > capacity)
        return -1;
    if (uint64_t(offset) + size > capacity)
        return 0;
    *out_offset = offset;
    return 1;
}

// Extends the structural hash with the program's constants, in list order, so programs differing
// only in constants can be told apart. 0 means failure.
uint64_t rsx_fp_literal_source_hash(const uint8_t* program, uint32_t len, uint64_t seed)
{
    uint64_t h = rsx_fp_structural_hash(program, len, seed);
    if (!h)
        return 0;
    // 32 KiB: kept off the stack of whatever thread asks.
    const auto list = std::make_unique<rsx_fp_constant_list>();
    if (rsx_fp_collect_constants(program, len, list.get()) < 0)
        return 0;
    for (uint32_t k = 0; k < list->count; k++) {
        char s[128];
        const float* v = list->k[k];
        const int n = rsx_fp_edit_format(s, sizeof s, "float4(%g,%g,%g,%g)", double(v[0]), double(v[1]),
                                         double(v[2]), double(v[3]));
        if (n < 0)
            return 0;
        // The FNV-1a step, xor then multiply, over the printed text. Constants that print alike
        // under %g therefore hash alike, and changing the format string changes the hashes.
        for (int i = 0; i < n; i++) {
            h ^= uint8_t(s[i]);
            h *= 0x100000001B3ull;
        }
    }
    return h;
}

// Interleaves the coordinate bits x, y, z from the lowest up. For a 4x2x2 volume, (3, 1, 0) sets
// bits 0, 1 and 3, giving 11.
uint32_t rsx_swizzle_offset_3d(uint32_t x, uint32_t y, uint32_t z, uint32_t log2_w, uint32_t log2_h,
                               uint32_t log2_d)
{
    const uint32_t coord[3] = {x, y, z};
    const uint32_t log2[3] = {log2_w, log2_h, log2_d};
    uint32_t out = 0, bit = 0;
    for (uint32_t k = 0; bit < 32; k++) {
        bool any = false;
        for (uint32_t c = 0; c < 3 && bit < 32; c++) {
            // An axis that has used up its bits drops out and the others close the gap. Coordinate
            // bits above its log2 size are ignored.
            if (k >= log2[c])
                continue;
            any = true;
            out |= (coord[c] >> k & 1) << bit++;   // k <= bit < 32
        }
        if (!any)
            break;
    }
    return out;
}

int32_t rsx_fp_decompile_ex(const uint8_t* program, uint32_t len, uint32_t control, uint32_t cube_mask, char* text,
                            uint32_t size)
{
    const uint32_t r = rsx_fp_decompile_internal(program, len, control, cube_mask, 0, 0, nullptr, nullptr, nullptr,
                                                 text, size, nullptr);
    return text_length(r != RSX_FP_TRANSLATE_FAILED, text, size);
}

int32_t rsx_fp_decompile_buffered_color_ex(const uint8_t* program, uint32_t len, uint32_t control, uint32_t cube_mask,
                                           const uint8_t* gamma, char* text, uint32_t size,
                                           uint32_t* out_constant_count)
{
    return rsx_fp_decompile_buffered_shadow_color_expand_vol_ex(program, len, control, cube_mask, 0, nullptr, gamma,
                                                                nullptr, text, size, out_constant_count);
}

int32_t rsx_fp_decompile_buffered_shadow_color_ex(const uint8_t* program, uint32_t len, uint32_t control,
                                                  uint32_t cube_mask, const rsx_fp_shadow_desc* shadow,
                                                  const uint8_t* gamma, char* text, uint32_t size,
                                                  uint32_t* out_constant_count)
{
    return rsx_fp_decompile_buffered_shadow_color_expand_vol_ex(program, len, control, cube_mask, 0, shadow, gamma,
                                                                nullptr, text, size, out_constant_count);
}

int32_t rsx_fp_decompile_buffered_shadow_color_expand_ex(const uint8_t* program, uint32_t len, uint32_t control,
                                                         uint32_t cube_mask, const rsx_fp_shadow_desc* shadow,
                                                         const uint8_t* gamma, const uint8_t* expand, char* text,
                                                         uint32_t size, uint32_t* out_constant_count)
{
    return rsx_fp_decompile_buffered_shadow_color_expand_vol_ex(program, len, control, cube_mask, 0, shadow, gamma,
                                                                expand, text, size, out_constant_count);
}

int32_t rsx_fp_decompile_buffered_shadow_color_expand_vol_ex(const uint8_t* program, uint32_t len, uint32_t control,
                                                             uint32_t cube_mask, uint32_t volume_mask,
                                                             const rsx_fp_shadow_desc* shadow, const uint8_t* gamma,
                                                             const uint8_t* expand, char* text, uint32_t size,
                                                             uint32_t* out_constant_count)
{
    const uint32_t r = rsx_fp_decompile_internal(program, len, control, cube_mask, volume_mask, 1, shadow, gamma,
                                                 expand, text, size, out_constant_count);
    return text_length(r != RSX_FP_TRANSLATE_FAILED, text, size);
}

// The implementation reports failure as a negative number, and the result is the text length or
// -1.
int32_t rsx_vp_decompile_ex(const uint32_t* words, uint32_t len, uint32_t vtex_mask, char* text, uint32_t size)
{
    return text_length(0 <= rsx_vp_decompile_impl(words, len, vtex_mask, 0, 0xFFFF, text, size), text, size);
}

int32_t rsx_vp_decompile_compact_ex(const uint32_t* words, uint32_t len, uint32_t vtex_mask, uint32_t available_mask,
                                    char* text, uint32_t size)
{
    int32_t reads[2] = {0xFFFF, 0};
    uint32_t mask = 0xFFFF;
    // The input mask is narrowed only if the analysis succeeds, reads[1] is nonzero and every
    // attribute read is available. Reads of 0x9 with 0xF available give 0x9; with only 0x1
    // available, 0x8 is left over and the full 0xFFFF stays.
    if (words && rsx_vp_analyze_inputs(words, len, reads) >= 0 && reads[1] != 0 &&
        (uint32_t(reads[0]) & ~available_mask) == 0)
        mask = uint32_t(reads[0]);
    return text_length(0 <= rsx_vp_decompile_impl(words, len, vtex_mask, 1, mask, text, size), text, size);
}
