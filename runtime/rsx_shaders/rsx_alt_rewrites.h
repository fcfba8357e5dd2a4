#pragma once
// Rewrites of translated shader texts for the fixed-function state the RSX
// applies outside its programs, for the alternative renderers: alpha test,
// depth-bounds test, sRGB output, a coarser window-position grid for
// multisampled targets and user clip planes.
//
// They take the texts as the translators here emit them (rsx_alt_helpers.h's
// entry points; not after the main renderer's edits in rsx_fp_fixups.h): a
// zero-terminated text in a buffer of size bytes (the zero included),
// searched only within its terminated length, grown only when the whole
// result fits (sizes summed in 64 bits) and left as it was on every failure.
// Results: -1 failure, 0 nothing to do, 1 rewritten (the user clip planes
// answer 0 when done). No state.

#include <cstdint>

// Comparison functions in the RSX numbering.
enum : uint32_t {
    RSX_CMP_NEVER = 0x200,
    RSX_CMP_LESS,
    RSX_CMP_EQUAL,
    RSX_CMP_LEQUAL,
    RSX_CMP_GREATER,
    RSX_CMP_NOTEQUAL,
    RSX_CMP_GEQUAL,
    RSX_CMP_ALWAYS,
};

// ---- Rewrites of a translated pixel shader

// Discards fragments whose alpha fails `function` against the reference:
// 0x207 (always) and values outside 0x200..0x207 need nothing (0); 0x200
// discards every fragment. -1 for no final return of 1 to 95 characters or no
// room. The literal form writes the reference into the text; the buffered form
// reads it from fp_alpha.x.
int32_t rsx_fp_apply_alpha_test(char* text, uint32_t size, uint32_t function, float reference);
int32_t rsx_fp_apply_alpha_test_buffered(char* text, uint32_t size, uint32_t function);

// Discards fragments whose depth in texture unit `unit` (a 2D unit or the
// array) lies outside fp_dbounds.x..y, a row declared after fp_alpha (so
// buffered texts only). -1 for a unit above 15, a text already rewritten, no
// such texture, no fp_alpha or entry point, or no room.
int32_t rsx_fp_apply_depth_bounds(char* text, uint32_t size, uint32_t unit);

// Encodes every colour output with the sRGB transfer function through a
// function put in front of the text. -1 when already rewritten, when the final
// return does not end the text, for multiple targets none declared, or no room.
int32_t rsx_fp_apply_srgb_output(char* text, uint32_t size);

// Reads the window position on a grid h x v times coarser (the pixel centre of
// each cell): 0 when both factors are 1 or the program never reads it; -1 for
// a zero factor, a text already rewritten, no entry point or no room.
int32_t rsx_fp_apply_wpos_grid(char* text, uint32_t size, uint32_t h, uint32_t v);

// ---- Rewrite of a translated vertex shader

// The RSX user clip planes as clip distances: key bits 2i and 2i+1 hold plane
// i's mode (1 clip where its output o[5].y, o[5].z, o[5].w, o[6].y, o[6].z,
// o[6].w is positive, 2 where negative, 0 and 3 off); planes 4 and 5 are
// declared only for a key above 255. 0 when done or for key 0, -1 for no
// output structure or return, or no room.
int32_t rsx_vp_apply_user_clip(char* text, uint32_t size, uint32_t key);
