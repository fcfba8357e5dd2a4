#pragma once
// The fixed pixel shader around a translated fragment program: the register
// declarations that open the body, the output epilogue that closes it, and the
// header (input structure, defines, texture, sampler and constant
// declarations, depth-compare, gamma, expansion and pack functions, the entry
// line) that is put in front of the body when the translation ends. Also the
// rewrite of Sample calls of units read with unnormalized (texel) coordinates.
//
// Translated pixel shaders (entry "main", ps_5_0) sample t0-t15 with s0-s15
// and read the constant buffer PSConstants at b1. The texts are built in fixed
// buffers: a piece that does not fit with its terminating zero is not written
// and marks the text failed; every later write is skipped.

#include "runtime/rsx_shaders/rsx_fp_format.h"

#include <cstdint>

// The header's own buffer, terminating zero included.
inline constexpr uint32_t RSX_FP_HEADER_BYTES = 32768;
// The text that opens every body (171 characters): 64 full and 64 half
// registers and the two condition registers, all zero. Each file is as large
// as the instruction's six-bit register fields can name, so every index a
// program uses is declared (with fewer, a program naming R48..R63 would not
// compile at all).
inline constexpr char RSX_FP_BODY_PROLOGUE[] =
    "    float4 r[64]; float4 h[64];\n"
    "    [unroll] for (int _i = 0; _i < 64; _i++) { r[_i] = (float4)0; h[_i] = (float4)0; }\n"
    "    float4 cc0 = (float4)0; float4 cc1 = (float4)0;\n";
static_assert(sizeof RSX_FP_BODY_PROLOGUE - 1 == 171);

// A zero-terminated text in a fixed buffer of cap bytes (the zero included).
struct rsx_fp_text {
    char* buf;
    uint32_t cap;
    uint32_t len;
    bool ok;   // cleared by the first piece that did not fit
};
// An empty text over buf (which gets its terminating zero when cap allows).
rsx_fp_text rsx_fp_text_over(char* buf, uint32_t cap);
void rsx_fp_text_put(rsx_fp_text& t, const char* s);
__attribute__((format(printf, 2, 3))) void rsx_fp_text_printf(rsx_fp_text& t, const char* fmt, ...);
bool rsx_fp_text_contains(const rsx_fp_text& t, const char* s);

// Colour outputs: file r uses r0, r2, r3, r4 and file h uses h0, h4, h6, h8
// (outputs 0 to 3). The output number of a register, or -1.
int rsx_fp_output_of(bool half, uint32_t reg);
// Bits of rsx_fp_shader_facts::written.
inline constexpr uint32_t rsx_fp_written_bit(bool half, uint32_t output)
{
    return 1u << (4 * uint32_t(half) + output);
}

// What the translator hands to the assembly.
struct rsx_fp_shader_facts {
    uint32_t control;        // shader-control bits, or 0xFFFFFFFF: choose the output file from `written`
    uint32_t written;        // rsx_fp_written_bit of every output register written
    uint32_t cube_mask;      // units bound to cube maps
    uint32_t volume_mask;    // units bound to 3D textures
    bool buffered;           // constants come from fp_constants rather than literals
    uint32_t constant_count; // inline constants (buffered)
    uint32_t sampled_units;
    const rsx_fp_shadow_desc* shadow;   // 16 descriptors, or null
    uint32_t gamma_units;
    uint32_t expand_units;
    uint32_t bx2_units;
    bool uses_pack;          // a pack or unpack opcode was translated
};

// Starts a body with the register declarations; with a capacity of 171 or less
// the body is failed at once.
void rsx_fp_body_begin(rsx_fp_text& body);
// Appends the output epilogue (colour outputs, depth export, the closing brace).
void rsx_fp_body_epilogue(rsx_fp_text& body, const rsx_fp_shader_facts& f);
// Builds the header and moves the body up behind it: true when the body is ok,
// the header fits its buffer and header plus body fit the body's capacity.
// On false the text is not usable.
bool rsx_fp_assemble(rsx_fp_text& body, const rsx_fp_shader_facts& f);

// Width, height and depth of a texture unit.
struct rsx_fp_unit_dims {
    uint32_t width, height, depth;
};
// Multiplies the coordinate of every Sample call of the units in `units` and
// not in skip_mask by 1/size (float3 for units in volume_mask, float2 else).
// Units of zero width or height, and volume units of zero depth, are left
// alone. Returns the calls rewritten, 0 for null text or dims or no units, -1
// when an insertion would not fit in capacity (the earlier ones stay).
int32_t rsx_fp_apply_unnorm_scale(char* text, int32_t capacity, uint32_t units, const rsx_fp_unit_dims* dims,
                                  uint32_t skip_mask, uint32_t volume_mask);
