// Fixed-function blend and stencil codes of the graphics layer.
#include "runtime/rsx_shaders/rsx_state_codes.h"

#include "runtime/gcm/rsx_state.h"
#include "runtime/host/host_state.h"

// Turns raw RSX blend and stencil values into the graphics layer's codes, and works out the one
// constant colour a layer pipeline blends with. The lookups are plain switches whose default is a
// usable code, so an unknown value never fails. The constant-alpha factors get the same codes as
// the constant-colour ones, so a pipeline built from the factor lookup needs its constant from the
// two blend-colour functions, or constant alpha would read the colour channels. Nothing is kept
// between calls.
HOST_STATE_NONE(rsx_state_codes, "pure tables");

gpu_blend rsx_blend_factor_code(uint32_t factor, bool alpha)
{
    switch (factor) {
    case 0: return gpu_blend_zero;
    case 0x0300: return alpha ? gpu_blend_src_alpha : gpu_blend_src_color;
    case 0x0301: return alpha ? gpu_blend_inv_src_alpha : gpu_blend_inv_src_color;
    case 0x0302: return gpu_blend_src_alpha;
    case 0x0303: return gpu_blend_inv_src_alpha;
    case 0x0304: return gpu_blend_dest_alpha;
    case 0x0305: return gpu_blend_inv_dest_alpha;
    case 0x0306: return alpha ? gpu_blend_dest_alpha : gpu_blend_dest_color;
    case 0x0307: return alpha ? gpu_blend_inv_dest_alpha : gpu_blend_inv_dest_color;
    case 0x0308: return gpu_blend_src_alpha_sat;
    case 0x8001:
    case 0x8003: return gpu_blend_blend_factor;
    case 0x8002:
    case 0x8004: return gpu_blend_inv_blend_factor;
    default: return gpu_blend_one;
    }
}

gpu_blend_op rsx_blend_op_code(uint32_t equation)
{
    switch (equation) {
    case 0x8007: return gpu_blend_op_min;
    case 0x8008: return gpu_blend_op_max;
    case 0x800A: return gpu_blend_op_subtract;
    case 0x800B: return gpu_blend_op_rev_subtract;
    default: return gpu_blend_op_add;
    }
}

gpu_stencil_op rsx_stencil_op_code(uint32_t op)
{
    switch (op) {
    case 0: return gpu_stencil_op_zero;
    case 0x1E01: return gpu_stencil_op_replace;
    case 0x1E02: return gpu_stencil_op_incr_sat;
    case 0x1E03: return gpu_stencil_op_decr_sat;
    case 0x150A: return gpu_stencil_op_invert;
    case 0x8507: return gpu_stencil_op_incr;
    case 0x8508: return gpu_stencil_op_decr;
    default: return gpu_stencil_op_keep;
    }
}

uint32_t rsx_blend_constant_color(uint32_t src_factors, uint32_t dst_factors, uint32_t color)
{
    bool colour = false, alpha = false;
    // The low half of each register word is tested and the high half dropped: 0x80018003 counts as
    // 0x8003, which sets alpha and leaves colour clear.
    for (const uint32_t f : {src_factors & 0xFFFF, dst_factors & 0xFFFF}) {
        colour = colour || f == 0x8001 || f == 0x8002;   // constant colour, one minus it
        alpha = alpha || f == 0x8003 || f == 0x8004;     // constant alpha, one minus it
    }
    // One constant cannot serve both uses, so when both occur the colour is passed through
    // unchanged.
    if (!alpha || colour)
        return color;
    // With constant alpha alone, 0x80FF4020 gives a = 0x80 and the result 0x80808080.
    const uint32_t a = color >> 24;
    return a << 24 | a << 16 | a << 8 | a;
}

uint32_t rsx_blend_factor_color(const rsx_state* state)
{
    return state ? rsx_blend_constant_color(state->blend_src, state->blend_dst, state->blend_color) : 0;
}

void rsx_blend_color_floats(uint32_t argb, float rgba[4])
{
    // Dividing by 255 makes a full byte exactly 1.0: 0xFF00FF00 becomes 0, 1, 0, 1.
    rgba[0] = float((argb >> 16) & 0xFF) / 255.0f;
    rgba[1] = float((argb >> 8) & 0xFF) / 255.0f;
    rgba[2] = float(argb & 0xFF) / 255.0f;
    rgba[3] = float(argb >> 24) / 255.0f;
}
