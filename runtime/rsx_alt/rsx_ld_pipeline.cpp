// The live-draw renderer's pipeline keys: the render state decoded from the
// register file, the programs' hash and the key over both, the constant blend
// colour and the guest's comparison codes as the layer's.
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_ld_draw.h"
#include "runtime/rsx_shaders/rsx_fp_format.h"
#include "runtime/rsx_shaders/rsx_state_codes.h"
#include "runtime/rsx_shaders/rsx_switches.h"

#include <cstddef>

namespace {

// Turns the guest's registers and a draw's two programs into the 64-bit key that tells one
// pipeline from another. The registers are decoded into a flat ld_render_state, the vertex
// program's hash seeds the fragment program's, and ld_pipeline_key folds that result with the
// other inputs and the state. Each step continues from the hash before it, so the order of folding
// is part of the key. Mode 'B' swaps the raw hashes of fragment program and render state for
// structural ones.
struct ld_pipeline_switches {
    host_switch no_depth{"LD_NO_DEPTH", host_switch_kind::flag, host_floor::renderer, "off",
                         "the live-draw renderer's pipelines test no depth"};
};
HOST_SWITCHES(ld_pipeline_switches) s_sw;

// Offsets are in bytes and the file holds 32-bit words, so 0x0304 reads word 0xC1. No range check
// is made: the caller passes a valid offset.
uint32_t reg(const rsx_dispatch_state& s, uint32_t offset)
{
    return s.regs[offset / 4];
}

// Colour targets drawn at once: three register values mean two, three or four, and any other
// value, zero included, counts as one.
uint32_t target_count(uint32_t colour_target)
{
    switch (colour_target) {
    case 0x13:
        return 2;
    case 0x17:
        return 3;
    case 0x1F:
        return 4;
    default:
        return 1;
    }
}

}   // namespace

HOST_STATE_NONE(rsx_ld_pipeline, "the keys are pure; the switch handle is the register's");

namespace {

uint64_t fnv(uint64_t h, const void* data, uint64_t size)
{
    return rsx_alt_fnv1a_bytes(static_cast<const uint8_t*>(data), size_t(size), h);
}

}   // namespace

// Folds the value in low byte first, whatever the host's byte order, so 0x4E goes in as 4E 00 00
// 00.
uint64_t ld_fnv_u32(uint64_t h, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        h = (h ^ (v >> (8 * i) & 0xFF)) * RSX_ALT_FNV_PRIME;
    return h;
}

void ld_decode_render_state(const rsx_dispatch_state& s, ld_render_state* out)
{
    // The record is hashed as raw bytes later, so it starts zeroed and a field left unassigned
    // cannot vary between equal states.
    ld_render_state r{};
    r.alpha_test = reg(s, 0x0304) & 1;
    r.alpha_func = reg(s, 0x0308);
    r.alpha_ref = reg(s, 0x030C);
    r.colour_format = reg(s, 0x0208) & 0x1F;
    r.blend = reg(s, 0x0310) & 1;
    // One register packs two factors, colour in the low half and alpha in the high half:
    // 0x00010302 gives colour 0x0302 and alpha 1.
    r.src_colour = reg(s, 0x0314) & 0xFFFF;
    r.dst_colour = reg(s, 0x0318) & 0xFFFF;
    r.src_alpha = reg(s, 0x0314) >> 16;
    r.dst_alpha = reg(s, 0x0318) >> 16;
    r.colour_eq = reg(s, 0x0320) & 0xFFFF;
    r.alpha_eq = reg(s, 0x0320) >> 16;
    // The switch overrides only the test; the depth write and comparison below still come from the
    // guest.
    r.depth_test = s_sw.no_depth.on() ? 0 : reg(s, 0x0A74) & 1;
    r.depth_write = reg(s, 0x0A70) & 1;
    r.depth_func = reg(s, 0x0A6C);
    r.cull = reg(s, 0x183C) & 1;
    r.cull_face = reg(s, 0x1830);
    r.front_face = reg(s, 0x1834);
    r.colour_mask = reg(s, 0x0324);
    r.float_target = r.colour_format == 11;
    r.target_count = target_count(reg(s, 0x0220));
    r.stencil = reg(s, 0x0328) & 1;
    r.two_sided_stencil = reg(s, 0x0348) & 1;
    r.stencil_func = reg(s, 0x0330);
    r.stencil_func_mask = reg(s, 0x0338);
    r.stencil_write_mask = reg(s, 0x032C);
    r.stencil_fail = reg(s, 0x033C);
    r.stencil_zfail = reg(s, 0x0340);
    r.stencil_pass = reg(s, 0x0344);
    r.back_stencil_func = reg(s, 0x0350);
    r.back_stencil_fail = reg(s, 0x035C);
    r.back_stencil_zfail = reg(s, 0x0360);
    r.back_stencil_pass = reg(s, 0x0364);
    *out = r;
}

