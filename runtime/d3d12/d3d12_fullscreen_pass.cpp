// The full-screen copy passes' shared shader, root signature and pipeline.
#include "runtime/d3d12/d3d12_fullscreen_pass.h"

#include "runtime/host/gpu/gpu_shader.h"

#include <cstring>

// Ids 0, 1 and 2 give p = (0,0), (2,0) and (0,2), so the corners land at (-1,1), (3,1) and
// (-1,-3). The long edge passes exactly through (1,-1), so this one triangle covers the whole clip
// square and the scissor cuts off the rest. Only the position is output, so a pixel shader has to
// work out its texel from SV_Position.
const char D3D12_FULLSCREEN_VS[] = R"(float4 main(uint id : SV_VertexID) : SV_Position
{
    float2 p = float2((id << 1) & 2, id & 2);
    return float4(p * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
}
)";

gpu_blob* d3d12_fullscreen_compile(const char* text, const char* name, const char* profile, gpu_blob** why)
{
    gpu_blob* code = nullptr;
    *why = nullptr;
    // The length comes from strlen, so the text must be null-terminated; the terminator itself is
    // not compiled.
    const gpu_result r = gpu_compile(text, std::strlen(text), name, nullptr, nullptr, "main", profile, 0, 0, &code, why);
    // Success needs both a good result and a code blob. Warnings are dropped here so that a
    // non-null *why goes only with a null return.
    if (gpu_succeeded(r) && code) {
        if (*why)
            (*why)->release();   // warnings
        *why = nullptr;
        return code;
    }
    // A failed compile may still hand back a blob; it is released here, while *why stays for the
    // caller to read and release.
    if (code)
        code->release();
    return nullptr;
}

gpu_root_signature* d3d12_fullscreen_root_signature(gpu_device* device, uint32_t constants)
{
    gpu_descriptor_range views;
    views.range_type = gpu_descriptor_range_type_srv;
    // One range of two consecutive views: the first descriptor at the table's start is t0, the
    // next t1.
    views.num_descriptors = 2;
    views.base_shader_register = 0;
    views.offset_in_descriptors_from_table_start = gpu_descriptor_range_offset_append;
    gpu_root_parameter params[2];
    params[0].parameter_type = gpu_root_parameter_type_descriptor_table;
    params[0].descriptor_table = {1, &views};
    params[0].shader_visibility = gpu_shader_visibility_pixel;
    params[1].parameter_type = gpu_root_parameter_type_32bit_constants;
    params[1].constants = {0, 0, constants};
    params[1].shader_visibility = gpu_shader_visibility_pixel;
    gpu_root_signature_desc d;
    // The second parameter is filled in either way, but with zero constants the count of 1 hides
    // it from the serializer.
    d.num_parameters = constants ? 2 : 1;
    d.parameters = params;
    gpu_blob* blob = nullptr;
    gpu_blob* error = nullptr;
    const gpu_result sr = gpu_serialize_root_signature(d, gpu_root_signature_version_1, &blob, &error);
    // The serializer's text is dropped, so a caller learns of a failure only from the null.
    if (error)
        error->release();
    if (gpu_failed(sr) || !blob) {
        if (blob)
            blob->release();
        return nullptr;
    }
    gpu_root_signature* rs = nullptr;
    const gpu_result cr = device->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), &rs);
    // The device has read the serialized bytes by the time the call returns, so the blob can go
    // whether or not creation succeeded.
    blob->release();
    return gpu_succeeded(cr) ? rs : nullptr;
}

gpu_pipeline_state* d3d12_fullscreen_pipeline(gpu_device* device, gpu_root_signature* rs, gpu_blob* vs, gpu_blob* ps,
                                              gpu_format format)
{
    gpu_graphics_pipeline_state_desc d;
    d.root_signature = rs;
    // The description only points into the shader blobs, so both must stay alive until the create
    // call below returns.
    d.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};
    d.ps = {ps->get_buffer_pointer(), ps->get_buffer_size()};
    d.blend_state.render_target[0].render_target_write_mask = gpu_color_write_enable_all;
    // All sample bits are set; a zero mask would discard every pixel.
    d.sample_mask = 0xFFFFFFFFu;
    d.rasterizer_state = gpu_rasterizer_desc{};
    d.rasterizer_state.fill_mode = gpu_fill_mode_solid;
    d.rasterizer_state.cull_mode = gpu_cull_mode_none;
    d.rasterizer_state.depth_clip_enable = true;
    d.depth_stencil_state.depth_enable = false;
    d.depth_stencil_state.depth_write_mask = gpu_depth_write_mask_zero;
    d.depth_stencil_state.stencil_enable = false;
    d.primitive_topology_type = gpu_primitive_topology_type_triangle;
    d.num_render_targets = 1;
    // Must agree with the format of the target view that d3d12_fullscreen_draw binds.
    d.rtv_formats[0] = format;
    d.dsv_format = gpu_format_unknown;
    gpu_pipeline_state* pso = nullptr;
    return gpu_succeeded(device->create_graphics_pipeline_state(d, &pso)) ? pso : nullptr;
}

void d3d12_fullscreen_draw(gpu_command_list* cl, gpu_cpu_descriptor_handle target, uint32_t width, uint32_t height,
                           gpu_root_signature* rs, gpu_pipeline_state* pso, gpu_descriptor_heap* heap,
                           gpu_gpu_descriptor_handle views, const float* constants)
{
    cl->om_set_render_targets(1, &target, false, nullptr);
    gpu_viewport v;
    v.width = float(width);
    v.height = float(height);
    const gpu_rect sc{0, 0, int32_t(width), int32_t(height)};
    cl->rs_set_viewports(1, &v);
    cl->rs_set_scissor_rects(1, &sc);
    cl->set_graphics_root_signature(rs);
    cl->set_pipeline_state(pso);
    // The heap is set before the table, because the table's handle must point into the heap bound
    // at that moment.
    cl->set_descriptor_heaps(1, &heap);
    cl->set_graphics_root_descriptor_table(0, views);
    // Exactly four values are written, so `constants` may be non-null only with a root signature
    // built for at least four.
    if (constants)
        cl->set_graphics_root_32bit_constants(1, 4, constants, 0);
    cl->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
    cl->draw_instanced(3, 1, 0, 0);
}
