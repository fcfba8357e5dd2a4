#pragma once
// The vertex program translator: RSX vertex microcode (16-byte instructions of
// four 32-bit words D0..D3 in host byte order, as the register state collects
// them) becomes the text of an HLSL vertex shader with entry point "main" for
// vs_5_0. It reads the constant buffer VPConst at b0 (vp_c[512], vp_posscale,
// vp_posoffset) and the inputs ATTR0..ATTR15. Programs with flow control run
// as a program-counter loop of basic blocks with an eight-entry call stack.
//
// Translations share one static body buffer and leader table: they must not
// run concurrently (every caller translates on the frame-clock thread).

#include <cstdint>

// Instructions whose branch targets can be block leaders; flow instructions
// beyond them keep their comment but their targets start no block.
inline constexpr uint32_t RSX_VP_LEADER_INSTRS = 544;
// The body buffer, terminating zero included.
inline constexpr uint32_t RSX_VP_BODY_BYTES = 196608;
// The smallest capacity of the text buffer that a translation accepts.
inline constexpr uint32_t RSX_VP_MIN_CAPACITY = 256;

// Sets the value subtracted from branch targets that are not below it, and the
// bits that BRB and CLB test, for the calling thread's later translations. Both
// stay 0 in this system (only alternative renderers, which are never started,
// would set them).
void rsx_vp_set_branch_settings(uint32_t base, uint32_t bits);
// The calling thread's branch settings (either pointer may be null).
void rsx_vp_branch_settings(uint32_t* base, uint32_t* bits);

// Instructions up to and including the first with the end bit (D3 bit 0); 0
// when words is null or no end bit lies within len bytes.
uint32_t rsx_vp_program_size_instrs(const uint32_t* words, uint32_t len);

// out[0] = the input attributes the program reads (bit n: attribute n),
// out[1] = 1 when that analysis is complete (else the mask is 0xFFFF); returns
// the instruction count. -1 when a pointer is null (out untouched), and -1 with
// out = {0xFFFF, 0} when no end bit lies within len.
int32_t rsx_vp_analyze_inputs(const uint32_t* words, uint32_t len, int32_t out[2]);

// Translates the program into out (zero-terminated, at most capacity bytes with
// the zero): the instruction count, or -1 for a capacity below 256, a null
// pointer, a body that overflows its buffer or a shader that does not fit.
// vtex_mask bits 0-3 name the vertex texture units that exist (t16..t19,
// s0..s3); compact declares only the attributes of input_mask.
int32_t rsx_vp_decompile_impl(const uint32_t* words, uint32_t len, uint32_t vtex_mask, uint32_t compact,
                              uint32_t input_mask, char* out, uint32_t capacity);
// No vertex textures, all sixteen attributes.
int32_t rsx_vp_decompile(const uint32_t* words, uint32_t len, char* out, uint32_t capacity);

// Opcode names: vector 0..25 ("?" for 23, 24 and above 25), scalar 0..20 ("?" above).
const char* rsx_vp_vec_name(uint32_t op);
const char* rsx_vp_sca_name(uint32_t op);
