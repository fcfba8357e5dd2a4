#pragma once
// What the two alternative renderers need of the shader floor beside the
// translators themselves: thin translation entry points and the small
// decisions around them (the alpha reference, the sRGB output switch, branch
// bits, per-texture gamma and expansion masks, constant-ring placement, a hash
// with the literal constants, the volume swizzle). The rewrites of the
// translated texts are in rsx_alt_rewrites.h. Both renderers call these;
// neither includes the other.
//
// No state of its own: the translation entry points run wherever their
// translators may (the vertex one on one thread at a time), and the branch
// settings are the calling thread's.

#include "runtime/rsx_shaders/rsx_fp_format.h"

#include <cstdint>

// ---- Small decisions

// One fragment-program word at p: big-endian with its 16-bit halves swapped.
uint32_t rsx_fp_read_word(const uint8_t* p);

// The alpha test's reference for a colour-target format: format 14 (half
// float targets) the low 16 bits as a half float, exactly (infinities, NaN
// and denormals kept); 15 and 16 (float targets) the word's float bits; any
// other format (word & 0xFF) / 255.
float rsx_fp_alpha_ref(uint32_t ref_word, uint32_t color_format);

// The row a buffered pixel shader reads after its constants (fp_alpha): x the
// alpha reference as above; y the window height the pixel position is flipped
// against (register 0x1D88 bits 0-11, when its origin bits 12-15 are nonzero,
// else 0: no flip); z -0.5 when the pixel centre bits 16-19 are nonzero (else
// 0); w 0.
void rsx_fp_alpha_row(uint32_t ref_word, uint32_t color_format, uint32_t window_word, float out[4]);

// Nonzero when the sRGB word (register 0x1FEC) is set, shader-control bit 6
// (0x40, the 32-bit output file) is clear and the colour format is not 11, 12
// or 13.
int32_t rsx_fp_srgb_output_enabled(uint32_t srgb_word, uint32_t shader_control, uint32_t color_format);

// 1 when an instruction up to and including the one with the end bit (D3 bit
// 0; else every whole instruction within len bytes) has scalar opcode 17 or 18
// (BRB, CLB: they test the branch bits) in bits 27-31 of D1; 0 otherwise and
// for a null program.
int32_t rsx_vp_uses_branch_bits(const uint32_t* words, uint32_t len);

// 1 when an instruction up to and including the one with the end bit (else
// every whole instruction within len bytes) transfers control to a target in
// D0-D3 (scalar opcodes BRA, BRI, CAL, CLI, BRB, CLB): its translation depends
// on the branch base, the slot the program starts at. 0 for a null program.
int32_t rsx_vp_has_branch_targets(const uint32_t* words, uint32_t len);

// Set the branch base or the branch bits of the calling thread's later vertex
// translations, keeping the other.
void rsx_vp_set_branch_base(uint32_t base);
void rsx_vp_set_branch_bits(uint32_t bits);

// Per colour channel (bit 0 red, 1 green, 2 blue, 3 alpha) of a texture unit:
// the channels decoded from sRGB (address word bits 20-23, for the formats
// that take part, less the channels whose remapped source is a component
// marked signed in filter bits 28-31) ...
uint32_t rsx_texture_gamma_mask(uint32_t format, uint32_t control1, uint32_t filter, uint32_t address);
// ... and the channels expanded from [0, 1] to [-1, 1] (address word bit 12,
// for the formats that take part, the channels whose source is a component not
// marked signed); 0x10 added for the 16-bit formats 0x94 and 0x95.
uint32_t rsx_texture_expand_mask(uint32_t format, uint32_t control1, uint32_t filter, uint32_t address);

