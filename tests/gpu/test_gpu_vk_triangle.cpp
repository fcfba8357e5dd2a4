// A triangle drawn the way the renderer draws: HLSL compiled in process, a
// root signature with a root constant buffer and descriptor tables of a
// texture and a sampler, vertices in an upload buffer, read back and compared
// with tests/gpu/golden/triangle.png. The fixture runs it under the
// validation layer and fails on any error it reports.
//
// TOVARIN_WRITE_GOLDEN=1 writes the picture as the golden file instead of
// comparing (for a deliberate change of the scene; inspect it before checking it in).
#include "tests/gpu/gpu_vk_fixture.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"

#include <png.h>

#include <cstdio>

namespace {

const char* k_vs = R"(
cbuffer draw_constants : register(b0) {
    float4 transform;   // xy scale, zw offset
    float4 tint;
};
struct vs_in { float2 pos : POSITION; float2 uv : TEXCOORD0; };
struct vs_out { float4 pos : SV_Position; float2 uv : TEXCOORD0; float4 tint : COLOR0; };
vs_out main(vs_in i) {
    vs_out o;
    o.pos = float4(i.pos * transform.xy + transform.zw, 0.5, 1.0);
    o.uv = i.uv;
    o.tint = tint;
    return o;
}
)";

const char* k_ps = R"(
Texture2D tex : register(t0);
SamplerState smp : register(s0);
struct ps_in { float4 pos : SV_Position; float2 uv : TEXCOORD0; float4 tint : COLOR0; };
float4 main(ps_in i) : SV_Target0 {
    return tex.Sample(smp, i.uv) * i.tint;
}
)";

constexpr uint32_t k_size = 64;

