#pragma once
// Edits of a translated pixel shader's text for RSX state the fragment program
// does not contain: the per-draw constant buffer's layout (rows 0..3 the
// texture scales rsx_texscale[4], whose z turns a unit's alpha kill on and
// whose w carry the window-position scale and offset; row 4 the alpha test
// rsx_alphatest; then the program's constants fp_constants), the alpha test,
// the per-unit alpha kill, the coordinate scale of units that sample a corner
// of a larger render target, the window-position scale and two debugging aids.
//
// Every edit works on a zero-terminated text in a buffer of cap bytes (the
// zero included) and never writes past it: an edit that would not fit reports
// -1 (or stops, where said) and leaves the text as it was before that edit.
// Frame-clock thread only.

#include "runtime/rsx_shaders/rsx_pso_key.h"

#include <cstdint>

// The line the constant-buffer rewrite adds; the window-position scale's anchor.
inline constexpr char RSX_FP_ALPHA_LINE[] = "static const float4 fp_alpha = float4(0, 0, 0, 0);\n";

// Replaces the translator's PSConstants block by the per-draw layout with
// max(count, 1) rows of fp_constants. 1, or -1 (no block, or no room).
int32_t fp_rebind_b1(char* text, uint32_t cap, uint32_t count);

// Makes the final return test the alpha against rsx_alphatest (x on, y
// reference, z comparison 1 < .. 6 >=, 7 always; any other never) and discard
// failing fragments. 1, or -1 (no return, an expression of 0 or above 95
// characters, or no room).
int32_t fp_apply_dynamic_alpha_test(char* text, uint32_t cap);

// Wraps every Sample of units 0..3 inside main in _rsx_akill(u, ...), which
// discards where the unit's alpha kill is on and the sampled alpha is 0. The
// wraps made, 0 for none (then no helper is added), or -1 (no main, unbalanced
// call, or no room; wraps made before stay).
int32_t fp_apply_alpha_kill(char* text, uint32_t cap);

// Multiplies the two-component coordinate of every Sample of the units in mask
// by (width / W, height / H) of their dims (W, H the high and low 16 bits of
// the packed size; units with either zero are skipped; calls with a .xyz
// coordinate, not a whole .xyzw swizzle, are left alone). The samples
// scaled; stops at the first that would not fit.
int32_t fp_apply_subrect_scale(char* text, uint32_t cap, uint32_t mask, const rsx_pso_dims dims[16]);

// Adds _rsx_wpos_s after the fp_alpha line and routes every
// _rsx_wpos(input.position) through it. 1, or -1 (already applied, no anchor,
// or no room).
int32_t fp_apply_wpos_scale(char* text, uint32_t cap);

// RSX_SHADOW_DBG (set or not, read once): fragments left of x = 400 show the
// last depth comparison's reference, depth and result. Each step that would
// not fit is skipped.
void fp_apply_shadow_dbg(char* text, uint32_t cap);

// Assigns expr to the shader's output before the final return. 1, or -1 (no
// return, no known output, an assignment of 0 or above 319 characters, or no room).
int32_t fp_override_output(char* text, uint32_t cap, const char* expr);

// FP_CONSTBUF: on when unset, off when its first character is "0"; read once.
bool fp_constbuf_on();
// RSX_WPOS_SCALE: on when unset, off when its first character is "0"; read once.
bool wpos_scale_on();
