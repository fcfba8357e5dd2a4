// Texture formats, component mappings and the texture switches shared with
// the renderer.
#include "runtime/rsx_shaders/rsx_tex_format.h"

#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_shaders_log.h"
#include "runtime/rsx_shaders/rsx_tex_layout.h"

namespace {

struct tex_format_switches {
    host_switch tex_morefmt{"RSX_TEX_MOREFMT", host_switch_kind::flag, host_floor::shaders, "on",
                            "0: units with the further colour formats (16-bit colour, D8R8G8B8, 128-bit float "
                            "...) keep their previous texture"};
    host_switch remap_id{"TEX_REMAP_ID", host_switch_kind::integer, host_floor::shaders, "0",
                         "1, 2 or 3: every texture takes a fixed component mapping (identity, ARGB, BGRA order)"};
    host_switch remapdbg{"REMAPDBG", host_switch_kind::flag, host_floor::shaders, "off",
                         "prints the first 32 new component remaps (\"[REMAP]\")"};
    host_switch cubedbg{"CUBEDBG", host_switch_kind::integer, host_floor::shaders, "0",
                        "nonzero: prints the cube maps bound and uploaded (\"[CUBE]\", \"[CUBEFACE]\")"};
    host_switch guest_mips{"RSX_GUEST_MIPS", host_switch_kind::flag, host_floor::shaders, "on",
                           "0: textures are uploaded with one level and sampled without the guest's LOD limits"};
};
HOST_SWITCHES(tex_format_switches) s_sw;

// The remap keys REMAPDBG has printed.
struct tex_format_state {
    uint32_t remap_seen[32];
    // Only entries of remap_seen below this count are valid. It stops at 32, which bounds both the
    // array index and the number of lines printed.
    uint32_t remap_seen_count;
};
tex_format_state s_tf;

// Setting the count back to zero empties the list, so remaps already printed count as new again
// and another 32 can be logged.
void tex_format_forget()
{
    s_tf = tex_format_state{};
}

} // namespace

HOST_STATE_UNIT(rsx_tex_format, host_floor::shaders, tex_format_forget);

int vp_tex_dxgi(uint32_t format)
{
    rsx_tex_layout l;
    // Only the decode class is used, and it depends on the format code alone, so the 4x4 size is
    // arbitrary.
    rsx_texture_layout(format, 4, 4, &l);
    // Indexed by decode class, so the order must match the class numbers the layout code assigns:
    // 0x86 has class 3 and gives BC1, 0x9B has class 11 and gives the 128-bit float format.
    static constexpr gpu_format by_class[12] = {
        gpu_format_r8_unorm,       gpu_format_r8g8_unorm,      gpu_format_r8g8b8a8_unorm,
        gpu_format_bc1_unorm,      gpu_format_bc2_unorm,       gpu_format_bc3_unorm,
        gpu_format_r16_unorm,      gpu_format_r16g16_unorm,    gpu_format_r16g16_float,
        gpu_format_r16g16b16a16_float, gpu_format_r32_float,   gpu_format_r32g32b32a32_float,
    };
    return int(l.decode_class < 12 ? by_class[l.decode_class] : gpu_format_r8_unorm);
}

int rsx_remap_to_d3d(int remap, uint32_t base_format)
{
    uint8_t src[4];   // alpha, red, green, blue
    rsx_texture_component_remap(uint32_t(remap), base_format, src);
    // A fixed mapping returns here, before the logging below, so REMAPDBG prints nothing while one
    // is chosen.
    switch (s_sw.remap_id.int_or(10, 0)) {
    case 1: return int(gpu_default_shader_4_component_mapping);
    case 2: return int(gpu_encode_shader_4_component_mapping(1, 2, 3, 0));
    case 3: return int(gpu_encode_shader_4_component_mapping(2, 1, 0, 3));
    default: break;
    }
    if (s_sw.remapdbg.on() && s_tf.remap_seen_count < 32) {
        // The base format sits above the low 16 bits of the remap word: 0x85 with 0xAAE4 gives
        // 0x85AAE4. Words that differ only in their upper half share a key and are printed once.
        const uint32_t key = base_format << 16 | (uint32_t(remap) & 0xFFFF);
        bool seen = false;
        for (uint32_t i = 0; i < s_tf.remap_seen_count && !seen; ++i)
            seen = s_tf.remap_seen[i] == key;
        if (!seen) {
            s_tf.remap_seen[s_tf.remap_seen_count++] = key;
            host_log(rsx_log_remap, "basef=0x%02X c1=0x%04X -> destR=%u destG=%u destB=%u destA=%u%c", base_format,
                     uint32_t(remap) & 0xFFFF, src[1], src[2], src[3], src[0], 10);
        }
    }
    // The remap yields alpha first while the encoder takes red, green, blue, alpha, hence the
    // reordering. For format 0x85 a remap of 0 is read as 0xAAE4 and gives src = {3, 0, 1, 2},
    // which encodes as (0, 1, 2, 3), the identity.
    return int(gpu_encode_shader_4_component_mapping(src[1], src[2], src[3], src[0]));
}

int tex_fmt_more(uint32_t code)
{
    if (s_sw.tex_morefmt.first_char() == '0')
        return 0;
    switch (code) {
    case 0x82: case 0x83: case 0x84: case 0x8C: case 0x8D: case 0x97: case 0x9B: case 0x9D: case 0x9E:
        return 1;
    default:
        return 0;
    }
}

bool tex_fmt_accepted(uint32_t code, bool depth_tex_on)
{
    switch (code) {
    case 0x81: case 0x85: case 0x86: case 0x87: case 0x88: case 0x8B: case 0x94: case 0x95: case 0x9A: case 0x9C:
    case 0x9F:
        return true;
    case 0x90: case 0x91: case 0x92: case 0x93:
        // Depth codes are decided here alone; RSX_TEX_MOREFMT has no effect on them.
        return depth_tex_on;
    default:
        // Codes outside both lists above, such as 0x98, end up refused whatever the switch says.
        return tex_fmt_more(code) != 0;
    }
}

bool rsx_tex_cubedbg_on()
{
    return s_sw.cubedbg.int_or(10, 0) != 0;
}

bool rsx_guest_mips_on()
{
    return s_sw.guest_mips.first_char() != '0';
}