// Where a block of pixel constants goes in a ring of capacity bytes: the size
// rounded up to 256; -1 for a size of 0 or one that overflows when rounded, a
// rounded size above the capacity or a null output; 0 when it does not fit
// between offset and the ring's end (the caller starts again at 0); else 1
// with *out_offset = offset and *out_size the rounded size.
int32_t rsx_fp_constant_ring_plan(uint32_t offset, uint32_t capacity, uint32_t size, uint32_t* out_offset,
                                  uint32_t* out_size);
// The same for vertex constants, whose size must already be a nonzero
// multiple of 256 no larger than the capacity (else -1).
int32_t rsx_vertex_constant_ring_plan(uint32_t offset, uint32_t capacity, uint32_t size, uint32_t* out_offset);

// rsx_fp_structural_hash (program, len, seed) with each inline constant folded
// in as its text "float4(%g,%g,%g,%g)" (64-bit FNV-1a): programs that differ
// only in their literal constants hash apart. 0 when the structural hash is 0
// or the constants cannot be collected.
uint64_t rsx_fp_literal_source_hash(const uint8_t* program, uint32_t len, uint64_t seed);

// The texel offset of (x, y, z) in a swizzled volume of 2^log2_w x 2^log2_h x
// 2^log2_d: the low bits of x, y and z taken in turn from bit 0, a coordinate
// dropping out once its size is used up. Bits beyond 31 are dropped.
uint32_t rsx_swizzle_offset_3d(uint32_t x, uint32_t y, uint32_t z, uint32_t log2_w, uint32_t log2_h,
                               uint32_t log2_d);

// ---- Translation: the text length (above 0), or -1 (the text is then not usable)

// Fragment program with literal constants, one declaration per texture unit
// when cube_mask is nonzero (else the array rsx_tex[16]).
int32_t rsx_fp_decompile_ex(const uint8_t* program, uint32_t len, uint32_t control, uint32_t cube_mask, char* text,
                            uint32_t size);
// Constants from fp_constants (PSConstants, which also declares fp_alpha);
// *out_constant_count, when not null, receives their number. gamma and expand:
// 16 bytes per unit or null; shadow: 16 depth-compare descriptors or null.
int32_t rsx_fp_decompile_buffered_color_ex(const uint8_t* program, uint32_t len, uint32_t control, uint32_t cube_mask,
                                           const uint8_t* gamma, char* text, uint32_t size,
                                           uint32_t* out_constant_count);
int32_t rsx_fp_decompile_buffered_shadow_color_ex(const uint8_t* program, uint32_t len, uint32_t control,
                                                  uint32_t cube_mask, const rsx_fp_shadow_desc* shadow,
                                                  const uint8_t* gamma, char* text, uint32_t size,
                                                  uint32_t* out_constant_count);
int32_t rsx_fp_decompile_buffered_shadow_color_expand_ex(const uint8_t* program, uint32_t len, uint32_t control,
                                                         uint32_t cube_mask, const rsx_fp_shadow_desc* shadow,
                                                         const uint8_t* gamma, const uint8_t* expand, char* text,
                                                         uint32_t size, uint32_t* out_constant_count);
// The full form, with the units bound to 3D textures.
int32_t rsx_fp_decompile_buffered_shadow_color_expand_vol_ex(const uint8_t* program, uint32_t len, uint32_t control,
                                                             uint32_t cube_mask, uint32_t volume_mask,
                                                             const rsx_fp_shadow_desc* shadow, const uint8_t* gamma,
                                                             const uint8_t* expand, char* text, uint32_t size,
                                                             uint32_t* out_constant_count);
// Vertex program (len bytes of host-order words) reading all 16 inputs.
int32_t rsx_vp_decompile_ex(const uint32_t* words, uint32_t len, uint32_t vtex_mask, char* text, uint32_t size);
// Declaring only the attributes the program reads, when its analysis is
// complete and every one of them is in available_mask; else all 16.
int32_t rsx_vp_decompile_compact_ex(const uint32_t* words, uint32_t len, uint32_t vtex_mask, uint32_t available_mask,
                                    char* text, uint32_t size);
