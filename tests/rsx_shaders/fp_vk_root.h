#pragma once
// The root signature that translated pixel shaders run under in the Vulkan
// executor's tests: PSConstants b1 as parameter 0, t0-t15 as one table in
// parameter 1, point samplers s0-s15.

#include "tests/gpu/gpu_vk_fixture.h"

inline gpu_root_signature* fp_vk_root_signature(gpu_vk_fixture& f)
{
    gpu_descriptor_range srv{gpu_descriptor_range_type_srv, 16, 0, 0, gpu_descriptor_range_offset_append};
    gpu_root_parameter p[2];
    p[0].parameter_type = gpu_root_parameter_type_cbv;
    p[0].descriptor = {1, 0};
    p[0].shader_visibility = gpu_shader_visibility_pixel;
    p[1].descriptor_table = {1, &srv};
    p[1].shader_visibility = gpu_shader_visibility_pixel;
    gpu_static_sampler_desc s[16];
    for (uint32_t k = 0; k < 16; k++) {
        s[k].filter = gpu_filter_min_mag_mip_point;
        s[k].shader_register = k;
        s[k].shader_visibility = gpu_shader_visibility_pixel;
    }
    gpu_root_signature_desc d{2, p, 16, s, gpu_root_signature_flag_allow_input_assembler_input_layout};
    gpu_blob* blob = nullptr;
    EXPECT_EQ(gpu_serialize_root_signature(d, gpu_root_signature_version_1, &blob, nullptr), gpu_ok);
    if (!blob)
        return nullptr;
    f.own(blob);
    gpu_root_signature* rs = nullptr;
    EXPECT_EQ(f.device->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), &rs), gpu_ok);
    return rs ? f.own(rs) : nullptr;
}