bool read_png(const std::string& path, std::vector<uint8_t>* rgba, uint32_t* w, uint32_t* h)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    img.format = PNG_FORMAT_RGBA;
    rgba->resize(PNG_IMAGE_SIZE(img));
    *w = img.width;
    *h = img.height;
    bool ok = png_image_finish_read(&img, nullptr, rgba->data(), 0, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

bool write_png(const std::string& path, const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&img, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

// Compares with the golden picture; rasterisers may differ by a unit of
// rounding, and along the edges by a pixel.
void expect_golden(const std::vector<uint8_t>& img)
{
    std::string golden = std::string(TOVARIN_SOURCE_DIR) + "/tests/gpu/golden/triangle.png";
    std::vector<uint8_t> want;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(read_png(golden, &want, &w, &h)) << "cannot read " << golden;
    ASSERT_EQ(w, k_size);
    ASSERT_EQ(h, k_size);
    ASSERT_EQ(img.size(), want.size());
    uint32_t off = 0;
    for (size_t i = 0; i < img.size(); i += 4) {
        int worst = 0;
        for (int c = 0; c < 4; c++)
            worst = std::max(worst, std::abs(int(img[i + c]) - int(want[i + c])));
        if (worst > 2)
            off++;
    }
    EXPECT_LE(off, 8u) << off << " of " << k_size * k_size << " pixels differ from the golden picture";
}

struct GpuVkTriangle : gpu_vk_fixture {
    // A copy of the shader with a chunk no executor knows, placed after its own.
    gpu_blob* with_unknown_chunk(gpu_blob* code)
    {
        const char data[6] = "extra";
        gpu_blob* out = nullptr;
        EXPECT_EQ(gpu_shader_container_add_chunk(code->get_buffer_pointer(), code->get_buffer_size(), "XTRA", data,
                                                 sizeof data, &out),
                  gpu_ok);
        return out ? own(out) : nullptr;
    }

    std::vector<uint8_t> draw(bool unknown_chunk = false)
    {
        std::vector<uint8_t> none;
        gpu_blob* vs = compile(k_vs, "vs_5_0");
        gpu_blob* ps = compile(k_ps, "ps_5_0");
        if (vs && ps && unknown_chunk) {
            vs = with_unknown_chunk(vs);
            ps = with_unknown_chunk(ps);
        }
        if (!vs || !ps)
            return none;

        // Root signature: b0 as a root CBV for the vertex shader, t0 and s0 as tables.
        gpu_descriptor_range srv_range{gpu_descriptor_range_type_srv, 1, 0, 0, gpu_descriptor_range_offset_append};
        gpu_descriptor_range smp_range{gpu_descriptor_range_type_sampler, 1, 0, 0, 0};
        gpu_root_parameter params[3];
        params[0].parameter_type = gpu_root_parameter_type_cbv;
        params[0].descriptor = {0, 0};
        params[0].shader_visibility = gpu_shader_visibility_vertex;
        params[1].parameter_type = gpu_root_parameter_type_descriptor_table;
        params[1].descriptor_table = {1, &srv_range};
        params[1].shader_visibility = gpu_shader_visibility_pixel;
        params[2].parameter_type = gpu_root_parameter_type_descriptor_table;
        params[2].descriptor_table = {1, &smp_range};
        params[2].shader_visibility = gpu_shader_visibility_pixel;
        gpu_root_signature_desc rsd{3, params, 0, nullptr, gpu_root_signature_flag_allow_input_assembler_input_layout};
        gpu_blob* rs_blob = nullptr;
        gpu_blob* rs_error = nullptr;
        EXPECT_EQ(gpu_serialize_root_signature(rsd, gpu_root_signature_version_1, &rs_blob, &rs_error), gpu_ok);
        if (!rs_blob)
            return none;
        own(rs_blob);
        gpu_root_signature* rs = nullptr;
        EXPECT_EQ(device->create_root_signature(0, rs_blob->get_buffer_pointer(), rs_blob->get_buffer_size(), &rs),
                  gpu_ok);
        if (!rs)
            return none;
        own(rs);

        gpu_input_element_desc elements[2] = {
            {"POSITION", 0, gpu_format_r32g32_float, 0, 0, gpu_input_classification_per_vertex_data, 0},
            {"TEXCOORD", 0, gpu_format_r32g32_float, 0, 8, gpu_input_classification_per_vertex_data, 0},
        };
        gpu_graphics_pipeline_state_desc pd;
        pd.root_signature = rs;
        pd.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};
        pd.ps = {ps->get_buffer_pointer(), ps->get_buffer_size()};
        pd.rasterizer_state.cull_mode = gpu_cull_mode_back;   // the triangle is clockwise on screen
        pd.rasterizer_state.depth_clip_enable = false;
        pd.input_layout = {elements, 2};
        pd.primitive_topology_type = gpu_primitive_topology_type_triangle;
        pd.num_render_targets = 1;
        pd.rtv_formats[0] = gpu_format_r8g8b8a8_unorm;
        pd.dsv_format = gpu_format_d24_unorm_s8_uint;
        gpu_pipeline_state* pso = nullptr;
        EXPECT_EQ(device->create_graphics_pipeline_state(pd, &pso), gpu_ok);
        if (!pso)
            return none;
        own(pso);

        // A 2x2 texture: red, green / blue, white, sampled with a point-clamp sampler.
        gpu_resource* tex = texture(2, 2, gpu_format_r8g8b8a8_unorm, 1, 1, 0, gpu_state_copy_dest);
        gpu_placed_subresource_footprint fp;
        uint64_t total = 0;
        device->get_copyable_footprints(tex->get_desc(), 0, 1, 0, &fp, nullptr, nullptr, &total);
        gpu_resource* up = buffer(gpu_heap_type_upload, 4096, gpu_state_generic_read);
        uint8_t* u = nullptr;
        up->map(0, nullptr, reinterpret_cast<void**>(&u));
        const uint32_t texels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
        memcpy(u, texels, 8);
        memcpy(u + fp.footprint.row_pitch, texels + 2, 8);
        // Vertices at 1024: D3D clip space, y up; clockwise on screen.
        const float verts[] = {-0.8f, 0.8f, 0, 0, 0.8f, -0.8f, 1, 1, -0.8f, -0.8f, 0, 1};
        memcpy(u + 1024, verts, sizeof verts);
        // Constants at 512 (a nonzero offset, 256-aligned).
        const float consts[8] = {1, 1, 0, 0, 1, 0.5f, 1, 1};
        memcpy(u + 512, consts, sizeof consts);
        up->unmap(0, nullptr);
        gpu_texture_copy_location dst{tex, gpu_texture_copy_type_subresource_index, {}, 0};
        gpu_texture_copy_location src{up, gpu_texture_copy_type_placed_footprint, fp, 0};
        list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
        barrier(list, tex, gpu_state_copy_dest, gpu_state_pixel_shader_resource);

        gpu_descriptor_heap* srvs = heap(gpu_descriptor_heap_type_cbv_srv_uav, 8, true);
        gpu_descriptor_heap* smps = heap(gpu_descriptor_heap_type_sampler, 4, true);
        uint32_t srv_inc = device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_cbv_srv_uav);
        uint32_t smp_inc = device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_sampler);
        gpu_shader_resource_view_desc sd;
        sd.format = gpu_format_r8g8b8a8_unorm;
        for (uint32_t i = 0; i < 8; i++)   // null views everywhere, the texture at 3
            device->create_shader_resource_view(nullptr, &sd,
                                                {srvs->get_cpu_descriptor_handle_for_heap_start().ptr + i * srv_inc});
        device->create_shader_resource_view(tex, &sd,
                                            {srvs->get_cpu_descriptor_handle_for_heap_start().ptr + 3 * srv_inc});
        gpu_sampler_desc smp;
        smp.filter = gpu_filter_min_mag_mip_point;
        smp.address_u = smp.address_v = smp.address_w = gpu_texture_address_mode_clamp;
        device->create_sampler(smp, {smps->get_cpu_descriptor_handle_for_heap_start().ptr + 2 * smp_inc});

        gpu_resource* rt = texture(k_size, k_size, gpu_format_r8g8b8a8_unorm, 1, 1,
                                   gpu_resource_flag_allow_render_target, gpu_state_render_target);
        gpu_resource* depth = texture(k_size, k_size, gpu_format_r24g8_typeless, 1, 1,
                                      gpu_resource_flag_allow_depth_stencil, gpu_state_depth_write);
        gpu_descriptor_heap* rtvs = heap(gpu_descriptor_heap_type_rtv, 1, false);
        gpu_descriptor_heap* dsvs = heap(gpu_descriptor_heap_type_dsv, 1, false);
        gpu_cpu_descriptor_handle rtv = rtvs->get_cpu_descriptor_handle_for_heap_start();
        gpu_cpu_descriptor_handle dsv = dsvs->get_cpu_descriptor_handle_for_heap_start();
        device->create_render_target_view(rt, nullptr, rtv);
        gpu_depth_stencil_view_desc dd;
        dd.format = gpu_format_d24_unorm_s8_uint;
        device->create_depth_stencil_view(depth, &dd, dsv);

        const float clear[4] = {0, 0, 0.1f, 1};
        list->om_set_render_targets(1, &rtv, false, &dsv);
        list->clear_render_target_view(rtv, clear, 0, nullptr);
        list->clear_depth_stencil_view(dsv, gpu_clear_flag_depth | gpu_clear_flag_stencil, 1.0f, 0, 0, nullptr);
        gpu_viewport vp{0, 0, float(k_size), float(k_size), 0, 1};
        gpu_rect sc{0, 0, int32_t(k_size), int32_t(k_size)};
        list->rs_set_viewports(1, &vp);
        list->rs_set_scissor_rects(1, &sc);
        list->set_graphics_root_signature(rs);
        list->set_pipeline_state(pso);
        gpu_descriptor_heap* both[2] = {srvs, smps};
        list->set_descriptor_heaps(2, both);
        list->set_graphics_root_constant_buffer_view(0, up->get_gpu_virtual_address() + 512);
        list->set_graphics_root_descriptor_table(1,
                                                 {srvs->get_gpu_descriptor_handle_for_heap_start().ptr + 3 * srv_inc});
        list->set_graphics_root_descriptor_table(2,
                                                 {smps->get_gpu_descriptor_handle_for_heap_start().ptr + 2 * smp_inc});
        list->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
        gpu_vertex_buffer_view vbv{up->get_gpu_virtual_address() + 1024, sizeof verts, 16};
        list->ia_set_vertex_buffers(0, 1, &vbv);
        list->draw_instanced(3, 1, 0, 0);
        barrier(list, rt, gpu_state_render_target, gpu_state_copy_source);
        return read_rgba8(rt, k_size, k_size);
    }
};

