#pragma once
// The fragment program translator: one RSX fragment program becomes the whole
// text of an HLSL pixel shader with entry point "main" for ps_5_0. Every RSX
// register is an element of a float4 array (r full, h half, 64 each), the two
// condition registers are cc0 and cc1, every instruction is one braced block
// that computes its value into _v and stores it under the write mask, and flow
// control becomes nested if blocks and [loop] for-loops. Instructions that
// cannot be expressed become comments in the text.
//
// A translation keeps its state on its own stack (the header buffer of 32 KiB
// and a few KiB more); only the per-process message counters and the
// RSX_FP_DEBUG settings are shared.
//
// RSX_FP_DEBUG = hash[:n[:reg]] (read once; hash hexadecimal, n decimal, reg
// such as "r3" or "h2.xy"): a program whose structural hash with the debug
// seed equals hash outputs the register reg as it was before its n-th
// value-producing instruction.

#include "runtime/rsx_shaders/rsx_fp_format.h"

#include <cstdint>

// A translation's failure result.
inline constexpr uint32_t RSX_FP_TRANSLATE_FAILED = 0xFFFFFFFFu;
// The seed of the structural hash that RSX_FP_DEBUG names programs by.
inline constexpr uint64_t RSX_FP_DEBUG_SEED = 0x14650FB0739D0383ull;
// The text buffer the pipeline builder translates into.
inline constexpr uint32_t RSX_FP_TEXT_BYTES = 0x40000;

// Translates the program at program (len bytes readable) into out, zero
// terminated within capacity. Returns the instructions translated, or
// RSX_FP_TRANSLATE_FAILED (the text is then not usable).
//   control: the draw's shader-control bits 0x4E, or 0xFFFFFFFF when the
//     caller has none (the output file then follows the registers written);
//   cube_mask, volume_mask: units bound to cube maps and 3D textures; when
//     both are 0 the textures are one array rsx_tex[16];
//   buffered: constants read from fp_constants (PSConstants, b1) rather than
//     written as literals; *out_constant_count (when not null) receives their
//     number (0 when literal) before the translation starts;
//   shadow: 16 depth-compare descriptors, or null;
//   gamma: 16 bytes, per unit the components (bits 0-3) to convert from sRGB
//     to linear after a fetch, or null;
//   expand: 16 bytes, per unit the components (bits 0-3) to sign-expand after
//     a fetch, bit 4 for 16-bit texel components, or null.
uint32_t rsx_fp_decompile_internal(const uint8_t* program, uint32_t len, uint32_t control, uint32_t cube_mask,
                                   uint32_t volume_mask, uint32_t buffered, const rsx_fp_shadow_desc* shadow,
                                   const uint8_t* gamma, const uint8_t* expand, char* out, uint32_t capacity,
                                   uint32_t* out_constant_count);
// Literal constants; no cube, volume, depth-compare, gamma or expand options.
uint32_t rsx_fp_decompile(const uint8_t* program, uint32_t len, uint32_t control, char* out, uint32_t capacity);
// Buffered constants.
uint32_t rsx_fp_decompile_buffered_ex(const uint8_t* program, uint32_t len, uint32_t control, uint32_t cube_mask,
                                      char* out, uint32_t capacity, uint32_t* out_constant_count);
// Buffered constants with depth-compare units.
uint32_t rsx_fp_decompile_buffered_shadow_ex(const uint8_t* program, uint32_t len, uint32_t control,
                                             uint32_t cube_mask, const rsx_fp_shadow_desc* shadow, char* out,
                                             uint32_t capacity, uint32_t* out_constant_count);