uint64_t ld_hash_structural_render_state(const ld_render_state& rs, uint64_t h)
{
    // The alpha reference and the colour format travel with the constants.
    const auto* b = reinterpret_cast<const uint8_t*>(&rs);
    // Bytes 8 to 15 are skipped by fixed offset, so moving a field across either edge must fail
    // the build rather than quietly change which state is hashed.
    static_assert(offsetof(ld_render_state, alpha_ref) == 8 && offsetof(ld_render_state, blend) == 16);
    h = fnv(h, b, 8);
    return fnv(h, b + 16, sizeof rs - 16);
}

uint32_t ld_shader_control(const rsx_dispatch_state& s)
{
    // With the switch on the result is all ones, so the bits ld_pipeline_key takes from it are the
    // same for each draw.
    return rsx_shaders_switch_rsx_fp_ctrl_auto().on() ? 0xFFFFFFFFu : reg(s, 0x1D60);
}

uint64_t ld_program_hash(const uint32_t* vp_words, uint32_t vp_instructions, const uint8_t* fp, uint32_t fp_size,
                         char mode)
{
    return ld_program_hash_after_vp(ld_vertex_program_hash(vp_words, vp_instructions), fp, fp_size, mode);
}

uint64_t ld_vertex_program_hash(const uint32_t* vp_words, uint32_t vp_instructions)
{
    // An instruction is four 32-bit words, 16 bytes: three instructions hash 48 bytes.
    return fnv(RSX_ALT_FNV_BASIS, vp_words, uint64_t(vp_instructions) * 16);
}

uint64_t ld_program_hash_after_vp(uint64_t h, const uint8_t* fp, uint32_t fp_size, char mode)
{
    if (mode == 'B')
        return rsx_fp_structural_hash(fp, fp_size, h);
    // Outside mode 'B' a missing fragment program gives 0 and drops the vertex hash passed in.
    if (!fp)
        return 0;
    return fnv(h, fp, fp_size);
}

uint64_t ld_pipeline_key(const ld_pipeline_key_input& in)
{
    // Only bits 1, 2, 3 and 6 of the shader control split pipelines; a change in another bit keeps
    // the key.
    uint64_t h = (in.program_hash ^ (in.shader_control & 0x4E)) * LD_FNV_PRIME4;
    h = ld_fnv_u32(h, in.cube_mask);
    h = ld_fnv_u32(h, in.vertex_texture_mask);
    if (in.branches)
        h = ld_fnv_u32(h, in.branch_bits);
    // The same words loaded at another slot translate to other branch targets.
    if (in.branch_targets)
        h = ld_fnv_u32(h, in.vp_start);
    h = ld_fnv_u32(h, in.unnorm_mask);
    // The sizes count only when some texture is unnormalised, so otherwise a change of size makes
    // no new key.
    if (in.unnorm_mask)
        for (const auto& u : in.unnorm_sizes)
            for (uint32_t v : u)
                h = ld_fnv_u32(h, v);
    if (in.input_mask_pipelines) {
        // Fixed marker bytes set the input mask, stride and compact flag apart from the values
        // folded in before them.
        for (uint8_t c : {0x4D, 0x53, 0x4B, 0x31})
            h = (h ^ c) * RSX_ALT_FNV_PRIME;
        h = ld_fnv_u32(h, in.input_mask);
        h = ld_fnv_u32(h, in.stride);
        h = (h ^ uint64_t(in.compact ? 1 : 0)) * LD_FNV_PRIME4;
    }
    if (in.render_state) {
        if (in.mode == 'B')
            h = ld_hash_structural_render_state(*in.render_state, h);
        else
            h = fnv(h, in.render_state, sizeof *in.render_state);
    }
    return h;
}

void ld_blend_factor_floats(const rsx_dispatch_state& s, float rgba[4])
{
    // The constant at 0x031C is not in the decoded render state, so changing that colour alone
    // leaves the pipeline key as it was.
    rsx_blend_color_floats(rsx_blend_constant_color(reg(s, 0x0314), reg(s, 0x0318), reg(s, 0x031C)), rgba);
}

// Subtracting 0x1FF moves the guest's codes to a base of 1: 0x0203 becomes 4.
gpu_comparison_func ld_comparison(uint32_t guest)
{
    // 0x0200 never .. 0x0206 greater-equal, the layer numbering them from 1;
    // 0x0207 and anything else always.
    if (guest >= 0x0200 && guest <= 0x0206)
        return gpu_comparison_func(guest - 0x1FF);
    return gpu_comparison_func_always;
}