TEST_F(GpuVkTriangle, MatchesTheGoldenPicture)
{
    std::vector<uint8_t> img = draw();
    ASSERT_EQ(img.size(), size_t(k_size) * k_size * 4);
    auto at = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &img[(size_t(y) * k_size + x) * 4];
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    // Orientation first, independent of the golden file: the right angle sits
    // bottom-left, the texture's top row at the top, tint (1, 0.5, 1).
    EXPECT_EQ(at(8, 16), 0xFF0000FFu) << "top-left: texel (0, 0), red";
    EXPECT_EQ(at(10, 56), 0x0000FFFFu) << "bottom-left: texel (0, 1), blue";
    EXPECT_EQ(at(52, 56), 0xFF80FFFFu) << "bottom-right: texel (1, 1), white tinted";
    EXPECT_EQ(at(56, 8), 0x00001AFFu) << "top-right: the clear colour";

    std::string golden = std::string(TOVARIN_SOURCE_DIR) + "/tests/gpu/golden/triangle.png";
    const char* write = std::getenv("TOVARIN_WRITE_GOLDEN");
    if (write && write[0] == '1') {
        ASSERT_TRUE(write_png(golden, img, k_size, k_size));
        GTEST_SKIP() << "wrote " << golden;
    }
    expect_golden(img);
}

