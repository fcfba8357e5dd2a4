// The pipeline key comparison and the translated path's input layout.
#include "runtime/rsx_shaders/rsx_pso_key.h"

#include "runtime/host/host_state.h"
#include "runtime/rsx_shaders/rsx_shaders_probe.h"
#include "runtime/rsx_shaders/rsx_switches.h"

#include <cstring>

namespace {

int s_vb_pack = -1;   // RSX_VB_PACK, -1 until read

void vb_pack_forget()
{
    // The next rsx_vb_pack_on call reads the switch again; input layouts filled before this keep
    // the form they were given.
    s_vb_pack = -1;
}

} // namespace

HOST_STATE_UNIT(rsx_pso_key, host_floor::shaders, vb_pack_forget);

bool pso_key_equal(const pso_key& a, const pso_key& b)
{
    if (a.ucode_hash != b.ucode_hash || a.vs_slot != b.vs_slot || a.vs_hash != b.vs_hash || a.gen != b.gen ||
        a.blend != b.blend || a.rt_count != b.rt_count || a.rt_format != b.rt_format || a.control != b.control ||
        a.color_mask != b.color_mask || a.flags != b.flags || a.cube_mask != b.cube_mask || a.zs != b.zs ||
        a.shadow != b.shadow || a.units != b.units)
        return false;
    // rsx_pso_dims is three uint32_t with no padding, so comparing bytes compares values. All 16
    // entries count once units is nonzero, so a leftover size in an entry whose unit bits are
    // clear makes two keys differ.
    return a.units == 0 || memcmp(a.dims, b.dims, sizeof a.dims) == 0;
}

void rsx_input_layout(gpu_input_element_desc out[RSX_INPUT_ELEMENTS], bool packed)
{
    for (uint32_t i = 0; i < RSX_INPUT_ELEMENTS; i++) {
        out[i] = gpu_input_element_desc{};
        out[i].semantic_name = "ATTR";
        out[i].semantic_index = i;
        out[i].format = gpu_format_r32g32b32a32_float;
        out[i].input_slot = packed ? i : 0;
        // Four floats take 16 bytes: ATTR3 is slot 3, offset 0 when packed, else slot 0, offset
        // 48.
        out[i].aligned_byte_offset = packed ? 0 : 16 * i;
    }
}

bool rsx_vb_pack_on()
{
    // Only the first character counts, so "01" also turns packing off.
    if (s_vb_pack < 0)
        s_vb_pack = rsx_shaders_switch_rsx_vb_pack().first_char() == '0' ? 0 : 1;
    return s_vb_pack != 0;
}

void rsx_pso_key_reset_for_tests()
{
    vb_pack_forget();
}