// Shaders are found in their containers by chunk tag: a container with a chunk
// of another tag after the shader's own (what the shader cache adds to its
// files) builds the same pipeline and draws the same picture.
TEST_F(GpuVkTriangle, ShadersWithAnUnknownChunkDrawTheSamePicture)
{
    std::vector<uint8_t> img = draw(true);
    ASSERT_EQ(img.size(), size_t(k_size) * k_size * 4);
    expect_golden(img);
}

// The pipeline the validation layer refuses, as the debug layer does on
// Direct3D too: a vertex shader that reads TEXCOORD0 from an input layout
// without it. The intermediate objects are released; *out may stay null.
void create_pipeline_missing_an_input(gpu_device* device, gpu_pipeline_state** out)
{
    *out = nullptr;
    gpu_blob* vs = nullptr;
    if (gpu_failed(gpu_compile(k_vs, strlen(k_vs), "test", nullptr, nullptr, "main", "vs_5_0", 0, 0, &vs, nullptr)))
        return;
    gpu_descriptor_range srv_range{gpu_descriptor_range_type_srv, 1, 0, 0, gpu_descriptor_range_offset_append};
    gpu_root_parameter params[2];
    params[0].parameter_type = gpu_root_parameter_type_cbv;
    params[0].shader_visibility = gpu_shader_visibility_vertex;
    params[1].descriptor_table = {1, &srv_range};
    gpu_root_signature_desc rsd{2, params, 0, nullptr, gpu_root_signature_flag_allow_input_assembler_input_layout};
    gpu_blob* blob = nullptr;
    gpu_root_signature* rs = nullptr;
    if (gpu_succeeded(gpu_serialize_root_signature(rsd, gpu_root_signature_version_1, &blob, nullptr)))
        device->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), &rs);
    if (rs) {
        gpu_input_element_desc position{
            "POSITION", 0, gpu_format_r32g32_float, 0, 0, gpu_input_classification_per_vertex_data, 0};
        gpu_graphics_pipeline_state_desc pd;
        pd.root_signature = rs;
        pd.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};
        pd.input_layout = {&position, 1};
        pd.primitive_topology_type = gpu_primitive_topology_type_triangle;
        pd.num_render_targets = 1;
        pd.rtv_formats[0] = gpu_format_r8g8b8a8_unorm;
        device->create_graphics_pipeline_state(pd, out);
        rs->release();
    }
    if (blob)
        blob->release();
    vs->release();
}

// The layer's findings reach the device's info queue.
TEST_F(GpuVkTriangle, ValidationFindingsReachTheInfoQueue)
{
    if (!info)
        GTEST_SKIP() << "the Vulkan validation layer is not installed";
    EnvGuard env{{"GPU_VALIDATION", nullptr}};   // this finding is the test's own
    gpu_pipeline_state* pso = nullptr;
    create_pipeline_missing_an_input(device, &pso);
    if (pso)
        own(pso);
    EXPECT_NE(validation_errors(), "");
    info->clear_stored_messages();
    EXPECT_EQ(info->get_num_stored_messages(), 0u);
}

// GPU_VALIDATION turns the layer on for every device whoever asks: 1 prints
// each finding as it arrives and goes on, exit ends the process at the first.
TEST(GpuVkValidationSwitch, FindingsArePrintedAndExitEndsTheProcess)
{
    gpu_set_executor(gpu_executor::vulkan);
    if (gpu_enable_debug_layer() != gpu_ok)
        GTEST_SKIP() << "the Vulkan validation layer is not installed";
    for (const char* mode : {"1", "exit"}) {
        SCOPED_TRACE(mode);
        log_capture_child c = log_capture_run_child([mode] {
            setenv("GPU_VALIDATION", mode, 1);
            gpu_set_executor(gpu_executor::vulkan);
            gpu_factory* f = nullptr;
            gpu_adapter* a = nullptr;
            gpu_device* d = nullptr;
            if (gpu_failed(gpu_create_factory(&f)) || f->enum_adapters(0, &a) != gpu_ok ||
                gpu_create_device(a, gpu_feature_level_11_0, &d) != gpu_ok)
                return 2;
            gpu_pipeline_state* pso = nullptr;
            create_pipeline_missing_an_input(d, &pso);
            if (pso)
                pso->release();
            d->release();
            a->release();
            f->release();
            return 0;
        });
        ASSERT_TRUE(c.exited) << c.text.err;
        EXPECT_EQ(c.exit_code, strcmp(mode, "exit") == 0 ? 70 : 0) << c.text.err;
        const size_t first = c.text.err.find("[gpu] validation error: ");
        EXPECT_NE(first, std::string::npos) << c.text.err;
        if (strcmp(mode, "exit") == 0) {
            EXPECT_EQ(c.text.err.find("[gpu] validation", first + 1), std::string::npos) << "one finding, then the end";
        }
    }
}

}  // namespace
